#include "decimal.h"

#include "dialogs.h"

#include <stdio.h>
#include <string.h>

namespace {

// Values stay within -INT64_MAX .. INT64_MAX: each has a negation, and every
// printed result reads back as the same value.
constexpr int64_t kMax = INT64_MAX;
// Decimals a printed result may carry; products of long texts are refused above it.
constexpr int kMaxDecimals = 64;

// The diagnostic line of a failed operation, with the operands that caused it.
void Report(const char* func, int status, const char* a, const char* b) {
    const char* what = status == DEC_ERR_RANGE      ? "value out of range"
                       : status == DEC_ERR_ZERO_DIV ? "zero divisor"
                       : status == DEC_ERR_SPACE    ? "result does not fit"
                                                    : "missing text";
    Sys_LogLine("%s: %s (%.40s, %.40s)", func, what, a ? a : "-", b ? b : "-");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a text's digits; past the range the magnitude stops at kMax and
// the result is false.
bool ReadInt(const char* text, int64_t* v) {
    uint64_t m = 0;
    bool ok = true;
    for (const char* p = text; *p; p++) {
        if (!IsDigit(*p)) continue;
        unsigned d = (unsigned)(*p - '0');
        if (m > ((uint64_t)kMax - d) / 10) {
            m = (uint64_t)kMax;
            ok = false;
            break;
        }
        m = m * 10 + d;
    }
    *v = text[0] == '-' ? -(int64_t)m : (int64_t)m;
    return ok;
}

int64_t Saturated(bool negative) { return negative ? -kMax : kMax; }

// The operand in a work buffer of DEC_WORK_CHARS characters, its point removed
// and zeros appended up to D decimals, read as an integer.
int AlignedValue(const char* text, int D, int64_t* v) {
    char w[DEC_WORK_CHARS + 1];
    size_t len = strnlen(text, DEC_WORK_CHARS + 1);
    int d = Dec_Decimals(text);
    if (len > DEC_WORK_CHARS) {
        *v = Saturated(text[0] == '-');
        return DEC_ERR_RANGE;
    }
    memcpy(w, text, len + 1);
    if (strchr(w, '.')) {
        Dec_RemovePoint(w);
        len--;
    }
    if (len + (size_t)(D - d) > DEC_WORK_CHARS) {
        *v = Saturated(text[0] == '-');
        return DEC_ERR_RANGE;
    }
    memset(w + len, '0', (size_t)(D - d));
    w[len + (size_t)(D - d)] = 0;
    return ReadInt(w, v) ? 0 : DEC_ERR_RANGE;
}

// Unsigned 128-bit intermediate of the products that are divided again, so a
// quotient that fits is exact even when the product does not fit 64 bits (and
// the same code runs on the terminal's 32-bit processor, which has no 128-bit type).
struct U128 {
    uint64_t hi, lo;
};

U128 Mul64(uint64_t a, uint64_t b) {
    uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (p00 & 0xFFFFFFFFu) | (mid << 32)};
}

bool Times10(U128* x) {
    if (x->hi > UINT64_MAX / 10) return false;
    U128 low = Mul64(x->lo, 10);
    uint64_t hi = x->hi * 10;
    if (hi > UINT64_MAX - low.hi) return false;
    x->hi = hi + low.hi;
    x->lo = low.lo;
    return true;
}

// x / d, cut; false when the quotient does not fit 64 bits.
bool Div128(U128 x, uint64_t d, uint64_t* q, uint64_t* r) {
    if (x.hi >= d) return false;
    uint64_t rem = x.hi, quot = 0;
    for (int i = 63; i >= 0; i--) {
        bool carry = rem >> 63;
        rem = (rem << 1) | ((x.lo >> i) & 1);
        quot <<= 1;
        if (carry || rem >= d) {
            rem -= d;
            quot |= 1;
        }
    }
    *q = quot;
    *r = rem;
    return true;
}

uint64_t Magnitude(int64_t v) { return v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v; }

// a x b x 10^e / c, cut toward zero, with the remainder (sign of a x b). A zero c
// gives DEC_ERR_ZERO_DIV and 0; a quotient past the range DEC_ERR_RANGE and the
// saturated value.
int MulDiv(int64_t a, int64_t b, int e, int64_t c, int64_t* q, int64_t* r) {
    bool negProduct = (a < 0) != (b < 0);
    bool negative = negProduct != (c < 0);
    *q = 0;
    *r = 0;
    if (c == 0) return DEC_ERR_ZERO_DIV;
    if (a == 0 || b == 0) return 0;
    U128 x = Mul64(Magnitude(a), Magnitude(b));
    bool ok = true;
    for (int i = 0; i < e && ok; i++) ok = Times10(&x);
    uint64_t uq = 0, ur = 0;
    if (ok) ok = Div128(x, Magnitude(c), &uq, &ur);
    if (!ok || uq > (uint64_t)kMax) {
        *q = Saturated(negative);
        return DEC_ERR_RANGE;
    }
    *q = negative ? -(int64_t)uq : (int64_t)uq;
    *r = negProduct ? -(int64_t)ur : (int64_t)ur;
    return 0;
}

// q rounded half away from zero by its remainder r of divisor c.
int RoundHalf(int64_t* q, int64_t r, int64_t c) {
    uint64_t ur = Magnitude(r), uc = Magnitude(c);
    if (ur < uc - ur) return 0;
    bool negative = (r < 0) != (c < 0);
    if (Magnitude(*q) >= (uint64_t)kMax) return DEC_ERR_RANGE;
    *q += negative ? -1 : 1;
    return 0;
}

// Prints v with "%lld" and the point before the last D digits into out.
int PutScaled(int64_t v, int D, char* out, size_t size) {
    char buf[kMaxDecimals + 24];
    snprintf(buf, sizeof buf, "%lld", (long long)v);
    if (D > 0) Dec_InsertPoint(buf, D, sizeof buf);
    size_t len = strlen(buf);
    if (len >= size) {
        out[0] = 0;
        return DEC_ERR_SPACE;
    }
    memcpy(out, buf, len + 1);
    return (int)len;
}

// Writes the result of an operation that ended with status: the value (already
// saturated or zeroed by the failure) with D decimals; logs every failure.
int Finish(const char* func, int status, int64_t v, int D, char* out, size_t size, const char* a,
           const char* b) {
    if (D > kMaxDecimals) {
        status = DEC_ERR_RANGE;
        D = 0;
        v = 0;
        out[0] = 0;
    } else {
        int put = PutScaled(v, D, out, size);
        if (put < 0) status = put;
        if (status == 0) return put;
    }
    Report(func, status, a, b);
    return status;
}

// The common checks of the operations with two operands and one result.
bool ArgsMissing(const char* func, const char* a, const char* b, char* out, size_t size, int* result) {
    if (a && b && out && size) return false;
    if (out && size) out[0] = 0;
    Report(func, DEC_ERR_ARG, a, b);
    *result = DEC_ERR_ARG;
    return true;
}

int Max(int a, int b) { return a > b ? a : b; }

int AlignBoth(const char* a, const char* b, int* D, int64_t* va, int64_t* vb) {
    *D = Max(Dec_Decimals(a), Dec_Decimals(b));
    int sa = AlignedValue(a, *D, va);
    int sb = AlignedValue(b, *D, vb);
    return sa ? sa : sb;
}

enum class Op { Add, Sub, Mod, Div };

// Add, Sub, Mod and Div on two values; the status of the operation.
int Compute(Op op, int64_t a, int64_t b, int64_t* out) {
    switch (op) {
        case Op::Add:
            if (__builtin_add_overflow(a, b, out) || *out == INT64_MIN) {
                *out = Saturated(a < 0);
                return DEC_ERR_RANGE;
            }
            return 0;
        case Op::Sub:
            if (__builtin_sub_overflow(a, b, out) || *out == INT64_MIN) {
                *out = Saturated(a < 0);
                return DEC_ERR_RANGE;
            }
            return 0;
        case Op::Mod:
            *out = 0;
            if (b == 0) return DEC_ERR_ZERO_DIV;
            if (b != -1) *out = a % b;
            return 0;
        case Op::Div:
            *out = 0;
            if (b == 0) return DEC_ERR_ZERO_DIV;
            *out = b == -1 ? -a : a / b;
            return 0;
    }
    return 0;
}

int Aligned(const char* func, Op op, const char* a, const char* b, char* out, size_t size) {
    int result;
    if (ArgsMissing(func, a, b, out, size, &result)) return result;
    int D;
    int64_t va, vb, v;
    int status = AlignBoth(a, b, &D, &va, &vb);
    int s = Compute(op, va, vb, &v);
    if (!status || s == DEC_ERR_ZERO_DIV) status = s;
    return Finish(func, status, v, D, out, size, a, b);
}

int AsIntegers(const char* func, Op op, const char* a, const char* b, char* out, size_t size) {
    int result;
    if (ArgsMissing(func, a, b, out, size, &result)) return result;
    int64_t va, vb, v;
    bool okA = ReadInt(a, &va), okB = ReadInt(b, &vb);
    int status = okA && okB ? 0 : DEC_ERR_RANGE;
    int s = Compute(op, va, vb, &v);
    if (!status || s == DEC_ERR_ZERO_DIV) status = s;
    return Finish(func, status, v, 0, out, size, a, b);
}

// The quantity of a bonus step: trailing zeros after the point dropped, k the
// decimals left and Q its digits.
int ReadQuantity(const char* text, int* k, int64_t* Q) {
    char w[DEC_WORK_CHARS + 1];
    if (strnlen(text, DEC_WORK_CHARS + 1) > DEC_WORK_CHARS) {
        *k = 0;
        *Q = Saturated(text[0] == '-');
        return DEC_ERR_RANGE;
    }
    strcpy(w, text);
    char* point = strchr(w, '.');
    *k = 0;
    if (point) {
        size_t n = strlen(w);
        while (n > (size_t)(point - w + 1) && w[n - 1] == '0') w[--n] = 0;
        *k = (int)strlen(point + 1);
        Dec_RemovePoint(w);
    }
    return ReadInt(w, Q) ? 0 : DEC_ERR_RANGE;
}

}  // namespace

