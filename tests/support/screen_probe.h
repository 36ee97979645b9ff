// A look at the screen the code under test runs, from any test thread, without
// touching a form another thread may delete: the look is handed to the thread
// that runs the modal screen and runs there at its next poll of the keypad (the
// toolkit's modal poll hook), while that screen is up and reading keys.
#pragma once

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "form.h"
#include "gxui.h"

namespace tsupport {

class ScreenProbe {
public:
    // Runs look(form) on the screen's thread at its next keypad poll (form: the
    // screen it runs). False when no screen polled within ms (look never ran).
    // Called from that thread inside a look, it runs at once.
    static bool AtScreen(const std::function<void(gxForm*)>& look, int ms) {
        if (inLook) {
            look(lookForm);
            return true;
        }
        State& s = Get();
        std::lock_guard<std::mutex> one(s.askLock);
        std::unique_lock<std::mutex> g(s.lock);
        s.job = &look;
        const uint64_t ticket = ++s.asked;
        s.pending = true;
        const bool ran = s.cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return s.answered >= ticket; });
        if (!ran) {
            s.job = nullptr;
            s.pending = false;
        }
        return ran;
    }

private:
    struct State {
        std::mutex askLock; // one question at a time
        std::mutex lock;
        std::condition_variable cv;
        const std::function<void(gxForm*)>* job = nullptr;
        uint64_t asked = 0, answered = 0;
        std::atomic<bool> pending{false};
    };
    // Made on first use and kept for the process: the hook may run until its end.
    static State& Get() {
        static State* s = [] {
            State* made = new State;
            gxUI::SetModalPollHook(Hook);
            return made;
        }();
        return *s;
    }
    static void Hook(gxForm* form) {
        State& s = Get();
        if (!s.pending.load()) return;
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.job) return;
        inLook = true;
        lookForm = form;
        (*s.job)(form);
        inLook = false;
        lookForm = nullptr;
        s.job = nullptr;
        s.pending = false;
        s.answered = s.asked;
        s.cv.notify_all();
    }
    static inline thread_local bool inLook = false;
    static inline thread_local gxForm* lookForm = nullptr;
};

} // namespace tsupport
