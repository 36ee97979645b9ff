// The fiscal operations as the terminal has them while their modules are not in
// the build: no controller start-up, no clock from the controller, an unknown
// register identity, nothing to recover. The building issues replace this file.
#include <stdio.h>
#include <string.h>

#include "dialogs.h"
#include "kfn.h"
#include "receipt_recovery.h"
#include "service_screens.h"
#include "text_helpers.h"

#include "form.h"
#include "gxui.h"
#include "multiline.h"
#include "osal.h"

int Kfn_Init(gxUI*) {
    Sys_LogLine("Kfn_Init: controller start-up not built; the controller is not contacted");
    return 0;
}

int Kfn_OnStart(int value) { return value; }

int Kfn_OnExit(int value) { return value; }

int Kfn_SleepMode(gxUI*) { return 0; }

int Kfn_SyncTerminalTime(gxUI*) { return -1; }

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

const char* Kfn_GetSerialNo() { return ""; }

const char* Kfn_GetInn() { return ""; }

void Receipt_Recover(gxUI*) {}

const char* Kfn_GetSerialText() { return Kfn_GetSerialNo(); }

unsigned Kfn_GetTimeout(int timeoutClass) {
    switch (timeoutClass) {
    case -1: return 3000;
    case -2: return 5000;
    case -3: return 20000;
    case -4: return 60000;
    default: return 0;
    }
}

unsigned short Kfn_GetDynStatus() { return 0; }

unsigned short Kfn_GetWaitDocs() { return 0; }

unsigned short Kfn_GetNotifCount() { return 0; }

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
