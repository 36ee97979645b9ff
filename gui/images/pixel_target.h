// Where the picture decoders write: plain 32-bit 0x00RRGGBB pixel memory with its
// row stride, and the drawing window after the view port has clipped it.
// The decoders work on these records so that their pixel code can be used (and
// tested) without a frame buffer object; the image classes fill them in.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct gxPixelTarget {
    uint32_t* pixels;   // first pixel of the top row
    size_t stride;      // pixels from one row to the next
    int width;          // pixels in a row
    int height;         // rows
};

// The part of the image to draw: w x h pixels from (srcX, srcY) of the image,
// placed at (dstX, dstY) of the target.
struct gxDrawWindow {
    unsigned srcX;
    unsigned srcY;
    int dstX;
    int dstY;
    unsigned w;
    unsigned h;
};

// Cuts the window to the image (imageW x imageH) and to the target on all four
// sides, moving the source offset by what is cut at the left and top.
// Returns false when nothing is left to draw.
inline bool gxClipWindow(const gxPixelTarget& t, unsigned imageW, unsigned imageH,
                         gxDrawWindow& win) {
    if (t.pixels == nullptr || t.width <= 0 || t.height <= 0) return false;
    if (win.w == 0 || win.h == 0 || win.srcX >= imageW || win.srcY >= imageH) return false;
    if (win.w > imageW - win.srcX) win.w = imageW - win.srcX;
    if (win.h > imageH - win.srcY) win.h = imageH - win.srcY;
    if (win.dstX < 0) {
        unsigned cut = (unsigned)(-(long)win.dstX);
        if (cut >= win.w) return false;
        win.w -= cut;
        win.srcX += cut;
        win.dstX = 0;
    }
    if (win.dstY < 0) {
        unsigned cut = (unsigned)(-(long)win.dstY);
        if (cut >= win.h) return false;
        win.h -= cut;
        win.srcY += cut;
        win.dstY = 0;
    }
    if (win.dstX >= t.width || win.dstY >= t.height) return false;
    if (win.w > (unsigned)(t.width - win.dstX)) win.w = (unsigned)(t.width - win.dstX);
    if (win.h > (unsigned)(t.height - win.dstY)) win.h = (unsigned)(t.height - win.dstY);
    return true;
}

// Pixel (x, y) of the target; the caller has clipped.
inline uint32_t* gxTargetRow(const gxPixelTarget& t, int y) {
    return t.pixels + (size_t)y * t.stride;
}

class gxFrameBuffer;
// The back buffer of a frame buffer as a target; false when it has no pixel memory.
bool gxFrameTarget(gxFrameBuffer* fb, gxPixelTarget* t);
// The start of a picture's draw: -4 without frame buffer, -5 for an empty picture
// or a frame buffer without pixel memory, else 0 with t filled in.
int gxDrawTarget(gxFrameBuffer* fb, unsigned imageW, unsigned imageH, gxPixelTarget* t);
