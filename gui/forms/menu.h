// The full-screen menu: a form whose children are menu entries laid out as a
// one-column list (type 0) or a grid (type 1), with a selection moved by keys and
// touches, kinetic scrolling, digit marks and a chosen entry that ends the run.
#pragma once

#include <stdint.h>

#include "form.h"
#include "menuitem.h"

class gxFont;

// Menu options (besides the form's header, escape and close-box bits).
enum : uint16_t {
    GX_MENU_NO_SWIPE = 0x0100,     // swipes do not start kinetic scrolling
    GX_MENU_WRAP = 0x0200,         // moving past either end continues at the other
    GX_MENU_AUTOSELECT = 0x1000,   // entry 1 is selected when nothing else is
    GX_MENU_DIGITS = 0x2000,       // with at most 9 entries the digit keys choose entries
    GX_MENU_DIGIT_MARKS = 0x4000,  // with at most 9 entries each entry shows its digit
    GX_MENU_TAP_SELECTS = 0x8000,  // a tap on the selected entry only selects it
};

enum { GX_MENU_LIST = 0, GX_MENU_GRID = 1 };

// ------------------------------------------------------------------ list state
// What the full-screen menu and the menu box keep and do alike. Both hold this
// state (in this order, behind their base's fields); the entries are a chain the
// owner passes in (the menu's children, the box's own list), and the scroll words
// and view height are the owner's too.

// Arrow moves of the selection.
enum gxMenuMove { GX_MENU_MOVE_UP, GX_MENU_MOVE_DOWN, GX_MENU_MOVE_LEFT, GX_MENU_MOVE_RIGHT };

// Where and how big the owner draws its entries.
struct gxMenuDrawArea {
    gxViewPort* vp;
    short x, y;     // top-left of the contents
    short gridX;    // added to the x of every grid column
    int entryWidth; // width of a list entry
    int viewHeight;
    int scrollPos;
};

struct gxMenuList {
    uint8_t type;            // GX_MENU_LIST or GX_MENU_GRID; other values lay out and draw nothing
    uint16_t selected;       // 1-based, 0 none
    uint16_t rowHeight;      // computed by the layout
    uint16_t rowDelta;       // pixels added to each row
    uint16_t rowInterval;    // pixels between rows
    int16_t columnWidth;     // computed by the owner's layout
    uint16_t columnInterval; // pixels between columns
    uint16_t columns;        // 1 but in a grid
    uint16_t lines;          // caption lines in use
    int16_t maxLines;        // fixed caption lines, 0: as many as the longest caption needs
    int16_t accelFont;       // font slot of the digit marks
    uint8_t upCode, downCode, pageUpCode, pageDownCode;
    // The row delta is in pixels of this panel (a screen template made for its size),
    // not of the 240 x 320 design screen, which a list row of a taller panel scales
    // by the panel's height, as a template's frames scale.
    bool panelRows;

    // Defaults of a new list of this type.
    void init(unsigned char type, unsigned short lines);
    bool laidOut() const { return type == GX_MENU_LIST || type == GX_MENU_GRID; }
    // The pixels added to each row on this panel.
    int delta() const;
    int rowPitch() const { return rowHeight + rowInterval; }
    // Lines to use at Reset: the fixed number, or 1 to start counting from.
    unsigned short startLines() const { return maxLines > 0 ? (unsigned short)maxLines : 1; }
    // Row height from the font and (in a grid) the image height of an entry; the
    // scroll range of count entries in a view viewHeight high. Columns never drop to 0.
    // With fit (a list chosen by its digits, at most 9 entries), a row delta too
    // tall for every entry to show is made smaller until they all do (down to 2).
    int layoutRows(int count, int fontHeight, int imageHeight, int viewHeight, bool fit = false);

    static gxMenuItem* entryAt(gxChain* entries, unsigned short index); // 1-based
    // Selects entry index (unselecting the old one) and scrolls its row into view:
    // 0 when it was selected already, else 2.
    int select(gxChain* entries, unsigned short index, int viewHeight, int range, int& scrollPos);
    // The entry an arrow move goes to: 0 when the selection stays, -1 when the move
    // does not apply (left and right in a single column).
    int moveTarget(gxMenuMove move, int count, bool wrap) const;
    // Entry under a point relative to the top-left of the contents, 0 for none. The
    // pitches may be 0 or negative before a layout.
    int hit(int px, int py, int scrollPos, int count) const;
    // The walk of Reset: the last entry marked for selection is remembered (its
    // position, 0 for none) and every entry unselected. With automatic lines, an
    // entry whose caption needs more lines raises lines and calls relayout with it,
    // which lays the owner out again.
    unsigned short resetEntries(gxChain* entries, void (*relayout)(void* owner, gxMenuItem* entry), void* owner);
    // Marks entry index (0-based) alone for selection at the next Reset.
    static void markForReset(gxChain* entries, unsigned short index);
    // The visible rows from the scroll position down, each entry with its digit mark.
    int draw(gxFrameBuffer* fb, gxChain* entries, const gxMenuDrawArea& area, gxFont* digits) const;
};

