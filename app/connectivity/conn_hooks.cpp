// Empty until the shell fills it (shell/floor_wiring.cpp).
#include "conn_hooks.h"

ConnHooks ConnUp;
