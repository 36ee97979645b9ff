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
#include "payment_loops.h"
#include "receipt_copy.h"
#include "receipt_registration.h"
#include "pay_tables.h"
#include "receipt_recovery.h"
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

// Nothing to recover; the settings part of the step still runs, so the shift
// settings and the payment types come from the settings file.
void Receipt_Recover(gxUI*) {
    PayTypes_Reset();
    Settings_ResetShiftSettings();
    Settings_LoadShiftSettings(Settings_GetShiftSettings());
}

// ---- the OFD exchange thread is not built: nothing runs, so nothing is stopped
// or started, and nothing is sent.

// ---- the receipt copy is not built: a non-fiscal order cannot be printed.
int Receipt_PrintCopy(gxUI*, ReceiptState*, mxml_node_t*, mxml_node_t*) {
    Sys_LogLine("Receipt_PrintCopy: receipt copy not built");
    return -1;
}

// The sold item with the same id, else the same name and price.
mxml_node_t* Receipt_FindItem(mxml_node_t* cheque, mxml_node_t* item) {
    if (!cheque || !item) return nullptr;
    const char* group = mxmlGetElement(mxmlGetParent(item));
    mxml_node_t* g = group ? mxmlFindElement(cheque, cheque, group, nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
    const char* id = mxmlElementGetAttr(item, "id");
    const char* name = mxmlElementGetAttr(item, "name");
    const char* price = mxmlElementGetAttr(item, "price");
    for (mxml_node_t* it = g ? mxmlFindElement(g, g, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr; it;
         it = mxmlFindElement(it, g, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        const char* i2 = mxmlElementGetAttr(it, "id");
        if (id && i2) {
            if (!strcmp(id, i2)) return it;
            continue;
        }
        const char* n2 = mxmlElementGetAttr(it, "name");
        const char* p2 = mxmlElementGetAttr(it, "price");
        if (name && n2 && price && p2 && !strcmp(name, n2) && !strcmp(price, p2)) return it;
    }
    return nullptr;
}

// ---- the payment loops are not built. Until they are, the stage behaves as a
// cash-only register would, the least wrong stand-in: the whole sum due is
// tendered in cash (payment index 0) without a dialog, the receipt is closed,
// its fiscal data are read back into the record and the branch, and the order
// is saved in its new state. Card, QR, other payments, rounding, the time limit
// and tmp.cheque are not done here.
namespace {

int CashStage(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque, bool sale) {
    mxml_node_t* payments = mxmlFindElement(cheque, cheque, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    if (!payments) payments = mxmlNewElement(cheque, "payments");
    if (sale) {
        QMCommand total;
        if (total.CmdReceiptTotal("") <= 0 || Kfn_Execute(ui, total, KFN_TIMEOUT_FNCMD) != 0) return -1;
        char v[16] = "";
        if (total.GetFieldString(5, v, sizeof v) >= 0 && v[0]) Str_Copy(receipt->topay, v, sizeof receipt->topay);
    }
    ReceiptPayment& line = receipt->payments[0];
    memset(&line, 0, sizeof line);
    line.fnIndex = 0;
    line.kind = 1;
    Str_Copy(line.topay, receipt->topay, sizeof line.topay);
    Str_Copy(line.amount, receipt->topay, sizeof line.amount);
    QMCommand tender;
    if (tender.CmdReceiptTender(0, line.amount, "", "") <= 0 || Kfn_Execute(ui, tender, KFN_TIMEOUT_FNCMD) != 0)
        return -1;
    receipt->payCount = 1;
    char v[16] = "";
    if (tender.GetFieldString(5, v, sizeof v) >= 0) Str_Copy(receipt->remainder, v, sizeof receipt->remainder);
    if (tender.GetFieldString(6, v, sizeof v) >= 0) Str_Copy(receipt->change, v, sizeof receipt->change);
    EventLog_Payment(1, receipt, &line);
    if (Receipt_SavePayment(ui, receipt, &line, "НАЛИЧНЫЕ", payments) < 0) return -1;
    QMCommand close;
    if (close.CmdReceiptClose() <= 0 || Kfn_ExecuteDocument(ui, close, KFN_TIMEOUT_DOCUMENT) != 0) return -1;
    Receipt_ReadFnDoc(0);
    char text[32];
    mxmlElementSetAttr(cheque, "totalpay", receipt->topay);
    mxmlElementSetAttr(cheque, "total", receipt->total);
    mxmlElementSetAttr(cheque, "totalgoods", receipt->totalgoods);
    if (receipt->fd) {
        const char* fn = Kfn_GetFnNumber();
        mxmlElementSetAttr(cheque, "fn", fn ? fn : "");
        Str_Format(text, sizeof text, "%u", (unsigned)receipt->fd);
        mxmlElementSetAttr(cheque, "fd", text);
        Str_Format(text, sizeof text, "%u", (unsigned)receipt->fp);
        mxmlElementSetAttr(cheque, "fp", text);
        if (receipt->fdt[0]) mxmlElementSetAttr(cheque, "fdt", receipt->fdt);
    }
    if (receipt->externalid[0]) mxmlElementSetAttr(cheque, "externalid", receipt->externalid);
    EventLog_Total(receipt);
    int mode = sale ? ORDER_SAVE_PAID : receipt->partial ? ORDER_SAVE_PARTREV : ORDER_SAVE_RETURNED;
    Order_SaveState(ui, order, receipt->orderFile, mode);
    return 0;
}

} // namespace

int Receipt_SalePayments(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque) {
    if (!receipt || !cheque) return -1;
    return CashStage(ui, receipt, order, cheque, true);
}

int Receipt_ReturnPayments(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque,
                           mxml_node_t*) {
    if (!receipt || !cheque) return -1;
    return CashStage(ui, receipt, order, cheque, false);
}

// ---- what the work modes and the order screens call of modules that other
// branches are building right now. Weak, so that the real function replaces each
// one when its module lands, whichever is merged first.
__attribute__((weak)) int Ofd_SelectLink(gxUI* ui) {
    const char* name = Settings_GetValue("shift/ofd", "name");
    return name && *name ? Conn_ConnectByName(ui, name) : -1;
}
__attribute__((weak)) void Receipt_ChequeMenu(gxUI*, mxml_node_t*, const char*) {
    Sys_LogLine("Receipt_ChequeMenu: cheque view not built");
}

// The lookup of an order line by a cheque line (kind 0 goods, else services), as
// the receipt preparation of the marks calls it; weak like the ones above.
__attribute__((weak)) mxml_node_t* Receipt_FindItem(mxml_node_t* element, mxml_node_t* item, int kind) {
    if (!element || !item) return nullptr;
    mxml_node_t* g = mxmlFindElement(element, element, kind == 0 ? "goods" : "services", nullptr, nullptr,
                                     MXML_DESCEND_FIRST);
    const char* id = mxmlElementGetAttr(item, "id");
    const char* name = mxmlElementGetAttr(item, "name");
    const char* price = mxmlElementGetAttr(item, "price");
    for (mxml_node_t* it = g ? mxmlFindElement(g, g, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr; it;
         it = mxmlFindElement(it, g, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        const char* i2 = mxmlElementGetAttr(it, "id");
        const char* n2 = mxmlElementGetAttr(it, "name");
        const char* p2 = mxmlElementGetAttr(it, "price");
        if (id && i2 ? !strcmp(id, i2) : (name && n2 && price && p2 && !strcmp(name, n2) && !strcmp(price, p2)))
            return it;
    }
    return nullptr;
}
