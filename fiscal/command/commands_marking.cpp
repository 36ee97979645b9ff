// Controller commands of marking codes (hand-over, check, check results,
// notifications about sold marked goods and their reading, also in autonomous
// mode) and of the update of the marking-code verification keys.
#include "commands_common.h"

using namespace qmcmd;

// Builds requests for checking marking codes, for notifications about sold marked goods and for
// key updates. One code often serves several overloads: 0x20 goes with or without a byte, 0x25 and
// 0x2F take text or counted bytes, and 0x9E takes a step alone or with either kind of data.
// Notifications are read through two separate sets of codes, 0x28 with 0x2C to 0x2E, and 0x80 with
// 0x87, 0x89 and 0x8A for the autonomous mode. Nothing here records which step has been run, so
// the order of calls rests with the caller.
int QMCommand::CmdKMGetStatus() { return NoFields(*this, 0x20); }

int QMCommand::CmdKMGetStatus(unsigned char b) { return OneByte(*this, 0x20, b); }

int QMCommand::CmdKMTransfer(unsigned short tag, const unsigned char* code, uint32_t n, unsigned char b1,
                             unsigned char b2, unsigned char b3, unsigned char b4, unsigned char b5,
                             unsigned char b6) {
    int r = MakeHeader(0x21);
    if (r > 0) r = MakeHexW(tag);
    // The code goes as counted bytes, not through MakeString: marking codes can contain control
    // bytes such as the GS1 separator 0x1D, which MakeString would turn into blanks.
    if (r > 0) r = MakeBin(code, n);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    if (r > 0) r = MakeHexB(b3);
    if (r > 0) r = MakeHexB(b4);
    if (r > 0) r = MakeHexB(b5);
    if (r > 0) r = MakeHexB(b6);
    return Tail(*this, r);
}

int QMCommand::CmdKMSaveCheckResult(unsigned char b) { return OneByte(*this, 0x22, b); }

int QMCommand::CmdKMClean() { return NoFields(*this, 0x23); }

int QMCommand::CmdKMCreateNotif(unsigned char b1, unsigned char b2, const char* v1, const char* v2, char c) {
    int r = MakeHeader(0x24);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    if (r > 0) r = MakeValue(v1);
    if (r > 0) r = MakeValue(v2);
    // Whether plain char is signed depends on the platform; the cast keeps the byte itself, so -1
    // is passed as 0xFF.
    if (r > 0) r = MakeHexB((unsigned char)c);
    return Tail(*this, r);
}

int QMCommand::CmdKMSendOISMResp(const char* text) { return OneString(*this, 0x25, text); }

// The text overload has no length and can end only at a terminator; this one takes the length n,
// for answers that contain zero bytes.
int QMCommand::CmdKMSendOISMResp(const unsigned char* data, int n) { return BytesField(*this, 0x25, data, n); }

int QMCommand::CmdKMCheck(unsigned char b1, const unsigned char* code, uint32_t n, unsigned char b2,
                          unsigned char b3) {
    int r = MakeHeader(0x26);
    // One byte goes before the marking code and two after it, whereas CmdKMTransfer starts with a
    // tag word and puts all its bytes after the code.
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeBin(code, n);
    if (r > 0) r = MakeHexB(b2);
    if (r > 0) r = MakeHexB(b3);
    return Tail(*this, r);
}

int QMCommand::CmdNotifGetStatusSend() { return NoFields(*this, 0x27); }

int QMCommand::CmdNotifReadStart() { return NoFields(*this, 0x28); }

int QMCommand::CmdNotifReadData(unsigned short offset, unsigned short length) {
    return TwoWords(*this, 0x2C, offset, length);
}

int QMCommand::CmdNotifReadCancel() { return NoFields(*this, 0x2D); }

int QMCommand::CmdNotifReadEnd() { return NoFields(*this, 0x2E); }

int QMCommand::CmdNotifReceiptSend(const char* text) { return OneString(*this, 0x2F, text); }

int QMCommand::CmdNotifReceiptSend(const unsigned char* data, int n) { return BytesField(*this, 0x2F, data, n); }

int QMCommand::CmdNotifAutoReadStart(unsigned char b) { return OneByte(*this, 0x80, b); }

int QMCommand::CmdNotifAutoConfirm(unsigned char b, unsigned int dw, unsigned short w) {
    int r = MakeHeader(0x87);
    if (r > 0) r = MakeHexB(b);
    if (r > 0) r = MakeHexDW(dw);
    if (r > 0) r = MakeHexW(w);
    return Tail(*this, r);
}

// Takes the same pair as CmdNotifReadData, but under code 0x89, so only the method called decides
// which of the two readings is meant.
int QMCommand::CmdNotifAutoReadData(unsigned short offset, unsigned short length) {
    return TwoWords(*this, 0x89, offset, length);
}

int QMCommand::CmdNotifAutoNext(unsigned char b) { return OneByte(*this, 0x8A, b); }

// Sends the step alone; the other two overloads use the same code and give the step together with
// its data.
int QMCommand::CmdServiceUpdateKeys(unsigned char step) { return OneByte(*this, 0x9E, step); }

int QMCommand::CmdServiceUpdateKeys(unsigned char step, const char* text) {
    return ByteAndString(*this, 0x9E, step, text);
}

int QMCommand::CmdServiceUpdateKeys(unsigned char step, const unsigned char* data, int n) {
    return ByteAndBytes(*this, 0x9E, step, data, n);
}
