// The UniPos frame layer: CRC vectors, whole and segmented frames, and the frames
// a receiver must refuse.
#include "saproto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Runs Build once and hands back just the bytes written. Build is not const because it moves the
// message on to its next segment, so repeated calls on one message give successive frames. A
// negative result gives an empty vector, whatever n holds.
Bytes Frame(const SAproto& m, size_t capacity, int* result) {
    SAproto& msg = const_cast<SAproto&>(m);
    Bytes out(capacity);
    size_t n = 0;
    *result = msg.Build(out.data(), capacity, &n);
    out.resize(*result < 0 ? 0 : n);
    return out;
}

// A frame of the given type around the payload, with its length and CRC.
Bytes Wrap(uint8_t type, const Bytes& payload) {
    // The length goes low byte first and counts the payload alone: five bytes give 05 00.
    Bytes f = {type, (uint8_t)(payload.size() & 0xFF), (uint8_t)(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    // The CRC covers the type and length bytes as well as the payload, and unlike the length it is
    // stored high byte first.
    uint16_t crc = SAproto_Crc16(f.data(), f.size());
    f.push_back((uint8_t)(crc >> 8));
    f.push_back((uint8_t)(crc & 0xFF));
    return f;
}

Bytes Segment(const std::string& number, const Bytes& data, int headerExtra = 0) {
    // The header length counts the seven bytes 1, 1, 0, '1', 2, size, 0 plus the digits of the
    // number, so number "1" gives 8. It leaves out its own two bytes.
    Bytes p = {(uint8_t)(7 + number.size() + headerExtra), 0, 1, 1, 0, '1', 2, (uint8_t)number.size(), 0};
    p.insert(p.end(), number.begin(), number.end());
    p.insert(p.end(), data.begin(), data.end());
    return Wrap(1, p);
}

// A message of about n bytes in fields of 1000-byte values.
void Fill(SAproto& m, size_t n) {
    // Every field costs three bytes of tag and length, so the block comes out at exactly n bytes:
    // 4091 makes four fields of 1003 and one of 79. The remainder must not be 1 or 2, because n -
    // 3 is unsigned.
    for (uint8_t tag = 0; n > 0; tag++) {
        size_t v = n > 1003 ? 1000 : n - 3;
        // A failed ASSERT leaves only Fill, not the calling test, which is why the round-trip test
        // checks Length() again.
        ASSERT_EQ(0, m.AddField(tag, std::string(v, (char)('A' + tag % 26)).data(), v));
        n -= v + 3;
    }
}

TEST(SAproto, CrcVectors) {
    const std::string digits = "123456789";
    EXPECT_EQ(0xFEE8, SAproto_Crc16((const uint8_t*)digits.data(), digits.size()));
    // The frame of the next test without its last two bytes: type 2, length 5, then tag 25 with
    // the two characters "21".
    const Bytes keepAlive = {0x02, 0x05, 0x00, 0x19, 0x02, 0x00, 0x32, 0x31};
    EXPECT_EQ(0xA5C2, SAproto_Crc16(keepAlive.data(), keepAlive.size()));
    EXPECT_EQ(0, SAproto_Crc16(nullptr, 0));
}

TEST(SAproto, KeepAliveParsesAndAnyChangedByteIsRefused) {
    const Bytes frame = {0x02, 0x05, 0x00, 0x19, 0x02, 0x00, 0x32, 0x31, 0xA5, 0xC2};
    SAproto m;
    ASSERT_EQ(0, m.Parse(frame.data(), frame.size()));
    ASSERT_EQ(1, m.GetFieldCount());
    int len = 0, tag = -1;
    const char* v = m.GetField(0, &len, &tag);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(25, tag);
    EXPECT_EQ("21", std::string(v, (size_t)len));
    EXPECT_EQ(21, m.GetFieldInt(25));
    // Flipping the lowest bit turns type 2 into 3 and length 5 into 4; elsewhere the CRC no longer
    // matches. A new message for each byte keeps one result from affecting the next.
    for (size_t i = 0; i < frame.size(); i++) {
        Bytes bad = frame;
        bad[i] ^= 0x01;
        SAproto other;
        EXPECT_EQ(-1, other.Parse(bad.data(), bad.size())) << "byte " << i;
    }
    // Too short, a length that disagrees, an unknown type with a good CRC.
    EXPECT_EQ(-1, m.Parse(frame.data(), 4));
    EXPECT_EQ(-1, m.Parse(frame.data(), frame.size() - 1));
    Bytes three = Wrap(3, {0x19, 0x02, 0x00, 0x32, 0x31});
    EXPECT_EQ(-1, m.Parse(three.data(), three.size()));
    // A block ending in an empty field is not well formed.
    Bytes empty = Wrap(2, {0x19, 0x00, 0x00});
    EXPECT_EQ(-1, m.Parse(empty.data(), empty.size()));
    // The message keeps what it held.
    EXPECT_EQ(1, m.GetFieldCount());
}

TEST(SAproto, FieldsAndBlocks) {
    SAproto m;
    ASSERT_EQ(0, m.AddField(0, "10000"));
    ASSERT_EQ(0, m.AddField(14, std::string(16, '9').c_str()));
    // Tags may repeat. GetFieldInt(14) passes over the 16-character value and takes this one.
    ASSERT_EQ(0, m.AddField(14, "12345"));
    // A null value of length 0 still adds a field, made of its three header bytes only.
    ASSERT_EQ(0, m.AddField(7, nullptr, 0));
    EXPECT_EQ(4, m.GetFieldCount());
    EXPECT_EQ(12345, m.GetFieldInt(14)) << "the 16-character value is skipped";
    EXPECT_EQ(0, m.GetFieldInt(99));
    int len = -1;
    EXPECT_NE(nullptr, m.FindField(7, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(nullptr, m.GetField(4, &len, nullptr));
    EXPECT_EQ(nullptr, m.GetField(-1, &len, nullptr));
    EXPECT_EQ((Bytes{0, 5, 0, '1', '0', '0', '0', '0'}), Bytes(m.Data(), m.Data() + 8));
    // Blocks: well formed only when walked exactly to the end.
    EXPECT_EQ(0, SAproto_CountFields(nullptr, 0));
    EXPECT_EQ(-1, SAproto_CountFields(m.Data(), m.Length())) << "ends in an empty field";
    // The block is 8 + 19 + 8 + 3 = 38 bytes; dropping the last three removes the empty field and
    // leaves three filled ones.
    EXPECT_EQ(3, SAproto_CountFields(m.Data(), m.Length() - 3));
    // The first field takes eight bytes, so seven cut its value short.
    EXPECT_EQ(-1, SAproto_CountFields(m.Data(), 7));
    SAproto loaded;
    EXPECT_EQ(3, loaded.LoadBlock(m.Data(), m.Length() - 3));
    // Loading nothing is refused, although counting an empty block gives 0, and the three loaded
    // fields stay.
    EXPECT_EQ(-1, loaded.LoadBlock(m.Data(), 0));
    EXPECT_EQ(3, loaded.GetFieldCount());
    // The block stays within 64 KiB.
    SAproto big;
    Fill(big, 65000);
    // The new field needs 603 bytes, and 65000 + 603 = 65603 is over 65536.
    EXPECT_EQ(-1, big.AddField(1, std::string(600, 'x').c_str()));
    SAproto empty;
    int r = 0;
    EXPECT_TRUE(Frame(empty, 4096, &r).empty());
    EXPECT_EQ(-1, r);
    EXPECT_TRUE(Frame(m, 32, &r).empty());
    EXPECT_EQ(-1, r);
}

TEST(SAproto, WholeAndSegmentedFramesRoundTrip) {
    // A segment of 4096 bytes carries 4081 data bytes; the rows at 8161 to 8163
    // leave the last segment one byte short of full, exactly full, and one over.
    struct {
        // A whole frame adds five bytes, so 4091 is the most that fits in 4096. One byte more
        // forces segments, each with 15 bytes of overhead: three of type and length, ten of
        // header, two of CRC.
        size_t size;
        std::vector<size_t> parts; // data bytes per frame
        std::string numbers;       // each frame's segment number, "W" for a whole frame
    } cases[] = {
        {4091, {4091}, "W"},
        {4092, {4081, 11}, "10"},
        {5000, {4081, 919}, "10"},
        {9000, {4081, 4081, 838}, "120"},
        {4081 + 4080, {4081, 4080}, "10"},
        {4081 + 4081, {4081, 4081}, "10"},
        {4081 + 4082, {4081, 4081, 1}, "120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        SAproto m;
        Fill(m, c.size);
        ASSERT_EQ(c.size, m.Length());
        m.ResetSegments();
        SAproto got;
        std::vector<size_t> parts;
        std::string numbers;
        // The bound ends the loop even if Build never reports a last frame.
        for (size_t k = 0; k < 10; k++) {
            int built = 0;
            Bytes f = Frame(m, 4096, &built);
            ASSERT_GE(built, 0);
            ASSERT_GE(f.size(), 5u);
            ASSERT_LE(f.size(), 4096u);
            if (f[0] == 2) {
                parts.push_back(f.size() - 5);
                numbers += 'W';
            } else {
                ASSERT_GE(f.size(), 15u);
                numbers += (char)f[12];
                ASSERT_EQ(1, f[0]);
                // Header of ten bytes: 08 00, 01 01 00 "1", 02 01 00 and the number.
                EXPECT_EQ((Bytes{8, 0, 1, 1, 0, '1', 2, 1, 0}), Bytes(f.begin() + 3, f.begin() + 12));
                // Build returns the segment's own number while more follow and 0 for the last,
                // which also carries "0" on the wire.
                EXPECT_EQ(built == 0 ? '0' : (char)('0' + built), (char)f[12]);
                parts.push_back(f.size() - 15);
            }
            // Parse gives the same code as Build for each frame while got gathers the data.
            EXPECT_EQ(built, got.Parse(f.data(), f.size()));
            if (built == 0) break;
        }
        EXPECT_EQ(c.parts, parts);
        EXPECT_EQ(c.numbers, numbers);
        ASSERT_EQ(m.Length(), got.Length());
        EXPECT_EQ(Bytes(m.Data(), m.Data() + m.Length()), Bytes(got.Data(), got.Data() + got.Length()));
        EXPECT_EQ(m.GetFieldCount(), got.GetFieldCount());
    }
    // Segment numbers of two digits: a longer header, and the last one is "0".
    SAproto m;
    // Nine segments of 4081 bytes carry 36729; numbers 10 and 11 have one header byte more and
    // carry 4080 each; the last 111 bytes go under "0". That makes 12 frames.
    Fill(m, 45000);
    SAproto got;
    int frames = 0, built = 0;
    do {
        Bytes f = Frame(m, 4096, &built);
        ASSERT_GE(built, 0);
        ASSERT_EQ(built, got.Parse(f.data(), f.size()));
        frames++;
    } while (built > 0 && frames < 20);
    EXPECT_EQ(12, frames);
    EXPECT_EQ(m.GetFieldCount(), got.GetFieldCount());
}

TEST(SAproto, CorruptAndOutOfOrderSegmentsAreRefused) {
    const Bytes block = {25, 1, 0, '1', 0, 2, 0, '5', '0'};
    // The cut falls between the two fields, tag 25 with "1" and tag 0 with "50".
    const Bytes first(block.begin(), block.begin() + 4), second(block.begin() + 4, block.end());
    struct {
        const char* what;
        std::vector<Bytes> frames;
        // The expected Parse result for each frame in turn. The frames all have a good CRC, so a
        // refusal comes from the header, the order or the joined block, and the block is judged
        // only when segment "0" completes it.
        std::vector<int> results;
    } cases[] = {
        {"in order", {Segment("1", first), Segment("0", second)}, {1, 0}},
        {"2 without 1", {Segment("2", second)}, {-1}},
        {"0 without 1", {Segment("0", second)}, {-1}},
        {"1 then 3", {Segment("1", first), Segment("3", second)}, {1, -1}},
        {"whole block not well formed", {Segment("1", first), Segment("0", Bytes(second.begin(), second.end() - 1))}, {1, -1}},
        {"header longer than the frame", {Wrap(1, {40, 0, 1, 1, 0, '1', 2, 1, 0, '1'})}, {-1}},
        {"sub-tag 3", {Wrap(1, {8, 0, 3, 1, 0, '1', 2, 1, 0, '1', 25, 1, 0, '1'})}, {-1}},
        {"number of eight digits", {Wrap(1, {15, 0, 1, 1, 0, '1', 2, 8, 0, '0', '0', '0', '0', '0', '0', '0', '1'})}, {-1}},
        {"no number", {Wrap(1, {4, 0, 1, 1, 0, '1', 25, 1, 0, '1'})}, {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SAproto m;
        for (size_t i = 0; i < c.frames.size(); i++)
            EXPECT_EQ(c.results[i], m.Parse(c.frames[i].data(), c.frames[i].size())) << "frame " << i;
    }
    SAproto m;
    // Data and size come from two equal temporaries, both alive until the Parse call ends.
    ASSERT_EQ(1, m.Parse(Segment("1", first).data(), Segment("1", first).size()));
    Bytes last = Segment("0", second);
    ASSERT_EQ(0, m.Parse(last.data(), last.size()));
    EXPECT_EQ(2, m.GetFieldCount());
    EXPECT_EQ(50, m.GetFieldInt(0));
}

} // namespace
