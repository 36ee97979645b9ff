// Controller parameters and payment rows from the settings, the payments report,
// the FN document browser, the serial text; the service application, the clocks
// of the controller and the terminal.
#include "fiscal_fixture.h"

#include "controller_params.h"
#include "dialogs.h"
#include "text_helpers.h"
#include "typist.h"
#include "kfn_internal.h"
#include "message_box.h"
#include "service_mode.h"
#include "shift.h"
#include "shift_settings.h"
#include "users.h"
#include "keys.h"
#include "fast_clock.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

namespace {

using namespace tsupport::keys;

const char kAuth[] = R"(<?xml version="1.0" encoding="utf-8"?><parvela><auth>
    <cashier mask="x0001" mode="K" login="1" pass="1"/><admin mask="x00FF" mode="A" login="9" pass="9"/>
    </auth><shift><settings/></shift></parvela>)";

int LoaderBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

class ServiceTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        for (const char* name : {"common_dlg_fr_set_date_time.xml", "parvela_dlg_auth_user.xml"})
            ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/res/" + name,
                                            tsupport::ReadFile(std::string(src) + "/res/" + name)));
        Ui_SetMessageBoxHook(LoaderBox);
        Kfn_ForgetSerialText();
        User_Logout();
        unlink((rootDir + "/.host/clock_offset").c_str());
    }
    void TearDown() override {
        Typed();
        Ui_SetMessageBoxHook(nullptr);
        User_Logout();
        FiscalApp::TearDown();
    }
    // The request packets of a command sent since `from`, as text.
    std::vector<std::string> Packets(int code, size_t from) {
        std::vector<std::string> out;
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", code);
        std::vector<emu::WireEntry> w = Emu().Wire();
        for (size_t k = from; k < w.size(); k++)
            if (w[k].fromTerminal && w[k].kind == "packet" && w[k].bytes.size() > 8 && w[k].bytes[6] == hex[0] &&
                w[k].bytes[7] == hex[1])
                out.emplace_back(w[k].bytes.begin(), w[k].bytes.end());
        return out;
    }
    // Each list of keys goes to the next screen that asks for input.
    void TypeForms(std::vector<std::vector<int>> forms) { typist.Run(tsupport::Steps(forms)); }
    void Typed() { EXPECT_EQ("", typist.Stop()); }
    tsupport::Typist typist;
};

TEST_F(ServiceTest, ParamsAndPaymentTypesFromSettingsReachTheController) {
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/>
      <params param1="x10" linefeed="5" param4="7"/>
      <payments>
        <payment index="3"/>
        <payment index="16" name="NO"/>
        <payment name="NO"/>
        <payment index="2" name="BANK CARD OF THE PAYMENT SYSTEM" maskofoper="x0F"/>
      </payments></shift></parvela>)");
    ASSERT_TRUE(Set("param.1", "9"));
    ASSERT_TRUE(Set("payment.2", "CARD|1|0|0|255|1.00"));
    // Build 238: three words, parameter 4 is not sent.
    Kfn_Cache().id.fwBuild = 238;
    size_t from = WireSize();
    Settings_ApplyShift(Ui());
    EXPECT_EQ((std::vector<int>{0x4D, 0x4C, 0x4D, 0x4B, 0x4B, 0x4A}), Sent(from));
    EXPECT_EQ(Get("param.0"), "16");
    EXPECT_EQ(Get("param.1"), "9") << "a parameter not given keeps the controller's value";
    EXPECT_EQ(Get("param.2"), "5");
    EXPECT_EQ(Get("param.3"), "0");
    EXPECT_EQ(Get("payment.2"), "BANK CARD OF THE PA|1|0|0|15|1.00") << "name cut to 19, the rest kept";
    // Build 239: the four-word form.
    Kfn_Cache().id.fwBuild = 239;
    Settings_ApplyShift(Ui());
    EXPECT_EQ(Get("param.3"), "7");
    for (const std::string& m : Messages()) ADD_FAILURE() << m;
    // An index alone sends nothing.
    mxml_node_t* payments = Settings_GetNode("shift/payments");
    mxml_node_t* p = payments ? mxmlFindElement(payments, payments, "payment", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(-1, Kfn_SetPaymentType(Ui(), p));
}

