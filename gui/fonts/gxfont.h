// Fonts: monospaced one-bit glyphs in cells of one size, indexed by CP1251 code
// and drawn in one colour straight into the frame buffer's back buffer (clear
// bits leave the pixel as it is).
//
// Glyph raster: bands of 8 rows, top band first; a band is one byte per pixel
// column, left to right; bit k is row 8 * band + k; a set bit is ink.
#pragma once

#include <stdint.h>

class gxFrameBuffer;
struct gxViewPort;

class gxFont {
public:
    gxFont();
    virtual ~gxFont();
    // Draws the window (srcX, srcY, w, h) of one glyph cell at (dstX, dstY), no view port.
    // 0, -1 no frame buffer (or no glyph data), -4 no pixel memory, -5 unusable font.
    virtual int DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY,
                         short dstX, short dstY, unsigned short w, unsigned short h,
                         unsigned long colour) = 0;
    // Draws the window (srcX, srcY, w, h) of the strip of cells of the text at
    // (dstX, dstY), clipped by vp (null: whole screen). length 0: up to the zero byte.
    virtual int DrawString(gxFrameBuffer* fb, gxViewPort* vp, const char* text, unsigned short length,
                           unsigned short srcX, unsigned short srcY, short dstX, short dstY,
                           unsigned short w, unsigned short h, unsigned long colour);

    unsigned char GetWidth() { return width; }
    unsigned char GetHeight() { return height; }
    unsigned short GetFirstCode() { return firstCode; }
    unsigned short GetGlyphCount() { return glyphCount; }
    unsigned short GetBytesPerGlyph() { return bytesPerGlyph; }

protected:
    // Shared glyph blitter of the built-in and FreeType fonts; cellW x cellH is the
    // glyph cell (raster width = cellW).
    int drawGlyph(gxFrameBuffer* fb, const unsigned char* glyph, int cellW, int cellH, int srcX,
                  int srcY, int dstX, int dstY, int w, int h, unsigned long colour);

    unsigned char width;  // cell width, 0 = unusable
    unsigned char height; // cell height, 0 = unusable
    unsigned short firstCode;
    unsigned short glyphCount;
    unsigned short bytesPerGlyph;
};

// The six built-in fonts: types 0-2 text face (12x16, 24x32 = 0 doubled,
// 32x48), types 3-5 seven-segment face (12x16, 24x32, 32x48).
class gxMemFont : public gxFont {
public:
    explicit gxMemFont(unsigned char type);
    int DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY, short dstX,
                 short dstY, unsigned short w, unsigned short h, unsigned long colour) override;
    unsigned char GetType() { return type; }

    // Cell size and glyph table of a built-in type; null/false above 5.
    static bool TypeMetrics(unsigned char type, int* w, int* h, int* bytesPerGlyph);
    static const unsigned char* TypeTable(unsigned char type);

protected:
    unsigned char type;
};

// A TrueType/OpenType file rendered once by FreeType into a one-bit raster of
// 256 glyphs; pitches add empty space right of and below every glyph.
class gxFreeTypeFont : public gxFont {
public:
    gxFreeTypeFont(const char* path, int pixelWidth, int pixelHeight, int pitchX, int pitchY);
    ~gxFreeTypeFont() override;
    int DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY, short dstX,
                 short dstY, unsigned short w, unsigned short h, unsigned long colour) override;

    int GetCellWidth() { return cellWidth; }
    int GetCellHeight() { return cellHeight; }
    const unsigned char* GetRaster() { return raster; }

protected:
    unsigned char* raster; // 256 * bytesPerGlyph32, owned
    int32_t bytesPerGlyph32;
    int32_t pitchX;
    int32_t pitchY;
    int32_t cellWidth;
    int32_t cellHeight;
};

// Result of rasterising a scalable font.
struct gxRasterFont {
    unsigned char* raster; // malloc'ed 256 * bytesPerGlyph, null on failure
    int width;             // cell width W
    int height;            // cell height H
    int bands;
    int bytesPerGlyph;
};
// Renders codes 1-255 (CP1251) of the font file at a pixel size through FreeType
// in mono mode; returns 0, or -1 with raster null.
int RasterizeFont(const char* path, int pixelWidth, int pixelHeight, gxRasterFont* out);
// CP1251 byte -> Unicode (0x98, undefined in the code page, maps to U+0098).
unsigned int gxCp1251ToUnicode(unsigned char c);

// A bitmap font from a VFN file: a 16-byte text header (5-digit glyph count or
// "EF002" for 128, CRLF, 2-digit height, CRLF, 2-digit width, CRLF, 0x1A), then
// the glyphs of codes 0, 1, 2, ... in the raster layout above.
class gxVFN : public gxFont {
public:
    explicit gxVFN(const char* path);
    ~gxVFN() override;
    int DrawChar(gxFrameBuffer* fb, char code, unsigned short srcX, unsigned short srcY, short dstX,
                 short dstY, unsigned short w, unsigned short h, unsigned long colour) override;
    bool HasGlyphs() { return data != nullptr; }

protected:
    unsigned char* data; // owned, null when absent
};
