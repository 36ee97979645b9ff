// The packet object: exact bytes of the header, every encoder, the sum, the code
// pages (against the C library's iconv), the packet ids and the reply readers.
#include "qmcommand.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The data-transfer password the library was built with (four letters).
const std::string kPassword = QM410_DATA_PASSWORD;

// The length is passed along with the pointer, so a NUL byte inside the packet does not cut the
// copy short.
std::string Bytes(QMCommand& c) { return std::string((const char*)c.GetCmdBuf(), c.GetCmdBufLen()); }

// The fields after the header of a packet built without a tail.
std::string Body(QMCommand& c) { return Bytes(c).substr(9); }

// A command with the given code; its id is whatever the counter gives.
QMCommand& Start(QMCommand& c, unsigned char code = 0x10) {
    EXPECT_GT(c.MakeHeader(code), 0);
    // Handing back the same object lets an encoder follow in one expression, as in
    // Start(c).MakeString(ctl, 0). Body can then cut off a fixed nine bytes: STX, four password
    // letters, the id, two code characters and FS.
    return c;
}

// The text passed in must already run from STX to ETX, because the sum covers both. PutBCC fills
// four characters and adds no terminator, hence the explicit length when they are appended.
std::string WithSum(std::string p) {
    char s[4];
    QMCommand::PutBCC((const unsigned char*)p.data(), (uint32_t)p.size(), s);
    return p + std::string(s, 4);
}

// The example reply: command 0x01, id '!', statuses and errors zero, no data.
const std::string kReply("\x02!01\x1C" "00\x1C" "0000\x1C" "0000\x1C\x03" "D702", 23);

// iconv moves op forward and lowers ol as it writes, so out.size() - ol is the number of bytes
// produced and the final resize trims the rest. Four output bytes per input byte is ample for the
// single-byte code pages used here. The const_cast is needed because iconv takes a non-const input
// pointer, though it does not write through it.
std::string ConvertIconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, (iconv_t)-1);
    std::string out(in.size() * 4, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = &out[0];
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    EXPECT_NE(r, (size_t)-1) << "iconv " << from << " -> " << to;
    out.resize(out.size() - ol);
    return out;
}

} // namespace

TEST(QmPacketIds, RunFrom0x20To0x7FAndWrap) {
    QMCommand::cmdId = 0; // as at the start of a process
    std::vector<int> ids;
    // The values 0x20 to 0x7F make 96 ids, so the 97th request is the first to repeat one.
    // Starting at 0x20 keeps an id from being taken for STX (0x02), ETX (0x03) or FS (0x1C).
    for (int k = 0; k < 97; k++) {
        QMCommand c;
        // A new object at each step shows that the counter belongs to the class and not to the
        // object.
        ASSERT_GT(c.MakeHeader(0x01), 0);
        // Offset 5 is the id: one byte of STX and four password letters come before it.
        ids.push_back(c.GetCmdBuf()[5]);
    }
    EXPECT_EQ(ids[0], 0x20);
    EXPECT_EQ(ids[1], 0x21);
    EXPECT_EQ(ids[95], 0x7F);
    EXPECT_EQ(ids[96], 0x20);
}

// The counter is not reset here, because a whole number of turns gives the same tally from
// whichever id it starts. A step lost between two threads would hand out one id twice and leave
// another below 80.
TEST(QmPacketIds, ThreadsShareTheCounterWithoutLosingSteps) {
    // 8 threads x 960 requests = 80 full turns: every id must come up exactly 80 times.
    const int threads = 8, per = 960;
    // The outer vector gets its full size before the threads start, and each thread appends to its
    // own element, so the results need no lock.
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int k = 0; k < per; k++) {
                QMCommand c;
                c.MakeHeader(0x01);
                seen[t].push_back(c.GetCmdBuf()[5]);
            }
        });
    // The tally below may read the vectors once all threads have ended.
    for (auto& th : pool) th.join();
    int count[256] = {0};
    for (auto& v : seen)
        for (int id : v) count[id]++;
    for (int id = 0; id < 256; id++) EXPECT_EQ(count[id], id >= 0x20 && id <= 0x7F ? 80 : 0) << "id " << id;
}

