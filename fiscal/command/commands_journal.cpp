// Controller commands of the electronic journal and of the fiscal storage's
// documents, totals and closing.
#include "commands_common.h"

using namespace qmcmd;

// Builds requests for the electronic journal and for the storage's documents, totals and closing.
// The simple ones go through shared helpers; the others start a header, add fields while r stays
// positive and hand r to Tail. Several trailing fields are dropped when zero or empty:
// CmdEJPrint(0) sends 0x84 without a number, CmdEJPrint(7) adds one word. The CmdFNClose overloads
// share code 0x8D and differ in the source of the date and in the closing byte.
int QMCommand::CmdEJPrint(unsigned short number) {
    int r = MakeHeader(0x84);
    if (r > 0 && number) r = MakeHexW(number);
    return Tail(*this, r);
}

int QMCommand::CmdEJShiftCloseReport(unsigned short shift) { return OneWord(*this, 0x7C, shift); }

int QMCommand::CmdEJNoDoc(unsigned short docNo, unsigned char b) {
    int r = MakeHeader(0x7F);
    if (r > 0) r = MakeHexW(docNo);
    if (r > 0 && b) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdEJErase() { return NoFields(*this, 0x85); }

int QMCommand::CmdEJNoReport(unsigned short first, unsigned short last, unsigned char b) {
    int r = MakeHeader(0x7E);
    if (r > 0) r = MakeHexW(first);
    if (r > 0) r = MakeHexW(last);
    if (r > 0 && b) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdEJTimeReport(const char* from, const char* to, const char* text3) {
    int r = MakeHeader(0x7D);
    if (r > 0) r = MakeString(from);
    if (r > 0) r = MakeString(to);
    // Null and empty are treated alike and add no field at all, not an empty one. The pointer test
    // must stay first, because *text3 reads through it.
    if (r > 0 && text3 && *text3) r = MakeString(text3);
    return Tail(*this, r);
}

int QMCommand::CmdEJGetParam() { return NoFields(*this, 0x49); }

int QMCommand::CmdFNGetDoc(unsigned int docNo, unsigned char mode) {
    int r = MakeHeader(0x8B);
    if (r > 0) r = MakeHexDW(docNo);
    // Unlike b in CmdEJNoDoc, mode is sent even when it is zero.
    if (r > 0) r = MakeHexB(mode);
    return Tail(*this, r);
}

int QMCommand::CmdFNClose(const char* cashier, const char* inn, unsigned char b) {
    int r = DatedHeader(*this, 0x8D, nullptr);
    if (r > 0) r = MakeCashier(cashier, inn);
    if (r > 0) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdFNClose(const char* cashier, const char* inn, unsigned char b, const char* ddmmyy,
                          const char* hhmm) {
    int r = MakeHeader(0x8D);
    // The caller's strings take the place of the current date and time that DatedHeader adds in
    // the other overloads, so the cashier still comes after them.
    if (r > 0) r = MakeDate(ddmmyy);
    if (r > 0) r = MakeTime(hhmm);
    if (r > 0) r = MakeCashier(cashier, inn);
    if (r > 0) r = MakeHexB(b);
    return Tail(*this, r);
}

// Not the same as passing 0 for b: that sends a zero byte after the cashier, while this form ends
// the command at the cashier.
int QMCommand::CmdFNClose(const char* cashier, const char* inn) {
    int r = DatedHeader(*this, 0x8D, nullptr);
    if (r > 0) r = MakeCashier(cashier, inn);
    return Tail(*this, r);
}

int QMCommand::CmdFNGetTotal() { return NoFields(*this, 0x8F); }

int QMCommand::CmdFNGetTotal(unsigned short w1, unsigned short w2) { return TwoWords(*this, 0x8F, w1, w2); }
