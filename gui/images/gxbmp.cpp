/*
 * Reads uncompressed bitmaps and converts them to 32-bit colours while drawing. parseHeader turns
 * the header into a Layout, the loaders compare its offsets and lengths with the size of the
 * source, then fetch the palette and the rows, and fill publishes the sizes last. gxBmpRender
 * finds each stored row and looks up or assembles each pixel. The image class owns the loaded
 * buffers from take until its destructor.
 */
#include "gxbmp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decoder_io.h"
#include "terminal_root.h"

namespace {

// The header fields the reader needs, checked; sizes in 64 bits so that no
// crafted field can wrap them.
struct Layout {
    uint64_t pixelOffset;
    uint64_t paletteOffset;
    uint64_t paletteCount;   // 0 for 24 bits per pixel
    uint64_t stride;
    // The last row counts without its padding.
    uint64_t pixelLength;
    uint16_t width;
    uint16_t height;
    uint16_t bpp;
    uint8_t topDown;
};

// Fills l only when every check has passed; on false its contents must not be used.
bool parseHeader(const unsigned char* h, Layout* l) {
    uint16_t pixelOffset = gxLe16(h + 10);
    uint16_t infoSize = gxLe16(h + 14);
    uint16_t width = gxLe16(h + 18);
    int32_t height = (int32_t)gxLe32(h + 22);
    uint16_t bpp = gxLe16(h + 28);
    uint32_t compression = gxLe32(h + 30);
    uint16_t used = gxLe16(h + 46);
    // A header shorter than the Windows one (OS/2's 12 bytes) keeps its fields
    // elsewhere: reading it as a Windows header would give nonsense sizes.
    if (pixelOffset == 0 || infoSize < GX_BMP_MIN_INFO || width == 0 || height == 0 ||
        compression != 0)
        return false;
    // Widened before negating, because the lowest 32-bit value has no positive counterpart. A
    // negative height means the top row is stored first: -200 gives 200 rows and topDown 0x80.
    int64_t rows = height < 0 ? -(int64_t)height : (int64_t)height;
    if (rows > 0xFFFF) return false;
    // Depths such as 16 and 32 are refused, since the render loop handles only palette indexes and
    // 3-byte pixels.
    if (!((bpp >= 1 && bpp <= 8) || bpp == 24)) return false;
    l->pixelOffset = pixelOffset;
    // The palette follows the 14-byte file header and the info header, so an info size of 40 puts
    // it at byte 54.
    l->paletteOffset = 14 + (uint64_t)infoSize;
    // A count of zero stands for a full palette, for example 16 entries at 4 bits per pixel.
    l->paletteCount = bpp == 24 ? 0 : (used != 0 ? used : (uint64_t)1 << bpp);
    uint64_t bits = (uint64_t)bpp * width;
    // Rounds a row up to whole 32-bit words: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32 =
    // 8 words, 32 bytes.
    l->stride = (bits + 31) / 32 * 4;
    if (l->stride > 0xFFFF) return false;   // the stride is kept in 16 bits
    // The final row needs only its used bytes, so a file without the last padding is accepted.
    // Three rows of the 10-pixel example need 32 * 2 + 30 = 94 bytes.
    l->pixelLength = l->stride * (uint64_t)(rows - 1) + (bits + 7) / 8;
    l->width = width;
    l->height = (uint16_t)rows;
    l->bpp = bpp;
    l->topDown = height < 0 ? 0x80 : 0;
    return true;
}

void fill(gxBmpData* out, const Layout& l) {
    out->width = l.width;
    out->height = l.height;
    out->bpp = l.bpp;
    out->stride = (uint16_t)l.stride;
    out->topDown = l.topDown;
    out->pixelLength = (size_t)l.pixelLength;
}

void paletteFrom(const unsigned char* raw, uint32_t count, uint32_t* palette) {
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = raw + 4 * (size_t)i;
        // Entries are stored blue, green, red and a fourth byte, which is dropped so that the top
        // byte of a colour is always 0.
        palette[i] = (uint32_t)e[2] << 16 | (uint32_t)e[1] << 8 | e[0];
    }
}

// Seeks before reading, so the palette and the rows may lie anywhere in the file.
bool readAt(int fd, uint64_t offset, void* buf, size_t len) {
    return lseek(fd, (off_t)offset, SEEK_SET) == (off_t)offset && gxReadFull(fd, buf, len);
}

} // namespace

// Zeroing the whole struct leaves an empty picture that may be freed again; the loaders also use
// this to undo a partial load.
void gxBmpFree(gxBmpData* d) {
    if (d == nullptr) return;
    free(d->pixels);
    free(d->palette);
    memset(d, 0, sizeof *d);
}

int gxBmpLoad(const char* path, gxBmpData* out) {
    memset(out, 0, sizeof *out);
    if (path == nullptr) return -1;
    int fd = OsOpen(path, O_RDONLY);
    if (fd < 0) return -1;
    unsigned char h[GX_BMP_HEADER];
    Layout l;
    struct stat st;
    // The order matters: l is valid only once parseHeader has succeeded, and st only after fstat.
    bool ok = readAt(fd, 0, h, sizeof h) && parseHeader(h, &l) && fstat(fd, &st) == 0 &&
              // refused before allocating when the file cannot hold what the header claims
              l.paletteOffset + 4 * l.paletteCount <= (uint64_t)st.st_size &&
              l.pixelOffset + l.pixelLength <= (uint64_t)st.st_size;
    if (ok && l.paletteCount != 0) {
        size_t bytes = (size_t)l.paletteCount * 4;
        unsigned char* raw = (unsigned char*)malloc(bytes);
        out->palette = (uint32_t*)malloc(bytes);
        // If just one of the two buffers was allocated, nothing leaks: raw is freed below and the
        // palette by gxBmpFree.
        ok = raw != nullptr && out->palette != nullptr && readAt(fd, l.paletteOffset, raw, bytes);
        if (ok) {
            paletteFrom(raw, (uint32_t)l.paletteCount, out->palette);
            out->paletteCount = (uint32_t)l.paletteCount;
        }
        free(raw);
    }
    if (ok) {
        out->pixels = (uint8_t*)malloc((size_t)l.pixelLength);
        ok = out->pixels != nullptr && readAt(fd, l.pixelOffset, out->pixels, (size_t)l.pixelLength);
    }
    close(fd);
    if (!ok) {
        gxBmpFree(out);
        return -1;
    }
    // Filled only on success, so a failed load reports no size.
    fill(out, l);
    return 0;
}

