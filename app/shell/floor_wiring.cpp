// Hands in the roles through which a lower floor asks something of a higher
// one, before main() and before any test runs: this file is linked whole into
// the program and into every program that links the application
// (app/CMakeLists.txt).
#include "floor_wiring.h"

#include "fiscal_roles.h"

#include "payments.h"
#include "marking.h"

#include <stdio.h>
#include <stdlib.h>

bool Floor_RolesHandedIn() { return Fiscal_RolesHandedIn(); }

namespace {

bool HandInRoles() {
    // Each played on the floor of the screen it opens.
    Fiscal_NoControllerMenu.HandIn(&CardModule_NoControllerMenu());
    Fiscal_OismQuestion.HandIn(&Oism_Question());

    // A missed role stops the program here rather than on its own path.
    if (!Floor_RolesHandedIn()) {
        fprintf(stderr, "cashapp: a role of the floors below was not handed in\n");
        abort();
    }
    return true;
}

// Runs before main() and before any test case.
[[maybe_unused]] const bool g_roles = HandInRoles();

}  // namespace
