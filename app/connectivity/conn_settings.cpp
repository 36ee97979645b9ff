// The named connections of settings section "connections": the current-link
// record, its reader and writer, the lookup by name and the accessors.
#include <stdlib.h>
#include <string.h>

#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "menu.h"
#include "message_box.h"
#include "settings.h"
#include "text_helpers.h"
#include "measure_units.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

// Translates between "conn" elements and ConnParam records, and keeps the one record that
// describes the running link. Conn_FindConn picks an element, Conn_ParseParam turns its attributes
// into a record, and Conn_StoreRecord writes a record back and saves the settings. Conn_StoreParam
// and the accessors at the end work on g_current, while the parser and Conn_StoreRecord take
// whichever record the caller passes. The type field selects which attributes are read or written,
// and a type of 0 means that no link is up.
ConnParam g_current;
// Touched only by Conn_SwapBackup; being static it starts zeroed, so its first content is a record
// of type CONN_NONE.
ConnParam g_backup;


// Copies an attribute as stored (UTF-8) into a fixed field, cut to the field.
bool IsEapAuth(int auth) { return auth == 6 || auth == 8 || auth == 10; }

// The match is exact and case-sensitive; a missing or unknown word gives 0. The three words ending
// in _EAP map to 6, 8 and 10, the same values IsEapAuth tests, so the table and that test must
// change together.
int AuthFromKeyword(const char* v) {
    static const struct {
        const char* word;
        int auth;
    } kAuth[] = {{"WPA", 5}, {"WPA_WPA2", 7}, {"WPA2", 9}, {"WPA_EAP", 6}, {"WPA_WPA2_EAP", 8}, {"WPA2_EAP", 10}};
    if (v)
        for (const auto& a : kAuth)
            if (!strcmp(v, a.word)) return a.auth;
    return 0;
}

unsigned EncryptFromKeyword(const char* v) {
    if (!v) return 0;
    if (!strcmp(v, "WEP")) return 0x04;
    if (!strcmp(v, "TKIP")) return 0x20;
    if (!strcmp(v, "AES")) return 0x10;
    return 0;
}

// Data directory + file name from the element.
void DataFile(mxml_node_t* e, const char* name, char* out, size_t size) {
    // A missing attribute leaves the buffer as it was, which is empty after the zeroing in
    // Conn_ParseParam, rather than holding a bare directory path.
    const char* v = Xml_Attr(e, name);
    if (!v) return;
    App_CopyDataDir(out, size);
    Str_Append(out, v, size);
}

void ReadBluetooth(mxml_node_t* e, ConnParam* p) {
    if (const char* v = Xml_Attr(e, "btTimeScan")) p->btTimeScan = (uint16_t)Xml_ParseNumber(v);
    Xml_GetAttrRaw(e, "btPinCode", p->btPinCode, sizeof p->btPinCode);
    Xml_GetAttrRaw(e, "btname", p->btname, sizeof p->btname);
    Xml_GetAttrRaw(e, "btmac", p->btmac, sizeof p->btmac);
    // The attribute is in seconds and the field in milliseconds; widening before the
    // multiplication keeps a large value from overflowing int.
    long long wait = (long long)Xml_ParseNumber(Xml_Attr(e, "btTimeWaitConnect")) * 1000;
    // A value out of range is replaced by 30 s, not moved to the nearest bound: 20 gives 20000 and
    // is kept, while 3 (3000) and 90 (90000) both become 30000.
    p->btTimeWaitConnect = (wait < 5000 || wait > 60000) ? 30000 : (int32_t)wait;
}

void SetAttr(mxml_node_t* e, const char* name, const char* value) { mxmlElementSetAttr(e, name, value); }

void SetNumber(mxml_node_t* e, const char* name, unsigned long v) {
    // The longest 64-bit value has 20 digits, so it fits with its terminator.
    char text[24];
    Str_Format(text, sizeof text, "%lu", v);
    mxmlElementSetAttr(e, name, text);
}

// A null or empty value leaves the element untouched, including any attribute of that name already
// on it.
void SetIfNotEmpty(mxml_node_t* e, const char* name, const char* value) {
    if (value && *value) mxmlElementSetAttr(e, name, value);
}