TEST(QmHeader, HoldsPasswordIdCodeAndTheTailSums) {
    QMCommand::cmdId = 0;
    QMCommand c;
    ASSERT_EQ(c.MakeHeader(0x4D), 9);
    // The literal is split after \x20 because a hex escape takes in all the hex digits that follow
    // it; "\x204D" would be read as one character.
    EXPECT_EQ(Bytes(c), "\x02" + kPassword + "\x20" "4D\x1C");
    // A command without fields (the close-receipt shape) is 14 bytes.
    QMCommand r;
    // This is the second header since the counter was set to 0, so it carries 0x21.
    r.MakeHeader(0x14);
    // The tail adds five bytes to the nine of the header: ETX and four sum characters.
    ASSERT_EQ(r.MakeTail(), 14);
    std::string p = Bytes(r);
    EXPECT_EQ(p.substr(0, 10), "\x02" + kPassword + "\x21" "14\x1C\x03");
    EXPECT_EQ(p, WithSum(p.substr(0, 10)));
    // CalcFields counts the FS after the command code too, so a packet with n fields gives n + 1
    // and one without fields gives 1.
    EXPECT_EQ(r.CalcFields(), 1u);
    EXPECT_EQ(r.GetCmdCode(), 0x14);
    EXPECT_EQ(r.GetCmdId(), 0x21);
    // IsCmdId compares the id in the buffer with the one this object took in MakeHeader; for an
    // unsent request they are the same byte.
    EXPECT_EQ(r.IsCmdId(), 1);
}

TEST(QmHeader, SetPrefixChangesThePasswordAndNullRestoresIt) {
    static const char other[] = "ABCDEF";
    QMCommand::SetPrefix(other);
    QMCommand c;
    c.MakeHeader(0x01);
    // With six letters the header grows to 11 bytes, so fixed offsets such as 5 for the id hold
    // just for a four-letter password.
    EXPECT_EQ(Bytes(c).substr(1, 6), "ABCDEF");
    EXPECT_EQ(c.GetCmdCode(), 0x01); // the code is found after the longer password
    // The password is shared by all objects. Without this reset the later tests, which count on a
    // nine-byte header, would fail.
    QMCommand::SetPrefix(nullptr);
    c.MakeHeader(0x01);
    EXPECT_EQ(Bytes(c).substr(1, 4), kPassword);
    EXPECT_EQ(std::string(QMCommand::PREFIX), kPassword);
}

TEST(QmSum, LowByteFirstUpperCase) {
    // The first 19 bytes run from STX to ETX; the last four of the 23 are the sum itself and are
    // not summed.
    const std::string body = kReply.substr(0, 19);
    // The bytes add up to 727, which is 0x02D7. The low byte D7 is written first and the high byte
    // 02 second, giving the "D702" at the end of the example reply.
    EXPECT_EQ(QMCommand::CalcBCC((const unsigned char*)body.data(), 19), 0x02D7);
    EXPECT_EQ(WithSum(body), kReply);
    // Wraps at 16 bits: 300 bytes of 0xFF sum to 0x12AD4 -> 0x2AD4 -> "D42A".
    std::string ff(300, '\xFF');
    EXPECT_EQ(QMCommand::CalcBCC((const unsigned char*)ff.data(), 300), 0x2AD4);
    char s[4];
    QMCommand::PutBCC((const unsigned char*)ff.data(), 300, s);
    EXPECT_EQ(std::string(s, 4), "D42A");
}

struct EncoderCase {
    const char* name;
    // A plain function pointer accepts lambdas without captures, which is why the test data they
    // use, march and bin, is static.
    int (*build)(QMCommand&);
    std::string fields; // expected bytes after the header
};