char* Dec_DigitsOnly(char* text) {
    if (!text) return text;
    char* to = text;
    for (const char* p = text; *p; p++)
        if (IsDigit(*p)) *to++ = *p;
    *to = 0;
    return text;
}

char* Dec_RemovePoint(char* text) {
    if (!text) return text;
    char* point = strchr(text, '.');
    if (point) memmove(point, point + 1, strlen(point + 1) + 1);
    return text;
}

int Dec_InsertPoint(char* text, int n, size_t size) {
    if (!text || n < 0 || size == 0) return DEC_ERR_ARG;
    size_t sign = text[0] == '-' ? 1 : 0;
    char* body = text + sign;
    size_t blen = strlen(body);
    size_t zeros = blen <= (size_t)n ? (size_t)n + 1 - blen : 0;
    size_t len = sign + blen + zeros + 1;
    if (len >= size) {
        text[0] = 0;
        return DEC_ERR_SPACE;
    }
    memmove(body + zeros, body, blen + 1);
    memset(body, '0', zeros);
    blen += zeros;
    char* at = body + blen - (size_t)n;
    memmove(at + 1, at, (size_t)n + 1);
    *at = '.';
    return (int)len;
}

void Dec_CommaToPoint(char* text) {
    if (!text) return;
    for (; *text; text++)
        if (*text == ',') *text = '.';
}

