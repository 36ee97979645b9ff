// Input field, pattern input and IP input: key sequences per mode with the
// clock stepped across the multi-tap window, values, cursors and refusals,
// drawing of hidden and scrolled values, and the flat functions.
#include "form.h"
#include "input.h"
#include "input_capi.h"
#include "pattern_input.h"
#include "static.h"
#include "ui_fixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds synthetic key, touch and on-screen codes to the input widgets and checks value, cursor and
// result, and for drawing the pixels. Most tests start the UI first, then put a widget on the
// fixture's form through focused() and send events with press() or run(). Time comes from a test
// clock that press() or the test itself advances, so timeouts are hit to the millisecond. Drawing
// tests clear the buffer, call Draw on the widget directly and compare or count pixels. The table
// test needs no UI, as it reads slot numbers out of member pointers.
enum { HOME = 102, NUMLOCK = 69, F1 = 59, BS = 8, LONG_BS = 14 };

// A key step: the key (0: an empty event) and the ms to wait before it.
struct Step {
    unsigned char key;
    uint32_t wait = 0;
};

class Inputs : public UiTest {
protected:
    // An input on a form, focused, with the clock at a fixed point.
    template <class T> T* focused(T* in) {
        // The form is made on the first call and reused, so later inputs of a test join the same
        // form. A test that wants a new form sets the pointer to null first.
        if (!form) {
            form = new gxForm();
            form->SetOption(GX_FORM_NO_FRAME);
            fb->Add(form);
        }
        form->Add(in);
        form->Reset();
        // Comes last, so the focus ends on the new input even when the form already holds others.
        form->SetFocused(in);
        return in;
    }
    // The clock moves before the event is sent, so the widget sees the wait as time since the
    // previous key. Key 0 gives an empty event, which lets a pending symbol time out. In these
    // tests a result of 2 means the event was taken, 0 that nothing was done and 3 that the widget
    // asks for the focus.
    int press(gxWidget* w, unsigned char k, uint32_t wait = 0) {
        if (wait) osal::AdvanceClock(wait);
        gxEvent e{};
        e.key = k;
        return w->HandleEvent(&e);
    }
    void run(gxWidget* w, const std::vector<Step>& steps) {
        for (auto& s : steps) press(w, s.key, s.wait);
    }
    gxForm* form = nullptr;
};

TEST_F(Inputs, NumericWithTwoFractionDigits) {
    startUi();
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, GX_INPUT_NUMERIC));
    // Two fraction digits plus at least one whole digit make the empty value "000", with the
    // cursor on the whole digit at index 0.
    in->SetRadix(2);
    EXPECT_STREQ(in->GetValue(), "000");
    // Whole digits are inserted and fraction digits overwritten: '2' turns "100" into "1200",
    // while '5' after the jump turns it into "1250". Backspace follows the same split: in the
    // fraction it writes a zero and steps left, in the whole part it removes the digit, and the
    // last whole digit becomes 0.
    struct { unsigned char key; const char* value; int cursor; } steps[] = {
        {'1', "100", 0}, {'2', "1200", 1}, {HOME, "1200", 2}, {'5', "1250", 3}, {'0', "1250", 3},
        {BS, "1250", 2}, {BS, "1200", 1}, {BS, "100", 0}, {BS, "000", 0}, {'0', "000", 0},
    };
    for (auto& s : steps) {
        // Keys that leave the value as it was, such as the final '0' on "000", are still expected
        // to return 2.
        EXPECT_EQ(press(in, s.key), 2);
        EXPECT_STREQ(in->GetValue(), s.value) << "after key " << (int)s.key;
        EXPECT_EQ(in->GetCurPos(), s.cursor) << "after key " << (int)s.key;
    }
    // The jump key alternates between the last whole and the first fraction digit.
    in->SetValue("12345");
    // "12345" reads as 123 and 45, so index 2 is the last whole digit and index 3 the first
    // fraction digit.
    EXPECT_EQ(in->GetCurPos(), 2);
    press(in, HOME);
    EXPECT_EQ(in->GetCurPos(), 3);
    press(in, HOME);
    EXPECT_EQ(in->GetCurPos(), 2);
}

