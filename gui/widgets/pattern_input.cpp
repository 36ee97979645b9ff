// Pattern input and IP input.
#include "pattern_input.h"

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "gxutils.h"
#include "keypad.h"
#include "keyscheme.h"
#include "osal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Form-and-widget colour table entries of the pattern cells.
enum { CELL_FRONT = 14, CELL_BACK = 15, CELL_ACTIVE_FRONT = 16, CELL_ACTIVE_BACK = 17 };
// Twelve cells in four groups of three: the IP input relies on this when it divides the cursor by
// 3 to find the octet and prints each octet three characters wide.
const char IP_PATTERN[] = "###.###.###.###";
} // namespace

// The base class is built first, so the cell count is taken from p and not from the pattern
// member, which is still unset. A null p gives zero cells and leaves the pattern null, which the
// other methods check for.
gxPatternInput::gxPatternInput(short x, short y, unsigned short w, unsigned short h, unsigned short opts,
                               const char* p)
    : gxInput(x, y, w, h, calcLen(p), opts), fillSymbol(' '), pattern(p ? strdup(p) : nullptr) {
    // The cell colours are copied once here; drawing reads only these members, which the two
    // colour setters replace.
    patternPassiveFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, CELL_FRONT);
    patternPassiveBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, CELL_BACK);
    patternActiveFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, CELL_ACTIVE_FRONT);
    patternActiveBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, CELL_ACTIVE_BACK);
    gxPatternInput::initValue();
}

gxPatternInput::~gxPatternInput() { free(pattern); }

_GX_TypeObject gxPatternInput::GetType() { return GX_TYPE_PATTERNINPUT; }

// Counts the '#' cells, which are the places the user fills in; all other characters are fixed
// text. Null gives 0.
unsigned short gxPatternInput::calcLen(const char* p) {
    unsigned short n = 0;
    for (; p && *p; p++) n += *p == '#';
    return n;
}

// An empty pattern counts as one line, and a trailing newline adds one more.
unsigned short gxPatternInput::calcLines(const char* p) {
    if (!p) return 0;
    unsigned short n = 1;
    for (; *p; p++) n += *p == '\n';
    return n;
}

// Returns the columns of the line at pos and moves pos to the start of the next line, or to the
// terminator after the last one. '\r' takes no column: for "##\r\n#" the first call gives 2 and
// leaves pos at 4, the second gives 1 and leaves it at 5.
unsigned short gxPatternInput::calcLineLen(const char* p, unsigned short& pos) {
    unsigned short n = 0;
    if (!p) return 0;
    while (p[pos] && p[pos] != '\n') {
        if (p[pos] != '\r') n++;
        pos++;
    }
    if (p[pos] == '\n') pos++;
    return n;
}

// Turns the cursor, an index into value, into an index into pattern by counting cells. With
// "###.###.###.###" and cursor 5 the sixth '#' is wanted, which is at index 6. A cursor past the
// last cell maps to the last cell, so a full pattern still has a cursor to draw.
unsigned short gxPatternInput::getPatternCurPos() {
    if (!pattern) return 0;
    const unsigned target = cursor >= maxLen ? maxLen : (unsigned)cursor + 1;
    unsigned cell = 0;
    for (unsigned i = 0; pattern[i]; i++)
        if (pattern[i] == '#' && ++cell == target) return (unsigned short)i;
    return 0;
}

void gxPatternInput::initValue() {
    if (value) memset(value, 0, (size_t)maxLen + 1);
    cursor = 0;
    shift = 0;
}

// Stores one character at the cursor; 0 means it was refused. In numeric mode the cursor advances
// at once. Otherwise it stays on the cell, so further presses of the same key can replace the
// character until endKeyScheme moves on.
unsigned char gxPatternInput::addToValue(unsigned char c) {
    if (!value || cursor > maxLen) return 0;
    if (cursor == maxLen) {
        if (options & GX_INPUT_OVERWRITE) return 0;
        cursor = (unsigned short)(maxLen - 1); // a full pattern takes it in its last cell
    }
    value[cursor] = (char)c;
    if (numeric()) cursor++;
    return c;
}