TEST(QmEncoders, ExactFieldBytes) {
    static struct tm march = [] {
        struct tm t{};
        t.tm_mday = 1;
        // tm_mon counts from 0 and tm_year from 1900, so 2 and 125 mean March 2025 and the date
        // field comes out as 010325.
        t.tm_mon = 2;
        t.tm_year = 125;
        t.tm_hour = 10;
        t.tm_min = 5;
        return t;
    }();
    static const unsigned char bin[] = {0x00, 0xAB, 0x7F};
    // The Cyrillic literals in this table must be CP1251 in the compiled program: the raw case
    // expects "Я" as the single byte DF. Null and empty arguments still produce an FS, so the
    // fields after them keep their numbers. A null cashier name empties the whole field, tax
    // number included, while a missing tax number also drops the '|'.
    const EncoderCase cases[] = {
        {"HexB", [](QMCommand& c) { return c.MakeHexB(0x0A); }, "0A\x1C"},
        {"HexW", [](QMCommand& c) { return c.MakeHexW(0x1234); }, "3412\x1C"},
        {"HexW 0x0102", [](QMCommand& c) { return c.MakeHexW(0x0102); }, "0201\x1C"},
        {"HexDW", [](QMCommand& c) { return c.MakeHexDW(0xA1B2C3D4u); }, "D4C3B2A1\x1C"},
        {"Date tm", [](QMCommand& c) { return c.MakeDate(march); }, "010325\x1C"},
        {"Time tm", [](QMCommand& c) { return c.MakeTime(march); }, "1005\x1C"},
        {"Date text", [](QMCommand& c) { return c.MakeDate("311299"); }, "311299\x1C"},
        {"Time text", [](QMCommand& c) { return c.MakeTime("2359"); }, "2359\x1C"},
        {"Value", [](QMCommand& c) { return c.MakeValue("-12.50"); }, "-12.50\x1C"},
        {"Value null", [](QMCommand& c) { return c.MakeValue(nullptr); }, "\x1C"},
        {"String empty", [](QMCommand& c) { return c.MakeString("", 0); }, "\x1C"},
        {"String null", [](QMCommand& c) { return c.MakeString(nullptr, 0); }, "\x1C"},
        {"String raw", [](QMCommand& c) { return c.MakeString("Я", 1); }, "\xDF\x1C"},
        {"Bin", [](QMCommand& c) { return c.MakeBin(bin, 3); }, "00AB7F\x1C"},
        {"Bin null", [](QMCommand& c) { return c.MakeBin(nullptr, 3); }, "\x1C"},
        {"Bin zero", [](QMCommand& c) { return c.MakeBin(bin, 0); }, "\x1C"},
        {"Cashier", [](QMCommand& c) { return c.MakeCashier("Иванов", "7701"); }, "\x88\xA2\xA0\xAD\xAE\xA2|7701\x1C"},
        {"Cashier no inn", [](QMCommand& c) { return c.MakeCashier("Ан", ""); }, "\x80\xAD\x1C"},
        {"Cashier null inn", [](QMCommand& c) { return c.MakeCashier("Ан", nullptr); }, "\x80\xAD\x1C"},
        {"Cashier null", [](QMCommand& c) { return c.MakeCashier(nullptr, "7701"); }, "\x1C"},
        {"GField", [](QMCommand& c) { return c.MakeGField(0x0102, 0x0304, 0x05); }, "0201\x1C" "0403\x1C" "05\x1C"},
        {"GFieldExt", [](QMCommand& c) { return c.MakeGFieldExt(1, 2, 3, "б"); },
         "0100\x1C" "0200\x1C" "03\x1C\xA1\x1C"},
        {"GFieldFree", [](QMCommand& c) { return c.MakeGFieldFree(1, 2, 3, 4, 5, "x"); },
         "0100\x1C" "0200\x1C" "03\x1C" "04\x1C" "05\x1C" "x\x1C"},
        {"FiscalDoc", [](QMCommand& c) { return c.MakeFiscalDoc(1, 2, 3, 4, 5, 6, 0x0708, 0x090A, 0x0B); },
         "01\x1C" "02\x1C" "03\x1C" "04\x1C" "05\x1C" "06\x1C" "0807\x1C" "0A09\x1C" "0B\x1C"},
    };
    for (const auto& k : cases) {
        QMCommand c;
        Start(c);
        int r = k.build(c);
        // An encoder returns the length of the whole packet so far, not the number of bytes it
        // added. HexB on a fresh header therefore returns 9 + 3 = 12.
        EXPECT_EQ(r, (int)c.GetCmdBufLen()) << k.name;
        EXPECT_EQ(Body(c), k.fields) << k.name;
    }
}

TEST(QmEncoders, RefuseWithoutBufferAndMalformedDateTimeTexts) {
    // Without MakeHeader the object holds no packet to append to, and the encoders answer -1.
    QMCommand empty;
    EXPECT_EQ(empty.MakeHexB(1), -1);
    EXPECT_EQ(empty.MakeString("x", 0), -1);
    EXPECT_EQ(empty.MakeValue("x"), -1);
    EXPECT_EQ(empty.MakeCashier("x", "1"), -1);
    // The same arguments would make an empty field on a started packet, so this -1 comes from the
    // missing header and not from the null pointer.
    EXPECT_EQ(empty.MakeBin(nullptr, 0), -1);
    EXPECT_EQ(empty.MakeTail(), -1);
    QMCommand c;
    Start(c);
    // A date or time text of another length would shift the controller's fields.
    EXPECT_EQ(c.MakeDate("1203"), -1);
    EXPECT_EQ(c.MakeTime("123"), -1);
    // Null is an error for a time text, whereas MakeString and MakeValue turn it into an empty
    // field.
    EXPECT_EQ(c.MakeTime(static_cast<const char*>(nullptr)), -1);
    // The refused calls added nothing, not even an FS; the packet is still the bare header.
    EXPECT_EQ(c.GetCmdBufLen(), 9u);
}

