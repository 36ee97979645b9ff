// Key schemes: multi-tap rows, lookups and scheme replacement.
#include <gtest/gtest.h>

#include "keyscheme.h"

// Checks how a key and a press count select a symbol from a scheme's row, and how schemes are
// installed, replaced and removed. The schemes are shared static state, so every test starts with
// Init and ends with Done.
class KeySchemes : public testing::Test {
protected:
    void SetUp() override { gxKeyScheme::Init(); }
    void TearDown() override { gxKeyScheme::Done(); }
};

TEST_F(KeySchemes, DefaultRows) {
    // Seven symbols; the eighth character is the first again, because count 7 wraps to index 0.
    const char* two = "2ABCabc2";
    for (int i = 0; i < 8; ++i) EXPECT_EQ((unsigned char)two[i], gxKeyScheme::getKeySymbol(0, '2', (unsigned char)i)) << i;
    struct {
        unsigned short index;
        unsigned char key, count, symbol;
    } cases[] = {
        {0, '1', 9, '"'}, {0, '0', 7, 13},  {0, '0', 8, '0'}, {0, '7', 3, 'S'}, {0, '9', 6, 'y'},
        {0, '*', 0, 0},   {0, '#', 0, 0},   {0, 'A', 0, 0},   {16, '2', 0, 0},  {3, '2', 0, 0},
        {0, '2', 255, 'C'}, // 8-bit count: 255 mod 7 = 3
    };
    for (auto& c : cases)
        EXPECT_EQ(c.symbol, gxKeyScheme::getKeySymbol(c.index, c.key, c.count))
            << c.index << " " << c.key << " " << (int)c.count;
    // Without the wrap, 256 mod 7 = 4 would give 'a'.
    unsigned char count = 255;
    ++count; // one more press wraps the count to 0
    EXPECT_EQ('2', gxKeyScheme::getKeySymbol(0, '2', count));
    EXPECT_STREQ("3DEFdef", gxKeyScheme::getKeyScheme(0, '3'));
    EXPECT_EQ(nullptr, gxKeyScheme::getKeyScheme(0, '/'));
}

TEST_F(KeySchemes, InstallReplaceRemove) {
    char row5[] = "5xy";
    // Entry n is the row of digit n.
    const char* table[12] = {"0", "1", "", "3abc", nullptr, row5, nullptr, nullptr, nullptr, nullptr, "x", "y"};
    gxKeyScheme::setScheme(3, table);
    row5[1] = 'Q'; // the caller's strings are not kept
    EXPECT_EQ(nullptr, gxKeyScheme::getKeyScheme(3, '2')); // empty row stored as none
    EXPECT_EQ(0, gxKeyScheme::getKeySymbol(3, '2', 0));
    EXPECT_EQ(0, gxKeyScheme::getKeySymbol(3, '4', 0));
    EXPECT_EQ('x', gxKeyScheme::getKeySymbol(3, '5', 1));
    // The row "3abc" has four symbols: 7 mod 4 = 3 gives 'c'.
    EXPECT_EQ('c', gxKeyScheme::getKeySymbol(3, '3', 7));
    gxKeyScheme::setScheme(16, table); // ignored
    // A null table removes the whole scheme.
    gxKeyScheme::setScheme(0, nullptr);
    EXPECT_EQ(0, gxKeyScheme::getKeySymbol(0, '2', 0));
    gxKeyScheme::setDefaultScheme(0);
    EXPECT_EQ('A', gxKeyScheme::getKeySymbol(0, '2', 1));
    gxKeyScheme::setDefaultScheme(3);
    EXPECT_EQ('A', gxKeyScheme::getKeySymbol(3, '2', 1));
    // TearDown calls Done once more after this, so Done must bear a second call.
    gxKeyScheme::Done();
    EXPECT_EQ(0, gxKeyScheme::getKeySymbol(0, '2', 1)); // no table: nothing
    gxKeyScheme::setScheme(0, table);                    // and setters do nothing
    EXPECT_EQ(nullptr, gxKeyScheme::handle);
}