void StoreCommon(mxml_node_t* e, const ConnParam& p) {
    // Written even when 0, because Conn_ParseParam takes a missing "dhcp" as 1 and a static
    // configuration would come back as DHCP.
    SetNumber(e, "dhcp", p.dhcp);
    SetIfNotEmpty(e, "ip", p.ip);
    SetIfNotEmpty(e, "mask", p.mask);
    SetIfNotEmpty(e, "gw", p.gw);
    SetIfNotEmpty(e, "dns", p.dns);
}

void StoreTimeout(mxml_node_t* e, const ConnParam& p) {
    char text[24];
    // The unit is part of the stored text: 45000 becomes "45000ms".
    Str_Format(text, sizeof text, "%ums", (unsigned)p.timeout);
    mxmlElementSetAttr(e, "timeout", text);
}


} // namespace

ConnParam* Conn_Current() { return &g_current; }

// The result stays -1 until a known type is recognised, and WIFI also needs a non-empty "apn". By
// then the type field may already be set, so callers must go by the result and not by the record's
// type.
int Conn_ParseParam(mxml_node_t* e, ConnParam* p) {
    if (!p) return -1;
    memset(p, 0, sizeof *p);
    // Defaults go in after the zeroing and before the null check, so a null element still leaves a
    // defined record; the attributes read further down override them.
    p->timeout = 45000;
    p->dhcp = 1;
    if (!e) return -1;
    Xml_GetAttrRaw(e, "name", p->name, sizeof p->name);
    const char* type = Xml_Attr(e, "type");
    int result = -1;
    if (type && !strcmp(type, "ETH1")) {
        p->type = CONN_ETH1;
        result = 0;
    } else if (type && !strcmp(type, "WIFI")) {
        p->type = CONN_WIFI;
        Xml_GetAttrRaw(e, "apn", p->wifi.ssid, sizeof p->wifi.ssid);
        p->wifi.auth = AuthFromKeyword(Xml_Attr(e, "auth"));
        p->wifi.encrypt = EncryptFromKeyword(Xml_Attr(e, "encrypt"));
        // With EAP the password goes to eap_pass, and key and keylen stay zero; the other modes
        // use key and keylen instead.
        if (IsEapAuth(p->wifi.auth)) {
            Xml_GetAttrRaw(e, "pass", p->wifi.eap_pass, sizeof p->wifi.eap_pass);
            if (const char* v = Xml_Attr(e, "eap_type")) p->wifi.eap_type = atoi(v);
            Xml_GetAttrRaw(e, "eap_id", p->wifi.eap_id, sizeof p->wifi.eap_id);
            Xml_GetAttrRaw(e, "eap_pkey_pass", p->wifi.eap_pkey_pass, sizeof p->wifi.eap_pkey_pass);
            DataFile(e, "eap_ca", p->wifi.eap_ca, sizeof p->wifi.eap_ca);
            DataFile(e, "eap_client", p->wifi.eap_client, sizeof p->wifi.eap_client);
            DataFile(e, "eap_pkey", p->wifi.eap_pkey, sizeof p->wifi.eap_pkey);
        } else if (const char* pass = Xml_Attr(e, "pass")) {
            Str_Copy(p->wifi.key, pass, sizeof p->wifi.key);
            // Measured on the copied field, not on the attribute, so the length matches the key
            // even when the copy was cut.
            p->wifi.keylen = (uint32_t)strlen(p->wifi.key);
        }
        if (p->wifi.ssid[0]) result = 0;
    } else if (type && !strcmp(type, "GPRS")) {
        p->type = CONN_GPRS;
        Xml_GetAttrRaw(e, "apn", p->apn, sizeof p->apn);
        Xml_GetAttrRaw(e, "login", p->login, sizeof p->login);
        Xml_GetAttrRaw(e, "pass", p->pass, sizeof p->pass);
        Xml_GetAttrRaw(e, "pin", p->pin, sizeof p->pin);
        // With a single SIM slot the attribute is ignored and slot stays 0 from the zeroing.
        if (Sys_SimSlotCount() > 1)
            if (const char* v = Xml_Attr(e, "slot")) p->slot = (uint8_t)atoi(v);
        result = 0;
    } else if (type && !strcmp(type, "Bluetooth")) {
        p->type = CONN_BT;
        ReadBluetooth(e, p);
        result = 0;
    }
    if (type && !strcmp(type, "BluetoothCOM")) {
        p->type = CONN_BTCOM;
        ReadBluetooth(e, p);
        result = 0;
    }
    // An unusable element stops here, before the attributes shared by all types are read.
    if (result < 0) return -1;
    if (const char* v = Xml_Attr(e, "dhcp")) p->dhcp = (uint8_t)atoi(v);
    if (const char* v = Xml_Attr(e, "timeout")) p->timeout = (uint32_t)Unit_ParseTimeout(v, 0);
    Conn_ReadAddresses(e, p);
    return 0;
}

