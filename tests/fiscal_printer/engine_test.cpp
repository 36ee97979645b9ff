// Raster, line ends, batched output, printer status and the cut-mark feed.
#include "printer_support.h"

#include <algorithm>
#include <string>

#include <unistd.h>

#include "osal.h"

using namespace pt;
using printengine::g;

namespace {

class EngineTest : public PrinterTest {};

TEST_F(EngineTest, RasterIsSentInImagesOfAtMost255Rows) {
    struct Case {
        int rows;
        std::vector<int> images;
    } cases[] = {{600, {255, 255, 90}}, {1, {1}}, {255, {255}}, {256, {255, 1}}};
    int page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        ASSERT_EQ(Print_Reset(), 0);
        // The log grows from case to case, so it is removed to leave ImageLines() only this job.
        // The page files stay, hence the running page number.
        unlink(PrinterFile("calls.log").c_str());
        printengine::setDots(0, 0, 1);
        printengine::setDots(c.rows - 1, 383, 1);
        // Print_Start sends the rows above g.row, so the height is set by hand; the corner dots
        // show that neither end is lost.
        g.row = (uint16_t)c.rows;
        ASSERT_EQ(Print_Start(), 0);
        EXPECT_EQ(ImageLines(), c.images);
        Page p = ReadPage(++page);
        ASSERT_EQ(p.height, c.rows);
        EXPECT_EQ(p.width, 384);
        EXPECT_TRUE(p.dot(0, 0));
        EXPECT_TRUE(p.dot(383, c.rows - 1));
    }
}

TEST_F(EngineTest, NothingToPrintSendsNothing) {
    ASSERT_EQ(Print_Start(), 0);
    EXPECT_TRUE(ImageLines().empty());
    EXPECT_EQ(PageCount(), 0);
}

TEST_F(EngineTest, AlignmentShiftsShortLinesOnly) {
    // 20 characters are 180 dots, 42 characters 378 dots.
    struct Case {
        const char* align;
        int chars;
        // Offsets follow the 40-character line width from SetUp, 360 dots at 9 a character, not
        // the 384-dot raster: centred (360 - 180) / 2 = 90, right 360 - 180 = 180. A 378-dot line
        // is wider than that and stays at 0.
        int firstX;
    } cases[] = {
        {"\x1b" "a\x01", 20, 90}, {"\x1b" "a2", 20, 180}, {"\x1b" "a\x00", 20, 0},
        {"\x1b" "a1", 42, 0},     {"\x1b" "a\x02", 42, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.align[2] << " x" << c.chars);
        Print_Reset();
        // The length is given because one sequence ends in a zero byte, which would otherwise cut
        // the string to two characters.
        std::string s(c.align, 3);
        s += std::string((size_t)c.chars, '#') + "\n";
        ASSERT_EQ(Out(s), 0);
        EXPECT_TRUE(GlyphAt('#', c.firstX, 0));
        EXPECT_GE(LeftEdge(0, 22), c.firstX); // nothing left of the shifted line
    }
}

TEST_F(EngineTest, ReserveFlushesRowsAboveWhenTheRasterIsFull) {
    // 10 rows left and a 22-row line to place: rows above are printed first.
    g.row = 4990;
    // Row 4989 is the last one above the line, so this dot shows that the flush sends it too. The
    // line itself would end at 4990 + 22 = 5012, past the 5000 rows.
    printengine::setDots(4989, 5, 1);
    ASSERT_EQ(Out("A"), 0);
    Page p = ReadPage(1);
    ASSERT_EQ(p.height, 4990);
    EXPECT_TRUE(p.dot(5, 4989));
    EXPECT_EQ(g.row, 0);
    EXPECT_TRUE(GlyphAt('A', 0, 0));
    EXPECT_FALSE(Dot(5, 4989)); // the raster was cleared
}

TEST_F(EngineTest, ReserveMovesTheLineInProgressToTheTop) {
    g.row = 4970;
    ASSERT_EQ(Out("AB"), 0); // 22 rows at 4970, fits
    ASSERT_EQ(PageCount(), 0);
    // A double-height character needs 44 rows: the line moves to row 0 and grows.
    ASSERT_EQ(Out("\x1b!\x10" "C"), 0);
    // Only the rows above the open line are printed. The grown line would end at 4970 + 44 = 5014,
    // so A and B are carried to row 0; printed here as well, they would come out twice.
    Page p = ReadPage(1);
    EXPECT_EQ(p.height, 4970);
    EXPECT_EQ(g.row, 0);
    EXPECT_TRUE(GlyphAt('A', 0, 0));
    EXPECT_TRUE(GlyphAt('B', 9, 0));
    EXPECT_EQ(g.x, 27);
    EXPECT_EQ(g.lineHeight, 44);
    EXPECT_EQ(BlackDots(4970, 5000), 0);
}

