// Bounded texts, null-safe comparisons, in-place edits and fiscal tag lists.
#include "text_helpers.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// A buffer with a guard zone behind it, so a write past the stated size shows.
struct Guarded {
    // The sizes passed by the tests must stay below 32, or no guard bytes would remain to check.
    char bytes[32];
    // The filler must be a character that the test texts do not contain, otherwise a stray write
    // could go unnoticed.
    Guarded() { memset(bytes, '#', sizeof bytes); }
    // The argument is the first byte that must be untouched, so a size of 0 checks that the whole
    // buffer was left alone.
    bool GuardIntact(size_t size) const {
        for (size_t i = size; i < sizeof bytes; i++)
            if (bytes[i] != '#') return false;
        return true;
    }
};

// The size counts the terminator: size 4 leaves room for three letters. The destination is
// returned.
TEST(StrBounded, CopyCutsTerminatesAndZeroFills) {
    Guarded g;
    EXPECT_EQ(Str_Copy(g.bytes, "abcdef", 4), g.bytes);
    EXPECT_STREQ(g.bytes, "abc");
    EXPECT_TRUE(g.GuardIntact(4));

    Guarded z;
    Str_Copy(z.bytes, "ab", 8);
    EXPECT_STREQ(z.bytes, "ab");
    // The copy fills the rest of the stated size with zeros, here bytes 2 to 7, and does not stop
    // at a single terminator.
    for (int i = 2; i < 8; i++) EXPECT_EQ(z.bytes[i], 0) << i;
    EXPECT_TRUE(z.GuardIntact(8));

    Guarded one;
    // Size 1 has room for the terminator alone, so the result is an empty text.
    Str_Copy(one.bytes, "abc", 1);
    EXPECT_STREQ(one.bytes, "");
    EXPECT_TRUE(one.GuardIntact(1));

    // Null buffer, null source and size 0 leave everything alone.
    Guarded n;
    EXPECT_EQ(Str_Copy(nullptr, "a", 4), nullptr);
    Str_Copy(n.bytes, nullptr, 4);
    Str_Copy(n.bytes, "a", 0);
    EXPECT_TRUE(n.GuardIntact(0));
}

TEST(StrBounded, AppendFitsWhatItCan) {
    struct {
        const char* start;
        const char* add;
        size_t size;
        const char* result;
    } cases[] = {
        {"abc", "def", 5, "abcd"},   // three letters onto three, size 5: four letters
        {"abc", "def", 7, "abcdef"},
        {"abcd", "x", 5, "abcd"},    // already size - 1: nothing happens
        {"", "xyz", 3, "xy"},
        {"", "", 3, ""},
    };
    for (auto& c : cases) {
        Guarded g;
        // The terminator is copied too, because the append looks for the end of the existing text
        // within the stated size.
        memcpy(g.bytes, c.start, strlen(c.start) + 1);
        Str_Append(g.bytes, c.add, c.size);
        EXPECT_STREQ(g.bytes, c.result) << c.start << "+" << c.add;
        EXPECT_TRUE(g.GuardIntact(c.size)) << c.start << "+" << c.add;
    }
    // A buffer holding no terminator within its size ends terminated inside it.
    Guarded full;
    // Six letters without a terminator, while the append is told that the size is 4. It must end
    // the text at index 3, drop the addition and leave the letters at 4 and 5, which is why the
    // guard is checked from 6.
    memcpy(full.bytes, "abcdef", 6);
    Str_Append(full.bytes, "x", 4);
    EXPECT_STREQ(full.bytes, "abc");
    EXPECT_TRUE(full.GuardIntact(6));
    Str_Append(nullptr, "x", 4);
    Str_Append(full.bytes, nullptr, 4);
    Str_Append(full.bytes, "x", 0);
    EXPECT_STREQ(full.bytes, "abc");
}

TEST(StrBounded, FormatReportsFullLengthAndCuts) {
    Guarded g;
    // The full text abc-42 has six characters, and size 5 keeps four. A result not smaller than
    // the size therefore tells the caller that the text was cut.
    EXPECT_EQ(Str_Format(g.bytes, 5, "%s-%d", "abc", 42), 6);
    EXPECT_STREQ(g.bytes, "abc-");
    EXPECT_TRUE(g.GuardIntact(5));
    EXPECT_EQ(Str_Format(nullptr, 5, "%d", 1), 0);
    EXPECT_EQ(Str_Format(g.bytes, 0, "%d", 1), 0);
    EXPECT_STREQ(g.bytes, "abc-");

    Guarded a;
    strcpy(a.bytes, "ab");
    // The size is that of the whole buffer, not the space left: of 6 bytes two are used and one is
    // the terminator, so three digits fit. The result is the full length of the added piece, 5.
    EXPECT_EQ(Str_AppendFormat(a.bytes, 6, "%d", 12345), 5);
    EXPECT_STREQ(a.bytes, "ab123");
    EXPECT_TRUE(a.GuardIntact(6));
    // Already size - 1 characters: unchanged, nothing formatted.
    EXPECT_EQ(Str_AppendFormat(a.bytes, 6, "%s", "z"), 0);
    EXPECT_STREQ(a.bytes, "ab123");
    EXPECT_EQ(Str_AppendFormat(a.bytes, 10, "%c%c", 'x', 'y'), 2);
    EXPECT_STREQ(a.bytes, "ab123xy");
    EXPECT_EQ(Str_AppendFormat(nullptr, 10, "%d", 1), 0);
}

