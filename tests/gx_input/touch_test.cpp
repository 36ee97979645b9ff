// Touch driver: records fed through the terminal root's touch FIFO under a
// settable clock; coordinate mappings; sign points; the kinetic scroll step.
#include "gxui.h"
#include "input_feed.h"
#include "touch.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Screen {
    int width = 240, height = 320;
    const char* touchscreen = "1"; // raw coordinates
    const char* rotate = nullptr;
};

class Touch : public ::testing::Test {
protected:
    void start(const Screen& s) {
        root = osal::MakeTerminalRoot("gxtouch");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        ASSERT_EQ(osal::MakeFramebuffer(s.width, s.height), 0);
        if (s.touchscreen) OsRegSetValue("ro.fac.touchscreen", s.touchscreen);
        if (s.rotate) OsRegSetValue("ro.fac.lcd.rotate", s.rotate);
        ASSERT_NE(gxUI::Init(GX_UI_DIRECT), nullptr);
        feed.reset(new tsupport::InputFeed("/dev/tp"));
        ASSERT_TRUE(feed->ok());
        ASSERT_NE(gxTouchPad::Init(), nullptr);
    }
    void TearDown() override {
        gxTouchPad::Done();
        gxUI::Done();
        feed.reset();
        osal::SetClockMode(osal::ClockMode::Real);
        if (!root.empty()) osal::RemoveTerminalRoot(root);
    }
    // One poll: 1 and the point, or 0.
    int poll(int& px, int& py) {
        px = py = -7;
        return gxTouchPad::GetState(&px, &py);
    }
    std::string root;
    std::unique_ptr<tsupport::InputFeed> feed;
};

TEST_F(Touch, RawMappingReportsThePointWhileHeld) {
    start(Screen());
    EXPECT_EQ(gxTouchPad::IsPresent(), 1);
    EXPECT_EQ(gxTouchPad::GetAccelStep(), 6);
    int x, y;
    EXPECT_EQ(poll(x, y), 0);
    EXPECT_EQ(x, -7); // untouched without a touch
    feed->touchDown(100, 200);
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
    // A bare report repeats the pending point; a move replaces it.
    osal::AdvanceClock(100);
    feed->record(0, 0, 0);
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(x, 100);
    feed->touchMove(110, 190);
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(x, 110);
    EXPECT_EQ(y, 190);
    // Null arguments are allowed.
    EXPECT_EQ(gxTouchPad::GetState(nullptr, nullptr), 1);
}

TEST_F(Touch, RotatedRawMapping) {
    Screen s;
    s.rotate = "90"; // 240 x 320 device: logical 320 x 240
    start(s);
    ASSERT_EQ(gxUI::GetHeight(), 240);
    int x, y;
    feed->touchDown(10, 50);
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 240 - 1 - 10);
}

TEST_F(Touch, CalibratedResistiveMapping) {
    Screen s;
    s.touchscreen = "resistive-4wire";
    start(s);
    const int W = 240, H = 320;
    struct { int absX, absY, x, y; } cases[] = {
        {139, 279, 0, H - 1},         // below both calibrated ranges
        {140, 280, 0, H - 1},         // the first calibrated values
        {3900, 3850, W - 1, 0},       // at the far ends
        {5000, 4095, W - 1, 0},
        {1080, 2065, 120, 319 - 80},  // (1080-140)*320/3760 = 80; (2065-280)*240/3570 = 120
        {3899, 3849, 239 - 0, 319 - 319}, // just inside: truncated quotients
    };
    for (auto& c : cases) {
        int x, y;
        feed->touchDown(c.absX, c.absY);
        ASSERT_EQ(poll(x, y), 1);
        EXPECT_EQ(x, c.x) << c.absX << "," << c.absY;
        EXPECT_EQ(y, c.y) << c.absX << "," << c.absY;
        feed->touchUp();
        osal::AdvanceClock(500);
        poll(x, y);
        osal::AdvanceClock(500);
        poll(x, y);
    }
}

TEST_F(Touch, TouchTypeFromTheProperty) {
    // Missing or non-numeric: calibrated (ABS_Y 280 -> x 0); a number: raw (x = ABS_X).
    struct { const char* value; int expectedX; } cases[] = {{nullptr, 0}, {"capacitive", 0}, {"2", 1000}};
    for (auto& c : cases) {
        Screen s;
        s.touchscreen = c.value;
        start(s);
        int x, y;
        feed->touchDown(1000, 280);
        EXPECT_EQ(poll(x, y), 1);
        EXPECT_EQ(x, c.expectedX) << (c.value ? c.value : "(none)");
        TearDown();
        root.clear();
    }
}

