// Cancel during a transfer from a back office behind a dying link, on the terminal
// as shipped: the sample back office (the back-office kit over http, seeded by
// scripts/seed-backoffice) reached through the kit's slow door, which hands the
// route sheet's file over one byte a second (four minutes for the file, well past
// the read time-out's reach; the request's own deadline is the link's 45 s).
// ОБМЕН -> ЗАГРУЗКА МЛ 101 (the cashier logs in); once the file trickles, the
// agent presses Cancel: the transfer ends at once, the screen leaves it, and the
// terminal keeps nothing of the half-loaded route sheet.
#include "app_kit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>

namespace {

using tsupport::AppKit;
using namespace tsupport::keys;

std::string Value(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

class ShippedCancel : public ::testing::Test {
protected:
    void SetUp() override {
        base = kit.Root() + ".peers";
        tsupport::Shell("rm -rf '" + base + "'; mkdir -p '" + base + "'");
        int status = -1;
        std::string out = tsupport::Shell("bash '" + AppKit::SourcePath("tests/support/backoffice.sh") +
                                              "' start-http '" + base + "/bo' 2>&1",
                                          &status);
        ASSERT_EQ(0, status) << out;
        boStarted = true;
        const std::string state = tsupport::ReadFile(base + "/bo/state");
        const std::string slowPort = Value(state, "SLOW_PORT");
        boFolder = Value(state, "WWW_BO");
        slowLog = Value(state, "SLOW_LOG");
        ASSERT_FALSE(slowPort.empty()) << state;
        // The terminal knows the back office only through the slow door.
        ASSERT_TRUE(kit.MakeRoot({"--copy-res", "--port", "backoffice=" + slowPort})) << kit.LastError();
        ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
        serial = kit.EmulatorValue("serial");
        serial.erase(0, serial.find_first_not_of('0'));
        ASSERT_FALSE(serial.empty());
        out = tsupport::Shell("'" + AppKit::SourcePath("scripts/seed-backoffice") + "' '" + boFolder + "' " + serial +
                                  " 2>&1",
                              &status);
        ASSERT_EQ(0, status) << out;
        ASSERT_TRUE(tsupport::WriteFile(boFolder + "/terminal/slow.conf",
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
            std::cerr << "cashapp's output:\n" << kit.AppLog() << "\nthe slow door:\n" << tsupport::ReadFile(slowLog);
        }
        kit.Stop();
        if (boStarted)
            tsupport::Shell("bash '" + AppKit::SourcePath("tests/support/backoffice.sh") + "' stop '" + base +
                            "/bo' >/dev/null 2>&1");
    }
    void Shot(const std::string& name) { kit.Capture(shots + "/cancel_" + name + ".png"); }
    static tsupport::KeyCheck Check(const std::function<bool()>& sign = nullptr) {
        tsupport::KeyCheck check;
        check.wire = false;
        check.taken = sign;
        return check;
    }
    void Press(int key, const std::string& name) {
        ASSERT_TRUE(kit.Press(key, 1200, 15000, Check())) << name << ": " << kit.LastError();
        Shot(name);
    }
    // The slow door's log holds this line.
    bool Logged(const std::string& line) const {
        return ("\n" + tsupport::ReadFile(slowLog)).find("\n" + line) != std::string::npos;
    }

    AppKit kit{"cancel"};
    std::string base, boFolder, slowLog, serial, shots;
    bool boStarted = false;
};

TEST_F(ShippedCancel, CancelEndsATricklingRouteSheetLoad) {
    const std::string uri = "/bo/terminal/" + serial + "-101-r.xml";
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), "exchange_asks_login"));
    ASSERT_TRUE(kit.Letters("cashier")) << kit.LastError();
    ASSERT_TRUE(kit.Settle()) << kit.LastError();
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "password"));
    ASSERT_TRUE(kit.Digits("1111")) << kit.LastError();
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, "exchange_menu"));
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('1'), "route_sheet_number"));
    ASSERT_TRUE(kit.Digits("101")) << kit.LastError();
    auto trickling = [&] { return Logged("slow " + uri + "\n"); };
    ASSERT_TRUE(kit.PressTaken(kEnter, Check(trickling))) << kit.LastError();
    ASSERT_TRUE(kit.WaitFor(trickling, 60000, "the route sheet trickles")) << kit.LastError();
    ASSERT_TRUE(kit.Settle("", 1200)) << kit.LastError();
    Shot("transfer");
    const std::string transfer = kit.Body();

    // Cancel: the slow door sees the terminal go away, long before the file or
    // the request's deadline would have ended the transfer.
    auto gone = [&] { return Logged("slow-end " + uri + " "); };
    ASSERT_TRUE(kit.PressTaken(kCancel, Check([&] { return gone() || kit.Body() != transfer; }))) << kit.LastError();
    // Well within the 45 s the deadline would take.
    ASSERT_TRUE(kit.WaitFor(gone, 15000, "the transfer ends")) << kit.LastError();
    ASSERT_TRUE(kit.Settle("", 1200)) << kit.LastError();
    Shot("cancelled");
    EXPECT_NE(transfer, kit.Body()) << "the transfer still shows";

    // Nothing of route sheet 101 stays on the terminal.
    const std::string left = tsupport::Shell("ls -A '" + kit.DataDir() + "/orders' 2>/dev/null");
    EXPECT_EQ(std::string::npos, left.find("r.xml")) << left;
    EXPECT_EQ(std::string::npos, left.find("-101-")) << left;
}

} // namespace
