// The wiring's own check: true once every role a lower floor declares has been
// handed in (shell/floor_wiring.cpp does it before main() and before any test
// runs, and stops the program when one is missing).
#pragma once

bool Floor_RolesHandedIn();
