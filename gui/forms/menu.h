// The full-screen menu: a form whose children are menu entries laid out as a
// one-column list (type 0) or a grid (type 1), with a selection moved by keys and
// touches, kinetic scrolling, digit marks and a chosen entry that ends the run.
#pragma once

#include <stdint.h>

#include "form.h"
#include "menuitem.h"

class gxChain;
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

// ------------------------------------------------------------------ shared rules
// What the full-screen menu and the menu box do alike; each passes its own
// geometry and scroll words.

// The arrow moves shared by both: the 1-based entry the selection goes to, 0 when
// it stays, -1 when the move does not apply (left and right in a single column).
enum gxMenuMove { GX_MENU_MOVE_UP, GX_MENU_MOVE_DOWN, GX_MENU_MOVE_LEFT, GX_MENU_MOVE_RIGHT };
int gxMenuMoveTarget(gxMenuMove move, int selected, int count, int columns, bool wrap);

// Entry (1-based) under a point given relative to the top-left of the contents,
// 0 when none. The pitches may be 0 or negative before a layout.
int gxMenuHit(unsigned char type, int px, int py, int scrollPos, int rowPitch, int columns, int columnPitch,
              int count);

// Scrolls so that the selected entry's row is in view (selected 0: to the top).
void gxMenuScrollIntoView(int selected, int columns, int rowPitch, int viewHeight, short range,
                          unsigned short& scrollPos);

// Result of choosing an entry: its key code goes to the UI as the next key and
// the result stays; an entry without a code ends the run with 1.
int gxMenuChoose(MENU_ITEM_EXT* ext, int result);

// Colours, transparency and font that a list or grid gives a new entry.
void gxMenuStyleEntry(gxMenuItem* entry, unsigned char type, unsigned short font);

// Font an entry gets when the adder names none.
inline unsigned short gxMenuDefaultFont(unsigned char type) { return type == GX_MENU_LIST ? 2 : 0; }

// The walk of Reset over the entries: the last entry marked for selection is
// remembered (its position, 0 for none) and every entry unselected. With automatic
// lines, an entry whose caption needs more lines raises lines and calls relayout
// with that entry, which lays the owner out again (and so changes columnWidth).
unsigned short gxMenuResetEntries(gxChain* entries, unsigned char type, bool autoLines, unsigned short& lines,
                                  const short& columnWidth, void (*relayout)(void* owner, gxMenuItem* entry),
                                  void* owner);

// Rows and cells of a list or grid as both draw them: the visible rows from the
// scroll position down, each entry through DrawMenuItem, with its digit mark.
struct gxMenuDrawArea {
    gxViewPort* vp;
    short x, y;             // top-left of the contents
    short gridX;            // added to the x of every grid column
    int entryWidth;         // width of a list entry
    int viewHeight;
    unsigned short scrollPos;
};
int gxMenuDrawEntries(gxFrameBuffer* fb, gxChain* entries, const gxMenuDrawArea& area, unsigned char type,
                      unsigned short rowHeight, unsigned short rowInterval, short columnWidth,
                      unsigned short columnInterval, unsigned short columns, unsigned short lines, gxFont* digits);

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
    unsigned char GetMenuType() { return type; }
    short GetColumnWidth() { return columnWidth; }
    unsigned short GetScrollPos() { return scrollPos; }
    short GetScrollRange() { return scrollRange; }
    unsigned char GetUpCode() { return upCode; }
    unsigned char GetDownCode() { return downCode; }

protected:
    gxMenuItem* entryAt(unsigned short index); // 1-based
    void layout(int fontHeight, int imageHeight);
    int kineticStep(short direction);
    int choose(int result);
    // The selection after an arrow move; result is kept when the move does not apply.
    int moveSelection(gxMenuMove move, int result);
    // AddItem and InsertItem: a record made from the text and the code.
    int addText(const char* text, gxImage* image, unsigned char code, unsigned short font, int insert);

    uint8_t type;
    uint16_t selected;
    uint16_t rowHeight;
    uint16_t rowDelta;
    uint16_t rowInterval;
    int16_t columnWidth;
    uint16_t columnInterval;
    uint16_t columns;
    uint16_t lines;
    int16_t maxLines;
    int16_t accelFont;
    uint8_t upCode, downCode, pageUpCode, pageDownCode;
    int16_t speed;
    uint16_t steps;
    uint16_t scrollPos;
    int16_t scrollRange;

private:
    void initMenu(unsigned char type, bool header);
};
