// Bringing the current link up and down through the terminal's network layer:
// Wi-Fi, the modem's packet data, Ethernet, and for every IP link the address
// (DHCP or static), the default route and the configuration read back. Also the
// re-check of a running link and the status line's link-level gauge.
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "bluetooth.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "menu.h"
#include "message_box.h"
#include "multiline.h"
#include "static.h"
#include "statusline.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "input.h"
#include "ui_kit.h"

namespace {

// Covers starting and tearing down the link. It is a plain mutex, which one thread must not lock
// twice, so the start functions and Conn_reset do not take it themselves: Conn_Check,
// Conn_Disconnect and the Wi-Fi dialog lock around them. Adding a lock inside a start would hang
// those callers.
pthread_mutex_t g_connLock = PTHREAD_MUTEX_INITIALIZER;

// DHCP wait screen.
int g_dhcpLink = 0;
// Tick count when the wait screen opened; the callback counts its seconds from here. These values
// are globals because the callback is given just the form's address.
uint32_t g_dhcpShown = 0;
// The last DHCP result the callback saw. Conn_startTCPIP reads it after the screen has closed, to
// tell an error from an operator who left.
int g_dhcpLast = 0;

// Set while this process holds the modem lock that a start took, so the tear-down
// gives it back even when the login never came through.
bool g_modemLockHeld = false;

// The gauge: last word, time of the last reading and the readings per kind.
uint16_t g_netLevel = 0x1000;
// False until the first reading, so the first call reads the hardware whatever the tick count is.
bool g_levelRead = false;
uint32_t g_levelTime = 0;
// Readings are kept between calls so that redraws within the same second reuse them. The -1 start
// values lie outside the accepted ranges and therefore show no level.
int g_wifiStatus = -1, g_wifiSignal = 0;
int g_gprsSignal = -1;
bool g_ethCarrier = false;

const unsigned short kNote = MB_DRAW_ONLY;
const unsigned short kError = MB_OK | MB_ALARM;

// Does nothing without a UI, so the starts can report progress without checking for one.
void Note(gxUI* ui, const char* text) {
    if (ui) Ui_MessageBox(ui, "СОЕДИНЕНИЕ", text, kNote);
}

// A UI without a thread of its own is redrawn by whoever waits.
void Refresh(gxUI* ui) {
    if (ui && (gxUI::GetOption() & 0x8000)) ui->Refresh();
}

// Read without the lock, because a start can hold that for its whole time-out and the gauge must
// not wait for it. The acquire pairs with the release store in Conn_reset.
uint16_t CurrentType() { return __atomic_load_n(&Conn_Current()->type, __ATOMIC_ACQUIRE); }

// For these codes Conn_startWiFi looks for the secret in eap_pass and not in the key.
bool IsEapAuth(int auth) { return auth == 6 || auth == 8 || auth == 10; }

// The kernel reports 1 in this file while the cable has a link. A missing interface fails on
// opening, one that is down fails on reading, and both count as no carrier.
bool EthCarrier() {
    FILE* f = OsFopen("/sys/class/net/eth1/carrier", "r");
    if (!f) return false;
    char line[32] = "";
    bool carrier = fgets(line, sizeof line, f) && atoi(line) != 0;
    fclose(f);
    return carrier;
}

// Shows the scan result and copies the chosen network's name, authentication and encryption into
// p. Rows follow the list, so row 1 is list[0]. Leaving gives CONN_ERR_LEFT, and OK without a
// valid row gives CONN_ERR_WIFI_AP; in both cases p is unchanged.
int ChooseAccessPoint(gxUI* ui, ConnParam* p, const OsWifiApEntry* list, int count) {
    gxMenu* menu = new gxMenu("ВЫБОР WIFI ТОЧКИ", nullptr, GX_MENU_LIST);
    menu->SetOption(UI_MENU_OPTIONS);
    for (int i = 0; i < count; i++) {
        char name[sizeof list[i].name];
        // Copied by field size with a forced end, so the code does not depend on the scan ending
        // the name with a zero. A name that fills the whole field loses its last character.
        memcpy(name, list[i].name, sizeof name);
        name[sizeof name - 1] = 0;
        menu->AddItem(name, nullptr, 0);
    }
    int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_WAKE);
    int result = CONN_ERR_LEFT;
    if (state == UI_STATE_OK) {
        int row = menu->GetSelected();
        if (row >= 1 && row <= count) {
            const OsWifiApEntry& e = list[row - 1];
            char name[sizeof e.name];
            memcpy(name, e.name, sizeof name);
            name[sizeof name - 1] = 0;
            Str_Copy(p->wifi.ssid, name, sizeof p->wifi.ssid);
            p->wifi.auth = e.auth;
            p->wifi.encrypt = (uint32_t)e.encrypt;
            result = 0;
        } else {
            result = CONN_ERR_WIFI_AP;
        }
    }
    ui->Del(menu);
    return result;
}

