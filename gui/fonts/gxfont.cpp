// Fonts: the text strip drawer, the shared glyph blitter, the built-in fonts,
// FreeType fonts rendered once at load time, and VFN bitmap fonts.
#include "gxfont.h"

#include <fcntl.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "framebuffer.h"
#include "gxobject.h"
#include "terminal_root.h"

// The six built-in glyph tables, one after the other in type order (generated).
extern const unsigned char gxMemFontTables[];

// ------------------------------------------------------------------ gxFont

gxFont::gxFont() : width(0), height(0), firstCode(0), glyphCount(0), bytesPerGlyph(0) {}
gxFont::~gxFont() {}

// Treats the text as one strip of equal cells and draws the window that starts at srcX, srcY. With
// 12-pixel cells, srcX 30 and w 20, the window ends at 50: cell 2 gives its last 6 columns, cell 3
// all 12 and cell 4 its first 2.
int gxFont::DrawString(gxFrameBuffer* fb, gxViewPort* vp, const char* text, unsigned short length,
                       unsigned short srcX, unsigned short srcY, short dstX, short dstY,
                       unsigned short w, unsigned short h, unsigned long colour) {
    if (!fb || !text) return -1;
    if (width == 0 || height == 0) return -5;
    gxViewPort port;
    if (vp) {
        // Recalculate gets a local copy, so the caller's view port is not changed.
        port = *vp;
    } else {
        port = gxViewPort{0, 0, fb->GetWidth(), fb->GetHeight(), 0, 0};
    }
    gxViewPort::Recalculate(&port, srcX, srcY, dstX, dstY, w, h);
    if (w == 0 || h == 0 || srcY >= height) return 0;
    const int cw = width, chH = height;
    // first is the cell in which the window begins and off the columns of it that are hidden;
    // later cells are placed off pixels further left to close that gap.
    const int first = srcX / cw, off = srcX % cw;
    const int end = srcX + w; // window end in strip pixels
    // A length of 0 means up to the terminating zero, at most 65535 characters. With an explicit
    // length the loop still stops at a zero byte.
    unsigned int len = length ? length : (unsigned int)strnlen(text, 0xFFFF);
    for (unsigned int i = (unsigned)first; i < len && text[i]; ++i) {
        int gx = ((int)i == first) ? off : 0;
        int sx = ((int)i == first) ? dstX : dstX + ((int)i - first) * cw - off;
        // Columns of this cell inside the window, counted from gx: the window may
        // end inside the first cell, which then shows only w columns.
        int cellEnd = ((int)(i + 1) * cw < end) ? cw : end - (int)i * cw;
        int cellW = cellEnd - gx;
        int cellH = (h + srcY > chH) ? chH - srcY : h;
        // When the window ends exactly on a cell border, the next cell gets a width of 0 and is
        // skipped before the break below ends the loop.
        if (cellW > 0) {
            int r = DrawChar(fb, text[i], (unsigned short)gx, srcY, (short)sx, dstY,
                             (unsigned short)cellW, (unsigned short)cellH, colour);
            // The first failing character ends the string, and its error code goes to the caller.
            if (r != 0) return r;
        }
        if (end < (int)(i + 1) * cw) break;
    }
    return 0;
}

// A glyph is stored in bands of 8 rows, one byte per column, with bit 0 as the top row. In a 12 x
// 16 cell, column 5 of row 10 is bit 2 of byte 1 * 12 + 5 = 17. Clear bits leave the background as
// it is. The back buffer is not tested here, so callers check it first.
int gxFont::drawGlyph(gxFrameBuffer* fb, const unsigned char* glyph, int cellW, int cellH, int srcX,
                      int srcY, int dstX, int dstY, int w, int h, unsigned long colour) {
    // A window that starts outside the cell shows nothing; all sums in int so that
    // no index can wrap into a read beyond the glyph.
    if (srcX < 0 || srcY < 0 || srcX >= cellW || srcY >= cellH) return 0;
    if (h > cellH - srcY) h = cellH - srcY;
    if (w > cellW - srcX) w = cellW - srcX;
    const int fbW = fb->GetWidth(), fbH = fb->GetHeight();
    if (dstX < 0) {
        // Cutting at the left edge moves the source by the same amount: dstX -3 with w 12 becomes
        // srcX + 3, w 9, dstX 0. The sum srcX + w stays the same and so remains inside the cell.
        srcX -= dstX;
        w += dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        srcY -= dstY;
        h += dstY;
        dstY = 0;
    }
    if (dstX + w > fbW) w = fbW - dstX;
    if (dstY + h > fbH) h = fbH - dstY;
    // The size can be negative here when the glyph lies wholly outside the screen.
    if (w <= 0 || h <= 0) return 0;
    uint32_t* pixels = fb->GetFrameBuffer();
    const size_t stridePx = fb->GetWidthInBytes() / 4;
    const uint32_t c = (uint32_t)colour;
    for (int r = h - 1; r >= 0; --r) {
        const int row = srcY + r;
        const unsigned char* band = glyph + (size_t)(row >> 3) * cellW + srcX;
        const unsigned char bit = (unsigned char)(1u << (row & 7));
        uint32_t* p = pixels + (size_t)(dstY + r) * stridePx + dstX;
        for (int col = 0; col < w; ++col)
            if (band[col] & bit) p[col] = c;
    }
    return 0;
}

