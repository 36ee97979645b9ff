// The barcode scanner: a feeder writes HID keyboard reports into the device FIFO
// of the terminal root and the scan screen gets the code; reports that waited
// before reading was enabled are dropped; the fiscal library's power-management
// thread stops and restarts the reader and keeps its enable state; the camera
// scanner reads codes from the host layer's queue; decoding and code matching.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input_feed.h"
#include "barscan.h"
#include "form.h"
#include "gxui.h"
#include "hid_scanner.h"
#include "osal.h"
#include "qmserver.h"
#include "terminal_root.h"
#include "test_support.h"

namespace {

enum { MOD_NONE = 0, MOD_LCTRL = 0x01, MOD_LSHIFT = 0x02, MOD_LALT = 0x04, MOD_RSHIFT = 0x20 };
// HID keyboard usages.
enum { U_A = 4, U_X = 27, U_1 = 30, U_ENTER = 40 };

// Waits (real time, bounded) until cond holds.
bool WaitFor(const std::function<bool()>& cond, int seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reports of a HID keyboard.
using Reports = tsupport::HidReports;

class Scanner : public ::testing::Test {
protected:
    void SetUp() override { root = osal::MakeTerminalRoot("scan"); }
    void TearDown() override {
        osal::SetClockMode(osal::ClockMode::Real);
        BarScan_StopThread();
        if (feeder >= 0) close(feeder);
        gxUI::Done();
        keys.reset();
        osal::RemoveTerminalRoot(root);
    }
    // The USB scanner: its device FIFO with the name beside it, and the feeder's
    // end, kept open so the reader never sees end-of-file.
    void attachHid(const char* name) {
        ASSERT_EQ(mkfifo((root + "/dev/hidraw0").c_str(), 0600), 0);
        ASSERT_TRUE(tsupport::WriteFile(root + "/dev/hidraw0.name", name));
        feeder = OsOpen("/dev/hidraw0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(feeder, 0);
    }
    void feed(const Reports& r) { ASSERT_EQ(write(feeder, r.bytes.data(), r.bytes.size()), (ssize_t)r.bytes.size()); }
    bool fifoEmpty() {
        int n = -1;
        return ioctl(feeder, FIONREAD, &n) == 0 && n == 0;
    }
    // Feeds a code once the reader has dropped what waited, waits until it has
    // read it, then lets the clock run until the code is complete.
    void feedAndFinish(const Reports& r, const std::function<bool()>& done) {
        ASSERT_TRUE(WaitFor([] { return BarScan_ReaderWaiting() == 1; }));
        feed(r);
        ASSERT_TRUE(WaitFor([&] { return fifoEmpty(); }));
        ASSERT_TRUE(WaitFor([&] {
            osal::AdvanceClock(50);
            return done();
        }));
    }

    std::string root;
    int feeder = -1;
    std::unique_ptr<tsupport::InputFeed> keys;
};

TEST_F(Scanner, ScanScreenGetsTheCodeTypedByTheHidScanner) {
    attachHid("USB LWTEK Barcode Scanner\n");
    ASSERT_EQ(BarScan_Detect(), 1);
    EXPECT_EQ(BarScan_GetType(), 7);
    EXPECT_STREQ(BarScan_GetHidName(), "USB LWTEK Barcode Scanner");
    keys.reset(new tsupport::InputFeed("/dev/keypad"));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(ui, nullptr);
    gxForm* form = new gxForm("СКАНИРУЙТЕ КОД", nullptr);
    ui->Add(form);
    // The screen's loop waits on the clock that the feeder moves.
    osal::SetClockMode(osal::ClockMode::Frozen, 5000);
    ASSERT_EQ(BarScan_StartThread(), 0);
    EXPECT_EQ(BarScan_IsThread(), 1);
    EXPECT_EQ(BarScan_StartThread(), 0); // a second start starts no second reader

    // "4601", Alt+53392 (UTF-8 D0 90: the letter А), "x", Alt+29 (GS), "91", Enter.
    Reports code;
    code.digits("4601").alt("53392").key(U_X).alt("29").digits("91").key(U_ENTER);
    std::atomic<bool> shown{false};
    std::thread feederThread([&] { feedAndFinish(code, [&] { return shown.load(); }); });
    BarScan_Clear();
    BarScan_ReadEnable();
    form->Reset();
    ui->Show(form, BarScan_TimerCallback);
    ui->WaitEndModal();
    shown = true;
    feederThread.join();

    EXPECT_EQ(form->GetState(), 600);
    EXPECT_EQ(BarScan_GetState(), 1);
    EXPECT_EQ(std::string(BarScan_GetCode()), std::string("4601\xC0x\x1D" "91"));
    EXPECT_EQ(BarScan_GetResult(), 10); // the length before the Enter was trimmed
    EXPECT_EQ(BarScan_ReadEnableState(), 0); // the reader disables reading itself
    EXPECT_NE(tsupport::ReadFile(root + "/.host/pm_calls.log").find("beep 4 200"), std::string::npos);
    ui->Del(form);
}

TEST_F(Scanner, ReportsWaitingWhenReadingIsEnabledAreDropped) {
    attachHid("WCM HIDKeyBoard");
    ASSERT_EQ(BarScan_Detect(), 1);
    EXPECT_EQ(BarScan_GetType(), 11);
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    ASSERT_EQ(BarScan_StartThread(), 0);
    // Typed while no screen wanted a code: they wait in the device.
    feed(Reports().digits("111"));
    BarScan_Clear();
    BarScan_ReadEnable();
    feedAndFinish(Reports().digits("222"), [] { return BarScan_GetState() == 1; });
    EXPECT_STREQ(BarScan_GetCode(), "222");

    // The next scan begins clean: Clear drops the old code.
    BarScan_Clear();
    EXPECT_EQ(BarScan_GetState(), 0);
    EXPECT_STREQ(BarScan_GetCode(), "");
}

TEST_F(Scanner, TypeOneScannerEndsOnTwoEmptyReportsAndDropsAStalledCode) {
    attachHid("2D BarCode Scanner");
    ASSERT_EQ(BarScan_Detect(), 1);
    EXPECT_EQ(BarScan_GetType(), 1);
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    ASSERT_EQ(BarScan_StartThread(), 0);
    BarScan_Clear();
    BarScan_ReadEnable();
    ASSERT_TRUE(WaitFor([] { return BarScan_ReaderWaiting() == 1; }));
    // A stalled code: no second empty report; 500 ms after its last report it is
    // dropped and the reader waits for a new one.
    feed(Reports().digits("34"));
    ASSERT_TRUE(WaitFor([&] { return BarScan_ReaderWaiting() == 0 && fifoEmpty(); }));
    ASSERT_TRUE(WaitFor([] {
        osal::AdvanceClock(100);
        return BarScan_ReaderWaiting() == 1;
    }));
    EXPECT_EQ(BarScan_GetState(), 0);
    // A code that ends with two empty reports in a row needs no clock at all.
    feed(Reports().digits("56").release());
    ASSERT_TRUE(WaitFor([] { return BarScan_GetState() == 1; }));
    EXPECT_STREQ(BarScan_GetCode(), "56");
    EXPECT_EQ(BarScan_GetResult(), 2);
}

// The fiscal library's power-management thread finds the reader's functions by
// name in the program, stops the reader on sleep and starts it on wake with the
// enable state it had. Run in a child process: that thread never ends.
TEST_F(Scanner, PowerManagementStopsAndRestartsTheReaderKeepingItsEnableState) {
    attachHid("WCM HIDKeyBoard");
    ASSERT_EQ(BarScan_Detect(), 1);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int line[2];
        if (pipe2(line, O_NONBLOCK) != 0) _exit(10);
        osal::SetClockMode(osal::ClockMode::Manual, 5000);
        if (BarScan_StartThread() != 0) _exit(11);
        BarScan_ReadEnable();
        pthread_t pm;
        if (pthread_create(&pm, nullptr, power_management_thread, (void*)(intptr_t)line[1]) != 0) _exit(12);
        // The thread drops the events queued before it runs: an event is repeated
        // until it is seen (a repeated one is a no-op in the state it leads to).
        auto event = [](const char* e, int want) {
            for (int i = 0; i < 100; i++) {
                OsHostLogLine("pm_events", "%s", e);
                if (WaitFor([&] { return BarScan_IsThread() == want; }, 1)) return true;
            }
            return false;
        };
        int step = 20;
        for (int enabled : {1, 0}) {
            if (!event("1", 0)) _exit(step + 1); // sleep
            if (BarScan_GetState() != -1) _exit(step + 2);
            if (!event("2", 1)) _exit(step + 3); // wake
            if (!WaitFor([&] { return BarScan_ReadEnableState() == enabled; }, 2)) _exit(step + 4);
            if (BarScan_GetState() != 0) _exit(step + 5);
            BarScan_ReadDisable();
            step += 10;
        }
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Scanner, CameraScannerTakesTheQueuedCodeWhileSwitchedOn) {
    OsRegSetValue("ro.fac.camera_back", "1");
    ASSERT_EQ(BarScan_Detect(), 1);
    EXPECT_EQ(BarScan_GetType(), 0);
    char v[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("persist.sys.extenddecode.enable", v);
    EXPECT_STREQ(v, "1");
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    ASSERT_EQ(BarScan_StartThread(), 0);
    BarScan_Clear();
    BarScan_ReadEnable();
    OsHostLogLine("scanner_codes", "0460123456789\r");
    ASSERT_TRUE(WaitFor([] { return BarScan_GetState() == 1; }));
    EXPECT_STREQ(BarScan_GetCode(), "0460123456789");
    EXPECT_EQ(BarScan_GetResult(), 14);
    // Switched off again once reading is disabled, closed with the thread.
    ASSERT_TRUE(WaitFor([&] {
        return tsupport::ReadFile(root + "/.host/scanner.log").find("OsScanSetParam 11") != std::string::npos;
    }));
    BarScan_StopThread();
    EXPECT_EQ(BarScan_GetState(), -1);
    std::string log = tsupport::ReadFile(root + "/.host/scanner.log");
    EXPECT_EQ(log.find("OsScanOpen -> 0\nOsScanSetParam 1\n"), 0u) << log;
    EXPECT_LT(log.find("OsScanSetParam 10"), log.find("OsScanRead 4095 -> 14")) << log;
    EXPECT_NE(log.find("OsScanClose"), std::string::npos) << log;
}

TEST_F(Scanner, NoReaderMeansNoThreadState) {
    EXPECT_EQ(BarScan_Detect(), 0);
    EXPECT_EQ(BarScan_GetType(), -1);
    // Without a thread the stop does nothing, not even the state.
    BarScan_StopThread();
    EXPECT_EQ(BarScan_GetState(), -1);
    EXPECT_EQ(BarScan_TimerCallback(nullptr, 0), 0);
    // A thread without a reader fails at once.
    ASSERT_EQ(BarScan_StartThread(), 0);
    ASSERT_TRUE(WaitFor([] { return BarScan_GetState() == -1; }));
    EXPECT_EQ(BarScan_GetResult(), -1004);
}

// Reports decoded one by one, as the reader does, then the end of the code.
std::string Decode(const std::vector<std::vector<uint8_t>>& reports) {
    BarScan_Clear();
    for (auto& r : reports) {
        uint8_t rep[8] = {0};
        for (size_t i = 0; i < r.size() && i < 8; i++) rep[i] = r[i];
        bool empty = true;
        for (uint8_t b : rep) empty = empty && b == 0;
        if (empty)
            BarScan_FlushAltCode();
        else
            BarScan_DecodeHidReport(rep);
    }
    BarScan_FlushAltCode();
    BarScan_CodeDone();
    return BarScan_GetCode();
}

TEST_F(Scanner, HidReportsDecodeByModifierAndKeypadCodes) {
    struct Case {
        std::vector<std::vector<uint8_t>> reports;
        std::string code;
    } cases[] = {
        {{{MOD_LSHIFT, 0, U_A}}, "A"},
        {{{MOD_RSHIFT, 0, U_A}, {MOD_LCTRL, 0, U_A}, {MOD_NONE, 0, U_A}}, "a"},
        {{{MOD_LSHIFT, 0, 31}, {MOD_LSHIFT, 0, 52}, {MOD_LSHIFT, 0, 57}}, "@\""},
        {{{0, 0, 50}, {0, 0, 49}, {0, 0, 65}, {0, 0, 30}}, "\xB9\\\x1D" "1"},
        // Alt + keypad: 5 digits of a UTF-8 pair, 2 digits for GS, others nothing.
        {{{MOD_LALT, 0, 93}, {MOD_LALT, 0, 91}, {MOD_LALT, 0, 91}, {MOD_LALT, 0, 97}, {MOD_LALT, 0, 90}, {}, {0, 0, 30}},
         "\xC0" "1"},
        {{{MOD_LALT, 0, 90}, {MOD_LALT, 0, 97}, {0, 0, 30}}, "\x1D" "1"},
        {{{MOD_LALT, 0, 89}, {MOD_LALT, 0, 90}, {MOD_LALT, 0, 91}, {}, {0, 0, 30}}, "1"},
        // "я" (D1 8F = 53647) at the end is kept: a letter is no control byte.
        {{{MOD_LALT, 0, 93}, {MOD_LALT, 0, 91}, {MOD_LALT, 0, 94}, {MOD_LALT, 0, 92}, {MOD_LALT, 0, 95}, {}}, "\xFF"},
        // Trailing CR, LF and GS go; only control characters leave an empty code.
        {{{0, 0, 30}, {0, 0, 40}, {0, 0, 69}}, "1"},
        {{{0, 0, 40}, {0, 0, 41}}, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Decode(c.reports), c.code);
        EXPECT_EQ(BarScan_GetState(), 1);
    }
}

TEST(BarScanMatch, CodesMatchTable) {
    const char* ean12 = "460123456789";
    char check = BarScan_CheckDigit(ean12, 12);
    EXPECT_EQ(check, '3'); // 4601234567893 is a valid EAN-13
    std::string ean13 = std::string(ean12) + check;
    std::string wrong = std::string(ean12) + (check == '9' ? '0' : (char)(check + 1));
    struct Case {
        std::string a, b;
        int match;
    } cases[] = {
        {"ABC", "ABC", 1},
        {ean12, ean13, 1},
        {ean13, ean12, 1},
        {ean12, "0" + ean13, 1},
        {ean12, "0" + std::string(ean12), 1},
        {ean12, wrong, 0},
        {"ABC", "ABC\x1D" "123", 1},
        {"ABC\x1D" "123", "ABC", 1},
        {"ABC", "ABCD", 0},
        {"ABC", "ABD", 0},
        {"", "", 0},
        {"ABC", "", 0},
        {"96385074", "963850741", 0}, // check digit of 96385074 is 2, not 1
        {"96385074", "963850742", 1},
    };
    for (auto& c : cases) EXPECT_EQ(BarScan_CodesMatch(c.a.c_str(), c.b.c_str()), c.match) << c.a << " / " << c.b;
    EXPECT_EQ(BarScan_CodesMatch(nullptr, "A"), 0);
}

} // namespace
