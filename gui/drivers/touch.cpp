// Touch-screen driver over the terminal's "/dev/tp" input device.
#include "touch.h"

#include "gxui.h"
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const uint16_t EV_SYN_TYPE = 0, EV_KEY_TYPE = 1, EV_ABS_TYPE = 3;
const uint16_t BTN_TOUCH_CODE = 330, ABS_X_CODE = 0, ABS_Y_CODE = 1;

// A release arriving this soon after the previous batch still reports the touch once.
const uint32_t LATE_RELEASE_MS = 399;
// No records for longer than this: the finger is taken as lifted.
const uint32_t TOUCH_DROP_MS = 400;

// Coordinates received since the last touch key record. Process-wide: only the UI
// thread polls the driver.
uint8_t pendingFlag = 0;
// The two axes arrive as separate records, so each is parked here until a report record turns the
// pair into a touch.
int32_t pendingX = 0, pendingY = 0;

// Leaves the property text in buf for the caller, which may need more than the number. A failed
// read or text without leading digits yields 0.
int propertyInt(const char* key, char* buf) {
    buf[0] = '\0';
    if (OsRegGetValue(key, buf) < 0) buf[0] = '\0';
    return atoi(buf);
}

} // namespace

// With vertical set, 0x04 gives 1 and 0x08 gives -1. Both bits together, 0x0C, match neither value
// and give 0; bits of the other axis are masked off first.
int gxSwipeDirection(uint8_t gesture, bool vertical) {
    const uint8_t forward = vertical ? 0x04 : 0x01, backward = vertical ? 0x08 : 0x02; // up, down / left, right
    const uint8_t bits = gesture & (forward | backward);
    return bits == forward ? 1 : bits == backward ? -1 : 0;
}

gxTouchPad* gxTouchPad::handle = nullptr;
uint16_t gxTouchPad::presence = 0;
uint8_t gxTouchPad::signMode = 0;
uint16_t gxTouchPad::pointsCount = 0;
uint16_t gxTouchPad::accelStep = 3;

gxTouchPad* gxTouchPad::Init() {
    // The old driver must go before the new one is built: its destructor clears presence, signMode
    // and pointsCount, which the new constructor sets.
    delete handle; // a second Init replaces the driver instead of leaking it
    handle = nullptr;
    presence = 0;
    handle = new gxPaxProlinTouchPad();
    return handle;
}

void gxTouchPad::Done() {
    delete handle;
    handle = nullptr;
    presence = 0;
}

int gxTouchPad::GetState(int* x, int* y) { return handle ? handle->getState(x, y) : 0; }
int gxTouchPad::GetPoint(unsigned short i, unsigned short* x, unsigned short* y) {
    return handle ? handle->getPoint(i, x, y) : 0;
}
void gxTouchPad::Flush() {
    if (handle) handle->flush();
}
void gxTouchPad::SetSignMode(unsigned char on) {
    if (handle) handle->setSignMode(on);
}

