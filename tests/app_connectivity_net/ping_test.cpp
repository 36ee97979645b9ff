// The ping tool through its screens on the settable clock, on the Wi-Fi link of
// the host layer's network simulation: the entry dialog with the settings section
// "ConnPing", the link brought up for a run and taken down after it, the run
// screen's log lines and its end, Escape, and the log that keeps the newest lines
// that fit.
#include <string.h>

#include <string>

#include "ui_fixture.h"
#include "connections.h"
#include "multiline.h"
#include "ping.h"
#include "settings.h"
#include "wraps.h"

namespace {

std::string PingLog() {
    char path[4096];
    OsHostFile("ping.log", path, sizeof path);
    return tsupport::ReadFile(path);
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace

class Ping : public UiTest {
protected:
    // A screen, the settings with the office link and its access point in range;
    // the link is down.
    gxUI* Start() {
        W() = Wraps();
        gxUI* ui = StartPlain();
        InstallRes();
        mkdir(Host(APP_DATA_DIR).c_str(), 0755);
        WriteTerminal(SETTINGS_FILE, SettingsWith(kOfficeLink));
        EXPECT_NE(nullptr, Settings_Load(nullptr));
        WriteTerminal("/.host/network", kOfficeInRange);
        return ui;
    }
    void TearDown() override {
        Conn_Disconnect();
        Conn_ClearLastName();
        Settings_Free();
        UiTest::TearDown();
    }
};

TEST_F(Ping, RunLogsEachResultThenEnds) {
    gxUI* ui = Start();
    WriteTerminal("/.host/ping", "192.0.2.7 -3307\n192.0.2.8 -1003\n192.0.2.9 -77\n");
    struct Case {
        const char* address;
        const char* line;  // every line of the log but the last
        int pings;         // -1: as many as fit in the duration
    } cases[] = {
        {"127.0.0.1", "PING OK", -1},
        {"localhost", "PING OK", -1},
        {"192.0.2.7", "ОШИБКА СЕТЕВОГО СОЕДИНЕНИЯ", -1},
        {"192.0.2.1", "ПРЕВЫШЕН ТАЙМАУТ", -1}, // not in the scenario: no answer
        {"192.0.2.9", nullptr, -1},             // a result without a line
        {"192.0.2.8", "ОШИБКА ПАРАМЕТРОВ", 1},  // final results end the run at once
        {"kassa..test", "Имя не известно", 0},  // never resolved: never pinged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Restart();
        OsUnlink("/.host/ping.log");
        const uint32_t start = OsGetTickCount();
        Conn_PingDialog(ui, c.address, 3);
        // The link's notes while it comes up, then the run's end.
        ASSERT_EQ(std::string(kLinkNotes) + "|PING ЗАВЕРШЕН", Titles());
        const Box& box = W().boxes.back();
        EXPECT_EQ("PING ЗАВЕРШЕН", box.title);
        EXPECT_EQ(0x111, box.flags);
        const std::string log = PingLog();
        if (c.pings >= 0) {
            EXPECT_EQ(c.pings, CountOf(log, "\n"));
            EXPECT_EQ(c.line, box.text);
            EXPECT_LT(OsGetTickCount() - start, 3000u);
        } else {
            // Pings until the three seconds have passed, one line each, then the end text.
            EXPECT_GE(OsGetTickCount() - start, 3000u);
            EXPECT_GE(CountOf(log, " 3000 "), 3);
            const std::string end = "PING ЗАВЕРШЕН";
            ASSERT_GE(box.text.size(), end.size());
            EXPECT_EQ(end, box.text.substr(box.text.size() - end.size()));
            if (c.line) {
                EXPECT_EQ(0u, box.text.find(std::string(c.line) + "\n"));
                EXPECT_EQ(CountOf(box.text, "\n"), CountOf(box.text, std::string(c.line) + "\n"));
            } else {
                EXPECT_EQ(end, box.text);
            }
        }
        // The link was brought up for the run and taken down after it.
        EXPECT_EQ(c.pings == 0 ? "connect|route|disconnect" : "connect|route|ping|disconnect", Calls());
        EXPECT_EQ(0, Conn_IsConnected());
    }
    // The run takes the link down also when it was up before.
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "office"));
    Restart();
    Conn_PingDialog(ui, "192.0.2.8", 3);
    EXPECT_EQ("PING ЗАВЕРШЕН", Titles());
    EXPECT_EQ("ping|disconnect", Calls());
    // A link that cannot be brought up: no run, only the link's own error shown,
    // nothing to take down (the disconnect is the failed start's own).
    WriteTerminal("/.host/network", kOfficeGone);
    Restart();
    OsUnlink("/.host/ping.log");
    Conn_PingDialog(ui, "127.0.0.1", 3);
    EXPECT_EQ("connect " + std::to_string(kApMissing) + "|disconnect", Calls());
    EXPECT_EQ(std::string(kLinkNotes) + "|ОШИБКА", Titles());
    EXPECT_EQ("", PingLog());
}

