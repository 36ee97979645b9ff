// Frame buffer: back buffer, font slots, drawing primitives, and the display
// device they are copied to.
#include "framebuffer.h"

#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gxfont.h"
#include "gxui.h"
#include "osal.h"
#include "statusline.h"
#include "terminal_root.h"

// ------------------------------------------------------------------ gxFrameBuffer

gxFrameBuffer::gxFrameBuffer(unsigned short w, unsigned short h)
    : gxViewContainerObject(0, 0, w, h), backBuffer(nullptr), stride(0) {
    // Slots from GX_BUILTIN_FONTS up start empty, and a failed allocation leaves null too, so a
    // caller of GetFont has to test its result.
    for (int i = 0; i < GX_FONT_SLOTS; ++i)
        fonts[i] = i < GX_BUILTIN_FONTS ? new (std::nothrow) gxMemFont((unsigned char)i) : nullptr;
}

gxFrameBuffer::~gxFrameBuffer() {
    for (int i = 0; i < GX_FONT_SLOTS; ++i) {
        delete fonts[i];
        fonts[i] = nullptr;
    }
}

_GX_TypeObject gxFrameBuffer::GetType() { return GX_TYPE_FRAMEBUFFER; }

// Lays the client area out beside the status line. With a height of 320 and a visible line of 20
// at the top, clientY is 20 and clientHeight 300; with the line at the bottom clientY is 0. A line
// taller than the buffer gives height 0, not a wrapped unsigned value.
void gxFrameBuffer::UpdateClient() {
    gxStatusLine* line = gxUI::GetStatusLine();
    if (line && !line->IsOption(GX_SL_HIDDEN)) {
        clientY = line->IsOption(GX_SL_BOTTOM) ? 0 : (short)line->GetHeight();
        int h = (int)height - (int)line->GetHeight();
        clientHeight = (unsigned short)(h > 0 ? h : 0);
    } else {
        clientY = 0;
        clientHeight = height;
    }
}

gxFont* gxFrameBuffer::GetFont(unsigned short slot) {
    return slot < GX_FONT_SLOTS ? fonts[slot] : nullptr;
}

int gxFrameBuffer::SetFont(unsigned short slot, const char* path) {
    return SetFontEx(slot, path, 0, 0, 0, 0);
}

// Builds and checks the new font before touching the slot, so a failure (-1 for a null path or bad
// slot, -5 for an unknown extension, no memory or a font of zero size) leaves the old font in
// place.
int gxFrameBuffer::SetFontEx(unsigned short slot, const char* path, int w, int h, int pitchX,
                             int pitchY) {
    if (!path || slot >= GX_FONT_SLOTS) return -1;
    size_t n = strlen(path);
    const char* ext = n >= 3 ? path + n - 3 : "";
    gxFont* font = nullptr;
    if (strcasecmp(ext, "otf") == 0 || strcasecmp(ext, "ttf") == 0)
        font = new (std::nothrow) gxFreeTypeFont(path, w, h, pitchX, pitchY);
    else if (strcasecmp(ext, "vfn") == 0)
        font = new (std::nothrow) gxVFN(path);
    else
        return -5;
    if (!font) return -5;
    if (font->GetHeight() == 0 || font->GetWidth() == 0) {
        delete font;
        return -5;
    }
    // Pointers obtained earlier from GetFont for this slot are dead from here on.
    delete fonts[slot];
    fonts[slot] = font;
    return 0;
}

void gxFrameBuffer::DelFont(unsigned short slot) {
    if (slot >= GX_FONT_SLOTS) return;
    delete fonts[slot];
    // A built-in slot gets a fresh memory font, which undoes an earlier SetFont; higher slots
    // become empty.
    fonts[slot] = slot < GX_BUILTIN_FONTS ? new (std::nothrow) gxMemFont((unsigned char)slot) : nullptr;
}

gxFrameBuffer* gxFrameBuffer::Init(unsigned short w, unsigned short h) {
    return new (std::nothrow) gxPaxProlinFrameBuffer(w, h);
}

// ------------------------------------------------------------------ display device

