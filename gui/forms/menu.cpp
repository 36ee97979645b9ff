// The full-screen menu, and the list state it shares with the menu box.
#include "menu.h"

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "keypad.h"
#include "osal.h"
#include "touch.h"

#include <string.h>

#include <algorithm>

namespace {

// Menu colour table entries.
enum { HEADER_FRONT = 0, HEADER_BACK = 1, BODY_FRONT = 2, BODY_BACK = 3, ITEM_FRONT = 4, ITEM_BACK = 5,
       ITEM_ACTIVE_FRONT = 6, ITEM_ACTIVE_BACK = 7 };

unsigned long menuColour(int index) { return gxColor::GetColor(GX_TYPE_MENU, (unsigned short)index); }

// Integer division that answers 0 instead of failing on a zero divisor (a pitch
// can be 0 before a layout, or negative in a box narrower than its intervals).
int safeDiv(int a, int b) { return b > 0 ? a / b : 0; }

} // namespace

// ------------------------------------------------------------------ list state

void gxMenuList::init(unsigned char t, unsigned short l) {
    // The code fields are zeroed here, so navigation codes have to be set after this call, as
    // initMenu does.
    type = t;
    selected = 0;
    rowHeight = 0;
    rowDelta = 32;
    rowInterval = 2;
    columnWidth = 0;
    columnInterval = 2;
    // A grid starts with three columns and automatic caption lines (maxLines 0). A list has one
    // column and one fixed line.
    columns = t == GX_MENU_GRID ? 3 : 1;
    // This count holds only until the first Reset, which replaces it with startLines().
    lines = l;
    maxLines = t == GX_MENU_GRID ? 0 : 1;
    accelFont = 1;
    upCode = downCode = pageUpCode = pageDownCode = 0;
    panelRows = false;
}

// Scales the row delta of a list by panel height: a delta of 32 becomes 32 * 480 / 320 = 48 on a
// 480-pixel panel. Grids, panel-sized templates and panels up to 320 pixels high keep the stored
// value, and rowDelta itself is never changed, so repeated layouts do not scale it twice.
int gxMenuList::delta() const {
    const int h = gxUI::GetHeight();
    if (panelRows || type != GX_MENU_LIST || h <= 320) return rowDelta;
    return rowDelta * h / 320;
}

// Stores rowHeight and returns the content height minus the view height. A result of 0 or less
// means that everything fits, so callers test for a range above 0 before they scroll or draw a
// scroll bar.
int gxMenuList::layoutRows(int n, int fontHeight, int imageHeight, int viewHeight, bool fit) {
    // SetColumns can store 0. It is corrected before the divisions below and before gxMenu::layout
    // divides the width by the column count.
    if (columns == 0) columns = 1;
    // A partly filled last grid row counts as a whole one: 7 entries in 3 columns take 3 rows.
    const int rows = type == GX_MENU_GRID ? n / columns + (n % columns ? 1 : 0) : n;
    const int content = lines * fontHeight + (type == GX_MENU_GRID ? imageHeight : 0);
    int d = delta();
    // Example: 9 rows in a 200-pixel view with an interval of 2 and 16-pixel text leave (200 - 16)
    // / 9 - 16 = 4 pixels, so a delta of 32 drops to 4, and 9 * 20 + 16 = 196 pixels fit.
    if (fit && type == GX_MENU_LIST && rows > 0 && n <= 9) {
        // The actions chosen by digits all stay in sight: none hides below the list.
        const int room = (viewHeight - (rows - 1) * rowInterval) / rows - content;
        // With less room than the minimum of 2, the rows stay readable and the list scrolls after
        // all.
        if (room < d) d = room > 2 ? room : 2;
    }
    rowHeight = (uint16_t)(content + d);
    return rows * rowHeight + (rows > 0 ? (rows - 1) * rowInterval : 0) - viewHeight;
}

gxMenuItem* gxMenuList::entryAt(gxChain* entries, unsigned short index) {
    // Index 0 means no selection and gives null, so callers can pass the selected field without
    // testing it first.
    if (index == 0 || !entries) return nullptr;
    return static_cast<gxMenuItem*>(entries->GetByNum((unsigned short)(index - 1)));
}