TEST_F(ServiceTest, PaymentsReportPrintsNetAndSkipsZeroTypes) {
    ASSERT_TRUE(Set("paytotal.0", "10000|10000|0|0"));
    ASSERT_TRUE(Set("paytotal.1", "25050|0|1000|0"));
    int pages = Pages();
    size_t from = WireSize();
    Kfn_PaymentsReport(Ui());
    std::vector<int> sent = Sent(from);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 0x52) << "the document is closed";
    std::string lines;
    for (const std::string& p : Packets(0x51, from)) lines += p + "\n";
    EXPECT_NE(lines.find("0.00"), std::string::npos) << "income 100.00 returned 100.00: net 0.00";
    EXPECT_NE(lines.find("240.50"), std::string::npos) << lines;
    // Title; each type: net, its non-zero amounts, a blank line.
    EXPECT_EQ(Packets(0x51, from).size(), 1u + 4 + 4) << lines;
    EXPECT_GT(Pages(), pages);
    // All amounts zero: the title alone; no answer at all: nothing printed.
    ASSERT_TRUE(Emu().ControlOk("reset"));
    from = WireSize();
    Kfn_PaymentsReport(Ui());
    EXPECT_EQ(Packets(0x51, from).size(), 1u);
    ASSERT_TRUE(Emu().ControlOk("power off"));
    from = WireSize();
    Kfn_SetTimeout(KFN_TIMEOUT_STATUS, 1000);
    {
        // Nothing answers: the waits run out on the manual clock.
        tsupport::FastClock fast([] { return true; });
        Kfn_PaymentsReport(Ui());
    }
    ASSERT_TRUE(Emu().ControlOk("power on"));
    EXPECT_FALSE(Sent(from).empty());
    for (int c : Sent(from)) EXPECT_TRUE(c == 0x4B) << c;
}

TEST_F(ServiceTest, LastShiftNumberAndSerialText) {
    ASSERT_TRUE(Set("shift_number", "41"));
    EXPECT_EQ(41, Kfn_GetLastShiftNumber(Ui()));
    Str_Copy(Kfn_Cache().id.serialNo, "0001234567", sizeof Kfn_Cache().id.serialNo);
    ASSERT_EQ(0, OsRegSetValue("ro.fac.pn", "Q92-ABC-01"));
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><common>
        <frserialpattern pos_pn="XYZ">Z%s</frserialpattern>
        <frserialpattern pos_pn="q92">K%s</frserialpattern>
        <frserialpattern>N%s</frserialpattern></common><shift><settings/></shift></parvela>)");
    EXPECT_STREQ("K1234567", Kfn_GetSerialText());
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><common>
        <frserialpattern>%n%s%s</frserialpattern></common><shift><settings/></shift></parvela>)");
    Kfn_ForgetSerialText();
    EXPECT_STREQ("1234567", Kfn_GetSerialText()) << "a pattern without exactly one %s is not used";
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><common>
        <frserialpattern>A%d-%s</frserialpattern></common><shift><settings/></shift></parvela>)");
    Kfn_ForgetSerialText();
    EXPECT_STREQ("A%d-1234567", Kfn_GetSerialText()) << "other % signs stay text";
    Kfn_ForgetSerialText();
}

