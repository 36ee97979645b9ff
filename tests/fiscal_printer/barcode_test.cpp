// Linear barcodes, 2D codes, <QR> blocks, BMP images and the header image, checked
// on the raster (geometry) and, for the zint module reader, on a known symbol.
#include "printer_support.h"
#include "zint_modules.h"

#include "terminal_root.h"

#include <zint.h>

#include <string>
#include <vector>

using namespace pt;
using printengine::g;

namespace {

class BarcodeTest : public PrinterTest {};

const std::string ESC = "\x1b", GS = "\x1d", FS = "\x1c";

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += (char)v;
    return s;
}

// Module row 0 of a zint symbol as '1'/'0' text, through the module reader.
std::string ModuleRow(int symbology, const std::string& data, int* width = nullptr) {
    zint_symbol* s = ZBarcode_Create();
    s->symbology = symbology;
    EXPECT_EQ(ZBarcode_Encode(s, (const unsigned char*)data.data(), (int)data.size()), 0);
    std::string row;
    for (int c = 0; c < s->width; c++) row += printengine::zintModuleIsSet(s, 0, c) ? '1' : '0';
    if (width) *width = s->width;
    ZBarcode_Delete(s);
    return row;
}

// Raster row y read back as modules of the given width from dot x0.
std::string RasterModules(int y, int x0, int modules, int moduleWidth) {
    std::string row;
    for (int m = 0; m < modules; m++) {
        bool first = RasterDot(x0 + m * moduleWidth, y);
        row += first ? '1' : '0';
    }
    return row;
}

TEST(ZintModules, ReadsAKnownCode128Symbol) {
    // Code 128 of "1234" in code set C: Start C, 12, 34, check value (105+12+68)%103=82,
    // Stop; patterns from the Code 128 bar table.
    int width = 0;
    std::string row = ModuleRow(20, "1234", &width);
    EXPECT_EQ(width, 57);
    EXPECT_EQ(row, std::string("11010011100") + "10110011100" + "10001011000" + "10010011110" + "1100011101011");
    // Outside the symbol nothing is set.
    zint_symbol* s = ZBarcode_Create();
    s->symbology = 20;
    ASSERT_EQ(ZBarcode_Encode(s, (const unsigned char*)"1234", 4), 0);
    EXPECT_EQ(printengine::zintModuleIsSet(s, 0, 57), 0);
    EXPECT_EQ(printengine::zintModuleIsSet(s, 1, 0), 0);
    EXPECT_EQ(printengine::zintModuleIsSet(s, -1, 0), 0);
    EXPECT_EQ(printengine::zintModuleIsSet(s, 0, 100000), 0);
    ZBarcode_Delete(s);
}

TEST_F(BarcodeTest, DigitPairsOfCodeSetC) {
    ASSERT_EQ(Out(GS + "kI" + (char)4 + "{C" + Bytes({0x0C, 0x22})), 0);
    std::string expected = ModuleRow(20, "1234");
    EXPECT_EQ(RasterModules(0, 0, 57, 2), expected); // default module width 2
    EXPECT_EQ(RasterModules(47, 0, 57, 2), expected); // default height 48 rows
    EXPECT_EQ(BlackDots(48, 60), 0);
    EXPECT_EQ(g.row, 48 + 2);
}

TEST_F(BarcodeTest, CodeSetCByteAbove99IsRefused) {
    EXPECT_EQ(Out("ab" + GS + "kI" + (char)4 + "{C" + Bytes({0x0C, 100}) + "cd"), -11);
    EXPECT_EQ(Print_GetExtError(), 0);
    EXPECT_EQ(BlackDots(22, 100), 0); // no barcode, and the stream stopped
    EXPECT_TRUE(GlyphAt('a', 0, 0));
}

TEST_F(BarcodeTest, BarcodeWiderThanThePaperIsRefused) {
    int width = 0;
    ModuleRow(20, "ABCDEFGHIJKL", &width);
    ASSERT_GT(width * 3, 384);
    EXPECT_EQ(Out(GS + "w" + (char)3 + GS + "h" + (char)80 + GS + "kI" + (char)12 + "ABCDEFGHIJKL"), -10);
    EXPECT_EQ(Print_GetExtError(), width * 3);
    EXPECT_EQ(BlackDots(0, 100), 0);
    EXPECT_EQ(g.row, 0);
}

TEST_F(BarcodeTest, ZeroModuleOrHeightAndBadDataAreEncodingErrors) {
    EXPECT_EQ(Out(GS + "w" + (char)0 + GS + "kI" + (char)2 + "12"), -11);
    EXPECT_EQ(Print_GetExtError(), 0);
    Print_Reset();
    EXPECT_EQ(Out(GS + "h" + (char)0 + GS + "kI" + (char)2 + "12"), -11);
    Print_Reset();
    EXPECT_EQ(Out(GS + "k" + (char)2 + "12AB" + std::string(1, '\0')), -11); // EAN takes digits only
    EXPECT_GT(Print_GetExtError(), 0); // zint's code
}

