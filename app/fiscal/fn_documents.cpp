// The sale's documents of fn_documents.h, one packet each.
#include "fn_documents.h"

#include "kfn_internal.h"
#include "receipt_record.h"

#include <string.h>

#include "qmcommand.h"

namespace {

// A sum field of the answer; "" and not given when the answer lacks it.
void Sum(QMCommand& c, unsigned field, FnSum* sum) {
    // A null sum means the caller has no use for it, so the steps below can pass their pointer on
    // without a check of their own.
    if (!sum) return;
    *sum = FnSum();
    // Only a negative result counts as missing; a result of 0 still leaves the sum given.
    sum->given = c.GetFieldString(field, sum->text, sizeof sum->text) >= 0;
    // Clears whatever the failed read may have left, so the text is empty whenever given is false.
    if (!sum->given) sum->text[0] = 0;
}

// The byte the sale always sends after the cashier's table and place.
const unsigned char kOpenByte = 1;

} // namespace

int FnReceipt_Open(gxUI* ui, const ReceiptState& r, const struct tm& t, bool electronic, int taxSystem,
                   const char* tags, uint32_t* document) {
    QMCommand c;
    // The receipt's kind and the electronic mark share one byte: kind 1 sent electronically goes
    // as 0x81.
    int built = c.CmdReceiptOpen(t, (unsigned char)(r.kind + (electronic ? 0x80 : 0)), r.opername, r.operInn,
                                 r.tablenum, r.placenum, kOpenByte, (unsigned char)taxSystem, r.account, tags);
    int result = Fn_Run(ui, c, built, KFN_TIMEOUT_FNCMD);
    // On a failure *document keeps the caller's value, so it may be read only after a result of 0.
    if (result == 0 && document) *document = c.GetFieldHexDW(5);
    return result;
}

int FnReceipt_Item(gxUI* ui, const ReceiptItemLine& line, const char* qty, int timeout, FnItemAnswer* answer) {
    QMCommand c;
    int built = c.CmdReceiptItem(line.name, line.code, line.price, qty, Unit_TextForFfd(line.ed), line.tax,
                                 line.calcmethod, line.calcobject, line.agent, line.depnum, line.depname, line.desc);
    // Built and checked here instead of through Fn_Run, because this step has to show the box
    // itself before it gives up.
    if (built <= 0) {
        Kfn_ShowPrepareError(ui, c, 0);
        return FN_NOT_BUILT;
    }
    int result = Kfn_Execute(ui, c, timeout);
    if (result == 0 && answer) {
        Sum(c, 5, &answer->lineSum);
        Sum(c, 6, &answer->receiptTotal);
    }
    return result;
}

int FnReceipt_Tax(gxUI* ui, unsigned char tax, FnSum* sum) {
    QMCommand c;
    int result = Fn_Run(ui, c, c.CmdReceiptTax(tax, nullptr), KFN_TIMEOUT_FNCMD);
    if (result == 0) Sum(c, 5, sum);
    return result;
}

int FnReceipt_Commission(gxUI* ui, const char* amount, FnCommissionAnswer* answer) {
    QMCommand c;
    // Kind 1 and "0" before the amount, no text after it: the form the sale uses.
    int result = Fn_Run(ui, c, c.CmdReceiptComission(1, "0", amount, nullptr), KFN_TIMEOUT_FNCMD);
    if (result == 0 && answer) {
        // The sums sit one field later than in the item's answer: 6 and 7 here, 5 and 6 there.
        Sum(c, 6, &answer->lineAmount);
        Sum(c, 7, &answer->receiptTotal);
    }
    return result;
}

int FnReceipt_Comment(gxUI* ui, const char* text) {
    QMCommand c;
    if (c.CmdReceiptComment(text) <= 0) {
        Kfn_ShowPrepareError(ui, c, 0);
        return FN_NOT_BUILT;
    }
    return Kfn_Execute(ui, c, KFN_TIMEOUT_FNCMD);
}

int FnReceipt_Subtotal(gxUI* ui) {
    QMCommand c;
    return Fn_Run(ui, c, c.CmdReceiptSubtotal(""), KFN_TIMEOUT_FNCMD);
}

int FnReceipt_Total(gxUI* ui, const char* comment, FnSum* total) {
    QMCommand c;
    int result = Fn_Run(ui, c, c.CmdReceiptTotal(comment), KFN_TIMEOUT_FNCMD);
    if (result == 0) Sum(c, 5, total);
    return result;
}

int FnReceipt_Tender(gxUI* ui, unsigned char index, bool rounded, const char* amount, const char* comment,
                     FnTenderAnswer* answer) {
    QMCommand c;
    // The top bit asks for rounding, so index 2 rounded goes as 0x82. The index itself must stay
    // below 0x80, or it would set that bit.
    unsigned char type = (unsigned char)(index | (rounded ? 0x80 : 0));
    int result = Fn_Run(ui, c, c.CmdReceiptTender(type, amount, "", comment), KFN_TIMEOUT_FNCMD);
    if (result == 0 && answer) {
        Sum(c, 5, &answer->remainder);
        Sum(c, 6, &answer->change);
    }
    return result;
}

int FnReceipt_Cancel(gxUI* ui, int timeout) {
    QMCommand c;
    return Fn_Run(ui, c, c.CmdReceiptCancel(), timeout);
}

// The packet built here is the very one Send runs later, so cmd_ must live unchanged between the
// two.
FnReceiptClose::FnReceiptClose() : cmd_(new QMCommand) { built_ = cmd_->CmdReceiptClose() > 0; }

// Defined here and not in the header, where QMCommand is only declared: unique_ptr needs the
// complete type to delete it.
FnReceiptClose::~FnReceiptClose() = default;

int FnReceiptClose::Send(gxUI* ui, FnClosed* closed) {
    if (!built_) return FN_NOT_BUILT;
    int result = Kfn_ExecuteDocument(ui, *cmd_, KFN_TIMEOUT_DOCUMENT);
    if (result != 0 || !closed) return result;
    // The document number is the field of exactly eight hexadecimal characters
    // (a double word, low byte first); the other one is the QR text.
    char f5[256] = "", f6[256] = "";
    if (cmd_->GetFieldString(5, f5, sizeof f5) < 0) f5[0] = 0;
    if (cmd_->GetFieldString(6, f6, sizeof f6) < 0) f6[0] = 0;
    *closed = FnClosed();
    // The length of field 5 decides the order. With "2A000000" in field 5, 8 characters, the
    // number comes from field 5 and the QR text from field 6; with a longer text in field 5 the
    // two change places.
    closed->document = cmd_->GetFieldHexDW(strlen(f5) == 8 ? 5 : 6);
    // f5, f6 and qr are all 256 bytes and zero-filled at the start, so copying the whole array
    // stays in bounds and takes the terminator along.
    memcpy(closed->qr, strlen(f5) > 8 ? f5 : f6, sizeof closed->qr);
    return 0;
}

int FnShift_Open(gxUI* ui, const struct tm& t, const char* cashier, const char* inn, const char* keys) {
    QMCommand c;
    if (c.CmdShiftOpen(t, cashier, inn, "", "", keys) <= 0) return FN_NOT_BUILT;
    return Kfn_ExecuteDocument(ui, c, KFN_TIMEOUT_DOCUMENT);
}
