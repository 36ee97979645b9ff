/*
 * Shows a text of several lines that is either only read or edited with multi-tap keys and an
 * on-screen keyboard. The text is one heap buffer and no table of lines is kept: getLine works out
 * each line anew, and walk visits them in order for measuring, drawing and finding the cursor.
 * Scroll ranges come from calculateProperties, which the editing methods call after changing the
 * text. A typed character is inserted at the cursor by addChar and stays pending there until
 * endLastPress steps over it, so HandleEvent commits it before it inserts or deletes another.
 */
#include "multiline.h"

#include <stdlib.h>
#include <string.h>

#include "form.h"
#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "keypad.h"
#include "keyscheme.h"
#include "osal.h"
#include "touch.h"
#include "vkeyboard.h"
#include "textcut.h"
#include "linebreak.h"

namespace {
// Also the step by which makeRoom grows the buffer: 127 characters go in, counting the one that
// asked for room, before it has to grow again.
const unsigned kSpare = 128;        // spare bytes of an editable text
const uint32_t kMultiTapMs = 799;   // a press this soon after the last one steps the symbol

bool isCr(char c) { return c == 13; }
bool isLf(char c) { return c == 10; }
} // namespace

gxMultiLine::gxMultiLine(short x, short y, unsigned short w, unsigned short h, unsigned short opts, const char* t)
    : gxWidget(x, y, w, h), text(nullptr), size(0), maxLength(0), lines(0), columns(0), cursor(0),
      cursorLineShift(0), options(opts), pendingKey(0), pressCount(0), pressTime(0) {
    fontIndex = 1;
    flags |= GX_WF_TRANSPARENT | GX_WF_BORDER | GX_WF_VSCROLL;
    flags |= editable() ? GX_WF_FOCUSABLE : GX_WF_SELECTABLE;
    // Only unwrapped text can be wider than the area, so only mode 0 scrolls sideways.
    if (wrapMode() == 0) flags |= GX_WF_HSCROLL;
    passiveFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 30);
    passiveBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 31);
    activeFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 32);
    activeBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, 33);
    // A read-only widget without t asks for 0 bytes and keeps text null, which the other methods
    // treat as an empty text. An editable one gets the spare bytes even then, because insertAt
    // refuses to work without a buffer.
    size_t want = (t ? strlen(t) + 1 : 0) + (editable() ? kSpare : 0);
    if (want > 0 && want <= 0xFFFFFFFFu && (text = (char*)malloc(want)) != nullptr) {
        size = (uint32_t)want;
        text[0] = 0;
        if (t) strcpy(text, t);
        cursor = (uint32_t)strlen(text);
    }
    // Comes last because the layout depends on the font, the flags and the cursor set above.
    calculateProperties();
}

gxMultiLine::~gxMultiLine() { free(text); }

_GX_TypeObject gxMultiLine::GetType() { return GX_TYPE_MULTILINE; }
int gxMultiLine::IsUseVirtualKeyboard() { return editable() ? 1 : 0; }
void gxMultiLine::SetCursorLineShift(short shift) { cursorLineShift = shift; }
// 0 means no limit. The limit is checked in addChar alone: SetValue and AddValue can store a
// longer text, and the line feed added by endLastPress is not held against it.
void gxMultiLine::SetMaxLen(unsigned long maxLen) { maxLength = (uint32_t)maxLen; }
// vRange is the offset at which the last line ends at the bottom of the area. It is as recent as
// the last calculateProperties or DrawItem.
void gxMultiLine::AdjustToLastLine() { vPos = (uint16_t)(vRange > 0 ? vRange : 0); }
const char* gxMultiLine::GetValue() { return text ? text : ""; }

unsigned long gxMultiLine::length() { return text ? strlen(text) : 0; }
// The 4 pixels are the margins of 2 on either side; DrawItem adds the first of them to x and y.
int gxMultiLine::areaWidth() { return (int)width - GetScrollBarYWidth() - 4; }
int gxMultiLine::areaHeight() { return (int)height - GetScrollBarXHeight() - 4; }

void gxMultiLine::Reset() {
    gxWidget::Reset();
    if (text) cursor = (uint32_t)strlen(text);
    // Ends the multi-tap cycle without touching the text: a symbol that was pending stays as
    // typed, and the cursor already stands behind it.
    pendingKey = 0;
    pressCount = 0;
    calculateProperties();
}