// A barcode without data is refused before zint sees it: zint takes a length of 0
// as "up to the NUL" and would read past the stream.
TEST_F(BarcodeTest, BarcodeWithoutDataIsAnEncodingError) {
    const std::string cases[] = {
        GS + "kA" + std::string(1, '\0') + (char)5,          // length byte 0, then more bytes
        GS + "kI" + (char)2 + "{C",                            // code set C and no digit pairs
        GS + "k" + (char)2 + std::string(1, '\0'),           // NUL-ended kind, empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size());
        Print_Reset();
        // The stream is copied to the heap at its exact size, so a read past it is caught.
        std::vector<char> exact(c.begin(), c.end());
        EXPECT_EQ(Print_OutData(exact.data(), (unsigned int)exact.size()), -11);
        EXPECT_EQ(Print_GetExtError(), 0);
        EXPECT_EQ(BlackDots(0, 100), 0);
    }
}

TEST_F(BarcodeTest, BarcodeFollowsAlignmentAndHeight) {
    int width = 0;
    std::string modules = ModuleRow(13, "460123456789", &width);
    ASSERT_EQ(Out("x" + GS + "h" + (char)30 + GS + "w" + (char)1 + std::string("\n") + ESC + "a1" + GS + "k" +
                  (char)2 + "460123456789" + std::string(1, '\0')),
              0);
    int x0 = (360 - width) / 2;
    EXPECT_EQ(RasterModules(24, x0, width, 1), modules);
    EXPECT_EQ(RasterModules(24 + 29, x0, width, 1), modules);
    EXPECT_EQ(BlackDots(24 + 30, 24 + 40), 0);
}

