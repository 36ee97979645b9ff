// Fixture of the application-core tests: a fresh terminal root with the program's
// folders, the settable clock, reboots that return, and file helpers on terminal
// paths.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "gxui.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "test_support.h"

class AppFixture : public testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("app");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        for (const char* d : {"/data/app/MAINAPP", "/data/app/MAINAPP/data", "/data/app/MAINAPP/res"})
            mkdir(host(d).c_str(), 0755);
        OsRegSetValue("host.reboot", "return");
    }
    void TearDown() override {
        Settings_Free();
        gxUI::Done();
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    std::string host(const std::string& terminalPath) { return root + terminalPath; }
    std::string read(const std::string& terminalPath) { return tsupport::ReadFile(host(terminalPath)); }
    bool write(const std::string& terminalPath, const std::string& data) {
        return tsupport::WriteFile(host(terminalPath), data);
    }
    bool exists(const std::string& terminalPath) {
        struct stat st;
        return lstat(host(terminalPath).c_str(), &st) == 0;
    }
    unsigned mode(const std::string& terminalPath) {
        struct stat st;
        return stat(host(terminalPath).c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    }
    // A file of the tree's res/ folder copied into the root's resource folder.
    void copyRes(const std::string& name) {
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        std::string data = tsupport::ReadFile(std::string(src) + "/res/" + name);
        ASSERT_FALSE(data.empty()) << name;
        ASSERT_TRUE(write(APP_RES_DIR + name, data));
    }
    bool rebooted() { return exists("/.host/reboot_requested"); }
    std::string root;
};
