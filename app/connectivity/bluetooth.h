// The terminal's Bluetooth service.
#pragma once

// Loads the Bluetooth service when the terminal has it; non-zero when available.
int Conn_LoadBtLibrary();

class gxUI;
struct ConnParam;

// 1 when the Bluetooth service was loaded with everything it needs.
int Conn_IsBtAvailable();
// The Bluetooth network (PAN) and serial (SPP) link starts: 0 when the link is up.
int Conn_startBT_PAN(gxUI* ui, ConnParam* p);
int Conn_startBT_BrEdrMaster_COM(gxUI* ui, ConnParam* p);
// Stops the PAN link.
void Conn_BtPanStop();
