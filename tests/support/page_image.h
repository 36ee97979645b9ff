// Printed pages of the printer stand-in (1-bit PBM) and the test whether a page
// shows the lines of another: the same rows of dots, in order and unchanged.
#pragma once

#include "test_support.h"

#include <stdio.h>

#include <string>
#include <vector>

// A 1-bit page as rows of bytes.
struct Page {
    int width = 0, height = 0;
    std::vector<std::string> rows;
};

inline Page ReadPbm(const std::string& path) {
    Page p;
    std::string data = tsupport::ReadFile(path);
    int w, h, n = 0;
    if (sscanf(data.c_str(), "P4 %d %d%n", &w, &h, &n) != 2) return p;
    size_t at = (size_t)n + 1, stride = (size_t)(w + 7) / 8;
    if (data.size() < at + stride * h) return p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; y++) p.rows.push_back(data.substr(at + stride * y, stride));
    return p;
}

inline bool Blank(const std::string& row) { return row.find_first_not_of('\0') == std::string::npos; }

// True when the inked rows of `part` appear, in order and unchanged, in `page`.
inline bool Shows(const Page& page, const Page& part) {
    int first = -1, last = -1;
    for (int y = 0; y < part.height; y++)
        if (!Blank(part.rows[y])) {
            if (first < 0) first = y;
            last = y;
        }
    if (first < 0) return false;
    int n = last - first + 1;
    for (int y = 0; y + n <= page.height; y++) {
        int k = 0;
        while (k < n && page.rows[y + k] == part.rows[first + k]) k++;
        if (k == n) return true;
    }
    return false;
}