TEST_F(Touch, ReleaseInTheNextPollIsReportedOnceMore) {
    start(Screen());
    int x, y;
    feed->touchDown(30, 40);
    EXPECT_EQ(poll(x, y), 1);
    osal::AdvanceClock(100);
    feed->touchUp();
    EXPECT_EQ(poll(x, y), 1); // the poll in which the release arrives
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    osal::AdvanceClock(100);
    EXPECT_EQ(poll(x, y), 0);
}

TEST_F(Touch, LateReleaseAfter399MsIsNotReported) {
    start(Screen());
    int x, y;
    feed->touchDown(30, 40);
    EXPECT_EQ(poll(x, y), 1);
    osal::AdvanceClock(399);
    feed->touchUp();
    EXPECT_EQ(poll(x, y), 1);
    feed->touchDown(30, 40);
    EXPECT_EQ(poll(x, y), 1);
    osal::AdvanceClock(400);
    feed->touchUp();
    EXPECT_EQ(poll(x, y), 0);
}

TEST_F(Touch, TapsWithinOnePollAreEachReported) {
    // A quick tap whose press and release land between two polls, and a burst of
    // taps 100 ms apart read at once (a slow redraw): each is a touch at its own
    // point in one poll and a release in the next, in order.
    start(Screen());
    int x, y;
    osal::AdvanceClock(1000);
    EXPECT_EQ(poll(x, y), 0);
    feed->touchDown(30, 40);
    feed->touchUp();
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(poll(x, y), 0);
    for (int i = 0; i < 7; ++i) {
        feed->touchDown(10 + 20 * i, 200);
        osal::AdvanceClock(50);
        feed->touchUp();
        osal::AdvanceClock(50);
    }
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(poll(x, y), 1) << i;
        EXPECT_EQ(x, 10 + 20 * i) << i;
        EXPECT_EQ(poll(x, y), 0) << i;
    }
    EXPECT_EQ(poll(x, y), 0);
}

TEST_F(Touch, StillFingerIsDroppedAfter400MsWithoutRecords) {
    start(Screen());
    int x, y;
    feed->touchDown(30, 40);
    EXPECT_EQ(poll(x, y), 1);
    osal::AdvanceClock(400);
    EXPECT_EQ(poll(x, y), 1); // 400 ms: still held
    osal::AdvanceClock(1);
    EXPECT_EQ(poll(x, y), 1); // this poll still reports it and drops it
    EXPECT_EQ(poll(x, y), 0);
}

TEST_F(Touch, SignModeStoresAtMost64PointsPerPoll) {
    start(Screen());
    gxTouchPad::SetSignMode(1);
    EXPECT_EQ(gxTouchPad::signMode, 1);
    feed->record(1, 330, 1);
    for (int i = 0; i < 70; i++) feed->touchMove(i, 100 + i);
    int x, y;
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(x, 69); // the last point is still reported
    EXPECT_EQ(gxTouchPad::GetPointsCount(), 64);
    unsigned short px, py;
    EXPECT_EQ(gxTouchPad::GetPoint(63, &px, &py), 1);
    EXPECT_EQ(px, 63);
    EXPECT_EQ(py, 163);
    EXPECT_EQ(gxTouchPad::GetPoint(64, &px, &py), 0);
    // The next poll starts a new batch.
    EXPECT_EQ(poll(x, y), 1);
    EXPECT_EQ(gxTouchPad::GetPointsCount(), 0);
    // Without sign mode nothing is collected; flush switches it off.
    gxTouchPad::Flush();
    EXPECT_EQ(gxTouchPad::signMode, 0);
    feed->touchMove(5, 5);
    poll(x, y);
    EXPECT_EQ(gxTouchPad::GetPointsCount(), 0);
}

TEST_F(Touch, FlushForgetsTheTouch) {
    start(Screen());
    int x, y;
    feed->touchDown(30, 40);
    gxTouchPad::Flush();
    EXPECT_EQ(poll(x, y), 0);
}

TEST(TouchWithoutDevice, AnswersNothing) {
    EXPECT_EQ(gxTouchPad::GetState(nullptr, nullptr), 0);
    unsigned short px;
    EXPECT_EQ(gxTouchPad::GetPoint(0, &px, &px), 0);
    gxTouchPad::Flush();
    gxTouchPad::SetSignMode(1);
    std::string root = osal::MakeTerminalRoot("gxtouch-none");
    ASSERT_EQ(OsUnlink("/dev/tp"), 0);
    ASSERT_NE(gxTouchPad::Init(), nullptr);
    EXPECT_EQ(gxTouchPad::IsPresent(), 0);
    int x = -7;
    EXPECT_EQ(gxTouchPad::GetState(&x, &x), 0);
    EXPECT_EQ(x, -7);
    gxTouchPad::Done();
    EXPECT_EQ(gxTouchPad::handle, nullptr);
    osal::RemoveTerminalRoot(root);
}

