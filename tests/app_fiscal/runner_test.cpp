// The command runner against the controller emulator: the status cache filled
// from answered commands, the error box of every kind of fault, the document
// runner's paper loop, the modal runner's cancel, the printer check and the
// reprint after a failed print.
#include "fiscal_fixture.h"

#include "fr_errors.h"
#include "text_helpers.h"
#include "typist.h"

#include <thread>

namespace {

TEST_F(FiscalApp, ExecuteFillsTheCacheFromTheEmulatorState) {
    ASSERT_TRUE(Set("shift_open", "1"));
    ASSERT_TRUE(Set("hard_faults", "0x10"));
    QMCommand c;
    ASSERT_GT(c.CmdGetInfo(), 0);
    // Without a ui nothing is shown, but the answer refreshes the cache.
    EXPECT_EQ(Kfn_Execute(nullptr, c, KFN_TIMEOUT_STATUS), 0);
    EXPECT_EQ(Kfn_GetHardStatus(), 0x18);
    EXPECT_EQ(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN, KFN_DYN_SHIFT_OPEN);
    EXPECT_STREQ(Kfn_GetStatusText(), "ФН ПОЧТИ ЗАПОЛНЕН");
    // A refused command still carries the status bytes.
    ASSERT_TRUE(Set("shift_open", "0"));
    ASSERT_TRUE(Set("hard_faults", "0"));
    ASSERT_TRUE(Emu().ControlOk("error 25 00"));
    QMCommand refused;
    ASSERT_GT(refused.CmdGetInfo(), 0);
    EXPECT_EQ(Kfn_Execute(nullptr, refused, KFN_TIMEOUT_STATUS), 0x25);
    EXPECT_EQ(Kfn_GetHardStatus(), 0x08);
    EXPECT_EQ(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN, 0);
    EXPECT_STREQ(Kfn_GetStatusText(), "СМЕНА ЗАКРЫТА");
    EXPECT_TRUE(Boxes().empty());

    // The start-up checks fill every field of the cache from the controller.
    const std::pair<const char*, const char*> state[] = {
        {"serial", "0499999999"},      {"reg_number", "0007654321054321"}, {"inn", "005012345678"},
        {"firmware", "4110339"},       {"fn_number", "9960440300112233"},  {"fn_kind", "0x08"},
        {"tax_systems", "0x05"},       {"agent_flags", "0x02"},            {"ffd", "4"},
        {"reg_1290", "0x0100"},        {"fn_mode", "2"},                   {"param.0", "0x0010"},
        {"param.1", "0x1234"},         {"param.3", "0xA5A5"},              {"wait_docs", "3"},
        {"notif_count", "2"},
    };
    for (const auto& kv : state) ASSERT_TRUE(Set(kv.first, kv.second)) << kv.first;
    EXPECT_EQ(Kfn_StartupChecks(Ui()), 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_STREQ(Kfn_GetSerialNo(), "0499999999");
    EXPECT_STREQ(Kfn_GetRegNumber(), "0007654321054321");
    EXPECT_STREQ(Kfn_GetInn(), "5012345678"); // two leading zeros dropped
    EXPECT_STREQ(Kfn_GetFwVersion(), "4110339");
    EXPECT_EQ(Kfn_GetFwBuild(), 339);
    EXPECT_EQ(Kfn_GetFwFfd(), 3);
    EXPECT_STREQ(Kfn_GetFnNumber(), "9960440300112233");
    EXPECT_EQ(Kfn_GetFnKind(), 0x08);
    EXPECT_EQ(Kfn_GetTaxSystems(), 0x05);
    EXPECT_EQ(Kfn_GetAgentFlags(), 0x02);
    EXPECT_EQ(Kfn_GetParam1(), 0x0010);
    EXPECT_EQ(Kfn_GetParam(2), 0x1234);
    EXPECT_EQ(Kfn_GetParam(3), 0xA5A5);
    EXPECT_EQ(Kfn_GetFfdVersion(), 4);
    EXPECT_EQ(Kfn_HasMarkedGoods(), 1);
    EXPECT_NE(Kfn_IsAutonomous(), 0);
    EXPECT_EQ(Kfn_GetWaitDocs(), 3);
    EXPECT_EQ(Kfn_GetNotifCount(), 2);
    EXPECT_EQ(Kfn_GetDynStatus() & KFN_DYN_SESSION, KFN_DYN_SESSION);

    // The identity is one record: a record set whole is what every reader answers,
    // without a word to the controller, until the start-up checks read it again.
    const KfnIdentity read = Kfn_Identity();
    EXPECT_STREQ(read.inn, "005012345678");
    EXPECT_EQ(read.markedGoods, 1);
    KfnIdentity set;
    Str_Copy(set.inn, "7700000001", sizeof set.inn);
    Str_Copy(set.fnNumber, "9999078900000001", sizeof set.fnNumber);
    set.fwFfd = 2;
    set.fnKind = 1;
    set.ffdVersion = 2;
    set.markedGoods = 0;
    size_t before = WireSize();
    Kfn_SetIdentity(set);
    EXPECT_STREQ(Kfn_GetInn(), "7700000001");
    EXPECT_STREQ(Kfn_GetFnNumber(), "9999078900000001");
    EXPECT_STREQ(Kfn_GetSerialNo(), "");
    EXPECT_EQ(Kfn_GetFwFfd(), 2);
    EXPECT_EQ(Kfn_GetFnKind(), 1);
    EXPECT_EQ(Kfn_GetFfdVersion(), 2);
    EXPECT_EQ(Kfn_HasMarkedGoods(), 0);
    EXPECT_TRUE(Sent(before).empty());
    EXPECT_EQ(Kfn_StartupChecks(Ui()), 0);
    EXPECT_STREQ(Kfn_GetInn(), "5012345678");
    EXPECT_STREQ(Kfn_GetFnNumber(), "9960440300112233");
    EXPECT_EQ(Kfn_GetFwFfd(), 3);
    EXPECT_EQ(Kfn_GetFfdVersion(), 4);
    EXPECT_EQ(Kfn_HasMarkedGoods(), 1);

    // Counters keep their last value when the controller does not answer; the
    // lazily read values are not asked again.
    ASSERT_TRUE(Emu().ControlOk("noreply"));
    Kfn_SetTimeout(KFN_TIMEOUT_STATUS, 1000);
    EXPECT_EQ(Kfn_GetWaitDocs(), 3);
    size_t from = WireSize();
    EXPECT_EQ(Kfn_GetFfdVersion(), 4);
    EXPECT_EQ(Kfn_HasMarkedGoods(), 1);
    EXPECT_TRUE(Sent(from).empty());
}

TEST_F(FiscalApp, EveryFaultGivesItsErrorBox) {
    Kfn_SetTimeout(KFN_TIMEOUT_STATUS, 1000);
    char line[512];
    FR_ErrorFmtText(line, "%02X:%02X %s", 0x1E, 0x02);
    const std::string refused = std::string("ОШИБКА при выполнении команды 97:\n") + line + "\n\nСТАТУСЫ: 08 0000";
    const std::string noReply = "ОШИБКА -4 при обращении к КФН (команда 97)\n\nОТВЕТ НЕ ПОЛУЧЕН";
    const std::string badReply = "ОШИБКА -5 при обращении к КФН (команда 97)\n\nОТВЕТ НЕКОРРЕКТНЫЙ";
    struct Case {
        const char* fault;
        int result;
        std::string text;
    } cases[] = {
        {"error 1E 02", 0x1E, refused}, {"noreply", -4, noReply},   {"half", -4, noReply},
        {"badsum", -5, badReply},       {"othercode", -4, noReply}, {"otherid", -4, noReply},
        {"oversize", -4, noReply},      {"power off", -4, noReply},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        ASSERT_TRUE(Emu().ControlOk(k.fault));
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        QMCommand c;
        ASSERT_GT(c.CmdGetInfo(), 0);
        EXPECT_EQ(Kfn_Execute(Ui(), c, KFN_TIMEOUT_STATUS), k.result);
        std::vector<Box> b = Boxes();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[0].title, "ПОДОЖДИТЕ");
        EXPECT_EQ(b[0].text, "ВЫПОЛНЯЕТСЯ\n97 КОМАНДА");
        EXPECT_EQ(b[0].flags, 4);
        EXPECT_EQ(b[1].title, "ОШИБКА");
        EXPECT_EQ(b[1].text, k.text);
        EXPECT_EQ(b[1].flags, 9);
        ASSERT_TRUE(Emu().ControlOk("power on"));
        ASSERT_TRUE(Emu().ControlOk("clear"));
    }

    // A packet that could not be built, and the quiet wait screen of the settings.
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    QMCommand big;
    int built = big.CmdNonFiscalLine(std::string(5000, 'x').c_str());
    ASSERT_LT(built, 0);
    Kfn_ShowPrepareError(Ui(), big, built);
    UseSettings("<?xml version=\"1.0\"?><parvela><shift><settings hidefrcommands=\"1\"/></shift></parvela>");
    QMCommand c;
    ASSERT_GT(c.CmdGetInfo(), 0);
    EXPECT_EQ(Kfn_Execute(Ui(), c, KFN_TIMEOUT_STATUS), 0);
    std::vector<Box> b = Boxes();
    ASSERT_EQ(b.size(), 1u); // no wait screen at all
    EXPECT_EQ(b[0].text, "ОШИБКА " + std::to_string(built) + " подготовки команды 51");
    EXPECT_EQ(b[0].flags, 9);
}

// The document runner with the printer out of paper: the paper question, the
// receipt header printed (the controller prints it after documents), the same
// packet again, until the printer is ready.
TEST_F(FiscalApp, PaperOutDocumentPrintsTheHeaderAndResends) {
    SetPrinter("paperout");
    int questions = 0;
    answer = [&](const Box& b) {
        if (b.flags & 0x04) return 0;
        if (b.text == "В ПРИНТЕРЕ НЕТ БУМАГИ\n\nУСТАНОВИТЕ НОВЫЙ РУЛОН И НАЖМИТЕ КНОПКУ ОК\n\n" && ++questions == 2)
            SetPrinter("ready"); // a new roll, then OK
        return 1;
    };
    const int pages = Pages();
    size_t from = WireSize();
    QMCommand c;
    ASSERT_GT(c.CmdShiftOpen("Иванов И.И.", "", "", "", ""), 0);
    EXPECT_EQ(Kfn_ExecuteDocument(Ui(), c, KFN_TIMEOUT_DOCUMENT), 0);
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(c.GetCmdCode(), 0x02); // the command holds the answer
    EXPECT_EQ(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN, KFN_DYN_SHIFT_OPEN);
    EXPECT_EQ(Get("shift_open"), "1");
    // The server stood in for the document while the paper was out (0x70); the
    // header followed each question; the shift was opened by the last packet.
    EXPECT_EQ(Sent(from), (std::vector<int>{0x70, 0x1D, 0x70, 0x1D, 0x02}));
    std::vector<Box> b = Boxes();
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].text, "ВЫПОЛНЯЕТСЯ\n02 КОМАНДА");
    EXPECT_EQ(b[1].title, "ВНИМАНИЕ");
    EXPECT_EQ(b[1].flags, 1);
    EXPECT_EQ(b[4].text, "ВЫПОЛНЯЕТСЯ\n02 КОМАНДА");
    // Header and shift-open report on paper once the roll was in.
    EXPECT_GE(Pages(), pages + 2);

    // With the header printed before documents, nothing is printed after the question.
    Kfn_SetParam1(KFN_PARAM1_HEADER_BEFORE);
    UseSettings("<?xml version=\"1.0\"?><parvela><shift><settings hidefrcommands=\"1\"/></shift></parvela>");
    SetPrinter("paperout");
    questions = 1;
    from = WireSize();
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    QMCommand x;
    ASSERT_GT(x.CmdShiftReport(), 0);
    EXPECT_EQ(Kfn_ExecuteDocument(Ui(), x, KFN_TIMEOUT_DOCUMENT), 0);
    EXPECT_EQ(Sent(from), (std::vector<int>{0x70, 0x30}));
    EXPECT_EQ(Boxes().front().text, "ПОДОЖДИТЕ");

    // Without an operator nobody puts paper in: the refusal comes back at once.
    SetPrinter("paperout");
    QMCommand again;
    ASSERT_GT(again.CmdShiftReport(), 0);
    EXPECT_EQ(Kfn_ExecuteDocument(nullptr, again, KFN_TIMEOUT_DOCUMENT), KFN_ERR_NO_PAPER);
}

