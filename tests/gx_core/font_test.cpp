// Fonts: text windows against a brute-force model, the built-in tables, VFN
// headers and data, FreeType rendering and sizes.
#include <gtest/gtest.h>

#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framebuffer.h"
#include "gxfont.h"
#include "gxobject.h"
#include "terminal_root.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;
// Tests the three kinds of font by drawing into an off-screen frame buffer and comparing the exact
// set of inked pixels with an expected set. Single glyphs drawn by DrawChar are the reference from
// which longer strings are modelled, so DrawString is judged against DrawChar. Files for the VFN
// and FreeType tests are written into a terminal root that the fixture makes and removes around
// each test. Buffers are cleared before a drawing that is measured, because ink is recognised only
// by its colour value.
const uint32_t INK = 0xFF00FF;
// A path on the host, read directly by the test; the fonts under test are given the terminal path
// below instead.
const char* kHostDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
const char* kDejaVu = "/data/mono.ttf"; // its copy in the terminal root

Pixels inked(gxFrameBuffer& fb) {
    Pixels out;
    // Rows follow each other without padding, so pixel (x, y) is at y * width + x.
    for (int y = 0; y < fb.GetHeight(); ++y)
        for (int x = 0; x < fb.GetWidth(); ++x)
            if (fb.GetFrameBuffer()[y * fb.GetWidth() + x] == INK) out.insert({x, y});
    return out;
}

// Zero differs from INK, so a cleared buffer counts as having no ink. The factor 4 is the size of
// one pixel in bytes.
void clear(gxFrameBuffer& fb) { memset(fb.GetFrameBuffer(), 0, (size_t)fb.GetWidth() * fb.GetHeight() * 4); }

// Ink of one glyph cell as drawn by DrawChar at the origin.
Pixels glyphInk(gxFont& font, unsigned char code) {
    // 64 x 64 has room for the largest built-in cell, 32 x 48, so no glyph is cut by the buffer's
    // edge.
    gxPaxProlinFrameBuffer fb(64, 64);
    clear(fb);
    font.DrawChar(&fb, (char)code, 0, 0, 0, 0, font.GetWidth(), font.GetHeight(), INK);
    return inked(fb);
}

// The strip model: which strip pixels (cell i at x = i * width) have ink.
Pixels stripInk(gxFont& font, const std::string& text) {
    Pixels out;
    // One byte is one cell. With a width of 12, pixel (2, 5) of the third character lands at (2 +
    // 2 * 12, 5) = (26, 5).
    for (size_t i = 0; i < text.size(); ++i)
        for (auto& p : glyphInk(font, (unsigned char)text[i])) out.insert({p.first + (int)i * font.GetWidth(), p.second});
    return out;
}

// Gives each test its own terminal root with a copy of the host font in it, and builds VFN files
// in memory for the tests to store there.
class FontFiles : public testing::Test {
protected:
    void SetUp() override {
        // The root must exist before the font is copied, since the copy goes into its data folder.
        root = osal::MakeTerminalRoot("gxfont");
        std::ifstream in(kHostDejaVu, std::ios::binary);
        std::ofstream(root + kDejaVu, std::ios::binary) << in.rdbuf();
    }
    void TearDown() override { osal::RemoveTerminalRoot(root); }
    void writeFile(const std::string& terminalPath, const std::string& bytes) {
        // Maps the terminal path to the host file, so the fonts can later open it by the same
        // terminal path. An existing file is replaced.
        std::ofstream(OsMapPath(terminalPath), std::ios::binary) << bytes;
    }
    // Builds a VFN file: count, height and width as text lines ended by CR LF, then the tail, then
    // the glyph bytes. The count is passed as text and separately from the number of glyphs
    // stored, so a test can make a malformed header or data that is shorter than announced.
    std::string vfn(const char* count, int h, int w, int glyphs, bool allInk = true, const char* tail = "\x1A") {
        char hdr[32];
        snprintf(hdr, sizeof hdr, "%s\r\n%02d\r\n%02d\r\n", count, h, w);
        std::string s = std::string(hdr) + tail;
        // Each column takes one byte per band of 8 rows, the last band being rounded up. A 16
        // high, 8 wide glyph needs 8 * 2 = 16 bytes; one 12 high and 6 wide needs 6 * 2 = 12.
        s.append((size_t)glyphs * w * ((h + 7) / 8), allInk ? '\xFF' : '\0');
        return s;
    }
    std::string root;
};

} // namespace

