// GSM PDU codec. Every length read from a PDU is checked against its field and
// against the hex digits really present: a PDU comes from whoever sent the SMS.
#include "pdu.h"

#include <stdlib.h>
#include <string.h>

#include "text_helpers.h"

// ---------------------------------------------------------------- tables

// constexpr: the inverse table below is computed from it at compile time.
extern constexpr unsigned char lookup_gsm7toUnicode[128] = {
    '@',  0xA3, '$',  0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, '\n', 0xD8, 0xF8, '\r', 0xC5, 0xE5,
    '?',  '_',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  '?',  0x1B, 0xC6, 0xE6, 0xDF, 0xC9,
    ' ',  '!',  '"',  '#',  0xA4, '%',  '&',  '\'', '(',  ')',  '*',  '+',  ',',  '-',  '.',  '/',
    '0',  '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  ':',  ';',  '<',  '=',  '>',  '?',
    0xA1, 'A',  'B',  'C',  'D',  'E',  'F',  'G',  'H',  'I',  'J',  'K',  'L',  'M',  'N',  'O',
    'P',  'Q',  'R',  'S',  'T',  'U',  'V',  'W',  'X',  'Y',  'Z',  0xC4, 0xD6, 0xD1, 0xDC, 0xA7,
    0xBF, 'a',  'b',  'c',  'd',  'e',  'f',  'g',  'h',  'i',  'j',  'k',  'l',  'm',  'n',  'o',
    'p',  'q',  'r',  's',  't',  'u',  'v',  'w',  'x',  'y',  'z',  0xE4, 0xF6, 0xF1, 0xFC, 0xE0,
};

// Indexed by septet - 0x10, so it covers septets 0x10 to 0x1A; appendSeptet comes here when the
// default table holds a "?" that is not the real question mark.
const uint16_t lookup_Greek7ToUnicode[11] = {0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9,
                                             0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E};

// Indexed by code point - 0x393. The zero entries belong to code points that gsm7_legal leaves
// out, so Encode does not reach them; a character added there needs its septet here.
const uint16_t lookup_UnicodeToGreek7[23] = {
    0x13, 0x10, 0, 0, 0, 0x19, 0, 0, 0x14, 0, 0, 0x1A, 0, 0x16, 0, 0, 0x18, 0, 0, 0x12, 0, 0x17, 0x15,
};