bool Dec_IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

int Dec_Decimals(const char* text) {
    if (!text) return 0;
    const char* point = strchr(text, '.');
    return point ? (int)strlen(point + 1) : 0;
}

int64_t Dec_ToInt64(const char* text) {
    if (!text) return 0;
    int64_t v;
    if (!ReadInt(text, &v)) Report("Dec_ToInt64", DEC_ERR_RANGE, text, nullptr);
    return v;
}

namespace {
int Sign(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }
} // namespace

int Dec_CompareInt(const char* a, const char* b) { return Sign(Dec_ToInt64(a), Dec_ToInt64(b)); }

int Dec_Compare(const char* a, const char* b) {
    if (!a || !b) {
        Report("Dec_Compare", DEC_ERR_ARG, a, b);
        return a ? 1 : b ? -1 : 0;
    }
    int D;
    int64_t va, vb;
    if (AlignBoth(a, b, &D, &va, &vb)) Report("Dec_Compare", DEC_ERR_RANGE, a, b);
    return Sign(va, vb);
}

bool Dec_IsZero(const char* text) {
    if (!text) return false;
    if (*text == '-') text++;
    for (; *text; text++)
        if (*text != '0' && *text != '.') return false;
    return true;
}

int Dec_Add(const char* a, const char* b, char* out, size_t size) { return Aligned("Dec_Add", Op::Add, a, b, out, size); }
int Dec_Sub(const char* a, const char* b, char* out, size_t size) { return Aligned("Dec_Sub", Op::Sub, a, b, out, size); }
int Dec_Mod(const char* a, const char* b, char* out, size_t size) { return Aligned("Dec_Mod", Op::Mod, a, b, out, size); }

