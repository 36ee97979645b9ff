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

#include <filesystem>
#include <functional>

namespace {

using namespace tsupport::keys;

class MarkRefusal : public shipped::PeersTest {
protected:
    MarkRefusal(const std::string& tag = "refusal") : PeersTest(tag, tag + "_", false) {}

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
    // ОБМЕН -> ЗАГРУЗКА МЛ 101, МАРШРУТ (the shift opens), order 5003 by its
    // barcode, its age confirmed, ОПЛАТА: the milk's mark asked for.
    void ToTheMilksMark() {
        const int D1 = DigitKey('1'), D3 = DigitKey('3');
        // ОБМЕН -> ЗАГРУЗКА МЛ 101.
        ASSERT_NO_FATAL_FAILURE(Press(D3, "exchange_asks_login"));
        ASSERT_NO_FATAL_FAILURE(LogIn("exchange"));
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, "exchange_menu"));
        ASSERT_NO_FATAL_FAILURE(Press(D1, "route_sheet_number"));
        ASSERT_TRUE(kit.Digits("101"));
        ASSERT_TRUE(kit.Key(kEnter));
        order = serial + "-101-5003.xml";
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
        ordersList = Header(kit.Screen());
        // Order 5003 by its barcode: the age check (confirmed), the order, ОПЛАТА: the mark.
        ASSERT_NO_FATAL_FAILURE(
            ScanTaken("4600000050034", [&] { return Header(kit.Screen()) != ordersList; }, "order_scanned"));
        ASSERT_TRUE(kit.Settle("", kQuietMs)) << kit.LastError();
        Shot("age_check");
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, "order_5003"));
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, "scan_the_mark"));
    }
    std::string order, ordersList;
    // The fiscal log the library keeps (the program writes its notes into it),
    // wherever in the root the library put it.
    std::string FiscalLog() {
        if (fiscalLog.empty()) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(
                     kit.Root(), std::filesystem::directory_options::skip_permission_denied, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->path().filename() == "qmserver.log") fiscalLog = it->path().string();
        }
        return fiscalLog.empty() ? std::string() : tsupport::ReadFile(fiscalLog);
    }
    std::string fiscalLog;
    // The fields of the terminal's packets of one command since wire entry `from`.
    std::vector<std::vector<std::string>> Fields(int code, size_t from = 0) {
        return emu::RequestFields(kit.Emulator().Wire(), code, from);
    }
};

TEST_F(MarkRefusal, AMistypedCodeIsRefusedAndScannedAgain) {
    const int D1 = DigitKey('1');
    ASSERT_NO_FATAL_FAILURE(ToTheMilksMark());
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

// Order 5003 paid with the milk's code A; on its partial return (the milk alone)
// the scan of another milk's code B is refused and the mark asked for again;
// code A is taken. The return declares A, checked and handed over as a unit
// returned (planned status 03); B reaches neither the controller nor the
// marking system nor the order.
class PartReturnMark : public MarkRefusal {
protected:
    PartReturnMark() : MarkRefusal("partmark") {}
};

TEST_F(PartReturnMark, OnlyTheCodeTheSaleCarriedIsTakenBack) {
    const std::string sold = "010460000002002021sAMPLE5003mk1\x1d" "93dGVz";
    const std::string other = "010460000002002021sAMPLE5003mk2\x1d" "93dGVz";
    ASSERT_NO_FATAL_FAILURE(ToTheMilksMark());
    // The sale with code A, in cash.
    std::string markScreen = kit.Body();
    ASSERT_NO_FATAL_FAILURE(ScanTaken(sold, [&] { return Exchanged(1, "hdr") || kit.Body() != markScreen; }, "scanned"));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Exchanged(1, "answer"); }, "buyer_contacts"));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "payment_kinds"));
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('1'), "cash_amount"));
    ASSERT_TRUE(kit.Key(kEnter));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return tsupport::ReadFile(Orders(order)).find("state=\"paid\"") != std::string::npos; }, "paid", 90000));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Header(kit.Screen()) == ordersList; }, "orders_list_after_payment"));

    // Every order of the sheet (the paid one last), 5003: its menu, ЧАСТИЧНЫЙ
    // ВОЗВРАТ, the milk returned whole, confirmed.
    ASSERT_NO_FATAL_FAILURE(Press(kHome, "all_orders"));
    ASSERT_NO_FATAL_FAILURE(Press(kDown, "lower_row"));
    ASSERT_TRUE(kit.Key(kDown)); // at the last row (5003) whichever row was chosen before
    ASSERT_TRUE(kit.Settle("", kQuietMs)) << kit.LastError();
    Shot("order_5003");
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "paid_order_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('4'), "sold_lines"));
    ASSERT_NO_FATAL_FAILURE(Press(kHome, "milk_dialog"));
    ASSERT_NO_FATAL_FAILURE(Press(kDown, "return_whole"));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "milk_picked"));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "return_question"));
    const size_t from = kit.Emulator().Wire().size();
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "return_mark"));

    // Code B: refused, the mark asked for again; code A: taken and checked.
    const size_t logFrom = FiscalLog().size();
    auto refused = [&] {
        return FiscalLog().find("not the one it was sold with, refused", logFrom) != std::string::npos;
    };
    ASSERT_NO_FATAL_FAILURE(ScanTaken(other, [&] { return refused() || Exchanged(2, "hdr"); }, "other_code"));
    ASSERT_TRUE(refused()) << "code B taken for the return";
    Shot("other_code_refused");
    // The refusal's box goes by itself; the dialog takes the next code. Taken
    // once the controller or the marking system checks it.
    auto checked = [&] { return !Fields(0x26, from).empty() || Exchanged(2, "hdr"); };
    ASSERT_NO_FATAL_FAILURE(ScanTaken(sold, checked, "sold_code"));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Exchanged(2, "answer"); }, "return_contacts"));
    EXPECT_EQ(0, OismStatus(2)) << "code A checked for its return";
    EXPECT_FALSE(Exchanged(3, "hdr")) << "one check for the return";
    ASSERT_NO_FATAL_FAILURE(Send(kEnter, "return_opened", [&] { return !Fields(0x10, from).empty(); }));
    ASSERT_TRUE(kit.WaitFor([&] { return !Fields(0x12, from).empty(); }, 90000, "the return's total")) << kit.LastError();
    ASSERT_TRUE(kit.Settle("", kQuietMs, 30000)) << kit.LastError();
    Shot("return_payment");
    ASSERT_TRUE(kit.Key(kEnter));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return tsupport::ReadFile(Orders(order)).find("state=\"partrev\"") != std::string::npos; }, "returned",
        90000));

    // On the wire of the return: A alone, checked and handed over as a unit
    // returned.
    std::vector<std::vector<std::string>> checks = Fields(0x26, from), transfers = Fields(0x21, from);
    ASSERT_EQ(1u, checks.size());
    ASSERT_LE(2u, checks[0].size());
    EXPECT_EQ(tsupport::HexOf(sold), checks[0][1]);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_LE(6u, transfers[0].size());
    EXPECT_EQ(tsupport::HexOf(sold), transfers[0][1]);
    EXPECT_EQ("03", transfers[0][5]);
    // The order: the return's milk holds A; B is nowhere.
    const std::string file = tsupport::ReadFile(Orders(order));
    const size_t ret = file.rfind("<cheque");
    ASSERT_NE(std::string::npos, ret) << file;
    EXPECT_NE(std::string::npos, file.find("markcode=\"010460000002002021sAMPLE5003mk1", ret)) << file;
    EXPECT_EQ(std::string::npos, file.find("sAMPLE5003mk2")) << file;
}

} // namespace
