// The print-stream interpreter: characters, styles, control sequences, page mode,
// tag blocks, the copy mark and text files.
#include "printer_support.h"

#include "terminal_root.h"

#include <random>
#include <string>

using namespace pt;
using printengine::g;

namespace {

class StreamTest : public PrinterTest {};

const std::string ESC = "\x1b", GS = "\x1d", FS = "\x1c";

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += (char)v;
    return s;
}

TEST_F(StreamTest, TextLineAdvancesByHeightAndLineFeed) {
    ASSERT_EQ(Out("AB\n"), 0);
    EXPECT_TRUE(GlyphAt('A', 0, 0));
    EXPECT_TRUE(GlyphAt('B', 9, 0));
    EXPECT_EQ(g.row, 22 + 2);
    EXPECT_EQ(g.x, 0);
    Print_SetLineFeed(10);
    ASSERT_EQ(Out("C\r\n"), 0); // CR is ignored
    EXPECT_TRUE(GlyphAt('C', 0, 24));
    EXPECT_EQ(g.row, 24 + 22 + 10);
    ASSERT_EQ(Out(ESC + "2"), 0); // back to the default line feed
    EXPECT_EQ(g.lineFeed, 2);
}

TEST_F(StreamTest, FortyThirdCharacterWraps) {
    ASSERT_EQ(Out(std::string(42, 'W')), 0);
    EXPECT_EQ(g.row, 0);
    EXPECT_EQ(g.x, 378);
    ASSERT_EQ(Out("Q"), 0);
    EXPECT_EQ(g.row, 24);
    EXPECT_EQ(g.x, 9);
    EXPECT_TRUE(GlyphAt('W', 41 * 9, 0));
    EXPECT_TRUE(GlyphAt('Q', 0, 24));
}

TEST_F(StreamTest, PrintModeSizesAndUnderline) {
    struct Case {
        int mode;
        int cellWidth;
        int lineHeight;
    } cases[] = {{0x00, 9, 22}, {0x10, 9, 44}, {0x20, 17, 22}, {0x30, 17, 44}, {0x80, 9, 23}, {0xB0, 17, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Print_Reset();
        ASSERT_EQ(Out(ESC + "!" + (char)c.mode + "|"), 0);
        EXPECT_EQ(g.x, c.cellWidth);
        EXPECT_EQ(g.lineHeight, c.lineHeight);
        EXPECT_EQ(RightEdge(0, c.lineHeight), c.mode & 0x80 ? c.cellWidth - 1 : RightEdge(0, c.lineHeight));
        EXPECT_EQ(BlackDots(c.lineHeight, 60), 0);
    }
    // Double height and width draw every glyph dot as a 2 x 2 block.
    Print_Reset();
    ASSERT_EQ(Out(ESC + "!0" + "H"), 0);
    const unsigned char* gl = Print_defFont + 4 + 'H' * 22;
    for (int r = 0; r < 22; r++)
        for (int d = 0; d < 8; d++) {
            bool on = (gl[r] >> (7 - d)) & 1;
            ASSERT_EQ(Dot(2 * d, 2 * r), on);
            ASSERT_EQ(Dot(2 * d + 1, 2 * r + 1), on);
        }
}

TEST_F(StreamTest, ReverseDrawsInvertedCellWithoutUnderline) {
    ASSERT_EQ(Out(ESC + "!" + (char)0x80 + GS + "B" + (char)1 + " "), 0);
    EXPECT_EQ(g.lineHeight, 22); // no underline row under reverse
    EXPECT_EQ(BlackDots(0, 22), 9 * 22); // a reversed space is a solid cell, gap column included
    EXPECT_EQ(BlackDots(22, 30), 0);
    // LF clears every style.
    ASSERT_EQ(Out("\n "), 0);
    EXPECT_EQ(BlackDots(24, 60), 0);
}

TEST_F(StreamTest, AlignmentIsTakenOnlyAtTheStartOfALine) {
    ASSERT_EQ(Out("ab" + ESC + "a1" + "c\n"), 0);
    EXPECT_EQ(g.alignment, 0);
    EXPECT_TRUE(GlyphAt('a', 0, 0));
    ASSERT_EQ(Out(ESC + "a1"), 0);
    EXPECT_EQ(g.alignment, 1);
    ASSERT_EQ(Out(ESC + "a" + (char)7), 0); // any other value is left
    EXPECT_EQ(g.alignment, 0);
}

TEST_F(StreamTest, OtherCodeTablePrintsPatternsOrBlanks) {
    struct Case {
        int fiscalBlock;
        bool pattern;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fiscalBlock);
        Print_Reset();
        Print_BlockFiscal(c.fiscalBlock);
        ASSERT_EQ(Out(ESC + GS + "t" + (char)0x11 + "AB" + ESC + GS + "t" + (char)0x0A + "C"), 0);
        EXPECT_EQ(GlyphAt(0, 0, 0), c.pattern);
        EXPECT_EQ(GlyphAt(0, 9, 0), c.pattern);
        if (!c.pattern) {
            // Blanks: the only ink on the line is the "C".
            int inkOfC = 0;
            for (int r = 0; r < 22; r++) inkOfC += __builtin_popcount(Print_defFont[4 + 'C' * 22 + r]);
            EXPECT_EQ(BlackDots(0, 22), inkOfC);
        }
        EXPECT_TRUE(GlyphAt('C', 18, 0));
    }
    Print_BlockFiscal(0);
}