// ------------------------------------------------------------------ gxMemFont

namespace {
struct MemType {
    int w, h, bpg;
};
// Each size is width * height / 8, for instance 24 * 32 / 8 = 96. These values also fix the
// offsets in TypeTable, so they must match the generated tables.
const MemType memTypes[GX_BUILTIN_FONTS] = {
    {12, 16, 24}, {24, 32, 96}, {32, 48, 192}, {12, 16, 24}, {24, 32, 96}, {32, 48, 192},
};
} // namespace

// Each output pointer may be null. For an unknown type nothing is written.
bool gxMemFont::TypeMetrics(unsigned char t, int* w, int* h, int* bpg) {
    if (t >= GX_BUILTIN_FONTS) return false;
    if (w) *w = memTypes[t].w;
    if (h) *h = memTypes[t].h;
    if (bpg) *bpg = memTypes[t].bpg;
    return true;
}

const unsigned char* gxMemFont::TypeTable(unsigned char t) {
    if (t >= GX_BUILTIN_FONTS) return nullptr;
    size_t offset = 0;
    // Every type takes 256 glyphs, so type 2 starts at 256 * (24 + 96) = 30720.
    for (unsigned char i = 0; i < t; ++i) offset += (size_t)256 * memTypes[i].bpg;
    return gxMemFontTables + offset;
}

// An unknown type leaves the width at 0, which makes DrawString answer -5; DrawChar gives the same
// code because TypeTable returns null.
gxMemFont::gxMemFont(unsigned char t) : type(t) {
    if (t < GX_BUILTIN_FONTS) {
        width = (unsigned char)memTypes[t].w;
        height = (unsigned char)memTypes[t].h;
        glyphCount = 256;
        bytesPerGlyph = (unsigned short)memTypes[t].bpg;
    }
}

int gxMemFont::DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY,
                        short dstX, short dstY, unsigned short w, unsigned short h,
                        unsigned long colour) {
    if (!fb) return -1;
    const unsigned char* table = TypeTable(type);
    if (!table) return -5;
    if (!fb->GetFrameBuffer()) return -4;
    // char may be signed, so without this cast codes from 0x80 up would turn into huge values and
    // fail the range test.
    unsigned int c = (unsigned char)code;
    if (c < firstCode || c >= (unsigned)firstCode + glyphCount) return 0;
    return drawGlyph(fb, table + (size_t)(c - firstCode) * bytesPerGlyph, width, height, srcX, srcY,
                     dstX, dstY, w, h, colour);
}

// ------------------------------------------------------------------ FreeType

unsigned int gxCp1251ToUnicode(unsigned char c) {
    static const unsigned short high[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
        0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
        0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
        0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
        0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
        0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
        0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
        0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    };
    if (c < 0x80) return c;
    if (c >= 0xC0) return 0x0410 + (c - 0xC0);
    return high[c - 0x80];
}

namespace {

// Renders one code into the face's glyph slot; false when it stays blank.
bool renderCode(FT_Face face, unsigned int code) {
    FT_UInt index = FT_Get_Char_Index(face, gxCp1251ToUnicode((unsigned char)code));
    if (FT_Load_Glyph(face, index, 0) != 0) return false;
    return FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) == 0;
}

} // namespace

