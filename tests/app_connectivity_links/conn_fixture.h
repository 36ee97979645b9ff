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
#include "typist.h"
#include "qminterface.h"
#include "settings.h"
#include "ui_fixture.h"
#include "xml_helpers.h"

// Called whenever a key is read: a modal loop's key hands the form on top of
// the screen on (Watch). Calls for a change of the held keys alone carry no key.
// The toolkit calls it on the thread that runs the screen, which alone deletes
// forms; AnyWidget is for this callback only.
inline std::function<void(gxForm*)> g_onKey;
inline void ConnOnKey(unsigned char kind, unsigned char, unsigned int) {
    if ((kind & 0x0F) == 0 || !gxUI::IsModal()) return;
    gxForm* top = nullptr;
    for (gxViewObject* o = gxUI::getFB()->GetFirst(); o; o = gxUI::getFB()->GetNext(o))
        if (auto* f = dynamic_cast<gxForm*>(o)) top = f;
    if (top && g_onKey) g_onKey(top);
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

    // Keys for the screens as they come (typist.h), each to the screen up once it
    // reads keys, the same one or the next: a key a wait keeps goes to the screen
    // after it, one thrown away is pressed again. A screen that never comes, a key
    // never taken or a screen asking for more after the last key fails the script
    // (StopScript), which then cancels every screen so the call under test returns.
    void Script(std::vector<int> list) {
        StopScript();
        scriptKeys = list.size();
        std::vector<tsupport::TypeStep> steps;
        for (int k : list) steps.emplace_back(std::vector<int>{k}, "", true);
        typist.Run(steps);
    }
    // Waits for the script's end; the number of keys never taken.
    size_t StopScript() {
        std::string error = typist.Stop();
        if (!error.empty()) ADD_FAILURE() << "script: " << error;
        size_t left = scriptKeys - std::min(scriptKeys, (size_t)typist.Done());
        scriptKeys = 0;
        return left;
    }

    tsupport::Typist typist;
    size_t scriptKeys = 0;
    std::vector<std::string> seen;
    unsigned captures = 0;
    int queue = -1;
    std::string logText;
    std::string settingsText;
};
