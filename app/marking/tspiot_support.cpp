// Support functions of the TSPIoT and local-module client: time stamps, the
// fiscal-storage command runner, paths, bounded strings, CRC-32, conversions and
// the table-driven JSON reader.
#include "tspiot.h"

#include "dialogs.h"
#include "kfn.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <string>

// Wraps clock, fiscal-storage and json-c calls and supplies the text and byte helpers around them.
// Fiscal commands enter through Tspiot_FnCommand, and TakeStatus then copies the answer's status
// and shift state into the caller's TspiotWork. Text helpers write to caller buffers whose size
// counts the closing zero, and they cut long text instead of refusing it. The two code page
// directions share one table, and the JSON reader walks a table of rows, filling text targets
// through the same helpers. The CRC table and the last JSON string are function statics, so they
// outlive a call.
int TSPIOT_compare(const void* a, const void* b) {
    int x = *(const int32_t*)a, y = *(const int32_t*)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

uint64_t Tspiot_TickCount() { return (uint64_t)OsGetTickCount(); }

// Milliseconds since the Unix epoch; w may be null, otherwise it also keeps the value. The cast
// comes before the multiplication so that the product is formed in 64 bits.
int64_t Tspiot_UtcMs(TspiotWork* w) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t ms = (int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000;
    if (w) w->utcMs = ms;
    return ms;
}

// Writes local time as five plain binary bytes, not BCD: a year of 2031 is stored as 31. The
// return value is the number of bytes written, so out must have room for 5.
int Tspiot_DateBytes(unsigned char out[5]) {
    LocalTime t;
    Sys_GetTime(&t);
    out[0] = (unsigned char)(t.year % 100);
    out[1] = (unsigned char)t.month;
    out[2] = (unsigned char)t.day;
    out[3] = (unsigned char)t.hour;
    out[4] = (unsigned char)t.minute;
    return 5;
}

namespace {
// The module state after a command that was sent: the answer's status bytes and
// the shift; the command's result.
int TakeStatus(TspiotWork* w, const FnAnswer& a) {
    w->hardStatus = (unsigned char)a.hardStatus;
    w->dynStatus = (unsigned short)a.dynStatus;
    // A result of -1 counts as no usable shift state, so the shift is reported closed; the two
    // status fields above have been overwritten by then.
    if (a.result == -1) {
        w->shiftOpen = 0;
        return -1;
    }
    // The flag is tested in the narrowed 16-bit copy, so KFN_DYN_SHIFT_OPEN has to lie in the low
    // 16 bits.
    w->shiftOpen = (w->dynStatus & KFN_DYN_SHIFT_OPEN) != 0;
    return a.result;
}

FnSecureAnswer Secure(unsigned char sub, const char* text) {
    return FnMark_Secure(nullptr, KFN_TIMEOUT_FNCMD, sub, text);
}
} // namespace

// Kinds 178, 181 and 182 are the decimal forms of the sub-commands 0xB2, 0xB5 and 0xB6. An unknown
// kind sends nothing and returns -1. A null hex is sent as empty text, and reply may be null when
// the caller needs just the result.
int Tspiot_FnCommand(TspiotWork* w, int kind, const char* hex, TspiotFnReply* reply) {
    if (!w) return -1;
    // Stands in for a missing reply, so the cases below can store through r without testing it.
    TspiotFnReply unused;
    TspiotFnReply* r = reply ? reply : &unused;
    const FnAnswer* sent = nullptr;
    switch (kind) {
    case 151:
        r->ids = Fn_ReadControllerInfo(nullptr, KFN_TIMEOUT_FNCMD);
        sent = &r->ids;
        break;
    case 181: {
        // 0xB5 is preceded by 0xB1, whose answer stays local: the caller's reply receives the
        // second answer alone.
        FnSecureAnswer open = Secure(0xB1, "0000");
        if (!open.built) break;
        int rc = TakeStatus(w, open);
        // Whatever nonzero code the first command gave, the caller sees -1; the status fields
        // taken from that answer remain in w.
        if (rc != 0) return -1;
        r->secure = Secure(0xB5, hex ? hex : "");
        // rc is 0 here, so this path returns 0 and keeps the shift state taken from the 0xB1
        // answer; the built flag in reply->secure shows that 0xB5 was not built.
        if (!r->secure.built) return rc;
        return TakeStatus(w, r->secure);
    }
    case 182:
        r->secure = Secure(0xB6, hex ? hex : "");
        sent = &r->secure;
        break;
    case 178:
        r->secure = Secure(0xB2, "00");
        sent = &r->secure;
        break;
    default: break;
    }
    // Reached with nothing sent: the shift flag is cleared, while hardStatus and dynStatus keep
    // the values of an earlier command.
    if (!sent || !sent->built) {
        w->shiftOpen = 0;
        return -1;
    }
    return TakeStatus(w, *sent);
}

// The prefix takes 13 of the 263 usable characters, so a name longer than 250 is cut before the
// copy to out. A null name gives the bare directory.
char* Tspiot_PublicPath(const char* name, char* out, size_t size) {
    char path[264];
    snprintf(path, sizeof path, "%s%s", "/data/public/", name ? name : "");
    return Tspiot_StrCopy(out, path, size);
}

char* Tspiot_DataPath(const char* name, char* out, size_t size) {
    char dir[200];
    App_CopyDataDir(dir, sizeof dir);
    char path[264];
    // No separator is inserted between the parts, so the slash has to come from dir or from name.
    snprintf(path, sizeof path, "%s%s", dir, name ? name : "");
    return Tspiot_StrCopy(out, path, size);
}

// Null or empty on either side gives -1, so two empty strings do not compare equal. Use the result
// as an equality test; as a sort order it is not consistent.
int Tspiot_StrCompare(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return -1;
    return strcmp(a, b);
}

// A null text leaves out as it was, rather than emptying it. At most size - 1 characters are
// copied, and memmove lets text overlap out.
char* Tspiot_StrCopy(char* out, const char* text, size_t size) {
    if (!out || !text || size == 0) return out;
    size_t n = strnlen(text, size - 1);
    memmove(out, text, n);
    out[n] = 0;
    return out;
}

size_t Tspiot_StrLen(const char* text) { return text ? strlen(text) : 0; }

char* Tspiot_StrAppend(char* out, const char* text, size_t size) {
    if (!out || !text || size == 0) return out;
    size_t len = strnlen(out, size);
    // Also covers a buffer with no zero within size, where strnlen returns size; such a buffer is
    // left untouched.
    if (len >= size - 1) return out;
    // Room is what remains after the present text and the closing zero: with size 8 and "abcde" in
    // out, 8 - 1 - 5 = 2, so adding "xyz" gives "abcdexy".
    size_t n = strnlen(text, size - 1 - len);
    memmove(out + len, text, n);
    out[len + n] = 0;
    return out;
}

// Returns the vsnprintf result, which is the length the full text needs and not the length stored:
// a value of size or more means the text was cut. Bad arguments give 0.
int Tspiot_Format(char* out, size_t size, const char* format, ...) {
    if (!out || size == 0 || !format) return 0;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out, size, format, ap);
    va_end(ap);
    out[size - 1] = 0;
    return n;
}

