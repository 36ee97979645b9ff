// The kit that drives the real program: a root of the root script, the program up
// to its main menu, a key that changes the screen, a key that is never taken, a
// kill and a restart on the same root and emulator; a second program on that root
// refused.
#include "app_kit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(AppKit, StartsKillsAndRestartsTheProgramOnOneRoot) {
    tsupport::AppKit kit("kit");
    ASSERT_TRUE(kit.MakeRoot()) << kit.LastError();
    ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
    ASSERT_TRUE(kit.StartApp()) << kit.LastError();
    ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError() << kit.AppLog();
    ASSERT_TRUE(kit.Settle()) << kit.LastError();
    const std::string menu = kit.Screen();
    // A digit picks the numbered entry: СЕРВИС asks for a login, Cancel goes back.
    ASSERT_TRUE(kit.Press(tsupport::keys::DigitKey('6'))) << kit.LastError();
    EXPECT_NE(menu, kit.Screen());
    ASSERT_TRUE(kit.Press(tsupport::keys::kCancel)) << kit.LastError();
    EXPECT_EQ(1, kit.LastPresses());
    EXPECT_EQ(0, kit.KeypadUnread());

    // A key a screen takes without effect (Linux 1 is no key of the terminal) is
    // taken once, never pressed again.
    ASSERT_TRUE(kit.PressTaken(1)) << kit.LastError();
    EXPECT_EQ(1, kit.LastPresses());
    // A key for a screen that never comes (no wait screen is up) is not pressed
    // and fails at its bound with the screen captured.
    tsupport::KeyCheck check;
    check.boundMs = 6000;
    check.waitScreen = true;
    EXPECT_FALSE(kit.PressTaken(tsupport::keys::kCancel, check));
    EXPECT_EQ(0, kit.LastPresses()) << kit.LastError();
    EXPECT_NE(std::string::npos, kit.LastError().find("no screen asked for it")) << kit.LastError();
    EXPECT_EQ(0, access((kit.Root() + ".stuck-1.png").c_str(), F_OK)) << kit.LastError();
    // A sign that holds already: nothing is pressed.
    check.taken = [] { return true; };
    EXPECT_TRUE(kit.PressTaken(tsupport::keys::DigitKey('6'), check));
    EXPECT_EQ(0, kit.LastPresses());

    const size_t before = kit.LogSize();
    const int status = kit.KillApp();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_FALSE(kit.AppRunning());
    ASSERT_TRUE(kit.RestartApp()) << kit.LastError();
    ASSERT_TRUE(kit.WaitMainMenu(60000, before)) << kit.LastError() << kit.AppLog();
    EXPECT_NE(std::string::npos, kit.AppLog().find("--- app_kit: restart", before));
    EXPECT_TRUE(kit.Emulator().Running());
    EXPECT_TRUE(kit.Capture(kit.Root() + ".menu.png"));
    kit.Stop();
    EXPECT_FALSE(kit.AppRunning());
    EXPECT_EQ(-1, kit.KeypadUnread()) << "nothing reads the keypad";
}

// A second program started on the root of a running one stops at once with its
// reason and a non-zero status, before it opens the controller line or the
// keypad; the first runs on and still takes the keys.
TEST(AppKit, SecondProgramOnOneRootIsRefused) {
    tsupport::AppKit kit("second");
    ASSERT_TRUE(kit.MakeRoot()) << kit.LastError();
    ASSERT_TRUE(kit.StartEmulator()) << kit.LastError();
    ASSERT_TRUE(kit.StartApp()) << kit.LastError();
    ASSERT_TRUE(kit.WaitMainMenu()) << kit.LastError() << kit.AppLog();
    ASSERT_TRUE(kit.Settle()) << kit.LastError();

    std::string output;
    const int status = kit.RunAnotherApp(&output);
    ASSERT_TRUE(WIFEXITED(status)) << status << " " << kit.LastError() << output;
    EXPECT_EQ(75, WEXITSTATUS(status)) << output;
    EXPECT_NE(std::string::npos, output.find("another cashapp with process id " + std::to_string(kit.AppPid()) +
                                             " runs on this terminal"))
        << output;
    // It stopped before its first step: no controller line, no screen, no keys.
    EXPECT_EQ(std::string::npos, output.find("start-up step 1:")) << output;

    EXPECT_TRUE(kit.AppRunning());
    const std::string menu = kit.Screen();
    ASSERT_TRUE(kit.Press(tsupport::keys::DigitKey('6'))) << kit.LastError();
    EXPECT_NE(menu, kit.Screen());
    EXPECT_EQ(std::string::npos, kit.AppLog().find("another cashapp")) << kit.AppLog();
    kit.Stop();
}

} // namespace

// A kept root is the terminal of the last run: its data stays, and only the peers'
// ports, which the run chooses anew, move in the settings; every place that named a
// peer follows it, even when one peer's new port is another's old one.
TEST(AppKit, AKeptRootKeepsItsDataAndMovesItsPeers) {
    tsupport::AppKit kit("keep");
    ASSERT_TRUE(kit.MakeRoot({"--port", "ofd=40001", "--port", "backoffice=40002", "--port", "qr=40003"}))
        << kit.LastError();
    const std::string settings = kit.DataDir() + "/settings.xml";
    const std::string marker = kit.DataDir() + "/orders-of-yesterday";
    ASSERT_TRUE(tsupport::WriteFile(marker, "kept"));

    ASSERT_TRUE(kit.MakeRoot({"--keep", "--size", "480x800", "--port", "ofd=40002", "--port", "backoffice=40001"}))
        << kit.LastError();
    EXPECT_EQ("kept", tsupport::ReadFile(marker));
    const std::string kept = tsupport::ReadFile(settings);
    EXPECT_NE(std::string::npos, kept.find(R"(<ofd mode="1" host="127.0.0.1" port="40002")")) << kept;
    EXPECT_NE(std::string::npos, kept.find("http://127.0.0.1:40001/bo/terminal/reports")) << kept;
    EXPECT_NE(std::string::npos, kept.find("https://127.0.0.1:40003/v2")) << "a peer not given keeps its port";
    EXPECT_EQ(std::string::npos, kept.find("127.0.0.1:40002/bo")) << "the back office moved whole";
    EXPECT_NE(std::string::npos, tsupport::ReadFile(kit.Root() + "/.host/properties").find("host.fb.yres=800"));

    // Without --keep the root is new: yesterday's data is gone, the sample's ports are back.
    ASSERT_TRUE(kit.MakeRoot()) << kit.LastError();
    EXPECT_NE(0, access(marker.c_str(), F_OK));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(settings).find("http://127.0.0.1:18480/bo/terminal"));
}