// A cancellable report stopped by the operator: the controller is told to abort.
TEST_F(FiscalApp, ModalReportCancelledByTheOperator) {
    tsupport::Typist typist;
    ASSERT_TRUE(Emu().ControlOk("ej-lines 2000"));
    size_t from = WireSize();
    tsupport::TypeStep cancel({tsupport::keys::kCancel});
    cancel.waitScreen = true; // the report's wait screen, whose Escape stops it
    typist.Run({cancel});
    QMCommand c;
    ASSERT_GT(c.CmdEJPrint(0), 0);
    EXPECT_EQ(Kfn_ExecuteModal(Ui(), c, 1), -1);
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Выполнение команды 84 прервано"}));
    // The abort reaches the controller through the server a moment later.
    EXPECT_GE(Emu().WaitWire([](const emu::WireEntry& e) { return e.fromTerminal && e.bytes == Bytes{0x10, '6'}; },
                             from, 5000),
              0);
    EXPECT_EQ(Sent(from), (std::vector<int>{0x84, 0x1000 + '6'}));
    EXPECT_FALSE(gxUI::IsModal());
}

TEST_F(FiscalApp, PrinterCheckAsksWhileNotReady) {
    struct Case {
        const char* printer;
        int state;
        const char* text;
    } cases[] = {
        {"busy", 1, "ПРИНТЕР ЗАНЯТ\n\nПОВТОРИТЬ ПОПЫТКУ"},
        {"paperout", 2, "ЗАКОНЧИЛАСЬ БУМАГА\n\nУСТАНОВИТЕ НОВЫЙ РУЛОН"},
        {"overheat", 3, "ПРИНТЕР ПЕРЕГРЕЛСЯ\n\nПОВТОРИТЬ ПОПЫТКУ"},
    };
    answer = [](const Box& b) { return (b.flags & 0x04) ? 0 : 2; }; // cancel
    for (const Case& k : cases) {
        SCOPED_TRACE(k.printer);
        SetPrinter(k.printer);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        EXPECT_EQ(Kfn_CheckPrinter(nullptr), k.state); // no ui: at once
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(Kfn_CheckPrinter(Ui()), k.state);
        EXPECT_EQ(Messages(), (std::vector<std::string>{k.text}));
        EXPECT_EQ(Boxes().back().flags, 3);
    }
    // OK repeats the check: ready on the second look.
    SetPrinter("busy");
    answer = [](const Box& b) {
        if (!(b.flags & 0x04)) SetPrinter("ready");
        return (b.flags & 0x04) ? 0 : 1;
    };
    EXPECT_EQ(Kfn_CheckPrinterAlias(Ui()), 0);
}

