// The typist of the screen tests that run the toolkit in their own process (the
// shipped program's is AppKit::PressTaken, app_kit.h): it types the operator's
// keys into the keypad FIFO on a thread of its own while the code under test
// runs its screens.
//
// It never touches a form itself: what it needs of a screen (is it a wait screen,
// its Escape, its texts) is read by the thread that runs the screen, at a poll of
// the keypad (ScreenProbe), so no form is read while another thread deletes it.
//
// It never guesses from time: the toolkit counts what became of each key
// (gxKeyboard::taken, dropped) and when a modal screen began and polled the
// keypad (modalRuns, modalPolls). So a step waits until a screen that asks for
// input is up and reading keys (a wait screen only when the step says so), checks that
// it is the screen the script expects, presses each key once, sees it taken by
// the screen, and presses it again only when the toolkit threw it away (a
// question that starts with a clean queue, the keys before a wait's Escape). A
// key typed while the program is busy stays queued for the next screen and is
// neither: the typist waits for it, it never doubles it.
//
// A screen the script did not expect fails the script at once; one that never
// came (Bounds::screenMs), a key never taken (keyMs) or a screen asking for
// input after the last step (strayMs) at its bound: the error names the
// screen's texts and a capture (<build>/typist_captures),
// and the typist then cancels every screen that asks for input until Stop, so
// the code under test returns and the test fails instead of hanging.
//
//   tsupport::Typist typist;
//   typist.Run({{kEnter}, {{kKey2}, u8"ОПЛАТА"}, {kEnter}});
//   int r = Receipt_Make(ui, order, order);
//   EXPECT_EQ("", typist.Stop());
#pragma once


#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "input.h"
#include "input_feed.h"
#include "keypad.h"
#include "keys.h"
#include "multiline.h"
#include "png_capture.h"
#include "screen_probe.h"
#include "static.h"
#include "test_support.h"

namespace tsupport {

// Keys for the next screen that asks for input.
struct TypeStep {
    std::vector<int> keys;
    // A text the screen shows (its header, a text or value of one of its
    // widgets, UTF-8: u8"..." where literals are CP1251); "" takes any screen.
    std::string expect;
    // The screen that took the step before may take these keys too (it stays up:
    // digits typed, then Enter as a step of its own). Otherwise a step waits for
    // a screen begun after the one that took the step before.
    bool sameScreen = false;
    // Run once the screen is up and reading keys, before the keys (a look at
    // its menu, a capture).
    std::function<void()> look;
    // Real time that passes once the screen is up, before its keys (a time limit
    // under test runs on the real clock).
    int pauseMs = 0;
    // The keys are for a wait screen (its Escape cancels what it waits for);
    // otherwise wait screens are passed by: an Escape typed ahead would cancel
    // the wait instead of answering the screen after it.
    bool waitScreen = false;

    TypeStep(std::initializer_list<int> k) : keys(k) {}
    TypeStep(std::vector<int> k, std::string e = "", bool same = false)
        : keys(std::move(k)), expect(std::move(e)), sameScreen(same) {}
};

// Groups of keys, each for the next screen that asks for input.
inline std::vector<TypeStep> Steps(const std::vector<std::vector<int>>& groups) {
    std::vector<TypeStep> out;
    for (const std::vector<int>& g : groups) out.emplace_back(g);
    return out;
}

class Typist {
public:
    // Bounds: for a screen to come and be ready (the program may be busy for a
    // while: a receipt, a link), and for a key on a ready screen to be taken.
    struct Bounds {
        int screenMs = 60000;
        int keyMs = 20000;
        // After the last step: a screen asking for input this long (the last
        // one still, or another) fails the script (0: after the last step the
        // typist only waits for Stop).
        int strayMs = 5000;
    };

    // The keypad FIFO of the terminal root is opened by Run (a fixture may hold
    // the typist before its root exists).
    explicit Typist(const char* device = "/dev/keypad") : device(device) {}
    Typist(const char* device, Bounds b) : device(device), bounds(b) {}
    ~Typist() { Stop(); }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    void SetBounds(Bounds b) { bounds = b; }

