// The FN's marking commands as the floors above ask them: the check of one
// marking code and its notification, the codes handed over for the receipt being
// prepared, the notifications waiting for the OISM and their reading (also the
// export of an autonomous FN), the OISM server kept in the controller, the update
// of the code-check keys, and the FN's secure sessions the marking operator's
// services open.
//
// Each call builds its packet, runs it through Kfn_Execute with the caller's ui
// and time-out (a KfnTimeoutClass or milliseconds) and hands back how the
// exchange ended (fn_state.h's FnAnswer) with the answer's values by name; only
// this floor knows the packet layout. The FN status, the controller's identity
// and the servers it keeps are fn_state.h's.
#pragma once

#include <stdint.h>

#include <vector>

#include "fn_state.h"

class gxUI;
struct FnMsg;

// ---------------------------------------------------------------- the check of one code

// The FN's marking-check status (asked before a check).
FnAnswer FnMark_KmStatus(gxUI* ui, int timeout);

// The answer of the check commands: the FN's check-result byte.
struct FnKmCheckAnswer : FnAnswer {
    unsigned char checkResult = 0;
};
struct FnKmCheckRequest {
    unsigned char gs1Kind;
    const char* code; // length bytes
    uint32_t length;
    unsigned char group91At; // offsets of the code's groups 91 and 92
    unsigned char group92At;
};
FnKmCheckAnswer FnMark_KmCheck(gxUI* ui, int timeout, const FnKmCheckRequest& request);

// The notification of the checked code for the OISM: through the FN's own link
// (viaFn: the answer carries the check result), or handed to the program as an FN
// message to carry (made whenever the FN answered, also with a main error such as
// 0x81, no transport link; the caller frees it with FnMsg_Free).
struct FnKmNotifRequest {
    unsigned char plannedStatus;
    unsigned char unitCode;
    const char* quantity;
    const char* lotSize;
    bool viaFn;
};
struct FnKmNotifAnswer : FnKmCheckAnswer {
    FnMsg* message = nullptr;
};
FnKmNotifAnswer FnMark_KmCreateNotif(gxUI* ui, int timeout, const FnKmNotifRequest& request);
// The OISM server's answer body for the FN.
FnKmCheckAnswer FnMark_KmSendOismAnswer(gxUI* ui, int timeout, const uint8_t* body, int length);
// Keeps (true) or refuses the checked code.
FnKmCheckAnswer FnMark_KmSaveCheckResult(gxUI* ui, int timeout, bool keep);

// ---------------------------------------------------------------- codes of the receipt being prepared

struct FnKmTransferRequest {
    unsigned short tag; // the product-code tag of the code's kind
    const char* code;   // length bytes
    uint32_t length;
    unsigned char identLength;
    unsigned char gs1Kind;
    unsigned char plannedStatus;
    unsigned char checkStatus;
};
// Hands one code over; a packet that cannot be built is shown (Kfn_ShowPrepareError).
FnAnswer FnMark_KmTransfer(gxUI* ui, int timeout, const FnKmTransferRequest& request);
// Forgets the codes held for the receipt being prepared.
FnAnswer FnMark_KmClean(gxUI* ui, int timeout);

// ---------------------------------------------------------------- notifications for the OISM

struct FnNotifStatus : FnAnswer {
    unsigned short waiting = 0; // notifications waiting for the OISM
};
FnNotifStatus FnMark_NotifStatus(gxUI* ui, int timeout);
// Opens the reading of the next notification: its size in bytes.
struct FnNotifSize : FnAnswer {
    unsigned short size = 0;
};
FnNotifSize FnMark_NotifReadStart(gxUI* ui, int timeout);
// One piece of it: on success up to length bytes into `into` (an answer of a
// longer piece leaves `into` as it was).
FnAnswer FnMark_NotifReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                              uint8_t* into);
FnAnswer FnMark_NotifReadEnd(gxUI* ui, int timeout);
FnAnswer FnMark_NotifReadCancel(gxUI* ui, int timeout);
// The OISM's receipt for the notification sent (main error 0x90: the FN refused
// it, the sub error tells why).
FnAnswer FnMark_NotifSendReceipt(gxUI* ui, int timeout, const uint8_t* receipt, int length);