TEST_F(Inputs, NumericModesTable) {
    startUi();
    // With right entry, digits shift in at the right and backspace shifts them back out: "123"
    // becomes "012". A plain number swallows leading zeros, while a digit string keeps them and
    // may become empty. When full, a further digit is dropped, except at length 1, where it
    // replaces the character.
    struct Case {
        const char* name;
        unsigned short maxLen, options, radix;
        std::vector<unsigned char> keys;
        // In hex mode the shift key turns the next digit into a letter, 1 to 6 giving A to F, and
        // then lapses: shift, 3, 3 gives "C3". A 7 after shift stays a 7.
        const char* value;
    } cases[] = {
        {"right entry", 10, GX_INPUT_NUMERIC | GX_INPUT_RIGHT_ENTRY, 2, {'1', '2', '3'}, "123"},
        {"right entry backspace", 10, GX_INPUT_NUMERIC | GX_INPUT_RIGHT_ENTRY, 2, {'1', '2', '3', BS}, "012"},
        {"right entry to empty", 10, GX_INPUT_NUMERIC | GX_INPUT_RIGHT_ENTRY, 2, {'4', BS, BS}, "000"},
        {"zero refused", 10, GX_INPUT_NUMERIC, 0, {'0', '0'}, "0"},
        {"whole numbers", 10, GX_INPUT_NUMERIC, 0, {'4', '0', '2', BS}, "40"},
        {"digit string", 10, GX_INPUT_NUMERIC | GX_INPUT_DIGIT_STRING, 0, {'0', '0', '7'}, "007"},
        {"digit string empties", 10, GX_INPUT_NUMERIC | GX_INPUT_DIGIT_STRING, 0, {'5', BS}, ""},
        {"full", 3, GX_INPUT_NUMERIC, 0, {'1', '2', '3', '4'}, "123"},
        {"one character", 1, GX_INPUT_NUMERIC, 0, {'5', '7'}, "7"},
        {"signed", 10, GX_INPUT_NUMERIC | GX_INPUT_SIGNED, 0, {'1', '5', NUMLOCK}, "-15"},
        {"signed twice", 10, GX_INPUT_NUMERIC | GX_INPUT_SIGNED, 0, {'1', '5', NUMLOCK, NUMLOCK}, "15"},
        {"sign on empty", 10, GX_INPUT_NUMERIC | GX_INPUT_SIGNED | GX_INPUT_EMPTY_ALLOWED, 0, {NUMLOCK}, ""},
        {"hex shift", 10, GX_INPUT_NUMERIC | GX_INPUT_HEX, 0, {HOME, '3', '3'}, "C3"},
        {"hex shift only 1 to 6", 10, GX_INPUT_NUMERIC | GX_INPUT_HEX, 0, {HOME, '7'}, "7"},
        {"long backspace", 10, GX_INPUT_NUMERIC, 2, {'9', '9', LONG_BS}, "000"},
        {"empty allowed", 10, GX_INPUT_NUMERIC | GX_INPUT_EMPTY_ALLOWED, 0, {'3', BS}, ""},
    };
    for (auto& c : cases) {
        // Makes focused() build a new form, so the input of this case shares its form with no
        // earlier one.
        form = nullptr;
        gxInput* in = focused(new gxInput(0, 0, 200, 40, c.maxLen, c.options));
        in->SetRadix(c.radix);
        for (unsigned char k : c.keys) press(in, k);
        EXPECT_STREQ(in->GetValue(), c.value) << c.name;
    }
}

TEST_F(Inputs, ValueSettersAndRadix) {
    startUi();
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, GX_INPUT_NUMERIC));
    in->SetRadix(2);
    // Padding goes in front: "5" is five hundredths and becomes "005". With a minus the sign takes
    // index 0, which moves the last whole digit, and the cursor with it, to index 1.
    in->SetValue("5");
    EXPECT_STREQ(in->GetValue(), "005");
    EXPECT_EQ(in->GetCurPos(), 0);
    in->SetValue("-5");
    EXPECT_STREQ(in->GetValue(), "-005");
    EXPECT_EQ(in->GetCurPos(), 1);
    in->SetValue("12345678901234");
    EXPECT_STREQ(in->GetValue(), "1234567890"); // cut to the maximum length
    // Null clears the value to the empty form of the current radix.
    in->SetValue(nullptr);
    EXPECT_STREQ(in->GetValue(), "000");
    // A radix not below the maximum length is refused and the value kept.
    gxInput* five = focused(new gxInput(0, 50, 200, 40, 5, GX_INPUT_NUMERIC));
    five->SetValue("42");
    // Five fraction digits and the one whole digit would need six characters, one more than the
    // field holds.
    five->SetRadix(5);
    EXPECT_EQ(five->GetRadix(), 0);
    EXPECT_STREQ(five->GetValue(), "42");
    // A shorter maximum length drops a radix it cannot hold.
    in->SetMaxLen(2);
    EXPECT_EQ(in->GetRadix(), 0);
    EXPECT_STREQ(in->GetValue(), "0");
    // The cursor never leaves the value, and editing at its end never eats the terminator.
    in->SetValue("7");
    in->SetCurPos(40);
    EXPECT_EQ(in->GetCurPos(), 1);
    gxInput* money = focused(new gxInput(0, 100, 200, 40, 10, GX_INPUT_NUMERIC));
    money->SetRadix(2);
    money->SetValue("1234");
    // Index 4 is the position of the terminator. Both keys below act on the last digit at index 3
    // instead: '9' overwrites the 4, and backspace sets it to 0, so the length stays four.
    money->SetCurPos(4);
    press(money, '9');
    EXPECT_STREQ(money->GetValue(), "1239");
    money->SetCurPos(4);
    press(money, BS);
    EXPECT_STREQ(money->GetValue(), "1230");
    // Empty numeric value of a plain input reads "0".
    gxInput* plain = new gxInput(0, 0, 10, 10, 5, GX_INPUT_NUMERIC);
    plain->SetValue("");
    EXPECT_STREQ(plain->GetValue(), "0");
    delete plain;
}

