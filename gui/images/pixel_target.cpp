/*
 * Describes a frame buffer's pixel memory as a drawing target, dividing its byte width by 4 for a
 * stride in 32-bit pixels: 1280 bytes give 320.
 */
#include "pixel_target.h"

#include "framebuffer.h"

bool gxFrameTarget(gxFrameBuffer* fb, gxPixelTarget* t) {
    if (fb == nullptr || fb->GetFrameBuffer() == nullptr) return false;
    t->pixels = fb->GetFrameBuffer();
    t->stride = fb->GetWidthInBytes() / 4;
    t->width = fb->GetWidth();
    t->height = fb->GetHeight();
    return true;
}

int gxDrawTarget(gxFrameBuffer* fb, unsigned imageW, unsigned imageH, gxPixelTarget* t) {
    if (fb == nullptr) return -4;
    if (imageW == 0 || imageH == 0 || !gxFrameTarget(fb, t)) return -5;
    return 0;
}
