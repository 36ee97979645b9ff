// Cash in and out of the drawer through the amount dialog and the cash-box screen.
#include "fiscal_fixture.h"

#include "cash.h"
#include "dialogs.h"
#include "kfn.h"
#include "qmcommand.h"
#include "fast_clock.h"
#include "typist.h"
#include "message_box.h"
#include "order_receipt.h"
#include "receipt_record.h"
#include "shift.h"
#include "keys.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace tsupport::keys;

// The controller time-out of the steps where it stays silent on purpose: its
// waits pass in a second. Steps meant to be answered get a bound that only a
// lost answer reaches, so that a loaded machine does not turn them into one.
constexpr int kSilentMs = 1000;
constexpr int kAnsweredMs = 60000;

int LoaderBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

class CashTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        for (const char* name : {"common_menu_cashbox.xml", "common_dlg_cashbox_oper.xml"})
            ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/res/" + name,
                                            tsupport::ReadFile(std::string(src) + "/res/" + name)));
        UseSettings(u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/></shift>)"
                    u8R"(<log name="events.log" delimiter="|"><cashboxin><total><string>IN</string><totalsumma/></total></cashboxin>)"
                    u8R"(<cashboxout><total><string>OUT</string><totalsumma/></total></cashboxout></log></parvela>)");
        Ui_SetMessageBoxHook(LoaderBox);
        Shift_Open(Ui(), Order_ReceiptSide());
        ASSERT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    void TearDown() override {
        Typed();
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // Each group of keys goes to the next screen that asks for input.
    void Type(std::vector<std::vector<int>> groups) { typist.Run(tsupport::Steps(groups)); }
    void Typed() { EXPECT_EQ("", typist.Stop()); }
    std::string Log() { return tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/events.log"); }
    std::string StateFile() { return rootDir + "/data/app/MAINAPP/data/tmp.cashbox"; }
    bool StateKept() {
        struct stat st;
        return stat(StateFile().c_str(), &st) == 0;
    }
    // What the controller printed after wire entry `from` (its print streams), as UTF-8.
    std::string Streams(size_t from) {
        std::string out;
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++)
            if (!w[k].fromTerminal && w[k].kind == "stream") out.append(w[k].bytes.begin(), w[k].bytes.end());
        return Cp866ToUtf8(out);
    }
    // Runs the operation with the controller's answer to it lost: the wait for it
    // (two minutes) passes at once, the rest on the real clock.
    int RunWithLostAnswer(int operation, const char* amount) {
        const int code = operation == CASHBOX_OUT ? 0x33 : 0x32;
        size_t from = WireSize();
        auto fast = std::make_unique<tsupport::FastClock>([&] {
            std::vector<int> sent = Sent(from);
            return std::count(sent.begin(), sent.end(), code) > 0;
        });
        std::function<int(const Box&)> was = answer;
        answer = [&](const Box& b) {
            if (b.text.rfind("ОШИБКА -", 0) == 0) fast.reset(); // the runner gave up waiting
            if (was) return was(b);
            return (b.flags & 0x04) ? 0 : 1;
        };
        int r = CashBox_Operation(Ui(), operation, amount);
        fast.reset();
        answer = was;
        return r;
    }
    // The start-up with the program's own steps but the settings restore.
    int StartUp() {
        struct NoRestore final : KfnStartupCalls {
            int RestoreSettings(gxUI*) override { return 0; }
        } calls;
        RoleInUse<KfnStartupCalls> inUse(Kfn_StartupCalls, calls);
        return Kfn_Init(Ui());
    }
    long long Cash() { return std::stoll(Get("cash")); }
    tsupport::Typist typist;
};

TEST_F(CashTest, CashInOfTypedKopecksChangesTheDrawerAndIsLogged) {
    long long before = Cash();
    size_t from = WireSize();
    Type({{kKey1, kKey2, kKey3, kKey4, kKey5, kEnter}});
    EXPECT_EQ(0, CashBox_Run(Ui(), CASHBOX_IN));
    Typed();
    EXPECT_EQ(before + 12345, Cash());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x32));
    EXPECT_EQ("IN|123.45\n", Log());
    EXPECT_FALSE(Common_IsFiscalFlag());
}

