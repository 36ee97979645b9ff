// The screens of the connections menu: choosing a connection, naming a new one,
// renaming, the operator presets and one parameter dialog per link type. They
// fill the menu's working record; the menu stores it into the element.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bluetooth.h"
#include "checkbox.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "input.h"
#include "measure_units.h"
#include "menu.h"
#include "message_box.h"
#include "pattern_input.h"
#include "settings.h"
#include "static.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

// The one record the editors here share: Conn_NewConn writes name and type, Conn_ChooseOperator
// the packet-data fields, the Conn_Edit functions the rest. No function in this file clears it as
// a whole, so a field keeps its last value until an editor overwrites it; a blank start has to
// come through the pointer from Conn_EditRecord.
ConnParam g_work;

const char kEmptyAp[] = "ТОЧКА ДОСТУПА AP НЕ МОЖЕТ ИМЕТЬ ПУСТОЕ ЗНАЧЕНИЕ\n\nПОВТОРИТЕ ВВОД";
const char kEmptyName[] = "НАЗВАНИЕ НЕ МОЖЕТ БЫТЬ ПУСТЫМ";

// The input's text ("" when the widget is missing or empty).
const char* GetInput(gxForm* f, const char* name) {
    auto* in = Ui_Find<gxInput>(f, name);
    const char* v = in ? in->GetValue() : nullptr;
    return v ? v : "";
}

// The record holds milliseconds, the screen whole seconds. The division drops the remainder: 45500
// is shown as 45 and comes back through GetSeconds as 45000.
void SetSeconds(gxForm* f, const char* name, uint32_t ms) {
    char text[16];
    Str_Format(text, sizeof text, "%u", (unsigned)(ms / 1000));
    Ui_SetInput(f, name, text);
}

// An empty or non-numeric field gives 0, because atoi finds no digits. A time-out of 0 in the
// record is replaced by a default when an editor with this field opens.
uint32_t GetSeconds(gxForm* f, const char* name) { return (uint32_t)atoi(GetInput(f, name)) * 1000u; }

// A missing box reads as 0. EncryptFromSec and AuthFromItem turn that into 0, and the switch in
// Conn_NewConn then leaves the type unchanged.
unsigned GetChoice(gxForm* f, const char* name) {
    auto* b = Ui_Find<gxBox>(f, name);
    return b ? b->GetSelected() : 0;
}

// Names and values are parallel arrays, so their order must match. An empty address is skipped and
// leaves its widget as the form file made it.
void SetAddresses(gxForm* f, const ConnParam& p) {
    const char* names[] = {"ip", "mask", "gw", "dns"};
    const char* values[] = {p.ip, p.mask, p.gw, p.dns};
    for (int i = 0; i < 4; i++)
        if (auto* in = Ui_Find<gxIPInput>(f, names[i]))
            if (values[i][0]) in->SetIPtext(values[i]);
}

// Writes straight into the record; a missing widget leaves its field untouched. The 16 bytes are
// the longest dotted address, 15 characters, plus the terminator, so the four fields must be at
// least that long.
void GetAddresses(gxForm* f, ConnParam& p) {
    const char* names[] = {"ip", "mask", "gw", "dns"};
    char* values[] = {p.ip, p.mask, p.gw, p.dns};
    for (int i = 0; i < 4; i++)
        if (auto* in = Ui_Find<gxIPInput>(f, names[i])) in->GetIPtext(values[i], 16);
}

// The form's reset empties its inputs and choices: what was filled in (by the
// dialog, or by the operator on an earlier visit of the page) is put back after it.
struct Kept {
    // Borrowed pointer: the form keeps the widget, and a Kept entry lives no longer than one
    // ShowForm call. Inputs use text, choice boxes use choice.
    gxViewObject* widget;
    std::string text;
    unsigned choice;
};

