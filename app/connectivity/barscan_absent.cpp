// The barcode scanner as the terminal has it without a reader: no code ever
// arrives, so scan screens fall back to typing. The comparison of codes is the
// scanner's own rule and is here already, for the badge login. The scanner's
// building issue replaces this file; until then these definitions are weak, so
// that the stand-ins of a test program take their place.
#include "barscan.h"

#include <string.h>

extern "C" __attribute__((weak)) int BarScan_ReadEnable(void) { return 0; }

__attribute__((weak)) void BarScan_ReadDisable() {}

__attribute__((weak)) void BarScan_Clear() {}

__attribute__((weak)) const char* BarScan_GetCode() { return ""; }

__attribute__((weak)) int BarScan_TimerCallback(gxEvent*, intptr_t) { return 0; }

__attribute__((weak)) char BarScan_CheckDigit(const char* digits, int n) {
    int sum = 0;
    // Weight 3 for the odd places counted from the right, 1 for the even ones.
    for (int i = 1; i <= n; i++) sum += (digits[n - i] - '0') * ((i & 1) ? 3 : 1);
    return char('0' + (10 - sum % 10) % 10);
}

static bool AllDigits(const char* s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return n > 0;
}

__attribute__((weak)) int BarScan_CodesMatch(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return 0;
    size_t la = strlen(a), lb = strlen(b);
    // S the shorter (the second when both are as long), L the other.
    const char* s = la < lb ? a : b;
    const char* l = la < lb ? b : a;
    size_t n = strlen(s), m = strlen(l);
    if (m == n) return strcmp(l, s) == 0;
    // A check digit exists only for digit codes.
    const bool digits = AllDigits(s, n);
    if (m == n + 1 && strncmp(l, s, n) == 0 && digits && l[n] == BarScan_CheckDigit(s, int(n))) return 1;
    if (m == n + 1 && l[0] == '0' && strcmp(l + 1, s) == 0) return 1;
    if (m == n + 2 && l[0] == '0' && strncmp(l + 1, s, n) == 0 && digits && l[n + 1] == BarScan_CheckDigit(s, int(n)))
        return 1;
    return strncmp(l, s, n) == 0 && l[n] == 29;
}
