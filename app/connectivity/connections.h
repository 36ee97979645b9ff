// The one network link: brought up by connection name, taken down.
#pragma once

class gxUI;

// 0 when the link is up, else the failed step's code, or -1 when no connection
// was found or chosen (name null: the only one, or the operator's choice).
int Conn_ConnectByName(gxUI* ui, const char* name);
int Conn_Disconnect();
