// Decimal texts: the in-place helpers, reading, comparing, the aligned and integer
// operations, rounding, the tax sum and the bonus steps, with the range, zero
// divisor and buffer-size failures.
#include "decimal.h"
#include "decimal_log.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

// Checks the diagnostic line of a failure. It must be constructed before the operation under test,
// because Recording() empties the log while probing it. When the lines cannot be seen here, both
// checks pass without testing anything.
struct LogCheck {
    bool on = declog::Recording();
    // The function name must open the line and the reason may stand anywhere in it. The log is
    // cleared afterwards, so the next call cannot be satisfied by an old line.
    void Expect(const char* func, const char* what) {
        if (!on) return;
        bool found = false;
        for (const std::string& l : declog::Lines())
            if (l.find(func) == 0 && l.find(what) != std::string::npos) found = true;
        EXPECT_TRUE(found) << func << ": " << what;
        declog::Clear();
    }
    // Leaves the log as it is and names only its first line in the failure.
    void ExpectNone() {
        if (on && !declog::Lines().empty()) ADD_FAILURE() << "logged: " << declog::Lines().front();
    }
};

TEST(DecText, PointAndDigitHelpers) {
    // Sign, space, point and letter all go. The helpers edit in place, so each text sits in a
    // writable array, not in a literal.
    char t[16] = "-1 2.5x";
    EXPECT_STREQ(Dec_DigitsOnly(t), "125");
    EXPECT_EQ(Dec_DigitsOnly(nullptr), nullptr);
    // Only the first point is removed; a second one stays in the text.
    char p[16] = "1.2.3";
    EXPECT_STREQ(Dec_RemovePoint(p), "12.3");
    char c[16] = "1,5,0";
    Dec_CommaToPoint(c);
    EXPECT_STREQ(c, "1.5.0");

    struct {
        const char* text;
        int n;
        const char* result;
    } points[] = {
        {"5", 2, "0.05"},  {"-5", 1, "-0.5"}, {"12345", 2, "123.45"}, {"5", 0, "5."},
        {"", 0, "0."},     {"-", 2, "-0.00"}, {"100", 2, "1.00"},     {"12", 2, "0.12"},
        {"-12", 2, "-0.12"}, {"0", 3, "0.000"},
    };
    // Zeros are put in front until a digit stands before the point: "5" with 2 decimals becomes
    // "005", then "0.05". A minus stays ahead of them, and 0 decimals still leave a closing point.
    for (auto& x : points) {
        char b[16];
        strcpy(b, x.text);
        EXPECT_EQ(Dec_InsertPoint(b, x.n), (int)strlen(x.result)) << x.text;
        EXPECT_STREQ(b, x.result) << x.text;
    }
    // "123.45" and its terminator fill seven bytes exactly. With six the call fails and empties
    // the text, so no misplaced amount survives.
    char tight[7] = "12345";
    EXPECT_EQ(Dec_InsertPoint(tight, 2), 6);
    char tooSmall[6] = "12345";
    EXPECT_EQ(Dec_InsertPoint(tooSmall, 2), DEC_ERR_SPACE);
    EXPECT_STREQ(tooSmall, "");
    // A negative count is refused before anything is touched, unlike the lack of space above.
    char neg[8] = "5";
    EXPECT_EQ(Dec_InsertPoint(neg, -1), DEC_ERR_ARG);
    EXPECT_STREQ(neg, "5");

    // Every character after the first point counts, digit or not: "1.2.3" has "2.3" behind it, and
    // the space in "1.50 " makes three.
    struct {
        const char* text;
        int decimals;
    } decimals[] = {{"1.5", 1}, {"1.2.3", 3}, {"5.", 0}, {"5", 0}, {".25", 2}, {"", 0}, {"1.50 ", 3}};
    for (auto& x : decimals) EXPECT_EQ(Dec_Decimals(x.text), x.decimals) << x.text;
    EXPECT_EQ(Dec_Decimals(nullptr), 0);

    for (char h : std::string("0123456789ABCDEF")) EXPECT_TRUE(Dec_IsHexDigit(h)) << h;
    // Lower case is refused. '/', ':', '@' and 'G' are the direct neighbours of the two accepted
    // ranges in ASCII, so a bound that is off by one shows up.
    for (char h : std::string("abcdefG/:@ ")) EXPECT_FALSE(Dec_IsHexDigit(h)) << h;
}

