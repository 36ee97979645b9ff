// Clock synchronisation against chronyd (run in the foreground with its own
// configuration, never touching the host clock) and a fake SNTP server that sends
// each kind of bad reply, on the Wi-Fi link of the host layer's network
// simulation; the controller clock is the test's own, the boxes are seen through
// the program's box hook, the terminal clock through the host layer's offset.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ui_fixture.h"
#include "connections.h"
#include "ntp.h"
#include "peers.h"
#include "settings.h"
#include "wraps.h"
#include "xml_helpers.h"

namespace {

const char* const kBadKinds[] = {"short", "mode3", "version2", "version5", "leap3",
                                 "kod",   "stratum16", "zero_time", "wrong_origin"};

std::string g_peerDir;
std::unique_ptr<Peer> g_fake;

int FakePort(const std::string& kind) {
    std::string ports = tsupport::ReadFile(g_peerDir + "/ports");
    size_t at = ports.find(kind + " ");
    return at == std::string::npos ? -1 : atoi(ports.c_str() + at + kind.size() + 1);
}

std::string Fake(const std::string& kind) { return "127.0.0.1:" + std::to_string(FakePort(kind)); }

} // namespace

class Ntp : public UiTest {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/ntp_peers_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        g_peerDir = dir;
        g_fake.reset(new Peer({"/usr/bin/python3", FAKE_SNTP, g_peerDir}, g_peerDir + "/fake.log"));
        ASSERT_TRUE(WaitFile(g_peerDir + "/ready")) << tsupport::ReadFile(g_peerDir + "/fake.log");
    }
    static void TearDownTestSuite() {
        g_fake.reset();
        tsupport::Shell("rm -rf '" + g_peerDir + "'");
    }
    void SetUp() override {
        W() = Wraps();
        setenv("TZ", "UTC", 1);
        tzset();
        SetGoodTime(3909038400u); // 2023-11-15 12:00:00 UTC
        tsupport::WriteFile(g_peerDir + "/requests", "");
    }
    void TearDown() override {
        chrony.reset();
        if (ntp) mxmlDelete(ntp);
        Conn_Disconnect();
        Conn_ClearLastName();
        Settings_Free();
        UiTest::TearDown();
    }
    // A root with a screen (or none), the settings with the office link and the
    // access point in range; the link is down.
    gxUI* Start(bool screen = true) {
        gxUI* ui = screen ? StartPlain() : (MakeRoot(240, 320), nullptr);
        mkdir(Host(APP_DATA_DIR).c_str(), 0755);
        WriteTerminal(SETTINGS_FILE, SettingsWith(kOfficeLink));
        EXPECT_NE(nullptr, Settings_Load(nullptr));
        WriteTerminal("/.host/network", kOfficeInRange);
        return ui;
    }
    // The link up before the call, as another exchange left it.
    static void LinkUp() {
        ASSERT_EQ(0, Conn_ConnectByName(nullptr, "office"));
        Restart();
    }
    static void SetGoodTime(uint32_t secondsSince1900) {
        tsupport::WriteFile(g_peerDir + "/good_time", std::to_string(secondsSince1900));
    }
    // The element "ntp" with the attributes and one "server" child per text.
    mxml_node_t* Element(const std::string& attrs, const std::vector<std::string>& servers) {
        if (ntp) mxmlDelete(ntp);
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ntp " + attrs + ">";
        for (const std::string& s : servers) xml += "\n  <server> " + s + " </server>";
        xml += "\n</ntp>";
        ntp = Xml_LoadString(xml.c_str());
        EXPECT_NE(nullptr, ntp);
        return ntp ? Xml_FindPath(ntp, "ntp") : nullptr;
    }
    // chronyd as a local server at stratum 8 on a free loopback port; "-x" keeps
    // it off the host clock, "cmdport 0" closes its control port.
    std::string StartChrony() {
        const int port = FreePort(SOCK_DGRAM);
        const std::string conf = g_peerDir + "/chrony.conf";
        tsupport::WriteFile(conf, "port " + std::to_string(port) +
                                      "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
                                      "pidfile " + g_peerDir + "/chronyd.pid\ndriftfile " + g_peerDir +
                                      "/chrony.drift\n");
        chrony.reset(new Peer({"/usr/sbin/chronyd", "-x", "-d", "-u", "root", "-f", conf}, g_peerDir + "/chrony.log"));
        const std::string server = "127.0.0.1:" + std::to_string(port);
        uint32_t t = 0;
        for (int i = 0; i < 100 && Ntp_Query(server.c_str(), &t) != nullptr; ++i) usleep(50000);
        EXPECT_EQ(nullptr, Ntp_Query(server.c_str(), &t)) << tsupport::ReadFile(g_peerDir + "/chrony.log");
        return server;
    }
    static long long Now() { return (long long)time(nullptr); }
    // The terminal clock (host clock plus the layer's offset) as Unix time.
    static long long TerminalNow() {
        ST_TIME t;
        OsGetTime(&t);
        struct tm parts = {};
        parts.tm_year = t.Year - 1900, parts.tm_mon = t.Month - 1, parts.tm_mday = t.Day;
        parts.tm_hour = t.Hour, parts.tm_min = t.Minute, parts.tm_sec = t.Second;
        return (long long)timegm(&parts);
    }

    mxml_node_t* ntp = nullptr;
    std::unique_ptr<Peer> chrony;
};

