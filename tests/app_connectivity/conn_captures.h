// What the connectivity modules showed and logged, and the settings they read, on
// the application's own modules: the message boxes through the message box's test
// hook (recorded, answered 1), the diagnostic lines from the log queue (queue 111
// of the test's private IPC namespace), the settings in the root's settings.xml,
// the USSD screen from the program's template in the root's res/ folder.
// StartCaptures after the root is made, StopCaptures before it goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "message_box.h"
#include "private_ipc.h"
#include "qminterface.h"
#include "settings.h"
#include "terminal_root.h"
#include "test_support.h"

struct CapturedBox {
    std::string title, text; // CP1251, as the program passes them
    unsigned flags;
};

namespace conncapture {
inline std::mutex lock;
inline std::vector<CapturedBox> boxes;
inline std::string logText;
inline int queue = -1;

inline int RecordBox(const char* title, const char* text, unsigned short flags) {
    std::lock_guard<std::mutex> g(lock);
    boxes.push_back({title ? title : "", text ? text : "", flags});
    return 1;
}
inline std::string Host(const std::string& terminalPath) { return OsMapPath(terminalPath); }
// The lines sent to the log queue so far, one a line.
inline void ReadLog() {
    QMQueueMessage m;
    ssize_t n;
    while (queue >= 0 && (n = msgrcv(queue, &m, QM_PAYLOAD, QM_MSG_LOG, IPC_NOWAIT)) >= 1)
        logText.append((const char*)m.data + 1, (size_t)(n - 1)).append("\n");
}
inline const char kSettings[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<parvela/>\n";
} // namespace conncapture

inline std::vector<CapturedBox> CapturedBoxes() {
    std::lock_guard<std::mutex> g(conncapture::lock);
    return conncapture::boxes;
}

inline std::vector<std::string> CapturedLogLines() {
    std::lock_guard<std::mutex> g(conncapture::lock);
    conncapture::ReadLog();
    std::vector<std::string> out;
    size_t at = 0, end;
    while ((end = conncapture::logText.find('\n', at)) != std::string::npos) {
        out.push_back(conncapture::logText.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

inline void ClearCaptures() {
    std::lock_guard<std::mutex> g(conncapture::lock);
    conncapture::boxes.clear();
    conncapture::ReadLog();
    conncapture::logText.clear();
}

// Index of the first captured box with this title and text, -1 when none.
inline int FindBox(const std::string& title, const std::string& text) {
    auto b = CapturedBoxes();
    for (size_t i = 0; i < b.size(); i++)
        if (b[i].title == title && b[i].text == text) return (int)i;
    return -1;
}

inline bool HasLogLine(const std::string& line) {
    for (auto& l : CapturedLogLines())
        if (l == line) return true;
    return false;
}

// An attribute of the settings (kept in the root's settings.xml).
inline void SetSettingValue(const std::string& path, const std::string& name, const std::string& value) {
    ASSERT_EQ(0, Settings_SetValue(path.c_str(), name.c_str(), value.c_str()));
}

// Settings without any value.
inline void ClearSettings() {
    Settings_Free();
    ASSERT_TRUE(tsupport::WriteFile(conncapture::Host(SETTINGS_FILE), conncapture::kSettings));
    ASSERT_NE(nullptr, Settings_Load(nullptr));
}

// The USSD screen's template in the root: the program's own, or (withCode false)
// the same without the code text "ussd".
inline void SetUssdDialogShape(bool withCode) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(nullptr, src);
    std::string xml = tsupport::ReadFile(std::string(src) + "/res/common_dlg_ussd_request.xml");
    ASSERT_FALSE(xml.empty());
    if (!withCode) {
        size_t at = xml.find("<STATIC name=\"ussd\"");
        ASSERT_NE(std::string::npos, at);
        xml.erase(at, xml.find("</STATIC>", at) + 9 - at);
    }
    ASSERT_TRUE(tsupport::WriteFile(conncapture::Host("/data/app/MAINAPP/res/common_dlg_ussd_request.xml"), xml));
}

// The program's folders, empty settings, the box hook and the log queue.
inline void StartCaptures() {
    for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data", "/data/app/MAINAPP/res"})
        mkdir(conncapture::Host(d).c_str(), 0755);
    ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
    conncapture::queue = msgget(QM_QUEUE_KEY, IPC_CREAT | 0600);
    ASSERT_GE(conncapture::queue, 0);
    QMInterface::msgQueue = conncapture::queue;
    Ui_SetMessageBoxHook(conncapture::RecordBox);
    ClearCaptures();
    ClearSettings();
}

inline void StopCaptures() {
    Ui_SetMessageBoxHook(nullptr);
    Settings_Free();
}
