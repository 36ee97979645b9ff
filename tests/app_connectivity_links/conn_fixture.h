// Fixture of the link tests: a terminal root with the program's resources and a
// screen (direct mode), settings.xml from the test, the network scenario, the
// simulation's journal, and the diagnostic lines caught from a private queue 111.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connections.h"
#include "form.h"
#include "multiline.h"
#include "private_ipc.h"
#include "qminterface.h"
#include "settings.h"
#include "ui_fixture.h"
#include "xml_helpers.h"

// Called whenever a key is read. A modal loop takes it (the form on top of the
// screen is handed on); a link's wait reads it too, through its redraw, and drops
// it: such a key counts as lost, for the script to press it again. Calls for a
// change of the held keys alone carry no key and count as neither.
inline std::function<void(gxForm*)> g_onKey;
inline std::atomic<unsigned> g_keysTaken{0};
inline std::atomic<unsigned> g_keysLost{0};
inline void ConnOnKey(unsigned char kind, unsigned char, unsigned int) {
    if ((kind & 0x0F) == 0) return;
    if (!gxUI::IsModal()) {
        g_keysLost++;
        return;
    }
    gxForm* top = nullptr;
    for (gxViewObject* o = gxUI::getFB()->GetFirst(); o; o = gxUI::getFB()->GetNext(o))
        if (auto* f = dynamic_cast<gxForm*>(o)) top = f;
    if (top && g_onKey) g_onKey(top);
    // Counted once the screen has it on record: the script's next key may follow.
    g_keysTaken++;
}

// A widget of that name on any form of the screen (pages of a dialog are all on it).
template <class T> T* AnyWidget(const char* name) {
    for (gxViewObject* o = gxUI::getFB()->GetFirst(); o; o = gxUI::getFB()->GetNext(o))
        if (auto* f = dynamic_cast<gxForm*>(o))
            if (auto* w = dynamic_cast<T*>(f->GetByName(name))) return w;
    return nullptr;
}

