// The controller start-up against the emulator: the road to a usable controller
// with the time-outs of the settings, the FN phases that keep the loop waiting,
// the reprint offer of the fiscal marker file, the reboot question and the
// terminal-command menu when the controller cannot be used, the start-up checks'
// messages and the sleep mode.
#include "fiscal_fixture.h"

#include <algorithm>

namespace {

// What the start-up called of other modules, in order.
std::vector<std::string> called;
std::function<void(const std::string&)> onCall;
int menuChoice = -1;

void Note(const std::string& what) {
    called.push_back(what);
    if (onCall) onCall(what);
}

struct Recorder final : KfnStartupCalls {
    int NoFnMenu(gxUI*, bool monitor) override {
        Note(monitor ? "menu+monitor" : "menu");
        return menuChoice;
    }
    int Reboot(gxUI* ui) override {
        Note(ui ? "reboot with question" : "reboot");
        return 0;
    }
    int InspectorService(gxUI*, int mode) override {
        Note("service " + std::to_string(mode));
        return 0;
    }
    int SetDateTime(gxUI*) override {
        Note("date");
        return 0;
    }
    void CardModuleSettings(gxUI*) override { Note("card"); }
    int RecoveryDialog(gxUI*) override {
        Note("recovery");
        return 1;
    }
    int RestoreSettings(gxUI*) override {
        Note("restore");
        return 7;
    }
} recorder;

class KfnStartup : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        called.clear();
        onCall = nullptr;
        menuChoice = -1;
        Kfn_StartupCalls.HandIn(&recorder);
    }
};

TEST_F(KfnStartup, ReachesAUsableControllerWithTheSettingsTimeouts) {
    UseSettings("<?xml version=\"1.0\"?><parvela><qm timeout_status=\"999999\" timeout_fncmd=\"500\" "
                "timeout_print=\"15000\" timeout_network=\"-1\"/><printer linefeed=\"3\"/></parvela>");
    size_t from = WireSize();
    EXPECT_EQ(Kfn_Init(Ui()), 7); // the settings restore's result
    EXPECT_EQ(Kfn_GetTimeout(KFN_TIMEOUT_STATUS), 180000u);
    EXPECT_EQ(Kfn_GetTimeout(KFN_TIMEOUT_FNCMD), 1000u);
    EXPECT_EQ(Kfn_GetTimeout(KFN_TIMEOUT_PRINT), 15000u);
    EXPECT_EQ(Kfn_GetTimeout(KFN_TIMEOUT_NETWORK), 180000u);
    EXPECT_EQ(called, (std::vector<std::string>{"restore"}));
    std::vector<Box> b = Boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].text, "ИДЕТ ИНИЦИАЛИЗАЦИЯ КОНТРОЛЛЕРА ФН");
    // Wake-up and readiness, then the checks: session start, FN status, identity,
    // session start, parameters, FN status of the warnings, tax systems, agents,
    // FFD version, marked goods, FN totals.
    std::vector<int> sent = Sent(from);
    const std::vector<int> checks = {0x01, 0x29, 0x97, 0x01, 0x4D, 0x29, 0x88, 0x88, 0x88, 0x88, 0x8F};
    // The status line's refresh may read the waiting documents after them.
    std::vector<int> road = {0x1000 + '9', 0x1000 + '0'};
    road.insert(road.end(), checks.begin(), checks.end());
    EXPECT_NE(std::search(sent.begin(), sent.end(), road.begin(), road.end()), sent.end());
    EXPECT_STREQ(Kfn_GetSerialNo(), "0412345678");

    // The sleep mode follows the firmware version's leading number.
    struct {
        const char* firmware;
        bool sent;
    } sleepCases[] = {{"0120518", false}, {"0120519", true}, {"4120405", true}};
    for (const auto& k : sleepCases) {
        SCOPED_TRACE(k.firmware);
        ASSERT_TRUE(Set("firmware", k.firmware));
        ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
        from = WireSize();
        EXPECT_EQ(Kfn_SleepMode(nullptr), 0);
        EXPECT_EQ(Sent(from), k.sent ? std::vector<int>{0x9F} : std::vector<int>{});
        if (k.sent) {
            EXPECT_EQ(Get("sleep_mode"), "2");
        }
        ASSERT_TRUE(Set("sleep_mode", "0"));
    }
}