// ---------------------------------------------------------------- export of an autonomous FN

// The start of the automatic reading: the notifications to export and the two
// values of the report header.
struct FnAutoStart : FnAnswer {
    unsigned short count = 0;
    uint32_t first = 0;
    unsigned short second = 0;
};
FnAutoStart FnMark_AutoReadStart(gxUI* ui, int timeout, unsigned char mode);
// Mode 0: the current notification's length; 1: on to the next (main error 0x78:
// there is none).
struct FnAutoNext : FnAnswer {
    unsigned short length = 0;
};
FnAutoNext FnMark_AutoNext(gxUI* ui, int timeout, unsigned char mode);
// One piece of the current notification, as FnMark_NotifReadData.
FnAnswer FnMark_AutoReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                             uint8_t* into);
// Mode 0: the notifications left to confirm and the number of the next one;
// mode 1: confirms that number with the CRC-16 of its bytes.
struct FnAutoConfirm : FnAnswer {
    unsigned short remaining = 0;
    uint32_t number = 0;
};
FnAutoConfirm FnMark_AutoConfirm(gxUI* ui, int timeout, unsigned char mode, uint32_t number, uint16_t checksum);

// ---------------------------------------------------------------- the OISM server kept in the controller

// Its parameters are read with Fn_ReadServerParams(FnServer::Oism).
FnAnswer FnMark_SetOismServer(gxUI* ui, int timeout, const char* host, unsigned short port,
                              unsigned short period, unsigned short recvTime, unsigned short sendTime);

// ---------------------------------------------------------------- keys of the code check

// Whether an update is due: 0 keys up to date, 1 update not done, 2 not done and
// support to be called, 3 key-service error.
struct FnKeysStatus : FnAnswer {
    unsigned char due = 0;
};
FnKeysStatus FnMark_KeysStatus(gxUI* ui, int timeout);
// The key server the FN names: "tcp://host:port", "" when it names none.
struct FnKeysServer : FnAnswer {
    char address[129] = {};
};
FnKeysServer FnMark_KeysServer(gxUI* ui, int timeout);
// The FN's request for the key server as an FN message (made on success; null
// when the answer holds none; the caller frees it with FnMsg_Free).
struct FnKeysRequest : FnAnswer {
    FnMsg* message = nullptr;
};
FnKeysRequest FnMark_KeysRequest(gxUI* ui, int timeout);
// The key server's reply for the FN (main error 0xA0: another request is needed).
FnAnswer FnMark_KeysTakeReply(gxUI* ui, int timeout, const uint8_t* body, int length);
// The date of the keys held, packed (year - 1996) * 512 + month * 32 + day; 0 none.
struct FnKeysDate : FnAnswer {
    unsigned short date = 0;
};
FnKeysDate FnMark_KeysDate(gxUI* ui, int timeout);
// The whole days from that date to the day given (year, month 1-12, day of the
// month), counted on the calendar so that month and year ends count right;
// negative when the keys are dated later.
int FnKeys_DaysSince(unsigned short date, int year, int month, int day);

// ---------------------------------------------------------------- the marking operator's services

// One command of the FN's secure sessions: the sub-command (0xB1 open, 0xB5 and
// 0xB6 data, 0xB2 close) with its text (data as upper-case hex) and the FN's
// answer data: length -1 when the answer has none.
struct FnSecureAnswer : FnAnswer {
    int length = -1;
    std::vector<unsigned char> data;
};
FnSecureAnswer FnMark_Secure(gxUI* ui, int timeout, unsigned char sub, const char* text);
