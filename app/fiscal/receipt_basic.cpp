// The current receipt record as the shift and cash documents use it: reset for a
// new document and the fiscal data of the last document. The receipt road adds its
// own fields to the same record.
#include "receipt_record.h"

#include "kfn.h"
#include "qmcommand.h"
#include "shift.h"
#include "text_helpers.h"
#include "users.h"

#include <string.h>

namespace {
ReceiptState g_receipt;
} // namespace

ReceiptState* Receipt_Current() { return &g_receipt; }

void Receipt_Reset() {
    memset(&g_receipt, 0, sizeof g_receipt);
    g_receipt.shift = static_cast<uint16_t>(Shift_GetLastNumber() + 1);
    Str_Copy(g_receipt.serial, Kfn_GetSerialText(), sizeof g_receipt.serial);
    Str_Copy(g_receipt.opername, User_GetDisplayName(), sizeof g_receipt.opername);
    Str_Copy(g_receipt.operInn, User_GetInn(), sizeof g_receipt.operInn);
}

int Receipt_ReadFnDoc(gxUI* ui, ReceiptState* receipt, unsigned docNo) {
    if (!receipt) return -1;
    if (docNo == 0) {
        QMCommand status;
        if (status.CmdFNGetStatus() < 0) return -1;
        int r = Kfn_Execute(ui, status, KFN_TIMEOUT_STATUS);
        if (r != 0) return r;
        docNo = status.GetFieldHexDW(12);
    }
    receipt->fd = docNo;
    QMCommand doc;
    if (doc.CmdFNGetDoc(docNo, 0) < 0) return -1;
    int r = Kfn_Execute(ui, doc, KFN_TIMEOUT_FNCMD);
    if (r != 0) return r;
    char when[13] = "";
    doc.GetFieldString(7, when, sizeof when);
    Str_Copy(receipt->fdt, when, sizeof receipt->fdt);
    receipt->fp = doc.GetFieldHexDW(9);
    return 0;
}