TEST_F(FontFiles, DrawStringWindowsMatchTheStripModel) {
    std::vector<std::unique_ptr<gxFont>> fonts;
    fonts.emplace_back(new gxMemFont(0));
    fonts.emplace_back(new gxMemFont(4));
    // Loading a FreeType font prints a line for each attempt, which is kept out of the test
    // output.
    testing::internal::CaptureStdout();
    fonts.emplace_back(new gxFreeTypeFont(kDejaVu, 14, 14, 3, 2)); // pitches leave empty space
    testing::internal::GetCapturedStdout();
    // A width of 0 means that the font did not load. Going on would give an empty strip, and the
    // comparison would prove nothing.
    ASSERT_NE(0, fonts.back()->GetWidth());
    const std::string text = "AЖ№g8|я"; // я is the last glyph of the raster
    // The fixed seed repeats the same rounds on each run, so a reported round can be reproduced.
    std::mt19937 rng(7);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    gxPaxProlinFrameBuffer fb(160, 120);
    for (auto& font : fonts) {
        Pixels strip = stripInk(*font, text);
        const int W = font->GetWidth(), H = font->GetHeight();
        for (int round = 0; round < 400; ++round) {
            // The ranges go past the strip on purpose: 7 is the number of characters in the text,
            // and the start and size may reach or exceed the strip's end.
            int srcX = r(0, W * 7), srcY = r(0, H + 2), w = r(0, W * 7), h = r(0, H + 4);
            int dstX = r(-30, 150), dstY = r(-30, 110);
            // The port may begin left of or above the buffer and extend beyond it, so clipping to
            // the port alone is not enough.
            gxViewPort vp{(short)r(-10, 100), (short)r(-10, 80), (unsigned short)r(0, 170),
                          (unsigned short)r(0, 130), (short)r(-5, 5), (short)r(-5, 5)};
            bool useVp = r(0, 3) != 0;
            clear(fb);
            // Length 0 means up to the terminating zero.
            int rc = font->DrawString(&fb, useVp ? &vp : nullptr, text.c_str(), 0, (unsigned short)srcX,
                                      (unsigned short)srcY, (short)dstX, (short)dstY, (unsigned short)w,
                                      (unsigned short)h, INK);
            ASSERT_EQ(0, rc);
            gxViewPort clip = useVp ? vp : gxViewPort{0, 0, 160, 120, 0, 0};
            Pixels want;
            for (auto& p : strip) {
                // The window is half open: srcX is included, srcX + w is not.
                if (p.first < srcX || p.first >= srcX + w || p.second < srcY || p.second >= srcY + h) continue;
                // Example: strip pixel (14, 5) with source (10, 2), destination (20, 8) and port
                // shift (3, -1) goes to (20 + 14 - 10 + 3, 8 + 5 - 2 - 1) = (27, 10).
                int sx = dstX + p.first - srcX + clip.dx, sy = dstY + p.second - srcY + clip.dy;
                // The port's rectangle is in screen coordinates, so it is tested after the shift
                // and is not itself moved by dx and dy.
                if (sx < clip.x || sx >= clip.x + clip.w || sy < clip.y || sy >= clip.y + clip.h) continue;
                if (sx < 0 || sy < 0 || sx >= 160 || sy >= 120) continue;
                want.insert({sx, sy});
            }
            ASSERT_EQ(want, inked(fb)) << "font " << W << "x" << H << " round " << round << " src " << srcX
                                       << "," << srcY << " " << w << "x" << h << " dst " << dstX << ","
                                       << dstY << (useVp ? " with port" : "");
        }
    }
}

