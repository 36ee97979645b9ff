// Fuzz target: decimal texts and bounded formatting with texts the fuzzer picks.
//
// Input: byte 0 picks the operation, byte 1 a count (decimals, output size,
// tax code), the rest are up to five NUL-separated texts. Every text and every
// output buffer is a heap block of its exact size, so any read or write past it
// is caught. Results are checked for what the functions promise: a terminated
// text within the buffer, and the returned length.
#include "decimal.h"
#include "text_helpers.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

// The application's diagnostic log is not part of this program: format the line
// (so a format/argument mismatch is still caught) and drop it.
__attribute__((weak)) void Sys_LogLine(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
}

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// An exact-size heap copy of a text.
struct Text {
    char* p;
    explicit Text(const std::string& s) : p((char*)malloc(s.size() + 1)) { memcpy(p, s.c_str(), s.size() + 1); }
    ~Text() { free(p); }
};

// An output buffer of exactly size bytes, pre-filled with garbage.
struct Out {
    char* p;
    size_t size;
    explicit Out(size_t n) : p((char*)malloc(n ? n : 1)), size(n) { memset(p, 'Z', n ? n : 1); }
    ~Out() { free(p); }
    // A result the function reports as written: terminated inside the buffer,
    // as long as the returned length says.
    void Written(int r) const {
        if (size == 0) return;
        size_t len = strnlen(p, size);
        Check(len < size);
        if (r >= 0) Check((size_t)r == len);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    unsigned op = data[0];
    unsigned count = data[1];
    std::vector<std::string> parts(5);
    size_t k = 0;
    for (size_t i = 2; i < size && k < parts.size(); i++) {
        if (data[i] == 0)
            k++;
        else
            parts[k] += (char)data[i];
    }
    Text a(parts[0]), b(parts[1]), c(parts[2]), d(parts[3]), e(parts[4]);
    size_t outSize = 1 + count % 48;
    Out out(outSize);

    using Fn = int (*)(const char*, const char*, char*, size_t);
    static const Fn two[] = {Dec_Add, Dec_Sub, Dec_Mod, Dec_Mul, Dec_Div, Dec_AddInt, Dec_SubInt, Dec_ModInt, Dec_DivInt};
    const unsigned kTwo = sizeof two / sizeof two[0];

    if (op < kTwo) {
        out.Written(two[op](a.p, b.p, out.p, out.size));
        // The same operation into one of its own operands.
        Out self(64);
        Str_Copy(self.p, a.p, self.size);
        self.Written(two[op](self.p, b.p, self.p, self.size));
        return 0;
    }
    switch (op - kTwo) {
        case 0: {
            int n = (int)(count % 8);
            out.Written(Dec_Percent(a.p, b.p, out.p, out.size, n));
            break;
        }
        case 1: {
            // Rounding in place, in a buffer just big enough for the text or a bit more.
            size_t room = parts[0].size() + 1 + (count >> 5);
            Out t(room);
            memcpy(t.p, a.p, parts[0].size() + 1);
            int n = (int)(count & 0x1F) - 2;
            int r = Dec_Round(t.p, n, t.size);
            if (r != DEC_ERR_ARG && r != DEC_ERR_RANGE) t.Written(r);
            break;
        }
        case 2: {
            size_t room = parts[0].size() + 1 + (count >> 4);
            Out t(room);
            memcpy(t.p, a.p, parts[0].size() + 1);
            t.Written(Dec_InsertPoint(t.p, (int)(count & 0xF), t.size));
            break;
        }
        case 3: {
            Text t(parts[0]);
            Dec_RoundDigits(t.p, (int)(count % 40));
            Check(strlen(t.p) <= parts[0].size());
            Text u(parts[0]);
            Dec_DigitsOnly(u.p);
            Dec_RemovePoint(t.p);
            Dec_CommaToPoint(t.p);
            break;
        }
        case 4: {
            int64_t v = Dec_ToInt64(a.p);
            Check(v != INT64_MIN);
            int cmp = Dec_Compare(a.p, b.p);
            Check(cmp >= -1 && cmp <= 1);
            Check(Dec_CompareInt(a.p, b.p) >= -1);
            (void)Dec_IsZero(a.p);
            (void)Dec_Decimals(a.p);
            break;
        }
        case 5:
            out.Written(Dec_TaxSum(count, a.p, out.p, out.size));
            break;
        case 6:
            out.Written(Dec_BonusPrice(a.p, b.p, c.p, d.p, e.p, out.p, out.size));
            break;
        case 7:
            out.Written(Dec_BonusPriceQty(a.p, b.p, c.p, d.p, out.p, out.size));
            break;
        case 8: {
            Out q(1 + (count >> 3));
            int r = Dec_BonusCorrection(a.p, b.p, c.p, d.p, out.p, out.size, q.p, q.size);
            Check(r == 0 || r == 1);
            if (r == 1) {
                out.Written(-1);
                q.Written(-1);
            }
            break;
        }
        case 9: {
            // Bounded formatting: the fuzzer picks the texts and the buffer size,
            // never the format.
            int n = Str_Format(out.p, out.size, "%s|%.*s|%-9s%5s", a.p, (int)(count % 7), b.p, c.p, d.p);
            Check(n >= 0);
            out.Written(-1);
            Check(strlen(out.p) == ((size_t)n < out.size ? (size_t)n : out.size - 1));
            int m = Str_AppendFormat(out.p, out.size, "%s%d", e.p, (int)count);
            Check(m >= 0);
            out.Written(-1);
            Str_Append(out.p, a.p, out.size);
            out.Written(-1);
            Str_Copy(out.p, b.p, out.size);
            out.Written(-1);
            break;
        }
        case 10: {
            Str_AppendTag(out.p, 1000 + count, a.p, out.size);
            out.Written(-1);
            Str_AppendTag(out.p, count, b.p, out.size);
            out.Written(-1);
            (void)Str_FindTag(out.p, count);
            Text t(parts[0]);
            Str_Trim(t.p);
            (void)Str_HasToken(b.p, c.p, ',');
            (void)Str_TrailingDigits(c.p);
            break;
        }
        default:
            break;
    }
    return 0;
}
