// Cancel during a transfer from a back office behind a dying link, on the terminal
// as shipped: the sample back office (the back-office kit over http, seeded by
// scripts/seed-backoffice) reached through the kit's slow door, which hands the
// route sheet's file over one byte a second (four minutes for the file, well past
// the read time-out's reach; the request's own deadline is the link's 45 s).
// ОБМЕН -> ЗАГРУЗКА МЛ 101 (the cashier logs in); once the file trickles, the
// agent presses Cancel: the transfer ends at once, the screen leaves it, and the
// terminal keeps nothing of the half-loaded route sheet.
// The same over the other protocols of the route-sheet entry, its URL changed in
// the shipped settings: FTP (the kit's pyftpdlib on the same seeded folder, its
// download of the route sheet slowed to a byte a second) and SFTP (a server whose
// key exchange comes a byte a second and never ends: the load holds at
// "ИНИЦИАЛИЗАЦИЯ SFTP СОЕДИНЕНИЯ").
#include "shipped_back_office.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>

namespace {

using tsupport::AppKit;
using namespace tsupport::keys;

class ShippedCancel : public ::testing::Test {
protected:
    void SetUp() override {
        base = kit.Root() + ".peers";
        tsupport::Shell("rm -rf '" + base + "'; mkdir -p '" + base + "'");
        ASSERT_TRUE(office.Start(base + "/bo"));
        ASSERT_FALSE(office.slowPort.empty());
        // The terminal knows the back office only through the slow door.
        ASSERT_TRUE(kit.MakeRoot({"--copy-res", "--port", "backoffice=" + office.slowPort})) << kit.LastError();
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        ASSERT_TRUE(office.Seed(kit, &serial));
        ASSERT_TRUE(tsupport::WriteFile(office.folder + "/terminal/slow.conf",
                                        "match=" + serial + "-101-r.xml\nstatus=200\ntrickle=body\ninterval=1\n"));
        shots = AppKit::BuildPath("shipped_captures");
        mkdir(shots.c_str(), 0755);
        ASSERT_TRUE(kit.StartApp()) << kit.LastError();
        ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError();
        ASSERT_TRUE(kit.Settle()) << kit.LastError();
    }
    void TearDown() override {
        if (HasFailure()) {
            Shot("failure");
            std::cerr << "cashapp's output:\n" << kit.AppLog() << "\nthe slow door:\n" << tsupport::ReadFile(office.slowLog);
        }
        kit.Stop();
        office.Stop();
    }
    void Shot(const std::string& name) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        kit.Capture(shots + "/cancel_" + test + "_" + name + ".png");
    }
    void Press(int key, const std::string& name) {
        ASSERT_TRUE(kit.Press(key, 1200, 15000, shipped::ScreenCheck())) << name << ": " << kit.LastError();
        Shot(name);
    }
    // The slow door's log holds this line.
    bool Logged(const std::string& line) const {
        return ("\n" + tsupport::ReadFile(peerLog.empty() ? office.slowLog : peerLog)).find("\n" + line) !=
               std::string::npos;
    }
    // ОБМЕН -> ЗАГРУЗКА МЛ 101 as the cashier, until `trickling` holds; then
    // Cancel, which must end the exchange (`gone`: the peer sees the terminal go)
    // and leave nothing of the route sheet.
    void LoadThenCancel(const std::function<bool()>& trickling, const std::function<bool()>& gone) {
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), "exchange_asks_login"));
        ASSERT_TRUE(kit.Letters("cashier")) << kit.LastError();
        ASSERT_TRUE(kit.Settle()) << kit.LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, "password"));
        ASSERT_TRUE(kit.Digits("1111")) << kit.LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, "exchange_menu"));
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('1'), "route_sheet_number"));
        ASSERT_TRUE(kit.Digits("101")) << kit.LastError();
        ASSERT_TRUE(kit.PressTaken(kEnter, shipped::ScreenCheck(trickling))) << kit.LastError();
        ASSERT_TRUE(kit.WaitFor(trickling, 60000, "the exchange trickles")) << kit.LastError();
        ASSERT_TRUE(kit.Settle("", 1200)) << kit.LastError();
        Shot("transfer");
        const std::string transfer = kit.Body();

        // Cancel: the peer sees the terminal go, long before the time-outs would
        // have ended the exchange.
        tsupport::KeyCheck cancel = shipped::ScreenCheck(gone);
        cancel.waitScreen = true; // the exchange's wait screen, whose Escape ends it
        auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(kit.PressTaken(kCancel, cancel)) << kit.LastError();
        // Well within the 45 s of the link's time-out.
        ASSERT_TRUE(kit.WaitFor(gone, 15000, "the exchange ends")) << kit.LastError();
        std::cout << "the exchange ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed)
                         .count()
                  << " ms after Cancel was pressed (its press taken included)\n";
        ASSERT_TRUE(kit.Settle("", 1200)) << kit.LastError();
        Shot("cancelled");
        EXPECT_NE(transfer, kit.Body()) << "the exchange still shows";

        // Nothing of route sheet 101 stays on the terminal.
        const std::string left = tsupport::Shell("ls -A '" + kit.DataDir() + "/orders' 2>/dev/null");
        EXPECT_EQ(std::string::npos, left.find("r.xml")) << left;
        EXPECT_EQ(std::string::npos, left.find("-101-")) << left;
    }

    AppKit kit{"cancel"};
    shipped::BackOffice office;
    std::string base, serial, shots;
    std::string peerLog; // the log of a peer of the test's own, else the slow door's
};