TEST_F(StreamTest, SequencesCutOffAtTheEndAreIgnored) {
    // A lone ESC, an ESC ! without its byte, GS k without its NUL: what came before prints.
    const std::string tails[] = {ESC, ESC + "!", GS + "k" + (char)2 + "4600", FS + "p", ESC + "&" + (char)3};
    for (const auto& tail : tails) {
        Print_Reset();
        ASSERT_EQ(Out("OK" + tail), 0);
        EXPECT_TRUE(GlyphAt('O', 0, 0));
        EXPECT_TRUE(GlyphAt('K', 9, 0));
        EXPECT_EQ(g.x, 18);
    }
}

TEST_F(StreamTest, SequencesWithoutEffectAreConsumed) {
    std::string s = ESC + "S" + ESC + "W12345678" + ESC + "*" + "x" + ESC + "$" + "ab" + FS + "qxy" +
                    GS + "P" + "xy" + GS + "H" + (char)2 + GS + "k" + (char)0x7A + "M" +
                    // user-defined characters: y=2, c1=0x41, c2=0x43: two definitions of 1 + 2*x bytes
                    ESC + "&" + Bytes({2, 0x41, 0x43, 1, 0xFF, 0xFF, 2, 1, 2, 3, 4}) + "Z";
    ASSERT_EQ(Out(s), 0);
    // ESC * x takes 3 bytes, so "x" is eaten; ESC $ takes 3 in the renderer, so "b"
    // prints; GS k with an unknown kind takes 3, so "M" prints.
    EXPECT_TRUE(GlyphAt('b', 0, 0));
    EXPECT_TRUE(GlyphAt('M', 9, 0));
    EXPECT_TRUE(GlyphAt('Z', 18, 0));
    EXPECT_EQ(g.x, 27);
}

TEST_F(StreamTest, LineSkipReservesTwoThirds) {
    ASSERT_EQ(Out("A" + ESC + "J" + (char)90 + "\n"), 0);
    // "A" line ended (24 rows), then an empty line reserved 60 rows, plus the line feed.
    EXPECT_EQ(g.row, 24 + 60 + 2);
}

TEST_F(StreamTest, CopyMarkReplacesTheFiscalSign) {
    std::string sign = "pre" + ESC + "%" + (char)1 + ESC + "!" + (char)0x28 + "xx !\nsign data" + ESC + "a1";
    // Reference: the mark drawn on its own.
    ASSERT_EQ(Out("pre"), 0);
    ASSERT_EQ(Out(Cp866(u8"            КОПИЯ ДОКУМЕНТА")), 0);
    std::vector<uint8_t> expected(printengine::rasterRow(0), printengine::rasterRow(22));
    Print_Reset();

    struct Case {
        int copy, block;
        bool mark;
    } cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.copy << c.block);
        Print_Reset();
        if (c.copy) Print_SetCopyMode(0);
        Print_BlockFiscal(c.block);
        ASSERT_EQ(Out(sign), 0);
        std::vector<uint8_t> got(printengine::rasterRow(0), printengine::rasterRow(22));
        if (c.mark) {
            EXPECT_EQ(got, expected);
            EXPECT_EQ(g.row, 24); // the mark's line was ended
        } else {
            EXPECT_EQ(g.x, 27); // only "pre"; the rest of the call is swallowed
            EXPECT_EQ(g.row, 0);
        }
        EXPECT_EQ(g.alignment, 0);
    }
    Print_BlockFiscal(0);
    // The mode ends with the call: the next stream prints normally.
    Print_Reset();
    ASSERT_EQ(Out(ESC + "%" + (char)1 + ESC + "!" + (char)0x28 + "gone"), 0);
    ASSERT_EQ(Out("back"), 0);
    EXPECT_TRUE(GlyphAt('b', 0, 0));
}

TEST_F(StreamTest, UserDefinedFlagFreezesSizes) {
    ASSERT_EQ(Out(ESC + "%" + (char)1 + ESC + "!" + (char)0x30 + "A"), 0);
    EXPECT_EQ(g.x, 9);
    EXPECT_EQ(g.lineHeight, 22);
}

TEST_F(StreamTest, PageModeDrawsTheSecondColumnFromThePageStart) {
    ASSERT_EQ(Out("top\n"), 0); // the page starts at row 24
    ASSERT_EQ(Out(ESC + "L" + "A\nB\n" + GS + "$" + Bytes({0, 0}) + "    C\n" + (char)0x0C + "D\n"), 0);
    EXPECT_TRUE(GlyphAt('A', 0, 24));
    EXPECT_TRUE(GlyphAt('B', 0, 48));
    EXPECT_TRUE(GlyphAt('C', 36, 24)); // drawn again from the page's start row
    EXPECT_TRUE(GlyphAt('D', 0, 72)); // below the longer of the two columns
}