TEST(DecRead, DigitsSignAndRange) {
    LogCheck log;
    // The point is skipped and not scaled: "-12.34" reads as -1234. A minus counts only as the
    // very first character, so " -5" is 5 while "--5" is -5.
    struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"1 2.5", 125},
        {"--5", -5},
        {" -5", 5},
        {"", 0},
        {"-", 0},
        {"-12.34", -1234},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX},
        {"000000000000000000000000000000000001", 1},  // leading zeros are no overflow
    };
    for (auto& c : cases) EXPECT_EQ(Dec_ToInt64(c.text), c.value) << c.text;
    EXPECT_EQ(Dec_ToInt64(nullptr), 0);
    log.ExpectNone();

    // Past the range the value saturates (never wraps into another amount) and is logged.
    EXPECT_EQ(Dec_ToInt64("9223372036854775808"), INT64_MAX);
    log.Expect("Dec_ToInt64", "out of range");
    // The range is symmetric: this text would fit as INT64_MIN, yet it is reported and held at
    // -INT64_MAX, so negating a value that was read cannot overflow.
    EXPECT_EQ(Dec_ToInt64("-9223372036854775808"), -INT64_MAX);
    log.Expect("Dec_ToInt64", "out of range");
    EXPECT_EQ(Dec_ToInt64("18446744073709551617"), INT64_MAX);  // 2^64 + 1 would wrap to 1
    log.Expect("Dec_ToInt64", "out of range");
}

TEST(DecRead, CompareAndZero) {
    // cmp goes by value after alignment, cmpInt by the digits with the point dropped. For "0.1"
    // and "0.09" that is 10 against 9, but 1 against 9, so the signs differ.
    struct {
        const char* a;
        const char* b;
        int cmp, cmpInt;
    } cases[] = {
        {"1.50", "1.5", 0, 1},  {"-0.01", "0", -1, -1}, {"2", "10", -1, -1}, {"0.1", "0.09", 1, -1},
        {"-1", "-1.00", 0, 1},  {"", "0.00", 0, 0},     {"-0", "0", 0, 0},   {"100.00", "99.999", 1, -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Dec_Compare(c.a, c.b), c.cmp) << c.a << " ? " << c.b;
        // Swapping the operands must turn the sign, which also tests alignment with the longer
        // fraction on the other side.
        EXPECT_EQ(Dec_Compare(c.b, c.a), -c.cmp) << c.b << " ? " << c.a;
        EXPECT_EQ(Dec_CompareInt(c.a, c.b), c.cmpInt) << c.a << " ? " << c.b;
    }
    // A test of the text, not of the value: one leading minus, then nothing but zeros and points.
    // "--0" and " 0" therefore fail although Dec_ToInt64 would read 0, and null is not zero while
    // the empty text is.
    for (const char* z : {"", "0", "-0.00", "0.0.0", "-", ".", "000"}) EXPECT_TRUE(Dec_IsZero(z)) << z;
    for (const char* z : {"0.01", "--0", " 0", "0,0", "1"}) EXPECT_FALSE(Dec_IsZero(z)) << z;
    EXPECT_FALSE(Dec_IsZero(nullptr));
}

// The name has to equal the start of the line the function logs, since LogCheck looks for it
// there.
struct Op2 {
    int (*fn)(const char*, const char*, char*, size_t);
    const char* name;
};

struct Case2 {
    const char* a;
    const char* b;
    const char* result;
    int status;  // 0: success (the length is checked), else the negative code
};

// Runs each row through one operation and checks text, return code and log together. Failing rows
// have an expected text too: a saturated number or a zero with the decimals of the result.
void RunTable(const Op2& op, std::initializer_list<Case2> cases) {
    for (const Case2& c : cases) {
        LogCheck log;
        char out[64];
        // The filler shows up in the comparison if the operation leaves the buffer unwritten.
        memset(out, '#', sizeof out);
        int r = op.fn(c.a, c.b, out, sizeof out);
        EXPECT_STREQ(out, c.result) << op.name << "(" << c.a << ", " << c.b << ")";
        EXPECT_EQ(r, c.status ? c.status : (int)strlen(c.result)) << op.name << "(" << c.a << ", " << c.b << ")";
        if (c.status == DEC_ERR_RANGE) log.Expect(op.name, "out of range");
        else if (c.status == DEC_ERR_ZERO_DIV) log.Expect(op.name, "zero divisor");
        else log.ExpectNone();
    }
}

