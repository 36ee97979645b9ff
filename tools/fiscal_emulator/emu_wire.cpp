/*
 * Splits frames from the serial line into requests, builds reply frames, converts the numbers,
 * dates and text that fields carry, and appends traffic to a log file. ParseRequest cuts a frame
 * at the FS bytes and decodes its header; BuildReply joins fields with FS. Both rely on Sum16 and
 * SumText, so incoming and outgoing sums follow one rule. Multi-byte hex numbers go low byte first
 * in both directions. The functions keep no state between calls; WireLog holds a file descriptor,
 * so its Open must succeed before Write has an effect.
 */
#include "emu_wire.h"

#include <errno.h>
#include <fcntl.h>
#include <ctype.h>
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace emu {

namespace {

const char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte of the two hex characters at i; -1 when either is no hex digit.
int HexPair(const std::string& s, size_t i) {
    // Reads two characters, so the callers check for an even length first.
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// A number of `chars` hex characters, low byte first.
bool ParseLE(const std::string& s, size_t chars, uint32_t* v) {
    if (s.size() != chars) return false;
    uint32_t r = 0;
    for (size_t i = 0; i < chars; i += 2) {
        int b = HexPair(s, i);
        if (b < 0) return false;
        // i counts characters, two per byte, so 4 * i is the bit shift: "3412" gives 0x34 at shift
        // 0 and 0x12 at shift 8, which is 0x1234.
        r |= (uint32_t)b << (4 * i);
    }
    *v = r;
    return true;
}

std::string Convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    // Without a converter the text comes back unconverted.
    if (cd == (iconv_t)-1) return in;
    std::string out;
    // Four output bytes per input byte leave room for CP866 characters that take up to three bytes
    // in UTF-8, and for the '?' marks.
    out.resize(in.size() * 4 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != (size_t)-1) break;
        if (errno == E2BIG) break;
        // A character the target lacks: keep going with '?'.
        if (dstLeft == 0) break;
        *dst++ = '?';
        dstLeft--;
        // One byte is skipped, not a whole character, so the remaining bytes of a multi-byte
        // character are tried again on their own.
        src++;
        srcLeft--;
    }
    // dstLeft is the unused tail of the buffer; cutting it off leaves just what was written.
    out.resize(out.size() - dstLeft);
    iconv_close(cd);
    return out;
}

} // namespace

uint16_t Sum16(const uint8_t* data, size_t n) {
    uint16_t s = 0;
    for (size_t i = 0; i < n; i++) s = (uint16_t)(s + data[i]);
    return s;
}

std::string SumText(uint16_t sum, bool lowerCase) {
    std::string t = HexW(sum);
    if (lowerCase)
        for (char& c : t) c = (char)tolower((unsigned char)c);
    return t;
}

std::string HexB(unsigned v) {
    std::string s(2, '0');
    s[0] = kHex[(v >> 4) & 15];
    s[1] = kHex[v & 15];
    return s;
}

std::string HexW(unsigned v) { return HexB(v & 0xFF) + HexB((v >> 8) & 0xFF); }

// The low half goes first and HexW swaps within each half: 0x12345678 becomes "78563412".
std::string HexDW(uint32_t v) { return HexW(v & 0xFFFF) + HexW(v >> 16); }

std::string HexBytes(const uint8_t* data, size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) s += HexB(data[i]);
    return s;
}

bool ParseHexB(const std::string& s, unsigned* v) {
    uint32_t r;
    if (!ParseLE(s, 2, &r)) return false;
    *v = r;
    return true;
}

bool ParseHexW(const std::string& s, unsigned* v) {
    uint32_t r;
    if (!ParseLE(s, 4, &r)) return false;
    *v = r;
    return true;
}

bool ParseHexDW(const std::string& s, uint32_t* v) { return ParseLE(s, 8, v); }

bool ParseHexBytes(const std::string& s, Bytes* out) {
    if (s.size() % 2) return false;
    // Odd-length text leaves *out untouched, but a bad digit further on leaves the bytes decoded
    // before it. Empty text succeeds with no bytes.
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        int b = HexPair(s, i);
        if (b < 0) return false;
        out->push_back((uint8_t)b);
    }
    return true;
}

