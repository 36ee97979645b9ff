// The service of the Sber QR provider: its settings dialog and the list of the
// last day's payments from the bank's registry, from which an administrator can
// cancel a paid order.
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "checkbox.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "input.h"
#include "menu.h"
#include "menuitem.h"
#include "message_box.h"
#include "online_pay.h"
#include "sber_qr.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "login_dialog.h"
#include "users.h"
#include "xml_helpers.h"

namespace {

// SetOrRemove and OnlinePay_EditSettings both work on the section of this name, so the dialog's
// own inputs are stored next to the common ones.
const char kId[] = "sberqr";

// Walks up to three nested keys and stops at the first null one, so Path(order, "orderId") takes a
// single step. The result is null when a key is missing, when a value on the way is not an object,
// or when the value found is JSON null. It is borrowed from o: the caller must not release it, and
// it is gone once the root object is.
json_object* Path(json_object* o, const char* a, const char* b = nullptr, const char* c = nullptr) {
    for (const char* key : {a, b, c}) {
        if (!key) break;
        json_object* next = nullptr;
        if (!o || !json_object_object_get_ex(o, key, &next)) return nullptr;
        o = next;
    }
    return o;
}

// Sets the attribute from a CP1251 text, or removes it when the text is empty.
void SetOrRemove(const char* name, const char* cp1251) {
    if (cp1251[0]) {
        char utf8[1024];
        // Dialog inputs give CP1251 while the settings are kept in UTF-8, so the text is converted
        // before it is stored.
        Xml_Cp1251ToUtf8(cp1251, utf8, sizeof utf8);
        Settings_SetValue(kId, name, utf8);
    } else if (mxml_node_t* s = Settings_GetNode(kId)) {
        mxmlElementDeleteAttr(s, name);
    }
}

// The dialog's own inputs: removed from the section when left empty.
void SaveOwnInputs(gxForm* form) {
    SetOrRemove("idqr", Ui_InputText(form, "idqr"));
    SetOrRemove("member", Ui_InputText(form, "member"));
}

// Reads the settings again before filling the form, so the inputs start from the stored values.
// The secret is not among the inputs filled here; it is handed to OnlinePay_EditSettings
// separately as the old value, together with SaveOwnInputs for the two inputs only this provider
// has.
void SettingsDialog(gxUI* ui) {
    gxForm* form = Ui_LoadDialog(ui, "sberqr_dlg_edit_sets.xml");
    if (!form) return;
    SberQR_ReadSettings(nullptr);
    const SberQR_Settings& v = SberQR_Values();
    // v refers to the process-wide values, which another SberQR_ReadSettings would overwrite. The
    // secret is therefore held in a copy of the same 128 bytes during the edit and wiped right
    // after it.
    char oldSecret[128];
    Str_Copy(oldSecret, v.sec, sizeof oldSecret);
    ui->Add(form);
    form->Reset();
    OnlinePay_FillCommonInputs(form, v.url, v.id, v.timeout, v.period, v.log);
    Ui_SetInput(form, "member", v.member);
    Ui_SetInput(form, "idqr", v.idqr);
    OnlinePay_EditSettings(ui, form, kId, oldSecret, 128, SaveOwnInputs);
    OPENSSL_cleanse(oldSecret, sizeof oldSecret);
    ui->Del(form);
}

gxMenu* NewMenu() {
    gxMenu* menu = new gxMenu("Сбер QR", nullptr, 0);
    menu->SetOption(UI_MENU_OPTIONS);
    return menu;
}

// The tag is whatever the caller wants back from the selection: an item number in SberQR_Service,
// a pointer to an order in SberQR_PaymentList.
void AddItem(gxMenu* menu, const char* text, intptr_t tag) {
    MENU_ITEM_EXT ext;
    memset(&ext, 0, sizeof ext);
    ext.text = text;
    ext.tag = tag;
    menu->AddItemExt(&ext, nullptr, 1);
}

} // namespace

