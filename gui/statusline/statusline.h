// The status line: a band across the screen, at the top or the bottom, holding
// status objects (texts, clock, picture lists, level gauges). It stays on the
// screen while forms come and go; the frame buffer leaves its rows out of the
// forms' client area.
//
// Status objects may be changed from any thread: their setters and the band's
// redraw take one process-wide lock (gxStatusLock), so a change never meets a
// redraw half-way.
#pragma once

#include <stdint.h>

#include "gxobject.h"

class gxFrameBuffer;
class gxImage;

// Status line options.
enum {
    GX_SL_BOTTOM = 0x1, // band at the bottom of the screen (else at the top)
    GX_SL_FILL = 0x2,   // fill the band with its colour before the objects
    GX_SL_HIDDEN = 0x4, // not drawn; its rows belong to the forms
};

// Status object flags.
enum {
    GX_SO_TRANSPARENT = 0x1,
    GX_SO_BORDER = 0x2,
    GX_SO_HIDDEN = 0x4,
};

// Level word of a gauge: level in percent in the low byte, and two picture bits.
enum { GX_LEVEL_WARNING = 0x1000, GX_LEVEL_ADDITION = 0x2000 };

// The process-wide lock of the status objects (recursive).
void gxStatusLock();
void gxStatusUnlock();

class gxStatusLine : public gxViewContainerObject {
public:
    gxStatusLine(unsigned short height, unsigned short options);
    ~gxStatusLine() override;

    _GX_TypeObject GetType() override; // GX_TYPE_STATUSLINE
    virtual unsigned short SetOption(unsigned short bits);
    virtual unsigned short ClearOption(unsigned short bits);
    virtual int IsOption(unsigned short bits);
    virtual int IsAnimate();
    virtual void SetColor(unsigned long colour);
    virtual int DrawObjects(gxFrameBuffer* fb);
    virtual int Draw(gxFrameBuffer* fb);

    unsigned long GetColor() { return colour; }
    unsigned short GetOptions() { return options; }

protected:
    void place(); // client rectangle from the options and the screen

    uint32_t colour;
    unsigned short options;
};

class gxStatusObject : public gxViewObject {
public:
    gxStatusObject(short x, short y, unsigned short w, unsigned short h);
    ~gxStatusObject() override;

    _GX_TypeObject GetType() override; // GX_TYPE_STATUSOBJECT
    virtual void SetColor(unsigned long front, unsigned long back);
    virtual unsigned long GetFrontColor();
    virtual unsigned long GetBackColor();
    virtual void SetTransparency(unsigned char on);
    virtual void SetBorder(unsigned char on);
    virtual void SetVisible(unsigned char on);
    virtual int IsTransparency();
    virtual int IsBorder();
    virtual int IsVisible();
    virtual int IsAnimate();
    virtual void SetJustify(unsigned char justify);
    virtual void SetBackImage(gxImage* image);
    virtual void SetFont(unsigned short slot);
    virtual unsigned short GetFontIndex();
    virtual int Draw(gxFrameBuffer* fb);
    virtual int DrawObject(gxFrameBuffer* fb, gxViewPort* vp) = 0;

    // GX_JUSTIFY_* bits of widget.h; 0 centred.
    unsigned char GetJustify() { return (unsigned char)(flags >> 12); }

protected:
    // Offset of a content block of cw x ch placed by the justification.
    void justified(int cw, int ch, short& ox, short& oy);
    // Draws a text block, justified, in a colour; -13 without the font.
    int drawText(gxFrameBuffer* fb, gxViewPort* vp, const char* text, unsigned long colour);
    // Draws a picture whose full size is justified, showing at most w x h of it.
    int drawPicture(gxFrameBuffer* fb, gxViewPort* vp, gxImage* pic, unsigned short w, unsigned short h);

    uint16_t flags;
    uint16_t font;
    uint32_t front;
    uint32_t back;
    gxImage* backImage;
};

class gxTextObject : public gxStatusObject {
public:
    gxTextObject(short x, short y, unsigned short w, unsigned short h, const char* text);
    ~gxTextObject() override;
    _GX_TypeObject GetType() override; // GX_TYPE_TEXTOBJECT
    int DrawObject(gxFrameBuffer* fb, gxViewPort* vp) override;
    virtual void SetText(const char* text);

    const char* GetText() { return text; }

protected:
    char* text;
};

class gxClock : public gxTextObject {
public:
    gxClock(short x, short y, unsigned short w, unsigned short h, unsigned short font);
    ~gxClock() override;
    _GX_TypeObject GetType() override; // GX_TYPE_CLOCK
    int DrawObject(gxFrameBuffer* fb, gxViewPort* vp) override;
    // strftime format; null or empty: "dd.mm.yy hh:mm:ss".
    virtual void SetFormat(const char* format);

    // The text the clock shows now (at most 23 characters); "" when the format
    // does not fit.
    void FormatNow(char* out, unsigned int size);

protected:
    char* format;
};

class gxImagesObject : public gxStatusObject {
public:
    gxImagesObject(short x, short y, unsigned short w, unsigned short h);
    ~gxImagesObject() override;
    _GX_TypeObject GetType() override; // GX_TYPE_IMAGESOBJECT
    int IsAnimate() override;
    int DrawObject(gxFrameBuffer* fb, gxViewPort* vp) override;
    virtual int Add(gxImage* image); // index, -2 for null
    virtual void SetCurrent(unsigned short index);

    unsigned short GetCurrent() { return current; }

protected:
    uint16_t current;
    gxChain* pictures;
};

// Level callback of a gauge: gets the gauge's address, returns the level word.
typedef unsigned short (*gxLevelFunc)(intptr_t object);

class gxProgressObject : public gxStatusObject {
public:
    gxProgressObject(short x, short y, unsigned short w, unsigned short h, gxLevelFunc levelFunc);
    ~gxProgressObject() override;
    _GX_TypeObject GetType() override; // GX_TYPE_PROGRESSOBJECT
    int IsAnimate() override;
    int DrawObject(gxFrameBuffer* fb, gxViewPort* vp) override;
    virtual void SetImage(gxImage* image);
    virtual void SetMaskImage(gxImage* image);
    virtual void SetWarningImage(gxImage* image);
    virtual void SetAdditionImage(gxImage* image);
    virtual void SetAddColors(unsigned long mask, unsigned long warning, unsigned long addition);
    virtual void SetMaskColor(unsigned long colour);
    virtual void SetWarnColor(unsigned long colour);
    virtual void SetAddColor(unsigned long colour);
    virtual void SetTextColor(unsigned long colour);
    virtual void SetStep(unsigned short step);
    virtual void SetText(const char* text);
    virtual void SetUserFunc(gxLevelFunc levelFunc);

    unsigned short GetStep() { return step; }
    const char* GetText() { return text; }

protected:
    gxImage* level;
    gxImage* mask;
    gxImage* warning;
    gxImage* addition;
    char* text;
    uint32_t maskColour;
    uint32_t warnColour;
    uint32_t addColour;
    uint32_t textColour;
    gxLevelFunc levelFunc;
    uint16_t step;
};

class gxBatLevel : public gxProgressObject {
public:
    gxBatLevel(short x, short y, unsigned short w, unsigned short h, gxLevelFunc levelFunc);
    _GX_TypeObject GetType() override; // GX_TYPE_BATLEVEL
};

class gxNetLevel : public gxProgressObject {
public:
    gxNetLevel(short x, short y, unsigned short w, unsigned short h, gxLevelFunc levelFunc);
    _GX_TypeObject GetType() override; // GX_TYPE_NETLEVEL
};
