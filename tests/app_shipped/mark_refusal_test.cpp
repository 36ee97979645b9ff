// A mistyped marking code on the terminal as shipped: order 5003 of the sample
// route sheet (marked milk and beer for adults), its milk's mark typed as "1"
// into the mark field. The controller (the emulator) finds no marking code in
// it and the sample's marking system (the OISM test server) refuses it; the
// program asks whether to keep the milk (НЕТ), then "ПОВТОРИТЬ СКАНИРОВАНИЕ
// МАРКИ?" (ДА), and the milk's real code, scanned then, passes every check:
// the order is paid with that code and statuskm="15". Driven through the keypad
// and the camera scanner only; screens in build/test/shipped_captures/refusal_*.
#include "shipped_back_office.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using tsupport::AppKit;
using namespace tsupport::keys;

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

class MarkRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        base = kit.Root() + ".peers";
        tsupport::Shell("rm -rf '" + base + "'; mkdir -p '" + base + "/oism'");
        ASSERT_TRUE(office.Start(base + "/bo"));
        oismPid = atoi(tsupport::Shell("setsid /usr/bin/python3 '" + AppKit::SourcePath("tests/app_marking/oism_server.py") +
                                       "' --dir '" + base + "/oism' >'" + base + "/oism.log' 2>&1 & echo $!")
                           .c_str());
        ASSERT_GT(oismPid, 0);
        ASSERT_TRUE(kit.WaitFor([&] { return !tsupport::ReadFile(base + "/oism/port").empty(); }, 10000, "OISM port"));
        const std::string oismPort = Trimmed(tsupport::ReadFile(base + "/oism/port"));
        ASSERT_TRUE(kit.MakeRoot({"--copy-res", "--port", "backoffice=" + office.httpPort, "--port", "oism=" + oismPort}))
            << kit.LastError();
        // No OFD on this machine: its exchange is off, so no box of its own comes and goes.
        const std::string settings = kit.DataDir() + "/settings.xml";
        std::string text = tsupport::ReadFile(settings);
        const size_t at = text.find("<ofd mode=\"1\"");
        ASSERT_NE(std::string::npos, at);
        text.replace(at, 13, "<ofd mode=\"0\"");
        ASSERT_TRUE(tsupport::WriteFile(settings, text));
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        ASSERT_TRUE(office.Seed(kit, &serial));
        ASSERT_TRUE(kit.StartApp()) << kit.LastError();
        ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError();
        ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
        shots = AppKit::BuildPath("shipped_captures");
        mkdir(shots.c_str(), 0755);
        mainMenu = Header(kit.Screen());
        ASSERT_FALSE(mainMenu.empty());
    }
    void TearDown() override {
        if (HasFailure()) {
            Shot("failure");
            std::cerr << "cashapp's output:\n" << kit.AppLog() << "\n";
        }
        kit.Stop();
        if (oismPid > 0) kill(oismPid, SIGTERM);
        office.Stop();
    }
    void Shot(const std::string& name) {
        char n[32];
        snprintf(n, sizeof n, "refusal_%02d_", ++shot);
        kit.Capture(shots + "/" + n + name + ".png");
    }
    // A key that must change the screen, which then settles.
    void Press(int key, const std::string& name) {
        ASSERT_TRUE(kit.Press(key, kQuietMs, 15000, shipped::ScreenCheck())) << name << ": " << kit.LastError();
        Shot(name);
    }
    // A key that starts a long step: taken when the screen changes or `sign` holds.
    void Send(int key, const std::string& name, const std::function<bool()>& sign = nullptr) {
        ASSERT_TRUE(kit.PressTaken(key, shipped::ScreenCheck(sign))) << name << ": " << kit.LastError();
    }
    // What a long step leaves behind, then the screen settled.
    void Await(const std::function<bool()>& cond, const std::string& what, int timeoutMs = 60000) {
        ASSERT_TRUE(kit.WaitFor(cond, timeoutMs, what)) << kit.LastError();
        ASSERT_TRUE(kit.Settle("", kQuietMs)) << what << ": " << kit.LastError();
        Shot(what);
    }
    // A code shown to the camera until `taken` holds (the scanner is blind for a
    // while after each code and drops what it reads then).
    void ScanTaken(const std::string& code, const std::function<bool()>& taken, const std::string& what) {
        const std::string queue = kit.Host("/.host/scanner_codes");
        for (int shown = 0; shown < 8 && !taken(); shown++) {
            kit.Scan(code);
            kit.WaitFor([&] { return taken() || tsupport::ReadFile(queue).empty(); }, 20000, what);
            kit.WaitFor(taken, 6000, what);
        }
        ASSERT_TRUE(taken()) << what << ": the code was never taken; " << kit.LastError();
    }
    // Login, Enter, password, Enter (which opens the entry's own screen).
    void LogIn(const std::string& name) {
        ASSERT_TRUE(kit.Letters("cashier")) << kit.LastError();
        ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, name + "_password"));
        ASSERT_TRUE(kit.Digits("1111")) << kit.LastError();
    }
    // The form's title bar, below the 36-pixel status line.
    static std::string Header(const std::string& screen) {
        const size_t row = 240 * 4, top = 38, rows = 22;
        return screen.size() >= (top + rows) * row ? screen.substr(top * row, rows * row) : "";
    }
    bool Exchanged(int n, const char* what) const {
        struct stat st;
        return stat((base + "/oism/" + std::to_string(n) + "." + what).c_str(), &st) == 0;
    }
    // The marking system's status in its answer to exchange n (-1: none yet).
    int OismStatus(int n) const {
        const std::string answer = tsupport::ReadFile(base + "/oism/" + std::to_string(n) + ".answer");
        return answer.size() == 30 + 7 ? (unsigned char)answer.back() : -1;
    }
    // The fields of the terminal's packets of one command since wire entry `from`.
    std::vector<std::vector<std::string>> Fields(int code, size_t from = 0) {
        return emu::RequestFields(kit.Emulator().Wire(), code, from);
    }
    std::string Orders(const std::string& name) const { return kit.DataDir() + "/orders/" + name; }

    static constexpr int kQuietMs = 1200;
    AppKit kit{"refusal"};
    shipped::BackOffice office;
    std::string base, serial, shots, mainMenu;
    pid_t oismPid = -1;
    int shot = 0;
};

