// Connectivity as the terminal has it while its modules are not in the build: no
// battery gauge thread. The building issues replace this file.
#include "battery.h"


int Battery_Start(gxUI*, const char*) { return 0; }

void Battery_Stop() {}

// Without the monitor thread the level word keeps its initial value: 22 %, no flags.
unsigned short Battery_GetLevel() { return 22; }