// INT64_MAX in digits. A saturated result shows these digits with the point set for its decimals,
// as in "9223372036854775.807" for three.
const char* kMaxText = "9223372036854775807";

TEST(DecArithmetic, AddSubAligned) {
    // Both operands are brought to the longer fraction and added as integers: 1.5 + 2.25 is 150 +
    // 225 = 375, shown as "3.75". The decimals are kept even when they are zeros, so -0.5 + 0.5
    // gives "0.0".
    RunTable({Dec_Add, "Dec_Add"}, {
        {"1.5", "2.25", "3.75", 0},
        {"-1.5", "2", "0.5", 0},
        {"0.1", "0.02", "0.12", 0},
        {"-0.5", "0.5", "0.0", 0},
        {"5.", "1", "6", 0},
        {"0", "0", "0", 0},
        {"999999999999.999", "0.001", "1000000000000.000", 0},
        {kMaxText, "1", kMaxText, DEC_ERR_RANGE},
        {"-9223372036854775807", "-1", "-9223372036854775807", DEC_ERR_RANGE},
        {"99999999999999999999", "0", kMaxText, DEC_ERR_RANGE},
        // 17 digits and 3 decimals of alignment no longer fit 64 bits.
        {"99999999999999999", "0.001", "9223372036854775.807", DEC_ERR_RANGE},
        // An operand with its alignment zeros must fit the 35-character work buffer.
        {"1", "0.0000000000000000000000000000000001", "0.0000000000000009223372036854775807", DEC_ERR_RANGE},
    });
    RunTable({Dec_Sub, "Dec_Sub"}, {
        {"0.10", "0.25", "-0.15", 0},
        {"1", "1.00", "0.00", 0},
        {"-3", "-3.5", "0.5", 0},
        {"-9223372036854775807", "1", "-9223372036854775807", DEC_ERR_RANGE},
    });
}

TEST(DecArithmetic, AddWorkBufferLimit) {
    // 35 characters with alignment is the limit; one more is refused.
    char out[64];
    // One digit, the point and 17 decimals give the length 19; the scaled sum, 10^17 + 1, is well
    // inside 64 bits.
    EXPECT_EQ(Dec_Add("1", "0.00000000000000001", out, sizeof out), 19);
    EXPECT_STREQ(out, "1.00000000000000001");
    // A value of zero cannot overflow, so these two calls test the length limit alone: 35
    // characters pass and 36 are refused.
    std::string longZeros = "0." + std::string(33, '0');  // 35 characters, value 0
    EXPECT_EQ(Dec_Add(longZeros.c_str(), "0", out, sizeof out), 35);
    std::string tooLong = "0." + std::string(34, '0');
    EXPECT_EQ(Dec_Add(tooLong.c_str(), "0", out, sizeof out), DEC_ERR_RANGE);
}

TEST(DecArithmetic, MulDivMod) {
    // The decimals of the factors add up: 15 x 225 = 3375 with 1 + 2 decimals is "3.375". A zero
    // product has no minus, and 9999999999 squared, near 10^20, saturates with the sign of the
    // true product.
    RunTable({Dec_Mul, "Dec_Mul"}, {
        {"1.5", "2.25", "3.375", 0},
        {"3", "4", "12", 0},
        {"-0.5", "0.5", "-0.25", 0},
        {"0", "-3.5", "0.0", 0},
        {"9999999999", "9999999999", kMaxText, DEC_ERR_RANGE},
        {"-9999999999", "9999999999", "-9223372036854775807", DEC_ERR_RANGE},
    });
    // The quotient takes the larger number of decimals of the two operands and is cut toward zero,
    // not rounded: 2 / 3.000 is "0.666" and -1 / 3 is "0". The last row fails because
    // 9223372036854775800 with one decimal needs 92233720368547758000.
    RunTable({Dec_Div, "Dec_Div"}, {
        {"10", "3", "3", 0},
        {"10.00", "3", "3.33", 0},
        {"1", "0.3", "3.3", 0},
        {"-10", "3", "-3", 0},
        {"-1", "3", "0", 0},
        {"2", "3.000", "0.666", 0},
        {"-2", "-3.000", "0.666", 0},
        {"1", "0", "0", DEC_ERR_ZERO_DIV},
        {"10.00", "0.00", "0.00", DEC_ERR_ZERO_DIV},
        {"5", "-", "0", DEC_ERR_ZERO_DIV},
        // The quotient is exact even when a x 10^D passes 64 bits.
        {"0.0000000000000000001", "0.0000000000000000003", "0.3333333333333333333", 0},
        {"922337203685477580", "0.1", "922337203685477580.7", DEC_ERR_RANGE},
    });
    // The remainder takes the sign of the dividend, as C's % does: -7 by 2 leaves -1, 7 by -2
    // leaves 1. Operands are aligned first, so 1.05 by 0.10 is 105 % 10 = 5, shown as "0.05".
    RunTable({Dec_Mod, "Dec_Mod"}, {
        {"1.05", "0.10", "0.05", 0},
        {"-7", "2", "-1", 0},
        {"7", "-2", "1", 0},
        {"7.5", "2", "1.5", 0},
        {"5", "-1", "0", 0},
        {"5", "0", "0", DEC_ERR_ZERO_DIV},
        {"5.5", "0.00", "0.00", DEC_ERR_ZERO_DIV},
    });
}

