// The on-screen keyboard of touch terminals: a form drawn over the lower (or
// upper) part of the screen holding one or more layouts, each a list of key rows
// with a normal, a caps and a shift variant. A touch on a key puts its code into
// the event, where the focused input widget finds it.
#pragma once

#include <stdint.h>

#include "form.h"

class gxChain;

// Key codes with a meaning of their own.
enum {
    GX_VK_HIDE = 1,
    GX_VK_BACKSPACE = 8,
    GX_VK_ENTER = 13,
    GX_VK_CAPS = 16,
    GX_VK_SHIFT = 17,
    GX_VK_LAYOUT = 18,
    GX_VK_SPACE = 32,
};

// One layout: up to 12 rows; each row a text of key codes, one byte a cell, equal
// neighbouring bytes forming one wider key.
class gxVirtualKeyboardItem : public gxObject {
public:
    enum { MAX_ROWS = 12, ROW_HEIGHT = 40 };

    gxVirtualKeyboardItem(unsigned short fontIndex, const char* name);
    ~gxVirtualKeyboardItem() override;

    const char* GetName() override;

    void AddRow(const char* codes, const char* capsCodes, const char* shiftCodes);
    unsigned short GetHeight() { return (unsigned short)(rowCount * rowHeight); }
    unsigned short GetRowHeight(unsigned short) { return rowHeight; }
    unsigned short GetRowCount() { return rowCount; }
    unsigned short GetFontIndex() { return fontIndex; }
    const char* GetCodes(unsigned short row) { return row < rowCount ? normal[row] : nullptr; }
    const char* GetCapsCodes(unsigned short row) { return row < rowCount ? caps[row] : nullptr; }
    const char* GetShiftCodes(unsigned short row) { return row < rowCount ? shift[row] : nullptr; }

private:
    char* normal[MAX_ROWS];
    char* caps[MAX_ROWS];
    char* shift[MAX_ROWS];
    char* name;
    uint16_t rowHeight;
    uint16_t rowCount;
    uint16_t fontIndex;
};

class gxVirtualKeyboard : public gxForm {
public:
    // State bits.
    enum { ACTIVE = 0x1, CAPS = 0x2, SHIFT = 0x4 };
    // Option bits of the keyboard.
    enum { OPT_FILL_KEYS = 0x0001, OPT_TOP = 0x0002 };

    gxVirtualKeyboard();
    ~gxVirtualKeyboard() override;

    _GX_TypeObject GetType() override; // 7
    int Add(gxViewObject* child) override; // -1: view objects cannot be added
    int Del(gxViewObject* child) override; // -1
    void UpdateCoordinates() override;
    void Reset() override;
    // -5 when there is nothing to draw, else 0.
    int Draw(gxFrameBuffer* fb) override;
    int HandleEvent(gxEvent* event) override;

    virtual void SetActiveColor(unsigned long front, unsigned long back);
    virtual void Activate(gxWidget* widget);
    virtual int IsActive();
    virtual void SetImage(unsigned char code, gxImage* image);
    // Index of the new layout (the keyboard owns it), -2 for null.
    virtual int AddItem(gxVirtualKeyboardItem* item);
    virtual int DrawItem(gxFrameBuffer* fb, gxViewPort* port, gxVirtualKeyboardItem* layout);
    virtual int GetEvent(gxEvent* event);

    unsigned short GetStateBits() { return stateBits; }
    unsigned short GetCurrentLayout() { return current; }
    unsigned short GetLayoutCount();
    // The layout shown now (null when there is none).
    gxVirtualKeyboardItem* GetShownLayout() { return layout(); }

private:
    gxVirtualKeyboardItem* layout();
    const char* rowText(gxVirtualKeyboardItem* l, unsigned short row);
    gxImage** imageSlot(unsigned char code);
    // Puts back the form that Activate moved up for a widget the keyboard would cover.
    void unshiftForm();

    uint32_t pressedFront;
    uint32_t pressedBack;
    gxImage* shiftImage;
    gxImage* capsImage;
    gxImage* backspaceImage;
    gxImage* enterImage;
    gxImage* hideImage;
    uint16_t stateBits;
    uint16_t current;
    int16_t pressedX;
    int16_t pressedY;
    gxChain* layouts;   // gxVirtualKeyboardItem, owned
    gxViewContainerObject* shiftedForm = nullptr;   // moved up by shift pixels, not owned
    short shift = 0;
};
