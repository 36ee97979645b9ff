// Connectivity as the terminal has it while its modules are not in the build: no
// network link, no Bluetooth service, no battery gauge thread. The building
// issues replace this file.
#include "battery.h"
#include "bluetooth.h"
#include "connections.h"

int Conn_ConnectByName(gxUI*, const char*) { return -1; }

int Conn_Disconnect() { return 0; }

// No link can be brought up; releasing the failed acquire changes nothing.
int Conn_Acquire(gxUI*) { return -1; }

void Conn_Release(int) {}

int Battery_Start(gxUI*, const char*) { return 0; }

void Battery_Stop() {}

// Without the monitor thread the level word keeps its initial value: 22 %, no flags.
unsigned short Battery_GetLevel() { return 22; }
