// Test fixture for drawn objects: a terminal root with a frame buffer file, the UI
// manager in direct mode, a manual clock, pixel access to the back buffer and a
// PNG capture of it for people to look at.
#pragma once

#include "framebuffer.h"
#include "gxfont.h"
#include "gxui.h"
#include "osal.h"
#include "terminal_root.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
        const char* bin = getenv("PROJECT_BINARY_DIR");
        std::string dir = std::string(bin ? bin : ".") + "/gx_captures";
        mkdir(dir.c_str(), 0755);
        std::string path = dir + "/" + name + ".png";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return "";
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            fclose(f);
            return "";
        }
        png_init_io(png, f);
        const int w = fb->GetWidth(), h = fb->GetHeight();
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row((size_t)w * 3);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                uint32_t p = pixel(x, y);
                row[x * 3] = (png_byte)(p >> 16), row[x * 3 + 1] = (png_byte)(p >> 8), row[x * 3 + 2] = (png_byte)p;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return path;
    }

    std::string root;
    gxFrameBuffer* fb = nullptr;
};
