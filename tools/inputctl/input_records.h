// The terminal's input records as the keypad and the touch controller send them,
// shared by the tools that play those devices (inputctl, terminal-window).
#pragma once

#include "osal.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <vector>

namespace inputrec {

constexpr uint16_t EvSyn = 0, EvKey = 1, EvAbs = 3;
constexpr uint16_t BtnTouch = 330, AbsX = 0, AbsY = 1;

inline OsInputEvent Event(uint16_t type, uint16_t code, int32_t value) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    OsInputEvent e;
    e.sec = (uint32_t)tv.tv_sec;
    e.usec = (uint32_t)tv.tv_usec;
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

inline int Property(const char* key, int fallback) {
    char value[OS_PROP_VALUE_MAX] = "";
    if (OsRegGetValue(key, value) <= 0) return fallback;
    return atoi(value);
}

// The screen as the touch controller sees it: size after rotation and panel type
// (0 resistive, calibrated; otherwise screen pixels).
struct TouchMap {
    int w, h, rotate, type;
};

// From the properties of the root in TERMINAL_ROOT.
inline TouchMap ReadTouchMap() {
    TouchMap m;
    int xres = Property("host.fb.xres", 240), yres = Property("host.fb.yres", 320);
    if (xres <= 0) xres = 240;
    if (yres <= 0) yres = 320;
    m.rotate = Property("ro.fac.lcd.rotate", 0);
    m.w = m.rotate == 90 ? yres : xres;
    m.h = m.rotate == 90 ? xres : yres;
    char value[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fac.touchscreen", value);
    m.type = strncmp(value, "resistive", 9) == 0 ? 0 : atoi(value);
    return m;
}

// The ABS_X and ABS_Y values that the touch driver turns back into the pixel (x, y).
inline void ToAxes(const TouchMap& m, int x, int y, int* ax, int* ay) {
    if (m.type == 0) {
        // Calibrated panel: ABS_Y carries x over 280..3849, ABS_X carries y, inverted,
        // over 140..3899; the smallest value that maps back to the pixel.
        if (x < 0) x = 0;
        if (x >= m.w) x = m.w - 1;
        if (y < 0) y = 0;
        if (y >= m.h) y = m.h - 1;
        *ay = 280 + (x * 3570 + m.w - 1) / m.w;
        int k = m.h - 1 - y;
        *ax = 140 + (k * 3760 + m.h - 1) / m.h;
    } else if (m.rotate == 90) {
        *ax = m.h - 1 - y;
        *ay = x;
    } else {
        *ax = x;
        *ay = y;
    }
}

// A touch point's records (the axes, then the report's end).
inline std::vector<OsInputEvent> Point(int ax, int ay) {
    return {Event(EvAbs, AbsX, ax), Event(EvAbs, AbsY, ay), Event(EvSyn, 0, 0)};
}

} // namespace inputrec
