// The card-module manager: finds the bank application at start-up, keeps the one
// current module, and wraps every module operation in its wait note and the link
// handling the bank application needs. Also the card-operation log.
#include "card_module.h"

#include "connections.h"
#include "decimal.h"
#include "dialogs.h"
#include "fiscal_roles.h"
#include "kfn.h"
#include "message_box.h"
#include "osal.h"
#include "qminterface.h"
#include "settings.h"
#include "shared_services.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "update_script.h"
#include "login_dialog.h"
#include "users.h"
#include "xml_helpers.h"

#include "gxui.h"
#include "form.h"
#include "static.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Owned here: CardModule_Init alone deletes and replaces it. It is null when the module is
// disabled or not found, and also while a new module's constructor is still running, so the front
// ends test it before use.
CardModule* g_module = nullptr;
unsigned char g_state = CARD_STATE_NONE;
// Detection picks a default for the application it finds; the "mode" attribute may then override
// it in CardModule_Init.
unsigned char g_linkMode = CARD_LINK_NONE;
// Read by the QR dialogs' poll callbacks in the toolkit's thread.
signed char g_savedLink = 0;
// The Id of the application detected last. The SBER module passes it to OsRunApp to start the bank
// application.
char g_appName[64];
char g_description[256];
// Written only when CardModule_Pay succeeds, so a declined operation leaves the previous text in
// place.
char g_lastComment[CARD_COMMENT_SIZE];

const char kWaitTitle[] = "ПОДОЖДИТЕ";
const char kWaitText[] = "ОБРАЩЕНИЕ К КАРТОЧНОМУ МОДУЛЮ";
const char kNoModule[] = "МОДУЛЬ РАБОТЫ С КАРТАМИ ОТСУТСТВУЕТ";

void ShowWait(gxUI* ui) { Ui_MessageBox(ui, kWaitTitle, kWaitText, MB_DRAW_ONLY | MB_NO_BUTTONS); }

void NoModule(gxUI* ui) { Ui_MessageBox(ui, "ВНИМАНИЕ", kNoModule, MB_OK); }

// A missing section, a missing or empty attribute and a value of 0 all leave the module enabled.
bool Disabled(mxml_node_t* section) {
    const char* v = section ? mxmlElementGetAttr(section, "disable") : nullptr;
    return Str_NotEmpty(v) && Xml_ParseNumber(v) != 0;
}

} // namespace

// ---------------------------------------------------------------- helpers

int Card_AmountToMinor(const char* amount, char* out, size_t size) {
    if (!out || size == 0) return -1;
    // Emptied first, so a text rejected below leaves an empty string and not an old amount.
    out[0] = 0;
    char text[40];
    Str_Copy(text, amount ? amount : "", sizeof text);
    Str_Trim(text);
    // Rounding to two decimals comes before the point is dropped, which is what turns the text
    // into hundredths: "12.5" becomes "12.50" and then "1250".
    if (!Str_IsDecimal(text) || Dec_Round(text, 2, sizeof text) < 0) return -1;
    Dec_RemovePoint(text);
    bool negative = text[0] == '-';
    // Leading zeros are skipped but the last digit is kept: "0.05" goes from "005" to "5", and
    // "0.00" ends as "0".
    const char* digits = negative ? text + 1 : text;
    while (digits[0] == '0' && digits[1]) digits++;
    // The sign is put back only for a non-zero amount, so "-0.00" gives "0".
    if (Str_Format(out, size, "%s%s", negative && strcmp(digits, "0") != 0 ? "-" : "", digits) < 0) return -1;
    return 0;
}

// Stars replace digits one for one. The text keeps its length, so the SBER log functions can pass
// on the length they took before masking.
void Card_MaskNumbers(char* text) {
    if (!text) return;
    for (char* p = text; *p;) {
        if (*p < '0' || *p > '9') {
            p++;
            continue;
        }
        char* end = p;
        while (*end >= '0' && *end <= '9') end++;
        size_t n = (size_t)(end - p);
        // In a run of 16 digits, positions 6 to 11 become stars; in one of 13, positions 6 to 8. A
        // run of 12 stays whole.
        if (n >= 13)
            for (size_t k = 6; k + 4 < n; k++) p[k] = '*';
        p = end;
    }
}

