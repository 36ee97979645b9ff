// The widget base: state shared by every control a form holds (flags, focus and
// selection, justification, colours, pictures, font and key scheme, kinetic
// scroll state), the drawing sequence every control follows, and the contract of
// HandleEvent whose results drive the form and the modal loop.
#pragma once

#include <stdint.h>

#include "gxobject.h"

class gxFrameBuffer;
class gxImage;
struct gxEvent;

// Flag bits of a widget.
enum : uint16_t {
    GX_WF_SELECTABLE = 0x0001,
    GX_WF_SELECTED = 0x0002,
    GX_WF_FOCUSABLE = 0x0004,
    GX_WF_FOCUSED = 0x0008,
    GX_WF_TRANSPARENT = 0x0010,
    GX_WF_BORDER = 0x0020,
    GX_WF_ACTIVE_TRANSPARENCY = 0x0040, // transparency inverted while active
    GX_WF_ACTIVE_BORDER = 0x0080,       // border inverted while active
    GX_WF_VSCROLL = 0x0100,
    GX_WF_HSCROLL = 0x0200,
    GX_WF_HIDDEN = 0x0800,
    GX_WF_JUSTIFY_MASK = 0xF000,
};

// Justification bits (widgets, status objects, form headers); neither of a pair: centred.
enum { GX_JUSTIFY_LEFT = 1, GX_JUSTIFY_RIGHT = 2, GX_JUSTIFY_TOP = 4, GX_JUSTIFY_BOTTOM = 8 };

// Results of HandleEvent.
enum {
    GX_EV_NONE = 0,      // not concerned
    GX_EV_REDRAW = 2,    // handled, redraw
    GX_EV_OK = 1,        // close the modal loop as confirmed
    GX_EV_CANCEL = -1,   // close the modal loop as cancelled
    GX_EV_FOCUS_ME = 3,  // touched while not active: the form moves the focus here
};

class gxWidget : public gxViewObject {
public:
    gxWidget();
    gxWidget(short x, short y, unsigned short w, unsigned short h);
    ~gxWidget() override;

    _GX_TypeObject GetType() override; // GX_TYPE_WIDGET

    virtual int GetString(char* buf, unsigned short size);
    virtual void Reset();
    virtual void Select();
    virtual void UnSelect();
    virtual int IsSelect();
    virtual int IsSelectable();
    virtual void Focus();
    virtual void UnFocus();
    virtual int IsFocusable();
    virtual int IsActive();
    virtual int IsAnimate();
    virtual void SetTransparency(unsigned char on);
    virtual void SetActiveTransparency(unsigned char on);
    virtual void SetFocusable(unsigned char on);
    virtual int IsTransparency();
    virtual void SetVisible(unsigned char on);
    virtual int IsVisible();
    virtual void SetBorder(unsigned char on);
    virtual void SetActiveBorder(unsigned char on);
    virtual int IsBorder();
    virtual unsigned short GetScrollBarYWidth();
    virtual unsigned short GetScrollBarXHeight();
    virtual void SetJustify(unsigned char justify);
    virtual unsigned short GetDeltaX(unsigned char fromEnd);
    virtual unsigned short GetDeltaY(unsigned char fromEnd);
    virtual int IsUseVirtualKeyboard();
    virtual void SetActiveColor(unsigned long front, unsigned long back);
    virtual void SetPassiveColor(unsigned long front, unsigned long back);
    virtual unsigned long GetFrontColor();
    virtual unsigned long GetBackColor();
    virtual unsigned long GetActiveFrontColor();
    virtual unsigned long GetActiveBackColor();
    virtual void SetActiveBackImage(gxImage* image);
    virtual void SetPassiveBackImage(gxImage* image);
    virtual void SetFont(unsigned short slot);
    virtual unsigned short GetFontIndex();
    virtual void SetKeyScheme(unsigned short index);
    virtual unsigned short GetKeySchemeIndex();
    virtual int Draw(gxFrameBuffer* fb);
    virtual int DrawBack(gxFrameBuffer* fb, gxViewPort* vp);
    virtual int DrawItem(gxFrameBuffer* fb, gxViewPort* vp);
    virtual int DrawHint(gxFrameBuffer* fb, gxViewPort* vp);
    virtual int HandleEvent(gxEvent* event);

    // Not in the table.
    uint16_t GetFlags() { return flags; }
    unsigned char GetJustify() { return (unsigned char)(flags >> 12); }
    gxImage* GetPicture() { return picture; }
    // The passive pair whatever the state (GetFrontColor gives the current one).
    unsigned long GetPassiveFrontColor() { return passiveFront; }
    unsigned long GetPassiveBackColor() { return passiveBack; }
    gxImage* GetPassiveBackImage() { return passiveBackImage; }
    gxImage* GetActiveBackImage() { return activeBackImage; }
    // Kinetic scroll state (pixels): position and range along each axis.
    unsigned short GetScrollPosX() { return hPos; }
    unsigned short GetScrollPosY() { return vPos; }
    short GetScrollRangeX() { return hRange; }
    short GetScrollRangeY() { return vRange; }
    void SetScrollX(unsigned short pos, short range) { hPos = pos, hRange = range; }
    void SetScrollY(unsigned short pos, short range) { vPos = pos, vRange = range; }

protected:
    void setFlag(uint16_t bit, unsigned char on) { flags = on ? (uint16_t)(flags | bit) : (uint16_t)(flags & ~bit); }
    // Releases the held picture (unless it is the one given again) and takes the new one.
    static void replaceImage(gxImage*& slot, gxImage* image);
    // The rectangle of the widget through the parent's view ports (screen pixels).
    void composeViewPort(gxViewPort* vp);

    uint16_t flags;
    uint16_t fontIndex;
    uint16_t keySchemeIndex;
    uint32_t passiveFront;
    uint32_t passiveBack;
    uint32_t activeFront;
    uint32_t activeBack;
    gxImage* picture;
    gxImage* passiveBackImage;
    gxImage* activeBackImage;
    int16_t hSpeed;
    uint16_t hSteps;
    uint16_t hPos;
    int16_t hRange;
    int16_t vSpeed;
    uint16_t vSteps;
    uint16_t vPos;
    int16_t vRange;
};
