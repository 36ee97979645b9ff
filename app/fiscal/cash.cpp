#include "cash.h"

#include "decimal.h"
#include "dialogs.h"
#include "event_log.h"
#include "kfn.h"
#include "message_box.h"
#include "qmcommand.h"
#include "receipt_record.h"
#include "shared_services.h"
#include "text_helpers.h"
#include "ui_kit.h"

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "menubox.h"
#include "static.h"

namespace {

char g_amount[64];

gxViewObject* Named(gxForm* form, const char* name, int type) {
    gxViewObject* o = form->GetByName(name);
    return o && o->GetType() == type ? o : nullptr;
}

// The cash the controller counts in the drawer into the static text; on failure
// the text stays as it was.
void ShowDrawer(gxForm* form) {
    gxStatic* text = static_cast<gxStatic*>(Named(form, "stsumm", GX_TYPE_STATIC));
    QMCommand cmd;
    if (cmd.CmdGetReportExt() < 0 || Kfn_Execute(nullptr, cmd, KFN_TIMEOUT_FNCMD) != 0) return;
    char cash[21] = "";
    cmd.GetFieldString(13, cash, sizeof cash);
    if (text) text->SetText(cash);
}

} // namespace

void Seller_CashBox(gxUI* ui) {
    if (!ui) return;
    gxForm* form = Ui_LoadDialog(ui, "common_menu_cashbox.xml");
    if (!form) return;
    gxMenuBox* menu = static_cast<gxMenuBox*>(Named(form, "menu", GX_TYPE_MENUBOX));
    if (!menu || !Named(form, "stsumm", GX_TYPE_STATIC)) {
        delete form;
        return;
    }
    ui->Add(form);
    for (;;) {
        ShowDrawer(form);
        if (Ui_RunModal(ui, form) == UI_STATE_ESCAPE) break;
        unsigned short item = menu->GetSelected();
        if (item == 1) CashBox_Run(ui, CASHBOX_IN);
        else if (item == 2) CashBox_Run(ui, CASHBOX_OUT);
    }
    ui->Del(form);
}

const char* CashBox_AmountDialog(gxUI* ui, int operation) {
    Str_Copy(g_amount, "0.00", sizeof g_amount);
    if (!ui) return nullptr;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_cashbox_oper.xml");
    if (!form) return nullptr;
    gxInput* sum = static_cast<gxInput*>(Named(form, "sum", GX_TYPE_INPUT));
    ui->Add(form);
    form->SetHeaderText(operation == CASHBOX_OUT ? "ВЫПЛАТА" : "ВНЕСЕНИЕ");
    ShowDrawer(form);
    const char* result = nullptr;
    for (;;) {
        form->Reset();
        if (sum) sum->SetValue("");
        if (Ui_RunModal(ui, form, nullptr, 0) != UI_STATE_OK) break;
        const char* typed = sum ? sum->GetValue() : nullptr;
        Str_Copy(g_amount, typed ? typed : "", sizeof g_amount);
        Dec_DigitsOnly(g_amount);
        if (Dec_InsertPoint(g_amount, 2, sizeof g_amount) < 0 || Dec_IsZero(g_amount)) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "ВВЕДЕННАЯ СУММА НЕ МОЖЕТ БЫТЬ НУЛЕВОЙ\n\nВВЕДИТЕ СУММУ ЕЩЕ РАЗ", MB_OK);
            continue;
        }
        if (Kfn_CheckPrinter(ui) != 0) continue;
        result = g_amount;
        break;
    }
    ui->Del(form);
    return result;
}

int CashBox_Operation(gxUI* ui, int operation, const char* amount) {
    if (!amount) return -1;
    Receipt_Reset();
    ReceiptState* rec = Receipt_Current();
    rec->kind = static_cast<uint8_t>(operation);
    Str_Copy(rec->topay, amount, sizeof rec->topay);
    QMCommand cmd;
    int build = operation == CASHBOX_OUT ? cmd.CmdFromCash(rec->topay, rec->opername)
                                         : cmd.CmdToCash(rec->topay, rec->opername);
    if (build < 0) {
        Kfn_ShowPrepareError(ui, cmd, build);
        return -1;
    }
    Common_SetFiscalFlag();
    int r = Kfn_ExecuteDocument(ui, cmd, KFN_TIMEOUT_DOCUMENT);
    if (r == 0) {
        EventLog_CashBox(rec);
        Kfn_CheckPrintResult(ui, 0, 0);
    }
    Common_ClearFiscalFlag();
    return r;
}

int CashBox_Run(gxUI* ui, int operation) {
    const char* amount = CashBox_AmountDialog(ui, operation);
    if (!amount) return -1;
    return CashBox_Operation(ui, operation, amount);
}
