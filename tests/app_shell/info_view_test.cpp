// The register information screen against the fiscal server of the library (on
// the controller emulator) and the host layer's application registry, and the
// status-line texts. One server per process: it runs until the program ends.
#include "ui_fixture.h"

#include "app_info.h"
#include "info_screen.h"
#include "dialogs.h"
#include "emulator_harness.h"
#include "form.h"
#include "multiline.h"
#include "private_ipc.h"
#include "qminterface.h"
#include "qmserver.h"
#include "kfn_info.h"
#include "service_screens.h"
#include "settings.h"
#include "shared_services.h"
#include "status_line.h"
#include "statusline.h"

#include <openssl/crypto.h>
#include <string.h>

namespace {

std::string g_root;
emu::EmulatorProcess* g_emulator = nullptr;

// The server's threads run for the life of the process: it leaves from the end
// of the program, before the host layer's statics are destroyed under them.
struct LeaveAtEnd : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        gxUI::Done();
        if (g_emulator) g_emulator->Stop();
        if (!g_root.empty()) osal::RemoveTerminalRoot(g_root);
        tsupport::LeaveNow(unit.Passed());
    }
};

class InfoScreen : public UiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
        if (!g_emulator) {
            ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAtEnd);
            g_root = osal::MakeTerminalRoot("appinfo");
            ASSERT_EQ(0, OsRegSetValue("ro.fw.version", "Q92_M06_P01"));
            g_emulator = new emu::EmulatorProcess;
            ASSERT_TRUE(g_emulator->Start(g_root)) << "emulator did not start";
            ASSERT_EQ(0, QMInterface::Init());
            ASSERT_EQ(0, osal::MakeFramebuffer(240, 320));
            OsRegSetValue("ro.fac.touchscreen", "1");
            for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data", kResDir, "/data/tmp"})
                mkdir(Host(d).c_str(), 0755);
            InstallRes();
            char apps[4096];
            ASSERT_NE(nullptr, OsHostFile("apps", apps, sizeof apps));
            mkdir(apps, 0755);
            ASSERT_TRUE(tsupport::WriteFile(std::string(apps) + "/registry",
                                            "MAINAPP;Cash register;1.4.2\nKKTSRV;KKT service;KKT service 2.7.15\n"));
            std::string settings = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
                                   u8"<parvela dt=\"2026-01-15\" info=\"Тестовая касса\"/>";
            WriteTerminal(SETTINGS_FILE, settings);
        }
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        touch.reset(new tsupport::InputFeed("/dev/tp"));
        // The program's UI description file, in direct mode (the modal loop runs here).
        std::string ui = tsupport::ReadFile(Res("parvela_ui.xml"));
        size_t at = ui.find("options=\"0\"");
        ASSERT_NE(std::string::npos, at);
        ui.replace(at, 11, "options=\"x8000\"");
        WriteTerminal(std::string(kResDir) + "parvela_ui.xml", ui);
        int error = 99;
        manager = Ui_LoadUiFile((std::string(kResDir) + "parvela_ui.xml").c_str(), &error);
        ASSERT_EQ(0, error);
        ASSERT_NE(nullptr, manager);
    }
    void TearDown() override {
        Settings_Free();
        gxUI::Done();
        keys.reset();
        touch.reset();
    }
    std::vector<uint32_t> Pixels() {
        const uint32_t* p = fb->GetFrameBuffer();
        return std::vector<uint32_t>(p, p + (size_t)fb->GetHeight() * (fb->GetWidthInBytes() / 4));
    }
    gxUI* manager = nullptr;
};

} // namespace

