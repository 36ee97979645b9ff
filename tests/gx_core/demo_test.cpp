// The sample screen: gxdemo draws into a terminal root's framebuffer, screencap
// turns it into a PNG, and ImageMagick reads known pixels back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

namespace {

std::string run(const std::string& command) {
    int status = 0;
    std::string out = tsupport::Shell(command, &status);
    return status == 0 ? out : "FAILED: " + out;
}

// A folder of the tree, as ctest hands it to the tests.
std::string treeDir(const char* variable) {
    const char* dir = getenv(variable);
    EXPECT_TRUE(dir && *dir) << variable << " is not set (run the tests through ctest)";
    return dir ? dir : "";
}

std::string tool(const char* name) { return treeDir("PROJECT_BINARY_DIR") + "/tools/" + name + "/" + name; }

} // namespace

TEST(GxDemo, SampleScreenCapture) {
    std::string root = osal::MakeTerminalRoot("gxdemo");
    ASSERT_EQ(0, system((tool("gxdemo") + " --make 240x320 > /dev/null").c_str()));
    std::string png = root + "/shot.png";
    ASSERT_EQ(0, system((tool("screencap") + " " + root + " " + png).c_str()));
    EXPECT_EQ("240x320\n", run("identify -format '%wx%h\\n' " + png));
    struct {
        int x, y;
        const char* rgb;
    } pixels[] = {
        {20, 30, "255,0,0"},     // red swatch
        {60, 28, "0,255,0"},     // green swatch
        {80, 36, "0,127,0"},     // green under the shadow
        {110, 36, "0,0,127"},    // blue under the shadow
        {152, 30, "0,0,0"},      // border
        {160, 30, "255,255,0"},  // inside the border
        {8, 46, "0,0,0"},        // plain line
        {130, 46, "255,255,255"},// its far end is not drawn
        {8, 50, "0,0,255"},      // doubled line, second row
        {8, 53, "0,0,0"},        // dotted line: x + y odd
        {9, 53, "255,255,255"},  //   x + y even
        {140, 45, "255,0,0"},    // sloped line, both ends
        {232, 56, "255,0,0"},
        {210, 306, "127,127,127"}, // panel shadow over white
        {100, 290, "63,63,255"},   // panel
        {200, 250, "255,255,255"}, // background
        {230, 2, "0,128,0"},       // title bar
    };
    std::string format;
    for (auto& p : pixels) {
        char f[160];
        snprintf(f, sizeof f, "%%[fx:int(255*p{%d,%d}.r+.5)],%%[fx:int(255*p{%d,%d}.g+.5)],%%[fx:int(255*p{%d,%d}.b+.5)]\\n",
                 p.x, p.y, p.x, p.y, p.x, p.y);
        format += f;
    }
    std::string got = run("convert " + png + " -format '" + format + "' info:");
    size_t pos = 0;
    for (auto& p : pixels) {
        size_t e = got.find('\n', pos);
        ASSERT_NE(std::string::npos, e) << got;
        EXPECT_EQ(p.rgb, got.substr(pos, e - pos)) << p.x << "," << p.y;
        pos = e + 1;
    }
    // Every text band has ink in it.
    struct {
        int x, y, w, h;
    } bands[] = {{4, 3, 200, 14}, {4, 58, 200, 14}, {4, 76, 228, 16}, {4, 92, 200, 32}, {4, 124, 160, 48},
                 {4, 172, 160, 16}, {4, 188, 192, 32}, {4, 220, 160, 48}};
    for (auto& b : bands) {
        char cmd[512];
        snprintf(cmd, sizeof cmd, "convert %s -crop %dx%d+%d+%d +repage -format '%%k' info:", png.c_str(), b.w, b.h,
                 b.x, b.y);
        EXPECT_LT(1, atoi(run(cmd).c_str())) << "band at y " << b.y; // more than one colour
    }
    osal::RemoveTerminalRoot(root);
}

TEST(GxDemo, LargeScreen) {
    std::string root = osal::MakeTerminalRoot("gxdemo800");
    ASSERT_EQ(0, system((tool("gxdemo") + " --make 480x800 > /dev/null").c_str()));
    std::string png = root + "/shot.png";
    ASSERT_EQ(0, system((tool("screencap") + " " + root + " " + png).c_str()));
    EXPECT_EQ("480x800\n", run("identify -format '%wx%h\\n' " + png));
    osal::RemoveTerminalRoot(root);
}

// A turned panel: the toolkit draws a screen 320 wide and 240 high into the
// 240 x 320 device row by row, and the capture shows it that way, not sheared.
TEST(GxDemo, CaptureOfATurnedPanel) {
    std::string root = osal::MakeTerminalRoot("gxdemo90");
    ASSERT_EQ(0, OsRegSetValue("ro.fac.lcd.rotate", "90"));
    ASSERT_EQ(0, system((tool("gxdemo") + " > /dev/null").c_str()));
    std::string png = root + "/shot.png";
    ASSERT_EQ(0, system((tool("screencap") + " " + root + " " + png).c_str()));
    EXPECT_EQ("320x240\n", run("identify -format '%wx%h\\n' " + png));
    struct {
        int x, y;
        const char* rgb;
    } pixels[] = {
        {310, 10, "0,128,0"},      // the title bar reaches the right edge
        {20, 30, "255,0,0"},       // red swatch
        {160, 30, "255,255,0"},    // inside the border
        {140, 45, "255,0,0"},      // sloped line, both ends
        {232, 56, "255,0,0"},
        {300, 200, "255,255,255"}, // background
    };
    for (auto& p : pixels) {
        char f[200];
        snprintf(f, sizeof f,
                 "convert %s -format '%%[fx:int(255*p{%d,%d}.r+.5)],%%[fx:int(255*p{%d,%d}.g+.5)],"
                 "%%[fx:int(255*p{%d,%d}.b+.5)]' info:",
                 png.c_str(), p.x, p.y, p.x, p.y, p.x, p.y);
        EXPECT_EQ(p.rgb, run(f)) << p.x << "," << p.y;
    }
    // Given a size, the file is read as asked.
    ASSERT_EQ(0, system((tool("screencap") + " " + root + " 240 320 " + png).c_str()));
    EXPECT_EQ("240x320\n", run("identify -format '%wx%h\\n' " + png));
    osal::RemoveTerminalRoot(root);
}

TEST(GxFontTables, CommittedTablesAreReproducible) {
    std::string out = treeDir("PROJECT_BINARY_DIR") + "/memfont_tables_check.cpp";
    std::string cmd = tool("fontgen_gx") + " /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf " + out + " > /dev/null";
    ASSERT_EQ(0, system(cmd.c_str()));
    EXPECT_EQ(0, system(("cmp -s " + out + " " + treeDir("PROJECT_SOURCE_DIR") + "/gui/fonts/memfont_tables.cpp").c_str()));
    remove(out.c_str());
}