    // Starts the steps on the typist's thread (a script still running is stopped
    // first, its error kept for Stop).
    void Run(std::vector<TypeStep> steps) {
        stop = true;
        Join();
        Open();
        stop = false;
        done = 0;
        thread = std::thread([this, steps] { Script(steps); });
    }
    // Waits until the script has ended (the code under test has returned: the
    // steps not reached fail); what went wrong, "" when every step was taken.
    std::string Stop() {
        stop = true;
        Join();
        std::lock_guard<std::mutex> g(lock);
        std::string e = error;
        error.clear();
        return e;
    }
    // Steps whose keys were all taken.
    int Done() const { return done; }
    // The screen's texts as the typist reports them (UTF-8, " | " between), read
    // on the screen's own thread.
    static std::string ScreenText() {
        std::string text;
        if (gxUI::IsModal() && ScreenProbe::AtScreen([&](gxForm* f) { text = f ? Describe(f) : ""; }, 3000) &&
            !text.empty())
            return text;
        return "(no screen asks for input)";
    }

private:
    using Clock = std::chrono::steady_clock;

    void Open() { feed.reset(new InputFeed(device)); }
    void Join() {
        if (thread.joinable()) thread.join();
    }
    void Fail(const std::string& why) {
        std::string text = why + "; the screen: " + ScreenText();
        if (gxFrameBuffer* fb = gxUI::getFB()) {
            static std::atomic<int> n{0};
            std::string png = CapturePng("typist_captures", "stuck-" + std::to_string(getpid()) + "-" +
                                                                std::to_string(++n),
                                         fb->GetFrameBuffer(), (size_t)(fb->GetWidthInBytes() / 4), fb->GetWidth(),
                                         fb->GetHeight());
            text += " (" + png + ")";
        }
        std::lock_guard<std::mutex> g(lock);
        if (error.empty()) error = text;
    }

    // What the typist needs of the screen that polls the keypad, read there.
    struct Look {
        bool seen = false;
        unsigned run = 0;
        bool wait = false;
        unsigned char escape = 0;
    };
    static Look LookAtScreen(int ms) {
        Look l;
        if (!gxUI::IsModal()) return l;
        ScreenProbe::AtScreen(
            [&](gxForm* f) {
                if (!f) return;
                l.seen = true;
                l.run = gxKeyboard::modalRuns;
                l.wait = f->IsOption(GX_FORM_WAIT) != 0;
                l.escape = (unsigned char)f->GetControlCodeEscape();
            },
            ms);
        return l;
    }
    static std::string Utf8(const char* cp1251) {
        return cp1251 && cp1251[0] ? tsupport::ToUtf8(cp1251, "CP1251") : "";
    }
    static void Collect(gxForm* parent, std::string* out) {
        for (gxViewObject* o = parent->GetFirst(); o; o = parent->GetNext(o)) {
            const char* t = nullptr;
            if (auto* s = dynamic_cast<gxStatic*>(o))
                t = s->GetText();
            else if (auto* m = dynamic_cast<gxMultiLine*>(o))
                t = m->GetValue();
            else if (auto* i = dynamic_cast<gxInput*>(o))
                t = i->GetValue();
            std::string u = Utf8(t);
            if (!u.empty()) *out += " | " + u;
        }
    }
    static std::string Describe(gxForm* f) {
        std::string out = "[" + Utf8(f->GetHeaderText()) + "]";
        Collect(f, &out);
        return out;
    }

    // A screen that reads keys now: a modal run other than `after` (0: any), a
    // wait screen only when `wait` (and then one whose Escape is this key), seen
    // polling the keypad (the look runs at its poll). Its run number, 0 when none
    // came within the bound (or the script stops).
    unsigned Ready(int linuxCode, bool wait, unsigned after, Clock::time_point end) {
        const unsigned char code = gxMapKeyCode((unsigned)linuxCode);
        while (Clock::now() < end && !stop) {
            const Look l = LookAtScreen(200);
            if (l.seen && l.run != after && l.wait == wait && (!wait || l.escape == code) &&
                gxKeyboard::modalRuns == l.run && gxUI::IsModal())
                return l.run;
            Nap();
        }
        return 0;
    }
    static void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

