// The simulated stick, the framebuffer, the input FIFOs and the serial port
// service of the host layer, and the two tools.
#include "test_root.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <thread>

// ---------------------------------------------------------------- stick

TEST_F(PlatformTest, StickMountsOnlyWhenItsDeviceNodeExists) {
    // The target folder has to exist first. Without it the mount could fail with ENOENT for the
    // wrong reason, and the missing device node would not be what is tested.
    ASSERT_EQ(OsMkdir("/mnt/sda1", 0777), 0);
    errno = 0;
    EXPECT_EQ(OsMount("/dev/block/sda1", "/mnt/sda1/", "vfat", 144, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);

    // Plug the stick in: its node appears and its content folder holds a file.
    WriteFile(host("dev/block/sda1"), "");
    // The stick's content lives in a folder under .host/media with the same name as its device
    // node.
    ASSERT_EQ(mkdir(host(".host/media/sda1").c_str(), 0755), 0);
    WriteFile(host(".host/media/sda1/hello.txt"), "from the stick");

    ASSERT_EQ(OsMount("/dev/block/sda1", "/mnt/sda1/", "vfat", 144, nullptr), 0);
    FILE* f = OsFopen("/mnt/sda1/hello.txt", "r");
    ASSERT_NE(f, nullptr);
    char text[32] = "";
    ASSERT_NE(fgets(text, sizeof text, f), nullptr);
    fclose(f);
    EXPECT_STREQ(text, "from the stick");
    f = OsFopen("/mnt/sda1/qmserver_copy.log", "w");
    ASSERT_NE(f, nullptr);
    fputs("copy", f);
    fclose(f);
    // Read through the media folder and not the mount point, which proves that the write reached
    // the stick itself.
    EXPECT_EQ(ReadFile(host(".host/media/sda1/qmserver_copy.log")), "copy");
    // The record holds device, target, type and flags. The target was given with a trailing slash
    // but is listed without it.
    EXPECT_EQ(ReadFile(host(".host/mounts")), "/dev/block/sda1 /mnt/sda1 vfat 144\n");

    errno = 0;
    // This time the target has no trailing slash and is still recognised as the one already
    // mounted.
    EXPECT_EQ(OsMount("/dev/block/sda1", "/mnt/sda1", "vfat", 144, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);

    // Unmount puts the empty folder back; the stick keeps what was written.
    ASSERT_EQ(OsUmount("/mnt/sda1/", 2), 0);
    struct stat st;
    // Lstat does not follow links, so this passes only if a real folder is back at the mount
    // point.
    ASSERT_EQ(OsLstat("/mnt/sda1", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_NE(OsAccess("/mnt/sda1/hello.txt", F_OK), 0);
    EXPECT_EQ(ReadFile(host(".host/mounts")), "");
    // Rmdir succeeds only on an empty folder, so no file of the stick was left behind in it.
    EXPECT_EQ(OsRmdir("/mnt/sda1"), 0);
    EXPECT_EQ(ReadFile(host(".host/media/sda1/qmserver_copy.log")), "copy");

    errno = 0;
    // Two different refusals: ENOENT while the folder does not exist, and EINVAL once it exists
    // but has nothing mounted on it.
    EXPECT_EQ(OsUmount("/mnt/sda1", 2), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(OsMkdir("/mnt/sda1", 0777), 0);
    errno = 0;
    EXPECT_EQ(OsUmount("/mnt/sda1", 2), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(PlatformTest, StickMountFailsLikeMountWithABadTarget) {
    WriteFile(host("dev/block/mmcblk0p1"), "");
    struct Case {
        const char* target;
        int err;
    } cases[] = {{"/mnt/mmcblk0p1", ENOENT}, {"/mnt/file", ENOTDIR}, {"/mnt/full", EBUSY}};
    WriteFile(host("mnt/file"), "x");
    ASSERT_EQ(OsMkdir("/mnt/full", 0755), 0);
    WriteFile(host("mnt/full/keep"), "kept");
    // The device node exists, so only the target can cause the refusal: the first one was not
    // created, the second is a plain file and the third is a folder that already holds something.
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(OsMount("/dev/block/mmcblk0p1", c.target, "vfat", 144, nullptr), -1) << c.target;
        EXPECT_EQ(errno, c.err) << c.target;
    }
    // Nothing was lost by the refusals.
    EXPECT_EQ(ReadFile(host("mnt/full/keep")), "kept");
    EXPECT_EQ(ReadFile(host("mnt/file")), "x");
    // A refused mount must not leave a line in the record.
    EXPECT_EQ(ReadFile(host(".host/mounts")), "");
    // Two devices mounted at once are both listed.
    ASSERT_EQ(OsMkdir("/mnt/mmcblk0p1", 0777), 0);
    WriteFile(host("dev/block/sda1"), "");
    ASSERT_EQ(OsMkdir("/mnt/sda1", 0777), 0);
    ASSERT_EQ(OsMount("/dev/block/mmcblk0p1", "/mnt/mmcblk0p1/", "vfat", 144, nullptr), 0);
    ASSERT_EQ(OsMount("/dev/block/sda1", "/mnt/sda1/", "vfat", 144, nullptr), 0);
    EXPECT_EQ(ReadFile(host(".host/mounts")),
              "/dev/block/mmcblk0p1 /mnt/mmcblk0p1 vfat 144\n/dev/block/sda1 /mnt/sda1 vfat 144\n");
    ASSERT_EQ(OsUmount("/mnt/mmcblk0p1", 2), 0);
    // Unmounting removes only the line of its own device; the other stick stays mounted.
    EXPECT_EQ(ReadFile(host(".host/mounts")), "/dev/block/sda1 /mnt/sda1 vfat 144\n");
    OsSync();
}

// ---------------------------------------------------------------- framebuffer

TEST_F(PlatformTest, FramebufferGeometryAndCapture) {
    int fd = OsOpen("/dev/graphics/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    OsFbInfo info;
    ASSERT_EQ(OsFbGetInfo(fd, &info), 0);
    EXPECT_EQ(info.xres, 240u);
    EXPECT_EQ(info.yres, 320u);
    EXPECT_EQ(info.bits_per_pixel, 32u);
    // The line length is in bytes: 240 pixels of 4 bytes make 960.
    EXPECT_EQ(info.line_length, 240u * 4);
    EXPECT_EQ(OsFbGetInfo(-1, &info), -1);
    EXPECT_EQ(OsFbGetInfo(fd, nullptr), -1);
    close(fd);

    // The size changes while no descriptor is open, and the device is opened anew to read the new
    // geometry.
    ASSERT_EQ(osal::MakeFramebuffer(320, 240, 32), 0);
    fd = OsOpen("/dev/graphics/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(OsFbGetInfo(fd, &info), 0);
    EXPECT_EQ(info.xres, 320u);
    EXPECT_EQ(info.yres, 240u);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 320 * 240 * 4);
    // A width of 0 is refused, and the capture further down still finds 320 x 240, so the refusal
    // left the framebuffer as it was.
    EXPECT_EQ(osal::MakeFramebuffer(0, 240, 32), -1);

    // Mapped like the device: what is drawn is in the file, and the capture shows it.
    size_t size = (size_t)info.line_length * info.yres;
    // MAP_SHARED is needed here: with a private mapping the pixels would not reach the file that
    // the capture tool reads.
    uint32_t* px = (uint32_t*)mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(px, MAP_FAILED);
    // A pixel's index is y * width + x, here 5 * 320 + 10 = 1610. This needs lines without
    // padding, which the file size above confirms.
    px[5 * 320 + 10] = 0x00FF0000;  // red at (10, 5)
    px[239 * 320 + 319] = 0x000080FF;
    munmap(px, size);
    close(fd);

    std::string png = root + "/screen.png";
    ASSERT_EQ(RunProgram({SCREENCAP_PATH, root, png}), 0);
    std::string size_text, rgb;
    // ImageMagick reads the PNG back, so the tool's output is judged by an independent decoder.
    ASSERT_EQ(RunProgram({"identify", "-format", "%w %h", png}, &size_text), 0);
    EXPECT_EQ(size_text, "320 240");
    ASSERT_EQ(RunProgram({"convert", png, "-depth", "8", "rgb:-"}, &rgb), 0);
    // The raw output has no header, only 3 bytes per pixel, so its length must match exactly
    // before at() may index it.
    ASSERT_EQ(rgb.size(), (size_t)320 * 240 * 3);
    auto at = [&](int x, int y) {
        const unsigned char* p = (const unsigned char*)rgb.data() + ((size_t)y * 320 + x) * 3;
        return (p[0] << 16) | (p[1] << 8) | p[2];
    };
    EXPECT_EQ(at(10, 5), 0xFF0000);
    // The three channels differ in this pixel, so swapped red and blue would show up as 0xFF8000.
    EXPECT_EQ(at(319, 239), 0x0080FF);
    EXPECT_EQ(at(0, 0), 0);

    // The file with a size given, and a file too small for the size asked.
    std::string fb = root + "/dev/graphics/fb0";
    EXPECT_EQ(RunProgram({SCREENCAP_PATH, fb, "320", "240", png}), 0);
    // 640 x 480 would need 1228800 bytes and the file has 307200, hence exit code 1. A bare file
    // without a size is a usage error and gives 2.
    EXPECT_EQ(RunProgram({SCREENCAP_PATH, fb, "640", "480", png}), 1);
    EXPECT_EQ(RunProgram({SCREENCAP_PATH, fb, png}), 2);
}

// ---------------------------------------------------------------- input FIFOs

namespace {

// Reads whole 16-byte records until count have come (or 20 s pass).
std::vector<OsInputEvent> ReadRecords(int fd, size_t count) {
    std::vector<OsInputEvent> events;
    for (int i = 0; i < 2000 && events.size() < count; i++) {
        OsInputEvent e;
        ssize_t n = read(fd, &e, sizeof e);
        if (n == (ssize_t)sizeof e) {
            events.push_back(e);
            continue;
        }
        // Both results mean that no record is ready: -1 when the pipe is empty, 0 when no writer
        // has it open. A positive count that is not a whole record is reported as a failure.
        EXPECT_TRUE(n < 0 || n == 0) << "a record came in pieces: " << n;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 10);
    }
    // After the time limit the list may be shorter than asked, so callers check its size before
    // they index it.
    return events;
}

// What the touch driver makes of the axis values (its calibrated and raw rules).
void DriverPoint(int type, int rotate, int w, int h, int ax, int ay, int* x, int* y) {
    // Type 0 swaps the axes, turns y round and clamps at the ends. On a 240 x 320 screen ax 2020
    // gives y = 319 - 1880 * 320 / 3760 = 159, and ay 2065 gives x = 1785 * 240 / 3570 = 120.
    if (type == 0) {
        *y = ax <= 139 ? h - 1 : ax >= 3900 ? 0 : (h - 1) - (ax - 140) * h / 3760;
        *x = ay <= 279 ? 0 : ay >= 3850 ? w - 1 : (ay - 280) * w / 3570;
    } else if (rotate == 90) {
        *y = h - 1 - ax;
        *x = ay;
    } else {
        *x = ax;
        *y = ay;
    }
}

} // namespace

TEST_F(PlatformTest, KeyRecordsReachTheKeypadWhole) {
    // Opened before the tool runs, because the tool needs a reader. Without O_NONBLOCK the open
    // itself would wait for a writer.
    int fd = OsOpen("/dev/keypad", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "key", "28"}), 0);
    ASSERT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "key", "102", "press"}), 0);
    // Key 28 without an action gives a press and a release, each followed by a sync record, which
    // makes four. Key 102 with "press" adds two more and no release.
    std::vector<OsInputEvent> ev = ReadRecords(fd, 6);
    ASSERT_EQ(ev.size(), 6u);
    struct {
        uint16_t type, code;
        int32_t value;
    } want[] = {{1, 28, 1}, {0, 0, 0}, {1, 28, 0}, {0, 0, 0}, {1, 102, 1}, {0, 0, 0}};
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(ev[i].type, want[i].type) << i;
        EXPECT_EQ(ev[i].code, want[i].code) << i;
        EXPECT_EQ(ev[i].value, want[i].value) << i;
        EXPECT_GT(ev[i].sec, 0u);
        EXPECT_LT(ev[i].usec, 1000000u);
    }
    close(fd);
    // Nobody reading: the tool gives up after its wait instead of hanging.
    EXPECT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "--wait", "50", "key", "28"}), 1);
    // A malformed key code ends with 2, which sets it apart from the 1 given when nobody reads.
    EXPECT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "key", "abc"}), 2);
}

