// The fiscal operations whose modules are not in the build yet, as the terminal
// has them without those modules: no service application and no date dialog, no
// clock from the controller, no saved controller settings and no recovery after a
// firmware update, no firmware transfer, nothing to recover, no controller
// parameters or payment rows sent from the settings. The building issues replace
// this file.
#include "connections.h"
#include "controller_params.h"
#include "controller_settings.h"
#include "dialogs.h"
#include "firmware.h"
#include "event_log.h"
#include "kfn.h"
#include "ofd.h"
#include "order_file.h"
#include "receipt_registration.h"
#include "pay_tables.h"
#include "service_mode.h"
#include "service_screens.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"

#include <stdio.h>
#include <string.h>

#include "form.h"
#include "gxui.h"
#include "multiline.h"
#include "osal.h"
#include "qmcommand.h"

int FR_InspectorService(gxUI*, int mode) {
    Sys_LogLine("FR_InspectorService: service mode %d not built", mode);
    return -1;
}

int FR_SetDateTime(gxUI*) {
    Sys_LogLine("FR_SetDateTime: date and time dialog not built");
    return -1;
}

int Kfn_SyncTerminalTime(gxUI*) { return -1; }

int Kfn_RestoreSettings(gxUI*) { return 0; }

// The controller part is not built: nothing is sent to the controller, and the
// terminal clock is set as the real function does when nothing was sent (with a
// shift open). The log line records what was asked.
int Kfn_SetDateTime(gxUI*, const char* date, const char* time) {
    unsigned day, month, year, hour, minute;
    if (!date || !time || strlen(date) != 6 || strlen(time) != 4 ||
        sscanf(date, "%2u%2u%2u", &day, &month, &year) != 3 || sscanf(time, "%2u%2u", &hour, &minute) != 2)
        return -1;
    Sys_LogLine("Kfn_SetDateTime: controller part not built; date %s time %s set on the terminal only", date, time);
    ST_TIME t;
    memset(&t, 0, sizeof t);
    t.Year = 2000 + (int)year;
    t.Month = (int)month;
    t.Day = (int)day;
    t.Hour = (int)hour;
    t.Minute = (int)minute;
    t.Second = 1;
    return OsSetTime(&t) == 0 ? 0 : -1;
}

// The controller clock cannot be read.
int Kfn_ReadDateTime(gxUI*) { return -1; }

unsigned Kfn_ClockSkewMinutes() { return 0; }


// The controller still refuses: the operator gets the reboot and service choice.
int KfnFw_RecoveryDialog(gxUI*) {
    Sys_LogLine("KfnFw_RecoveryDialog: recovery after a firmware update not built");
    return 1;
}

int KfnFw_Flash(gxUI*, const char* path, unsigned, int, char* report, unsigned reportSize) {
    Sys_LogLine("KfnFw_Flash: firmware transfer not built; %s not written", path ? path : "");
    if (report && reportSize) report[0] = 0;
    return -1;
}

// The controller keeps the parameters and payment rows it has.
void Kfn_ApplyParams(gxUI*, mxml_node_t*) {}

int Kfn_ApplyPayments(gxUI*, mxml_node_t*) { return -1; }

// Without the controller's part: the caller's text and the card line are shown
// in the template's "info" text until the operator closes it; nothing is printed.
int Service_AppendKfnInfo(gxUI* ui, const char* leading, const char* cardText, const char* templ, int) {
    if (!ui) return -1;
    gxForm* form = Ui_LoadDialog(ui, templ);
    if (!form) return -1;
    ui->Add(form);
    char text[3072];
    Str_Copy(text, leading ? leading : "", sizeof text);
    if (cardText && *cardText)
        Str_AppendFormat(text, sizeof text, "\nБ.МОД: %s", cardText);
    else
        Str_Append(text, "\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ", sizeof text);
    gxViewObject* info = form->GetByName("info");
    if (info && info->GetType() == GX_TYPE_MULTILINE) static_cast<gxMultiLine*>(info)->SetValue(text);
    form->Reset();
    ui->Show(form);
    ui->WaitEndModal();
    ui->Del(form);
    return 0;
}

// ---- the OFD exchange thread is not built: nothing runs, so nothing is stopped
// or started, and nothing is sent.

// ---- what the work modes and the order screens call of modules that other
// branches are building right now. Weak, so that the real function replaces each
// one when its module lands, whichever is merged first.
__attribute__((weak)) mxml_node_t* KfnFw_SelectFirmware(gxUI*, mxml_node_t*, const char*, const char*, const char*) {
    return nullptr;
}
__attribute__((weak)) void Common_sendLog(gxUI*) { Sys_LogLine("Common_sendLog: fiscal-log upload not built"); }
