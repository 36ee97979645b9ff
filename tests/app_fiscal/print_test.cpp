// The print buffer (bounded appends, markup, CP866 on output) and the print
// requests: a marked-up text on the host printer, the receipt header's placement,
// and a CP1251 print that reads no byte past the caller's text.
#include "fiscal_fixture.h"

#include "print_buffer.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

namespace {

std::string Text(const PrintBuf& b) { return std::string(b.data, b.length); }

TEST(PrintBuffer, AppendsStopAtTheCapacity) {
    char mem[10];
    PrintBuf b;
    PrintBuf_Init(&b, mem, sizeof mem);
    EXPECT_EQ(PrintBuf_AppendRepeat(&b, '-', 6), 6u);
    EXPECT_EQ(PrintBuf_AppendN(&b, "\0\x1B", 2), 2u); // NULs and ESC are data too
    EXPECT_EQ(PrintBuf_Append(&b, "abcd"), 2u);
    EXPECT_EQ(PrintBuf_Append(&b, "e"), 0u);
    EXPECT_EQ(PrintBuf_AppendN(&b, "e", 1), 0u);
    EXPECT_EQ(PrintBuf_AppendRepeat(&b, 'e', 1), 0u);
    EXPECT_EQ(Text(b), std::string("------\0\x1B" "ab", 10));
    EXPECT_EQ(PrintBuf_Terminate(&b), mem);
    EXPECT_EQ(mem[9], 0); // over the last byte of a full buffer
    EXPECT_EQ(PrintBuf_Append(&b, nullptr), 0u);
    PrintBuf_Clear(&b);
    EXPECT_EQ(PrintBuf_Append(&b, "xy"), 2u);
    PrintBuf_Terminate(&b);
    EXPECT_STREQ(mem, "xy");

    PrintBuf owned;
    ASSERT_EQ(PrintBuf_Alloc(&owned, 4), 0);
    EXPECT_EQ(PrintBuf_Append(&owned, "12345"), 4u);
    PrintBuf_Destroy(&owned); // freed (the leak check would say otherwise)
    EXPECT_EQ(PrintBuf_Append(&owned, "1"), 0u);
}

TEST(PrintBuffer, MarkupBecomesLineFeedsAndPrintModes) {
    struct {
        std::string in, out;
    } cases[] = {
        {"A|B~01C|", std::string("A\nB\x1B!\x01" "C\n")},
        {"|", "\n"},
        {"~10X~99", "\x1B!\x10X\x1B!\x99"},
        {"~1", "~1"},
        {"~1x~", "~1x~"},
        {"~~12", "~\x1B!\x12"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.in);
        char mem[32];
        PrintBuf b;
        PrintBuf_Init(&b, mem, sizeof mem);
        PrintBuf_Append(&b, k.in.c_str());
        PrintBuf_ApplyMarkup(&b);
        EXPECT_EQ(Text(b), k.out);
    }
}

TEST(PrintBuffer, FlushWritesCp866AndEmpties) {
    char path[] = "/tmp/printbufXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    char mem[64];
    PrintBuf b;
    PrintBuf_Init(&b, mem, sizeof mem);
    EXPECT_EQ(PrintBuf_Flush(&b, fd), 0); // nothing to write
    PrintBuf_Append(&b, "Итог: ёЁ");
    const int n = (int)b.length;
    EXPECT_EQ(PrintBuf_Flush(&b, fd), n);
    EXPECT_EQ(b.length, 0u);
    close(fd);
    int status = -1;
    std::string utf8 = tsupport::Shell(std::string("/usr/bin/iconv -f CP866 -t UTF-8 ") + path, &status);
    unlink(path);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(utf8, u8"Итог: ёЁ");
}

// A line pair of rows with ink: the height of each run of inked rows of a page.
std::vector<int> InkedRuns(const std::string& pbm) {
    std::string data = tsupport::ReadFile(pbm);
    std::vector<int> runs;
    int w = 0, h = 0, pos = 0;
    if (sscanf(data.c_str(), "P4 %d %d%n", &w, &h, &pos) != 2) return runs;
    size_t start = (size_t)pos + 1;
    int bytes = (w + 7) / 8;
    if (data.size() < start + (size_t)bytes * h) return runs;
    int run = 0;
    for (int y = 0; y < h; y++) {
        bool ink = false;
        for (int x = 0; x < bytes && !ink; x++) ink = data[start + (size_t)y * bytes + x] != 0;
        if (ink) {
            run++;
        } else if (run) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run) runs.push_back(run);
    return runs;
}

TEST_F(FiscalApp, MarkedUpTextPrintsWithADoubleHeightLine) {
    char mem[256];
    PrintBuf b;
    PrintBuf_Init(&b, mem, sizeof mem);
    PrintBuf_Append(&b, "ОБЫЧНАЯ СТРОКА|~10ВЫСОКАЯ СТРОКА|~00СНОВА ОБЫЧНАЯ|");
    PrintBuf_ApplyMarkup(&b);
    const std::string marked(mem, b.length);

    // The printer's bytes: CP866 text with the print-mode commands.
    char path[] = "/tmp/printbufXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PrintBuf_Flush(&b, fd), (int)marked.size());
    close(fd);
    int status = -1;
    std::string want = tsupport::Shell(u8"printf 'ОБЫЧНАЯ СТРОКА\\n\\033!\\020ВЫСОКАЯ СТРОКА\\n\\033!\\000СНОВА "
                                       u8"ОБЫЧНАЯ\\n' | /usr/bin/iconv -f UTF-8 -t CP866",
                                       &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(tsupport::ReadFile(path), want);
    unlink(path);

    // Printed from the CP1251 text: the middle line twice as high as the others.
    const int pages = Pages();
    int out = -1;
    EXPECT_EQ(Kfn_PrintCp1251N(marked.data(), (unsigned)marked.size(), &out), 0);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(Pages(), pages + 1);
    std::vector<int> runs = InkedRuns(PrinterPage(pages + 1));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_GE(runs[1], 2 * runs[0] - 2);
    EXPECT_LE(runs[1], 2 * runs[0] + 2);
    EXPECT_EQ(runs[2], runs[0]);

    // Out of paper: the print error and the printer's code in the first word.
    SetPrinter("paperout");
    out = 0;
    EXPECT_EQ(Kfn_PrintCp1251("ТЕКСТ\n", &out), QM_ERR_PRINT);
    EXPECT_NE(out, 0);
    EXPECT_EQ(Kfn_PrintCp1251("", &out), -1);
    EXPECT_EQ(Kfn_PrintCp1251(nullptr, &out), -1);
}

// The caller's text need not be terminated at the given length: exactly that many
// bytes are read (the address sanitizer watches the end of the block).
TEST_F(FiscalApp, Cp1251PrintReadsOnlyTheGivenLength) {
    const char text[] = "ТОЧНО 12 БАЙТ";
    const unsigned n = 12;
    std::unique_ptr<char[]> exact(new char[n]);
    memcpy(exact.get(), text, n);
    const int pages = Pages();
    int out = -1;
    EXPECT_EQ(Kfn_PrintCp1251N(exact.get(), n, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(Pages(), pages + 1);
    EXPECT_EQ(std::string(exact.get(), n), std::string(text, n)); // the caller's bytes are left alone
}

// A bitmap behind the wait form: printed, or the server's print error.
TEST_F(FiscalApp, BitmapPrintsBehindTheWaitForm) {
    const std::string bmp = rootDir + "/data/tmp/logo.bmp";
    int status = -1;
    tsupport::Shell("/usr/bin/convert -size 96x24 xc:black -monochrome BMP3:" + bmp, &status);
    ASSERT_EQ(status, 0);
    struct {
        const char* path;
        int result;
        bool page;
    } cases[] = {{"/data/tmp/logo.bmp", 0, true}, {"/data/tmp/none.bmp", QM_ERR_PRINT, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const int pages = Pages();
        int out = -1;
        EXPECT_EQ(Kfn_PrintBitmap(Ui(), "ПЕЧАТЬ ЛОГОТИПА", k.path, &out), k.result);
        EXPECT_EQ(Pages(), pages + (k.page ? 1 : 0));
        EXPECT_FALSE(gxUI::IsModal()); // the form is gone
        if (k.page) {
            EXPECT_EQ(out, 0);
            EXPECT_EQ(InkedRuns(PrinterPage(pages + 1)), std::vector<int>{24});
        }
    }
}

TEST_F(FiscalApp, ReceiptHeaderOncePerDocumentByParameterOne) {
    struct {
        unsigned short param1;
        std::vector<int> before, after;
    } cases[] = {{KFN_PARAM1_HEADER_BEFORE, {0x1D}, {}}, {0, {}, {0x1D}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.param1);
        Kfn_SetParam1(k.param1);
        size_t from = WireSize();
        EXPECT_EQ(Kfn_PrintHeaderBefore(), 0);
        EXPECT_EQ(Sent(from), k.before);
        from = WireSize();
        EXPECT_EQ(Kfn_PrintHeaderAfter(), 0);
        EXPECT_EQ(Sent(from), k.after);
        // Around a printout: the header exactly once.
        from = WireSize();
        EXPECT_EQ(Kfn_PrintRawWithHeader("X\n", 2, 0, nullptr), 0);
        EXPECT_EQ(Sent(from), (std::vector<int>{0x1D}));
    }
}

} // namespace

// The controller's own copies: the last document (DLE '7') and one by its number
// (the fiscal storage's printout, 0x8B mode 2). Each is done only once the whole
// printout has come out: a ready printer gives 0 and its page at once; paper that
// runs out half-way through gives the printer's error, never a success.
TEST_F(FiscalApp, ControllerCopiesWaitForTheWholePrintoutAndReportThePrintersError) {
    QMCommand open;
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    const unsigned first = (unsigned)atoi(Get("doc_number").c_str());
    QMCommand close;
    ASSERT_GT(close.CmdShiftClose("Кассир", "", "", "", 0), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), close, KFN_TIMEOUT_DOCUMENT), 0);
    const unsigned last = (unsigned)atoi(Get("doc_number").c_str());
    ASSERT_GT(first, 0u);
    ASSERT_GT(last, first);

    struct {
        const char* what;
        unsigned number;
        const char* printer;
        bool printed;
    } cases[] = {
        {"last, ready", last, "ready", true},
        {"by number, ready", first, "ready", true},
        {"last, paper out half-way", last, "paperout-after 60", false},
        {"by number, paper out half-way", first, "paperout-after 60", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SetPrinter(k.printer);
        const int pages = Pages();
        const size_t from = WireSize();
        int r = Kfn_PrintControllerCopy(k.number, last);
        std::vector<int> sent = Sent(from);
        if (k.number == last)
            EXPECT_NE(std::find(sent.begin(), sent.end(), 0x1000 + '7'), sent.end());
        else
            EXPECT_NE(std::find(sent.begin(), sent.end(), 0x8B), sent.end());
        if (k.printed) {
            EXPECT_EQ(r, 0);
            // The page is whole when the call returns: no wait here.
            EXPECT_EQ(Pages(), pages + 1);
        } else {
            EXPECT_NE(r, 0);
            char path[4096];
            ASSERT_NE(OsHostFile("printer", path, sizeof path), nullptr);
            EXPECT_EQ(tsupport::ReadFile(std::string(path) + "/status"), "paperout\n") << "the paper did not run out";
        }
    }
}