// The old text is released before the new buffer is requested, so after a failed allocation there
// is no text and GetValue returns an empty string.
void gxMultiLine::SetValue(const char* t) {
    free(text);
    text = nullptr;
    size = 0;
    size_t want = (t ? strlen(t) + 1 : 0) + (editable() ? kSpare : 0);
    if (want > 0 && want <= 0xFFFFFFFFu && (text = (char*)malloc(want)) != nullptr) {
        size = (uint32_t)want;
        text[0] = 0;
        if (t) strcpy(text, t);
    }
    cursor = (uint32_t)length();
    calculateProperties();
}

// Builds the joined text in a new buffer and releases the old one last, so a failed allocation
// leaves text, size and cursor as they were. With t null the text stays the same and the cursor
// does not move.
void gxMultiLine::AddValue(const char* t) {
    if (text == nullptr) {
        SetValue(t);
        return;
    }
    size_t old = strlen(text), add = t ? strlen(t) : 0;
    size_t want = old + add + 1 + (editable() ? kSpare : 0);
    char* grown = want <= 0xFFFFFFFFu ? (char*)malloc(want) : nullptr;
    if (grown == nullptr) return;
    memcpy(grown, text, old);
    if (t) memcpy(grown + old, t, add);
    grown[old + add] = 0;
    free(text);
    text = grown;
    size = (uint32_t)want;
    if (t) cursor = (uint32_t)(old + add);
    calculateProperties();
}

// ------------------------------------------------------------------ layout

unsigned long gxMultiLine::getLine(unsigned long len, unsigned long start, unsigned long& lineLength) {
    const bool cursorAtEnd = editable() && cursor == len;
    lineLength = 0;
    if (start >= len) {
        if (editable() && start == cursor) lineLength = 1;   // an empty last line holding the cursor
        return 0;
    }
    unsigned long next = 0;
    const unsigned mode = wrapMode();
    auto lineFeedAt = [&](unsigned long j) {
        // The CR of a CR LF pair is not counted: "ab\r\ncd" gives length 2 and next 4.
        long n = (long)(j - start) - (j > 0 && isCr(text[j - 1]) ? 1 : 0);
        lineLength = n > 0 ? (unsigned long)n : 0;
        next = j + 1;
    };
    if (mode == 0) {
        for (unsigned long j = start;; ++j) {
            if (j == len) {
                lineLength = j - start + (cursorAtEnd ? 1 : 0);
                // len + 1 fails the test at the end of the function and so becomes 0, the mark of
                // the last line.
                next = j + 1;
                break;
            }
            if (isLf(text[j])) {
                lineFeedAt(j);
                break;
            }
        }
        // Unwrapped text has no given width; columns grows to the widest line met. It therefore
        // has to be 0 before a walk starts.
        if (lineLength > columns) columns = (uint32_t)lineLength;
    } else if (mode == 1) {
        // An area narrower than one character still takes one per line; with 0 the next line would
        // begin at start again and the walk would not advance.
        const unsigned long cols = columns ? columns : 1;
        unsigned long b = 0;
        bool haveBreak = false;
        for (unsigned long j = start;; ++j) {
            if (j == len) {
                lineLength = j - start;
                if (cursorAtEnd) {
                    // With 4 columns and "abcd", the cursor at 4 finds no free cell: this line
                    // keeps length 4 and the next starts at 4, where the test at the top gives it
                    // length 1.
                    if (lineLength >= cols)
                        next = j;   // the cursor gets a line of its own
                    else {
                        lineLength += 1;
                        next = j + 1;
                    }
                } else {
                    next = j + 1;
                }
                break;
            }
            if (isLf(text[j])) {
                lineFeedAt(j);
                break;
            }
            // A break at start itself is ignored, as it would not shorten the line.
            if ((text[j] == ' ' || text[j] == '-') && j > start) {
                b = j;
                haveBreak = true;
            }
            if (j - start >= cols) {
                // A break before the limit stays on this line; one exactly at the limit begins the
                // next. With 3 columns "ab cd" is cut at 3, after the blank, and "abc de" also at
                // 3, before it. A read-only text then drops those blanks, giving "ab" and "abc",
                // while an editable one keeps them because the cursor can stand on them.
                next = haveBreak ? (b < j ? b + 1 : b) : j;
                lineLength = next - start;
                if (!editable()) {
                    while (lineLength > 1 && text[start + lineLength - 1] == ' ') --lineLength;
                    while (next < len && text[next] == ' ') ++next;
                }
                break;
            }
        }
    } else if (mode == 2) {
        // Plain cutting by width: line feeds are not looked for here and count as ordinary
        // characters.
        const unsigned long cols = columns ? columns : 1;
        if (start + cols >= len) {
            lineLength = len - start;
            if (cursorAtEnd) {
                if (lineLength < cols) return lineLength += 1, 0;
                return len;   // the cursor gets a line of its own
            }
            return 0;
        }
        lineLength = cols;
        next = start + cols;
    } else {
        return 0;
    }
    // A next equal to len is still passed on, so a text ending in a line feed gets one more, empty
    // line.
    return next <= len ? next : 0;
}

