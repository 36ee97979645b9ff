// Fills the hooks through which a lower floor calls a higher one and hands in
// the roles the ground reads, before main() and before any test runs: this file
// is linked whole into the program and into every program that links the
// application (app/CMakeLists.txt).
#include "fiscal_hooks.h"
#include "ground_roles.h"

#include "background_exchanges.h"
#include "card_module.h"
#include "controller_params.h"
#include "kfn.h"
#include "line_marks.h"
#include "mark_codes.h"
#include "marking.h"
#include "order_marks.h"
#include "order_receipt.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "payments.h"
#include "shift.h"

#include <stdlib.h>

namespace {

// The roles the ground reads but the floors above play.
bool HandInGroundRoles() {
    Ground_SetRouteSheet(&Order_RouteSheetRole());
    return Ground_RolesSet();
}

bool FillHooks() {
    FiscalUp.Order_WorkState = Order_WorkState;
    FiscalUp.Order_InitWorkDir = Order_InitWorkDir;
    FiscalUp.Oism_ParamDialog = Oism_ParamDialog;
    FiscalUp.CardModule_Settings = CardModule_Settings;
    // A missed entry stops the program here rather than on its own path.
    if (!FiscalHooks_Complete()) abort();

    Receipt_SetLineMarks(OrderMark_LineMarks());
    Shift_SetBook(Order_ShiftBook());
    Receipt_SetBackgroundExchanges(BackgroundExchanges_Threads());
    return true;
}

}  // namespace

// Runs before main() and before any test case.
[[maybe_unused]] static const bool filled = FillHooks();
[[maybe_unused]] static const bool groundRoles = HandInGroundRoles();