// Two empty or two null texts compare as -1, so a missing value is not taken for a match. As a
// result -1 alone does not prove that the first text sorts before the second.
TEST(StrCompare, NullAndEmptyNeverMatch) {
    EXPECT_EQ(Str_Compare("", ""), -1);
    EXPECT_EQ(Str_Compare(nullptr, nullptr), -1);
    EXPECT_EQ(Str_Compare("a", nullptr), -1);
    EXPECT_EQ(Str_Compare("", "a"), -1);
    EXPECT_EQ(Str_Compare("abc", "abc"), 0);
    EXPECT_GT(Str_Compare("b", "a"), 0);
    EXPECT_LT(Str_Compare("a", "b"), 0);
    EXPECT_EQ(Str_CompareNoCase("AbC", "aBc"), 0);
    EXPECT_EQ(Str_CompareNoCase("", ""), -1);
    EXPECT_EQ(Str_CompareNoCase(nullptr, "a"), -1);

    EXPECT_EQ(Str_Len(nullptr), 0u);
    EXPECT_EQ(Str_Len(""), 0u);
    EXPECT_EQ(Str_Len("abc"), 3u);
    EXPECT_FALSE(Str_NotEmpty(nullptr));
    EXPECT_FALSE(Str_NotEmpty(""));
    EXPECT_TRUE(Str_NotEmpty(" "));

    // The numbers are compared from the first to the last, as year, month and day would be; a
    // later one counts only when those before it are equal.
    EXPECT_EQ(Str_CompareTriple(2025, 12, 9, 2025, 12, 10), -1);
    EXPECT_EQ(Str_CompareTriple(2025, 12, 10, 2025, 12, 10), 0);
    EXPECT_EQ(Str_CompareTriple(2026, 1, 1, 2025, 12, 31), 1);
    EXPECT_EQ(Str_CompareTriple(1, 0xFFFFFFFFu, 0, 1, 2, 0), 1);  // unsigned, not signed
}

// A decimal text here means digits and dots in any number, so a lone dot and 1.2.3 pass. A sign, a
// blank or a comma fails, and so does an empty text. A caller that needs a real number has to
// check further.
TEST(StrCompare, DigitAndDecimalTexts) {
    struct {
        const char* text;
        bool digits, decimal;
    } cases[] = {
        {"0123", true, true}, {"", false, false}, {"1.5", false, true}, {".", false, true},
        {"1.2.3", false, true}, {"-1", false, false}, {"1 ", false, false}, {"1,5", false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Str_IsDigits(c.text), c.digits) << c.text;
        EXPECT_EQ(Str_IsDecimal(c.text), c.decimal) << c.text;
    }
    EXPECT_FALSE(Str_IsDigits(nullptr));
    EXPECT_FALSE(Str_IsDecimal(nullptr));
}

TEST(StrEdit, TrimAndNewlines) {
    // The text is trimmed in place and moved to the start of the buffer, since the same pointer
    // comes back. Blanks between the words stay.
    char t[32] = "\t  \r\nтекст с пробелом \r\n";
    EXPECT_EQ(Str_Trim(t), t);
    EXPECT_STREQ(t, "текст с пробелом");
    // The trailing control byte is removed. Letters above 0x7F are negative where char is signed,
    // so the trimming has to compare bytes as unsigned or it would take them for control
    // characters.
    char cyr[16] = "Явно\x01";
    EXPECT_STREQ(Str_Trim(cyr), "Явно");  // a leading CP1251 letter (0xDF) stays
    char blanks[8] = " \t\n ";
    EXPECT_STREQ(Str_Trim(blanks), "");
    EXPECT_EQ(Str_Trim(nullptr), nullptr);

    char r[16] = "  ab \t  ";
    Str_TrimRight(r);
    EXPECT_STREQ(r, "  ab \t");  // blanks only, not tabs
    char allBlank[8] = "   ";
    Str_TrimRight(allBlank);
    EXPECT_STREQ(allBlank, "");
    Str_TrimRight(nullptr);

    char n[16] = "a\nb\r\n\n";
    // Each newline becomes one space, so the length does not change; the carriage return stays.
    EXPECT_STREQ(Str_NewlinesToSpaces(n), "a b\r  ");

    char z[16] = "000120";
    EXPECT_STREQ(Str_StripLeadingZeros(z), "120");
    char zeros[8] = "000";
    // A text of zeros alone becomes empty, not "0", so a caller that wants a number must handle
    // that.
    EXPECT_STREQ(Str_StripLeadingZeros(zeros), "");
}