class ConnTest : public UiTest {
protected:
    void TearDown() override {
        StopScript();
        g_onKey = nullptr;
        memset(Conn_Current(), 0, sizeof(ConnParam));
        Conn_ClearLastName();
        Settings_Free();
        if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
        QMInterface::msgQueue = -1;
        queue = -1;
        UiTest::TearDown();
    }
    // A root with resources and a screen; the UI in direct mode.
    gxUI* Start() {
        gxUI* ui = StartFromRes();
        ui->SetKeyboard(ConnOnKey);
        mkdir(Host("/data/app/MAINAPP/data").c_str(), 0755);
        CatchLog();
        return ui;
    }
    // A root without a screen (background callers pass no UI).
    void StartPlainRoot() {
        MakeRoot(240, 320);
        mkdir(Host("/data/app/MAINAPP/data").c_str(), 0755);
        CatchLog();
    }
    void CatchLog() {
        if (!InPrivateIpc()) return;
        queue = msgget(QM_QUEUE_KEY, IPC_CREAT | 0600);
        if (queue >= 0) QMInterface::msgQueue = queue;
    }
    // The diagnostic lines sent so far (CP866; the link lines are ASCII).
    std::string Log() {
        QMQueueMessage m;
        ssize_t n;
        while (queue >= 0 && (n = msgrcv(queue, &m, QM_PAYLOAD, QM_MSG_LOG, IPC_NOWAIT)) >= 1)
            logText.append((const char*)m.data + 1, (size_t)(n - 1)).append("\n");
        return logText;
    }
    void LoadSettings(const std::string& connections, const std::string& more = "") {
        settingsText = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<parvela>\n" + more + "  <connections>\n" +
                       connections + "  </connections>\n</parvela>\n";
        WriteTerminal(SETTINGS_FILE, settingsText);
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
    // The Ethernet adapter's carrier file ("1" or "0"; null removes it).
    void Carrier(const char* value) {
        tsupport::Shell("mkdir -p '" + Host("/sys/class/net/eth1") + "'");
        if (value)
            WriteTerminal("/sys/class/net/eth1/carrier", std::string(value) + "\n");
        else
            unlink(Host("/sys/class/net/eth1/carrier").c_str());
    }
    void Scenario(const std::string& text) { WriteTerminal("/.host/network", text); }
    std::string Journal() { return tsupport::ReadFile(Host("/.host/network.log")); }
    void ClearJournal() { unlink(Host("/.host/network.log").c_str()); }
    std::string SettingsFile() { return tsupport::ReadFile(Host(SETTINGS_FILE)); }
    // Canonical XML of a text, so attribute order and the declaration do not count.
    std::string Canonical(const std::string& xml) {
        std::string path = root + "/canon.xml";
        tsupport::WriteFile(path, xml);
        int status = -1;
        std::string out = tsupport::Shell("/usr/bin/xmllint --c14n '" + path + "'", &status);
        EXPECT_EQ(0, status) << xml;
        return out;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }

    // Records the header (and a message box's text) of every screen that takes a
    // key, in UTF-8, and captures the screen as <prefix>_NN.png.
    void Watch(gxUI* ui, const std::string& prefix) {
        ui->SetKeyboard(ConnOnKey);
        captures = 0;
        g_onKey = [this, prefix](gxForm* f) {
            std::string text = Utf8(f->GetHeaderText());
            auto* m = dynamic_cast<gxMultiLine*>(f->GetByName("msg"));
            if (m && m->GetValue()) text += "|" + Utf8(m->GetValue());
            if (seen.empty() || seen.back() != text) seen.push_back(text);
            // Every screen that takes a key (pages of one dialog share a header).
            char n[16];
            snprintf(n, sizeof n, "_%02u", ++captures);
            Capture(prefix + n, "conn_captures");
        };
    }
    static std::string Utf8(const char* cp1251) {
        if (!cp1251) return "";
        char out[1024];
        Xml_Cp1251ToUtf8(cp1251, out, sizeof out);
        return out;
    }
    bool Saw(const std::string& part) const {
        for (auto& s : seen)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }

    // Keys for screens that come after waits: the links redraw while they wait,
    // and a key that reaches the keypad then is read and dropped by the wait. Each
    // key is pressed while a modal screen runs and again if a wait dropped it, the
    // next once a modal screen took it. A key no screen takes within the time
    // limit, or a call that still runs that long after the last key, ends the
    // script: it then leaves every screen (Cancel) so the call under test returns
    // and the test fails instead of hanging.
    void Script(std::vector<int> list) {
        StopScript();
        scriptStop = false;
        scriptLeft = list.size();
        scriptError.clear();
        script = std::thread([this, list] {
            using Clock = std::chrono::steady_clock;
            auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
            for (size_t i = 0; i < list.size() && !scriptStop; i++) {
                const auto deadline = Clock::now() + std::chrono::seconds(kKeyLimitSeconds);
                bool taken = false;
                unsigned presses = 0;
                while (!taken && !scriptStop && Clock::now() < deadline) {
                    if (!gxUI::IsModal()) {
                        pause();
                        continue;
                    }
                    const unsigned takenBefore = g_keysTaken, lostBefore = g_keysLost;
                    keys->key((uint16_t)list[i]);
                    presses++;
                    while (g_keysTaken == takenBefore && g_keysLost == lostBefore && !scriptStop &&
                           Clock::now() < deadline)
                        pause();
                    taken = g_keysTaken != takenBefore;
                }
                if (!taken) {
                    if (!scriptStop)
                        scriptError = "key " + std::to_string(i + 1) + " of " + std::to_string(list.size()) +
                                      " (code " + std::to_string(list[i]) + ") not taken by a screen within " +
                                      std::to_string(kKeyLimitSeconds) + " s, pressed " + std::to_string(presses) +
                                      " times";
                    break;
                }
                scriptLeft--;
            }
            // All taken: the call under test is to return without more keys.
            const auto end = Clock::now() + std::chrono::seconds(kKeyLimitSeconds);
            while (scriptLeft == 0 && !scriptStop && Clock::now() < end) pause();
            if (scriptLeft == 0 && !scriptStop)
                scriptError = "all " + std::to_string(list.size()) + " keys taken, the call still runs after " +
                              std::to_string(kKeyLimitSeconds) + " s";
            // Given up: leave whatever screen comes until the test stops the script.
            while (!scriptStop) {
                if (gxUI::IsModal()) keys->key(kCancel);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // Waits for the script's end; the number of keys never taken.
    size_t StopScript() {
        scriptStop = true;
        if (script.joinable()) script.join();
        if (!scriptError.empty()) ADD_FAILURE() << "script: " << scriptError;
        scriptError.clear();
        return scriptLeft;
    }

    static constexpr int kKeyLimitSeconds = 15;
    std::thread script;
    std::atomic<bool> scriptStop{false};
    std::atomic<size_t> scriptLeft{0};
    std::string scriptError; // written by the script, read after its join
    std::vector<std::string> seen;
    unsigned captures = 0;
    int queue = -1;
    std::string logText;
    std::string settingsText;
};
