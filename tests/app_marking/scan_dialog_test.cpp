// The scan dialog on the toolkit in direct mode: a code from the scanner (the
// scanner functions are the test's own, --wrap in CMakeLists.txt), the keypad's
// Enter and Escape, and the MENU key that switches reading off and on; and the
// emergency mode's item on the status line of the same screen.
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "crpt_api.h"
#include "gxui.h"
#include "statusline.h"
#include "mark_codes.h"
#include "message_box.h"
#include "ui_fixture.h"

namespace {
int g_cycle = 0;
int g_enabled = 0;
int g_cleared = 0;
std::string g_code;
bool g_ready = false;
// Runs once per modal-loop cycle (the dialog's callback asks the scanner's state).
std::function<void(int)> g_onCycle;
} // namespace

extern "C" int __wrap__Z16BarScan_GetStatev() {
    if (g_onCycle) g_onCycle(++g_cycle);
    if (g_cycle > 2000) gxUI::SetChar(27); // never hang on a dialog the test did not end
    return g_ready ? 1 : 0;
}
extern "C" const char* __wrap__Z15BarScan_GetCodev() {
    g_ready = false;
    return g_code.c_str();
}
extern "C" void __wrap__Z13BarScan_Clearv() {
    g_cleared++;
    g_ready = false;
}
extern "C" int __wrap_BarScan_ReadEnable(void) { return ++g_enabled; }
extern "C" void __wrap__Z19BarScan_ReadDisablev() {}

class ScanDialog : public UiTest {
protected:
    void SetUp() override {
        ui = StartFromRes();
        ASSERT_NE(nullptr, ui);
        g_cycle = g_enabled = g_cleared = 0;
        g_ready = false;
        g_code.clear();
        g_onCycle = nullptr;
    }
    void TearDown() override {
        g_onCycle = nullptr;
        UiTest::TearDown();
    }
    gxUI* ui = nullptr;
};

TEST_F(ScanDialog, ScannedCodeIsUnescaped) {
    g_code = "010460123456789321XpR5kc\\u001d93dGVz";
    g_onCycle = [](int n) {
        if (n == 3) g_ready = true;
    };
    char out[64];
    memset(out, '#', sizeof out);
    EXPECT_EQ(1, Mark_ScanDialog(ui, 1, out, sizeof out));
    EXPECT_STREQ("010460123456789321XpR5kc\x1d" "93dGVz", out);
    EXPECT_EQ(1, g_enabled);
    EXPECT_EQ(1, g_cleared);
}

TEST_F(ScanDialog, EscapeCancels) {
    g_onCycle = [](int n) {
        if (n == 2) gxUI::SetChar(27);
    };
    char out[16];
    EXPECT_EQ(-1, Mark_ScanDialog(ui, 0, out, sizeof out));
}

// MENU ends the loop and shows the form again with reading switched off; a second
// MENU switches it on again, and the scanned code then ends the dialog.
TEST_F(ScanDialog, MenuKeySwitchesReading) {
    g_code = "4006381333931";
    g_onCycle = [](int n) {
        if (n == 2 || n == 5) gxUI::SetChar(139);
        if (n == 8) g_ready = true;
    };
    char out[32];
    EXPECT_EQ(1, Mark_ScanDialog(ui, 1, out, sizeof out));
    EXPECT_STREQ("4006381333931", out);
    EXPECT_EQ(2, g_enabled); // at the start and after the second MENU, not after the first
}

TEST_F(ScanDialog, EmptyEnter) {
    // Not required: Enter on an empty field gives 0 at once.
    g_onCycle = [](int n) {
        if (n == 2) gxUI::SetChar(13);
    };
    char out[16] = "old";
    EXPECT_EQ(0, Mark_ScanDialog(ui, 0, out, sizeof out));
    EXPECT_STREQ("", out);
    // Required: the form comes back until a code is there.
    g_cycle = 0;
    g_enabled = 0;
    g_code = "96385074";
    g_onCycle = [](int n) {
        if (n == 2) gxUI::SetChar(13);
        if (n == 6) g_ready = true;
    };
    EXPECT_EQ(1, Mark_ScanDialog(ui, 1, out, sizeof out));
    EXPECT_STREQ("96385074", out);
    EXPECT_EQ(2, g_enabled);
}

TEST_F(ScanDialog, MissingTemplate) {
    OsUnlink((std::string(kResDir) + "common_dlg_scan_mark.xml").c_str());
    static std::string shown;
    Ui_SetMessageBoxHook([](const char*, const char* text, unsigned short) {
        shown = text;
        return 1;
    });
    char out[16];
    EXPECT_EQ(-1, Mark_ScanDialog(ui, 1, out, sizeof out));
    Ui_SetMessageBoxHook(nullptr);
    EXPECT_EQ("НЕ УДАЛОСЬ СОЗДАТЬ ДИАЛОГ (-1)\n\ncommon_dlg_scan_mark.xml", shown);
}

// The emergency mode shows "A" with a border on the status line and nothing
// without one when it ends.
TEST_F(ScanDialog, EmergencyModeOnTheStatusLine) {
    mkdir(Host("/data/app/MAINAPP/data").c_str(), 0755);
    gxStatusLine* line = gxUI::GetStatusLine();
    ASSERT_NE(nullptr, line);
    auto* item = dynamic_cast<gxTextObject*>(line->GetByName("crptcrash"));
    ASSERT_NE(nullptr, item);
    Crpt_ResetClient();
    Crpt_Client()->emergency = 1;
    EXPECT_EQ(1, Crpt_EmergencyFlag(1));
    EXPECT_STREQ("A", item->GetText());
    EXPECT_TRUE(item->IsBorder());
    EXPECT_EQ(1, Crpt_EmergencyFlag(0)); // the file says so
    Crpt_Client()->emergency = 0;
    EXPECT_EQ(0, Crpt_EmergencyFlag(1));
    EXPECT_STREQ("", item->GetText());
    EXPECT_FALSE(item->IsBorder());
    Crpt_ResetClient();
}