void Conn_ReadAddresses(mxml_node_t* e, ConnParam* p) {
    Xml_GetAttrRaw(e, "ip", p->ip, sizeof p->ip);
    Xml_GetAttrRaw(e, "mask", p->mask, sizeof p->mask);
    Xml_GetAttrRaw(e, "gw", p->gw, sizeof p->gw);
    Xml_GetAttrRaw(e, "dns", p->dns, sizeof p->dns);
}

int Conn_StoreParam(gxUI* ui, mxml_node_t* e) { return Conn_StoreRecord(ui, e, &g_current); }

// Only the attributes belonging to the record's type are written, then the whole settings file is
// saved. A null element or record returns -1 without a message; after a save attempt the operator
// is told the outcome either way.
int Conn_StoreRecord(gxUI* ui, mxml_node_t* e, const ConnParam* record) {
    if (!e || !record) return -1;
    const ConnParam& p = *record;
    switch (p.type) {
    case CONN_WIFI:
        SetAttr(e, "type", "WIFI");
        SetAttr(e, "apn", p.wifi.ssid);
        if (p.wifi.auth) SetNumber(e, "auth", (unsigned long)p.wifi.auth);
        if (p.wifi.encrypt) SetNumber(e, "encrypt", p.wifi.encrypt);
        if (p.wifi.keylen) {
            char key[sizeof p.wifi.key];
            // The copy limit is keylen plus one for the terminator, so a keylen of 8 gives a limit
            // of 9; a keylen that reaches the buffer size is held to the buffer.
            Str_Copy(key, p.wifi.key, p.wifi.keylen < sizeof key ? p.wifi.keylen + 1 : sizeof key);
            SetAttr(e, "pass", key);
        }
        StoreTimeout(e, p);
        StoreCommon(e, p);
        break;
    case CONN_GPRS:
        SetAttr(e, "type", "GPRS");
        SetAttr(e, "apn", p.apn);
        SetIfNotEmpty(e, "login", p.login);
        SetIfNotEmpty(e, "pass", p.pass);
        SetIfNotEmpty(e, "pin", p.pin);
        SetNumber(e, "slot", p.slot);
        StoreTimeout(e, p);
        break;
    case CONN_ETH1:
        SetAttr(e, "type", "ETH1");
        StoreCommon(e, p);
        break;
    case CONN_BT:
    case CONN_BTCOM:
        SetAttr(e, "type", p.type == CONN_BT ? "Bluetooth" : "BluetoothCOM");
        SetNumber(e, "btTimeScan", p.btTimeScan);
        SetIfNotEmpty(e, "btPinCode", p.btPinCode);
        SetIfNotEmpty(e, "btname", p.btname);
        SetIfNotEmpty(e, "btmac", p.btmac);
        StoreTimeout(e, p);
        StoreCommon(e, p);
        break;
    // Other types, CONN_NONE among them, write no attributes, yet the save and its message still
    // follow.
    default: break;
    }
    // A save that did not reach the file must not be reported as done: the
    // operator would leave believing the change is kept.
    if (Settings_Save() != 0) {
        Ui_MessageBox(ui, "ОШИБКА", "СБОЙ ЗАПИСИ ФАЙЛА НАСТРОЕК\nsettings.xml", MB_OK | MB_ALARM);
        return -1;
    }
    Ui_MessageBox(ui, "УСПЕШНО", "ПАРАМЕТРЫ УСПЕШНО СОХРАНЕНЫ", MB_OK);
    return 0;
}

// Walks the section on each call and counts unnamed elements too, as the menu in Conn_FindConn
// lists them.
int Conn_CountConns() {
    int n = 0;
    for (mxml_node_t* c = Xml_FirstChild(Settings_GetNode("connections"), "conn"); c; c = Xml_NextSibling(c, "conn"))
        n++;
    return n;
}