void SberQR_Service(gxUI* ui) {
    if (!ui) return;
    gxMenu* menu = NewMenu();
    AddItem(menu, "Сервис", 0);
    AddItem(menu, "Список оплат", 1);
    int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_WAKE);
    // The chosen entry belongs to the menu, so its tag is read before ui->Del(menu).
    MENU_ITEM_EXT* chosen = menu->GetSelectedExt();
    intptr_t item = chosen ? chosen->tag : 0;
    ui->Del(menu);
    if (state == UI_STATE_ESCAPE) return;
    // Escape has already left, so every outcome other than OK on item 1 opens the settings dialog.
    if (state == UI_STATE_OK && item == 1)
        SberQR_PaymentList(ui);
    else
        SettingsDialog(ui);
}

// Shows the order's operations and returns 1 only if the last complete one is a PAY, the operator
// presses OK and an administrator logs in; otherwise -1. For example, PAY followed by REFUND is
// still displayed, but OK then returns -1.
int SberQR_ConfirmCancel(gxUI* ui, json_object* order) {
    json_object* ops = Path(order, "orderOperationParams", "orderOperationParam");
    if (!order || !ops || !json_object_is_type(ops, json_type_array)) return -1;
    char text[1024] = "";
    bool lastIsPay = false;
    for (size_t i = 0; i < json_object_array_length(ops); i++) {
        json_object* op = json_object_array_get_idx(ops, i);
        json_object *sum = nullptr, *when = nullptr, *type = nullptr, *code = nullptr;
        // A key that is missing or null leaves the operation out.
        if (!json_object_object_get_ex(op, "operationSum", &sum) || !sum ||
            !json_object_object_get_ex(op, "operationDateTime", &when) || !when ||
            !json_object_object_get_ex(op, "operationType", &type) || !type ||
            !json_object_object_get_ex(op, "responseCode", &code) || !code)
            continue;
        char typeText[64] = "", whenText[64] = "", codeText[64] = "";
        // A text that cannot be converted is shown as empty. For the type this also means the
        // operation does not count as a PAY.
        if (Xml_Utf8ToCp1251(json_object_get_string(type), typeText, sizeof typeText) != 0) typeText[0] = 0;
        if (Xml_Utf8ToCp1251(json_object_get_string(when), whenText, sizeof whenText) != 0) whenText[0] = 0;
        if (Xml_Utf8ToCp1251(json_object_get_string(code), codeText, sizeof codeText) != 0) codeText[0] = 0;
        // Each block is appended at the current end with only the remaining space as its limit.
        // Sums arrive in kopecks: 12345 is shown as 123.45.
        size_t n = strlen(text);
        Str_Format(text + n, sizeof text - n, "Дата: %s\nСумма: %.2fруб\nОперация: %s\nОтвет: %s\n\n", whenText,
                   (double)json_object_get_int64(sum) / 100.0, typeText, codeText);
        lastIsPay = strcmp(typeText, "PAY") == 0;
    }
    if (lastIsPay) {
        size_t n = strlen(text);
        Str_Copy(text + n, "ОК - Отмена платежа\nCancel - выход", sizeof text - n);
    }
    int answer = Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL);
    if (answer != MB_RESULT_OK || !lastIsPay) return -1;
    int rights = User_LoginDialog(ui, "ОТМЕНА ПЛАТЕЖА");
    // The sign is tested before the cast, because a negative result such as -1 would become 0xFFFF
    // and look like a full set of rights.
    if (rights > 0 && Rights_IsAdmin((uint16_t)rights)) return 1;
    Ui_MessageBox(ui, "ВНИМАНИЕ", "Отмена доступна только администратору", MB_OK);
    return -1;
}

