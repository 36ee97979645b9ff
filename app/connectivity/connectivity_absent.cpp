// Connectivity as the terminal has it while its modules are not in the build: no
// Bluetooth service (its link starts answer "module not opened"), no ping tool,
// no battery gauge thread, no NTP synchronisation due. The building issues replace this file.
#include "battery.h"
#include "bluetooth.h"
#include "connections.h"
#include "ntp.h"

int Conn_LoadBtLibrary() { return 0; }

int Conn_IsBtAvailable() { return 0; }

int Conn_startBT_PAN(gxUI*, ConnParam*) { return -1006; }

int Conn_startBT_BrEdrMaster_COM(gxUI*, ConnParam*) { return -1006; }

void Conn_BtPanStop() {}

// No ping tool: the menu item does nothing.
int Conn_Ping(gxUI*) { return 0; }

int Battery_Start(gxUI*, const char*) { return 0; }

void Battery_Stop() {}

int Ntp_IsDue(int, mxml_node_t*) { return 0; }

int Ntp_SyncTime(gxUI*, mxml_node_t*) { return -1; }