TEST(GxFont, LengthAndResults) {
    gxMemFont font(0);
    gxPaxProlinFrameBuffer fb(120, 20);
    // Draws from a clean buffer each time, so the returned sets can be compared with each other.
    // The 120 wide window holds ten cells of 12.
    auto draw = [&](const char* t, unsigned short len, unsigned short srcY = 0) {
        clear(fb);
        int rc = font.DrawString(&fb, nullptr, t, len, 0, srcY, 0, 0, 120, 16, INK);
        EXPECT_EQ(0, rc);
        return inked(fb);
    };
    Pixels ab = draw("AB", 0);
    EXPECT_EQ(ab, draw("AB", 9));            // a length beyond the text stops at its zero
    EXPECT_EQ(draw("A", 0), draw("AB", 1));  // length cuts the text
    EXPECT_TRUE(draw("AB", 0, 16).empty());  // srcY at the height
    EXPECT_EQ(-1, font.DrawString(nullptr, nullptr, "A", 0, 0, 0, 0, 0, 10, 10, INK));
    EXPECT_EQ(-1, font.DrawString(&fb, nullptr, nullptr, 0, 0, 0, 0, 0, 10, 10, INK));
    // Types run from 0 to 5. An unknown one still gives an object, marked unusable by its width of
    // 0, and drawing with it returns -5.
    gxMemFont bad(6);
    EXPECT_EQ(0, bad.GetWidth());
    EXPECT_EQ(-5, bad.DrawString(&fb, nullptr, "A", 0, 0, 0, 0, 0, 10, 10, INK));
    EXPECT_EQ(-5, bad.DrawChar(&fb, 'A', 0, 0, 0, 0, 10, 10, INK));
    gxPaxProlinFrameBuffer none(0, 0);
    EXPECT_EQ(-4, font.DrawChar(&none, 'A', 0, 0, 0, 0, 10, 10, INK));
    // A glyph window that starts outside its cell draws nothing.
    clear(fb);
    // The cell is 12 x 16, so starting at column 12, or below at row 16, is already outside. The
    // large window must not run on into the next glyph's data.
    EXPECT_EQ(0, font.DrawChar(&fb, 'W', 12, 0, 0, 0, 50, 16, INK));
    EXPECT_EQ(0, font.DrawChar(&fb, 'W', 0, 16, 0, 0, 12, 50, INK));
    EXPECT_TRUE(inked(fb).empty());
}

