// Controller commands of the working day: start of work with its resources,
// shift open, X report and close, cash in and out, money, counters and reports.
#include "qmcommand.h"

namespace {

// The tail goes on only when every field before it was encoded.
inline int Tail(QMCommand& c, int r) { return r > 0 ? c.MakeTail() : r; }

// Fields of the shift open after its date and time.
int ShiftOpenFields(QMCommand& c, int r, const char* cashier, const char* inn, const char* text3,
                    const char* text4, const char* text5) {
    if (r > 0) r = c.MakeCashier(cashier, inn);
    if (r > 0) r = c.MakeString(text3);
    if (r > 0) r = c.MakeString(text4);
    if (r > 0) r = c.MakeString(text5);
    return Tail(c, r);
}

// Fields of the shift close (Z report) after its date and time.
int ShiftCloseFields(QMCommand& c, int r, const char* cashier, const char* inn, const char* text3,
                     const char* text4, unsigned char b) {
    if (r > 0) r = c.MakeCashier(cashier, inn);
    if (r > 0) r = c.MakeString(text3);
    if (r > 0) r = c.MakeString(text4);
    if (r > 0) r = c.MakeHexB(b);
    return Tail(c, r);
}

// Cash in and out: date and time now, the amount, the operator's name when given.
int CashMove(QMCommand& c, unsigned char code, const char* amount, const char* text2) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeDate();
    if (r > 0) r = c.MakeTime();
    if (r > 0) r = c.MakeString(amount);
    if (r > 0 && text2 && *text2) r = c.MakeString(text2);
    return Tail(c, r);
}

// A command with date and time now and nothing else.
int DateTimeOnly(QMCommand& c, unsigned char code) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeDate();
    if (r > 0) r = c.MakeTime();
    return Tail(c, r);
}

} // namespace

int QMCommand::CmdShiftOpen(const char* cashier, const char* inn, const char* text3, const char* text4,
                            const char* text5) {
    int r = MakeHeader(0x02);
    if (r > 0) r = MakeDate();
    if (r > 0) r = MakeTime();
    return ShiftOpenFields(*this, r, cashier, inn, text3, text4, text5);
}

int QMCommand::CmdShiftOpen(const struct tm& t, const char* cashier, const char* inn, const char* text3,
                            const char* text4, const char* text5) {
    int r = MakeHeader(0x02);
    if (r > 0) r = MakeDate(t);
    if (r > 0) r = MakeTime(t);
    return ShiftOpenFields(*this, r, cashier, inn, text3, text4, text5);
}

int QMCommand::CmdGetResources() { return DateTimeOnly(*this, 0x03); }

int QMCommand::CmdToCash(const char* amount, const char* text2) { return CashMove(*this, 0x32, amount, text2); }

int QMCommand::CmdFromCash(const char* amount, const char* text2) {
    return CashMove(*this, 0x33, amount, text2);
}

int QMCommand::CmdShiftReport() { return DateTimeOnly(*this, 0x30); }

int QMCommand::CmdShiftClose(const char* cashier, const char* inn, const char* text3, const char* text4,
                             unsigned char b) {
    int r = MakeHeader(0x31);
    if (r > 0) r = MakeDate();
    if (r > 0) r = MakeTime();
    return ShiftCloseFields(*this, r, cashier, inn, text3, text4, b);
}

int QMCommand::CmdShiftClose(const struct tm& t, const char* cashier, const char* inn, const char* text3,
                             const char* text4, unsigned char b) {
    int r = MakeHeader(0x31);
    if (r > 0) r = MakeDate(t);
    if (r > 0) r = MakeTime(t);
    return ShiftCloseFields(*this, r, cashier, inn, text3, text4, b);
}

int QMCommand::CmdGetMoney(unsigned char b) {
    int r = MakeHeader(0x34);
    if (r > 0) r = MakeDate();
    if (r > 0) r = MakeTime();
    if (r > 0 && b) r = MakeHexB(b);
    return Tail(*this, r);
}

int QMCommand::CmdGetCurCounters() { return Tail(*this, MakeHeader(0x35)); }

int QMCommand::CmdGetDocCounters() { return Tail(*this, MakeHeader(0x3D)); }

int QMCommand::CmdGetReportPayment(unsigned char index) {
    int r = MakeHeader(0x36);
    if (r > 0) r = MakeHexB(index);
    return Tail(*this, r);
}

int QMCommand::CmdGetReportExt() { return Tail(*this, MakeHeader(0x37)); }

int QMCommand::CmdGetReportDep(unsigned char b1, unsigned char b2) {
    int r = MakeHeader(0x38);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    return Tail(*this, r);
}