// Works in three passes: save the values, reset the form, put the values back. The form must
// already be added to the UI, since the modal run gets no flags here. This lets a dialog be shown
// again after an error message, or a page revisited, without losing what was typed.
int ShowForm(gxUI* ui, gxForm* f) {
    std::vector<Kept> kept;
    for (gxViewObject* o = f->GetFirst(); o; o = f->GetNext(o)) {
        // The address test comes before the plain input test in both passes, so an address widget
        // goes through its own text calls even if it also counts as a gxInput.
        if (auto* ip = dynamic_cast<gxIPInput*>(o)) {
            char text[16] = "";
            ip->GetIPtext(text, sizeof text);
            kept.push_back({o, text, 0});
        } else if (auto* in = dynamic_cast<gxInput*>(o)) {
            // GetValue may return null, and a std::string must not be built from a null pointer.
            // The text is copied because the reset empties the widget.
            kept.push_back({o, in->GetValue() ? in->GetValue() : "", 0});
        } else if (auto* box = dynamic_cast<gxBox*>(o)) {
            kept.push_back({o, "", box->GetSelected()});
        }
    }
    // Must stay between the two loops: earlier it would wipe the values before they are saved,
    // later it would wipe the restored ones.
    f->Reset();
    for (const Kept& k : kept) {
        if (auto* ip = dynamic_cast<gxIPInput*>(k.widget))
            ip->SetIPtext(k.text.c_str());
        else if (auto* in = dynamic_cast<gxInput*>(k.widget))
            in->SetValue(k.text.c_str());
        else if (auto* box = dynamic_cast<gxBox*>(k.widget))
            box->SetValue(k.choice);
    }
    return Ui_RunModal(ui, f, nullptr, 0);
}

// Pages of a multi-page dialog: all are built first; any one missing ends it.
bool LoadPages(gxUI* ui, const char* const* names, int n, gxForm** pages) {
    bool ok = true;
    for (int i = 0; i < n; i++) {
        // After the first failure the remaining slots are set to null instead of being loaded, so
        // the clean-up loop below can delete every slot; deleting null does nothing.
        pages[i] = ok ? Ui_LoadDialog(ui, names[i]) : nullptr;
        if (!pages[i]) ok = false;
    }
    if (ok) {
        for (int i = 0; i < n; i++) ui->Add(pages[i]);
        return true;
    }
    // These pages were not given to the UI yet, so they are deleted directly. Once LoadPages has
    // succeeded, DelPages takes them back through the UI instead.
    for (int i = 0; i < n; i++) delete pages[i];
    return false;
}

// Only for pages that LoadPages delivered with success. The editors read their values from the
// pages before calling this.
void DelPages(gxUI* ui, gxForm** pages, int n) {
    for (int i = 0; i < n; i++) ui->Del(pages[i]);
}


// An exact, case-sensitive match; an element without a type attribute matches nothing.
bool TypeIs(mxml_node_t* e, const char* word) {
    const char* t = Xml_Attr(e, "type");
    return t && !strcmp(t, word);
}

// Turns the stored encryption value into the item number on the Wi-Fi page, where items count from
// 1. For example 16 selects item 5, and EncryptFromSec(5) gives 16 again. A value not listed
// selects item 1, which is read back as 0.
int SecFromEncrypt(unsigned encrypt) {
    switch (encrypt) {
    case 1: return 2;
    case 2: return 3;
    case 4: return 4;
    case 16: return 5;
    case 32: return 6;
    default: return 1;
    }
}

// The inverse of SecFromEncrypt, indexed by item number. Index 0 covers a missing box, and numbers
// past the table also give 0. A new item needs an entry here, a case above and a new limit.
unsigned EncryptFromSec(unsigned sec) {
    static const unsigned kMap[] = {0, 0, 1, 2, 4, 16, 32};
    return sec < 7 ? kMap[sec] : 0;
}

