// The start-up recovery of an interrupted receipt or shift close: what the
// fiscal storage holds decides whether the order or registry is completed with
// the fiscal data or the card and QR payments are given back.
#include "receipt_recovery.h"

#include "barscan.h"
#include "connections.h"
#include "dialogs.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "pay_tables.h"
#include "payment_loops.h"
#include "receipt_record.h"
#include "receipt_tender.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mxml.h>

#include "qmcommand.h"

namespace {

const unsigned short kAsk = MB_OK | MB_CANCEL;

void Terminate(char* text, size_t size) { text[size - 1] = 0; }
#define TERMINATE(field) Terminate(field, sizeof(field))

// Every text of a record read from a file ends inside its field, and the count
// never runs past the lines.
void Sanitize(ReceiptState* r) {
    if (r->payCount > RECEIPT_PAYMENTS) r->payCount = RECEIPT_PAYMENTS;
    TERMINATE(r->serial);
    TERMINATE(r->externalid);
    TERMINATE(r->opername);
    TERMINATE(r->operInn);
    TERMINATE(r->tablenum);
    TERMINATE(r->placenum);
    TERMINATE(r->account);
    TERMINATE(r->orderFile);
    TERMINATE(r->phone);
    TERMINATE(r->email);
    TERMINATE(r->address);
    TERMINATE(r->totalgoods);
    TERMINATE(r->total);
    TERMINATE(r->topay);
    TERMINATE(r->remainder);
    TERMINATE(r->change);
    TERMINATE(r->fdt);
    for (ReceiptPayment& p : r->payments) {
        TERMINATE(p.topay);
        TERMINATE(p.amount);
        TERMINATE(p.comment);
        TERMINATE(p.rrn);
        TERMINATE(p.trx);
        TERMINATE(p.cardauth);
        TERMINATE(p.carddata);
        TERMINATE(p.barcode);
    }
}

// An order name from the file is a plain name of the work directory.
bool PlainName(const char* name) { return name[0] && !strchr(name, '/') && !strstr(name, ".."); }

} // namespace

int Receipt_ReadFnDocument(unsigned number, ReceiptFnDoc* d) {
    QMCommand c;
    if (c.CmdFNGetDoc(number, 0) <= 0) return -1;
    if (Kfn_Execute(nullptr, c, KFN_TIMEOUT_STATUS) != 0) return -1;
    char v[32] = "";
    if (c.GetFieldString(5, v, sizeof v) < 0) v[0] = 0;
    d->type = (unsigned)strtoul(v, nullptr, 16);
    if (c.GetFieldString(7, d->when, sizeof d->when) < 0) d->when[0] = 0;
    d->number = c.GetFieldHexDW(8);
    d->fp = c.GetFieldHexDW(9);
    return 0;
}

namespace {

bool AskAgain(gxUI* ui) {
    return Kfn_MessageBox(ui, "ВНИМАНИЕ", "СБОЙ ОТМЕНЫ ОПЕРАЦИИ ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?", kAsk) == MB_RESULT_OK;
}

// A card line given back as itself (its payment voided, its refund reversed).
void CancelCardLine(gxUI* ui, ReceiptState* r, ReceiptPayment* line) {
    while (Receipt_CardPayment(ui, line, r->kind, 1, nullptr) != 0)
        if (!AskAgain(ui)) break;
    Receipt_Tender().PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies, 0, 0);
}

// The card payment or refund handed to the bank and never counted. Approved, it
// is given back as a counted line. Its answer never read, the bank is asked by
// the request id it carried, unless the card module's start-up settled that
// operation already; a module that cannot look it up voids it by the line's
// data (the bank application lets the operator choose it).
void SettlePendingCardLine(gxUI* ui, ReceiptState* r) {
    if (!r->bankLine || r->bankLine > RECEIPT_PAYMENTS || r->bankLine <= r->payCount) return;
    ReceiptPayment* line = &r->payments[r->bankLine - 1];
    if (r->bankState == RECEIPT_BANK_APPROVED) {
        Sys_LogLine("Receipt_Recover: approved card line %u given back", (unsigned)r->bankLine);
        CancelCardLine(ui, r, line);
        return;
    }
    int settled = -2;
    while (r->bankRequest && (settled = Receipt_Tender().SettleRequest(ui, r->bankRequest, line->amount)) == -1)
        if (!AskAgain(ui)) break;
    Sys_LogLine("Receipt_Recover: card line %u of unknown outcome, request %08X: %d", (unsigned)r->bankLine,
                (unsigned)r->bankRequest, settled);
    if (settled == 0) Receipt_Tender().PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies, 0, 0);
    if (settled == -2) CancelCardLine(ui, r, line);
}

