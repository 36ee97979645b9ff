// Shift settings and the appliers of the settings sections.
#pragma once

// OS properties from the "terminal" section, the fixed power properties, the
// screen brightness and the hosts table.
int Settings_ApplyTerminal();
// The "lowchargelevel" of the shift settings: the battery percent below which
// the low-battery guard asks before work.
int Settings_GetLowChargeLevel();