int gxMenuList::select(gxChain* entries, unsigned short index, int viewHeight, int range, int& scrollPos) {
    // Choosing the current entry again changes nothing, not even the scroll position. Reset
    // therefore has to clear selected before it selects an entry afresh.
    if (index == selected) return 0;
    if (selected) {
        gxMenuItem* old = entryAt(entries, selected);
        if (old) old->UnSelect();
    }
    gxMenuItem* e = entryAt(entries, index);
    if (e) {
        selected = index;
        e->Select();
    }
    // Without a scroll range the position is left alone. This is also the case for entries added
    // before the first layout, when no row height is known yet.
    if (range > 0) {
        if (selected == 0) {
            scrollPos = 0;
        } else {
            // Scrolls by the least amount that shows the whole row. With a pitch of 50, a view of
            // 200 and scrollPos 0, entry 6 of a list has r = 5 and ends at 300, so scrollPos
            // becomes 100. A row above the view is aligned with its top instead.
            const int r = (selected - 1) / (columns > 0 ? columns : 1), p = rowPitch();
            if (r * p < scrollPos)
                scrollPos = r * p;
            else if (scrollPos + viewHeight < (r + 1) * p)
                scrollPos = (r + 1) * p - viewHeight;
        }
    }
    return 2;
}

int gxMenuList::moveTarget(gxMenuMove move, int n, bool wrap) const {
    const int cols = columns > 0 ? columns : 1;
    // With nothing selected, any arrow goes to the first entry. This comes before the
    // single-column tests, so left and right do it in a list too.
    if (selected == 0) return 1;
    switch (move) {
    case GX_MENU_MOVE_UP:
        if (selected > cols) return selected - cols;
        if (!wrap) return 0;
        {
            // Wraps to the last entry of the same column. With 7 entries in 3 columns, entry 2
            // gives 2 + 6 = 8, which is past the end, so one row is taken off and the target is 5.
            // Entry 1 gives 7, which exists.
            const int t = selected + cols * (n / cols);
            return t > n ? t - cols : t;
        }
    case GX_MENU_MOVE_DOWN:
        if (selected + cols <= n) return selected + cols;
        // Wraps to the top of the same column: with 7 entries in 3 columns, entry 5 goes to (5 -
        // 1) % 3 + 1 = 2.
        return wrap ? (selected - 1) % cols + 1 : 0;
    case GX_MENU_MOVE_LEFT:
        if (cols == 1) return -1;
        // Left and right follow the entry order across row ends, so left from entry 4 in three
        // columns goes to entry 3 at the end of the row above.
        return selected >= 2 ? selected - 1 : wrap ? n : 0;
    case GX_MENU_MOVE_RIGHT:
        if (cols == 1) return -1;
        return selected < n ? selected + 1 : wrap ? 1 : 0;
    }
    return 0;
}

int gxMenuList::hit(int px, int py, int scrollPos, int n) const {
    // The interval below a row counts as part of that row. Before a layout the pitch can be
    // unusable, and safeDiv then answers row 0.
    const int row = safeDiv(scrollPos + py, rowPitch());
    // Example for a grid with 3 columns of 70 pixels, an interval of 2 and a row pitch of 60: px
    // 150 is column 2, and py 30 with scrollPos 100 is row 2, so the entry is 2 * 3 + 2 + 1 = 9.
    const int h = type == GX_MENU_LIST ? row + 1 : row * columns + safeDiv(px, columnWidth + columnInterval) + 1;
    // A point below the last entry, such as an empty cell of the last grid row, counts as no
    // entry.
    return h > n || h < 0 ? 0 : h;
}

