// The FN's marking commands as the floors above ask them: the check of one
// marking code and its notification, the codes handed over for the receipt being
// prepared, the notifications waiting for the OISM and their reading (also the
// export of an autonomous FN), the OISM server kept in the controller, the update
// of the code-check keys, and what the marking operator's services need of the
// FN (its numbers, its phase, its secure sessions).
//
// Each call builds its packet, runs it through Kfn_Execute with the caller's ui
// and time-out (a KfnTimeoutClass or milliseconds) and hands back how the
// exchange ended with the answer's values by name; only this file knows the
// packet layout. Values are read only from an answer that succeeded (Ok()); they
// keep their defaults otherwise.
#pragma once

#include <stdint.h>

#include <vector>

#include "fn_link.h"

class gxUI;
struct FnMsg;

// How one exchange ended.
struct FnMarkAnswer {
    bool built = false; // false: the packet could not be made and nothing was sent
    int result = -1;    // Kfn_Execute's: 0, a negative client code or the controller's main error byte
    // Of the packet held after the exchange, for the callers' messages.
    int command = -1;
    int mainError = -1;
    int subError = -1;
    int hardStatus = 0;
    int dynStatus = 0;
    bool Ok() const { return built && result == 0; }
};

// ---------------------------------------------------------------- the check of one code

// The FN's marking-check status (asked before a check).
FnMarkAnswer FnMark_KmStatus(gxUI* ui, int timeout);

// The answer of the check commands: the FN's check-result byte.
struct FnKmCheckAnswer : FnMarkAnswer {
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
FnMarkAnswer FnMark_KmTransfer(gxUI* ui, int timeout, const FnKmTransferRequest& request);
// Forgets the codes held for the receipt being prepared.
FnMarkAnswer FnMark_KmClean(gxUI* ui, int timeout);

// ---------------------------------------------------------------- notifications for the OISM

struct FnNotifStatus : FnMarkAnswer {
    unsigned short waiting = 0; // notifications waiting for the OISM
};
FnNotifStatus FnMark_NotifStatus(gxUI* ui, int timeout);
// Opens the reading of the next notification: its size in bytes.
struct FnNotifSize : FnMarkAnswer {
    unsigned short size = 0;
};
FnNotifSize FnMark_NotifReadStart(gxUI* ui, int timeout);
// One piece of it: on success up to length bytes into `into` (an answer of a
// longer piece leaves `into` as it was).
FnMarkAnswer FnMark_NotifReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                                  uint8_t* into);
FnMarkAnswer FnMark_NotifReadEnd(gxUI* ui, int timeout);
FnMarkAnswer FnMark_NotifReadCancel(gxUI* ui, int timeout);
// The OISM's receipt for the notification sent (main error 0x90: the FN refused
// it, the sub error tells why).
FnMarkAnswer FnMark_NotifSendReceipt(gxUI* ui, int timeout, const uint8_t* receipt, int length);

// ---------------------------------------------------------------- export of an autonomous FN

// The start of the automatic reading: the notifications to export and the two
// values of the report header.
struct FnAutoStart : FnMarkAnswer {
    unsigned short count = 0;
    uint32_t first = 0;
    unsigned short second = 0;
};
FnAutoStart FnMark_AutoReadStart(gxUI* ui, int timeout, unsigned char mode);
// Mode 0: the current notification's length; 1: on to the next (main error 0x78:
// there is none).
struct FnAutoNext : FnMarkAnswer {
    unsigned short length = 0;
};
FnAutoNext FnMark_AutoNext(gxUI* ui, int timeout, unsigned char mode);
// One piece of the current notification, as FnMark_NotifReadData.
FnMarkAnswer FnMark_AutoReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                                 uint8_t* into);
// Mode 0: the notifications left to confirm and the number of the next one;
// mode 1: confirms that number with the CRC-16 of its bytes.
struct FnAutoConfirm : FnMarkAnswer {
    unsigned short remaining = 0;
    uint32_t number = 0;
};
FnAutoConfirm FnMark_AutoConfirm(gxUI* ui, int timeout, unsigned char mode, uint32_t number, uint16_t checksum);

// ---------------------------------------------------------------- registration parameters

// One registration parameter by its tag, as text and as a byte.
struct FnRegParam : FnMarkAnswer {
    char text[256] = "";
    unsigned char byte = 0;
};
FnRegParam FnMark_ReadRegParam(gxUI* ui, int timeout, unsigned short tag);

// ---------------------------------------------------------------- the OISM server kept in the controller

struct FnOismServer : FnMarkAnswer {
    FnServerParams params;
};
FnOismServer FnMark_OismServer(gxUI* ui, int timeout);
FnMarkAnswer FnMark_SetOismServer(gxUI* ui, int timeout, const char* host, unsigned short port,
                                  unsigned short period, unsigned short recvTime, unsigned short sendTime);

// ---------------------------------------------------------------- keys of the code check

// Whether an update is due: 0 keys up to date, 1 update not done, 2 not done and
// support to be called, 3 key-service error.
struct FnKeysStatus : FnMarkAnswer {
    unsigned char due = 0;
};
FnKeysStatus FnMark_KeysStatus(gxUI* ui, int timeout);
// The key server the FN names: "tcp://host:port", "" when it names none.
struct FnKeysServer : FnMarkAnswer {
    char address[129] = {};
};
FnKeysServer FnMark_KeysServer(gxUI* ui, int timeout);
// The FN's request for the key server as an FN message (made on success; null
// when the answer holds none; the caller frees it with FnMsg_Free).
struct FnKeysRequest : FnMarkAnswer {
    FnMsg* message = nullptr;
};
FnKeysRequest FnMark_KeysRequest(gxUI* ui, int timeout);
// The key server's reply for the FN (main error 0xA0: another request is needed).
FnMarkAnswer FnMark_KeysTakeReply(gxUI* ui, int timeout, const uint8_t* body, int length);
// The date of the keys held, packed (year - 1996) * 512 + month * 32 + day; 0 none.
struct FnKeysDate : FnMarkAnswer {
    unsigned short date = 0;
};
FnKeysDate FnMark_KeysDate(gxUI* ui, int timeout);

// ---------------------------------------------------------------- the marking operator's services

// The controller's information as the services name the register: the
// taxpayer number and the FN number (each only when the answer has it).
struct FnRegisterIds : FnMarkAnswer {
    bool hasInn = false;
    char inn[64] = "";
    bool hasFnNumber = false;
    char fnNumber[64] = "";
};
FnRegisterIds FnMark_ReadRegisterIds(gxUI* ui, int timeout);
// The FN's life phase (3: fiscal mode).
struct FnPhase : FnMarkAnswer {
    unsigned char phase = 0;
};
FnPhase FnMark_ReadFnPhase(gxUI* ui, int timeout);
// One command of the FN's secure sessions: the sub-command (0xB1 open, 0xB5 and
// 0xB6 data, 0xB2 close) with its text (data as upper-case hex) and the FN's
// answer data: length -1 when the answer has none.
struct FnSecureAnswer : FnMarkAnswer {
    int length = -1;
    std::vector<unsigned char> data;
};
FnSecureAnswer FnMark_Secure(gxUI* ui, int timeout, unsigned char sub, const char* text);