TEST_F(EngineTest, LineEndNearTheRasterEndPrintsAndRestarts) {
    // 4976 + 22 + 2 is exactly 5000, and a position equal to the raster height already counts as
    // full.
    g.row = 4976;
    ASSERT_EQ(Out("X\n"), 0); // the line fits (4976 + 22), its line feed does not
    Page p = ReadPage(1);
    EXPECT_EQ(p.height, 4976 + 22); // printed through the closed line
    int ink = 0;
    for (int y = 4976; y < 4998; y++)
        for (int x = 0; x < 9; x++) ink += p.dot(x, y);
    EXPECT_GT(ink, 0); // the X is on the page
    EXPECT_EQ(g.row, 0);
    EXPECT_EQ(BlackDots(0, 5000), 0);
}

TEST_F(EngineTest, SettersReturnTheirArgument) {
    struct Case {
        int in;
        int stored;
    } gray[] = {{0x100, 1}, {0, 1}, {5, 5}, {0x1FF, 0xFF}};
    // Only the low byte is stored, and zero becomes 1: 0x100 has the low byte 0 and ends as 1. The
    // full argument is still returned.
    for (const auto& c : gray) {
        EXPECT_EQ(Print_SetGrayScale(c.in), c.in);
        EXPECT_EQ(g.grayScale, c.stored) << c.in;
    }
    EXPECT_EQ(Print_SetLineFeed(7), 7);
    EXPECT_EQ(g.lineFeed, 7);
    EXPECT_EQ(Print_SetDefaultLineFeed(4), 4);
    EXPECT_EQ(g.lineFeed, 7); // applied at the next reset or ESC 2
    Print_Reset();
    EXPECT_EQ(g.lineFeed, 4);
    EXPECT_EQ(Print_SetLineWidth(30u), 30u);
    // The argument does not choose the mode: 9 is stored as 1, and the copy-mark stream test
    // switches the mode on by passing 0. Print_Reset ends it.
    EXPECT_EQ(Print_SetCopyMode(9), 9);
    EXPECT_EQ(g.copyMode, 1);
    EXPECT_EQ(Print_SetCutMark(3), 3);
    EXPECT_EQ(g.cutMarkRequest, 1);
    EXPECT_EQ(Print_UseCutMark(1), 1);
    EXPECT_EQ(Print_BlockFiscal(1), 1);
    Print_Reset();
    EXPECT_EQ(g.copyMode, 0);
    EXPECT_EQ(g.cutMarkRequest, 0);
    EXPECT_EQ(g.useCutMark, 1); // a printer setting, kept by reset
}

TEST_F(EngineTest, GrayScaleGoesIntoTheRasterHeader) {
    Print_SetGrayScale(6);
    ASSERT_EQ(Out("x\n"), 0);
    ASSERT_EQ(Print_Start(), 0);
    EXPECT_EQ(g.raster[0], 6);
}

TEST_F(EngineTest, ClosedPrinterReportsAndReopens) {
    SetPrinterStatus("open-fails");
    EXPECT_EQ(Print_ReInit(), -1);
    EXPECT_NE(Print_GetExtError(), 0);
    EXPECT_EQ(Print_GetStatus(), -1);
    EXPECT_EQ(Print_GetMainError(), -1);
    ASSERT_EQ(Out("A\n"), 0); // rendering needs no printer
    EXPECT_EQ(Print_Start(), -1);
    SetPrinterStatus("ready");
    EXPECT_EQ(Print_ReInit(), 0);
    EXPECT_EQ(Print_GetMainError(), 0);
    EXPECT_EQ(Print_GetStatus(), 0);
}

