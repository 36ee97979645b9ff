// The delivery agent's whole day on the terminal as shipped: the root of
// scripts/make-root with the sample settings, users, menus, templates, theme and
// goods catalogue, the sample back office (the back-office kit over http, seeded by
// scripts/seed-backoffice), the OFD and OISM test servers and the fake bank
// application, the real cashapp binary and the emulator, driven only through the
// keypad FIFO and the camera scanner's feed:
//
//   СЕРВИС -> СВЯЗЬ -> PING over the wired link (the administrator); ОБМЕН (the
//   cashier logs in, as for every entry below) -> ЗАГРУЗКА МЛ 101; МАРШРУТ opens
//   the shift; order 5001 opened by its scanned barcode and paid in cash, order
//   5002 cancelled; ПРОДАЖА: a free cheque of one catalogue item paid by card
//   through the fake bank and returned; СМЕНА: X report, cash in, Z report with
//   the report upload.
//
// Checked afterwards: the emulator's document journal (every document once), the
// cashier named on the printed shift opening and receipts, the printed receipts'
// QR codes (read by zbarimg, each carries the controller's fn, fd and fp), the
// order files and registry, the back office's uploads, the OFD queue.
// A second case pays the marked order 5003, its marking code checked online.
// Each screen is captured in build/test/shipped_captures/ for people to look at.
//
// The day runs in its stages, one test each (CTest runs them in order:
// tests/app_shipped/CMakeLists.txt): each stage ends at the main menu, stops the
// program and the emulator and saves the terminal's root (the controller's state
// and print log are in it), the back office's folder and the OFD's count of
// exchanges in build/test/shipped_day/<stage>; the next stage starts the peers
// afresh, puts that back, points the settings at the new peers' ports and starts
// the program on it, as after the terminal was switched off and on.
#include "shipped_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>

namespace {

using tsupport::AppKit;
using namespace tsupport::keys;

using shipped::Trimmed;

// The value a printed line gives after its label ("КАССИР      Кассир"); "" when
// no line has the label.
std::string PrintedValue(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return "";
    const size_t end = text.find('\n', at);
    std::string value = text.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size());
    value.erase(0, value.find_first_not_of(' '));
    return Trimmed(value);
}

// "key=value&..." of a receipt's QR code.
std::map<std::string, std::string> QrFields(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        size_t eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return out;
}

int CountFiles(const std::string& dir, const std::string& suffix) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                n++;
        }
        closedir(d);
    }
    return n;
}

// The saved end of each stage.
std::string SavedStage(const std::string& stage) { return AppKit::BuildPath("shipped_day/" + stage); }

// The back office (http only), the OFD and the marking system, on ports of their own.
class ShippedDay : public shipped::PeersTest {
protected:
    ShippedDay() : PeersTest("day", "", true) {}

