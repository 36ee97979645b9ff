/*
 * Defines the two role objects that higher floors fill and reports whether both were handed in.
 */
#include "fiscal_roles.h"

Role<NoControllerMenu> Fiscal_NoControllerMenu{"the no-controller menu's card module settings"};
Role<OismQuestion> Fiscal_OismQuestion{"the OISM parameters' question"};

bool Fiscal_RolesHandedIn() { return Fiscal_NoControllerMenu.HandedIn() && Fiscal_OismQuestion.HandedIn(); }
