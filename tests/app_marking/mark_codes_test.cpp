// Marking codes over real code shapes: type, tag 1162, FFD 1.2 tag, GS1 kind,
// identifying length, group offsets, maximum retail price, escaping. The GS1
// element strings of the table are checked on their own: zint encodes each as a
// GS1 DataMatrix and dmtxread reads the element string back.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <zint.h>

#include <string>

#include "mark_codes.h"
#include "terminal_root.h"
#include "test_support.h"

namespace {

const std::string GS = "\x1d";
const std::string kTail44 = "MDEwMjAzMDQwNTA2MDcwODA5MTAxMTEyMTMxNDE1MTY=";

struct Shape {
    const char* name;
    std::string code;   // as scanned (raw GS)
    std::string zintIn; // the same element string in zint's bracketed form; empty: not GS1
    MarkCodeType type;
    const char* tag1162;
    int productTag;
    int kind;
    int identLength;
    int off91, off92, off93;
    const char* price; // null: none
};

const Shape kShapes[] = {
    // Goods with a crypto tail: group 91 key, group 92 of 44 characters.
    {"gs1_92_44", "0104606203086627215>gE'n<kV6X3t" + GS + "91EE06" + GS + "92" + kTail44,
     "[01]04606203086627[21]5>gE'n<kV6X3t[91]EE06[92]" + kTail44, MARK_GS1,
     "444D043077194723353E6745276E3C6B5636583374", 1305, 3, 31, 32, 39, 0, nullptr},
    {"gs1_92_88", "010460123456789321ABCDEFGHIJKLM" + GS + "91FFD0" + GS + "92" + kTail44 + kTail44,
     "[01]04601234567893[21]ABCDEFGHIJKLM[91]FFD0[92]" + kTail44 + kTail44, MARK_GS1,
     "444D042F4EF3B2D54142434445464748494A4B4C4D", 1305, 2, 31, 32, 39, 0, nullptr},
    // Dairy: a short serial and group 93.
    {"gs1_93", "010460123456789321XpR5kc" + GS + "93dGVz", "[01]04601234567893[21]XpR5kc[93]dGVz", MARK_GS1,
     "444D042F4EF3B2D5587052356B63", 1305, 5, 24, 0, 0, 25, nullptr},
    // No crypto tail at all: still the GS1 type, but no FFD 1.2 marking tag.
    {"gs1_plain", "010460620308662721SER1234567890", "[01]04606203086627[21]SER1234567890", MARK_GS1,
     "444D04307719472353455231323334353637383930", 1300, 0, 31, 0, 0, 0, nullptr},
    // A tobacco pack: group 8005 carries the maximum retail price.
    {"gs1_8005", "010460620308662721-AbC1+9" + GS + "8005112000" + GS + "93Qk8z",
     "[01]04606203086627[21]-AbC1+9[8005]112000[93]Qk8z", MARK_GS1,
     "444D0430771947232D416243312B39313132303030", 1305, 5, 25, 0, 0, 37, "112000"},
    // "8005" inside the GTIN and the serial is not group 8005.
    {"gs1_gtin8005", "010468005012345221SERIAL80051" + GS + "93abcd", "[01]04680050123452[21]SERIAL80051[93]abcd",
     MARK_GS1, "444D0441A8B9A2BC53455249414C3830303531", 1305, 5, 29, 0, 0, 30, nullptr},
    // The 29-character tobacco code: GTIN, serial, price AABA (80 kopecks), crypto.
    {"short29", "046062030866270UEd8YPAABA5R6r", "", MARK_GS1, "444D04307719472330554564385950414142412020", 1306, 1,
     21, 0, 0, 0, "80"},
    // The same with a '/' in the serial: not the GS1 type, still a 29-character code.
    {"short29_slash", "046062030866270UEd8Y/AAAB5R6r", "", MARK_NONE,
     "000030343630363230333038363632373055456438592F4141414235523672", 1306, 1, 21, 0, 0, 0, "1"},
    {"ean13", "4006381333931", "", MARK_EAN13, "450D03A4CEEFADAB", 1302, 0, 13, 0, 0, 0, nullptr},
    {"itf14", "04006381333931", "", MARK_ITF14, "490E03A4CEEFADAB", 1303, 0, 14, 0, 0, 0, nullptr},
    {"ean8", "96385074", "", MARK_EAN8, "4508000005BEB832", 1301, 0, 8, 0, 0, 0, nullptr},
    {"fur", "RU-430302-AB12345678", "", MARK_FUR, "524652552D3433303330322D41423132333435363738", 1307, 0, 20, 0, 0,
     0, nullptr},
    {"excise68", "22N00001234567890123456789ABCDEFGHIJKLMNOPQRSTUV0123456789ABCDEFGHIJ", "", MARK_EXCISE68,
     "C5143233343536373839303132333435363738394142434445", 1308, 0, 68, 0, 0, 0, nullptr},
    {"excise150",
     "22N00001234567890123456789ABCDEFGHIJKLMNOPQRSTUV0123456789ABCDEFGHIJ"
     "22N00001234567890123456789ABCDEFGHIJKLMNOPQRSTUV0123456789ABCDEFGHIJ22N00001234567",
     "", MARK_EXCISE150, "C51E32324E3030303031323334353637", 1309, 0, 150, 0, 0, 0, nullptr},
    {"other", "HELLO world/123", "", MARK_NONE, "000048454C4C4F20776F726C642F313233", 1300, 0, 15, 0, 0, 0, nullptr},
};

std::string Escaped(const std::string& code) {
    std::string out;
    for (char c : code) out += c == '\x1d' ? std::string("\\u001d") : std::string(1, c);
    return out;
}

} // namespace

