// The one-line entry field.
#include "input.h"

#include "form.h"
#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "keypad.h"
#include "keyscheme.h"
#include "osal.h"
#include "touch.h"
#include "vkeyboard.h"

#include <stdlib.h>
#include <string.h>


namespace {

// Form-and-widget colour table entries of an input.
enum { INPUT_FRONT = 10, INPUT_BACK = 11, INPUT_ACTIVE_FRONT = 12, INPUT_ACTIVE_BACK = 13 };

// A multi-tap press within this many ms steps the pending symbol.
const uint32_t MULTITAP_MS = 799;

// Used in drawing before values are cast to unsigned short, where -3 would turn into 65533.
int atLeast0(int v) { return v > 0 ? v : 0; }

} // namespace

gxInput::gxInput(short x, short y, unsigned short w, unsigned short h, unsigned short len, unsigned short opts)
    : gxWidget(x, y, w, h), options(opts), maxLen(len ? len : 32), radix(0), extFont(1), cursor(0),
      cursorLineShift(0), shift(0), fresh(0), r200(0), pending(0), pressCount(0), pressTime(0), hideSymbol('*'),
      minusSymbol('-'), shiftKey(0), jumpKey(0), signKey(0), nextKey(0), value(nullptr), dotMark(nullptr),
      addFunc(nullptr), exchangeFunc(nullptr), deleteFunc(nullptr), endFunc(nullptr) {
    flags |= GX_WF_FOCUSABLE;
    // A field of one character is full after the first one; overwriting lets the next key replace
    // it instead of being refused.
    if (maxLen == 1) options |= GX_INPUT_OVERWRITE;
    SetPassiveColor(gxColor::GetColor(GX_TYPE_FORM, INPUT_FRONT), gxColor::GetColor(GX_TYPE_FORM, INPUT_BACK));
    SetActiveColor(gxColor::GetColor(GX_TYPE_FORM, INPUT_ACTIVE_FRONT),
                   gxColor::GetColor(GX_TYPE_FORM, INPUT_ACTIVE_BACK));
    fontIndex = 1;
    // Room for maxLen + 1 characters and the terminator, the limit insertAt works to. If the
    // allocation fails, value stays null and the editing methods return early.
    value = (char*)calloc((size_t)maxLen + 2, 1);
    gxInput::initValue();
    gxInput::initControlCodes();
}

gxInput::~gxInput() {
    free(value);
    gxImage::Destroy(dotMark);
}

_GX_TypeObject gxInput::GetType() { return GX_TYPE_INPUT; }

unsigned short gxInput::length() const { return value ? (unsigned short)strlen(value) : 0; }
// Index of the first digit: 1 for "-12", 0 for "12". Padding and removal of leading zeros start
// here so that the sign stays in front.
unsigned short gxInput::digitStart() const { return value && value[0] && value[0] == minusSymbol ? 1 : 0; }

// Leaves the cursor alone; callers move it themselves. The extra byte in the move carries the
// terminator along.
void gxInput::insertAt(unsigned short pos, char c) {
    unsigned short n = length();
    if (pos > n || n >= maxLen + 1) return; // the buffer holds maxLen + 1 characters at most
    memmove(value + pos + 1, value + pos, (size_t)(n - pos) + 1);
    value[pos] = c;
}

void gxInput::eraseAt(unsigned short pos) {
    unsigned short n = length();
    if (pos >= n) return;
    memmove(value + pos, value + pos + 1, (size_t)(n - pos));
}

bool gxInput::recentPress() const {
    // The unsigned difference stays right when the tick counter wraps: a press at 0xFFFFFF00 seen
    // at 0x100 is 512 ms old. A pressTime of 0 means no press is being timed.
    return pressTime != 0 && (uint32_t)(OsGetTickCount() - pressTime) <= MULTITAP_MS;
}

void gxInput::Reset() {
    gxWidget::Reset();
    pending = 0;
    pressCount = 0;
    pressTime = 0;
    // Lets the first typed symbol replace the value when GX_INPUT_CLEAR_ON_FIRST is set. SetValue
    // does not touch this mark, so a preset given after Reset is replaced too.
    fresh = 1;
    initValue();
}