// Steps back first, because the cursor stands after the last finished character; at 0 there is
// nothing to delete.
void gxPatternInput::delFromValue() {
    if (value && cursor > 0) {
        cursor--;
        value[cursor] = 0;
    }
}

// Finishes a multi-press character: the cursor leaves its cell only now. Numeric input has already
// advanced in addToValue, so a second step here would skip a cell.
void gxPatternInput::endKeyScheme() {
    if (pending) {
        if (!numeric() && cursor < maxLen) cursor++;
        pending = 0;
    }
    pressTime = 0;
}

// The limit can't be zero or exceed the number of cells, since each character needs a cell to be
// shown in.
void gxPatternInput::SetMaxLen(unsigned short n) {
    if (n != 0 && n <= calcLen(pattern)) gxInput::SetMaxLen(n);
}

void gxPatternInput::SetPattern(const char* p) {
    free(pattern);
    pattern = nullptr;
    if (!p) return;
    pattern = strdup(p);
    unsigned short cells = calcLen(pattern);
    // A pattern without cells keeps the previous maximum length.
    if (cells) gxInput::SetMaxLen(cells);
}

void gxPatternInput::SetPatternActiveColor(unsigned long front, unsigned long back) {
    patternActiveFront = (uint32_t)front, patternActiveBack = (uint32_t)back;
}
void gxPatternInput::SetPatternPassiveColor(unsigned long front, unsigned long back) {
    patternPassiveFront = (uint32_t)front, patternPassiveBack = (uint32_t)back;
}
void gxPatternInput::SetFillSymbol(char c) { fillSymbol = c; }

