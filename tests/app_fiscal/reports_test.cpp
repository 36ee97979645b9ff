// The X report and the journal printouts through their dialogs and the modal
// runner, their cancel, and the journal erase with its one retry.
#include "fiscal_fixture.h"

#include "typist.h"
#include "message_box.h"
#include "reports.h"
#include "order_receipt.h"
#include "shift.h"
#include "keys.h"

#include <stdlib.h>

#include <thread>

namespace {

using namespace tsupport::keys;

// Boxes of the dialog loader go to the same record.
int LoaderBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

class ReportsTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        for (const char* name : {"parvela_dlg_ej_shift_num.xml", "parvela_dlg_ej_no_doc.xml",
                                 "parvela_dlg_ej_no_report.xml", "parvela_dlg_ej_time_report.xml"})
            ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/res/" + name,
                                            tsupport::ReadFile(std::string(src) + "/res/" + name)));
        Ui_SetMessageBoxHook(LoaderBox);
        ASSERT_TRUE(Emu().ControlOk("ej-lines 20"));
    }
    void TearDown() override {
        typist.Stop();
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // The request packet of that command sent since `from` (empty when none).
    std::string Packet(int code, size_t from) {
        std::vector<emu::WireEntry> w = Emu().Wire();
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", code);
        for (size_t k = from; k < w.size(); k++)
            if (w[k].fromTerminal && w[k].kind == "packet" && w[k].bytes.size() > 8 && w[k].bytes[6] == hex[0] &&
                w[k].bytes[7] == hex[1])
                return std::string(w[k].bytes.begin(), w[k].bytes.end());
        return "";
    }
    void Typed() { EXPECT_EQ("", typist.Stop()); }
    tsupport::Typist typist;
};

TEST_F(ReportsTest, XReportAndJournalPrintoutArePrinted) {
    Shift_Open(Ui(), Order_ReceiptSide());
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    size_t from = WireSize();
    Reports_XReport(Ui());
    EXPECT_EQ(std::vector<int>{0x30}, Sent(from));
    EXPECT_TRUE(Shown("ИДЕТ ПЕЧАТЬ\nX-ОТЧЕТА"));
    int pages = Pages();
    EXPECT_GE(pages, 1);

    from = WireSize();
    typist.Run({{kKey1, kEnter}});
    EJ_ShiftReport(Ui());
    Typed();
    EXPECT_EQ(std::vector<int>{0x84}, Sent(from));
    EXPECT_GT(Pages(), pages);
    for (const std::string& m : Messages()) ADD_FAILURE() << m;
}

TEST_F(ReportsTest, CancelledJournalPrintoutSendsTheAbort) {
    ASSERT_TRUE(Emu().ControlOk("ej-lines 2000"));
    size_t from = WireSize();
    tsupport::TypeStep cancel({kCancel});
    cancel.waitScreen = true; // the printout's wait screen
    // Cancelled once the printout is under way: the wait screen comes up before
    // the request goes out.
    cancel.look = [&] {
        EXPECT_GE(Emu().WaitWire([](const emu::WireEntry& e) { return IsRequest(e) && CommandOf(e) == 0x84; }, from,
                                 60000),
                  0);
    };
    typist.Run({{kKey0, kEnter}, cancel});
    EJ_ShiftReport(Ui());
    Typed();
    EXPECT_TRUE(Shown("Выполнение команды 84 прервано"));
    EXPECT_GE(Emu().WaitWire([](const emu::WireEntry& e) { return e.fromTerminal && e.bytes == Bytes{0x10, '6'}; },
                             from, 5000),
              0);
    EXPECT_EQ((std::vector<int>{0x84, 0x1000 + '6'}), Sent(from));
}

TEST_F(ReportsTest, DialogPresetsAndCancel) {
    // Confirmed without edits: reports 1 to 100.
    size_t from = WireSize();
    typist.Run({{kEnter}});
    EJ_NoReport(Ui());
    Typed();
    ASSERT_EQ(std::vector<int>{0x7E}, Sent(from));
    std::string p = Packet(0x7E, from);
    EXPECT_NE(std::string::npos, p.find("0100")) << p;
    EXPECT_NE(std::string::npos, p.find("6400")) << p;

    // Document 0: the last document of the fiscal storage is asked for first.
    ASSERT_TRUE(Set("receipt_counter", "5"));
    from = WireSize();
    typist.Run({{kKey0, kEnter}});
    EJ_NoDoc(Ui());
    Typed();
    EXPECT_EQ((std::vector<int>{0x35, 0x7F}), Sent(from));

    // A cancelled dialog sends nothing.
    from = WireSize();
    typist.Run({{kCancel}});
    EJ_TimeReport(Ui());
    Typed();
    typist.Run({{kCancel}});
    EJ_ShiftReport(Ui());
    Typed();
    EXPECT_TRUE(Sent(from).empty());
}

TEST_F(ReportsTest, JournalEraseIsRetriedOnceAfterAFailure) {
    // Refused at the question: nothing.
    answer = [](const Box&) { return 2; };
    size_t from = WireSize();
    EJ_Clear(Ui());
    EXPECT_TRUE(Sent(from).empty());

    // Failed, retry refused: one erase.
    ASSERT_TRUE(Emu().ControlOk("error 01"));
    answer = [](const Box& b) { return b.text.find("ПОВТОРИТЬ") != std::string::npos ? 2 : 1; };
    from = WireSize();
    EJ_Clear(Ui());
    EXPECT_EQ(std::vector<int>{0x85}, Sent(from));

    // Failed twice: two erases, no third question.
    ASSERT_TRUE(Emu().ControlOk("error 01"));
    int retries = 0;
    answer = [&](const Box& b) {
        if (b.text.find("ПОВТОРИТЬ") != std::string::npos) {
            retries++;
            Emu().ControlOk("error 01");
        }
        return 1;
    };
    from = WireSize();
    EJ_Clear(Ui());
    EXPECT_EQ((std::vector<int>{0x85, 0x85}), Sent(from));
    EXPECT_EQ(1, retries);
}

} // namespace
