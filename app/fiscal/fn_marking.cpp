#include "fn_marking.h"

#include "kfn.h"
#include "ofd.h"

#include "qmcommand.h"

namespace {

// The answers' data start at field 5.
enum { kData = 5 };

// Runs a built packet; a packet not built is not sent.
void Run(gxUI* ui, int timeout, QMCommand& c, int built, FnMarkAnswer* a) {
    a->built = built > 0;
    if (!a->built) return;
    a->result = Kfn_Execute(ui, c, timeout);
    a->command = c.GetCmdCode();
    a->mainError = c.GetMainError();
    a->subError = c.GetSubError();
    a->hardStatus = c.GetHardStatus();
    a->dynStatus = c.GetDinamicStatus();
}

FnMarkAnswer Plain(gxUI* ui, int timeout, QMCommand& c, int built) {
    FnMarkAnswer a;
    Run(ui, timeout, c, built, &a);
    return a;
}

// The check-result byte of the marking-check commands.
FnKmCheckAnswer CheckResult(gxUI* ui, int timeout, QMCommand& c, int built) {
    FnKmCheckAnswer a;
    Run(ui, timeout, c, built, &a);
    if (a.Ok()) a.checkResult = c.GetFieldHexB(kData);
    return a;
}

// A piece of data into `into` (length bytes at most).
FnMarkAnswer Piece(gxUI* ui, int timeout, QMCommand& c, int built, unsigned short length, uint8_t* into) {
    FnMarkAnswer a;
    Run(ui, timeout, c, built, &a);
    if (a.Ok()) c.GetFieldBin(kData, into, length);
    return a;
}

} // namespace

// ---------------------------------------------------------------- the check of one code

FnMarkAnswer FnMark_KmStatus(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdKMGetStatus());
}

FnKmCheckAnswer FnMark_KmCheck(gxUI* ui, int timeout, const FnKmCheckRequest& r) {
    QMCommand c;
    int built = c.CmdKMCheck(r.gs1Kind, reinterpret_cast<const unsigned char*>(r.code), r.length, r.group91At,
                             r.group92At);
    return CheckResult(ui, timeout, c, built);
}

FnKmNotifAnswer FnMark_KmCreateNotif(gxUI* ui, int timeout, const FnKmNotifRequest& r) {
    QMCommand c;
    FnKmNotifAnswer a;
    Run(ui, timeout, c,
        c.CmdKMCreateNotif(r.plannedStatus, r.unitCode, r.quantity, r.lotSize, r.viaFn ? 1 : 0), &a);
    if (a.Ok()) a.checkResult = c.GetFieldHexB(kData);
    if (a.built && a.result >= 0 && !r.viaFn) a.message = FnMsg_FromCommand(c);
    return a;
}

FnKmCheckAnswer FnMark_KmSendOismAnswer(gxUI* ui, int timeout, const uint8_t* body, int length) {
    QMCommand c;
    return CheckResult(ui, timeout, c, c.CmdKMSendOISMResp(body, length));
}

FnKmCheckAnswer FnMark_KmSaveCheckResult(gxUI* ui, int timeout, bool keep) {
    QMCommand c;
    return CheckResult(ui, timeout, c, c.CmdKMSaveCheckResult(keep ? 1 : 0));
}

// ---------------------------------------------------------------- codes of the receipt being prepared

FnMarkAnswer FnMark_KmTransfer(gxUI* ui, int timeout, const FnKmTransferRequest& r) {
    QMCommand c;
    int built = c.CmdKMTransfer(r.tag, reinterpret_cast<const unsigned char*>(r.code), r.length, r.identLength, 0,
                                r.gs1Kind, r.plannedStatus, 0, r.checkStatus);
    if (built <= 0) Kfn_ShowPrepareError(ui, c, built);
    return Plain(ui, timeout, c, built);
}

FnMarkAnswer FnMark_KmClean(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdKMClean());
}

// ---------------------------------------------------------------- notifications for the OISM

FnNotifStatus FnMark_NotifStatus(gxUI* ui, int timeout) {
    QMCommand c;
    FnNotifStatus a;
    Run(ui, timeout, c, c.CmdNotifGetStatusSend(), &a);
    if (a.Ok()) a.waiting = c.GetFieldHexW(6);
    return a;
}

FnNotifSize FnMark_NotifReadStart(gxUI* ui, int timeout) {
    QMCommand c;
    FnNotifSize a;
    Run(ui, timeout, c, c.CmdNotifReadStart(), &a);
    if (a.Ok()) a.size = c.GetFieldHexW(kData);
    return a;
}

FnMarkAnswer FnMark_NotifReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                                  uint8_t* into) {
    QMCommand c;
    return Piece(ui, timeout, c, c.CmdNotifReadData(offset, length), length, into);
}

FnMarkAnswer FnMark_NotifReadEnd(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdNotifReadEnd());
}

FnMarkAnswer FnMark_NotifReadCancel(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdNotifReadCancel());
}

FnMarkAnswer FnMark_NotifSendReceipt(gxUI* ui, int timeout, const uint8_t* receipt, int length) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdNotifReceiptSend(receipt, length));
}

// ---------------------------------------------------------------- export of an autonomous FN

