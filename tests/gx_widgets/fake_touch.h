// A touch driver that hands out scripted sign-mode points.
#pragma once

#include <vector>

#include "touch.h"

struct FakeTouch : gxTouchPad {
    std::vector<std::pair<unsigned short, unsigned short>> points;

    // Stands in for the driver the UI manager made, until Uninstall (which must run
    // before the manager is ended: that deletes whatever driver is installed).
    void Install() {
        saved = handle;
        handle = this;
    }
    void Uninstall() {
        if (handle == this) handle = saved;
        pointsCount = 0;
    }
    ~FakeTouch() override { Uninstall(); }
    gxTouchPad* saved = nullptr;
    void Set(std::vector<std::pair<unsigned short, unsigned short>> p) {
        points = std::move(p);
        pointsCount = (uint16_t)points.size();
    }
    int getState(int*, int*) override { return 0; }
    void flush() override {}
    int getPoint(unsigned short i, unsigned short* x, unsigned short* y) override {
        if (i >= points.size()) return 0;
        *x = points[i].first;
        *y = points[i].second;
        return 1;
    }
    void setSignMode(unsigned char) override {}
};
