// Fixture of the UI-manager tests: a terminal root with a framebuffer, raw touch
// coordinates, the settable clock, the keypad and touch feeds, pixel access.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "input_feed.h"
#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "osal.h"
#include "statusline.h"
#include "terminal_root.h"
#include "keys.h"

using namespace tsupport::keys;

class UiFixture : public testing::Test {
protected:
    void makeRoot(int w = 240, int h = 320) {
        root = osal::MakeTerminalRoot("gxui");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        ASSERT_EQ(0, osal::MakeFramebuffer(w, h));
        OsRegSetValue("ro.fac.touchscreen", "1"); // raw touch coordinates
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        touch.reset(new tsupport::InputFeed("/dev/tp"));
    }
    void TearDown() override {
        gxUI::Done();
        keys.reset();
        touch.reset();
        osal::SetClockMode(osal::ClockMode::Real);
        if (!root.empty()) osal::RemoveTerminalRoot(root);
    }
    gxFrameBuffer* fb() { return gxUI::getFB(); }
    uint32_t back(int x, int y) { return fb()->GetFrameBuffer()[y * fb()->GetWidth() + x]; }
    // A pixel of the display (the framebuffer file).
    uint32_t screen(int x, int y) {
        std::ifstream f(root + "/dev/graphics/fb0", std::ios::binary);
        f.seekg((std::streamoff)(y * fb()->GetWidth() + x) * 4);
        uint32_t v = 0;
        f.read(reinterpret_cast<char*>(&v), 4);
        return v;
    }
    // A full-screen form that Enter and Escape end.
    gxForm* plainForm(uint32_t body = 0x203040) {
        gxForm* f = new gxForm();
        f->SetOption(GX_FORM_ENTER | GX_FORM_ESCAPE | GX_FORM_FILL);
        f->SetColors(0xFFFFFF, body);
        return f;
    }
    std::string root;
    std::unique_ptr<tsupport::InputFeed> keys, touch;
};