// Calls f with row, start, length and next start for each line until f returns false or the text
// ends. It may move the member cursor on the way, so getCursor, setCursor, drawing and measuring
// can all change it.
template <class F> void gxMultiLine::walk(F f) {
    const unsigned long len = length();
    unsigned long start = 0, next, ll;
    unsigned short row = 0;
    do {
        // In "ab\r\ncd" a cursor at 2 or 3 lies behind the visible part of the first line and
        // moves to 4. This happens before f is called, so f finds the cursor on the following
        // line.
        next = getLine(len, start, ll);
        if (editable() && next != 0 && holdsCursor(start, next) && ll > 0 && cursor >= start + ll)
            cursor = (uint32_t)next;   // hidden characters (a CR LF, blanks) are not a cursor place
        if (!f(row, start, ll, next)) return;
        ++row;
        // Rows are numbered in 16 bits; the walk ends before the number would wrap to 0.
        start = next;
    } while (next != 0 && row < 0xFFFF);
}

// Counts the lines, derives the scroll ranges and then scrolls an editable text just far enough to
// show the cursor. To be called whenever text, cursor or font may have changed.
void gxMultiLine::calculateProperties() {
    columns = 0;
    lines = 0;
    if (text == nullptr) return;
    const int W = gxUI::GetFontWidth(fontIndex), H = gxUI::GetFontHeight(fontIndex);
    const int AW = areaWidth(), AH = areaHeight();
    const unsigned mode = wrapMode();
    // For the wrapping modes columns must be known before the walk, because getLine cuts by it; in
    // mode 0 the walk itself finds it.
    if ((mode == 1 || mode == 2) && W > 0) columns = AW > 0 ? (uint32_t)(AW / W) : 0;
    long crow = -1, ccol = 0;
    if (mode <= 2)
        walk([&](unsigned short row, unsigned long start, unsigned long, unsigned long next) {
            if (editable() && crow < 0 && holdsCursor(start, next)) {
                crow = row;
                ccol = (long)(cursor - start);
            }
            ++lines;
            return true;
        });
    // The range is the part of the content that does not fit the area. It is capped at 0x7FFF
    // because it is stored in 16 signed bits.
    long vr = (long)lines * H - AH, hr = (long)columns * W - AW;
    vRange = (int16_t)(vr > 0 ? (vr > 0x7FFF ? 0x7FFF : vr) : 0);
    hRange = (int16_t)(hr > 0 ? (hr > 0x7FFF ? 0x7FFF : hr) : 0);
    if (editable() && crow >= 0) {
        if (crow * H < vPos) vPos = (uint16_t)(crow * H);
        if (vPos + AH < (crow + 1) * H) vPos = (uint16_t)((crow + 1) * H - AH);
        if (ccol * W < hPos) hPos = (uint16_t)(ccol * W);
        if (hPos + AW < (ccol + 1) * W) hPos = (uint16_t)((ccol + 1) * W - AW);
    }
    if (vPos > (uint16_t)vRange) vPos = (uint16_t)vRange;
    if (hPos > (uint16_t)hRange) hPos = (uint16_t)hRange;
}

// Blank cells to the left of a line. With 10 columns and a line of 4, right alignment gives 6 and
// centring 3. A line wider than the view gives 0.
long gxMultiLine::alignment(unsigned long lineLength) {
    const unsigned mode = wrapMode();
    if (mode != 1 && mode != 2) return 0;
    const unsigned char j = GetJustify();
    long a = 0;
    if (j & GX_JUSTIFY_RIGHT)
        a = (long)columns - (long)lineLength;
    else if (!(j & GX_JUSTIFY_LEFT))
        a = ((long)columns - (long)lineLength) / 2;
    return a > 0 ? a : 0;
}