// Only the first key after the value is set replaces it. The second is appended, so "45" becomes
// "7" and then "78".
TEST_F(Inputs, ClearOnFirstKey) {
    startUi();
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, GX_INPUT_NUMERIC | GX_INPUT_CLEAR_ON_FIRST));
    in->SetValue("45");
    press(in, '7');
    EXPECT_STREQ(in->GetValue(), "7");
    press(in, '8');
    EXPECT_STREQ(in->GetValue(), "78");
}

TEST_F(Inputs, ControlCodesByModel) {
    // On the R200 the four codes are 0, meaning no such key. Its text entry relies on the
    // multi-tap time window, while the other models step symbols with a key.
    struct { const char* model; unsigned char jump, shift, sign, next; } cases[] = {
        {nullptr, 102, 102, 69, 69}, {"Q92", 102, 102, 69, 69}, {"R200", 0, 0, 0, 0}};
    for (auto& c : cases) {
        Setup s;
        s.model = c.model;
        startUi(s);
        // Built after startUi() so that its codes come from the model of this row.
        gxInput in(0, 0, 10, 10, 5, 0);
        EXPECT_EQ(in.GetJumpCode(), c.jump);
        EXPECT_EQ(in.GetShiftCode(), c.shift);
        EXPECT_EQ(in.GetSignCode(), c.sign);
        EXPECT_EQ(in.GetNextSymbolCode(), c.next);
        // Ends the UI so the next row can start with another model. The test framework calls
        // TearDown once more after the body, so it must bear a repeated call.
        TearDown();
    }
}

TEST_F(Inputs, MultiTapOnR200) {
    Setup s;
    s.model = "R200";
    startUi(s);
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, 0));
    // Gaps of 300 and 799 ms both lie inside the 800 ms window, so three presses step one symbol
    // through 2, A and B. The cursor stays on it until it is committed.
    run(in, {{'2'}, {'2', 300}, {'2', 799}});
    EXPECT_STREQ(in->GetValue(), "B");
    EXPECT_EQ(in->GetCurPos(), 0); // still pending
    press(in, 0, 799);
    EXPECT_EQ(in->GetCurPos(), 0); // 799 ms: not yet committed
    EXPECT_EQ(press(in, 0, 1), 2); // 800 ms: committed
    EXPECT_EQ(in->GetCurPos(), 1);
    // The B is committed by now, so the same key starts a new symbol at its first character
    // instead of moving on to C.
    run(in, {{'2'}});
    EXPECT_STREQ(in->GetValue(), "B2");
    // A pause of 800 ms between presses starts a new symbol.
    run(in, {{'3', 800}, {'3', 800}});
    EXPECT_STREQ(in->GetValue(), "B233");
    // Another key commits the pending symbol at once.
    run(in, {{'4'}, {'5'}});
    EXPECT_STREQ(in->GetValue(), "B23345");
}

TEST_F(Inputs, ZeroKeyCycleKeepsTheSymbolBeforeTheCarriageReturn) {
    Setup s;
    s.model = "R200";
    startUi(s);
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, 0));
    // Presses come 100 ms apart, so they cycle one symbol. The eighth lands on the carriage
    // return, which a single-line input does not take: it goes on showing "=". The ninth wraps
    // round to "0".
    const char* shown[] = {"0", "-", "@", "_", "#", "+", "=", "=", "0"};
    for (const char* want : shown) {
        press(in, '0', 100);
        EXPECT_STREQ(in->GetValue(), want);
    }
}

TEST_F(Inputs, NextSymbolKeyElsewhere) {
    startUi();
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, 0));
    run(in, {{'2'}, {NUMLOCK, 5000}, {NUMLOCK, 5000}});
    EXPECT_STREQ(in->GetValue(), "B"); // no time limit with the next-symbol key
    // On this model a repeated digit key does not cycle. It commits the B and starts a new symbol,
    // even after only 10 ms.
    run(in, {{'2', 10}});
    EXPECT_STREQ(in->GetValue(), "B2");
    EXPECT_EQ(in->GetCurPos(), 1);
    // Backspace commits and deletes.
    run(in, {{BS}});
    EXPECT_STREQ(in->GetValue(), "B");
    run(in, {{LONG_BS}});
    EXPECT_STREQ(in->GetValue(), "");
}