TEST(QmEncoders, ControlBytesAreBlankedInStringAndCashierNotInValue) {
    const char ctl[] = "a\x02" "b\x03" "c\x1C" "d\t" "e\n" "f";
    QMCommand s;
    Start(s).MakeString(ctl, 0);
    // Each control byte becomes one space, so the text keeps its length.
    EXPECT_EQ(Body(s), "a b c d e f\x1C");
    QMCommand v;
    Start(v).MakeValue(ctl);
    // MakeValue copies its text as it stands. An FS inside it is counted as the end of a field, so
    // callers must pass text without FS or ETX if later fields are to keep their numbers.
    EXPECT_EQ(Body(v), std::string(ctl) + "\x1C");
    // A users file from outside must not add or end fields through a name or tax number.
    QMCommand k;
    Start(k).MakeCashier("Ив\x1C" "ан", "77\x03" "01");
    EXPECT_EQ(Body(k), "\x88\xA2 \xA0\xAD|77 01\x1C");
}

TEST(QmEncoders, YolkaNumberOneTravelsAsCp866AndComesBack) {
    QMCommand c;
    Start(c).MakeString("Ёлка №1 «А»", 0);
    // After MakeTail the fields can be read at once, with no CalcFields call in between.
    c.MakeTail();
    uint32_t n = 0;
    const unsigned char* f = c.GetField(1, &n);
    ASSERT_NE(f, nullptr);
    // Ё becomes F0, № becomes FC and both guillemets become 22, one byte for each of the 11
    // characters.
    EXPECT_EQ(std::string((const char*)f, n), "\xF0\xAB\xAA\xA0\x20\xFC\x31\x20\x22\x80\x22");
    char back[64];
    EXPECT_EQ(c.GetFieldString(1, back, sizeof back), 11);
    // The way back is not exact: CP866 has no guillemets, so the quotation marks that replaced
    // them stay.
    EXPECT_STREQ(back, "Ёлка №1 \"А\"");
}

TEST(QmEncoders, FieldLimits) {
    std::string s4095(4095, 'x'), s4096(4096, 'x');
    QMCommand c;
    Start(c);
    EXPECT_GT(c.MakeString(s4095.c_str(), 0), 0);
    EXPECT_GT(c.MakeValue(s4095.c_str()), 0); // the buffer grows a step for the second field
    // The limit is 4095 characters for one text. It applies to the field and not to the packet,
    // which is already longer than that here.
    EXPECT_EQ(c.MakeString(s4096.c_str(), 0), -1);
    EXPECT_EQ(c.MakeValue(s4096.c_str()), -1);
    EXPECT_EQ(c.MakeCashier(s4096.c_str(), ""), -1);
    EXPECT_EQ(c.MakeCashier("a", std::string(4095, '1').c_str()), -1);
    // Name and tax number are measured separately, up to 4095 and 4094 characters, so the joined
    // field may reach 4095 + 1 + 4094 = 8190.
    EXPECT_GT(c.MakeCashier(s4095.c_str(), std::string(4094, '1').c_str()), 0);
    std::vector<unsigned char> bin(2048, 0x5A);
    EXPECT_EQ(c.MakeBin(bin.data(), 2048), -1);
    // Each byte takes two characters: 2047 bytes give 4094 and fit into 4095, while 2048 would
    // need 4096.
    EXPECT_GT(c.MakeBin(bin.data(), 2047), 0);
    int len = c.MakeTail();
    ASSERT_GT(len, 0);
    // The total of 20492 counts the four accepted fields with their FS, the header and the tail.
    // It would be larger if a refused call had left part of its field behind.
    EXPECT_EQ(len, 9 + 4096 * 2 + 4095 + 1 + 4094 + 1 + 4094 + 1 + 5);
    // The packet as a whole still reads back field by field.
    EXPECT_EQ(c.CalcFields(), 5u);
    EXPECT_EQ(c.GetFieldLen(1), 4095u);
    EXPECT_EQ(c.GetFieldLen(3), 4095u + 1 + 4094);
    EXPECT_EQ(c.GetFieldLen(4), 4094u);
    std::string p = Bytes(c);
    EXPECT_EQ(p, WithSum(p.substr(0, p.size() - 4)));
}

TEST(QmCodePages, EveryCyrillicLetterAndNumeroMatchIconv) {
    std::string cp1251;
    // The loop variable is an int because an unsigned char could never exceed 0xFF and the loop
    // would not end.
    for (int b = 0xC0; b <= 0xFF; b++) cp1251 += (char)b;
    cp1251 += "\xA8\xB8\xB9"; // Ё ё №
    std::string mine = cp1251;
    // The conversion works in place, one byte for one byte, and returns the number of bytes
    // handled.
    EXPECT_EQ(QMCommand::CP1251toCP866(&mine[0], (uint32_t)mine.size()), (int)mine.size());
    EXPECT_EQ(mine, ConvertIconv("CP866", "CP1251", cp1251));

    std::string cp866;
    for (int b = 0x80; b <= 0xAF; b++) cp866 += (char)b;
    // CP866 splits its letters: 80 to AF, then E0 to F1 with Ё and ё at the end. The range between
    // them holds line-drawing characters, which have no CP1251 match and are left to the next
    // test.
    for (int b = 0xE0; b <= 0xF1; b++) cp866 += (char)b;
    cp866 += "\xFC";
    std::string back = cp866;
    QMCommand::CP866toCP1251(&back[0], (uint32_t)back.size());
    EXPECT_EQ(back, ConvertIconv("CP1251", "CP866", cp866));
}

