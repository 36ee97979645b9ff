// The records a road leaves for the start-up to settle, known in one place, and
// the gate that every step able to remove, replace or upload them asks first.
// A road that cannot finish its money or its document leaves a record (a receipt
// whose close went unanswered, a Z report not yet in r.xml, a kept QR refund ...);
// the program goes on, and another road the menus offer must not destroy it or
// report around it. The gate refuses such a step with a message naming the record,
// or settles the record first where the controller can tell its fate now.
#pragma once

#include <stddef.h>

class gxUI;

enum PendingKind {
    PENDING_RECEIPT,     // tmp.cheque: a receipt whose close the start-up must check
    PENDING_ORDER_COPY,  // <order>.tmp: the order's copy holding the receipt's cheque
    PENDING_SHIFT_CLOSE, // tmp.close: a Z report not yet in r.xml, or of unknown outcome
    PENDING_CASH,        // tmp.cashbox: a cash in or out of unknown fate
    PENDING_REFUND,      // <order>.refund: QR refunds made without their return document
    PENDING_QR,          // <provider>_order_id: a QR payment the start-up has not settled
    PENDING_KIND_COUNT
};

enum PendingStep {
    PENDING_STEP_ZREPORT,    // the shift's close (the upload and clearing after it)
    PENDING_STEP_UPLOAD,     // a report package sent (the work folder is cleared after it)
    PENDING_STEP_RELOAD,     // the route sheet loaded anew over the work folder
    PENDING_STEP_CLEAR,      // the service's clearing of the work data or deleting of files
    PENDING_STEP_SAVE_ORDER, // an order saved in a state of the operator's (unpaid, cancelled, restored)
    PENDING_STEP_DROP_ORDER, // an order or free cheque dropped from the work folder
    PENDING_STEP_COUNT
};

struct PendingRecord {
    PendingKind kind = PENDING_RECEIPT;
    char file[256] = "";  // the record's file name, as the message names it
    char order[160] = ""; // the order it belongs to (base name), "" when none
};

// The records on disk now (work folder and data folder), at most max of them;
// the count found. Reads only: safe on any thread.
int Pending_List(PendingRecord* out, int max);
// Whether record r holds back step; order: the order the step is about (base
// name without ".xml"; null or "" for the steps of the whole work folder).
bool Pending_Holds(PendingStep step, const char* order, const PendingRecord& r);
// The first record on disk holding back step for order; false when none.
// Reads only: safe on any thread (the background upload asks it).
bool Pending_Find(PendingStep step, const char* order, PendingRecord* found = nullptr);
// The gate of a step on the application thread: a close the controller can now
// tell is settled first (tmp.close into r.xml, a cash document from the drawer);
// 0 when the step may go, -1 after a message naming the record (logged as
// "pending record <file> holds back <step>"). For PENDING_STEP_RELOAD a
// registry whose orders hold fiscal data the back office has not had refuses too.
int Pending_Ask(gxUI* ui, PendingStep step, const char* order = nullptr);
// Whether a file of the work folder is a record Order_ClearWorkDir must keep.
bool Pending_IsRecordFile(const char* name);
// The step's name in the log ("Z report", "upload" ...).
const char* Pending_StepName(PendingStep step);