TEST(DecArithmetic, DivRangeSaturatesSign) {
    char out[64];
    EXPECT_EQ(Dec_Div("-922337203685477580", "0.1", out, sizeof out), DEC_ERR_RANGE);
    EXPECT_STREQ(out, "-922337203685477580.7");
}

TEST(DecArithmetic, IntegerForms) {
    // These forms drop the points without aligning: "1.5" and "2.25" are 15 and 225, hence 240,
    // and "1.00" less "1" is 100 - 1 = 99. They suit only operands with equal decimals.
    RunTable({Dec_AddInt, "Dec_AddInt"}, {{"1.5", "2.25", "240", 0}, {"-1", "1", "0", 0},
                                          {kMaxText, "1", kMaxText, DEC_ERR_RANGE}});
    RunTable({Dec_SubInt, "Dec_SubInt"}, {{"1.00", "1", "99", 0}, {"-1", "1", "-2", 0}});
    RunTable({Dec_ModInt, "Dec_ModInt"}, {{"7", "2", "1", 0}, {"-7", "2", "-1", 0}, {"7", "0", "0", DEC_ERR_ZERO_DIV}});
    RunTable({Dec_DivInt, "Dec_DivInt"}, {{"7", "2", "3", 0}, {"-7", "2", "-3", 0}, {"7", "0.0", "0", DEC_ERR_ZERO_DIV}});
}

TEST(DecArithmetic, Percent) {
    // The result is part x 100 / base with n decimals, halves going away from zero: 2 of 3 is
    // 66.666..., so "66.67", and 1 of 8 is 12.5, so "13" without decimals. A zero base reports the
    // zero divisor and still writes a zero with n decimals.
    struct {
        const char* base;
        const char* part;
        int n;
        const char* result;
        int status;
    } cases[] = {
        {"200", "50", 2, "25.00", 0},    {"3", "1", 2, "33.33", 0},      {"3", "2", 2, "66.67", 0},
        {"3", "-2", 2, "-66.67", 0},     {"-3", "-2", 2, "66.67", 0},    {"8", "1", 1, "12.5", 0},
        {"8", "1", 0, "13", 0},          {"16", "1", 0, "6", 0},         {"1.5", "0.75", 2, "50.00", 0},
        {"0", "5", 2, "0.00", DEC_ERR_ZERO_DIV}, {"0.00", "5", 0, "0", DEC_ERR_ZERO_DIV},
        {"1", "1", 30, "0.000000000009223372036854775807", DEC_ERR_RANGE},
        {"3", "-200", 0, "-6667", 0},
    };
    for (auto& c : cases) {
        char out[64];
        int r = Dec_Percent(c.base, c.part, out, c.n);
        EXPECT_STREQ(out, c.result) << c.base << " " << c.part << " " << c.n;
        EXPECT_EQ(r, c.status ? c.status : (int)strlen(c.result)) << c.base << " " << c.part;
    }
    char out[8];
    EXPECT_EQ(Dec_Percent("1", "1", out, -1), DEC_ERR_ARG);
}

