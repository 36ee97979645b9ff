// Unit codes of goods texts, unit names, the unit field per fiscal format and
// the time-out texts of the network settings.
#include "kfn.h"
#include "measure_units.h"

#include <gtest/gtest.h>

namespace {

// The longest match decides: "м" is 22, "мл" 40, and "мин" or "минута" 72. Letter case and a
// closing dot do not matter. Digits are read up to the first other character ("12abc" gives 12),
// an "x" starts a hexadecimal code ("x0B" gives 11), and too large a number stops at 2147483647.
TEST(Units, CodeFromText) {
    struct {
        const char* text;
        int code;
    } cases[] = {
        {"кг", 11},     {"КГ", 11},     {"Кг.", 11},   {"шт", 0},      {"ШТ.", 0},    {"ед.", 0},
        {"м", 22},      {"мл", 40},     {"мин", 72},   {"минута", 72}, {"сек", 73},   {"сутки", 70},
        {"Час", 71},    {"гр", 10},     {"литр", 41},  {"т", 12},      {"см", 20},    {"дм", 21},
        {"x0B", 11},    {"X0c", 12},    {"xff", 255},  {"x", 0},       {"x4", 64},    {"abc", 255},
        {"", 255},      {"796", 796},   {"12abc", 12}, {"с", 255},     {"се", 255},   {"ё", 255},
        {"99999999999999", 2147483647},
    };
    for (auto& c : cases) EXPECT_EQ(Unit_CodeFromText(c.text), c.code) << c.text;
    // Null counts as unknown and gives 255, like the empty text.
    EXPECT_EQ(Unit_CodeFromText(nullptr), 255);
}

// A number is looked up by its low byte: 267 is 0x10B, so it names unit 0x0B, "кг". A code without
// a name gives an empty text, while text that is no code comes back as it is, cut to three letters
// ("штука" becomes "шту").
TEST(Units, NameFromCode) {
    struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"11", "кг"},  {"x0C", "т"},    {"5", ""},       {"0", "шт."},   {"267", "кг"},  // low 8 bits
        {"83", "Тб"},  {"xff", ""},     {"штука", "шту"}, {"ab", "ab"},  {"", ""},       {"xZ", "xZ"},
        {"73", "с"},   {"50", "кВч"},
    };
    for (auto& c : cases) EXPECT_STREQ(Unit_NameFromCode(c.text), c.name) << c.text;
    EXPECT_STREQ(Unit_NameFromCode(nullptr), "");
}

TEST(Units, FieldForFiscalFormat) {
    // Version 4 takes the code as two upper-case hexadecimal digits, 11 becoming "0B"; versions 2
    // and 3 below take the name.
    EXPECT_STREQ(Unit_TextForFfdVersion("кг", 4), "0B");
    EXPECT_STREQ(Unit_TextForFfdVersion("кг", 2), "кг");
    EXPECT_STREQ(Unit_TextForFfdVersion("11", 3), "кг");
    EXPECT_STREQ(Unit_TextForFfdVersion("шт", 4), "00");
    EXPECT_STREQ(Unit_TextForFfdVersion("abc", 4), "FF");
    // A code past one byte is sent as "other unit" rather than cut or overrun.
    EXPECT_STREQ(Unit_TextForFfdVersion("796", 4), "FF");
    EXPECT_STREQ(Unit_TextForFfdVersion("99999", 4), "FF");
    // The plain form asks the status cache for the version.
    EXPECT_STREQ(Unit_TextForFfd("кг"), Kfn_GetFfdVersion() > 3 ? "0B" : "кг");
}

// A bare number below 1000 is seconds, from 1000 on milliseconds: "999" gives 999000 but "1000"
// gives 1000. Results under a second are raised to 1000. A text that cannot be read gives the
// default, or 45000 when the default is not positive.
TEST(Units, TimeoutTexts) {
    struct {
        const char* text;
        int def;
        int ms;
    } cases[] = {
        {"30", 7000, 30000},  {"1500", 7000, 1500}, {"2s", 7000, 2000},   {"2S", 7000, 2000},
        {"500ms", 7000, 1000}, {"2500MS", 7000, 2500}, {"1500mS", 7000, 1500}, {"10 s", 7000, 10000},
        {"5m", 7000, 7000},   {"abc", 0, 45000},    {"abc", -5, 45000},  {"", 7000, 1000},
        {"0", 7000, 1000},    {"999", 7000, 999000}, {"1000", 7000, 1000}, {"30 ", 7000, 30000},
        {" 30", 7000, 7000},  {"10sec", 7000, 10000}, {"4000000000s", 7000, 2147483647},
        {"99999999999999999999", 7000, 2147483647},
    };
    for (auto& c : cases) EXPECT_EQ(Unit_ParseTimeout(c.text, c.def), c.ms) << c.text;
    // Null takes the default, unlike the empty text, which gives the minimum of 1000.
    EXPECT_EQ(Unit_ParseTimeout(nullptr, 7000), 7000);
}

}  // namespace