// The result is inverted at the end but start is used as given, so the usual CRC-32 needs start
// 0xFFFFFFFF; "123456789" then gives 0xCBF43926. To continue over a further block, pass the
// inverted previous result as start.
uint32_t Tspiot_Crc32(const void* bytes, size_t count, uint32_t start) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            // Bitwise reflected division, low bit first. For i = 128 seven shifts bring c to 1 and
            // the eighth yields 0xEDB88320, which becomes table[128].
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = start;
    const unsigned char* p = (const unsigned char*)bytes;
    for (size_t i = 0; p && i < count; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Hexadecimal is marked by a leading x alone: "x1F" gives 31. Parsing stops at the first character
// that is not a digit, so "12ab" gives 12 and a leading sign or blank gives 0. There is no range
// check; larger values wrap modulo 2^64.
uint64_t Tspiot_ParseInt64(const char* text) {
    if (!text || !*text) return 0;
    uint64_t v = 0;
    if (text[0] == 'x' || text[0] == 'X') {
        for (const char* p = text + 1;; p++) {
            int d;
            if (*p >= '0' && *p <= '9') d = *p - '0';
            else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
            else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
            else break;
            v = v * 16 + (uint64_t)d;
        }
        return v;
    }
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) v = v * 10 + (uint64_t)(*p - '0');
    return v;
}

// ---------------------------------------------------------------- code pages