    // The first stage: a fresh root of make-root and the seeded back office.
    void Begin() {
        ASSERT_TRUE(kit.MakeRoot({"--copy-res", "--port", "backoffice=" + office.httpPort, "--port", "ofd=" + ofdPort,
                                  "--port", "oism=" + oismPort}))
            << kit.LastError();
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        ASSERT_TRUE(office.Seed(kit, &serial));
        ASSERT_NO_FATAL_FAILURE(StartApp());
    }
    // A later stage: from where `stage` ended.
    void Begin(const std::string& stage) {
        const std::string saved = SavedStage(stage);
        const std::string state = tsupport::ReadFile(saved + "/state");
        ASSERT_FALSE(state.empty()) << "stage " << stage << " saved nothing in " << saved
                                    << ": run the day with ctest (-R ShippedDay), which runs the stages in order";
        int status = -1;
        tsupport::Shell("rm -rf '" + kit.Root() + "' && cp -a '" + saved + "/root' '" + kit.Root() + "' && cp -a '" +
                            saved + "/bo/.' '" + office.folder + "/'",
                        &status);
        ASSERT_EQ(0, status) << "could not put back the saved stage " << stage;
        serial = shipped::StateValue(state, "serial");
        ofdBefore = atoi(shipped::StateValue(state, "ofd_exchanges").c_str());
        // The settings name the peers of the saved day: this run's take their place.
        const std::string settings = kit.DataDir() + "/settings.xml";
        for (const auto& peer : {std::make_pair(std::string("backoffice"), office.httpPort),
                                 std::make_pair(std::string("ofd"), ofdPort), std::make_pair(std::string("oism"), oismPort)}) {
            const std::string old = shipped::StateValue(state, peer.first);
            ASSERT_FALSE(old.empty()) << peer.first;
            tsupport::Shell("sed -i 's/127\\.0\\.0\\.1:" + old + "\\b/127.0.0.1:" + peer.second + "/g; s/port=\"" +
                                old + "\"/port=\"" + peer.second + "\"/g' '" + settings + "'",
                            &status);
            ASSERT_EQ(0, status);
        }
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        ASSERT_NO_FATAL_FAILURE(StartApp());
    }
    // The stage ended at the main menu: the program and the emulator stop, and
    // what the next stage starts from is saved (whole, or not at all).
    void Save(const std::string& stage) {
        if (HasFailure()) return;
        kit.Stop();
        const std::string saved = SavedStage(stage), part = saved + ".part";
        tsupport::Shell("mkdir -p '" + AppKit::BuildPath("shipped_day") + "'; rm -rf '" + part + "' '" + saved + "'");
        int status = -1;
        tsupport::Shell("mkdir -p '" + part + "/bo' && cp -a '" + kit.Root() + "' '" + part + "/root' && cp -a '" +
                            office.folder + "/.' '" + part + "/bo/'",
                        &status);
        ASSERT_EQ(0, status) << "could not save stage " << stage;
        ASSERT_TRUE(tsupport::WriteFile(part + "/state", "serial=" + serial + "\nbackoffice=" + office.httpPort +
                                                             "\nofd=" + ofdPort + "\noism=" + oismPort +
                                                             "\nofd_exchanges=" + std::to_string(OfdExchanges()) +
                                                             "\n"));
        ASSERT_EQ(0, rename(part.c_str(), saved.c_str()));
    }
    void StartApp() {
        // The slip of a card payment or refund of the whole sum stays after it was
        // printed, and a start that finds it asks whether to print it again: not
        // again (ОТМЕНА).
        struct stat slip;
        const bool keptSlip = stat(kit.Host("/data/tmp/check.bmp").c_str(), &slip) == 0 && slip.st_size > 62;
        ASSERT_TRUE(kit.StartApp()) << kit.LastError();
        if (keptSlip) {
            ASSERT_TRUE(kit.WaitLog("start-up step 12", 60000)) << kit.LastError();
            ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
            Shot("kept_slip_asks");
            ASSERT_TRUE(kit.PressTaken(kCancel, shipped::ScreenCheck())) << kit.LastError();
        }
        ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError();
        ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
        Shot("main_menu");
        mainMenu = Header(kit.Screen());
        ASSERT_FALSE(mainMenu.empty());
    }
    // A key that opens another screen: done once the title bar is neither the one
    // before the key nor one of `passing` (shown on the way: a menu's selection
    // moves before its form opens, which takes a while on a busy machine), and
    // the screen settled; *title is then the new screen's title bar.
    void Open(int key, const std::string& name, std::string* title, const std::vector<std::string>& passing = {}) {
        const std::string before = Header(kit.Screen());
        auto opened = [&] {
            const std::string now = Header(kit.Screen());
            if (now.empty() || now == before) return false;
            for (const std::string& p : passing)
                if (now == p) return false;
            return true;
        };
        ASSERT_NO_FATAL_FAILURE(Send(key, name + "_asked", opened));
        ASSERT_NO_FATAL_FAILURE(Await(opened, name, 30000));
        *title = Header(kit.Screen());
    }
    // The login of a protected menu entry: login, Enter, password, Enter. The
    // last Enter starts a long step when `sign` (what the step leaves behind) is
    // given: the caller waits for it. With `title`, the last Enter opens a screen
    // of its own (the main menu may show on the way) and *title is its title bar.
    void LogIn(const std::string& login, const std::string& password, const std::string& name,
               const std::function<bool()>& sign = nullptr, std::string* title = nullptr) {
        ASSERT_TRUE(kit.Letters(login)) << kit.LastError();
        ASSERT_TRUE(kit.WaitReady(30000, 400)) << kit.LastError();
        Shot(name + "_login");
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, name + "_password"));
        ASSERT_TRUE(kit.Digits(password)) << kit.LastError();
        if (sign) ASSERT_NO_FATAL_FAILURE(Send(kEnter, name, sign));
        else if (title) ASSERT_NO_FATAL_FAILURE(Open(kEnter, name, title, {mainMenu}));
        else ASSERT_NO_FATAL_FAILURE(Press(kEnter, name));
    }
    // The OFD's exchanges of the day: those of the stages before and this run's.
    int OfdExchanges() const { return ofdBefore + CountFiles(base + "/ofd", ".answer"); }
    // Links brought up on the simulated network so far.
    int Links() const {
        const std::string log = tsupport::ReadFile(kit.Host("/.host/network.log"));
        int n = 0;
        for (size_t at = log.find("OsNetGetConfig(2) = 0"); at != std::string::npos;
             at = log.find("OsNetGetConfig(2) = 0", at + 1))
            n++;
        return n;
    }
    // Longer than a timed box stays (the OFD exchange's end: 3 s).
    static constexpr int kBoxGoneMs = 3500;
    // Leaving a mode stops its threads first: the main menu is back when its header is.
    std::function<bool()> AtMainMenu() {
        return [this] { return Header(kit.Screen()) == mainMenu; };
    }
    void BackAtMainMenu(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(
            Await([&] { return Header(kit.Screen()) == mainMenu; }, name, 30000));
    }
    std::string Office(const std::string& name) const { return office.folder + "/terminal/" + name; }

    int ofdBefore = 0;
};

