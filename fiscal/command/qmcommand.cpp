// The controller packet: buffer, encoders, readers and helpers.
#include "qmcommand.h"

#include <new>
#include <stdio.h>
#include <string.h>

// The data-transfer password must equal the one configured in the controller;
// installations with another one build the library with -DQM410_DATA_PASSWORD="ABCD".
#ifndef QM410_DATA_PASSWORD
#define QM410_DATA_PASSWORD "KOVD"
#endif

namespace {

// Recursive, so that one return expression does the work at compile time. It accepts exactly n
// letters and then the ending zero: with n = 4, "KOVD" passes and "ABC" fails when its zero stands
// where the fourth letter should be. The && stops at the first mismatch, so nothing past the zero
// is read.
constexpr bool IsPassword(const char* p, int n) {
    return n == 0 ? *p == 0 : (*p >= 'A' && *p <= 'Z' && IsPassword(p + 1, n - 1));
}
// PREFIX has room for exactly four letters and the zero; a setting of another shape stops the
// build here.
static_assert(IsPassword(QM410_DATA_PASSWORD, 4), "the data-transfer password is four upper-case letters");

// Upper case is part of the format: CheckPacket compares a received sum byte for byte with text
// made from this table.
const char kHex[] = "0123456789ABCDEF";

// A character that is no hex digit counts as 0, so the decoders return a value in all cases: "G1"
// reads as 0x01.
inline int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// CP866 keeps the Cyrillic letters in two separate blocks: 0xC0..0xEF move down by 0x40 to
// 0x80..0xAF, and 0xF0..0xFF by 0x10 to 0xE0..0xEF.
inline unsigned char To866(unsigned char c) {
    if (c >= 0xC0 && c <= 0xEF) return (unsigned char)(c - 0x40);
    if (c >= 0xF0) return (unsigned char)(c - 0x10);
    // The letter Ё in both cases and the number sign lie outside those blocks. CP866 has no angle
    // quotes, so both become the plain double quote; other bytes pass unchanged.
    switch (c) {
    case 0xA8: return 0xF0;
    case 0xB8: return 0xF1;
    case 0xB9: return 0xFC;
    case 0xAB:
    case 0xBB: return 0x22;
    default: return c;
    }
}

// Undoes To866 except for the quotes: a 0x22 no longer tells whether it was an angle quote, so it
// stays as it is.
inline unsigned char To1251(unsigned char c) {
    if (c >= 0x80 && c <= 0xAF) return (unsigned char)(c + 0x40);
    if (c >= 0xE0 && c <= 0xEF) return (unsigned char)(c + 0x10);
    switch (c) {
    case 0xF0: return 0xA8;
    case 0xF1: return 0xB8;
    case 0xFC: return 0xB9;
    default: return c;
    }
}

// Bytes below 0x20 would add or end packet fields: they travel as blanks.
inline void Blank(char* p, uint32_t n) {
    // The cast matters where char is signed: Cyrillic bytes from 0x80 up would be negative there
    // and would be blanked too.
    for (uint32_t k = 0; k < n; k++)
        if ((unsigned char)p[k] < 0x20) p[k] = ' ';
}

// Field i of c when it is exactly n characters long, else null.
const char* SizedField(QMCommand& c, uint32_t i, uint32_t n) {
    // The exact length lets callers decode a fixed number of digits at the pointer without running
    // into the next field.
    uint32_t got = 0;
    const unsigned char* f = c.GetField(i, &got);
    return f && got == n ? (const char*)f : nullptr;
}

} // namespace

const char QMCommand::PREFIX[5] = QM410_DATA_PASSWORD;
// Set before any constructor runs, so a packet built while other static objects are being
// constructed already finds its prefix.
const char* QMCommand::cmdPrefix = QMCommand::PREFIX;
std::atomic<unsigned char> QMCommand::cmdId{0};

QMCommand::QMCommand() : buf(nullptr), len(0), cap(0), cmdPid(0), fields(0) {}

QMCommand::~QMCommand() { delete[] buf; }

// ---------------------------------------------------------------- buffer