TEST(GxFont, BuiltInTables) {
    int w, h, bpg;
    // Width, height and bytes per glyph, the last being width * height / 8: 12 * 16 / 8 = 24, 24 *
    // 32 / 8 = 96 and 32 * 48 / 8 = 192.
    const int sizes[6][3] = {{12, 16, 24}, {24, 32, 96}, {32, 48, 192}, {12, 16, 24}, {24, 32, 96}, {32, 48, 192}};
    for (unsigned char t = 0; t < 6; ++t) {
        ASSERT_TRUE(gxMemFont::TypeMetrics(t, &w, &h, &bpg));
        EXPECT_EQ(sizes[t][0], w);
        EXPECT_EQ(sizes[t][1], h);
        EXPECT_EQ(sizes[t][2], bpg);
        gxMemFont f(t);
        EXPECT_EQ(256, f.GetGlyphCount());
    }
    EXPECT_FALSE(gxMemFont::TypeMetrics(6, &w, &h, &bpg));
    // The tables lie back to back: 256 glyphs of 24 bytes make 6144, and 256 of 96 bytes make
    // 24576.
    EXPECT_EQ(gxMemFont::TypeTable(0) + 6144, gxMemFont::TypeTable(1));
    EXPECT_EQ(gxMemFont::TypeTable(4) + 24576, gxMemFont::TypeTable(5));

    // Type 1 is type 0 with every pixel doubled.
    gxMemFont t0(0), t1(1);
    for (int c = 0; c < 256; ++c) {
        Pixels small = glyphInk(t0, (unsigned char)c), big = glyphInk(t1, (unsigned char)c), want;
        // Bit 0 of k selects the column and bit 1 the row, so (3, 5) becomes (6, 10), (7, 10), (6,
        // 11) and (7, 11).
        for (auto& p : small)
            for (int k = 0; k < 4; ++k) want.insert({p.first * 2 + (k & 1), p.second * 2 + (k >> 1)});
        ASSERT_EQ(want, big) << "code " << c;
    }
    // Text face: letters, Cyrillic and the numero sign have ink; space has none.
    const unsigned char inkedCodes[] = {'A', 'z', '0', 0xC0, 0xFF, 0xA8, 0xB9};
    // Type 1 is left out because the comparison above already ties it pixel by pixel to type 0.
    for (int t : {0, 2}) {
        gxMemFont f((unsigned char)t);
        for (unsigned char c : inkedCodes) EXPECT_FALSE(glyphInk(f, c).empty()) << (int)c;
    }
    EXPECT_TRUE(glyphInk(t0, ' ').empty());
    EXPECT_NE(glyphInk(t0, 0xB9), glyphInk(t0, 'N'));

    // Seven-segment faces: a Cyrillic letter is an open frame; digits are not.
    for (int t : {3, 4, 5}) {
        gxMemFont f((unsigned char)t);
        for (int c : {0xC6, 0xDF, (int)'K', (int)'M'}) {
            Pixels ink = glyphInk(f, (unsigned char)c);
            ASSERT_FALSE(ink.empty());
            // The box starts inside out, so the first pixel sets all four sides; that is why the
            // ink must not be empty here.
            int x0 = 999, y0 = 999, x1 = -1, y1 = -1;
            for (auto& p : ink) {
                x0 = std::min(x0, p.first), y0 = std::min(y0, p.second);
                x1 = std::max(x1, p.first), y1 = std::max(y1, p.second);
            }
            Pixels frame;
            // The outline is one pixel thick at every size, and the equality also rules out any
            // ink inside it.
            for (int x = x0; x <= x1; ++x) frame.insert({x, y0}), frame.insert({x, y1});
            for (int y = y0; y <= y1; ++y) frame.insert({x0, y}), frame.insert({x1, y});
            EXPECT_EQ(frame, ink) << "type " << (int)t << " code " << (int)c;
        }
        EXPECT_NE(glyphInk(f, '8'), glyphInk(f, 0xC6));
        EXPECT_NE(glyphInk(f, '1'), glyphInk(f, '7'));
        EXPECT_TRUE(glyphInk(f, ' ').empty());
    }
    // The middle seven-segment size is its own drawing, not type 3 doubled.
    gxMemFont s3(3), s4(4);
    Pixels doubled;
    // Doubling a 12 x 16 cell gives 24 x 32, the cell of type 4, so the two sets can be compared
    // directly.
    for (auto& p : glyphInk(s3, '8'))
        for (int k = 0; k < 4; ++k) doubled.insert({p.first * 2 + (k & 1), p.second * 2 + (k >> 1)});
    EXPECT_NE(doubled, glyphInk(s4, '8'));
}

TEST_F(FontFiles, VfnHeaders) {
    // Expected state after loading. A width of 0 marks the font unusable, while the other fields
    // may still hold what was read before the fault; a header that breaks off reports 128 glyphs
    // whatever its count says.
    struct Case {
        const char* what;
        std::string bytes;
        int width, height, count; // width 0: unusable
        bool glyphs;
    } cases[] = {
        {"valid", vfn("00256", 16, 8, 256), 8, 16, 256, true},
        {"EF002 means 128", vfn("EF002", 16, 8, 128), 8, 16, 128, true},
        {"letter in the count", vfn("00a56", 16, 8, 256), 0, 16, 0, false},
        {"letter in the height", std::string("00002\r\n1x\r\n08\r\n\x1A") + std::string(32, '\xFF'), 0, 0, 2, false},
        {"missing 0x1A", vfn("00002", 16, 8, 2, true, "\x1B"), 0, 16, 2, false},
        {"count of zeros", vfn("00000", 16, 8, 2), 0, 16, 0, false},
        {"short data", vfn("00256", 16, 8, 255), 8, 16, 256, false},
        {"short header", std::string("00256\r\n16"), 0, 0, 128, false},
    };
    for (Case& c : cases) {
        writeFile("/data/f.vfn", c.bytes);
        gxVFN f("/data/f.vfn");
        EXPECT_EQ(c.width, f.GetWidth()) << c.what;
        EXPECT_EQ(c.height, f.GetHeight()) << c.what;
        EXPECT_EQ(c.count, f.GetGlyphCount()) << c.what;
        EXPECT_EQ(c.glyphs, f.HasGlyphs()) << c.what;
        gxPaxProlinFrameBuffer fb(100, 40);
        // Only the width decides whether a slot accepts the font, so short glyph data still gives
        // 0 here although HasGlyphs is false.
        int want = c.width == 0 ? -5 : 0;
        EXPECT_EQ(want, fb.SetFont(7, "/data/f.vfn")) << c.what;
    }
    gxVFN missing("/data/none.vfn");
    EXPECT_EQ(0, missing.GetWidth());
}

