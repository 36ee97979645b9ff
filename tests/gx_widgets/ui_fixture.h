// Test fixture for drawn objects: a terminal root with a frame buffer file, the UI
// manager in direct mode, a manual clock, pixel access to the back buffer and a
// PNG capture of it for people to look at.
#pragma once

#include "framebuffer.h"
#include "gxfont.h"
#include "gxui.h"
#include "osal.h"
#include "png_capture.h"
#include "terminal_root.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// A touch event at a point (state 1 press, 3 release; gesture bits).
inline gxEvent TouchAt(int x, int y, unsigned char state = 1, unsigned char gesture = 0) {
    gxEvent e{};
    e.state = state;
    e.x = x;
    e.y = y;
    e.gesture = gesture;
    return e;
}

class UiTest : public ::testing::Test {
protected:
    struct Setup {
        int width = 240, height = 320;
        unsigned short options = GX_UI_DIRECT;
        int cacheLimit = 0;
        const char* model = nullptr; // "ro.fac.pn"
    };

    void startUi(const Setup& s) {
        root = osal::MakeTerminalRoot("gxui");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        ASSERT_EQ(osal::MakeFramebuffer(s.width, s.height), 0);
        if (s.model) {
            ASSERT_EQ(OsRegSetValue("ro.fac.pn", s.model), 0);
        }
        ASSERT_NE(gxUI::InitExt(s.options, s.cacheLimit), nullptr);
        fb = gxUI::getFB();
        ASSERT_NE(fb, nullptr);
        ASSERT_NE(fb->GetFrameBuffer(), nullptr);
    }
    void startUi() { startUi(Setup()); }

    void TearDown() override {
        gxUI::Done();
        osal::SetClockMode(osal::ClockMode::Real);
        if (!root.empty()) osal::RemoveTerminalRoot(root);
    }

    uint32_t pixel(int x, int y) { return fb->GetFrameBuffer()[(size_t)y * (fb->GetWidthInBytes() / 4) + x]; }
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

    // Writes the back buffer as <build>/gx_captures/<name>.png; returns the path.
    std::string capture(const char* name) {
        return tsupport::CapturePng("gx_captures", name, fb->GetFrameBuffer(), (size_t)(fb->GetWidthInBytes() / 4),
                                    fb->GetWidth(), fb->GetHeight());
    }

    std::string root;
    gxFrameBuffer* fb = nullptr;
};
