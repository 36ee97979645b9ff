// Keypad driver: records fed through the terminal root's keypad FIFO under a
// settable clock.
#include "keypad.h"
#include "input_feed.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tsupport::keys;

class Keypad : public ::testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("gxkeypad");
        osal::SetClockMode(osal::ClockMode::Manual, 50000);
        feed.reset(new tsupport::InputFeed("/dev/keypad"));
        ASSERT_TRUE(feed->ok());
        ASSERT_NE(gxKeyboard::Init(), nullptr);
    }
    void TearDown() override {
        gxKeyboard::Done();
        feed.reset();
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    std::vector<int> drain() {
        std::vector<int> keys;
        while (unsigned char k = gxKeyboard::GetKey()) keys.push_back(k);
        return keys;
    }
    std::string root;
    std::unique_ptr<tsupport::InputFeed> feed;
};

TEST_F(Keypad, MapsLinuxCodesToTerminalCodes) {
    struct { uint16_t linux; int terminal; } cases[] = {
        {kKey1, '1'}, {kKey5, '5'}, {kKey9, '9'}, {kKey0, '0'}, {kBackspace, 8}, {kClear, 14}, {kEnter, 13}, {kCancel, 27},
        {kF1, 59}, {kF2, 60}, {kAlpha, 69}, {kHome, 102}, {kUp, 103}, {kDown, 108}, {kMenu, 139},
        {30 /* KEY_A */, 30},
    };
    for (auto& c : cases) {
        feed->key(c.linux);
        EXPECT_EQ(gxKeyboard::GetKey(), c.terminal) << "linux code " << c.linux;
        EXPECT_EQ(gxKeyboard::GetKey(), 0);
    }
    // A code above 255 keeps its low 8 bits.
    EXPECT_EQ(gxMapKeyCode(256 + 30), 30);
}

// A screen that reads one key only takes it out of the queue together with what
// was typed before it; what came after stays, in order. Dropping the queue leaves
// what the device still holds.
TEST_F(Keypad, TakeKeyAndDropQueued) {
    for (uint16_t k : {kKey1, kCancel, kKey2, kEnter}) feed->key(k);
    EXPECT_EQ(gxKeyboard::TakeKey(27), 1);
    EXPECT_EQ(gxKeyboard::TakeKey(27), 0);
    EXPECT_EQ(drain(), (std::vector<int>{'2', 13}));
    feed->key(kKey3);
    EXPECT_EQ(gxKeyboard::TakeKey(27), 0); // read, not taken
    feed->key(kKey4);
    gxKeyboard::DropQueued();
    EXPECT_EQ(drain(), (std::vector<int>{'4'}));
}

TEST_F(Keypad, MaskFollowsPressAndReleaseAndKeyArrivesOnRelease) {
    feed->press(kKey5);
    EXPECT_EQ(gxKeyboard::GetState(), 0x20u);
    EXPECT_EQ(gxKeyboard::IsHit(), 0);
    feed->record(1, kKey5, 2); // auto-repeat is not a key
    feed->record(0, 0, 0);
    EXPECT_EQ(gxKeyboard::GetState(), 0x20u);
    EXPECT_EQ(gxKeyboard::IsHit(), 0);
    feed->release(kKey5);
    EXPECT_EQ(gxKeyboard::GetState(), 0u);
    EXPECT_EQ(gxKeyboard::IsHit(), 1);
    EXPECT_EQ(gxKeyboard::GetKey(), 0x35);
    EXPECT_EQ(gxKeyboard::IsHit(), 0);
}

TEST_F(Keypad, MaskBitsOfEveryCode) {
    struct { int code; uint32_t bit; } cases[] = {
        {'0', 0x1}, {'1', 0x2}, {'9', 0x200}, {27, 0x400}, {13, 0x800}, {8, 0x1000}, {102, 0x2000},
        {69, 0x4000}, {60, 0x8000}, {59, 0x10000}, {103, 0x20000}, {108, 0x40000}, {139, 0x80000},
        {14, 0}, {135, 0}, {140, 0}, {'A', 0},
    };
    for (auto& c : cases) EXPECT_EQ(gxKeyboard::GetKeyMask((char)c.code), c.bit) << c.code;
    // Two keys held: both bits; the default key-block combination is Home + NumLock.
    feed->press(kHome);
    feed->press(kAlpha);
    EXPECT_EQ(gxKeyboard::GetState(), 0x6000u);
}

