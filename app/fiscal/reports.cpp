/*
 * Asks the operator for the bounds of a journal printout, builds the matching controller command
 * and runs it; the X report and the journal's erasure need no such input. The journal printouts go
 * through AskDialog, which copies the confirmed texts out of the form, and then RunPrintout, which
 * shows a build error or executes the command. A cancelled dialog ends the request before a
 * printout is built. Commands live on the stack of the function that runs them, so nothing is kept
 * between reports.
 */
#include "reports.h"

#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "qmcommand.h"
#include "text_helpers.h"

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "ui_kit.h"

#include <stdlib.h>

namespace {

const char kShiftNumDialog[] = "parvela_dlg_ej_shift_num.xml";

// One input of a dialog: the name finds it in the form, the preset goes in before the dialog is
// shown, and the value comes back.
struct DialogInput {
    const char* name;
    const char* preset; // null: none
    char value[32];     // what the operator confirmed
};

// Null when the template has no such object or it is not an input; AskDialog then returns an empty
// text for it.
gxInput* FindInput(gxForm* form, const char* name) {
    gxViewObject* o = form->GetByName(name);
    return o && o->GetType() == GX_TYPE_INPUT ? static_cast<gxInput*>(o) : nullptr;
}

// Shows the dialog of the template with its presets; true when the operator
// confirmed it, with the inputs' texts copied. The form is deleted before the
// report runs, so the wait form is the only one on the screen.
bool AskDialog(gxUI* ui, const char* templ, DialogInput* inputs, int count, const char* header) {
    gxForm* form = Ui_LoadDialog(ui, templ);
    if (!form) return false;
    // Four slots, while the later loops run to count: a dialog with more inputs needs a larger
    // array.
    gxInput* fields[4] = {};
    for (int i = 0; i < count && i < 4; i++) fields[i] = FindInput(form, inputs[i].name);
    ui->Add(form);
    form->Reset();
    if (header) form->SetHeaderText(header);
    for (int i = 0; i < count; i++) {
        inputs[i].value[0] = 0;
        if (fields[i] && inputs[i].preset) fields[i]->SetValue(inputs[i].preset);
    }
    bool confirmed = Ui_RunModal(ui, form, nullptr, 0) == UI_STATE_OK;
    // The texts are copied before the form is deleted, since GetValue returns a pointer into it.
    // After a cancel the values stay empty.
    for (int i = 0; confirmed && i < count; i++) {
        const char* v = fields[i] ? fields[i]->GetValue() : nullptr;
        Str_Copy(inputs[i].value, v ? v : "", sizeof inputs[i].value);
    }
    ui->Del(form);
    return confirmed;
}

// Runs a built journal printout behind the cancellable wait form.
void RunPrintout(gxUI* ui, QMCommand& cmd, int build) {
    // A negative build result means there is no command to send, so the error is shown in place of
    // the wait form.
    if (build < 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return;
    }
    Kfn_ExecuteModal(ui, cmd, 1);
}

void ShiftNumberReport(gxUI* ui, bool closeReport) {
    DialogInput in[] = {{"num", nullptr, ""}};
    if (!AskDialog(ui, kShiftNumDialog, in, 1, closeReport ? "ОТЧЕТ ЗАКР.СМЕНЫ" : nullptr)) return;
    // An empty text gives 0, which goes to the controller as it is; unlike in EJ_NoDoc, 0 is not
    // replaced here.
    unsigned short number = static_cast<unsigned short>(atoi(in[0].value));
    QMCommand cmd;
    int build = closeReport ? cmd.CmdEJShiftCloseReport(number) : cmd.CmdEJPrint(number);
    RunPrintout(ui, cmd, build);
}

// Returns 0 when the journal was erased; EJ_Clear offers a repeat on any other result, a failed
// build included.
int Erase(gxUI* ui) {
    QMCommand cmd;
    int build = cmd.CmdEJErase();
    if (build < 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return -1;
    }
    return Kfn_Execute(ui, cmd, KFN_TIMEOUT_FNCMD);
}

} // namespace