TEST_F(FontFiles, VfnDrawing) {
    gxPaxProlinFrameBuffer fb(100, 40);
    // Height 12: two bands per glyph; rows 12 to 15 of the second band never drawn.
    writeFile("/data/h12.vfn", vfn("00256", 12, 6, 256));
    gxVFN f12("/data/h12.vfn");
    EXPECT_EQ(12, f12.GetBytesPerGlyph());
    clear(fb);
    // The 50 x 50 window is larger than the cell, so the ink has to end at the glyph's own 6 x 12
    // pixels.
    EXPECT_EQ(0, f12.DrawString(&fb, nullptr, "a", 0, 0, 0, 10, 5, 50, 50, INK));
    Pixels want;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x) want.insert({10 + x, 5 + y});
    EXPECT_EQ(want, inked(fb));

    // EF002: codes from 128 draw nothing yet advance one cell each.
    writeFile("/data/ef.vfn", vfn("EF002", 8, 4, 128));
    gxVFN ef("/data/ef.vfn");
    clear(fb);
    EXPECT_EQ(0, ef.DrawString(&fb, nullptr, "aЖb", 0, 0, 0, 0, 0, 100, 8, INK));
    Pixels inkA, inkB;
    // Cells are 4 wide, so the first ends before x = 4 and the third covers 8 to 11. Ink from the
    // middle character would fall into inkB and spoil its count of 4 * 8 = 32.
    for (auto& p : inked(fb)) (p.first < 4 ? inkA : inkB).insert(p);
    EXPECT_EQ(32u, inkA.size());
    EXPECT_EQ(32u, inkB.size());
    // The set is ordered by x first, so its first element is the leftmost pixel.
    EXPECT_EQ(8, inkB.begin()->first); // third cell
    for (auto& p : inkB) EXPECT_GE(p.first, 8);

    // Short glyph data: the frame buffer takes the font, its text draws nothing.
    writeFile("/data/short.vfn", vfn("00256", 16, 8, 10));
    EXPECT_EQ(0, fb.SetFont(9, "/data/short.vfn"));
    clear(fb);
    // Missing glyph data gives -1, unlike the -5 of a font whose width is 0.
    EXPECT_EQ(-1, fb.GetFont(9)->DrawString(&fb, nullptr, "abc", 0, 0, 0, 0, 0, 100, 16, INK));
    EXPECT_TRUE(inked(fb).empty());
    // Pixels off the frame buffer are skipped.
    clear(fb);
    EXPECT_EQ(0, f12.DrawChar(&fb, 'a', 0, 0, 97, 35, 6, 12, INK));
    // From (97, 35) only 3 columns and 5 rows fit into 100 x 40, which leaves 15 pixels.
    EXPECT_EQ(15u, inked(fb).size());
}

TEST(GxFreeType, CodePageMatchesIconv) {
    iconv_t cd = iconv_open("UTF-32LE", "CP1251");
    ASSERT_NE((iconv_t)-1, cd);
    for (int c = 0; c < 256; ++c) {
        // CP1251 leaves 0x98 unassigned, so iconv has no answer to compare with; the toolkit
        // passes the code through unchanged.
        if (c == 0x98) {
            EXPECT_EQ(0x98u, gxCp1251ToUnicode(0x98));
            continue;
        }
        char in = (char)c;
        uint32_t out = 0;
        // iconv moves the pointers it is given, so it gets separate ones and the result is read
        // from out itself.
        char *pin = &in, *pout = (char*)&out;
        size_t nin = 1, nout = 4;
        ASSERT_NE((size_t)-1, iconv(cd, &pin, &nin, &pout, &nout)) << c;
        EXPECT_EQ(out, gxCp1251ToUnicode((unsigned char)c)) << c;
    }
    iconv_close(cd);
}

