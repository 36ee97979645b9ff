/*
 * Splits a caption into lines, one line per call, and reports what will not fit the space given.
 * The caller feeds next back in as start until it comes back as 0, which is how gxReportLineCuts
 * walks a whole text. Nothing is kept between calls, so the text must stay unchanged during such a
 * walk.
 */
#include "linebreak.h"

#include <string.h>

#include "textcut.h"

namespace {
bool isBreak(unsigned char c) {
    return c == ' ' || c == '!' || c == ',' || c == '-' || c == '.' || c == ';' || c == '?';
}
} // namespace

unsigned short gxBreakLine(const char* text, unsigned char lineMode, unsigned short start, unsigned short& next,
                           unsigned short maxChars) {
    if (text == nullptr || strlen(text) <= start) return 0;   // also a start beyond the text
    const unsigned char* s = (const unsigned char*)text;
    // 0 can stand for "no break yet": a break is noted only beyond start, so its index is at least
    // 1.
    unsigned brk = 0;
    for (unsigned i = start;; ++i) {
        const unsigned char c = s[i];
        long n = 0;
        if (c == 0) {
            n = (long)i - start;
            next = 0;
        } else if (c == '\n') {
            n = (long)i - start - (i > 0 && s[i - 1] == '\r' ? 1 : 0);
            next = (unsigned short)(i + 1);
            if (n < 0) n = 0;   // a line feed right after a cut at its carriage return
        } else if (isBreak(c) && lineMode == 0 && i > start) {
            brk = i;
        }
        if (n == 0 && lineMode == 0 && i - start >= maxChars) {
            if (brk != 0) {
                // With maxChars 3, "ab cd" gives length 2 and next 3, while "ab-cd" gives length 3
                // and next 3.
                next = (unsigned short)(brk + 1);
                n = s[brk] == ' ' ? (long)brk - start : (long)brk - start + 1;   // a break space is dropped
            } else {
                next = (unsigned short)i;
                n = (long)i - start;
            }
        }
        if (n > 0) return (unsigned short)n;
        if (c == 0) return 0;
    }
}

bool gxBreakCutsWord(const char* text, unsigned long next) {
    if (text == nullptr || next == 0) return false;
    const unsigned char before = (unsigned char)text[next - 1], at = (unsigned char)text[next];
    if (at == 0 || at == '\n' || at == '\r' || at == ' ') return false;
    return !(before == '\n' || before == '\r' || isBreak(before));
}

void gxReportLineCuts(const char* text, unsigned char lineMode, unsigned short maxChars, unsigned short lines) {
    if (text == nullptr || *text == 0) return;
    unsigned short start = 0, next = 0, n = 0;
    for (;;) {
        unsigned short len = gxBreakLine(text, lineMode, start, next, maxChars ? maxChars : 1);
        if (len == 0) break;
        ++n;
        // The need is reported as len + 1 because the broken word wants at least one more
        // character.
        if (lineMode == 0 && next != 0 && gxBreakCutsWord(text, next))
            gxTextCutReport(GX_CUT_WORD, text + start, len, len + 1, maxChars);
        if (len > maxChars) gxTextCutReport(GX_CUT_WIDE, text + start, len, len, maxChars);
        if (next == 0) break;
        start = next;
        // Stops after 64 lines, so the line count reported below never exceeds 64.
        if (n >= 64) break;
    }
    if (n > lines) gxTextCutReport(GX_CUT_LINES, text, 0, n, lines);
}
