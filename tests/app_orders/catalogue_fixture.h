// Fixture of the catalogue and order-screen tests that need no fiscal controller:
// a terminal root with the program's res/ templates, settings.xml with the work
// directory "orders", the UI manager in direct mode on a 240 x 320 framebuffer,
// a USB barcode scanner on the host layer (attachScanner), a script of keys
// (through the keypad FIFO), scanned codes (through the scanner) and screen
// captures that the typist (typist.h) plays into the screens as they come up,
// and the message boxes recorded and answered from a list.
#pragma once

#include "order_file.h"
#include "order_registry.h"
#include "message_box.h"
#include "settings.h"
#include "users.h"
#include "hid_scanner.h"
#include "typist.h"
#include "keys.h"
#include "osal.h"
#include "png_capture.h"
#include "terminal_root.h"
#include "test_support.h"
#include "xml_helpers.h"

#include "barscan.h"
#include "framebuffer.h"
#include "gxui.h"

#include <gtest/gtest.h>
#include <mxml.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace cattest {

struct Box {
    std::string title, text;
    unsigned short flags;
};
// One step the screens play: a key typed (terminal code), or a code scanned (scan
// non-empty). Shot: the screen as it stands is captured as <shot>.png, nothing
// typed.
struct Step {
    unsigned char key;
    std::string scan;
    std::string shot;
};
inline Step Key(unsigned char k) { return {k, "", ""}; }
inline Step Scan(const std::string& code) { return {0, code, ""}; }
inline Step Shot(const std::string& name) { return {0, "", name}; }
// Writes the back buffer as <build>/order_captures/<name>.png; the path or "".
inline std::string CaptureScreen(const std::string& name) {
    gxFrameBuffer* fb = gxUI::getFB();
    if (!fb) return "";
    return tsupport::CapturePng("order_captures", name, fb->GetFrameBuffer(), (size_t)(fb->GetWidthInBytes() / 4),
                                fb->GetWidth(), fb->GetHeight());
}
// Keys typed one after another.
inline std::vector<Step> Type(const std::string& text) {
    std::vector<Step> out;
    for (char c : text) out.push_back(Key((unsigned char)c));
    return out;
}

// The keypad key (Linux code) that gives a terminal key code.
inline int LinuxKey(unsigned char terminal) {
    using namespace tsupport::keys;
    if (terminal >= '0' && terminal <= '9') return DigitKey((char)terminal);
    switch (terminal) {
    case 8: return kBackspace;
    case 13: return kEnter;
    case 14: return kClear;
    case 27: return kCancel;
    case 102: return kHome;
    }
    ADD_FAILURE() << "no keypad key gives " << (int)terminal;
    return 0;
}

inline std::vector<Box> boxes;
inline std::deque<int> answers; // answers of the next boxes; 1 when empty

class CatalogueTest : public testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("catalogue");
        for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data", "/data/app/MAINAPP/res"})
            mkdir((root + d).c_str(), 0755);
        const char* src = getenv("PROJECT_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        int status = -1;
        tsupport::Shell("cp -r '" + std::string(src) + "/res/.' '" + root + "/data/app/MAINAPP/res/'", &status);
        ASSERT_EQ(0, status);
        setSettings("<parvela><common><workdir>orders</workdir></common><shift><settings/></shift></parvela>");
        ASSERT_EQ(0, Order_InitWorkDir(nullptr));
        boxes.clear();
        answers.clear();
        Ui_SetMessageBoxHook(RecordBox);
        ASSERT_EQ(0, osal::MakeFramebuffer(240, 320));
        ui = gxUI::InitExt(0x8000 /* direct: no UI thread */, 0);
        ASSERT_NE(ui, nullptr);
    }
    void TearDown() override {
        played();
        BarScan_StopThread();
        gxUI::Done();
        scanner.Detach();
        Order_SetRegistry(nullptr);
        Settings_Free();
        Ui_SetMessageBoxHook(nullptr);
        osal::RemoveTerminalRoot(root);
    }
    void setSettings(const std::string& xml) {
        ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/settings.xml", "<?xml version=\"1.0\"?>" + xml));
        Settings_Free();
        ASSERT_NE(Settings_Load(nullptr), nullptr);
    }
    void putData(const std::string& name, const std::string& data) {
        ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/" + name, data));
    }
    std::string host(const std::string& name) const { return root + "/data/app/MAINAPP/data/orders/" + name; }
    // The scanner that the catalogue finds (or, detached, does not).
    void attachScanner() { ASSERT_TRUE(scanner.Attach()); }
    void detachScanner() { scanner.Detach(); }
    // The scanner's reader, as the program starts it when it comes up.
    void startReader() { ASSERT_EQ(0, BarScan_StartThread()); }
    // The steps for the code under test that the test runs next (the script
    // before is over: its code has returned). Each step goes to the screen up
    // once it reads keys (keys through the keypad, codes through the scanner once
    // its reader waits, captures of the back buffer); each notes whether the
    // scanner's reader thread runs.
    void play(const std::vector<Step>& steps) {
        played();
        std::vector<tsupport::TypeStep> out;
        bool scanned = false;
        for (const Step& st : steps) {
            // A scan ends the screen that reads it, at its next event: a key
            // meant for the screen after it must not reach that one first.
            out.emplace_back(std::vector<int>{}, "", !scanned);
            scanned = !st.scan.empty();
            if (st.shot.empty() && st.scan.empty()) out.back().keys.push_back(LinuxKey(st.key));
            out.back().look = [this, st] {
                if (BarScan_IsThread()) readerSeen = true;
                if (!st.shot.empty()) {
                    CaptureScreen(st.shot);
                } else if (!st.scan.empty()) {
                    EXPECT_TRUE(tsupport::WaitUntil([] { return BarScan_ReaderWaiting() == 1; }, 60000))
                        << "the reader never waited for " << st.scan;
                    const unsigned screen = gxKeyboard::modalRuns;
                    EXPECT_TRUE(scanner.Feed(tsupport::HidReports::Code(st.scan))) << st.scan;
                    // The code is whole once the scanner has been quiet a moment.
                    // The screen may take it at once and the next one clear it:
                    // a screen that ended (no key was typed) took it too.
                    EXPECT_TRUE(tsupport::WaitUntil(
                        [screen] { return BarScan_GetState() == 1 || gxKeyboard::modalRuns != screen; }, 60000))
                        << st.scan << " never read whole";
                }
            };
        }
        typist.Run(out);
    }
    // The script played so far was taken whole.
    void played() { EXPECT_EQ("", typist.Stop()); }
    // The texts of the recorded boxes.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Box& b : boxes) out.push_back(b.text);
        return out;
    }
    static int RecordBox(const char* title, const char* text, unsigned short flags) {
        boxes.push_back({title ? title : "", text ? text : "", flags});
        if (answers.empty()) return 1;
        int a = answers.front();
        answers.pop_front();
        return a;
    }

    std::string root;
    gxUI* ui = nullptr;
    std::atomic<bool> readerSeen{false}; // the scanner's reader ran while a screen was up

private:
    tsupport::HidScanner scanner;
    tsupport::Typist typist;
};

inline std::string Attr(mxml_node_t* n, const char* name) {
    const char* v = n ? mxmlElementGetAttr(n, name) : nullptr;
    return v ? v : "(absent)";
}

} // namespace cattest