TEST(MarkCodes, ShapesTable) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        const char* code = s.code.c_str();
        EXPECT_EQ(s.type, Mark_DetectType(code));
        ASSERT_NE(nullptr, Mark_BuildTag1162(code));
        EXPECT_STREQ(s.tag1162, Mark_BuildTag1162(code));
        EXPECT_EQ(s.productTag, Mark_GetProductCodeTag(code));
        EXPECT_EQ(s.kind, Mark_GetGs1Kind(code));
        EXPECT_EQ(s.identLength, Mark_GetIdentLength(code));
        EXPECT_EQ(s.off91, Mark_GetGroup91Offset(code));
        EXPECT_EQ(s.off92, Mark_GetGroup92Offset(code));
        EXPECT_EQ(s.off93, Mark_GetGroup93Offset(code));
        EXPECT_EQ(s.productTag >= 1304 && s.productTag <= 1306, Mark_IsGs1ProductCode(code) == 1);

        // The stored (escaped) form gives the same price and product code, and
        // escaping and unescaping round-trip.
        std::string esc = Escaped(s.code);
        char price[32] = "x", priceEsc[32] = "y";
        EXPECT_EQ(s.price ? 0 : -1, Mark_GetMaxRetailPrice(code, price, sizeof price));
        EXPECT_EQ(s.price ? 0 : -1, Mark_GetMaxRetailPrice(esc.c_str(), priceEsc, sizeof priceEsc));
        if (s.price) {
            EXPECT_STREQ(s.price, price);
            EXPECT_STREQ(s.price, priceEsc);
        }
        if (s.type == MARK_GS1) {
            EXPECT_STREQ(s.tag1162, Mark_BuildTag1162(esc.c_str()));
        }
        char out[512];
        Mark_Escape(code, out, sizeof out, 0);
        EXPECT_EQ(esc, out);
        std::string back(esc.size() + 1, '\0');
        Mark_Unescape(esc.c_str(), &back[0]);
        EXPECT_EQ(s.code, back.c_str());
        Mark_Escape(code, out, sizeof out, 1);
        EXPECT_EQ(s.code.substr(0, s.code.find('\x1d')), out);
        // The scanner's trailing GS goes.
        std::string trailing = s.code + GS;
        Mark_Unescape(trailing.c_str(), &trailing[0]);
        EXPECT_EQ(s.code, trailing.c_str());
    }
}

TEST(MarkCodes, CheckDigitAndDetection) {
    // A wrong check digit: not recognised with the check, still the type without it,
    // and tag 1162 does not test it.
    EXPECT_EQ(MARK_NONE, Mark_DetectType("04006381333932"));
    EXPECT_EQ(MARK_ITF14, Mark_DetectTypeEx("04006381333932", 0));
    EXPECT_EQ(MARK_NONE, Mark_DetectType("4006381333932"));
    EXPECT_STREQ("450D03A4CEEFADAC", Mark_BuildTag1162("4006381333932"));
    EXPECT_EQ(0, Mark_CheckDigit("4006381333931", 13));
    EXPECT_EQ(-1, Mark_CheckDigit("4006381333930", 13));
    EXPECT_EQ(0, Mark_CheckDigit("00000000", 8)); // a sum that is a multiple of 10 wants '0'
    // Missing and empty codes.
    EXPECT_EQ(nullptr, Mark_BuildTag1162(nullptr));
    EXPECT_EQ(nullptr, Mark_BuildTag1162(""));
    EXPECT_EQ(MARK_NONE, Mark_DetectType(""));
    EXPECT_EQ(0, Mark_GetGs1Kind(nullptr));
    EXPECT_EQ(1300, Mark_GetProductCodeTag(""));
    // Group 92 lengths: 44 and 88 characters after "92" decide the kind, 48 does not.
    std::string head = "010460123456789321ABCDEFGHIJKLM" + GS + "91FFD0" + GS + "92";
    EXPECT_EQ(3, Mark_GetGs1Kind((head + std::string(44, 'A')).c_str()));
    EXPECT_EQ(2, Mark_GetGs1Kind((head + std::string(88, 'A')).c_str()));
    EXPECT_EQ(0, Mark_GetGs1Kind((head + std::string(48, 'A')).c_str()));
    EXPECT_EQ(1300, Mark_GetProductCodeTag((head + std::string(48, 'A')).c_str()));
    // A long unrecognised code identifies by its first 32 characters.
    EXPECT_EQ(32, Mark_GetIdentLength(std::string(40, 'z').c_str()));
}

