// The frame buffer: the off-screen surface of the toolkit and the root of the
// view tree (forms are its children), with the drawing primitives and the
// twelve font slots through which every drawn object chooses its font.
//
// Pixels are 32-bit words 0x00RRGGBB, rows top to bottom, stride = width * 4.
// Nothing reaches the display until a ToScreen copies it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gxobject.h"

class gxFont;

enum { GX_FONT_SLOTS = 12, GX_BUILTIN_FONTS = 6 };

// Line flags.
enum { GX_LINE_DOUBLE = 0x1, GX_LINE_DOTTED = 0x2 };

class gxFrameBuffer : public gxViewContainerObject {
public:
    gxFrameBuffer(unsigned short width, unsigned short height);
    // Deletes the fonts, then the container deletes the forms still in it.
    ~gxFrameBuffer() override;

    _GX_TypeObject GetType() override; // GX_TYPE_FRAMEBUFFER

    // Client area = the screen without the status line band.
    virtual void UpdateClient();
    virtual gxFont* GetFont(unsigned short slot); // null: empty or above 11
    virtual int SetFont(unsigned short slot, const char* path);
    // ttf/otf -> FreeType font, vfn -> VFN font; 0, -1 null path or bad slot, -5 no usable font.
    virtual int SetFontEx(unsigned short slot, const char* path, int w, int h, int pitchX, int pitchY);
    // Slots 0-5 get their built-in font back, 6-11 stay empty.
    virtual void DelFont(unsigned short slot);
    // Results: 0, -4 no back buffer or a window outside the screen, -16 no display memory.
    virtual int ToScreen() = 0;
    virtual int ToScreen(unsigned short y, unsigned short h) = 0;
    virtual int ToScreen(unsigned short x, unsigned short y, unsigned short w, unsigned short h) = 0;
    // Drawing into the back buffer, clipped by the view port (null: whole screen).
    virtual int Line(gxViewPort* vp, short x1, short y1, short x2, short y2, unsigned long colour,
                     unsigned short flags) = 0;
    virtual int Fill(gxViewPort* vp, short x, short y, unsigned short w, unsigned short h,
                     unsigned long colour, unsigned short reserved) = 0;
    virtual int Shadow(gxViewPort* vp, short x, short y, unsigned short w, unsigned short h) = 0;
    virtual int Border(gxViewPort* vp, short x, short y, unsigned short w, unsigned short h,
                       unsigned long colour) = 0;

    // Creates the device frame buffer of that size.
    static gxFrameBuffer* Init(unsigned short width, unsigned short height);

    uint32_t* GetFrameBuffer() { return backBuffer; }
    unsigned int GetWidthInBytes() { return stride; }

protected:
    uint32_t* backBuffer; // width * height pixels, or null
    uint32_t stride;      // bytes per row
    gxFont* fonts[GX_FONT_SLOTS];
};

// The terminal's display: "/dev/graphics/fb0" opened, measured and mapped by
// gxUI::initHardware into the statics below.
class gxPaxProlinFrameBuffer : public gxFrameBuffer {
public:
    gxPaxProlinFrameBuffer(unsigned short width, unsigned short height);
    ~gxPaxProlinFrameBuffer() override;

    int ToScreen() override;
    int ToScreen(unsigned short y, unsigned short h) override;
    int ToScreen(unsigned short x, unsigned short y, unsigned short w, unsigned short h) override;
    int Line(gxViewPort* vp, short x1, short y1, short x2, short y2, unsigned long colour,
             unsigned short flags) override;
    int Fill(gxViewPort* vp, short x, short y, unsigned short w, unsigned short h,
             unsigned long colour, unsigned short reserved) override;
    int Shadow(gxViewPort* vp, short x, short y, unsigned short w, unsigned short h) override;
    int Border(gxViewPort* vp, short x, short y, unsigned short w, unsigned short h,
               unsigned long colour) override;

    static int display;          // descriptor of the device, -1 when closed
    static uint32_t* screenMem;  // mapped display memory, null when absent
    static size_t screenMemSize; // bytes mapped
    static short rotate;         // "ro.fac.lcd.rotate" as read at set-up

    // Opens, measures and maps the display into the statics; stores the logical
    // size. 0, or -11 (nothing left open). Refuses displays that are not 32 bits
    // per pixel, whose rows are padded, or that report 0 x 0.
    static int OpenDisplay(int& width, int& height);
    static void CloseDisplay();
};