TEST_F(MarkRefusal, AMistypedCodeIsRefusedAndScannedAgain) {
    const int D1 = DigitKey('1'), D3 = DigitKey('3');
    // ОБМЕН -> ЗАГРУЗКА МЛ 101.
    ASSERT_NO_FATAL_FAILURE(Press(D3, "exchange_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("exchange"));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "exchange_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "route_sheet_number"));
    ASSERT_TRUE(kit.Digits("101"));
    ASSERT_TRUE(kit.Key(kEnter));
    const std::string order = serial + "-101-5003.xml";
    ASSERT_NO_FATAL_FAILURE(Await([&] { return !tsupport::ReadFile(Orders(order)).empty(); }, "route_sheet_loaded"));
    ASSERT_TRUE(kit.Key(kEnter));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Header(kit.Screen()) == mainMenu; }, "main_menu", 30000));
    // МАРШРУТ: the shift opens (its report prints), the orders' list.
    ASSERT_NO_FATAL_FAILURE(Press(D1, "route_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("route"));
    const int pages = kit.Pages();
    ASSERT_NO_FATAL_FAILURE(Send(kEnter, "route", [&] { return kit.Pages() > pages; }));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return kit.EmulatorValue("shift_open") == "1" && kit.Pages() > pages; },
                                  "orders_list"));
    ASSERT_TRUE(kit.Settle("", 2500)) << kit.LastError();
    const std::string ordersList = Header(kit.Screen());
    // Order 5003 by its barcode: the age check (confirmed), the order, ОПЛАТА: the mark.
    ASSERT_NO_FATAL_FAILURE(
        ScanTaken("4600000050034", [&] { return Header(kit.Screen()) != ordersList; }, "order_scanned"));
    ASSERT_TRUE(kit.Settle("", kQuietMs)) << kit.LastError();
    Shot("age_check");
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "order_5003"));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "scan_the_mark"));
    const size_t from = kit.Emulator().Wire().size();

    // "1" typed into the mark field: the controller finds no marking code in it,
    // the marking system refuses it, and the program asks whether to keep the milk.
    ASSERT_TRUE(kit.Digits("1")) << kit.LastError();
    ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
    Shot("mistyped");
    ASSERT_NO_FATAL_FAILURE(Send(kEnter, "mistyped_entered", [&] { return Exchanged(1, "answer"); }));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Exchanged(1, "answer") && Fields(0x25, from).size() == 1; },
                                  "keep_the_milk_question"));
    EXPECT_EQ(2, OismStatus(1)) << "the marking system's refusal of \"1\"";
    // НЕТ: the code is rejected in the controller; "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?" follows.
    ASSERT_NO_FATAL_FAILURE(Send(kCancel, "not_kept", [&] { return Fields(0x22, from).size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Fields(0x22, from).size() == 1; }, "scan_again_question"));
    // ДА: the mark's dialog again, and the milk's real code scanned.
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "scan_the_mark_again"));
    const std::string markScreen = kit.Body();
    const std::string code = "010460000002002021sAMPLE5003mk1\x1d" "93dGVz";
    ASSERT_NO_FATAL_FAILURE(
        ScanTaken(code, [&] { return Exchanged(2, "hdr") || kit.Body() != markScreen; }, "scanned"));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Exchanged(2, "answer"); }, "buyer_contacts"));
    EXPECT_EQ(0, OismStatus(2)) << "the real code accepted";
    // The contacts, cash, the sum.
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "payment_kinds"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "cash_amount"));
    ASSERT_TRUE(kit.Key(kEnter));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return tsupport::ReadFile(Orders(order)).find("state=\"paid\"") != std::string::npos; }, "paid", 90000));

    // The controller checked "1" and then the real code, kept the second alone.
    std::vector<std::vector<std::string>> checks = Fields(0x26, from), kept = Fields(0x22, from);
    ASSERT_EQ(2u, checks.size());
    ASSERT_LE(2u, checks[0].size());
    ASSERT_LE(2u, checks[1].size());
    EXPECT_EQ(tsupport::HexOf("1"), checks[0][1]);
    EXPECT_EQ(tsupport::HexOf(code), checks[1][1]);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"00"}, {"01"}}), kept);
    EXPECT_FALSE(Exchanged(3, "hdr")) << "one check for each code";
    // The paid order's milk holds the real code, every check passed.
    const std::string paid = tsupport::ReadFile(Orders(order));
    const size_t milk = paid.find("markcode=\"010460000002002021sAMPLE5003mk1", paid.find("<cheque"));
    ASSERT_NE(std::string::npos, milk) << paid;
    const size_t start = paid.rfind("<item", milk), end = paid.find("/>", milk);
    ASSERT_NE(std::string::npos, start);
    EXPECT_NE(std::string::npos, paid.substr(start, end - start).find("statuskm=\"15\"")) << paid;
    EXPECT_EQ(std::string::npos, paid.find("markcode=\"1\"")) << paid;
}

} // namespace
