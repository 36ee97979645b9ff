/*
 * Tests the shift-open bit in the status word GroundUp's hook returns.
 */
#include "dyn_status.h"
#include "ground_hooks.h"

bool Common_ShiftIsOpen() { return (GroundUp.Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN) != 0; }
