// The scan dialog on the toolkit in direct mode: a code from a USB scanner on the
// host layer (its reader thread running, as the program has it), the keypad's
// Enter and Escape, and the MENU key that switches reading off and on; and the
// emergency mode's item on the status line of the same screen.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "barscan.h"
#include "crpt_api.h"
#include "gxui.h"
#include "hid_scanner.h"
#include "statusline.h"
#include "mark_codes.h"
#include "message_box.h"
#include "typist.h"
#include "ui_fixture.h"

namespace {

class ScanDialog : public UiTest {
protected:
    void SetUp() override {
        ui = StartFromRes();
        ASSERT_NE(nullptr, ui);
        ASSERT_TRUE(scanner.Attach());
        ASSERT_EQ(1, BarScan_Detect()); // as the program finds it at start-up
        ASSERT_EQ(0, BarScan_StartThread());
    }
    void TearDown() override {
        typist.Stop();
        BarScan_StopThread();
        scanner.Detach();
        UiTest::TearDown();
    }
    // A step for the dialog that is up: the code scanned once reading waits for it.
    tsupport::TypeStep Scan(const std::string& code) {
        tsupport::TypeStep step(std::vector<int>{}, "", true);
        step.look = [this, code] {
            EXPECT_TRUE(tsupport::WaitUntil([] { return BarScan_ReaderWaiting() == 1; }, 60000))
                << "reading is not on";
            EXPECT_TRUE(scanner.Feed(tsupport::HidReports::Code(code))) << code;
        };
        return step;
    }
    // A step of keys for the next screen, with a look at whether reading is on.
    tsupport::TypeStep Keys(std::vector<int> keys, int readingOn) {
        tsupport::TypeStep step(std::move(keys));
        step.look = [readingOn] { EXPECT_EQ(readingOn, BarScan_ReadEnableState()); };
        return step;
    }
    gxUI* ui = nullptr;
    tsupport::HidScanner scanner;
    tsupport::Typist typist;
};

// A code scanned before the dialog is dropped; the one scanned in it ends the
// dialog, unescaped, and reading is off again after it.
TEST_F(ScanDialog, ScannedCodeIsUnescaped) {
    BarScan_ReadEnable();
    ASSERT_TRUE(tsupport::WaitUntil([] { return BarScan_ReaderWaiting() == 1; }, 60000));
    ASSERT_TRUE(scanner.Feed(tsupport::HidReports::Code("4006381333931")));
    // The code is whole once the scanner has been quiet a moment on the manual clock.
    tsupport::WaitUntil(
        [] {
            osal::AdvanceClock(20);
            return BarScan_GetState() == 1;
        },
        60000);
    ASSERT_EQ(1, BarScan_GetState()) << "the stale code never became ready";
    typist.Run({Scan("010460123456789321XpR5kc\\u001d93dGVz")});
    char out[64];
    memset(out, '#', sizeof out);
    EXPECT_EQ(1, Mark_ScanDialog(ui, 1, out, sizeof out));
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ("010460123456789321XpR5kc\x1d" "93dGVz", out);
    EXPECT_EQ(0, BarScan_ReadEnableState());
}

TEST_F(ScanDialog, EscapeCancels) {
    typist.Run({Keys({kCancel}, 1)});
    char out[16];
    EXPECT_EQ(-1, Mark_ScanDialog(ui, 0, out, sizeof out));
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ(0, BarScan_ReadEnableState());
}

// MENU ends the loop and shows the form again with reading switched off; a second
// MENU switches it on again, and the scanned code then ends the dialog.
TEST_F(ScanDialog, MenuKeySwitchesReading) {
    typist.Run({Keys({kMenu}, 1), Keys({kMenu}, 0), Scan("4006381333931")});
    char out[32];
    EXPECT_EQ(1, Mark_ScanDialog(ui, 1, out, sizeof out));
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ("4006381333931", out);
}

TEST_F(ScanDialog, EmptyEnter) {
    // Not required: Enter on an empty field gives 0 at once.
    typist.Run({Keys({kEnter}, 1)});
    char out[16] = "old";
    EXPECT_EQ(0, Mark_ScanDialog(ui, 0, out, sizeof out));
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ("", out);
    // Required: the form comes back, reading on again, until a code is there.
    typist.Run({Keys({kEnter}, 1), Scan("96385074")});
    EXPECT_EQ(1, Mark_ScanDialog(ui, 1, out, sizeof out));
    EXPECT_EQ("", typist.Stop());
    EXPECT_STREQ("96385074", out);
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

} // namespace