// The demand is read from the "auth" value of cardmodule; when that is absent or empty, only the
// administrator rule counts.
bool Card_HasServiceRight(unsigned short rights) {
    const char* demand = Settings_GetValue("cardmodule", "auth");
    if (Str_NotEmpty(demand)) return Rights_Allow(rights, Rights_ParseDemand(demand));
    return Rights_IsAdmin(rights);
}

// ---------------------------------------------------------------- detection, state

int CardModule_Detect(gxUI* ui) {
    // Cleared before the first return, so a cancelled or fruitless search does not leave the
    // description of an earlier one.
    g_description[0] = 0;
    if (Ui_MessageBoxEx(ui, "ВНИМАНИЕ", "ПОИСК МОДУЛЯ КАРТОЧНЫХ ОПЕРАЦИЙ", MB_OK | MB_CANCEL, 750, nullptr) ==
        MB_RESULT_CANCEL)
        return CARD_STATE_NONE;
    Ui_MessageBox(ui, "ВНИМАНИЕ", "ПОИСК МОДУЛЯ КАРТОЧНЫХ ОПЕРАЦИЙ", MB_DRAW_ONLY | MB_NO_BUTTONS);

    static ST_APP_INFO apps[32];
    // The array is static and still holds the records of an earlier search.
    memset(apps, 0, sizeof apps);
    int n = OsGetAppInfo(apps, 32);
    if (n <= 1) return CARD_STATE_NONE;
    // The first matching record wins. The second bound keeps the loop inside the array should the
    // count returned exceed 32.
    for (int i = 0; i < n && i < 32; i++) {
        int state = CARD_STATE_NONE;
        if (strcmp(apps[i].Id, "SBER") == 0) {
            state = CARD_STATE_SBER;
            g_linkMode = CARD_LINK_ACTIVE;
        } else if (strcmp(apps[i].Id, "UNIPOS") == 0) {
            state = CARD_STATE_UNIPOS;
            g_linkMode = CARD_LINK_PASSIVE;
        }
        if (state == CARD_STATE_NONE) continue;
        Str_Copy(g_appName, apps[i].Id, sizeof g_appName);
        // Each copy is one byte longer than its record field, leaving room for the terminator when
        // the field is filled to its end.
        char name[sizeof apps[i].Name + 1], vendor[sizeof apps[i].Vendor + 1], version[sizeof apps[i].Version + 1];
        // The OS records need not be terminated.
        memcpy(name, apps[i].Name, sizeof apps[i].Name);
        name[sizeof apps[i].Name] = 0;
        memcpy(vendor, apps[i].Vendor, sizeof apps[i].Vendor);
        vendor[sizeof apps[i].Vendor] = 0;
        memcpy(version, apps[i].Version, sizeof apps[i].Version);
        version[sizeof apps[i].Version] = 0;
        Str_Format(g_description, sizeof g_description, "%s (%s) %s", name, vendor, version);
        return state;
    }
    return CARD_STATE_NONE;
}

int CardModule_Init(gxUI* ui) {
    // The old module goes before anything else is decided, so a disabled setting or a cancelled
    // search leaves no module at all.
    delete g_module;
    g_module = nullptr;
    mxml_node_t* section = Settings_GetNode("cardmodule");
    if (Disabled(section)) g_state = CARD_STATE_DISABLED;
    if (g_state == CARD_STATE_DISABLED) return g_state;

    g_state = (unsigned char)CardModule_Detect(ui);
    // Read after the detection, which would otherwise overwrite the configured link mode, and
    // before the module is created, so that the runs its constructor makes already follow the log
    // setting.
    if (section) {
        const char* mode = mxmlElementGetAttr(section, "mode");
        if (mode && Str_CompareNoCase(mode, "passive") == 0)
            g_linkMode = CARD_LINK_PASSIVE;
        else if (mode && Str_CompareNoCase(mode, "active") == 0)
            g_linkMode = CARD_LINK_ACTIVE;
        CardModule_SetLogOn(Xml_ParseNumber(mxmlElementGetAttr(section, "log")) != 0);
    }
    if (g_state == CARD_STATE_SBER || g_state == CARD_STATE_UNIPOS) {
        // Creation needs the link handling too: the SBER constructor itself runs the bank
        // application, to recover an interrupted operation and to read the terminal id.
        CardModule_LinkBefore(ui);
        g_module = g_state == CARD_STATE_SBER ? CardModule_CreateSber(ui, section) : CardModule_CreateUniPos(ui, section);
        CardModule_LinkAfter(ui);
    }
    Upd_RunScript(ui, nullptr);
    return g_state;
}