int gxInput::IsAnimate() { return (options & GX_INPUT_BLINK) ? 1 : gxWidget::IsAnimate(); }
int gxInput::IsUseVirtualKeyboard() { return gxTouchPad::IsPresent() && !numeric() ? 1 : 0; }
void gxInput::SetFont(unsigned short slot) { fontIndex = extFont = slot; }

// A numeric value holds its digits without the decimal point, which is only drawn. An empty one is
// radix + 1 zeros, so radix 2 gives "000", shown as 0.00. This fits because radix is kept below
// maxLen. The cursor starts on the whole digit, or on the last digit for right entry.
void gxInput::initValue() {
    cursor = 0;
    shift = 0;
    if (!value) return;
    value[0] = '\0';
    if (numeric()) {
        if (radix == 0 && (options & (GX_INPUT_HIDDEN | GX_INPUT_DIGIT_STRING | GX_INPUT_EMPTY_ALLOWED))) return;
        memset(value, '0', (size_t)radix + 1);
        value[radix + 1] = '\0';
        if (options & GX_INPUT_RIGHT_ENTRY) cursor = radix;
    }
}

// Returns the symbol taken, or 0 when it is refused. For text the cursor stays on the new symbol,
// so that further presses can exchange it, and endKeyScheme moves on later; for numbers the cursor
// is moved here.
unsigned char gxInput::addToValue(unsigned char c) {
    if (!value) return 0;
    const bool rightEntry = (options & GX_INPUT_RIGHT_ENTRY) != 0;
    if ((options & GX_INPUT_CLEAR_ON_FIRST) && fresh) {
        int k = -1;
        unsigned short n0 = length();
        // Remembers the cursor's distance from the end, so clearing keeps the decimal place. With
        // radix 2, "1234" and cursor 3 the distance is 1, and after the reset to "000" the cursor
        // lands on 2, again the last place.
        if (numeric() && radix > 0 && !rightEntry && cursor >= n0 - radix) k = n0 - cursor;
        initValue();
        fresh = 0;
        if (k >= 0) cursor = (unsigned short)(length() - k);
    }
    // A user function takes over the whole entry, but after the clearing above; what it returns is
    // the result.
    if (addFunc) return addFunc((intptr_t)this, c);
    const unsigned short n = length();
    const bool inFraction = numeric() && radix > 0 && !rightEntry && cursor >= n - radix;
    // Digits of the fraction are overwritten in place, so they are accepted even when the value is
    // full.
    if (!(options & GX_INPUT_OVERWRITE) && n >= maxLen && !inFraction) return 0;

    if (!numeric() || maxLen == 1) {
        if (cursor > n) cursor = n;
        if (n < maxLen)
            insertAt(cursor, (char)c);
        else if (cursor < n)
            value[cursor] = (char)c;
        else if (cursor > 0)
            value[cursor - 1] = (char)c; // full and past the end: the last character takes it
        return c;
    }
    const unsigned short ds = digitStart();
    // Refuses a zero in front of a number, unless the field is a digit string, where leading zeros
    // count.
    if (!(options & GX_INPUT_DIGIT_STRING) && c == '0' && cursor == 0 && (value[ds] == '0' || value[ds] == 0))
        return 0;
    if (radix == 0 || rightEntry) {
        // With overwriting on, the earlier test lets a full value pass, so the room has to be
        // tested again before inserting.
        if (n >= maxLen) return 0;
        if (cursor < n) {
            insertAt((unsigned short)(cursor + 1), (char)c);
            cursor++;
        } else {
            value[n] = (char)c;
            value[n + 1] = '\0';
            cursor = n;
        }
        if (!(radix == 0 && (options & GX_INPUT_DIGIT_STRING))) {
            unsigned short digits = (unsigned short)(length() - ds);
            // Drops the zero that the new digit pushed out of place. In right entry with radix 2,
            // "000" and a 5 become "0005", then "005"; a following 7 gives "057". The cursor steps
            // back with the text to stay on the new digit.
            if (value[ds] == '0' && digits > radix + 1) {
                eraseAt(ds);
                if (cursor > 0) cursor--;
            }
        }
        return c;
    }
    // Left entry inside the fraction replaces the digit and steps right, stopping at the last
    // place. With radix 2, "000" and cursor 1, a 7 gives "070", that is 0.70, and the cursor goes
    // to 2.
    if (cursor >= n - radix) {
        if (cursor >= n) cursor = (unsigned short)(n - 1); // on a digit, never on the terminator
        value[cursor] = (char)c;
        if (cursor < n - 1) cursor++;
        return c;
    }
    if (n >= maxLen) return 0;
    const unsigned short whole = (unsigned short)(n - radix - ds);
    // A lone zero before the point is replaced, and later digits go in after the cursor: "000"
    // becomes "400" with a 4 and "4200" with a 2, that is 42.00.
    if (whole == 1 && value[ds] == '0' && cursor == ds) {
        value[ds] = (char)c;
    } else {
        insertAt((unsigned short)(cursor + 1), (char)c);
        cursor++;
    }
    return c;
}