TEST(QmCodePages, OtherBytesPassAndEdges) {
    char guil[] = "\xAB\xBB\x41\xB3\x7F";
    QMCommand::CP1251toCP866(guil, 5);
    EXPECT_EQ(std::string(guil, 5), "\x22\x22\x41\xB3\x7F"); // guillemets become '"', others pass
    // These bytes sit at the edges of the converted ranges: B0 and DF bound the gap between the
    // letters, F2 follows ё, and FB and FD stand on either side of №.
    char box[] = "\xB0\xDF\xF2\xFB\xFD\xFF";
    QMCommand::CP866toCP1251(box, 6);
    EXPECT_EQ(std::string(box, 6), "\xB0\xDF\xF2\xFB\xFD\xFF");
    EXPECT_EQ(QMCommand::CP1251toCP866(nullptr, 5), 0);
    EXPECT_EQ(QMCommand::CP866toCP1251(nullptr, 5), 0);
    char one[] = "\xC0";
    EXPECT_EQ(QMCommand::CP1251toCP866(one, 0), 0);
    EXPECT_EQ((unsigned char)one[0], 0xC0);
}

TEST(QmHex, HelpersAndUnsignedDecimal) {
    char h[6];
    const unsigned char src[] = {0x0F, 0xA0, 0x5C};
    QMCommand::ByteToHex(src, 3, h);
    EXPECT_EQ(std::string(h, 6), "0FA05C");
    // Index 0 selects the high half of the byte and index 1 the low half.
    EXPECT_EQ(QMCommand::ByteToHexNibble(0xA7, 0), 'A');
    EXPECT_EQ(QMCommand::ByteToHexNibble(0xA7, 1), '7');
    // The EE filling reveals a write past the second byte.
    unsigned char out[3] = {0xEE, 0xEE, 0xEE};
    QMCommand::HexToByte("fA5", 3, out); // odd count: the last byte keeps a zero low nibble
    EXPECT_EQ(out[0], 0xFA);
    EXPECT_EQ(out[1], 0x50);
    EXPECT_EQ(out[2], 0xEE);
    EXPECT_EQ(QMCommand::HexToByte("zz"), 0x00); // other characters count as 0
    EXPECT_EQ(QMCommand::HexToWord("3412"), 0x1234);
    EXPECT_EQ(QMCommand::HexToDWord("D4C3B2A1"), 0xA1B2C3D4u);
    char d[32];
    EXPECT_EQ(QMCommand::UlongToDec(0, d), 1);
    EXPECT_STREQ(d, "0");
    // 2147483648 is the first value that would turn negative in a signed 32-bit integer. The
    // return value counts the digits without the terminator.
    EXPECT_EQ(QMCommand::UlongToDec(2147483648ul, d), 10);
    EXPECT_STREQ(d, "2147483648");
    EXPECT_EQ(QMCommand::UlongToDec(4294967295ul, d), 10);
    EXPECT_STREQ(d, "4294967295");
}

TEST(QmReply, ExampleReplyIsAcceptedAndRead) {
    QMCommand::cmdId = 0;
    QMCommand c;
    c.MakeHeader(0x01); // id 0x20
    ASSERT_EQ(c.SetPacket((const unsigned char*)kReply.data(), 23), 23);
    EXPECT_EQ(c.CalcFields(), 4u);
    EXPECT_EQ(c.GetCmdCode(), 1);
    EXPECT_EQ(c.GetCmdId(), 0x21);
    EXPECT_EQ(c.IsCmdId(), 0); // the object's request carried 0x20
    EXPECT_EQ(c.GetHardStatus(), 0);
    EXPECT_EQ(c.GetDinamicStatus(), 0);
    EXPECT_EQ(c.GetMainError(), 0);
    EXPECT_EQ(c.GetSubError(), 0);
    EXPECT_EQ(QMCommand::GetPacketMainError((const unsigned char*)kReply.data(), 23), 0);
    QMCommand d;
    d.MakeHeader(0x01); // id 0x21
    // SetPacket replaces the bytes but not the id remembered from MakeHeader. That is how the next
    // check can match a reply to its request: 0x21 against 0x21.
    d.SetPacket((const unsigned char*)kReply.data(), 23);
    EXPECT_EQ(d.IsCmdId(), 1);
}