// Where a list entry's text starts when its row shows a digit mark of that width:
// the mark at 3 pixels, then 4 pixels of blank, so the number never runs into the
// word ("1 НАЛИЧНЫЕ", not "1НАЛИЧНЫЕ").
inline int gxMenuMarkRoom(int markWidth) { return markWidth + 6; }

// Result of choosing an entry: its key code goes to the UI as the next key and
// the result stays; an entry without a code ends the run with 1.
int gxMenuChoose(MENU_ITEM_EXT* ext, int result);

// Colours, transparency and font that a list or grid gives a new entry.
void gxMenuStyleEntry(gxMenuItem* entry, unsigned char type, unsigned short font);

// Font an entry gets when the adder names none.
inline unsigned short gxMenuDefaultFont(unsigned char type) { return type == GX_MENU_LIST ? 2 : 0; }

// Runs f on every entry of the chain.
template <class F> void gxMenuForEachEntry(gxChain* entries, F f) {
    if (!entries) return;
    for (gxObject* o = entries->GetFirst(); o; o = entries->GetNext(o)) f(static_cast<gxMenuItem*>(o));
}

class gxMenu : public gxForm {
public:
    gxMenu(const char* headerText, gxImage* headerImage, unsigned char type);
    explicit gxMenu(unsigned char type);
    ~gxMenu() override;

    _GX_TypeObject GetType() override; // GX_TYPE_MENU
    void initControlCodes() override;
    // The four navigation codes: up, down, page up, page down.
    void SetControlCodes(unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown) override;
    void Reset() override;
    int DrawWidgets(gxFrameBuffer* fb) override;
    int HandleEvent(gxEvent* event) override;

    virtual int selectItem(unsigned short index);
    virtual int addItemInternal(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name,
                                int insert);
    virtual int AddItem(const char* text, gxImage* image, unsigned char code);
    virtual int AddItem(const char* text, gxImage* image, unsigned char code, unsigned short font);
    virtual int AddItemExt(MENU_ITEM_EXT* ext, gxImage* image);
    virtual int AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font);
    virtual int AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name);
    virtual int InsertItem(const char* text, gxImage* image, unsigned char code);
    virtual int InsertItem(const char* text, gxImage* image, unsigned char code, unsigned short font);
    virtual int InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image);
    virtual int InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font);
    virtual int InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name);
    virtual void SelectOnReset(unsigned short index);
    virtual void SetItemsTransparency(unsigned char on);
    virtual void SetItemsBorder(unsigned char on);
    virtual void SetItemsActiveTransparency(unsigned char on);
    virtual void SetItemsActiveBorder(unsigned char on);
    virtual void SetItemsActiveColor(unsigned long front, unsigned long back);
    virtual void SetItemsPassiveColor(unsigned long front, unsigned long back);
    virtual void SetAccelFont(unsigned short slot);
    virtual void SetRowDelta(unsigned short px);
    virtual void SetRowInterval(unsigned short px);
    virtual void SetColumnInterval(unsigned short px);
    virtual void SetColumns(unsigned short n);
    virtual void SetMaxLines(unsigned short n);
    virtual unsigned short GetRow();
    virtual unsigned short GetRowDelta();
    virtual unsigned short GetRowInterval();
    virtual unsigned short GetColumnInterval();
    virtual unsigned short GetColumns();
    virtual unsigned short GetLines();
    virtual unsigned short GetSelected();
    virtual gxMenuItem* GetSelectedObject();
    virtual MENU_ITEM_EXT* GetSelectedExt();

    // Not in the table.
    unsigned char GetMenuType() { return list.type; }
    unsigned short GetAccelFont() { return (unsigned short)list.accelFont; }
    void SetPanelRows(bool on) { list.panelRows = on; }
    short GetColumnWidth() { return list.columnWidth; }
    int GetScrollPos() { return scrollPos; }
    int GetScrollRange() { return scrollRange; }
    unsigned char GetUpCode() { return list.upCode; }
    unsigned char GetDownCode() { return list.downCode; }

protected:
    gxMenuItem* entryAt(unsigned short index) { return gxMenuList::entryAt(children, index); }
    void layout(int fontHeight, int imageHeight);
    int kineticStep(short direction);
    int choose(int result);
    // The selection after an arrow move; result is kept when the move does not apply.
    int moveSelection(gxMenuMove move, int result);
    // AddItem and InsertItem: a record made from the text and the code.
    int addText(const char* text, gxImage* image, unsigned char code, unsigned short font, int insert);

    gxMenuList list;
    int16_t speed;
    uint16_t steps;
    // Pixels, 32-bit: the rows of a route sheet of thousands of orders are far
    // taller than 16 bits can hold. The kinetic step works in a 16-bit window.
    int32_t scrollPos;
    int32_t scrollRange;

private:
    void initMenu(unsigned char type, bool header);
};