// Stores the typed key and its length in p. OK with an empty field also returns 0 and leaves a
// length of 0. A form that cannot be loaded is reported like a missing UI.
int AskKey(gxUI* ui, ConnParam* p) {
    gxForm* form = Ui_LoadDialog(ui, "common_conn_dlg_wifi_pass.xml");
    if (!form) return CONN_ERR_NEED_UI;
    if (auto* s = dynamic_cast<gxStatic*>(form->GetByName("name"))) s->SetText(p->wifi.ssid);
    int state = Ui_RunModal(ui, form, nullptr, UI_RUN_ADD | UI_RUN_RESET);
    int result = CONN_ERR_LEFT;
    if (state == UI_STATE_OK) {
        auto* in = dynamic_cast<gxInput*>(form->GetByName("pass"));
        const char* v = in ? in->GetValue() : nullptr;
        Str_Copy(p->wifi.key, v ? v : "", sizeof p->wifi.key);
        // Counted after the copy, so the length matches what fitted into the field.
        p->wifi.keylen = (uint32_t)strlen(p->wifi.key);
        result = 0;
    }
    ui->Del(form);
    return result;
}

// The message widget may be a static text or a multi-line one, depending on the form file. A
// missing form or widget is ignored.
void SetWaitText(gxForm* form, const char* text) {
    gxViewObject* o = form ? form->GetByName("msg") : nullptr;
    if (auto* s = dynamic_cast<gxStatic*>(o))
        s->SetText(text);
    else if (auto* m = dynamic_cast<gxMultiLine*>(o))
        m->SetValue(text);
}

} // namespace

// Pair it with Conn_Unlock on each way out; Conn_Check keeps its result in a variable for that
// reason and returns after unlocking.
void Conn_Lock() { pthread_mutex_lock(&g_connLock); }
void Conn_Unlock() { pthread_mutex_unlock(&g_connLock); }

// ------------------------------------------------------------------ starts

int Conn_Start(gxUI* ui, mxml_node_t* conn) {
    if (!conn) return -1;
    ConnParam* p = Conn_Current();
    // Parses straight into the current record, overwriting the previous link's data. Conn_reset
    // picks what to close by the type in that record, so an old link has to be torn down before
    // this call.
    int r = Conn_ParseParam(conn, p);
    if (r < 0) {
        Conn_Box(ui, "ОШИБКА", kError, "НЕПРАВИЛЬНЫЕ ПАРАМЕТРЫ СОЕДИНЕНИЯ");
        return r;
    }
    switch (p->type) {
    case CONN_WIFI: r = Conn_startWiFi(ui, p); break;
    case CONN_GPRS: r = Conn_startGPRS(ui, p); break;
    case CONN_ETH1: r = Conn_startTCPIP(ui, OS_NET_LINK_ETH, p); break;
    case CONN_BT: r = Conn_startBT_PAN(ui, p); break;
    case CONN_BTCOM: r = Conn_startBT_BrEdrMaster_COM(ui, p); break;
    default:
        // Marks that nothing was started, which makes the failure check below skip the tear-down.
        p->type = CONN_NONE;
        Conn_Box(ui, "ОШИБКА", kError, "НЕ ЗАДАН ТИП СОЕДИНЕНИЯ");
        r = -1;
        break;
    }
    // The clean-up for failed starts: the start functions return at once on an error and leave the
    // radio or modem as it is. The reset also wipes the record.
    if (r != 0 && p->type != CONN_NONE) Conn_reset();
    return r;
}

