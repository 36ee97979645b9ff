// Controller commands of the fiscal storage and of its exchange with the fiscal
// data operator: status, errors, waiting documents and tickets, the reading of
// outgoing messages, the operator's answers, connection parameters and the
// controller's network settings.
#include "commands_common.h"

using namespace qmcmd;

namespace {

// Builds requests about the state of the fiscal storage, its exchange with the data operator and
// the network settings, one command code per kind of request, and gives the outcome to Tail.
// Bodies with several fields keep a running result r: a field is added only while r is positive,
// so the first step that fails stops the later ones and its result reaches Tail. The order of the
// calls is the order of the fields. OFDParamFields holds what both 0x66 setters share; it neither
// starts nor ends a command, so its caller runs MakeHeader before it and Tail after it.
int OFDParamFields(QMCommand& c, int r, const char* address, unsigned short port, unsigned short w1,
                   unsigned short w2, unsigned short w3) {
    if (r > 0) r = c.MakeHexW(port);
    if (r > 0) r = c.MakeHexW(w1);
    if (r > 0) r = c.MakeHexW(w2);
    if (r > 0) r = c.MakeHexW(w3);
    if (r > 0) r = c.MakeString(address);
    return r;
}

} // namespace

int QMCommand::CmdFNGetStatus() { return NoFields(*this, 0x29); }

int QMCommand::CmdFNGetError() { return NoFields(*this, 0x2A); }

int QMCommand::CmdFNGetCommStatus() { return NoFields(*this, 0x2B); }

int QMCommand::CmdGetWaitDocs() { return NoFields(*this, 0x39); }

int QMCommand::CmdOFDGetTicket(unsigned int docNo, unsigned char b) {
    int r = MakeHeader(0x3A);
    if (r > 0) r = MakeHexDW(docNo);
    if (r > 0) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdOFDGetPaymentState() { return NoFields(*this, 0x3B); }

int QMCommand::CmdFNReadOpen() { return NoFields(*this, 0x5A); }

// Both arguments are 16-bit words, so the largest offset a request can name is 65535.
int QMCommand::CmdFNRead(unsigned short offset, unsigned short length) {
    return TwoWords(*this, 0x5B, offset, length);
}

int QMCommand::CmdFNReadCancel() { return NoFields(*this, 0x5C); }

int QMCommand::CmdFNReadClose() { return NoFields(*this, 0x5D); }

int QMCommand::CmdFNSaveScript(const unsigned char* data, uint32_t n) {
    int r = MakeHeader(0x5E);
    if (r > 0) r = MakeBin(data, n);
    return Tail(*this, r);
}

int QMCommand::CmdFNSetConnStatus(unsigned char b) { return OneByte(*this, 0x5F, b); }

// The address comes first among the arguments but travels last.
int QMCommand::CmdOFDSetParam(const char* address, unsigned short port, unsigned short w1, unsigned short w2,
                              unsigned short w3) {
    int r = MakeHeader(0x66);
    // No test of r is needed here: OFDParamFields returns a non-positive r unchanged and adds
    // nothing.
    r = OFDParamFields(*this, r, address, port, w1, w2, w3);
    return Tail(*this, r);
}

// Uses the same code 0x66 as CmdOFDSetParam; what sets the two apart is b, which follows the
// address even when it is zero.
int QMCommand::CmdOFDSetParamExt(const char* address, unsigned short port, unsigned short w1,
                                 unsigned short w2, unsigned short w3, unsigned char b) {
    int r = MakeHeader(0x66);
    r = OFDParamFields(*this, r, address, port, w1, w2, w3);
    if (r > 0) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdOFDGetParam() { return NoFields(*this, 0x67); }

int QMCommand::CmdOFDGetParamExt(unsigned char b) { return OneByte(*this, 0x67, b); }

int QMCommand::CmdTcpIpSet(unsigned char b1, unsigned char b2, unsigned int dw1, unsigned int dw2,
                           unsigned int dw3, unsigned int dw4, unsigned int dw5, const char* text,
                           unsigned char opt) {
    int r = MakeHeader(0x6B);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    if (r > 0) r = MakeHexDW(dw1);
    if (r > 0) r = MakeHexDW(dw2);
    if (r > 0) r = MakeHexDW(dw3);
    if (r > 0) r = MakeHexDW(dw4);
    if (r > 0) r = MakeHexDW(dw5);
    if (r > 0) r = MakeString(text);
    // Zero means "leave the field out", so an explicit zero cannot be sent: opt 0 ends the command
    // after text, opt 1 adds one more byte field.
    if (r > 0 && opt) r = MakeHexB(opt);
    return Tail(*this, r);
}

int QMCommand::CmdTcpIpGet(unsigned char opt) {
    int r = MakeHeader(0x6C);
    // Follows the same rule as in CmdTcpIpSet: with opt 0 the code 0x6C goes without fields.
    if (r > 0 && opt) r = MakeHexB(opt);
    return Tail(*this, r);
}

int QMCommand::CmdFNGroupBx(unsigned char b, const char* text) { return ByteAndString(*this, 0x98, b, text); }
