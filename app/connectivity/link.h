// Link bring-up and tear-down: what the Bluetooth network link calls once the
// Bluetooth part is up.
//
// Declared here until the link module lands; link.cpp answers in its place.
#pragma once

#include "conn_settings.h"

class gxUI;

// Platform link ids of routes and DHCP.
enum { CONN_LINK_ETH1 = 2, CONN_LINK_MODEM = 3, CONN_LINK_WIFI = 4, CONN_LINK_BLUETOOTH = 9 };

// Brings IP up on the link (DHCP or the record's static configuration) and points
// the default route at it: 0, or a negative code.
int Conn_startTCPIP(gxUI* ui, int linkId, ConnParam* record);