// Same scheme for the authentication code: 7 selects item 5, and AuthFromItem(5) returns 7. Codes
// not listed select item 1, which is read back as 0.
int AuthItem(int auth) {
    switch (auth) {
    case 1: return 2;
    case 2: return 3;
    case 5: return 4;
    case 7: return 5;
    case 9: return 6;
    default: return 1;
    }
}

// Items 0 and 1 give 0, which Conn_startWiFi takes as a code not yet known: it then scans and uses
// what the access point reports.
int AuthFromItem(unsigned item) {
    static const int kMap[] = {0, 0, 1, 2, 5, 7, 9};
    return item < 7 ? kMap[item] : 0;
}

} // namespace

// Hands out the shared static record itself, not a copy: the caller must not free it, and changes
// made through the pointer are what the next dialog shows.
ConnParam* Conn_EditRecord() { return &g_work; }

// Returns the chosen element of the settings tree itself, so changing it changes the settings.
// Null covers a missing section, no UI, an empty list and leaving the menu. The second argument is
// not used.
mxml_node_t* Conn_ChooseConn(gxUI* ui, int) {
    mxml_node_t* section = Settings_GetNode("connections");
    if (!section) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ НАЙДЕН РАЗДЕЛ 'connections' В ФАЙЛЕ НАСТРОЕК\nsettings.xml", MB_OK | MB_ALARM);
        return nullptr;
    }
    if (!ui) return nullptr;
    gxMenu* menu = new gxMenu("ВЫБОР СОЕДИНЕНИЯ", nullptr, GX_MENU_LIST);
    // The guard covers the returns below. The empty-list branch closes it by hand, ahead of the
    // error message.
    UiOwnedForm owned(ui, menu);
    menu->SetOption(UI_MENU_OPTIONS);
    menu->SetItemsTransparency(1);
    menu->SetItemsBorder(1);
    unsigned pos = 0;
    for (mxml_node_t* c = mxmlGetFirstChild(section); c; c = mxmlGetNextSibling(c)) {
        // The tree also holds nodes that are not elements, such as white space between tags. For
        // those mxmlGetElement returns null, so the type test must come before strcmp.
        if (mxmlGetType(c) != MXML_ELEMENT || strcmp(mxmlGetElement(c), "conn") != 0) continue;
        // Counts named and unnamed connections alike, so the fallback name carries the position in
        // the list: an unnamed third connection is shown with the number 3.
        pos++;
        char name[128], text[128];
        if (Xml_GetAttrCp1251(c, "name", name, sizeof name) < 0) Str_Format(name, sizeof name, "СОЕДИНЕНИЕ %u", pos);
        const char* type = Xml_Attr(c, "type");
        if (type) {
            char cp[64] = "";
            // Attributes are UTF-8 while the menu text is CP1251. The name was converted when it
            // was read; the type needs its own conversion before the two are joined.
            Xml_Utf8ToCp1251(type, cp, sizeof cp);
            Str_Format(text, sizeof text, "%s:%s", cp, name);
        } else {
            Str_Copy(text, name, sizeof text);
        }
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = text;
        // The node travels with its row, so the choice is turned back into an element without
        // counting rows again.
        ext.tag = (intptr_t)c;
        menu->AddItemExt(&ext, nullptr);
    }
    if (pos == 0) {
        owned.Close();
        Ui_MessageBox(ui, "ОШИБКА", "СОЕДИНЕНИЯ ОТСУТСТВУЮТ", MB_OK | MB_ALARM);
        return nullptr;
    }
    ui->Add(menu);
    Ui_WakeScreen();
    mxml_node_t* result = nullptr;
    if (ShowForm(ui, menu) == UI_STATE_OK) {
        MENU_ITEM_EXT* ext = menu->GetSelectedExt();
        result = ext ? (mxml_node_t*)ext->tag : nullptr;
    }
    return result;
}

