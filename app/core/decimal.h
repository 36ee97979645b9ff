// Money, quantities, prices and percentages are decimal texts ("-12.50"): read
// into signed 64-bit integers of their digits, computed on integers and printed
// back with a point. No floating point touches money.
//
// Every function that writes a result takes the size of the buffer it writes
// to; for a char array the size is taken from the array (the three- and
// two-argument forms below), so a result never runs past its buffer.
//
// Results: the length of the text written (0 or more) on success, or one of the
// negative codes below. A range or zero-divisor failure still writes a result
// (the saturated value, or "0" with the result's decimals) and logs a line, so
// a caller that only reads the text never sees a wrapped amount.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    DEC_ERR_ARG = -1,       // null text, or a negative count of decimals
    DEC_ERR_RANGE = -2,     // an operand or the result outside the 64-bit range
    DEC_ERR_ZERO_DIV = -3,  // a zero divisor
    DEC_ERR_SPACE = -4,     // the result does not fit the buffer (an empty text is left)
};

// An operand of the aligning and rounding operations holds at most this many
// characters, the zeros added to align it included.
constexpr size_t DEC_WORK_CHARS = 35;

// Text helpers, in place.
char* Dec_DigitsOnly(char* text);   // keeps '0'-'9' only; null gives null
char* Dec_RemovePoint(char* text);  // removes the first '.'
// Puts '.' before the last n characters of a digit text (after an optional '-'),
// with zeros after the sign so that a digit stands before the point; n = 0 puts
// it at the end. 5, 2 -> 0.05; -5, 1 -> -0.5.
int Dec_InsertPoint(char* text, int n, size_t size);
void Dec_CommaToPoint(char* text);
bool Dec_IsHexDigit(char c);  // '0'-'9', 'A'-'F'
// Characters after the first '.'; 0 without a point or for null.
int Dec_Decimals(const char* text);

// Reading and comparing. Every character that is not a digit is ignored; the
// value is negative when the text begins with '-'. A value past the 64-bit
// range is taken as INT64_MAX (or -INT64_MAX) and logged.
int64_t Dec_ToInt64(const char* text);
int Dec_CompareInt(const char* a, const char* b);  // -1, 0, 1 of the values as they stand
int Dec_Compare(const char* a, const char* b);     // -1, 0, 1 of the numbers (aligned)
// Only '0' and '.' after one optional '-' (the empty text too); false for null.
bool Dec_IsZero(const char* text);

// Aligned to the larger count of decimals D of the two; the result has D decimals.
int Dec_Add(const char* a, const char* b, char* out, size_t size);
int Dec_Sub(const char* a, const char* b, char* out, size_t size);
int Dec_Mod(const char* a, const char* b, char* out, size_t size);  // sign of a
// The product with decimals(a) + decimals(b) decimals.
int Dec_Mul(const char* a, const char* b, char* out, size_t size);
// The quotient with D decimals, cut toward zero.
int Dec_Div(const char* a, const char* b, char* out, size_t size);
// The texts read as integers as they stand.
int Dec_AddInt(const char* a, const char* b, char* out, size_t size);
int Dec_SubInt(const char* a, const char* b, char* out, size_t size);
int Dec_ModInt(const char* a, const char* b, char* out, size_t size);
int Dec_DivInt(const char* a, const char* b, char* out, size_t size);
// part x 100 / base with n decimals, rounded half away from zero.
int Dec_Percent(const char* base, const char* part, char* out, size_t size, int n);

// Rounds the text in place to n decimals, half away from zero, or pads it with
// zeros up to n decimals. 9.999, 2 -> 10.00; -0.004, 2 -> -0.00; 5, 2 -> 5.00.
int Dec_Round(char* text, int n, size_t size);
// Drops the last k digits (after an optional '-'), adding 1 with carry when the
// first dropped digit is 5 or more; nothing when k is 0 or not below the digits.
void Dec_RoundDigits(char* digits, int k);

// Tax included in an amount, for a tax code of the fiscal module (low 8 bits:
// 2, 4 -> 10 %; 3, 5 -> 20 %; 6, 8 -> 5 %; 7, 9 -> 7 %; 10, 11 -> 22 %; other
// codes carry no tax). Two decimals, half up to the hundredth.
int Dec_TaxSum(unsigned taxCode, const char* amount, char* out, size_t size);

// Bonus spreading of a cheque, on two-decimal prices. The larger of
// price x share / total and cost less the percent limit.
int Dec_BonusPrice(const char* price, const char* cost, const char* percent, const char* share,
                   const char* total, char* out, size_t size);
// price plus amount per unit of quantity (cut to the hundredth), not above cost.
int Dec_BonusPriceQty(const char* price, const char* cost, const char* quantity, const char* amount,
                      char* out, size_t size);
// A price one step above price and the quantity at that price that together
// carry amount: 1 with both written, 0 when no such split exists (outputs untouched).
int Dec_BonusCorrection(const char* price, const char* cost, const char* quantity, const char* amount,
                        char* outPrice, size_t priceSize, char* outQuantity, size_t quantitySize);

// The forms for char arrays: the buffer's size comes from the array.
template <size_t N> inline int Dec_InsertPoint(char (&text)[N], int n) { return Dec_InsertPoint(text, n, N); }
template <size_t N> inline int Dec_Round(char (&text)[N], int n) { return Dec_Round(text, n, N); }
template <size_t N> inline int Dec_Add(const char* a, const char* b, char (&out)[N]) { return Dec_Add(a, b, out, N); }
template <size_t N> inline int Dec_Sub(const char* a, const char* b, char (&out)[N]) { return Dec_Sub(a, b, out, N); }
template <size_t N> inline int Dec_Mod(const char* a, const char* b, char (&out)[N]) { return Dec_Mod(a, b, out, N); }
template <size_t N> inline int Dec_Mul(const char* a, const char* b, char (&out)[N]) { return Dec_Mul(a, b, out, N); }
template <size_t N> inline int Dec_Div(const char* a, const char* b, char (&out)[N]) { return Dec_Div(a, b, out, N); }
template <size_t N> inline int Dec_AddInt(const char* a, const char* b, char (&out)[N]) { return Dec_AddInt(a, b, out, N); }
template <size_t N> inline int Dec_SubInt(const char* a, const char* b, char (&out)[N]) { return Dec_SubInt(a, b, out, N); }
template <size_t N> inline int Dec_ModInt(const char* a, const char* b, char (&out)[N]) { return Dec_ModInt(a, b, out, N); }
template <size_t N> inline int Dec_DivInt(const char* a, const char* b, char (&out)[N]) { return Dec_DivInt(a, b, out, N); }
template <size_t N> inline int Dec_Percent(const char* base, const char* part, char (&out)[N], int n) {
    return Dec_Percent(base, part, out, N, n);
}
template <size_t N> inline int Dec_BonusPrice(const char* price, const char* cost, const char* percent,
                                              const char* share, const char* total, char (&out)[N]) {
    return Dec_BonusPrice(price, cost, percent, share, total, out, N);
}
template <size_t N> inline int Dec_BonusPriceQty(const char* price, const char* cost, const char* quantity,
                                                 const char* amount, char (&out)[N]) {
    return Dec_BonusPriceQty(price, cost, quantity, amount, out, N);
}
template <size_t N, size_t M>
inline int Dec_BonusCorrection(const char* price, const char* cost, const char* quantity, const char* amount,
                               char (&outPrice)[N], char (&outQuantity)[M]) {
    return Dec_BonusCorrection(price, cost, quantity, amount, outPrice, N, outQuantity, M);
}
