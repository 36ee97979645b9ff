// The barcode scanner: the built-in camera scanner or a USB scanner that is a HID
// keyboard, read by one background thread into one shared code text that screens
// poll.
#pragma once

#include <stdint.h>

#include "barcodes.h" // comparing the codes read

struct gxEvent;
class gxUI;

// Looked up by name by the fiscal library's power-management thread, which stops
// the reader before the terminal sleeps and starts it again on wake.
extern "C" {
// Starts the reader thread (state 0, reading disabled, code cleared); 0, or the
// thread-creation error (state -1). A thread that already runs is left running.
int BarScan_StartThread(void);
// Ends the reader thread (state -1); nothing without one.
void BarScan_StopThread(void);
int BarScan_IsThread(void);
int BarScan_ReadEnable(void);
int BarScan_ReadEnableState(void);
}

void BarScan_ReadDisable();
// Before every scan: a ready code is dropped (state 1 becomes 0).
void BarScan_Clear();
// The code text: read it only after BarScan_GetState has answered 1.
const char* BarScan_GetCode();
// 0 idle, 1 code ready, -1 reader stopped or failed.
int BarScan_GetState();
int BarScan_GetResult();
// -1 none, 0 camera scanner, 1..11 a HID scanner model.
int BarScan_GetType();
const char* BarScan_GetHidName();
// Finds the reader: 1 (type set) or 0 (none).
int BarScan_Detect();
// Show callback of scan screens: UI_STATE_SCANNED once a code is ready, which ends the screen.
int BarScan_TimerCallback(gxEvent* event, intptr_t form);

// The set-up sheet of the HID scanner model is printed by the receipt printer's
// floor (BarScan_PrintSetupSheet, print_buffer.h).

// The steps of the reader, for the thread and for tests: one HID report decoded
// into the code, the Alt+keypad sequence flushed, the end of a code.
void BarScan_DecodeHidReport(const uint8_t report[8]);
void BarScan_FlushAltCode();
void BarScan_CodeDone();
// 1 while the HID reader waits for the first report of a code, with reading
// enabled and the reports that were waiting at the enable thrown away.
int BarScan_ReaderWaiting();