TEST_F(Inputs, TextOfOneCharacterReplacesIt) {
    Setup s;
    s.model = "R200";
    startUi(s);
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 1, 0));
    // The options passed were 0: a maximum length of 1 switches overwriting on by itself.
    EXPECT_TRUE(in->GetOptions() & GX_INPUT_OVERWRITE);
    // Waits of 900 ms exceed the window, so the presses are separate symbols and each takes the
    // place of the last. The empty event commits the 7 before the 8 arrives.
    run(in, {{'5'}, {'7', 900}, {0, 900}, {'8', 900}});
    EXPECT_STREQ(in->GetValue(), "8");
}

TEST_F(Inputs, OnScreenKeyboardCodes) {
    startUi();
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, 0));
    gxEvent e{};
    e.vkey = 'x';
    // On-screen codes carry the finished character, so x and y follow each other with no clock
    // step and nothing is left pending.
    EXPECT_EQ(in->HandleEvent(&e), 2);
    e.vkey = 'y';
    in->HandleEvent(&e);
    EXPECT_STREQ(in->GetValue(), "xy");
    // The keyboard's Enter on a field with another after it walks on (the form's
    // next code is injected); on the last field it is the form's Enter, so the
    // form ends by touch alone.
    gxInput* second = new gxInput(0, 50, 200, 40, 10, 0);
    form->Add(second);
    e.vkey = 13;
    EXPECT_EQ(in->HandleEvent(&e), 0);
    EXPECT_EQ(gxUI::GetUI()->getKeyCode(), form->GetControlCodeNext());
    form->SetFocused(second);
    // The widget gets the event by pointer and may have changed it, so the code is set again for
    // the second field.
    e.vkey = 13;
    EXPECT_EQ(second->HandleEvent(&e), 0);
    EXPECT_EQ(gxUI::GetUI()->getKeyCode(), form->GetControlCodeEnter());
}

TEST_F(Inputs, TouchOnAnInactiveInputAsksForTheFocus) {
    startUi();
    gxInput* a = focused(new gxInput(0, 0, 200, 40, 10, 0));
    gxInput* b = new gxInput(0, 50, 200, 40, 10, 0);
    form->Add(b);
    form->SetFocused(a);
    gxEvent e{};
    e.state = GX_TOUCH_RELEASED;
    e.x = 10;
    e.y = 60;
    // The point at y 60 lies in b, which spans 50 to 90, and outside a. Sent straight to b, the
    // touch only yields the request for the focus; the form is what moves it.
    EXPECT_EQ(b->HandleEvent(&e), 3);
    EXPECT_EQ(e.consumed, 1);
    // The call above marked the event as consumed. It is cleared so the form receives it as a new
    // touch.
    e.consumed = 0;
    EXPECT_EQ(form->HandleEvent(&e), 2);
    EXPECT_EQ(form->GetFocused(), b);
    // Not focusable: nothing.
    b->SetVisible(0);
    e.consumed = 0;
    EXPECT_EQ(b->HandleEvent(&e), 0);
}

// The hook is a plain function pointer and can capture nothing, so it leaves its arguments in
// these globals for the test to read.
intptr_t seenInput = 0;
unsigned char seenChar = 0;
unsigned char addHook(intptr_t input, unsigned char c) {
    seenInput = input;
    seenChar = c;
    return 0; // refused
}

TEST_F(Inputs, CallbacksGetTheInputItself) {
    startUi();
    // As a digit string the empty value is "", so a refused '4' shows as an empty value. A plain
    // number would read "0".
    gxInput* in = focused(new gxInput(0, 0, 200, 40, 10, GX_INPUT_NUMERIC | GX_INPUT_DIGIT_STRING));
    in->SetUserFunc(addHook, nullptr, nullptr, nullptr);
    press(in, '4');
    EXPECT_EQ(seenInput, (intptr_t)in);
    EXPECT_EQ(seenChar, '4');
    EXPECT_STREQ(in->GetValue(), "");
}

