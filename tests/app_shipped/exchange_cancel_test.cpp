// Cancel during a transfer from a back office behind a dying link, on the terminal
// as shipped: the sample back office (the back-office kit over http, seeded by
// scripts/seed-backoffice) reached through the kit's slow door, which hands the
// route sheet's file over one byte a second (four minutes for the file, well past
// the read time-out's reach; the request's own deadline is the link's 45 s).
// ОБМЕН -> ЗАГРУЗКА МЛ 101 (the cashier logs in); once the file trickles, the
// agent presses Cancel: the transfer ends at once, the screen leaves it, and the
// terminal keeps nothing of the half-loaded route sheet.
#include "shipped_back_office.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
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
    void Shot(const std::string& name) { kit.Capture(shots + "/cancel_" + name + ".png"); }
    void Press(int key, const std::string& name) {
        ASSERT_TRUE(kit.Press(key, 1200, 15000, shipped::ScreenCheck())) << name << ": " << kit.LastError();
        Shot(name);
    }
    // The slow door's log holds this line.
    bool Logged(const std::string& line) const {
        return ("\n" + tsupport::ReadFile(office.slowLog)).find("\n" + line) != std::string::npos;
    }

    AppKit kit{"cancel"};
    shipped::BackOffice office;
    std::string base, serial, shots;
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
    ASSERT_TRUE(kit.PressTaken(kEnter, shipped::ScreenCheck(trickling))) << kit.LastError();
    ASSERT_TRUE(kit.WaitFor(trickling, 60000, "the route sheet trickles")) << kit.LastError();
    ASSERT_TRUE(kit.Settle("", 1200)) << kit.LastError();
    Shot("transfer");
    const std::string transfer = kit.Body();

    // Cancel: the slow door sees the terminal go away, long before the file or
    // the request's deadline would have ended the transfer.
    auto gone = [&] { return Logged("slow-end " + uri + " "); };
    tsupport::KeyCheck cancel = shipped::ScreenCheck(gone);
    cancel.waitScreen = true; // the transfer's wait screen, whose Escape ends it
    ASSERT_TRUE(kit.PressTaken(kCancel, cancel)) << kit.LastError();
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