TEST_F(CashTest, ZeroAmountIsAskedAgainAndCancelRegistersNothing) {
    size_t from = WireSize();
    Type({{kEnter}, {kKey0, kKey0, kEnter}, {kCancel}});
    EXPECT_EQ(-1, CashBox_Run(Ui(), CASHBOX_IN));
    Typed();
    EXPECT_EQ((std::vector<std::string>(2, "ВВЕДЕННАЯ СУММА НЕ МОЖЕТ БЫТЬ НУЛЕВОЙ\n\nВВЕДИТЕ СУММУ ЕЩЕ РАЗ")), Messages());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x32));
    EXPECT_EQ("", Log());
}

TEST_F(CashTest, CashOutAboveTheDrawerGivesTheControllerErrorAndNoLogLine) {
    ASSERT_TRUE(Set("cash", "1000"));
    EXPECT_NE(0, CashBox_Operation(Ui(), CASHBOX_OUT, "10.01"));
    ASSERT_EQ(1u, Messages().size());
    EXPECT_EQ(0u, Messages()[0].find("ОШИБКА при выполнении команды 33:")) << Messages()[0];
    EXPECT_EQ(1000, Cash());
    EXPECT_EQ("", Log());
    EXPECT_FALSE(Common_IsFiscalFlag());

    EXPECT_EQ(0, CashBox_Operation(Ui(), CASHBOX_OUT, "10.00"));
    EXPECT_EQ(0, Cash());
    EXPECT_EQ("OUT|10.00\n", Log());
}

TEST_F(CashTest, CashBoxScreenRunsAWithdrawalAndReadsTheDrawerAgain) {
    ASSERT_TRUE(Set("cash", "50000"));
    size_t from = WireSize();
    Type({{kKey2}, {kKey2, kKey0, kKey0, kEnter}, {kCancel}});
    Seller_CashBox(Ui());
    Typed();
    EXPECT_EQ(49800, Cash());
    EXPECT_EQ("OUT|2.00\n", Log());
    std::vector<int> sent = Sent(from);
    // The drawer is read for the screen, the dialog, right before the document
    // (what a lost answer is settled from), and for the screen again.
    EXPECT_EQ(4, std::count(sent.begin(), sent.end(), 0x37));
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x33));
}

// The controller made the document but its answer never came (dropped: no
// print stream either) or came unreadable (a bad check sum: the stream came and
// was printed). The drawer the controller counts settles it: the document is
// logged once and on paper once, from the controller's own copy when the
// library printed nothing; no other document is printed.
TEST_F(CashTest, LostAnswerIsSettledFromTheDrawerAndTheDocumentPrintedOnce) {
    struct Case {
        int operation;
        const char* fault;
        bool streamLost;
        const char* title; // UTF-8, as the stream is read
        const char* line;
        const char* question;
    } cases[] = {
        {CASHBOX_IN, "on 32 drop", true, u8"ВНЕСЕНИЕ", "IN|500.00\n",
         "ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nЗАРЕГИСТРИРОВАН В КФН.\n\nНАПЕЧАТАТЬ ДОКУМЕНТ?"},
        {CASHBOX_OUT, "on 33 drop", true, u8"ВЫПЛАТА", "OUT|500.00\n",
         "ДОКУМЕНТ ВЫПЛАТЫ 500.00\nЗАРЕГИСТРИРОВАН В КФН.\n\nНАПЕЧАТАТЬ ДОКУМЕНТ?"},
        {CASHBOX_IN, "on 32 badsum", false, u8"ВНЕСЕНИЕ", "IN|500.00\n", "ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nЗАРЕГИСТРИРОВАН В КФН."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        ASSERT_TRUE(Set("cash", "100000"));
        ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/events.log", ""));
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        ASSERT_TRUE(Emu().ControlOk(k.fault));
        const int pages = Pages();
        size_t from = WireSize();
        EXPECT_EQ(0, RunWithLostAnswer(k.operation, "500.00"));
        EXPECT_EQ(k.operation == CASHBOX_OUT ? 50000 : 150000, Cash());
        std::vector<int> sent = Sent(from);
        EXPECT_EQ(1, std::count(sent.begin(), sent.end(), k.operation == CASHBOX_OUT ? 0x33 : 0x32));
        EXPECT_EQ(k.streamLost ? 1 : 0, std::count(sent.begin(), sent.end(), 0x1000 + '7'));
        EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x1000 + '8'));
        EXPECT_TRUE(Shown(k.question));
        EXPECT_EQ(k.line, Log());
        // One page, and what the controller printed is that document, whole.
        EXPECT_EQ(pages + 1, Pages());
        std::string printed = Streams(from);
        EXPECT_NE(std::string::npos, printed.find(k.title)) << printed;
        EXPECT_NE(std::string::npos, printed.find("500.00")) << printed;
        EXPECT_NE(std::string::npos, printed.find(u8"НАЛИЧНЫХ В КАССЕ")) << printed;
        EXPECT_FALSE(StateKept());
        EXPECT_FALSE(Common_IsFiscalFlag());
    }
}