// The caller keeps pos, speed and count between calls. Speed runs through 1, 2 and 4 pixels per
// call, doubling after accelStep calls while delta keeps its direction. With accelStep 6, a start
// from 0 makes six steps of 1, then six of 2, then steps of 4.
int gxTouchPad::CorrectMotion(short delta, short limit, unsigned short& pos, short& speed, unsigned short& count) {
    if (limit <= 0 || (delta == 0 && speed == 0)) return 0;
    const int A = accelStep;
    if (speed == 0) {
        speed = delta > 0 ? 1 : -1;
        count = 0;
    }
    const int p = pos;
    // The order of the tests matters: the ends come first, then braking near an end, then the
    // changes driven by delta. At limit 200 and step 6, a speed of 4 falls to 2 once fewer than 18
    // pixels remain, and 2 falls to 1 below 6.
    if (speed < 0 && p < -speed) {
        speed = 0, count = 0, pos = 0;
    } else if (speed > 0 && p + speed >= limit) {
        speed = 0, count = 0, pos = (unsigned short)limit;
    } else if (speed > 1 && limit - p < A) {
        speed = 1, count = 0;
    } else if (speed > 2 && limit - p < 3 * A) {
        speed = 2, count = 0;
    } else if (speed < -1 && p < A) {
        speed = -1, count = 0;
    } else if (speed < -2 && p < 3 * A) {
        speed = -2, count = 0;
    } else if (speed == 4) {
        // At top speed there is no further doubling, and the scroll drops to 2 as soon as delta
        // stops pointing the same way, without waiting for count.
        if (delta <= 0) speed = 2, count = 0;
    } else if (speed == -4) {
        if (delta >= 0) speed = -2, count = 0;
    } else if (count >= A) {
        if (speed > 0)
            speed = delta > 0 ? (short)(speed * 2) : (short)(speed == 2 ? 1 : 0);
        else
            speed = delta < 0 ? (short)(speed * 2) : (short)(speed == -2 ? -1 : 0);
        count = 0;
    }
    if (speed != 0) {
        pos = (unsigned short)(pos + speed);
        count++;
    }
    return 2;
}

// ------------------------------------------------------------------ driver

