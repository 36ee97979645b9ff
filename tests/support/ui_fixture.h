// The fixture of every screen test, from the toolkit's widgets to the program's
// own screens: a fresh terminal root with a framebuffer of the test's size, the
// settable clock (manual), touches in screen pixels, reboots that return, the
// keypad and touch feeds (input_feed.h, key codes in keys.h), the program's
// folders, and the UI manager started one of three ways:
//   startUi(Setup)   the toolkit alone with the options, cache and model given;
//   StartPlain(w, h) the toolkit alone in direct mode (the modal loop runs in the
//                    test's thread), toolkit colours, no status line;
//   StartFromRes     the program's res/ folder and its UI description file, in
//                    direct mode (in the programs that link the application);
// or MakeRoot alone, for a test that starts the manager itself. Then pixel access
// to the back buffer and the display, drawing helpers and PNG captures.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "form.h"
#include "framebuffer.h"
#include "gxfont.h"
#include "gxui.h"
#include "input_feed.h"
#include "keys.h"
#include "osal.h"
#include "png_capture.h"
#include "terminal_root.h"
#include "test_support.h"
// The program's screens: in the test programs that see the application.
#if __has_include("ui_loader.h")
#include "ui_loader.h"
#define UI_FIXTURE_PROGRAM 1
#endif

using namespace tsupport::keys;

inline const char kResDir[] = "/data/app/MAINAPP/res/";

// A touch event at a point (state 1 press, 3 release; gesture bits).
inline gxEvent TouchAt(int x, int y, unsigned char state = 1, unsigned char gesture = 0) {
    gxEvent e{};
    e.state = state;
    e.x = x;
    e.y = y;
    e.gesture = gesture;
    return e;
}

class UiTest : public testing::Test {
protected:
    struct Setup {
        int width = 240, height = 320;
        unsigned short options = GX_UI_DIRECT;
        int cacheLimit = 0;
        const char* model = nullptr; // "ro.fac.pn"
    };

    void MakeRoot(int w = 240, int h = 320, const char* model = nullptr) {
        root = osal::MakeTerminalRoot("ui");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        ASSERT_EQ(0, osal::MakeFramebuffer(w, h));
        OsRegSetValue("ro.fac.touchscreen", "1"); // touches in screen pixels
        OsRegSetValue("host.reboot", "return");
        if (model) {
            ASSERT_EQ(0, OsRegSetValue("ro.fac.pn", model));
        }
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        touch.reset(new tsupport::InputFeed("/dev/tp"));
        for (const char* d : {"/data/app", "/data/app/MAINAPP", kResDir}) mkdir(Host(d).c_str(), 0755);
    }
    void startUi(const Setup& s) {
        MakeRoot(s.width, s.height, s.model);
        ASSERT_NE(gxUI::InitExt(s.options, s.cacheLimit), nullptr);
        ASSERT_NE(fb(), nullptr);
        ASSERT_NE(fb->GetFrameBuffer(), nullptr);
    }
    void startUi() { startUi(Setup()); }
    gxUI* StartPlain(int w = 240, int h = 320) {
        MakeRoot(w, h);
        gxUI* ui = gxUI::Init(GX_UI_DIRECT);
        EXPECT_NE(nullptr, ui);
        return ui;
    }
#ifdef UI_FIXTURE_PROGRAM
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
#endif
    // The tree's res/ folder copied into the root's resource folder.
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

    // The UI manager's framebuffer as it stands: fb->..., Draw(fb), fb().
    struct CurrentFb {
        gxFrameBuffer* operator()() const { return gxUI::getFB(); }
        gxFrameBuffer* operator->() const { return gxUI::getFB(); }
        operator gxFrameBuffer*() const { return gxUI::getFB(); }
    } fb;

    // A pixel of the back buffer.
    uint32_t pixel(int x, int y) { return fb->GetFrameBuffer()[(size_t)y * (fb->GetWidthInBytes() / 4) + x]; }
    // A pixel of the display (the framebuffer file).
    uint32_t screen(int x, int y) {
        std::ifstream f(root + "/dev/graphics/fb0", std::ios::binary);
        f.seekg((std::streamoff)(y * fb->GetWidth() + x) * 4);
        uint32_t v = 0;
        f.read(reinterpret_cast<char*>(&v), 4);
        return v;
    }
    void clear(uint32_t colour) {
        uint32_t* p = fb->GetFrameBuffer();
        size_t n = (size_t)(fb->GetWidthInBytes() / 4) * fb->GetHeight();
        for (size_t i = 0; i < n; i++) p[i] = colour;
    }
    // Pixels of colour c inside the rectangle.
    int count(int x0, int y0, int w, int h, uint32_t c) {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                if (x >= 0 && y >= 0 && x < fb->GetWidth() && y < fb->GetHeight() && pixel(x, y) == c) n++;
        return n;
    }
    void text(int x, int y, const char* s, uint32_t colour, unsigned short slot = 0) {
        gxFont* f = fb->GetFont(slot);
        if (f) f->DrawString(fb, nullptr, s, 0, 0, 0, (short)x, (short)y, 1000, 100, colour);
    }
    // A full-screen form that Enter and Escape end.
    gxForm* plainForm(uint32_t body = 0x203040) {
        gxForm* f = new gxForm();
        f->SetOption(GX_FORM_ENTER | GX_FORM_ESCAPE | GX_FORM_FILL);
        f->SetColors(0xFFFFFF, body);
        return f;
    }

    // Writes the back buffer as <build>/<folder>/<name>.png and returns the path.
    std::string Capture(const std::string& name, const char* folder = "app_captures") {
        return tsupport::CapturePng(folder, name, fb->GetFrameBuffer(), (size_t)(fb->GetWidthInBytes() / 4),
                                    fb->GetWidth(), fb->GetHeight());
    }

    std::string root;
    std::unique_ptr<tsupport::InputFeed> keys, touch;
};
