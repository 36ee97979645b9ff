// The vocabulary of menu descriptions: each menu-function name and the entry point
// it runs. A name whose entry point is not in the build yet (null) is reported as
// an unknown one is, so a menu may already name it.
#include "main_menu.h"

#include "battery.h"
#include "connections.h"
#include "dialogs.h"
#include "firmware.h"
#include "info_screen.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "ofd.h"
#include "ofd_send.h"
#include "orders.h"
#include "payments.h"
#include "cash.h"
#include "controller_params.h"
#include "reports.h"
#include "service_mode.h"
#include "service_screens.h"
#include "shift.h"
#include "shift_close.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "users.h"
#include "ussd.h"

#include <string.h>

namespace {

typedef void (*MenuFunction)(gxUI* ui);

struct MenuEntry {
    const char* name;
    MenuFunction run;
};

void AutoUpdate(gxUI* ui) { Client_AutoUpdate(ui); }
void TspiotSetup(gxUI* ui) { Common_tspiot_Setup(ui); }
void Reboot(gxUI* ui) { Common_Reboot(ui); }
// The menu calls a function with the UI alone, so a fixed second argument tells such pairs apart:
// 0 for the short report, 1 for the full one.
void ShortReport(gxUI* ui) { CardModule_MakeReport(ui, 0); }
void FullReport(gxUI* ui) { CardModule_MakeReport(ui, 1); }
void CardSale(gxUI* ui) { CardModule_MakeCardOper(ui, 0); }
void CardReverse(gxUI* ui) { CardModule_MakeCardOper(ui, 1); }
void ConnSetParam(gxUI* ui) { Conn_SetParam(ui); }

// Card totals are reconciled only with the shift closed.
void CardTotals(gxUI* ui) {
    if (Common_ShiftIsOpen()) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "СВЕРКА ИТОГОВ ПРОВОДИТСЯ ТОЛЬКО ПРИ ЗАКРЫТОЙ СМЕНЕ", MB_OK);
        return;
    }
    CardModule_MakeTotal(ui);
}

// Searched first, so a name also put in the second table would run from here. Two names may share
// one entry point, as Seller_OrderListInfo and Order_ListInfo do.
const MenuEntry kFirstGroup[] = {
    {"Seller_Start", Seller_Start},
    {"Seller_UserStart", Seller_UserStart},
    {"Seller_Register", Seller_Register},
    {"Seller_ZReport", Seller_ZReport},
    {"Seller_Clean", Seller_Clean},
    {"Seller_DeleteFiles", Seller_DeleteFiles},
    {"Seller_OrderListInfo", Order_ListInfo},
    {"Order_ListInfo", Order_ListInfo},
    {"Order_MLDelete", Order_MLDelete},
    {"Client_Menu", Client_Menu},
    {"Client_AutoUpdate", AutoUpdate},
    {"Reports_XReport", Reports_XReport},
    {"Info_View", Info_View},
    {"EJ_ShiftReport", EJ_ShiftReport},
    {"EJ_ShiftCloseReport", EJ_ShiftCloseReport},
    {"EJ_NoDoc", EJ_NoDoc},
    {"EJ_NoReport", EJ_NoReport},
    {"EJ_TimeReport", EJ_TimeReport},
    {"EJ_Clear", EJ_Clear},
    {"Common_tspiot_Setup", TspiotSetup},
};

// "Seller_CashBox" is matched on these first characters only.
const size_t kCashBoxPrefix = 14;

// Reached only for names the first table lacks. The lambdas supply the arguments a menu cannot
// give; Settings_GetOfd is called anew at each OFD_Transfer, not when the table is built.
// Seller_CashBox matches by prefix, so a longer name starting with it must stand above it to be
// found.
const MenuEntry kSecondGroup[] = {
    {"Seller_CashBox", Seller_CashBox},
    {"Common_sendLog", Common_sendLog},
    {"FR_FW_Update", FR_FW_Update},
    {"Common_Reboot", Reboot},
    {"FR_SetDateTime", [](gxUI* ui) { FR_SetDateTime(ui); }},
    {"FR_InspectorService", [](gxUI* ui) { FR_InspectorService(ui, 1); }},
    {"OFD_Transfer", [](gxUI* ui) { OFD_Transfer(ui, Settings_GetOfd()); }},
    {"Conn_SetParam", ConnSetParam},
    {"BatteryCheck_Menu", BatteryCheck_Menu},
    {"CardModule_MakeTotalMenu", CardTotals},
    {"CardModule_Service", CardModule_Service},
    {"CardModule_MakeShortReport", ShortReport},
    {"CardModule_MakeFullReport", FullReport},
    {"CardModule_MakeCardSale", CardSale},
    {"CardModule_MakeCardReverse", CardReverse},
    {"CardModule_MakeBalance", CardModule_MakeBalance},
    {"OnlinePay_Service", OnlinePay_Service},
    {"FR_PrintDocFN", FR_PrintDocFN},
    {"UTM_Service", UTM_Service},
    {"USSD_Request", USSD_Request},
    {"Common_CrashCRPT", Common_CrashCRPT},
};

// Only a null name comes here; an empty one counts as a name that no table has and ends in
// NotImplemented.
void NoName(gxUI* ui) { Ui_MessageBox(ui, "ОШИБКА", "ИМЯ ФУНКЦИИ НЕ ЗАДАНО", MB_OK | MB_ALARM); }

void NotImplemented(gxUI* ui, const char* name) {
    char text[256];
    Str_Format(text, sizeof text, "ФУНКЦИЯ:\n%s\nНЕ РЕАЛИЗОВАНА", name);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

bool Matches(const MenuEntry& e, const char* name) {
    // The prefix rule hangs on the table's entry, not on the name asked for: Seller_CashBox2
    // agrees in all 14 characters and runs Seller_CashBox, while Seller_Cash ends after 11 and
    // does not match.
    if (strcmp(e.name, "Seller_CashBox") == 0) return strncmp(name, e.name, kCashBoxPrefix) == 0;
    return strcmp(name, e.name) == 0;
}

// Runs the entry of the table that names the function: 1 when the table has it.
template <size_t N> bool Dispatch(const MenuEntry (&table)[N], gxUI* ui, const char* name) {
    for (const MenuEntry& e : table) {
        if (!Matches(e, name)) continue;
        // A null entry is reported here and still counts as found, so the second table is not
        // searched and the user sees one message, not two.
        if (e.run)
            e.run(ui);
        else
            NotImplemented(ui, name);
        return true;
    }
    return false;
}

} // namespace

void Menu_CallFunction(gxUI* ui, const char* name) {
    // Tested before the name, because the message about a missing name needs the UI.
    if (!ui) return;
    if (!name) return NoName(ui);
    if (!Dispatch(kFirstGroup, ui, name)) Menu_CallFunction2(ui, name);
}

void Menu_CallFunction2(gxUI* ui, const char* name) {
    if (!ui) return;
    // The same tests again, since the header offers this function to be called directly as well.
    if (!name) return NoName(ui);
    if (!Dispatch(kSecondGroup, ui, name)) NotImplemented(ui, name);
}