TEST_F(Inputs, HiddenInputShowsTheLastDigitFor799Ms) {
    startUi();
    gxFont* f = fb->GetFont(0);
    gxInput* in = focused(new gxInput(10, 10, 200, 30, 10, GX_INPUT_NUMERIC | GX_INPUT_HIDDEN));
    in->SetFonts(0, 0);
    in->SetJustify(GX_JUSTIFY_LEFT | GX_JUSTIFY_TOP);
    // Passive and active colours are equal, so losing the focus in render() changes nothing but
    // the cursor line.
    in->SetPassiveColor(0xFFFFFF, 0);
    in->SetActiveColor(0xFFFFFF, 0);
    press(in, '1');
    press(in, '2');
    EXPECT_STREQ(in->GetValue(), "12");
    auto render = [&]() {
        in->UnFocus(); // no cursor line in the picture
        clear(0);
        in->Draw(fb);
        in->Focus();
        std::vector<uint32_t> px;
        for (int y = 10; y < 40; y++)
            for (int x = 10; x < 210; x++) px.push_back(pixel(x, y));
        return px;
    };
    auto reference = [&](const char* text) {
        clear(0);
        // The text starts at 12, 11 for a field placed at 10, 10: two pixels in and one down. The
        // reference must match this offset, because all 200 x 30 field pixels are compared.
        f->DrawString(fb, nullptr, text, 0, 0, 0, 12, 11, 300, 30, 0xFFFFFF);
        std::vector<uint32_t> px;
        for (int y = 10; y < 40; y++)
            for (int x = 10; x < 210; x++) px.push_back(pixel(x, y));
        return px;
    };
    // The clock has not moved since the 2 was typed, so this is 799 ms after it and the digit
    // still shows. One more millisecond reaches 800 and hides it.
    osal::AdvanceClock(799);
    EXPECT_EQ(render(), reference("*2"));
    osal::AdvanceClock(1);
    EXPECT_EQ(render(), reference("**"));
}

TEST_F(Inputs, LongValueShowsItsEndWithAScrollMark) {
    startUi();
    gxInput* in = focused(new gxInput(10, 10, 60, 30, 20, 0));
    in->SetFonts(0, 0);
    in->SetPassiveColor(0xFFFFFF, 0);
    in->SetActiveColor(0xFFFFFF, 0);
    in->SetValue("ABCDEFGHIJKL"); // 144 pixels in a 56-pixel field
    in->UnFocus();
    clear(0);
    in->Draw(fb);
    EXPECT_GT(count(11, 11, 1, 17, 0xFFFFFF), 10); // the left scroll mark
    // No mark on the right: the view stands at the end of the value, so text is cut off only on
    // the left.
    EXPECT_EQ(count(10 + 60 - 2, 11, 1, 17, 0xFFFFFF), 0);
    EXPECT_EQ(count(0, 0, 10, 60, 0xFFFFFF), 0); // nothing outside the field
    EXPECT_EQ(count(70, 0, 50, 60, 0xFFFFFF), 0);
}

TEST_F(Inputs, DotMarkBetweenWholeAndFraction) {
    startUi();
    gxInput* in = focused(new gxInput(10, 10, 200, 30, 10, GX_INPUT_NUMERIC));
    in->SetFonts(0, 0);
    in->SetRadix(2);
    in->SetJustify(GX_JUSTIFY_LEFT | GX_JUSTIFY_TOP);
    in->SetPassiveColor(0x00FF00, 0);
    in->SetValue("1234");
    in->UnFocus();
    clear(0);
    in->Draw(fb);
    // The built-in 4 x 4 dot after the two whole digits: x + 12 * 2 + 3, y + 16 - 2.
    EXPECT_EQ(count(10 + 24 + 3, 10 + 14, 4, 4, 0x00FF00), 12);
}

TEST_F(Inputs, FlatFunctions) {
    // These calls run before startUi(), so the null handling must work without a running UI. The
    // void setter passes simply by returning.
    EXPECT_EQ(gxInput_GetValue(nullptr), nullptr);
    EXPECT_EQ(gxInput_GetMaxLen(nullptr), 0);
    EXPECT_EQ(gxIPInput_GetIPtext(nullptr, nullptr, 0), -1);
    EXPECT_EQ(gxIPInput_SetIPtext(nullptr, "1.2.3.4"), -1);
    gxInput_SetValue(nullptr, "1");
    startUi();
    gxInput* in = gxInput_Create(0, 0, 100, 30, 0, GX_INPUT_NUMERIC);
    // A requested length of 0 gives the default of 32.
    EXPECT_EQ(gxInput_GetMaxLen(in), 32);
    gxInput_SetRadix(in, 3);
    EXPECT_STREQ(gxInput_GetValue(in), "0000");
    delete in;
}

// The application calls these operations by their place in the table, so the
// order of the virtual operations is checked by number.
template <class F> size_t tableSlot(F f) {
    // A pointer to a virtual member holds 1 + the byte offset of its slot.
    static_assert(sizeof(F) == 2 * sizeof(uintptr_t), "pointer to member of two words");
    // The first word holds the slot offset plus 1 and the second the adjustment of the object
    // pointer. With 8-byte pointers, slot 65 is stored as 521: (521 - 1) / 8 = 65.
    uintptr_t words[2];
    // A member pointer cannot be cast to an integer, so its bytes are copied out.
    memcpy(words, &f, sizeof words);
    EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual operation";
    return (size_t)(words[0] - 1) / sizeof(void*);
}

