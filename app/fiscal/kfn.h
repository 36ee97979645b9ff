// The fiscal controller as the rest of the program sees it at start-up: connecting
// and checking it, its sleep mode, the terminal clock taken from it, and the
// identity texts of the status cache.
#pragma once

class gxUI;

// Connects the fiscal-module library and runs the controller's start-up checks;
// returns only when they passed (the result of the controller settings restore).
int Kfn_Init(gxUI* ui);
// Hooks around the program's life: each returns its argument.
int Kfn_OnStart(int value);
int Kfn_OnExit(int value);
// Sets the controller's sleep mode (ui may be null).
int Kfn_SleepMode(gxUI* ui);
// Sets the terminal clock from the controller when they differ by 6 minutes or more.
int Kfn_SyncTerminalTime(gxUI* ui);
// Sets the controller clock (unless a shift is open) and then the terminal clock
// to date DDMMYY, time HHMM (second 1). 0 when set, -1 when the controller could
// not be reached (the terminal clock is then left alone) or a text is malformed.
int Kfn_SetDateTime(gxUI* ui, const char* date, const char* time);
// Reads the controller clock and the terminal clock for Kfn_ClockSkewMinutes,
// asking to retry on failure: 0, or -1 when the operator gave up.
int Kfn_ReadDateTime(gxUI* ui);
// Minutes between the two clocks of the last Kfn_ReadDateTime.
unsigned Kfn_ClockSkewMinutes();
// Identity of the register from the status cache ("" while unknown).
const char* Kfn_GetSerialNo();
const char* Kfn_GetInn();
// The register serial text of documents and the event log ("" while unknown).
const char* Kfn_GetSerialText();
// Current value (ms) of a time-out class: -1 status, -2 fiscal-storage commands,
// -3 printing, -4 network.
unsigned Kfn_GetTimeout(int timeoutClass);
// Cached dynamic status word (0x0800 shift open, 0x0007 a document open).
unsigned short Kfn_GetDynStatus();
// Documents waiting for the OFD and marking notifications waiting, read now.
unsigned short Kfn_GetWaitDocs();
unsigned short Kfn_GetNotifCount();
