// The delivery agent's whole day on the terminal as shipped: the root of
// scripts/make-root with the sample settings, users, menus, templates, theme and
// goods catalogue, the sample back office (the back-office kit over http, seeded by
// scripts/seed-backoffice), the OFD test server and the fake bank application, the
// real cashapp binary and the emulator, driven only through the keypad FIFO and the
// camera scanner's feed:
//
//   СЕРВИС -> СВЯЗЬ -> PING over the wired link (the administrator); ОБМЕН (the
//   cashier logs in) -> ЗАГРУЗКА МЛ 101; МАРШРУТ opens the shift; order 5001 opened
//   by its scanned barcode and paid in cash; ПРОДАЖА: a free cheque of one
//   catalogue item paid by card through the fake bank; СМЕНА: X report, cash in,
//   Z report with the report upload.
//
// Checked afterwards: the emulator's document journal (every document once), the
// printed receipts (each QR code, read by zbarimg, carries the controller's fn, fd
// and fp), the order files and registry, the back office's uploads, the OFD queue.
// Each screen is captured in build/test/shipped_captures/ for people to look at.
#include "app_kit.h"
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

std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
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

class ShippedDay : public ::testing::Test {
protected:
    void SetUp() override {
        // The back office (http only) and the OFD server, on ports of their own.
        base = kit.Root() + ".peers";
        tsupport::Shell("rm -rf '" + base + "'; mkdir -p '" + base + "/ofd'");
        int status = -1;
        std::string out = tsupport::Shell("bash '" + AppKit::SourcePath("tests/support/backoffice.sh") +
                                              "' start-http '" + base + "/bo' 2>&1",
                                          &status);
        ASSERT_EQ(0, status) << out;
        boStarted = true;
        const std::string state = tsupport::ReadFile(base + "/bo/state");
        boPort = Value(state, "HTTP_PORT");
        boFolder = Value(state, "WWW_BO");
        ASSERT_FALSE(boPort.empty()) << state;
        ofdPid = atoi(tsupport::Shell("setsid /usr/bin/python3 '" + AppKit::SourcePath("tests/app_fiscal/ofd_server.py") +
                                      "' --dir '" + base + "/ofd' >'" + base + "/ofd.log' 2>&1 & echo $!")
                          .c_str());
        ASSERT_GT(ofdPid, 0);
        ASSERT_TRUE(kit.WaitFor([&] { return !tsupport::ReadFile(base + "/ofd/port").empty(); }, 10000, "OFD port"));
        const std::string ofdPort = Trimmed(tsupport::ReadFile(base + "/ofd/port"));

        ASSERT_TRUE(kit.MakeRoot({"--copy-res", "--port", "backoffice=" + boPort, "--port", "ofd=" + ofdPort}))
            << kit.LastError();
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        serial = kit.EmulatorValue("serial");
        serial.erase(0, serial.find_first_not_of('0'));
        ASSERT_FALSE(serial.empty());
        out = tsupport::Shell("'" + AppKit::SourcePath("scripts/seed-backoffice") + "' '" + boFolder + "' " + serial +
                                  " 2>&1",
                              &status);
        ASSERT_EQ(0, status) << out;
        ASSERT_TRUE(kit.StartApp()) << kit.LastError();
        ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError();
        ASSERT_TRUE(kit.Settle()) << kit.LastError();
        shots = AppKit::BuildPath("shipped_captures");
        mkdir(shots.c_str(), 0755);
        Shot("main_menu");
        mainMenu = Header(kit.Screen());
        ASSERT_FALSE(mainMenu.empty());
    }
    void TearDown() override {
        if (HasFailure()) {
            Shot("failure");
            std::cerr << "cashapp's output:\n" << kit.AppLog() << "\n";
        }
        kit.Stop();
        if (ofdPid > 0) kill(ofdPid, SIGTERM);
        if (boStarted)
            tsupport::Shell("bash '" + AppKit::SourcePath("tests/support/backoffice.sh") + "' stop '" + base +
                            "/bo' >/dev/null 2>&1");
    }
    static std::string Value(const std::string& state, const std::string& key) {
        std::istringstream in(state);
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        return "";
    }
    void Shot(const std::string& name) {
        char n[16];
        snprintf(n, sizeof n, "%02d_", ++shot);
        kit.Capture(shots + "/" + n + name + ".png");
    }
    // A key that must change the screen, which then settles; captured as name.
    void Press(int key, const std::string& name) {
        ASSERT_TRUE(kit.Settle("", kQuietMs)) << name << ": " << kit.LastError();
        ASSERT_TRUE(kit.Press(key, kQuietMs)) << name << ": " << kit.LastError();
        Shot(name);
    }
    // Waits for what a long step leaves behind, then for the screen to settle.
    void Await(const std::function<bool()>& cond, const std::string& what, int timeoutMs = 60000) {
        ASSERT_TRUE(kit.WaitFor(cond, timeoutMs, what)) << kit.LastError();
        ASSERT_TRUE(kit.Settle("", kQuietMs)) << what << ": " << kit.LastError();
        Shot(what);
    }
    // The login of a protected menu entry: login, Enter, password, Enter.
    void LogIn(const std::string& login, const std::string& password, const std::string& name) {
        ASSERT_TRUE(kit.Letters(login)) << kit.LastError();
        ASSERT_TRUE(kit.Settle()) << kit.LastError();
        Shot(name + "_login");
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, name + "_password"));
        ASSERT_TRUE(kit.Digits(password)) << kit.LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, name));
    }
    int OfdExchanges() const { return CountFiles(base + "/ofd", ".answer"); }
    // Links brought up on the simulated network so far.
    int Links() const {
        const std::string log = tsupport::ReadFile(kit.Host("/.host/network.log"));
        int n = 0;
        for (size_t at = log.find("OsNetGetConfig(2) = 0"); at != std::string::npos;
             at = log.find("OsNetGetConfig(2) = 0", at + 1))
            n++;
        return n;
    }
    static constexpr int kQuietMs = 1200;
    // The form's title bar, below the 36-pixel status line; the list rows under
    // it change as orders are paid.
    static std::string Header(const std::string& screen) {
        const size_t row = 240 * 4, top = 38, rows = 22;
        return screen.size() >= (top + rows) * row ? screen.substr(top * row, rows * row) : "";
    }
    // Leaving a mode stops its threads first: the main menu is back when its header is.
    void BackAtMainMenu(const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(
            Await([&] { return Header(kit.Screen()) == mainMenu; }, name, 30000));
    }
    std::string mainMenu;
    std::string Orders(const std::string& name) const { return kit.DataDir() + "/orders/" + name; }
    std::string Office(const std::string& name) const { return boFolder + "/terminal/" + name; }

    AppKit kit{"day"};
    std::string base, boPort, boFolder, serial, shots;
    bool boStarted = false;
    pid_t ofdPid = -1;
    int shot = 0;
};

