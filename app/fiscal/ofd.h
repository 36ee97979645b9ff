// Exchange with the fiscal data operator (OFD): the FN queues every fiscal
// document for the OFD; a background thread takes the next message out of the FN,
// sends it behind a 30-byte session header over TCP and hands the OFD's answer
// back to the FN. Automatic mode polls the FN at the controller's period; manual
// mode is driven step by step by the exchange dialog. The same header frames the
// FN messages that the marking services exchange with their servers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mxml.h>

class gxUI;
class gxForm;
struct gxEvent;
class gxMultiLine;
class QMCommand;

// The session header, multi-byte numbers low byte first.
struct OfdHeader {
    uint8_t b[30];
};
static_assert(sizeof(OfdHeader) == 30, "the session header is 30 bytes");

enum { OFD_MESSAGE_SIZE = 65536 };

// Thread states.
enum { OFD_IDLE = 0, OFD_CONNECT = 1, OFD_SEND = 2, OFD_RECEIVE = 3, OFD_ANSWER = 4 };

// Loads the parameters when they are incomplete and starts the thread (automatic
// 1 for the background mode, 0 for the dialog). 0 or -1.
int Ofd_StartThread(gxUI* ui, int automatic, mxml_node_t* node);
// Stops and joins the thread; nothing when none runs.
void Ofd_StopThread(gxUI* ui);
// The automatic thread reads the FN at its next turn.
void Ofd_ResetTimer();
// The next start reads the parameters again.
void Ofd_ResetParams();
// Manual mode: reads the next message and starts its exchange. Its length or -1.
int Ofd_ManualStart(gxUI* ui);
// Manual mode: 1 idle, 0 busy; finishes an ended exchange (1, or a negative error).
int Ofd_ManualFinish(gxUI* ui);
const char* Ofd_GetLastError();
const char* Ofd_GetServerMessage();
const char* Ofd_GetHost();
unsigned short Ofd_GetPort();
uint32_t Ofd_GetPeriod();
uintptr_t Ofd_GetThread();
// The thread's current state and the text of its last failed step (copied, as the
// thread may be writing it).
int Ofd_GetState();
void Ofd_CopyErrorText(char* out, size_t size);
uint32_t Ofd_GetSendTimeout();
uint32_t Ofd_GetRecvTimeout();

// The FFD byte of tag 1209 in an FN message, or -1 when the message has none.
int Ofd_FindFfdTag(const uint8_t* message, uint32_t length);
// The header of a message of `length` bytes: version by the message's FFD (or the
// cached one), the FN number, the length.
void Ofd_BuildHeader(OfdHeader* header, const uint8_t* message, uint32_t length);

// The FN side of one exchange; each controller command takes the fiscal lock on
// its own. errorText holds 256 bytes.
int Kfn_OfdReadMessage(gxUI* ui, char* errorText, uint8_t* buffer, uint32_t size, uint32_t* length);
int Kfn_OfdWriteReply(gxUI* ui, char* errorText, char* serverMessage, size_t serverSize, const uint8_t* answer,
                      uint32_t length);

// ---------------------------------------------------------------- dialog and FN messages

int Ofd_ExchangeDialog(gxUI* ui, int waiting, mxml_node_t* node);
int Ofd_DialogCallback(gxEvent* event, intptr_t form);
void Ofd_AppendInfoLine(gxMultiLine* widget, const char* text);
void Ofd_UpdateStatusLine(gxUI* ui);
int Ofd_ParamsDialog(gxUI* ui, int restore, mxml_node_t* node);

// A message of the FN for an outside service: the header, then the body.
struct FnMsg {
    OfdHeader header;
    uint8_t* body;
};
struct FnMsgLink {
    int sock;           // -1 when closed
    uint32_t timeoutMs; // for the whole exchange
    uint32_t start;     // tick of the start
    uint16_t port;
    char host[131];
    uint32_t addr;      // IPv4, network order; 0 until resolved
};

FnMsg* FnMsg_FromCommand(QMCommand& cmd);
void FnMsg_Free(FnMsg* msg);
uint32_t FnMsg_TimeLeft(const FnMsgLink* link);
int FnMsg_Connect(FnMsgLink* link);
int FnMsg_Exchange(gxUI* ui, FnMsg* msg, FnMsgLink* link, const char* title);
// The body length (header bytes 24-25).
unsigned FnMsg_Length(const FnMsg* msg);
