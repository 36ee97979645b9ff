// The carrier of the FN's notifications about sold marked goods to the operator's
// marking information system (OISM): server parameters, the 30-byte exchange
// header, TCP helpers, the exchange thread and the FN side of one exchange; the
// online check of one marking code through the FN and the operator's dialogs; the
// export of the notifications to a USB stick when the FN works autonomously.
// The process-wide start, stop and dialog calls are declared in marking.h.
#pragma once

#include "marking.h"

#include <mxml.h>
#include <stdint.h>

class gxUI;
class gxForm;
class gxMultiLine;
struct gxEvent;

// The exchange header, sent before each message and received before each reply.
struct OismHeader {
    uint8_t b[30];
};
static_assert(sizeof(OismHeader) == 30, "the OISM header is 30 bytes");

enum {
    OISM_MESSAGE_SIZE = 0x10000,
    OISM_CODE_NOTIFICATION = 0x82A2,
};

// States of the exchange thread.
enum {
    OISM_IDLE = 0,
    OISM_CONNECT = 1,
    OISM_SEND = 2,
    OISM_RECEIVE = 3,
    OISM_DONE = 4,
    OISM_TIMEOUT = 5,
    OISM_CONNECT_ERROR = 6,
};

// ---------------------------------------------------------------- exchange

// 0 when host, port, period and both time-outs are set (the FN's values, replaced
// by those of the settings element), -1 otherwise. Nothing is read while complete.
int Oism_LoadParams(mxml_node_t* oism);
void Oism_ResetParams();
const char* Oism_GetHost();
unsigned short Oism_GetPort();
uint32_t Oism_GetPeriod();
uint32_t Oism_GetSendTimeout();
uint32_t Oism_GetRecvTimeout();
uintptr_t Oism_GetThread();
int Oism_GetState();
// Cycles the automatic thread began (a count for the service log and tests).
unsigned Oism_GetCycles();
// The exchange mode: 1 prepares from the FN and hands the reply back, 0 neither.
int Oism_GetMode();
void Oism_SetMode(int mode);
// The number of notifications the dialog last saw waiting.
uint16_t Oism_GetPending();
void Oism_SetPending(uint16_t count);
// The server's resolved IPv4 address (network order, 0 until resolved).
uint32_t Oism_GetServerAddr();

// Starts one exchange of the dialog: the prepared length (or the last one without
// a thread), or the preparation's result when it is 0 or less.
int Oism_BeginExchange(gxUI* ui, int mode);
// 1 idle or done, 0 busy, -1 time-out or failed processing, -2 connect error, or a
// negative exchange result.
int Oism_PollResult(gxUI* ui);
// Bytes read from the FN (> 0), 0 when nothing waits, negative on failure; the
// reason goes to errorText (256 bytes).
int Oism_PrepareData(gxUI* ui, char* errorText, uint8_t* buffer, uint32_t capacity, uint32_t* length);
// Hands the received receipt (receivedLength bytes of the reply buffer) to the FN:
// its length, or negative.
int Oism_ProcessReply(gxUI* ui, char* errorText, uint32_t receivedLength);
void Oism_CancelRead();
// The dialog's copy of the error text; the server text (always empty).
const char* Oism_GetErrorText();
const char* Oism_GetServerText();
// A copy of the thread's own error text.
void Oism_CopyThreadError(char* out, size_t size);

// TCP helpers on the thread's socket record; failures leave their text in the
// thread's error text and give up once a stop was requested.
int Oism_Connect(const char* host, unsigned short port, uint32_t timeoutMs);
int Oism_Send(int* sock, const uint8_t* data, uint32_t length, uint32_t timeoutMs);
int Oism_Recv(int* sock, uint8_t* buffer, uint32_t length, uint32_t timeoutMs);

void Oism_MakeHeader(OismHeader* h, unsigned code, const char* fnNumber, unsigned length, unsigned flags,
                     unsigned last);
void Oism_BuildSendHeader();
// The body length of the received header; 0 (with its text) when it is 0.
unsigned Oism_ReplyBodySize();
// 1 while the thread may go on, 0 once a stop was requested.
int Oism_StopRequested();
// The header last sent or received, and the prepared message (tests, dialog).
const OismHeader* Oism_GetHeader();
const uint8_t* Oism_GetMessage(uint32_t* length);

// ---------------------------------------------------------------- online check, dialogs

void Oism_Open(gxUI* ui);
void Oism_Close();
// -1 failure (nothing saved), -4 the operator refused the item, otherwise the FN's
// check-result byte (bit 2: the server answered; 15: every check passed).
int Oism_CheckMarkCode(gxUI* ui, const char* code, unsigned char plannedStatus, unsigned char unitCode,
                       const char* quantity, const char* lotSize, const char* itemName, unsigned char gs1Kind,
                       int online);
struct FnMsg;
int Oism_ExchangeKm(gxUI* ui, FnMsg* message);
int Oism_DialogTimer(gxEvent* event, intptr_t form);
void Oism_InfoAddLine(gxMultiLine* view, const char* text);

// ---------------------------------------------------------------- USB export

uint32_t Oism_Crc32(const uint8_t* data, uint32_t length, uint32_t crc);
uint16_t Oism_Crc16(const uint8_t* data, uint32_t length, uint16_t crc);
// "unload_HHMM_DDMMYY.crpt" of the local time.
void Oism_ReportFileName(char* out, size_t size);
