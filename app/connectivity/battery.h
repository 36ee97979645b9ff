// The battery monitor behind the status line's gauge.
#pragma once

class gxUI;

// Starts the monitor for the status line's "batlevel" item (pwrindicator: the
// settings text, null when absent); nothing runs without that item.
int Battery_Start(gxUI* ui, const char* pwrindicator);
void Battery_Stop();
// The level word: percent in the low byte, 0x1000 low, 0x2000 external power.
unsigned short Battery_GetLevel();
