#include "fiscal_roles.h"

#include <stdio.h>
#include <stdlib.h>

namespace {
ControllerScreens* g_screens = nullptr;
} // namespace

void Fiscal_SetScreens(ControllerScreens* role) { g_screens = role; }

ControllerScreens& Fiscal_Screens() {
    if (!g_screens) {
        fprintf(stderr, "cashapp: the controller's screens of the floors above were not handed in at start-up\n");
        abort();
    }
    return *g_screens;
}

bool Fiscal_RolesSet() { return g_screens != nullptr; }