// The controller silent after the lost answer too, as for a program killed before
// it could ask: the state stays, no further cash document starts, and the next
// start-up settles it from the drawer: a document made is logged and printed
// from the controller's copy (no question about an unprinted receipt, no
// library reprint); one never made, or a drawer moved by another sum, prints
// nothing and logs nothing.
TEST_F(CashTest, DocumentOfUnknownFateIsSettledAtTheNextStartUp) {
    struct Case {
        const char* fault;
        bool made;
        const char* drawerMovedTo; // kopecks, set before the start-up (null: as the document left it)
        long long drawer;
        const char* note;
    } cases[] = {
        {"on 32 drop", true, nullptr, 150000,
         "ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nЗАРЕГИСТРИРОВАН В КФН.\n\nНАПЕЧАТАТЬ ДОКУМЕНТ?"},
        {"on 32 noreply", false, nullptr, 100000, "ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nНЕ ЗАРЕГИСТРИРОВАН.\nВ КАССЕ: 1000.00"},
        {"on 32 drop", false, "123400", 123400,
         "ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nНЕ ОПРЕДЕЛЕН! В КАССЕ\nБЫЛО 1000.00,\nСТАЛО 1234.00"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kSilentMs);
        ASSERT_TRUE(Set("cash", "100000"));
        ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/events.log", ""));
        ASSERT_TRUE(Emu().ControlOk(k.fault));
        // The drawer's question after the command is not answered either.
        answer = [&](const Box& b) {
            if (b.text.rfind("ОШИБКА -", 0) == 0) Emu().ControlOk("noreply");
            return (b.flags & 0x04) ? 0 : 1;
        };
        const int pages = Pages();
        size_t from = WireSize();
        EXPECT_GT(0, RunWithLostAnswer(CASHBOX_IN, "500.00"));
        EXPECT_TRUE(Shown("НЕ ПОЛУЧЕН ОТВЕТ КФН!\nДОКУМЕНТ ВНЕСЕНИЯ 500.00\nПРОВЕРИТСЯ ПРИ ЗАПУСКЕ.\n"
                          "ПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!"));
        EXPECT_TRUE(StateKept());
        EXPECT_EQ("", Log());

        // While the controller cannot tell, the next document does not start.
        ASSERT_TRUE(Emu().ControlOk("on 37 noreply"));
        answer = nullptr;
        EXPECT_EQ(-1, CashBox_Operation(Ui(), CASHBOX_IN, "1.00"));
        EXPECT_TRUE(StateKept());

        if (k.drawerMovedTo) {
            ASSERT_TRUE(Set("cash", k.drawerMovedTo));
        }
        // The start-up settles it.
        Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kAnsweredMs);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        ASSERT_EQ(0, StartUp());
        EXPECT_FALSE(Shown("ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ ЧЕК!\n\nНАПЕЧАТАТЬ?"));
        EXPECT_TRUE(Shown(k.note));
        std::vector<int> sent = Sent(from);
        EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x32));
        EXPECT_EQ(k.made ? 1 : 0, std::count(sent.begin(), sent.end(), 0x1000 + '7'));
        EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x1000 + '8'));
        EXPECT_EQ(k.drawer, Cash());
        EXPECT_EQ(k.made ? "IN|500.00\n" : "", Log());
        EXPECT_EQ(pages + (k.made ? 1 : 0), Pages());
        if (k.made) {
            std::string printed = Streams(from);
            EXPECT_NE(std::string::npos, printed.find(u8"ВНЕСЕНИЕ")) << printed;
            EXPECT_NE(std::string::npos, printed.find("500.00")) << printed;
        }
        EXPECT_FALSE(StateKept());
        EXPECT_FALSE(Common_IsFiscalFlag());
    }
}