const char* CardModule_GetAppName() { return g_appName; }

const char* CardModule_GetDescription() { return g_description; }

int CardModule_GetState() { return g_state; }

int CardModule_GetLinkMode() { return g_linkMode; }

// Null has two meanings: no module, or a module that has not learned its identifier.
const char* CardModule_GetTerminalId() { return g_module ? g_module->GetTerminalId() : nullptr; }

const char* CardModule_GetLastComment() { return g_lastComment; }

// ---------------------------------------------------------------- link handling

void CardModule_LinkBefore(gxUI* ui) {
    Kfn_SleepMode(nullptr);
    if (g_linkMode == CARD_LINK_PASSIVE) {
        g_savedLink = (signed char)Conn_Acquire(ui);
    } else if (g_linkMode == CARD_LINK_ACTIVE) {
        // The bank application brings up its own link.
        g_savedLink = Conn_IsConnected() ? 1 : 0;
        if (g_savedLink) Conn_Disconnect();
    }
}

void CardModule_LinkAfter(gxUI* ui) {
    if (g_linkMode == CARD_LINK_PASSIVE) {
        // In passive mode the saved value is what Conn_Acquire returned, handed back to close that
        // acquisition.
        Conn_Release(g_savedLink);
    } else if (g_linkMode == CARD_LINK_ACTIVE) {
        // Reconnects only if CardModule_LinkBefore took a link down; a terminal that was offline
        // stays offline.
        if (g_savedLink) {
            char name[128];
            Str_Copy(name, Conn_GetLastName(), sizeof name);
            Conn_ConnectByName(ui, name);
        }
    } else {
        Conn_SetRoute();
    }
}

// ---------------------------------------------------------------- front ends

int CardModule_Pay(gxUI* ui, const char* amount, int operation, int cancel, const char* sum, const char* comment,
                   char* cardData, char* authCode, char* rrn, char* trxId, char* cardKind) {
    (void)comment; // an output of the module: kept for CardModule_GetLastComment
    if (!g_module) {
        Ui_MessageBox(ui, "ВНИМАНИЕ",
                      "ОПЛАТА КАРТОЙ НЕ ПОДДЕРЖИВАЕТСЯ\n\nНЕ УСТАНОВЛЕН МОДУЛЬ ПОДДЕРЖКИ ПЛАТЕЖНЫХ КАРТ", MB_OK);
        return -1;
    }
    // The module works on local buffers of full record width, so it gets valid storage even for
    // fields the caller passed as null, and a declined operation leaves the caller's fields
    // untouched.
    char amountOut[CARD_AMOUNT_SIZE], note[CARD_COMMENT_SIZE];
    char data[CARD_DATA_SIZE], auth[CARD_AUTH_SIZE], ref[CARD_RRN_SIZE], trx[CARD_TRX_SIZE];
    Str_Copy(amountOut, sum ? sum : "", sizeof amountOut);
    note[0] = 0;
    // The caller's fields are read as they are (voids and refunds) and written back
    // only on approval, within the record's widths.
    Str_Copy(data, cardData ? cardData : "", sizeof data);
    Str_Copy(auth, authCode ? authCode : "", sizeof auth);
    Str_Copy(ref, rrn ? rrn : "", sizeof ref);
    Str_Copy(trx, trxId ? trxId : "", sizeof trx);
    char kind[CARD_KIND_SIZE] = "";

    ShowWait(ui);
    CardModule_LinkBefore(ui);
    int r = g_module->MakeCardOper(ui, amount, operation, cancel, amountOut, note, data, auth, ref, trx,
                                   cardKind ? kind : nullptr);
    CardModule_LinkAfter(ui);
    if (r == 0) {
        Str_Copy(g_lastComment, note, sizeof g_lastComment);
        // No sizes are passed in, so each non-null field of the caller must have at least the
        // capacity named here.
        if (cardData) Str_Copy(cardData, data, CARD_DATA_SIZE);
        if (authCode) Str_Copy(authCode, auth, CARD_AUTH_SIZE);
        if (rrn) Str_Copy(rrn, ref, CARD_RRN_SIZE);
        if (trxId) Str_Copy(trxId, trx, CARD_TRX_SIZE);
        if (cardKind) Str_Copy(cardKind, kind, CARD_KIND_SIZE);
    }
    return r;
}