TEST_F(EngineTest, PrinterNotReadyFailsBeforeSending) {
    struct Case {
        const char* status;
        int ext;
    } cases[] = {{"paperout", 2}, {"busy", 1}, {"overheat", 3}, {"failure", -4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Print_Reset();
        unlink(PrinterFile("calls.log").c_str());
        SetPrinterStatus(c.status);
        ASSERT_EQ(Out("Receipt\n"), 0);
        // The fixture's clock is manual, so this measures simulated time, and the cases that give
        // up at once can demand exactly 0.
        uint32_t t0 = OsGetTickCount();
        EXPECT_EQ(Print_Start(), -6);
        EXPECT_EQ(Print_GetExtError(), c.ext);
        EXPECT_TRUE(ImageLines().empty());
        EXPECT_EQ(PageCount(), 0);
        uint32_t waited = OsGetTickCount() - t0;
        // Busy and overheated are polled again before the job fails; paper out and failure end it
        // without waiting.
        if (c.ext == 1 || c.ext == 3) EXPECT_GE(waited, 1000u); // kept asking for a second
        else EXPECT_EQ(waited, 0u);
        EXPECT_TRUE(GlyphAt('R', 0, 0)); // the job stays in the raster until the next reset
    }
}

TEST_F(EngineTest, ProblemAfterPrintingIsReported) {
    // All 50 rows come out before the paper ends, so the problem is found after printing: -7 with
    // status 2. Below, the paper ends after 10 of 50 rows and the result is -5 with the driver's
    // code.
    SetPrinterStatus("paperout-after 50");
    g.row = 50;
    printengine::setDots(0, 0, 8);
    EXPECT_EQ(Print_Start(), -7);
    EXPECT_EQ(Print_GetExtError(), 2);
    EXPECT_EQ(ReadPage(1).height, 50);

    SetPrinterStatus("paperout-after 10");
    Print_Reset();
    g.row = 50;
    EXPECT_EQ(Print_Start(), -5);
    EXPECT_EQ(Print_GetExtError(), ERR_PRN_PAPEROUT);
}

TEST_F(EngineTest, CutMarkFeedAddsHundredBlankRows) {
    Print_UseCutMark(1);
    ASSERT_EQ(Out("Z\n\x1bi"), 0);
    ASSERT_EQ(Print_Start(), 0);
    ASSERT_EQ(PageCount(), 2);
    EXPECT_EQ(ReadPage(1).height, 24);
    Page feed = ReadPage(2);
    EXPECT_EQ(feed.height, 100);
    EXPECT_EQ(std::count(feed.bits.begin(), feed.bits.end(), 0), (long)feed.bits.size());
    EXPECT_EQ(g.cutMarkRequest, 0);

    // Without the printer setting, or without ESC i, no feed.
    Print_UseCutMark(0);
    ASSERT_EQ(Out("Z\n\x1bi"), 0);
    ASSERT_EQ(Print_Start(), 0);
    Print_UseCutMark(1);
    // Reset drops any request left by the job above, so the next one has the setting but no ESC i.
    // The total is then 2 + 1 + 1 = 4 pages.
    Print_Reset();
    ASSERT_EQ(Out("Z\n"), 0);
    ASSERT_EQ(Print_Start(), 0);
    EXPECT_EQ(PageCount(), 4);
}

TEST_F(EngineTest, FailedJobKeepsItsErrorWhenACutMarkIsAsked) {
    Print_UseCutMark(1);
    SetPrinterStatus("paperout");
    ASSERT_EQ(Out("Z\n\x1bi"), 0);
    // The job's own -6 and status 2 must come back; a feed tried after the failure could replace
    // them.
    EXPECT_EQ(Print_Start(), -6);
    EXPECT_EQ(Print_GetExtError(), 2);
    EXPECT_EQ(PageCount(), 0);
}

TEST_F(EngineTest, WithoutRasterEveryJobFailsWithNoMemory) {
    Print_Done();
    EXPECT_EQ(Print_Start(), -2);
    EXPECT_EQ(Out("A"), -2);
    // A missing raster is reported ahead of a missing file, which gives -3 when the engine is
    // initialised.
    EXPECT_EQ(Print_OutTextFile("/tmp/x"), -2);
    EXPECT_EQ(Print_OutBitmap("/tmp/x", 0, 0), -2);
    EXPECT_EQ(Print_OutData(nullptr, 3), -2);
    ASSERT_EQ(Print_Init(), 0);
    EXPECT_EQ(Out("A\n"), 0);
}

TEST_F(EngineTest, ResetClearsThePositionAndReopens) {
    ASSERT_EQ(Out("\x1b" "a1abc"), 0);
    Print_SetCopyMode(0);
    SetPrinterStatus("open-fails");
    Print_ReInit();
    SetPrinterStatus("ready");
    EXPECT_EQ(Print_Reset(), 0); // reopened, then the OS buffer emptied
    EXPECT_EQ(g.printerState, 0);
    EXPECT_EQ(g.row, 0);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.alignment, 0);
    EXPECT_EQ(BlackDots(0, 30), 0);

    // A printer that stays closed: the OS buffer reset still runs and its answer is
    // returned, while the main error tells that the printer is not open.
    SetPrinterStatus("open-fails");
    Print_ReInit();
    ASSERT_EQ(Out("abc"), 0);
    EXPECT_EQ(Print_Reset(), ERR_PRN_CLOSED);
    EXPECT_EQ(Print_GetMainError(), -1);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(BlackDots(0, 30), 0);
    const std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    // A position of 0 means the line starts with the word, so the last call made was the OS reset,
    // although the printer was closed.
    EXPECT_EQ(calls.back().find("reset"), 0u) << calls.back();
}

} // namespace