int Dec_AddInt(const char* a, const char* b, char* out, size_t size) { return AsIntegers("Dec_AddInt", Op::Add, a, b, out, size); }
int Dec_SubInt(const char* a, const char* b, char* out, size_t size) { return AsIntegers("Dec_SubInt", Op::Sub, a, b, out, size); }
int Dec_ModInt(const char* a, const char* b, char* out, size_t size) { return AsIntegers("Dec_ModInt", Op::Mod, a, b, out, size); }
int Dec_DivInt(const char* a, const char* b, char* out, size_t size) { return AsIntegers("Dec_DivInt", Op::Div, a, b, out, size); }

int Dec_Mul(const char* a, const char* b, char* out, size_t size) {
    int result;
    if (ArgsMissing("Dec_Mul", a, b, out, size, &result)) return result;
    int64_t va, vb, v;
    bool okA = ReadInt(a, &va), okB = ReadInt(b, &vb);
    int status = okA && okB ? 0 : DEC_ERR_RANGE;
    if (__builtin_mul_overflow(va, vb, &v) || v == INT64_MIN) {
        v = Saturated((va < 0) != (vb < 0));
        status = DEC_ERR_RANGE;
    }
    return Finish("Dec_Mul", status, v, Dec_Decimals(a) + Dec_Decimals(b), out, size, a, b);
}

int Dec_Div(const char* a, const char* b, char* out, size_t size) {
    int result;
    if (ArgsMissing("Dec_Div", a, b, out, size, &result)) return result;
    int D;
    int64_t va, vb, q, r;
    int status = AlignBoth(a, b, &D, &va, &vb);
    // a x 10^D / b keeps D decimals in the quotient.
    int s = MulDiv(va, 1, D, vb, &q, &r);
    if (!status || s == DEC_ERR_ZERO_DIV) status = s;
    return Finish("Dec_Div", status, q, D, out, size, a, b);
}

int Dec_Percent(const char* base, const char* part, char* out, size_t size, int n) {
    int result;
    if (ArgsMissing("Dec_Percent", base, part, out, size, &result)) return result;
    if (n < 0) {
        out[0] = 0;
        Report("Dec_Percent", DEC_ERR_ARG, base, part);
        return DEC_ERR_ARG;
    }
    int D;
    int64_t vb, vp, q, r;
    int status = AlignBoth(base, part, &D, &vb, &vp);
    int s = MulDiv(vp, 100, n, vb, &q, &r);
    if (!s) s = RoundHalf(&q, r, vb);
    if (s == DEC_ERR_RANGE) q = Saturated((vp < 0) != (vb < 0));
    if (!status || s == DEC_ERR_ZERO_DIV) status = s;
    return Finish("Dec_Percent", status, q, n, out, size, base, part);
}

void Dec_RoundDigits(char* digits, int k) {
    if (!digits) return;
    char* p = digits[0] == '-' ? digits + 1 : digits;
    size_t nd = strlen(p);
    if (k <= 0 || (size_t)k >= nd) return;
    size_t keep = nd - (size_t)k;
    bool up = p[keep] >= '5' && p[keep] <= '9';
    p[keep] = 0;
    if (!up) return;
    for (size_t i = keep; i-- > 0;) {
        if (!IsDigit(p[i])) continue;
        if (p[i] < '9') {
            p[i]++;
            return;
        }
        p[i] = '0';
    }
    // Carried past the first digit: one more digit in front (still no longer than before).
    memmove(p + 1, p, keep + 1);
    p[0] = '1';
}