gxPaxProlinTouchPad::gxPaxProlinTouchPad()
    : lastX(0), lastY(0), touched(0), lastBatchTime(0), device(-1), rotation(0), touchType(0) {
    memset(signX, 0, sizeof signX);
    memset(signY, 0, sizeof signY);
    // Replaces the initial 3 for CorrectMotion, even when the device cannot be opened.
    accelStep = 6;
    // Room for any property value, not only the 64 bytes a terminal value needs.
    char buf[OS_PROP_VALUE_MAX + 1];
    rotation = (int16_t)propertyInt("ro.fac.lcd.rotate", buf);
    device = OsOpen("/dev/tp", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (device >= 0) {
        presence = 1;
        int value = propertyInt("ro.fac.touchscreen", buf);
        // A numeric value selects raw coordinates unless it is 0. The text "resistive" and a
        // property that could not be read both end up as 0, the calibrated panel.
        touchType = strncmp(buf, "resistive", 9) == 0 ? 0 : (int16_t)value;
    }
    pointsCount = 0;
    signMode = 0;
}

gxPaxProlinTouchPad::~gxPaxProlinTouchPad() {
    if (device >= 0) close(device);
    device = -1;
    pointsCount = 0;
    signMode = 0;
    presence = 0;
}

// On the resistive panel with H = 320, a raw value of 2020 gives 319 - 1880 * 320 / 3760 = 159.
// Readings outside the calibrated range stick to the screen edge, so the result stays within
// 0..H-1 and 0..W-1.
void gxPaxProlinTouchPad::mapAxis(unsigned code, int v) {
    const int W = gxUI::GetWidth(), H = gxUI::GetHeight();
    pendingFlag = 1;
    if (touchType == 0) {
        // Resistive panel: fixed calibration, axes swapped, y reversed.
        if (code == ABS_X_CODE)
            pendingY = v <= 139 ? H - 1 : v >= 3900 ? 0 : (H - 1) - (v - 140) * H / 3760;
        else
            pendingX = v <= 279 ? 0 : v >= 3850 ? W - 1 : (v - 280) * W / 3570;
    } else if (rotation == 90) {
        if (code == ABS_X_CODE)
            pendingY = H - 1 - v;
        else
            pendingX = v;
    } else {
        if (code == ABS_X_CODE)
            pendingX = v;
        else
            pendingY = v;
    }
}

int gxPaxProlinTouchPad::getState(int* x, int* y) {
    // Signature points last for one poll only, so they must be fetched with getPoint before the
    // next call.
    pointsCount = 0;
    if (device < 0) return 0;
    const uint32_t now = OsGetTickCount();
    bool anyRead = false, pressInBatch = false;
    int32_t lateX = 0, lateY = 0;
    OsInputEvent ev;
    while (read(device, &ev, sizeof ev) == (ssize_t)sizeof ev) {
        anyRead = true;
        if (ev.type == EV_KEY_TYPE) {
            if (ev.code != BTN_TOUCH_CODE) continue;
            // A press and release in the same read would leave no touch to see after the loop, so
            // the position is queued. Press, x 100, y 50, report, release on an unrotated raw
            // panel queues (100, 50); this poll returns it and the next returns 0.
            if (ev.value == 0 && pressInBatch && touched) {
                if (tapCount < TAP_QUEUE) {
                    tapX[tapCount] = lastX;
                    tapY[tapCount] = lastY;
                    ++tapCount;
                }
            } else if (ev.value == 0 && (uint32_t)(now - lastBatchTime) <= LATE_RELEASE_MS) {
                lateX = lastX;
                lateY = lastY;
            }
            // This runs for a press as well as a release: each contact starts without coordinates,
            // and a report record counts only after a new axis value has set pendingFlag.
            touched = 0;
            pressInBatch = false;
            lastX = lastY = 0;
            pendingFlag = 0;
            pendingX = pendingY = 0;
        } else if (ev.type == EV_ABS_TYPE) {
            if (ev.code == ABS_X_CODE || ev.code == ABS_Y_CODE) mapAxis(ev.code, ev.value);
        } else if (ev.type == EV_SYN_TYPE && pendingFlag) {
            // The pending point stays, so a bare report repeats it.
            if (!touched) pressInBatch = true;
            touched = 1;
            lastX = pendingX;
            lastY = pendingY;
            if (signMode && pointsCount < MAX_SIGN_POINTS) {
                signX[pointsCount] = (uint16_t)pendingX;
                signY[pointsCount] = (uint16_t)pendingY;
                pointsCount++;
            }
        }
    }
    int result = 0;
    int32_t rx = 0, ry = 0;
    if (touched) {
        rx = lastX, ry = lastY, result = 1;
    }
    if (anyRead) {
        if (result == 0 && (lateX != 0 || lateY != 0)) {
            rx = lateX, ry = lateY, result = 1;
        }
        // Updated only after the loop, so the late-release test above measures the time since the
        // previous batch, not since this one.
        lastBatchTime = now;
    } else if ((uint32_t)(now - lastBatchTime) > TOUCH_DROP_MS) {
        lastX = lastY = 0;
        touched = 0;
        lastBatchTime = 0;
    }
    // Queued taps: a touch in one poll, a release in the next.
    if (!touched) {
        // The release is delivered before the next queued tap, so two quick taps read as 1, 0, 1,
        // 0 rather than one long touch. The queue waits while a finger is really down.
        if (releaseDue) {
            releaseDue = 0;
            result = 0;
        } else if (tapCount > 0) {
            rx = tapX[0], ry = tapY[0], result = 1;
            for (int i = 1; i < tapCount; ++i) tapX[i - 1] = tapX[i], tapY[i - 1] = tapY[i];
            --tapCount;
            releaseDue = 1;
        }
    }
    // The coordinates are written only when a touch is reported; otherwise the caller's values
    // stay untouched. Either pointer may be null.
    if (result) {
        if (x) *x = rx;
        if (y) *y = ry;
    }
    return result;
}

void gxPaxProlinTouchPad::flush() {
    int sx, sy;
    // Drains the waiting device records first, so that old ones cannot bring a touch back after
    // the state is cleared.
    getState(&sx, &sy);
    lastX = lastY = 0;
    touched = 0;
    tapCount = 0;
    releaseDue = 0;
    lastBatchTime = 0;
    pointsCount = 0;
    // Signature mode ends here too, so it has to be switched on after a flush, not before.
    signMode = 0;
}

int gxPaxProlinTouchPad::getPoint(unsigned short i, unsigned short* x, unsigned short* y) {
    if (i >= pointsCount) return 0;
    if (x) *x = signX[i];
    if (y) *y = signY[i];
    return 1;
}

void gxPaxProlinTouchPad::setSignMode(unsigned char on) { signMode = on; }