TEST(QmReply, RefusedPacketsLeaveTheRequest) {
    // The sum is compared as text in upper case; the same number in lower case is refused.
    std::string lower = kReply.substr(0, 19) + "d702";
    std::string badEtx = kReply;
    badEtx[18] = 0x1C;
    // The sum is computed again after ETX is replaced, so the missing ETX is the sole reason for
    // refusal. The packet without STX is built the same way.
    badEtx = WithSum(badEtx.substr(0, 19));
    std::string noStx = WithSum(std::string("\x03") + kReply.substr(1, 18));
    std::string wrongSum = kReply.substr(0, 19) + "D703";
    // The short packet ends one character early: STX and ETX add up to 5, which would be written
    // as "0500".
    const std::string refused[] = {lower, badEtx, noStx, wrongSum, std::string("\x02\x03" "050", 5),
                                   std::string()};
    for (const auto& p : refused) {
        QMCommand c;
        c.MakeHeader(0x01);
        c.MakeTail();
        std::string before = Bytes(c);
        EXPECT_EQ(c.SetPacket((const unsigned char*)p.data(), (uint32_t)p.size()), -1) << p.size();
        // A refused reply must not disturb the buffer, which still holds the complete request.
        EXPECT_EQ(Bytes(c), before);
        EXPECT_EQ(QMCommand::GetPacketMainError((const unsigned char*)p.data(), (uint32_t)p.size()), -1);
    }
    QMCommand c;
    EXPECT_EQ(c.SetPacket(nullptr, 23), -1);
}

TEST(QmReply, FieldReaders) {
    // Fields: 1 hard "08", 2 dynamic "0008" (0x0800), 3 error "1903", 4 clock,
    // 5 "0201", 6 "D4C3B2A1", 7 "ABCDE", 8 CP866 text, 9 empty, 10 "7".
    std::string body = std::string("\x02!10\x1C" "08\x1C" "0008\x1C" "1903\x1C" "0103251005\x1C", 29) +
                       "0201\x1C" "D4C3B2A1\x1C" "ABCDE\x1C" "\x8F\xE0\xA8\xA2\xA5\xE2\x1C" "\x1C" "7\x1C\x03";
    std::string p = WithSum(body);
    QMCommand c;
    ASSERT_EQ(c.SetPacket((const unsigned char*)p.data(), (uint32_t)p.size()), (int)p.size());
    EXPECT_EQ(c.CalcFields(), 11u);
    EXPECT_EQ(c.GetCmdCode(), 0x10);
    EXPECT_EQ(c.GetHardStatus(), 0x08);
    EXPECT_EQ(c.GetDinamicStatus(), 0x0800);
    // The third field holds two separate bytes in reading order, main error then sub-error, and is
    // not swapped like a word.
    EXPECT_EQ(c.GetMainError(), 0x19);
    EXPECT_EQ(c.GetSubError(), 0x03);
    EXPECT_EQ(c.GetFieldHexW(5), 0x0102);
    // GetFieldFlagW takes the characters in written order, while GetFieldHexW takes the low byte
    // first; the same "0201" gives 0x0201 here and 0x0102 above.
    EXPECT_EQ(c.GetFieldFlagW(5), 0x0201);
    EXPECT_EQ(c.GetFieldHexW(1), 0x08);   // two characters read as a byte
    EXPECT_EQ(c.GetFieldHexW(6), 0);      // eight characters are not a word
    EXPECT_EQ(c.GetFieldHexB(1), 0x08);
    EXPECT_EQ(c.GetFieldHexB(5), 0);
    EXPECT_EQ(c.GetFieldHexDW(6), 0xA1B2C3D4u);
    EXPECT_EQ(c.GetFieldHexDW(5), 0u);
    // Unlike GetFieldHexW, this reader does not accept two characters as a byte.
    EXPECT_EQ(c.GetFieldFlagW(1), 0);
    EXPECT_EQ(c.GetFieldLen(9), 0u);
    // A length of 0 does not tell an empty field from an absent one. GetFieldBin does: 0 for field
    // 9 and -1 for field 20.
    EXPECT_EQ(c.GetFieldLen(11), 0u);     // past the last field
    EXPECT_EQ(c.GetField(11, nullptr), nullptr);

    unsigned char bin[3] = {0, 0, 0};
    // Five characters make three bytes: AB, CD and a last E whose low half is filled with zero.
    EXPECT_EQ(c.GetFieldBin(7, bin, 3), 3);
    EXPECT_EQ(bin[0], 0xAB);
    EXPECT_EQ(bin[1], 0xCD);
    EXPECT_EQ(bin[2], 0xE0);
    unsigned char small[2] = {0x11, 0x11};
    EXPECT_EQ(c.GetFieldBin(7, small, 2), 3); // too small: the size, nothing written
    EXPECT_EQ(small[0], 0x11);
    EXPECT_EQ(c.GetFieldBin(9, bin, 3), 0);
    EXPECT_EQ(c.GetFieldBin(7, nullptr, 3), -1);
    EXPECT_EQ(c.GetFieldBin(20, bin, 3), -1);

    char v[8];
    EXPECT_EQ(c.GetFieldValue(7, v, 5), 5); // buffer as long as the field: one character less
    EXPECT_STREQ(v, "ABCD");
    EXPECT_EQ(c.GetFieldValue(7, v, 6), 5);
    EXPECT_STREQ(v, "ABCDE");
    v[0] = 'q';
    // With size 0 nothing is written, not even a terminator, but the field's length still comes
    // back.
    EXPECT_EQ(c.GetFieldValue(7, v, 0), 5);
    EXPECT_EQ(v[0], 'q');
    EXPECT_EQ(c.GetFieldValue(20, v, 8), -1);
    EXPECT_EQ(c.GetFieldValue(7, nullptr, 8), -1);
    char s[16];
    EXPECT_EQ(c.GetFieldString(8, s, sizeof s), 6);
    EXPECT_STREQ(s, "Привет");
    EXPECT_EQ(c.GetFieldValue(10, v, 8), 1);
    EXPECT_STREQ(v, "7");

    // Every copied byte is converted, also those after a NUL inside the field;
    // a cut field converts only what was copied.
    std::string z = WithSum(std::string("\x02!10\x1C" "00\x1C" "0000\x1C" "0000\x1C" "\x8F\x00\xE0\xE0\x1C\x03", 24));
    QMCommand d;
    ASSERT_GT(d.SetPacket((const unsigned char*)z.data(), (uint32_t)z.size()), 0);
    char t[8];
    memset(t, 0x55, sizeof t);
    EXPECT_EQ(d.GetFieldString(4, t, sizeof t), 4);
    EXPECT_EQ(std::string(t, 5), std::string("\xCF\x00\xF0\xF0\x00", 5)); // П NUL р р
    memset(t, 0x55, sizeof t);
    // Room for three means two characters and the terminator. The result is still the full length
    // 4, so a caller can see that the text was cut, and the fourth byte keeps its 0x55.
    EXPECT_EQ(d.GetFieldString(4, t, 3), 4);
    EXPECT_EQ(std::string(t, 4), std::string("\xCF\x00\x00\x55", 4));
}