mxml_node_t* Conn_FindConn(gxUI* ui, const char* name, unsigned timeoutMs) {
    mxml_node_t* section = Settings_GetNode("connections");
    if (!section) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ НАЙДЕН РАЗДЕЛ 'connections' В ФАЙЛЕ НАСТРОЕК\nsettings.xml", MB_OK | MB_ALARM);
        return nullptr;
    }
    mxml_node_t* first = Xml_FirstChild(section, "conn");
    // A matching name is returned at once, with or without a UI. Without a UI, a missing or
    // unknown name yields the first element, which may be null; with a UI both cases go on to the
    // choice below.
    if (!ui || name) {
        if (!name) return first;
        for (mxml_node_t* c = first; c; c = Xml_NextSibling(c, "conn")) {
            const char* n = Xml_Attr(c, "name");
            if (n && !strcmp(n, name)) return c;
        }
        if (!ui) return first;
    }
    if (!first) {
        Ui_MessageBox(ui, "ОШИБКА",
                      "В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕНО ОПИСАНИЙ СОЕДИНЕНИЙ (РАЗДЕЛ 'conn')\nsettings.xml",
                      MB_OK | MB_ALARM);
        return nullptr;
    }
    // A sole connection is returned without asking, even when the name given did not match it.
    if (!Xml_NextSibling(first, "conn")) return first;
    gxMenu* menu = new gxMenu("ВЫБОР СОЕДИНЕНИЯ", nullptr, GX_MENU_LIST);
    menu->SetOption(UI_MENU_OPTIONS);
    menu->SetItemsTransparency(1);
    menu->SetItemsBorder(1);
    unsigned pos = 0;
    for (mxml_node_t* c = first; c; c = Xml_NextSibling(c, "conn")) {
        char text[128];
        // Counts named elements too, so an unnamed one in third place is shown with the number 3.
        pos++;
        const char* n = Xml_Attr(c, "name");
        if (n)
            Xml_Utf8ToCp1251(n, text, sizeof text);
        else
            Str_Format(text, sizeof text, "СОЕДИНЕНИЕ %u", pos);
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = text;
        // The tag carries the element itself, so the choice maps back correctly even when names
        // are missing or repeated.
        ext.tag = (intptr_t)c;
        menu->AddItemExt(&ext, nullptr);
    }
    if (timeoutMs) menu->SetTimeOut(timeoutMs);
    int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET);
    // Stays null when the menu ends in any state other than OK or timeout, which callers see as
    // nothing chosen.
    mxml_node_t* result = nullptr;
    if (state == UI_STATE_OK) {
        // The selected item has to be read before the menu is deleted below; the result points
        // into the settings tree, not into the menu.
        MENU_ITEM_EXT* ext = menu->GetSelectedExt();
        result = ext ? (mxml_node_t*)ext->tag : nullptr;
    } else if (state == UI_STATE_TIMEOUT) {
        result = first;
    }
    ui->Del(menu);
    return result;
}

// Exchanges the two records whole, so a second call restores the first state. The very first swap
// puts the zeroed backup in place, which Conn_IsConnected reports as no link.
void Conn_SwapBackup() {
    ConnParam t = g_current;
    g_current = g_backup;
    g_backup = t;
}

namespace {
// The type word is read by other threads without the lock (the gauge, background
// exchanges): one atomic read each.
uint16_t CurrentType() { return __atomic_load_n(&g_current.type, __ATOMIC_ACQUIRE); }
} // namespace

int Conn_IsConnected() { return CurrentType() != CONN_NONE ? 1 : 0; }
int Conn_IsGprs() { return CurrentType() == CONN_GPRS ? 1 : 0; }
int Conn_IsBtCom() { return CurrentType() == CONN_BTCOM ? 1 : 0; }

// Returns the same words that Conn_ParseParam accepts as "type"; the type is loaded once, so the
// whole switch works on one value.
const char* Conn_GetTypeName() {
    switch (CurrentType()) {
    case CONN_WIFI: return "WIFI";
    case CONN_GPRS: return "GPRS";
    case CONN_ETH1: return "ETH1";
    case CONN_BT: return "Bluetooth";
    case CONN_BTCOM: return "BluetoothCOM";
    default: return nullptr;
    }
}

// The text accessors return pointers into g_current itself, so the text changes when the record is
// parsed anew or swapped; copy it if it must outlast that.
const char* Conn_GetName() { return g_current.name; }
uint32_t Conn_GetTimeout() { return g_current.timeout; }
const char* Conn_GetIp() { return g_current.ip; }
const char* Conn_GetBtName() { return g_current.btname; }
const char* Conn_GetBtMac() { return g_current.btmac; }