// The result points into the text passed in and is valid no longer than that text. A null argument
// gives the text "0" instead of an empty one.
TEST(StrScan, TrailingDigitsAndTokens) {
    EXPECT_STREQ(Str_TrailingDigits("ab12"), "12");
    EXPECT_STREQ(Str_TrailingDigits("ab"), "");
    EXPECT_STREQ(Str_TrailingDigits("1a2"), "2");
    EXPECT_STREQ(Str_TrailingDigits("987"), "987");
    EXPECT_STREQ(Str_TrailingDigits(nullptr), "0");
    const char* text = "ab";
    EXPECT_EQ(Str_TrailingDigits(text), text + 2);  // the terminator of the text itself

    struct {
        const char* word;
        const char* list;
        bool has;
    } cases[] = {
        {"ab", "abc,ab", false},  // only the first occurrence counts
        {"ab", "ab,abc", true},   {"ab", "x,ab", true},  {"ab", "x,ab,y", true},
        {"ab", "ab", true},       {"ab", "xab", false},  {"ab", "x;ab", false},
        {"ab", "", false},        {"b", "a,bc,b", false},
    };
    // The word must be bounded by the separator or by an end of the list. The search does not go
    // on after a partial hit: b in "a,bc,b" stops at bc and reports false.
    for (auto& c : cases) EXPECT_EQ(Str_HasToken(c.word, c.list, ','), c.has) << c.word << " in " << c.list;
    EXPECT_FALSE(Str_HasToken(nullptr, "a", ','));
    EXPECT_FALSE(Str_HasToken("a", nullptr, ','));
}

TEST(StrTags, AppendAndFind) {
    char list[64] = "";
    Str_AppendTag(list, 1008, "X", sizeof list);
    EXPECT_STREQ(list, "<1008>X");
    Str_AppendTag(list, 1227, "Y", sizeof list);
    EXPECT_STREQ(list, "<1008>X|<1227>Y");
    // The first entry takes seven characters and the bar one more, so the second tag starts at
    // offset 8. The pointer is to the opening bracket, not to the value.
    EXPECT_EQ(Str_FindTag(list, 1227), list + 8);
    EXPECT_EQ(Str_FindTag(list, 1008), list);
    EXPECT_EQ(Str_FindTag(list, 1228), nullptr);
    EXPECT_EQ(Str_FindTag(static_cast<const char*>(nullptr), 1008), nullptr);

    // Small tag numbers get four digits; the list never passes its size.
    char small[16] = "";
    Str_AppendTag(small, 7, "value", sizeof small);
    EXPECT_STREQ(small, "<0007>value");
    // Eleven of the 15 usable characters are taken, so four more fit and the new tag is cut in its
    // middle. The next append finds the list full and changes nothing.
    Str_AppendTag(small, 1009, "Z", sizeof small);
    EXPECT_STREQ(small, "<0007>value|<10");
    Str_AppendTag(small, 1010, "W", sizeof small);
    EXPECT_STREQ(small, "<0007>value|<10");

    // A null value, a size of 0 and a null list are ignored, so not even a separator or an empty
    // tag is added.
    char untouched[8] = "a";
    Str_AppendTag(untouched, 1, nullptr, sizeof untouched);
    Str_AppendTag(untouched, 1, "v", 0);
    Str_AppendTag(nullptr, 1, "v", 8);
    EXPECT_STREQ(untouched, "a");
}


// Lines longer than the printer's width break between words, never inside one
// that fits a line; a word longer than a line breaks where the line ends.
TEST(StrWrapWords, BreaksBetweenWords) {
    // A line may be exactly as long as the width: "aaaa bbbb" has nine characters and stays whole
    // at width 9. The blanks at a break are replaced by the newline, even two in a row. A
    // ten-letter word at width 4 is split into 4, 4 and 2, and kl then starts a new line because
    // "ij kl" would need five. Newlines already in the text are kept.
    const struct {
        const char* text;
        size_t width;
        const char* wrapped;
    } cases[] = {
        {"НАСТР.: 2026-01-15 'Образец настроек для запуска на хосте'", 40,
         "НАСТР.: 2026-01-15 'Образец настроек для\nзапуска на хосте'"},
        {"short\nlines stay", 10, "short\nlines stay"},
        {"aaaa bbbb cccc", 9, "aaaa bbbb\ncccc"},
        {"aaaa  bbbb", 4, "aaaa\nbbbb"},
        {"abcdefghij kl", 4, "abcd\nefgh\nij\nkl"},
        {"ends with\n", 5, "ends\nwith\n"},
        {"", 4, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.wrapped, Str_WrapWords(c.text, c.width)) << c.text;
    EXPECT_EQ("", Str_WrapWords(nullptr, 40));
}

}  // namespace