TEST_F(ServiceTest, DocumentBrowserPagesThroughTheStore) {
    // Documents 2..8 of the emulator's store after its registration report:
    // three shifts, a receipt in the first.
    const char* docs[] = {"2|2|0|2503011000|0|0|1", "3|3|1|2503011010|10000|111|1", "4|5|0|2503011800|0|222|1",
                          "5|2|0|2503020900|0|0|2",  "6|5|0|2503021800|0|333|2",      "7|2|0|2503030900|0|0|3",
                          "8|5|0|2503031800|0|444|3"};
    for (int i = 0; i < 7; i++) ASSERT_TRUE(Set("doc." + std::to_string(i + 1), docs[i]));
    ASSERT_TRUE(Set("doc_number", "8"));
    // "ЗАКРЫТИЕ СМЕНЫ": three per page, newest first; the first one printed.
    size_t from = WireSize();
    // The first entry of a menu is selected when it opens.
    TypeForms({{kKey8, kKey8, kEnter}, {kEnter}, {kCancel}});
    FR_PrintDocFN(Ui());
    Typed();
    // Read 9 (no data) down to 4, printed 8, read the page again, cancelled.
    EXPECT_EQ(Packets(0x8B, from).size(), 6u + 1 + 6);
    bool printed = false;
    for (const emu::WireEntry& e : Emu().Wire()) printed = printed || (!e.fromTerminal && e.kind == "stream");
    EXPECT_TRUE(printed) << "the chosen document was printed";
    for (const std::string& m : Messages()) ADD_FAILURE() << m;
    // "ПОСЛЕДНЕЕ ЗАКР.СМЕНЫ": one item, no "ДАЛЕЕ"; cancelled.
    from = WireSize();
    TypeForms({{kKey8, kEnter}, {kCancel}});
    FR_PrintDocFN(Ui());
    Typed();
    EXPECT_EQ(Packets(0x8B, from).size(), 2u) << "9 (no data) and 8";
    for (const std::string& m : Messages()) ADD_FAILURE() << m;
}

TEST_F(ServiceTest, DateToMinutesCountsEveryLeapDay) {
    struct {
        const char *d1, *t1, *d2, *t2;
        int minutes;
    } cases[] = {
        {"010124", "1000", "010124", "1005", 5},
        {"310124", "2359", "010224", "0001", 2},
        {"280224", "1200", "010324", "1200", 2 * 1440},  // 2024 is a leap year
        {"280225", "1200", "010325", "1200", 1440},
        {"311224", "1200", "010125", "1200", 1440},      // across the end of a leap year
        {"311224", "2359", "010125", "0001", 2},
        {"010125", "0000", "010126", "0000", 365 * 1440},
        {"010124", "0000", "010125", "0000", 366 * 1440},
        {"011324", "0000", "010124", "0000", -1},
        {"010024", "0000", "010124", "0000", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.minutes, Kfn_DiffMinutes(c.d1, c.t1, c.d2, c.t2)) << c.d1 << c.t1 << c.d2 << c.t2;
    EXPECT_EQ(Kfn_DateToMinutes(0, 1, 1, 0, 0), 1440u) << "1 January 2000 is day 1, as the controller counts";
}

TEST_F(ServiceTest, SetDateTimeMovesBothClocks) {
    // The controller refuses a change of more than a day once (main error 8); the
    // command is sent again.
    ASSERT_TRUE(Emu().ControlOk("clock 0103251005"));
    size_t from = WireSize();
    EXPECT_EQ(0, Kfn_SetDateTime(Ui(), "030325", "1130"));
    EXPECT_EQ((std::vector<int>{0x42, 0x42}), Sent(from));
    EXPECT_EQ(Emu().Control("state").find("clock=0303251130") != std::string::npos, true) << Emu().Control("state");
    LocalTime t;
    Sys_GetTime(&t);
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 3);
    EXPECT_EQ(t.hour, 11);
    EXPECT_EQ(t.minute, 30);
    struct stat st;
    EXPECT_EQ(0, stat((rootDir + "/.host/clock_offset").c_str(), &st)) << "the host layer keeps the offset";

    // With the shift open nothing goes to the controller; the terminal is still set.
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    from = WireSize();
    EXPECT_EQ(0, Kfn_SetDateTime(Ui(), "050325", "0800"));
    EXPECT_TRUE(Sent(from).empty());
    Sys_GetTime(&t);
    EXPECT_EQ(t.day, 5);
    EXPECT_EQ(t.hour, 8);
    Kfn_SetDynStatus(0);
}

