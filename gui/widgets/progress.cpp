/*
 * Two widgets draw themselves from small state of their own. The progress bar keeps two numbers:
 * SetValue stores the requested one, HandleEvent copies it to the shown one and returns 2, and
 * DrawItem paints the shown one alone, so a new value stays unseen until an event has passed. The
 * sign box turns touch points into dots and lines in a one-bit bitmap, which DrawItem copies to
 * the screen and SaveData writes to disk. Its drawing, painting and saving code share one row
 * layout, bytesPerRow with the leftmost pixel in the top bit.
 */
#include "progress.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "gxutils.h"
#include "terminal_root.h"
#include "touch.h"

// ------------------------------------------------------------------ gxProgress

gxProgress::gxProgress(short x, short y, unsigned short w, unsigned short h)
    : gxWidget(x, y, w, h), value(0), shown(0) {
    SetTransparency(0);
    SetBorder(0);
    // The front colour paints the bar and the text beside it, the back colour the text on top of
    // the bar, so the two must contrast.
    passiveFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 34);
    passiveBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 35);
    fontIndex = 1;
}

gxProgress::~gxProgress() {}

_GX_TypeObject gxProgress::GetType() { return GX_TYPE_PROGRESSBAR; }

void gxProgress::Reset() {
    gxWidget::Reset();
    // Both numbers are cleared together, so the next HandleEvent finds no difference and returns
    // 0.
    value = shown = 0;
}

void gxProgress::SetValue(unsigned short v) { value = v; }

// The event itself is not looked at, so a null one does no harm. Several SetValue calls between
// two events show only the last value.
int gxProgress::HandleEvent(gxEvent*) {
    if (shown == value) return 0;
    shown = value;
    return 2;
}

int gxProgress::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (fb == nullptr) return -4;
    gxFont* font = fb->GetFont(fontIndex);
    const int W = width, H = height;
    const unsigned char justify = GetJustify();
    // 32 bits and clamped: values above 100 are not limited by SetValue
    long filled = (long)shown * W / 100;
    // With W = 200, a shown value of 37 gives 7400 / 100 = 74 pixels; 150 gives 300, cut to 200,
    // while the text still says 150%.
    if (filled > W) filled = W;
    if (filled != 0) {
        // A right-justified bar grows leftwards from the right edge: 74 of 200 pixels start at x +
        // 126.
        short fx = (short)((justify & GX_JUSTIFY_RIGHT) ? x + W - filled : x);
        fb->Fill(vp, fx, y, (unsigned short)filled, (unsigned short)H, passiveFront, 0);
    }
    // Without a font the bar alone counts as a complete drawing.
    if (font == nullptr) return 0;
    char text[16];
    snprintf(text, sizeof text, "%u%%", (unsigned)shown);
    const int n = (int)strlen(text), fw = font->GetWidth(), fh = font->GetHeight();
    int ty = (justify & GX_JUSTIFY_TOP) ? 0 : (justify & GX_JUSTIFY_BOTTOM) ? H - fh : (H - fh) / 2;
    int tx = (W - n * fw) / 2;
    // A font taller than the box gives a negative ty: H = 10 and fh = 16 centred give -3, so the
    // top 3 text rows are skipped and drawing starts at y.
    unsigned short srcY = (unsigned short)(ty < 0 ? -ty : 0);
    short dstY = (short)(ty > 0 ? y + ty : y);
    unsigned short h = (unsigned short)(H - ty);
    // The whole text goes down first in the bar's own colour, so the part over the bar is
    // invisible until the second pass below repaints it. The order cannot be swapped.
    font->DrawString(fb, vp, text, (unsigned short)n, 0, srcY, (short)(x + tx), dstY, (unsigned short)(n * fw), h,
                     passiveFront);
    // the part of the text over the bar in the other colour
    if (justify & GX_JUSTIFY_RIGHT) {
        // e is the bar's left edge within the box. With W = 200, filled = 100 and text from tx =
        // 88, e is 100: the first 12 text columns are skipped and the rest is repainted from x +
        // 100.
        int e = W - (int)filled;
        if (e < tx + n * fw)
            font->DrawString(fb, vp, text, (unsigned short)n, (unsigned short)(tx < e ? e - tx : 0), srcY,
                             (short)(x + (e > tx ? e : tx)), dstY, (unsigned short)(n * fw), h, passiveBack);
    } else if (tx < filled) {
        // Only the text columns that lie on the bar are repainted: filled = 100 and tx = 88 give
        // 12.
        font->DrawString(fb, vp, text, (unsigned short)n, 0, srcY, (short)(x + tx), dstY,
                         (unsigned short)(filled - tx), h, passiveBack);
    }
    return 0;
}

// ------------------------------------------------------------------ gxSignBox

