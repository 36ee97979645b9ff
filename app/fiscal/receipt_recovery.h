// Completion or undoing, at start-up, of a receipt or shift close that a power
// loss interrupted.
#pragma once

class gxUI;

void Receipt_Recover(gxUI* ui);
// Brings up the network link named by shift/ofd name when a work mode starts, so
// that the OFD exchange has its link; 0 when it is up.
int Ofd_SelectLink(gxUI* ui);
