// What the fiscal storage and the controller's counters say, read through the
// command runner as records: the FN status, the number the next fiscal document
// gets, the last receipt's counter, the cash in the drawer, a document kept in
// the fiscal storage, a payment type's name. The floors above read these records;
// the packets and their field numbers stay on this floor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kfn.h"

class gxUI;

// The result of a request whose packet could not be built (a field that does not
// encode): nothing went to the controller. No result of the runner has this value.
enum { FN_NOT_BUILT = -1000 };

// The FN status answer. Texts are CP1251, "" when the answer lacks them; numbers
// 0 when missing or of another width.
struct FnStatus {
    uint8_t phase = 0;         // its low four bits are the FN's life phase (3: fiscal mode)
    uint8_t warnings = 0;      // warning flags
    char dateTime[16] = "";    // the FN's date and time, DDMMYYHHMM
    char number[24] = "";      // the FN's number
    uint32_t lastDocument = 0; // number of the last fiscal document
    char validity[16] = "";    // the FN's validity date
    char version[32] = "";     // the FN's version text
    uint8_t kind = 0;          // bit 0 set: production FN; kind >> 1: the FN's FFD code
};

// Reads the FN status (ui for the runner's wait note and boxes, or null; timeout
// in ms or a KfnTimeoutClass). 0 with the record filled; else FN_NOT_BUILT or the
// runner's result. An answered read refreshes the status cache too.
int Fn_ReadStatus(gxUI* ui, int timeout, FnStatus* status);

// The number the next fiscal document will get, the FN's last one + 1, read
// without a ui: 0 with *next set; otherwise *next is left as it was.
int Fn_NextDocument(uint32_t* next, int timeout = KFN_TIMEOUT_STATUS);

// The controller's current counters.
struct FnCounters {
    bool hasLastReceipt = false; // the answer holds the counter as a whole word
    uint16_t lastReceipt = 0;    // the counter of the last receipt
};
// 0 with the record filled, else FN_NOT_BUILT or the runner's result (FN-command
// time-out).
int Fn_ReadCounters(gxUI* ui, FnCounters* counters);

// The cash the controller counts in the drawer, read without a ui into out (at
// most size-1 characters, "" first): 0 when a sum was read; -1 when the answer
// held none; else FN_NOT_BUILT or the runner's result.
int Fn_CashInDrawer(char* out, size_t size);

// A document of the fiscal storage.
struct FnDocument {
    unsigned type = 0;       // 3 and 4 receipts, 5 a shift-close report
    char when[16] = "";      // date and time, pairs YY MM DD HH MM
    uint32_t number = 0;     // its number
    uint32_t fiscalSign = 0;
};
// Reads document number (0: the last one) without a ui: 0 with the record
// filled, else FN_NOT_BUILT or the runner's result.
int Fn_ReadDocument(uint32_t number, FnDocument* document, int timeout = KFN_TIMEOUT_STATUS);

// The name the controller keeps for payment type index (FN-command time-out,
// without a ui) into out, at most min(size, 64) - 1 characters: 0; otherwise out
// is left as it was and the result is FN_NOT_BUILT, the runner's result or -1
// (the answer holds no name).
int Fn_PaymentTypeName(unsigned char index, char* out, size_t size);