// Returns 1 with name and type in the working record, or -1 when the operator leaves or the form
// cannot be loaded. The link's own parameters are left to the editor of its type.
int Conn_NewConn(gxUI* ui) {
    if (!ui) return -1;
    gxForm* f = Ui_LoadDialog(ui, "common_conn_dlg_type.xml");
    if (!f) return -1;
    Ui_SetInput(f, "name", "НОВОЕ");
    if (auto* b = Ui_Find<gxBox>(f, "type")) {
        b->AddItem("LAN-USB адаптер", nullptr);
        // The switch below counts on this order: LAN-USB is item 3 and Bluetooth item 4, so the
        // form file has to bring the first two. Bluetooth goes last, so leaving it out shifts no
        // other number.
        if (Conn_IsBtAvailable()) b->AddItem("Bluetooth", nullptr);
    }
    ui->Add(f);
    int result = -1;
    // An empty name brings the same form back after the message, and ShowForm keeps the type
    // already picked. Any state other than OK ends the loop with -1.
    while (ShowForm(ui, f) == UI_STATE_OK) {
        const char* name = GetInput(f, "name");
        if (!name[0]) {
            Ui_MessageBox(ui, "ОШИБКА", kEmptyName, MB_OK | MB_ALARM);
            continue;
        }
        Str_Copy(g_work.name, name, sizeof g_work.name);
        switch (GetChoice(f, "type")) {
        case 1: g_work.type = CONN_WIFI; break;
        case 2: g_work.type = CONN_GPRS; break;
        case 3: g_work.type = CONN_ETH1; break;
        case 4: g_work.type = CONN_BT; break;
        // No known choice: the type already in the record stays.
        default: break;
        }
        result = 1;
        break;
    }
    ui->Del(f);
    return result;
}

// Unlike the parameter editors this one bypasses the working record and writes the new name into
// the element. An element without a name attribute is refused with -1. Nothing here writes the
// settings file.
int Conn_RenameConn(gxUI* ui, mxml_node_t* e) {
    if (!ui || !e || !Xml_Attr(e, "name")) return -1;
    gxForm* f = Ui_LoadDialog(ui, "common_conn_dlg_rename.xml");
    if (!f) return -1;
    char name[256] = "";
    Xml_GetAttrCp1251(e, "name", name, sizeof name);
    Ui_SetInput(f, "name", name);
    ui->Add(f);
    int result = -1;
    while (ShowForm(ui, f) == UI_STATE_OK) {
        const char* text = GetInput(f, "name");
        if (!text[0]) {
            Ui_MessageBox(ui, "ОШИБКА", kEmptyName, MB_OK | MB_ALARM);
            continue;
        }
        // A Cyrillic letter takes one byte in CP1251 and two in UTF-8, so this buffer has room for
        // 127 of them and the terminator. The XML library keeps its own copy of the value, so a
        // local buffer is enough.
        char utf8[256];
        Xml_Cp1251ToUtf8(text, utf8, sizeof utf8);
        mxmlElementSetAttr(e, "name", utf8);
        result = 1;
        break;
    }
    ui->Del(f);
    return result;
}