TEST_F(PlatformTest, TapsLandOnTheScreenPointForEachTouchPanel) {
    struct Panel {
        const char* touchscreen;
        const char* rotate;
        // The rule that the two strings must lead to, and the screen size to go with it. Empty
        // strings have to act like "resistive" and "0".
        int type, rot, w, h;
    } panels[] = {{"resistive", "0", 0, 0, 240, 320}, {"", "", 0, 0, 240, 320}, {"1", "0", 1, 0, 240, 320},
                  {"1", "90", 1, 90, 320, 240}};
    int fd = OsOpen("/dev/tp", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    for (const Panel& p : panels) {
        SCOPED_TRACE(std::string(p.touchscreen) + " rotate " + p.rotate);
        OsRegSetValue("ro.fac.touchscreen", p.touchscreen);
        OsRegSetValue("ro.fac.lcd.rotate", p.rotate);
        // Opposite corners, a point one pixel from two edges, and two inside. The remainder keeps
        // the last y on the screen for either height.
        const int points[][2] = {{0, 0}, {p.w - 1, p.h - 1}, {1, p.h - 2}, {p.w / 2, p.h / 3}, {37, 211 % p.h}};
        for (const auto& pt : points) {
            ASSERT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "tap", std::to_string(pt[0]), std::to_string(pt[1]),
                                  "--hold", "0"}),
                      0);
            // BTN_TOUCH 1, ABS_X, ABS_Y, SYN, then BTN_TOUCH 0, SYN.
            std::vector<OsInputEvent> ev = ReadRecords(fd, 6);
            ASSERT_EQ(ev.size(), 6u);
            EXPECT_TRUE(ev[0].type == 1 && ev[0].code == 330 && ev[0].value == 1);
            ASSERT_TRUE(ev[1].type == 3 && ev[1].code == 0);
            ASSERT_TRUE(ev[2].type == 3 && ev[2].code == 1);
            EXPECT_EQ(ev[3].type, 0);
            EXPECT_TRUE(ev[4].type == 1 && ev[4].code == 330 && ev[4].value == 0);
            int x, y;
            // Runs the tool's axis values back through the driver's rule. The tap must return to
            // the very pixel asked for, so rounding in the integer divisions may not move it by
            // one.
            DriverPoint(p.type, p.rot, p.w, p.h, ev[1].value, ev[2].value, &x, &y);
            EXPECT_EQ(x, pt[0]);
            EXPECT_EQ(y, pt[1]);
        }
    }
    // A swipe: press, the moves, release; the last point is the end of the swipe.
    OsRegSetValue("ro.fac.touchscreen", "1");
    // The loop above ended with a rotation of 90. Without this reset the axis values would not
    // equal the screen coordinates checked below.
    OsRegSetValue("ro.fac.lcd.rotate", "0");
    ASSERT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "swipe", "10", "300", "10", "20", "--steps", "4", "--ms",
                          "0"}),
              0);
    // One press, five points of X, Y and sync (the start and four steps), then release and sync:
    // 18 records. The first Y is at index 2 and the last at 2 + 4 * 3 = 14.
    std::vector<OsInputEvent> ev = ReadRecords(fd, 1 + 3 * 5 + 2);
    ASSERT_EQ(ev.size(), 18u);
    EXPECT_EQ(ev[2].value, 300);
    EXPECT_EQ(ev[14].value, 20);
    EXPECT_EQ(ev[16].code, 330);
    EXPECT_EQ(ev[16].value, 0);
    close(fd);
}