const int D1 = DigitKey('1'), D2 = DigitKey('2'), D3 = DigitKey('3'),
          D4 = DigitKey('4'), D5 = DigitKey('5'), D6 = DigitKey('6');
const int ENTER = kEnter, CANCEL = kCancel;

TEST_F(ShippedDay, TheMorningPing) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    // The morning: СЕРВИС (the administrator) -> СВЯЗЬ -> PING; the wired link comes
    // up on the simulated network and the loopback answers.
    ASSERT_NO_FATAL_FAILURE(Press(D6, "service_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("admin", "314159", "service_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(D3, "connections"));
    ASSERT_NO_FATAL_FAILURE(Press(D5, "ping_address"));
    auto pinged = [&] {
        return tsupport::ReadFile(kit.Host("/.host/ping.log")).find("127.0.0.1") != std::string::npos;
    };
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "ping", pinged));
    ASSERT_NO_FATAL_FAILURE(Await(pinged, "ping_done", 30000));
    EXPECT_EQ(1, Links());
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "connections_after_ping"));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "service_menu_after_ping"));
    ASSERT_NO_FATAL_FAILURE(Send(CANCEL, "leave_service", AtMainMenu()));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_service"));
    Save("TheMorningPing");
}

TEST_F(ShippedDay, TheRouteSheetLoad) {
    ASSERT_NO_FATAL_FAILURE(Begin("TheMorningPing"));

    // ОБМЕН asks the cashier to log in; ЗАГРУЗКА МЛ loads route sheet 101.
    ASSERT_NO_FATAL_FAILURE(Press(D3, "exchange_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "exchange_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "route_sheet_number"));
    ASSERT_TRUE(kit.Digits("101"));
    const std::string order = serial + "-101-5001.xml";
    auto loaded = [&] { return !tsupport::ReadFile(Orders("r.xml")).empty(); };
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "load_route_sheet", loaded));
    ASSERT_NO_FATAL_FAILURE(Await(loaded, "route_sheet_loaded"));
    ASSERT_NE(std::string::npos, tsupport::ReadFile(Orders(order)).find("order_num=\"5001\""));
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "route_sheet_loaded_ok", AtMainMenu()));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_exchange"));
    Save("TheRouteSheetLoad");
}