// Paper running out in the middle of a document: the quiet question, then the
// server prints the document again and its result is looked at anew.
TEST_F(FiscalApp, FailedPrintIsPrintedAgain) {
    // After a good print there is no question.
    QMCommand open;
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    Kfn_CheckPrintResult(Ui(), 1, 0);
    EXPECT_TRUE(Messages().empty());

    SetPrinter("paperout-after 40");
    QMCommand x;
    ASSERT_GT(x.CmdShiftReport(), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), x, KFN_TIMEOUT_DOCUMENT), 0);
    answer = [](const Box& b) {
        if (!(b.flags & 0x04)) SetPrinter("ready");
        return (b.flags & 0x04) ? 0 : 1;
    };
    // The raster could not go out: the error and its extended code.
    ASSERT_EQ(QMInterface::GetPrnStatus(1000), 0);
    const QMPrintResult failed = *QMInterface::GetPrnResponse();
    ASSERT_EQ(failed.mainError, -5);
    const int pages = Pages();
    size_t from = WireSize();
    Kfn_CheckPrintResult(Ui(), 1, 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"ОШИБКА -5[" + std::to_string(failed.extError) +
                                                     "] ПРИ ПЕЧАТИ\nПОВТОРИТЬ ПЕЧАТЬ?"}));
    EXPECT_EQ(Boxes().back().flags, 1); // quiet: OK only
    EXPECT_EQ(Pages(), pages + 1);      // the whole report again
    EXPECT_TRUE(Sent(from).empty());    // printed by the server from its copy
}

} // namespace