TEST_F(FontFiles, FreeTypeSizesAndRaster) {
    gxRasterFont a, b;
    EXPECT_EQ(-1, RasterizeFont(kDejaVu, 0, 0, &a));
    EXPECT_EQ(nullptr, a.raster);
    // A size of 0 takes the value of the other one, so 0 x 20 must give the same raster as 20 x
    // 20. Only both being 0 is an error.
    ASSERT_EQ(0, RasterizeFont(kDejaVu, 0, 20, &a));
    ASSERT_EQ(0, RasterizeFont(kDejaVu, 20, 20, &b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Must hold before the memory comparison, which reads 256 glyphs of this size from both
    // rasters.
    ASSERT_EQ(a.bytesPerGlyph, b.bytesPerGlyph);
    EXPECT_EQ(0, memcmp(a.raster, b.raster, 256 * (size_t)a.bytesPerGlyph));
    EXPECT_EQ((a.height + 7) / 8, a.bands);
    EXPECT_EQ(a.bands * a.width, a.bytesPerGlyph);
    // Code 0 has no glyph; Cyrillic A (0xC0) is drawn like Latin A in this face;
    // the numero sign has ink.
    auto glyph = [&](int c) { return std::vector<unsigned char>(a.raster + c * a.bytesPerGlyph, a.raster + (c + 1) * a.bytesPerGlyph); };
    EXPECT_EQ(std::vector<unsigned char>(a.bytesPerGlyph, 0), glyph(0));
    EXPECT_EQ(glyph('A'), glyph(0xC0));
    EXPECT_NE(std::vector<unsigned char>(a.bytesPerGlyph, 0), glyph(0xB9));
    // The raster belongs to the caller, who releases it with free.
    free(a.raster);
    free(b.raster);

    testing::internal::CaptureStdout();
    gxFreeTypeFont zero(kDejaVu, 0, 0, 0, 0);
    gxFreeTypeFont wide(kDejaVu, 20, 20, 250, 0); // the width keeps its low 8 bits
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, zero.GetWidth());
    gxPaxProlinFrameBuffer fb(10, 10);
    EXPECT_EQ(-5, zero.DrawChar(&fb, 'A', 0, 0, 0, 0, 1, 1, INK));
    EXPECT_EQ(-5, zero.DrawString(&fb, nullptr, "A", 0, 0, 0, 0, 0, 1, 1, INK));
    // With a cell width of 12, for example, 12 + 250 = 262 is stored as 262 - 256 = 6.
    EXPECT_EQ((unsigned char)(wide.GetCellWidth() + 250), wide.GetWidth());
    EXPECT_EQ(wide.GetCellHeight(), wide.GetHeight());
}

TEST_F(FontFiles, FreeTypeFallbackFoldersAreLogged) {
    OsMkdir("/res", 0755);
    std::ifstream in(kHostDejaVu, std::ios::binary);
    // The font is put in /res, so the attempts with the bare name and under /data fail first and
    // all three steps show up in the log.
    std::ofstream(root + "/res/only.ttf", std::ios::binary) << in.rdbuf();
    testing::internal::CaptureStdout();
    gxFreeTypeFont f("only.ttf", 16, 16, 0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(0, f.GetWidth());
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t e = out.find("\r\n", pos);
        if (e == std::string::npos) break;
        lines.push_back(out.substr(pos, e - pos));
        pos = e + 2;
    }
    ASSERT_EQ(3u, lines.size()) << out;
    // "(nil)" is how the GNU C library prints a null pointer with %p.
    EXPECT_EQ("RasterizeFont only.ttf = (nil)", lines[0]);
    EXPECT_EQ("RasterizeFont /data/only.ttf = (nil)", lines[1]);
    // The address changes from run to run, so only the beginning of the line is compared; position
    // 0 means it starts with this text.
    EXPECT_EQ(0u, lines[2].find("RasterizeFont /res/only.ttf = 0x"));
}