// Goes through fixed stages: reopen the module, find out the security type, get the key,
// associate, then obtain the address through Conn_startTCPIP. Each failing stage returns its own
// code, and p is filled in along the way with what the scan and the operator supplied.
int Conn_startWiFi(gxUI* ui, ConnParam* p) {
    if (!p) return -1;
    Note(ui, "Инициализация соединения с точкой доступа WIFI");
    Sys_LogLine("Conn_startWiFi: initializing %s", p->wifi.ssid);
    // Closing first makes the start begin from a closed module even if an earlier link left it
    // open; the result of closing does not matter.
    OsWifiClose();
    OsSleep(200);
    int r = OsWifiOpen();
    if (r < 0) {
        Sys_LogLine("Conn_startWiFi: fail OsWifiOpen %d", r);
        Conn_Box(ui, "ОШИБКА", kError, "WiFi модуль не открыт (%i)\n\n%s", r, Sys_OsErrorText(r));
        return CONN_ERR_WIFI_OPEN;
    }
    int result = 0;
    // An authentication code of 0 means not known yet. With a known code the scan is skipped, and
    // an absent access point shows up only when associating.
    if (p->wifi.auth == 0) {
        OsWifiApEntry* list = nullptr;
        int n = OsWifiScan(&list);
        if (n <= 0 || !list) {
            Sys_LogLine("Conn_startWiFi: fail OsWifiScan %d", n);
            Conn_Box(ui, "ОШИБКА", kError, "Не найдены WiFi AP (%i)\n\n%s", n, Sys_OsErrorText(n));
            return CONN_ERR_WIFI_SCAN;
        }
        if (p->wifi.ssid[0]) {
            // Stands as the answer unless the loop finds the name. The first entry with that name
            // wins, and its security type is taken over.
            result = CONN_ERR_WIFI_AP;
            for (int i = 0; i < n; i++) {
                if (strncmp(list[i].name, p->wifi.ssid, sizeof list[i].name) != 0) continue;
                p->wifi.auth = list[i].auth;
                p->wifi.encrypt = (uint32_t)list[i].encrypt;
                result = 0;
                break;
            }
        } else if (!ui) {
            result = CONN_ERR_NEED_UI;
        } else {
            result = ChooseAccessPoint(ui, p, list, n);
        }
    }
    // An EAP network's password sits where the key would be: it is its own field.
    bool haveSecret = IsEapAuth(p->wifi.auth) ? p->wifi.eap_pass[0] != 0 : p->wifi.keylen != 0 && p->wifi.key[0];
    // Code 1 goes on without a secret. For the others a missing one is asked for when there is a
    // UI; without a UI the start ends here.
    if (result == 0 && p->wifi.auth != 1 && !haveSecret) result = ui ? AskKey(ui, p) : CONN_ERR_NEED_UI;
    if (result != 0) return result;

    char text[128];
    Str_Format(text, sizeof text, "Соединяемся с AP\n%s", p->wifi.ssid);
    Note(ui, text);
    uint32_t start = OsGetTickCount();
    r = OsWifiConnect(&p->wifi, 0);
    // A result of 1 means still connecting, so it is polled every 200 ms. The unsigned difference
    // stays right when the tick counter wraps: from 0xFFFFFF00 to 0x64 it gives 0x164, or 356 ms.
    // With a time-out of 0 there is no polling.
    while (r == 1 && OsGetTickCount() - start < p->timeout) {
        OsSleep(200);
        char name[64], addr[32];
        int signal = 0;
        r = OsWifiCheck(name, addr, &signal);
        Refresh(ui);
    }
    if (r != 0) {
        Sys_LogLine("Conn_startWiFi: fail OsWifiConnect %d,%s", r, p->wifi.ssid);
        // Still 1 means the time ran out. It is no error code, so one is put in its place for the
        // message.
        if (r == 1) r = -1001;
        Conn_Box(ui, "ОШИБКА", kError, "Ошибка соединения с AP (%i)\n%s\n%s", r, p->wifi.ssid, Sys_OsErrorText(r));
        return CONN_ERR_WIFI_ASSOC;
    }
    Sys_LogLine("Conn_startWiFi: success, now starting TCPIP %s", p->wifi.ssid);
    // Association gives just the radio link; the result of the whole start is that of the address
    // stage.
    return Conn_startTCPIP(ui, OS_NET_LINK_WIFI, p);
}