void SberQR_PaymentList(gxUI* ui) {
    if (!ui) return;
    SberQR_ReadSettings(nullptr);
    int link = Conn_Ensure(ui, true);
    if (!Conn_IsConnected()) return;
    json_object* answer = nullptr;
    const SberQR_Settings& v = SberQR_Values();
    const char* path = v.paths->path[SBERQR_REGISTRY];
    // The body runs once; the loop form lets each failing step break to the common cleanup at the
    // end.
    do {
        if (!SberQR_CreateClient(ui)) break;
        ClientHttp* client = SberQR_Client();
        if (!SberQR_GetToken(ui, client, v.paths->scope[SBERQR_REGISTRY])) break;
        json_object* r = json_object_new_object();
        if (!r) break;
        char now[32], start[32];
        SberQR_TimeText(now, sizeof now, 0);
        // 86399 is one second short of 24 hours: with now at 12:00:00 the period starts at
        // 12:00:01 the day before.
        SberQR_TimeText(start, sizeof start, 86399);
        json_object_object_add(r, "rqUid", json_object_new_string(SberQR_MakeRqUid()));
        json_object_object_add(r, "rqTm", json_object_new_string(now));
        // Request form 1 goes without "idQR"; in the other form SBP mode sends its own id in place
        // of the usual one.
        if (v.version != 1) json_object_object_add(r, "idQR", json_object_new_string(v.sbp ? v.sbpId : v.idqr));
        json_object_object_add(r, "endPeriod", json_object_new_string(now));
        json_object_object_add(r, "startPeriod", json_object_new_string(start));
        json_object_object_add(r, "registryType", json_object_new_string("REGISTRY"));
        SberQR_LogRequest(path, r);
        char* response = nullptr;
        int rc = client->Post(nullptr, path, json_object_to_json_string_ext(r, JSON_C_TO_STRING_PLAIN), &response,
                              SberQR_AddApiHeaders);
        // The posted text belongs to r, so r can be released only after Post has returned.
        json_object_put(r);
        if (rc != 0) {
            SberQR_LogError(rc, client->GetErrorText());
            Ui_NetworkError(ui, client->GetErrorText());
            delete[] response;
            break;
        }
        SberQR_LogResponse(path, response);
        answer = response ? json_tokener_parse(response) : nullptr;
        delete[] response;
        char description[1024];
        if (!answer || SberQR_GetError(answer, description, sizeof description, "errorCode", "errorDescription") != 0) {
            SberQR_ShowError(ui, "СОЗДАНИЯ ОПЛАТЫ", description);
            break;
        }
        json_object* orders = Path(answer, "registryData", "orderParams", "orderParam");
        // A missing list and a value that is not an array both count as zero orders.
        size_t count = orders && json_object_is_type(orders, json_type_array) ? json_object_array_length(orders) : 0;
        Ui_WakeScreen();
        if (count == 0) {
            Ui_MessageBox(ui, "УСПЕШНО", "Нет оплат за текущие сутки.", MB_OK);
            break;
        }
        gxMenu* list = NewMenu();
        for (size_t i = 0; i < count; i++) {
            json_object* order = json_object_array_get_idx(orders, i);
            json_object *amount = nullptr, *date = nullptr;
            char text[1024];
            if (json_object_object_get_ex(order, "orderCreateDate", &date) && date &&
                json_object_object_get_ex(order, "amount", &amount) && amount) {
                char dateText[256] = "";
                if (Xml_Utf8ToCp1251(json_object_get_string(date), dateText, sizeof dateText) != 0) dateText[0] = 0;
                Str_Format(text, sizeof text, "%s %.2fруб", dateText, (double)json_object_get_int64(amount) / 100.0);
            } else {
                Str_Copy(text, "ОШИБКА ПОЛУЧЕНИЯ ДАННЫХ", sizeof text);
            }
            // The tag points into answer without a reference of its own, so answer has to stay
            // alive until the cancellation is over.
            AddItem(list, text, (intptr_t)order);
        }
        list->SetItemsBorder(1);
        list->SetItemsTransparency(1);
        int state = Ui_RunModal(ui, list, nullptr, UI_RUN_ADD | UI_RUN_RESET);
        MENU_ITEM_EXT* chosen = list->GetSelectedExt();
        // The tag is taken before the list is deleted; the order it points to belongs to answer
        // and stays valid.
        json_object* order = chosen ? (json_object*)chosen->tag : nullptr;
        ui->Del(list);
        if (state == UI_STATE_OK && order && SberQR_ConfirmCancel(ui, order) == 1) {
            SberQR_SetOrder(Path(order, "orderId") ? json_object_get_string(Path(order, "orderId")) : "", "");
            SberQR_OperationRecord record;
            memset(&record, 0, sizeof record);
            if (SberQR_CancelOrRevoke(ui, nullptr, &record) == 1)
                Ui_MessageBox(ui, "УСПЕШНО", "Отмена успешно проведена", MB_OK);
        }
    } while (false);
    // The common end of all steps above; json_object_put accepts null, so it also serves the
    // breaks that come before an answer exists.
    json_object_put(answer);
    Conn_Release(link);
    SberQR_DeleteClient();
}
