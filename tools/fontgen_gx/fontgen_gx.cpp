// Generates the toolkit's six built-in glyph tables (gui/fonts/memfont_tables.cpp).
//
//   fontgen_gx [DejaVuSansMono.ttf] [out.cpp]
//
// Types 0 (12x16) and 2 (32x48): the text face, rendered from a free monospaced
// font through FreeType in one-bit mode, codes taken as CP1251. Type 1 (24x32):
// type 0 with every pixel doubled. Types 3-5 (12x16, 24x32, 32x48): a seven-
// segment face drawn from segments; characters without a segment form show as
// an open frame.
//
// Glyph layout: bands of 8 rows, top band first, one byte per column, bit k =
// row 8 * band + k.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Cell {
    int w, h;
    std::vector<unsigned char> bits; // 256 glyphs, w*h each, 1 = ink (row major)
    Cell(int w_, int h_) : w(w_), h(h_), bits((size_t)256 * w_ * h_, 0) {}
    unsigned char& at(int code, int x, int y) { return bits[(size_t)code * w * h + (size_t)y * w + x]; }
    void set(int code, int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h) at(code, x, y) = 1;
    }
};

// CP1251 -> Unicode (0x98 is undefined in the code page and stays U+0098).
unsigned cp1251(unsigned c) {
    static const unsigned short high[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
        0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
        0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
        0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
        0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    };
    if (c < 0x80) return c;
    if (c >= 0xC0) return 0x0410 + (c - 0xC0);
    return high[c - 0x80];
}

bool printable(unsigned c) { return c >= 0x21 && c != 0x7F && c != 0x98 && c != 0xA0 && c != 0xAD; }

bool load(FT_Face face, unsigned code) {
    FT_UInt index = FT_Get_Char_Index(face, cp1251(code));
    if (index == 0) return false;
    return FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0 &&
           face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
}

// Ink extent above and below the baseline and the widest advance at a size.
void measure(FT_Face face, int& above, int& below, int& widest) {
    above = below = widest = 0;
    for (unsigned c = 0x21; c < 256; ++c) {
        if (!printable(c) || !load(face, c)) continue;
        FT_GlyphSlot g = face->glyph;
        int top = g->bitmap_top, bottom = (int)g->bitmap.rows - g->bitmap_top;
        if (top > above) above = top;
        if (bottom > below) below = bottom;
        int adv = (int)(g->advance.x >> 6);
        int right = g->bitmap_left + (int)g->bitmap.width;
        if (adv > widest) widest = adv;
        if (right > widest) widest = right;
    }
}

// Renders the text face into a cell: the largest size whose ink fits.
bool renderText(FT_Face face, Cell& cell, std::string& note) {
    int best = 0, bestX = 0, above = 0, below = 0, widest = 0;
    for (int sy = cell.h * 2; sy >= 4 && !best; --sy) {
        if (FT_Set_Pixel_Sizes(face, 0, (FT_UInt)sy) != 0) continue;
        measure(face, above, below, widest);
        if (above + below > cell.h) continue;
        // Widen the face until its advance fills the cell (the mono face is narrow).
        int sx = sy;
        for (int tx = sy; tx <= sy * 2; ++tx) {
            FT_Set_Pixel_Sizes(face, (FT_UInt)tx, (FT_UInt)sy);
            int a, b, wd;
            measure(face, a, b, wd);
            if (wd > cell.w || a + b > cell.h) break;
            sx = tx;
        }
        best = sy;
        bestX = sx;
    }
    if (!best) return false;
    FT_Set_Pixel_Sizes(face, (FT_UInt)bestX, (FT_UInt)best);
    measure(face, above, below, widest);
    int baseline = above + (cell.h - above - below) / 2;
    char buf[128];
    snprintf(buf, sizeof buf, "%dx%d: pixel size %dx%d, baseline row %d", cell.w, cell.h, bestX, best,
             baseline);
    note = buf;
    for (unsigned c = 0x21; c < 256; ++c) {
        if (!printable(c)) continue;
        if (!load(face, c)) {
            fprintf(stderr, "fontgen_gx: no glyph for 0x%02X (U+%04X)\n", c, cp1251(c));
            continue;
        }
        FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        int adv = (int)(g->advance.x >> 6);
        int x0 = (cell.w - adv) / 2 + g->bitmap_left, y0 = baseline - g->bitmap_top;
        for (int r = 0; r < (int)bm.rows; ++r)
            for (int m = 0; m < (int)bm.width; ++m)
                if (bm.buffer[r * bm.pitch + (m >> 3)] & (0x80 >> (m & 7))) cell.set(c, x0 + m, y0 + r);
    }
    return true;
}

