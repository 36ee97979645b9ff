// The order the order screens have open. From its opening until the next one
// they keep here what they show of it and what its receipt needs: the name, the
// state flags it was opened with, the copies, a confirmed age, the totals and
// the buyer's contacts its receipt took at an earlier try.
// The receipt road never sees this object, only the request built from it
// (Order_ReceiptRequest); the road's own record is filled from that request.
#pragma once

#include <stdint.h>

#include "receipt_cheque.h"
#include "receipt_request.h"

struct OpenOrder {
    char name[129];              // the order file's base name, without ".xml"
    uint32_t flags;              // its OrderStateFlags as it was opened
    unsigned copies;             // copies printed after its receipt
    unsigned confirmedAge;       // the buyer's age confirmed at the opening (18), or 0
    char totalgoods[RECEIPT_SUM_SIZE];
    char total[RECEIPT_SUM_SIZE];
    char topay[RECEIPT_SUM_SIZE]; // "totalpay"
    ReceiptBuyer buyer;

    // A new order open under `name` (cut to the field) with its flags; all else
    // of the last one is forgotten.
    void Open(const char* orderName, uint32_t stateFlags);
    // The totals as texts (null: empty), each cut to its field.
    void SetTotals(const char* goods, const char* all, const char* pay);
};

// The one open order of the order screens (zero at start).
OpenOrder& Order_Opened();