// The column includes the blank cells from alignment, the same counting setCursor expects. row and
// column are left untouched when no line holds the cursor, so callers preset them.
unsigned long gxMultiLine::getCursor(unsigned short& row, unsigned short& column) {
    walk([&](unsigned short r, unsigned long start, unsigned long ll, unsigned long next) {
        if (holdsCursor(start, next)) {
            row = r;
            column = (unsigned short)(cursor + alignment(ll) - start);
            return false;
        }
        return true;
    });
    return cursor;
}

// The reverse of getCursor: turns a row and a column into a text offset but leaves storing it to
// the caller. With 3 blank cells and a line starting at 20, column 5 gives 22. A row that does not
// exist gives the current cursor.
unsigned long gxMultiLine::setCursor(unsigned short row, unsigned short column) {
    const unsigned long len = length();
    unsigned long result = cursor;
    walk([&](unsigned short r, unsigned long start, unsigned long ll, unsigned long next) {
        if (r != row) return true;
        const long a = alignment(ll);
        if (column < a)
            result = start;
        else if ((unsigned long)(column - a) < ll)
            result = start + (column - a);
        else if (next == 0)
            result = len;
        else
            result = ll > 0 ? start + ll - 1 : start;
        return false;
    });
    return result > len ? len : result;
}

// Pixels between the whole-cell grid used by alignment and the place where DrawItem really starts
// a line; a touch needs it to hit the right character.
short gxMultiLine::getCorrectionCursor(unsigned short row) {
    const unsigned mode = wrapMode();
    const unsigned char j = GetJustify();
    if ((mode != 1 && mode != 2) || (j & GX_JUSTIFY_LEFT)) return 0;
    const int W = gxUI::GetFontWidth(fontIndex), AW = areaWidth();
    if (j & GX_JUSTIFY_RIGHT) return (short)(AW - W * (long)columns);
    unsigned long ll = 0;
    walk([&](unsigned short r, unsigned long, unsigned long l, unsigned long) {
        if (r != row) return true;
        ll = l;
        return false;
    });
    // An odd number of free cells cannot be halved in whole cells, so half a cell goes into the
    // correction. With an area of 100, width 8, 12 columns and a line of 5, it is (100 - 88) / 2 =
    // 6; adding 3 cells of 24 gives 30, the offset DrawItem uses.
    long odd = ((long)columns - (long)ll) % 2;
    if (odd < 0) odd = -odd;
    return (short)((AW - ((long)columns - odd) * W) / 2);
}

// ------------------------------------------------------------------ editing

bool gxMultiLine::makeRoom() {
    const size_t len = length();
    // One more character and the terminator must both fit, hence len + 2 bytes.
    if (len + 1 < size) return true;
    size_t want = len + kSpare;
    char* grown = (char*)realloc(text, want);
    if (grown == nullptr) return false;
    text = grown;
    size = (uint32_t)want;
    return true;
}

bool gxMultiLine::insertAt(unsigned long at, char c) {
    if (text == nullptr || !makeRoom()) return false;
    const size_t len = strlen(text);
    if (at > len) at = len;
    // The length moved includes the terminator, so the text stays closed even when inserting at
    // its end.
    memmove(text + at + 1, text + at, len - at + 1);
    text[at] = c;
    return true;
}

// Inserts before the cursor's character and leaves the cursor on the new one, so that a further
// tap can replace it in place. endLastPress does the stepping. Returns 0 when the text is full,
// missing or cannot grow.
char gxMultiLine::addChar(char c) {
    if (text == nullptr) return 0;
    if (maxLength != 0 && length() >= maxLength) return 0;
    if (cursor > length()) cursor = (uint32_t)length();
    if (!insertAt(cursor, c)) return 0;
    calculateProperties();
    return c;
}

int gxMultiLine::delChar() {
    if (text == nullptr || cursor == 0) return 0;
    const size_t len = strlen(text);
    if (cursor > len) cursor = (uint32_t)len;
    // A CR LF pair goes as one character; removing the LF alone would leave a stray CR.
    unsigned n = (cursor >= 2 && isCr(text[cursor - 2]) && isLf(text[cursor - 1])) ? 2 : 1;
    memmove(text + cursor - n, text + cursor, len - cursor + 1);
    cursor -= n;
    calculateProperties();
    return 2;
}

