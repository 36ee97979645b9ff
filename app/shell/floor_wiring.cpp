// Hands in the roles through which a lower floor asks something of a higher
// one, before main() and before any test runs: this file is linked whole into
// the program and into every program that links the application
// (app/CMakeLists.txt).
#include "fiscal_roles.h"
#include "ground_roles.h"

#include "background_exchanges.h"
#include "card_module.h"
#include "controller_params.h"
#include "kfn.h"
#include "mark_codes.h"
#include "marking.h"
#include "order_receipt.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "payments.h"
#include "receipt_tender.h"
#include "shift.h"
#include "tender.h"

#include <stdlib.h>

namespace {

// The screens of payments and marking that the controller's set-up offers.
class ProgramControllerScreens final : public ControllerScreens {
public:
    void OismParams(gxUI* ui, mxml_node_t* oism) override { Oism_ParamDialog(ui, oism); }
    void CardModuleSettings(gxUI* ui) override { CardModule_Settings(ui); }
};

// The roles the ground reads but the floors above play.
bool HandInGroundRoles() {
    Ground_SetRouteSheet(&Order_RouteSheetRole());
    return Ground_RolesSet();
}

bool HandInRoles() {
    static ProgramControllerScreens screens;
    Fiscal_SetScreens(&screens);
    // A missed role stops the program here rather than on its own path.
    if (!Fiscal_RolesSet()) abort();

    Shift_SetBook(Order_ShiftBook());
    // The card module and the QR providers the receipt road pays through.
    Receipt_SetTender(&Payments_Tender());
    Receipt_SetBackgroundExchanges(BackgroundExchanges_Threads());
    return true;
}

}  // namespace

// Runs before main() and before any test case.
[[maybe_unused]] static const bool roles = HandInRoles();
[[maybe_unused]] static const bool groundRoles = HandInGroundRoles();