// Swaps the symbol under the cursor without moving, which is how repeated presses step through a
// key's symbols.
void gxInput::exchInValue(unsigned char c) {
    if (!value) return;
    if (exchangeFunc) {
        exchangeFunc((intptr_t)this, c);
        return;
    }
    unsigned short n = length();
    // At cursor maxLen the symbol and the terminator after it still fit in the maxLen + 2 bytes.
    if (cursor > maxLen) return;
    value[cursor] = (char)c;
    if (cursor >= n) value[cursor + 1] = '\0';
}

void gxInput::delFromValue() {
    if (!value) return;
    if (deleteFunc) {
        deleteFunc((intptr_t)this);
        return;
    }
    const unsigned short n = length();
    if (!numeric()) {
        if (n == 0) return;
        // Removes the symbol under the cursor, or the last one when the cursor is behind the text.
        eraseAt(cursor < n ? cursor : (unsigned short)(n - 1));
        // In a full text the cursor stands on the last symbol, not behind it. Deleting from "abcd"
        // with maxLen 4 and cursor 3 therefore leaves it at 3, the new end, while "abc" with
        // cursor 3 goes to 2.
        if (cursor > 0 && n < maxLen) cursor--;
        return;
    }
    const unsigned short ds = digitStart();
    if (radix > 0 && !(options & GX_INPUT_RIGHT_ENTRY)) {
        if (cursor >= n - radix) {
            if (cursor >= n) cursor = (unsigned short)(n - 1); // on a digit, never on the terminator
            // A digit of the fraction is set to zero rather than removed, since the value must
            // keep radix digits after the point.
            value[cursor] = '0';
            if (cursor > 0) cursor--;
        } else if (n - radix - ds == 1) {
            // The only whole digit also becomes zero, because at least one must stand before the
            // point.
            value[cursor] = '0';
        } else {
            eraseAt(cursor);
            if (cursor > 0) cursor--;
        }
        return;
    }
    if (n > 0) {
        eraseAt(cursor < n ? cursor : (unsigned short)(n - 1));
        if (cursor > 0) cursor--;
    }
    // Refills the front when too few digits are left. In right entry with radix 2, "057" loses its
    // last digit to become "05" and is padded to "005", with the cursor moved along. Fields that
    // may be empty are cleared completely instead, including a sign left alone.
    if (length() - digitStart() <= radix) {
        if (radix == 0 && (options & (GX_INPUT_HIDDEN | GX_INPUT_EMPTY_ALLOWED | GX_INPUT_DIGIT_STRING))) {
            value[0] = '\0';
            cursor = 0;
        } else {
            insertAt(digitStart(), '0');
            if (radix > 0) cursor++;
        }
    }
}

// Closes the symbol being chosen. For text this is where the cursor moves past it, up to the last
// position at most; numbers have moved already. It has to run before the next edit, which would
// otherwise work at the position of the unfinished symbol.
void gxInput::endKeyScheme() {
    if (value && pending) {
        if (endFunc)
            endFunc((intptr_t)this);
        else if (!numeric() && cursor + 1 < maxLen)
            cursor++;
    }
    pressTime = 0;
    pending = 0;
}

void gxInput::changeSign() {
    if (!value) return;
    if (value[0] && value[0] == minusSymbol) {
        eraseAt(0);
        // The cursor moves with the text so that it stays on the same digit.
        if (cursor > 0) cursor--;
    } else {
        unsigned short n = length();
        // A sign needs a digit to stand before and one free place; otherwise the value is left
        // unchanged.
        if (n > 0 && n < maxLen) {
            insertAt(0, minusSymbol);
            cursor++;
        }
    }
}

