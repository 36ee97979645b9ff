// Shift settings and the appliers of the settings sections.
#pragma once

// OS properties from the "terminal" section, the fixed power properties, the
// screen brightness and the hosts table.
int Settings_ApplyTerminal();
// The "lowchargelevel" of the shift settings: the battery percent below which
// the low-battery guard asks before work.
int Settings_GetLowChargeLevel();
// Printer parameters of the "printer" section to the fiscal-module library.
int Settings_ApplyPrinter();
// "hidefrcommands" of the shift settings: wait screens hide the command code.
int Settings_HideFrCommands();
