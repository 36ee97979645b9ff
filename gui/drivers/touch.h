// Touch-screen driver and the kinetic scrolling step shared by lists, menus and
// panels.
//
// The toolkit calls the static functions of gxTouchPad, which forward to the
// single driver instance (or answer 0 without one).
#pragma once

#include <stdint.h>

// Direction of a swipe along one axis, from the gesture bits of the UI loop's
// event: +1 up (vertical) or left, -1 down or right, 0 none. The loop adds its
// "moved" bit when the finger crept before it flicked, and sets all four
// directions when it turned back, so only the two bits of the axis decide.
int gxSwipeDirection(uint8_t gesture, bool vertical);

class gxTouchPad {
public:
    enum { MAX_SIGN_POINTS = 64 };

    static gxTouchPad* handle;
    static uint16_t presence;    // 1 while the touch device is open
    static uint8_t signMode;     // points are collected for a signature
    static uint16_t pointsCount; // points collected by the last poll
    static uint16_t accelStep;   // step of CorrectMotion

    virtual ~gxTouchPad() {}
    virtual int getState(int* x, int* y) = 0;
    virtual void flush() = 0;
    virtual int getPoint(unsigned short i, unsigned short* x, unsigned short* y) = 0;
    virtual void setSignMode(unsigned char on) = 0;

    // Facade over the single driver.
    static gxTouchPad* Init();
    static void Done();
    static int GetState(int* x, int* y);
    static int GetPoint(unsigned short i, unsigned short* x, unsigned short* y);
    static void Flush();
    static void SetSignMode(unsigned char on);
    static uint16_t IsPresent() { return presence; }
    static uint16_t GetPointsCount() { return pointsCount; }
    static uint16_t GetAccelStep() { return accelStep; }

    // One step of kinetic scrolling of pos within 0..limit; returns 2 when it ran,
    // 0 when there was nothing to do.
    static int CorrectMotion(short delta, short limit, unsigned short& pos, short& speed, unsigned short& count);
};

class gxPaxProlinTouchPad : public gxTouchPad {
public:
    gxPaxProlinTouchPad();
    ~gxPaxProlinTouchPad() override;

    int getState(int* x, int* y) override;
    void flush() override;
    int getPoint(unsigned short i, unsigned short* x, unsigned short* y) override;
    void setSignMode(unsigned char on) override;

private:
    void mapAxis(unsigned code, int v);

    int32_t lastX, lastY;
    uint8_t touched;
    // Taps whose press and release came in one read: each is reported as a touch
    // in one poll and a release in the next, so a quick tap is never lost.
    enum { TAP_QUEUE = 8 };
    int32_t tapX[TAP_QUEUE], tapY[TAP_QUEUE];
    uint8_t tapCount = 0;
    uint8_t releaseDue = 0;
    uint32_t lastBatchTime;
    int device;
    int16_t rotation;
    int16_t touchType; // 0: calibrated resistive panel, else raw coordinates
    uint16_t signX[MAX_SIGN_POINTS];
    uint16_t signY[MAX_SIGN_POINTS];
};
