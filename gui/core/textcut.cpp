/*
 * Keeps a process-wide log of texts that did not fit their boxes, and computes the contrast of two
 * colours. gxTextCutReport stores entries under one mutex, gxTextTightCheck feeds it the near
 * misses, and a reader walks the indices from 0 until gxTextCutGet returns false. The count rises
 * past the 64 stored entries: after 70 reports it is 70, yet index 64 is refused.
 */
#include "textcut.h"

#include <math.h>
#include <mutex>
#include <string.h>

namespace {
const unsigned kKept = 64;
std::mutex g_lock;
unsigned g_count = 0;
gxTextCut g_cuts[kKept];

double linear(unsigned c8) {
    double c = c8 / 255.0;
    return c <= 0.03928 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}
double luminance(uint32_t rgb) {
    return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}
} // namespace

void gxTextCutReport(int kind, const char* text, unsigned length, int need, int have) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_count < kKept) {
        gxTextCut& c = g_cuts[g_count];
        c.kind = kind;
        c.need = need;
        c.have = have;
        size_t n = 0;
        if (text) {
            // A given length also bounds the scan, so such a text needs no zero byte.
            n = length ? strnlen(text, length) : strlen(text);
            if (n > sizeof c.text - 1) n = sizeof c.text - 1;
            memcpy(c.text, text, n);
        }
        c.text[n] = 0;
    }
    ++g_count;
}

void gxTextTightCheck(const char* text, unsigned length, int textWidth, int boxWidth) {
    if (!text || !*text || textWidth <= 0 || textWidth > boxWidth) return;
    // A line of 95 in a box of 100 leaves 5, under 8, and is logged as need 103, have 100.
    if (boxWidth - textWidth < 2 * GX_TEXT_MARGIN) gxTextCutReport(GX_CUT_TIGHT, text, length, textWidth + 2 * GX_TEXT_MARGIN, boxWidth);
}

unsigned gxTextCutCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_count;
}

bool gxTextCutGet(unsigned i, gxTextCut* out) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (i >= g_count || i >= kKept || !out) return false;
    *out = g_cuts[i];
    return true;
}

void gxTextCutReset() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_count = 0;
}

double gxContrastRatio(uint32_t a, uint32_t b) {
    double la = luminance(a), lb = luminance(b);
    if (la < lb) {
        double t = la;
        la = lb;
        lb = t;
    }
    return (la + 0.05) / (lb + 0.05);
}
