// The start-up recovery of an interrupted receipt or shift close: what the
// fiscal storage holds decides whether the order or registry is completed with
// the fiscal data or the card and QR payments are given back.
#include "receipt_recovery.h"

#include "barscan.h"
#include "connections.h"
#include "decimal.h"
#include "dialogs.h"
#include "event_log.h"
#include "fn_state.h"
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
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <mxml.h>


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
    FnDocument fn;
    if (Fn_ReadDocument(number, &fn) != 0) return -1;
    d->type = fn.type;
    Str_Copy(d->when, fn.when, sizeof d->when);
    d->number = fn.number;
    d->fp = fn.fiscalSign;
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
    // A QR refund in flight is the return's to keep (Receipt_KeepRefunds).
    if (line->kind != PAY_KIND_CARD) return;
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

// What the undoing of a receipt that never reached the fiscal storage did.
struct Undone {
    unsigned card = 0, online = 0, standing = 0, failed = 0;
};

// The payments of a receipt that never reached the fiscal storage, given back
// from the last to the first, each as itself. A return's QR refunds are not
// reversed: they stand and are counted.
Undone CancelPayments(gxUI* ui, ReceiptState* r) {
    Undone u;
    SettlePendingCardLine(ui, r);
    for (int i = (int)r->payCount - 1; i >= 0; i--) {
        ReceiptPayment* line = &r->payments[i];
        if (line->kind == PAY_KIND_CARD) {
            CancelCardLine(ui, r, line);
            u.card++;
        } else if (line->kind == PAY_KIND_ONLINE && r->kind == RECEIPT_SALE) {
            bool done = true;
            while (done && Receipt_OnlinePayment(ui, line, r->kind, 1) != 0)
                if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "СБОЙ ОТМЕНЫ ОНЛАЙН ОПЕРАЦИИ\n\nПОВТОРИТЬ ПОПЫТКУ?", kAsk) !=
                    MB_RESULT_OK)
                    done = false;
            done ? u.online++ : u.failed++;
        } else if (line->kind == PAY_KIND_ONLINE) {
            u.standing++;
        }
    }
    if (r->kind != RECEIPT_SALE && r->bankLine && r->bankLine <= RECEIPT_PAYMENTS && r->bankLine > r->payCount &&
        r->payments[r->bankLine - 1].kind == PAY_KIND_ONLINE)
        u.standing++;
    return u;
}

// "<work directory>/<order>.refund"; false when there is none.
bool RefundPath(const char* orderFile, char* out, size_t size) {
    char dir[1024];
    if (!orderFile || !PlainName(orderFile) || !App_WorkDir(dir, sizeof dir)) return false;
    Str_Format(out, size, "%s/%s.refund", dir, orderFile);
    return true;
}

bool ReadRecord(const char* path, ReceiptState* rec) {
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, rec, sizeof *rec);
    close(fd);
    if (n != (ssize_t)sizeof *rec) return false;
    Sanitize(rec);
    return true;
}

// A line of the kept record that is a QR refund: counted, or the one in flight.
bool KeptLine(const ReceiptState& k, unsigned i) {
    if (k.payments[i].kind != PAY_KIND_ONLINE) return false;
    return i < k.payCount || (k.bankLine && k.bankLine - 1u == i);
}

// The record's order as the caller must write it (the record in memory when no
// file was read).
RecoveredReceipt Describe(RecoveredReceipt out) {
    const ReceiptState* r = Receipt_Current();
    Str_Copy(out.orderFile, r->orderFile, sizeof out.orderFile);
    out.plainName = PlainName(out.orderFile);
    out.kind = r->kind == RECEIPT_SALE ? RECEIPT_SALE : RECEIPT_RETURN;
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
        // The day's event log holds every registered receipt: its line, unless the
        // road wrote it before it stopped (the log grew past the record's mark).
        // The mark is kept first, as the road keeps it, for a record that stays.
        if (!EventLog_GrownSince(r->eventLogMark)) {
            Sys_LogLine("Receipt_Recover: event log line of document %u written", (unsigned)r->fd);
            r->eventLogMark = EventLog_Mark();
            Receipt_SaveState(path);
            EventLog_Total(r);
        }
    } else {
        out.fate = RecoveredReceipt::NOT_HELD;
        Undone u = CancelPayments(ui, r);
        // What was done, and only that: a refund that stands is not "given back".
        Sys_LogLine("Receipt_Recover: receipt %u of order %s is not in the FN", (unsigned)r->fd, r->orderFile);
        if (u.card) Sys_LogLine("Receipt_Recover: card operations reversed: %u", u.card);
        if (u.online) Sys_LogLine("Receipt_Recover: QR payments given back: %u", u.online);
        if (u.failed) Sys_LogLine("Receipt_Recover: QR payments left unsettled by the operator: %u", u.failed);
        if (u.standing) Sys_LogLine("Receipt_Recover: QR refunds standing (not reversed): %u", u.standing);
        if (u.standing) {
            // A refund made must end in its return document: the return's record
            // is kept for the order until a return registers it.
            if (Receipt_KeepRefunds(r) == 0) {
                out.refundsKept = u.standing;
            } else {
                out.refundsNotKept = true;
                Sys_LogLine("Receipt_Recover: the QR refunds of order %s cannot be kept", r->orderFile);
            }
        }
    }
    return out;
}