// If the property cannot be read, the model stays empty and the control keys are set. HOME then
// serves as both jump and shift, NUMLOCK as both sign and next; HandleEvent tells them apart by
// the field's options. Without the keys nextKey stays 0, which selects multi-tap by time.
void gxInput::initControlCodes() {
    char model[OS_PROP_VALUE_MAX + 1];
    model[0] = '\0';
    if (OsRegGetValue("ro.fac.pn", model) < 0) model[0] = '\0';
    if (strncmp(model, "R200", 4) == 0)
        r200 = 1; // multi-tap by repeating the digit key; no shift, jump or sign keys
    else
        SetControlCodes(GXKEY_HOME, GXKEY_HOME, GXKEY_NUMLOCK, GXKEY_NUMLOCK);
}

void gxInput::SetFonts(unsigned short font, unsigned short ext) {
    fontIndex = font;
    extFont = ext;
}
void gxInput::SetCursorLineShift(short s) { cursorLineShift = s; }

void gxInput::SetMaxLen(unsigned short n) {
    if (n == 0) return;
    // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
    // field as it was. On success the value starts afresh.
    char* fresh_ = (char*)calloc((size_t)n + 2, 1);
    if (!fresh_) return;
    free(value);
    value = fresh_;
    maxLen = n;
    // The zero padding of the fraction digits must fit the new length.
    if (radix >= maxLen) radix = 0;
    initValue();
}

unsigned short gxInput::GetRadix() { return radix; }

void gxInput::SetRadix(unsigned short r) {
    // The radix must be below maxLen to leave room for a whole digit. An accepted radix clears the
    // value, so it has to be set before SetValue.
    if (numeric() && r < maxLen) {
        radix = r;
        initValue();
    } else {
        radix = 0;
    }
}

// The pointer leads into the field's own buffer: later edits change the text behind it, and
// SetMaxLen frees it.
const char* gxInput::GetValue() {
    if (!value) return "";
    if (GetType() == GX_TYPE_INPUT && numeric() && radix == 0 && value[0] == 0 &&
        !(options & (GX_INPUT_HEX | GX_INPUT_HIDDEN | GX_INPUT_DIGIT_STRING | GX_INPUT_EMPTY_ALLOWED)))
        return "0";
    return value;
}

void gxInput::SetValue(const char* text) {
    if (!value) return;
    if (!text || !*text) {
        initValue();
        return;
    }
    size_t n = strlen(text);
    // Longer text is cut to maxLen. The symbols are copied as given, without a test for digits.
    if (n > maxLen) n = maxLen;
    memcpy(value, text, n);
    value[n] = '\0';
    switch (GetType()) {
    case GX_TYPE_INPUT:
        // Short numbers get zeros in front until one whole digit exists: with radix 2, "5" becomes
        // "005", which reads 0.05. The length test ends the loop once insertAt has no more room.
        // The cursor goes to the last whole digit, or to the last digit in right entry.
        if (numeric()) {
            while (length() - digitStart() <= radix && length() <= maxLen) insertAt(digitStart(), '0');
            cursor = (options & GX_INPUT_RIGHT_ENTRY) ? (unsigned short)(length() - 1)
                                                       : (unsigned short)(length() - radix - 1);
        } else {
            // Behind the text, or on its last symbol when the field is full.
            cursor = length() >= maxLen ? (unsigned short)(maxLen - 1) : length();
        }
        break;
    case GX_TYPE_PATTERNINPUT:
        cursor = length();
        break;
    default:
        break;
    }
}