TEST(InputTables, OperationNumbersOfInputPatternAndIPInput) {
    // An override keeps the slot of its base, hence 67 for both versions of SetMaxLen. New
    // operations continue after the base: the pattern input from 82, the IP input from 86. A
    // virtual operation inserted, removed or moved in a base class shifts the numbers after it, so
    // additions belong at the end.
    const struct {
        size_t slot;
        size_t number;
        const char* name;
    } table[] = {
        {tableSlot(&gxInput::SetFonts), 65, "SetFonts"},
        {tableSlot(&gxInput::SetCursorLineShift), 66, "SetCursorLineShift"},
        {tableSlot(&gxInput::SetMaxLen), 67, "SetMaxLen"},
        {tableSlot(&gxInput::GetRadix), 68, "GetRadix"},
        {tableSlot(&gxInput::SetRadix), 69, "SetRadix"},
        {tableSlot(&gxInput::GetValue), 70, "GetValue"},
        {tableSlot(&gxInput::SetValue), 71, "SetValue"},
        {tableSlot(&gxInput::GetCurPos), 72, "GetCurPos"},
        {tableSlot(&gxInput::SetCurPos), 73, "SetCurPos"},
        {tableSlot(&gxInput::GetMaxLen), 74, "GetMaxLen"},
        {tableSlot(&gxInput::SetHideSymbol), 75, "SetHideSymbol"},
        {tableSlot(&gxInput::GetHideSymbol), 76, "GetHideSymbol"},
        {tableSlot(&gxInput::SetMinusSymbol), 77, "SetMinusSymbol"},
        {tableSlot(&gxInput::GetMinusSymbol), 78, "GetMinusSymbol"},
        {tableSlot(&gxInput::SetDotMark), 79, "SetDotMark"},
        {tableSlot(&gxInput::SetControlCodes), 80, "SetControlCodes"},
        {tableSlot(&gxInput::SetUserFunc), 81, "SetUserFunc"},
        {tableSlot(&gxPatternInput::SetMaxLen), 67, "pattern SetMaxLen"},
        {tableSlot(&gxPatternInput::SetPattern), 82, "SetPattern"},
        {tableSlot(&gxPatternInput::SetPatternActiveColor), 83, "SetPatternActiveColor"},
        {tableSlot(&gxPatternInput::SetPatternPassiveColor), 84, "SetPatternPassiveColor"},
        {tableSlot(&gxPatternInput::SetFillSymbol), 85, "SetFillSymbol"},
        {tableSlot(&gxIPInput::toString), 86, "toString"},
        {tableSlot(&gxIPInput::GetIP), 87, "GetIP"},
        {tableSlot(&gxIPInput::GetIPtext), 88, "GetIPtext"},
        {tableSlot(&gxIPInput::SetIP), 89, "SetIP"},
        {tableSlot(&gxIPInput::SetIPtext), 90, "SetIPtext"},
    };
    for (auto& t : table) EXPECT_EQ(t.slot, t.number) << t.name;
}

// ------------------------------------------------------------------ pattern and IP

TEST_F(Inputs, NumericPatternFillsItsCells) {
    startUi();
    gxPatternInput* p = focused(new gxPatternInput(0, 0, 200, 40, GX_INPUT_NUMERIC, "##.##"));
    EXPECT_EQ(p->GetType(), GX_TYPE_PATTERNINPUT);
    // Only the # cells count towards the length; the point is fixed text and is not part of the
    // value.
    EXPECT_EQ(p->GetMaxLen(), 4);
    run(p, {{'1'}, {'2'}, {'3'}, {'4'}});
    EXPECT_STREQ(p->GetValue(), "1234");
    // A full pattern leaves the cursor one past the last cell, at index 4.
    EXPECT_EQ(p->GetCurPos(), 4);
    run(p, {{'9'}, {'8'}}); // full: the last cell takes each further digit
    EXPECT_STREQ(p->GetValue(), "1238");
    run(p, {{BS}});
    EXPECT_STREQ(p->GetValue(), "123");
    p->SetValue("56");
    EXPECT_EQ(p->GetCurPos(), 2);
    EXPECT_EQ(p->getPatternCurPos(), 3); // the third cell sits after the point
}