// An FN that is not registered (or closed) keeps the start-up waiting: the message,
// the date dialog and the service application, then a new attempt.
TEST_F(KfnStartup, FnPhasesKeepTheLoopWaiting) {
    struct Case {
        const char* phase;
        const char* text;
        std::vector<std::string> calls;
    } cases[] = {
        {"1", "ФН НЕ ЗАРЕГИСТРИРОВАН, ДЛЯ РАБОТЫ ТРЕБУЕТСЯ РЕГИСТРАЦИЯ!!!", {"date", "service 1", "date", "service 1"}},
        {"7", "ФН ЗАКРЫТ\n\nЕсть неотправленные в ОФД документы!!!", {"date", "service 1", "date", "service 1"}},
        {"15", "ФН ЗАКРЫТ, РАБОТА НЕВОЗМОЖНА!!!", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.phase);
        ASSERT_TRUE(Set("fn_phase", k.phase));
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        called.clear();
        // The operator sees the message twice; then the FN is put right.
        int seen = 0;
        answer = [&](const Box& b) {
            if (b.text == k.text && ++seen == 2) Set("fn_phase", "3");
            return (b.flags & 0x04) ? 0 : 1;
        };
        EXPECT_EQ(Kfn_Init(Ui()), 7);
        EXPECT_EQ(seen, 2);
        for (const Box& b : Boxes())
            if (b.text == k.text) {
                EXPECT_EQ(b.title, "ВНИМАНИЕ");
                EXPECT_EQ(b.flags, 9);
            }
        std::vector<std::string> want = k.calls;
        want.push_back("restore");
        EXPECT_EQ(called, want);
        // Only the phase message: no reboot question, no menu.
        for (const std::string& m : Messages()) EXPECT_EQ(m, k.text);
    }
}

TEST_F(KfnStartup, MarkerFileOffersTheReprint) {
    // A document the server keeps a copy of.
    QMCommand open;
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    const char* question = "ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ ЧЕК!\n\nНАПЕЧАТАТЬ?";
    struct {
        int answer;
        int pages;
    } cases[] = {{2, 0}, {1, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.answer);
        Common_SetFiscalFlag();
        ASSERT_TRUE(Common_IsFiscalFlag());
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        answer = [&](const Box& b) { return b.text == question ? k.answer : (b.flags & 0x04) ? 0 : 1; };
        const int pages = Pages();
        EXPECT_EQ(Kfn_Init(Ui()), 7);
        EXPECT_EQ(Messages(), (std::vector<std::string>{question}));
        EXPECT_EQ(Shown("ПЕЧАТЬ ДОКУМЕНТА"), k.answer == 1);
        EXPECT_EQ(Pages(), pages + k.pages);
        EXPECT_FALSE(Common_IsFiscalFlag()); // deleted, printed or not
    }

    // A reprint that fails asks again until the operator gives up.
    Common_SetFiscalFlag();
    SetPrinter("paperout");
    int asked = 0;
    answer = [&](const Box& b) {
        if (b.text == "ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?") {
            EXPECT_EQ(b.flags, 11);
            return ++asked < 2 ? 1 : 2;
        }
        return (b.flags & 0x04) ? 0 : 1;
    };
    EXPECT_EQ(Kfn_Init(Ui()), 7);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(Common_IsFiscalFlag());

    // A marker naming the number its document was to get: one above the fiscal
    // storage's last document was never registered (no question, nothing
    // printed); the last one itself is offered and printed from the controller.
    SetPrinter("ready");
    const unsigned last = (unsigned)atoi(Get("doc_number").c_str());
    ASSERT_GT(last, 0u);
    struct {
        unsigned number;
        bool asked;
    } numbered[] = {{last + 1, false}, {last, true}};
    for (const auto& k : numbered) {
        SCOPED_TRACE(k.number);
        Common_SetFiscalFlag(k.number);
        ASSERT_EQ(Common_FiscalFlagDocument(), k.number);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        // A failed reprint is not tried again.
        answer = [](const Box& b) {
            return b.text == "ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?" ? 2 : (b.flags & 0x04) ? 0 : 1;
        };
        const int pages = Pages();
        EXPECT_EQ(Kfn_Init(Ui()), 7);
        EXPECT_EQ(Shown(question), k.asked);
        EXPECT_FALSE(Shown("ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?"));
        EXPECT_EQ(Pages(), pages + (k.asked ? 1 : 0));
        EXPECT_FALSE(Common_IsFiscalFlag());
    }
}

