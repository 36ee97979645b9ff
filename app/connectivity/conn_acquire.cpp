// Getting the link for an exchange (by name, or acquire and release around it)
// and the connections menu.
#include <string.h>

#include "connections.h"
#include "ping.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "menu.h"
#include "message_box.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

// Finish writes this after a successful start, and a failed start leaves the previous name in
// place. Conn_GetLastName hands out this buffer itself, so the text a caller sees changes with the
// next successful start or clear.
char g_lastName[64];

void ZeroCurrent() {
    ConnParam* p = Conn_Current();
    __atomic_store_n(&p->type, (uint16_t)CONN_NONE, __ATOMIC_RELEASE);
    memset(p, 0, sizeof *p);
}

// After a start under the lock: the record is zeroed on failure; on success the
// name is remembered and the gauge attached.
void Finish(gxUI* ui, int result) {
    if (result != 0) {
        ZeroCurrent();
        return;
    }
    // The name comes from the current record, not from the caller's argument, so it is right even
    // when the link was asked for by node or with a null name.
    Str_Copy(g_lastName, Conn_Current()->name, sizeof g_lastName);
    Conn_AttachNetLevel(ui);
}

// Saves settings.xml; a failure is shown (the change stays in memory only).
int Save(gxUI* ui) {
    if (Settings_Save() == 0) return 0;
    Ui_MessageBox(ui, "ОШИБКА", "СБОЙ ЗАПИСИ ФАЙЛА НАСТРОЕК\nsettings.xml", MB_OK | MB_ALARM);
    return -1;
}

// Null and empty text count as blank too.
bool IsBlank(const char* text) {
    for (; text && *text; text++)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    return true;
}

// Appends the element on a line of its own, indented like the last one, so the
// file stays as readable as it was (and a delete gives it back as it was).
void AppendIndented(mxml_node_t* section, mxml_node_t* e) {
    // The last child is normally the whitespace before the section's closing tag. With children
    // "\n    ", A, "\n  " the result is "\n    ", A, "\n    ", new, "\n  ", so the closing tag
    // keeps its own indent. Without such a blank tail the element is simply added at the end.
    mxml_node_t* closing = mxmlGetLastChild(section);
    if (!closing || mxmlGetType(closing) != MXML_OPAQUE || !IsBlank(mxmlGetOpaque(closing))) {
        mxmlAdd(section, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, e);
        return;
    }
    const char* indent = nullptr;
    // Walks back to the last element and takes the blank text in front of it as the indent. Only
    // that one element is looked at; if it has no blank text before it, or the section has no
    // elements, the new one goes in without an indent.
    for (mxml_node_t* c = mxmlGetPrevSibling(closing); c && !indent; c = mxmlGetPrevSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        mxml_node_t* before = mxmlGetPrevSibling(c);
        if (before && mxmlGetType(before) == MXML_OPAQUE && IsBlank(mxmlGetOpaque(before)))
            indent = mxmlGetOpaque(before);
        break;
    }
    if (indent) mxmlAdd(section, MXML_ADD_BEFORE, closing, mxmlNewOpaque(MXML_NO_PARENT, indent));
    mxmlAdd(section, MXML_ADD_BEFORE, closing, e);
}