TEST_F(InfoScreen, ShowsTheVersionsOfProgramServerServiceAndTls) {
    uint16_t d = 0, m = 0, y = 0;
    App_GetVersionDate(&d, &m, &y);
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    ASSERT_TRUE(m >= 1 && m <= 12);
    char date[16];
    snprintf(date, sizeof date, "%.3s %2u %u", kMonths + 3 * (m - 1), d, y);
    EXPECT_STREQ(date, App_GetBuildDate());

    // The text the screen must show, from the library's own values.
    char version[64];
    snprintf(version, sizeof version, "ВЕР.СЕРВ: %u.%u.%u.%u\n", QM_SERVER_VERSION_1, QM_SERVER_VERSION_2,
             QM_SERVER_VERSION_3, QM_SERVER_VERSION_4);
    std::string expected = std::string("ПРОГ: 1.4.2\n") + "СБР.ПРОГ: " + App_GetBuildDate() + "\n" +
                           "НАСТР.: 2026-01-15 'Тестовая касса'\n" + "СБР.СЕРВ: " QM_SERVER_DATE "\n" + version +
                           "KKTURMO: 2.7.15\n" + "OPENSSL: " + OpenSSL_version(OPENSSL_VERSION) + "\n\n";
    EXPECT_EQ(0, strncmp(OpenSSL_version(OPENSSL_VERSION), "OpenSSL 3.", 10));
    char info[2048];
    Info_BuildText(info, sizeof info);
    EXPECT_EQ(expected, std::string(info));

    // The screen: the same pixels as the template showing exactly that text.
    keys->key(kEnter);
    Info_View(manager);
    std::vector<uint32_t> shown = Pixels();
    EXPECT_NE("", Capture("info_view"));

    Ui_MessageBox(manager, "ПОДОЖДИТЕ", "ИДЕТ СБОР ИНФОРМАЦИИ О КАССЕ", MB_DRAW_ONLY);
    gxForm* form = Ui_LoadDialog(manager, "common_dlg_info.xml");
    ASSERT_NE(nullptr, form);
    manager->Add(form);
    gxViewObject* text = form->GetByName("info");
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(GX_TYPE_MULTILINE, text->GetType());
    // The controller's lines and the card module's follow, as the fiscal service
    // builds them; the whole text shows at once now, so all of it is compared.
    std::vector<char> whole(3072), qr(1024);
    Service_BuildKfnInfo(expected.c_str(), "\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ", whole.data(), whole.size(), qr.data(), qr.size());
    static_cast<gxMultiLine*>(text)->SetValue(whole.data());
    form->Reset();
    keys->key(kEnter);
    manager->Show(form);
    manager->WaitEndModal();
    manager->Del(form);
    EXPECT_TRUE(shown == Pixels()) << "the information screen differs from the expected text's";
}

TEST_F(InfoScreen, StatusLineTexts) {
    gxStatusLine* line = gxUI::GetStatusLine();
    ASSERT_NE(nullptr, line);
    auto item = [&](const char* name) { return static_cast<gxTextObject*>(line->GetByName(name)); };
    // No controller shift and no registry: a terminal that never had a route sheet,
    // or one whose report went to the back office.
    for (bool uploaded : {false, true, false}) {
        Common_SetReportUploaded(uploaded);
        Status_ShowShiftState(manager);
        EXPECT_STREQ(uploaded ? "4.ОТЧЁТ ВЫГРУЖЕН" : "0.МЛ НЕ ЗАГРУЖЕН", item("status")->GetText());
    }
    // Nobody logged in, twice: empty and without border.
    item("auth")->SetText("K");
    item("auth")->SetBorder(1);
    Status_ShowUser(manager);
    Status_ShowUser(manager);
    EXPECT_STREQ("", item("auth")->GetText() ? item("auth")->GetText() : "");
    EXPECT_FALSE(item("auth")->IsBorder());
    item("wait")->SetText("9");
    item("wait")->SetBorder(1);
    Status_ShowWaitCount(manager);
    EXPECT_STREQ("", item("wait")->GetText() ? item("wait")->GetText() : "");
    EXPECT_FALSE(item("wait")->IsBorder());
    manager->Refresh();
    EXPECT_NE("", Capture("status_line"));
}
