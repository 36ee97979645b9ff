// Fonts (being filled in).
#include "gxfont.h"

gxFont::gxFont() : width(0), height(0), firstCode(0), glyphCount(0), bytesPerGlyph(0) {}
gxFont::~gxFont() {}
int gxFont::DrawString(gxFrameBuffer*, gxViewPort*, const char*, unsigned short, unsigned short,
                       unsigned short, short, short, unsigned short, unsigned short, unsigned long) {
    return -5;
}
int gxFont::drawGlyph(gxFrameBuffer*, const unsigned char*, int, int, int, int, int, int, int, int,
                      unsigned long) {
    return 0;
}
gxMemFont::gxMemFont(unsigned char t) : type(t) {}
int gxMemFont::DrawChar(gxFrameBuffer*, char, unsigned short, unsigned short, short, short,
                        unsigned short, unsigned short, unsigned long) {
    return -5;
}
bool gxMemFont::TypeMetrics(unsigned char, int*, int*, int*) { return false; }
const unsigned char* gxMemFont::TypeTable(unsigned char) { return nullptr; }
gxFreeTypeFont::gxFreeTypeFont(const char*, int, int, int px, int py)
    : raster(nullptr), bytesPerGlyph32(0), pitchX(px), pitchY(py), cellWidth(0), cellHeight(0) {}
gxFreeTypeFont::~gxFreeTypeFont() {}
int gxFreeTypeFont::DrawChar(gxFrameBuffer*, char, unsigned short, unsigned short, short, short,
                             unsigned short, unsigned short, unsigned long) {
    return -5;
}
gxVFN::gxVFN(const char*) : data(nullptr) {}
gxVFN::~gxVFN() {}
int gxVFN::DrawChar(gxFrameBuffer*, char, unsigned short, unsigned short, short, short, unsigned short,
                    unsigned short, unsigned long) {
    return -1;
}