TEST_F(Inputs, PatternHelpersAndSetters) {
    EXPECT_EQ(gxPatternInput::calcLen("##-##\n###"), 7);
    EXPECT_EQ(gxPatternInput::calcLen(nullptr), 0);
    EXPECT_EQ(gxPatternInput::calcLines("a\nb\nc"), 3);
    EXPECT_EQ(gxPatternInput::calcLines(nullptr), 0);
    unsigned short pos = 0;
    // The position is read and advanced: from 0 it passes "ab" and both line break characters to
    // reach 4, where the next call finds "cd". It must start at 0 for the first line.
    EXPECT_EQ(gxPatternInput::calcLineLen("ab\r\ncd", pos), 2);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(gxPatternInput::calcLineLen("ab\r\ncd", pos), 2);
    startUi();
    gxPatternInput p(0, 0, 100, 30, 0, nullptr);
    EXPECT_EQ(p.GetMaxLen(), 32);
    p.SetMaxLen(4); // no cells: refused
    EXPECT_EQ(p.GetMaxLen(), 32);
    p.SetPattern("(###) ###-##-##");
    // The cells add up to 3 + 3 + 2 + 2 = 10. That count is also the upper limit, so 11 is refused
    // below while 6 is accepted.
    EXPECT_EQ(p.GetMaxLen(), 10);
    p.SetMaxLen(11);
    EXPECT_EQ(p.GetMaxLen(), 10);
    p.SetMaxLen(6);
    EXPECT_EQ(p.GetMaxLen(), 6);
    // Removing the pattern keeps the length in force, here 6, and does not return to 32.
    p.SetPattern(nullptr);
    EXPECT_EQ(p.GetMaxLen(), 6);
}

TEST_F(Inputs, TwoLinePatternDrawsEachLine) {
    startUi();
    gxPatternInput* p = focused(new gxPatternInput(10, 10, 200, 60, GX_INPUT_NUMERIC, "##\n####"));
    p->SetFonts(0, 0);
    p->SetPassiveColor(0xFFFFFF, 0x101010);
    p->SetActiveColor(0xFFFFFF, 0x101010);
    p->SetPatternPassiveColor(0xFFFFFF, 0x0000FF);
    p->SetPatternActiveColor(0xFFFFFF, 0x0000FF);
    clear(0);
    p->Draw(fb);
    // Centred cells: the first line of 2 cells, the second of 4, 16 pixels lower.
    const int V = (60 - 2 * 16) / 2;
    EXPECT_EQ(count(0, 10 + V, 240, 1, 0x0000FF), 2 * 12);
    EXPECT_EQ(count(0, 10 + V + 16, 240, 1, 0x0000FF), 4 * 12);
    // The left edge of the first cell: 196 usable pixels less 24 for two cells, halved, is 86, and
    // with 10 and the inset of 2 that makes x 98.
    EXPECT_EQ(pixel(10 + (200 - 4 - 24) / 2 + 2, 10 + V + 1), 0x0000FFu);
}

TEST_F(Inputs, IPInputOctetEntry) {
    startUi();
    gxIPInput* ip = focused(new gxIPInput(0, 0, 200, 40, 0));
    EXPECT_EQ(ip->GetType(), GX_TYPE_IPINPUT);
    // The value is four groups of three characters, right-aligned with spaces and without dots.
    // The cursor rests on the last character of a group: 2, 5, 8 or 11.
    EXPECT_STREQ(ip->GetValue(), "  0  0  0  0");
    EXPECT_EQ(ip->GetCurPos(), 2);
    // The 5 would make 1925, above 255, so it is ignored and the octet keeps 192.
    run(ip, {{'1'}, {'9'}, {'2'}, {'5'}});
    EXPECT_STREQ(ip->GetValue(), "192  0  0  0");
    run(ip, {{F1}, {'0'}, {'2'}, {'5'}, {'6'}});
    EXPECT_STREQ(ip->GetValue(), "192 25  0  0"); // 0 into 0 and 256 are ignored
    // The first two backspaces take 25 to 2 and then to 0. The third finds the octet empty and
    // only moves back, leaving 192 untouched.
    run(ip, {{BS}, {BS}, {BS}});
    EXPECT_EQ(ip->GetCurPos(), 2); // the empty second octet steps back to the first
    // Four octets of three digits, three dots and the terminator fill exactly 16 bytes.
    char text[16];
    EXPECT_EQ(ip->GetIPtext(text, sizeof text), 0);
    EXPECT_STREQ(text, "192.0.0.0");
    // The jump key wraps from the last octet to the first; F1 stops at the last.
    run(ip, {{HOME}, {HOME}, {HOME}});
    EXPECT_EQ(ip->GetCurPos(), 11);
    EXPECT_EQ(press(ip, F1), 0);
    EXPECT_EQ(ip->GetCurPos(), 11);
    run(ip, {{HOME}});
    EXPECT_EQ(ip->GetCurPos(), 2);
    run(ip, {{LONG_BS}});
    EXPECT_STREQ(ip->GetValue(), "  0  0  0  0");
}

