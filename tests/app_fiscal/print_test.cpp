// The print buffer (bounded appends, markup, CP866 on output) and the print
// requests: a marked-up text on the host printer, the receipt header's placement,
// and a CP1251 print that reads no byte past the caller's text.
#include "fiscal_fixture.h"

#include "print_buffer.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <thread>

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

// Two documents in the fiscal storage (a shift opened and closed): their numbers.
void TwoDocuments(unsigned* first, unsigned* last) {
    QMCommand open;
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(kfntest::ui, open, KFN_TIMEOUT_DOCUMENT), 0);
    *first = (unsigned)atoi(emulator->Control("get doc_number").substr(3).c_str());
    QMCommand close;
    ASSERT_GT(close.CmdShiftClose("Кассир", "", "", "", 0), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(kfntest::ui, close, KFN_TIMEOUT_DOCUMENT), 0);
    *last = (unsigned)atoi(emulator->Control("get doc_number").substr(3).c_str());
    ASSERT_GT(*first, 0u);
    ASSERT_GT(*last, *first);
}

bool PaperRanOut() {
    char path[4096];
    return OsHostFile("printer", path, sizeof path) &&
           tsupport::ReadFile(std::string(path) + "/status") == "paperout\n";
}

// A call that returned too early leaves its printout still to come: it is out
// before the next case, so that each case stands on its own. The controller's
// stream has gone out (wire entries from `from` on) and the server's flag for it
// is up: "printed" after DLE '7', which clears it, else "done".
void SettlePrintout(size_t from, bool dle7) {
    auto stream = [](const emu::WireEntry& e) { return !e.fromTerminal && e.kind == "stream"; };
    if (emulator->WaitWire(stream, from, 20000) < 0) return;
    const uint32_t t0 = OsGetTickCount();
    while (OsGetTickCount() - t0 < 20000) {
        if (QMInterface::GetPrnStatus(1000) == 0) {
            const QMPrintResult* p = QMInterface::GetPrnResponse();
            if (dle7 ? p->printed : p->done) return;
        }
        OsSleep(50);
    }
}

// A printout that ends this long after the controller's answer (the emulator's
// slow printout): long enough that an early return is always seen as one.
constexpr long kSlowPrint = 2500;

} // namespace

// The controller's own copies: the last document (DLE '7') and one by its number
// (the fiscal storage's printout, 0x8B mode 2). Each is done only once the whole
// printout has come out, also when it ends well after the controller's answer: a
// ready printer gives 0 and its page at once; paper that runs out half-way through
// gives the printer's error, never a success.
TEST_F(FiscalApp, ControllerCopiesWaitForTheWholePrintoutAndReportThePrintersError) {
    unsigned first = 0, last = 0;
    ASSERT_NO_FATAL_FAILURE(TwoDocuments(&first, &last));

    struct {
        const char* what;
        unsigned number;
        const char* printer;
        long delay; // of the printout after the answer
        bool printed;
    } cases[] = {
        {"last, ready", last, "ready", 0, true},
        {"by number, ready", first, "ready", 0, true},
        {"last, paper out half-way", last, "paperout-after 60", 0, false},
        {"by number, paper out half-way", first, "paperout-after 60", 0, false},
        {"last, slow", last, "ready", kSlowPrint, true},
        {"by number, slow", first, "ready", kSlowPrint, true},
        {"last, slow, paper out half-way", last, "paperout-after 60", kSlowPrint, false},
        {"by number, slow, paper out half-way", first, "paperout-after 60", kSlowPrint, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SetPrinter(k.printer);
        ASSERT_TRUE(Emu().ControlOk("print-delay " + std::to_string(k.delay)));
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
            EXPECT_TRUE(PaperRanOut()) << "the paper did not run out";
        }
        SettlePrintout(from, k.number == last);
    }
}

