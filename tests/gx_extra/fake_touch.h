// A touch driver that hands out scripted sign-mode points.
#pragma once

#include <vector>

#include "touch.h"

// Puts itself into handle for as long as it lives and answers getPoint from a scripted list. Set
// must be used to load points, because it keeps pointsCount equal to the list's length.
struct FakeTouch : gxTouchPad {
    std::vector<std::pair<unsigned short, unsigned short>> points;

    FakeTouch() { handle = this; }
    ~FakeTouch() override {
        handle = nullptr;
        pointsCount = 0;
    }
    void Set(std::vector<std::pair<unsigned short, unsigned short>> p) {
        points = std::move(p);
        pointsCount = (uint16_t)points.size();
    }
    int getState(int*, int*) override { return 0; }
    void flush() override {}
    int getPoint(unsigned short i, unsigned short* x, unsigned short* y) override {
        // Past the end the result is 0 and neither x nor y is written.
        if (i >= points.size()) return 0;
        *x = points[i].first;
        *y = points[i].second;
        return 1;
    }
    void setSignMode(unsigned char) override {}
};