// ---------------------------------------------------------------- seven segments

enum : unsigned {
    A = 1, B = 2, C = 4, D = 8, E = 16, F = 32, G = 64, DP = 128, COLON = 256, FRAME = 512, BLANK = 1024
};

unsigned segmentsOf(unsigned c) {
    static const unsigned digits[10] = {A | B | C | D | E | F, B | C,         A | B | D | E | G,
                                        A | B | C | D | G,     B | C | F | G, A | C | D | F | G,
                                        A | C | D | E | F | G, A | B | C,     A | B | C | D | E | F | G,
                                        A | B | C | D | F | G};
    if (c <= 0x20 || c == 0x7F || c == 0x98 || c == 0xA0 || c == 0xAD) return BLANK;
    if (c >= '0' && c <= '9') return digits[c - '0'];
    switch (c) {
    case 'A': case 'a': return A | B | C | E | F | G;
    case 'B': case 'b': return C | D | E | F | G;
    case 'C': return A | D | E | F;
    case 'c': return D | E | G;
    case 'D': case 'd': return B | C | D | E | G;
    case 'E': case 'e': return A | D | E | F | G;
    case 'F': case 'f': return A | E | F | G;
    case 'G': case 'g': return A | C | D | E | F;
    case 'H': return B | C | E | F | G;
    case 'h': return C | E | F | G;
    case 'I': return E | F;
    case 'i': return C;
    case 'J': case 'j': return B | C | D | E;
    case 'L': case 'l': return D | E | F;
    case 'N': case 'n': return C | E | G;
    case 'O': return A | B | C | D | E | F;
    case 'o': return C | D | E | G;
    case 'P': case 'p': return A | B | E | F | G;
    case 'Q': case 'q': return A | B | C | F | G;
    case 'R': case 'r': return E | G;
    case 'S': case 's': return A | C | D | F | G;
    case 'T': case 't': return D | E | F | G;
    case 'U': return B | C | D | E | F;
    case 'u': return C | D | E;
    case 'Y': case 'y': return B | C | D | F | G;
    case 'Z': case 'z': return A | B | D | E | G;
    case '-': return G;
    case '_': return D;
    case '=': return D | G;
    case '"': return B | F;
    case '\'': return F;
    case '`': return B;
    case '[': case '(': case '{': case '<': return A | D | E | F;
    case ']': case ')': case '}': case '>': return A | B | C | D;
    case '?': return A | B | E | G;
    case '^': return A | B | F;
    case '|': return E | F;
    case '.': case ',': return DP;
    case ':': return COLON;
    case 0xB0: return A | B | F | G; // degree sign
    default: return FRAME;
    }
}

struct SegGeom {
    int mx, my, t;
};

void fillRect(Cell& cell, int code, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) cell.set(code, x, y);
}

void drawSegments(Cell& cell, const SegGeom& g) {
    const int x0 = g.mx, x1 = cell.w - 1 - g.mx - g.t / 2; // right room for the decimal point
    const int y0 = g.my, y1 = cell.h - 1 - g.my;
    const int t = g.t;
    const int ym = (y0 + y1) / 2; // top row of the middle bar
    const int gm = ym - t / 2;
    for (unsigned c = 0; c < 256; ++c) {
        unsigned s = segmentsOf(c);
        if (s & BLANK) continue;
        if (s & FRAME) {
            // Open frame: the outline of the digit box.
            fillRect(cell, (int)c, x0, y0, x1, y0);
            fillRect(cell, (int)c, x0, y1, x1, y1);
            fillRect(cell, (int)c, x0, y0, x0, y1);
            fillRect(cell, (int)c, x1, y0, x1, y1);
            continue;
        }
        // Bars stop one pixel short of each other, as on a display.
        if (s & A) fillRect(cell, (int)c, x0 + 1, y0, x1 - 1, y0 + t - 1);
        if (s & G) fillRect(cell, (int)c, x0 + 1, gm, x1 - 1, gm + t - 1);
        if (s & D) fillRect(cell, (int)c, x0 + 1, y1 - t + 1, x1 - 1, y1);
        if (s & F) fillRect(cell, (int)c, x0, y0 + 1, x0 + t - 1, gm - 1);
        if (s & B) fillRect(cell, (int)c, x1 - t + 1, y0 + 1, x1, gm - 1);
        if (s & E) fillRect(cell, (int)c, x0, gm + t, x0 + t - 1, y1 - 1);
        if (s & C) fillRect(cell, (int)c, x1 - t + 1, gm + t, x1, y1 - 1);
        if (s & DP) fillRect(cell, (int)c, cell.w - t, y1 - t + 1, cell.w - 1, y1);
        if (s & COLON) {
            int cx = (x0 + x1) / 2 - t / 2;
            fillRect(cell, (int)c, cx, (y0 + gm) / 2, cx + t - 1, (y0 + gm) / 2 + t - 1);
            fillRect(cell, (int)c, cx, (gm + y1) / 2, cx + t - 1, (gm + y1) / 2 + t - 1);
        }
    }
}