int Receipt_KeepRefunds(const ReceiptState* r) {
    char path[1200];
    if (!RefundPath(r->orderFile, path, sizeof path)) return -1;
    static ReceiptState kept;
    kept = *r;
    Sanitize(&kept);
    // The refund in flight becomes a line like the others, its outcome unknown:
    // marked in the round flag's spare high bit (the flag itself is 0 or 1),
    // cleared when the line is taken.
    if (kept.bankLine && kept.bankLine - 1u == kept.payCount && kept.payCount < RECEIPT_PAYMENTS &&
        kept.payments[kept.payCount].kind == PAY_KIND_ONLINE)
        kept.payments[kept.payCount++].round |= 0x80;
    kept.bankLine = kept.bankState = 0;
    kept.bankRequest = 0;
    // Refunds kept earlier for the order stay: they come after this record's.
    static ReceiptState before;
    memset(&before, 0, sizeof before);
    if (ReadRecord(path, &before)) {
        unsigned n = kept.payCount;
        for (unsigned i = 0; i < RECEIPT_PAYMENTS; i++) {
            if (!KeptLine(before, i)) continue;
            // A refund this record holds again (a return of the kept refunds cut
            // short once more) is kept once, as this record has it.
            bool again = false;
            for (unsigned j = 0; j < n && !again; j++)
                again = KeptLine(kept, j) && !strcmp(kept.payments[j].comment, before.payments[i].comment) &&
                        !strcmp(kept.payments[j].carddata, before.payments[i].carddata);
            if (again) continue;
            if (n >= RECEIPT_PAYMENTS) return -1;
            kept.payments[n++] = before.payments[i];
        }
        kept.payCount = (uint16_t)n;
    }
    return Xml_WriteFileAtomic(path, &kept, sizeof kept, 0600) == 0 ? 0 : -1;
}

int Receipt_FindKeptRefund(const char* orderFile, const char* provider, const char* reference, const char* amount,
                           bool* used, ReceiptPayment* line, bool* made) {
    char path[1200];
    if (!RefundPath(orderFile, path, sizeof path)) return 0;
    static ReceiptState k;
    memset(&k, 0, sizeof k);
    if (!ReadRecord(path, &k)) return 0;
    for (unsigned i = 0; i < RECEIPT_PAYMENTS; i++) {
        const ReceiptPayment& p = k.payments[i];
        if (used[i] || !KeptLine(k, i) || (provider && provider[0] && strcmp(p.comment, provider) != 0) ||
            strcmp(p.carddata, reference ? reference : "") != 0 || !amount || Dec_Compare(p.amount, amount) != 0)
            continue;
        used[i] = true;
        *line = p;
        // In flight when kept: its outcome is unknown.
        *made = i < k.payCount && !(p.round & 0x80);
        line->round &= 0x7F;
        return 1;
    }
    return 0;
}

void Receipt_ConsumeRecoveredRefunds(const RecoveredReceipt& r) {
    // The settled record is still the current one.
    if (r.fate == RecoveredReceipt::HELD && r.kind == RECEIPT_RETURN)
        Receipt_ConsumeKeptRefunds(r.orderFile, Receipt_Current());
}

void Receipt_ConsumeKeptRefunds(const char* orderFile, const ReceiptState* done) {
    char path[1200];
    if (!RefundPath(orderFile, path, sizeof path)) return;
    static ReceiptState k;
    memset(&k, 0, sizeof k);
    if (!ReadRecord(path, &k)) return;
    unsigned left = 0, gone = 0;
    unsigned n = done->payCount > RECEIPT_PAYMENTS ? RECEIPT_PAYMENTS : done->payCount;
    for (unsigned i = 0; i < RECEIPT_PAYMENTS; i++) {
        if (!KeptLine(k, i)) continue;
        bool registered = false;
        for (unsigned j = 0; j < n && !registered; j++) {
            const ReceiptPayment& d = done->payments[j];
            registered = d.kind == PAY_KIND_ONLINE && !strncmp(d.comment, k.payments[i].comment, sizeof d.comment) &&
                         !strncmp(d.carddata, k.payments[i].carddata, sizeof d.carddata);
        }
        if (registered) {
            k.payments[i].kind = 0; // no longer a kept refund
            gone++;
        } else {
            left++;
        }
    }
    if (!gone) return;
    Sys_LogLine("Receipt: %u kept QR refund(s) of order %s registered, %u left", gone, orderFile, left);
    if (!left)
        OsUnlink(path);
    else
        Xml_WriteFileAtomic(path, &k, sizeof k, 0600);
}

void Receipt_TellKeptRefunds(gxUI* ui) {
    char dir[1024];
    if (!App_WorkDir(dir, sizeof dir)) return;
    DIR* d = OsOpendir(dir);
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n <= 7 || strcmp(e->d_name + n - 7, ".refund") != 0) continue;
        char order[256];
        Str_Copy(order, e->d_name, n - 7 + 1 < sizeof order ? n - 7 + 1 : sizeof order);
        Sys_LogLine("Receipt_Recover: QR refunds of order %s stand without their return document", order);
        Kfn_MessageBox(ui, "ВНИМАНИЕ",
                       (std::string("ВОЗВРАТ ") + Str_TrailingDigits(order) +
                        " НЕ ЗАВЕРШЕН!\nДЕНЬГИ ВОЗВРАЩЕНЫ ПОКУПАТЕЛЮ ОНЛАЙН,\nЧЕК ВОЗВРАТА НЕ ЗАРЕГИСТРИРОВАН.\n\n"
                        "ОФОРМИТЕ ВОЗВРАТ ЕЩЕ РАЗ:\nДЕНЬГИ ПОВТОРНО НЕ ВОЗВРАЩАЮТСЯ")
                           .c_str(),
                       MB_OK | MB_ALARM);
    }
    closedir(d);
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