int QMCommand::ReserveBuffer(uint32_t n) {
    // This limit makes one step enough: len is at most cap and n at most 4095, so len + n stays
    // below cap + 4096.
    if (n > QM_MAX_FIELD) return -1;
    // The test of buf covers n = 0 on an empty object, where 0 <= 0 would report success without a
    // buffer.
    if (len + n <= cap && buf) return 0;
    uint32_t ncap = cap + QM_BUF_STEP;
    unsigned char* nb = new (std::nothrow) unsigned char[ncap];
    // The old buffer is still in place here, so a failed allocation leaves the packet as it was.
    if (!nb) return -1;
    if (buf && len) memcpy(nb, buf, len);
    delete[] buf;
    buf = nb;
    cap = ncap;
    return 0;
}

unsigned char* QMCommand::GetField(uint32_t i, uint32_t* flen) {
    if (!buf || i >= fields) return nullptr;
    // Field 0 begins after STX, at index 1. In STX "KOVD" id "01" FS "12" FS the first FS is at 8,
    // so field 1 starts at 9 and has length 2.
    uint32_t start = 1, count = 0;
    for (uint32_t pos = 1; pos < len; pos++) {
        if (buf[pos] != QM_FS) continue;
        if (count == i) {
            if (flen) *flen = pos - start;
            return buf + start;
        }
        count++;
        start = pos + 1;
    }
    return nullptr;
}

int QMCommand::SetCmdBuf(const unsigned char* bytes, uint32_t n) {
    if (n > QM_BUF_STEP || (n && !bytes)) return -1;
    unsigned char* nb = new (std::nothrow) unsigned char[QM_BUF_STEP];
    if (!nb) return -1;
    // Copied before the old buffer is freed, so bytes may point into that buffer.
    if (n) memcpy(nb, bytes, n);
    delete[] buf;
    buf = nb;
    len = n;
    cap = QM_BUF_STEP;
    fields = 0;
    return 0;
}

uint32_t QMCommand::CalcFields() {
    // Five bytes or fewer leave nothing ahead of ETX and the sum, and len - 6 below would wrap
    // around to a huge unsigned number.
    if (!buf || len <= 5) {
        fields = 0;
        return 0;
    }
    uint32_t n = 0;
    for (uint32_t pos = 1; pos <= len - 6; pos++)
        if (buf[pos] == QM_FS) n++;
    fields = n;
    return n;
}

int QMCommand::Append(const void* bytes, uint32_t n) {
    // The test of buf comes first because ReserveBuffer would create a buffer, and fields could
    // then be added to a packet that has no header.
    if (!buf || ReserveBuffer(n) < 0) return -1;
    if (n) memcpy(buf + len, bytes, n);
    len += n;
    return (int)len;
}

int QMCommand::EndField() {
    if (!buf || ReserveBuffer(1) < 0) return -1;
    buf[len++] = QM_FS;
    // Counting here lets GetField and the header readers work on a request before MakeTail has
    // run.
    fields++;
    return (int)len;
}

// ---------------------------------------------------------------- building

int QMCommand::MakeHeader(unsigned char code) {
    // The old packet goes first, so after a failure the object is empty and later encoders return
    // -1 instead of adding to an earlier request.
    delete[] buf;
    buf = nullptr;
    len = cap = fields = 0;
    const char* prefix = cmdPrefix ? cmdPrefix : PREFIX;
    // At most 63 characters pass. STX, prefix, id, code and FS then take 68 bytes at most, so the
    // writes below fit the first step without a reserve.
    size_t plen = strnlen(prefix, 64);
    if (plen >= 64) return -1;
    buf = new (std::nothrow) unsigned char[QM_BUF_STEP];
    if (!buf) return -1;
    cap = QM_BUF_STEP;

    // 96 ids in turn (0x20..0x7F), shared by every thread that builds requests.
    unsigned char old = cmdId.load(), next;
    // When another thread was faster, compare_exchange_weak loads the current id into old and next
    // is worked out again, so each turn goes to one request. From the starting 0 the first id is
    // 0x20, and 0x7F is followed by 0x20. The range keeps the id clear of control bytes such as
    // FS.
    do {
        next = (unsigned char)(old + 1);
        if (next < 0x20 || next > 0x7F) next = 0x20;
    } while (!cmdId.compare_exchange_weak(old, next));
    cmdPid = next;

    buf[len++] = QM_STX;
    memcpy(buf + len, prefix, plen);
    len += (uint32_t)plen;
    buf[len++] = next;
    buf[len++] = (unsigned char)ByteToHexNibble(code, 0);
    buf[len++] = (unsigned char)ByteToHexNibble(code, 1);
    buf[len++] = QM_FS;
    fields = 1;
    return (int)len;
}