// The copy of the last document waits for that document's own printout, not for
// any print job of the server: a job of another thread that ends while the copy
// is still coming (the printer settings, sent without the fiscal lock) leaves the
// server's "done" up without "printed", and the copy goes on waiting.
TEST_F(FiscalApp, ControllerCopyOfTheLastDocumentIsNotEndedByAnotherPrintJob) {
    UseSettings("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>"
                "<printer linefeed=\"0\" qrpixelwidth=\"4\" notusefiscalmark=\"0\"/></parvela>");
    unsigned first = 0, last = 0;
    ASSERT_NO_FATAL_FAILURE(TwoDocuments(&first, &last));
    ASSERT_TRUE(Emu().ControlOk("print-delay " + std::to_string(kSlowPrint)));
    for (const char* printer : {"ready", "paperout-after 60"}) {
        SCOPED_TRACE(printer);
        SetPrinter(printer);
        const int pages = Pages();
        const size_t from = WireSize();
        int r = -100, pagesAtReturn = -1;
        // The copy's own bound (the print time-out) ends the call.
        std::thread copy([&] {
            r = Kfn_PrintControllerCopy(last, last);
            pagesAtReturn = Pages();
        });
        // Once the controller has been asked, before its printout comes: the
        // other job.
        auto dle7 = [](const emu::WireEntry& e) {
            return e.fromTerminal && e.kind == "dle" && e.bytes.size() == 2 && e.bytes[1] == '7';
        };
        int asked = Emu().WaitWire(dle7, from, 20000);
        EXPECT_GE(asked, 0) << "DLE '7' never reached the controller";
        if (asked >= 0) Settings_ApplyPrinter();
        copy.join();
        if (std::string(printer) == "ready") {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(pagesAtReturn, pages + 1) << "the copy ended before its page";
        } else {
            EXPECT_NE(r, 0) << "an unprinted copy taken as printed";
            EXPECT_TRUE(PaperRanOut()) << "the paper did not run out";
        }
        SettlePrintout(from, true);
    }
}

// The result of a printout is taken only once it has ended: after the answer of a
// command whose printout comes later, the call waits for it (its page out, or the
// printer's error when the paper runs out half-way); a printout that has not ended
// within the print time-out gives an error, never a success.
TEST_F(FiscalApp, PrintResultIsTakenOnlyFromAFinishedPrintout) {
    unsigned first = 0, last = 0;
    ASSERT_NO_FATAL_FAILURE(TwoDocuments(&first, &last));
    struct {
        const char* what;
        const char* printer;
        long delay, timeout;
        int status;     // of the call: 0, or non-zero (no finished printout seen)
        bool page;      // out when the call returns (unless the paper runs out)
        bool printError;
    } cases[] = {
        {"ready", "ready", kSlowPrint, 20000, 0, true, false},
        {"paper out half-way", "paperout-after 60", kSlowPrint, 20000, 0, false, true},
        {"longer than the print time-out", "ready", 6000, 1000, 1, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        SetPrinter(k.printer);
        ASSERT_TRUE(Emu().ControlOk("print-delay " + std::to_string(k.delay)));
        Kfn_SetTimeout(KFN_TIMEOUT_PRINT, (int)k.timeout);
        const int pages = Pages();
        const size_t from = WireSize();
        QMCommand doc;
        ASSERT_GT(doc.CmdFNGetDoc(first, 2), 0);
        ASSERT_EQ(Kfn_Execute(nullptr, doc, KFN_TIMEOUT_FNCMD), 0);
        QMPrintResult rec{};
        int status = Kfn_TakePrintResult(&rec);
        const int pagesAtReturn = Pages();
        if (k.status == 0) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(rec.done, 1);
        } else {
            EXPECT_NE(status, 0) << "an unfinished printout taken as a result";
            EXPECT_EQ(rec.done, 0);
        }
        if (k.printError) {
            EXPECT_NE(rec.mainError, 0);
            EXPECT_TRUE(PaperRanOut()) << "the paper did not run out";
        } else {
            EXPECT_EQ(pagesAtReturn, pages + (k.page ? 1 : 0));
            if (k.status == 0) {
                EXPECT_EQ(rec.mainError, 0);
            }
        }
        if (!k.page && !k.printError) {
            // The late printout does come out: it was only late.
            Kfn_SetTimeout(KFN_TIMEOUT_PRINT, 20000);
            EXPECT_EQ(Kfn_TakePrintResult(&rec), 0);
            EXPECT_EQ(Pages(), pages + 1);
        }
        SettlePrintout(from, false);
    }
}
