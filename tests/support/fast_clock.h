// A wait that the code under test measures on the host layer's clock (OsSleep and
// OsGetTickCount), run out at once: a watcher thread switches the process to the
// manual clock, starting at the tick of that moment, as soon as `when` holds
// (the peer has the request, the code sits in its wait). From then on each
// OsSleep moves the clock on by the time slept instead of waiting, so a 30-s
// time-out passes in well under a second. The real clock comes back when the
// object goes; make it go once nothing of the code waits any more.
//
//   tsupport::FastClock fast([&] { return Exists(server.File(1, "body")); });
//   const char* r = Okp_AutoUpdateKeys(nullptr);
//   EXPECT_GE(OsGetTickCount() - before, 30000u);
#pragma once

#include "osal.h"
#include "terminal_root.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tsupport {

class FastClock {
public:
    explicit FastClock(std::function<bool()> when, int giveUpMs = 60000) {
        watcher_ = std::thread([this, when, giveUpMs] {
            for (int waited = 0; !stop_ && waited < giveUpMs; waited += 5) {
                if (when()) {
                    osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
                    engaged_ = true;
                    return;
                }
                usleep(5000);
            }
        });
    }
    ~FastClock() {
        stop_ = true;
        watcher_.join();
        if (engaged_) osal::SetClockMode(osal::ClockMode::Real);
    }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

    // Whether the clock went manual (the condition came true).
    bool Engaged() const { return engaged_; }

private:
    std::atomic<bool> stop_{false}, engaged_{false};
    std::thread watcher_;
};

} // namespace tsupport