TEST_F(Keypad, KeysComeInReleaseOrder) {
    feed->press(kKey1);
    feed->press(kKey2);
    feed->release(kKey2);
    feed->release(kKey1);
    EXPECT_EQ(drain(), (std::vector<int>{'2', '1'}));
}

TEST_F(Keypad, LongBackspaceByHoldTime) {
    struct { uint32_t held; int key; } cases[] = {{300, 8}, {1000, 8}, {1001, 14}, {1200, 14}};
    for (auto& c : cases) {
        feed->press(kBackspace);
        gxKeyboard::GetState(); // the press is seen now
        osal::AdvanceClock(c.held);
        feed->release(kBackspace);
        EXPECT_EQ(gxKeyboard::GetKey(), c.key) << "held " << c.held;
    }
}

TEST_F(Keypad, BackspaceTimedFromWhenItsPressIsRead) {
    // Press and release both waiting when a poll comes 1.2 s later: the driver
    // times the press from when it reads it, so this is a short Backspace.
    feed->press(kBackspace);
    feed->release(kBackspace);
    osal::AdvanceClock(1200);
    EXPECT_EQ(gxKeyboard::GetKey(), 8);
}

TEST_F(Keypad, CombinationsWithHomeAndNumLock) {
    struct { uint16_t modifier, key; int expected; } cases[] = {
        {kHome, kUp, 135}, {kHome, kDown, 140}, {kHome, kKey5, '5'},
        {kAlpha, kKey1, 103}, {kAlpha, kKey2, 108}, {kAlpha, kKey3, 139}, {kAlpha, kKey4, '4'},
    };
    for (auto& c : cases) {
        feed->press(c.modifier);
        feed->key(c.key);
        feed->release(c.modifier);
        EXPECT_EQ(drain(), (std::vector<int>{c.expected, gxMapKeyCode(c.modifier)})) << c.modifier << "+" << c.key;
    }
    // Releasing the modifier first ends the combination.
    feed->press(kHome);
    feed->press(kUp);
    feed->release(kHome);
    feed->release(kUp);
    EXPECT_EQ(drain(), (std::vector<int>{102, 103}));
}

TEST_F(Keypad, FullQueueKeepsTheLast256) {
    const int total = 300;
    for (int i = 0; i < total; i++) feed->key((uint16_t)(kKey1 + i % 9));
    std::vector<int> keys = drain();
    ASSERT_EQ(keys.size(), 256u);
    for (size_t j = 0; j < keys.size(); j++) {
        int i = (int)j + total - 256;
        EXPECT_EQ(keys[j], '1' + i % 9) << j;
    }
}

TEST_F(Keypad, FlushDropsQueuedKeysAndThePendingBackspace) {
    feed->key(kKey1);
    feed->key(kKey2);
    EXPECT_EQ(gxKeyboard::IsHit(), 1);
    feed->press(kBackspace);
    gxKeyboard::GetState();
    gxKeyboard::Flush();
    EXPECT_EQ(gxKeyboard::GetKey(), 0);
    osal::AdvanceClock(2000);
    feed->release(kBackspace);
    EXPECT_EQ(gxKeyboard::GetKey(), 8); // press time was cleared
}

TEST(KeypadWithoutDevice, AnswersNothing) {
    std::string root = osal::MakeTerminalRoot("gxkeypad-none");
    EXPECT_EQ(gxKeyboard::IsHit(), 0); // no driver at all
    EXPECT_EQ(gxKeyboard::GetKey(), 0);
    EXPECT_EQ(gxKeyboard::GetState(), 0u);
    EXPECT_EQ(gxKeyboard::GetKeyMask('1'), 0u);
    gxKeyboard::Flush();
    ASSERT_EQ(OsUnlink("/dev/keypad"), 0);
    gxKeyboard* kb = gxKeyboard::Init();
    ASSERT_NE(kb, nullptr);
    EXPECT_FALSE(static_cast<gxPaxProlinKeyboard*>(kb)->isOpen());
    EXPECT_EQ(gxKeyboard::IsHit(), 0);
    EXPECT_EQ(gxKeyboard::GetKey(), 0);
    EXPECT_EQ(gxKeyboard::GetState(), 0u);
    gxKeyboard::Done();
    EXPECT_EQ(gxKeyboard::handle, nullptr);
    osal::RemoveTerminalRoot(root);
}

} // namespace