int gxPatternInput::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb || !value || !pattern || !*pattern) return 0;
    gxFont* font = fb->GetFont(fontIndex);
    if (!font) return 0;
    const int W = font->GetWidth(), H = font->GetHeight();
    const unsigned short P = getPatternCurPos();
    const bool active = IsActive() != 0;
    const unsigned long C = active ? activeFront : passiveFront;
    const uint32_t cellFront = active ? patternActiveFront : patternPassiveFront;
    const uint32_t cellBack = active ? patternActiveBack : patternPassiveBack;
    const bool isIP = GetType() == GX_TYPE_IPINPUT;
    const unsigned char j = GetJustify();
    const int lines = calcLines(pattern);

    // Text is clipped two pixels in from the left and right edges; the width test keeps the
    // unsigned width from wrapping on very narrow widgets.
    gxViewPort clip{(short)(x + 2), y, (unsigned short)(width > 4 ? width - 4 : 0), height, 0, 0};
    if (parent) parent->GetViewPort(&clip);

    // With neither vertical flag the whole block is centred: height 40 with two lines of 10 starts
    // at 10.
    int V = !(j & (GX_JUSTIFY_TOP | GX_JUSTIFY_BOTTOM)) ? (height - H * lines) / 2
            : (j & GX_JUSTIFY_BOTTOM)                     ? height - H * lines
                                                          : 0;
    int X = 0;
    unsigned short pos = 0;
    // Counts cells across all lines, so it indexes value directly whatever fixed text or line
    // breaks lie between.
    int cell = 0;
    while (true) {
        const unsigned short s = pos;
        const int L = calcLineLen(pattern, pos);
        if (L > 0) {
            if (!(j & (GX_JUSTIFY_LEFT | GX_JUSTIFY_RIGHT)))
                X = (width - 4 - L * W) / 2;
            else if (j & GX_JUSTIFY_RIGHT)
                X = width - L * W - 4;
            // Column of the cursor cell within this line, when it lies here.
            int pc = -1;
            for (unsigned i = s, col = 0; pattern[i] && pattern[i] != '\n'; i++) {
                if (i == P) pc = (int)col;
                if (pattern[i] != '\r') col++;
            }
            // Slides a line that is too long until the cursor cell is visible. With width 44, W 8,
            // X 0 and the cursor in column 10, the cell would start at 80, past the limit of 32; X
            // becomes -48 and the cell ends exactly at the clip edge.
            if (pc >= 0) {
                if (X + pc * W < 0)
                    X = -pc * W;
                else if (X + pc * W > width - 4 - W)
                    X = width - W * (pc + 1) - 4;
            }
            int col = 0;
            for (unsigned i = s; pattern[i] && pattern[i] != '\n'; i++) {
                const char ch = pattern[i];
                if (ch == '\r') continue;
                const short cx = (short)(x + X + W * col + 2), cy = (short)(y + V);
                if (ch != '#') {
                    font->DrawString(fb, &clip, &ch, 1, 0, 0, cx, cy, (unsigned short)W, (unsigned short)H, C);
                } else {
                    if (!(options & GX_INPUT_NO_CELL_FILL))
                        fb->Fill(&clip, cx, cy, (unsigned short)W, (unsigned short)H, cellBack, 0);
                    char shown;
                    // The IP text is shown in full whatever the cursor, because its cursor marks
                    // an octet and not the end of the typed text.
                    if (isIP) {
                        shown = value[cell];
                    } else if (cell >= cursor) {
                        shown = fillSymbol;
                        // The character still being chosen by repeated presses is previewed in the
                        // cursor cell.
                        if (cell == cursor && !numeric() && pending)
                            shown = (char)gxKeyScheme::getKeySymbol(keySchemeIndex, pending, pressCount);
                    } else {
                        shown = value[cell];
                        // In hidden mode the digit just typed stays readable for a moment. It is
                        // the cell before the cursor, as numeric input has already advanced. The
                        // unsigned difference stays right when the tick counter wraps.
                        const bool justTyped = cell + 1 == cursor && numeric() && pending && pressTime != 0 &&
                                               (uint32_t)(OsGetTickCount() - pressTime) < GX_MULTITAP_MS;
                        if ((options & GX_INPUT_HIDDEN) && !justTyped) shown = hideSymbol;
                    }
                    // An empty cell holds 0 and shows only its background.
                    if (shown)
                        font->DrawString(fb, &clip, &shown, 1, 0, 0, cx, cy, (unsigned short)W, (unsigned short)H,
                                         cellFront);
                    cell++;
                }
                col++;
            }
            if (active && pc >= 0) {
                const int x1 = x + X + W * pc + 3, ly = y + V + cursorLineShift + H - 1;
                fb->Line(&clip, (short)x1, (short)ly, (short)(x1 + W - 2), (short)ly, activeFront, 0);
            }
            // Vertical bars mark text cut off at either side. They are drawn through vp because
            // both columns lie just outside the inset clip.
            if (X < 0) fb->Line(vp, (short)(x + 1), (short)(y + V), (short)(x + 1), (short)(y + V + H), C, 0);
            if (X + L * W > width - 4)
                fb->Line(vp, (short)(x + width - 2), (short)(y + V), (short)(x + width - 2), (short)(y + V + H), C, 0);
        }
        V += H;
        if (!pattern[pos]) break;
    }
    return 0;
}

// ------------------------------------------------------------------ IP input

gxIPInput::gxIPInput(short x, short y, unsigned short w, unsigned short h, unsigned short opts)
    : gxPatternInput(x, y, w, h, (unsigned short)(opts | GX_INPUT_NUMERIC), IP_PATTERN) {
    memset(octets, 0, sizeof octets);
    // The base constructor left the text cleared and the cursor at 0; this writes the zero address
    // and moves the cursor to the first octet.
    gxIPInput::initValue();
}