unsigned short gxInput::GetCurPos() { return cursor; }
void gxInput::SetCurPos(unsigned short pos) {
    // Editing writes at the cursor: it never leaves the value.
    unsigned short n = length();
    cursor = pos > n ? n : pos;
}
unsigned short gxInput::GetMaxLen() { return maxLen; }
void gxInput::SetHideSymbol(char c) { hideSymbol = c; }
char gxInput::GetHideSymbol() { return hideSymbol; }
void gxInput::SetMinusSymbol(char c) {
    // A zero is refused because changeSign would insert it at the front and so end the string
    // there.
    if (c) minusSymbol = c;
}
char gxInput::GetMinusSymbol() { return minusSymbol; }
void gxInput::SetDotMark(gxImage* image) {
    if (image == dotMark) return;
    // The field owns the dot image, hence the test above that keeps the same image from being
    // destroyed.
    gxImage::Destroy(dotMark);
    dotMark = image;
}

// A next key of 0 makes HandleEvent step symbols by repeated presses within a time limit; another
// value gives that task to the next key.
void gxInput::SetControlCodes(unsigned char jump, unsigned char shift_, unsigned char sign, unsigned char next) {
    jumpKey = jump, shiftKey = shift_, signKey = sign, nextKey = next;
}

void gxInput::SetUserFunc(gxInputAddFunc add, gxInputExchangeFunc exchange, gxInputDeleteFunc del,
                          gxInputEndFunc end) {
    // Each function given replaces the built-in step of the same kind; null keeps the built-in
    // one.
    addFunc = add, exchangeFunc = exchange, deleteFunc = del, endFunc = end;
}

bool gxInput::releasedInside(gxEvent* e) {
    if (e->consumed || e->state != GX_TOUCH_RELEASED) return false;
    // The point is converted in copies, so the event keeps its own coordinates.
    short px = (short)e->x, py = (short)e->y;
    const int converted = parent ? parent->ConvertPoint(px, py) : 1;
    return converted && IsInside(px, py);
}

void gxInput::takeTouch(gxEvent* e) {
    e->consumed = 1;
    shift = 0;
    // A touch also completes the symbol being chosen, so the next key starts a new one.
    endKeyScheme();
}

