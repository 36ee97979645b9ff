// Measure units of goods: the unit code of fiscal tag 2108, its short name, the
// unit field the fiscal module expects for the active format version, and the
// time-out texts of the network settings.
#pragma once

// The unit code of a text: digits as a number, "x" and two hex digits, or a
// Russian abbreviation (шт, кг, мл, мин ...); 255 for an unknown unit. A number
// is taken as it stands, so it can be above 255.
int Unit_CodeFromText(const char* text);
// The short name of a unit given as a number (or "x" and hex); any other text
// gives its first three characters. The result lives in a static buffer or is
// constant; the next call may overwrite it.
const char* Unit_NameFromCode(const char* text);
// The unit field of a receipt item for the format version code (2 = 1.05,
// 3 = 1.1, 4 = 1.2): the name up to format 1.1, the code as two hex digits from
// format 1.2 on (codes outside 0-255 go as 255, "other unit"). The controller's
// own version: Unit_TextForFfd (kfn.h).
const char* Unit_TextForFfdVersion(const char* text, int ffdVersion);
// Milliseconds of a time-out text ("30", "1500", "2s", "500ms", "10 s"): a bare
// value of 1000 or more is milliseconds, a smaller one seconds; never below 1000.
// A text with any other suffix gives defaultMs (45000 when defaultMs <= 0).
int Unit_ParseTimeout(const char* text, int defaultMs);