TEST_F(ShippedDay, TheOrdersPaidAndCancelled) {
    ASSERT_NO_FATAL_FAILURE(Begin("TheRouteSheetLoad"));
    const std::string order = serial + "-101-5001.xml";

    // МАРШРУТ asks the cashier to log in and opens the shift; its report goes to
    // the OFD at once (the exchange's box closes by itself), the link comes up and
    // the orders are listed.
    const int links = Links();
    auto listed = [&] { return OfdExchanges() >= 1 && Links() > links; };
    ASSERT_NO_FATAL_FAILURE(Press(D1, "route_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "route", listed));
    ASSERT_NO_FATAL_FAILURE(Await(listed, "orders_list"));
    // The OFD's "ОБМЕН ЗАВЕРШЕН" box stays 3 s over the list: the list is what
    // stays still longer than that.
    ASSERT_TRUE(kit.Settle("", kBoxGoneMs)) << kit.LastError();
    const std::string ordersList = Header(kit.Screen());
    // The camera drops what it sees in its first second after it is switched on.
    // The code is taken once another screen's title shows (the order, or the age
    // check before it): the list itself may be drawn again meanwhile.
    const std::string list = kit.Screen();
    ASSERT_NO_FATAL_FAILURE(ScanTaken("4600000050010", [&] { return Header(kit.Screen()) != ordersList; }, "order_5001_scanned"));
    ASSERT_TRUE(kit.Settle(list, kQuietMs)) << kit.LastError();
    Shot("order_5001");
    // ОПЛАТА, the buyer's contacts, НАЛИЧНЫЕ, the amount: typed at an agent's
    // pace, without waiting for each screen; the keys typed while the receipt
    // is prepared wait for the screens they are meant for.
    ASSERT_TRUE(kit.Keys({ENTER, ENTER, D1, ENTER}, 300)) << kit.LastError();
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return OfdExchanges() >= 2 && Header(kit.Screen()) == ordersList; }, "orders_list_after_payment"));
    ASSERT_NE(std::string::npos, tsupport::ReadFile(Orders(order)).find("state=\"paid\""))
        << tsupport::ReadFile(Orders(order));
    // Order 5002 is cancelled: chosen in the list of the orders still to do (its
    // first row, selected), ОТМЕНА (the cashier's right), confirmed, the message read.
    const std::string cancelled = serial + "-101-5002.xml";
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "order_5002"));
    ASSERT_NO_FATAL_FAILURE(Press(D4, "cancel_5002_asks"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "cancel_5002_done"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(Orders(cancelled)).find("state=\"cancel\""))
        << tsupport::ReadFile(Orders(cancelled));
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "cancel_5002_ok", [&] { return Header(kit.Screen()) == ordersList; }));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Header(kit.Screen()) == ordersList; }, "orders_list_after_cancel"));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "leave_orders"));
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "leave_orders_ok", AtMainMenu()));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_orders"));
    Save("TheOrdersPaidAndCancelled");
}

TEST_F(ShippedDay, TheCardSaleReturned) {
    ASSERT_NO_FATAL_FAILURE(Begin("TheOrdersPaidAndCancelled"));

    // ПРОДАЖА (the login again): a free cheque of one catalogue item, paid by card.
    ASSERT_NO_FATAL_FAILURE(Press(D2, "sale_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "no_cheques_yet"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "catalogue"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "catalogue_drinks"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "add_water"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "free_cheque"));
    const std::string chequeMenu = Header(kit.Screen());
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "free_cheque_contacts"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "free_cheque_payment_kinds"));
    ASSERT_NO_FATAL_FAILURE(Press(D2, "card_amount"));
    auto approved = [&] {
        return tsupport::ReadFile(kit.Host("/.host/sber/calls")).find("1\t4550\t/q=") != std::string::npos;
    };
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "pay_card", approved));
    ASSERT_NO_FATAL_FAILURE(Await(approved, "card_approved"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "card_slip_taken"));
    // The cheque list: its header is the only one of the mode not seen yet; the
    // OFD's box and the end of its thread come first.
    ASSERT_NO_FATAL_FAILURE(Await([&] { return OfdExchanges() >= 3; }, "free_cheque_paid_ofd"));
    ASSERT_TRUE(kit.Settle("", 5000)) << kit.LastError();
    Shot("cheques_list");
    const std::string chequesList = Header(kit.Screen());
    ASSERT_NE(chequeMenu, chequesList);
    // The buyer brings the water back: the paid cheque, ВОЗВРАТ (the cashier's
    // right), confirmed, the contacts, the return's dialog; the card is refunded.
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "paid_cheque"));
    ASSERT_NO_FATAL_FAILURE(Press(D3, "return_asks"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "return_contacts"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "return_dialog"));
    auto refunded = [&] {
        return tsupport::ReadFile(kit.Host("/.host/sber/calls")).find("3\t4550\t") != std::string::npos;
    };
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "refund_card", refunded));
    ASSERT_NO_FATAL_FAILURE(Await(refunded, "card_refunded"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "refund_slip_taken"));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return OfdExchanges() >= 4 && Header(kit.Screen()) == chequesList; },
                                  "cheques_list_after_return"));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "leave_cheques"));
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "leave_cheques_ok", AtMainMenu()));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_cheques"));
    Save("TheCardSaleReturned");
}