// The payments of a receipt that never reached the fiscal storage, given back
// from the last to the first, each as itself.
void CancelPayments(gxUI* ui, ReceiptState* r) {
    SettlePendingCardLine(ui, r);
    for (int i = (int)r->payCount - 1; i >= 0; i--) {
        ReceiptPayment* line = &r->payments[i];
        if (line->kind == PAY_KIND_CARD) {
            CancelCardLine(ui, r, line);
        } else if (line->kind == PAY_KIND_ONLINE && r->kind == 0) {
            while (Receipt_OnlinePayment(ui, line, r->kind, 1) != 0)
                if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "СБОЙ ОТМЕНЫ ОНЛАЙН ОПЕРАЦИИ\n\nПОВТОРИТЬ ПОПЫТКУ?", kAsk) !=
                    MB_RESULT_OK)
                    break;
        }
    }
}

// The record's order as the caller must write it (the record in memory when no
// file was read).
RecoveredReceipt Describe(RecoveredReceipt out) {
    const ReceiptState* r = Receipt_Current();
    Str_Copy(out.orderFile, r->orderFile, sizeof out.orderFile);
    out.plainName = PlainName(out.orderFile);
    out.kind = r->kind == 0 ? RECEIPT_SALE : RECEIPT_RETURN;
    out.partial = out.kind == RECEIPT_RETURN && r->partial != 0;
    out.copies = r->numcopy;
    out.printmode = r->printmode;
    return out;
}

} // namespace

RecoveredReceipt Receipt_SettleRecord(gxUI* ui, const char* path) {
    RecoveredReceipt out;
    int loaded = Receipt_LoadState(path);
    if (loaded == -1) return Describe(out);
    if (loaded == -2) {
        // A torn or foreign file is no record: its numbers would decide wrongly.
        Sys_LogLine("Receipt_Recover: tmp.cheque of a wrong size is not used");
        char bad[1100];
        Str_Format(bad, sizeof bad, "%s.bad", path);
        OsRename(path, bad);
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ФАЙЛ НЕЗАВЕРШЕННОГО ЧЕКА ПОВРЕЖДЕН\n\nПРОВЕРЬТЕ ПОСЛЕДНИЙ ЧЕК И ОПЛАТЫ ПО НЕМУ!",
                       MB_OK | MB_ALARM);
        return Describe(out);
    }
    ReceiptState* r = Receipt_Current();
    Sanitize(r);
    out = Describe(out);
    if (r->fd == 0) return out;
    ReceiptFnDoc last;
    while (Receipt_ReadFnDocument(0, &last) != 0) {
        if (Kfn_MessageBox(ui, "ВНИМАНИЕ",
                           "НЕ ПОЛУЧЕНА ИНФОРМАЦИЯ О ЧЕКЕ ИЗ КФН\n\nПОВТОРИТЬ ПОПЫТКУ?\n\nОТМЕНА - ПЕРЕЗАГРУЗКА",
                           kAsk) != MB_RESULT_OK) {
            OsReboot();
            out.fate = RecoveredReceipt::REBOOT;
            return out;
        }
    }
    if (last.number >= r->fd) {
        out.fate = RecoveredReceipt::HELD;
        out.doc = last;
        out.last = last.number;
        if (last.number != r->fd && Receipt_ReadFnDocument(r->fd, &out.doc) != 0)
            out.doc = ReceiptFnDoc(), out.doc.number = r->fd;
        Sys_LogLine("Receipt_Recover: document %u of order %s is in the FN", (unsigned)r->fd, r->orderFile);
    } else {
        out.fate = RecoveredReceipt::NOT_HELD;
        Sys_LogLine("Receipt_Recover: receipt %u of order %s is not in the FN, payments given back", (unsigned)r->fd,
                    r->orderFile);
        CancelPayments(ui, r);
    }
    return out;
}

void Receipt_PrintRecoveredCopies(gxUI* ui, const RecoveredReceipt& r) {
    if (r.fate != RecoveredReceipt::HELD || r.printmode == 2 || !r.doc.number) return;
    for (unsigned i = 0; i < r.copies; i++) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ЧЕК", MB_OK);
        // The library's saved copy may end where the program stopped: the
        // controller prints its own, again while that fails and the operator agrees.
        for (;;) {
            Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПЕЧАТЬ КОПИИ", MB_DRAW_ONLY);
            if (Kfn_PrintControllerCopy(r.doc.number, r.last) == 0) break;
            if (Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПРИ ПЕЧАТИ ДОКУМЕНТА\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                               MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK)
                break;
        }
    }
}

void Receipt_PrintCopies(gxUI* ui, int n) {
    for (int i = 0; i < n; i++) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ЗАБЕРИТЕ ЧЕК", MB_OK);
        Kfn_PrintCopy(ui, "ИДЕТ ПЕЧАТЬ КОПИИ");
    }
}

int Ofd_SelectLink(gxUI* ui) {
    const char* name = Settings_GetValue("shift/ofd", "name");
    return name && *name ? Conn_ConnectByName(ui, name) : -1;
}
