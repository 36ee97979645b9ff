// Service mode of the register, its date and time.
#pragma once

#include <stdint.h>

class gxUI;
struct gxEvent;

// Runs the register's service application (mode 1 from the menu and the start-up
// checks, 2 from the no-controller menu) and refreshes the cache afterwards. The
// rights it needs: settings "qm" "servicemask" (default 0xFFFF, any logged-in
// user; 0xFFF0 is the recommended value).
int FR_InspectorService(gxUI* ui, int mode);
// The date and time dialog.
int FR_SetDateTime(gxUI* ui);
// Sets the terminal clock from the controller when they differ by 6 minutes or more
// (then shows the note and the dialog): 1 when set, 0 when not needed, -1 unread.
int Kfn_SyncTerminalTime(gxUI* ui);
// Key callback of the date and time dialog: key code 1 ends it with 101, 2 with 102.
int Kfn_DateTimeKeyCallback(gxEvent* event, intptr_t form);

// Minutes since 2000 of a date and time (two-digit year), every leap day counted.
unsigned Kfn_DateToMinutes(unsigned yy, unsigned month, unsigned day, unsigned hour, unsigned minute);
// Absolute difference in minutes of two DDMMYY / HHMM pairs; -1 for a month outside 1..12.
int Kfn_DiffMinutes(const char* date1, const char* time1, const char* date2, const char* time2);
// Difference of a pair to the controller clock last read.
int Kfn_ClockSkewFrom(const char* date, const char* time);
// The checks of a date and time the operator entered in the dialog against the
// controller clock last read, then the setting: 1 back to the dialog, 0 set, -1
// refused (the dialog is left without a change).
int Kfn_DateTimeEntry(gxUI* ui, const char* date, const char* time);
// The controller clock as if just read (DDMMYY, HHMM).
void Kfn_SetControllerClockSnapshot(const char* date, const char* time);
// An alarm box: its form state (the MENU key gives 102, OK, Enter and Escape 1 or less).
int Kfn_AlarmBox(gxUI* ui, const char* title, const char* text);