// The evening's stage, and what the whole day left behind.
TEST_F(ShippedDay, TheShiftClosedAndUploaded) {
    ASSERT_NO_FATAL_FAILURE(Begin("TheCardSaleReturned"));
    const std::string order = serial + "-101-5001.xml";

    // СМЕНА (log in again): X report, cash in of 500.00, Z report with the upload.
    ASSERT_NO_FATAL_FAILURE(Press(D4, "shift_asks_login"));
    std::string shiftMenu, cashBox, cashInForm;
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "shift_menu", nullptr, &shiftMenu));
    int pages = kit.Pages();
    ASSERT_NO_FATAL_FAILURE(Send(D1, "x_report_asked", [&] { return kit.Pages() > pages; }));
    ASSERT_NO_FATAL_FAILURE(
        Await([&] { return kit.Pages() > pages && Header(kit.Screen()) == shiftMenu; }, "x_report"));
    ASSERT_NO_FATAL_FAILURE(Open(D2, "cash_box", &cashBox));
    ASSERT_NO_FATAL_FAILURE(Open(ENTER, "cash_in", &cashInForm));
    ASSERT_TRUE(kit.Digits("50000"));
    auto cashIn = [&] { return kit.EmulatorValue("cash_in_total") == "50000"; };
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "cash_in_sum", cashIn));
    ASSERT_NO_FATAL_FAILURE(
        Await([&] { return cashIn() && Header(kit.Screen()) == cashBox; }, "cash_in_done"));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "shift_menu_after_cash_in"));
    ASSERT_NO_FATAL_FAILURE(Press(D3, "unprocessed_orders"));
    const std::string report = Office("reports/" + serial + "-101.xml");
    const size_t documents = kit.Journal().size();
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "z_report", [&] { return kit.Journal().size() > documents; }));
    ASSERT_NO_FATAL_FAILURE(
        Await([&] { return OfdExchanges() >= 5 && !tsupport::ReadFile(report).empty(); }, "z_report_uploaded", 90000));
    auto atShiftMenu = [&] { return Header(kit.Screen()) == shiftMenu; };
    ASSERT_NO_FATAL_FAILURE(Send(ENTER, "z_report_uploaded_ok", atShiftMenu));
    ASSERT_NO_FATAL_FAILURE(Await(atShiftMenu, "shift_menu_after_z"));
    ASSERT_NO_FATAL_FAILURE(Send(CANCEL, "leave_shift", AtMainMenu()));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_shift"));

    // ---- what the day left behind
    // The journal: registration, shift opening, two sales, the return, shift
    // closing; each once.
    const std::vector<tsupport::EmuDocument> journal = kit.Journal();
    std::vector<unsigned> kinds;
    std::map<unsigned, tsupport::EmuDocument> byNumber;
    for (const auto& d : journal) {
        kinds.push_back(d.type);
        EXPECT_TRUE(byNumber.emplace(d.number, d).second) << "document " << d.number << " twice";
        EXPECT_NE(0u, d.fp) << "document " << d.number;
    }
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3, 3, 3, 5}), kinds);
    ASSERT_EQ(6u, journal.size());
    EXPECT_EQ(36700, journal[2].sum);
    EXPECT_EQ(4550, journal[3].sum);
    EXPECT_EQ(4550, journal[4].sum);
    EXPECT_EQ(1u, journal[3].op);
    EXPECT_EQ(2u, journal[4].op) << "the return of the sale";
    // Every document reached the OFD.
    EXPECT_EQ("0", kit.EmulatorValue("wait_docs"));
    EXPECT_EQ(5, OfdExchanges());

    // Each document the cashier made names her: the shift's opening report and
    // every receipt as the controller printed them (the name the program sent as
    // the cashier, tag 1021), and the receipts in the order files.
    int receiptsPrinted = 0, openingsPrinted = 0;
    for (const std::string& text : kit.PrintStreams()) {
        const bool receipt = text.find(u8"КАССОВЫЙ ЧЕК") != std::string::npos;
        const bool opening = text.find(u8"ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ") != std::string::npos;
        if (!receipt && !opening) continue;
        receiptsPrinted += receipt;
        openingsPrinted += opening;
        EXPECT_EQ(u8"Кассир", PrintedValue(text, u8"КАССИР")) << text;
    }
    EXPECT_EQ(3, receiptsPrinted);
    EXPECT_EQ(1, openingsPrinted);

    // The printed receipts: one QR code each, with the controller's fn, fd and fp.
    const std::string fn = kit.EmulatorValue("fn_number");
    std::vector<std::map<std::string, std::string>> codes;
    for (int p = 1; p <= kit.Pages(); p++) {
        std::string qr = Trimmed(tsupport::Shell("/usr/bin/zbarimg -q --raw '" + kit.PagePath(p, "png") + "' 2>/dev/null"));
        if (!qr.empty()) codes.push_back(QrFields(qr));
    }
    ASSERT_EQ(3u, codes.size());
    const char* sums[] = {"367.00", "45.50", "45.50"};
    const char* operations[] = {"1", "1", "2"};
    for (size_t i = 0; i < codes.size(); i++) {
        auto& q = codes[i];
        EXPECT_EQ(fn, q["fn"]);
        const tsupport::EmuDocument& d = journal[2 + i];
        EXPECT_EQ(std::to_string(d.number), q["i"]);
        EXPECT_EQ(std::to_string(d.fp), q["fp"]);
        EXPECT_EQ(sums[i], q["s"]);
        EXPECT_EQ(operations[i], q["n"]);
    }

    // The report package on the back office: the closed registry with the Z report's
    // fd and fp, order 5001 paid with its cheque, 5002 cancelled by hand and 5003
    // at the close, the free cheque paid by card and returned (the upload then
    // empties the work directory); the background upload went to its own folder.
    // Every cheque names the cashier who made it.
    const std::string package = tsupport::ReadFile(report);
    std::map<std::string, std::string> orders; // file name -> its order element
    for (size_t at = package.find("<order "); at != std::string::npos;) {
        size_t next = package.find("<order ", at + 1);
        std::string element = package.substr(at, next == std::string::npos ? std::string::npos : next - at);
        size_t f = element.find(" file=\"");
        if (f != std::string::npos) orders[element.substr(f + 7, element.find('"', f + 7) - f - 7)] = element;
        at = next;
    }
    const std::string head = package.substr(0, package.find("<order "));
    EXPECT_NE(std::string::npos, head.find("state=\"close\"")) << head;
    EXPECT_NE(std::string::npos, head.find("fp=\"" + std::to_string(journal[5].fp) + "\"")) << head;
    ASSERT_EQ(4u, orders.size()) << package;
    const std::string paid = orders[order];
    EXPECT_NE(std::string::npos, paid.find("state=\"paid\"")) << paid;
    EXPECT_NE(std::string::npos, paid.find("<cheque type=\"sale\"")) << paid;
    EXPECT_NE(std::string::npos, paid.find("fp=\"" + std::to_string(journal[2].fp) + "\"")) << paid;
    for (const char* other : {"-101-5002.xml", "-101-5003.xml"})
        EXPECT_NE(std::string::npos, orders[serial + other].find("state=\"cancel\"")) << other;
    std::string free;
    for (auto& o : orders)
        if (o.first.compare(0, serial.size(), serial) != 0) free = o.second;
    EXPECT_NE(std::string::npos, free.find("fp=\"" + std::to_string(journal[3].fp) + "\"")) << free;
    EXPECT_NE(std::string::npos, free.find("<payments><item type=\"2\"")) << free;
    EXPECT_NE(std::string::npos, free.find("state=\"order\"")) << "returned whole, the cheque is open again: " << free;
    const size_t refund = free.find("<cheque type=\"reverse\"");
    ASSERT_NE(std::string::npos, refund) << free;
    EXPECT_NE(std::string::npos, free.find("fp=\"" + std::to_string(journal[4].fp) + "\"", refund)) << free;
    int cheques = 0;
    for (size_t at = package.find("<cheque "); at != std::string::npos; at = package.find("<cheque ", at + 1)) {
        const std::string tag = package.substr(at, package.find('>', at) - at);
        EXPECT_NE(std::string::npos, tag.find(" operator=\"cashier\"")) << tag;
        EXPECT_NE(std::string::npos, tag.find(u8" operator_name=\"Кассир\"")) << tag;
        cheques++;
    }
    EXPECT_EQ(3, cheques) << package;
    EXPECT_FALSE(tsupport::ReadFile(Office("back/" + serial + "-101.xml")).empty());
    EXPECT_EQ("50000", kit.EmulatorValue("cash_in_total"));
}