void CardModule_PrintSlip(gxUI* ui, int copies, int keep, int mode) {
    if (g_module) g_module->PrintSlip(ui, copies, keep, mode);
}

unsigned CardModule_ReserveRequestId() {
    // SberCard_ReserveRequestId casts the module to the SBER class without checking, so the state
    // test must come first; a UniPos module must not reach it.
    return g_module && g_state == CARD_STATE_SBER ? SberCard_ReserveRequestId(g_module) : 0;
}

int CardModule_SettleRequest(gxUI* ui, unsigned id, const char* amount) {
    if (!g_module || g_state != CARD_STATE_SBER || !id) return -2;
    // An operation already settled by the module's constructor is answered from memory, without
    // dropping the link or running the bank application.
    if (SberCard_SettledAtStart(g_module, id)) return 1;
    ShowWait(ui);
    CardModule_LinkBefore(ui);
    int r = SberCard_SettleRequest(g_module, ui, id, amount);
    CardModule_LinkAfter(ui);
    return r;
}

int CardModule_MakeTotal(gxUI* ui) {
    int r;
    if (!g_module) {
        // A module disabled in the settings counts as a successful total, with no message; one
        // that was merely not found gives a note and -1.
        if (g_state == CARD_STATE_DISABLED) {
            r = 0;
        } else {
            NoModule(ui);
            r = -1;
        }
    } else {
        ShowWait(ui);
        CardModule_LinkBefore(ui);
        r = g_module->MakeTotal(ui);
        CardModule_LinkAfter(ui);
    }
    Upd_RunScript(ui, nullptr);
    return r;
}

void CardModule_Service(gxUI* ui) {
    if (!g_module) {
        NoModule(ui);
    } else {
        ShowWait(ui);
        CardModule_LinkBefore(ui);
        // The result is dropped, so the module itself has to tell the operator of a failure. The
        // same holds for the balance.
        g_module->Service(ui);
        CardModule_LinkAfter(ui);
    }
    Upd_RunScript(ui, nullptr);
}

void CardModule_MakeReport(gxUI* ui, int full) {
    if (!g_module) {
        NoModule(ui);
        return;
    }
    g_module->MakeReport(ui, full);
}

void CardModule_MakeExtraOper(gxUI* ui) {
    if (g_module) g_module->MakeExtraOper(ui);
}

// Unlike a void through CardModule_Pay, this one only reads the reference fields: nothing is
// written back to the caller, and the last comment stays as it was.
int CardModule_CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char* authCode,
                              const char* rrn, const char* trxId) {
    if (!g_module) {
        NoModule(ui);
        return -1;
    }
    ShowWait(ui);
    CardModule_LinkBefore(ui);
    int r = g_module->CancelCardOper(ui, amount, cardData, authCode, rrn, trxId);
    CardModule_LinkAfter(ui);
    return r;
}

void CardModule_MakeBalance(gxUI* ui) {
    if (!g_module) {
        NoModule(ui);
        return;
    }
    ShowWait(ui);
    CardModule_LinkBefore(ui);
    g_module->MakeBalance(ui);
    CardModule_LinkAfter(ui);
}