// Commits the pending symbol by moving the cursor behind it. For a CR at position 2 of "ab\r" the
// text becomes "ab\r\n" and the cursor 4. Does nothing when no key is pending.
void gxMultiLine::endLastPress() {
    if (pendingKey == 0) return;
    const size_t len = length();
    if (text && cursor < len && isCr(text[cursor])) {
        // the cycle's carriage return becomes a line break: CR LF, under the same
        // growth rule as any insertion
        if (insertAt(cursor + 1, 10)) cursor += 2;
        calculateProperties();
    } else if (cursor < len) {
        ++cursor;
        calculateProperties();
    }
    pendingKey = 0;
}

// The shared keyboard is tried first, then the one of the parent form. One that is already active
// is left alone, and result changes only when a keyboard is brought up.
void gxMultiLine::offerKeyboard(int& result) {
    if (IsActive()) {
        gxVirtualKeyboard* kb = gxUI::GetVirtualKeyboard();
        if (kb == nullptr) {
            gxForm* form = dynamic_cast<gxForm*>(parent);
            if (form) kb = form->GetVirtualKeyboard();
        }
        if (kb && IsUseVirtualKeyboard() && !kb->IsActive()) {
            kb->Activate(this);
            result = 2;
        }
    }
}

// ------------------------------------------------------------------ drawing

int gxMultiLine::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    gxFont* font = fb ? fb->GetFont(fontIndex) : nullptr;
    if (fb == nullptr || font == nullptr) return -1;
    // Vertical alignment needs the total while the walk is still counting, so the count of the
    // previous layout is kept for it.
    const unsigned short L0 = lines;
    columns = 0;
    lines = 0;
    if (text == nullptr || width <= 6 || height <= 6) return 0;
    gxViewPort port = vp ? *vp : gxViewPort{0, 0, gxUI::GetWidth(), gxUI::GetHeight(), 0, 0};
    const unsigned short cutW = (unsigned short)(GetScrollBarYWidth() + 1),
                         cutH = (unsigned short)(GetScrollBarXHeight() + 1);
    port.w = port.w > cutW ? (unsigned short)(port.w - cutW) : 0;
    port.h = port.h > cutH ? (unsigned short)(port.h - cutH) : 0;
    const uint32_t C = IsActive() ? activeFront : passiveFront;
    const int W = font->GetWidth(), H = font->GetHeight(), AW = areaWidth(), AH = areaHeight();
    const unsigned mode = wrapMode();
    const unsigned char justify = GetJustify();
    if ((mode == 1 || mode == 2) && gxUI::GetFontWidth(fontIndex) > 0)
        columns = AW > 0 ? (uint32_t)(AW / gxUI::GetFontWidth(fontIndex)) : 0;
    if (mode > 2 || H == 0) return 0;
    const unsigned long len = length();
    bool haveCursor = false;
    short cx = 0, cy = 0;
    walk([&](unsigned short r, unsigned long start, unsigned long ll, unsigned long next) {
        // Counted ahead of the visibility tests, since the scroll ranges need the lines that are
        // not drawn as well.
        ++lines;
        // a word-wrapped view that had to break a word: the word is wider than the view
        if (mode == 1 && !editable() && next != 0 && next < len && gxBreakCutsWord(text, next) && text[next - 1] != '-')
            gxTextCutReport(GX_CUT_WORD, text + start, (unsigned)ll, (int)(ll + 1) * W, AW);
        // a line read (not typed) that fills the view from edge to edge
        if (!editable() && ll > 0) gxTextTightCheck(text + start, (unsigned)ll, (int)ll * W, (int)width - GetScrollBarYWidth());
        if (!(vPos < (r + 1) * H && r * H < vPos + AH)) return true;
        // A text that is only read shows whole lines: the one the view's edge would cut
        // in half waits for the scroll that brings it in whole.
        if (!editable() && vRange > 0 && (r * H < vPos || (r + 1) * H > vPos + AH)) return true;
        // When everything fits, the block is moved down by whole lines. HandleEvent computes the
        // same shift as pad, so the two have to be changed together.
        long voff = 0, hoff = 0;
        if (vRange < 1 && H > 0) {
            if (justify & GX_JUSTIFY_BOTTOM)
                voff = (long)(AH / H - L0) * H;
            else if (!(justify & GX_JUSTIFY_TOP))
                voff = (long)H * ((AH / H - L0) / 2);
        }
        if (mode == 1 || mode == 2) {
            // a line wider than the area stays at the left edge
            if (justify & GX_JUSTIFY_RIGHT)
                hoff = AW - (long)W * ll;
            else if (!(justify & GX_JUSTIFY_LEFT))
                hoff = (AW - (long)W * ll) / 2;
            if (hoff < 0) hoff = 0;
        }
        // the extra cell of a cursor at the end is not a character
        unsigned long shown = ll, avail = len > start ? len - start : 0;
        if (shown > avail) shown = avail;
        if (shown > 0 && hPos < W * (long)shown)
            font->DrawString(fb, &port, text + start, (unsigned short)shown, hPos, 0, (short)(x + hoff + 2),
                             (short)(y + voff + H * r - vPos + 2), (unsigned short)(AW - hoff), (unsigned short)H, C);
        if (editable() && IsActive() && holdsCursor(start, next)) {
            haveCursor = true;
            // The column here is counted from the line start without alignment cells, because hoff
            // already holds the shift in pixels.
            cx = (short)(x + hoff + W * (long)(cursor - start) - hPos + 2);
            cy = (short)(y + voff + cursorLineShift + H * (r + 1) - vPos + 1);
        }
        return true;
    });
    // Drawn after the walk, so the underline lies on top of the text of all rows.
    if (haveCursor) fb->Line(&port, cx, cy, (short)(cx + W), cy, C, 0);
    if (!editable() && !(flags & GX_WF_VSCROLL) && (long)lines * H > AH)
        gxTextCutReport(GX_CUT_LINES, text, 0, (int)lines, H > 0 ? AH / H : 0);
    // Repeated here because in mode 0 the widest line is known only now. Unlike
    // calculateProperties this does not scroll to the cursor; it only brings the positions back
    // into range.
    long vr = (long)lines * H - AH, hr = (long)W * columns - AW;
    vRange = (int16_t)(vr > 0 ? (vr > 0x7FFF ? 0x7FFF : vr) : 0);
    hRange = (int16_t)(hr > 0 ? (hr > 0x7FFF ? 0x7FFF : hr) : 0);
    if (vPos > (uint16_t)vRange) vPos = (uint16_t)vRange;
    if (hPos > (uint16_t)hRange) hPos = (uint16_t)hRange;
    return 0;
}

