// Empty until the shell fills it (shell/floor_wiring.cpp).
#include "fiscal_hooks.h"

FiscalHooks FiscalUp;
