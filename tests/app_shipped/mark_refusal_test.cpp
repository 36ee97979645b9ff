// A mistyped marking code on the terminal as shipped: order 5003 of the sample
// route sheet (marked milk and beer for adults), its milk's mark typed as "1"
// into the mark field. The controller (the emulator) finds no marking code in
// it and the sample's marking system (the OISM test server) refuses it; the
// program asks whether to keep the milk with НЕТ lit as the answer Enter takes
// (Enter: НЕТ), then "ПОВТОРИТЬ СКАНИРОВАНИЕ МАРКИ?" (Enter: ДА), and the milk's real code, scanned then, passes every check:
// the order is paid with that code and statuskm="15". Driven through the keypad
// and the camera scanner only; screens in build/test/shipped_captures/refusal_*.
#include "shipped_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace {

using namespace tsupport::keys;

class MarkRefusal : public shipped::PeersTest {
protected:
    MarkRefusal() : PeersTest("refusal", "refusal_", false) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PeersTest::SetUp());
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
        mainMenu = Header(kit.Screen());
        ASSERT_FALSE(mainMenu.empty());
    }
    // Login, Enter, password, Enter (which opens the entry's own screen).
    void LogIn(const std::string& name) {
        ASSERT_TRUE(kit.Letters("cashier")) << kit.LastError();
        ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, name + "_password"));
        ASSERT_TRUE(kit.Digits("1111")) << kit.LastError();
    }
    bool Exchanged(int n, const char* what) const {
        struct stat st;
        return stat((base + "/oism/" + std::to_string(n) + "." + what).c_str(), &st) == 0;
    }
    // Pixels in the shipped look's selection colour (255,176,48) in the left and
    // right halves of the 240 x 320 screen below its status line.
    static std::pair<size_t, size_t> LitHalves(const std::string& screen) {
        size_t left = 0, right = 0;
        for (size_t at = 40 * 240 * 4; at + 4 <= screen.size(); at += 4) {
            const uint32_t px =
                (uint8_t)screen[at] | (uint32_t)(uint8_t)screen[at + 1] << 8 | (uint32_t)(uint8_t)screen[at + 2] << 16;
            if (px != 0xFFB030) continue;
            ((at / 4) % 240 < 120 ? left : right)++;
        }
        return {left, right};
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
    // The answer Enter takes is lit in the selection colour: НЕТ, on the left.
    const std::pair<size_t, size_t> lit = LitHalves(kit.Screen());
    EXPECT_LT(200u, lit.first) << "НЕТ (left) is not shown as the answer Enter takes";
    EXPECT_EQ(0u, lit.second) << "ДА (right) is lit";
    // Enter: НЕТ, the code is rejected in the controller; "ПОВТОРИТЬ СКАНИРОВАНИЕ
    // МАРКИ?" follows.
    ASSERT_NO_FATAL_FAILURE(Send(kEnter, "not_kept", [&] { return Fields(0x22, from).size() == 1; }));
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