TEST(DecArithmetic, MissingTextsAndSmallBuffers) {
    LogCheck log;
    char out[8] = "old";
    EXPECT_EQ(Dec_Add(nullptr, "1", out), DEC_ERR_ARG);
    // The earlier content must go, so a caller that ignores the code does not take "old" for a
    // sum.
    EXPECT_STREQ(out, "");
    log.Expect("Dec_Add", "missing text");
    EXPECT_EQ(Dec_Div("1", nullptr, out), DEC_ERR_ARG);
    // A null pointer has no array size to deduce, so this call passes the size itself.
    EXPECT_EQ(Dec_Add("1", "1", nullptr, 8), DEC_ERR_ARG);
    declog::Clear();

    // The array forms take the array's size: a result that does not fit leaves
    // an empty text, never a cut amount.
    char small[4];
    EXPECT_EQ(Dec_Add("1", "1", small), 1);
    EXPECT_STREQ(small, "2");
    // "1000" needs five bytes with its terminator, one more than the array has.
    EXPECT_EQ(Dec_Add("100", "900", small), DEC_ERR_SPACE);
    EXPECT_STREQ(small, "");
    log.Expect("Dec_Add", "does not fit");
    EXPECT_EQ(Dec_Mul("1.5", "2.25", small), DEC_ERR_SPACE);
    char exact[6];
    EXPECT_EQ(Dec_Mul("1.5", "2.25", exact), 5);
    EXPECT_STREQ(exact, "3.375");
    // The result may be one of the operands.
    char sum[16] = "10.50";
    // Both operands have to be read completely before the first character of the result is
    // written.
    EXPECT_EQ(Dec_Add(sum, sum, sum), 5);
    EXPECT_STREQ(sum, "21.00");
    EXPECT_EQ(Dec_Sub(sum, "0.005", sum), 6);
    EXPECT_STREQ(sum, "20.995");
}

TEST(DecRound, RoundAndPad) {
    // Halves go away from zero, and only the first dropped digit decides: 2.344999 stays "2.34"
    // instead of rounding up digit by digit. Missing decimals are filled with zeros. Unlike the
    // arithmetic above, a result of zero keeps its minus, as in "-0.00".
    struct {
        const char* text;
        int n;
        const char* result;
    } cases[] = {
        {"2.345", 2, "2.35"},  {"-0.005", 2, "-0.01"}, {"9.999", 2, "10.00"}, {"-0.004", 2, "-0.00"},
        {"2.5", 0, "3"},       {"5", 2, "5.00"},       {"5.", 2, "5.00"},     {"1.5", 3, "1.500"},
        {"0.995", 2, "1.00"},  {"1.004", 2, "1.00"},   {"12", 0, "12"},       {"-9.5", 0, "-10"},
        {"99.95", 1, "100.0"}, {"2.344999", 2, "2.34"}, {"-2.5", 0, "-3"},    {"0.05", 1, "0.1"},
        {"", 2, ".00"},        {"1.5", 1, "1.5"},
        // No digit before the point: the carry still has a digit to go to.
        {".5", 0, "1"},        {"-.5", 0, "-1"},       {".05", 0, "0"},       {".005", 2, "0.01"},
    };
    for (auto& c : cases) {
        char t[32];
        strcpy(t, c.text);
        EXPECT_EQ(Dec_Round(t, c.n), (int)strlen(c.result)) << c.text << " to " << c.n;
        EXPECT_STREQ(t, c.result) << c.text << " to " << c.n;
    }
    // Growth is bounded by the buffer: the carry of 9.999 needs six bytes.
    char six[6] = "9.999";
    EXPECT_EQ(Dec_Round(six, 2), 5);
    EXPECT_STREQ(six, "10.00");
    char five[6] = "9.999";
    // The explicit size overrides the array's: "10.00" needs six bytes, so five are refused and
    // the text is emptied.
    EXPECT_EQ(Dec_Round(five, 2, 5), DEC_ERR_SPACE);
    EXPECT_STREQ(five, "");
    // Padding is bounded too: "12.000" would take seven bytes.
    char pad[6] = "12";
    EXPECT_EQ(Dec_Round(pad, 3), DEC_ERR_SPACE);
    char n[8] = "1.5";
    EXPECT_EQ(Dec_Round(n, -1), DEC_ERR_ARG);
    EXPECT_STREQ(n, "1.5");
    // Longer than the work buffer: left as it is.
    std::string longText = "1." + std::string(34, '5');
    char big[64];
    strcpy(big, longText.c_str());
    EXPECT_EQ(Dec_Round(big, 2), DEC_ERR_RANGE);
    EXPECT_EQ(longText, big);
}

