// The documents the sale runs in the controller: a receipt's steps from its
// opening to its close or cancel, and the shift's opening. Each step builds its
// packet, runs it through the command runner (fn_state.h's FN_NOT_BUILT when the
// packet could not be built: nothing sent, nothing shown, unless said below) and
// gives what the controller answered as a record.
#pragma once

#include <stdint.h>
#include <time.h>

#include <memory>

#include "fn_state.h"

class gxUI;
class QMCommand;
struct ReceiptItemLine;
struct ReceiptState;

// A sum the controller answers (decimal text, CP1251), cut to the size here;
// given is false (and the text "") when the answer lacks it.
struct FnSum {
    bool given = false;
    char text[32] = "";
};

// Opens the receipt of the record (its kind, operator, table, place, account)
// dated t, electronic when asked, with the tax system and the tag list (FN-command
// time-out). 0 with *document the number the controller gives the document.
int FnReceipt_Open(gxUI* ui, const ReceiptState& r, const struct tm& t, bool electronic, int taxSystem,
                   const char* tags, uint32_t* document);

// A goods or service line of quantity qty (the line's unit as the controller's
// format version wants it). A packet that cannot be built is told with the
// runner's box. The line's sum and the receipt's total so far.
struct FnItemAnswer {
    FnSum lineSum;
    FnSum receiptTotal;
};
int FnReceipt_Item(gxUI* ui, const ReceiptItemLine& line, const char* qty, int timeout, FnItemAnswer* answer);

// The tax sum of the last line for tax index tax (FN-command time-out).
int FnReceipt_Tax(gxUI* ui, unsigned char tax, FnSum* sum);

// A commission line of amount on the last line (FN-command time-out): what it
// adds to the line and the receipt's total so far.
struct FnCommissionAnswer {
    FnSum lineAmount;
    FnSum receiptTotal;
};
int FnReceipt_Commission(gxUI* ui, const char* amount, FnCommissionAnswer* answer);

// A printed comment ("|" separates its lines), FN-command time-out. A packet
// that cannot be built is told with the runner's box.
int FnReceipt_Comment(gxUI* ui, const char* text);

// The subtotal line (FN-command time-out).
int FnReceipt_Subtotal(gxUI* ui);

// The receipt's total with a comment (FN-command time-out); total may be null.
int FnReceipt_Total(gxUI* ui, const char* comment, FnSum* total);

// One payment of the receipt: the controller's payment index, rounded by the
// controller when asked, the amount and its comment (FN-command time-out). The
// remainder to pay and the change.
struct FnTenderAnswer {
    FnSum remainder;
    FnSum change;
};
int FnReceipt_Tender(gxUI* ui, unsigned char index, bool rounded, const char* amount, const char* comment,
                     FnTenderAnswer* answer);

// Cancels the open document (timeout in ms or a KfnTimeoutClass).
int FnReceipt_Cancel(gxUI* ui, int timeout = KFN_TIMEOUT_FNCMD);

// The receipt's close: built first, so that a packet that cannot be built stops
// the close before the steps that must precede a sent one; sent as a document
// (paper question, document time-out).
struct FnClosed {
    uint32_t document = 0; // the number the fiscal storage gave the receipt
    char qr[256] = "";     // the fiscal storage's QR text
};
class FnReceiptClose {
public:
    FnReceiptClose();
    ~FnReceiptClose();
    bool Built() const { return built_; }
    // The runner's result (FN_NOT_BUILT when not built); on 0 *closed is filled.
    int Send(gxUI* ui, FnClosed* closed);

    FnReceiptClose(const FnReceiptClose&) = delete;
    FnReceiptClose& operator=(const FnReceiptClose&) = delete;

private:
    std::unique_ptr<QMCommand> cmd_;
    bool built_ = false;
};

// Opens the shift dated t for the cashier, with the text of the marking-key
// update (keys, "" for none), sent as a document.
int FnShift_Open(gxUI* ui, const struct tm& t, const char* cashier, const char* inn, const char* keys);