unsigned short gxMenuList::resetEntries(gxChain* entries, void (*relayout)(void*, gxMenuItem*), void* owner) {
    unsigned short remembered = 0, position = 0;
    gxMenuForEachEntry(entries, [&](gxMenuItem* e) {
        position++;
        // The mark is read before UnSelect is called on the entry. If several entries are marked,
        // the last one wins.
        if (e->GetExtData()->select) remembered = position;
        if (maxLines == 0) {
            // A grid row has separate height for the image, so the caption gets the full column
            // width. In a list the image takes width from the caption.
            const int room = type == GX_MENU_GRID ? columnWidth : columnWidth - e->GetImageWidth();
            const int chars = safeDiv(room, gxUI::GetFontWidth(e->GetFontIndex()));
            // A column narrower than one character gives 0 here, and the entry is left out of the
            // count rather than wrapped at zero width.
            if (chars > 0) {
                const unsigned short count = e->CountLines((unsigned short)chars);
                // The count only grows during the walk, so the longest caption decides for all
                // rows. The owner lays out again at once because the row height depends on lines,
                // and a new scroll range can narrow the columns that later entries are measured
                // against.
                if (count > lines) {
                    lines = count;
                    relayout(owner, e);
                }
            }
        }
        e->UnSelect();
    });
    return remembered;
}

void gxMenuList::markForReset(gxChain* entries, unsigned short index) {
    // An index past the end returns before the old marks are cleared, so an earlier choice for the
    // next Reset survives.
    gxMenuItem* target = entryAt(entries, (unsigned short)(index + 1));
    if (!target) return;
    gxMenuForEachEntry(entries, [](gxMenuItem* e) { e->UnSelectOnReset(); });
    target->SelectOnReset();
}

int gxMenuList::draw(gxFrameBuffer* fb, gxChain* entries, const gxMenuDrawArea& a, gxFont* digits) const {
    if (!laidOut()) return 0;
    const int cols = type == GX_MENU_GRID && columns > 0 ? columns : 1;
    // Start a row above the first visible one rather than at the head: the rows
    // above the view are skipped below anyway, and a long list scrolled far down
    // would otherwise be walked on every drawing.
    const int firstRow = safeDiv(a.scrollPos, rowPitch()) - 1;
    // With scrollPos 500 and a pitch of 50, firstRow is 9, so a three-column grid starts at i =
    // 27. The index has to match the starting object because row, column and digit are all derived
    // from it.
    int i = firstRow > 0 ? firstRow * cols : 0;
    for (gxObject* o = entries->GetByNum((unsigned short)i); o; o = entries->GetNext(o), i++) {
        const int r = i / cols, c = i % cols;
        // A new row that starts below the view ends the drawing.
        if (c == 0 && r > 0 && r * rowHeight + (r - 1) * rowInterval >= a.scrollPos + a.viewHeight) break;
        if (a.scrollPos >= (r + 1) * rowHeight + r * rowInterval) continue; // scrolled off the top
        gxMenuItem* e = static_cast<gxMenuItem*>(o);
        // The result is negative for a row that is partly scrolled off the top; such a row is
        // still drawn.
        const int ey = a.y + r * rowPitch() - a.scrollPos;
        int ex, w, textOffset;
        if (type == GX_MENU_LIST) {
            ex = a.x + 1;
            w = a.entryWidth;
            textOffset = digits ? gxMenuMarkRoom(digits->GetWidth()) : 0;
        } else {
            ex = a.x + a.gridX + c * (columnWidth + columnInterval);
            w = columnWidth;
            textOffset = 0;
        }
        int res = e->DrawMenuItem(fb, a.vp, (unsigned short)textOffset, (short)ex, (short)ey, (unsigned short)w,
                                  rowHeight, lines, type);
        // A failing entry stops the drawing, and its negative code goes up through DrawWidgets.
        if (res < 0) return res;
        if (digits) {
            // One character is enough only because DrawWidgets passes a digit font for at most 9
            // entries.
            const char mark = (char)('1' + i);
            const int mx = type == GX_MENU_LIST ? a.x + 3 : ex + 2;
            // In a list the mark stands on the line of the entry's (first) text line, not
            // raised into the row's corner; in a grid it stays in the cell's corner.
            int my = ey + 2;
            if (type == GX_MENU_LIST) {
                const int fh = gxUI::GetFontHeight(e->GetFontIndex()), dh = digits->GetHeight();
                // Height left above a caption block centred in the row, or 0 when the lines fill
                // it. With a row of 40, one 16-pixel line and a 10-pixel digit, block is 12 and
                // the mark starts at 12 + 6 = 18, so digit and text line both end at 28.
                const int block = lines * fh < rowHeight ? (rowHeight - lines * fh) / 2 : 0;
                my = ey + block + (fh > dh ? fh - dh : 0);
            }
            digits->DrawString(fb, a.vp, &mark, 1, 0, 0, (short)mx, (short)my, (unsigned short)(w - 2),
                               (unsigned short)(rowHeight - (my - ey)), e->GetFrontColor());
        }
    }
    return 0;
}