// ---------------------------------------------------------------- serial port service

namespace {

// A pty pair standing in for the emulator's line, linked at /dev/osport<channel>.
struct PtyPeer {
    int master = -1;
    explicit PtyPeer(const std::string& root, int channel) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // The terminal side cannot be opened before grantpt and unlockpt have succeeded, so the
        // link to it is made only after them.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        std::string link = root + "/dev/osport" + std::to_string(channel);
        if (symlink(ptsname(master), link.c_str()) != 0) {
            close(master);
            // Back to -1, so the test's check on master also catches a link that could not be
            // made.
            master = -1;
        }
    }
    ~PtyPeer() {
        if (master >= 0) close(master);
    }
    // Waits until the terminal side has n bytes waiting (real pty transfer is
    // asynchronous).
    static bool WaitRx(int channel, int n) {
        for (int i = 0; i < 2000; i++) {
            // An error code that is below n counts as "not yet", so a closed channel ends in false
            // after the time limit.
            if (OsPortCheckRx(channel) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string Read(size_t n) {
        std::string data;
        for (int i = 0; i < 2000 && data.size() < n; i++) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buf[512];
            // Reads no more than is still wanted, so extra bytes stay in the line for the next
            // call. After the time limit the result may be shorter than n.
            ssize_t got = read(master, buf, std::min(sizeof buf, n - data.size()));
            if (got > 0) data.append(buf, (size_t)got);
        }
        return data;
    }
};

} // namespace

TEST_F(PlatformTest, SerialPortServiceOverAPty) {
    PtyPeer peer(root, 22);
    ASSERT_GE(peer.master, 0);
    EXPECT_EQ(OsPortOpen(22, "115200, 8, x, 1"), ERR_PORT_ATTR);
    EXPECT_EQ(OsPortOpen(22, "12345, 8, n, 1"), ERR_PORT_ATTR);
    EXPECT_EQ(OsPortOpen(22, nullptr), ERR_PORT_ATTR);
    // Channel 5 is a valid number but has no device in this root, so the open fails; 300 is
    // refused as a channel. A send on 22 gets the channel error too, because the port is not open
    // yet.
    EXPECT_EQ(OsPortOpen(5, "115200, 8, n, 1"), ERR_PORT_OPEN);
    EXPECT_EQ(OsPortOpen(300, "115200, 8, n, 1"), ERR_PORT_CHANNEL);
    EXPECT_EQ(OsPortSend(22, "x", 1), ERR_PORT_CHANNEL);
    ASSERT_EQ(OsPortOpen(22, "115200, 8, n, 1"), 0);
    EXPECT_EQ(OsPortCheckRx(22), 0);

    // Every byte value both ways, unchanged: the line is raw (no CR/LF translation,
    // no XON/XOFF, no echo).
    std::string all;
    for (int i = 0; i < 256; i++) all.push_back((char)i);
    ASSERT_EQ(OsPortSend(22, all.data(), (int)all.size()), 0);
    EXPECT_EQ(peer.Read(256), all);
    ASSERT_EQ(write(peer.master, all.data(), all.size()), 256);
    // Waits until the whole block has crossed the pty, since the count below must be exact.
    ASSERT_TRUE(PtyPeer::WaitRx(22, 256));
    EXPECT_EQ(OsPortCheckRx(22), 256);
    char buf[300];
    // Asks for 300 bytes when 256 are there: after the timeout Recv hands over what it has instead
    // of failing.
    ASSERT_EQ(OsPortRecv(22, buf, 300, 100), 256);
    // The length is passed explicitly because the data begins with a zero byte.
    EXPECT_EQ(std::string(buf, 256), all);

    // Recv waits for the bytes it asks for, up to its timeout.
    std::thread late([&] {
        // The pause lets Recv start on an empty line, so getting 4 bytes shows that it waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(write(peer.master, "late", 4), 4);
    });
    EXPECT_EQ(OsPortRecv(22, buf, 4, 5000), 4);
    late.join();
    EXPECT_EQ(std::string(buf, 4), "late");
    // A timeout with nothing received gives 0, not an error code.
    EXPECT_EQ(OsPortRecv(22, buf, 4, 20), 0);

    // Reset drops what waits.
    ASSERT_EQ(write(peer.master, "zz", 2), 2);
    // The bytes must have arrived before the reset; otherwise they could turn up after it and
    // spoil the count of 0.
    ASSERT_TRUE(PtyPeer::WaitRx(22, 2));
    EXPECT_EQ(OsPortReset(22), 0);
    EXPECT_EQ(OsPortCheckRx(22), 0);

    EXPECT_EQ(OsPortClose(22), 0);
    // Once closed, the channel refuses a second close, a receive and a check with the same code.
    EXPECT_EQ(OsPortClose(22), ERR_PORT_CHANNEL);
    EXPECT_EQ(OsPortRecv(22, buf, 1, 0), ERR_PORT_CHANNEL);
    EXPECT_EQ(OsPortCheckRx(22), ERR_PORT_CHANNEL);
}