TEST(DecRound, RoundDigits) {
    // k is the number of digits taken off the end. The first of them decides, so 1949 less two
    // gives 19 and 1950 gives 20. A carry may keep the length, as 999 becomes 100. With no digit
    // left to keep, as in "5" less one, the text is unchanged.
    struct {
        const char* digits;
        int k;
        const char* result;
    } cases[] = {
        {"12345", 2, "123"}, {"12355", 2, "124"}, {"999", 1, "100"}, {"-999", 1, "-100"},
        {"5", 1, "5"},       {"12", 0, "12"},     {"12", 5, "12"},   {"-15", 1, "-2"},
        {"1949", 2, "19"},   {"1950", 2, "20"},
    };
    for (auto& c : cases) {
        char t[16];
        strcpy(t, c.digits);
        Dec_RoundDigits(t, c.k);
        EXPECT_STREQ(t, c.result) << c.digits << " k " << c.k;
    }
    Dec_RoundDigits(nullptr, 1);
}

TEST(DecReceipt, TaxSum) {
    // The tax is taken out of an amount that already contains it: code 3 gives 120.00 x 20 / 120 =
    // 20.00 and code 10 gives 122.00 x 22 / 122 = 22.00. The result has two decimals whatever the
    // amount has, with halves away from zero: 0.03 / 6 = 0.005 becomes "0.01".
    struct {
        unsigned code;
        const char* amount;
        const char* tax;
    } cases[] = {
        {3, "120.00", "20.00"}, {2, "110.00", "10.00"}, {10, "122.00", "22.00"}, {11, "122", "22.00"},
        {4, "55", "5.00"},      {5, "60.00", "10.00"},  {6, "105.00", "5.00"},   {8, "21.00", "1.00"},
        {7, "107", "7.00"},     {9, "10.70", "0.70"},   {0x103, "120", "20.00"},  // low 8 bits
        {3, "0.01", "0.00"},    {3, "0.03", "0.01"},    {3, "100.005", "16.67"}, {3, "-120.00", "-20.00"},
        {3, "-0.03", "-0.01"},  {3, "0", "0.00"},
        // No tax, zero rate and codes the fiscal module does not define.
        {0, "100.00", "0.00"},  {1, "100.00", "0.00"},  {12, "100.00", "0.00"},  {255, "1", "0.00"},
    };
    for (auto& c : cases) {
        char out[16];
        EXPECT_EQ(Dec_TaxSum(c.code, c.amount, out, sizeof out), (int)strlen(c.tax)) << c.code << " " << c.amount;
        EXPECT_STREQ(out, c.tax) << c.code << " " << c.amount;
    }
    char out[5];
    // "20.00" needs six bytes with its terminator.
    EXPECT_EQ(Dec_TaxSum(3, "120.00", out, sizeof out), DEC_ERR_SPACE);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(Dec_TaxSum(3, nullptr, out, sizeof out), DEC_ERR_ARG);
    std::string tooLong = "1" + std::string(35, '0');
    char wide[64];
    EXPECT_EQ(Dec_TaxSum(3, tooLong.c_str(), wide, sizeof wide), DEC_ERR_RANGE);
}

TEST(DecReceipt, BonusPrice) {
    // The first row is 100.00 x 20.00 / 150.00 = 13.33. In the second the share gives only 1.00,
    // so the floor of 120.00 less 10 %, 108.00, wins. The percentage is rounded to two decimals
    // before use: 12.35 % of 120.00 is 14.82, which leaves 105.18.
    struct {
        const char *price, *cost, *percent, *share, *total, *result;
        int status;
    } cases[] = {
        // The price's share of the target, not below cost less the percent limit.
        {"100.00", "100.00", "100", "20.00", "150.00", "13.33", 0},
        {"100.00", "120.00", "10", "1.00", "100.00", "108.00", 0},
        {"100.00", "120.00", "12.345", "1.00", "100.00", "105.18", 0},  // 12.35 %
        {"100.00", "100.01", "0.005", "0", "1", "100.00", 0},           // half up: 100.005
        {"100.00", "100.00", "100", "1.00", "0.00", "0.00", DEC_ERR_ZERO_DIV},
        // A product past 64 bits still divides exactly.
        {"9000000000000.00", "0", "100", "9000000000000.00", "9000000000000.00", "9000000000000.00", 0},
    };
    for (auto& c : cases) {
        char out[32];
        int r = Dec_BonusPrice(c.price, c.cost, c.percent, c.share, c.total, out);
        EXPECT_STREQ(out, c.result) << c.price << " " << c.share << "/" << c.total;
        EXPECT_EQ(r, c.status ? c.status : (int)strlen(c.result)) << c.price;
    }
}