int gxMenuChoose(MENU_ITEM_EXT* ext, int result) {
    // There is no record when nothing is selected; the caller's result then passes through
    // unchanged.
    if (!ext) return result;
    if (ext->code) {
        gxUI::SetChar(ext->code); // the entry's key comes as the next key press
        return result;
    }
    return 1;
}

void gxMenuStyleEntry(gxMenuItem* e, unsigned char type, unsigned short font) {
    // An entry of any other menu type keeps the look it was constructed with.
    if (type != GX_MENU_LIST && type != GX_MENU_GRID) return;
    e->SetActiveColor(menuColour(ITEM_ACTIVE_FRONT), menuColour(ITEM_ACTIVE_BACK));
    e->SetPassiveColor(menuColour(ITEM_FRONT), menuColour(ITEM_BACK));
    e->SetTransparency(type == GX_MENU_GRID ? 1 : 0);
    e->SetFont(font);
}

// ------------------------------------------------------------------ gxMenu

gxMenu::gxMenu(const char* headerText, gxImage* headerImage, unsigned char t) : gxForm(headerText, headerImage) {
    initMenu(t, true);
}

gxMenu::gxMenu(unsigned char t) : gxForm() { initMenu(t, false); }

// Shared by both constructors. The virtual calls below resolve to gxMenu's own versions, because a
// class derived from it is not yet constructed; such a class has to apply its own codes in its own
// constructor.
void gxMenu::initMenu(unsigned char t, bool header) {
    // Has to come before initControlCodes, whose codes are stored in the list and would be zeroed
    // by init.
    list.init(t, header ? 1 : 0);
    speed = 0;
    steps = 0;
    scrollPos = 0;
    scrollRange = 0;
    // Assigns rather than adds, so it replaces any options the base constructor set.
    options = header ? (GX_MENU_AUTOSELECT | GX_FORM_HEADER) : GX_MENU_AUTOSELECT;
    SetHeaderColors(menuColour(HEADER_FRONT), menuColour(HEADER_BACK));
    SetColors(menuColour(BODY_FRONT), menuColour(BODY_BACK));
    UpdateCoordinates();
    initControlCodes();
}

gxMenu::~gxMenu() {}

_GX_TypeObject gxMenu::GetType() { return GX_TYPE_MENU; }

void gxMenu::initControlCodes() {
    char model[OS_PROP_VALUE_MAX + 1];
    model[0] = '\0';
    // A failed read leaves an empty model name, which selects the up and down keys.
    if (OsRegGetValue("ro.fac.pn", model) < 0) model[0] = '\0';
    // Only the first four characters are compared, so names with a suffix match too. The page
    // codes stay 0 in both cases, and paging is then done with the digits 1 and 7.
    if (strncmp(model, "R200", 4) == 0)
        SetControlCodes(GXKEY_F1, GXKEY_F2, 0, 0);
    else
        SetControlCodes(GXKEY_UP, GXKEY_DOWN, 0, 0);
}

void gxMenu::SetControlCodes(unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown) {
    // The base form's enter and escape codes are not touched here. HandleEvent compares with
    // GXKEY_ENTER and GXKEY_CANCEL directly.
    list.upCode = up, list.downCode = down, list.pageUpCode = pageUp, list.pageDownCode = pageDown;
}

void gxMenu::layout(int fontHeight, int imageHeight) {
    if (!list.laidOut()) return;
    // Runs before the width is computed, because the width depends on the range and on a column
    // count that is not 0.
    const int range = list.layoutRows(GetCount(), fontHeight, imageHeight, clientHeight,
                                      (options & (GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS)) != 0);
    scrollRange = range;
    // Two more pixels are given up when a scroll bar is needed. For a client width of 240 that
    // leaves 234, and three columns with an interval of 2 get (234 - 4) / 3 = 76 each.
    const int room = clientWidth - (range > 0 ? 6 : 4);
    if (list.type == GX_MENU_LIST)
        list.columnWidth = (int16_t)room;
    else
        list.columnWidth = (int16_t)((room - (list.columns - 1) * list.columnInterval) / list.columns);
}

