// What the controller's own set-up offers of the floors above it, as a role
// handed in at start-up (shell/floor_wiring.cpp hands it in before main and
// before any test runs): the start-up menu of a terminal without a controller
// offers the card module's settings, and the settings' restore asks the OISM
// parameters when neither the controller nor the settings hold them. The
// fiscal floor never includes a higher floor's header.
#pragma once

#include <mxml.h>

class gxUI;

class ControllerScreens {
public:
    // The OISM server's parameters, asked and sent to the controller.
    virtual void OismParams(gxUI* ui, mxml_node_t* oism) = 0;
    virtual void CardModuleSettings(gxUI* ui) = 0;

protected:
    ~ControllerScreens() = default;
};

void Fiscal_SetScreens(ControllerScreens* role);
// The role handed in; without one the program stops with a message.
ControllerScreens& Fiscal_Screens();
// True once every role of the fiscal floor has been handed in.
bool Fiscal_RolesSet();