// A controller that answers the wake-up "not ready" is asked to finish its
// document, and prints its last one: when that is the document the marker names,
// it is on paper, and the start-up neither asks nor prints it again.
TEST_F(KfnStartup, WakeUpThatPrintedTheMarkedDocumentIsNotFollowedByAReprint) {
    QMCommand open;
    ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
    ASSERT_EQ(Kfn_ExecuteDocument(Ui(), open, KFN_TIMEOUT_DOCUMENT), 0);
    const unsigned last = (unsigned)atoi(Get("doc_number").c_str());
    ASSERT_GT(last, 0u);
    const char* question = "ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ ЧЕК!\n\nНАПЕЧАТАТЬ?";
    for (bool wakePrints : {true, false}) {
        SCOPED_TRACE(wakePrints ? "not ready at the wake-up" : "ready");
        Common_SetFiscalFlag(last);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        if (wakePrints) { // not ready (no 0x20): finish the document
            ASSERT_TRUE(Emu().ControlOk("dle 0 12"));
        }
        size_t from = WireSize();
        const int pages = Pages();
        EXPECT_EQ(Kfn_Init(Ui()), 7);
        std::vector<int> sent = Sent(from);
        // The controller's copy asked for once: by the wake-up, or by the reprint.
        EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x1000 + '7'));
        EXPECT_EQ(!wakePrints, Shown(question));
        EXPECT_EQ(Pages(), pages + 1) << "the marked document on paper once";
        EXPECT_FALSE(Common_IsFiscalFlag());
    }
}

// A controller the program cannot use: the error, the reboot question, and on
// cancel the terminal-command menu; its choice runs, then a new attempt.
TEST_F(KfnStartup, UnusableControllerLeadsToTheNoControllerMenu) {
    struct Case {
        const char* name;
        std::vector<std::string> setup;
        std::vector<std::string> texts; // messages before the question
        std::vector<std::string> calls; // with menu choice 1
    } cases[] = {
        {"update mode (no packet answered)",
         {"mode update"},
         {"ОШИБКА -9 ИНИЦИАЛИЗАЦИИ КОНТРОЛЛЕРА ФН!\n\nКОНТРОЛЛЕР ФН В РЕЖИМЕ ОБНОВЛЕНИЯ",
          "КОНТРОЛЛЕР ФН НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ!"},
         {"menu", "service 2", "restore"}},
        {"service mode at the wake-up",
         {"mode service"},
         {"ОШИБКА -8 ИНИЦИАЛИЗАЦИИ КОНТРОЛЛЕРА ФН!\n\nКОНТРОЛЛЕР ФН В СЕРВИСНОМ РЕЖИМЕ",
          "КОНТРОЛЛЕР ФН НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ!"},
         {"menu", "service 2", "restore"}},
        {"service mode at the checks", {"mode service", "dle 9 12"}, {}, {"recovery", "menu", "service 2", "restore"}},
    };
    const char* question = "БУДЕТ СДЕЛАНА ПЕРЕЗАГРУЗКА\nИЛИ В СЛУЧАЕ ОТМЕНЫ\nВЫХОД В СЕРВИС ОБСЛУЖИВАНИЯ";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const std::string& s : k.setup) ASSERT_TRUE(Emu().ControlOk(s)) << s;
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        called.clear();
        menuChoice = 1;
        onCall = [&](const std::string& what) {
            if (what == "service 2") Emu().ControlOk("mode normal"); // the service application mends it
        };
        answer = [&](const Box& b) { return b.text == question ? 2 : (b.flags & 0x04) ? 0 : 1; };
        EXPECT_EQ(Kfn_Init(Ui()), 7);
        std::vector<std::string> want = k.texts;
        want.push_back(question);
        EXPECT_EQ(Messages(), want);
        EXPECT_EQ(called, k.calls);
        ASSERT_TRUE(Emu().ControlOk("clear"));
    }

    // OK to the question reboots at once, without the reboot's own question.
    ASSERT_TRUE(Emu().ControlOk("mode update"));
    called.clear();
    onCall = [&](const std::string& what) {
        if (what == "reboot") Emu().ControlOk("mode normal");
    };
    answer = nullptr;
    EXPECT_EQ(Kfn_Init(Ui()), 7);
    EXPECT_EQ(called, (std::vector<std::string>{"reboot", "restore"}));
}