// Stopped after the made document's event-log line and before its state went
// (the state keeps where the log ended before the line): the start-up settles
// the document without a second line.
TEST_F(CashTest, LineWrittenBeforeTheStateWentIsNotWrittenAgain) {
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, 1000);
    ASSERT_TRUE(Set("cash", "100000"));
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/events.log", ""));
    ASSERT_TRUE(Emu().ControlOk("on 32 drop"));
    answer = [&](const Box& b) {
        if (b.text.rfind("ОШИБКА -", 0) == 0) Emu().ControlOk("noreply");
        return (b.flags & 0x04) ? 0 : 1;
    };
    EXPECT_GT(0, RunWithLostAnswer(CASHBOX_IN, "500.00"));
    answer = nullptr;
    ASSERT_TRUE(StateKept());
    // The state as the road leaves it right after the line: the log's end before
    // the line (size 0: mark 1) in the record's mark, the line in the log.
    std::string state = tsupport::ReadFile(StateFile());
    size_t record = state.find('\n') + 1;
    ASSERT_EQ(state.size() - record, sizeof(ReceiptState));
    ReceiptState rec;
    memcpy(&rec, state.data() + record, sizeof rec);
    rec.eventLogMark = 1;
    state.replace(record, sizeof rec, std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
    ASSERT_TRUE(tsupport::WriteFile(StateFile(), state));
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/events.log", "IN|500.00\n"));

    ASSERT_EQ(0, StartUp());
    EXPECT_EQ(150000, Cash());
    EXPECT_EQ("IN|500.00\n", Log());
    EXPECT_FALSE(StateKept());
}

// A cash document of unknown fate is settled from the drawer, so no other
// document (here a non-fiscal one, as any receipt or report) starts before it is:
// refused with the reason while the controller cannot tell, and once it can, the
// cash document is settled first and the other one goes out after it.
TEST_F(CashTest, NoOtherDocumentWhileACashDocumentIsUnsettled) {
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kSilentMs);
    ASSERT_TRUE(Set("cash", "100000"));
    ASSERT_TRUE(Emu().ControlOk("on 32 noreply"));
    answer = [&](const Box& b) {
        if (b.text.rfind("ОШИБКА -", 0) == 0) Emu().ControlOk("noreply"); // nor the drawer's question
        return (b.flags & 0x04) ? 0 : 1;
    };
    EXPECT_GT(0, RunWithLostAnswer(CASHBOX_IN, "500.00"));
    ASSERT_TRUE(StateKept());

    answer = nullptr;
    ASSERT_TRUE(Emu().ControlOk("on 37 noreply"));
    size_t from = WireSize();
    QMCommand open;
    ASSERT_GT(open.CmdNonFiscalOpen(), 0);
    EXPECT_EQ(-1, Kfn_Execute(Ui(), open, KFN_TIMEOUT_FNCMD));
    EXPECT_TRUE(Shown("НЕ ПОЛУЧЕН ОТВЕТ КФН!\nДОКУМЕНТ ВНЕСЕНИЯ 500.00\nНЕ ПРОВЕРЕН: ДРУГИЕ\n"
                      "ДОКУМЕНТЫ ДО ТЕХ ПОР\nНЕВОЗМОЖНЫ.\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ!"));
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x50)) << "a document with the drawer unsettled";
    EXPECT_TRUE(StateKept());

    // The controller answers again: settled first (not made, the drawer as it
    // was), then the document.
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kAnsweredMs);
    from = WireSize();
    ASSERT_GT(open.CmdNonFiscalOpen(), 0);
    EXPECT_EQ(0, Kfn_Execute(Ui(), open, KFN_TIMEOUT_FNCMD));
    EXPECT_TRUE(Shown("ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nНЕ ЗАРЕГИСТРИРОВАН.\nВ КАССЕ: 1000.00"));
    EXPECT_FALSE(StateKept());
    sent = Sent(from);
    auto drawer = std::find(sent.begin(), sent.end(), 0x37), document = std::find(sent.begin(), sent.end(), 0x50);
    EXPECT_TRUE(drawer < document && document != sent.end()) << "the drawer read before the document";
    QMCommand close;
    ASSERT_GT(close.CmdNonFiscalClose(), 0);
    EXPECT_EQ(0, Kfn_Execute(Ui(), close, KFN_TIMEOUT_FNCMD));
    EXPECT_EQ(100000, Cash());
    EXPECT_EQ("", Log());
}

