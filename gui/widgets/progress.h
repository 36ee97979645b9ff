// The progress bar (a bar filled in proportion to a percentage, with the
// percentage as centred text) and the sign box (a signature pad that saves a
// one-bit BMP).
#pragma once

#include <stdint.h>

#include "widget.h"

class gxProgress : public gxWidget {
public:
    gxProgress(short x, short y, unsigned short w, unsigned short h);
    ~gxProgress() override;

    _GX_TypeObject GetType() override; // 20
    void Reset() override;
    // -4 without frame buffer, else 0.
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    // Takes the value over for drawing: 2 when it changed, else 0.
    int HandleEvent(gxEvent* event) override;

    virtual void SetValue(unsigned short value);

    unsigned short GetValue() { return value; }
    unsigned short GetShownValue() { return shown; }

private:
    uint16_t value;
    uint16_t shown;
};

class gxSignBox : public gxWidget {
public:
    gxSignBox(short x, short y, unsigned short w, unsigned short h);
    ~gxSignBox() override;

    _GX_TypeObject GetType() override; // 16
    void Reset() override;
    // -1 no frame buffer, -2 no bitmap, 0 drawn (or unsigned), -4 no pixel memory.
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    int HandleEvent(gxEvent* event) override;

    virtual void SetLineWidth(unsigned short lineWidth);
    virtual int IsSigned();
    // Writes the signature as a one-bit BMP: the signed flag, or -2 no bitmap,
    // -7 file not created, -9 short write.
    virtual int SaveData(const char* path);

    // Box-relative pen dot and line of dots.
    void makePoint(unsigned short px, unsigned short py);
    void makeLine(unsigned short x0, unsigned short y0, unsigned short x1, unsigned short y1);

    const unsigned char* GetBitmap() { return bitmap; }
    unsigned short GetBytesPerRow() { return bytesPerRow; }

private:
    void setPixel(unsigned px, unsigned py);

    unsigned char* bitmap;  // bytesPerRow x height, top row first, MSB left; set bit = ink
    uint8_t isSigned;
    uint16_t lineWidth;     // 1 to 3
    uint16_t bytesPerRow;
    uint16_t lastX;         // last point in the parent's coordinates; (0, 0): none
    uint16_t lastY;
};
