// GSM PDU codec: reference vectors and a differential run against python3-gammu,
// the alphabet and surrogate rules, the capacity cut, hostile and truncated PDUs
// (under AddressSanitizer), and the SMS-SUBMIT encoder read back by gammu.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pdu.h"
#include "test_support.h"

namespace {

// Runs the Python script through the shell, from PROJECT_SOURCE_DIR or, when that is unset, from
// the current directory. A non-zero exit only records a failure and the output is still returned,
// so callers check the number of rows before they rely on it.
std::string oracle(const std::string& args) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    std::string cmd = std::string("/usr/bin/python3 ") + (src ? src : ".") +
                      "/tests/app_connectivity/pdu_oracle.py " + args;
    int status = -1;
    std::string out = tsupport::Shell(cmd, &status);
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

// Splits oracle output into rows of tab-separated fields. Empty fields are kept ("a\t\tb" gives
// three), because callers pick fields by fixed index and an empty sender or text must not shift
// the rest.
std::vector<std::vector<std::string>> lines(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            // The last field is pushed before this exit, so a line ending in a tab yields a final
            // empty field and an empty line yields one empty field.
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        out.push_back(f);
    }
    return out;
}

std::string hexOf(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable matters: a plain char of 0xE2 could be negative and index before
    // the digit table. Here it gives "e2", in the lower case that the oracle's hex is compared in.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

bool validUtf8(const char* s) {
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
        // Takes the number of continuation bytes from the lead byte: 0xD0 gives 1, 0xE2 gives 2,
        // 0xF0 gives 3. A continuation byte in lead position gives -1. A sequence cut short by the
        // terminator fails the 0x80 test below, so the scan does not run past the end.
        int n = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0) return false;
        p++;
        for (int i = 0; i < n; i++, p++)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

// Decodes from a heap copy of exactly the text, so that a read past it is caught.
int decodeExact(PduCodec& codec, const std::string& hex) {
    char* copy = (char*)malloc(hex.size() + 1);
    memcpy(copy, hex.c_str(), hex.size() + 1);
    int r = codec.Decode(copy);
    // Freed before the caller reads any result, so a codec that kept pointers into its input would
    // be caught by the sanitizer too.
    free(copy);
    return r;
}

// A DELIVER from parts: service centre +79037011111, first octet, address
// field, DCS, the fixed time stamp 24-05-06 07:08:09 zone 00, UDL and UD.
std::string deliver(const std::string& first, const std::string& address, const std::string& dcs,
                    const std::string& udl, const std::string& ud) {
    // Digits are stored in swapped pairs: 79037011111 becomes 97 30 07 11 11 F1, with F filling
    // the odd place. The leading 07 counts the type octet 91 and those six octets. Callers that
    // build ud with pack7 pass an empty udl, because pack7 already puts the length in front.
    return "07919730071111F1" + first + address + "00" + dcs + "42506070809000" + udl + ud;
}
// Sender +79031234567: 0B is eleven digits (not octets), 91 is an international number, then the
// digits in swapped pairs.
const char* kIntl = "0B919730214365F7";

// Packs septets as the 7-bit alphabet does (least significant bits first).
std::string pack7(const std::vector<int>& septets) {
    std::string out;
    // acc holds the bits not yet written, fewer than 8 between septets. For {0x41, 0x1B, 0x65}:
    // 0x41 and 0x1B << 7 make 0xDC1, C1 is written and 0x0D stays with 6 bits; 0x65 << 6 makes
    // 0x194D, 4D is written and 0x19 is left over.
    int acc = 0, bits = 0;
    for (int s : septets) {
        acc |= s << bits;
        bits += 7;
        while (bits >= 8) {
            out += (char)(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    // The remaining bits go out as a last octet padded with zeros, 19 in the example above. Eight
    // septets fill seven octets exactly and leave nothing here.
    if (bits) out += (char)acc;
    char n[3];
    // The length in front counts septets, not packed octets, so the example gives "03C14D19" and
    // eight septets would give 08 before seven octets.
    snprintf(n, sizeof n, "%02X", (unsigned)septets.size());
    std::string h;
    // Unsigned again, since a negative char would be printed as FFFFFFxx and cut to "FF" by the
    // three-byte buffer.
    for (unsigned char c : out) {
        char b[3];
        snprintf(b, sizeof b, "%02X", c);
        h += b;
    }
    return std::string(n) + h;
}

// Checks one oracle row: name, PDU, coding, text in hex, sender, service centre, time stamp, then
// concatenation reference, count and part. allGood is only ever cleared here, so the caller sets
// it again when it wants a verdict for each row. The ASSERT leaves this function, not the test.
void expectDeliverLine(const std::vector<std::string>& f, bool* allGood) {
    ASSERT_EQ(f.size(), 10u);
    // Far above what one message can need (160 septets of at most two UTF-8 bytes come to 320), so
    // the overflow check at the end must find the flag clear.
    PduCodec codec(1000);
    int r = decodeExact(codec, f[1]);
    if (f[2] == "8bit") {
        EXPECT_EQ(r, 0) << f[0] << ": 8-bit data is not a text";
        return;
    }
    // The text is compared as hex, so a mismatch in any byte can be printed in the report. The
    // stamp from the codec carries two more digits for the time zone, expected to be 00 and added
    // to the oracle's value.
    bool ok = r == 1 && hexOf(codec.GetText()) == f[3] && f[4] == codec.GetSender() &&
              f[5] == codec.GetSmsc() && std::string(codec.GetTimeStamp()) == f[6] + "00";
    int ref, count, part;
    codec.GetConcatInfo(&ref, &count, &part);
    ok = ok && ref == atoi(f[7].c_str()) && count == atoi(f[8].c_str()) && part == atoi(f[9].c_str());
    if (!ok) {
        *allGood = false;
        ADD_FAILURE() << f[0] << " " << f[1] << "\n got " << r << " text " << hexOf(codec.GetText())
                      << " sender " << codec.GetSender() << " smsc " << codec.GetSmsc() << " stamp "
                      << codec.GetTimeStamp() << " concat " << ref << "/" << count << "/" << part
                      << "\n want text " << f[3] << " sender " << f[4] << " smsc " << f[5] << " stamp "
                      << f[6] << " concat " << f[7] << "/" << f[8] << "/" << f[9];
    }
    EXPECT_FALSE(codec.GetOverflow()) << f[0];
}

TEST(PduDecode, VectorsReadAsGammuReadsThem) {
    auto v = lines(oracle("vectors"));
    // Without a minimum count, an oracle that printed nothing would let the loop below pass
    // without checking a message.
    ASSERT_GE(v.size(), 16u);
    bool good = true;
    for (auto& f : v) expectDeliverLine(f, &good);
    // A few read by eye as well.
    PduCodec codec(100);
    // The tail after the PDU is what a modem sends behind a listed message. The decoder has to
    // stop where the PDU's own lengths end and ignore the rest.
    ASSERT_EQ(codec.Decode("07919730071111F1000B919730214365F700004250607080900005E8329BFD06\r\n\r\nOK"), 1);
    EXPECT_STREQ(codec.GetText(), "hello");
    EXPECT_STREQ(codec.GetSender(), "+79031234567");
    EXPECT_STREQ(codec.GetSmsc(), "+79037011111");
    EXPECT_STREQ(codec.GetTimeStamp(), "24050607080900");
}

TEST(PduDecode, ThreeThousandRandomGammuPdusReadTheSame) {
    auto v = lines(oracle("random 3000 20240506"));
    ASSERT_EQ(v.size(), 3000u);
    bool good = true;
    int failures = 0;
    for (auto& f : v) {
        expectDeliverLine(f, &good);
        // Ends the run at the sixth mismatch to keep the report readable. The flag is set again
        // for each row, so one bad row is counted once.
        if (!good && ++failures > 5) break;
        good = true;
    }
}

TEST(PduDecode, AlphabetEscapesAndGreek) {
    // Septet values are not ASCII: 0x24 is the currency sign and 0x00 is '@', so a zero septet
    // must not end the text. An escape 0x1B and the septet behind it give one character together,
    // which is why {0x1B, 0x41} reads "?" and not "?A".
    struct Case {
        std::vector<int> septets;
        std::string utf8;
    } cases[] = {
        {{0x1B, 0x65}, "\xE2\x82\xAC"},        // euro sign
        {{0x1B, 0x41}, "?"},                   // not in the extension table
        {{0x41, 0x1B}, "A?"},                  // an escape with nothing after it
        {{0x1B, 0x1B, 0x41}, "?A"},            // the escape takes the next septet whatever it is
        {{0x13}, "\xCE\x93"},                  // Gamma
        {{0x10, 0x11, 0x1A}, "\xCE\x94_\xCE\x9E"},
        {{0x3F, 0x24, 0x00, 0x7F}, "?\xC2\xA4@\xC3\xA0"},
        {{0x1B, 0x0A, 0x1B, 0x40}, "\x0C|"},
    };
    for (auto& c : cases) {
        PduCodec codec(100);
        std::string pdu = deliver("04", kIntl, "00", "", pack7(c.septets));
        ASSERT_EQ(codec.Decode(pdu.c_str()), 1) << pdu;
        EXPECT_EQ(hexOf(codec.GetText()), hexOf(c.utf8)) << pdu;
    }
}

TEST(PduDecode, SurrogatesPairOnlyWithALowHalfAndNeverLeakBetweenMessages) {
    // units are big-endian UTF-16 in hex. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, four bytes in UTF-8. A half without its partner becomes U+FFFD (EF BF BD), and the
    // unit after it is still read on its own account, so a second high half can start a good pair.
    struct Case {
        const char* units;
        std::string utf8;
    } cases[] = {
        {"D83DDE00", "\xF0\x9F\x98\x80"},
        {"D83D0041", "\xEF\xBF\xBD" "A"},           // high then a letter
        {"DE000041", "\xEF\xBF\xBD" "A"},           // lone low
        {"0041D83D", "A\xEF\xBF\xBD"},              // high at the end
        {"D83DD83DDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"00410042", "AB"},
    };
    for (auto& c : cases) {
        PduCodec codec(100);
        char udl[8];
        // For UCS-2 the length counts octets, half the number of hex digits: "D83DDE00" has 8
        // digits and gives 04.
        snprintf(udl, sizeof udl, "%02X", (unsigned)(strlen(c.units) / 2) & 0xFF);
        std::string pdu = deliver("04", kIntl, "08", udl, c.units);
        ASSERT_EQ(codec.Decode(pdu.c_str()), 1) << c.units;
        EXPECT_EQ(hexOf(codec.GetText()), hexOf(c.utf8)) << c.units;
        EXPECT_TRUE(validUtf8(codec.GetText()));
    }
    // A message ending in a high surrogate leaves nothing for the next decode,
    // in this object or another.
    PduCodec a(100), b(100);
    // The second decode in b would show a half kept in storage common to all objects, and the
    // later one in a would show a half kept in the object. In both cases DE00 would join the
    // earlier D83D instead of being replaced.
    ASSERT_EQ(a.Decode(deliver("04", kIntl, "08", "02", "D83D").c_str()), 1);
    ASSERT_EQ(b.Decode(deliver("04", kIntl, "08", "04", "DE000041").c_str()), 1);
    // The literal is split because a hex escape takes as many digits as follow, and 'A' is a hex
    // digit.
    EXPECT_EQ(hexOf(b.GetText()), hexOf("\xEF\xBF\xBD" "A"));
    ASSERT_EQ(a.Decode(deliver("04", kIntl, "08", "04", "DE000041").c_str()), 1);
    EXPECT_EQ(hexOf(a.GetText()), hexOf("\xEF\xBF\xBD" "A"));
}

TEST(PduDecode, TextIsCutAtTheCapacityOnCharacterBoundaries) {
    // 60 Cyrillic letters (two UTF-8 bytes each) against a capacity of 100.
    std::string units;
    for (int i = 0; i < 60; i++) units += "0410";
    PduCodec codec(100);
    // 0x78 is 120 octets, the 60 letters. They need 120 bytes of UTF-8, so the text stops after 50
    // of them.
    ASSERT_EQ(codec.Decode(deliver("04", kIntl, "08", "78", units).c_str()), 1);
    EXPECT_EQ(strlen(codec.GetText()), 100u);
    EXPECT_TRUE(codec.GetOverflow());
    // Exactly 50 fit without overflow; 99 bytes leave no room for a 2-byte letter.
    PduCodec fits(100), odd(99);
    std::string fifty = deliver("04", kIntl, "08", "64", units.substr(0, 200));
    ASSERT_EQ(fits.Decode(fifty.c_str()), 1);
    EXPECT_EQ(strlen(fits.GetText()), 100u);
    EXPECT_FALSE(fits.GetOverflow());
    ASSERT_EQ(odd.Decode(fifty.c_str()), 1);
    // After 49 letters one byte is free, and half a letter may not be written there.
    EXPECT_EQ(strlen(odd.GetText()), 98u);
    EXPECT_TRUE(odd.GetOverflow());
    // A 3-byte euro sign that does not fit ends the text before it.
    PduCodec small(3);
    // 'A' takes one byte and the euro sign would need three of the two that are left.
    ASSERT_EQ(small.Decode(deliver("04", kIntl, "00", "", pack7({0x41, 0x1B, 0x65})).c_str()), 1);
    EXPECT_STREQ(small.GetText(), "A");
    EXPECT_TRUE(small.GetOverflow());
}

TEST(PduDecode, MalformedAndUnsupportedPdusGiveZero) {
    std::string hello = pack7({'h', 'e', 'l', 'l', 'o'});
    // The oversized cases carry all the data they announce, so only the limit can reject them:
    // 0xA1 is 161 septets, packed in 141 octets or 282 digits. First octet 44 is 04 with the
    // header flag 0x40. The 7-bit header of 6 octets is 48 bits and takes 7 septets, one more than
    // its UDL of 6.
    struct Case {
        const char* why;
        std::string pdu;
    } cases[] = {
        {"empty", ""},
        {"not hex", "ZZ"},
        {"service centre over 20 semi-octets", "0C91" + std::string(22, '1') + "04" + kIntl + "0000" + "42506070809000" + hello},
        {"service centre past the end", "0791973007"},
        {"sender over 20 semi-octets", deliver("04", "15911111111111111111111F", "00", "", hello)},
        {"sender past the end", "07919730071111F1040B9197302143"},
        {"type bit 7 clear", deliver("04", "0B119730214365F7", "00", "", hello)},
        {"type of number 3", deliver("04", "0BB19730214365F7", "00", "", hello)},
        {"8-bit data", deliver("04", kIntl, "04", "02", "0102")},
        {"reserved alphabet", deliver("04", kIntl, "0C", "02", "0102")},
        {"no time stamp", "07919730071111F1040B919730214365F7000042"},
        {"no user data length", deliver("04", kIntl, "00", "", "")},
        {"UDL beyond the data", deliver("04", kIntl, "00", "0A", "E8329BFD06")},
        {"UCS-2 UDL beyond the data", deliver("04", kIntl, "08", "06", "00410042")},
        {"UDL over 160 septets", deliver("04", kIntl, "00", "A1", std::string(282, '4'))},
        {"UCS-2 UDL over 140 octets", deliver("04", kIntl, "08", "8E", std::string(284, '4'))},
        {"header longer than the user data", deliver("44", kIntl, "08", "04", "0A000341")},
        {"7-bit header longer than UDL", deliver("44", kIntl, "00", "06", "050003010201")},
        {"header flag with no user data", deliver("44", kIntl, "00", "00", "")},
        {"5-octet header that is not concatenation", deliver("44", kIntl, "08", "08", "0504030102010041")},
        {"6-octet header that is not concatenation", deliver("44", kIntl, "08", "09", "060003010201000041")},
    };
    for (auto& c : cases) {
        PduCodec codec(100);
        EXPECT_EQ(decodeExact(codec, c.pdu), 0) << c.why;
        EXPECT_STREQ(codec.GetText(), "") << c.why;
    }
    // Other header lengths are skipped (a concatenation element inside still counts).
    PduCodec codec(100);
    // The header length 9 covers two elements: 04 with two data octets, then 00 with reference 7,
    // count 3 and part 2. With the length octet that makes 10 of the 12 octets, leaving 0041 as
    // the text.
    ASSERT_EQ(codec.Decode(deliver("44", kIntl, "08", "0C", "09040200000003070302" "0041").c_str()), 1);
    EXPECT_STREQ(codec.GetText(), "A");
    int ref, count, part;
    codec.GetConcatInfo(&ref, &count, &part);
    EXPECT_EQ(ref, 7);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(part, 2);
    // The service centre may be absent (length 0).
    ASSERT_EQ(codec.Decode("00040B919730214365F700004250607080900005E8329BFD06"), 1);
    // The same object has just decoded a message with a service centre, so an empty string here
    // also shows that the old one is not kept.
    EXPECT_STREQ(codec.GetSmsc(), "");
    EXPECT_STREQ(codec.GetText(), "hello");
}

TEST(PduDecode, TruncatedAndMutatedPdusStayInsideTheirBuffers) {
    auto v = lines(oracle("vectors"));
    ASSERT_FALSE(v.empty());
    // A fixed seed makes each run try the same mutations, so a failing PDU printed below can be
    // reproduced.
    std::mt19937 rng(1234);
    for (auto& f : v) {
        const std::string& pdu = f[1];
        PduCodec codec(100);
        for (size_t n = 0; n < pdu.size(); n++) {
            // Every strict prefix misses octets the PDU's own lengths ask for.
            EXPECT_EQ(decodeExact(codec, pdu.substr(0, n)), 0) << f[0] << " cut at " << n;
        }
        for (int round = 0; round < 400; round++) {
            std::string m = pdu;
            int flips = 1 + (int)(rng() % 4);
            // Replacements are hex digits, so the damage gets past the hex check and reaches
            // lengths, types and alphabet bits.
            for (int i = 0; i < flips; i++) m[rng() % m.size()] = "0123456789ABCDEF"[rng() % 16];
            PduCodec small(1 + (int)(rng() % 40));
            // The result is ignored because a mutated PDU may still be valid. What counts is that
            // the sanitizer stays quiet and the strings remain well formed; capacities of 1 to 40
            // bring the text cut into play as well.
            decodeExact(small, m);
            EXPECT_TRUE(validUtf8(small.GetText())) << m;
            EXPECT_TRUE(validUtf8(small.GetSender())) << m;
            EXPECT_LT(strlen(small.GetSender()), 20u);
            EXPECT_LT(strlen(small.GetSmsc()), 20u);
        }
    }
}

TEST(PduEncode, SubmitPdusReadBackByGammu) {
    // The references 0x1234 and 513 do not fit in one octet, so they come back whole only if the
    // header carries 16 bits. One character outside the 7-bit alphabet, such as the broken bar,
    // turns the whole text to UCS-2.
    struct Case {
        const char* number;
        std::string text;
        int ref, count, part;
        const char* coding;
    } cases[] = {
        {"+79031234567", "hello", 0, 0, 0, "Default_No_Compression"},
        {"89031234567", "Sum: 5\xE2\x82\xAC [a] {b} ~c|d \\ ^", 0, 0, 0, "Default_No_Compression"},
        {"+7903", "\xCE\x94\xCE\xA6\xCE\x93 \xC3\x84\xC3\xA9", 0, 0, 0, "Default_No_Compression"},
        {"+79031234567", "\xD0\x91\xD0\xB0\xD0\xBB\xD0\xB0\xD0\xBD\xD1\x81 \xF0\x9F\x98\x80", 0, 0, 0,
         "Unicode_No_Compression"},
        {"+79031234567", "part one", 0x1234, 2, 1, "Default_No_Compression"},
        {"+79031234567", "\xD1\x87\xD0\xB0\xD1\x81\xD1\x82\xD1\x8C", 513, 3, 3, "Unicode_No_Compression"},
        {"+79031234567", "broken bar \xC2\xA6 goes as UCS-2", 0, 0, 0, "Unicode_No_Compression"},
    };
    std::string args = "submit";
    std::vector<int> lengths;
    for (auto& c : cases) {
        PduCodec codec(400);
        codec.SetSmsc("+79037011111");
        int n = codec.Encode(c.number, c.text.c_str(), c.ref, c.count, c.part);
        ASSERT_GT(n, 0) << c.text;
        std::string pdu = codec.GetText();
        // Encode leaves the PDU in the text buffer, closed by the Ctrl-Z that ends message entry
        // on a modem. It is taken off because the oracle wants bare hex.
        ASSERT_EQ(pdu.back(), '\x1A');
        pdu.pop_back();
        EXPECT_EQ((int)pdu.size() / 2 - 8, n) << "TPDU length leaves out the 8 service-centre octets";
        args += " " + pdu;
    }
    // One oracle run reads all the PDUs, and its rows are matched to the cases by position.
    auto got = lines(oracle(args));
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); i++) {
        auto& f = got[i];
        auto& c = cases[i];
        EXPECT_EQ(f[0], c.coding) << i;
        EXPECT_EQ(f[1], hexOf(c.text)) << i;
        EXPECT_EQ(f[2], c.number) << i;
        // A message that is not concatenated is expected to read back with reference and part 0.
        EXPECT_EQ(atoi(f[3].c_str()), c.count ? c.ref : 0) << i;
        EXPECT_EQ(atoi(f[4].c_str()), c.count) << i;
        EXPECT_EQ(atoi(f[5].c_str()), c.count ? c.part : 0) << i;
    }
}

TEST(PduEncode, LimitsAndErrors) {
    std::string s160(160, 'a'), s161(161, 'a'), s152(152, 'a'), s153(153, 'a');
    std::string euro80, euro81;
    // A euro sign takes two septets, escape included, so 80 of them fill the 160 exactly and one
    // more letter is too much.
    for (int i = 0; i < 80; i++) euro80 += "\xE2\x82\xAC";
    euro81 = euro80 + "a";
    std::string u70, u71, u66, u67;
    for (int i = 0; i < 71; i++) {
        if (i < 66) u66 += "\xD0\x96";
        if (i < 67) u67 += "\xD0\x96";
        if (i < 70) u70 += "\xD0\x96";
        u71 += "\xD0\x96";
    }
    // A result above zero is the sum of first octet, message reference, address, protocol, coding,
    // length octet and data; "+1" takes 3 address octets. A concatenation header adds 7 octets, or
    // 8 septets, leaving 152 letters (133 octets) or 66 UCS-2 units (132 octets). Capacity counts
    // hex digits: 148 octets and one for the absent service centre need 2 * 149.
    struct Case {
        const char* number;
        std::string text;
        int ref, count, part, capacity, result;
    } cases[] = {
        {"+1", s160, 0, 0, 0, 400, 1 + 1 + 3 + 1 + 1 + 1 + 140},
        {"+1", s161, 0, 0, 0, 400, -3},
        {"+1", euro80, 0, 0, 0, 400, 1 + 1 + 3 + 1 + 1 + 1 + 140},
        {"+1", euro81, 0, 0, 0, 400, -3},
        {"+1", s152, 1, 2, 1, 400, 1 + 1 + 3 + 1 + 1 + 1 + 7 + 133},
        {"+1", s153, 1, 2, 1, 400, -3},
        {"+1", u70, 0, 0, 0, 400, 1 + 1 + 3 + 1 + 1 + 1 + 140},
        {"+1", u71, 0, 0, 0, 400, -2},
        {"+1", u66, 1, 2, 1, 400, 1 + 1 + 3 + 1 + 1 + 1 + 7 + 132},
        {"+1", u67, 1, 2, 1, 400, -2},
        {"+1", "x", 1, 2, 3, 400, -4},
        {"+1", "x", 0, 2, 1, 400, -4},
        {"+1", "x", 5, 0, 0, 400, -4},
        {"", "x", 0, 0, 0, 400, -5},
        {"+", "x", 0, 0, 0, 400, -5},
        {"12a", "x", 0, 0, 0, 400, -5},
        {"12345678901234567890", "x", 0, 0, 0, 400, -5},
        {"1234567890123456789", "x", 0, 0, 0, 400, 1 + 1 + 12 + 1 + 1 + 1 + 1},
        {"+1", s160, 0, 0, 0, 2 * 149 - 1, -6},
        {"+1", s160, 0, 0, 0, 2 * 149, 148},
    };
    for (auto& c : cases) {
        PduCodec codec(c.capacity);
        EXPECT_EQ(codec.Encode(c.number, c.text.c_str(), c.ref, c.count, c.part), c.result)
            << c.number << " " << c.text.size() << " bytes, concat " << c.ref << "/" << c.count << "/" << c.part;
        // Only a buffer that is too small raises the flag; a text too long for one message is
        // refused by its result alone.
        EXPECT_EQ(codec.GetOverflow(), c.result == -6 ? 1 : 0);
    }
}

} // namespace