int QMCommand::MakeDate() {
    time_t now = time(nullptr);
    struct tm t;
    if (!localtime_r(&now, &t)) return -1;
    return MakeDate(t);
}

int QMCommand::MakeDate(const struct tm& t) {
    char s[16];
    // tm_mon counts from 0, hence the + 1; tm_year counts from 1900, so 124 stands for 2024 and
    // gives "24".
    snprintf(s, sizeof s, "%02u%02u%02u", (unsigned)t.tm_mday % 100, (unsigned)(t.tm_mon + 1) % 100,
             (unsigned)(t.tm_year % 100));
    if (Append(s, 6) < 0) return -1;
    return EndField();
}

int QMCommand::MakeTime() {
    time_t now = time(nullptr);
    struct tm t;
    if (!localtime_r(&now, &t)) return -1;
    return MakeTime(t);
}

// A time text is exactly HHMM and a date text exactly DDMMYY; anything else
// would shift the controller's fields, so it is refused.
int QMCommand::MakeTime(const char* hhmm) {
    // A bound of 5 is enough to tell four characters from more, without reading a long text to its
    // end.
    if (!hhmm || strnlen(hhmm, 5) != 4) return -1;
    if (Append(hhmm, 4) < 0) return -1;
    return EndField();
}

int QMCommand::MakeDate(const char* ddmmyy) {
    if (!ddmmyy || strnlen(ddmmyy, 7) != 6) return -1;
    if (Append(ddmmyy, 6) < 0) return -1;
    return EndField();
}

int QMCommand::MakeTime(const struct tm& t) {
    char s[16];
    snprintf(s, sizeof s, "%02u%02u", (unsigned)t.tm_hour % 100, (unsigned)t.tm_min % 100);
    if (Append(s, 4) < 0) return -1;
    return EndField();
}

int QMCommand::MakeHexB(unsigned char v) {
    // Two characters are enough, as ByteToHex adds no ending zero.
    char s[2];
    ByteToHex(&v, 1, s);
    if (Append(s, 2) < 0) return -1;
    return EndField();
}

int QMCommand::MakeHexW(unsigned short v) {
    // Split by value, so the order does not depend on the machine: 0x1234 gives the bytes 34 12
    // and travels as "3412".
    unsigned char b[2] = {(unsigned char)(v & 0xFF), (unsigned char)(v >> 8)};
    char s[4];
    ByteToHex(b, 2, s);
    if (Append(s, 4) < 0) return -1;
    return EndField();
}