int Conn_startGPRS(gxUI* ui, ConnParam* p) {
    if (!p) return -1;
    Note(ui, "Инициализация соединения с оператором связи GPRS/GSM");
    // The PIN never goes to the log.
    Sys_LogLine("Conn_startGPRS: initializing %d,%s,%s", p->slot, "", p->apn);
    // When the modem is already logged in, locking, SIM choice and login are skipped, and only the
    // route and the addresses are refreshed.
    if (OsWlCheck() == 0) {
        Sys_LogLine("Conn_startGPRS: OsWlCheck returned OK (already connected)");
    } else {
        int r = OsWlLock();
        if (r != 0) {
            Sys_LogLine("Conn_startGPRS: fail OsWlLock %d", r);
            Conn_Box(ui, "ОШИБКА", kError, "GPRS модуль не открыт (%i)\n\n%s", r, Sys_OsErrorText(r));
            return CONN_ERR_WL_LOCK;
        }
        // Set right after the lock is taken, so whichever step below fails, Conn_reset knows it
        // has to give the lock back.
        g_modemLockHeld = true;
        char slots[OS_PROP_VALUE_MAX] = "";
        // The slot is selected only if the property can be read and is not "1".
        if (OsRegGetValue("ro.fac.simsocket", slots) >= 0 && strcmp(slots, "1") != 0) {
            r = OsWlSelSim(p->slot);
            if (r != 0) {
                Sys_LogLine("Conn_startGPRS: fail OsWlSelSim(%d) %d", p->slot, r);
                // Slots count from 0 in the record and from 1 for the operator: slot 0 is reported
                // as SIM1.
                Conn_Box(ui, "ОШИБКА", kError,
                         "Ошибка выбора слота SIM%u (%i)\n\n%s", (unsigned)p->slot + 1, r, Sys_OsErrorText(r));
                return CONN_ERR_WL_SIM;
            }
        }
        // An empty PIN is passed as null, not as an empty string.
        r = OsWlInit(p->pin[0] ? p->pin : nullptr);
        if (r != 0) {
            Sys_LogLine("Conn_startGPRS: fail OsWlInit(%s) %d", "", r);
            Conn_Box(ui, "ОШИБКА", kError, "Не удалось инициализировать SIM карту (%i)\n\n%s", r, Sys_OsErrorText(r));
            return CONN_ERR_WL_INIT;
        }
        // A modem that stays busy must not hold the start for ever: the wait is
        // bounded by the connection's time-out, and the login below then fails.
        uint32_t start = OsGetTickCount();
        while (OsWlCheck() == 2 && OsGetTickCount() - start < p->timeout) {
            OsSleep(200);
            Refresh(ui);
        }
        Note(ui, "Соединяемся с провайдером");
        // The clock restarts here, so the login gets the full time-out whatever the wait above
        // used.
        start = OsGetTickCount();
        int attempts = 0, last = 0;
        // After a result of 1 or 2 the loop only polls; otherwise it starts another login. A login
        // that follows -1011 is not counted, so then the time-out is what ends the loop. Five
        // counted logins are the limit: if each fails with another code, attempts reaches 5 and
        // the test stops. The body runs at least once, even with a time-out of 0.
        do {
            OsSleep(200);
            Refresh(ui);
            if (last == 1 || last == 2) {
                last = OsWlCheck();
            } else {
                if (last != -1011) attempts++;
                last = OsWlLogin(p->apn, p->login, p->pass, 255, 0, 60000, 0);
            }
        } while (last != 0 && attempts <= 4 && OsGetTickCount() - start < p->timeout);
        if (last != 0) {
            Sys_LogLine("Conn_startGPRS: fail after %d attempts OsWlLogin %d", attempts, last);
            // Once the time is used up, the message reports that and not the last answer of the
            // modem.
            if (OsGetTickCount() - start >= p->timeout) last = -1001;
            Conn_Box(ui, "ОШИБКА", kError, "Ошибка соединения с провайдером (%i)\n\n%s", last, Sys_OsErrorText(last));
            return CONN_ERR_WL_LOGIN;
        }
    }
    // Reached both after a new login and when the modem was already connected.
    int r = OsNetSetRoute(OS_NET_LINK_WL);
    if (r != 0) {
        Sys_LogLine("Conn_startGPRS: fail OsNetSetRoute(NET_LINK_WL) %d", r);
        Conn_Box(ui, "ОШИБКА", kError, "Ошибка OsNetSetRoute\n(err = %i)", r);
        return CONN_ERR_ROUTE;
    }
    OsNetGetConfig(OS_NET_LINK_WL, p->ip, p->mask, p->gw, p->dns);
    Sys_LogLine("Conn_startGPRS: success %s,%s,%s,%s", p->ip, p->mask, p->gw, p->dns);
    return 0;
}