TEST_F(BarcodeTest, LinearKindsMapToTheirSymbologies) {
    struct Case {
        std::string cmd;
        int symbology;
        std::string data;
    } cases[] = {
        {GS + "k" + (char)0 + "01234567890" + std::string(1, '\0'), 34, "01234567890"},
        {GS + "kA" + (char)11 + "01234567890", 34, "01234567890"},
        {GS + "kB" + (char)7 + "0123456", 37, "0123456"},
        {GS + "k" + (char)3 + "1234567" + std::string(1, '\0'), 13, "1234567"},
        {GS + "kE" + (char)4 + "AB12", 8, "AB12"},
        {GS + "kF" + (char)13 + "1234567890123", 89, "1234567890123"},
        {GS + "kG" + (char)6 + "A1234B", 18, "A1234B"},
        {GS + "kH" + (char)4 + "AB12", 25, "AB12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbology);
        Print_Reset();
        int width = 0;
        std::string modules = ModuleRow(c.symbology, c.data, &width);
        ASSERT_EQ(Out(GS + "w" + (char)1 + c.cmd), 0);
        EXPECT_EQ(RasterModules(0, 0, width, 1), modules);
    }
}

TEST_F(BarcodeTest, DataMatrixBlockIsCentredAndScaled) {
    std::string data(40, '7'); // 40 digits make a 20 x 20 symbol
    ASSERT_EQ(Out("<2D>L" + Bytes({7, 7, 7, 4, 4}) + data + "</2D>"), 0);
    // 20 x 20 modules of 4 x 4 dots: 80 dots, centred at 152, 80 rows.
    EXPECT_EQ(LeftEdge(0, 80), 152);
    EXPECT_EQ(RightEdge(0, 80), 231);
    EXPECT_NE(DotsInRow(79), 0);
    EXPECT_EQ(BlackDots(80, 120), 0);
    EXPECT_EQ(g.x, 0);
}

TEST_F(BarcodeTest, TooWideModuleIsLowered) {
    // 140 bytes make a 45-module QR code: 10 dots a module would be 450, 8 give 360.
    std::string data(140, 'q');
    ASSERT_EQ(Out("<2D>K" + Bytes({0, 0, 0, 10, 1}) + data + "</2D>"), 0);
    EXPECT_EQ(LeftEdge(0, 45), 12);
    EXPECT_EQ(RightEdge(0, 45), 12 + 360 - 1);
    EXPECT_EQ(BlackDots(45, 60), 0); // 1 row per module
}

TEST_F(BarcodeTest, BadTwoDimensionalBlocks) {
    struct Case {
        std::string block;
        int main, ext;
    } cases[] = {
        {"<2D>L" + Bytes({0, 0, 0, 4}) + "</2D>", -11, 0},     // fewer than 7 bytes
        {"<2D>X" + Bytes({0, 0, 0, 4, 4}) + "data</2D>", -11, -1}, // unknown kind
        // 144 x 144 modules with 255 rows each cannot fit the raster
        {"<2D>L" + Bytes({0, 0, 0, 1, 255}) + std::string(3000, '7') + "</2D>", -2, 144 * 255},
    };
    for (const auto& c : cases) {
        Print_Reset();
        EXPECT_EQ(Out(c.block + "after"), c.main);
        EXPECT_EQ(Print_GetExtError(), c.ext);
        EXPECT_EQ(BlackDots(0, 300), 0);
    }
}

TEST_F(BarcodeTest, QrModuleSizeAimsAt160Dots) {
    struct Case {
        size_t bytes;
        int modules, dot;
    } cases[] = {{10, 21, 8}, {20, 25, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modules);
        Print_Reset();
        ASSERT_EQ(Out("<QR>" + std::string(c.bytes, 'z') + "</QR>"), 0);
        int size = c.modules * c.dot;
        int x = (384 - size) / 2;
        EXPECT_EQ(LeftEdge(0, size), x);
        EXPECT_EQ(RightEdge(0, size), x + size - 1);
        EXPECT_EQ(BlackDots(size, size + 30), 0);
        EXPECT_EQ(g.row, size + 2); // the symbol is a line of its own
    }
}

TEST_F(BarcodeTest, QrInPageModeEndsAtTheAlignmentWidth) {
    ASSERT_EQ(Out("\x1bL<QR>" + std::string(20, 'z') + "</QR>\x0c"), 0);
    EXPECT_EQ(LeftEdge(0, 150), 210);
    EXPECT_EQ(RightEdge(0, 150), 359);
}

TEST_F(BarcodeTest, UnclosedQrBlockTakesTheRestOfTheData) {
    ASSERT_EQ(Out("<QR>" + std::string(20, 'z')), 0);
    EXPECT_EQ(LeftEdge(0, 150), 117);
    // A '<' near the end closes it too.
    Print_Reset();
    ASSERT_EQ(Out("<QR>" + std::string(20, 'z') + "<xyz"), 0);
    EXPECT_EQ(LeftEdge(0, 150), 117);
}

TEST_F(BarcodeTest, ElementsAfterABlockContinueTheStream) {
    ASSERT_EQ(Out("<QR>" + std::string(10, 'z') + "</QR>after\n"), 0);
    EXPECT_TRUE(GlyphAt('a', 0, 168 + 2));
}

// ---------------------------------------------------------------- BMP images

std::vector<std::string> Diagonal(int w, int h) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; y++) {
        std::string r((size_t)w, '.');
        r[(size_t)(y % w)] = '#';
        if (y == 0) r.assign((size_t)w, '#'); // a full top row shows which way is up
        rows.push_back(r);
    }
    return rows;
}

bool ImageAt(const std::vector<std::string>& img, int left, int top) {
    for (size_t y = 0; y < img.size(); y++)
        for (size_t x = 0; x < img[y].size(); x++) {
            int dx = left + (int)x;
            if (dx >= 384) continue;
            if (RasterDot(dx, top + (int)y) != (img[y][x] == '#')) return false;
        }
    return true;
}

TEST_F(BarcodeTest, BitmapPrintsUprightWithEitherPolarityAndRowOrder) {
    auto img = Diagonal(200, 100);
    struct Case {
        bool blackFirst, topDown;
        unsigned left;
    } cases[] = {{true, false, 0}, {false, false, 13}, {true, true, 100}, {false, true, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blackFirst << c.topDown << c.left);
        Print_Reset();
        WriteTerminalFile("/data/img.bmp", MakeBmp(img, c.blackFirst, c.topDown));
        ASSERT_EQ(Print_OutBitmap("/data/img.bmp", c.left, 0), 0);
        EXPECT_TRUE(ImageAt(img, (int)c.left, 0));
        EXPECT_EQ(g.row, 100);
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(LeftEdge(0, 100), (int)c.left);
    }
}

TEST_F(BarcodeTest, BitmapModeBitsOverrideTheFile) {
    auto img = Diagonal(40, 10);
    WriteTerminalFile("/data/img.bmp", MakeBmp(img, true, false)); // bottom-up, black first
    // 0x02 reads it top-down (upside down); 0x20 keeps the bits (a negative image).
    ASSERT_EQ(Print_OutBitmap("/data/img.bmp", 0, 0x02 | 0x10), 0);
    std::vector<std::string> flipped(img.rbegin(), img.rend());
    EXPECT_TRUE(ImageAt(flipped, 0, 0));
    Print_Reset();
    ASSERT_EQ(Print_OutBitmap("/data/img.bmp", 0, 0x01 | 0x20), 0);
    auto negative = img;
    for (auto& r : negative)
        for (auto& ch : r) ch = ch == '#' ? '.' : '#';
    EXPECT_TRUE(ImageAt(negative, 0, 0));
}