namespace {
const uint32_t kPixelsPerMetre = 3780;
// 14 bytes of file header, 40 of info header and two palette entries of 4 bytes each.
const unsigned kBmpHeader = 62;
} // namespace

gxSignBox::gxSignBox(short x, short y, unsigned short w, unsigned short h)
    : gxWidget(x, y, w, h), bitmap(nullptr), isSigned(0), lineWidth(3), bytesPerRow((uint16_t)((w + 7u) / 8)),
      lastX(0), lastY(0) {
    // The bitmap is limited to 65535 bytes; a larger box has none.
    uint32_t bytes = (uint32_t)bytesPerRow * h;
    // Rows are rounded up to whole bytes: a width of 100 takes 13. The buffer is sized only here,
    // so width and height must not grow later. When it is null, drawing and saving return -2 and
    // pen dots are dropped.
    if (bytes != 0 && bytes <= 0xFFFF) bitmap = (unsigned char*)calloc(bytes, 1);
    // Select has no effect without this flag, and the selection chooses the ink colour.
    flags |= GX_WF_SELECTABLE;
    passiveFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 18);
    passiveBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 19);
    activeFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 20);
    activeBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 21);
}

gxSignBox::~gxSignBox() { free(bitmap); }

_GX_TypeObject gxSignBox::GetType() { return GX_TYPE_SIGNBOX; }

void gxSignBox::Reset() {
    gxWidget::Reset();
    if (bitmap) memset(bitmap, 0, (size_t)bytesPerRow * height);
    isSigned = 0;
    lastX = lastY = 0;
}

// A width outside 1 to 3 is ignored and the old one kept. Dots already in the bitmap do not
// change.
void gxSignBox::SetLineWidth(unsigned short w) {
    if (w >= 1 && w <= 3) lineWidth = w;
}

int gxSignBox::IsSigned() { return isSigned; }

void gxSignBox::setPixel(unsigned px, unsigned py) {
    if (bitmap == nullptr || px >= width || py >= height) return;
    // px = 10 lands in byte 1 with the mask 0x80 >> 2 = 0x20.
    bitmap[(size_t)py * bytesPerRow + px / 8] |= (unsigned char)(0x80 >> (px % 8));
}

// Width 1 sets one pixel, width 2 a 2 x 2 block reaching left and up, width 3 a 3 x 3 block
// centred on the point. Parts beyond the box are left out.
void gxSignBox::makePoint(unsigned short px, unsigned short py) {
    setPixel(px, py);
    if (lineWidth >= 2) {
        if (py > 0) setPixel(px, py - 1u);
        if (px > 0) {
            setPixel(px - 1u, py);
            if (py > 0) setPixel(px - 1u, py - 1u);
        }
    }
    if (lineWidth == 3) {
        if (py + 1u < height) {
            if (px > 0) setPixel(px - 1u, py + 1u);
            setPixel(px, py + 1u);
        }
        if (px + 1u < width) {
            setPixel(px + 1u, py);
            if (py + 1u < height) setPixel(px + 1u, py + 1u);
            if (py > 0) setPixel(px + 1u, py - 1u);
        }
    }
}