// A release inside the field is handled first, then editing keys, then the control keys, and last
// the time limit of a pending symbol. Returns 2 when something changed, 3 when an inactive field
// was touched, and 0 otherwise.
int gxInput::HandleEvent(gxEvent* e) {
    if (!e || !IsFocusable()) return 0;
    int result = 0;
    const uint32_t now = OsGetTickCount();
    if (releasedInside(e)) {
        if (IsActive()) {
            // The common keyboard is preferred; the one of the parent form is used when there is
            // none.
            gxVirtualKeyboard* kb = gxUI::GetVirtualKeyboard();
            if (!kb) {
                gxForm* form = dynamic_cast<gxForm*>(parent);
                if (form) kb = form->GetVirtualKeyboard();
            }
            if (kb && IsUseVirtualKeyboard() && !kb->IsActive()) {
                kb->Activate(this);
                result = 2;
            }
        } else {
            result = 3;
        }
        takeTouch(e);
    }
    if (!IsActive()) return result;

    const unsigned char k = e->key;
    const bool digit = k >= '0' && k <= '9';
    if (k == GXKEY_BACKSPACE) {
        // Closing the pending symbol first puts the cursor behind it. In "ab" with b pending at 1
        // the cursor goes to 2, the b is deleted and the cursor ends at 1; without this step it
        // would end at 0.
        endKeyScheme();
        delFromValue();
        e->consumed = 1;
        result = 2;
        shift = 0;
    } else if (k == GXKEY_LONG_BACKSPACE) {
        endKeyScheme();
        initValue();
        e->consumed = 1;
        result = 2;
        shift = 0;
    } else if (digit && numeric()) {
        endKeyScheme();
        // With shift on, 1 to 6 enter A to F: the code of '1' is 49, and 49 + 16 = 65 is 'A'.
        // Shift holds for this one digit.
        unsigned char entered = (shift && k >= '1' && k <= '6') ? addToValue((unsigned char)(k + 16)) : addToValue(k);
        pending = entered;
        shift = 0;
        pressTime = now;
        // A hidden field leaves the press open, so that DrawItem can show the digit for a moment
        // before masking it.
        if (!(options & GX_INPUT_HIDDEN)) endKeyScheme();
        e->consumed = 1;
        result = 2;
    } else if (digit) {
        const char* row = gxKeyScheme::getKeyScheme(keySchemeIndex, k);
        // The same key again, in time and with more than one symbol on it, exchanges the pending
        // symbol instead of adding another.
        if (pending == k && nextKey == 0 && pressTime != 0 && (uint32_t)(now - pressTime) <= MULTITAP_MS && row &&
            strlen(row) >= 2) {
            pressCount++;
            unsigned char s = gxKeyScheme::getKeySymbol(keySchemeIndex, k, pressCount);
            if (s != 13) exchInValue(s); // the CR step of a row keeps the symbol before it
            pressTime = now;
            e->consumed = 1;
        } else if (k != nextKey) {
            unsigned char s = gxKeyScheme::getKeySymbol(keySchemeIndex, k, 0);
            // The previous symbol is closed after the new one is looked up but before it is added,
            // so the new one lands behind it. If addToValue refuses, nothing becomes pending.
            endKeyScheme();
            pressCount = 0;
            if (s != 0 && addToValue(s)) {
                pending = k;
                pressTime = now;
            }
            e->consumed = 1;
        }
        result = 2;
    } else if (k != 0 && k != nextKey) {
        // Read before endKeyScheme clears it. The key is not consumed here, so the control keys
        // below can still use it.
        if (pending) result = 2;
        endKeyScheme();
        shift = 0;
    } else if (e->vkey) {
        const unsigned char c = e->vkey;
        endKeyScheme();
        shift = 0;
        if (c == GXKEY_ENTER) {
            // The keyboard's Enter walks the fields; on the last one it is the
            // form's Enter, so a form is finished by touch alone even where the
            // keyboard covers its buttons.
            gxForm* form = dynamic_cast<gxForm*>(parent);
            bool last = form != nullptr, after = false;
            // Looks for a focusable widget after this one in the form; finding none makes this the
            // last field.
            for (gxViewObject* o = form ? form->GetFirst() : nullptr; o && last; o = form->GetNext(o)) {
                gxWidget* w = dynamic_cast<gxWidget*>(o);
                if (w == this) after = true;
                else if (after && w && w->IsFocusable()) last = false;
            }
            unsigned char code = !form ? 0 : last ? form->GetControlCodeEnter() : form->GetControlCodeNext();
            if (code) gxUI::SetChar(code);
        } else if (addToValue(c)) {
            // A key of the on-screen keyboard is complete at once; it is made pending just so that
            // endKeyScheme moves the cursor or calls the user function.
            pending = c;
            endKeyScheme();
            result = 2;
        }
    }

    if (!e->consumed && k != 0) {
        // Shift is tested before jump because both may have the same code; a hex field then takes
        // it as shift.
        if (numeric() && (options & GX_INPUT_HEX) && k == shiftKey) {
            shift = !shift;
            pressTime = 0;
            e->consumed = 1;
            result = 2;
        } else if (numeric() && !(options & GX_INPUT_RIGHT_ENTRY) && k == jumpKey) {
            if (radix > 0) {
                // Switches between the last whole digit and the first of the fraction. For "1234"
                // with radix 2 the border is 2: cursor 1 goes to 2, and 2 or 3 goes to 1.
                unsigned short w = (unsigned short)(length() - radix);
                cursor = cursor < w ? w : (unsigned short)(w - 1);
            }
            shift = 0;
            pressTime = 0;
            e->consumed = 1;
            result = 2;
        } else if (numeric() && (options & GX_INPUT_SIGNED) && k == signKey) {
            changeSign();
            shift = 0;
            pressTime = 0;
            e->consumed = 1;
            result = 2;
        } else if (!numeric() && pending && k == nextKey) {
            // The next key steps the pending symbol without a time limit, so it stays open until
            // another key or a touch closes it.
            const char* row = gxKeyScheme::getKeyScheme(keySchemeIndex, pending);
            if (row && strlen(row) >= 2) {
                pressCount++;
                unsigned char s = gxKeyScheme::getKeySymbol(keySchemeIndex, pending, pressCount);
                if (s != 13) exchInValue(s);
                pressTime = now;
                result = 2;
            }
        }
    }

    // Runs on calls without a key too, so a symbol is closed once the time is over. The result of
    // 2 reports it, as the cursor or the masked text may look different now.
    if (!e->consumed && nextKey == 0 && pressTime != 0 && (uint32_t)(now - pressTime) >= GX_MULTITAP_MS) {
        if (pending) endKeyScheme();
        pressTime = 0;
        result = 2;
    }
    return result;
}