TEST_F(ServiceTest, TerminalFollowsTheControllerFromSixMinutes) {
    // Terminal at the controller's time: no change.
    ASSERT_TRUE(Emu().ControlOk("clock 0103251005"));
    ASSERT_EQ(0, Kfn_SetDateTime(Ui(), "010325", "1005"));
    {
        std::lock_guard<std::mutex> g(boxLock);
        boxes.clear();
    }
    EXPECT_EQ(0, Kfn_SyncTerminalTime(Ui()));
    EXPECT_TRUE(Messages().empty());
    // The controller 6 minutes ahead: the terminal follows with second 15, the note,
    // then the dialog (left with Escape).
    ASSERT_TRUE(Emu().ControlOk("clock 0103251011"));
    TypeForms({{kCancel}});
    EXPECT_EQ(1, Kfn_SyncTerminalTime(Ui()));
    Typed();
    LocalTime t;
    Sys_GetTime(&t);
    EXPECT_EQ(t.minute, 11);
    EXPECT_GE(t.second, 15);
    EXPECT_TRUE(Shown("ВРЕМЯ ТЕРМИНАЛА СИНХРОНИЗИРОВАНО ПО ВРЕМЕНИ КОНТРОЛЛЕРА ФН!\nТекущее время: 01.03.2025 "
                      "10:11\n\nУБЕДИТЕСЬ В КОРРЕКТНОСТИ ВРЕМЕНИ!"));
}

TEST_F(ServiceTest, EnteredDateChecks) {
    ASSERT_TRUE(Emu().ControlOk("clock 0103251005"));
    Kfn_SetControllerClockSnapshot("010325", "1005");
    // Date checks know no leap years: 29.02.25 goes to the controller (which refuses it).
    EXPECT_EQ(1, Kfn_DateTimeEntry(Ui(), "300225", "1000"));
    EXPECT_TRUE(Shown("ДАТА 30.02.2025 НЕ КОРРЕКTHА!\n\nПОВТОРИТЕ ВВОД"));
    EXPECT_EQ(1, Kfn_DateTimeEntry(Ui(), "010325", "2460"));
    EXPECT_TRUE(Shown("ВРЕМЯ 24:60 НЕ КОРРЕКTHО!\n\nПОВТОРИТЕ ВВОД"));
    // A user who is no administrator: 47:59 away is set, two days are refused.
    size_t from = WireSize();
    EXPECT_EQ(0, Kfn_DateTimeEntry(Ui(), "030325", "1004"));
    EXPECT_EQ((std::vector<int>{0x42, 0x42}), Sent(from)) << "over 24 hours: confirmed by a second request";
    Kfn_SetControllerClockSnapshot("010325", "1005");
    from = WireSize();
    EXPECT_EQ(-1, Kfn_DateTimeEntry(Ui(), "030325", "1006"));
    EXPECT_TRUE(Sent(from).empty());
    EXPECT_TRUE(Shown("ДАТА 03.03.2025 10:06 отличается больше чем на сутки от текущей даты КФН 01.03.2025 "
                      "10:05\n\nСМЕНИТЬ ВРЕМЯ БОЛЕЕ ЧЕМ НА СУТКИ МОЖЕТ ТОЛЬКО АДМИНИСТРАТОР!"));
    // 29.02 of a year that is no leap year passes the check and reaches the controller.
    from = WireSize();
    Kfn_DateTimeEntry(Ui(), "290225", "1005");
    ASSERT_FALSE(Sent(from).empty());
    EXPECT_EQ(0x42, Sent(from)[0]);
}

