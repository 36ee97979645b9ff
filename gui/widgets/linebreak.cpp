#include "linebreak.h"

#include <string.h>

namespace {
bool isBreak(unsigned char c) {
    return c == ' ' || c == '!' || c == ',' || c == '-' || c == '.' || c == ';' || c == '?';
}
} // namespace

unsigned short gxBreakLine(const char* text, unsigned char lineMode, unsigned short start, unsigned short& next,
                           unsigned short maxChars) {
    if (text == nullptr || strlen(text) <= start) return 0;   // also a start beyond the text
    const unsigned char* s = (const unsigned char*)text;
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