void gxMenu::Reset() {
    gxForm::Reset();
    // Cleared so that the selectItem calls at the end take effect even for the entry that was
    // selected before; resetEntries has unselected it by then.
    list.selected = 0;
    speed = 0;
    scrollPos = 0;
    // The walk below only raises the line count, so it has to start from the minimum again or a
    // removed long caption would keep its space.
    list.lines = list.startLines();
    if (!children) return;
    UpdateCoordinates();
    gxMenuItem* first = entryAt(1);
    if (first) {
        // The first entry's font and image set the height for all rows. An entry that needs more
        // lines lays the menu out again with its own measures.
        layout(gxUI::GetFontHeight(first->GetFontIndex()), first->GetImageHeight());
        if (scrollRange < 0) scrollRange = 0;
    }
    const unsigned short remembered = list.resetEntries(
        children,
        [](void* owner, gxMenuItem* e) {
            gxMenu* m = static_cast<gxMenu*>(owner);
            m->layout(gxUI::GetFontHeight(e->GetFontIndex()), e->GetImageHeight());
            if (m->scrollRange < 0) m->scrollRange = 0;
        },
        this);
    // Selection comes last, when the row height and range are final, so that the scroll into view
    // is right. An entry marked for reset takes precedence over the automatic first one.
    if (remembered)
        selectItem(remembered);
    else if (options & GX_MENU_AUTOSELECT)
        selectItem(1);
}

int gxMenu::selectItem(unsigned short index) {
    return list.select(children, index, clientHeight, scrollRange, scrollPos);
}

int gxMenu::addItemInternal(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name, int insert) {
    int result;
    if (!ext) {
        result = -1;
    } else {
        gxMenuItem* e = new gxMenuItem(ext, image, name);
        gxMenuStyleEntry(e, list.type, font);
        result = insert ? Insert(e) : Add(e);
        // The container owns an entry it accepted; a refused one is freed here.
        if (result < 0) delete e;
    }
    // Selects the first entry of the menu, not necessarily the new one, and leaves an existing
    // selection alone.
    if ((options & GX_MENU_AUTOSELECT) && list.selected == 0) selectItem(1);
    return result;
}

int gxMenu::addText(const char* text, gxImage* image, unsigned char code, unsigned short font, int insert) {
    // An entry may have only a text or only an image, but not neither.
    if (!text && !image) return -1;
    // The remaining fields start at zero, so the entry is not marked for selection. A code of 0
    // makes choosing it end the run with 1.
    MENU_ITEM_EXT ext{};
    ext.text = text;
    ext.code = code;
    return addItemInternal(&ext, image, font, nullptr, insert);
}

int gxMenu::AddItem(const char* text, gxImage* image, unsigned char code) {
    return addText(text, image, code, gxMenuDefaultFont(list.type), 0);
}
int gxMenu::AddItem(const char* text, gxImage* image, unsigned char code, unsigned short font) {
    return addText(text, image, code, font, 0);
}
int gxMenu::AddItemExt(MENU_ITEM_EXT* ext, gxImage* image) {
    return addItemInternal(ext, image, gxMenuDefaultFont(list.type), nullptr, 0);
}
int gxMenu::AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) {
    return addItemInternal(ext, image, font, nullptr, 0);
}
int gxMenu::AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name) {
    return addItemInternal(ext, image, font, name, 0);
}
int gxMenu::InsertItem(const char* text, gxImage* image, unsigned char code) {
    return addText(text, image, code, gxMenuDefaultFont(list.type), 1);
}
int gxMenu::InsertItem(const char* text, gxImage* image, unsigned char code, unsigned short font) {
    return addText(text, image, code, font, 1);
}
int gxMenu::InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image) {
    return addItemInternal(ext, image, gxMenuDefaultFont(list.type), nullptr, 1);
}
int gxMenu::InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) {
    return addItemInternal(ext, image, font, nullptr, 1);
}
int gxMenu::InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name) {
    return addItemInternal(ext, image, font, name, 1);
}

