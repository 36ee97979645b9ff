// The scanner as the catalogue and order-screen tests play it: every screen's
// callback takes the next step of the script (a key typed, or a code scanned that
// ends the screen with 600) in a cycle without a key of its own, and a screen the script does not end is left with
// Escape rather than let the test hang.
#include "catalogue_fixture.h"

#include "gxui.h"

namespace cattest {
std::deque<Step> script;
std::vector<Box> boxes;
std::deque<int> answers;
std::string scanned;
int scannerPresent = 0, threadStarts = 0, threadStops = 0;
} // namespace cattest

using namespace cattest;

extern "C" void __wrap__Z13BarScan_Clearv() {}
extern "C" int __wrap_BarScan_ReadEnable(void) { return 0; }
extern "C" void __wrap__Z19BarScan_ReadDisablev() {}
extern "C" int __wrap__Z14BarScan_Detectv() { return scannerPresent; }
extern "C" int __wrap_BarScan_IsThread(void) { return 0; }
extern "C" int __wrap_BarScan_StartThread(void) {
    threadStarts++;
    return 0;
}
extern "C" void __wrap_BarScan_StopThread(void) { threadStops++; }
extern "C" const char* __wrap__Z15BarScan_GetCodev() { return scanned.c_str(); }
extern "C" int __wrap__Z21BarScan_TimerCallbackP7gxEventl(gxEvent* event, intptr_t) {
    static int idle = 0;
    // A cycle that carried a key may be the one that ends the screen, and a key
    // typed then would be lost with it: the next step waits for a quiet cycle.
    if (event && event->key) return 0;
    if (!script.empty()) {
        Step s = script.front();
        script.pop_front();
        idle = 0;
        if (!s.shot.empty()) {
            CaptureScreen(s.shot);
            return 0;
        }
        if (!s.scan.empty()) {
            scanned = s.scan;
            return 600;
        }
        gxUI::SetChar(s.key);
        return 0;
    }
    return ++idle > 200 ? (idle = 0, -1) : 0;
}