void gxSignBox::makeLine(unsigned short x0, unsigned short y0, unsigned short x1, unsigned short y1) {
    if (bitmap == nullptr) return;
    int dx = abs((int)x1 - x0), dy = abs((int)y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's line: err decides whether to step in x, in y or in both. From (0, 0) to (3, 1),
    // dx = 3, dy = 1 and err = 2, and the dots are (0, 0), (1, 0), (2, 1) and (3, 1).
    int err = dx - dy, px = x0, py = y0;
    while (px != x1 || py != y1) {
        makePoint((unsigned short)px, (unsigned short)py);
        // Both tests below use this value, taken before err changes, so one round can step
        // diagonally.
        int e2 = 2 * err;
        if (e2 > -dy) {
            px += sx;
            err -= dy;
        }
        if (e2 < dx) {
            py += sy;
            err += dx;
        }
    }
    // The loop stops short of the end point, so a line of zero length still leaves one dot.
    makePoint(x1, y1);
}

int gxSignBox::HandleEvent(gxEvent* event) {
    int result = 0;
    uint16_t newX = 0, newY = 0;
    if (event == nullptr) return 0;
    if (event->state != 0) {
        short px = (short)event->x, py = (short)event->y;
        int inside = (parent ? parent->ConvertPoint(px, py) : 1) && IsInside(px, py);
        if (inside && event->state != 3) {
            Select();
            result = 2;
        } else if (IsSelect()) {
            UnSelect();
            result = 2;
        }
        if (event->state == 1 || event->state == 2) {
            for (unsigned i = 0; i < gxTouchPad::GetPointsCount(); ++i) {
                unsigned short tx = 0, ty = 0;
                short cx = 0, cy = 0;
                bool ok = gxTouchPad::GetPoint((unsigned short)i, &tx, &ty) != 0;
                if (ok) {
                    cx = (short)tx;
                    cy = (short)ty;
                    ok = (parent ? parent->ConvertPoint(cx, cy) : 1) && IsInside(cx, cy);
                }
                if (!ok) {
                    // A point that cannot be read or lies outside ends the stroke, so no line is
                    // drawn across the gap when the pen comes back.
                    lastX = lastY = newX = newY = 0;
                    continue;
                }
                unsigned short bx = (unsigned short)(cx - x), by = (unsigned short)(cy - y);
                // Joining each point to the last one closes the gaps a fast pen leaves. The last
                // point is in the parent's coordinates, hence the subtraction of x and y.
                if (lastX != 0 || lastY != 0)
                    makeLine((unsigned short)(lastX - x), (unsigned short)(lastY - y), bx, by);
                else
                    makePoint(bx, by);
                isSigned = 1;
                result = 2;
                lastX = newX = (uint16_t)cx;
                lastY = newY = (uint16_t)cy;
            }
        }
    }
    // Without an accepted point these are still 0, which ends the stroke, so the next contact
    // starts with a single dot.
    lastX = newX;
    lastY = newY;
    // Key 8 is handled last, so ink added by the same event is wiped as well.
    if (event->key == 8) {
        event->consumed = 1;
        Reset();
        result = 2;
    }
    return result;
}

int gxSignBox::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (fb == nullptr) return -1;
    if (bitmap == nullptr) return -2;
    if (!isSigned) return 0;
    uint32_t* px = fb->GetFrameBuffer();
    if (px == nullptr) return -4;
    const uint32_t colour = IsSelect() ? activeFront : passiveFront;
    unsigned short srcX = 0, srcY = 0, w = width, h = height;
    short dstX = x, dstY = y;
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    if (w == 0 || h == 0) return 0;
    // The step between rows counts pixels and may be larger than the visible width.
    const size_t stride = fb->GetWidthInBytes() / 4;
    // the port lies inside the screen; the frame buffer's size bounds it again
    const int fw = fb->GetWidth(), fhh = fb->GetHeight();
    for (unsigned r = 0; r < h; ++r) {
        int sy = dstY + (int)r;
        if (sy < 0 || sy >= fhh || srcY + r >= height) continue;
        const unsigned char* row = bitmap + (size_t)(srcY + r) * bytesPerRow;
        for (unsigned c = 0; c < w; ++c) {
            unsigned bx = srcX + c;
            int sx = dstX + (int)c;
            if (bx >= width || sx < 0 || sx >= fw) continue;
            // Only ink is written; clear bits leave the background as it was.
            if (row[bx / 8] & (0x80 >> (bx % 8))) px[(size_t)sy * stride + sx] = colour;
        }
    }
    return 0;
}

int gxSignBox::SaveData(const char* path) {
    if (bitmap == nullptr) return -2;
    // A customer's signature: readable by others, writable and executable by nobody else.
    int fd = OsOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return -7;
    // BMP rows are padded to a multiple of 4 bytes: width 100 gives B = 13 and F = 3. With height
    // 50, S is 800 and the file 862 bytes.
    const unsigned B = bytesPerRow, F = (4 - B % 4) % 4, H = height;
    const uint32_t S = (B + F) * H;
    unsigned char h[kBmpHeader] = {0};
    h[0] = 'B';
    h[1] = 'M';
    dword_to_intel(kBmpHeader + S, h + 2);
    dword_to_intel(kBmpHeader, h + 10);
    dword_to_intel(40, h + 14);
    dword_to_intel(width, h + 18);
    dword_to_intel(H, h + 22);
    word_to_intel(1, h + 26);
    word_to_intel(1, h + 28);
    dword_to_intel(S, h + 34);
    dword_to_intel(kPixelsPerMetre, h + 38);
    dword_to_intel(kPixelsPerMetre, h + 42);
    h[54] = h[55] = h[56] = 0xFF;   // entry 0 white, entry 1 (ink) black
    // Success returns the signed flag, so an empty box is saved too and returns 0. A failure
    // replaces it with a negative code.
    int rc = isSigned;
    if (write(fd, h, sizeof h) != (ssize_t)sizeof h) rc = -9;
    static const unsigned char zeros[3] = {0, 0, 0};
    // A positive height in the header means bottom row first, so r runs from H - 1 down to 0. The
    // first failed write ends the loop.
    for (unsigned r = H; rc >= 0 && r-- > 0;) {
        if (write(fd, bitmap + (size_t)r * B, B) != (ssize_t)B) rc = -9;
        else if (F != 0 && write(fd, zeros, F) != (ssize_t)F) rc = -9;
    }
    // The file is closed after failed writes too, and a failing close counts only when nothing
    // failed before it.
    if (close(fd) != 0 && rc >= 0) rc = -9;
    return rc;
}