// Renders the codes 1 to 255 three times: twice to measure a common cell, once to fill it. The
// result has the band layout that drawGlyph reads. On success the caller owns out->raster and
// releases it with free.
int RasterizeFont(const char* path, int pixelWidth, int pixelHeight, gxRasterFont* out) {
    if (!out) return -1;
    // Cleared before any failure can return, so a null raster marks a failed call; gxFreeTypeFont
    // tests that instead of the result.
    memset(out, 0, sizeof *out);
    if (!path) return -1;
    // A size of 0 takes the other value, so 0 x 24 becomes 24 x 24; two zeros fail the test below.
    if (pixelHeight == 0) pixelHeight = pixelWidth;
    if (pixelWidth == 0) pixelWidth = pixelHeight;
    if (pixelWidth <= 0 || pixelHeight <= 0) return -1;
    char host[4096];
    if (!OsMapPath(path, host, sizeof host)) return -1;

    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return -1;
    if (FT_New_Face(lib, host, 0, &face) != 0) {
        FT_Done_FreeType(lib);
        return -1;
    }
    if (FT_Set_Pixel_Sizes(face, (FT_UInt)pixelWidth, (FT_UInt)pixelHeight) != 0) {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return -1;
    }
    // Pass 1: the tallest bitmap gives the common baseline row R.
    int R = 0;
    for (unsigned c = 1; c < 256; ++c)
        if (renderCode(face, c) && (int)face->glyph->bitmap.rows > R) R = (int)face->glyph->bitmap.rows;
    // Pass 2: cell width and height.
    int W = 0, H = 0;
    for (unsigned c = 1; c < 256; ++c) {
        if (!renderCode(face, c)) continue;
        const FT_GlyphSlot g = face->glyph;
        if ((int)g->bitmap.width > W) W = (int)g->bitmap.width;
        // bitmap_top counts upwards from the baseline. With R = 20, a glyph with top 10 and 14
        // rows starts at row 10 and ends at 24, so descenders make the cell taller than R.
        int bottom = R - g->bitmap_top + (int)g->bitmap.rows;
        if (bottom > H) H = bottom;
    }
    // gxFont keeps its width and height in single bytes, hence the limit of 255.
    if (W <= 0 || H <= 0 || W > 255 || H > 255) {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return -1;
    }
    const int bands = (H + 7) / 8;
    const int bpg = bands * W;
    // Zeroed memory keeps code 0 and each glyph that fails to render blank.
    unsigned char* raster = static_cast<unsigned char*>(calloc(256, (size_t)bpg));
    if (!raster) {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return -1;
    }
    // Pass 3: each glyph centred in its cell on the baseline.
    for (unsigned c = 1; c < 256; ++c) {
        if (!renderCode(face, c)) continue;
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        // Spare width is split evenly, the odd column going to the right: a bitmap 7 wide in a
        // cell of 20 starts at column 6.
        int x0 = (W - (int)bm.width) / 2, y0 = R - g->bitmap_top;
        unsigned char* glyph = raster + (size_t)c * bpg;
        for (int l = 0; l < (int)bm.rows; ++l) {
            const unsigned char* row = bm.buffer + (ptrdiff_t)l * bm.pitch;
            for (int m = 0; m < (int)bm.width; ++m) {
                // FreeType's mono rows run from the highest bit: column 10 is mask 0x20 of byte 1.
                // The write below turns this into the column bytes of the bands, and its range
                // test drops pixels above or below the cell.
                if (!(row[m >> 3] & (0x80 >> (m & 7)))) continue;
                int x = x0 + m, y = y0 + l;
                if (x >= 0 && x < W && y >= 0 && y < H) glyph[(y / 8) * W + x] |= (unsigned char)(1u << (y & 7));
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    out->raster = raster;
    out->width = W;
    out->height = H;
    out->bands = bands;
    out->bytesPerGlyph = bpg;
    return 0;
}

gxFreeTypeFont::gxFreeTypeFont(const char* path, int pixelWidth, int pixelHeight, int px, int py)
    : raster(nullptr), bytesPerGlyph32(0), pitchX(px), pitchY(py), cellWidth(0), cellHeight(0) {
    if (!path) return;
    gxRasterFont rf;
    const char* prefixes[3] = {"", "/data/", "/res/"};
    // Tries the path as given, then under /data/, then under /res/, and keeps the first that
    // renders. If none does, raster stays null and DrawChar answers -5.
    for (const char* prefix : prefixes) {
        char name[1024];
        snprintf(name, sizeof name, "%s%s", prefix, path); // cut to 1023 characters
        RasterizeFont(name, pixelWidth, pixelHeight, &rf);
        printf("RasterizeFont %s = %p\r\n", name, (void*)rf.raster);
        fflush(stdout);
        if (rf.raster) break;
    }
    if (!rf.raster) return;
    raster = rf.raster;
    cellWidth = rf.width;
    cellHeight = rf.height;
    bytesPerGlyph32 = rf.bytesPerGlyph;
    bytesPerGlyph = (unsigned short)rf.bytesPerGlyph;
    // The pitch widens only the step from cell to cell. With a cell of 10 and pitchX 2, DrawString
    // advances 12 pixels and drawGlyph paints nothing in the last two columns. cellWidth stays the
    // row length of the stored glyph.
    width = (unsigned char)(cellWidth + pitchX);
    height = (unsigned char)(cellHeight + pitchY);
    firstCode = 0;
    glyphCount = 256;
}

gxFreeTypeFont::~gxFreeTypeFont() { free(raster); }

int gxFreeTypeFont::DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY,
                             short dstX, short dstY, unsigned short w, unsigned short h,
                             unsigned long colour) {
    if (!fb) return -1;
    if (!raster) return -5;
    if (!fb->GetFrameBuffer()) return -4;
    unsigned int c = (unsigned char)code;
    // No range test is needed: the raster has 256 glyphs, one for each byte value. bytesPerGlyph32
    // is the full-width glyph size.
    return drawGlyph(fb, raster + (size_t)c * bytesPerGlyph32, cellWidth, cellHeight, srcX, srcY, dstX,
                     dstY, w, h, colour);
}

// ------------------------------------------------------------------ gxVFN

namespace {

// A field of ASCII digits; anything else makes the whole field 0. 16-bit sum.
unsigned short digits(const unsigned char* p, int n) {
    unsigned short v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return 0;
        v = (unsigned short)(v * 10 + (p[i] - '0'));
    }
    return v;
}

bool readFull(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // read may return fewer bytes than asked for, so the loop goes on until n have arrived.
        // End of file counts as failure, like an error.
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

} // namespace

// The header has 16 bytes: a 5-character count or tag, then 2-digit height and 2-digit width, each
// field followed by CR LF, and 0x1A last. Count 00256, height 16 and width 12 mean 12 * 2 = 24
// bytes per glyph and 6144 bytes of data.
gxVFN::gxVFN(const char* path) : data(nullptr) {
    glyphCount = 128;
    if (!path) return;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    unsigned char hdr[16];
    if (!readFull(fd, hdr, sizeof hdr)) {
        close(fd);
        return;
    }
    unsigned short h = digits(hdr + 7, 2), w = digits(hdr + 11, 2);
    // A file tagged EF002 carries no count and keeps the 128 set above, so codes from 128 up draw
    // nothing.
    if (memcmp(hdr, "EF002", 5) != 0) glyphCount = digits(hdr, 5);
    bool valid = glyphCount && w && h && hdr[5] == 0x0D && hdr[6] == 0x0A && hdr[9] == 0x0D &&
                 hdr[10] == 0x0A && hdr[13] == 0x0D && hdr[14] == 0x0A && hdr[15] == 0x1A;
    height = (unsigned char)h;
    // A width of 0 marks an unusable font: DrawString then answers -5 and no glyph data is read.
    width = valid ? (unsigned char)w : 0;
    if (width) {
        bytesPerGlyph = (unsigned short)(width * ((height + 7) / 8));
        size_t size = (size_t)glyphCount * bytesPerGlyph;
        data = static_cast<unsigned char*>(malloc(size));
        // A short file must not leave a partly filled table, so the data is given up as a whole;
        // DrawChar then answers -1.
        if (data && !readFull(fd, data, size)) {
            free(data);
            data = nullptr;
        }
    }
    close(fd);
}

gxVFN::~gxVFN() { free(data); }

int gxVFN::DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY, short dstX,
                    short dstY, unsigned short w, unsigned short h, unsigned long colour) {
    if (!fb || !data) return -1;
    uint32_t* pixels = fb->GetFrameBuffer();
    if (!pixels) return -4;
    unsigned int c = (unsigned char)code;
    if (c < firstCode || c >= (unsigned)firstCode + glyphCount) return 0;
    const unsigned char* glyph = data + (size_t)(c - firstCode) * bytesPerGlyph;
    const int fbW = fb->GetWidth(), fbH = fb->GetHeight();
    const size_t stridePx = fb->GetWidthInBytes() / 4;
    // The window is cut to the cell here. If it starts outside the cell, the loops do not run and
    // the result is 0.
    const int yEnd = (srcY + h < height) ? srcY + h : height;
    const int xEnd = (srcX + w < width) ? srcX + w : width;
    for (int y = srcY; y < yEnd; ++y) {
        int py = dstY + y - srcY;
        // Clipping is done for each pixel, in int, so negative destinations work: with dstY -2 the
        // first two rows are skipped and the third lands on screen row 0.
        if (py < 0 || py >= fbH) continue;
        for (int x = srcX; x < xEnd; ++x) {
            int px = dstX + x - srcX;
            if (px < 0 || px >= fbW) continue;
            if (glyph[(y >> 3) * width + x] & (1u << (y & 7)))
                pixels[(size_t)py * stridePx + px] = (uint32_t)colour;
        }
    }
    return 0;
}