const int D1 = DigitKey('1'), D2 = DigitKey('2'), D3 = DigitKey('3'),
          D4 = DigitKey('4'), D5 = DigitKey('5'), D6 = DigitKey('6');
const int ENTER = kEnter, CANCEL = kCancel;

TEST_F(ShippedDay, TheAgentsWholeDay) {
    // The morning: СЕРВИС (the administrator) -> СВЯЗЬ -> PING; the wired link comes
    // up on the simulated network and the loopback answers.
    ASSERT_NO_FATAL_FAILURE(Press(D6, "service_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("admin", "314159", "service_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(D3, "connections"));
    ASSERT_NO_FATAL_FAILURE(Press(D5, "ping_address"));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return tsupport::ReadFile(kit.Host("/.host/ping.log")).find("127.0.0.1") != std::string::npos; },
        "ping_done", 30000));
    EXPECT_EQ(1, Links());
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "connections_after_ping"));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "service_menu_after_ping"));
    ASSERT_TRUE(kit.Key(CANCEL));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_service"));

    // ОБМЕН asks the cashier to log in; ЗАГРУЗКА МЛ loads route sheet 101.
    ASSERT_NO_FATAL_FAILURE(Press(D3, "exchange_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "exchange_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "route_sheet_number"));
    ASSERT_TRUE(kit.Digits("101"));
    ASSERT_TRUE(kit.Key(ENTER));
    const std::string order = serial + "-101-5001.xml";
    ASSERT_NO_FATAL_FAILURE(Await([&] { return !tsupport::ReadFile(Orders("r.xml")).empty(); }, "route_sheet_loaded"));
    ASSERT_NE(std::string::npos, tsupport::ReadFile(Orders(order)).find("order_num=\"5001\""));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_exchange"));

    // МАРШРУТ opens the shift; its report goes to the OFD at once (the exchange's
    // box closes by itself), the link comes up and the orders are listed.
    const int links = Links();
    ASSERT_TRUE(kit.Key(D1));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return OfdExchanges() >= 1 && Links() > links; }, "orders_list"));
    const std::string ordersList = Header(kit.Screen());
    // The camera drops what it sees in its first second after it is switched on.
    usleep(1500000);
    const std::string list = kit.Screen();
    kit.Scan("4600000050011");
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
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "leave_orders"));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_orders"));

    // ПРОДАЖА: a free cheque of one catalogue item, paid by card.
    ASSERT_NO_FATAL_FAILURE(Press(D2, "no_cheques_yet"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "catalogue"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "catalogue_drinks"));
    ASSERT_NO_FATAL_FAILURE(Press(D1, "add_water"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "free_cheque"));
    const std::string chequeMenu = Header(kit.Screen());
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "free_cheque_contacts"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "free_cheque_payment_kinds"));
    ASSERT_NO_FATAL_FAILURE(Press(D2, "card_amount"));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return tsupport::ReadFile(kit.Host("/.host/sber/calls")).find("1\t4550\n") != std::string::npos; },
        "card_approved"));
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "card_slip_taken"));
    // The cheque list: its header is the only one of the mode not seen yet; the
    // OFD's box and the end of its thread come first.
    ASSERT_NO_FATAL_FAILURE(Await([&] { return OfdExchanges() >= 3; }, "free_cheque_paid_ofd"));
    ASSERT_TRUE(kit.Settle("", 5000)) << kit.LastError();
    Shot("cheques_list");
    ASSERT_NE(chequeMenu, Header(kit.Screen()));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "leave_cheques"));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_cheques"));

    // СМЕНА (log in again): X report, cash in of 500.00, Z report with the upload.
    ASSERT_NO_FATAL_FAILURE(Press(D4, "shift_asks_login"));
    ASSERT_NO_FATAL_FAILURE(LogIn("cashier", "1111", "shift_menu"));
    const std::string shiftMenu = Header(kit.Screen());
    int pages = kit.Pages();
    ASSERT_TRUE(kit.Key(D1));
    ASSERT_NO_FATAL_FAILURE(
        Await([&] { return kit.Pages() > pages && Header(kit.Screen()) == shiftMenu; }, "x_report"));
    ASSERT_NO_FATAL_FAILURE(Press(D2, "cash_box"));
    const std::string cashBox = Header(kit.Screen());
    ASSERT_NO_FATAL_FAILURE(Press(ENTER, "cash_in"));
    ASSERT_TRUE(kit.Digits("50000"));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(Await(
        [&] { return kit.EmulatorValue("cash_in_total") == "50000" && Header(kit.Screen()) == cashBox; },
        "cash_in_done"));
    ASSERT_NO_FATAL_FAILURE(Press(CANCEL, "shift_menu_after_cash_in"));
    ASSERT_NO_FATAL_FAILURE(Press(D3, "unprocessed_orders"));
    ASSERT_TRUE(kit.Key(ENTER));
    const std::string report = Office("reports/" + serial + "-101.xml");
    ASSERT_NO_FATAL_FAILURE(
        Await([&] { return OfdExchanges() >= 4 && !tsupport::ReadFile(report).empty(); }, "z_report_uploaded", 90000));
    ASSERT_TRUE(kit.Key(ENTER));
    ASSERT_NO_FATAL_FAILURE(Await([&] { return Header(kit.Screen()) == shiftMenu; }, "shift_menu_after_z"));
    ASSERT_TRUE(kit.Key(CANCEL));
    ASSERT_NO_FATAL_FAILURE(BackAtMainMenu("main_menu_after_shift"));

    // ---- what the day left behind
    // The journal: registration, shift opening, two sales, shift closing; each once.
    const std::vector<tsupport::EmuDocument> journal = kit.Journal();
    std::vector<unsigned> kinds;
    std::map<unsigned, tsupport::EmuDocument> byNumber;
    for (const auto& d : journal) {
        kinds.push_back(d.type);
        EXPECT_TRUE(byNumber.emplace(d.number, d).second) << "document " << d.number << " twice";
        EXPECT_NE(0u, d.fp) << "document " << d.number;
    }
    EXPECT_EQ((std::vector<unsigned>{1, 2, 3, 3, 5}), kinds);
    ASSERT_EQ(5u, journal.size());
    EXPECT_EQ(36700, journal[2].sum);
    EXPECT_EQ(4550, journal[3].sum);
    // Every document reached the OFD.
    EXPECT_EQ("0", kit.EmulatorValue("wait_docs"));
    EXPECT_EQ(4, OfdExchanges());

    // The printed receipts: one QR code each, with the controller's fn, fd and fp.
    const std::string fn = kit.EmulatorValue("fn_number");
    std::vector<std::map<std::string, std::string>> codes;
    for (int p = 1; p <= kit.Pages(); p++) {
        std::string qr = Trimmed(tsupport::Shell("/usr/bin/zbarimg -q --raw '" + kit.PagePath(p, "png") + "' 2>/dev/null"));
        if (!qr.empty()) codes.push_back(QrFields(qr));
    }
    ASSERT_EQ(2u, codes.size());
    const char* sums[] = {"367.00", "45.50"};
    for (size_t i = 0; i < codes.size(); i++) {
        auto& q = codes[i];
        EXPECT_EQ(fn, q["fn"]);
        const tsupport::EmuDocument& d = journal[2 + i];
        EXPECT_EQ(std::to_string(d.number), q["i"]);
        EXPECT_EQ(std::to_string(d.fp), q["fp"]);
        EXPECT_EQ(sums[i], q["s"]);
        EXPECT_EQ("1", q["n"]);
    }

    // The report package on the back office: the closed registry with the Z report's
    // fd and fp, order 5001 paid with its cheque, the other two cancelled at the
    // close, the free cheque paid by card (the upload then empties the work
    // directory); the background upload went to its own folder.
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
    EXPECT_NE(std::string::npos, head.find("fp=\"" + std::to_string(journal[4].fp) + "\"")) << head;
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
    EXPECT_NE(std::string::npos, free.find("state=\"paid\"")) << free;
    EXPECT_NE(std::string::npos, free.find("fp=\"" + std::to_string(journal[3].fp) + "\"")) << free;
    EXPECT_NE(std::string::npos, free.find("<payments><item type=\"2\"")) << free;
    EXPECT_FALSE(tsupport::ReadFile(Office("back/" + serial + "-101.xml")).empty());
    EXPECT_EQ("50000", kit.EmulatorValue("cash_in_total"));
}

} // namespace