    // One step; "" or the failure. *run: the run that took the step before, then
    // this one's.
    std::string Step(const TypeStep& s, size_t index, unsigned* run) {
        const std::string name = "step " + std::to_string(index + 1);
        const auto screenEnd = Clock::now() + std::chrono::milliseconds(bounds.screenMs);
        const int first = s.keys.empty() ? tsupport::keys::kEnter : s.keys[0];
        unsigned r = Ready(first, s.waitScreen, s.sameScreen ? 0 : *run, screenEnd);
        if (stop) return name + ": the code under test returned before its screen";
        if (r == 0) return name + ": no screen asked for input within " + std::to_string(bounds.screenMs / 1000) + " s";
        if (!s.expect.empty()) {
            // A form of the run filled late (the UI thread builds it): its texts
            // are looked at until they hold the text or the screen has read keys
            // for a while (polls of its own, not the clock alone).
            const auto lookEnd = Clock::now() + std::chrono::milliseconds(300);
            const unsigned polls = gxKeyboard::modalPolls;
            std::string text = ScreenText();
            while (text.find(s.expect) == std::string::npos &&
                   (Clock::now() < lookEnd || gxKeyboard::modalPolls - polls < 10) && Clock::now() < screenEnd &&
                   gxUI::IsModal() && !stop) {
                Nap();
                text = ScreenText();
            }
            if (text.find(s.expect) == std::string::npos) return name + ": expected a screen with \"" + s.expect + "\"";
        }
        if (s.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
        if (s.look) s.look();
        for (size_t k = 0; k < s.keys.size(); k++) {
            const int key = s.keys[k];
            const auto keyEnd = Clock::now() + std::chrono::milliseconds(bounds.keyMs);
            int presses = 0;
            for (;;) {
                const unsigned taken = gxKeyboard::taken, dropped = gxKeyboard::dropped;
                feed->key((uint16_t)key);
                presses++;
                while (gxKeyboard::taken == taken && gxKeyboard::dropped == dropped && Clock::now() < keyEnd && !stop)
                    Nap();
                if (gxKeyboard::taken != taken) break;
                if (stop) return name + ": the code under test returned before key " + std::to_string(k + 1);
                if (gxKeyboard::dropped == dropped)
                    return name + ": key " + std::to_string(k + 1) + " (code " + std::to_string(key) +
                           ") still queued after " + std::to_string(bounds.keyMs / 1000) + " s, pressed " +
                           std::to_string(presses) + " times";
                // Thrown away: pressed again once a screen reads keys (the
                // question that dropped it, or the next screen).
                if (Ready(key, s.waitScreen, 0, keyEnd) == 0)
                    return name + ": key " + std::to_string(k + 1) + " (code " + std::to_string(key) +
                           ") thrown away and no screen read keys again";
            }
        }
        *run = r;
        return "";
    }

    void Script(std::vector<TypeStep> steps) {
        unsigned run = 0;
        for (size_t i = 0; i < steps.size(); i++) {
            std::string e = Step(steps[i], i, &run);
            if (!e.empty()) {
                Fail(e + " (" + std::to_string(i) + " of " + std::to_string(steps.size()) + " steps done)");
                LeaveScreens();
                return;
            }
            done++;
        }
        // Every step taken: the code under test is to return without more keys.
        if (bounds.strayMs <= 0) return;
        while (!stop) {
            unsigned r = Ready(tsupport::keys::kEnter, false, 0, Clock::now() + std::chrono::milliseconds(1000));
            if (r == 0) continue;
            const auto end = Clock::now() + std::chrono::milliseconds(bounds.strayMs);
            while (!stop && gxKeyboard::modalRuns == r && gxUI::IsModal() && Clock::now() < end) Nap();
            if (!stop && gxKeyboard::modalRuns == r && gxUI::IsModal()) {
                Fail("all " + std::to_string(steps.size()) + " steps taken, then a screen asked for input for " +
                     std::to_string(bounds.strayMs / 1000) + " s");
                LeaveScreens();
                return;
            }
        }
    }
    // Given up: Cancel for every screen that asks for input until Stop.
    void LeaveScreens() {
        while (!stop) {
            if (gxUI::IsModal()) feed->key(tsupport::keys::kCancel);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const char* device;
    std::unique_ptr<InputFeed> feed;
    Bounds bounds;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::mutex lock;
    std::string error;
};

} // namespace tsupport