int Conn_startTCPIP(gxUI* ui, int link, ConnParam* p) {
    if (!p) return -1;
    Sys_LogLine("Conn_startTCPIP: initializing");
    g_dhcpLink = link;
    // Ends a DHCP client left from an earlier start on this link, before a new one is started or
    // static addresses are set.
    OsNetStopDhcp(link);
    int result = 0;
    // A static setup without an address is treated as DHCP. The record is changed to match, and
    // its old addresses are cleared so that none can pass for a lease.
    if (p->dhcp != 0 || p->ip[0] == 0) {
        p->dhcp = 1;
        p->ip[0] = p->mask[0] = p->gw[0] = p->dns[0] = 0;
        Note(ui, "Получение адреса (DHCP)");
        int r = OsNetStartDhcp(link);
        if (r != 0) {
            if (ui) Sys_LogLine("Conn_startTCPIP: fail OsNetStartDhcp %d", r);
            Conn_Box(ui, "ОШИБКА", kError, "Ошибка StartDHCP\nerror %i", r);
            return CONN_ERR_DHCP_START;
        }
        // There are two ways to wait. With a time-out the result is polled here, which also works
        // without a UI. A time-out of 0 waits without limit on a screen the operator can leave, so
        // it needs a UI.
        if (p->timeout != 0) {
            uint32_t start = OsGetTickCount();
            do {
                Refresh(ui);
                OsSleep(200);
                r = OsNetCheckDhcp(link);
            } while (r == 1 && OsGetTickCount() - start < p->timeout);
            if (r != 0) {
                if (ui) Sys_LogLine("Conn_startTCPIP: fail OsNetCheckDhcp %d", r);
                Conn_Box(ui, "ОШИБКА", kError, "Ошибка CheckDHCP\nerror %i", r);
                result = CONN_ERR_DHCP;
            }
        } else if (!ui) {
            result = CONN_ERR_NEED_UI;
        } else {
            gxForm* form = Ui_LoadDialog(ui, "common_conn_dlg_wait.xml");
            // Without its wait screen the address is not known to have come: the
            // start fails rather than report a link without an address as up.
            if (!form) return CONN_ERR_NEED_UI;
            SetWaitText(form, "Получение адреса (DHCP)");
            ui->Add(form);
            g_dhcpShown = OsGetTickCount();
            // Preset to still waiting, so a screen left before the first callback counts as left
            // by the operator and not as an error.
            g_dhcpLast = 1;
            // The form is not used after this call, since UI_RUN_DELETE hands its removal to the
            // run.
            int state = Ui_RunModal(ui, form, Conn_DhcpWaitCallback, UI_RUN_RESET | UI_RUN_DELETE);
            if (state != UI_STATE_OK) {
                // Still 1 means DHCP was in progress when the screen closed, so the operator left;
                // another value is the error that ended the wait.
                if (g_dhcpLast == 1) {
                    result = CONN_ERR_LEFT;
                } else {
                    Sys_LogLine("Conn_startTCPIP: fail DHCP %d", g_dhcpLast);
                    Conn_Box(ui, "ОШИБКА", kError, "Ошибка работы DHCP\nerror %i", g_dhcpLast);
                    result = CONN_ERR_DHCP;
                }
            }
        }
    } else {
        int r = OsNetSetConfig(link, p->ip, p->mask, p->gw, p->dns);
        if (r != 0) {
            if (ui) Sys_LogLine("Conn_startTCPIP: fail OsNetSetConfig %d", r);
            Conn_Box(ui, "ОШИБКА", kError, "Ошибка NetSetConfig\nerror %i", r);
            result = CONN_ERR_SET_CONFIG;
        }
    }
    if (result == 0) {
        // Comes after the address in both branches, and is skipped when that stage failed.
        int r = OsNetSetRoute(link);
        if (r != 0) {
            Sys_LogLine("Conn_startTCPIP: fail OsNetSetRoute %d", r);
            Conn_Box(ui, "ОШИБКА", kError, "Ошибка OsNetSetRoute\n(err = %i)", r);
            result = CONN_ERR_ROUTE;
        }
    }
    if (result == 0) {
        // Reads back what the link really uses. This is how addresses from DHCP get into the
        // record.
        OsNetGetConfig(link, p->ip, p->mask, p->gw, p->dns);
        Sys_LogLine("Conn_startTCPIP: success %s,%s,%s,%s", p->ip, p->mask, p->gw, p->dns);
    }
    return result;
}