int gxMultiLine::DrawHint(gxFrameBuffer* fb, gxViewPort*) {
    if (fb == nullptr || pendingKey == 0 || !(options & GX_ML_HINT)) return 0;
    const char* row = gxKeyScheme::getKeyScheme(keySchemeIndex, (unsigned char)pendingKey);
    gxFont* font = fb->GetFont(fontIndex);
    if (row == nullptr || font == nullptr || *row == 0) return 0;
    // The press count keeps running past the end of the key row: with 4 symbols, press count 5
    // marks symbol 1. The test for an empty row above also keeps this division from having 0 as
    // divisor.
    const int W = font->GetWidth(), H = font->GetHeight(), L = (int)strlen(row), k = pressCount % L;
    const short top = (short)(H < y ? y - H : 0);
    // the strip lies above the field: clipped by the parent's area, not the field's
    gxViewPort port = {-16000, -16000, 32000, 32000, 0, 0};
    gxViewPort* p = nullptr;
    if (parent) {
        parent->GetViewPort(&port);
        p = &port;
    }
    fb->Fill(p, x, top, (unsigned short)(L * W), (unsigned short)H, passiveBack, 0);
    font->DrawString(fb, p, row, (unsigned short)L, 0, 0, x, top, (unsigned short)(L * W), (unsigned short)H,
                     passiveFront);
    // The chosen symbol is painted again over the finished strip with the two colours exchanged.
    fb->Fill(p, (short)(x + k * W), top, (unsigned short)W, (unsigned short)H, passiveFront, 0);
    font->DrawString(fb, p, row + k, 1, 0, 0, (short)(x + k * W), top, (unsigned short)W, (unsigned short)H,
                     passiveBack);
    return 0;
}

// ------------------------------------------------------------------ events