TEST_F(StreamTest, PageWithoutPositionStartsAtTheTop) {
    // Left open by the format: a page without GS $ that began below row 0 is drawn
    // from row 0.
    ASSERT_EQ(Out("z\n"), 0);
    ASSERT_EQ(Out(ESC + "L" + "q" + (char)0x0C), 0);
    EXPECT_EQ(g.row, 0);
    EXPECT_EQ(g.x, 0);
    EXPECT_NE(BlackDots(0, 22), 0);
}

TEST_F(StreamTest, FormFeedOutsidePageModeIsIgnored) {
    ASSERT_EQ(Out("a\x0c" "b"), 0);
    EXPECT_TRUE(GlyphAt('b', 9, 0));
}

TEST_F(StreamTest, TextFileIsRenderedInPiecesOf16384Bytes) {
    // ESC is the last byte of the first piece: the sequence is split, so "!" and "0"
    // of ESC ! '0' print as characters in the second piece.
    std::string body;
    for (int i = 0; i < 8191; i++) body += ESC + "S";
    body += "\r" + ESC; // CR is ignored
    ASSERT_EQ(body.size(), 16384u);
    body += "!0ABC\r";
    while (body.size() < 20000) body += ESC + "S";
    ASSERT_EQ(body.size(), 20000u);
    WriteTerminalFile("/tmp/job.txt", body);
    ASSERT_EQ(Print_OutTextFile("/tmp/job.txt"), 0);
    EXPECT_TRUE(GlyphAt('!', 0, 0));
    EXPECT_TRUE(GlyphAt('0', 9, 0));
    EXPECT_TRUE(GlyphAt('A', 18, 0));
    EXPECT_EQ(g.x, 45);
    EXPECT_EQ(g.lineHeight, 22);
}

TEST_F(StreamTest, TextFileErrors) {
    WriteTerminalFile("/tmp/empty.txt", "");
    EXPECT_EQ(Print_OutTextFile(nullptr), -3);
    EXPECT_EQ(Print_OutTextFile("/tmp/missing.txt"), -3);
    EXPECT_EQ(Print_OutTextFile("/tmp/empty.txt"), -3);
    EXPECT_EQ(Print_OutTextFile("/tmp"), -4); // a folder opens but cannot be read
}

TEST_F(StreamTest, OutStrAndEmptyData) {
    EXPECT_EQ(Print_OutStr("hi\n"), 0);
    EXPECT_TRUE(GlyphAt('h', 0, 0));
    EXPECT_EQ(Print_OutData("x", 0), 0);
    EXPECT_EQ(Print_OutData(nullptr, 1), -2);
    EXPECT_EQ(Print_OutStr(nullptr), -2); // the main error stays as it is
}

TEST_F(StreamTest, CyrillicLettersUseTheirCp866Glyphs) {
    std::string s = Cp866(u8"ЁжЯ№");
    ASSERT_EQ(s, Bytes({0xF0, 0xA6, 0x9F, 0xFC}));
    ASSERT_EQ(Out(s), 0);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(GlyphAt((unsigned char)s[i], 9 * i, 0)) << i;
    // Every letter of the alphabet has ink; space and 0xFF are blank.
    for (int c = 0x80; c <= 0xAF; c++) {
        int ink = 0;
        for (int r = 0; r < 22; r++) ink += Print_defFont[4 + c * 22 + r] != 0;
        EXPECT_GT(ink, 4) << std::hex << c;
    }
    for (int c : {0x20, 0xFF})
        for (int r = 0; r < 22; r++) EXPECT_EQ(Print_defFont[4 + c * 22 + r], 0);
    EXPECT_EQ(Print_defFont[0], 8);
    EXPECT_EQ(Print_defFont[1], 22);
}

TEST_F(StreamTest, RandomStreamsStayInsideTheRaster) {
    // Any byte soup (sequences, blocks, barcodes, page mode) must neither crash nor
    // write outside the raster; the sanitizers watch.
    std::mt19937 rng(1234);
    const std::string pieces[] = {ESC, GS, FS, "<QR>", "</QR>", "<2D>", "</2D>", "\n", "\x0c", ESC + "L",
                                  GS + "$", GS + "k", GS + "kI", GS + "w", GS + "h", ESC + "!", ESC + "&",
                                  ESC + "a1", GS + "B\x01", "<2D>L\0\0\0\xff\xff", "{C"};
    for (int round = 0; round < 300; round++) {
        Print_Reset();
        std::string s;
        int n = 1 + rng() % 60;
        for (int i = 0; i < n; i++) {
            if (rng() % 3 == 0) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            else s += (char)(rng() % 256);
        }
        Print_OutData(s.data(), (unsigned int)s.size());
        ASSERT_LE(g.row, 4999);
        ASSERT_LE(g.x, 384);
    }
}

} // namespace
