// The receipt's half of the start-up recovery: the record of a receipt that a
// power loss interrupted (tmp.cheque) is settled against the fiscal storage and
// the bank, and what it came to goes back to the caller, which puts it into the
// order; copies of the last document; the OFD's network link at the start of
// work.
#pragma once

#include "receipt_record.h"
#include "receipt_request.h"

class gxUI;

// One document of the fiscal storage.
struct ReceiptFnDoc {
    unsigned type = 0, number = 0, fp = 0;
    char when[16] = "";
};
// Reads document number (0: the last one): 0 read, -1 the command could not be
// built or run (the caller asks again either way).
int Receipt_ReadFnDocument(unsigned number, ReceiptFnDoc* doc);

// What the record of an interrupted receipt came to.
struct RecoveredReceipt {
    enum Fate {
        NONE,     // no record, a torn one (renamed to .bad) or no receipt opened
        REBOOT,   // the storage did not answer and the operator chose the reboot
        HELD,     // the storage holds the receipt: doc is its document
        NOT_HELD, // it never reached the storage: its payments were given back
    } fate = NONE;
    ReceiptFnDoc doc;
    char orderFile[129] = ""; // the record's order, as read (ReceiptState::orderFile)
    bool plainName = false;  // orderFile is a plain name of the work directory
    ReceiptKind kind = RECEIPT_SALE;
    bool partial = false;
    unsigned copies = 0;    // the copies the payment stage would have printed
    unsigned printmode = 0; // 2: electronic, no paper
    unsigned last = 0;      // HELD: the fiscal storage's last document
    // NOT_HELD return: its QR refunds stand (they are not reversed); they were
    // kept for the return's document (Receipt_KeepRefunds), or could not be.
    unsigned refundsKept = 0;
    bool refundsNotKept = false;
};
RecoveredReceipt Receipt_SettleRecord(gxUI* ui, const char* path);
// The copies of a receipt the storage holds (HELD), as its payment stage would
// have printed them after the close: each the controller's own copy, whole.
void Receipt_PrintRecoveredCopies(gxUI* ui, const RecoveredReceipt& r);

// QR refunds of a return that never reached the fiscal storage stand: they are
// kept, per order, in "<order>.refund" of the work directory (the raw record of
// that return) until a return of the order registers them, and the operator is
// told at every start meanwhile. Its lines that are not QR refunds are of no use.
// Keeps the refund lines of r (counted ones, and the one handed to the provider
// whose answer was never read): 0 (also when there are none), -1 not written.
int Receipt_KeepRefunds(const ReceiptState* r);
// The kept refund of the order that matches a sold QR payment (provider, payment
// reference, amount): 1 with its line in *line (its references as the provider
// gave them) and whether its outcome is known (*made: false when its answer was
// never read, so the provider must be asked again), 0 none. used marks lines
// taken already (RECEIPT_PAYMENTS entries).
int Receipt_FindKeptRefund(const char* orderFile, const char* provider, const char* reference, const char* amount,
                           bool* used, ReceiptPayment* line, bool* made);
// The kept refunds of the order that the registered return `done` holds go; the
// file goes with the last.
void Receipt_ConsumeKeptRefunds(const char* orderFile, const ReceiptState* done);
// The same for a settled record: a return the storage holds (HELD) registered
// the refunds kept for its order.
void Receipt_ConsumeRecoveredRefunds(const RecoveredReceipt& r);
// The operator is told of every kept refund: one box each.
void Receipt_TellKeptRefunds(gxUI* ui);

// Prints n copies of the last document (0: nothing).
void Receipt_PrintCopies(gxUI* ui, int n);
int Ofd_SelectLink(gxUI* ui);