// Returns 1 when a preset was copied into the working record and 0 otherwise, not -1 as the
// editors do.
int Conn_ChooseOperator(gxUI* ui) {
    if (!ui) return 0;
    // The operators' published packet-data settings.
    static const struct {
        // The table order is the menu order: row 1 is kOperators[0].
        const char* row;
        const char* apn;
        const char* login;
        const char* pass;
    } kOperators[] = {{"МТС", "internet.mts.ru", "mts", "mts"},
                      {"БиЛайн", "internet.beeline.ru", "beeline", "beeline"},
                      {"МегаФон", "internet", "gdata", "gdata"},
                      {"TELE2", "internet.tele2.ru", "", ""},
                      {"ПРОЧЕЕ", "", "", ""}};
    gxMenu* menu = new gxMenu("ОПЕРАТОР МОБ.СВЯЗИ", nullptr, GX_MENU_LIST);
    menu->SetOption(UI_MENU_OPTIONS);
    for (const auto& o : kOperators) menu->AddItem(o.row, nullptr, 0);
    ui->Add(menu);
    int result = 0;
    if (ShowForm(ui, menu) == UI_STATE_OK) {
        int row = menu->GetSelected();
        // Rows count from 1, and the upper limit is the table's length, so it must be raised when
        // an operator is added.
        if (row >= 1 && row <= 5) {
            const auto& o = kOperators[row - 1];
            // The time-out goes back to 45 seconds with any preset. The last row has empty strings
            // and so blanks the access point, login and password for manual entry. PIN and SIM
            // slot are not touched.
            g_work.timeout = 45000;
            Str_Copy(g_work.apn, o.apn, sizeof g_work.apn);
            Str_Copy(g_work.login, o.login, sizeof g_work.login);
            Str_Copy(g_work.pass, o.pass, sizeof g_work.pass);
            result = 1;
        }
    }
    ui->Del(menu);
    return result;
}

// With an element the fields are loaded from it; without one the dialog shows what the record
// already holds, for example an operator preset. Without a UI the loading still happens and -1 is
// returned. Otherwise the modal state comes back, and a positive one means the record was updated.
int Conn_EditGprs(gxUI* ui, mxml_node_t* e) {
    ConnParam& p = g_work;
    if (e) {
        p.slot = 0;
        // Cleared before the type test, so an element of another link type starts with blank modem
        // fields. The time-out is not cleared and keeps its earlier value when the attribute is
        // missing.
        p.pin[0] = p.apn[0] = p.login[0] = p.pass[0] = 0;
        if (TypeIs(e, "GPRS")) {
            if (const char* v = Xml_Attr(e, "timeout")) p.timeout = (uint32_t)Unit_ParseTimeout(v, 0);
            Xml_GetAttrRaw(e, "pin", p.pin, sizeof p.pin);
            Xml_GetAttrRaw(e, "apn", p.apn, sizeof p.apn);
            Xml_GetAttrRaw(e, "login", p.login, sizeof p.login);
            Xml_GetAttrRaw(e, "pass", p.pass, sizeof p.pass);
            // With a single SIM slot the stored number is ignored and slot stays 0.
            if (Sys_SimSlotCount() > 1)
                if (const char* v = Xml_Attr(e, "slot")) p.slot = (uint8_t)atoi(v);
        }
    }
    if (!ui) return -1;
    gxForm* f = Ui_LoadDialog(ui, "common_conn_dlg_gprs.xml");
    if (!f) return -1;
    if (p.timeout == 0) p.timeout = 45000;
    SetSeconds(f, "timeout", p.timeout);
    Ui_SetInput(f, "pin", p.pin);
    Ui_SetInput(f, "ap", p.apn);
    Ui_SetInput(f, "login", p.login);
    Ui_SetInput(f, "pass", p.pass);
    char slot[8];
    Str_Format(slot, sizeof slot, "%u", (unsigned)p.slot);
    Ui_SetInput(f, "slot", slot);
    // The widgets are hidden, not removed: the input still carries the slot number and is read
    // back below.
    if (Sys_SimSlotCount() <= 1) {
        Ui_SetVisible(f, "slot", false);
        Ui_SetVisible(f, "slotn", false);
    }
    ui->Add(f);
    int state;
    // Only OK with an empty access point repeats the form; leaving it is possible with the field
    // empty.
    while ((state = ShowForm(ui, f)) == UI_STATE_OK && !GetInput(f, "ap")[0])
        Ui_MessageBox(ui, "ВНИМАНИЕ", kEmptyAp, MB_OK);
    if (state > 0) {
        p.timeout = GetSeconds(f, "timeout");
        if (Ui_Find<gxInput>(f, "slot")) p.slot = (uint8_t)atoi(GetInput(f, "slot"));
        const char* pin = GetInput(f, "pin");
        // An empty PIN or a plain 0 is not stored, and the PIN already in the record stays.
        if (pin[0] && strcmp(pin, "0") != 0) Str_Copy(p.pin, pin, sizeof p.pin);
        Str_Copy(p.apn, GetInput(f, "ap"), sizeof p.apn);
        Str_Copy(p.login, GetInput(f, "login"), sizeof p.login);
        Str_Copy(p.pass, GetInput(f, "pass"), sizeof p.pass);
    }
    ui->Del(f);
    return state;
}

