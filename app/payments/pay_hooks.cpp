// Empty until the shell fills it (shell/floor_wiring.cpp).
#include "pay_hooks.h"

PaymentsHooks PaymentsUp;