int Dec_Round(char* text, int n, size_t size) {
    if (!text || n < 0 || size == 0) {
        Report("Dec_Round", DEC_ERR_ARG, text, nullptr);
        return DEC_ERR_ARG;
    }
    int d = Dec_Decimals(text);
    size_t len = strlen(text);
    if (d == n) return (int)len;
    if (d < n) {
        bool point = d == 0 && (len == 0 || text[len - 1] != '.');
        size_t grown = len + (point ? 1 : 0) + (size_t)(n - d);
        if (grown >= size) {
            Report("Dec_Round", DEC_ERR_SPACE, text, nullptr);
            text[0] = 0;
            return DEC_ERR_SPACE;
        }
        if (point) text[len++] = '.';
        memset(text + len, '0', (size_t)(n - d));
        text[grown] = 0;
        return (int)grown;
    }
    // A text longer than the work buffer cannot be rounded; it stays as it is.
    if (len > DEC_WORK_CHARS) {
        Report("Dec_Round", DEC_ERR_RANGE, text, nullptr);
        return DEC_ERR_RANGE;
    }
    bool negative = text[0] == '-';
    char w[DEC_WORK_CHARS + 8];
    strcpy(w, negative ? text + 1 : text);
    Dec_DigitsOnly(w);
    // A leading zero where the text has no digit before its point (".5"), so the
    // first kept digit exists and can take the carry.
    int k = d - n;
    size_t nd = strlen(w);
    if (nd <= (size_t)k) {
        size_t pad = (size_t)k + 1 - nd;
        memmove(w + pad, w, nd + 1);
        memset(w, '0', pad);
    }
    Dec_RoundDigits(w, k);
    if (n > 0) Dec_InsertPoint(w, n, sizeof w);
    size_t rlen = strlen(w) + (negative ? 1 : 0);
    if (rlen >= size) {
        Report("Dec_Round", DEC_ERR_SPACE, text, nullptr);
        text[0] = 0;
        return DEC_ERR_SPACE;
    }
    char* to = negative ? text + 1 : text;
    memcpy(to, w, strlen(w) + 1);
    return (int)rlen;
}

int Dec_TaxSum(unsigned taxCode, const char* amount, char* out, size_t size) {
    int result;
    if (ArgsMissing("Dec_TaxSum", amount, "", out, size, &result)) return result;
    int rate = 0;
    switch (taxCode & 0xFF) {
        case 2: case 4: rate = 10; break;
        case 3: case 5: rate = 20; break;
        case 6: case 8: rate = 5; break;
        case 7: case 9: rate = 7; break;
        case 10: case 11: rate = 22; break;
        default: break;
    }
    // Codes without a rate (no tax, zero rate, unknown) carry no tax.
    if (rate == 0) return Finish("Dec_TaxSum", 0, 0, 2, out, size, amount, nullptr);
    char w[DEC_WORK_CHARS + 8];
    if (strnlen(amount, DEC_WORK_CHARS + 1) > DEC_WORK_CHARS)
        return Finish("Dec_TaxSum", DEC_ERR_RANGE, Saturated(amount[0] == '-'), 2, out, size, amount, nullptr);
    strcpy(w, amount);
    Dec_Round(w, 2, sizeof w);
    int64_t X, t, r;
    int status = ReadInt(w, &X) ? 0 : DEC_ERR_RANGE;
    // Tenths of a hundredth, then half up to the hundredth, away from zero.
    int s = MulDiv(X, 10 * rate, 0, 100 + rate, &t, &r);
    if (!status) status = s;
    if (!s) t = t / 10 + (t % 10 >= 5 ? 1 : t % 10 <= -5 ? -1 : 0);
    return Finish("Dec_TaxSum", status, t, 2, out, size, amount, nullptr);
}

int Dec_BonusPrice(const char* price, const char* cost, const char* percent, const char* share,
                   const char* total, char* out, size_t size) {
    int result;
    if (ArgsMissing("Dec_BonusPrice", price, cost, out, size, &result)) return result;
    if (ArgsMissing("Dec_BonusPrice", percent, share, out, size, &result)) return result;
    if (ArgsMissing("Dec_BonusPrice", total, "", out, size, &result)) return result;
    char w[DEC_WORK_CHARS + 8];
    int status = 0;
    int64_t C = 0;
    if (strnlen(percent, DEC_WORK_CHARS + 1) > DEC_WORK_CHARS) {
        status = DEC_ERR_RANGE;
    } else {
        strcpy(w, percent);
        Dec_Round(w, 2, sizeof w);
        if (!ReadInt(w, &C)) status = DEC_ERR_RANGE;
    }
    int64_t A, B, D, E;
    if (!ReadInt(price, &A)) status = DEC_ERR_RANGE;
    if (!ReadInt(cost, &B)) status = DEC_ERR_RANGE;
    if (!ReadInt(share, &D)) status = DEC_ERR_RANGE;
    if (!ReadInt(total, &E)) status = DEC_ERR_RANGE;
    if (E == 0) return Finish("Dec_BonusPrice", DEC_ERR_ZERO_DIV, 0, 2, out, size, share, total);
    int64_t m, f, r, rest;
    int s = MulDiv(A, D, 0, E, &m, &r);
    if (s) status = s;
    if (__builtin_sub_overflow((int64_t)10000, C, &rest)) {
        rest = kMax;
        status = DEC_ERR_RANGE;
    }
    s = MulDiv(B, rest, 0, 10000, &f, &r);
    if (!s) s = RoundHalf(&f, r, 10000);
    if (s) status = s;
    return Finish("Dec_BonusPrice", status, m > f ? m : f, 2, out, size, price, total);
}