// A controller that answers everything but its drawer cannot settle a cash
// document of unknown fate. At start-up, once the operator stops asking it
// again, the operator may count the document as not made: declined, the state
// stays and documents stay refused; agreed, the decision is in the log and the
// event log, the state is gone and documents go out again.
TEST_F(CashTest, UnreadableDrawerLetsTheOperatorCountTheDocumentAsNotMade) {
    static std::vector<std::string> logged;
    logged.clear();
    Sys_SetLogTap([](const char* data, unsigned int length) { logged.emplace_back(data, length); });
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kSilentMs);
    ASSERT_TRUE(Set("cash", "100000"));
    ASSERT_TRUE(Emu().ControlOk("on 32 noreply"));
    answer = [&](const Box& b) {
        if (b.text.rfind("ОШИБКА -", 0) == 0) Emu().ControlOk("noreply"); // nor the drawer's question
        return (b.flags & 0x04) ? 0 : 1;
    };
    EXPECT_GT(0, RunWithLostAnswer(CASHBOX_IN, "500.00"));
    ASSERT_TRUE(StateKept());
    // From here on every command is answered, the drawer's with an error.
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kAnsweredMs);

    const std::string wayOut = "ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nНЕ ПРОВЕРЕН: ПОКА ОН НЕ\nПРОВЕРЕН, ДРУГИЕ ДОКУМЕНТЫ\n"
                               "НЕВОЗМОЖНЫ.\n\nСЧИТАТЬ ДОКУМЕНТ\nНЕ ЗАРЕГИСТРИРОВАННЫМ?";
    for (bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agreed" : "declined");
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        // The drawer's question at start-up is refused; the operator does
        // not ask again, then answers the way out.
        ASSERT_TRUE(Emu().ControlOk("on 37 error 01"));
        answer = [&](const Box& b) {
            if (b.text == "НЕ ПОЛУЧЕНА ИНФОРМАЦИЯ О КАССЕ ИЗ КФН\n\nПОВТОРИТЬ ПОПЫТКУ?") return (int)MB_RESULT_CANCEL;
            if (b.text == wayOut) return agree ? (int)MB_RESULT_OK : (int)MB_RESULT_CANCEL;
            return (b.flags & 0x04) ? 0 : 1;
        };
        ASSERT_EQ(0, StartUp());
        EXPECT_TRUE(Shown(wayOut));
        EXPECT_EQ(!agree, StateKept());
        answer = nullptr;

        // The next document, with the drawer still unreadable.
        ASSERT_TRUE(Emu().ControlOk("on 37 error 01"));
        size_t from = WireSize();
        int r = CashBox_Operation(Ui(), CASHBOX_IN, "1.00");
        std::vector<int> sent = Sent(from);
        if (!agree) {
            EXPECT_EQ(-1, r);
            EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x32));
            EXPECT_EQ("", Log());
            continue;
        }
        // The unreadable drawer is now the new document's own question: it does not
        // start without it; asked again, it does.
        EXPECT_NE(0, r);
        EXPECT_FALSE(StateKept());
        EXPECT_EQ(0, CashBox_Operation(Ui(), CASHBOX_IN, "1.00"));
        EXPECT_EQ(100100, Cash());
        EXPECT_NE(std::string::npos, Log().find("ДОКУМЕНТ ВНЕСЕНИЯ 500.00 НЕ ПРОВЕРЕН ПО КФН: СЧИТАЕТСЯ НЕ "
                                                "ЗАРЕГИСТРИРОВАННЫМ ПО РЕШЕНИЮ ОПЕРАТОРА"))
            << Log();
        EXPECT_NE(std::string::npos, Log().find("IN|1.00\n")) << Log();
        bool noted = false;
        for (const std::string& line : logged)
            noted = noted || line.find("in 500.00 counted as not made on the operator's word") != std::string::npos;
        EXPECT_TRUE(noted) << "the decision in the log";
    }
    Sys_SetLogTap(nullptr);
}