// Two different jobs. With an element its values are edited on three pages, and the result is 1
// when confirmed or -1 when left. Without one the connection is set up at once by Conn_startWiFi,
// and the result is 0 or that function's error code.
int Conn_EditWiFi(gxUI* ui, mxml_node_t* e) {
    ConnParam& p = g_work;
    if (e) {
        // Clears the Wi-Fi part alone; time-out, DHCP flag and addresses keep their earlier values
        // unless the element brings new ones.
        memset(&p.wifi, 0, sizeof p.wifi);
        if (TypeIs(e, "WIFI")) {
            // The network name is stored in the apn attribute, the same one that holds the access
            // point of a GPRS element.
            Xml_GetAttrRaw(e, "apn", p.wifi.ssid, sizeof p.wifi.ssid);
            if (const char* v = Xml_Attr(e, "timeout")) p.timeout = (uint32_t)Unit_ParseTimeout(v, 0);
            if (const char* v = Xml_Attr(e, "dhcp")) p.dhcp = (uint8_t)atoi(v);
            Conn_ReadAddresses(e, &p);
            if (const char* v = Xml_Attr(e, "pass")) {
                Str_Copy(p.wifi.key, v, sizeof p.wifi.key);
                // Measured on the copy, so the length fits the stored key even if the attribute
                // was longer than the field.
                p.wifi.keylen = (uint32_t)strlen(p.wifi.key);
            }
            if (const char* v = Xml_Attr(e, "auth")) p.wifi.auth = atoi(v);
            if (const char* v = Xml_Attr(e, "encrypt")) p.wifi.encrypt = (uint32_t)atoi(v);
        }
    } else {
        // A new Wi-Fi connection is made by connecting to it.
        p.timeout = 45000;
        // Conn_startWiFi does not take the lock itself, so it is taken here to keep other holders
        // away from the radio until the start has finished.
        Conn_Lock();
        int r = Conn_startWiFi(ui, &p);
        Conn_Unlock();
        if (r != 0) return r;
        // Back to 0, so a later start scans again and takes the security type from the access
        // point. The network name and key found by the start stay in the record.
        p.wifi.auth = 0;
        p.wifi.encrypt = 0;
        // The start has read the leased addresses back into the record. They belong to this lease,
        // so they are blanked and not kept as if they were static settings.
        if (p.dhcp) {
            Str_Copy(p.ip, "0.0.0.0", sizeof p.ip);
            Str_Copy(p.mask, "0.0.0.0", sizeof p.mask);
            Str_Copy(p.gw, "0.0.0.0", sizeof p.gw);
            Str_Copy(p.dns, "0.0.0.0", sizeof p.dns);
        }
        return 0;
    }
    if (!ui) return -1;
    static const char* const kPages[] = {"common_conn_dlg_wifi_1.xml", "common_conn_dlg_wifi_2.xml",
                                         "common_conn_dlg_wifi_3.xml"};
    gxForm* pages[3];
    if (!LoadPages(ui, kPages, 3, pages)) return -1;
    Ui_SetCheck(pages[0], "sec", (unsigned)SecFromEncrypt(p.wifi.encrypt));
    Ui_SetCheck(pages[1], "auth", (unsigned)AuthItem(p.wifi.auth));
    char key[sizeof p.wifi.key + 1];
    // The limit is the key length plus the terminator: a length of 8 gives 9. The local buffer is
    // one byte longer than the field, so a key that fills the field still has room for its end.
    Str_Copy(key, p.wifi.key, p.wifi.keylen < sizeof p.wifi.key ? p.wifi.keylen + 1 : sizeof key);
    Ui_SetInput(pages[1], "pass", key);
    Ui_SetInput(pages[0], "ap", p.wifi.ssid);
    // DHCP off without an address is no usable setting; Conn_startTCPIP makes the same choice.
    // This changes the record even if the operator then leaves.
    if (p.dhcp == 0 && !p.ip[0]) p.dhcp = 1;
    Ui_SetCheck(pages[2], "dhcp", p.dhcp);
    SetAddresses(pages[2], p);
    if (p.timeout == 0) p.timeout = 45000;
    SetSeconds(pages[2], "timeout", p.timeout);
    int result = -1, page = 0;
    // OK moves one page forward, any other state one page back, and leaving the first page ends
    // with -1. OK, back, OK, OK, OK visits pages 0, 1, 0, 1, 2 and then finishes. The pages stay
    // built throughout, so ShowForm can keep their values.
    for (;;) {
        if (ShowForm(ui, pages[page]) == UI_STATE_OK) {
            if (page < 2) {
                page++;
                continue;
            }
            // Checked after the last page, through the first page's widget. The operator is sent
            // back there and walks through the pages again.
            if (!GetInput(pages[0], "ap")[0]) {
                Ui_MessageBox(ui, "ВНИМАНИЕ", kEmptyAp, MB_OK);
                page = 0;
                continue;
            }
            result = 1;
            break;
        }
        if (page == 0) break;
        page--;
    }
    if (result == 1) {
        // The pages are copied into the record only after the last one is confirmed, so leaving
        // earlier discards what was typed.
        p.wifi.encrypt = EncryptFromSec(GetChoice(pages[0], "sec"));
        Str_Copy(p.wifi.key, GetInput(pages[1], "pass"), sizeof p.wifi.key);
        p.wifi.keylen = (uint32_t)strlen(p.wifi.key);
        p.wifi.auth = AuthFromItem(GetChoice(pages[1], "auth"));
        Str_Copy(p.wifi.ssid, GetInput(pages[0], "ap"), sizeof p.wifi.ssid);
        p.dhcp = (uint8_t)GetChoice(pages[2], "dhcp");
        GetAddresses(pages[2], p);
        p.timeout = GetSeconds(pages[2], "timeout");
    }
    DelPages(ui, pages, 3);
    return result;
}

