// The fiscal log (exact record lines, rotation by date, choice of folder) and the
// USB-stick file services on the host layer's simulated stick and card.
#include "osal.h"
#include "qmlog.h"
#include "terminal_root.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The library reads the wall clock through time(): this program fixes it.
static time_t fixedNow = 1797500550; // 17.12.2026 09:42:30 UTC
// The program's own definition takes the place of the C library's, so the clock stands still until
// a test assigns fixedNow, and records written in between carry the same stamp. As with the
// standard function, out may be null.
extern "C" time_t time(time_t* out) {
    if (out) *out = fixedNow;
    return fixedNow;
}

namespace {

// The constructor of this static object runs before main, so the zone is set before the first
// test. Without it, local time would follow the machine's zone and kStamp would not match.
struct Utc {
    Utc() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
} utc;

// Takes calendar numbers and shifts them to what struct tm wants: Date(6, 3, 2025) sets tm_mon to
// 2 and tm_year to 125. timegm reads the fields as UTC, in step with the zone set above.
time_t Date(int day, int month, int year) {
    struct tm t{};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_sec = 7;
    return timegm(&t);
}

// The argument must hold CP1251 bytes. Both code pages use one byte a character, so twice the
// input is ample room. iconv counts ol down as it writes, and the unused rest is cut off: 17
// characters start with 34 bytes of room, leave ol at 17 and give a 17-byte string.
std::string Cp866(const char* cp1251) {
    iconv_t cd = iconv_open("CP866", "CP1251");
    std::string in(cp1251), out(in.size() * 2, '\0');
    char* ip = &in[0];
    size_t il = in.size();
    char* op = &out[0];
    size_t ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// The library's state outlives a test: one test leaves logging switched off, another leaves the
// log on the stick. So each test calls QMLog_Init itself, after inserting the devices it should
// find at that moment.
class QmLog : public ::testing::Test {
protected:
    void SetUp() override {
        // The rotation test moves the clock, so it is set back here for the tests that compare
        // with kStamp.
        fixedNow = 1797500550;
        root = osal::MakeTerminalRoot("qmlog");
    }
    void TearDown() override { osal::RemoveTerminalRoot(root); }

    std::string Host(const std::string& p) { return OsMapPath(p); }
    // A missing file reads as an empty string, so a comparison with "" does not tell an empty file
    // from an absent one.
    std::string Read(const std::string& terminalPath) {
        std::ifstream in(Host(terminalPath), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void Write(const std::string& terminalPath, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the library is called next. An existing file is truncated.
        std::ofstream(Host(terminalPath), std::ios::binary) << bytes;
    }
    std::string LogText() {
        char path[128];
        // The path is asked for on each call because the log moves with the folder that QMLog_Init
        // chose.
        return Read(QMLog_GetFilePath(path, sizeof path));
    }
    // The simulated devices: present when their node exists.
    void InsertStick() { Write("/dev/block/sda1", ""); }
    void InsertCard() { Write("/dev/block/mmcblk0p1", ""); }
    // Names a file on the device itself rather than under its mount point, so a test can still
    // read it after the library has unmounted the device.
    std::string Media(const char* device, const std::string& name) {
        char p[4096];
        OsHostFile((std::string("media/") + device + "/" + name).c_str(), p, sizeof p);
        return p;
    }
    std::string Mounts() {
        char p[4096];
        OsHostFile("mounts", p, sizeof p);
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string root;
};

// The stamp is 20 characters long with its trailing space; the hex dump test cuts its lines at
// that position.
const char kStamp[] = "17.12.2026 09:42:30 ";

} // namespace

// The last argument of QMLog_Add2Log selects the kind of record. The whole file is compared as one
// string, so a missing or extra line end in any record fails the test.
TEST_F(QmLog, RecordsOfEveryKind) {
    ASSERT_EQ(QMLog_Init(), 0);
    EXPECT_STREQ(QMLog_Get_mounted_name(), "/tmp/");
    EXPECT_EQ(QMLog_Get_isLog(), 1);
    const std::string start = "### Start QM server (com:115200) ###";
    QMLog_Add2Log(start.data(), (unsigned)start.size(), 30);
    // The literals are split because a hex escape takes every hex digit that follows: "\x1C00"
    // would be one escape. In the log 0x02 becomes '<', 0x1C becomes '#' and 0x03 becomes '>'.
    const std::string reply("\x02!01\x1C" "00\x1C" "0000\x1C" "0000\x1C\x03" "D702", 23);
    QMLog_Add2Log(reply.data(), 23, 1);
    // The four characters after 0x02 must come out as asterisks here, while the reply above keeps
    // its "!01".
    const std::string request("\x02KOVD\x20" "14\x1C\x03" "ABCD", 14);
    QMLog_Add2Log(request.data(), 14, 1);
    QMLog_Add2Log("\x10\x32", 2, 2);
    QMLog_Add2Log("\x15", 1, 2);
    QMLog_Add2Log("\x06", 1, 2);
    // With length 0 the text is taken up to its NUL. This kind puts a line end before the text as
    // well as after it.
    QMLog_Add2Log("line one\nline two", 0, 10);
    QMLog_Add2Log("/tmp/missing.txt", 0, 11);
    Write("/tmp/doc.txt", "printed text\n");
    QMLog_Add2Log("/tmp/doc.txt", 0, 11);
    // An unknown kind logs a fixed message and drops the data.
    QMLog_Add2Log("x", 1, 99);
    QMLog_Add2Log("\x02" "A\x1C", 3, 20);
    // An empty dump writes the stamp without a line end. It comes last because a further record
    // would continue on the same line.
    QMLog_Add2Log("", 0, 20);

    const std::string s = kStamp;
    const std::string expected =
        s + start + "\r\n" +
        s + "<!01#00#0000#0000#>D702\r\n" +
        s + "<**** 14#>ABCD\r\n" +
        s + "DLE 2\r\n" +
        s + "NAK\r\n" +
        s + Cp866("Неизвестный код: ") + "\x06\r\n" +
        s + "\r\nline one\nline two\r\n" +
        s + "File \"/tmp/missing.txt\" not found\n" +
        s + "Data from file \"/tmp/doc.txt\":\n\r\nprinted text\n\r\n" +
        s + Cp866("Тип данных не определен") + "\n" +
        s + "00000000: 02 41 1C" + std::string(13 * 3, ' ') + " :.A.\r\n" +
        s;
    EXPECT_EQ(LogText(), expected);
    char path[128];
    EXPECT_STREQ(QMLog_GetFilePath(path, sizeof path), "/tmp/qmserver.log");
    // A short buffer gets a cut path that is still terminated: size 10 holds 9 characters and the
    // NUL.
    EXPECT_STREQ(QMLog_GetFilePath(path, 10), "/tmp/qmse");
    EXPECT_EQ(QMLog_GetFilePath(nullptr, 10), nullptr);
}

// 1000 bytes at 16 a line make 62 full lines and one of 8 bytes, 63 in all, each with its own
// stamp.
TEST_F(QmLog, HexDumpOfAThousandBytes) {
    QMLog_Init();
    std::string data;
    for (int k = 0; k < 1000; k++) data += (char)(k & 0xFF);
    QMLog_Add2Log(data.data(), 1000, 20);
    std::vector<std::string> lines;
    std::string text = LogText();
    // The loop moves pos past each line end itself. The assertion also guards the step below,
    // since npos + 2 would wrap round to the start of the text.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    ASSERT_EQ(lines.size(), 63u);
    for (size_t k = 0; k < lines.size(); k++) {
        EXPECT_EQ(lines[k].substr(0, 20), kStamp) << k;
        char off[16];
        snprintf(off, sizeof off, "%08X:", (unsigned)(k * 16));
        EXPECT_EQ(lines[k].substr(20, 9), off) << k;
    }
    EXPECT_EQ(lines[31].substr(20, 9), "000001F0:");
    EXPECT_EQ(lines[32].substr(20, 9), "00000200:");
    // The last line: 8 bytes (0x3E0..0x3E7 -> E0..E7), eight empty groups, then the characters.
    EXPECT_EQ(lines[62].substr(20), "000003E0: E0 E1 E2 E3 E4 E5 E6 E7" + std::string(8 * 3, ' ') + " :" +
                                        std::string("\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7"));
}

// The first 10 bytes of the log are its date, and QMLog_Init compares them with today. A log 7
// days old is moved and one 5 days old stays; one day across a month end stays, but one day across
// the year end is moved. The new name carries today's date, not that of the record.
TEST_F(QmLog, RotationByTheDateOfTheFirstRecord) {
    struct Case {
        time_t now;
        std::string first;
        bool rotated;
        const char* rotatedName;
    };
    const Case cases[] = {
        {Date(6, 3, 2025), "27.02.2025 08:00:00 x\r\n", true, "/tmp/qm06032025.log"},
        {Date(6, 3, 2025), "01.03.2025 08:00:00 x\r\n", false, nullptr},
        {Date(1, 3, 2025), "28.02.2025 08:00:00 x\r\n", false, nullptr},
        {Date(1, 1, 2026), "31.12.2025 23:59:59 x\r\n", true, "/tmp/qm01012026.log"},
        {Date(1, 1, 2026), "05.01.2026 00:00:00 x\r\n", false, nullptr}, // in the future: kept
        {Date(9, 3, 2025), "garbage!!!and more\r\n", true, "/tmp/qm09032025.log"},
        {Date(9, 3, 2025), "01.01.20", false, nullptr}, // shorter than 10 bytes
        {Date(9, 3, 2025), "", false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first);
        fixedNow = k.now;
        OsUnlink("/tmp/qmserver.log");
        Write("/tmp/qmserver.log", k.first);
        ASSERT_EQ(QMLog_Init(), 0);
        if (k.rotated) {
            EXPECT_EQ(LogText(), "");
            EXPECT_EQ(Read(k.rotatedName), k.first);
            // Removed so that it cannot be mistaken for the result of a later case.
            OsUnlink(k.rotatedName);
        } else {
            EXPECT_EQ(LogText(), k.first);
        }
    }
    // An older rotated file of the same day is replaced.
    fixedNow = Date(6, 3, 2025);
    Write("/tmp/qm06032025.log", "older");
    Write("/tmp/qmserver.log", "01.01.2025 first\r\n");
    QMLog_Init();
    EXPECT_EQ(Read("/tmp/qm06032025.log"), "01.01.2025 first\r\n");
}

TEST_F(QmLog, FolderIsTheCardThenTheStickThenTmp) {
    InsertStick();
    QMLog_Init();
    EXPECT_STREQ(QMLog_Get_mounted_name(), "/mnt/sda1/");
    QMLog_Add2Log("on the stick", 12, 30);
    EXPECT_EQ(Read("/mnt/sda1/qmserver.log"), std::string(kStamp) + "on the stick\r\n");
    InsertCard();
    // A second QMLog_Init is enough to move the log to the card, which wins although the stick is
    // still in.
    QMLog_Init();
    EXPECT_STREQ(QMLog_Get_mounted_name(), "/mnt/mmcblk0p1/");
    QMLog_Add2Log("on the card", 11, 30);
    std::ifstream card(Media("mmcblk0p1", "qmserver.log"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(card)), {});
    EXPECT_EQ(text, std::string(kStamp) + "on the card\r\n");
    QMLog_Done();
    EXPECT_EQ(Mounts().find("/mnt/mmcblk0p1"), std::string::npos);
}

TEST_F(QmLog, ALogThatCannotBeOpenedSwitchesLoggingOff) {
    QMLog_Init();
    // Never written through a symlink.
    Write("/tmp/elsewhere", "keep");
    // The link is put in place after QMLog_Init, so the refusal has to come from QMLog_Add2Log,
    // which must open the file by name for the record.
    OsUnlink("/tmp/qmserver.log");
    ASSERT_EQ(symlink(Host("/tmp/elsewhere").c_str(), Host("/tmp/qmserver.log").c_str()), 0);
    QMLog_Add2Log("lost", 4, 30);
    EXPECT_EQ(QMLog_Get_isLog(), 0);
    EXPECT_EQ(Read("/tmp/elsewhere"), "keep");
    EXPECT_EQ(QMLog_CopyLog(), QMLOG_ERR_OFF);
    QMLog_Add2Log("still lost", 10, 30);
    EXPECT_EQ(Read("/tmp/elsewhere"), "keep");
}

TEST_F(QmLog, CopyLogToTheStick) {
    QMLog_Init();
    // There is neither a record nor a stick yet: the empty log is reported first.
    EXPECT_EQ(QMLog_CopyLog(), QMLOG_ERR_EMPTY);
    QMLog_Add2Log("record", 6, 30);
    const std::string log = LogText();
    EXPECT_EQ(QMLog_CopyLog(), QMLOG_ERR_NO_STICK);
    InsertStick();
    EXPECT_EQ(QMLog_CopyLog(), (int)log.size());
    std::ifstream copy(Media("sda1", "qmserver_copy.log"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), {}), log);
    // The stick is unmounted again and its folder gone.
    EXPECT_EQ(Mounts().find("/mnt/sda1"), std::string::npos);
    struct stat st;
    EXPECT_NE(OsLstat("/mnt/sda1", &st), 0);

    // A copy cut short (here by a file-size limit, as by a full stick) is a failure.
    for (int k = 0; k < 200; k++) QMLog_Add2Log("0123456789012345678901234567890123456789", 40, 30);
    // Only the soft limit is lowered: a lowered hard limit could not be raised
    // again (without privileges) and would cut the files of every later test.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit lim = {1000, old.rlim_max};
    // The log now holds 28 + 200 * 62 = 12428 bytes, so the copy hits the limit of 1000. With
    // SIGXFSZ ignored, the write fails with an error instead of ending the program.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int r = QMLog_CopyLog();
    // Restored before the result is judged, so that a failing check cannot leave the limit in
    // force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, oldHandler);
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &now), 0);
    EXPECT_EQ(now.rlim_cur, old.rlim_cur);
    EXPECT_EQ(now.rlim_max, old.rlim_max);
    EXPECT_EQ(r, QMLOG_ERR_SHORT);
}

TEST_F(QmLog, UsbFileServices) {
    // Initialised before the stick goes in, so the log lives in /tmp and each service has to mount
    // the stick and unmount it again.
    QMLog_Init();
    const unsigned char data[] = "0123456789";
    EXPECT_EQ(QMLog_USBFileAddData("n.txt", data, 10), QMLOG_ERR_NO_STICK);
    EXPECT_EQ(QMLog_USBExist(), QMLOG_ERR_NO_STICK);
    InsertStick();
    EXPECT_EQ(QMLog_USBExist(), 0);
    EXPECT_EQ(QMLog_USBFileAddData("n.txt", data, 10), 0);
    EXPECT_EQ(QMLog_USBFileAddData("n.txt", data, 4), 0);
    // The two additions gave "0123456789" and then "01234567890123". Two bytes are now replaced
    // from offset 3, and the length stays 14.
    EXPECT_EQ(QMLog_USBFileReWriteData("n.txt", (const unsigned char*)"AB", 2, 3), 0);
    std::ifstream f(Media("sda1", "n.txt"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "012AB567890123");
    unsigned char buf[16] = {0};
    EXPECT_EQ(QMLog_USBFileReadData("n.txt", buf, 5, 2), 5);
    EXPECT_EQ(std::string((const char*)buf, 5), "2AB56");
    // Only 2 of the 14 bytes lie past offset 12: a short read returns the count it got and is no
    // error.
    EXPECT_EQ(QMLog_USBFileReadData("n.txt", buf, 16, 12), 2);
    // A missing file: rewriting creates nothing and is no error; reading is.
    EXPECT_EQ(QMLog_USBFileReWriteData("none.txt", data, 3, 0), 0);
    EXPECT_NE(access(Media("sda1", "none.txt").c_str(), F_OK), 0);
    EXPECT_EQ(QMLog_USBFileReadData("none.txt", buf, 3, 0), QMLOG_ERR_OPEN);
    // A file that cannot be opened for writing (here a folder) is an error.
    mkdir(Media("sda1", "dir").c_str(), 0755);
    EXPECT_EQ(QMLog_USBFileAddData("dir", data, 3), QMLOG_ERR_OPEN);
    // Names must stay on the stick.
    const char* bad[] = {"../escape.txt", "/abs.txt", "a/../../b", "..", ""};
    for (const char* n : bad) {
        EXPECT_EQ(QMLog_USBFileAddData(n, data, 3), -1) << n;
        EXPECT_EQ(QMLog_USBFileReadData(n, buf, 3, 0), -1) << n;
        EXPECT_EQ(QMLog_USBFileReWriteData(n, data, 3, 0), -1) << n;
    }
    EXPECT_EQ(QMLog_USBFileAddData("a..b.txt", data, 1), 0); // dots inside a name are fine
    EXPECT_EQ(Mounts().find("/mnt/sda1"), std::string::npos);
}

// Here the stick is in before QMLog_Init, so the log and the services share one mount. If a
// service unmounted it, the next record would be missing from the log on the stick.
TEST_F(QmLog, WithTheLogOnTheStickTheServicesKeepItMounted) {
    InsertStick();
    QMLog_Init();
    ASSERT_STREQ(QMLog_Get_mounted_name(), "/mnt/sda1/");
    const unsigned char data[] = "abc";
    EXPECT_EQ(QMLog_USBFileAddData("f.bin", data, 3), 0);
    EXPECT_EQ(QMLog_USBExist(), 0);
    QMLog_Add2Log("after one", 9, 30);
    // Source and copy are on the same stick, under the different names qmserver.log and
    // qmserver_copy.log.
    EXPECT_GT(QMLog_CopyLog(), 0);
    QMLog_Add2Log("after two", 9, 30);
    EXPECT_EQ(QMLog_Get_isLog(), 1);
    EXPECT_EQ(LogText(), std::string(kStamp) + "after one\r\n" + kStamp + "after two\r\n");
    EXPECT_NE(Mounts().find("/mnt/sda1"), std::string::npos);
}