// Matches the type attribute exactly, case included, then lets that kind's editor fill the shared
// edit record. The record is stored only when the editor returns more than 0.
void EditConn(gxUI* ui, mxml_node_t* e) {
    const char* type = mxmlElementGetAttr(e, "type");
    if (!type) return;
    static const struct {
        const char* word;
        uint16_t type;
        int (*edit)(gxUI*, mxml_node_t*);
    } kKinds[] = {{"ETH1", CONN_ETH1, Conn_EditEth},
                  {"WIFI", CONN_WIFI, Conn_EditWiFi},
                  {"GPRS", CONN_GPRS, Conn_EditGprs},
                  {"Bluetooth", CONN_BT, Conn_EditBt},
                  {"BluetoothCOM", CONN_BTCOM, Conn_EditBt}};
    for (const auto& k : kKinds) {
        if (strcmp(type, k.word) != 0) continue;
        // The edit record is shared with NewConn, so it is cleared first to keep values of an
        // earlier edit out of this one.
        ConnParam* work = Conn_EditRecord();
        memset(work, 0, sizeof *work);
        work->type = k.type;
        if (k.edit(ui, e) > 0) Conn_StoreRecord(ui, e, work);
        return;
    }
    char text[256], cp[128] = "";
    Xml_Utf8ToCp1251(type, cp, sizeof cp);
    Str_Format(text, sizeof text, "НЕИЗВЕСТНЫЙ ТИП СОЕДИНЕНИЯ %s", cp);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

// The settings tree is not touched here until the kind is chosen and its editor has finished, so
// backing out at either step adds no element.
void NewConn(gxUI* ui) {
    ConnParam* work = Conn_EditRecord();
    memset(work, 0, sizeof *work);
    if (Conn_NewConn(ui) < 1 || work->type == CONN_NONE) return;
    int r;
    switch (work->type) {
    case CONN_GPRS:
        if (Conn_ChooseOperator(ui) == 0) return;
        r = Conn_EditGprs(ui, nullptr);
        break;
    case CONN_WIFI: r = Conn_EditWiFi(ui, nullptr); break;
    case CONN_ETH1: r = Conn_EditEth(ui, nullptr); break;
    default: r = Conn_EditBt(ui, nullptr); break;
    }
    // Zero goes on to be stored here, unlike in EditConn, where only a positive result is.
    if (r < 0) return;
    // Only a new Wi-Fi connection is made by connecting; when it did, that link is
    // up and the current record describes it. Other kinds started nothing, so the
    // running link's record stays as it was.
    if (work->type == CONN_WIFI && r == 0) {
        Conn_Lock();
        *Conn_Current() = *work;
        Conn_Unlock();
    }
    mxml_node_t* section = Settings_GetNode("connections");
    if (!section && Settings_GetRoot()) section = mxmlNewElement(Settings_GetRoot(), "connections");
    if (!section) {
        Ui_MessageBox(ui, "ОШИБКА", "СБОЙ ЧТЕНИЯ ФАЙЛА НАСТРОЕК", MB_OK | MB_ALARM);
        return;
    }
    // Made without a parent so that AppendIndented decides where it goes.
    mxml_node_t* e = mxmlNewElement(MXML_NO_PARENT, "conn");
    if (!e) {
        Ui_MessageBox(ui, "ОШИБКА", "СБОЙ ИЗМЕНЕНИЯ ФАЙЛА НАСТРОЕК", MB_OK | MB_ALARM);
        return;
    }
    AppendIndented(section, e);
    // A Cyrillic letter takes one byte in CP1251 but two in UTF-8, so the converted name can be
    // longer than the record's.
    char name[512];
    Xml_Cp1251ToUtf8(work->name, name, sizeof name);
    mxmlElementSetAttr(e, "name", name);
    Conn_StoreRecord(ui, e, work);
}

void DeleteConn(gxUI* ui, mxml_node_t* e) {
    char name[256] = "";
    Xml_GetAttrCp1251(e, "name", name, sizeof name);
    char text[384];
    Str_Format(text, sizeof text, "УДАЛИТЬ СОЕДИНЕНИЕ %s, ВЫ УВЕРЕНЫ?", name);
    if (Ui_MessageBox(ui, "ПОДТВЕРДИТЕ", text, MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK) return;
    // The line the element stood on goes with it.
    mxml_node_t* before = mxmlGetPrevSibling(e);
    // Done while the element still exists, since the blank text is found through it. Deleting B
    // from "\n    ", A, "\n    ", B, "\n  " leaves "\n    ", A, "\n  ", which undoes
    // AppendIndented.
    if (before && mxmlGetType(before) == MXML_OPAQUE && IsBlank(mxmlGetOpaque(before))) mxmlDelete(before);
    mxmlDelete(e);
    Save(ui);
}

} // namespace

int Conn_ConnectByName(gxUI* ui, const char* name) {
    int n = Conn_CountConns();
    Conn_Lock();
    int result;
    // With a single configured connection, a link that is up must be that one, so it is kept
    // whatever name was asked for. With several, a start is made even if a link is up.
    if (Conn_IsConnected() && n == 1)
        result = 0;
    else
        result = Conn_Start(ui, Conn_FindConn(ui, name, 0));
    Finish(ui, result);
    Conn_Unlock();
    return result;
}

int Conn_ConnectNode(gxUI* ui, mxml_node_t* conn) {
    if (!conn) return -1;
    Conn_Lock();
    int result = Conn_Start(ui, conn);
    Finish(ui, result);
    Conn_Unlock();
    return result;
}

// Returns 1 when a link was already up, 0 when it was started here and -1 on failure. Conn_Release
// relies on this difference.
int Conn_Ensure(gxUI* ui, bool force) {
    if (Conn_IsConnected()) {
        Conn_Check(ui, force);
        return 1;
    }
    // The name under "shift/ofd" wins; "cardmodule" is consulted only when the first is absent.
    const char* v = Settings_GetValue("shift/ofd", "name");
    if (!v) v = Settings_GetValue("cardmodule", "name");
    char name[256];
    if (v) Str_Copy(name, v, sizeof name);
    return Conn_ConnectByName(ui, v ? name : nullptr) == 0 ? 0 : -1;
}

int Conn_Acquire(gxUI* ui) { return Conn_Ensure(ui, false); }

// Takes the result of Conn_Acquire. Only 0, a link started for this exchange, is disconnected; a
// link that was already up (1) stays up and just has its route set.
void Conn_Release(int r) {
    if (r == 0)
        Conn_Disconnect();
    else
        Conn_SetRoute();
}

const char* Conn_GetLastName() { return g_lastName; }

void Conn_ClearLastName() { g_lastName[0] = 0; }

int Conn_SetParam(gxUI* ui) {
    if (!ui) return -1;
    gxForm* form = Ui_LoadDialog(ui, "common_menu_conn_menu.xml");
    if (!form) return -1;
    gxMenu* menu = dynamic_cast<gxMenu*>(form);
    if (!menu) {
        Sys_LogLine("Conn_SetParam: common_menu_conn_menu.xml is not a menu");
        // The form has not been added to the UI yet, so it is deleted here.
        delete form;
        return -1;
    }
    ui->Add(menu);
    // After each action the menu is shown again; any modal result other than UI_STATE_OK leaves
    // the loop. Choosing no connection in a submenu just returns here.
    for (;;) {
        if (Ui_RunModal(ui, menu) != UI_STATE_OK) break;
        switch (menu->GetSelected()) {
        case 1:
            if (mxml_node_t* e = Conn_ChooseConn(ui, 1)) EditConn(ui, e);
            break;
        case 2:
            if (mxml_node_t* e = Conn_ChooseConn(ui, 3))
                if (Conn_RenameConn(ui, e) > 0) Save(ui);
            break;
        case 3: NewConn(ui); break;
        case 4:
            if (mxml_node_t* e = Conn_ChooseConn(ui, 2)) DeleteConn(ui, e);
            break;
        case 5: Conn_Ping(ui); break;
        default: break;
        }
    }
    ui->Del(menu);
    return 0;
}
