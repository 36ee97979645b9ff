// Application-core modules not yet in the build, as the terminal runs without
// them: no terminal properties applied, empty payment and tax index tables, no
// battery charge limit. The building issues replace this file.
#include "pay_tables.h"
#include "shift_settings.h"

int Settings_ApplyTerminal() { return 0; }

int Settings_LoadPaysFn() { return 0; }

int Settings_LoadTaxesFn() { return 0; }

int Settings_GetLowChargeLevel() { return 0; }