TEST(MarkCodes, MaxRetailPrice) {
    struct {
        const char* chars;
        const char* price;
    } cases[] = {{"AAAA", "0"}, {"AAAB", "1"}, {"AABA", "80"}, {"ABAA", "6400"}, {"?AAA", "40448000"}};
    for (auto& c : cases) {
        std::string code = std::string("046062030866270UEd8YP") + c.chars + "5R6r";
        char price[32];
        EXPECT_EQ(0, Mark_GetMaxRetailPrice(code.c_str(), price, sizeof price)) << c.chars;
        EXPECT_STREQ(c.price, price) << c.chars;
    }
    // a = 26, 0 = 52, ! = 62, ? = 79.
    char price[32];
    ASSERT_EQ(0, Mark_GetMaxRetailPrice("046062030866270UEd8YPa0!?5R6r", price, sizeof price));
    EXPECT_EQ(std::to_string(((26 * 80 + 52) * 80 + 62) * 80 + 79), price);
    // A character outside the alphabet is no price.
    EXPECT_EQ(-1, Mark_GetMaxRetailPrice("046062030866270UEd8YPA~AA5R6r", price, sizeof price));
    // The digits of group 8005 are cut to the buffer (size - 2 of them).
    std::string code = "010460620308662721-AbC1+9" + GS + "8005112000" + GS + "93Qk8z";
    char small[5];
    ASSERT_EQ(0, Mark_GetMaxRetailPrice(code.c_str(), small, sizeof small));
    EXPECT_STREQ("112", small);
    EXPECT_EQ(-1, Mark_GetMaxRetailPrice(nullptr, price, sizeof price));
    EXPECT_EQ(-1, Mark_GetMaxRetailPrice(code.c_str(), nullptr, 10));
}

TEST(MarkCodes, UnescapeEdges) {
    struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"01\\u001d93", "01\x1d" "93"},
        {"01\xB9u001d93", "01\x1d" "93"}, // the CP1251 sign No. counts as the backslash
        {"A\\u0041B", "AAB"},
        {"abc\x1d", "abc"},
        {"abc\\u001d", "abc"},
        {"abc\x1d\x1d\n", "abc"},
        // A truncated escape at the end stays text; nothing past the end is read.
        {"abc\\u00", "abc\\u00"},
        {"abc\\u001", "abc\\u001"},
        {"abc\\", "abc\\"},
        // Not an escape: the characters stay.
        {"a\\x001d", "a\\x001d"},
        {"a\\u00zz", "a\\u00zz"},
    };
    for (auto& c : cases) {
        // Exactly the input's size: the output is never longer.
        std::vector<char> out(c.in.size() + 1, '#');
        Mark_Unescape(c.in.c_str(), out.data());
        EXPECT_EQ(c.out, out.data()) << c.in;
    }
    EXPECT_EQ(0x1D, Mark_HexPairToByte("1d"));
    EXPECT_EQ(0xAB, Mark_HexPairToByte("AB"));
    char small[8];
    Mark_Escape(("ab" + GS + "cd").c_str(), small, sizeof small, 0);
    EXPECT_STREQ("ab", small); // the escape does not fit: the copy stops, terminated
}

// The element strings of the GS1 shapes are what a GS1 DataMatrix carries: zint
// encodes the bracketed form (checking the application identifiers and the GTIN
// check digit) and dmtxread returns the string with GS for FNC1.
TEST(MarkCodes, Gs1ElementStringsReadBack) {
    if (access("/usr/bin/dmtxread", X_OK) != 0) GTEST_SKIP() << "dmtxread (dmtx-utils) is not installed";
    std::string dir = osal::MakeTerminalRoot("markdmtx");
    for (const Shape& s : kShapes) {
        if (s.zintIn.empty()) continue;
        SCOPED_TRACE(s.name);
        zint_symbol* sym = ZBarcode_Create();
        ASSERT_NE(nullptr, sym);
        sym->symbology = BARCODE_DATAMATRIX;
        sym->input_mode = GS1_MODE;
        sym->scale = 4;
        sym->whitespace_width = 4;
        sym->whitespace_height = 4;
        std::string png = dir + "/" + s.name + ".png";
        snprintf(sym->outfile, sizeof sym->outfile, "%s", png.c_str());
        int rc = ZBarcode_Encode_and_Print(sym, (const unsigned char*)s.zintIn.c_str(), (int)s.zintIn.size(), 0);
        std::string err = sym->errtxt;
        ZBarcode_Delete(sym);
        ASSERT_EQ(0, rc) << err;
        int status = -1;
        std::string read = tsupport::Shell("/usr/bin/dmtxread -N1 -G 29 '" + png + "'", &status);
        ASSERT_EQ(0, status);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ('\x1d', read[0]); // the leading FNC1
        EXPECT_EQ(s.code, read.substr(1));
    }
    osal::RemoveTerminalRoot(dir);
}
