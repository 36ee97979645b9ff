// Comparing codes read by a scanner with codes kept in files.
#include "barcodes.h"

#include <string.h>

char BarScan_CheckDigit(const char* digits, int n) {
    unsigned sum = 0;
    for (int i = 1; digits && i <= n; i++) {
        unsigned d = (unsigned)(unsigned char)digits[n - i] - '0';
        sum += d * ((i & 1) ? 3u : 1u);
    }
    return (char)('0' + (10 - sum % 10) % 10);
}

int BarScan_CodesMatch(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return 0;
    size_t la = strlen(a), lb = strlen(b);
    // S the shorter (the second when equally long), L the other.
    const char* S = la < lb ? a : b;
    const char* L = la < lb ? b : a;
    size_t n = strlen(S), m = strlen(L);
    if (m == n && memcmp(L, S, n) == 0) return 1;
    if (m == n + 1 && memcmp(L, S, n) == 0 && L[m - 1] == BarScan_CheckDigit(S, (int)n)) return 1;
    if (m == n + 1 && L[0] == '0' && memcmp(L + 1, S, n) == 0) return 1;
    if (m == n + 2 && L[0] == '0' && memcmp(L + 1, S, n) == 0 && L[m - 1] == BarScan_CheckDigit(S, (int)n))
        return 1;
    if (m > n && memcmp(L, S, n) == 0 && L[n] == 29) return 1;
    return 0;
}
