// The start-up recovery of the work directory: the registry of a shift close
// that a power loss interrupted (tmp.close), and the order of an interrupted
// receipt, written as the receipt's record says it ended (receipt_recovery.h).
#pragma once

class gxUI;

void Receipt_Recover(gxUI* ui);

// A Z report's registry still to be written (tmp.close, the shift closed in the
// controller): written now with the report's numbers. 0 nothing was pending (a
// tmp.close of a shift still open is removed), 1 written now, -1 still pending:
// r.xml could not be written, tmp.close stays and the operator is told.
int Order_FinishShiftClose(gxUI* ui);
