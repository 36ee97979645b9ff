// The start-up recovery of the work directory: the registry of a shift close
// that a power loss interrupted (tmp.close), and the order of an interrupted
// receipt, written as the receipt's record says it ended (receipt_recovery.h).
#pragma once

class gxUI;

void Receipt_Recover(gxUI* ui);