TEST_F(ServiceTest, AdministratorConfirmsADateBeforeTheBuildWithTheMenuKey) {
    UseSettings(kAuth);
    ASSERT_GT(User_Login("9", "9"), 0);
    Kfn_SetControllerClockSnapshot("010325", "1005");
    // Enter (state 1) goes back to the dialog; the MENU key (102) goes on.
    answer = [](const Box& b) { return (b.flags & KFN_BOX_ALARM) ? 1 : 1; };
    size_t from = WireSize();
    EXPECT_EQ(1, Kfn_DateTimeEntry(Ui(), "010120", "1000"));
    EXPECT_TRUE(Sent(from).empty());
    EXPECT_TRUE(Shown("ДАТА 01.01.2020 НЕ КОРРЕКТНА!\n(меньше даты сборки программы)\n\nДЛЯ ВВОДА ЭТОЙ ДАТЫ "
                      "НАЖМИТЕ КЛАВИШУ 'MENU'!"));
    answer = [](const Box& b) { return (b.flags & KFN_BOX_ALARM) ? 102 : 1; };
    EXPECT_EQ(0, Kfn_DateTimeEntry(Ui(), "010120", "1000"));
    ASSERT_FALSE(Sent(from).empty()) << "sent after the confirmation";
    EXPECT_EQ(0x42, Sent(from)[0]);
}

TEST_F(ServiceTest, ServiceApplicationOfTheRegistryIsStarted) {
    char apps[4096];
    ASSERT_NE(OsHostFile("apps", apps, sizeof apps), nullptr);
    mkdir(apps, 0755);
    std::string marker = rootDir + "/.host/kkt_ran";
    ASSERT_TRUE(tsupport::WriteFile(std::string(apps) + "/registry", "MAINAPP;cashapp;1.0\nKKT_RADUved_O92;RADUved_O92;1.2.3\n"));
    ASSERT_TRUE(tsupport::WriteFile(std::string(apps) + "/KKT_RADUved_O92", "#!/bin/sh\necho \"$1\" > '" + marker + "'\n"));
    chmod((std::string(apps) + "/KKT_RADUved_O92").c_str(), 0755);
    // Nobody logged in: the login dialog (cancelled) and the refusal.
    TypeForms({{kCancel}});
    EXPECT_EQ(-1, FR_InspectorService(Ui(), 1));
    Typed();
    EXPECT_TRUE(Shown("Недостаточно прав для перехода в режим сервисного обслуживания ККТ.\n\nНЕОБХОДИМЫ ПРАВА "
                      "СЕРВИС-ИНЖЕНЕРА."));
    // A logged-in user: started with the mode; the cache is read again.
    UseSettings(kAuth);
    ASSERT_GT(User_Login("1", "1"), 0);
    Kfn_Cache().id.serialNo[0] = 0;
    EXPECT_EQ(0, FR_InspectorService(Ui(), 1));
    EXPECT_EQ(tsupport::ReadFile(marker), "1\n");
    EXPECT_STRNE(Kfn_GetSerialNo(), "");
    // A rights mask from the settings that the user lacks.
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><qm servicemask="xFFF0"/><shift><settings/></shift></parvela>)");
    unlink(marker.c_str());
    EXPECT_EQ(-1, FR_InspectorService(Ui(), 1));
    EXPECT_NE(0, access(marker.c_str(), F_OK));
    // No application: the message.
    ASSERT_TRUE(tsupport::WriteFile(std::string(apps) + "/registry", "MAINAPP;cashapp;1.0\nOTHER;x;1\n"));
    UseSettings(kSettings);
    EXPECT_EQ(-1, FR_InspectorService(Ui(), 2));
    EXPECT_TRUE(Shown("ПРОГРАММА \"KKT\" НЕ ДОСТУПНА!\nУСТАНОВИТЕ ПРОГРАММУ."));
}

} // namespace
