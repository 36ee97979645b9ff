// The fiscal server: the one thread of the process that owns the serial line to
// the fiscal controller and the receipt printer. It creates queue 111, relays
// controller packets and service commands, answers some of them itself, prints
// the controller's print streams and serves log and USB-stick requests. A second
// thread follows the terminal's sleep and wake events.
#pragma once

#include <stdint.h>

#define QM_OSPORT 22                 // OS serial-port channel of the controller
#define QM_OSPORT_ATTR "115200, 8, n, 1"
#define QM_LINE_BUF 4096             // reader buffer, receive cache
#define QM_IDLE_SLEEP_MS 50          // a pass without work sleeps this long
#define QM_PARTIAL_DROP_MS 5000      // silence after which a partial frame is dropped
#define QM_REOPEN_MS 1000            // pause between tries to open a lost line again
#define QM_SERVER_DATE "Dec  9 2025" // build date text answered to request 1/2

#ifdef __cplusplus
extern "C" {
#endif

// Thread entry of the server; returns only once the program asked it to stop
// (QMServer_RequestStop(1)), after stopping the power-management thread, closing
// the line and removing queue 111.
void* startServer(void* arg);
void start_server(void);
// 1: the server thread ends its loop (or its halt) and returns; 0 before a new start.
void QMServer_RequestStop(int on);

// Where the in-process server's start stands: QM_SERVER_STARTING from the moment
// a client starts its thread, QM_SERVER_UP once queue 111 is made and ready for
// requests (the start's drain of it done), and
// QM_SERVER_FAILED when it halted without one (no line, no queue).
enum { QM_SERVER_STARTING = 0, QM_SERVER_UP = 1, QM_SERVER_FAILED = -1 };
void QMServer_MarkStarting(void);
int QMServer_StartState(void);

// Init removed a queue 111 whose last receiver and last sender have both ended;
// the next server start says so in the fiscal log.
void QMServer_LeftQueueRemoved(int receiver, int sender);
// Init removed a queue 111 of another user; the next server start says so.
void QMServer_ForeignQueueRemoved(int owner);

// Serial line.
int ComOpen(void);
// Opens the port path again in place of handle h (the same number stays valid),
// after the controller's end went away; 0, or -1 while it cannot be opened.
int ComReopen(int h);
int ComFlush(int h);
int ComClose(int h);
int ComWrite(int h, const char* data, int len);
int ComRead(int h, void* buf, int size, unsigned int timeout);
int ComCheck(int h);

// Writes one whole packet or service command while holding the line-write lock,
// so that the server and power-management threads never interleave on the line.
int ComWritePacket(int h, const char* data, int len);

// Power-management thread entry (argument: the line handle as intptr_t).
void* power_management_thread(void* arg);

// Screensaver block, switched by the server thread from the controller's replies.
void QMServer_ScreensaverBlock(int on);

#ifdef __cplusplus
}
#endif