TEST(DecReceipt, BonusPriceQty) {
    // The amount is spread over the quantity and added to the price: 10.00 + 1.00 / 2.5 = 10.40,
    // with cost as the ceiling. Only zeros of the fraction may be dropped from a quantity;
    // shortening "20" to "2" would give 10.50 instead of 10.05.
    struct {
        const char *price, *cost, *quantity, *amount, *result;
        int status;
    } cases[] = {
        {"10.00", "12.00", "2.000", "1.00", "10.50", 0},  // 2.000 is the integer 2
        {"10.00", "12.00", "2", "1.00", "10.50", 0},
        {"10.00", "10.30", "2", "1.00", "10.30", 0},       // not above cost
        {"10.00", "12.00", "3", "1.00", "10.33", 0},
        {"10.00", "12.00", "2.5", "1.00", "10.40", 0},     // per unit of a weighed quantity
        {"10.00", "12.00", "2.500", "1.00", "10.40", 0},
        {"10.00", "12.00", "0.333", "0.10", "10.30", 0},
        {"10.00", "12.00", "20", "1.00", "10.05", 0},      // zeros of the integer part stay
        {"10.00", "12.00", "0.000", "1.00", "0.00", DEC_ERR_ZERO_DIV},
        {"10.00", "12.00", "0", "1.00", "0.00", DEC_ERR_ZERO_DIV},
    };
    for (auto& c : cases) {
        char out[32];
        int r = Dec_BonusPriceQty(c.price, c.cost, c.quantity, c.amount, out);
        EXPECT_STREQ(out, c.result) << c.quantity << " " << c.amount;
        EXPECT_EQ(r, c.status ? c.status : (int)strlen(c.result)) << c.quantity << " " << c.amount;
    }
}

TEST(DecReceipt, BonusCorrection) {
    // The amount is split into steps of 0.01, one for each whole unit: 0.02 over 2.5 raises the
    // price to 10.01 for "2.0" units. The quantity returned keeps the decimals of the one given,
    // less its trailing zeros, so "3.000" leads to "2".
    struct {
        const char *price, *cost, *quantity, *amount;
        int result;
        const char *outPrice, *outQuantity;
    } cases[] = {
        {"10.00", "12.00", "3", "0.03", 1, "10.01", "3"},
        {"10.00", "12.00", "3.000", "0.02", 1, "10.01", "2"},
        {"10.00", "12.00", "2.5", "0.02", 1, "10.01", "2.0"},
        {"10.00", "12.00", "1.25", "0.01", 1, "10.01", "1.00"},
        {"10.00", "12.00", "3", "0.04", 0, "", ""},     // more steps than units
        {"10.00", "12.00", "2.5", "0.03", 0, "", ""},
        {"10.00", "10.00", "3", "0.01", 0, "", ""},     // the step would pass cost
        {"10.00", "12.00", "0.25", "0.30", 0, "", ""},
    };
    for (auto& c : cases) {
        // Starting empty lets the refused rows show that neither output was written.
        char p[16] = "", q[16] = "";
        EXPECT_EQ(Dec_BonusCorrection(c.price, c.cost, c.quantity, c.amount, p, q), c.result)
            << c.quantity << " " << c.amount;
        EXPECT_STREQ(p, c.outPrice) << c.quantity << " " << c.amount;
        EXPECT_STREQ(q, c.outQuantity) << c.quantity << " " << c.amount;
    }
    // Outputs that cannot hold the result are left untouched.
    char p[4] = "x", q[16] = "y";
    // "10.01" does not fit four bytes. q would have room, yet it stays as it was too: either both
    // outputs are written or neither.
    EXPECT_EQ(Dec_BonusCorrection("10.00", "12.00", "3", "0.03", p, q), 0);
    EXPECT_STREQ(p, "x");
    EXPECT_STREQ(q, "y");
    EXPECT_EQ(Dec_BonusCorrection(nullptr, "12.00", "3", "0.03", p, q), 0);
}

}  // namespace