FnAutoStart FnMark_AutoReadStart(gxUI* ui, int timeout, unsigned char mode) {
    QMCommand c;
    FnAutoStart a;
    Run(ui, timeout, c, c.CmdNotifAutoReadStart(mode), &a);
    if (a.Ok()) {
        a.count = c.GetFieldHexW(kData);
        a.first = c.GetFieldHexDW(6);
        a.second = c.GetFieldHexW(7);
    }
    return a;
}

FnAutoNext FnMark_AutoNext(gxUI* ui, int timeout, unsigned char mode) {
    QMCommand c;
    FnAutoNext a;
    Run(ui, timeout, c, c.CmdNotifAutoNext(mode), &a);
    if (a.Ok()) a.length = c.GetFieldHexW(kData);
    return a;
}

FnMarkAnswer FnMark_AutoReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                                 uint8_t* into) {
    QMCommand c;
    return Piece(ui, timeout, c, c.CmdNotifAutoReadData(offset, length), length, into);
}

FnAutoConfirm FnMark_AutoConfirm(gxUI* ui, int timeout, unsigned char mode, uint32_t number, uint16_t checksum) {
    QMCommand c;
    FnAutoConfirm a;
    Run(ui, timeout, c, c.CmdNotifAutoConfirm(mode, number, checksum), &a);
    if (a.Ok()) {
        a.remaining = c.GetFieldHexW(kData);
        a.number = c.GetFieldHexDW(6);
    }
    return a;
}

// ---------------------------------------------------------------- registration parameters

FnRegParam FnMark_ReadRegParam(gxUI* ui, int timeout, unsigned short tag) {
    QMCommand c;
    FnRegParam a;
    Run(ui, timeout, c, c.CmdGetRegParam(tag), &a);
    if (a.Ok()) {
        c.GetFieldString(kData, a.text, sizeof a.text);
        a.byte = c.GetFieldHexB(kData);
    }
    return a;
}

// ---------------------------------------------------------------- the OISM server kept in the controller

namespace {
// The parameter set of the OISM's connection.
enum { kOismServer = 1 };
} // namespace

FnOismServer FnMark_OismServer(gxUI* ui, int timeout) {
    QMCommand c;
    FnOismServer a;
    Run(ui, timeout, c, c.CmdOFDGetParamExt(kOismServer), &a);
    if (a.Ok()) FnLink_ReadParams(c, &a.params);
    return a;
}

FnMarkAnswer FnMark_SetOismServer(gxUI* ui, int timeout, const char* host, unsigned short port,
                                  unsigned short period, unsigned short recvTime, unsigned short sendTime) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdOFDSetParamExt(host, port, period, recvTime, sendTime, kOismServer));
}

// ---------------------------------------------------------------- keys of the code check

namespace {
// Steps of the key update command.
enum { kKeysStatus = 0, kKeysServer = 1, kKeysRequest = 3, kKeysReply = 4, kKeysDate = 5 };
} // namespace

FnKeysStatus FnMark_KeysStatus(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysStatus a;
    Run(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysStatus), &a);
    if (a.Ok()) a.due = c.GetFieldHexB(kData);
    return a;
}

FnKeysServer FnMark_KeysServer(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysServer a;
    Run(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysServer), &a);
    // Fewer than two hex characters carry no address; one longer than the
    // buffer is not taken.
    if (a.Ok() && c.GetFieldLen(kData) >= 2)
        c.GetFieldBin(kData, reinterpret_cast<unsigned char*>(a.address), sizeof a.address - 1);
    return a;
}

FnKeysRequest FnMark_KeysRequest(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysRequest a;
    Run(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysRequest), &a);
    if (a.Ok()) a.message = FnMsg_FromCommand(c);
    return a;
}

FnMarkAnswer FnMark_KeysTakeReply(gxUI* ui, int timeout, const uint8_t* body, int length) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysReply, body, length));
}

FnKeysDate FnMark_KeysDate(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysDate a;
    Run(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysDate), &a);
    if (a.Ok()) a.date = c.GetFieldHexW(kData);
    return a;
}

// ---------------------------------------------------------------- the marking operator's services

FnRegisterIds FnMark_ReadRegisterIds(gxUI* ui, int timeout) {
    QMCommand c;
    FnRegisterIds a;
    Run(ui, timeout, c, c.CmdGetInfo(), &a);
    if (a.Ok()) {
        a.hasInn = c.GetFieldString(9, a.inn, sizeof a.inn) >= 0;
        a.hasFnNumber = c.GetFieldString(11, a.fnNumber, sizeof a.fnNumber) >= 0;
    }
    return a;
}

FnPhase FnMark_ReadFnPhase(gxUI* ui, int timeout) {
    QMCommand c;
    FnPhase a;
    Run(ui, timeout, c, c.CmdFNGetStatus(), &a);
    if (a.Ok()) a.phase = c.GetFieldHexB(kData) & 0x0F;
    return a;
}

FnSecureAnswer FnMark_Secure(gxUI* ui, int timeout, unsigned char sub, const char* text) {
    QMCommand c;
    FnSecureAnswer a;
    Run(ui, timeout, c, c.CmdFNGroupBx(sub, text), &a);
    if (a.Ok()) {
        // One byte more than the field holds, so that an empty field reads as 0.
        a.data.assign((c.GetFieldLen(kData) + 1) / 2 + 1, 0);
        a.length = c.GetFieldBin(kData, a.data.data(), (uint32_t)a.data.size());
        a.data.resize(a.length > 0 ? (size_t)a.length : 0);
    }
    return a;
}
