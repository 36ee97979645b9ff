// Empty until the shell fills it (shell/floor_wiring.cpp).
#include "mark_hooks.h"

MarkingHooks MarkingUp;
