// What the controller's own set-up asks of the floors above it, as roles handed
// in at start-up (shell/floor_wiring.cpp), each played on the floor of the screen
// it opens: the start-up menu of a terminal without a controller offers the card
// module's settings (payments), and the settings' restore asks the OISM server's
// parameters when neither the controller nor the settings hold them (marking).
// The fiscal floor never includes a higher floor's header.
#pragma once

#include "role.h"

#include <mxml.h>

class gxUI;

class NoControllerMenu {
public:
    // The card module set up again (a service engineer's work).
    virtual void CardModuleSettings(gxUI* ui) = 0;

protected:
    ~NoControllerMenu() = default;
};
extern Role<NoControllerMenu> Fiscal_NoControllerMenu;

class OismQuestion {
public:
    // The OISM server's parameters, asked and sent to the controller.
    virtual void AskParams(gxUI* ui, mxml_node_t* oism) = 0;

protected:
    ~OismQuestion() = default;
};
extern Role<OismQuestion> Fiscal_OismQuestion;

// True once every role of the fiscal floor has been handed in.
bool Fiscal_RolesHandedIn();
