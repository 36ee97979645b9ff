// The sample back office of a shipped root: the back-office kit over plain http
// (tests/support/backoffice.sh start-http, with its slow door) in a folder beside
// the terminal's root, seeded by scripts/seed-backoffice with the sample's route
// sheets for the controller's serial, stopped when it goes.
#pragma once

#include "app_kit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace shipped {

// A `key=value` line of a state file.
inline std::string StateValue(const std::string& state, const std::string& key) {
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

// How a key is seen taken on the shipped terminal: the screen changes, or `sign`
// holds. The controller line is no sign: the OFD exchange talks to it by itself.
inline tsupport::KeyCheck ScreenCheck(const std::function<bool()>& sign = nullptr) {
    tsupport::KeyCheck check;
    check.wire = false;
    check.taken = sign;
    return check;
}

struct BackOffice {
    std::string dir;      // the kit's folder
    std::string httpPort; // nginx, straight
    std::string slowPort; // the slow door in front of it
    std::string folder;   // the served folder (WWW_BO)
    std::string slowLog;

    ~BackOffice() { Stop(); }

    // Started in `dir`; a failure says why.
    ::testing::AssertionResult Start(const std::string& where) {
        dir = where;
        int status = -1;
        std::string out = tsupport::Shell("bash '" + Script() + "' start-http '" + dir + "' 2>&1", &status);
        if (status != 0) return ::testing::AssertionFailure() << "the back office did not start: " << out;
        started_ = true;
        const std::string state = tsupport::ReadFile(dir + "/state");
        httpPort = StateValue(state, "HTTP_PORT");
        slowPort = StateValue(state, "SLOW_PORT");
        folder = StateValue(state, "WWW_BO");
        slowLog = StateValue(state, "SLOW_LOG");
        if (httpPort.empty() || folder.empty()) return ::testing::AssertionFailure() << "its state: " << state;
        return ::testing::AssertionSuccess();
    }
    // The sample's route sheets and catalogue for the controller of `kit` (its
    // serial without leading zeros, as the terminal names its files, in *serial).
    ::testing::AssertionResult Seed(tsupport::AppKit& kit, std::string* serial) {
        *serial = kit.EmulatorValue("serial");
        serial->erase(0, serial->find_first_not_of('0'));
        if (serial->empty()) return ::testing::AssertionFailure() << "no serial from the emulator";
        int status = -1;
        std::string out = tsupport::Shell(
            "'" + tsupport::AppKit::SourcePath("scripts/seed-backoffice") + "' '" + folder + "' " + *serial + " 2>&1",
            &status);
        if (status != 0) return ::testing::AssertionFailure() << "seed-backoffice: " << out;
        return ::testing::AssertionSuccess();
    }
    void Stop() {
        if (!started_) return;
        started_ = false;
        tsupport::Shell("bash '" + Script() + "' stop '" + dir + "' >/dev/null 2>&1");
    }

private:
    static std::string Script() { return tsupport::AppKit::SourcePath("tests/support/backoffice.sh"); }
    bool started_ = false;
};

} // namespace shipped