namespace {
// Unicode of the Windows-1251 bytes 0x80 to 0xBF (0 where the page has none).
const uint16_t kHigh1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

unsigned Cp1251ToUnicode(unsigned char b) {
    if (b < 0x80) return b;
    // Bytes 0xC0 to 0xFF map in one unbroken run onto 0x0410 to 0x044F, for example 0xE0 to
    // 0x0430, so the table need not hold them.
    if (b >= 0xC0) return 0x0410 + (b - 0xC0);
    return kHigh1251[b - 0x80];
}

// The Windows-1251 byte of a code point, or -1 when the page has none.
int UnicodeTo1251(unsigned cp) {
    if (cp < 0x80) return (int)cp;
    if (cp >= 0x0410 && cp <= 0x044F) return 0xC0 + (int)(cp - 0x0410);
    // Reverse search of the table: 0x20AC is found at index 8 and gives byte 0x88.
    for (int i = 0; i < 64; i++)
        if (kHigh1251[i] && kHigh1251[i] == cp) return 0x80 + i;
    return -1;
}
} // namespace

// One input byte can become three, so out must not share memory with text. Returns 0 even when the
// output was cut, and -1 for unusable arguments.
int Tspiot_Cp1251ToUtf8(const char* text, char* out, size_t size) {
    if (!text || !out || size == 0) return -1;
    size_t o = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        unsigned cp = Cp1251ToUnicode(*p);
        if (cp == 0) continue; // 0x98 has no character
        char enc[3];
        size_t n;
        if (cp < 0x80) {
            enc[0] = (char)cp;
            n = 1;
        } else if (cp < 0x800) {
            enc[0] = (char)(0xC0 | (cp >> 6));
            enc[1] = (char)(0x80 | (cp & 0x3F));
            n = 2;
        } else {
            enc[0] = (char)(0xE0 | (cp >> 12));
            enc[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
            enc[2] = (char)(0x80 | (cp & 0x3F));
            n = 3;
        }
        // Stops before a character that does not fit whole, so a cut never leaves half a UTF-8
        // sequence at the end.
        if (o + n > size - 1) break;
        memcpy(out + o, enc, n);
        o += n;
    }
    out[o] = 0;
    return 0;
}

namespace {
// Replaces the XML entities and numeric references of text in place, in one pass
// from left to right: what a replacement yields is never read again.
void DecodeEntities(char* text) {
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    // The write pointer cannot pass the read pointer, because each replacement is shorter than its
    // source; this is what makes working in place possible. "&amp;lt;" ends as "&lt;", since the
    // yielded ampersand lies behind r.
    char* r = text;
    char* w = text;
    while (*r) {
        if (*r != '&') {
            *w++ = *r++;
            continue;
        }
        bool done = false;
        for (const auto& e : kNamed) {
            size_t n = strlen(e.name);
            if (strncmp(r, e.name, n) == 0) {
                *w++ = e.c;
                r += n;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (r[1] == '#') {
            const char* p = r + 2;
            bool hex = (*p == 'x');
            if (hex) p++;
            const char* digits = p;
            unsigned long v = 0;
            bool big = false;
            while (hex ? isxdigit((unsigned char)*p) : isdigit((unsigned char)*p)) {
                int d = isdigit((unsigned char)*p) ? *p - '0' : (tolower((unsigned char)*p) - 'a' + 10);
                v = v * (hex ? 16 : 10) + (unsigned long)d;
                // Clamping keeps a long run of digits from overflowing v, while big remembers that
                // the number was out of range.
                if (v > 0xFFFF) big = true, v = 0xFFFF;
                p++;
            }
            if (p > digits && *p == ';') {
                // The number is written as a raw byte of the current code page, so "&#233;" gives
                // byte 0xE9. Zero, which would end the text early, and values above 255 are
                // dropped together with their reference.
                if (!big && v >= 1 && v <= 255) *w++ = (char)v;
                r = (char*)p + 1;
                continue;
            }
        }
        *w++ = *r++;
    }
    *w = 0;
}
} // namespace

// Converts first and decodes entities afterwards on the finished Windows-1251 text. The size limit
// applies to the undecoded text, so an entity cut at the end stays as literal characters.
int Tspiot_Utf8ToCp1251(const char* text, char* out, size_t size) {
    if (!text || !out || size == 0) return -1;
    size_t o = 0;
    const unsigned char* p = (const unsigned char*)text;
    while (*p && o < size - 1) {
        unsigned cp;
        int n;
        if (p[0] < 0x80) {
            cp = p[0];
            n = 1;
        } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            n = 2;
        } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            n = 3;
        } else if ((p[0] & 0xF8) == 0xF0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
                   (p[3] & 0xC0) == 0x80) {
            cp = 0x10000; // outside the page
            n = 4;
        } else {
            cp = 0xFFFD; // a broken sequence: one byte, one blank
            n = 1;
        }
        int b = UnicodeTo1251(cp);
        // Characters outside the page become one blank each, whatever their UTF-8 length.
        out[o++] = b < 0 ? ' ' : (char)b;
        p += n;
    }
    out[o] = 0;
    DecodeEntities(out);
    return 0;
}

