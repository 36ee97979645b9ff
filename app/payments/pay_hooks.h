// What the payments floor asks of the orders floor: a card module's settings may
// carry an update script. Filled by the shell before anything runs
// (shell/floor_wiring.cpp); payments never includes a higher floor's header.
#pragma once

class gxUI;

struct PaymentsHooks {
    int (*Upd_RunScript)(gxUI* ui, const char* script);
};
extern PaymentsHooks PaymentsUp;
