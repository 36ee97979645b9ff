/*
 * Runs the controller's marking commands: each FnMark function builds one packet in its own
 * QMCommand, lets Fn_Exchange run it and returns a record by value. Answer fields are copied once
 * the record says Ok, otherwise they keep their defaults; the message of FnMark_KmCreateNotif has
 * a test of its own. No state is kept between calls, so exchanges of several steps, such as data
 * read piece by piece, are driven by the caller. FnKeys_DaysSince is plain date arithmetic and
 * sends nothing.
 */
#include "fn_marking.h"

#include "kfn.h"
#include "kfn_internal.h"
#include "ofd.h"

#include "qmcommand.h"

namespace {

// The answers' data start at field 5.
enum { kData = 5 };

// The packet is already in c when this runs, because the callers build it while passing the
// arguments. A failed build is not handled here: its result goes on to Fn_Exchange.
FnAnswer Plain(gxUI* ui, int timeout, QMCommand& c, int built) {
    FnAnswer a;
    Fn_Exchange(ui, timeout, c, built, &a);
    return a;
}

// The check-result byte of the marking-check commands.
FnKmCheckAnswer CheckResult(gxUI* ui, int timeout, QMCommand& c, int built) {
    FnKmCheckAnswer a;
    Fn_Exchange(ui, timeout, c, built, &a);
    // Without Ok the check result is only the default, so callers must look at Ok first.
    if (a.Ok()) a.checkResult = c.GetFieldHexB(kData);
    return a;
}

// A piece of data into `into` (length bytes at most).
FnAnswer Piece(gxUI* ui, int timeout, QMCommand& c, int built, unsigned short length, uint8_t* into) {
    FnAnswer a;
    Fn_Exchange(ui, timeout, c, built, &a);
    // The buffer must have room for length bytes. It is left untouched on a failure, and the
    // record does not tell how many bytes were copied.
    if (a.Ok()) c.GetFieldBin(kData, into, length);
    return a;
}

} // namespace

// ---------------------------------------------------------------- the check of one code

FnAnswer FnMark_KmStatus(gxUI* ui, int timeout) {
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
    Fn_Exchange(ui, timeout, c,
        c.CmdKMCreateNotif(r.plannedStatus, r.unitCode, r.quantity, r.lotSize, r.viaFn ? 1 : 0), &a);
    if (a.Ok()) a.checkResult = c.GetFieldHexB(kData);
    // The message does not depend on Ok: a built packet and a result not below 0 are enough. With
    // viaFn set no message is taken from the answer.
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

FnAnswer FnMark_KmTransfer(gxUI* ui, int timeout, const FnKmTransferRequest& r) {
    QMCommand c;
    int built = c.CmdKMTransfer(r.tag, reinterpret_cast<const unsigned char*>(r.code), r.length, r.identLength, 0,
                                r.gs1Kind, r.plannedStatus, 0, r.checkStatus);
    // The box is shown here for a packet that could not be built; the call still goes on to Plain,
    // so the caller gets a record that carries the failure.
    if (built <= 0) Kfn_ShowPrepareError(ui, c, built);
    return Plain(ui, timeout, c, built);
}

FnAnswer FnMark_KmClean(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdKMClean());
}

// ---------------------------------------------------------------- notifications for the OISM

FnNotifStatus FnMark_NotifStatus(gxUI* ui, int timeout) {
    QMCommand c;
    FnNotifStatus a;
    Fn_Exchange(ui, timeout, c, c.CmdNotifGetStatusSend(), &a);
    // The count is in field 6, not in the first data field as in most answers here.
    if (a.Ok()) a.waiting = c.GetFieldHexW(6);
    return a;
}

FnNotifSize FnMark_NotifReadStart(gxUI* ui, int timeout) {
    QMCommand c;
    FnNotifSize a;
    Fn_Exchange(ui, timeout, c, c.CmdNotifReadStart(), &a);
    // The size has 16 bits, as have the offset and length of FnMark_NotifReadData. A caller
    // reading 1000 bytes in pieces of 512 asks for 512 at offset 0, then 488 at offset 512.
    if (a.Ok()) a.size = c.GetFieldHexW(kData);
    return a;
}

FnAnswer FnMark_NotifReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                              uint8_t* into) {
    QMCommand c;
    // The same length goes into the command and limits the copy, so a longer answer cannot run
    // past the caller's buffer.
    return Piece(ui, timeout, c, c.CmdNotifReadData(offset, length), length, into);
}

FnAnswer FnMark_NotifReadEnd(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdNotifReadEnd());
}

FnAnswer FnMark_NotifReadCancel(gxUI* ui, int timeout) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdNotifReadCancel());
}

FnAnswer FnMark_NotifSendReceipt(gxUI* ui, int timeout, const uint8_t* receipt, int length) {
    QMCommand c;
    return Plain(ui, timeout, c, c.CmdNotifReceiptSend(receipt, length));
}

// ---------------------------------------------------------------- export of an autonomous FN

FnAutoStart FnMark_AutoReadStart(gxUI* ui, int timeout, unsigned char mode) {
    QMCommand c;
    FnAutoStart a;
    Fn_Exchange(ui, timeout, c, c.CmdNotifAutoReadStart(mode), &a);
    if (a.Ok()) {
        // The three fields differ in width: 16 bits, then 32, then 16. Each has to be read with
        // the matching call.
        a.count = c.GetFieldHexW(kData);
        a.first = c.GetFieldHexDW(6);
        a.second = c.GetFieldHexW(7);
    }
    return a;
}

