// Fixture of the tests that drive the program's own screens with keys: the UI in
// direct mode on the program's res/ folder, a data folder for settings and users,
// and a log of what was on the screen when each keypad key arrived (the title of
// the topmost form and, for a message box, its text).
#pragma once

#include <string>
#include <vector>

#include "form.h"
#include "input.h"
#include "framebuffer.h"
#include "multiline.h"
#include "settings.h"
#include "ui_fixture.h"
#include "keys.h"

using namespace tsupport::keys;
inline uint16_t LinuxDigit(char d) { return d == '0' ? 11 : uint16_t(2 + (d - '1')); }

struct ScreenAtKey {
    int key;           // terminal key code
    std::string title; // header of the topmost form
    std::string text;  // its "msg" text (message boxes), else empty
    int items;         // its entry count
    std::string input; // value of its focused input, if any
};

class ScreenLog : public UiTest {
protected:
    static ScreenLog* current;
    std::vector<ScreenAtKey> screens;
    // The title and message text of the topmost form.
    static std::string Shown() {
        gxForm* f = TopForm();
        if (!f) return "";
        std::string t = f->GetHeaderText() ? f->GetHeaderText() : "";
        if (auto* m = dynamic_cast<gxMultiLine*>(f->GetByName("msg"))) t += "\n" + std::string(m->GetValue() ? m->GetValue() : "");
        return t;
    }
    // Keys at which a capture is written: key index -> capture name.
    std::vector<std::pair<size_t, std::string>> captures;

    // Read only in the key and touch callbacks, which the toolkit calls on the
    // thread that runs the screen (and deletes its forms).
    static gxForm* TopForm() {
        gxFrameBuffer* fb = gxUI::getFB();
        gxViewObject* last = nullptr;
        for (gxViewObject* o = fb ? fb->GetFirst() : nullptr; o; o = fb->GetNext(o)) last = o;
        return dynamic_cast<gxForm*>(last);
    }
    static void OnKey(unsigned char kind, unsigned char code, unsigned int) {
        if ((kind & 0x0F) != 1 || !current) return;
        ScreenAtKey s{code, "", "", 0, ""};
        if (gxForm* f = TopForm()) {
            s.title = f->GetHeaderText() ? f->GetHeaderText() : "";
            if (auto* m = dynamic_cast<gxMultiLine*>(f->GetByName("msg"))) s.text = m->GetValue() ? m->GetValue() : "";
            s.items = f->GetCount();
            if (auto* in = dynamic_cast<gxInput*>(f->GetFocused())) s.input = in->GetValue() ? in->GetValue() : "";
        }
        for (auto& c : current->captures)
            if (c.first == current->screens.size()) current->Capture(c.second);
        current->screens.push_back(s);
        for (auto& k : current->answers)
            if (k.first == current->screens.size()) {
                current->answerKey = k.second;
                current->answerAfter = Shown();
            }
    }
    // Every cycle polls the touch screen first: an answer waits there for
    // another screen (title and text) to come up, then goes to the keypad.
    static void OnTouch(gxEvent*) {
        if (!current || !current->answerKey || Shown() == current->answerAfter) return;
        current->keys->key(current->answerKey);
        current->answerKey = 0;
    }
    uint16_t answerKey = 0;
    std::string answerAfter; // the screen the key before the answer was taken on

    // The program's UI with its templates and the given settings (and users file).
    gxUI* StartProgramUi(const std::string& settings, const std::string& users = "") {
        gxUI* ui = StartFromRes();
        mkdir(Host(APP_DATA_DIR).c_str(), 0755);
        WriteTerminal(SETTINGS_FILE, settings);
        if (!users.empty()) WriteTerminal(std::string(APP_DATA_DIR) + "users.xml", users);
        EXPECT_NE(nullptr, Settings_Load(ui));
        current = this;
        ui->SetKeyboard(OnKey);
        ui->SetTouchCallBack(OnTouch);
        return ui;
    }
    void TearDown() override {
        current = nullptr;
        Settings_Free();
        UiTest::TearDown();
    }

    // Keys sent so far: the index of the next key's screen.
    size_t sent = 0;
    void Key(uint16_t linuxCode) {
        keys->key(linuxCode);
        sent++;
    }
    // A question's answer: pressed only once the next screen is up after the
    // key before it was taken, as a person answers what is shown (a question
    // drops the keys typed ahead of it).
    std::vector<std::pair<size_t, uint16_t>> answers;
    void Answer(uint16_t linuxCode) {
        answers.push_back({sent, linuxCode});
        sent++;
    }
    // Digits typed one key each, as a numeric or a first multi-tap press gives them.
    void Digits(const char* digits) {
        for (const char* d = digits; *d; d++) Key(LinuxDigit(*d));
    }
    // Latin lower-case letters of the keys 2 to 9 on the default key scheme: the
    // letter's digit key, then the next-symbol key (NumLock) until it comes round.
    void Letters(const char* text) {
        static const char* rows[] = {"0", "1", "2abc", "3def", "4ghi", "5jkl", "6mno", "7prs", "8tuv", "9wxy"};
        for (const char* c = text; *c; c++) {
            for (int k = 2; k < 10; k++) {
                const char* at = strchr(rows[k] + 1, *c);
                if (!at) continue;
                // The row is the digit, the upper-case letters, then the lower-case ones.
                int steps = int(strlen(rows[k]) - 1) + int(at - (rows[k] + 1)) + 1;
                Key(LinuxDigit(char('0' + k)));
                for (int i = 0; i < steps; i++) Key(kAlpha);
            }
        }
    }
    static unsigned Mode(const std::string& terminalPath) {
        struct stat st;
        return stat(Host(terminalPath).c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
    }
    // The screens at the keys, one line each, for failure messages.
    std::string Trace() const {
        std::string t;
        for (const auto& s : screens) t += std::to_string(s.key) + " [" + s.title + "] " + s.text + " {" + s.input + "}\n";
        return t;
    }
    // Index of the first screen at or after from with this title (and text, when given).
    long Find(const std::string& title, const std::string& text = "", size_t from = 0) const {
        for (size_t i = from; i < screens.size(); i++)
            if (screens[i].title == title && (text.empty() || screens[i].text == text)) return long(i);
        return -1;
    }
};

inline ScreenLog* ScreenLog::current = nullptr;
