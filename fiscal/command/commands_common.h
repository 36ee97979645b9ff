// What the command methods share when they build their packets: every encoder
// runs only while the result so far is above 0, and the tail closes a packet
// only when all its fields were encoded.
#pragma once

#include "qmcommand.h"

#include <time.h>

namespace qmcmd {

// Closes the packet when every field before it was encoded; else passes the
// failure on.
inline int Tail(QMCommand& c, int r) { return r > 0 ? c.MakeTail() : r; }

// Header with the command code, then date and time: the caller's broken-down time
// when given, else the local time now.
inline int DatedHeader(QMCommand& c, unsigned char code, const struct tm* t) {
    int r = c.MakeHeader(code);
    if (r > 0) r = t ? c.MakeDate(*t) : c.MakeDate();
    if (r > 0) r = t ? c.MakeTime(*t) : c.MakeTime();
    return r;
}

// Whole requests of the common shapes.
inline int NoFields(QMCommand& c, unsigned char code) { return Tail(c, c.MakeHeader(code)); }

inline int DateTimeNow(QMCommand& c, unsigned char code) { return Tail(c, DatedHeader(c, code, nullptr)); }

inline int OneByte(QMCommand& c, unsigned char code, unsigned char b) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeHexB(b);
    return Tail(c, r);
}

inline int OneWord(QMCommand& c, unsigned char code, unsigned short w) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeHexW(w);
    return Tail(c, r);
}

inline int TwoWords(QMCommand& c, unsigned char code, unsigned short w1, unsigned short w2) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeHexW(w1);
    if (r > 0) r = c.MakeHexW(w2);
    return Tail(c, r);
}

inline int OneString(QMCommand& c, unsigned char code, const char* text) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeString(text);
    return Tail(c, r);
}

inline int ByteAndString(QMCommand& c, unsigned char code, unsigned char b, const char* text) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeHexB(b);
    if (r > 0) r = c.MakeString(text);
    return Tail(c, r);
}

inline int ThreeBytes(QMCommand& c, unsigned char code, unsigned char b1, unsigned char b2, unsigned char b3) {
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeHexB(b1);
    if (r > 0) r = c.MakeHexB(b2);
    if (r > 0) r = c.MakeHexB(b3);
    return Tail(c, r);
}

// One field of bytes as hex, alone or after a byte field. A negative count is the
// caller's fault and is refused before anything is built.
inline int BytesField(QMCommand& c, unsigned char code, const unsigned char* data, int n) {
    if (n < 0) return -1;
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeBin(data, (uint32_t)n);
    return Tail(c, r);
}

inline int ByteAndBytes(QMCommand& c, unsigned char code, unsigned char b, const unsigned char* data, int n) {
    if (n < 0) return -1;
    int r = c.MakeHeader(code);
    if (r > 0) r = c.MakeHexB(b);
    if (r > 0) r = c.MakeBin(data, (uint32_t)n);
    return Tail(c, r);
}

} // namespace qmcmd