namespace {

// The inverse of the default alphabet for Latin-1, plus the extension table's
// characters as 0x100 | septet (sent after the escape).
struct Ascii8to7 {
    // 0 means either "@", whose septet is 0, or no septet at all. The table cannot tell the two
    // apart, so gsm7Legal has to be asked first, as Encode does.
    uint16_t v[256];
    constexpr Ascii8to7() : v() {
        for (int s = 0; s < 128; s++) {
            unsigned char c = lookup_gsm7toUnicode[s];
            if (s == 0x1B || (c == '?' && s != 0x3F)) continue; // escape, Greek positions
            v[c] = (uint16_t)s;
        }
        v[0x0C] = 0x10A;
        v['^'] = 0x114;
        v['{'] = 0x128;
        v['}'] = 0x129;
        v['\\'] = 0x12F;
        v['['] = 0x13C;
        v['~'] = 0x13D;
        v[']'] = 0x13E;
        v['|'] = 0x140;
    }
};
constexpr Ascii8to7 kAscii8to7;

// Characters the 7-bit alphabet can carry. Broken pipe (U+00A6) and capital E
// with grave (U+00C8) have no GSM position, so they are left out: a text holding
// them goes as UCS-2 instead of losing them.
struct Range {
    uint32_t lo, hi;
};
// One character outside these ranges moves the whole text to UCS-2, which cuts a single message
// from 160 septets to 70 units. A character added here also needs a septet in the tables, because
// Encode sends a legal character it finds in neither table's span as the euro sign.
const Range gsm7_legal[] = {
    {0x0A, 0x0A},   {0x0D, 0x0D},   {0x20, 0x5F},   {0x61, 0x7E},   {0xA1, 0xA1},   {0xA3, 0xA5},
    {0xA7, 0xA7},   {0xBF, 0xBF},   {0xC4, 0xC7},   {0xC9, 0xC9},   {0xD1, 0xD1},   {0xD6, 0xD6},
    {0xD8, 0xD8},   {0xDC, 0xDC},   {0xDF, 0xE0},   {0xE4, 0xE6},   {0xE8, 0xE9},   {0xEC, 0xEC},
    {0xF1, 0xF2},   {0xF6, 0xF6},   {0xF8, 0xF9},   {0xFC, 0xFC},   {0x393, 0x394}, {0x398, 0x398},
    {0x39B, 0x39B}, {0x39E, 0x39E}, {0x3A0, 0x3A0}, {0x3A3, 0x3A3}, {0x3A6, 0x3A6}, {0x3A8, 0x3A9},
    {0x20AC, 0x20AC},
};

bool gsm7Legal(uint32_t cp) {
    for (const Range& r : gsm7_legal)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

// Extension table after the escape; 0 for septets it does not define.
uint32_t gsm7Extension(int septet) {
    switch (septet) {
    // Form feed is decoded, but 0x0C is not in gsm7_legal, so an outgoing text that holds one goes
    // as UCS-2.
    case 0x0A: return 0x0C;
    case 0x14: return '^';
    case 0x28: return '{';
    case 0x29: return '}';
    case 0x2F: return '\\';
    case 0x3C: return '[';
    case 0x3D: return '~';
    case 0x3E: return ']';
    case 0x40: return '|';
    case 0x65: return 0x20AC;
    default: return 0;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int utf8Length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes up to four bytes and no terminator; appendCodePoint checks the room with utf8Length
// first, so the two must agree on the length. U+20AC becomes E2 82 AC.
int utf8Put(uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// One code point from UTF-8; malformed bytes give U+FFFD and move on by one.
uint32_t utf8Next(const unsigned char*& p) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes.
    uint32_t cp = c & (0x3F >> extra);
    for (int i = 0; i < extra; i++) {
        // p still stands right behind the lead byte here, so a broken sequence costs one byte. The
        // terminating zero fails this test too, which keeps the read inside the string.
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms: C0 80 would decode to 0, below the 0x80 that a two-byte form must
    // reach.
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    p += extra;
    return cp;
}

// Septet i of packed user data (least significant bits first).
int septetAt(const unsigned char* data, int i) {
    // Septet 1 starts at bit 7: one bit comes from octet 0 and six from octet 1. With shift 0 or 1
    // the septet lies within one octet and the next is not read; septet 159 (octet 139, shift 1)
    // thus stays inside 140 octets.
    int bit = i * 7;
    int byte = bit / 8, shift = bit % 8;
    int v = data[byte] >> shift;
    if (shift > 1) v |= data[byte + 1] << (8 - shift);
    return v & 0x7F;
}

// Appends one octet to a work buffer of the encoder.
struct Work {
    // The longest PDU that Encode builds has 169 octets: 12 for each of the two addresses, 5
    // single octets and 140 of user data. That is why the results of put go unchecked; larger
    // limits there need a larger buffer.
    unsigned char b[200];
    int n = 0;
    bool put(int v) {
        if (n >= (int)sizeof b) return false;
        b[n++] = (unsigned char)v;
        return true;
    }
};

// An address field: length, type and swapped digits. lengthInOctets: the
// service-centre form (octets with the type) rather than the digit count.
int putNumber(Work& w, const char* number, bool lengthInOctets) {
    const char* digits = number;
    bool international = false;
    if (*digits == '+') {
        international = true;
        digits++;
    }
    int n = (int)strlen(digits);
    // Refuses an empty number and a lone "+". 19 digits fill ten octets, the last with a filler.
    if (n == 0 || n > 19) return -5;
    for (int i = 0; i < n; i++)
        if (digits[i] < '0' || digits[i] > '9') return -5;
    // "+12345" gives type 145 and the octets 21 43 F5, F being the filler. Its length is 5 as a
    // digit count, or 4 in the service-centre form: the type and three octets.
    w.put(lengthInOctets ? 1 + (n + 1) / 2 : n);
    w.put(international ? 145 : 161);
    for (int i = 0; i < n; i += 2) {
        int lo = digits[i] - '0';
        int hi = i + 1 < n ? digits[i + 1] - '0' : 0xF;
        w.put(hi << 4 | lo);
    }
    return 0;
}

} // namespace

// An array cannot be initialised from another array, so the macros spell out the 256 elements.
const uint16_t lookup_ascii8to7[256] = {
#define R8(b) kAscii8to7.v[b], kAscii8to7.v[b + 1], kAscii8to7.v[b + 2], kAscii8to7.v[b + 3], \
              kAscii8to7.v[b + 4], kAscii8to7.v[b + 5], kAscii8to7.v[b + 6], kAscii8to7.v[b + 7]
#define R64(b) R8(b), R8(b + 8), R8(b + 16), R8(b + 24), R8(b + 32), R8(b + 40), R8(b + 48), R8(b + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
};

// ---------------------------------------------------------------- decoding

// The PDU's octets as far as hex digits go.
struct PduCodec::Reader {
    const char* hex;
    int octets;
    // -1 past the end lets Decode read first and test afterwards, since a real octet is 0 to 255.
    // The digits need no check here: Decode has counted only hex digits.
    int at(int i) const {
        if (i < 0 || i >= octets) return -1;
        return hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]);
    }
};

PduCodec::PduCodec(int capacity_)
    : overflow(0), addressLength(0), capacity(capacity_ < 0 ? 0 : capacity_), textLength(0),
      encoderPosition(0), concatReference(0), concatPart(0), concatCount(0), spStart(0), spair(0) {
    smsc[0] = sendSmsc[0] = sender[0] = timeStamp[0] = 0;
    memset(encoderHeader, 0, sizeof encoderHeader);
    // The two extra bytes take the 0x1A and the terminator when the hex digits of Encode fill the
    // capacity exactly. If the allocation fails, text is null, which Decode, Encode and
    // appendCodePoint test for.
    text = (char*)calloc((size_t)capacity + 2, 1);
}

PduCodec::~PduCodec() { free(text); }

// Decode clears the three values first, so they are 0 after a message without a concatenation
// element. Null pointers are skipped.
void PduCodec::GetConcatInfo(int* reference, int* partCount, int* partNumber) const {
    if (reference) *reference = concatReference;
    if (partCount) *partCount = concatCount;
    if (partNumber) *partNumber = concatPart;
}

// The digits are checked later, in Encode, which returns -5 for a bad number. Null or empty
// selects the SIM's own service centre.
void PduCodec::SetSmsc(const char* number) { Str_Copy(sendSmsc, number ? number : "", sizeof sendSmsc); }

// Adds a character when all its bytes fit the capacity; 0 when it did not fit.
int PduCodec::appendCodePoint(uint32_t cp) {
    if (!text) return 0;
    // A character goes in whole or not at all: with two bytes left, a euro sign (three bytes) sets
    // overflow and the text still ends on a character boundary.
    if (textLength + utf8Length(cp) > capacity) {
        overflow = 1;
        return 0;
    }
    textLength += utf8Put(cp, text + textLength);
    text[textLength] = 0;
    return 1;
}

// One GSM septet (next: the septet after it, -1 when none); *used tells whether
// the escape took the next one.
int PduCodec::appendSeptet(int septet, int next, int* used) {
    *used = 0;
    uint32_t cp = lookup_gsm7toUnicode[septet];
    // 0x1B 0x65 gives the euro sign. An escape with an undefined septet gives one "?" for both,
    // and an escape at the very end gives "?" as well.
    if (septet == 0x1B) {
        cp = '?';
        if (next >= 0) {
            *used = 1;
            uint32_t ext = gsm7Extension(next);
            if (ext) cp = ext;
        }
    } else if (cp == '?' && septet != 0x3F) {
        cp = lookup_Greek7ToUnicode[septet - 0x10];
    }
    return appendCodePoint(cp);
}

// One UTF-16 unit. A pair is completed only by a low surrogate; a unit that
// cannot be part of a pair becomes U+FFFD.
int PduCodec::appendUtf16(uint16_t unit) {
    if (spStart) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            spStart = 0;
            // For D83D DE00, 0x3D << 10 | 0x200 is 0xF600; adding 0x10000 gives U+1F600.
            return appendCodePoint((((uint32_t)(spair & 0x3FF) << 10) | (unit & 0x3FF)) + 0x10000);
        }
        // The unpaired high surrogate is replaced, then the current unit is examined afresh, as it
        // may start a pair itself.
        spStart = 0;
        if (!appendCodePoint(0xFFFD)) return 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        spair = unit;
        spStart = 1;
        return 1;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return appendCodePoint(0xFFFD);
    return appendCodePoint(unit);
}

// Rule for numbers: digits (unknown and national), '+' and digits
// (international), or 7-bit packed text (alphanumeric). -1 for other types.
int PduCodec::decodeAddress(const Reader& r, int pos, int type, int semiOctets, char* out, int size) {
    out[0] = 0;
    if (!(type & 0x80)) return -1;
    int ton = (type >> 4) & 7;
    int len = 0;
    if (ton == 5) {
        unsigned char packed[10];
        int octets = (semiOctets + 1) / 2;
        for (int i = 0; i < octets; i++) packed[i] = (unsigned char)r.at(pos + i);
        // A semi-octet is four bits: 11 of them hold 44 bits, which is 6 septets with 2 bits left
        // over. Decode caps the count at 20, which just fills the ten octets of packed.
        int septets = semiOctets * 4 / 7;
        // Decoded through the text buffer's rules into a small one of its own.
        char* saveText = text;
        int saveLength = textLength, saveCapacity = capacity;
        unsigned char saveOverflow = overflow;
        // appendSeptet writes through the members, so they point at out for the loop and are put
        // back after it; a return in between would leave the codec with a foreign buffer. overflow
        // is restored too, so that a long sender name does not mark the message text as cut.
        text = out;
        textLength = 0;
        capacity = size - 1;
        for (int i = 0; i < septets; i++) {
            int used = 0;
            if (!appendSeptet(septetAt(packed, i), i + 1 < septets ? septetAt(packed, i + 1) : -1, &used)) break;
            i += used;
        }
        text = saveText;
        textLength = saveLength;
        capacity = saveCapacity;
        overflow = saveOverflow;
        return 0;
    }
    if (ton != 0 && ton != 1 && ton != 2) return -1;
    if (ton == 1 && len < size - 1) out[len++] = '+';
    for (int i = 0; i < semiOctets; i++) {
        int o = r.at(pos + i / 2);
        // The low nibble comes first: 21 43 F5 reads as 12345. The service centre is passed with
        // an even count, so the filler F of an odd number is met and ends the digits here.
        int nibble = i % 2 ? o >> 4 : o & 0xF;
        if (i % 2 && nibble == 0xF) break;
        if (len < size - 1) out[len++] = (char)('0' + nibble);
    }
    out[len] = 0;
    return 0;
}

int PduCodec::Decode(const char* pduHex) {
    overflow = 0;
    smsc[0] = sender[0] = timeStamp[0] = 0;
    addressLength = 0;
    concatReference = concatPart = concatCount = 0;
    spStart = 0;
    spair = 0;
    textLength = 0;
    if (text) text[0] = 0;
    if (!pduHex || !text) return 0;

    int digits = 0;
    while (hexValue(pduHex[digits]) >= 0) digits++;
    // The first character that is not a hex digit ends the PDU, and an odd last digit is dropped.
    Reader r{pduHex, digits / 2};
    int pos = 0;

    // Service centre: its length counts octets with the type octet; 0 means none.
    int l = r.at(pos++);
    if (l < 0) return 0;
    if (l > 0) {
        // A length of 7 is the type octet and six octets of digits, so 12 semi-octets.
        int semi = (l - 1) * 2;
        if (semi > 20 || pos + l > r.octets) return 0;
        if (decodeAddress(r, pos + 1, r.at(pos), semi, smsc, sizeof smsc) < 0) return 0;
        pos += l;
    }

    int first = r.at(pos++);
    if (first < 0) return 0;
    bool udhi = (first & 0x40) != 0;

    // Originating address: its length counts semi-octets.
    int oaLength = r.at(pos++);
    int oaType = r.at(pos++);
    if (oaLength < 0 || oaType < 0 || oaLength > 20) return 0;
    int oaOctets = (oaLength + 1) / 2;
    if (pos + oaOctets > r.octets) return 0;
    addressLength = oaLength;
    if (decodeAddress(r, pos, oaType, oaLength, sender, sizeof sender) < 0) return 0;
    pos += oaOctets;

    int pid = r.at(pos++);
    int dcs = r.at(pos++);
    if (pid < 0 || dcs < 0) return 0;
    // Bits 2 and 3 of the coding scheme: 0 is the 7-bit alphabet, 2 is UCS-2; other values are
    // refused.
    int alphabet = (dcs >> 2) & 3;
    if (alphabet != 0 && alphabet != 2) return 0;
    bool ucs2 = alphabet == 2;

    if (pos + 7 > r.octets) return 0;
    for (int i = 0; i < 7; i++) {
        int o = r.at(pos++);
        // The digits are swapped, as in an address: octet 0x52 becomes "25".
        timeStamp[2 * i] = (char)('0' + (o & 0xF));
        timeStamp[2 * i + 1] = (char)('0' + (o >> 4));
    }
    timeStamp[14] = 0;

    int udl = r.at(pos++);
    if (udl < 0) return 0;
    // The length counts octets in UCS-2 but septets in 7-bit text, rounded up here to whole
    // octets: 10 septets take 9 octets and 160 take 140.
    int udOctets = ucs2 ? udl : (udl * 7 + 7) / 8;
    if (udl > (ucs2 ? 140 : 160) || pos + udOctets > r.octets) return 0;
    unsigned char ud[141];
    for (int i = 0; i < udOctets; i++) ud[i] = (unsigned char)r.at(pos + i);

    int start = 0; // septet (7-bit) or octet (UCS-2) where the text begins
    if (udhi) {
        if (udOctets < 1) return 0;
        int h = ud[0];
        // h does not count its own octet, and 7-bit text resumes at the next septet boundary: h =
        // 5 is 48 bits, so 7 septets; h = 6 is 56 bits, exactly 8.
        int headerSeptets = ((h + 1) * 8 + 6) / 7;
        // After this test ud[0] to ud[h] were really received, which the fixed indexes below rely
        // on.
        if (h + 1 > udOctets || (ucs2 ? h + 1 : headerSeptets) > udl) return 0;
        if (h == 5) {
            if (ud[1] != 0x00 || ud[2] != 3) return 0;
            concatReference = ud[3];
            concatCount = ud[4];
            concatPart = ud[5];
        } else if (h == 6) {
            if (ud[1] != 0x08 || ud[2] != 4) return 0;
            concatReference = ud[3] << 8 | ud[4];
            concatCount = ud[5];
            concatPart = ud[6];
        } else {
            // Other headers are skipped; a concatenation element among them still counts.
            for (int i = 1; i + 1 <= h;) {
                int iei = ud[i], len = ud[i + 1];
                // An element that runs past the header ends the scan; values found before it are
                // kept.
                if (i + 2 + len > h + 1) break;
                if (iei == 0x00 && len == 3) {
                    concatReference = ud[i + 2];
                    concatCount = ud[i + 3];
                    concatPart = ud[i + 4];
                } else if (iei == 0x08 && len == 4) {
                    concatReference = ud[i + 2] << 8 | ud[i + 3];
                    concatCount = ud[i + 4];
                    concatPart = ud[i + 5];
                }
                i += 2 + len;
            }
        }
        start = ucs2 ? h + 1 : headerSeptets;
    }

    if (ucs2) {
        // A text that does not fit still returns 1, cut at a whole character and with overflow
        // set. An odd last octet is ignored.
        for (int i = start; i + 1 < udl; i += 2)
            if (!appendUtf16((uint16_t)(ud[i] << 8 | ud[i + 1]))) return 1;
        // The text ended after the first half of a pair, which appendUtf16 was still holding back.
        if (spStart) {
            spStart = 0;
            appendCodePoint(0xFFFD);
        }
    } else {
        for (int i = start; i < udl; i++) {
            int used = 0;
            if (!appendSeptet(septetAt(ud, i), i + 1 < udl ? septetAt(ud, i + 1) : -1, &used)) return 1;
            i += used;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- encoding

int PduCodec::Encode(const char* number, const char* utf8, int reference, int partCount, int partNumber) {
    encoderPosition = 0;
    if (text) text[0] = 0;
    textLength = 0;
    bool concatenated = reference || partCount || partNumber;
    // Three zeros mean a single message; otherwise all three values are needed, so a caller that
    // numbers its messages must skip reference 0.
    if (concatenated && (!reference || !partCount || !partNumber || partNumber > partCount)) return -4;
    if (!number || !utf8) return -5;

    // The alphabet: 7-bit unless one character is outside it.
    bool ucs2 = false;
    // Malformed UTF-8 decodes to U+FFFD, which is not legal in 7-bit, so such a text goes as
    // UCS-2.
    for (const unsigned char* p = (const unsigned char*)utf8; *p;)
        if (!gsm7Legal(utf8Next(p))) ucs2 = true;

    Work w;
    if (sendSmsc[0]) {
        if (putNumber(w, sendSmsc, true) < 0) return -5;
    } else {
        w.put(0); // the SIM's own service centre
    }
    // Remembered because the returned length leaves out the service-centre field.
    int smscOctets = w.n;
    // 0x40 announces a user data header, the same bit that Decode reads into udhi.
    w.put(concatenated ? 0x41 : 0x01);
    w.put(0); // message reference
    if (putNumber(w, number, false) < 0) return -5;
    w.put(0);                 // PID
    w.put(ucs2 ? 0x08 : 0x00); // DCS
    // The place of the user data length, filled in once the text has been counted.
    int udlAt = w.n;
    w.put(0);
    int header = 0;
    if (concatenated) {
        encoderHeader[0] = 6;
        encoderHeader[1] = 0x08;
        encoderHeader[2] = 4;
        encoderHeader[3] = (unsigned char)(reference >> 8);
        encoderHeader[4] = (unsigned char)reference;
        encoderHeader[5] = (unsigned char)partCount;
        encoderHeader[6] = (unsigned char)partNumber;
        for (unsigned char b : encoderHeader) w.put(b);
        header = (int)sizeof encoderHeader;
    }

    if (ucs2) {
        // The header takes 7 of the 140 octets; the 133 left are rounded down to whole two-octet
        // units. A surrogate pair is counted as four octets at once, so it is not split.
        int limit = concatenated ? 132 : 140, octets = 0;
        for (const unsigned char* p = (const unsigned char*)utf8; *p;) {
            uint32_t cp = utf8Next(p);
            uint16_t units[2];
            int n = 1;
            if (cp >= 0x10000) {
                units[0] = (uint16_t)(0xD800 | ((cp - 0x10000) >> 10));
                units[1] = (uint16_t)(0xDC00 | ((cp - 0x10000) & 0x3FF));
                n = 2;
            } else {
                units[0] = (uint16_t)cp;
            }
            if (octets + 2 * n > limit) return -2;
            for (int i = 0; i < n; i++) {
                w.put(units[i] >> 8);
                w.put(units[i] & 0xFF);
            }
            octets += 2 * n;
        }
        w.b[udlAt] = (unsigned char)(header + octets);
    } else {
        // The 7 header octets are 56 bits, exactly 8 septets, which leaves 152. No fill bits are
        // needed, so the packing below can start on a fresh octet.
        int limit = concatenated ? 152 : 160;
        unsigned char septets[160];
        int count = 0;
        for (const unsigned char* p = (const unsigned char*)utf8; *p;) {
            uint32_t cp = utf8Next(p);
            unsigned v;
            if (cp < 256) v = lookup_ascii8to7[cp];
            else if (cp >= 0x393 && cp <= 0x3A9) v = lookup_UnicodeToGreek7[cp - 0x393];
            else v = 0x165; // the euro sign, the only other legal character
            // Extension characters carry 0x100 on top of their septet and need the escape before
            // it. Both are counted before either is stored, so an escape cannot end up alone.
            int need = v >= 257 ? 2 : 1;
            if (count + need > limit) return -3;
            if (need == 2) septets[count++] = 0x1B;
            septets[count++] = (unsigned char)(v & 0x7F);
        }
        // Septets are packed from the least significant bit: 0x68 and 0x65 make 0x32E8, so E8 goes
        // out first, and the six bits left over become 0x32.
        int acc = 0, bits = 0;
        for (int i = 0; i < count; i++) {
            acc |= septets[i] << bits;
            bits += 7;
            while (bits >= 8) {
                w.put(acc & 0xFF);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits) w.put(acc & 0xFF);
        w.b[udlAt] = (unsigned char)(count + (concatenated ? 8 : 0));
    }
    encoderPosition = w.n;

    // Each octet takes two hex digits, so a PDU of 30 octets needs a capacity of 60.
    if (!text || 2 * w.n > capacity) {
        overflow = 1;
        return -6;
    }
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < w.n; i++) {
        text[2 * i] = hex[w.b[i] >> 4];
        text[2 * i + 1] = hex[w.b[i] & 0xF];
    }
    // 0x1A is Ctrl-Z, which ends PDU entry on a GSM modem. textLength counts it, but not the
    // terminator.
    text[2 * w.n] = 0x1A;
    text[2 * w.n + 1] = 0;
    textLength = 2 * w.n + 1;
    // The length in octets without the service-centre field, the count that AT+CMGS takes in PDU
    // mode; with the SIM's own centre it is one less than w.n.
    return w.n - smscOctets;
}