// Every command that starts a document or a printout waits for a cash
// document of unknown fate: the drawer is read and the cash document settled
// before the command goes out, whichever runner sends it. (The controller
// refuses each command here, so that none changes it for the next row.)
TEST_F(CashTest, EveryDocumentCommandSettlesTheCashDocumentFirst) {
    ASSERT_TRUE(Set("cash", "100000"));
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kSilentMs);
    ASSERT_TRUE(Emu().ControlOk("on 32 noreply"));
    answer = [&](const Box& b) {
        if (b.text.rfind("ОШИБКА -", 0) == 0) Emu().ControlOk("noreply"); // nor the drawer's question
        return (b.flags & 0x04) ? 0 : 1;
    };
    EXPECT_GT(0, RunWithLostAnswer(CASHBOX_IN, "500.00"));
    answer = nullptr;
    Kfn_SetTimeout(KFN_TIMEOUT_FNCMD, kAnsweredMs);
    ASSERT_TRUE(StateKept());
    const std::string state = tsupport::ReadFile(StateFile());

    enum Runner { PLAIN, DOCUMENT, MODAL };
    struct Case {
        int code;
        Runner runner;
        std::function<int(QMCommand&)> build;
    } cases[] = {
        {0x02, DOCUMENT, [](QMCommand& c) { return c.CmdShiftOpen("Кассир", "", "", "", ""); }},
        {0x10, PLAIN,
         [](QMCommand& c) {
             time_t now = time(nullptr);
             struct tm t;
             localtime_r(&now, &t);
             return c.CmdReceiptOpen(t, 1, "Кассир", "", "", "", 0, 0, "", "");
         }},
        {0x30, MODAL, [](QMCommand& c) { return c.CmdShiftReport(); }},
        {0x31, DOCUMENT, [](QMCommand& c) { return c.CmdShiftClose("Кассир", "", "", "", 0); }},
        {0x50, PLAIN, [](QMCommand& c) { return c.CmdNonFiscalOpen(); }},
        {0x7C, MODAL, [](QMCommand& c) { return c.CmdEJShiftCloseReport(1); }},
        {0x7D, PLAIN, [](QMCommand& c) { return c.CmdEJTimeReport("010125", "311299", ""); }},
        {0x7E, PLAIN, [](QMCommand& c) { return c.CmdEJNoReport(1, 1, 0); }},
        {0x7F, PLAIN, [](QMCommand& c) { return c.CmdEJNoDoc(1, 0); }},
        {0x84, MODAL, [](QMCommand& c) { return c.CmdEJPrint(0); }},
    };
    for (const Case& k : cases) {
        char code[3];
        snprintf(code, sizeof code, "%02X", k.code);
        SCOPED_TRACE(code);
        ASSERT_TRUE(tsupport::WriteFile(StateFile(), state));
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        ASSERT_TRUE(Emu().ControlOk(std::string("on ") + code + " error 01"));
        QMCommand cmd;
        ASSERT_GT(k.build(cmd), 0);
        size_t from = WireSize();
        switch (k.runner) {
        case PLAIN: Kfn_Execute(Ui(), cmd, KFN_TIMEOUT_FNCMD); break;
        case DOCUMENT: Kfn_ExecuteDocument(Ui(), cmd, KFN_TIMEOUT_DOCUMENT); break;
        case MODAL: Kfn_ExecuteModal(Ui(), cmd, 0); break;
        }
        std::vector<int> sent = Sent(from);
        auto drawer = std::find(sent.begin(), sent.end(), 0x37), command = std::find(sent.begin(), sent.end(), k.code);
        EXPECT_TRUE(command != sent.end()) << "the command went out once settled";
        EXPECT_TRUE(drawer < command) << "the drawer read before the command";
        EXPECT_TRUE(Shown("ДОКУМЕНТ ВНЕСЕНИЯ 500.00\nНЕ ЗАРЕГИСТРИРОВАН.\nВ КАССЕ: 1000.00"));
        EXPECT_FALSE(StateKept());
        EXPECT_EQ(100000, Cash());
    }
    EXPECT_EQ("", Log());
}

// Without the state that would settle it, the document is not made.
TEST_F(CashTest, NoDocumentWhenItsStateCannotBeKept) {
    // A folder where the state file goes: the rename over it fails.
    ASSERT_EQ(0, mkdir(StateFile().c_str(), 0755));
    ASSERT_TRUE(tsupport::WriteFile(StateFile() + "/x", "x"));
    ASSERT_TRUE(Set("cash", "100000"));
    size_t from = WireSize();
    EXPECT_EQ(-1, CashBox_Operation(Ui(), CASHBOX_OUT, "5.00"));
    EXPECT_TRUE(Shown("ОШИБКА СОХРАНЕНИЯ ДАННЫХ ОПЕРАЦИИ!\n\nДОКУМЕНТ НЕ ЗАРЕГИСТРИРОВАН"));
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x33));
    EXPECT_EQ(100000, Cash());
    EXPECT_EQ("", Log());
    unlink((StateFile() + "/x").c_str());
    rmdir(StateFile().c_str());
}

} // namespace
