// The battery monitor behind the status line's gauge.
#pragma once

#include <stdint.h>

#include <atomic>

class gxUI;

// Starts the monitor for the status line's "batlevel" item (pwrindicator: the
// settings text, null when absent); nothing runs without that item. 0, or the
// thread-creation error.
int Battery_Start(gxUI* ui, const char* pwrindicator);
void Battery_Stop();
// The level word: percent in the low byte, 0x1000 low, 0x2000 external power.
unsigned short Battery_GetLevel();
// Before an operation that must not stop half-way: 1 when the operator chose not
// to go on with a weak battery (Common_BatteryTooLow on the monitor's level and
// the settings' low charge level), else 0.
int Common_ConfirmLowBattery(gxUI* ui);
// The gauge's level callback: the word, with the gauge's text and colour set.
unsigned short Battery_LevelCallback(intptr_t gauge);
// battery.xml of the working folder: the forced source type (0 automatic, 1 OS
// grade, 2 battery-management system, 3..5 voltage curves 0..2).
int Battery_LoadType();
int Battery_SaveType();
int Battery_GetType();
void Battery_SetColors(unsigned long normal, unsigned long low);
// The battery-type dialog.
void BatteryCheck_Menu(gxUI* ui);

// The monitor's steps, for its thread and for tests: the source found once at
// the start (pwrindicator as Battery_Start takes it), then one measuring pass
// that sets and returns the level word.
int Battery_DetectSource(const char* pwrindicator);
unsigned short Battery_Measure();
// The level word itself, written by the monitor's thread. It lives apart from the
// monitor so that readers of the level do not bring the monitor's screens along.
std::atomic<uint16_t>& Battery_LevelWord();