// The index is 0-based here, while GetSelected is 1-based: SelectOnReset(2) leads to GetSelected()
// returning 3 after Reset.
void gxMenu::SelectOnReset(unsigned short index) { gxMenuList::markForReset(children, index); }

// Like the other SetItems methods, this reaches only the entries present now. Entries added later
// get the defaults from gxMenuStyleEntry.
void gxMenu::SetItemsTransparency(unsigned char on) {
    gxMenuForEachEntry(children, [=](gxMenuItem* e) { e->SetTransparency(on); });
}
void gxMenu::SetItemsBorder(unsigned char on) {
    gxMenuForEachEntry(children, [=](gxMenuItem* e) { e->SetBorder(on); });
}
void gxMenu::SetItemsActiveTransparency(unsigned char on) {
    gxMenuForEachEntry(children, [=](gxMenuItem* e) { e->SetActiveTransparency(on); });
}
void gxMenu::SetItemsActiveBorder(unsigned char on) {
    gxMenuForEachEntry(children, [=](gxMenuItem* e) { e->SetActiveBorder(on); });
}
void gxMenu::SetItemsActiveColor(unsigned long f, unsigned long b) {
    gxMenuForEachEntry(children, [=](gxMenuItem* e) { e->SetActiveColor(f, b); });
}
void gxMenu::SetItemsPassiveColor(unsigned long f, unsigned long b) {
    gxMenuForEachEntry(children, [=](gxMenuItem* e) { e->SetPassiveColor(f, b); });
}

void gxMenu::SetAccelFont(unsigned short slot) { list.accelFont = (int16_t)slot; }
// Takes effect at the next layout, which each drawing with entries performs, so no Reset is
// needed. A list on a tall panel scales the value unless panelRows is set.
void gxMenu::SetRowDelta(unsigned short px) { list.rowDelta = px; }
void gxMenu::SetRowInterval(unsigned short px) { list.rowInterval = px; }
void gxMenu::SetColumnInterval(unsigned short px) { list.columnInterval = px; }
// Ignored in a list, whose navigation and hit testing rely on a single column.
void gxMenu::SetColumns(unsigned short n) {
    if (list.type == GX_MENU_GRID) list.columns = n;
}
// Takes effect at the next Reset, where the number of lines in use is chosen.
void gxMenu::SetMaxLines(unsigned short n) { list.maxLines = (int16_t)n; }
// Returns the row height in pixels, not a row number.
unsigned short gxMenu::GetRow() { return list.rowHeight; }
unsigned short gxMenu::GetRowDelta() { return list.rowDelta; }
unsigned short gxMenu::GetRowInterval() { return list.rowInterval; }
unsigned short gxMenu::GetColumnInterval() { return list.columnInterval; }
unsigned short gxMenu::GetColumns() { return list.columns; }
unsigned short gxMenu::GetLines() { return list.lines; }
unsigned short gxMenu::GetSelected() { return list.selected; }
gxMenuItem* gxMenu::GetSelectedObject() { return entryAt(list.selected); }
MENU_ITEM_EXT* gxMenu::GetSelectedExt() {
    gxMenuItem* e = entryAt(list.selected);
    return e ? e->GetExtData() : nullptr;
}

