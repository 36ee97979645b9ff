// The start-up recovery of an interrupted receipt or shift close: what the
// fiscal storage holds decides whether the order or registry is completed with
// the fiscal data or the card and QR payments are given back.
#include "receipt_recovery.h"
#include "fiscal_hooks.h"

#include "barscan.h"
#include "connections.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "pay_tables.h"
#include "payment_loops.h"
#include "receipt_record.h"
#include "receipt_request.h"
#include "settings.h"
#include "shared_services.h"
#include "status_line.h"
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

struct FnDoc {
    unsigned type = 0, number = 0, fp = 0;
    char when[16] = "";
};

// One document of the fiscal storage (0: the last one): 0 read, -1 the command
// could not be built or run (the caller asks again either way).
int ReadDoc(unsigned number, FnDoc* d) {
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

void SetNumber(mxml_node_t* e, const char* name, unsigned v) {
    char text[16];
    Str_Format(text, sizeof text, "%u", v);
    mxmlElementSetAttr(e, name, text);
}

void WorkFile(char* out, size_t size, const char* name) {
    Str_Format(out, size, "%s/%s", FiscalUp.Order_WorkState()->workDir, name);
}

void RecoverShiftClose() {
    char path[1100];
    WorkFile(path, sizeof path, "tmp.close");
    mxml_node_t* doc = Xml_LoadFile(path);
    if (doc) {
        mxml_node_t* files = mxmlFindElement(doc, doc, "orderfiles", nullptr, nullptr, MXML_DESCEND);
        if (!Common_ShiftIsOpen() && files) {
            FnDoc d;
            if (ReadDoc(0, &d) == 0 && d.type == 5) {
                mxmlElementSetAttr(files, "fdt", d.when);
                SetNumber(files, "fd", d.number);
                SetNumber(files, "fp", d.fp);
            }
            if (FiscalUp.Order_SaveRegistry(doc) != 0) Sys_LogLine("Receipt_Recover: registry not written from tmp.close");
        }
        mxmlDelete(doc);
    }
    OsUnlink(path);
}

// The order of the interrupted receipt for the order side, which writes it as
// the road would have: paid, returned or partly returned, as the record says.
int WriteOrder(const ReceiptState* r, mxml_node_t* order, ReceiptOrderWrite what) {
    const ReceiptOrderSide* side = FiscalUp.OrderReceiptSide;
    if (!side) return -1;
    ReceiptRequest q;
    q.order = order;
    q.source = order;
    q.orderName = r->orderFile;
    q.kind = r->kind == 0 ? RECEIPT_SALE : RECEIPT_RETURN;
    q.partial = q.kind == RECEIPT_RETURN && r->partial != 0;
    return side->Write(nullptr, q, what);
}

// The fiscal data of the receipt into the order's .tmp copy, saved as the order.
// False only when the copy is there and the order could not be written: the
// copy and the record then stay for the next start.
bool CompleteOrder(const ReceiptState* r, const FnDoc& d) {
    if (!PlainName(r->orderFile)) {
        Sys_LogLine("Receipt_Recover: order name refused, fiscal data of document %u not written", d.number);
        return true;
    }
    char name[sizeof r->orderFile + 8];
    Str_Format(name, sizeof name, "%s.tmp", r->orderFile);
    mxml_node_t* doc = FiscalUp.Order_LoadFile(nullptr, name);
    if (!doc) {
        Sys_LogLine("Receipt_Recover: no copy of order %s to put document %u into", r->orderFile, d.number);
        return true;
    }
    bool written = true;
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t* cheque = nullptr;
    for (mxml_node_t* c = order ? mxmlGetFirstChild(order) : nullptr; c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT) cheque = c;
    if (cheque) {
        mxmlElementSetAttr(cheque, "fdt", d.when);
        SetNumber(cheque, "fd", d.number);
        SetNumber(cheque, "fp", d.fp);
        const char* fn = Kfn_GetFnNumber();
        mxmlElementSetAttr(cheque, "fn", fn ? fn : "");
        written = WriteOrder(r, order, RECEIPT_WRITE_REGISTERED) == 0;
    }
    mxmlDelete(doc);
    return written;
}

bool AskAgain(gxUI* ui) {
    return Kfn_MessageBox(ui, "ВНИМАНИЕ", "СБОЙ ОТМЕНЫ ОПЕРАЦИИ ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?", kAsk) == MB_RESULT_OK;
}

// A card line given back as itself (its payment voided, its refund reversed).
void CancelCardLine(gxUI* ui, ReceiptState* r, ReceiptPayment* line) {
    while (Receipt_CardPayment(ui, line, r->kind, 1, nullptr) != 0)
        if (!AskAgain(ui)) break;
    FiscalUp.CardModule_PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies, 0, 0);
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
    while (r->bankRequest && FiscalUp.CardModule_SettleRequest &&
           (settled = FiscalUp.CardModule_SettleRequest(ui, r->bankRequest, line->amount)) == -1)
        if (!AskAgain(ui)) break;
    Sys_LogLine("Receipt_Recover: card line %u of unknown outcome, request %08X: %d", (unsigned)r->bankLine,
                (unsigned)r->bankRequest, settled);
    if (settled == 0) FiscalUp.CardModule_PrintSlip(ui, Settings_GetShiftSettings()->bankrevcopies, 0, 0);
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

// No registry entry may name an order file that is not there. A free cheque is
// listed as it is made, before its file exists: a cheque broken off before it
// was saved (the program killed in its payment, or its .tmp copy removed above
// for a receipt that never reached the fiscal storage) leaves an entry of its
// own, which goes, as does the entry of the interrupted receipt's order (named,
// of either kind) when its file is gone. An entry whose order still has its
// .tmp copy (the items of a receipt the recovery could not settle) stays, and so
// does the entry of a receipt the fiscal storage holds (held): the back office
// must learn of that sale even when its order file could not be made.
bool EntryFileMissing(const char* name) {
    char path[1280];
    if (FiscalUp.OrderStore_Path(path, sizeof path, name, "") != 0) return false;
    struct stat st;
    if (OsStat(path, &st) == 0) return false;
    char order[1280];
    Str_Copy(order, FiscalUp.OrderStore_BaseName(name), sizeof order);
    size_t n = strlen(order);
    if (n > 4 && !strcmp(order + n - 4, ".xml")) order[n - 4] = 0;
    return FiscalUp.OrderStore_Path(path, sizeof path, order, ".tmp") != 0 || OsStat(path, &st) != 0;
}

void DropEntriesWithoutFiles(const char* orderFile, bool held) {
    char own[sizeof(((ReceiptState*)nullptr)->orderFile) + 8] = "";
    if (orderFile && PlainName(orderFile)) Str_Format(own, sizeof own, "%s.xml", orderFile);
    mxml_node_t* registry = FiscalUp.Order_LoadRegistry(nullptr);
    mxml_node_t* files = registry ? Xml_FindPath(registry, "orderfiles") : nullptr;
    int dropped = 0;
    for (const char* kind : {"userfile", "file"}) {
        for (mxml_node_t* e = FiscalUp.OrderStore_FirstChild(files, kind); e;) {
            mxml_node_t* next = FiscalUp.OrderStore_NextSibling(e, kind);
            const char* n = Xml_Attr(e, "name");
            bool mine = n && own[0] && !strcmp(FiscalUp.OrderStore_BaseName(n), own);
            if (mine && held) {
                if (EntryFileMissing(n))
                    Sys_LogLine("Receipt_Recover: registry entry of %s kept without its file: its receipt is in the FN",
                                n);
            } else if (n && (mine || !strcmp(kind, "userfile")) && EntryFileMissing(n)) {
                Sys_LogLine("Receipt_Recover: registry entry of %s dropped, the file is gone", n);
                mxmlDelete(e);
                dropped++;
            }
            e = next;
        }
    }
    if (dropped && FiscalUp.Order_SaveRegistry(registry) != 0) Sys_LogLine("Receipt_Recover: registry not written");
    mxmlDelete(registry);
}

// false: the operator chose the reboot (on the host the call returns). *keep: the
// record stays for the next start; *held: the fiscal storage holds the receipt.
bool RecoverReceipt(gxUI* ui, const char* path, bool* keep, bool* held) {
    int loaded = Receipt_LoadState(path);
    if (loaded == -1) return true;
    if (loaded == -2) {
        // A torn or foreign file is no record: its numbers would decide wrongly.
        Sys_LogLine("Receipt_Recover: tmp.cheque of a wrong size is not used");
        char bad[1100];
        Str_Format(bad, sizeof bad, "%s.bad", path);
        OsRename(path, bad);
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ФАЙЛ НЕЗАВЕРШЕННОГО ЧЕКА ПОВРЕЖДЕН\n\nПРОВЕРЬТЕ ПОСЛЕДНИЙ ЧЕК И ОПЛАТЫ ПО НЕМУ!",
                       MB_OK | MB_ALARM);
        return true;
    }
    ReceiptState* r = Receipt_Current();
    Sanitize(r);
    if (r->fd == 0) return true;
    FnDoc last;
    while (ReadDoc(0, &last) != 0) {
        if (Kfn_MessageBox(ui, "ВНИМАНИЕ",
                           "НЕ ПОЛУЧЕНА ИНФОРМАЦИЯ О ЧЕКЕ ИЗ КФН\n\nПОВТОРИТЬ ПОПЫТКУ?\n\nОТМЕНА - ПЕРЕЗАГРУЗКА",
                           kAsk) != MB_RESULT_OK) {
            OsReboot();
            return false;
        }
    }
    *held = last.number >= r->fd;
    bool written = true;
    if (*held) {
        FnDoc d = last;
        if (last.number != r->fd && ReadDoc(r->fd, &d) != 0) d = FnDoc(), d.number = r->fd;
        Sys_LogLine("Receipt_Recover: document %u of order %s is in the FN", (unsigned)r->fd, r->orderFile);
        written = CompleteOrder(r, d);
    } else {
        Sys_LogLine("Receipt_Recover: receipt %u of order %s is not in the FN, payments given back", (unsigned)r->fd,
                    r->orderFile);
        CancelPayments(ui, r);
    }
    if (FiscalUp.Egais_SettlePending) FiscalUp.Egais_SettlePending(ui, *held ? 1 : 0);
    if (!written) {
        // The next start tries again with the same record and copy; no new receipt
        // is opened meanwhile (the record is still pending).
        *keep = true;
        Kfn_MessageBox(ui, "ОШИБКА",
                       "НЕТ МЕСТА ДЛЯ ФАЙЛА ЗНД!\n\nОСВОБОДИТЕ МЕСТО И ПЕРЕЗАГРУЗИТЕ", MB_OK | MB_ALARM);
        return true;
    }
    if (PlainName(r->orderFile)) WriteOrder(r, nullptr, RECEIPT_WRITE_COPY_DONE);
    return true;
}

} // namespace

void Receipt_Recover(gxUI* ui) {
    PayTypes_Reset();
    Settings_ResetShiftSettings();
    const ShiftSettings* s = Settings_GetShiftSettings();
    Settings_LoadShiftSettings(Settings_GetShiftSettings());
    if (s->usebarscan && BarScan_Detect()) BarScan_StartThread();

    FiscalUp.Order_SetRegistry(nullptr);
    if (FiscalUp.Order_InitWorkDir(nullptr) != 0) return;
    RecoverShiftClose();
    Status_ShowShiftState(ui);

    const char* path = Receipt_StateFile();
    if (!path[0]) return;
    char copy[1100];
    Str_Copy(copy, path, sizeof copy);
    bool keep = false, held = false;
    if (!RecoverReceipt(ui, copy, &keep, &held)) return;
    if (!keep) OsUnlink(copy);
    DropEntriesWithoutFiles(Receipt_Current()->orderFile, held);
    Status_ShowShiftState(ui);
}

bool Receipt_RecoveryPending() { return FiscalUp.Order_InitWorkDir(nullptr) == 0 && Receipt_PendingRecord(); }

int Receipt_DumpState(const char* path) { return Receipt_SaveState(path); }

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