int QMCommand::MakeHexDW(unsigned int v) {
    // The same order for four bytes: 0x12345678 travels as "78563412".
    unsigned char b[4] = {(unsigned char)(v & 0xFF), (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    char s[8];
    ByteToHex(b, 4, s);
    if (Append(s, 8) < 0) return -1;
    return EndField();
}

int QMCommand::MakeValue(const char* text) {
    if (!buf) return -1;
    // Looks one character past the limit, so a text that is too long shows as 4096 and is refused
    // rather than cut.
    size_t n = text ? strnlen(text, QM_MAX_FIELD + 1) : 0;
    if (n > QM_MAX_FIELD) return -1;
    if (Append(text, (uint32_t)n) < 0) return -1;
    return EndField();
}

int QMCommand::MakeString(const char* text, int noConvert) {
    if (!buf) return -1;
    size_t n = text ? strnlen(text, QM_MAX_FIELD + 1) : 0;
    if (n > QM_MAX_FIELD) return -1;
    // Kept as an offset, not a pointer, because Append may move the buffer.
    uint32_t at = len;
    if (Append(text, (uint32_t)n) < 0) return -1;
    Blank((char*)buf + at, (uint32_t)n);
    if (!noConvert) CP1251toCP866((char*)buf + at, (uint32_t)n);
    return EndField();
}

// Names and tax numbers may come from a users file made outside the terminal:
// control bytes are blanked in both so that they cannot add or end fields.
int QMCommand::MakeCashier(const char* name, const char* inn) {
    if (!buf) return -1;
    if (name) {
        size_t n = strnlen(name, QM_MAX_FIELD + 1);
        if (n > QM_MAX_FIELD) return -1;
        // A null and an empty tax number are treated alike: the field then holds the name alone,
        // without the "|".
        size_t m = inn ? strnlen(inn, QM_MAX_CASHIER_INN + 1) : 0;
        if (m > QM_MAX_CASHIER_INN) return -1;
        uint32_t at = len;
        if (Append(name, (uint32_t)n) < 0) return -1;
        Blank((char*)buf + at, (uint32_t)n);
        CP1251toCP866((char*)buf + at, (uint32_t)n);
        if (m) {
            if (Append("|", 1) < 0) return -1;
            at = len;
            if (Append(inn, (uint32_t)m) < 0) return -1;
            Blank((char*)buf + at, (uint32_t)m);
        }
    }
    return EndField();
}

int QMCommand::MakeBin(const unsigned char* data, uint32_t n) {
    if (!buf) return -1;
    if (!data) n = 0;
    if (n > QM_MAX_BIN) return -1;
    // Room for two digits per byte is made first, because ByteToHex writes straight into the
    // buffer and not through Append.
    if (ReserveBuffer(2 * n) < 0) return -1;
    ByteToHex(data, n, (char*)buf + len);
    len += 2 * n;
    return EndField();
}

int QMCommand::MakeTail() {
    if (!buf || ReserveBuffer(5) < 0) return -1;
    buf[len++] = QM_ETX;
    // len already includes ETX, so the sum runs from STX through ETX, the same span that
    // CheckPacket adds up as n - 4 bytes.
    PutBCC(buf, len, (char*)buf + len);
    len += 4;
    CalcFields();
    return (int)len;
}

int QMCommand::MakeGField(unsigned short w1, unsigned short w2, unsigned char b) {
    int r = MakeHexW(w1);
    // A step that succeeds returns the packet length, which is never 0, so r > 0 means go on and
    // the last result can be returned as it is.
    if (r > 0) r = MakeHexW(w2);
    if (r > 0) r = MakeHexB(b);
    return r;
}

int QMCommand::MakeGFieldExt(unsigned short w1, unsigned short w2, unsigned char b, const char* text) {
    int r = MakeGField(w1, w2, b);
    if (r > 0) r = MakeString(text, 0);
    return r;
}

int QMCommand::MakeGFieldFree(unsigned short w1, unsigned short w2, unsigned char b1, unsigned char b2,
                              unsigned char b3, const char* text) {
    int r = MakeHexW(w1);
    if (r > 0) r = MakeHexW(w2);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    if (r > 0) r = MakeHexB(b3);
    if (r > 0) r = MakeString(text, 0);
    return r;
}

int QMCommand::MakeFiscalDoc(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                             unsigned char b5, unsigned char b6, unsigned short w1, unsigned short w2,
                             unsigned char b7) {
    const unsigned char bytes[6] = {b1, b2, b3, b4, b5, b6};
    // Starts at 1 so that the loop's own test lets the first byte through.
    int r = 1;
    for (int k = 0; k < 6 && r > 0; k++) r = MakeHexB(bytes[k]);
    if (r > 0) r = MakeHexW(w1);
    if (r > 0) r = MakeHexW(w2);
    if (r > 0) r = MakeHexB(b7);
    return r;
}

int QMCommand::CmdStart() {
    int r = MakeHeader(0x01);
    if (r > 0) r = MakeDate();
    if (r > 0) r = MakeTime();
    if (r > 0) r = MakeTail();
    return r;
}

// ---------------------------------------------------------------- reading

int QMCommand::CheckPacket(const unsigned char* bytes, uint32_t n) {
    // The length is tested before bytes[n - 5] is read, as n - 5 would wrap around for a shorter
    // input. The smallest packet accepted has six bytes: STX, ETX and the sum.
    if (!bytes || n <= 5 || bytes[0] != QM_STX || bytes[n - 5] != QM_ETX) return 0;
    char s[4];
    PutBCC(bytes, n - 4, s);
    return memcmp(s, bytes + n - 4, 4) == 0;
}

int QMCommand::SetPacket(const unsigned char* bytes, uint32_t n) {
    // The upper limit keeps n within the positive range of the int result.
    if (!CheckPacket(bytes, n) || n > 0x7FFFFFFFu) return -1;
    unsigned char* nb = new (std::nothrow) unsigned char[n];
    if (!nb) return -1;
    memcpy(nb, bytes, n);
    delete[] buf;
    buf = nb;
    len = cap = n;
    CalcFields();
    return (int)n;
}

bool QMCommand::HeaderPos(uint32_t* idPos, uint32_t* codePos) {
    uint32_t f0 = 0;
    if (!GetField(0, &f0) || f0 == 0) return false;
    // Three characters are the id and two code digits, the form without a password. With "KOVD"
    // field 0 has seven characters, which puts the id at index 5 and the code at 6.
    if (f0 == 3) {
        *idPos = 1;
        *codePos = 2;
        return true;
    }
    size_t plen = strnlen(cmdPrefix ? cmdPrefix : PREFIX, 64);
    if (f0 < plen + 3) return false; // too short to hold password, id and code
    *idPos = 1 + (uint32_t)plen;
    *codePos = 2 + (uint32_t)plen;
    return true;
}

int QMCommand::GetCmdCode() {
    uint32_t idPos, codePos;
    if (!HeaderPos(&idPos, &codePos)) return -1;
    return HexToByte((const char*)buf + codePos);
}

int QMCommand::GetCmdId() {
    uint32_t idPos, codePos;
    if (!HeaderPos(&idPos, &codePos)) return -1;
    return buf[idPos];
}

int QMCommand::IsCmdId() {
    uint32_t idPos, codePos;
    if (!HeaderPos(&idPos, &codePos)) return 0;
    return buf[idPos] == cmdPid ? 1 : 0;
}

int QMCommand::GetMainError() {
    // Both codes share this field, two digits each: "0A1F" means main 0x0A and, in GetSubError,
    // sub 0x1F.
    const char* f = SizedField(*this, 3, 4);
    return f ? HexToByte(f) : -1;
}

int QMCommand::GetSubError() {
    const char* f = SizedField(*this, 3, 4);
    return f ? HexToByte(f + 2) : -1;
}

uint32_t QMCommand::GetFieldLen(uint32_t i) {
    uint32_t n = 0;
    return GetField(i, &n) ? n : 0;
}

int QMCommand::GetFieldValue(uint32_t i, char* dst, uint32_t size) {
    uint32_t n = 0;
    unsigned char* f = GetField(i, &n);
    if (!f || !dst) return -1;
    if (size) {
        // A field of 10 characters read with size 8 copies 7 and adds the zero, while the function
        // still returns 10.
        uint32_t c = n < size ? n : size - 1;
        memcpy(dst, f, c);
        dst[c] = 0;
    }
    return (int)n;
}

int QMCommand::GetFieldString(uint32_t i, char* dst, uint32_t size) {
    int r = GetFieldValue(i, dst, size);
    // r is the full field length and may exceed what was copied, so the count is limited to size -
    // 1 just as the copy was.
    if (r >= 0 && size) CP866toCP1251(dst, (uint32_t)r < size ? (uint32_t)r : size - 1);
    return r;
}

int QMCommand::GetFieldBin(uint32_t i, unsigned char* dst, uint32_t size) {
    uint32_t n = 0;
    unsigned char* f = GetField(i, &n);
    if (!f || !dst) return -1;
    // An odd length rounds up, and the lone last digit becomes a high half: "ABC" gives the bytes
    // AB C0.
    uint32_t bytes = (n + 1) / 2;
    if (n && bytes <= size) HexToByte((const char*)f, n, dst);
    return (int)bytes;
}

unsigned int QMCommand::GetFieldHexDW(uint32_t i) {
    const char* f = SizedField(*this, i, 8);
    return f ? HexToDWord(f) : 0;
}

unsigned short QMCommand::GetFieldHexW(uint32_t i) {
    if (const char* f = SizedField(*this, i, 4)) return HexToWord(f);
    if (const char* f = SizedField(*this, i, 2)) return HexToByte(f);
    return 0;
}

unsigned char QMCommand::GetFieldHexB(uint32_t i) {
    const char* f = SizedField(*this, i, 2);
    return f ? HexToByte(f) : 0;
}

unsigned short QMCommand::GetFieldFlagW(uint32_t i) {
    const char* f = SizedField(*this, i, 4);
    return f ? (unsigned short)((HexToByte(f) << 8) | HexToByte(f + 2)) : 0;
}

int QMCommand::GetHardStatus() {
    const char* f = SizedField(*this, 1, 2);
    return f ? HexToByte(f) : -1;
}

int QMCommand::GetDinamicStatus() {
    const char* f = SizedField(*this, 2, 4);
    return f ? HexToWord(f) : -1;
}

// ---------------------------------------------------------------- helpers

unsigned short QMCommand::CalcBCC(const unsigned char* bytes, uint32_t n) {
    unsigned short s = 0;
    // The cast lets the sum wrap at 65536, as a 16-bit sum must.
    for (uint32_t k = 0; k < n; k++) s = (unsigned short)(s + bytes[k]);
    return s;
}

void QMCommand::PutBCC(const unsigned char* bytes, uint32_t n, char* dst) {
    unsigned short s = CalcBCC(bytes, n);
    // Low byte first: a sum of 0x01A7 is written as "A701".
    dst[0] = ByteToHexNibble((unsigned char)(s & 0xFF), 0);
    dst[1] = ByteToHexNibble((unsigned char)(s & 0xFF), 1);
    dst[2] = ByteToHexNibble((unsigned char)(s >> 8), 0);
    dst[3] = ByteToHexNibble((unsigned char)(s >> 8), 1);
}

void QMCommand::ByteToHex(const unsigned char* src, uint32_t n, char* dst) {
    for (uint32_t k = 0; k < n; k++) {
        dst[2 * k] = kHex[src[k] >> 4];
        dst[2 * k + 1] = kHex[src[k] & 0x0F];
    }
}

char QMCommand::ByteToHexNibble(unsigned char b, int which) { return which ? kHex[b & 0x0F] : kHex[b >> 4]; }

void QMCommand::HexToByte(const char* text, uint32_t n, unsigned char* dst) {
    for (uint32_t k = 0; k < n; k++) {
        int d = HexDigit((unsigned char)text[k]);
        // The first digit of a pair assigns the whole byte and so clears its low half; dst need
        // not be zeroed beforehand.
        if (k % 2 == 0)
            dst[k / 2] = (unsigned char)(d << 4);
        else
            dst[k / 2] = (unsigned char)(dst[k / 2] | d);
    }
}

unsigned char QMCommand::HexToByte(const char* text) {
    return (unsigned char)((HexDigit((unsigned char)text[0]) << 4) | HexDigit((unsigned char)text[1]));
}

unsigned short QMCommand::HexToWord(const char* text) {
    return (unsigned short)(HexToByte(text) | (HexToByte(text + 2) << 8));
}

unsigned int QMCommand::HexToDWord(const char* text) {
    // The cast comes before the shift because an unsigned short is promoted to int, where shifting
    // a high word of 0x8000 or more by 16 would reach the sign bit.
    return (unsigned int)HexToWord(text) | ((unsigned int)HexToWord(text + 4) << 16);
}

int QMCommand::UlongToDec(unsigned long v, char* dst) { return sprintf(dst, "%lu", v); }

int QMCommand::CP1251toCP866(char* text, uint32_t n) {
    if (!text) return 0;
    for (uint32_t k = 0; k < n; k++) text[k] = (char)To866((unsigned char)text[k]);
    return (int)n;
}

int QMCommand::CP866toCP1251(char* text, uint32_t n) {
    if (!text) return 0;
    for (uint32_t k = 0; k < n; k++) text[k] = (char)To1251((unsigned char)text[k]);
    return (int)n;
}

int QMCommand::GetPacketMainError(const unsigned char* bytes, uint32_t n) {
    if (!CheckPacket(bytes, n)) return -1;
    int fs = 0;
    // Stops ahead of ETX and the four sum characters.
    for (uint32_t pos = 0; pos + 5 < n; pos++) {
        if (bytes[pos] != QM_FS) continue;
        // The header is field 0, so the third FS ends field 2 and the main error starts at the
        // next byte.
        if (++fs == 3) {
            if (pos + 2 >= n) return -1;
            return HexToByte((const char*)bytes + pos + 1);
        }
    }
    return -1;
}

void QMCommand::SetPrefix(const char* text) { cmdPrefix = text ? text : PREFIX; }