int gxMenu::DrawWidgets(gxFrameBuffer* fb) {
    if (!fb || !children) return -1;
    const int n = GetCount();
    if (n == 0) return 0;
    gxMenuItem* first = entryAt(1);
    gxFont* font = fb->GetFont(first->GetFontIndex());
    if (!font) return 0;
    gxViewPort vp{};
    gxViewObject::SetViewPort(&vp);
    GetViewPort(&vp);
    gxFont* digits =
        ((options & GX_MENU_DIGIT_MARKS) && n <= 9) ? fb->GetFont((unsigned short)list.accelFont) : nullptr;
    const int cw = clientWidth, ch = clientHeight;
    // Laid out on each drawing, so changed intervals, columns and entry counts show at once. It
    // has to precede the draw area, whose entry width depends on the new scroll range.
    layout(font->GetHeight(), first->GetImageHeight());
    const gxMenuDrawArea area{&vp, 0, 0, 3, cw - (scrollRange > 0 ? 4 : 2), ch, scrollPos};
    const int r = list.draw(fb, children, area, digits);
    if (r < 0) return r;
    if (scrollRange > 0) {
        // The thumb is 16 pixels high and travels ch - 16. With a view of 216, a range of 1000 and
        // scrollPos 500 it starts at 500 * 200 / 1000 = 100, and at the end of the range it
        // touches the bottom. The product is taken in 64 bits because a very long list would
        // overflow 32.
        const int t = (int)((int64_t)scrollPos * (ch - 16) / scrollRange);
        // The dotted track is drawn first so that the solid thumb lies over it.
        fb->Line(&vp, (short)(cw - 2), 0, (short)(cw - 2), (short)ch, menuColour(ITEM_FRONT),
                 GX_LINE_DOUBLE | GX_LINE_DOTTED);
        fb->Line(&vp, (short)(cw - 2), (short)t, (short)(cw - 2), (short)(t + 16), menuColour(ITEM_ACTIVE_FRONT),
                 GX_LINE_DOUBLE);
    }
    return 0;
}

int gxMenu::kineticStep(short direction) {
    // The motion rule counts in 16 bits: it gets a window of the range around the
    // position (a step moves a few pixels), with the ends of the window at the
    // ends of the range where they are near.
    const int span = 32767;
    // With a range of 100000 and scrollPos 50000 the window starts at 50000 - 16383 = 33617. At
    // 99000 it is held at 100000 - 32767 = 67233, so its end is the real end and the motion stops
    // there. Shorter ranges use base 0.
    const int base = scrollRange > span ? std::min(std::max(scrollPos - span / 2, 0), scrollRange - span) : 0;
    unsigned short pos = (unsigned short)(scrollPos - base);
    const int r = gxTouchPad::CorrectMotion(direction, (short)std::min(scrollRange - base, span), pos, speed, steps);
    // Turns the position in the window back into a position in the whole range.
    scrollPos = base + pos;
    return r;
}

int gxMenu::choose(int result) { return gxMenuChoose(GetSelectedExt(), result); }

int gxMenu::moveSelection(gxMenuMove move, int result) {
    const int target = list.moveTarget(move, GetCount(), (options & GX_MENU_WRAP) != 0);
    // A move that does not apply keeps the result so far, while a move that stays in place returns
    // 0 and drops it.
    if (target < 0) return result;
    return target ? selectItem((unsigned short)target) : 0;
}

