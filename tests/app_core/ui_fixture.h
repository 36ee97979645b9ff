// Fixture of the screen tests: a terminal root with a framebuffer of the test's
// size, the keypad and touch feeds, the settable clock, the UI manager in direct
// mode (the modal loop runs in the test's thread), the program's res/ folder in
// the resource directory, and PNG captures of the back buffer.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "input_feed.h"
#include "framebuffer.h"
#include "gxui.h"
#include "osal.h"
#include "png_capture.h"
#include "terminal_root.h"
#include "test_support.h"
#include "ui_loader.h"
#include "keys.h"

using namespace tsupport::keys;

inline const char kResDir[] = "/data/app/MAINAPP/res/";

class AppUi : public testing::Test {
protected:
    void MakeRoot(int w, int h) {
        root = osal::MakeTerminalRoot("appui");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        ASSERT_EQ(0, osal::MakeFramebuffer(w, h));
        OsRegSetValue("ro.fac.touchscreen", "1"); // touches in screen pixels
        OsRegSetValue("host.reboot", "return");
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        touch.reset(new tsupport::InputFeed("/dev/tp"));
        mkdir(Host("/data/app").c_str(), 0755);
        mkdir(Host("/data/app/MAINAPP").c_str(), 0755);
        mkdir(Host(kResDir).c_str(), 0755);
    }
    // The UI manager alone, without a description file (toolkit colours, no status line).
    gxUI* StartPlain(int w = 240, int h = 320) {
        MakeRoot(w, h);
        gxUI* ui = gxUI::Init(GX_UI_DIRECT);
        EXPECT_NE(nullptr, ui);
        return ui;
    }
    // The program's own res/ folder and its UI description file, in direct mode.
    gxUI* StartFromRes(int w = 240, int h = 320) {
        MakeRoot(w, h);
        InstallRes();
        std::string ui = tsupport::ReadFile(Res("parvela_ui.xml"));
        size_t at = ui.find("options=\"0\"");
        EXPECT_NE(std::string::npos, at);
        if (at != std::string::npos) ui.replace(at, 11, "options=\"x8000\"");
        WriteTerminal(std::string(kResDir) + "parvela_ui.xml", ui);
        int error = 99;
        gxUI* manager = Ui_LoadUiFile((std::string(kResDir) + "parvela_ui.xml").c_str(), &error);
        EXPECT_EQ(0, error);
        EXPECT_NE(nullptr, manager);
        return manager;
    }
    void InstallRes() {
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(nullptr, src);
        int status = -1;
        tsupport::Shell("cp -r '" + std::string(src) + "/res/.' '" + Host(kResDir) + "'", &status);
        ASSERT_EQ(0, status);
    }
    void TearDown() override {
        gxUI::Done();
        keys.reset();
        touch.reset();
        osal::SetClockMode(osal::ClockMode::Real);
        if (!root.empty()) osal::RemoveTerminalRoot(root);
    }

    static std::string Host(const std::string& terminalPath) { return OsMapPath(terminalPath); }
    static std::string Res(const char* name) {
        const char* src = getenv("PROJECT_SOURCE_DIR");
        return std::string(src ? src : ".") + "/res/" + name;
    }
    static void WriteTerminal(const std::string& terminalPath, const std::string& data) {
        ASSERT_TRUE(tsupport::WriteFile(Host(terminalPath), data)) << terminalPath;
    }

    gxFrameBuffer* Fb() { return gxUI::getFB(); }
    uint32_t Pixel(int x, int y) { return Fb()->GetFrameBuffer()[(size_t)y * (Fb()->GetWidthInBytes() / 4) + x]; }

    // Writes the back buffer as <build>/<folder>/<name>.png and returns the path.
    std::string Capture(const std::string& name, const char* folder = "app_captures") {
        return tsupport::CapturePng(folder, name, Fb()->GetFrameBuffer(), (size_t)(Fb()->GetWidthInBytes() / 4),
                                    Fb()->GetWidth(), Fb()->GetHeight());
    }

    std::string root;
    std::unique_ptr<tsupport::InputFeed> keys, touch;
};
