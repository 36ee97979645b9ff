/*
 * Asks for an address and a duration, then pings the address repeatedly while a log on the screen
 * grows. Conn_Ping collects the inputs and stores them; Conn_PingDialog brings the link up,
 * resolves the name and enters the modal loop, which calls Conn_PingCallback for one ping at a
 * time. The callback receives only an event and the form, so the address and times reach it
 * through g_run, which must be filled before the loop starts.
 */
#include "ping.h"

#include <stdlib.h>
#include <string.h>

#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "hosts.h"
#include "input.h"
#include "message_box.h"
#include "multiline.h"
#include "osal.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

#include <netdb.h>

namespace {

enum { kLogSize = 4096, kKeyEscape = 27 };

// One run at a time: written before the run screen is shown, read by its callback.
struct PingRun {
    char address[100]; // dotted; empty when the name did not resolve
    // Used twice: handed to each ping, and compared with the time since start to end the run.
    uint32_t durationMs;
    uint32_t start;
} g_run;

gxMultiLine* logView(intptr_t form) {
    gxForm* f = reinterpret_cast<gxForm*>(form);
    gxViewObject* o = f ? f->GetByName("info") : nullptr;
    return o && o->GetType() == GX_TYPE_MULTILINE ? static_cast<gxMultiLine*>(o) : nullptr;
}

void setInput(gxForm* form, const char* name, const char* utf8) {
    if (utf8) Ui_SetInput(form, name, Xml_ToCp1251(utf8, 255).c_str());
}

} // namespace

void Conn_PingLogAppend(gxMultiLine* view, const char* text) { Ui_LogAppend(view, text, 0); }

int Conn_PingCallback(gxEvent* event, intptr_t form) {
    // Checked before the ping, so Escape ends the run without starting another one.
    if (event && (event->key == kKeyEscape || event->vkey == kKeyEscape)) return -1;
    const int r = g_run.address[0] ? OsNetPing(g_run.address, (int)g_run.durationMs) : ERR_PING_NO_HOST;
    OsSleep(200);

    const char* line = nullptr;
    int result = 0;
    // An unresolved name or refused parameters would fail the same way again, so they end the run
    // with 10; a timeout or network error lets it go on. A code without a case logs nothing.
    switch (r) {
    case 0: line = "PING OK", result = 2; break;
    case ERR_PING_NO_HOST: line = "Имя не известно", result = 10; break;
    case ERR_PING_NETWORK: line = "ОШИБКА СЕТЕВОГО СОЕДИНЕНИЯ", result = 2; break;
    case ERR_PING_PARAM: line = "ОШИБКА ПАРАМЕТРОВ", result = 10; break;
    case ERR_PING_TIMEOUT: line = "ПРЕВЫШЕН ТАЙМАУТ", result = 2; break;
    default: break;
    }
    gxMultiLine* view = logView(form);
    if (line) {
        if (view) Conn_PingLogAppend(view, line);
        else result = 0;
    }
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFF00 to 0x00000100
    // gives 512 ms.
    if ((uint32_t)(OsGetTickCount() - g_run.start) > g_run.durationMs) {
        if (view) Conn_PingLogAppend(view, "PING ЗАВЕРШЕН");
        return 10;
    }
    return result;
}

void Conn_PingDialog(gxUI* ui, const char* address, int seconds) {
    UiOwnedForm form(ui, Ui_LoadDialog(ui, "common_dlg_ping.xml"));
    if (!form || Conn_ConnectByName(ui, nullptr) != 0) return;
    // Emptied first, so a failed lookup cannot leave the previous run's address in place.
    g_run.address[0] = 0;
    struct hostent* h = Conn_GetHostByName(address);
    // Only a four-byte IPv4 address fits the dotted form built below.
    if (h && h->h_length == 4 && h->h_addr_list && h->h_addr_list[0]) {
        const unsigned char* a = (const unsigned char*)h->h_addr_list[0];
        Str_Format(g_run.address, sizeof g_run.address, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    }
    g_run.durationMs = (uint32_t)seconds * 1000u;
    // Taken after connecting and resolving, so neither shortens the run.
    g_run.start = OsGetTickCount();

    gxMultiLine* view = logView((intptr_t)form.get());
    const int state = Ui_RunModal(form, Conn_PingCallback, UI_RUN_ADD | UI_RUN_RESET);

    const char* log = view && view->GetValue() ? view->GetValue() : "";
    // The box is smaller than the run's log: it shows the newest lines whole.
    const char* title = state < 0 ? "PING ПРЕРВАН" : "PING ЗАВЕРШЕН";
    const unsigned short flags = state < 0 ? MB_OK | MB_ALARM | MB_FONT0 | MB_JUSTIFY1 : MB_OK | MB_FONT0 | MB_JUSTIFY1;
    Ui_MessageBox(ui, title, Ui_LogForMessageBox(ui, title, log, flags).c_str(), flags);
    // The link goes down after every run, also when it was up before.
    Conn_Disconnect();
}

void Conn_Ping(gxUI* ui) {
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_ping_adr.xml");
    if (!form) return;
    ui->Add(form);
    form->Reset(); // before the inputs are filled: a reset empties them
    setInput(form, "addr", Settings_GetValue("ConnPing", "Address"));
    setInput(form, "timeout", Settings_GetValue("ConnPing", "Timeout"));
    if (Ui_RunModal(ui, form, nullptr, 0) == UI_STATE_OK) {
        char address[256], timeout[64];
        Str_Copy(address, Ui_InputText(form, "addr"), sizeof address);
        Str_Copy(timeout, Ui_InputText(form, "timeout"), sizeof timeout);
        // The duration check relies on atoi, which gives 0 for an empty field, "abc" and "0"
        // alike; "15s" passes as 15.
        if (!address[0]) {
            Ui_MessageBox(ui, "ОШИБКА", "НЕ ВВЕДЕН АДРЕС!", MB_OK | MB_ALARM);
        } else if (atoi(timeout) == 0) {
            Ui_MessageBox(ui, "ОШИБКА", "НЕ ВВЕДЕН ТАЙМАУТ!", MB_OK | MB_ALARM);
        } else {
            Conn_PingDialog(ui, address, atoi(timeout));
            // A CP1251 character takes at most 3 bytes in UTF-8, so 255 of them and the NUL need
            // 766.
            char utf8[768];
            Xml_Cp1251ToUtf8(address, utf8, sizeof utf8);
            Settings_SetValue("ConnPing", "Address", utf8);
            Xml_Cp1251ToUtf8(timeout, utf8, sizeof utf8);
            Settings_SetValue("ConnPing", "Timeout", utf8);
            Settings_Save();
        }
    }
    ui->Del(form);
}
