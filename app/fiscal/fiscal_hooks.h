// What the fiscal floor still asks of the floors above it: the receipt record
// keeps tmp.cheque in the orders' work directory, the controller settings
// restore asks the OISM parameters when the controller has none, and the
// start-up menu of a terminal without a controller offers the card module's
// settings. The fiscal floor never includes a higher floor's header: it calls
// these entries, and the shell fills every one before anything runs
// (shell/floor_wiring.cpp; FiscalHooks_Complete says whether it did). The
// words the floors share are defined here.
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;

// OrderStateFlags: the bit set of an 'order' element.
enum : int {
    ORDER_REVERSE = 0x01,   // a return order from the back office
    ORDER_DONE = 0x02,      // paid sale, reversed return order, or partly returned
    ORDER_CANCELLED = 0x04, // state "cancel"
    ORDER_NOFISCAL = 0x08,  // shipped without a fiscal receipt
    ORDER_PARTREV = 0x10,   // partly returned (always with ORDER_DONE)
    ORDER_KMWARN = 0x20,    // marking warning, only when no other bit is set
};

// Modes of Order_SaveState.
enum : int {
    ORDER_SAVE = 0,
    ORDER_SAVE_CANCEL = 1,
    ORDER_SAVE_RESTORE = 2,
    ORDER_SAVE_PAID = 3,
    ORDER_SAVE_RETURNED = 4,
    ORDER_SAVE_PARTREV = 5,
    ORDER_SAVE_TEMP = 6, // the copy <order name>.tmp, kept until the order is saved again
};

struct OrderWorkState {
    char workDir[1024];   // "/data/app/MAINAPP/data/" + common/workdir; empty when not set
    char employee[32];    // the agent's code used by the exchange
    char routeSheet[32];  // the current route sheet (a list_id)
    char order[32];       // the order of a single-order load
};

// CardModule_GetState values.
enum { CARD_STATE_NONE = 0, CARD_STATE_SBER = 1, CARD_STATE_UNIPOS = 2, CARD_STATE_DISABLED = 254 };
// CardModule_Pay operations.
enum { CARD_OPER_PAY = 0, CARD_OPER_REFUND = 2 };
#define CARD_KIND_SIZE 32
#define ONLINEPAY_ID_SIZE 256

struct FiscalHooks {
    // orders: the work directory that holds tmp.cheque, set up from the settings
    OrderWorkState* (*Order_WorkState)();
    int (*Order_InitWorkDir)(gxUI* ui);
    // marking: the OISM parameters dialog
    void (*Oism_ParamDialog)(gxUI* ui, mxml_node_t* oism);
    // payments: the card module's settings screen
    void (*CardModule_Settings)(gxUI* ui);
};
extern FiscalHooks FiscalUp;
// True when every entry is filled.
bool FiscalHooks_Complete();