FnAutoNext FnMark_AutoNext(gxUI* ui, int timeout, unsigned char mode) {
    QMCommand c;
    FnAutoNext a;
    Fn_Exchange(ui, timeout, c, c.CmdNotifAutoNext(mode), &a);
    // This length is what the caller goes on to fetch with FnMark_AutoReadData.
    if (a.Ok()) a.length = c.GetFieldHexW(kData);
    return a;
}

FnAnswer FnMark_AutoReadData(gxUI* ui, int timeout, unsigned short offset, unsigned short length,
                             uint8_t* into) {
    QMCommand c;
    return Piece(ui, timeout, c, c.CmdNotifAutoReadData(offset, length), length, into);
}

FnAutoConfirm FnMark_AutoConfirm(gxUI* ui, int timeout, unsigned char mode, uint32_t number, uint16_t checksum) {
    QMCommand c;
    FnAutoConfirm a;
    Fn_Exchange(ui, timeout, c, c.CmdNotifAutoConfirm(mode, number, checksum), &a);
    if (a.Ok()) {
        // Field 5 has 16 bits and field 6 has 32, the same width as the number sent.
        a.remaining = c.GetFieldHexW(kData);
        a.number = c.GetFieldHexDW(6);
    }
    return a;
}

// ---------------------------------------------------------------- the OISM server kept in the controller

namespace {
// The parameter set of the OISM's connection.
enum { kOismServer = 1 };
} // namespace

FnAnswer FnMark_SetOismServer(gxUI* ui, int timeout, const char* host, unsigned short port,
                              unsigned short period, unsigned short recvTime, unsigned short sendTime) {
    QMCommand c;
    // The OFD's parameter command serves this server too, and the last argument selects the set.
    // The times go out unscaled, so they must be in the controller's units as fn_link.h describes
    // them: 30 is 30 seconds, 1500 is 1.5 seconds.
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
    // The key functions share one command, and its first argument picks the step.
    Fn_Exchange(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysStatus), &a);
    if (a.Ok()) a.due = c.GetFieldHexB(kData);
    return a;
}

FnKeysServer FnMark_KeysServer(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysServer a;
    Fn_Exchange(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysServer), &a);
    // Fewer than two hex characters carry no address; one longer than the
    // buffer is not taken.
    if (a.Ok() && c.GetFieldLen(kData) >= 2)
        c.GetFieldBin(kData, reinterpret_cast<unsigned char*>(a.address), sizeof a.address - 1);
    return a;
}

FnKeysRequest FnMark_KeysRequest(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysRequest a;
    Fn_Exchange(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysRequest), &a);
    if (a.Ok()) a.message = FnMsg_FromCommand(c);
    return a;
}

FnAnswer FnMark_KeysTakeReply(gxUI* ui, int timeout, const uint8_t* body, int length) {
    QMCommand c;
    // The only step here that carries a body along with its number.
    return Plain(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysReply, body, length));
}

FnKeysDate FnMark_KeysDate(gxUI* ui, int timeout) {
    QMCommand c;
    FnKeysDate a;
    Fn_Exchange(ui, timeout, c, c.CmdServiceUpdateKeys(kKeysDate), &a);
    if (a.Ok()) a.date = c.GetFieldHexW(kData);
    return a;
}

namespace {
// The day's number counted from 1 March of year 0 on the Gregorian calendar:
// the year starting in March puts the leap day last.
long DayNumber(int year, int month, int day) {
    // January and February count as the last months of the year before.
    if (month <= 2) year--;
    // Rounds down for negative years too: year -1 gives era -1, where plain division would give 0.
    long era = (year >= 0 ? year : year - 399) / 400;
    long yearOfEra = year - era * 400;
    // Days before the month, with March as month 0. 1 March gives 2 / 5 = 0, 1 January gives 1532
    // / 5 = 306, and 29 February gives 337 + 28 = 365, the last day.
    long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    // 146097 is the number of days in 400 Gregorian years; inside the era each fourth year adds a
    // day and each hundredth takes one away.
    return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
}
} // namespace

int FnKeys_DaysSince(unsigned short date, int year, int month, int day) {
    // The date is packed as 7 bits of years since 1996, 4 bits of month and 5 bits of day: 14447
    // is 28, 3 and 15, so 15 March 2024. The parts are not checked, and 0 counts as 30 November
    // 1995.
    long keys = DayNumber(1996 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    // Positive when the given day is later than the packed date: 14 April 2024 against 15 March
    // 2024 gives 30. An earlier day gives a negative number.
    return (int)(DayNumber(year, month, day) - keys);
}

// ---------------------------------------------------------------- the marking operator's services

FnSecureAnswer FnMark_Secure(gxUI* ui, int timeout, unsigned char sub, const char* text) {
    QMCommand c;
    FnSecureAnswer a;
    Fn_Exchange(ui, timeout, c, c.CmdFNGroupBx(sub, text), &a);
    if (a.Ok()) {
        // One byte more than the field holds, so that an empty field reads as 0.
        a.data.assign((c.GetFieldLen(kData) + 1) / 2 + 1, 0);
        // Two hex characters make one byte, so a field of 64 characters gets a buffer of 33 bytes
        // and an empty one a buffer of 1.
        a.length = c.GetFieldBin(kData, a.data.data(), (uint32_t)a.data.size());
        // Drops the spare byte. When nothing was read the data is empty, while length keeps the
        // call's own result, which may be negative.
        a.data.resize(a.length > 0 ? (size_t)a.length : 0);
    }
    return a;
}
