// Completion or undoing, at start-up, of a receipt or shift close that a power
// loss interrupted; the record file tmp.cheque; copies of the last document; the
// OFD's network link at the start of work.
#pragma once

class gxUI;

void Receipt_Recover(gxUI* ui);
// True when tmp.cheque holds a receipt whose fate only Receipt_Recover may
// decide (it may be in the fiscal storage); sets the work directory up to look.
bool Receipt_RecoveryPending();
// Writes the current receipt record to path whole (never a torn file): 0, or a
// negative value when it could not be written.
int Receipt_DumpState(const char* path);
// Prints n copies of the last document (0: nothing).
void Receipt_PrintCopies(gxUI* ui, int n);
int Ofd_SelectLink(gxUI* ui);
