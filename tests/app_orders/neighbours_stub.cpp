// Stand-ins for the modules the order store calls that are built beside it
// (message box, dialogs, users, status line, scanner, controller status,
// receipt record). Weak, so the real modules take over once they are linked in.
#include "order_neighbours.h"
#include "store_fixture.h"

#include "gxui.h"

#include <stdio.h>
#include <string.h>

namespace ordertest {
mxml_node_t* settings = nullptr;
std::vector<Message> messages;
int emulated = 0;
int shiftStateShown = 0;
int scannerEnabled = 0;
unsigned char menuKey = 0;
} // namespace ordertest

using namespace ordertest;

int ordertest::RecordBox(const char* title, const char* text, unsigned short flags) {
    messages.push_back({title ? title : "", text ? text : "", flags});
    return 1;
}
__attribute__((weak)) void Ui_WakeScreen() {}
__attribute__((weak)) const char* Sys_DateText(const struct tm* t) {
    static char buf[32];
    strftime(buf, sizeof buf, "%d.%m.%Y", t);
    return buf;
}
__attribute__((weak)) const char* Sys_TimeText(const struct tm* t) {
    static char buf[32];
    strftime(buf, sizeof buf, "%T", t);
    return buf;
}

// Linked in place of the status line's refresh (--wrap, see CMakeLists.txt).
extern "C" void __wrap__Z21Status_ShowShiftStateP4gxUI(gxUI*) { shiftStateShown++; }

extern "C" void __wrap__Z13BarScan_Clearv() {}
extern "C" int __wrap_BarScan_ReadEnable(void) { return ++scannerEnabled; }
extern "C" void __wrap__Z19BarScan_ReadDisablev() {}
// The menus run with this callback: it types the key the test has put up, and
// leaves a menu that the key did not end rather than let the test hang.
extern "C" int __wrap__Z21BarScan_TimerCallbackP7gxEventl(gxEvent*, intptr_t) {
    static int idle = 0;
    if (menuKey) {
        gxUI::SetChar(menuKey);
        menuKey = 0;
        idle = 0;
        return 0;
    }
    return ++idle > 1000 ? -1 : 0;
}