// Translates the DHCP result for the modal run: 0 gives 1, a failure gives -1, and 1, still
// waiting, updates the seconds on the screen and gives 2. The result is stored first, because
// Conn_startTCPIP needs it after the run.
int Conn_DhcpWaitCallback(gxEvent*, intptr_t formAddress) {
    int r = OsNetCheckDhcp(g_dhcpLink);
    g_dhcpLast = r;
    if (r == 0) return 1;
    if (r != 1) return -1;
    char text[96];
    Str_Format(text, sizeof text, "Получение адреса (DHCP)\n%lu", (unsigned long)((OsGetTickCount() - g_dhcpShown) / 1000));
    SetWaitText(reinterpret_cast<gxForm*>(formAddress), text);
    return 2;
}

// ------------------------------------------------------------------ tear-down

void Conn_reset() {
    // Takes no lock, so callers hold it where other threads may be active. The type decides what
    // to close and the record is wiped at the end, so everything needed from it must be read
    // before that.
    ConnParam* p = Conn_Current();
    switch (p->type) {
    case CONN_WIFI: {
        int r = OsWifiDisconnect();
        OsWifiClose();
        Sys_LogLine("Conn_reset: reset WIFI (OsWifiDisconnect %d)", r);
        break;
    }
    case CONN_GPRS: {
        bool loggedIn = OsWlCheck() == 0;
        if (loggedIn) {
            OsWlLogout();
            uint32_t start = OsGetTickCount();
            // Bounds the wait for the logout; a record without a time-out gets 45 seconds.
            uint32_t limit = p->timeout ? p->timeout : 45000;
            while (OsWlCheck() == 2 && OsGetTickCount() - start < limit) OsSleep(200);
        }
        // Either condition is enough. A start that failed between lock and login holds the lock
        // without being logged in, while a modem found already connected was never locked by the
        // start.
        if (loggedIn || g_modemLockHeld) {
            OsWlUnLock();
            g_modemLockHeld = false;
        }
        Sys_LogLine("Conn_reset: reset GPRS");
        break;
    }
    // Ethernet has no module to close, so this is only logged.
    case CONN_ETH1: Sys_LogLine("Conn_reset: reset ETH1"); break;
    case CONN_BT:
        Conn_BtPanStop();
        Sys_LogLine("Conn_reset: reset BT");
        break;
    default: break;
    }
    // The type goes to none before the rest is wiped, so the gauge, which reads it without the
    // lock, stops treating the link as up before its data disappears.
    __atomic_store_n(&p->type, (uint16_t)CONN_NONE, __ATOMIC_RELEASE);
    memset(p, 0, sizeof *p);
}

namespace {
// The gauge attached by a successful connect with a UI.
gxProgressObject* g_connNetObject = nullptr;
} // namespace

// Without a UI or a gauge on the status line it does nothing. The pointer is remembered so that
// Conn_Disconnect can detach the same gauge.
void Conn_AttachNetLevel(gxUI* ui) {
    if (!ui) return;
    auto* gauge = dynamic_cast<gxProgressObject*>(Status_GetNetLevel(ui));
    if (!gauge) return;
    g_connNetObject = gauge;
    gauge->SetUserFunc(Conn_NetLevelCallback);
    gauge->SetVisible(1);
}

int Conn_Disconnect() {
    // The gauge is hidden and its callback removed before the link goes down, so it does not query
    // a link that is being closed. With the pointer cleared, a second call skips this part.
    if (g_connNetObject) {
        g_connNetObject->SetVisible(0);
        g_connNetObject->SetUserFunc(nullptr);
        g_connNetObject = nullptr;
    }
    Conn_Lock();
    Conn_reset();
    Conn_Unlock();
    return 0;
}

// Makes the current link the default route again without restarting it. With no current link it
// returns at once, and a failure is only logged.
void Conn_SetRoute() {
    int type = CurrentType();
    int link;
    switch (type) {
    case CONN_WIFI: link = OS_NET_LINK_WIFI; break;
    case CONN_GPRS: link = OS_NET_LINK_WL; break;
    case CONN_ETH1: link = OS_NET_LINK_ETH; break;
    case CONN_BT:
    case CONN_BTCOM: link = OS_NET_LINK_BT; break;
    default: return;
    }
    int r = OsNetSetRoute(link);
    if (r != 0) Sys_LogLine("Conn_SetRoute fail OsNetSetRoute(%d) err=%d", type, r);
}