int gxMultiLine::HandleEvent(gxEvent* e) {
    if (e == nullptr) return 0;
    int result = 0;
    bool hMoved = false, vMoved = false;
    const int W = gxUI::GetFontWidth(fontIndex), H = gxUI::GetFontHeight(fontIndex);
    const int AH = areaHeight();
    const unsigned char justify = GetJustify();

    if (!e->consumed && e->state >= 1 && e->state <= 3) {
        short px = (short)e->x, py = (short)e->y;
        int inside = (parent ? parent->ConvertPoint(px, py) : 1) && IsInside(px, py);
        if (inside) {
            auto releaseOffer = [&]() {
                if (IsActive())
                    offerKeyboard(result);
                else {
                    result = 3;
                    e->consumed = 1;
                }
            };
            // Swipes are read from the direction bits of each axis alone: the loop adds
            // "moved" when the finger crept before it flicked, and that swipe must
            // scroll too; a diagonal flick scrolls both ways.
            const unsigned g = e->gesture & 0x3F;
            const int hSwipe = gxSwipeDirection(e->gesture, false), vSwipe = gxSwipeDirection(e->gesture, true);
            if (g == 0) {
                if (e->state == 3 && editable()) releaseOffer();
            } else if (g == 0x20) {
                if (editable()) {
                    if (W > 0 && H > 0) {
                        long row = ((long)vPos + py - y - 2) / H, pad = 0;
                        if (vRange < 1) {
                            if (justify & GX_JUSTIFY_BOTTOM)
                                pad = AH / H - lines;
                            else if (!(justify & GX_JUSTIFY_TOP))
                                pad = (AH / H - lines) / 2;
                        }
                        if (row >= pad) {
                            // The alignment cells stay in the column because setCursor takes them
                            // off itself.
                            long col = ((long)hPos + px - x - getCorrectionCursor((unsigned short)(row - pad)) - 2) / W;
                            if (col < 0) col = 0;
                            unsigned long c = setCursor((unsigned short)(row - pad), (unsigned short)col);
                            if (c != cursor) {
                                cursor = (uint32_t)c;   // the pending symbol stays as it is
                                // Without this the next tap of the same key would overwrite the
                                // character at the new cursor place.
                                pendingKey = 0;
                                result = 2;
                            }
                        }
                    }
                    releaseOffer();
                }
            } else {
                if (hSwipe != 0) {
                    result = gxTouchPad::CorrectMotion((short)hSwipe, hRange, hPos, hSpeed, hSteps);
                    hMoved = true;
                }
                if (vSwipe != 0) {
                    int r = gxTouchPad::CorrectMotion((short)vSwipe, vRange, vPos, vSpeed, vSteps);
                    // When both axes move, a nonzero result of the horizontal one is kept.
                    if (result == 0) result = r;
                    vMoved = true;
                }
            }
            // A swipe over an editable field that is not active gives the same answer as a tap on
            // it.
            if ((hMoved || vMoved) && editable() && !IsActive()) {
                result = 3;
                e->consumed = 1;
            }
        }
    }
    if (!hMoved) {
        int r = gxTouchPad::CorrectMotion(0, hRange, hPos, hSpeed, hSteps);
        if (result == 0) result = r;
    }
    if (!vMoved) {
        int r = gxTouchPad::CorrectMotion(0, vRange, vPos, vSpeed, vSteps);
        if (result == 0) result = r;
    }

    const unsigned char k = e->key;
    // These keys are taken only with both speeds at 0 and no symbol pending, so an arrow pressed
    // during a multi-tap cycle does not move the cursor.
    if (!e->consumed && hSpeed == 0 && vSpeed == 0 && pendingKey == 0 && k != 0) {
        const bool up = k == GXKEY_UP || k == GXKEY_HOME_UP, down = k == GXKEY_DOWN || k == GXKEY_HOME_DOWN;
        if (!editable()) {
            // a move only when there is room, cut to the range
            auto move = [&](uint16_t& pos, int16_t range, long delta) {
                // At the end of the range the event stays unconsumed and result unchanged.
                if ((delta < 0 && pos > 0) || (delta > 0 && pos < range)) {
                    long p = (long)pos + delta;
                    pos = (uint16_t)(p < 0 ? 0 : p > range ? range : p);
                    result = 2;
                    e->consumed = 1;
                }
            };
            auto moveV = [&](long delta) { move(vPos, vRange, delta); };
            auto moveH = [&](long delta) { move(hPos, hRange, delta); };
            // A page step goes by the whole lines the view shows (a line its edge
            // would cut waits for the scroll that brings it in whole): down, the
            // first line below the last one shown comes to the top; up, the line
            // above the first one shown comes to the bottom. No line is skipped.
            auto pageV = [&](bool forward) {
                if (H <= 0) return moveV(forward ? AH : -AH);
                // With lines of 16 and an area of 70, paging down from 0 gives end 4 and moves to
                // 64. Paging up from 128 gives first 8 and moves to 58, where rows 4 to 7 are
                // whole and row 7 ends at the bottom edge.
                const long first = ((long)vPos + H - 1) / H, end = ((long)vPos + AH) / H;
                const long delta = forward ? end * H - (long)vPos : first * H - AH - (long)vPos;
                // In an area lower than one line the computed step could be 0 or point the wrong
                // way; at least one line is moved.
                moveV(forward ? (delta < H ? H : delta) : (delta > -H ? -H : delta));
            };
            if (k == '1' || up)
                pageV(false);
            else if (k == '2')
                moveV(-H);
            else if (k == '4' || k == GXKEY_F1)
                moveH(-W);
            else if (k == '6' || k == GXKEY_F2)
                moveH(W);
            else if (k == '7' || down)
                pageV(true);
            else if (k == '8')
                moveV(H);
        } else if (IsActive() && (up || down || k == GXKEY_F1 || k == GXKEY_F2)) {
            unsigned short row = 0, col = 0;
            getCursor(row, col);
            const long visible = H > 0 ? AH / H : 0;
            long r = row, c = col;
            // Up and down go by as many rows as fit the area, stopping at the first and last line:
            // with 10 lines and 4 visible, down from row 8 gives 9.
            if (up) r = r - visible < 0 ? 0 : r - visible;
            if (down) r = r + visible > lines - 1 ? (lines > 0 ? lines - 1 : 0) : r + visible;
            if (k == GXKEY_F1 && c > 0) --c;
            if (k == GXKEY_F2) ++c;
            // Sideways keys stay within the row, since setCursor holds a column outside the text
            // at that line's first or last place.
            cursor = (uint32_t)setCursor((unsigned short)r, (unsigned short)c);
            calculateProperties();
            result = 2;
            e->consumed = 1;
        }
    }

    if (editable() && IsActive()) {
        const uint32_t now = OsGetTickCount();
        if (k == 8) {
            // Steps over a pending symbol first, so that the delete takes this symbol and not the
            // character before it.
            endLastPress();
            int r = delChar();
            if (result != 2) result = r;
            e->consumed = 1;
        } else if (k >= '0' && k <= '9') {
            const char* keyRow = gxKeyScheme::getKeyScheme(keySchemeIndex, k);
            // The unsigned difference stays right when the tick counter wraps past 0. A key with a
            // single symbol has nothing to step through, so pressing it again types it again.
            if (pendingKey == (char)k && (uint32_t)(now - pressTime) <= kMultiTapMs && keyRow && strlen(keyRow) >= 2) {
                ++pressCount;
                if (text && cursor < length())
                    text[cursor] = (char)gxKeyScheme::getKeySymbol(keySchemeIndex, k, pressCount);
                pressTime = now;
            } else {
                unsigned char s = gxKeyScheme::getKeySymbol(keySchemeIndex, k, 0);
                // Must come before addChar: the cursor still stands on the previous symbol, and
                // the new one would land in front of it.
                endLastPress();
                pressCount = 0;
                if (s != 0 && addChar((char)s) != 0) {
                    pendingKey = (char)k;
                    pressTime = now;
                } else {
                    // Nothing was inserted, so a further tap must not replace the character that
                    // happens to be at the cursor.
                    pendingKey = 0;
                }
            }
            result = 2;
            e->consumed = 1;
        } else if (e->vkey != 0) {
            endLastPress();
            if (addChar((char)e->vkey) != 0) {
                // Set only so that endLastPress, which ignores a zero key, commits the character
                // straight away.
                pendingKey = (char)e->vkey;
                endLastPress();   // 13 becomes CR LF at once
                result = 2;
            } else {
                pendingKey = 0;
            }
            e->consumed = 1;
        } else if (!e->consumed && pendingKey != 0 && (uint32_t)(now - pressTime) >= kMultiTapMs + 1) {
            endLastPress();
            result = 2;
        }
    }
    return result;
}