TEST_F(Inputs, IPTextRoundTrips) {
    startUi();
    gxIPInput* ip = focused(new gxIPInput(0, 0, 200, 40, 0));
    EXPECT_EQ(ip->SetIPtext("10.0.0.1"), 0);
    // Text with a non-zero address puts the cursor on the last octet; the zero address set further
    // down puts it on the first.
    EXPECT_EQ(ip->GetCurPos(), 11);
    EXPECT_STREQ(ip->GetValue(), " 10  0  0  1");
    char text[16];
    EXPECT_EQ(ip->GetIPtext(text, sizeof text), 0);
    EXPECT_STREQ(text, "10.0.0.1");
    // Too few parts, an octet above 255, letters, empty text and too many parts. A refusal must
    // leave the stored address alone, which is checked after the loop.
    const char* bad[] = {"10.0.0", "256.1.1.1", "a.b.c.d", "", "1.2.3.4.5"};
    for (const char* b : bad) EXPECT_EQ(ip->SetIPtext(b), -1) << b;
    EXPECT_EQ(ip->SetIPtext(nullptr), -1);
    EXPECT_EQ(ip->GetIPtext(text, sizeof text), 0);
    EXPECT_STREQ(text, "10.0.0.1"); // kept
    EXPECT_EQ(ip->SetIPtext("192.168.100.200"), 0);
    EXPECT_EQ(ip->GetIPtext(text, 8), -1);
    EXPECT_EQ(ip->GetIPtext(text, 15), -1); // the terminator needs room too
    EXPECT_EQ(ip->GetIPtext(text, 16), 0);
    EXPECT_EQ(ip->GetIPtext(nullptr, 16), -1);
    unsigned char raw[4];
    ip->GetIP(raw);
    EXPECT_EQ(raw[3], 200);
    unsigned char zero[4] = {0, 0, 0, 0};
    ip->SetIP(zero);
    EXPECT_EQ(ip->GetCurPos(), 2);
    ip->SetIPtext("1.2.3.4");
    ip->Reset();
    EXPECT_EQ(ip->GetIPtext(text, sizeof text), 0);
    EXPECT_STREQ(text, "0.0.0.0");
}

TEST_F(Inputs, ButtonWritesItsValueIntoSlaveInputs) {
    startUi();
    gxInput* amount = focused(new gxInput(0, 0, 100, 30, 10, GX_INPUT_NUMERIC));
    amount->SetRadix(2);
    gxIPInput* ip = new gxIPInput(0, 40, 200, 30, 0);
    form->Add(ip);
    // The button passes its text to either kind of input. The amount takes "250" as digits with
    // two of them in the fraction, while the IP input has to parse dotted text.
    struct { gxWidget* slave; const char* value; } cases[] = {{amount, "250"}, {ip, "10.1.2.3"}};
    for (auto& c : cases) {
        gxButton* b = new gxButton(0, 100, 50, 30, "B", nullptr, 'b');
        form->Add(b);
        b->SetSlaveWidget(c.slave);
        b->SetSlaveValue(c.value);
        b->SetAccelCode('b');
        // The key goes straight to this button, so it does not matter that both buttons share the
        // code 'b'.
        press(b, 'b');
    }
    EXPECT_STREQ(amount->GetValue(), "250");
    char text[16];
    ip->GetIPtext(text, sizeof text);
    EXPECT_STREQ(text, "10.1.2.3");
}

} // namespace

namespace {

TEST_F(Inputs, HintStripShowsTheKeyRowAboveTheInput) {
    Setup s;
    s.model = "R200";
    startUi(s);
    gxInput* in = focused(new gxInput(10, 60, 200, 30, 10, GX_INPUT_HINT));
    in->SetFonts(0, 0);
    in->SetPassiveColor(0xFFFFFF, 0x000080);
    gxFont* f = fb->GetFont(0);
    const int W = f->GetWidth(), H = f->GetHeight();
    clear(0x303030);
    in->Draw(fb);
    EXPECT_EQ(count(10, 60 - H, 7 * W, H, 0x000080), 0); // nothing pending: no strip
    // A pending symbol is what brings the strip up. The second press, 100 ms later, moves from the
    // 2 to the A and with it the highlight from cell 0 to cell 1.
    press(in, '2');
    press(in, '2', 100); // 'A': cell 1 of the row "2ABCabc" is highlighted
    clear(0x303030);
    in->Draw(fb);
    EXPECT_EQ(pixel(10 + 7 * W - 1, 60 - H), 0x000080u); // the strip: 7 cells
    EXPECT_EQ(pixel(10 + 7 * W, 60 - H), 0x303030u);
    // The highlighted cell swaps the colours: it is filled with the front colour, while cell 0
    // keeps the background of the strip.
    EXPECT_EQ(pixel(10 + W, 60 - H), 0xFFFFFFu); // the highlighted cell's fill
    EXPECT_EQ(pixel(10, 60 - H), 0x000080u);
    // Committed: the strip goes.
    press(in, 0, 800);
    clear(0x303030);
    in->Draw(fb);
    EXPECT_EQ(pixel(10, 60 - H), 0x303030u);
}

} // namespace
