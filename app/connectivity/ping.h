// The ping tool of the connections menu: an address and a duration are entered,
// a link is brought up, and the address is pinged for that long while a
// scrolling log shows each result. Settings section "ConnPing" keeps the
// address and duration last entered.
#pragma once

#include <stdint.h>

class gxUI;
class gxMultiLine;
struct gxEvent;

// The whole tool (entry dialog, run, settings).
void Conn_Ping(gxUI* ui);
// One run: address text, duration in seconds.
void Conn_PingDialog(gxUI* ui, const char* address, int seconds);
// The run screen's modal-loop callback: 2 redraw and go on, 0 go on, 10 the run
// ended, -1 the operator interrupted it.
int Conn_PingCallback(gxEvent* event, intptr_t form);
// Appends one line to the log view, dropping the oldest lines that no longer fit.
void Conn_PingLogAppend(gxMultiLine* view, const char* text);
