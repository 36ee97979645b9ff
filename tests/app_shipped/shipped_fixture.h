// The shipped program with its peers, for the tests that drive it through the
// keypad and the camera scanner: the sample back office (http), the OISM test
// server and, when asked, the OFD test server, each in a folder beside the
// terminal's root; the screens captured in build/test/shipped_captures/.
#pragma once

#include "shipped_back_office.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace shipped {

inline std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

class PeersTest : public ::testing::Test {
protected:
    // `tag` names the terminal's root, `shotPrefix` starts the capture names.
    PeersTest(const std::string& tag, const std::string& shotPrefix, bool withOfd)
        : kit{tag}, shotPrefix_(shotPrefix), withOfd_(withOfd) {}

    // The peers started (the program is not: each test starts it as it needs).
    void SetUp() override {
        base = kit.Root() + ".peers";
        tsupport::Shell("rm -rf '" + base + "'; mkdir -p '" + base + "'");
        ASSERT_TRUE(office.Start(base + "/bo"));
        if (withOfd_) {
            ASSERT_NO_FATAL_FAILURE(StartServer("tests/app_fiscal/ofd_server.py", "ofd", "OFD", &ofdPid, &ofdPort));
        }
        // The marking system, for the online check of a marked good's code.
        ASSERT_NO_FATAL_FAILURE(
            StartServer("tests/app_marking/oism_server.py", "oism", "OISM", &oismPid, &oismPort));
        shots = tsupport::AppKit::BuildPath("shipped_captures");
        mkdir(shots.c_str(), 0755);
    }
    void TearDown() override {
        if (HasFailure()) {
            Shot("failure");
            std::cerr << "cashapp's output:\n" << kit.AppLog() << "\n";
        }
        kit.Stop();
        if (ofdPid > 0) kill(ofdPid, SIGTERM);
        if (oismPid > 0) kill(oismPid, SIGTERM);
        office.Stop();
    }
    void Shot(const std::string& name) {
        char n[32];
        snprintf(n, sizeof n, "%s%02d_", shotPrefix_.c_str(), ++shot);
        kit.Capture(shots + "/" + n + name + ".png");
    }
    // A key that must change the screen, which then settles; captured as name.
    void Press(int key, const std::string& name) {
        ASSERT_TRUE(kit.Press(key, kQuietMs, 15000, ScreenCheck())) << name << ": " << kit.LastError();
        Shot(name);
    }
    // A key that starts a long step: taken when the screen changes or `sign`
    // (what the step leaves behind) holds.
    void Send(int key, const std::string& name, const std::function<bool()>& sign = nullptr) {
        ASSERT_TRUE(kit.PressTaken(key, ScreenCheck(sign))) << name << ": " << kit.LastError();
    }
    // Waits for what a long step leaves behind, then for the screen to settle (a
    // screen that asks for input may still be working: the ping's progress).
    void Await(const std::function<bool()>& cond, const std::string& what, int timeoutMs = 60000) {
        ASSERT_TRUE(kit.WaitFor(cond, timeoutMs, what)) << kit.LastError();
        ASSERT_TRUE(kit.Settle("", kQuietMs)) << what << ": " << kit.LastError();
        Shot(what);
    }
    // A code shown to the camera until `taken` holds: the scanner switches on a
    // second after the screen asks and reads once more after a code, dropping what
    // it reads then, so a code it took without effect is shown again.
    void ScanTaken(const std::string& code, const std::function<bool()>& taken, const std::string& what) {
        const std::string queue = kit.Host("/.host/scanner_codes");
        for (int shown = 0; shown < 8 && !taken(); shown++) {
            kit.Scan(code);
            kit.WaitFor([&] { return taken() || tsupport::ReadFile(queue).empty(); }, 20000, what);
            kit.WaitFor(taken, 6000, what);
        }
        ASSERT_TRUE(taken()) << what << ": the code was never taken; " << kit.LastError();
    }
    // The form's title bar, below the 36-pixel status line; the list rows under
    // it change as orders are paid.
    static std::string Header(const std::string& screen) {
        const size_t row = 240 * 4, top = 38, rows = 22;
        return screen.size() >= (top + rows) * row ? screen.substr(top * row, rows * row) : "";
    }
    std::string Orders(const std::string& name) const { return kit.DataDir() + "/orders/" + name; }

    static constexpr int kQuietMs = 1200;
    tsupport::AppKit kit;
    BackOffice office;
    std::string base, serial, shots, mainMenu, ofdPort, oismPort;
    pid_t ofdPid = -1, oismPid = -1;
    int shot = 0;

private:
    // A test server of tests/ (its --dir in base/`dir`), up once it wrote its port.
    void StartServer(const std::string& script, const std::string& dir, const std::string& what, pid_t* pid,
                     std::string* port) {
        const std::string folder = base + "/" + dir;
        tsupport::Shell("mkdir -p '" + folder + "'");
        *pid = atoi(tsupport::Shell("setsid /usr/bin/python3 '" + tsupport::AppKit::SourcePath(script) + "' --dir '" +
                                    folder + "' >'" + base + "/" + dir + ".log' 2>&1 & echo $!")
                        .c_str());
        ASSERT_GT(*pid, 0);
        ASSERT_TRUE(kit.WaitFor([&] { return !tsupport::ReadFile(folder + "/port").empty(); }, 10000, what + " port"));
        *port = Trimmed(tsupport::ReadFile(folder + "/port"));
    }

    std::string shotPrefix_;
    bool withOfd_;
};

} // namespace shipped