Request ParseRequest(const Bytes& f) {
    Request r;
    size_t n = f.size();
    // The last five bytes are ETX and four sum characters, so ETX must stand at n - 5. The length
    // test comes first because it keeps that index in range.
    if (n < 6 || f[0] != STX || f[n - 5] != ETX) return r;
    std::string sum((const char*)&f[n - 4], 4);
    // The sum covers STX through ETX and is compared in upper case, so lower-case sum digits count
    // as a mismatch. Parsing goes on regardless; the caller has to look at sumOk.
    r.sumOk = sum == SumText(Sum16(f.data(), n - 4));
    // Fields: every run ended by FS before the ETX; field 0 is the header.
    std::vector<std::string> all;
    size_t start = 1;
    for (size_t i = 1; i < n - 5; i++) {
        if (f[i] == FS) {
            all.emplace_back((const char*)&f[start], i - start);
            start = i + 1;
        }
    }
    // Bytes after the last FS belong to no field and are dropped, while two FS in a row give an
    // empty field.
    if (all.empty()) return r;
    const std::string& h = all[0];
    if (h.size() >= 3) {
        // The header is read from its end, since the password has no fixed length: in a
        // five-character header the first two are the password, the third is the id and the last
        // two are the code.
        r.password = h.substr(0, h.size() - 3);
        r.id = (uint8_t)h[h.size() - 3];
        unsigned code;
        std::string c = h.substr(h.size() - 2);
        // ParseHexB also takes lower-case digits, so this test is what leaves code at -1 for them.
        bool upper = strspn(c.c_str(), "0123456789ABCDEF") == 2;
        if (upper && ParseHexB(c, &code)) r.code = (int)code;
    }
    r.fields.assign(all.begin() + 1, all.end());
    return r;
}

Bytes BuildReply(uint8_t id, int code, unsigned hard, unsigned dyn, unsigned mainErr, unsigned subErr,
                 const std::string& field4, const std::vector<std::string>& data) {
    std::string s;
    s += (char)STX;
    s += (char)id;
    s += HexB((unsigned)code & 0xFF);
    s += (char)FS;
    s += HexB(hard);
    s += (char)FS;
    s += HexW(dyn);
    s += (char)FS;
    s += HexB(mainErr) + HexB(subErr);
    s += (char)FS;
    s += field4;
    s += (char)FS;
    for (const auto& d : data) {
        s += d;
        s += (char)FS;
    }
    s += (char)ETX;
    // The sum is computed before it is appended, so it covers STX through ETX, the range
    // ParseRequest checks.
    s += SumText(Sum16((const uint8_t*)s.data(), s.size()));
    return Bytes(s.begin(), s.end());
}

void ResumFrame(Bytes* f, bool lowerCase) {
    if (f->size() < 6) return;
    size_t n = f->size();
    std::string t = SumText(Sum16(f->data(), n - 4), lowerCase);
    memcpy(&(*f)[n - 4], t.data(), 4);
}

std::string Cp866(const std::string& utf8) {
    // CP866 has no guillemets: they become plain quotes, as the terminal's own conversion does.
    std::string t;
    for (size_t i = 0; i < utf8.size(); i++) {
        // C2 AB and C2 BB are the UTF-8 forms of the two guillemets. They must be replaced before
        // Convert, which would not find them in CP866.
        if ((unsigned char)utf8[i] == 0xC2 && i + 1 < utf8.size() &&
            ((unsigned char)utf8[i + 1] == 0xAB || (unsigned char)utf8[i + 1] == 0xBB)) {
            t += '"';
            i++;
        } else {
            t += utf8[i];
        }
    }
    return Convert("CP866", "UTF-8", t);
}
std::string Utf8(const std::string& cp866) { return Convert("UTF-8", "CP866", cp866); }

