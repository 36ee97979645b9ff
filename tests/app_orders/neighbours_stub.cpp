// Stand-ins for the modules the order store calls that are built beside it
// (settings, message box, dialogs, users, status line, scanner, controller status,
// receipt record). Weak, so the real modules take over once they are linked in.
#include "order_neighbours.h"
#include "store_fixture.h"

#include "gxui.h"

#include <stdio.h>
#include <string.h>

namespace ordertest {
mxml_node_t* settings = nullptr;
std::vector<Message> messages;
std::string login;
unsigned receiptShift = 0;
int emulated = 0;
int shiftStateShown = 0;
int scannerEnabled = 0;
unsigned char menuKey = 0;
} // namespace ordertest

using namespace ordertest;

__attribute__((weak)) mxml_node_t* Settings_GetNode(const char* path) { return Xml_FindPath(settings, path); }
__attribute__((weak)) const char* Settings_GetValue(const char* path, const char* name) {
    mxml_node_t* node = Settings_GetNode(path);
    return node && name ? mxmlElementGetAttr(node, name) : nullptr;
}
static const char* RootAttr(const char* name) {
    const char* v = settings ? mxmlElementGetAttr(settings, name) : nullptr;
    return v ? v : "";
}
__attribute__((weak)) const char* Settings_GetDt() { return RootAttr("dt"); }
__attribute__((weak)) const char* Settings_GetInfo() { return RootAttr("info"); }
__attribute__((weak)) const char* App_CopyDataDir(char* buf, size_t size) {
    static const char dir[] = "/data/app/MAINAPP/data/";
    if (buf && size) snprintf(buf, size, "%s", dir);
    return dir;
}

__attribute__((weak)) int Ui_MessageBox(gxUI*, const char* title, const char* text, unsigned short flags) {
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

__attribute__((weak)) const char* User_GetLogin() { return login.c_str(); }
__attribute__((weak)) void Status_ShowShiftState(gxUI*) { shiftStateShown++; }

__attribute__((weak)) void BarScan_Clear() {}
extern "C" __attribute__((weak)) int BarScan_ReadEnable(void) { return ++scannerEnabled; }
__attribute__((weak)) void BarScan_ReadDisable() {}
// The menus run with this callback: it types the key the test has put up, and
// leaves a menu that the key did not end rather than let the test hang.
__attribute__((weak)) int BarScan_TimerCallback(gxEvent*, intptr_t) {
    static int idle = 0;
    if (menuKey) {
        gxUI::SetChar(menuKey);
        menuKey = 0;
        idle = 0;
        return 0;
    }
    return ++idle > 1000 ? -1 : 0;
}

__attribute__((weak)) int Kfn_IsEmulated() { return emulated; }
__attribute__((weak)) const char* Kfn_GetSerialText() { return "123"; }
__attribute__((weak)) const char* Kfn_GetInn() { return "7700000000"; }
__attribute__((weak)) const char* Kfn_GetFnNumber() { return "9999078900000001"; }
__attribute__((weak)) const char* Kfn_GetRegNumber() { return "0000000001012345"; }
__attribute__((weak)) const char* Kfn_GetFwVersion() { return "120519"; }

// The record's fixed layout: the shift number is the 16-bit field at byte 6.
__attribute__((weak)) ReceiptState* Receipt_Current() {
    static unsigned char record[9416];
    uint16_t shift = (uint16_t)receiptShift;
    memcpy(record + 6, &shift, sizeof shift);
    return reinterpret_cast<ReceiptState*>(record);
}