int gxBmpLoadMem(const unsigned char* data, size_t length, gxBmpData* out) {
    memset(out, 0, sizeof *out);
    Layout l;
    if (data == nullptr || length <= GX_BMP_HEADER || !parseHeader(data, &l)) return -1;
    // These bounds cover both copies below; the sums are 64-bit, as in the file loader.
    if (l.paletteOffset + 4 * l.paletteCount > length || l.pixelOffset + l.pixelLength > length)
        return -1;
    if (l.paletteCount != 0) {
        out->palette = (uint32_t*)malloc((size_t)l.paletteCount * 4);
        if (out->palette == nullptr) return -1;
        paletteFrom(data + l.paletteOffset, (uint32_t)l.paletteCount, out->palette);
        out->paletteCount = (uint32_t)l.paletteCount;
    }
    out->pixels = (uint8_t*)malloc((size_t)l.pixelLength);
    if (out->pixels == nullptr) {
        gxBmpFree(out);
        return -1;
    }
    memcpy(out->pixels, data + l.pixelOffset, (size_t)l.pixelLength);
    fill(out, l);
    return 0;
}

void gxBmpRender(const gxBmpData& d, const uint32_t* transparent, const gxPixelTarget& t,
                 gxDrawWindow win) {
    if (d.pixels == nullptr || !gxClipWindow(t, d.width, d.height, win)) return;
    for (unsigned i = 0; i < win.h; ++i) {
        // Bottom-up rows are mirrored: with height 100, source row 10 is stored row 99 - 10 = 89.
        unsigned stored = d.topDown ? win.srcY + i : d.height - 1u - (win.srcY + i);
        const uint8_t* row = d.pixels + (size_t)stored * d.stride;
        uint32_t* dst = gxTargetRow(t, win.dstY + (int)i) + win.dstX;
        for (unsigned j = 0; j < win.w; ++j) {
            size_t x = win.srcX + j;
            uint32_t colour;
            if (d.bpp == 24) {
                const uint8_t* p = row + 3 * x;
                colour = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
            } else {
                size_t bit = x * d.bpp;
                // pixels never straddle a byte for 1, 2, 4 and 8 bits; other widths
                // (3, 5, 6, 7) are read across the byte boundary, most significant first
                unsigned value = 0;
                // Collects the index bit by bit. At 4 bits per pixel, x = 3 starts at bit 12,
                // which is byte 1 with shift 3, so its low half is read.
                for (unsigned b = 0; b < d.bpp; ++b, ++bit)
                    value = value << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
                if (value >= d.paletteCount) continue;   // past the palette: nothing drawn
                colour = d.palette[value];
            }
            // The key is compared with the final colour, not the index, so all palette entries of
            // that colour are skipped.
            if (transparent != nullptr && colour == *transparent) continue;
            dst[j] = colour;
        }
    }
}

// ------------------------------------------------------------------ gxBMP

#include <new>

#include "framebuffer.h"

gxBMP::gxBMP(const char* path) {
    gxBmpData d;
    int rc = gxBmpLoad(path, &d);
    take(d);
    if (rc == 0) SetFileName(path);
}

gxBMP::gxBMP(const unsigned char* data, unsigned int length) {
    gxBmpData d;
    gxBmpLoadMem(data, length, &d);
    take(d);
}

// Copies the struct with its pointers, so the image now owns both buffers and d must not be freed.
void gxBMP::take(gxBmpData& d) {
    bmp = d;
    width = bmp.pixels ? bmp.width : 0;
    height = bmp.pixels ? bmp.height : 0;
}

gxBMP::~gxBMP() { gxBmpFree(&bmp); }

unsigned int gxBMP::GetSize() {
    unsigned int size = sizeof *this + (unsigned int)bmp.pixelLength;
    if (bmp.palette) size += 4u << bmp.bpp;
    return size + (fileName ? (unsigned int)strlen(fileName) + 1 : 0);
}

int gxBMP::Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short srcX, unsigned short srcY, short dstX,
                short dstY, unsigned short w, unsigned short h) {
    gxPixelTarget t;
    int rc = gxDrawTarget(fb, width, height, &t);
    // gxDrawTarget's code is passed on unchanged; an image that failed to load goes in as 0 x 0.
    if (rc != 0) return rc;
    gxViewPort::Recalculate(vp, srcX, srcY, dstX, dstY, w, h);
    gxBmpRender(bmp, IsTransparent() ? &transparentColour : nullptr, t, {srcX, srcY, dstX, dstY, w, h});
    return 0;
}

gxImage* gxBMPFromFile(const char* path) { return new (std::nothrow) gxBMP(path); }
gxImage* gxBMPFromData(const unsigned char* data, size_t length) { return gxNewFromData<gxBMP>(data, length); }