// Replaces each GS byte (0x1D) with its six-character JSON escape, or ends the text at the first
// GS when cut is nonzero. Returns the length written, or -1 with out emptied when code is null.
int Tspiot_EscapeGs(const char* code, char* out, size_t size, int cut) {
    if (!out || size == 0) return -1;
    memset(out, 0, size);
    if (!code) return -1;
    size_t o = 0;
    for (const char* p = code; *p; p++) {
        if (*p == 0x1D) {
            if (cut) break;
            // An escape goes in whole or not at all, so a short buffer cannot end in a partial
            // one.
            if (o + 6 > size - 1) break;
            memcpy(out + o, "\\u001d", 6);
            o += 6;
            continue;
        }
        if (o + 1 > size - 1) break;
        out[o++] = *p;
    }
    out[o] = 0;
    return (int)o;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

// Turns six-character u-escapes back into single bytes taken from the last two hex digits, so 001d
// gives 0x1D. The two digits before them are skipped unchecked. Returns the resulting length.
int Tspiot_DecodeU00(const char* text, char* out, size_t size) {
    if (!text || !out || size == 0) return -1;
    size_t o = 0;
    size_t len = strlen(text);
    for (size_t i = 0; i < len && o < size - 1;) {
        unsigned char c = (unsigned char)text[i];
        // 0xB9 is accepted in place of the backslash; in Windows-1251 that byte is the numero
        // sign. The bound i + 5 < len requires the last digit to lie inside the text.
        if ((c == '\\' || c == 0xB9) && text[i + 1] == 'u' && i + 5 < len && HexValue(text[i + 4]) >= 0 &&
            HexValue(text[i + 5]) >= 0) {
            out[o++] = (char)(HexValue(text[i + 4]) * 16 + HexValue(text[i + 5]));
            i += 6;
            continue;
        }
        out[o++] = (char)c;
        i++;
    }
    while (o > 0 && (unsigned char)out[o - 1] < 0x20) o--;
    // Control bytes at the end have been trimmed by now, including a decoded final GS; those
    // inside the text stay.
    out[o] = 0;
    return (int)o;
}

// Writes tag and length as 16-bit little-endian values, then the data: tag 0x0102 with length 3
// starts 02 01 03 00 and returns 7. A null value writes the header alone, still with the given
// length, and returns 4. The caller guarantees room in out.
int Tspiot_PutTlv(unsigned char* out, unsigned tag, const void* value, unsigned length) {
    if (!out) return 0;
    out[0] = (unsigned char)(tag & 0xFF);
    out[1] = (unsigned char)(tag >> 8);
    out[2] = (unsigned char)(length & 0xFF);
    out[3] = (unsigned char)(length >> 8);
    if (!value) return 4;
    if (length > 0) memcpy(out + 4, value, length);
    return 4 + (int)length;
}

// ---------------------------------------------------------------- JSON

namespace {
json_object* ParseJson(const char* json) { return json ? json_tokener_parse(json) : nullptr; }
} // namespace

// Returns -1 when the text does not parse and 0 when the key is absent, so neither can be told
// from a real value of the same number.
int64_t Tspiot_JsonGetInt64(const char* json, const char* key) {
    json_object* root = ParseJson(json);
    if (!root) return -1;
    json_object* v = nullptr;
    int64_t r = json_object_object_get_ex(root, key, &v) ? json_object_get_int64(v) : 0;
    // Frees the whole tree; v is borrowed from it and must not be released or used after this.
    json_object_put(root);
    return r;
}

int Tspiot_JsonGetInt(const char* json, const char* key) {
    json_object* root = ParseJson(json);
    if (!root) return -1;
    json_object* v = nullptr;
    int r = json_object_object_get_ex(root, key, &v) ? json_object_get_int(v) : 0;
    json_object_put(root);
    return r;
}

const char* Tspiot_JsonGetString(const char* json, const char* key) {
    // Holds a copy because the json-c string dies with the tree. The returned pointer is shared by
    // all callers and is good until a later call finds its key, so copy the text before asking
    // again.
    static std::string held;
    json_object* root = ParseJson(json);
    if (!root) return nullptr;
    json_object* v = nullptr;
    const char* r = nullptr;
    if (json_object_object_get_ex(root, key, &v)) {
        held = json_object_get_string(v);
        r = held.c_str();
    }
    json_object_put(root);
    return r;
}

// Mode 0 takes source as a file path, mode 1 as the JSON text itself. In mode 0 a file that cannot
// be opened or parsed leaves every target untouched, whereas in mode 1 a failed parse still walks
// the table and sets integer targets to 0.
void Tspiot_JsonRead(const JsonFieldRow* table, const char* source, int mode) {
    if (!table || !source) return;
    json_object* root = nullptr;
    if (mode == 0) {
        FILE* f = OsFopen(source, "rb");
        if (!f) return;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
        root = json_tokener_parse(text.c_str());
        if (!root) return;
    } else if (mode == 1) {
        root = json_tokener_parse(source); // null: every lookup is empty
    } else {
        return;
    }
    // Borrowed pointers into the tree, at most 20 levels; an empty stack means that lookups start
    // at the root.
    json_object* stack[20];
    int depth = 0;
    auto current = [&]() { return depth > 0 ? stack[depth - 1] : root; };
    auto push = [&](json_object* o) {
        if (depth < 20) stack[depth++] = o;
    };
    for (const JsonFieldRow* row = table; row->kind != TSPIOT_JSON_END; row++) {
        json_object* v = nullptr;
        switch (row->kind) {
        case TSPIOT_JSON_ENTER_ROOT:
            depth = 0;
            if (root && json_object_object_get_ex(root, row->key, &v)) push(v);
            else push(nullptr);
            break;
        case TSPIOT_JSON_ENTER: {
            json_object* cur = current();
            if (cur && json_object_object_get_ex(cur, row->key, &v)) push(v);
            else push(nullptr);
            break;
        }
        case TSPIOT_JSON_LEAVE:
            if (depth > 0) depth--;
            break;
        case TSPIOT_JSON_TO_ROOT: depth = 0; break;
        case TSPIOT_JSON_INT:
        case TSPIOT_JSON_INT64:
        case TSPIOT_JSON_TEXT:
        case TSPIOT_JSON_TEXT_CONV:
        case TSPIOT_JSON_LIST: {
            json_object* cur = current();
            bool found = cur && json_object_is_type(cur, json_type_object) &&
                         json_object_object_get_ex(cur, row->key, &v);
            // Rows without a target are skipped, whether or not the key exists.
            if (!row->target) break;
            if (row->kind == TSPIOT_JSON_INT) {
                *(int32_t*)row->target = found ? json_object_get_int(v) : 0;
            } else if (row->kind == TSPIOT_JSON_INT64) {
                *(int64_t*)row->target = found ? json_object_get_int64(v) : 0;
            } else if (row->kind == TSPIOT_JSON_LIST) {
                // A missing key or a value that is not an array leaves the count in target as it
                // was, so the caller has to preset it.
                if (!found || !json_object_is_type(v, json_type_array)) break;
                int n = (int)json_object_array_length(v);
                int kept = 0;
                for (int i = 0; i < n && kept < row->listMax && row->list; i++) {
                    const char* s = json_object_get_string(json_object_array_get_idx(v, (size_t)i));
                    // The list is one flat block of slots of row->size bytes: with size 32, item 2
                    // starts at offset 64. Items beyond listMax are ignored, and target receives
                    // the number stored.
                    Tspiot_StrCopy(row->list + (size_t)kept * row->size, s ? s : "", row->size);
                    kept++;
                }
                *(int32_t*)row->target = kept;
            } else if (found && row->size > 0) {
                const char* s = json_object_get_string(v);
                if (row->kind == TSPIOT_JSON_TEXT) Tspiot_StrCopy((char*)row->target, s ? s : "", row->size);
                else Tspiot_Utf8ToCp1251(s ? s : "", (char*)row->target, row->size);
            }
            break;
        }
        default: break;
        }
    }
    if (root) json_object_put(root);
}
