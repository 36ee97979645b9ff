// Completion or undoing, at start-up, of a receipt or shift close that a power
// loss interrupted.
#pragma once

class gxUI;

void Receipt_Recover(gxUI* ui);
