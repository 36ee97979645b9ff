// Controller commands of the working day: start of work with its resources,
// shift open, X report and close, cash in and out, money, counters and reports.
#include "commands_common.h"

using namespace qmcmd;

namespace {

// Builds the requests of the working day: opening, reporting and closing a shift, moving cash, and
// reading money and counters. Commands that act on the shift or the cash put date and time first,
// while most of the counter queries start with a plain header. ShiftOpen and ShiftClose each serve
// a pair of overloads, where a null t stands for the current time. Nothing here checks whether a
// shift is open, so that is up to the caller.
int ShiftOpen(QMCommand& c, const struct tm* t, const char* cashier, const char* inn, const char* text3,
              const char* text4, const char* text5) {
    int r = DatedHeader(c, 0x02, t);
    if (r > 0) r = c.MakeCashier(cashier, inn);
    if (r > 0) r = c.MakeString(text3);
    if (r > 0) r = c.MakeString(text4);
    if (r > 0) r = c.MakeString(text5);
    return Tail(c, r);
}

// The Z report.
int ShiftClose(QMCommand& c, const struct tm* t, const char* cashier, const char* inn, const char* text3,
               const char* text4, unsigned char b) {
    int r = DatedHeader(c, 0x31, t);
    if (r > 0) r = c.MakeCashier(cashier, inn);
    if (r > 0) r = c.MakeString(text3);
    if (r > 0) r = c.MakeString(text4);
    // b goes out even when it is zero, unlike the byte in CmdGetMoney.
    if (r > 0) r = c.MakeHexB(b);
    return Tail(c, r);
}

// Cash in and out: date and time now, the amount, the operator's name when given.
int CashMove(QMCommand& c, unsigned char code, const char* amount, const char* text2) {
    int r = DatedHeader(c, code, nullptr);
    if (r > 0) r = c.MakeString(amount);
    // A missing name shortens the command and does not leave an empty field. The null test must
    // come before *text2 is read.
    if (r > 0 && text2 && *text2) r = c.MakeString(text2);
    return Tail(c, r);
}

} // namespace

int QMCommand::CmdShiftOpen(const char* cashier, const char* inn, const char* text3, const char* text4,
                            const char* text5) {
    return ShiftOpen(*this, nullptr, cashier, inn, text3, text4, text5);
}

int QMCommand::CmdShiftOpen(const struct tm& t, const char* cashier, const char* inn, const char* text3,
                            const char* text4, const char* text5) {
    return ShiftOpen(*this, &t, cashier, inn, text3, text4, text5);
}

int QMCommand::CmdGetResources() { return DateTimeNow(*this, 0x03); }

// The command code alone gives the direction, 0x32 for cash in and 0x33 for cash out, so the
// amount needs no sign.
int QMCommand::CmdToCash(const char* amount, const char* text2) { return CashMove(*this, 0x32, amount, text2); }

int QMCommand::CmdFromCash(const char* amount, const char* text2) {
    return CashMove(*this, 0x33, amount, text2);
}

// The X report sends only the current date and time, whereas closing with 0x31 also needs the
// cashier, two texts and a byte.
int QMCommand::CmdShiftReport() { return DateTimeNow(*this, 0x30); }

int QMCommand::CmdShiftClose(const char* cashier, const char* inn, const char* text3, const char* text4,
                             unsigned char b) {
    return ShiftClose(*this, nullptr, cashier, inn, text3, text4, b);
}

int QMCommand::CmdShiftClose(const struct tm& t, const char* cashier, const char* inn, const char* text3,
                             const char* text4, unsigned char b) {
    return ShiftClose(*this, &t, cashier, inn, text3, text4, b);
}

int QMCommand::CmdGetMoney(unsigned char b) {
    int r = DatedHeader(*this, 0x34, nullptr);
    // Zero leaves the field out: CmdGetMoney(0) sends just the date and time, CmdGetMoney(2) adds
    // one byte.
    if (r > 0 && b) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdGetCurCounters() { return NoFields(*this, 0x35); }

int QMCommand::CmdGetDocCounters() { return NoFields(*this, 0x3D); }

int QMCommand::CmdGetReportPayment(unsigned char index) { return OneByte(*this, 0x36, index); }

int QMCommand::CmdGetReportExt() { return NoFields(*this, 0x37); }

int QMCommand::CmdGetReportDep(unsigned char b1, unsigned char b2) {
    int r = MakeHeader(0x38);
    // Both bytes are sent whatever their values, so zero is an ordinary value here.
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    return Tail(*this, r);
}
