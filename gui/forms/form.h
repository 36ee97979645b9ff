// Forms: one screen of the application (a container of widgets with an optional
// header line, a frame, a focused widget, control keys, close keys and a time-out),
// and child forms that cover only a rectangle of the screen.
#pragma once

#include <stdint.h>

#include "gxobject.h"

class gxFrameBuffer;
class gxImage;
class gxVirtualKeyboard;
class gxWidget;
struct gxEvent;

// Form options.
enum : uint16_t {
    GX_FORM_HEADER = 0x0001,     // header line shown
    GX_FORM_ENTER = 0x0002,      // the enter code ends the run with 1 before any widget sees it
    GX_FORM_ESCAPE = 0x0004,     // the escape code (and the close box) end the run with -1
    GX_FORM_NO_CLOSEBOX = 0x0008,
    GX_FORM_NO_FRAME = 0x0010,
    GX_FORM_FILL = 0x0020,       // body filled with the body back colour
    GX_FORM_NO_SHADOW = 0x0040,  // without FILL: the body is left untouched
    GX_FORM_PARTIAL = 0x0080,    // only the form's rectangle goes to the display
    // A wait screen: its modal loop takes from the keypad only the escape code
    // (with GX_FORM_ESCAPE); every other key stays queued, in order, for the next
    // screen that reads keys.
    GX_FORM_WAIT = 0x0800,
    // A question that must be seen: its modal loop starts by dropping the keys
    // queued before it was drawn (those still in the device were typed later).
    GX_FORM_FRESH_KEYS = 0x0400,
};

// States of a finished run besides 1, -1 and the values widgets return.
enum { GX_FORM_TIMEOUT = 10, GX_FORM_CLOSE_CODE = 20 /* + index 0..7 */ };

class gxForm : public gxViewContainerObject {
public:
    gxForm();
    gxForm(const char* text, gxImage* image);
    // Header text and image, the keyboard, then the children.
    ~gxForm() override;

    _GX_TypeObject GetType() override; // GX_TYPE_FORM
    // Deleting the focused widget also clears the focus.
    int Del(gxViewObject* child) override;
    void Clear() override;

    virtual void initControlCodes();
    virtual int processCloseControlCode(gxEvent* event);
    virtual void SetState(int state);
    virtual int GetState();
    virtual unsigned short SetOption(unsigned short bits);
    virtual unsigned short ClearOption(unsigned short bits);
    virtual int IsOption(unsigned short bits);
    virtual void SetColors(unsigned long front, unsigned long back);
    virtual unsigned long GetFrontColor();
    virtual unsigned long GetBackColor();
    virtual void SetHeaderText(const char* text);
    virtual void SetHeaderImage(gxImage* image);
    virtual void SetHeaderColors(unsigned long front, unsigned long back);
    virtual unsigned long GetFrontHeaderColor();
    virtual unsigned long GetBackHeaderColor();
    virtual void SetHeaderFont(unsigned short slot);
    virtual void SetHeaderHeight(unsigned short h);
    virtual void SetHeaderJustify(unsigned char justify);
    virtual unsigned short GetHeaderHeight();
    virtual void UpdateCoordinates();
    virtual void ResetTime();
    virtual void SetTimeOut(unsigned long ms);
    virtual unsigned long GetTimeOut();
    virtual int IsTimeOut();
    virtual void SetControlCodes(unsigned char enter, unsigned char escape, unsigned char next,
                                 unsigned char previous);
    virtual unsigned char GetControlCodeNext();
    virtual void SetCloseControlCode(unsigned int i, unsigned char code);
    virtual void ResCloseControlCode();
    virtual gxWidget* GetFocused();
    virtual void SetFocused(gxWidget* widget);
    virtual void SetVirtualKeyboard(gxVirtualKeyboard* keyboard);
    virtual gxVirtualKeyboard* GetVirtualKeyboard();
    virtual void Reset();
    virtual int IsAnimate();
    virtual int IsSign();
    virtual int DrawHeader(gxFrameBuffer* fb, gxViewPort* port);
    virtual int DrawWidgets(gxFrameBuffer* fb);
    virtual int Draw(gxFrameBuffer* fb);
    virtual int ToScreen(gxFrameBuffer* fb);
    virtual int HandleEvent(gxEvent* event);

    // Not in the table.
    unsigned short GetOptions() { return options; }
    const char* GetHeaderText() { return headerText; }
    gxImage* GetHeaderImage() { return headerImage; }
    unsigned char GetHeaderJustify() { return headerJustify; }
    unsigned short GetHeaderFont() { return headerFont; }
    unsigned char GetControlCodeEnter() { return enterCode; }
    unsigned char GetControlCodeEscape() { return escapeCode; }
    unsigned char GetControlCodePrevious() { return previousCode; }
    unsigned char GetCloseControlCode(unsigned int i) { return i < 8 ? closeCodes[i] : 0; }

protected:
    // The widget a child is, or null for a child that is not a widget.
    static gxWidget* asWidget(gxViewObject* child);
    void moveFocus(bool forward);
    // The form's rectangle through its parent's view ports.
    void composePort(gxViewPort* port);
    // What Draw puts under the widgets: body fill or shadow, frame and header.
    void drawBody(gxFrameBuffer* fb, gxViewPort* port);

    char* headerText;
    gxImage* headerImage;
    uint8_t headerJustify;
    uint16_t headerHeight;
    uint16_t headerFont;
    gxWidget* focused;
    gxVirtualKeyboard* keyboard;
    uint16_t options;
    int32_t state;
    uint32_t referenceTime;
    uint32_t timeOut;
    uint8_t enterCode;
    uint8_t escapeCode;
    uint8_t nextCode;
    uint8_t previousCode;
    uint8_t closeCodes[8];
    uint32_t bodyBack;
    uint32_t bodyFront;
    uint32_t headerBack;
    uint32_t headerFront;
};

class gxChildForm : public gxForm {
public:
    gxChildForm(unsigned short x, unsigned short y, unsigned short w, unsigned short h);
    gxChildForm(unsigned short x, unsigned short y, unsigned short w, unsigned short h, const char* text,
                gxImage* image);
    void UpdateCoordinates() override;

private:
    void place(unsigned short x, unsigned short y, unsigned short w, unsigned short h);
};
