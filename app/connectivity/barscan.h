// The barcode scanner as the screens that read badges and codes use it.
#pragma once

#include <stdint.h>

struct gxEvent;

// Exported by name: the fiscal library's power-management thread looks it up.
extern "C" int BarScan_ReadEnable(void);

void BarScan_ReadDisable();
// Forgets the last code (a ready state goes back to idle).
void BarScan_Clear();
// The last code read (the shared buffer itself).
const char* BarScan_GetCode();
// Show callback of scan screens: 600 when a code is ready, else 0.
int BarScan_TimerCallback(gxEvent* event, intptr_t form);
// 1 when two codes name the same thing: equal, or equal but for an EAN/UPC check
// digit, a leading '0' or a group separator and what follows it; else 0.
int BarScan_CodesMatch(const char* a, const char* b);
// The EAN/UPC check digit ('0'..'9') of n digits.
char BarScan_CheckDigit(const char* digits, int n);
