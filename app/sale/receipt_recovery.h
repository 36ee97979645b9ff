// The receipt's half of the start-up recovery: the record of a receipt that a
// power loss interrupted (tmp.cheque) is settled against the fiscal storage and
// the bank, and what it came to goes back to the caller, which puts it into the
// order; copies of the last document; the OFD's network link at the start of
// work.
#pragma once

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
};
RecoveredReceipt Receipt_SettleRecord(gxUI* ui, const char* path);
// The copies of a receipt the storage holds (HELD), as its payment stage would
// have printed them after the close: each the controller's own copy, whole.
void Receipt_PrintRecoveredCopies(gxUI* ui, const RecoveredReceipt& r);

// Prints n copies of the last document (0: nothing).
void Receipt_PrintCopies(gxUI* ui, int n);
int Ofd_SelectLink(gxUI* ui);
