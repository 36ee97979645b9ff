/*
 * Loads a raw 32-bit picture from a file or from memory and copies windows of it to a frame
 * buffer. Both loaders pass the header through parseHeader, check that the source holds the byte
 * count it returns, and only then allocate the pixels. The image class takes over that buffer and
 * frees it in its destructor.
 */
#include "gxb16.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoder_io.h"
#include "terminal_root.h"

namespace {

// Takes the header fields; returns the pixel byte count needed, 0 when the
// header says there are no pixels to read.
uint64_t parseHeader(const unsigned char* h, gxB16Data* out) {
    out->width = gxLe16(h + 18);
    out->height = gxLe16(h + 22);
    out->hasTransparent = h[46] & 1;
    out->transparent = out->hasTransparent ? gxLe32(h + 48) : 0;
    if (gxLe16(h + 10) == 0 || out->width == 0 || out->height == 0) return 0;
    // 320 x 240 pixels need 320 * 240 * 4 = 307200 bytes.
    return (uint64_t)out->width * out->height * 4;   // 64 bits: never wraps
}

// Keeps the transparent colour as parsed; nulling pixels makes a second call harmless.
void clearData(gxB16Data* out) {
    free(out->pixels);
    out->pixels = nullptr;
    out->width = out->height = 0;
}

} // namespace

int gxB16Load(const char* path, gxB16Data* out) {
    memset(out, 0, sizeof *out);
    if (path == nullptr) return -1;
    int fd = OsOpen(path, O_RDONLY);
    if (fd < 0) return -1;
    unsigned char h[GX_B16_HEADER];
    uint64_t need = 0;
    // A short header leaves need at 0, which skips the allocation and ends in -1.
    if (gxReadFull(fd, h, sizeof h)) need = parseHeader(h, out);
    struct stat st;
    // A file shorter than its header claims is refused before allocating for it.
    if (need != 0 && fstat(fd, &st) == 0 && (uint64_t)st.st_size >= GX_B16_HEADER + need) {
        out->pixels = (uint32_t*)malloc((size_t)need);
        if (out->pixels != nullptr && !gxReadFull(fd, out->pixels, (size_t)need)) clearData(out);
    }
    // parseHeader has already stored the claimed size, so it must be taken back when no pixels
    // arrived.
    if (out->pixels == nullptr) out->width = out->height = 0;
    close(fd);
    return out->pixels ? 0 : -1;
}

int gxB16LoadMem(const unsigned char* data, size_t length, gxB16Data* out) {
    memset(out, 0, sizeof *out);
    if (data == nullptr || length <= GX_B16_HEADER) return -1;
    uint64_t need = parseHeader(data, out);
    if (need != 0 && (uint64_t)length >= GX_B16_HEADER + need) {
        out->pixels = (uint32_t*)malloc((size_t)need);
        if (out->pixels != nullptr) memcpy(out->pixels, data + GX_B16_HEADER, (size_t)need);
    }
    if (out->pixels == nullptr) out->width = out->height = 0;
    return out->pixels ? 0 : -1;
}

void gxB16Free(gxB16Data* d) {
    if (d == nullptr) return;
    clearData(d);
}

void gxB16Render(const gxB16Data& d, const uint32_t* transparent, const gxPixelTarget& t,
                 gxDrawWindow win) {
    if (d.pixels == nullptr || !gxClipWindow(t, d.width, d.height, win)) return;
    for (unsigned i = 0; i < win.h; ++i) {
        // The cast widens the product before it is formed. With width 100, srcX 5 and srcY 2, i =
        // 1 starts at pixel 3 * 100 + 5 = 305.
        const uint32_t* src = d.pixels + (size_t)(win.srcY + i) * d.width + win.srcX;
        uint32_t* dst = gxTargetRow(t, win.dstY + (int)i) + win.dstX;
        if (transparent == nullptr) {
            memcpy(dst, src, (size_t)win.w * 4);
            continue;
        }
        // All 32 bits are compared, so a pixel whose top byte differs from the key's is still
        // drawn.
        for (unsigned j = 0; j < win.w; ++j)
            if (src[j] != *transparent) dst[j] = src[j];
    }
}

// ------------------------------------------------------------------ gxB16

#include <new>

#include "framebuffer.h"

gxB16::gxB16(const char* path) : pixels(nullptr) {
    gxB16Data d;
    int rc = gxB16Load(path, &d);
    // Runs after a failed load too: pixels is then null and the image becomes 0 x 0.
    take(d);
    if (rc == 0) SetFileName(path);
}

gxB16::gxB16(const unsigned char* data, unsigned int length) : pixels(nullptr) {
    gxB16Data d;
    gxB16LoadMem(data, length, &d);
    take(d);
}

// Ownership of the malloc'ed pixels moves to the image, so d must not be freed afterwards.
void gxB16::take(gxB16Data& d) {
    if (d.hasTransparent) SetTransparentColor(d.transparent);
    pixels = d.pixels;
    width = pixels ? d.width : 0;
    height = pixels ? d.height : 0;
}

gxB16::~gxB16() { free(pixels); }

unsigned int gxB16::GetSize() {
    return (unsigned int)width * height * 4 + sizeof *this + (fileName ? strlen(fileName) + 1 : 0);
}

int gxB16::Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                short dstY, unsigned short w, unsigned short h) {
    gxPixelTarget t;
    if (pixels == nullptr || !gxFrameTarget(fb, &t)) return -1;
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    // A borrowed view of the image's own pixels, not to be freed; its transparency fields stay 0
    // because gxB16Render takes the key as a parameter.
    gxB16Data d = {width, height, 0, 0, pixels};
    gxB16Render(d, IsTransparent() ? &transparentColour : nullptr, t, {srcX, srcY, dstX, dstY, w, h});
    return 0;
}

// An unreadable file still yields an object, an empty one; null means the object itself could not
// be allocated.
gxImage* gxB16FromFile(const char* path) { return new (std::nothrow) gxB16(path); }
gxImage* gxB16FromData(const unsigned char* data, size_t length) { return gxNewFromData<gxB16>(data, length); }
