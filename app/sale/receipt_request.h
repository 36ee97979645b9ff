// The seam between an order and its receipt. The order screens hand the receipt
// road a request with everything it needs of the order and get the outcome back;
// where the road must act on the order while it runs (refuse a source with lines
// to cancel, write the order around the close) it calls the order side named in
// the request. The receipt record (receipt_record.h) stays the road's own state,
// written from the request, for the start-up recovery that reads tmp.cheque.
#pragma once

#include <mxml.h>
#include <stdint.h>
#include <time.h>

#include "order_views.h"

class gxUI;
struct ReceiptRequest;

// The writes of the order the road asks for, at the moment they are due.
enum ReceiptOrderWrite {
    RECEIPT_WRITE_COPY,       // the order with the new cheque before the close: the .tmp copy
    RECEIPT_WRITE_REGISTERED, // the receipt is registered (or the non-fiscal order printed)
    RECEIPT_WRITE_COPY_DONE,  // the order is written: its .tmp copy is removed
};

// What the road asks of the order's side. Every entry is called in the
// application thread, on the road's own time.
struct ReceiptOrderSide {
    // True when the source still holds a line the back office asked to cancel
    // (the agent has been told): the receipt is refused.
    bool (*HoldsLinesToCancel)(gxUI* ui, mxml_node_t* source);
    // Writes the request's order (or removes its copy) as the moment asks: 0
    // done, -1 not.
    int (*Write)(gxUI* ui, const ReceiptRequest& request, ReceiptOrderWrite what);
    // The shift's opening (shift.h) on the order's registry: whether a new shift
    // may open (false while the last shift's close is not yet written into it;
    // the operator is told why), and the opened shift noted (its state, date and
    // time, and its number).
    bool (*MayOpenShift)(gxUI* ui);
    void (*ShiftOpened)(gxUI* ui, const struct tm& when);
};

// The buyer's contacts between the tries of one order's receipt: the road starts
// the contact dialog from them and leaves there what the dialog took, so that a
// receipt tried again offers what the buyer already gave (CP1251 texts).
struct ReceiptBuyer {
    char phone[17];
    char email[65];
    char address[257];
};

struct ReceiptRequest {
    mxml_node_t* order = nullptr;
    // The order itself (sale), the sold cheque (full return) or a return draft
    // (partial return).
    mxml_node_t* source = nullptr;
    const char* orderName = ""; // the order file's base name, without ".xml"
    ReceiptKind kind = RECEIPT_SALE;
    bool partial = false;       // a partial return
    unsigned copies = 0;        // copies printed after the receipt
    mxml_node_t* registry = nullptr; // the order registry, for the shift's time limit
    const ReceiptOrderSide* side = nullptr;
    ReceiptBuyer* buyer = nullptr;    // null: the contacts start empty
};

// How a receipt ends: the one vocabulary of the receipt road and its stages.
enum class ReceiptEnd {
    Closed,       // registered and paid (or the non-fiscal order printed)
    NotClosed,    // begun and given up: nothing registered, its payments given back
    CloseUnknown, // the close went out and its fate is not known: the start-up
                  // recovery finishes or undoes the receipt (nothing is cancelled)
    Refused,      // never begun: a check, the terminal or the operator stopped it
};

struct ReceiptOutcome {
    ReceiptEnd end = ReceiptEnd::Refused;
    bool Registered() const { return end == ReceiptEnd::Closed; }
};

// The receipt road of a sale or a full return.
ReceiptOutcome Receipt_Run(gxUI* ui, const ReceiptRequest& request);