TEST(QmReply, MainErrorNeedsFourCharactersButRawReaderDoesNot) {
    std::string p = WithSum(std::string("\x02!01\x1C" "00\x1C" "0000\x1C" "4A5\x1C\x03", 18));
    QMCommand c;
    ASSERT_GT(c.SetPacket((const unsigned char*)p.data(), (uint32_t)p.size()), 0);
    EXPECT_EQ(c.GetMainError(), -1);
    EXPECT_EQ(c.GetSubError(), -1);
    // The raw reader takes the two characters after the third FS, "4A", and does not look at the
    // length of the field.
    EXPECT_EQ(QMCommand::GetPacketMainError((const unsigned char*)p.data(), (uint32_t)p.size()), 0x4A);
    // Fewer than three FS: no main error.
    std::string q = WithSum(std::string("\x02!01\x1C" "00\x1C\x03", 9));
    EXPECT_EQ(QMCommand::GetPacketMainError((const unsigned char*)q.data(), (uint32_t)q.size()), -1);
    QMCommand e;
    // On an empty object these readers give -1, which keeps "nothing to read" apart from a true
    // status or error of 0.
    EXPECT_EQ(e.GetMainError(), -1);
    EXPECT_EQ(e.GetHardStatus(), -1);
    EXPECT_EQ(e.GetDinamicStatus(), -1);
    EXPECT_EQ(e.GetCmdCode(), -1);
    EXPECT_EQ(e.GetCmdId(), -1);
    EXPECT_EQ(e.IsCmdId(), 0);
}

TEST(QmBuffer, SetCmdBufAndCalcFields) {
    QMCommand c;
    EXPECT_EQ(c.CalcFields(), 0u);
    // SetCmdBuf returns 0 on success, not a length as SetPacket does, and leaves the field count
    // to CalcFields.
    EXPECT_EQ(c.SetCmdBuf((const unsigned char*)kReply.data(), 23), 0);
    EXPECT_EQ(c.GetCmdBufLen(), 23u);
    EXPECT_EQ(c.GetField(0, nullptr), nullptr); // not recounted yet
    EXPECT_EQ(c.CalcFields(), 4u);
    EXPECT_EQ(c.GetCmdCode(), 1);
    std::string big(4097, 'x');
    EXPECT_EQ(c.SetCmdBuf((const unsigned char*)big.data(), 4097), -1);
    EXPECT_EQ(c.ReserveBuffer(4096), -1);
    // The accepted size equals the longest text that MakeString takes, 4095.
    EXPECT_EQ(c.ReserveBuffer(4095), 0);
}