_GX_TypeObject gxIPInput::GetType() { return GX_TYPE_IPINPUT; }

void gxIPInput::toString() {
    if (value)
        snprintf(value, (size_t)maxLen + 2, "%3u%3u%3u%3u", octets[0], octets[1], octets[2], octets[3]);
}

// The cursor rests on the last cell of an octet (2, 5, 8 or 11), where its lowest digit is shown.
// Octets are not cleared here.
void gxIPInput::initValue() {
    toString();
    cursor = 2;
}

// Digits enter from the right: 2, then 5, gives 25; a following 6 would make 256 and is dropped,
// while 5 gives 255. Only the octet changes, so the caller must run toString.
unsigned char gxIPInput::addToValue(unsigned char c) {
    if (c < '0' || c > '9') return 0;
    const int o = cursor / 3;
    if (o > 3) return 0;
    if (c == '0' && octets[o] == 0) return 0;
    const int v = octets[o] * 10 + (c - '0');
    if (v < 256) octets[o] = (uint8_t)v; // a digit that would pass 255 is ignored
    return 0;
}

// Drops the lowest digit: 192 becomes 19, then 1, then 0.
void gxIPInput::delFromValue() {
    const int o = cursor / 3;
    if (o <= 3) octets[o] = (uint8_t)(octets[o] / 10);
}

void gxIPInput::Reset() {
    memset(octets, 0, sizeof octets);
    gxInput::Reset();
}

int gxIPInput::HandleEvent(gxEvent* e) {
    if (!e || !IsFocusable()) return 0;
    int result = 0;
    if (!IsActive() && releasedInside(e)) {
        // An IP input never opens the on-screen keyboard.
        result = 3;
        takeTouch(e);
    }
    if (!IsActive()) return result;
    const unsigned char k = e->key;
    const int o = cursor / 3;
    // Backspace shortens the current octet until it is 0; the next press moves to the octet before
    // it. In the first octet it then changes nothing but is still consumed.
    if (k == GXKEY_BACKSPACE) {
        if (o <= 3 && octets[o] != 0) {
            delFromValue();
            toString();
        } else if (cursor > 3) {
            cursor = (unsigned short)(cursor - 3);
        }
        e->consumed = 1;
        result = 2;
    } else if (k == GXKEY_LONG_BACKSPACE) {
        memset(octets, 0, sizeof octets);
        initValue();
        e->consumed = 1;
        result = 2;
    } else if (k >= '0' && k <= '9') {
        // The key is consumed and reported as handled even when the digit is ignored.
        addToValue(k);
        toString();
        e->consumed = 1;
        result = 2;
    } else if (k == GXKEY_F1) {
        // Moves to the next octet; on the last one (cursor 11) the key is left unconsumed.
        if (cursor <= 10) {
            cursor = (unsigned short)(cursor + 3);
            e->consumed = 1;
            result = 2;
        }
    } else if (k != 0 && jumpKey != 0 && k == jumpKey) {
        cursor = cursor <= 10 ? (unsigned short)(cursor + 3) : 2;
        e->consumed = 1;
        result = 2;
    }
    return result;
}

void gxIPInput::GetIP(unsigned char* out) {
    if (out) memcpy(out, octets, sizeof octets);
}

int gxIPInput::GetIPtext(char* out, unsigned short size) {
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    if (!out || size <= strlen(text)) return -1;
    memcpy(out, text, strlen(text) + 1);
    return 0;
}

void gxIPInput::SetIP(unsigned char* in) {
    if (!in) return;
    memcpy(octets, in, sizeof octets);
    initValue();
    if (octets[0] || octets[1] || octets[2] || octets[3]) cursor = 11;
}

// Text that can't be parsed returns -1 and keeps the current address.
int gxIPInput::SetIPtext(const char* text) {
    unsigned char address[4];
    if (!text || !inet_aton(text, address)) return -1;
    SetIP(address);
    return 0;
}
