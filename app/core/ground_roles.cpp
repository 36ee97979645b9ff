/*
 * Keeps one pointer to a role object it never frees; Ground_SetRouteSheet must come before
 * Ground_RouteSheet, which aborts on null.
 */
#include "ground_roles.h"

#include <stdio.h>
#include <stdlib.h>

namespace {
RouteSheetState* g_routeSheet = nullptr;
} // namespace

void Ground_SetRouteSheet(RouteSheetState* role) { g_routeSheet = role; }

RouteSheetState& Ground_RouteSheet() {
    if (!g_routeSheet) {
        fprintf(stderr, "cashapp: the route sheet's state was not handed in at start-up\n");
        abort();
    }
    return *g_routeSheet;
}

bool Ground_RolesSet() { return g_routeSheet != nullptr; }
