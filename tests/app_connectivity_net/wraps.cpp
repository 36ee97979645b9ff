#include "wraps.h"

#include <stdio.h>
#include <string.h>

#include "message_box.h"
#include "osal.h"

class gxUI;

Wraps& W() {
    static Wraps w;
    return w;
}

std::string Calls() {
    std::string s;
    for (const std::string& c : W().calls) s += (s.empty() ? "" : "|") + c;
    return s;
}

namespace {
// Stands in for a controller that takes the time: the terminal clock is then set
// to the same minute, as the real one does after the controller's answer.
struct Clock final : NtpClock {
    int Read(gxUI*) override { return W().readClockResult; }
    unsigned SkewMinutes() override { return W().clockSkewMinutes; }
    int Set(gxUI*, const char* date, const char* time) override {
        W().calls.push_back(std::string("set ") + date + " " + time);
        if (W().setDateTimeResult != 0) return W().setDateTimeResult;
        unsigned d, m, y, h, mi;
        if (!date || !time || sscanf(date, "%2u%2u%2u", &d, &m, &y) != 3 || sscanf(time, "%2u%2u", &h, &mi) != 2)
            return -1;
        ST_TIME t;
        memset(&t, 0, sizeof t);
        t.Year = (int)(2000 + y);
        t.Month = (int)m;
        t.Day = (int)d;
        t.Hour = (int)h;
        t.Minute = (int)mi;
        t.Second = 1;
        return OsSetTime(&t) == 0 ? 0 : -1;
    }
};
} // namespace

NtpClock& TestClock() {
    static Clock clock;
    return clock;
}

namespace {
// Every message box of the program is recorded and answered OK, in place of the screen.
int RecordBox(const char* title, const char* text, unsigned short flags) {
    W().boxes.push_back({title ? title : "", text ? text : "", flags});
    return 1;
}
[[maybe_unused]] const bool boxesRecorded = (Ui_SetMessageBoxHook(RecordBox), true);
} // namespace

// The C++ names of the wrapped functions as the linker sees them.
extern "C" {
int __wrap__Z18Conn_ConnectByNameP4gxUIPKc(gxUI*, const char* name) {
    W().calls.push_back(std::string("connect") + (name ? " " + std::string(name) : ""));
    return W().connectResult;
}

int __wrap__Z15Conn_Disconnectv() {
    W().calls.push_back("disconnect");
    return 0;
}

int __wrap__Z12Conn_AcquireP4gxUI(gxUI*) {
    W().calls.push_back("acquire");
    return -1;
}

void __wrap__Z12Conn_Releasei(int r) { W().calls.push_back("release " + std::to_string(r)); }

int __real_OsNetPing(const char* address, int timeoutMs);
int __wrap_OsNetPing(const char* address, int timeoutMs) {
    int r = __real_OsNetPing(address, timeoutMs);
    ++W().pings;
    if (W().afterPing) W().afterPing(W().pings);
    return r;
}
}