int gxInput::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb || !value) return 0;
    gxFont* f1 = fb->GetFont(fontIndex);
    gxFont* f2 = radix > 0 ? fb->GetFont(extFont) : f1;
    if (!f1 || !f2) return 0;
    const int W1 = f1->GetWidth(), H1 = f1->GetHeight(), W2 = f2->GetWidth(), H2 = f2->GetHeight();
    const int n = length(), r = radix;
    const unsigned long C = IsActive() ? activeFront : passiveFront;
    const int A = width - 4;
    // Lays the text out in cells: the whole part, with one more cell when the cursor is behind the
    // text, a gap for the point, then the fraction in its own font. For "1234" with radix 2 and
    // widths 10 and 8 the total is 20 + 2 + 16 = 38, and cursor 3 stands at 20 + 2 + 8 = 30.
    const int I = n - r + (cursor == n ? 1 : 0);
    const int G = r == 0 ? 0 : (W1 < 12 ? 2 : 4);
    const int T = W1 * I + (r > 0 ? G + r * W2 : 0);
    const bool cursorInFraction = r > 0 && cursor >= n - r;
    const int Xc = cursorInFraction ? W1 * I + G + W2 * (cursor - (n - r)) : cursor * W1;
    const int Wc = cursorInFraction ? W2 : W1;
    int S = 0, O = 0;
    const unsigned char j = GetJustify();
    if (T > A) {
        // Text wider than the field is shifted left. With 100 pixels, 15 cells of 10 and the
        // cursor on the last, 150 - 100 = 50 are scrolled away.
        S = Xc + Wc > A ? Xc + Wc - A : T - A;
    } else {
        O = !(j & (GX_JUSTIFY_LEFT | GX_JUSTIFY_RIGHT)) ? (A - T) / 2 : (j & GX_JUSTIFY_RIGHT) ? A - T : 0;
    }
    // With neither top nor bottom set the text is centred: height 30 and font 16 give 6. A font
    // taller than the field gives a negative offset, which the draw calls pass on as a positive
    // source offset with the position held at 0.
    auto vOffset = [&](int H) {
        return !(j & (GX_JUSTIFY_TOP | GX_JUSTIFY_BOTTOM)) ? (height - H - 2) / 2
               : (j & GX_JUSTIFY_BOTTOM)                    ? height - H - 2
                                                            : 0;
    };
    const int V1 = vOffset(H1), V2 = vOffset(H2);

    // The text is clipped to the field less two pixels each side.
    gxViewPort clip{(short)(x + 2), y, (unsigned short)(A > 0 ? A : 0), height, 0, 0};
    if (parent) parent->GetViewPort(&clip);

    if (n > 0) {
        char small[128];
        char* shown = nullptr;
        const char* text = value;
        if (options & GX_INPUT_HIDDEN) {
            // Texts of up to 127 symbols are masked in the local buffer, which leaves a byte for
            // the terminator; longer ones need the heap.
            shown = (size_t)n < sizeof small ? small : (char*)malloc((size_t)n + 1);
            if (!shown) return 0;
            memset(shown, hideSymbol, (size_t)n);
            shown[n] = '\0';
            // Shows the symbol just typed in clear until the multi-tap time is over.
            if (cursor < n && recentPress()) shown[cursor] = value[cursor];
            text = shown;
        }
        if (n - r > 0)
            f1->DrawString(fb, &clip, text, (unsigned short)(n - r), (unsigned short)atLeast0(S),
                           (unsigned short)atLeast0(-V1), (short)(x + O + 2), (short)(y + atLeast0(V1) + 1),
                           (unsigned short)atLeast0(A - O), (unsigned short)(height - atLeast0(V1)), C);
        // The fraction is drawn apart because it has its own font and starts after the gap.
        if (r > 0)
            f2->DrawString(fb, &clip, text + (n - r), (unsigned short)r, 0, (unsigned short)atLeast0(-V2),
                           (short)(x + O + G + W1 * I - S + 2), (short)(y + atLeast0(V2) + 1),
                           (unsigned short)atLeast0(A - O), (unsigned short)(height - atLeast0(V2)), C);
        if (shown && shown != small) free(shown);
    } else if (numeric() && r == 0 &&
               !(options & (GX_INPUT_HEX | GX_INPUT_HIDDEN | GX_INPUT_DIGIT_STRING | GX_INPUT_EMPTY_ALLOWED))) {
        // An empty plain number is shown as 0, under the same options for which GetValue returns
        // "0".
        f1->DrawString(fb, &clip, "0", 1, 0, (unsigned short)atLeast0(-V1), (short)(x + O + 2),
                       (short)(y + atLeast0(V1) + 1), (unsigned short)atLeast0(A - O),
                       (unsigned short)(height - atLeast0(V1)), C);
    }
    if (numeric() && r > 0) {
        // The point goes into the gap behind the whole part, near the foot of its font, and
        // scrolls with the text.
        const short dx = (short)(x + O + W1 * I - S + 3), dy = (short)(y + atLeast0(V1) + H1 - 2);
        if (dotMark) {
            dotMark->SetColor(C);
            dotMark->Draw(fb, vp, 0, 0, dx, dy, dotMark->GetWidth(), dotMark->GetHeight());
        } else {
            gxMemIcon::DrawIcon(fb, vp, 0, 0, dx, dy, gxMemIcon::GetWidth(GX_ICON_DOT),
                                gxMemIcon::GetHeight(GX_ICON_DOT), GX_ICON_DOT, C);
        }
    }
    // With blinking on, the cursor line is shown for half a second and left out for the next;
    // otherwise it is steady.
    if (IsActive() && (!(options & GX_INPUT_BLINK) || ((OsGetTickCount() / 500) % 2) == 0)) {
        const int x1 = x + O + Xc - S + 2;
        // The line is placed under the font of the part the cursor is in, as the two parts can
        // differ in height.
        const int cy = y + cursorLineShift + (cursorInFraction ? atLeast0(V2) + H2 : atLeast0(V1) + H1) + 1;
        fb->Line(&clip, (short)x1, (short)cy, (short)(x1 + Wc - 1), (short)cy, passiveFront, 0);
    }
    const short top = (short)(y + atLeast0(V1) + 1), bottom = (short)(y + atLeast0(V1) + H1 + 1);
    // Lines at the edges show that text continues: on the left once something is scrolled away, on
    // the right while more than the visible width remains.
    if (S > 0) fb->Line(vp, (short)(x + 1), top, (short)(x + 1), bottom, C, 0);
    if (T - S > A) fb->Line(vp, (short)(x + width - 2), top, (short)(x + width - 2), bottom, C, 0);
    return 0;
}

