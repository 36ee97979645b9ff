// Controller commands of the register's settings: receipt header and tail,
// graphic header, date and time, payment types, parameter words, taxes,
// departments and the receipt total limit.
#include "commands_common.h"

#include <stdarg.h>

using namespace qmcmd;

namespace {

// A fixed number of text positions: the caller's lines first (a null line is an
// empty field), then empty fields; lines beyond the positions are not sent.
int TextPositions(QMCommand& c, int r, const char* const* lines, uint32_t count, uint32_t positions) {
    for (uint32_t i = 0; i < positions && r > 0; i++) r = c.MakeString(i < count ? lines[i] : nullptr);
    return r;
}

// Header and tail lines: date and time now, then four positions.
int DatedLines(QMCommand& c, unsigned char code, const char* const* lines, uint32_t count) {
    // A null list with lines promised would be read past: refused like an empty one.
    if (count == 0 || !lines) return -1;
    int r = DatedHeader(c, code, nullptr);
    r = TextPositions(c, r, lines, count, 4);
    return Tail(c, r);
}

} // namespace

int QMCommand::CmdGetHeader() { return NoFields(*this, 0x9A); }

int QMCommand::CmdGetTail() { return NoFields(*this, 0x9B); }

int QMCommand::CmdSetHeader(const char* const* lines, uint32_t count) {
    return DatedLines(*this, 0x41, lines, count);
}

int QMCommand::CmdSetHeaderExt(const char* const* lines, uint32_t count) {
    if (count == 0 || !lines) return -1;
    int r = MakeHeader(0x4E);
    r = TextPositions(*this, r, lines, count, 6);
    return Tail(*this, r);
}

int QMCommand::CmdSetTail(const char* const* lines, uint32_t count) { return DatedLines(*this, 0x46, lines, count); }

int QMCommand::CmdSetGraphHeader(unsigned char b1, unsigned char b2, unsigned char b3) {
    return ThreeBytes(*this, 0x4F, b1, b2, b3);
}

int QMCommand::CmdSetDateTime(const char* date, const char* time) {
    int r = MakeHeader(0x42);
    if (r > 0) r = MakeString(date);
    if (r > 0) r = MakeString(time);
    return Tail(*this, r);
}

int QMCommand::CmdSetDateTime() { return DateTimeNow(*this, 0x42); }

int QMCommand::CmdGetDateTime() { return NoFields(*this, 0x43); }

int QMCommand::CmdSetPayment(unsigned char index, const char* name, unsigned char secondLine,
                             unsigned char giveChange, unsigned char currency, unsigned char opMask,
                             const char* rate) {
    int r = MakeHeader(0x4A);
    if (r > 0) r = MakeHexB(index);
    if (r > 0) r = MakeString(name);
    if (r > 0) r = MakeHexB(secondLine ? 1 : 0);
    if (r > 0) r = MakeHexB(giveChange ? 1 : 0);
    if (r > 0) r = MakeHexB(currency);
    if (r > 0) r = MakeHexB(opMask);
    if (r > 0) r = MakeString(rate);
    return Tail(*this, r);
}

int QMCommand::CmdGetPayment(unsigned char index) { return OneByte(*this, 0x4B, index); }

int QMCommand::CmdSetParams(unsigned short w1, unsigned short w2, unsigned short w3) {
    int r = MakeHeader(0x4C);
    if (r > 0) r = MakeHexW(w1);
    if (r > 0) r = MakeHexW(w2);
    if (r > 0) r = MakeHexW(w3);
    return Tail(*this, r);
}

// n ints follow the count; only the low 16 bits of each travel.
int QMCommand::CmdSetParamsEx(uint32_t n, ...) {
    if (n == 0) return -1;
    int r = MakeHeader(0x4C);
    va_list args;
    va_start(args, n);
    for (uint32_t i = 0; i < n && r > 0; i++) r = MakeHexW((unsigned short)(va_arg(args, int) & 0xFFFF));
    va_end(args);
    return Tail(*this, r);
}

int QMCommand::CmdGetParams() { return NoFields(*this, 0x4D); }

int QMCommand::CmdSetTax(unsigned char index, const char* name, const char* v1, const char* v2, unsigned char b,
                         unsigned short w) {
    int r = MakeHeader(0x58);
    if (r > 0) r = MakeHexB(index);
    if (r > 0) r = MakeString(name);
    if (r > 0) r = MakeValue(v1);
    if (r > 0) r = MakeValue(v2);
    if (r > 0) r = MakeHexB(b);
    if (r > 0) r = MakeHexW(w);
    return Tail(*this, r);
}

int QMCommand::CmdGetTax(unsigned char index) { return OneByte(*this, 0x59, index); }

// The first null record ends the list before the count does.
int QMCommand::CmdSetDepNames(const _department_name_tag* const* deps, uint32_t count) {
    if (!deps || count == 0) return -1;
    int r = MakeHeader(0x60);
    for (uint32_t i = 0; i < count && r > 0 && deps[i]; i++) {
        r = MakeHexB(deps[i]->number);
        if (r > 0) r = MakeString(deps[i]->name);
    }
    return Tail(*this, r);
}

int QMCommand::CmdGetDepNames() { return NoFields(*this, 0x61); }

int QMCommand::CmdOnOffUPD(unsigned char b) { return OneByte(*this, 0x65, b); }

int QMCommand::CmdSetReceiptTotalMax(const char* amount) {
    int r = MakeHeader(0x8C);
    if (r > 0) r = MakeValue(amount);
    return Tail(*this, r);
}
