// Empty until the shell fills it (shell/floor_wiring.cpp).
#include "ground_hooks.h"

GroundHooks GroundUp;
