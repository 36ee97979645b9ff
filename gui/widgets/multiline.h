// Multi-line text: a text of any length broken into lines (sideways scrolling,
// word wrap or fixed columns), scrolled by keys and gestures; with the editable
// option a small editor typed through the key schemes or the on-screen keyboard.
#pragma once

#include <stdint.h>

#include "widget.h"

// Options of the multi-line text.
enum : uint16_t {
    GX_ML_WRAP_MASK = 0x00FF, // 0 sideways scroll, 1 word wrap, 2 fixed columns
    GX_ML_EDITABLE = 0x0100,
    GX_ML_HINT = 0x0200,
};

class gxMultiLine : public gxWidget {
public:
    gxMultiLine(short x, short y, unsigned short w, unsigned short h, unsigned short options, const char* text);
    ~gxMultiLine() override;

    _GX_TypeObject GetType() override; // 19
    void Reset() override;
    int IsUseVirtualKeyboard() override;
    int DrawItem(gxFrameBuffer* fb, gxViewPort* vp) override;
    int DrawHint(gxFrameBuffer* fb, gxViewPort* vp) override;
    int HandleEvent(gxEvent* event) override;

    virtual void SetCursorLineShift(short shift);
    virtual void SetMaxLen(unsigned long maxLen);
    virtual void AdjustToLastLine();
    virtual const char* GetValue();
    virtual void SetValue(const char* text);
    virtual void AddValue(const char* text);

    // Start of the line after the one at start (0 for the last line); lineLength
    // gets the characters the line shows (one more for a cursor at the end).
    unsigned long getLine(unsigned long length, unsigned long start, unsigned long& lineLength);
    void calculateProperties();
    short getCorrectionCursor(unsigned short row);
    unsigned long setCursor(unsigned short row, unsigned short column);
    unsigned long getCursor(unsigned short& row, unsigned short& column);
    char addChar(char c);
    int delChar();
    void endLastPress();

    // Not in the table.
    unsigned short GetLines() { return lines; }
    unsigned long GetColumns() { return columns; }
    unsigned long GetCursorPos() { return cursor; }
    unsigned long GetAllocated() { return size; }

private:
    unsigned wrapMode() { return options & GX_ML_WRAP_MASK; }
    bool editable() { return (options & GX_ML_EDITABLE) != 0; }
    unsigned long length();
    int areaWidth();
    int areaHeight();
    long alignment(unsigned long lineLength);
    // Walks the lines from the top, moving a cursor that sits on hidden characters
    // to the next line start; f(row, start, lineLength, next) returns false to stop.
    template <class F> void walk(F f);
    // The line from start to next (0: the last line) holds the cursor.
    bool holdsCursor(unsigned long start, unsigned long next) {
        return start <= cursor && (cursor < next || next == 0);
    }
    // Makes room for one more character under the common growth rule.
    bool makeRoom();
    bool insertAt(unsigned long at, char c);
    void offerKeyboard(int& result);

    char* text;
    uint32_t size;
    uint32_t maxLength;
    uint16_t lines;
    uint32_t columns;
    uint32_t cursor;
    int16_t cursorLineShift;
    uint16_t options;
    char pendingKey;
    uint8_t pressCount;
    uint32_t pressTime;
};