int gxPaxProlinFrameBuffer::display = -1;
uint32_t* gxPaxProlinFrameBuffer::screenMem = nullptr;
size_t gxPaxProlinFrameBuffer::screenMemSize = 0;
short gxPaxProlinFrameBuffer::rotate = 0;

// Closes any earlier mapping first, so after a failure (-11) no display is open, and width and
// height stay as the caller set them.
int gxPaxProlinFrameBuffer::OpenDisplay(int& width, int& height) {
    CloseDisplay();
    int fd = OsOpen("/dev/graphics/fb0", O_RDWR | O_CLOEXEC);
    if (fd < 0) return -11;
    OsFbInfo info;
    memset(&info, 0, sizeof info);
    // The copies are straight 32-bit word copies at the same offsets, so only a
    // 32-bit display with unpadded rows can take them without being written past
    // its mapping; a 0 x 0 display has nothing to show.
    bool usable = OsFbGetInfo(fd, &info) == 0 && info.xres > 0 && info.yres > 0 &&
                  info.xres <= 0xFFFF && info.yres <= 0xFFFF && info.bits_per_pixel == 32 &&
                  (info.line_length == 0 || info.line_length == info.xres * 4);
    size_t size = usable ? (size_t)info.yres * info.xres * (info.bits_per_pixel / 8) : 0;
    // A file shorter than the mapping would fault on the first copy.
    struct stat st;
    if (usable && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size < size)
        usable = false;
    void* mem = usable ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (mem == MAP_FAILED) {
        close(fd);
        return -11;
    }
    // The statics are set only once the mapping exists, so that screenMem and screenMemSize
    // describe the same memory; a 320 x 240 display gives 307200 bytes.
    display = fd;
    screenMem = static_cast<uint32_t*>(mem);
    screenMemSize = size;

    char value[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fac.lcd.rotate", value);
    rotate = (short)atoi(value);
    // At 90 the sides are reported swapped: 320 x 240 comes back as width 240, height 320.
    if (rotate == 90) {
        width = (int)info.yres;
        height = (int)info.xres;
    } else {
        width = (int)info.xres;
        height = (int)info.yres;
    }
    return 0;
}

// Can be called repeatedly, as each handle is reset once released. Until the display is opened
// again, a ToScreen with valid arguments answers -16.
void gxPaxProlinFrameBuffer::CloseDisplay() {
    if (screenMem) {
        munmap(screenMem, screenMemSize);
        screenMem = nullptr;
        screenMemSize = 0;
    }
    if (display >= 0) {
        close(display);
        display = -1;
    }
}

// ------------------------------------------------------------------ gxPaxProlinFrameBuffer

gxPaxProlinFrameBuffer::gxPaxProlinFrameBuffer(unsigned short w, unsigned short h)
    : gxFrameBuffer(w, h) {
    stride = (uint32_t)w * 4;
    // An empty size or a failed malloc leaves backBuffer null, which the copying and drawing
    // methods answer with -4.
    if (w && h) backBuffer = static_cast<uint32_t*>(malloc((size_t)w * h * 4));
}

gxPaxProlinFrameBuffer::~gxPaxProlinFrameBuffer() { free(backBuffer); }

// A copy touches only what the mapping holds: after a Start the display may
// have come back smaller than the back buffer.
static bool screenHolds(size_t endPixel) {
    return gxPaxProlinFrameBuffer::screenMem && endPixel * 4 <= gxPaxProlinFrameBuffer::screenMemSize;
}

int gxPaxProlinFrameBuffer::ToScreen() {
    if (!backBuffer) return -4;
    size_t n = (size_t)width * height;
    if (!screenHolds(n)) return -16;
    memcpy(screenMem, backBuffer, n * 4);
    return 0;
}

int gxPaxProlinFrameBuffer::ToScreen(unsigned short y0, unsigned short h) {
    if (!backBuffer || y0 >= height || (int)y0 + h > height) return -4;
    // Offsets are equal in both memories, so the end of the last row is the bound: y0 100, h 20
    // and width 320 need 38400 pixels, 153600 bytes.
    if (!screenHolds((size_t)(y0 + h) * width)) return -16;
    if (h == 0) return 0;
    memcpy(screenMem + (size_t)y0 * width, backBuffer + (size_t)y0 * width, (size_t)h * width * 4);
    return 0;
}

int gxPaxProlinFrameBuffer::ToScreen(unsigned short x0, unsigned short y0, unsigned short w,
                                     unsigned short h) {
    if (!backBuffer || y0 >= height || (int)y0 + h > height || x0 >= width || (int)x0 + w > width)
        return -4;
    if (!screenHolds((size_t)(y0 + h) * width)) return -16;
    if (w == 0 || h == 0) return 0;
    // Goes row by row because the pixels left and right of the rectangle must keep what the screen
    // shows.
    for (unsigned r = y0; r < (unsigned)y0 + h; ++r)
        memcpy(screenMem + (size_t)r * width + x0, backBuffer + (size_t)r * width + x0, (size_t)w * 4);
    return 0;
}

namespace {

// The port to clip with: the given one, or the whole frame buffer.
gxViewPort portOf(gxViewPort* vp, unsigned short w, unsigned short h) {
    if (vp) return *vp;
    gxViewPort p = {0, 0, w, h, 0, 0};
    return p;
}

// The part of a rectangle that Fill and Shadow touch: clipped by its port (null:
// the whole frame buffer) and then by the screen, so that a port larger than
// the screen never leads a write out of the back buffer. False when empty.
bool visibleRect(gxViewPort* vp, int sw, int sh, short x0, short y0, unsigned short w0, unsigned short h0,
                 int& x, int& y, int& w, int& h) {
    gxViewPort port = portOf(vp, (unsigned short)sw, (unsigned short)sh);
    gxViewPort::Recalculate(&port, x0, y0, w0, h0);
    x = x0, y = y0, w = w0, h = h0;
    if (w == 0 || h == 0) return false;
    // The width shrinks before x is reset: x -5 with w 20 becomes x 0, w 15.
    if (x < 0) { w += x; x = 0; }
    if (y < 0) { h += y; y = 0; }
    if (x + w > sw) w = sw - x;
    if (y + h > sh) h = sh - y;
    return w > 0 && h > 0;
}

} // namespace

int gxPaxProlinFrameBuffer::Fill(gxViewPort* vp, short x0, short y0, unsigned short w, unsigned short h,
                                 unsigned long colour, unsigned short) {
    if (!backBuffer) return -4;
    int x, y, cw, ch;
    if (!visibleRect(vp, width, height, x0, y0, w, h, x, y, cw, ch)) return 0;
    uint32_t c = (uint32_t)colour;
    for (int r = 0; r < ch; ++r) {
        uint32_t* p = backBuffer + (size_t)(y + r) * width + x;
        for (int i = 0; i < cw; ++i) p[i] = c;
    }
    return 0;
}

int gxPaxProlinFrameBuffer::Shadow(gxViewPort* vp, short x0, short y0, unsigned short w,
                                   unsigned short h) {
    if (!backBuffer) return -4;
    int x, y, cw, ch;
    if (!visibleRect(vp, width, height, x0, y0, w, h, x, y, cw, ch)) return 0;
    for (int r = 0; r < ch; ++r) {
        uint32_t* p = backBuffer + (size_t)(y + r) * width + x;
        // Halves three channels in one shift; the mask drops the bit that slid in from the channel
        // above and clears the top byte. 0x00FF8040 shifts to 0x007FC020 and ends as 0x007F4020. A
        // second pass over the same pixels darkens them again.
        for (int i = 0; i < cw; ++i) p[i] = (p[i] >> 1) & 0x7F7F7F;
    }
    return 0;
}

// Draws a side only where clipping left it in place, so a cut frame gains no false edge at the
// port's border. With x0 -5, w 20, a translation of 10 and a port starting at 10, X is 10 and W
// 15: 5 differs from 10, so there is no left side, while 25 equals 25 and the right side is drawn.
int gxPaxProlinFrameBuffer::Border(gxViewPort* vp, short x0, short y0, unsigned short w,
                                   unsigned short h, unsigned long colour) {
    if (!backBuffer) return -4;
    gxViewPort port = portOf(vp, width, height);
    int tdx = port.dx, tdy = port.dy;
    short X = x0, Y = y0;
    unsigned short W = w, H = h;
    gxViewPort::Recalculate(&port, X, Y, W, H);
    if (W == 0 || H == 0) return 0;
    uint32_t c = (uint32_t)colour;
    auto plot = [&](int px, int py) {
        // The port may reach beyond the buffer, so each pixel is tested before it is written.
        if (px >= 0 && py >= 0 && px < width && py < height) backBuffer[(size_t)py * width + px] = c;
    };
    if (y0 + tdy == Y)
        for (int i = 0; i < W; ++i) plot(X + i, Y);
    if (y0 + h + tdy == Y + H)
        for (int i = 0; i < W; ++i) plot(X + i, Y + H - 1);
    if (x0 + tdx == X)
        for (int i = 0; i < H; ++i) plot(X, Y + i);
    if (x0 + w + tdx == X + W)
        for (int i = 0; i < H; ++i) plot(X + W - 1, Y + i);
    return 0;
}

// Horizontal and vertical lines leave out the larger end coordinate: x 10 to 20 paints 10 to 19.
// Slanted lines include both ends.
int gxPaxProlinFrameBuffer::Line(gxViewPort* vp, short x1, short y1, short x2, short y2,
                                 unsigned long colour, unsigned short flags) {
    if (!backBuffer) return -4;
    gxViewPort port = portOf(vp, width, height);
    const int BX = port.x, BY = port.y, BW = port.w, BH = port.h;
    gxViewPort::RecalculateLine(&port, x1, y1, x2, y2);
    if (x1 == x2 && y1 == y2) return 0;
    const uint32_t c = (uint32_t)colour;
    const bool dotted = (flags & GX_LINE_DOTTED) != 0;
    auto plot = [&](int px, int py) {
        // The parity is that of the screen position, not of the distance along the line, so
        // clipping does not shift the dots and a double dotted line forms a checkerboard.
        if (dotted && ((px + py) & 1) == 0) return;
        if (px >= 0 && py >= 0 && px < width && py < height) backBuffer[(size_t)py * width + px] = c;
    };
    if (y1 == y2) {
        int a = x1 < x2 ? x1 : x2, b = x1 < x2 ? x2 : x1;
        for (int px = a; px < b; ++px) plot(px, y1);
        // The second stroke is added after clipping, so it needs its own test against the port's
        // bottom.
        if ((flags & GX_LINE_DOUBLE) && y1 + 1 < BY + BH)
            for (int px = a; px < b; ++px) plot(px, y1 + 1);
        return 0;
    }
    if (x1 == x2) {
        int a = y1 < y2 ? y1 : y2, b = y1 < y2 ? y2 : y1;
        for (int py = a; py < b; ++py) plot(x1, py);
        if ((flags & GX_LINE_DOUBLE) && x1 + 1 < BX + BW)
            for (int py = a; py < b; ++py) plot(x1 + 1, py);
        return 0;
    }
    auto inB = [&](int px, int py) { return px >= BX && px < BX + BW && py >= BY && py < BY + BH; };
    // A slanted line has only been translated, not clipped, so one with an end outside the port is
    // dropped whole. With both ends inside, the steps between them stay inside too.
    if (!inB(x1, y1) || !inB(x2, y2)) return 0;
    int x = x1, y = y1;
    int ddx = abs(x2 - x1), ddy = abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    // Bresenham's error term. From (0,0) to (4,2) it starts at 2, and the loop plots (0,0), (1,0),
    // (2,1) and (3,1); the end point is left to the plot after the loop.
    int e = ddx - ddy;
    while (x != x2 || y != y2) {
        plot(x, y);
        // Taken before either change, so both tests see the same error and one pass may step on
        // both axes.
        int e2 = 2 * e;
        if (e2 > -ddy) { e -= ddy; x += sx; }
        if (e2 < ddx) { e += ddx; y += sy; }
    }
    plot(x2, y2);
    return 0;
}
