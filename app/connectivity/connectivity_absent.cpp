// Connectivity as the terminal has it while its modules are not in the build: no
// network link, no Bluetooth service, no NTP synchronisation due.
// The building issues replace this file.
#include "bluetooth.h"
#include "connections.h"
#include "ntp.h"

int Conn_ConnectByName(gxUI*, const char*) { return -1; }

int Conn_Disconnect() { return 0; }

int Ntp_IsDue(int, mxml_node_t*) { return 0; }

int Ntp_SyncTime(gxUI*, mxml_node_t*) { return -1; }