int Dec_BonusPriceQty(const char* price, const char* cost, const char* quantity, const char* amount,
                      char* out, size_t size) {
    int result;
    if (ArgsMissing("Dec_BonusPriceQty", price, cost, out, size, &result)) return result;
    if (ArgsMissing("Dec_BonusPriceQty", quantity, amount, out, size, &result)) return result;
    int k;
    int64_t Q, A, B, D, h, r, sum;
    int status = ReadQuantity(quantity, &k, &Q);
    if (!ReadInt(price, &A)) status = DEC_ERR_RANGE;
    if (!ReadInt(cost, &B)) status = DEC_ERR_RANGE;
    if (!ReadInt(amount, &D)) status = DEC_ERR_RANGE;
    if (Q == 0) return Finish("Dec_BonusPriceQty", DEC_ERR_ZERO_DIV, 0, 2, out, size, quantity, amount);
    // The amount per unit: D x 10^k / Q, in hundredths.
    int s = MulDiv(D, 1, k, Q, &h, &r);
    if (s) status = s;
    if (__builtin_add_overflow(A, h, &sum) || sum == INT64_MIN) {
        sum = Saturated(A < 0);
        status = DEC_ERR_RANGE;
    }
    if (sum > B) sum = B;
    return Finish("Dec_BonusPriceQty", status, sum, 2, out, size, quantity, amount);
}

int Dec_BonusCorrection(const char* price, const char* cost, const char* quantity, const char* amount,
                        char* outPrice, size_t priceSize, char* outQuantity, size_t quantitySize) {
    const char* func = "Dec_BonusCorrection";
    if (!price || !cost || !quantity || !amount || !outPrice || !priceSize || !outQuantity || !quantitySize) {
        Report(func, DEC_ERR_ARG, quantity, amount);
        return 0;
    }
    int k;
    int64_t Q, D, A, B, U = 1;
    bool ok = ReadQuantity(quantity, &k, &Q) == 0;
    ok = ReadInt(amount, &D) && ok;
    ok = ReadInt(price, &A) && ok;
    ok = ReadInt(cost, &B) && ok;
    // Per decimal of the quantity either the step of the price or the quantity
    // that takes it grows tenfold, so step x quantity stays the amount.
    for (int i = 0; i < k && ok; i++) {
        ok = !__builtin_mul_overflow(A, 10, &A) && !__builtin_mul_overflow(B, 10, &B) &&
             !__builtin_mul_overflow(U, 10, &U);
        if (ok) ok = Q < D ? !__builtin_mul_overflow(U, 10, &U) : !__builtin_mul_overflow(D, 10, &D);
    }
    if (!ok) {
        Report(func, DEC_ERR_RANGE, quantity, amount);
        return 0;
    }
    if (D > Q) return 0;
    if (__builtin_add_overflow(A, U, &A)) {
        Report(func, DEC_ERR_RANGE, price, amount);
        return 0;
    }
    if (A > B) return 0;
    for (int i = 0; i < k; i++) A /= 10;
    char p[kMaxDecimals + 24], q[kMaxDecimals + 24];
    if (PutScaled(A, 2, p, sizeof p) < 0 || PutScaled(D, k, q, sizeof q) < 0 || strlen(p) >= priceSize ||
        strlen(q) >= quantitySize) {
        Report(func, DEC_ERR_SPACE, price, quantity);
        return 0;
    }
    memcpy(outPrice, p, strlen(p) + 1);
    memcpy(outQuantity, q, strlen(q) + 1);
    return 1;
}