TEST_F(Ping, EscapeInterruptsTheRun) {
    gxUI* ui = Start();
    W().afterPing = [&](int count) {
        if (count == 3) keys->key(kCancel);
    };
    Conn_PingDialog(ui, "127.0.0.1", 600);
    ASSERT_EQ(std::string(kLinkNotes) + "|PING ПРЕРВАН", Titles());
    EXPECT_EQ(0x119, W().boxes.back().flags);
    EXPECT_EQ("PING OK\nPING OK\nPING OK", W().boxes.back().text);
    EXPECT_EQ(3, W().pings);
    // The link is taken down after an interrupted run too.
    EXPECT_EQ("connect|route|ping|disconnect", Calls());
}

TEST_F(Ping, EntryDialogRefusesAnIncompleteEntryAndRemembersARun) {
    gxUI* ui = Start();
    struct Case {
        const char* section; // settings that pre-fill the dialog
        const char* refusal; // null: the run starts
    } cases[] = {
        {"", "НЕ ВВЕДЕН АДРЕС!"},
        {"<ConnPing Timeout=\"5\"/>", "НЕ ВВЕДЕН АДРЕС!"},
        {"<ConnPing Address=\"127.0.0.1\"/>", "НЕ ВВЕДЕН ТАЙМАУТ!"},
        {"<ConnPing Address=\"127.0.0.1\" Timeout=\"0\"/>", "НЕ ВВЕДЕН ТАЙМАУТ!"},
        {"<ConnPing Address=\"127.0.0.1\" Timeout=\"2\"/>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        Restart();
        const std::string settings = SettingsWith(kOfficeLink + std::string(c.section));
        WriteTerminal(SETTINGS_FILE, settings);
        Settings_Free();
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        keys->key(kEnter);
        Conn_Ping(ui);
        if (c.refusal) {
            ASSERT_EQ(1u, W().boxes.size());
            EXPECT_EQ("ОШИБКА", W().boxes[0].title);
            EXPECT_EQ(c.refusal, W().boxes[0].text);
            EXPECT_EQ(9, W().boxes[0].flags);
            EXPECT_EQ("", Calls());
            EXPECT_EQ(settings, tsupport::ReadFile(Host(SETTINGS_FILE))); // nothing stored
        } else {
            EXPECT_EQ(std::string(kLinkNotes) + "|PING ЗАВЕРШЕН", Titles());
            EXPECT_EQ("connect|route|ping|disconnect", Calls());
            EXPECT_STREQ("127.0.0.1", Settings_GetValue("ConnPing", "Address"));
            EXPECT_STREQ("2", Settings_GetValue("ConnPing", "Timeout"));
            EXPECT_NE(std::string::npos, tsupport::ReadFile(Host(SETTINGS_FILE)).find("<ConnPing Address=\"127.0.0.1\" Timeout=\"2\""));
        }
    }
    // Escape leaves the dialog without a run.
    Restart();
    keys->key(kCancel);
    Conn_Ping(ui);
    EXPECT_TRUE(W().boxes.empty());
    EXPECT_EQ("", Calls());
}

TEST_F(Ping, LogKeepsTheNewestLinesThatFit) {
    StartPlain();
    gxMultiLine view(0, 0, 200, 84, 1, "");
    unsigned font = gxUI::GetFontHeight(view.GetFontIndex());
    if (font == 0) font = 8;
    const int shown = (84 - 4) / (int)font; // the lines that fit, less one, before each append
    ASSERT_GT(shown, 1);
    Conn_PingLogAppend(&view, "L1");
    EXPECT_STREQ("L1", view.GetValue());
    // A text not ending in a line end gets one before the next line.
    view.SetValue("old");
    Conn_PingLogAppend(&view, "L2");
    EXPECT_STREQ("old\nL2", view.GetValue());
    view.SetValue("");
    std::string expected;
    for (int i = 1; i <= 40; ++i) {
        Conn_PingLogAppend(&view, ("L" + std::to_string(i)).c_str());
        if (i > 40 - shown) expected += (expected.empty() ? "" : "\n") + ("L" + std::to_string(i));
    }
    EXPECT_EQ(expected, view.GetValue());
    // A long log is bounded by its 4095 characters.
    std::string big(5000, 'x');
    view.SetValue("");
    Conn_PingLogAppend(&view, big.c_str());
    EXPECT_EQ(4095u, strlen(view.GetValue()));
}
