// terminal-window under a virtual X server (xvfb-run): the screen it shows is the
// root's framebuffer, a key of the keyboard arrives in the keypad FIFO as the
// terminal's key record, and mouse clicks and drags arrive in the touch FIFO as
// the touch records the screen pixel gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

namespace {

struct Record {
    uint16_t type, code;
    int32_t value;
    bool operator==(const Record& o) const { return type == o.type && code == o.code && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.type << "," << r.code << "," << r.value << "}";
}

std::vector<Record> ReadAll(int fd) {
    std::vector<Record> out;
    OsInputEvent e;
    while (read(fd, &e, sizeof e) == (ssize_t)sizeof e) out.push_back({e.type, e.code, e.value});
    return out;
}

TEST(TerminalWindow, ShowsTheScreenAndSendsKeysAndTouches) {
    std::string root = osal::MakeTerminalRoot("window");
    ASSERT_EQ(0, osal::MakeFramebuffer(240, 320));
    ASSERT_EQ(0, OsRegSetValue("ro.fac.touchscreen", "1")); // touches in screen pixels
    // A red screen: B, G, R, X in the file.
    std::string red;
    for (int i = 0; i < 240 * 320; i++) red += std::string("\x00\x00\xFF\x00", 4);
    ASSERT_TRUE(tsupport::WriteFile(OsMapPath(std::string("/dev/graphics/fb0")), red));
    // The program's ends of the FIFOs, open before the window starts.
    int keypad = open(OsMapPath(std::string("/dev/keypad")).c_str(), O_RDONLY | O_NONBLOCK);
    int tp = open(OsMapPath(std::string("/dev/tp")).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keypad, 0);
    ASSERT_GE(tp, 0);

    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(nullptr, src);
    int status = -1;
    std::string out = tsupport::Shell("xvfb-run -a -s '-screen 0 1024x768x24' " + std::string(src) +
                                          "/tests/terminal_window/drive.sh " WINDOW_PATH " '" + root + "' '" + root +
                                          "' 2>&1",
                                      &status);
    ASSERT_EQ(0, status) << out << tsupport::ReadFile(root + "/window.log");

    std::vector<Record> keys = ReadAll(keypad), touches = ReadAll(tp);
    close(keypad);
    close(tp);
    const std::vector<Record> enter = {{1, 28, 1}, {0, 0, 0}, {1, 28, 0}, {0, 0, 0}};
    EXPECT_EQ(enter, keys);
    // The click at window pixel (40, 60) is screen pixel (20, 30) at scale 2.
    const std::vector<Record> click = {{1, 330, 1}, {3, 0, 20}, {3, 1, 30}, {0, 0, 0}, {1, 330, 0}, {0, 0, 0}};
    ASSERT_GE(touches.size(), click.size() + 8) << testing::PrintToString(touches);
    EXPECT_EQ(click, std::vector<Record>(touches.begin(), touches.begin() + 6));
    // The drag: down at (50, 50), moves, up; the last point is (70, 100).
    std::vector<Record> drag(touches.begin() + 6, touches.end());
    EXPECT_EQ((Record{1, 330, 1}), drag.front());
    EXPECT_EQ((Record{3, 0, 50}), drag[1]);
    EXPECT_EQ((Record{3, 1, 50}), drag[2]);
    EXPECT_EQ((Record{1, 330, 0}), drag[drag.size() - 2]);
    EXPECT_EQ((Record{3, 0, 70}), drag[drag.size() - 5]);
    EXPECT_EQ((Record{3, 1, 100}), drag[drag.size() - 4]);

    // The window shows the framebuffer, scaled.
    std::string pixel = tsupport::Shell("/usr/bin/convert '" + root +
                                        "/window.png' -format '%w %h %[fx:int(255*p{200,300}.r)] "
                                        "%[fx:int(255*p{200,300}.g)]' info:");
    EXPECT_EQ("480 640 255 0", pixel);
    osal::RemoveTerminalRoot(root);
}

} // namespace