void Reports_XReport(gxUI* ui) {
    Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПЕЧАТЬ\nX-ОТЧЕТА", MB_DRAW_ONLY);
    QMCommand cmd;
    int build = cmd.CmdShiftReport();
    if (build < 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return;
    }
    // The last argument is 0, where RunPrintout passes 1 for its cancellable form.
    Kfn_ExecuteModal(ui, cmd, 0);
}

void EJ_ShiftReport(gxUI* ui) { ShiftNumberReport(ui, false); }

void EJ_ShiftCloseReport(gxUI* ui) { ShiftNumberReport(ui, true); }

void EJ_NoDoc(gxUI* ui) {
    DialogInput in[] = {{"doc", nullptr, ""}, {"over", nullptr, ""}};
    if (!AskDialog(ui, "parvela_dlg_ej_no_doc.xml", in, 2, nullptr)) return;
    unsigned short doc = static_cast<unsigned short>(atoi(in[0].value));
    unsigned char over = static_cast<unsigned char>(atoi(in[1].value));
    if (doc == 0) {
        // 0 asks for the last document of the fiscal storage.
        QMCommand counters;
        if (counters.CmdGetCurCounters() >= 0 && Kfn_Execute(ui, counters, KFN_TIMEOUT_FNCMD) == 0)
            doc = counters.GetFieldHexW(5);
    }
    // Still 0 when the counters could not be read or hold no document: there is nothing to print.
    if (doc == 0) return;
    QMCommand cmd;
    RunPrintout(ui, cmd, cmd.CmdEJNoDoc(doc, over));
}

void EJ_NoReport(gxUI* ui) {
    DialogInput in[] = {{"from", "1", ""}, {"to", "100", ""}, {"over", nullptr, ""}};
    if (!AskDialog(ui, "parvela_dlg_ej_no_report.xml", in, 3, nullptr)) return;
    QMCommand cmd;
    RunPrintout(ui, cmd,
                cmd.CmdEJNoReport(static_cast<unsigned short>(atoi(in[0].value)),
                                  static_cast<unsigned short>(atoi(in[1].value)),
                                  static_cast<unsigned char>(atoi(in[2].value))));
}

void EJ_TimeReport(gxUI* ui) {
    LocalTime now;
    Sys_GetTime(&now);
    char date[16], to[16];
    // The presets cover today from 08:00 until now: on 5 March 2024 at 14:07 the date is "050324"
    // and the end "1407".
    Str_Format(date, sizeof date, "%02u%02u%02u", (unsigned)now.day, (unsigned)now.month, (unsigned)(now.year % 100));
    Str_Format(to, sizeof to, "%02u%02u", (unsigned)now.hour, (unsigned)now.minute);
    DialogInput in[] = {{"date", date, ""}, {"from", "0800", ""}, {"to", to, ""}};
    if (!AskDialog(ui, "parvela_dlg_ej_time_report.xml", in, 3, nullptr)) return;
    QMCommand cmd;
    // The command takes the start, the end and then the date, while the dialog lists the date
    // first.
    RunPrintout(ui, cmd, cmd.CmdEJTimeReport(in[1].value, in[2].value, in[0].value));
}

void EJ_Clear(gxUI* ui) {
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ",
                       "ПОСЛЕ СТИРАНИЯ, ИНФОРМАЦИЯ ЭЛЕКТРОННОГО ЖУРНАЛА БУДЕТ НЕДОСТУПНА! РЕКОМЕНДУЕТСЯ "
                       "РАСПЕЧАТАТЬ КОНТРОЛЬНУЮ ЛЕНТУ!\n\nВСЕРАВНО СТЕРЕТЬ ЖУРНАЛ?",
                       MB_OK | MB_CANCEL) != MB_RESULT_OK)
        return;
    // A failed erasure can be repeated once, after a second confirmation; the result of that
    // repeat is not examined.
    if (Erase(ui) == 0) return;
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ",
                       "ПОСЛЕ СТИРАНИЯ, ИНФОРМАЦИЯ ЭЛЕКТРОННОГО ЖУРНАЛА БУДЕТ НЕДОСТУПНА!\n\nПОВТОРИТЬ КОМАНДУ "
                       "СТИРАНИЯ ЖУРНАЛА?",
                       MB_OK | MB_CANCEL) == MB_RESULT_OK)
        Erase(ui);
}
