// The terminal root, properties, printer, power and applications of the host layer.
#include "test_root.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

// ---------------------------------------------------------------- terminal root

TEST_F(PlatformTest, MapsTerminalPathsIntoTheRoot) {
    char out[4096];
    ASSERT_NE(OsMapPath("/dev/keypad", out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), root + "/dev/keypad");
    EXPECT_EQ(OsMapPath(std::string("/data/tmp/x")), root + "/data/tmp/x");
    // Relative paths stay relative to the working folder, as on the terminal.
    ASSERT_NE(OsMapPath("res/fon.b16", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "res/fon.b16");
    // A result that does not fit is refused, not cut.
    char small[8];
    EXPECT_EQ(OsMapPath("/dev/keypad", small, sizeof small), nullptr);

    // The file calls land in the root and nowhere else.
    int fd = OsOpen("/data/tmp/probe", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    EXPECT_EQ(stat(host("data/tmp/probe").c_str(), &st), 0);
    EXPECT_EQ(OsRename("/data/tmp/probe", "/tmp/probe"), 0);
    EXPECT_EQ(OsAccess("/tmp/probe", F_OK), 0);
    EXPECT_EQ(OsChmod("/tmp/probe", 0666), 0);
    ASSERT_EQ(stat(host("tmp/probe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(OsUnlink("/tmp/probe"), 0);
    EXPECT_NE(OsStat("/tmp/probe", &st), 0);

    // The fresh root has the terminal's devices.
    ASSERT_EQ(OsStat("/dev/keypad", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(OsStat("/dev/tp", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(OsStat("/dev/graphics/fb0", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 240 * 320 * 4);
    EXPECT_EQ(OsStat("/dev/block", &st), 0);
    EXPECT_EQ(OsStat("/mnt", &st), 0);
}

// ".." and "." are resolved on the terminal path before it is mapped: a path
// climbing above "/" is refused, so nothing outside the root is ever touched.
TEST_F(PlatformTest, MappingResolvesDotsAndRefusesPathsAboveTheRoot) {
    struct Case {
        const char* terminal;
        const char* mapped; // under the root; null: refused
    } cases[] = {
        {"/data/tmp/../x", "/data/x"},
        {"/a/./b//c/", "/a/b/c/"},
        {"/data/..", "/"},
        {"/", "/"},
        {"/mnt/sda1/../../../etc/hostname", nullptr},
        {"/..", nullptr},
        {"/data/../../x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        char out[4096];
        errno = 0;
        char* r = OsMapPath(c.terminal, out, sizeof out);
        if (c.mapped) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(std::string(out), root + c.mapped);
            EXPECT_EQ(OsMapPath(std::string(c.terminal)), root + c.mapped);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(OsMapPath(std::string(c.terminal)), "");
        }
    }
    // The file calls refuse the same paths.
    errno = 0;
    EXPECT_EQ(OsOpen("/mnt/sda1/../../../etc/hostname", O_RDONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(OsFopen("/tmp/../../etc/hostname", "r"), nullptr);
    struct stat st;
    EXPECT_EQ(OsStat("/../etc/hostname", &st), -1);
    EXPECT_EQ(OsChmod("/data/../../etc/hostname", 0666), -1);

    // A relative path from a working folder inside the root may not climb out of it.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(host("data/app").c_str()), 0);
    char out[4096];
    EXPECT_EQ(OsMapPath("../../../etc/hostname", out, sizeof out), nullptr);
    ASSERT_NE(OsMapPath("../../etc/hostname", out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), root + "/etc/hostname");
    ASSERT_NE(OsMapPath("res/./x", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "res/./x"); // without "..", relative paths stay as they are
    ASSERT_EQ(chdir(saved), 0);
}

TEST(PlatformDeathTest, StopsWhenTheRootIsNotSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("TERMINAL_ROOT");
            char out[256];
            OsMapPath("/dev/keypad", out, sizeof out);
        },
        ::testing::ExitedWithCode(70), "TERMINAL_ROOT is not set");
    EXPECT_EXIT(
        {
            setenv("TERMINAL_ROOT", "", 1);
            OsOpen("/data/x", O_RDONLY);
        },
        ::testing::ExitedWithCode(70), "TERMINAL_ROOT is not set");
}

// ---------------------------------------------------------------- properties

TEST_F(PlatformTest, PropertiesAreSetReadAndReplaced) {
    char value[OS_PROP_VALUE_MAX];
    strcpy(value, "untouched");
    EXPECT_EQ(OsRegGetValue("ro.fac.pn", value), -1);
    EXPECT_STREQ(value, "untouched");

    EXPECT_EQ(OsRegSetValue("persist.sys.backlighttime", "60"), 0);
    EXPECT_EQ(OsRegSetValue("ro.fac.pn", "Q92"), 0);
    EXPECT_EQ(OsRegSetValue("persist.sys.backlighttime", "0"), 0);
    EXPECT_EQ(OsRegGetValue("persist.sys.backlighttime", value), 1);
    EXPECT_STREQ(value, "0");
    EXPECT_EQ(OsRegGetValue("ro.fac.pn", value), 3);
    EXPECT_STREQ(value, "Q92");
    // One line per key after the rewrite.
    EXPECT_EQ(ReadFile(host(".host/properties")), "persist.sys.backlighttime=0\nro.fac.pn=Q92\n");

    // Values up to the terminal's limit are stored and read whole; longer ones are
    // refused and the old value stays.
    const std::string longest(OS_PROP_VALUE_MAX - 1, 'v');
    EXPECT_EQ(OsRegSetValue("long", longest.c_str()), 0);
    EXPECT_EQ(OsRegGetValue("long", value), OS_PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longest);
    EXPECT_EQ(OsRegSetValue("long", (longest + "w").c_str()), -1);
    EXPECT_EQ(OsRegGetValue("long", value), OS_PROP_VALUE_MAX - 1);
    EXPECT_EQ(std::string(value), longest);

    // Keys or values that would break the file are refused.
    EXPECT_EQ(OsRegSetValue("a=b", "1"), -1);
    EXPECT_EQ(OsRegSetValue("", "1"), -1);
    EXPECT_EQ(OsRegSetValue("k", "1\nro.fac.pn=R200"), -1);
    EXPECT_EQ(OsRegGetValue("ro.fac.pn", value), 3);

    // A line longer than any reader's buffer stays one line: its tail never becomes
    // a key of its own, a rewrite keeps it whole, and its over-long value is refused.
    const std::string overlong = "note=" + std::string(1100, 'x') + "host.fb.xres=9999";
    WriteFile(host(".host/properties"), "ro.fac.pn=Q92\n" + overlong + "\n");
    strcpy(value, "untouched");
    EXPECT_EQ(OsRegGetValue("host.fb.xres", value), -1);
    EXPECT_EQ(OsRegGetValue("note", value), -1);
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(OsRegSetValue("ro.fac.sn", "1"), 0);
    EXPECT_EQ(ReadFile(host(".host/properties")), "ro.fac.pn=Q92\n" + overlong + "\nro.fac.sn=1\n");
    EXPECT_EQ(OsRegGetValue("host.fb.xres", value), -1);

    char version[64];
    EXPECT_EQ(OsRegSetValue("ro.fw.version", "2.9.1"), 0);
    EXPECT_EQ(OsFirmwareGetVersion(version, sizeof version), 5);
    EXPECT_STREQ(version, "2.9.1");
}

// A program killed while it sets a value never leaves a cut file behind: every
// other key is still there, whenever the kill lands.
TEST_F(PlatformTest, KilledWhileSettingAValueKeepsEveryOtherKey) {
    std::string base;
    for (int i = 0; i < 200; ++i) base += "host.key" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
    WriteFile(host(".host/properties"), base);
    for (int round = 0; round < 40; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned n = 0;; ++n) OsRegSetValue("persist.count", std::to_string(n).c_str());
        }
        usleep(1000 + 500 * round);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        std::string props = ReadFile(host(".host/properties"));
        ASSERT_EQ(props.compare(0, base.size(), base), 0) << "round " << round << ":\n" << props.substr(0, 200);
    }
    char value[OS_PROP_VALUE_MAX];
    EXPECT_EQ(OsRegGetValue("host.key199", value), 9);
    EXPECT_STREQ(value, "value 199");
}

// ---------------------------------------------------------------- printer

namespace {

// One OsPrnPutImage image of rows (48 bytes each, or shorter when len says so).
std::vector<unsigned char> Image(const std::vector<std::vector<unsigned char>>& rows) {
    std::vector<unsigned char> img;
    img.push_back((unsigned char)rows.size());
    for (const auto& r : rows) {
        img.push_back((unsigned char)(r.size() >> 8));
        img.push_back((unsigned char)r.size());
        img.insert(img.end(), r.begin(), r.end());
    }
    return img;
}

// Dot (x, y) of the hand-made test raster: a diagonal, a frame and a few stripes.
bool Dot(int x, int y) { return x == y || x == 0 || x == 383 || y == 0 || (x / 16 + y / 3) % 7 == 0; }

std::vector<unsigned char> RasterRow(int y, size_t bytes = 48) {
    std::vector<unsigned char> row(bytes, 0);
    for (int x = 0; x < (int)bytes * 8; x++)
        if (Dot(x, y)) row[x / 8] |= (unsigned char)(0x80 >> (x % 8));
    return row;
}

void SetStatus(const std::string& root, const char* word) { WriteFile(root + "/.host/printer/status", word); }

int PrintRows(int first, int count) {
    std::vector<std::vector<unsigned char>> rows;
    for (int y = first; y < first + count; y++) rows.push_back(RasterRow(y));
    std::vector<unsigned char> img = Image(rows);
    int rc = OsPrnPutImage(img.data());
    return rc != 0 ? rc : OsPrnStart();
}

// The page as 8-bit grey values read by ImageMagick, one byte per dot.
std::string GreyDots(const std::string& file) {
    std::string grey;
    int rc = RunProgram({"convert", file, "-depth", "8", "gray:-"}, &grey);
    return rc == 0 ? grey : std::string();
}

} // namespace

TEST_F(PlatformTest, PrinterWritesEachStartAsAPageImageMagickReads) {
    ASSERT_EQ(OsPrnOpen(0, nullptr), 0);
    ASSERT_EQ(OsPrnReset(), 0);
    EXPECT_EQ(OsPrnCheck(), 0);
    // 300 rows in two images (the engine sends at most 255 per image), the last row
    // short: the rest of a short row is blank.
    const int height = 300;
    std::vector<std::vector<unsigned char>> first, second;
    for (int y = 0; y < 255; y++) first.push_back(RasterRow(y));
    for (int y = 255; y < height - 1; y++) second.push_back(RasterRow(y));
    second.push_back(RasterRow(height - 1, 10));
    ASSERT_EQ(OsPrnPutImage(Image(first).data()), 0);
    ASSERT_EQ(OsPrnPutImage(Image(second).data()), 0);
    ASSERT_EQ(OsPrnStart(), 0);

    const std::string pbm = host(".host/printer/page-0001.pbm");
    const std::string png = host(".host/printer/page-0001.png");
    for (const std::string& file : {pbm, png}) {
        std::string size;
        ASSERT_EQ(RunProgram({"identify", "-format", "%w %h", file}, &size), 0) << file;
        EXPECT_EQ(size, "384 300") << file;
        std::string grey = GreyDots(file);
        ASSERT_EQ(grey.size(), (size_t)384 * height) << file;
        int wrong = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < 384; x++) {
                bool black = (unsigned char)grey[(size_t)y * 384 + x] < 128;
                bool want = Dot(x, y) && (y < height - 1 || x < 80);
                if (black != want && wrong++ < 5) ADD_FAILURE() << file << " dot " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0) << file;
    }

    // The next start is the next page; a reset throws away what was put.
    ASSERT_EQ(OsPrnReset(), 0);
    ASSERT_EQ(PrintRows(0, 1), 0);
    std::vector<std::vector<unsigned char>> junk = {RasterRow(5)};
    ASSERT_EQ(OsPrnPutImage(Image(junk).data()), 0);
    ASSERT_EQ(OsPrnReset(), 0);
    ASSERT_EQ(PrintRows(7, 2), 0);
    std::string size;
    ASSERT_EQ(RunProgram({"identify", "-format", "%w %h", host(".host/printer/page-0002.pbm")}, &size), 0);
    EXPECT_EQ(size, "384 1");
    ASSERT_EQ(RunProgram({"identify", "-format", "%w %h", host(".host/printer/page-0003.pbm")}, &size), 0);
    EXPECT_EQ(size, "384 2");
    // A start with nothing put prints nothing.
    EXPECT_EQ(OsPrnStart(), 0);
    struct stat st;
    EXPECT_NE(stat(host(".host/printer/page-0004.pbm").c_str(), &st), 0);

    std::string log = ReadFile(host(".host/printer/calls.log"));
    EXPECT_NE(log.find("putimage lines=255 -> 0"), std::string::npos) << log;
    EXPECT_NE(log.find("start rows=300 printed=300 -> 0 page-0001"), std::string::npos) << log;
    OsPrnClose();
    EXPECT_EQ(OsPrnReset(), ERR_PRN_CLOSED);
}

TEST_F(PlatformTest, PrinterStatusSwitchRefusesToPrint) {
    struct Case {
        const char* word;
        int check;
    } cases[] = {
        {"busy", ERR_PRN_BUSY},   {"paperout", ERR_PRN_PAPEROUT}, {"overheat", ERR_PRN_OVERHEAT},
        {"failure", ERR_PRN_FAULT}, {"nonsense", ERR_PRN_FAULT},  {"paperout-after 0", ERR_PRN_PAPEROUT},
    };
    ASSERT_EQ(OsPrnOpen(0, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        SetStatus(root, c.word);
        EXPECT_EQ(OsPrnCheck(), c.check);
        ASSERT_EQ(OsPrnReset(), 0);
        EXPECT_EQ(PrintRows(0, 10), c.check);
    }
    struct stat st;
    EXPECT_NE(stat(host(".host/printer/page-0001.pbm").c_str(), &st), 0) << "a refused start printed a page";

    SetStatus(root, "ready\n");
    EXPECT_EQ(OsPrnCheck(), 0);
    unlink(host(".host/printer/status").c_str());
    EXPECT_EQ(OsPrnCheck(), 0);

    // "open-fails": the printer cannot be opened, and a closed printer refuses all.
    OsPrnClose();
    SetStatus(root, "open-fails");
    EXPECT_EQ(OsPrnOpen(0, nullptr), ERR_PRN_CLOSED);
    EXPECT_EQ(OsPrnCheck(), ERR_PRN_CLOSED);
    EXPECT_EQ(PrintRows(0, 1), ERR_PRN_CLOSED);
}

TEST_F(PlatformTest, PrinterRunsOutOfPaperAfterTheGivenRows) {
    ASSERT_EQ(OsPrnOpen(0, nullptr), 0);
    SetStatus(root, "paperout-after 30");
    ASSERT_EQ(PrintRows(0, 20), 0);
    EXPECT_EQ(OsPrnCheck(), 0);
    EXPECT_EQ(ReadFile(host(".host/printer/status")), "paperout-after 10\n");
    // 25 rows with paper for 10: the 10 come out, then paper out.
    ASSERT_EQ(OsPrnReset(), 0);
    EXPECT_EQ(PrintRows(20, 25), ERR_PRN_PAPEROUT);
    EXPECT_EQ(OsPrnCheck(), ERR_PRN_PAPEROUT);
    std::string size;
    ASSERT_EQ(RunProgram({"identify", "-format", "%w %h", host(".host/printer/page-0002.pbm")}, &size), 0);
    EXPECT_EQ(size, "384 10");
    std::string grey = GreyDots(host(".host/printer/page-0002.pbm"));
    ASSERT_EQ(grey.size(), (size_t)384 * 10);
    EXPECT_EQ((unsigned char)grey[20] < 128, Dot(20, 20)); // row 0 of the page is raster row 20
    EXPECT_EQ((unsigned char)grey[9 * 384 + 29] < 128, Dot(29, 29));
    // Exactly the rows left: printed whole, then paper out.
    SetStatus(root, "paperout-after 5");
    ASSERT_EQ(OsPrnReset(), 0);
    EXPECT_EQ(PrintRows(0, 5), 0);
    EXPECT_EQ(OsPrnCheck(), ERR_PRN_PAPEROUT);
}

TEST_F(PlatformTest, PrinterRefusesAMalformedImageWhole) {
    ASSERT_EQ(OsPrnOpen(0, nullptr), 0);
    std::vector<std::vector<unsigned char>> rows = {RasterRow(0), std::vector<unsigned char>(49, 0xff)};
    EXPECT_EQ(OsPrnPutImage(Image(rows).data()), ERR_PRN_BADIMAGE);
    const unsigned char empty[1] = {0};
    EXPECT_EQ(OsPrnPutImage(empty), ERR_PRN_BADIMAGE);
    EXPECT_EQ(OsPrnPutImage(nullptr), ERR_PRN_BADIMAGE);
    // Nothing of the refused image was kept.
    EXPECT_EQ(OsPrnStart(), 0);
    struct stat st;
    EXPECT_NE(stat(host(".host/printer/page-0001.pbm").c_str(), &st), 0);
}

// ---------------------------------------------------------------- power

TEST_F(PlatformTest, PowerEventsComeInOrderAndTheWaitFollowsTheClock) {
    osal::SetClockMode(osal::ClockMode::Manual, 1000);
    // Nothing queued: the full timeout passes on the settable clock, then 0.
    EXPECT_EQ(OsPmGetEvent(1000), 0);
    EXPECT_GE(OsGetTickCount() - 1000u, 1000u);
    uint32_t before = OsGetTickCount();
    EXPECT_EQ(OsPmGetEvent(0), 0);
    EXPECT_EQ(OsGetTickCount(), before);

    // Injected by the tool and by hand; junk lines are skipped.
    ASSERT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "power", "sleep"}), 0);
    FILE* f = fopen(host(".host/pm_events").c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("junk\n2\n", f);
    fclose(f);
    ASSERT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "power", "5"}), 0);
    EXPECT_EQ(OsPmGetEvent(1000), PM_MSG_ENTER_SLEEP);
    EXPECT_EQ(OsPmGetEvent(1000), PM_MSG_EXIT_SLEEP);
    EXPECT_EQ(OsPmGetEvent(0), 5);
    EXPECT_EQ(OsPmGetEvent(0), 0);
    EXPECT_EQ(RunProgram({INPUTCTL_PATH, "--root", root, "power", "bogus"}), 2);
}

TEST_F(PlatformTest, PowerWaitOnAFrozenClockEndsWhenAnEventArrives) {
    osal::SetClockMode(osal::ClockMode::Frozen, 0);
    std::atomic<int> got{-1};
    std::thread waiter([&] { got = OsPmGetEvent(1000); });
    // The waiter cannot time out while the clock stands still; the event reaches it
    // once the clock moves by one wait step.
    WriteFile(host(".host/pm_events"), "3\n");
    for (int i = 0; i < 4000 && got == -1; i++) {
        osal::AdvanceClock(10);
        usleep(5000);
    }
    if (got == -1) osal::SetClockMode(osal::ClockMode::Real); // frees the waiter rather than hang
    waiter.join();
    // The queue is read before the timeout is looked at, so a slow waiter still gets it.
    EXPECT_EQ(got, PM_MSG_ENTER_SCREENSAVER);
}

TEST_F(PlatformTest, PowerCallsAreRecorded) {
    EXPECT_EQ(OsPmRequest(5), 0);
    OsBeep(7, 300);
    EXPECT_EQ(OsSysSleepEx(0), 0);
    ASSERT_EQ(OsRegSetValue("host.reboot", "return"), 0);
    EXPECT_EQ(OsReboot(), 0);
    EXPECT_EQ(ReadFile(host(".host/pm_calls.log")), "request 5\nbeep 7 300\nsleep 0\nreboot\n");
    struct stat st;
    EXPECT_EQ(stat(host(".host/reboot_requested").c_str(), &st), 0);
}

TEST_F(PlatformTest, RebootEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death-test child runs this test anew with a root of its own: it drops that
    // one and works in this test's root.
    setenv("PLATFORM_PARENT_ROOT", root.c_str(), 0); // the child keeps the parent's
    EXPECT_EXIT(
        {
            osal::RemoveTerminalRoot(root);
            setenv("TERMINAL_ROOT", getenv("PLATFORM_PARENT_ROOT"), 1);
            OsReboot();
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("PLATFORM_PARENT_ROOT");
    EXPECT_EQ(ReadFile(host(".host/pm_calls.log")), "reboot\n");
}

// ---------------------------------------------------------------- applications

namespace {

std::string captured;
void Capture(const char* data, int len) { captured.append(data, (size_t)len); }

} // namespace

TEST_F(PlatformTest, ApplicationRegistryIsListed) {
    WriteFile(host(".host/apps/registry"),
              "# installed applications\n"
              "MAINAPP;cashapp;3.3.0\n"
              "\n"
              "KKT_SERVICE;RADUved_O92;1.2;Service tool 1.0.4;Vendor Ltd\n"
              "BANK;" + std::string(100, 'n') + ";9.9\n");
    ST_APP_INFO apps[32];
    memset(apps, 0x55, sizeof apps);
    ASSERT_EQ(OsGetAppInfo(apps, 32), 3);
    EXPECT_STREQ(apps[0].Id, "MAINAPP");
    EXPECT_STREQ(apps[0].Name, "cashapp");
    EXPECT_STREQ(apps[0].Version, "3.3.0");
    EXPECT_STREQ(apps[0].Desc, "");
    EXPECT_STREQ(apps[1].Desc, "Service tool 1.0.4");
    EXPECT_STREQ(apps[1].Vendor, "Vendor Ltd");
    EXPECT_STREQ(apps[0].Vendor, "");
    EXPECT_EQ(strlen(apps[2].Name), sizeof apps[2].Name - 1); // cut, terminated
    // Callers read the identifier at the start and the version at byte 256.
    const char* raw = (const char*)&apps[1];
    EXPECT_STREQ(raw, "KKT_SERVICE");
    EXPECT_STREQ(raw + 256, "1.2");
    EXPECT_EQ(apps[3].Id[0], 0x55) << "wrote past the applications listed";

    EXPECT_EQ(OsGetAppInfo(apps, 2), 2);
    EXPECT_EQ(OsGetAppInfo(apps, 0), 0);
    unlink(host(".host/apps/registry").c_str());
    EXPECT_EQ(OsGetAppInfo(apps, 32), 0);
}

TEST_F(PlatformTest, ApplicationRunsWithItsArgumentsAndIsWaitedFor) {
    WriteFile(host(".host/apps/registry"), "KKT1;kkt;1.0\nGONE;gone;1.0\n");
    WriteFile(host(".host/apps/KKT1"),
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$TERMINAL_ROOT/data/tmp/args\"\n"
              "echo out-text\n"
              "echo err-text >&2\n"
              "exit 3\n");
    chmod(host(".host/apps/KKT1").c_str(), 0755);

    // Arguments arrive as they are: no shell reads them on the way.
    char a0[] = "7", a1[] = "a b;$(touch x)";
    char* argv[] = {a0, a1, nullptr};
    captured.clear();
    EXPECT_EQ(OsRunApp("KKT1", argv, nullptr, Capture, Capture), 3);
    EXPECT_EQ(ReadFile(host("data/tmp/args")), "[7][a b;$(touch x)]");
    EXPECT_NE(captured.find("out-text\n"), std::string::npos);
    EXPECT_NE(captured.find("err-text\n"), std::string::npos);

    char* none[] = {nullptr};
    EXPECT_EQ(OsRunApp("KKT1", none, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(ReadFile(host("data/tmp/args")), "");

    EXPECT_EQ(OsRunApp("NOTLISTED", none, nullptr, nullptr, nullptr), ERR_APP_NOT_EXIST);
    EXPECT_EQ(OsRunApp("../KKT1", none, nullptr, nullptr, nullptr), ERR_APP_NOT_EXIST);
    EXPECT_EQ(OsRunApp("", none, nullptr, nullptr, nullptr), ERR_APP_NOT_EXIST);
    EXPECT_EQ(OsRunApp("GONE", none, nullptr, nullptr, nullptr), ERR_APP_RUN);
}

// ---------------------------------------------------------------- clock

// A root whose .host/clock_speed says 50 runs the tick and the sleeps fifty times
// faster than the host's clock; a root without it runs at the host's pace.
TEST_F(PlatformTest, ClockSpeedOfTheRootRunsTickAndSleepFaster) {
    auto realMs = [] {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    };
    osal::SetClockMode(osal::ClockMode::Real, 0);
    FILE* f = fopen(host(".host/clock_speed").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("50\n", f);
    fclose(f);
    long long r0 = realMs();
    uint32_t t0 = OsGetTickCount();
    OsSleep(5000);
    uint32_t slept = OsGetTickCount() - t0;
    long long real = realMs() - r0;
    EXPECT_GE(slept, 5000u);
    EXPECT_LT(real, 2500); // 100 ms at the factor; far below the 5 s asked for

    std::string plain = osal::MakeTerminalRoot("platform-clock");
    r0 = realMs();
    t0 = OsGetTickCount();
    OsSleep(100);
    slept = OsGetTickCount() - t0;
    real = realMs() - r0;
    osal::RemoveTerminalRoot(plain);
    EXPECT_GE(real, 100);
    EXPECT_LT(slept, 1000u); // the host's pace again
    setenv("TERMINAL_ROOT", root.c_str(), 1);
}

// A stopped wall clock answers its time while the host's moves on; a set time
// moves it; let go, it runs on from the time last set.
TEST_F(PlatformTest, StoppedWallClockStandsUntilLetGo) {
    auto read = [] {
        ST_TIME t;
        memset(&t, 0, sizeof t);
        OsGetTime(&t);
        char text[32];
        snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d/%d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                 t.Second, t.DayOfWeek);
        return std::string(text);
    };
    struct tm at = {};
    at.tm_year = 125, at.tm_mon = 2, at.tm_mday = 3, at.tm_hour = 14, at.tm_min = 5, at.tm_sec = 9;
    osal::StopWallClock(&at);
    time_t start = time(nullptr);
    while (time(nullptr) == start) usleep(10000); // the host's clock moves on
    EXPECT_EQ("2025-03-03 14:05:09/1", read());

    ST_TIME set = {};
    set.Year = 2026, set.Month = 1, set.Day = 4, set.Hour = 23, set.Minute = 59, set.Second = 58;
    EXPECT_EQ(0, OsSetTime(&set));
    EXPECT_EQ("2026-01-04 23:59:58/7", read());

    osal::StopWallClock(nullptr);
    std::string running = read();
    EXPECT_GE(running, "2026-01-04 23:59:58") << running;
    EXPECT_LT(running, "2026-01-05 00:01") << running;
}
