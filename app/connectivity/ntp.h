// Clock synchronisation from NTP servers.
#pragma once

#include <mxml.h>

class gxUI;

enum { NTP_EVENT_STARTUP = 0, NTP_EVENT_SHIFT_OPEN = 1, NTP_EVENT_SHIFT_CLOSE = 2 };

// 1 when the settings element "ntp" asks for a synchronisation at the event.
int Ntp_IsDue(int event, mxml_node_t* ntp);
// 0 when both clocks were set, -1 otherwise.
int Ntp_SyncTime(gxUI* ui, mxml_node_t* ntp);
