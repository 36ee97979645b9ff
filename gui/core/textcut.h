// The toolkit's record of text it had to cut while drawing: a caption, title,
// button or line wider than its box, a word broken because it did not fit, or
// more lines than a view holds with no way to scroll; and of text that fills its
// box from edge to edge. Screens are data, so a
// look or template that does not fit its texts shows only on screen; this record
// lets a test see it. It also gives the WCAG 2 contrast ratio of two colours.
#pragma once

#include <stdint.h>

enum gxCutKind {
    GX_CUT_WIDE = 1,   // a one-line text wider than its box
    GX_CUT_WORD = 2,   // a word broken inside because the line could not hold it
    GX_CUT_LINES = 3,  // more lines than the view shows, and no scroll bar
    GX_CUT_TIGHT = 4,  // a text that fills its box from edge to edge (less than
                       // GX_TEXT_MARGIN pixels a side on average)
};

// The room a text line keeps from its box's sides, on average, so that it does not
// run into the box's frame or the screen's edge.
constexpr int GX_TEXT_MARGIN = 4;

// Records a GX_CUT_TIGHT when a line `textWidth` pixels wide leaves less than two
// margins of a box `boxWidth` wide (a line wider than the box is a cut of its own).
void gxTextTightCheck(const char* text, unsigned length, int textWidth, int boxWidth);

struct gxTextCut {
    int kind;        // gxCutKind
    char text[64];   // the start of the text concerned (CP1251), zero-terminated
    int need;        // pixels (or lines) the text needs
    int have;        // pixels (or lines) the box gives
};

// Records one cut; text may be null, length 0 means up to the zero byte.
void gxTextCutReport(int kind, const char* text, unsigned length, int need, int have);
// Number of cuts recorded since the last reset.
unsigned gxTextCutCount();
// The i-th recorded cut (the first 64 are kept); false beyond them.
bool gxTextCutGet(unsigned i, gxTextCut* out);
void gxTextCutReset();

// WCAG 2 contrast ratio (1 to 21) of two 0x00RRGGBB colours.
double gxContrastRatio(uint32_t a, uint32_t b);