bool ParseDecimal(const std::string& text, int scaleDigits, int64_t* out) {
    size_t i = 0;
    bool neg = false;
    while (i < text.size() && text[i] == ' ') i++;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool digits = false, point = false;
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            if (!point) {
                // Checked before the multiplication, this keeps whole at no more than
                // 1000000000009, so scaling by a million still fits in 64 bits.
                if (whole > 100000000000LL) return false;
                whole = whole * 10 + (c - '0');
            } else if (fracDigits < scaleDigits) {
                frac = frac * 10 + (c - '0');
                fracDigits++;
            } else if (c != '0') {
                // Extra zeros are accepted: with two scale digits "1.500" passes and "1.505"
                // fails.
                return false; // more precision than the field carries
            }
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else if (c == ' ') {
            while (i < text.size() && text[i] == ' ') i++;
            if (i != text.size()) return false;
            break;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    // Pads the fraction to full scale: "12,5" with two digits has frac 5, padded to 50, and gives
    // 12 * 100 + 50 = 1250.
    for (; fracDigits < scaleDigits; fracDigits++) frac *= 10;
    int64_t scale = 1;
    for (int k = 0; k < scaleDigits; k++) scale *= 10;
    int64_t v = whole * scale + frac;
    *out = neg ? -v : v;
    return true;
}

int64_t ParseDateTime(const std::string& d, const std::string& t) {
    if (d.size() != 6 || t.size() != 4) return -1;
    std::string all = d + t;
    if (all.find_first_not_of("0123456789") != std::string::npos) return -1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_mday = atoi(d.substr(0, 2).c_str());
    tm.tm_mon = atoi(d.substr(2, 2).c_str()) - 1;
    // tm_year counts from 1900, so two-digit years mean 2000 to 2099.
    tm.tm_year = 100 + atoi(d.substr(4, 2).c_str());
    tm.tm_hour = atoi(t.substr(0, 2).c_str());
    tm.tm_min = atoi(t.substr(2, 2).c_str());
    // A negative value lets mktime work out whether daylight saving time applies.
    tm.tm_isdst = -1;
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_hour > 23 || tm.tm_min > 59)
        return -1;
    int day = tm.tm_mday;
    time_t v = mktime(&tm); // normalises tm: 31 February becomes a day of March
    if (tm.tm_mday != day) return -1;
    return (int64_t)v;
}

std::string Money(int64_t k) {
    char buf[48];
    bool neg = k < 0;
    uint64_t a = neg ? (uint64_t)(-k) : (uint64_t)k;
    // The sign is printed apart from the number because the whole part may be zero: -5 gives
    // "-0.05".
    snprintf(buf, sizeof buf, "%s%llu.%02llu", neg ? "-" : "", (unsigned long long)(a / 100),
             (unsigned long long)(a % 100));
    return buf;
}

std::string Quantity(int64_t q) {
    char buf[48];
    uint64_t a = q < 0 ? (uint64_t)(-q) : (uint64_t)q;
    // Digits past the thousandths are cut off, not rounded: 1234567 gives "1.234".
    snprintf(buf, sizeof buf, "%s%llu.%03llu", q < 0 ? "-" : "", (unsigned long long)(a / 1000000),
             (unsigned long long)((a % 1000000) / 1000));
    return buf;
}

bool WriteFully(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop carries on from where it stopped.
        data += w;
        n -= (size_t)w;
    }
    return true;
}

double MonotonicSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

bool WireLog::Open(const std::string& path) {
    Close();
    // Earlier lines in an existing file are kept. O_NOFOLLOW makes the call fail when the last
    // part of the path is a symbolic link.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    return fd_ >= 0;
}

void WireLog::Write(const char* dir, const char* kind, const uint8_t* data, size_t n) {
    // With no open log this does nothing, so callers can log unconditionally.
    if (fd_ < 0) return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::string line;
    line.reserve(n * 4 + 64);
    char head[96];
    snprintf(head, sizeof head, "%lld.%06ld %s %s", (long long)ts.tv_sec, ts.tv_nsec / 1000, dir, kind);
    line += head;
    for (size_t i = 0; i < n; i++) {
        line += ' ';
        line += kHex[data[i] >> 4];
        line += kHex[data[i] & 15];
    }
    line += " #";
    if (n) line += ' ';
    for (size_t i = 0; i < n; i++) line += (data[i] >= 0x20 && data[i] < 0x7F) ? (char)data[i] : '.';
    // Bytes outside printable ASCII become dots, so a line feed in the data cannot split the log
    // line.
    line += '\n';
    // One write per line with O_APPEND, so a reader never sees half a line of ours.
    WriteFully(fd_, line.data(), line.size());
}

void WireLog::Close() {
    if (fd_ >= 0) close(fd_);
    // Resetting the descriptor makes a repeated Close harmless, which matters because Open and the
    // destructor both call it.
    fd_ = -1;
}

} // namespace emu
