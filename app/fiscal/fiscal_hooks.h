// What the fiscal floor still asks of the floors above it: the receipt record
// keeps tmp.cheque in the orders' work directory, the controller settings
// restore asks the OISM parameters when the controller has none, and the
// start-up menu of a terminal without a controller offers the card module's
// settings. The fiscal floor never includes a higher floor's header: it calls
// these entries, and the shell fills every one before anything runs
// (shell/floor_wiring.cpp; FiscalHooks_Complete says whether it did).
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;

struct FiscalHooks {
    // orders: the work directory that holds tmp.cheque ("" when not set), set up
    // from the settings
    const char* (*Order_WorkDir)();
    int (*Order_InitWorkDir)(gxUI* ui);
    // marking: the OISM parameters dialog
    void (*Oism_ParamDialog)(gxUI* ui, mxml_node_t* oism);
    // payments: the card module's settings screen
    void (*CardModule_Settings)(gxUI* ui);
};
extern FiscalHooks FiscalUp;
// True when every entry is filled.
bool FiscalHooks_Complete();
