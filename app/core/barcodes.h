// Comparing codes read by a scanner with codes kept in files (badges, goods,
// marks): text only, so the users file on the ground compares badges too.
#pragma once

// Badge, goods and mark codes: equal, or equal but for an EAN check digit, a
// leading zero or a group-separated tail. 1 or 0.
int BarScan_CodesMatch(const char* a, const char* b);
// The EAN/UPC check digit of n digits, as a character.
char BarScan_CheckDigit(const char* digits, int n);