// The form is already on the UI when it is returned, so the caller has to take it off again;
// CardModule_MakeCardOper leaves that to UiOwnedForm.
gxForm* Card_AmountForm(gxUI* ui, const char* operation, const char* header) {
    gxForm* form = ui ? Ui_LoadDialog(ui, "common_dlg_card_oper.xml") : nullptr;
    if (!form) return nullptr;
    Ui_SetText(form, "oper", operation);
    form->SetHeaderText(header);
    ui->Add(form);
    return form;
}

int Card_AskAmount(gxUI* ui, gxForm* form, char* digits, size_t size) {
    if (Ui_RunModal(ui, form) != UI_STATE_OK) return -1;
    // The copy is cut to the buffer before other characters are filtered out, so separators in the
    // input use up room as well.
    Str_Copy(digits, Ui_InputText(form, "sum"), size);
    Dec_DigitsOnly(digits);
    return 0;
}

int CardModule_MakeCardOper(gxUI* ui, int reverse) {
    if (!ui) return -1;
    UiOwnedForm form(ui, Card_AmountForm(ui, reverse ? "ВОЗВРАТА ПО КАРТЕ" : "ОПЛАТЫ КАРТОЙ",
                                         reverse ? "ВОЗВРАТ ПО КАРТЕ" : "ОПЛАТА КАРТОЙ"));
    if (!form) return -1;
    char amount[CARD_AMOUNT_SIZE];
    for (;;) {
        char digits[13];
        if (Card_AskAmount(ui, form.get(), digits, sizeof digits) != 0) return -1;
        // The digits typed are hundredths: "1250" means 12.50. Empty input becomes "0", which
        // fails the zero test below and asks again on the same form.
        Str_Copy(amount, digits[0] ? digits : "0", sizeof amount);
        if (Dec_InsertPoint(amount, 2, sizeof amount) < 0 || Dec_IsZero(amount)) {
            Ui_MessageBox(ui, "ВНИМАНИЕ",
                          reverse ? "ВВЕДЕНА НУЛЕВАЯ СУММ ДЛЯ ВОЗВРАТА НА КАРТУ\n\nПОВТОРИТЕ ВВОД"
                                  : "ВВЕДЕНА НУЛЕВАЯ СУММ ДЛЯ ОПЛАТЫ НА КАРТУ\n\nПОВТОРИТЕ ВВОД",
                          MB_OK);
            continue;
        }
        break;
    }
    ShowWait(ui);
    // The reference fields start empty. For a refund this makes the SBER module send "QSELECT" in
    // place of card data: 12.50 goes out as "3", "1250", "0", "QSELECT".
    char data[CARD_DATA_SIZE] = "", auth[CARD_AUTH_SIZE] = "", ref[CARD_RRN_SIZE] = "", trx[CARD_TRX_SIZE] = "";
    int r = CardModule_Pay(ui, amount, reverse ? CARD_OPER_REFUND : CARD_OPER_PAY, 0, amount, "", data, auth, ref,
                           trx, nullptr);
    // Closed here and not at the end of the scope, so the amount dialog is gone before the slip is
    // printed.
    form.Close();
    if (r != 0) return -1;
    CardModule_PrintSlip(ui, -1, 0, 0);
    return 0;
}

void CardModule_Settings(gxUI* ui) {
    // Rights of 0 bring up the login dialog first. The rights are read again afterwards, since the
    // login may have changed them; a user who already has some rights, but too few, gets the
    // refusal at once.
    if (User_GetRights() == 0) {
        User_LoginDialog(ui, "СЕРВИС.ИНЖЕНЕР");
        Status_ShowUser(ui);
    }
    // Setting the card module up again is a service engineer's work.
    if (Card_HasServiceRight(User_GetRights()))
        CardModule_Init(ui);
    else
        Ui_MessageBox(ui, "ВНИМАНИЕ",
                      "Не достаточно прав для запуска карточного модуля.\n\nНЕОБХОДИМЫ ПРАВА СЕРВИС-ИНЖЕНЕРА.", MB_OK);
}

NoControllerMenu& CardModule_NoControllerMenu() {
    struct Menu final : NoControllerMenu {
        void CardModuleSettings(gxUI* ui) override { CardModule_Settings(ui); }
    };
    // Built on the first call and kept until the process exits, so the returned reference stays
    // valid for callers that store it.
    static Menu menu;
    return menu;
}