// Order 5003 of the README: the beer's age confirmed when the order opens, the
// milk's marking code scanned at the payment and checked online by the sample's
// OISM server at once; the paid order's line records that every check passed.
// It starts where the day's route sheet was loaded.
TEST_F(ShippedDay, MarkedGoodIsCheckedOnline) {
    ASSERT_NO_FATAL_FAILURE(Begin("TheRouteSheetLoad"));
    const std::string order = serial + "-101-5003.xml";
    ASSERT_FALSE(tsupport::ReadFile(Orders(order)).empty());
    ASSERT_NO_FATAL_FAILURE(Press(D1, "marks_route_asks_login"));
    auto listed = [&] { return OfdExchanges() >= 1; };
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "marks_route", listed));
    ASSERT_NO_FATAL_FAILURE(Await(listed, "marks_orders_list"));
    ASSERT_TRUE(kit.Settle("", kBoxGoneMs)) << kit.LastError(); // the OFD's box, as in the day
    const std::string ordersList = Header(kit.Screen());
    // Taken once another screen's title shows (the order, or the age check before
    // it): the list itself may be drawn again meanwhile.
    const std::string list = kit.Screen();
    ASSERT_NO_FATAL_FAILURE(ScanTaken("4600000050034", [&] { return Header(kit.Screen()) != ordersList; }, "order_5003_scanned"));
    ASSERT_TRUE(kit.Settle(list, kQuietMs)) << kit.LastError();
    Shot("marks_age_check");
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "marks_order_5003"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "marks_scan_the_mark"));
    // Taken once the mark's screen goes or its check reaches the OISM server.
    const std::string markScreen = kit.Body();
    auto checked = [&] { return CountFiles(base + "/oism", ".answer") >= 1; };
    ASSERT_NO_FATAL_FAILURE(ScanTaken("010460000002002021sAMPLE5003mk1\x1d" "93dGVz",
                                      [&] { return CountFiles(base + "/oism", ".hdr") >= 1 || kit.Body() != markScreen; },
                                      "marks_scanned"));
    ASSERT_NO_FATAL_FAILURE(Await(checked, "marks_buyer_contacts"));
    EXPECT_EQ(0, CountFiles(base + "/oism", ".bad"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "marks_payment_kinds"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "marks_cash_amount"));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return OfdExchanges() >= 2 && Header(kit.Screen()) == ordersList; }, "marks_orders_list_after_payment"));
    const std::string paid = tsupport::ReadFile(Orders(order));
    EXPECT_NE(std::string::npos, paid.find("state=\"paid\"")) << paid;
    const size_t milk = paid.find("markcode=\"010460000002002021sAMPLE5003mk1");
    ASSERT_NE(std::string::npos, milk) << paid;
    EXPECT_NE(std::string::npos, paid.find("statuskm=\"15\"", milk)) << paid;
}

} // namespace
