// The one network link: brought up by connection name, taken down.
#pragma once

class gxUI;

// 0 when the link is up, else the failed step's code, or -1 when no connection
// was found or chosen (name null: the only one, or the operator's choice).
int Conn_ConnectByName(gxUI* ui, const char* name);
int Conn_Disconnect();
// Makes sure a link is up for an exchange: 1 when one was up already (and has
// been re-checked), 0 when this call brought up the exchange link, -1 when it
// could not. Pass the result to Conn_Release afterwards: only a link this call
// brought up goes down again.
int Conn_Acquire(gxUI* ui);
void Conn_Release(int acquired);