// ------------------------------------------------------------------ CorrectMotion

struct Motion {
    unsigned short pos;
    short speed;
    unsigned short count;
};

// Gestures as the UI loop reports them: a direction bit, with "moved" (0x10) when
// the finger crept first, all four directions with 0x80 when it turned back.
TEST(SwipeDirection, OnlyTheBitsOfTheAxisDecide) {
    const struct {
        uint8_t gesture;
        bool vertical;
        int direction;
    } cases[] = {
        {0x04, true, 1},  {0x14, true, 1},  {0x18, true, -1}, {0x05, true, 1},  {0x10, true, 0},
        {0x8F, true, 0},  {0x20, true, 0},  {0x01, false, 1}, {0x12, false, -1}, {0x8F, false, 0},
        {0x04, false, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(gxSwipeDirection(c.gesture, c.vertical), c.direction) << std::hex << (int)c.gesture << c.vertical;
}

TEST(CorrectMotion, NothingToDo) {
    gxTouchPad::accelStep = 6;
    struct { short delta, limit; Motion m; } cases[] = {
        {0, 100, {10, 0, 0}}, {1, 0, {0, 0, 0}}, {1, -5, {0, 1, 0}}, {-1, 0, {3, -2, 1}},
    };
    for (auto& c : cases) {
        Motion m = c.m;
        EXPECT_EQ(gxTouchPad::CorrectMotion(c.delta, c.limit, m.pos, m.speed, m.count), 0);
        EXPECT_EQ(m.pos, c.m.pos);
        EXPECT_EQ(m.speed, c.m.speed);
        EXPECT_EQ(m.count, c.m.count);
    }
}

TEST(CorrectMotion, AcceleratesEveryAStepsUpTo4) {
    gxTouchPad::accelStep = 6;
    Motion m{0, 0, 0};
    EXPECT_EQ(gxTouchPad::CorrectMotion(1, 1000, m.pos, m.speed, m.count), 2);
    EXPECT_EQ(m.pos, 1);
    EXPECT_EQ(m.speed, 1);
    for (int i = 0; i < 6; i++) gxTouchPad::CorrectMotion(1, 1000, m.pos, m.speed, m.count);
    EXPECT_EQ(m.speed, 2);
    EXPECT_EQ(m.pos, 8); // six steps of 1, then one of 2
    for (int i = 0; i < 6; i++) gxTouchPad::CorrectMotion(1, 1000, m.pos, m.speed, m.count);
    EXPECT_EQ(m.speed, 4);
    for (int i = 0; i < 20; i++) gxTouchPad::CorrectMotion(1, 1000, m.pos, m.speed, m.count);
    EXPECT_EQ(m.speed, 4); // never beyond 4
    // A move against the direction halves the speed step by step to a stop.
    gxTouchPad::CorrectMotion(-1, 1000, m.pos, m.speed, m.count);
    EXPECT_EQ(m.speed, 2);
}

TEST(CorrectMotion, TraceBrakesNearTheEndAndStopsExactlyThere) {
    gxTouchPad::accelStep = 6;
    Motion m{0, 0, 0};
    std::vector<int> trace;
    for (int i = 0; i < 60 && (i == 0 || m.speed != 0); i++) {
        gxTouchPad::CorrectMotion(1, 60, m.pos, m.speed, m.count);
        trace.push_back(m.pos);
    }
    // 1..6 at speed 1, six steps of 2, then 4s while 3A = 18 or more remain, 2s
    // while A = 6 or more remain, 1s, and a stop exactly at the limit.
    std::vector<int> expected = {1,  2,  3,  4,  5,  6,  8,  10, 12, 14, 16, 18, 22, 26,
                                 30, 34, 38, 42, 46, 48, 50, 52, 54, 56, 57, 58, 59, 60};
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(m.speed, 0);
    EXPECT_EQ(m.pos, 60);
}

TEST(CorrectMotion, UpwardFromOneWithSpeedMinus2StopsAtZero) {
    gxTouchPad::accelStep = 6;
    Motion m{1, -2, 3};
    EXPECT_EQ(gxTouchPad::CorrectMotion(-1, 100, m.pos, m.speed, m.count), 2);
    EXPECT_EQ(m.pos, 0);
    EXPECT_EQ(m.speed, 0);
    EXPECT_EQ(m.count, 0);
}

} // namespace
