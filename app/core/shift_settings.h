// Shift settings and the appliers of the settings sections.
#pragma once

// OS properties from the "terminal" section, the fixed power properties, the
// screen brightness and the hosts table.
int Settings_ApplyTerminal();