TEST_F(BarcodeTest, BitmapIsCutAtTheLineEnd) {
    auto img = Diagonal(100, 8);
    WriteTerminalFile("/data/img.bmp", MakeBmp(img));
    ASSERT_EQ(Print_OutBitmap("/data/img.bmp", 300, 0), 0);
    EXPECT_TRUE(ImageAt(img, 300, 0)); // columns past 383 are not drawn
    EXPECT_EQ(RightEdge(0, 8), 383);
    Print_Reset();
    ASSERT_EQ(Print_OutBitmap("/data/img.bmp", 384, 0), 0); // off the paper: rows only
    EXPECT_EQ(BlackDots(0, 8), 0);
    EXPECT_EQ(g.row, 8);
}

TEST_F(BarcodeTest, BitmapAfterTextStartsOnANewLine) {
    auto img = Diagonal(16, 4);
    WriteTerminalFile("/data/img.bmp", MakeBmp(img));
    ASSERT_EQ(Out("T"), 0);
    ASSERT_EQ(Print_OutBitmap("/data/img.bmp", 0, 0), 0);
    EXPECT_TRUE(ImageAt(img, 0, 24));
    ASSERT_EQ(Out("U"), 0);
    EXPECT_TRUE(GlyphAt('U', 0, 28));
}

TEST_F(BarcodeTest, BadBitmapsAreRefusedBeforeDrawing) {
    std::string good = MakeBmp(Diagonal(32, 20));
    auto patch = [&](int at, std::initializer_list<int> bytes) {
        std::string f = good;
        int i = at;
        for (int b : bytes) f[(size_t)i++] = (char)b;
        return f;
    };
    struct Case {
        const char* what;
        std::string file;
        int main;
    } cases[] = {
        {"24 bits a pixel", patch(28, {24, 0}), -11},
        {"pixel data elsewhere", patch(10, {54, 0}), -11},
        {"compressed", patch(30, {1}), -11},
        {"zero width", patch(18, {0, 0}), -11},
        {"zero height", patch(22, {0, 0, 0, 0}), -11},
        {"no info header", patch(14, {0, 0}), -11},
        {"short header", good.substr(0, 40), -4},
        {"rows missing", good.substr(0, good.size() - 4), -4},
        {"huge height", patch(22, {0xFF, 0xFF, 0xFF, 0x7F}), -4},
        {"most negative height", patch(22, {0, 0, 0, 0x80}), -4},
        {"wide", patch(18, {0xFF, 0xFF}), -4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Print_Reset();
        WriteTerminalFile("/data/bad.bmp", c.file);
        EXPECT_EQ(Print_OutBitmap("/data/bad.bmp", 0, 0), c.main);
        EXPECT_EQ(g.row, 0);
        EXPECT_EQ(BlackDots(0, 40), 0);
    }
    EXPECT_EQ(Print_OutBitmap(nullptr, 0, 0), -3);
    EXPECT_EQ(Print_OutBitmap("/data/none.bmp", 0, 0), -3);
}

TEST_F(BarcodeTest, HeaderImageIsCentredAndNeverFails) {
    auto img = Diagonal(200, 12);
    WriteTerminalFile("/data/tmp/fiscal_header", MakeBmp(img));
    ASSERT_EQ(Out("a" + FS + "p" + Bytes({1, 0}) + "b"), 0);
    EXPECT_TRUE(GlyphAt('a', 0, 0));
    EXPECT_TRUE(ImageAt(img, 92, 24));
    EXPECT_TRUE(GlyphAt('b', 0, 36)); // below the picture, on a fresh line

    // 400 dots wide: from x = 0, cut at 384.
    Print_Reset();
    auto wide = Diagonal(400, 6);
    WriteTerminalFile("/data/tmp/fiscal_header", MakeBmp(wide));
    EXPECT_EQ(Print_headerImage(), 0);
    EXPECT_TRUE(ImageAt(wide, 0, 0));

    // A 24-bit header or none at all is skipped silently.
    for (bool present : {true, false}) {
        Print_Reset();
        std::string f = MakeBmp(img);
        f[28] = 24;
        if (present) WriteTerminalFile("/data/tmp/fiscal_header", f);
        else unlink(OsMapPath(std::string("/data/tmp/fiscal_header")).c_str());
        EXPECT_EQ(Out("a" + FS + "p" + Bytes({1, 0}) + "b"), 0);
        EXPECT_EQ(Print_GetMainError(), 0);
        EXPECT_TRUE(GlyphAt('b', 0, 24));
    }
}

} // namespace
