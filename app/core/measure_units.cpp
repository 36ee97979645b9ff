#include "measure_units.h"

#include "qmcommand.h"
#include "text_helpers.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct UnitName {
    int code;
    const char* name;
};

const UnitName kUnits[] = {
    {0, "шт."},  {10, "г"},   {11, "кг"},  {12, "т"},   {20, "см"},  {21, "дм"},
    {22, "м"},   {30, "см2"}, {31, "дм2"}, {32, "м2"},  {40, "мл"},  {41, "л"},
    {42, "м3"},  {50, "кВч"}, {51, "Гкл"}, {70, "сут"}, {71, "час"}, {72, "мин"},
    {73, "с"},   {80, "Кб"},  {81, "Мб"},  {82, "Гб"},  {83, "Тб"},
};

// Abbreviations read from goods texts, longer ones first so that "мин" wins over
// "мл" and "м". Patterns are lower case; the text is folded before matching.
const UnitName kAbbreviations[] = {
    {70, "сут"}, {71, "час"}, {72, "мин"}, {73, "сек"},
    {11, "кг"},  {20, "см"},  {21, "дм"},  {40, "мл"},
    {0, "ш"},    {0, "е"},    {22, "м"},   {10, "г"},   {12, "т"},   {41, "л"},
};

// Lower case of a CP1251 byte; only the Cyrillic letters matter here.
unsigned char FoldCp1251(unsigned char c) {
    if (c >= 0xC0 && c <= 0xDF) return (unsigned char)(c + 0x20);
    if (c == 0xA8) return 0xB8;  // Ё
    return c;
}

bool StartsWithFolded(const char* text, const char* pattern) {
    for (; *pattern; pattern++, text++)
        if (!*text || FoldCp1251((unsigned char)*text) != (unsigned char)*pattern) return false;
    return true;
}

// atoi of a text that starts with a digit, without its undefined overflow.
int LeadingNumber(const char* text) {
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX) return INT_MAX;
    return (int)v;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int Unit_CodeFromText(const char* text) {
    if (!Str_NotEmpty(text)) return 255;
    if (IsDigit(text[0])) return LeadingNumber(text);
    if (text[0] == 'x' || text[0] == 'X') {
        // The byte parser reads two characters: a short text gets zeros behind it.
        char hex[3] = {text[1], text[1] ? text[2] : '\0', '\0'};
        return QMCommand::HexToByte(hex);
    }
    size_t len = strlen(text);
    for (const UnitName& a : kAbbreviations)
        if (len >= strlen(a.name) && StartsWithFolded(text, a.name)) return a.code;
    return 255;
}

const char* Unit_NameFromCode(const char* text) {
    static char other[4];
    if (!text) return "";
    long value = -1;
    if (IsDigit(text[0])) {
        value = LeadingNumber(text);
    } else if (text[0] == 'x' || text[0] == 'X') {
        const char* digits = text + 1;
        char* end = nullptr;
        errno = 0;
        unsigned long v = strtoul(digits, &end, 16);
        // As "%x" reads it: the bits of an unsigned word, so a top bit set is "negative".
        if (end != digits) value = (errno == ERANGE) ? -1 : (long)(int)(unsigned)v;
    }
    if (value >= 0) {
        int code = (int)(value & 0xFF);
        for (const UnitName& u : kUnits)
            if (u.code == code) return u.name;
        return "";
    }
    Str_Copy(other, text, sizeof other);
    return other;
}

const char* Unit_TextForFfdVersion(const char* text, int ffdVersion) {
    static char code[4];
    if (ffdVersion <= 3) return Unit_NameFromCode(text);
    int c = Unit_CodeFromText(text);
    if (c < 0 || c > 255) c = 255;
    Str_Format(code, sizeof code, "%2.2X", (unsigned)c);
    return code;
}


int Unit_ParseTimeout(const char* text, int defaultMs) {
    if (defaultMs <= 0) defaultMs = 45000;
    if (!text) return defaultMs;
    // Saturates far above any sensible time-out, so the products below stay in range.
    const long long kLimit = INT_MAX;
    long long value = 0;
    const char* p = text;
    for (; IsDigit(*p); p++) {
        value = value * 10 + (*p - '0');
        if (value > kLimit) value = kLimit;
    }
    while (*p == ' ' || *p == '\t') p++;
    bool seconds;
    if ((p[0] == 'm' || p[0] == 'M') && (p[1] == 's' || p[1] == 'S'))
        seconds = false;
    else if (p[0] == 's' || p[0] == 'S')
        seconds = true;
    else if (p[0] == 0)
        seconds = value < 1000;
    else
        return defaultMs;
    long long ms = seconds ? value * 1000 : value;
    if (ms > kLimit) ms = kLimit;
    if (ms < 1000) ms = 1000;
    return (int)ms;
}