// Loads DHCP flag and addresses from an ETH1 element; with another type or none the record is
// shown as it stands. Returns the modal state, or -1 without a UI or form.
int Conn_EditEth(gxUI* ui, mxml_node_t* e) {
    ConnParam& p = g_work;
    if (e && TypeIs(e, "ETH1")) {
        if (const char* v = Xml_Attr(e, "dhcp")) p.dhcp = (uint8_t)atoi(v);
        Conn_ReadAddresses(e, &p);
    }
    // Done before the UI check, so a call that only loads the element also ends with DHCP on when
    // there is no address.
    if (p.dhcp == 0 && !p.ip[0]) p.dhcp = 1;
    if (!ui) return -1;
    gxForm* f = Ui_LoadDialog(ui, "common_conn_dlg_eth.xml");
    if (!f) return -1;
    Ui_SetCheck(f, "dhcp", p.dhcp);
    SetAddresses(f, p);
    ui->Add(f);
    int state = ShowForm(ui, f);
    if (state > 0) {
        p.dhcp = (uint8_t)GetChoice(f, "dhcp");
        GetAddresses(f, p);
    }
    ui->Del(f);
    return state;
}

int Conn_EditBt(gxUI* ui, mxml_node_t* e) {
    ConnParam& p = g_work;
    if (e && (TypeIs(e, "Bluetooth") || TypeIs(e, "BluetoothCOM"))) {
        // The attribute is in seconds and is widened before the multiplication, so a large number
        // cannot overflow. Results outside 5 to 60 seconds, a missing attribute included, become
        // 30 seconds: 5 gives 5000, 70 gives 30000.
        long long wait = (long long)atoi(Xml_Attr(e, "btTimeWaitConnect", "0")) * 1000;
        p.btTimeWaitConnect = (wait < 5000 || wait > 60000) ? 30000 : (int32_t)wait;
        unsigned scan = (uint16_t)atoi(Xml_Attr(e, "btTimeScan", "0"));
        // A scan time of 0 or above 45 is replaced by 10: 45 is kept, 46 becomes 10.
        p.btTimeScan = (uint16_t)((scan == 0 || scan > 45) ? 10 : scan);
        Xml_GetAttrRaw(e, "btPinCode", p.btPinCode, sizeof p.btPinCode);
        Xml_GetAttrRaw(e, "btname", p.btname, sizeof p.btname);
        Xml_GetAttrRaw(e, "btmac", p.btmac, sizeof p.btmac);
        if (const char* v = Xml_Attr(e, "timeout")) p.timeout = (uint32_t)Unit_ParseTimeout(v, 0);
        if (const char* v = Xml_Attr(e, "dhcp")) p.dhcp = (uint8_t)atoi(v);
        Conn_ReadAddresses(e, &p);
    }
    if (!ui) return -1;
    static const char* const kPages[] = {"common_conn_dlg_bt_1.xml", "common_conn_dlg_bt_2.xml"};
    gxForm* pages[2];
    if (!LoadPages(ui, kPages, 2, pages)) return -1;
    if (!p.btPinCode[0]) Str_Copy(p.btPinCode, "5829", sizeof p.btPinCode);
    // The address is shown as plain text and is not read back from the form.
    if (p.btmac[0])
        if (auto* s = Ui_Find<gxStatic>(pages[0], "macaddr")) s->SetText(p.btmac);
    if (p.dhcp == 0) p.dhcp = 1;
    Ui_SetInput(pages[0], "pincode", p.btPinCode);
    Ui_SetCheck(pages[1], "dhcp", p.dhcp);
    SetAddresses(pages[1], p);
    if (p.btTimeScan == 0) p.btTimeScan = 10;
    char scan[8];
    Str_Format(scan, sizeof scan, "%u", (unsigned)p.btTimeScan);
    Ui_SetInput(pages[0], "timescan", scan);
    if (p.timeout == 0) p.timeout = 30000;
    SetSeconds(pages[1], "timeout", p.timeout);
    int result = -1, page = 0;
    // The same walk as in Conn_EditWiFi with two pages: OK on the second confirms, leaving the
    // second returns to the first, leaving the first ends with -1.
    for (;;) {
        if (ShowForm(ui, pages[page]) == UI_STATE_OK) {
            if (page == 0) {
                page = 1;
                continue;
            }
            result = 1;
            break;
        }
        if (page == 0) break;
        page = 0;
    }
    if (result == 1) {
        Str_Copy(p.btPinCode, GetInput(pages[0], "pincode"), sizeof p.btPinCode);
        p.btTimeScan = (uint16_t)atoi(GetInput(pages[0], "timescan"));
        p.dhcp = (uint8_t)GetChoice(pages[1], "dhcp");
        GetAddresses(pages[1], p);
        p.timeout = GetSeconds(pages[1], "timeout");
    }
    DelPages(ui, pages, 2);
    return result;
}

// Also serves the link starts. The arguments must match fmt as for printf: an int for %i, a valid
// string for %s.
void Conn_Box(gxUI* ui, const char* title, unsigned short flags, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Ui_BoxFormatV(ui, title, flags, fmt, ap);
    va_end(ap);
}
