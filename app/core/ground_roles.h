// What the ground reads but a higher floor keeps, as roles handed in at start-up
// (shell/floor_wiring.cpp hands each in before main and before any test runs).
// The ground never includes a higher floor's header.
#pragma once

// The route sheet's state (WORK_* bits of shared_services.h: no work folder, a
// registry loaded, its shift closed). The order registry is the orders floor's;
// the status line's shift item shows it while no shift is open, and the
// controller's command runner, below the orders, refreshes that item after its
// commands.
class RouteSheetState {
public:
    virtual int WorkState() = 0;

protected:
    ~RouteSheetState() = default;
};

void Ground_SetRouteSheet(RouteSheetState* role);
// The role handed in; without one the program stops with a message (a role left
// unset is a fault of the wiring, found at start-up by Ground_RolesSet).
RouteSheetState& Ground_RouteSheet();

// True once every ground role has been handed in.
bool Ground_RolesSet();