// Shows the symbols of the pending key in a strip above the field, with the current one in
// reversed colours.
int gxInput::DrawHint(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb || !pending || !(options & GX_INPUT_HINT) || !(flags & GX_WF_FOCUSED)) return 0;
    if (vp && !gxViewPort::IsExist(vp)) return 0;
    const char* row = gxKeyScheme::getKeyScheme(keySchemeIndex, pending);
    gxFont* font = fb->GetFont(fontIndex);
    if (!row || !font || !*row) return 0;
    const int W = font->GetWidth(), H = font->GetHeight(), L = (int)strlen(row);
    // The press count keeps growing, so it is reduced to the row: 5 presses on a row of 4 symbols
    // mark index 1.
    const int k = pressCount % L;
    // The strip ends where the field begins, or starts at 0 when there is too little room above.
    const short top = (short)(H < y ? y - H : 0);
    gxViewPort port{x, top, (unsigned short)(L * W), (unsigned short)H, 0, 0};
    if (parent) parent->GetViewPort(&port);
    fb->Fill(&port, x, top, (unsigned short)(L * W), (unsigned short)H, passiveBack, 0);
    font->DrawString(fb, &port, row, (unsigned short)L, 0, 0, x, top, (unsigned short)(L * W), (unsigned short)H,
                     passiveFront);
    fb->Fill(&port, (short)(x + k * W), top, (unsigned short)W, (unsigned short)H, passiveFront, 0);
    font->DrawString(fb, &port, row + k, 1, 0, 0, (short)(x + k * W), top, (unsigned short)W, (unsigned short)H,
                     passiveBack);
    return 0;
}
