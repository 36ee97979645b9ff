/*
 * Tells from bit 0x0800 of the status word whether a shift is open.
 */
#include "dyn_status.h"
#include "kfn.h"

bool Common_ShiftIsOpen() { return (Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN) != 0; }