// The start-up checks' own messages and results.
TEST_F(KfnStartup, ChecksJudgeTheControllerState) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> state;
        int result;
        std::vector<std::string> texts;
    } cases[] = {
        {"firmware build 250", {{"firmware", "4105250"}}, 0,
         {"ВЕРСИЯ ПРОШИВКИ КОНТРОЛЛЕРА ФН: 250.\nОБНОВИТЕ ДО ВЕРСИИ 301 ДЛЯ УСТОЙЧИВОЙ РАБОТЫ!"}},
        {"firmware build 199", {{"firmware", "4105199"}}, -1,
         {"ПРОГРАММА ПРЕДНАЗНАЧЕНА ДЛЯ РАБОТЫ С ФН.\nЗАМЕНИТЕ, УСТАНОВЛЕН КОНТРОЛЛЕР С ЭКЛЗ (199)!"}},
        {"firmware version of three characters", {{"firmware", "412"}}, -1,
         {"ПРОГРАММА ПРЕДНАЗНАЧЕНА ДЛЯ РАБОТЫ С ФН.\nЗАМЕНИТЕ, УСТАНОВЛЕН КОНТРОЛЛЕР С ЭКЛЗ (0)!"}},
        {"FN warnings", {{"fn_warnings", "0x07"}, {"hard_faults", "0x30"}}, 0,
         {"ОСТАЛОСЬ ТРИ ДНЯ ДО ОКОНЧАНИЯ СРОКА ДЕЙСТВИЯ ФН!", "АРХИВ ФН ЗАПОЛНЕН НА 99%!",
          "ФН ПОЛНОСТЬЮ ЗАПОЛНЕН!\n\nОБРАТИТЕСЬ В ЦТО"}},
        {"30 days and nearly full", {{"fn_warnings", "0x02"}, {"hard_faults", "0x10"}}, 0,
         {"ОСТАЛОСЬ 30 ДНЕЙ ДО ОКОНЧАНИЯ СРОКА ДЕЙСТВИЯ ФН!", "ФН БЛИЗОК К ЗАПОЛНЕНИЮ!\n\nОБРАТИТЕСЬ В ЦТО"}},
        {"no serial number", {{"serial", ""}}, -1, {}},
        {"a document left open", {{"doc_open", "1"}}, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(Emu().ControlOk("reset"));
        for (const auto& kv : k.state) ASSERT_TRUE(Set(kv.first, kv.second)) << kv.first;
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        size_t from = WireSize();
        EXPECT_EQ(Kfn_StartupChecks(Ui()), k.result);
        EXPECT_EQ(Messages(), k.texts);
        for (const Box& b : Boxes()) EXPECT_EQ(b.flags, 9);
        std::vector<int> sent = Sent(from);
        bool cancelled = std::find(sent.begin(), sent.end(), 0x17) != sent.end();
        EXPECT_EQ(cancelled, std::string(k.name) == "a document left open");
    }
    EXPECT_EQ(Get("doc_open"), "0");

    // "startsession" 0 skips the second session start while the controller has one.
    UseSettings("<?xml version=\"1.0\"?><parvela><shift><settings startsession=\"0\"/></shift></parvela>");
    ASSERT_TRUE(Emu().ControlOk("reset"));
    size_t from = WireSize();
    EXPECT_EQ(Kfn_StartupChecks(nullptr), 0);
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x01), 1);
}

} // namespace
