// State and helpers shared by the parts of the fiscal server (server thread only,
// unless said otherwise).
#pragma once

#include <atomic>
#include <pthread.h>
#include <stdint.h>

#include "qmserver.h"

struct QMServerState {
    int line;                     // tty descriptor, or QM_OSPORT
    int queue;                    // id of queue 111
    bool lineLost;                // the controller's end went away; the line is opened again
    uint32_t lineTry;             // tick of the last try to open it again

    // line reader
    unsigned char rd[QM_LINE_BUF];
    int rdLen;
    int rdState;                  // 0 idle, 1 packet, 2 print stream
    uint32_t lastByte;            // tick of the last byte read
    bool bypass;                  // raw relay of the line (type 3) until the next request

    unsigned char lastService;    // letter of a forwarded DLE command awaiting its status byte
    unsigned char chequeMode;
    unsigned char reqCode;        // code of the last packet forwarded (0 after a service command)
    unsigned char reqId;          // its packet id

    int32_t prnMain, prnExt;      // result of the last print job
    uint8_t done, printed;
    uint8_t substErr, substStatus;

    pthread_t pm;
    bool pmStarted;
};

enum { QM_RD_IDLE = 0, QM_RD_PACKET = 1, QM_RD_STREAM = 2 };

extern QMServerState qmServer;

// Set by the power-management thread after a wake-up; the server thread reopens
// the printer, so that only one thread ever touches it.
extern std::atomic<bool> qmPrinterReopen;

void Server_ResetReader();
void Server_ClearPrintResult();
// One message of queue 111 of the given type, n (at most QM_PAYLOAD) bytes at p.
void Server_HandleMessage(long type, const unsigned char* p, int n);
// One pass of the line reader outside bypass: a complete frame is processed and
// relayed to the clients. The reader's result: the frame length, 0 when bytes were
// consumed without completing one, -1 when nothing was waiting.
int Server_PollLine();
// A packet of the server's own: STX, the built-in password (the controller's own,
// whatever SetPrefix chose), then the body (id, code, fields, ETX) and the check
// sum. Returns its length.
int Server_OwnPacket(const char* body, int bodyLen, unsigned char* out);

// Print streams and documents.
void Stream_Open();
// One byte inside a stream (already appended to the reader buffer); returns 1 when
// the reader call should end (a document line was stored), else 0.
int Stream_Byte();
bool Doc_IsDocumentCommand(unsigned char code);
bool Doc_IsReceiptCommand(unsigned char code);
bool Doc_IsCopyKeeping(unsigned char code);
void Doc_DeleteCopies();
int Doc_PrintDocument(int copyMode);
int Doc_Reprint();
int Doc_CopyPrint();
// Printer check before forwarding: true when the fixed packet goes in its place.
bool Doc_CheckBeforeForward(const unsigned char* p, int n);
// Builds the fixed 14-byte packet sent in place of a document command.
int Doc_FixedPacket(unsigned char* out);
// Processes a reply frame before it is relayed (may rewrite it).
void Doc_ProcessReply(unsigned char* frame, int n);

// The 17-byte sleep packet.
int Pm_SleepPacket(unsigned char* out);
int Pm_Start(int line);
// The server's stop: ends the power-management thread and waits for it.
void Pm_Stop();
// Start-up: the screensaver block off, without touching the property.
void Pm_ResetBlock();