TEST_F(ShippedCancel, CancelEndsATricklingRouteSheetLoad) {
    const std::string uri = "/bo/terminal/" + serial + "-101-r.xml";
    LoadThenCancel([&] { return Logged("slow " + uri + "\n"); }, [&] { return Logged("slow-end " + uri + " "); });
}

// The size the program asks for before the download over http stalls (the
// slow door trickles the status line of every answer for the route sheet's
// file): Cancel then ends the whole load, and the file itself is never asked for.
TEST_F(ShippedCancel, CancelDuringTheSizeRequestEndsTheRouteSheetLoad) {
    const std::string uri = "/bo/terminal/" + serial + "-101-r.xml";
    ASSERT_TRUE(tsupport::WriteFile(office.folder + "/terminal/slow.conf",
                                    "match=" + serial + "-101-r.xml\ntrickle=status\ninterval=1\n"));
    LoadThenCancel([&] { return Logged("slow " + uri + "\n"); }, [&] { return Logged("slow-end " + uri + " "); });
    const std::string log = "\n" + tsupport::ReadFile(office.slowLog);
    size_t asked = 0;
    for (size_t at = log.find("\nslow " + uri + "\n"); at != std::string::npos; at = log.find("\nslow " + uri + "\n", at + 1))
        asked++;
    EXPECT_EQ(1u, asked) << "the route sheet's file was asked for after Cancel:" << log;
}

// The route-sheet entry of the shipped settings pointed at another server.
class ShippedCancelOther : public ShippedCancel {
protected:
    void SetUp() override {
        base = kit.Root() + ".peers";
        tsupport::Shell("rm -rf '" + base + "'; mkdir -p '" + base + "'");
        ASSERT_TRUE(office.Start(base + "/bo"));
        ASSERT_TRUE(kit.MakeRoot({"--copy-res", "--port", "backoffice=" + office.httpPort})) << kit.LastError();
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        ASSERT_TRUE(office.Seed(kit, &serial));
        shots = AppKit::BuildPath("shipped_captures");
        mkdir(shots.c_str(), 0755);
    }
    void TearDown() override {
        ShippedCancel::TearDown();
        if (peerPid > 0) {
            kill(peerPid, SIGTERM);
            peerPid = 0;
        }
    }
    // A peer script of the kit (its arguments after the port file), its log in peerLog.
    void StartPeer(const std::string& script, const std::string& args) {
        const std::string portFile = base + "/peer.port";
        peerLog = base + "/peer.log";
        const std::string pid = tsupport::Shell("setsid /usr/bin/python3 '" +
                                                AppKit::SourcePath("tests/support/" + script) + "' " + args + " '" +
                                                portFile + "' </dev/null >'" + peerLog + "' 2>&1 & echo $!");
        peerPid = atoi(pid.c_str());
        ASSERT_GT(peerPid, 0);
        ASSERT_TRUE(kit.WaitFor([&] { return !tsupport::ReadFile(portFile).empty(); }, 20000, "the peer listens"))
            << tsupport::ReadFile(peerLog);
        peerPort = std::to_string(atoi(tsupport::ReadFile(portFile).c_str()));
    }
    // The route-sheet entry's URL in the settings, then the program.
    void StartWithRouteSheetsAt(const std::string& url) {
        const std::string path = kit.DataDir() + "/settings.xml";
        const std::string settings = tsupport::ReadFile(path);
        const std::string changed =
            std::regex_replace(settings, std::regex("<loadorderlist url=\"[^\"]*\""), "<loadorderlist url=\"" + url + "\"");
        ASSERT_NE(settings, changed);
        ASSERT_TRUE(tsupport::WriteFile(path, changed));
        ASSERT_TRUE(kit.StartApp()) << kit.LastError();
        ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError();
        ASSERT_TRUE(kit.Settle()) << kit.LastError();
    }

    pid_t peerPid = 0;
    std::string peerPort;
};

// FTP: the download of the route sheet's file trickles.
TEST_F(ShippedCancelOther, CancelEndsATricklingFtpRouteSheetLoad) {
    const std::string name = serial + "-101-r.xml";
    ASSERT_TRUE(tsupport::WriteFile(office.folder + "/terminal/slow.conf", "match=" + name + "\ninterval=1\n"));
    // The kit's FTP server, on the seeded folder.
    ASSERT_NO_FATAL_FAILURE(StartPeer("backoffice_ftp.py", "'" + office.folder + "' agent secret1"));
    ASSERT_NO_FATAL_FAILURE(StartWithRouteSheetsAt("ftp://127.0.0.1:" + peerPort + "/terminal"));
    LoadThenCancel([&] { return Logged("slow RETR " + name + "\n"); }, [&] { return Logged("slow-end " + name + " "); });
}

// SFTP: the key exchange trickles; the load holds at "ИНИЦИАЛИЗАЦИЯ SFTP СОЕДИНЕНИЯ".
TEST_F(ShippedCancelOther, CancelEndsATricklingSftpRouteSheetLoad) {
    ASSERT_NO_FATAL_FAILURE(StartPeer("slow_peer.py", "ssh"));
    ASSERT_NO_FATAL_FAILURE(StartWithRouteSheetsAt("sftp://127.0.0.1:" + peerPort + "/terminal"));
    LoadThenCancel([&] { return Logged("slow ssh\n"); }, [&] { return Logged("slow-end ssh "); });
}

} // namespace