TEST_F(Ntp, QueryTakesOnlyAGoodAnswerToItsOwnRequest) {
    MakeRoot(240, 320);
    uint32_t t = 0;
    EXPECT_EQ(nullptr, Ntp_Query(Fake("good").c_str(), &t));
    EXPECT_EQ(1700049600u, t);
    for (const char* kind : kBadKinds) {
        t = 7;
        // a zero transmit time has a reason of its own
        EXPECT_STREQ(strcmp(kind, "zero_time") == 0 ? "zero transmit time" : "reading from socket",
                     Ntp_Query(Fake(kind).c_str(), &t))
            << kind;
        EXPECT_EQ(7u, t) << kind;
    }
    // Every request is the 48-byte client packet starting 0x1B.
    std::string requests = tsupport::ReadFile(g_peerDir + "/requests");
    size_t lines = 0;
    for (size_t at = 0, end; (end = requests.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
        EXPECT_EQ(" 1b", requests.substr(end - 3, 3)) << requests.substr(at, end - at);
    EXPECT_EQ(10u, lines);
    // Names that do not resolve, a malformed port, a port nobody serves.
    struct Case {
        const char* server;
        const char* failed;
    } cases[] = {{"kassa..test", "getting host"},
                 {"127.0.0.1:x", "getting host"},
                 {"127.0.0.1:70000", "getting host"},
                 {"", "getting host"},
                 {nullptr, "getting host"}};
    for (const Case& c : cases) EXPECT_STREQ(c.failed, Ntp_Query(c.server, &t)) << (c.server ? c.server : "null");
    const std::string closed = "127.0.0.1:" + std::to_string(FreePort(SOCK_DGRAM));
    EXPECT_STREQ("reading from socket", Ntp_Query(closed.c_str(), &t));
}

TEST_F(Ntp, EachBadReplyIsRefusedAndTheNextServerAnswers) {
    Start(false);
    const std::string chronyd = StartChrony();
    std::vector<std::string> firsts(std::begin(kBadKinds), std::end(kBadKinds));
    firsts.push_back("kassa..test"); // unknown host
    for (const std::string& kind : firsts) {
        SCOPED_TRACE(kind);
        Restart();
        const std::string first = FakePort(kind) > 0 ? Fake(kind) : kind;
        time_t t = 0;
        ASSERT_EQ(0, Ntp_GetTime(nullptr, Element("mode=\"2\"", {first, chronyd}), &t));
        // chronyd's time (the host's), never the fake's 2023 or the 2036 of a zero stamp.
        EXPECT_LE(llabs((long long)t - Now()), 60);
        // The exchange's link was brought up and taken down again (without a
        // screen no note marks the queries between; the tests below show them).
        EXPECT_EQ("connect|route|disconnect", Calls());
        if (FakePort(kind) > 0) {
            EXPECT_NE(std::string::npos, tsupport::ReadFile(g_peerDir + "/requests").find(kind));
        }
    }
    // A link that does not come up: the servers are asked all the same (another
    // route may reach them), and there is nothing to take down after them (the
    // disconnect is the failed start's own).
    WriteTerminal("/.host/network", kOfficeGone);
    Restart();
    time_t t = 0;
    ASSERT_EQ(0, Ntp_GetTime(nullptr, Element("mode=\"2\"", {Fake("kod"), chronyd}), &t));
    EXPECT_LE(llabs((long long)t - Now()), 60);
    EXPECT_EQ("connect " + std::to_string(kApMissing) + "|disconnect", Calls());
    EXPECT_EQ(0, Conn_IsConnected());
}

TEST_F(Ntp, ChronydTimeSetsBothClocks) {
    gxUI* ui = Start();
    const std::string chronyd = StartChrony();
    OsUnlink("/.host/clock_offset");
    ASSERT_EQ(0, Ntp_SyncTime(ui, Element("mode=\"2\"", {chronyd}), TestClock()));
    // The link came up before the server was asked and went down after it; the
    // controller was then given the minute of now, and the terminal clock follows it.
    time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char expected[32];
    strftime(expected, sizeof expected, "set %d%m%y ", &parts);
    const std::string calls = Calls(), before = "connect|route|ask " + chronyd + "|disconnect|" + expected;
    EXPECT_EQ(before, calls.substr(0, before.size()));
    EXPECT_EQ(before.size() + 4, calls.size()) << calls; // and HHMM
    EXPECT_LE(llabs(TerminalNow() - Now()), 120);
    EXPECT_FALSE(tsupport::ReadFile(Host("/.host/clock_offset")).empty());
}

TEST_F(Ntp, HourOffsetNotesAndTheTerminalClock) {
    gxUI* ui = Start();
    struct Case {
        uint32_t server; // seconds since 1900
        const char* utc;
        const char* set;
        const char* shown;
        int year, month, day, hour, minute;
    } cases[] = {
        {3909038400u, "+3", "set 151123 1500", "15.11.23 15:00", 2023, 11, 15, 15, 0},
        {3909038400u, "-2", "set 151123 1000", "15.11.23 10:00", 2023, 11, 15, 10, 0},
        {3909038400u, nullptr, "set 151123 1200", "15.11.23 12:00", 2023, 11, 15, 12, 0},
        {3909079800u, "+3", "set 161123 0230", "16.11.23 02:30", 2023, 11, 16, 2, 30},
        {3918157800u, "-2", "set 280224 2310", "28.02.24 23:10", 2024, 2, 28, 23, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        LinkUp();
        SetGoodTime(c.server);
        std::string attrs = "mode=\"2\"";
        if (c.utc) attrs += std::string(" utc=\"") + c.utc + "\"";
        ASSERT_EQ(0, Ntp_SyncTime(ui, Element(attrs, {"kassa..test", Fake("good")}), TestClock()));
        // The link that was up is re-checked, kept for both servers and re-pointed after them.
        EXPECT_EQ("check|ask kassa..test|ask " + Fake("good") + "|route|" + c.set, Calls());
        // A note for each server asked, then the success box.
        ASSERT_EQ(3u, W().boxes.size());
        EXPECT_EQ("СОЕДИНЕНИЕ", W().boxes[0].title);
        EXPECT_EQ("ЗАПРАШИВАЕТСЯ ВРЕМЯ ОТ\nkassa..test", W().boxes[0].text);
        EXPECT_EQ(4, W().boxes[0].flags);
        EXPECT_EQ("ЗАПРАШИВАЕТСЯ ВРЕМЯ ОТ\n" + Fake("good"), W().boxes[1].text);
        EXPECT_EQ("УСПЕШНО", W().boxes[2].title);
        EXPECT_EQ(std::string("ПОЛУЧЕНО ВРЕМЯ ОТ NTP СЕРВЕРА\n\n") + c.shown, W().boxes[2].text);
        EXPECT_EQ(1, W().boxes[2].flags);
        // The terminal clock now reads the set minute (second 1, plus the moments passed).
        ST_TIME t;
        OsGetTime(&t);
        EXPECT_EQ(c.year, t.Year);
        EXPECT_EQ(c.month, t.Month);
        EXPECT_EQ(c.day, t.Day);
        EXPECT_EQ(c.hour, t.Hour);
        EXPECT_EQ(c.minute, t.Minute);
    }
}

TEST_F(Ntp, NothingIsSetWithoutAGoodAnswerOrWhenTheSetFails) {
    gxUI* ui = Start();
    LinkUp();
    // Every server refused: the failure box, no clock touched.
    ASSERT_EQ(-1, Ntp_SyncTime(ui, Element("mode=\"2\"", {Fake("kod"), Fake("zero_time"), "kassa..test"}), TestClock()));
    EXPECT_EQ("check|ask " + Fake("kod") + "|ask " + Fake("zero_time") + "|ask kassa..test|route", Calls());
    ASSERT_EQ(4u, W().boxes.size());
    EXPECT_EQ("ОШИБКА", W().boxes[3].title);
    EXPECT_EQ("НЕ УДАЛОСЬ ПОЛУЧИТЬ ВРЕМЯ ОТ NTP СЕРВЕРА", W().boxes[3].text);
    EXPECT_EQ(9, W().boxes[3].flags);
    EXPECT_EQ(-1, Ntp_GetTime(ui, nullptr, nullptr));

    // The clock set fails: a failure, and no success box.
    Restart();
    W().setDateTimeResult = -1;
    EXPECT_EQ(-1, Ntp_SyncTime(ui, Element("mode=\"2\"", {Fake("good")}), TestClock()));
    EXPECT_EQ("check|ask " + Fake("good") + "|route|set 151123 1200", Calls());
    for (const Box& b : W().boxes) EXPECT_NE("УСПЕШНО", b.title);

    // Modes that do nothing: out of range, missing, no server; bit 0 with a
    // controller clock that cannot be read (no controller answers here; without a
    // ui nobody is asked to try again).
    struct Case {
        const char* attrs;
        bool server;
        bool withUi;
    } cases[] = {{"mode=\"4\"", true, true},  {"mode=\"-1\"", true, true}, {"utc=\"3\"", true, true},
                 {"mode=\"0\"", false, true}, {"mode=\"2\"", false, true}, {"mode=\"1\"", true, false},
                 {"mode=\"3\"", true, false}};
    for (const Case& c : cases) {
        Restart();
        mxml_node_t* e = Element(c.attrs, c.server ? std::vector<std::string>{Fake("good")} : std::vector<std::string>{});
        EXPECT_EQ(-1, Ntp_SyncTime(c.withUi ? ui : nullptr, e, TestClock())) << c.attrs;
        EXPECT_EQ("", Calls()) << c.attrs;
        EXPECT_TRUE(W().boxes.empty()) << c.attrs;
    }
    EXPECT_EQ(-1, Ntp_SyncTime(ui, nullptr, TestClock()));
    EXPECT_EQ(-1, Ntp_GetMode(ui, nullptr));
    // Bit 0: a controller clock that reads within four minutes of the terminal's
    // is left alone; five minutes off, it is set.
    for (unsigned skew : {0u, 4u, 5u}) {
        Restart();
        W().readClockResult = 0;
        W().clockSkewMinutes = skew;
        EXPECT_EQ(skew > 4 ? 0 : -1, Ntp_SyncTime(nullptr, Element("mode=\"3\"", {Fake("good")}), TestClock())) << skew;
        EXPECT_EQ(skew > 4, Calls().find("set ") != std::string::npos) << skew << " " << Calls();
    }
    EXPECT_EQ(3, Ntp_GetMode(ui, Element("mode=\"3\"", {"x"})));
}

TEST_F(Ntp, ConfirmationComesFirstWithoutBitOne) {
    gxUI* ui = Start();
    InstallRes();
    LinkUp();
    keys->key(kCancel);
    EXPECT_EQ(-1, Ntp_SyncTime(ui, Element("mode=\"0\"", {Fake("good")}), TestClock()));
    EXPECT_EQ("", Calls());
    keys->key(kEnter);
    EXPECT_EQ(0, Ntp_SyncTime(ui, Element("mode=\"0\"", {Fake("good")}), TestClock()));
    EXPECT_EQ("check|ask " + Fake("good") + "|route|set 151123 1200", Calls());
    // Without a screen the question cannot be asked.
    Restart();
    EXPECT_EQ(-1, Ntp_SyncTime(nullptr, Element("mode=\"0\"", {Fake("good")}), TestClock()));
    EXPECT_EQ("", Calls());
}

TEST_F(Ntp, DueEvents) {
    struct Case {
        const char* attrs;
        int startup, open, close;
    } cases[] = {{"", 1, 0, 0},
                 {"startup=\"0\" shift_open=\"1\" shift_close=\"2\"", 0, 1, 1},
                 {"startup=\"-1\" shift_open=\"0\" shift_close=\"x\"", 0, 0, 0},
                 {"startup=\"5\"", 1, 0, 0}};
    for (const Case& c : cases) {
        mxml_node_t* e = Element(c.attrs, {"x"});
        EXPECT_EQ(c.startup, Ntp_IsDue(NTP_EVENT_STARTUP, e)) << c.attrs;
        EXPECT_EQ(c.open, Ntp_IsDue(NTP_EVENT_SHIFT_OPEN, e)) << c.attrs;
        EXPECT_EQ(c.close, Ntp_IsDue(NTP_EVENT_SHIFT_CLOSE, e)) << c.attrs;
        EXPECT_EQ(0, Ntp_IsDue(3, e)) << c.attrs;
    }
    EXPECT_EQ(0, Ntp_IsDue(NTP_EVENT_STARTUP, nullptr));
}