// The application calls through the table: its order is part of the binary interface.
TEST(QmTable, VirtualOperationsKeepTheirOrder) {
    // This relies on the Itanium C++ ABI as used on x86: the first word of a pointer to a virtual
    // method is its byte offset in the table plus 1. With 8-byte pointers slot 4 is stored as 33,
    // and (33 - 1) / 8 gives 4 again. For a non-virtual method the word is an address and the
    // result means nothing.
    auto slot = [](auto pm) {
        uintptr_t v;
        memcpy(&v, &pm, sizeof v);
        return (long)((v - 1) / sizeof(void*));
    };
    EXPECT_EQ(slot(&QMCommand::ReserveBuffer), 0);
    EXPECT_EQ(slot(&QMCommand::GetField), 1);
    EXPECT_EQ(slot(&QMCommand::SetCmdBuf), 4); // the destructor takes slots 2 and 3
    // The casts pick one overload each. The date and time overloads are interleaved in the table,
    // so sorting their declarations by name would break this order.
    const long order[] = {
        slot(&QMCommand::CalcFields),
        slot(&QMCommand::MakeHeader),
        slot(static_cast<int (QMCommand::*)()>(&QMCommand::MakeDate)),
        slot(static_cast<int (QMCommand::*)(const struct tm&)>(&QMCommand::MakeDate)),
        slot(static_cast<int (QMCommand::*)()>(&QMCommand::MakeTime)),
        slot(static_cast<int (QMCommand::*)(const char*)>(&QMCommand::MakeTime)),
        slot(static_cast<int (QMCommand::*)(const char*)>(&QMCommand::MakeDate)),
        slot(static_cast<int (QMCommand::*)(const struct tm&)>(&QMCommand::MakeTime)),
        slot(&QMCommand::MakeHexB),
        slot(&QMCommand::MakeHexW),
        slot(&QMCommand::MakeHexDW),
        slot(&QMCommand::MakeValue),
        slot(&QMCommand::MakeString),
        slot(&QMCommand::MakeCashier),
        slot(&QMCommand::MakeBin),
        slot(&QMCommand::MakeTail),
        slot(&QMCommand::MakeGField),
        slot(&QMCommand::MakeGFieldExt),
        slot(&QMCommand::MakeGFieldFree),
        slot(&QMCommand::MakeFiscalDoc),
        slot(&QMCommand::CmdStart),
        slot(&QMCommand::SetPacket),
        slot(&QMCommand::GetMainError),
        slot(&QMCommand::GetSubError),
        slot(&QMCommand::GetCmdCode),
        slot(&QMCommand::GetCmdId),
        slot(&QMCommand::IsCmdId),
        slot(&QMCommand::GetFieldLen),
        slot(&QMCommand::GetFieldValue),
        slot(&QMCommand::GetFieldString),
        slot(&QMCommand::GetFieldBin),
        slot(&QMCommand::GetFieldHexDW),
        slot(&QMCommand::GetFieldHexW),
        slot(&QMCommand::GetFieldHexB),
        slot(&QMCommand::GetFieldFlagW),
        slot(&QMCommand::GetHardStatus),
        slot(&QMCommand::GetDinamicStatus),
        slot(&QMCommand::CmdFNGroupBx), // the last of all
    };
    EXPECT_EQ(order[0], 5);
    // The slots must rise but need not be adjacent, so methods that are not listed may lie between
    // two entries.
    for (size_t k = 1; k < sizeof order / sizeof order[0]; k++) EXPECT_GT(order[k], order[k - 1]) << k;
    // The indexes 19 and 20 are positions in the list above; an entry inserted before them shifts
    // both.
    EXPECT_EQ(order[20], order[19] + 1); // the start command right after the last encoder
}

TEST(QmCommands, StartCarriesDateAndTimeOfNow) {
    QMCommand c;
    int n = c.CmdStart();
    // The parts are the header (9), the date with FS (7), the time with FS (5) and the tail (5),
    // 26 bytes in all.
    ASSERT_EQ(n, 9 + 7 + 5 + 5);
    std::string p = Bytes(c);
    EXPECT_EQ(p.substr(6, 3), "01\x1C");
    // The shape is checked and not the value, so this test does not depend on what the clock says.
    for (int k = 9; k < 15; k++) EXPECT_TRUE(isdigit((unsigned char)p[k]));
    EXPECT_EQ(p[15], '\x1C');
    for (int k = 16; k < 20; k++) EXPECT_TRUE(isdigit((unsigned char)p[k]));
    EXPECT_EQ(p, WithSum(p.substr(0, p.size() - 4)));
}
