// The one-line entry field: numbers (fixed fraction digits, right entry, hex,
// sign, digit strings, hidden PINs) and texts entered by multi-tap through the
// key schemes or typed on the on-screen keyboard.
#pragma once

#include <stdint.h>

#include "widget.h"

// Input options.
enum : uint16_t {
    GX_INPUT_NUMERIC = 0x0001,
    GX_INPUT_HEX = 0x0002,
    GX_INPUT_HINT = 0x0004,        // show the key row of a pending symbol above the field
    GX_INPUT_RIGHT_ENTRY = 0x0008, // cash-register amounts: digits come in at the right
    GX_INPUT_HIDDEN = 0x0010,
    GX_INPUT_BLINK = 0x0020,
    GX_INPUT_NO_CELL_FILL = 0x0040,
    GX_INPUT_DIGIT_STRING = 0x0080,
    GX_INPUT_SIGNED = 0x0100,
    GX_INPUT_OVERWRITE = 0x0200,
    GX_INPUT_EMPTY_ALLOWED = 0x0400,
    GX_INPUT_CLEAR_ON_FIRST = 0x0800,
};

// Callbacks that replace the built-in editing; the first argument is the input
// object itself (pointer-sized).
typedef unsigned char (*gxInputAddFunc)(intptr_t input, unsigned char c);
typedef void (*gxInputExchangeFunc)(intptr_t input, unsigned char c);
typedef void (*gxInputDeleteFunc)(intptr_t input);
typedef void (*gxInputEndFunc)(intptr_t input);

class gxInput : public gxWidget {
public:
    gxInput(short x, short y, unsigned short w, unsigned short h, unsigned short maxLen, unsigned short options);
    ~gxInput() override;

    _GX_TypeObject GetType() override; // GX_TYPE_INPUT
    void Reset() override;
    int IsAnimate() override;
    int IsUseVirtualKeyboard() override;
    void SetFont(unsigned short slot) override;
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    int DrawHint(gxFrameBuffer* fb, gxViewPort* vp) override;
    int HandleEvent(gxEvent* event) override;

    virtual void initValue();
    virtual unsigned char addToValue(unsigned char c);
    virtual void exchInValue(unsigned char c);
    virtual void delFromValue();
    virtual void endKeyScheme();
    virtual void changeSign();
    virtual void initControlCodes();
    virtual void SetFonts(unsigned short font, unsigned short extFont);
    virtual void SetCursorLineShift(short shift);
    virtual void SetMaxLen(unsigned short n);
    virtual unsigned short GetRadix();
    virtual void SetRadix(unsigned short r);
    virtual const char* GetValue();
    virtual void SetValue(const char* text);
    virtual unsigned short GetCurPos();
    virtual void SetCurPos(unsigned short pos); // kept within the value
    virtual unsigned short GetMaxLen();
    virtual void SetHideSymbol(char c);
    virtual char GetHideSymbol();
    virtual void SetMinusSymbol(char c); // 0 is ignored
    virtual char GetMinusSymbol();
    virtual void SetDotMark(gxImage* image);
    virtual void SetControlCodes(unsigned char jump, unsigned char shift, unsigned char sign, unsigned char next);
    virtual void SetUserFunc(gxInputAddFunc add, gxInputExchangeFunc exchange, gxInputDeleteFunc del,
                             gxInputEndFunc end);

    // Not in the table.
    unsigned short GetOptions() { return options; }
    unsigned char GetPending() { return pending; }
    int IsShiftArmed() { return shift; }
    unsigned char GetJumpCode() { return jumpKey; }
    unsigned char GetShiftCode() { return shiftKey; }
    unsigned char GetSignCode() { return signKey; }
    unsigned char GetNextSymbolCode() { return nextKey; }

protected:
    bool numeric() const { return options & GX_INPUT_NUMERIC; }
    unsigned short length() const;
    unsigned short digitStart() const; // 1 when the value starts with the minus symbol
    void insertAt(unsigned short pos, char c);
    void eraseAt(unsigned short pos);
    // 1 while the character just typed is shown (hidden inputs) or the pending
    // character is kept (numeric hidden inputs).
    bool recentPress() const;
    // A touch released on the input that no widget has taken yet.
    bool releasedInside(gxEvent* e);
    // Takes that touch: consumed, the shift disarmed and a pending symbol committed.
    void takeTouch(gxEvent* e);

    uint16_t options;
    uint16_t maxLen;
    uint16_t radix;
    uint16_t extFont;
    uint16_t cursor;
    int16_t cursorLineShift;
    uint8_t shift;
    uint8_t fresh;
    uint8_t r200;
    uint8_t pending;
    uint8_t pressCount;
    uint32_t pressTime;
    char hideSymbol;
    char minusSymbol;
    uint8_t shiftKey;
    uint8_t jumpKey;
    uint8_t signKey;
    uint8_t nextKey;
    char* value; // maxLen + 2 bytes
    gxImage* dotMark;
    gxInputAddFunc addFunc;
    gxInputExchangeFunc exchangeFunc;
    gxInputDeleteFunc deleteFunc;
    gxInputEndFunc endFunc;
};
