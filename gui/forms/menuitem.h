// Menu entries: the record MENU_ITEM_EXT that describes one entry between the
// application and the menus, the entry widget gxMenuItem with its caption line
// splitter, and the drawing of one entry into a cell its owner computes.
#pragma once

#include <stdint.h>

#include "widget.h"

// One menu entry as the caller describes it (zero it first). The entry keeps its
// own copy; the caller's pointer is never kept.
struct MENU_ITEM_EXT {
    const char* text;  // caption, may be null
    const char* text2; // second text: stored and given back, never drawn
    // Caller's value, given back unchanged. Pointer-sized: the application keeps
    // references to its own records here.
    intptr_t tag;
    uint32_t user;     // second caller's value
    uint8_t select;    // nonzero: the owner selects this entry on Reset (the last one wins)
    uint8_t code;      // nonzero: choosing the entry injects this key instead of ending the menu
    uint8_t noWrap;    // nonzero: the caption breaks only at line feeds
};

class gxMenuItem : public gxWidget {
public:
    gxMenuItem(const char* text, gxImage* image, unsigned char code);
    gxMenuItem(MENU_ITEM_EXT* ext, gxImage* image, const char* name);
    ~gxMenuItem() override;

    _GX_TypeObject GetType() override; // GX_TYPE_MENUITEM

    virtual MENU_ITEM_EXT* GetExtData();
    // Length of the caption line that begins at byte start; next is where the
    // following line begins (0: none). 0 when there is no line at start.
    virtual unsigned short GetLine(unsigned short start, unsigned short& next, unsigned short maxChars);
    virtual unsigned short GetImageHeight();
    virtual unsigned short GetImageWidth();
    virtual const char* GetText();
    virtual void SetImage(gxImage* image);
    virtual void SetText(const char* text); // null: no change
    virtual void SetTag(intptr_t tag);
    virtual void SelectOnReset();
    virtual void UnSelectOnReset();
    // Draws the entry into the cell (x, y, w, h): type 0 list, 1 grid.
    virtual int DrawMenuItem(gxFrameBuffer* fb, gxViewPort* vp, unsigned short textOffset, short x, short y,
                             unsigned short w, unsigned short h, unsigned short lines, unsigned char type);

    // Number of caption lines at maxChars characters a line (an empty caption counts 1).
    unsigned short CountLines(unsigned short maxChars);

private:
    MENU_ITEM_EXT ext;
};