// Returns -1 without a link, 0 when the link is up or its type is not checked here, and otherwise
// the result of the restart. A failed restart is not torn down as in Conn_Start: the record stays,
// so the next check can try again.
int Conn_Check(gxUI* ui, bool force) {
    ConnParam* p = Conn_Current();
    int result = 0;
    switch (CurrentType()) {
    case CONN_NONE: return -1;
    case CONN_GPRS:
        Conn_Lock();
        // With force the restart is attempted without asking the modem first.
        if (force || OsWlCheck() != 0) result = Conn_startGPRS(ui, p);
        Conn_Unlock();
        break;
    case CONN_BT:
        Conn_Lock();
        // Bluetooth is restarted on force alone; without it the link is not tested and the result
        // is 0.
        if (force) result = Conn_startBT_PAN(ui, p);
        Conn_Unlock();
        break;
    case CONN_WIFI:
        Conn_Lock();
        // Only the status matters here, so no name, address or signal is asked for.
        if (force || OsWifiCheck(nullptr, nullptr, nullptr) != 0) result = Conn_startWiFi(ui, p);
        Conn_Unlock();
        break;
    default: break;
    }
    return result;
}

// ------------------------------------------------------------------ status-line gauge

uint16_t Conn_NetLevelCallback(intptr_t object) {
    // The word is worked out and stored even if the gauge is null; only the drawing is skipped.
    auto* gauge = reinterpret_cast<gxProgressObject*>(object);
    uint32_t now = OsGetTickCount();
    // Limits hardware readings to about one per second however often the status line redraws. The
    // calls in between use the stored values.
    bool fresh = !g_levelRead || now - g_levelTime > 1000;
    if (fresh) {
        g_levelRead = true;
        g_levelTime = now;
    }
    char text[16];
    int word = -1; // -1: no level
    const char* shown = nullptr;
    switch (CurrentType()) {
    case CONN_WIFI:
        if (fresh) {
            char name[64], addr[32];
            // Cleared first, so a check that does not write the signal cannot leave the previous
            // value standing.
            g_wifiSignal = 0;
            g_wifiStatus = OsWifiCheck(name, addr, &g_wifiSignal);
        }
        if (g_wifiStatus == 0 || g_wifiStatus == 1) {
            Str_Format(text, sizeof text, "%i", g_wifiSignal + 100);
            shown = text;
            // The level is the signal plus 100: -60 gives 40. Status 1 adds the 0x1000 bit, so the
            // same signal then gives 0x1028.
            word = (g_wifiSignal + 100) | (g_wifiStatus == 1 ? 0x1000 : 0);
        }
        break;
    case CONN_GPRS:
        if (fresh) g_gprsSignal = OsWlGetSignal();
        if (g_gprsSignal >= 0 && g_gprsSignal <= 5) {
            Str_Format(text, sizeof text, "%i", g_gprsSignal * 20);
            shown = text;
            // Steps 0 to 5 become 0 to 100: 3 gives 60. Step 0 gives 0x1000, the same word as no
            // level, but the gauge still shows the text 0.
            word = g_gprsSignal * 20 | (g_gprsSignal == 0 ? 0x1000 : 0);
        }
        break;
    case CONN_ETH1:
        if (gauge) gauge->SetText(nullptr);
        if (fresh) g_ethCarrier = EthCarrier();
        // Ethernet has no strength to measure: with a carrier it is 100, without one the word
        // stays -1 and is reported as no level.
        if (g_ethCarrier) word = 100;
        break;
    case CONN_BT:
        shown = "BT";
        // A fixed value, not a measurement.
        word = 5;
        break;
    default: break;
    }
    // No level blanks the text and stores 0x1000, so readers of the word get a defined value in
    // that case too.
    if (word < 0) {
        if (gauge) gauge->SetText(nullptr);
        g_netLevel = 0x1000;
    } else {
        if (gauge && shown) gauge->SetText(shown);
        g_netLevel = (uint16_t)word;
    }
    return g_netLevel;
}

// Returns what the callback last worked out and does not touch the hardware. Until the gauge has
// been drawn once, this is 0x1000.
uint16_t Conn_GetNetLevel() { return g_netLevel; }
