// Shift settings and the appliers of the settings sections.
#pragma once

// OS properties from the "terminal" section, the fixed power properties, the
// screen brightness and the hosts table.
int Settings_ApplyTerminal();
// Printer parameters of the "printer" section to the fiscal-module library.
int Settings_ApplyPrinter();
// "hidefrcommands" of the shift settings: wait screens hide the command code.
int Settings_HideFrCommands();