// ---------------------------------------------------------------- output

void pack(Cell& cell, std::vector<unsigned char>& out) {
    int bands = (cell.h + 7) / 8;
    for (int code = 0; code < 256; ++code)
        for (int b = 0; b < bands; ++b)
            for (int x = 0; x < cell.w; ++x) {
                unsigned char v = 0;
                for (int k = 0; k < 8; ++k) {
                    int y = b * 8 + k;
                    if (y < cell.h && cell.at(code, x, y)) v |= (unsigned char)(1u << k);
                }
                out.push_back(v);
            }
}

Cell doubled(Cell& src) {
    Cell d(src.w * 2, src.h * 2);
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) d.at(c, x, y) = src.at(c, x / 2, y / 2);
    return d;
}

} // namespace

int main(int argc, char** argv) {
    const char* fontPath = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    const char* outPath = argc > 2 ? argv[2] : "memfont_tables.cpp";
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, fontPath, 0, &face) != 0) {
        fprintf(stderr, "fontgen_gx: cannot open %s\n", fontPath);
        return 1;
    }
    if (FT_Get_Char_Index(face, 0x2116) == 0) fprintf(stderr, "fontgen_gx: warning: the font has no U+2116\n");

    Cell t0(12, 16), t2(32, 48), s3(12, 16), s4(24, 32), s5(32, 48);
    std::string n0, n2;
    if (!renderText(face, t0, n0) || !renderText(face, t2, n2)) {
        fprintf(stderr, "fontgen_gx: the font does not fit the cells\n");
        return 1;
    }
    Cell t1 = doubled(t0);
    drawSegments(s3, SegGeom{2, 1, 2});
    drawSegments(s4, SegGeom{3, 2, 3});
    drawSegments(s5, SegGeom{4, 3, 5});

    std::vector<unsigned char> all;
    Cell* order[6] = {&t0, &t1, &t2, &s3, &s4, &s5};
    for (Cell* c : order) pack(*c, all);
    if (all.size() != 159744) {
        fprintf(stderr, "fontgen_gx: wrong table size %zu\n", all.size());
        return 1;
    }

    FILE* out = fopen(outPath, "w");
    if (!out) {
        fprintf(stderr, "fontgen_gx: cannot write %s\n", outPath);
        return 1;
    }
    const char* base = strrchr(fontPath, '/');
    fprintf(out,
            "// Generated by tools/fontgen_gx from %s (%s %s); do not edit.\n"
            "// Text face: %s; large: %s. Seven-segment faces drawn by the generator.\n"
            "// Six tables in type order: 12x16, 24x32 (type 0 doubled), 32x48, then the\n"
            "// seven-segment 12x16, 24x32, 32x48. Bands of 8 rows, one byte per column.\n"
            "extern const unsigned char gxMemFontTables[159744];\n"
            "const unsigned char gxMemFontTables[159744] = {\n",
            base ? base + 1 : fontPath, face->family_name ? face->family_name : "",
            face->style_name ? face->style_name : "", n0.c_str(), n2.c_str());
    for (size_t i = 0; i < all.size(); i += 16) {
        fputs("   ", out);
        for (size_t j = i; j < i + 16 && j < all.size(); ++j) fprintf(out, " 0x%02X,", all[j]);
        fputc('\n', out);
    }
    fputs("};\n", out);
    fclose(out);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    printf("fontgen_gx: wrote %s (%zu bytes of glyphs)\n", outPath, all.size());
    return 0;
}