int gxMenu::HandleEvent(gxEvent* e) {
    if (!e) return 0;
    const int n = GetCount();
    // An empty menu leaves on the cancel key even without GX_FORM_ESCAPE.
    if (n == 0) return e->key == GXKEY_CANCEL ? -1 : 0;
    int result = 0;
    bool handled = false;

    if (e->state == GX_TOUCH_PRESSED || e->state == GX_TOUCH_HELD || e->state == GX_TOUCH_RELEASED) {
        // Tested with the event's own coordinates, before they are converted for the entries. The
        // box acts on release only, and for an icon 20 pixels wide on a 240-pixel form it covers x
        // from 218 to 237.
        if (e->state == GX_TOUCH_RELEASED && (options & GX_FORM_ESCAPE) && !(options & GX_FORM_NO_CLOSEBOX)) {
            const int iw = gxMemIcon::GetWidth(GX_ICON_CLOSE), ih = gxMemIcon::GetHeight(GX_ICON_CLOSE);
            const int top = y + dy + 1;
            if (e->x >= width - iw - 2 && e->x < width - 2 && e->y >= top && e->y < top + ih) return -1;
        }
        short px = (short)e->x, py = (short)e->y;
        const bool inside = ConvertPoint(px, py) && gxViewObject::IsInside(px, py);
        int hit = 0;
        if (inside) {
            const int g = e->gesture & 0x3F;
            const int swipe = gxSwipeDirection(e->gesture, true);
            // The selection follows the finger while it is down without a gesture, and a tap
            // selects as well. A release without a gesture selects nothing.
            if ((g == 0 && e->state != GX_TOUCH_RELEASED) || g == GX_GESTURE_TAP) {
                hit = list.hit(px, py, scrollPos, n);
            } else if (swipe != 0) {
                if (!(options & GX_MENU_NO_SWIPE)) {
                    result = kineticStep((short)swipe);
                    // Keeps the idle step further down from moving the list a second time for the
                    // same event.
                    handled = true;
                }
            }
        }
        if (hit != 0) {
            int r = selectItem((unsigned short)hit);
            if (r) result = r;
        }
        // The hit was selected just above, so one tap both selects and chooses. Tapping entry 4
        // while 1 is selected gives result 2, then choose turns it into 1, or posts the entry's
        // key code and leaves 2.
        if (e->state == GX_TOUCH_RELEASED && (e->gesture & GX_GESTURE_TAP) && list.selected != 0 &&
            list.selected == hit && inside) {
            if (!(options & GX_MENU_TAP_SELECTS)) result = choose(result);
            // A choice also stops a list that is still gliding.
            speed = 0;
            handled = true;
        }
    }
    if (!handled) {
        // Any event that was not a swipe or a tap on an entry advances a running scroll by one
        // step, key events included. Its result counts only if the touch gave none.
        int r = kineticStep(0);
        if (result == 0) result = r;
    }

    const unsigned char k = e->key;
    if (k != 0) {
        const int selected = list.selected;
        const int cols = list.columns ? list.columns : 1;
        // Whole rows in a view: a height of 216 with a pitch of 50 gives 4, so a page in a
        // three-column grid is 12 entries.
        const int page = safeDiv(clientHeight, list.rowPitch());
        bool digitRule = false;
        if ((options & GX_MENU_DIGITS) && n <= 9 && k >= '1' && k <= '9') {
            // Set even for a digit beyond the last entry. With this option 1 to 9 lose their
            // navigation meaning, and the close codes are skipped for them.
            digitRule = true;
            if (k - '1' < n) {
                selectItem((unsigned short)(k - '0'));
                // Ends the run directly instead of through choose, so the entry's own key code is
                // not posted; the caller learns the choice from the selection.
                result = 1;
            }
        } else if (k == GXKEY_CANCEL && (options & GX_FORM_ESCAPE)) {
            result = -1;
        } else if (k == GXKEY_ENTER || k == '5') {
            // With no selection the first press only selects entry 1; the next one chooses it.
            result = selected == 0 ? selectItem(1) : choose(result);
        } else if (k == '2' || (list.upCode && k == list.upCode)) {
            result = moveSelection(GX_MENU_MOVE_UP, result);
        } else if (k == '8' || (list.downCode && k == list.downCode)) {
            result = moveSelection(GX_MENU_MOVE_DOWN, result);
        } else if (k == '4') {
            result = moveSelection(GX_MENU_MOVE_LEFT, result);
        } else if (k == '6') {
            result = moveSelection(GX_MENU_MOVE_RIGHT, result);
        } else if (k == '1' || (list.pageUpCode && k == list.pageUpCode)) {
            // From the first page: the top of the same column.
            if (selected == 0)
                result = selectItem(1);
            else if (selected > cols * page + 1)
                result = selectItem((unsigned short)(selected - page * cols));
            else
                result = selectItem((unsigned short)((selected - 1) % cols + 1));
        } else if (k == '7' || (list.pageDownCode && k == list.pageDownCode)) {
            // From the last page: the last entry of the same column.
            if (selected == 0)
                result = selectItem(1);
            else if (selected + cols * page < n)
                result = selectItem((unsigned short)(selected + page * cols));
            else
                result = selectItem((unsigned short)(n - (n - selected) % cols));
        }
        // A close code overrides the result of the key handling above, unless the key was a menu
        // digit or the event is already consumed.
        if (!digitRule && !e->consumed) {
            int c = processCloseControlCode(e);
            if (c) result = c;
        }
    }
    // The time-out is tested last and replaces any result computed above, even a choice made by
    // this same event.
    if (IsTimeOut()) result = GX_FORM_TIMEOUT;
    return result;
}
