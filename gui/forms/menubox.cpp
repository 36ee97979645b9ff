// The menu box.
#include "menubox.h"

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "keypad.h"
#include "touch.h"

namespace {

// Form-and-widget colour table entries of a menu box.
enum { BOX_FRONT = 36, BOX_BACK = 37, BOX_ACTIVE_FRONT = 38, BOX_ACTIVE_BACK = 39 };

// A divisor of zero or less gives 0, so the page size in HandleEvent comes out as no rows instead
// of dividing by zero when the row pitch is not known yet.
int safeDiv(int a, int b) { return b > 0 ? a / b : 0; }

} // namespace

// The box creates its own chain of entries and deletes it in the destructor. It holds no entries
// and no selection until the add methods and Reset run.
gxMenuBox::gxMenuBox(short x, short y, unsigned short w, unsigned short h, unsigned char t, unsigned short opts)
    : gxWidget(x, y, w, h), options(opts), entries(new gxChain()) {
    list.init(t, 1);
    flags |= GX_WF_SELECTABLE | GX_WF_FOCUSABLE | GX_WF_TRANSPARENT | GX_WF_BORDER | GX_WF_VSCROLL;
    SetPassiveColor(gxColor::GetColor(GX_TYPE_FORM, BOX_FRONT), gxColor::GetColor(GX_TYPE_FORM, BOX_BACK));
    SetActiveColor(gxColor::GetColor(GX_TYPE_FORM, BOX_ACTIVE_FRONT), gxColor::GetColor(GX_TYPE_FORM, BOX_ACTIVE_BACK));
}

gxMenuBox::~gxMenuBox() { delete entries; }

_GX_TypeObject gxMenuBox::GetType() { return GX_TYPE_MENUBOX; }

unsigned short gxMenuBox::GetCount() { return entries ? entries->GetCount() : 0; }

// Recomputes the scroll range and the column width from the heights of one entry's font and
// picture. Reset and DrawItem both call it, so changed entries or spacing take effect at the next
// of the two.
void gxMenuBox::layout(int fontHeight, int imageHeight) {
    // On this early return vRange and columnWidth keep their former values.
    if (!list.laidOut()) return;
    vRange = (int16_t)list.layoutRows(GetCount(), fontHeight, imageHeight, height,
                                      (options & (GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS)) != 0);
    // The scroll-bar width follows the range just computed; one column interval is
    // taken whatever the number of columns.
    const int room = width - GetScrollBarYWidth() - list.columnInterval - 4;
    // A list has one column and takes all the room, any other type shares it and drops the
    // remainder. With a width of 240, a scroll bar of 6 and an interval of 2, room is 228, and
    // three columns get 76 each.
    list.columnWidth = (int16_t)(list.type == GX_MENU_LIST ? room : room / list.columns);
}

// Drops the selection, lays the box out again and then selects the entry marked for it, if there
// is one. It has to run after the entries are in place, because an empty box returns before any
// layout.
void gxMenuBox::Reset() {
    gxWidget::Reset();
    list.selected = 0;
    list.lines = list.startLines();
    gxMenuItem* first = entryAt(1);
    if (!first) return;
    layout(gxUI::GetFontHeight(first->GetFontIndex()), first->GetImageHeight());
    // The range may come out negative; it is raised to 0 before an entry is selected against it.
    if (vRange < 0) vRange = 0;
    // The callback captures nothing and gets the box as its owner pointer. For the entry it is
    // handed it repeats the layout and the clamp above.
    const unsigned short remembered = list.resetEntries(
        entries,
        [](void* owner, gxMenuItem* e) {
            gxMenuBox* b = static_cast<gxMenuBox*>(owner);
            b->layout(gxUI::GetFontHeight(e->GetFontIndex()), e->GetImageHeight());
            if (b->vRange < 0) b->vRange = 0;
        },
        this);
    // A marked entry goes before GX_MENU_AUTOSELECT. With neither, the selection stays 0, which
    // means none.
    if (remembered)
        selectItem(remembered);
    else if (options & GX_MENU_AUTOSELECT)
        selectItem(1);
}

// Only an exact 1 from an entry counts as animated, and one such entry is enough.
int gxMenuBox::IsAnimate() {
    int animated = 0;
    gxMenuForEachEntry(entries, [&](gxMenuItem* e) {
        if (e->IsAnimate() == 1) animated = 1;
    });
    return animated;
}

// Entry numbers count from 1. The scroll position goes through a local int and is stored back
// afterwards, so a selection can also scroll the box.
int gxMenuBox::selectItem(unsigned short index) {
    int pos = vPos; // the widget's scroll words are 16-bit
    const int r = list.select(entries, index, height, vRange, pos);
    vPos = (unsigned short)pos;
    return r;
}

// All add and insert methods end here. The result is -1 for a null record, -2 when there is no
// chain or the chain refuses the entry, and otherwise what the chain returned. The record is
// copied into the entry, so the caller may reuse it at once.
int gxMenuBox::addItemInternal(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name,
                               int insert) {
    int result;
    if (!ext) {
        result = -1;
    } else if (!entries) {
        // No entry will take the image over, so it is destroyed here.
        gxImage::Destroy(image);
        result = -2;
    } else {
        gxMenuItem* e = new gxMenuItem(ext, image, name);
        gxMenuStyleEntry(e, list.type, font);
        result = insert ? entries->Insert(e) : entries->Add(e);
        // The chain has not taken a refused entry, so it is still ours to delete.
        if (result < 0) {
            delete e;
            result = -2;
        }
    }
    // Runs after every call, successful or not, for as long as nothing is selected. The first
    // entry added to an empty box is therefore selected without waiting for Reset.
    if ((options & GX_MENU_AUTOSELECT) && list.selected == 0) selectItem(1);
    return result;
}

// An entry needs a text or an image; with neither, nothing is created.
int gxMenuBox::addText(const char* text, gxImage* image, unsigned char code, int insert) {
    if (!text && !image) return -1;
    // The record is zeroed, so the entry gets no tag, no reset mark and normal wrapping. It may
    // live on the stack because gxMenuItem copies the text.
    MENU_ITEM_EXT ext{};
    ext.text = text;
    ext.code = code;
    return addItemInternal(&ext, image, gxMenuDefaultFont(list.type), nullptr, insert);
}

int gxMenuBox::AddItem(const char* text, gxImage* image, unsigned char code) {
    return addText(text, image, code, 0);
}
int gxMenuBox::AddItemExt(MENU_ITEM_EXT* ext, gxImage* image) {
    return addItemInternal(ext, image, gxMenuDefaultFont(list.type), nullptr, 0);
}
int gxMenuBox::AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) {
    return addItemInternal(ext, image, font, nullptr, 0);
}
int gxMenuBox::AddItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name) {
    return addItemInternal(ext, image, font, name, 0);
}
int gxMenuBox::InsertItem(const char* text, gxImage* image, unsigned char code) {
    return addText(text, image, code, 1);
}
int gxMenuBox::InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image) {
    return addItemInternal(ext, image, gxMenuDefaultFont(list.type), nullptr, 1);
}
int gxMenuBox::InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font) {
    return addItemInternal(ext, image, font, nullptr, 1);
}
int gxMenuBox::InsertItemExt(MENU_ITEM_EXT* ext, gxImage* image, unsigned short font, const char* name) {
    return addItemInternal(ext, image, font, name, 1);
}

// Only leaves a mark on the entry; the selection itself changes when Reset reads the marks.
void gxMenuBox::SelectOnReset(unsigned short index) { gxMenuList::markForReset(entries, index); }

void gxMenuBox::Clear() {
    // The selection and the scroll state stay until the next Reset.
    if (entries) entries->Clear();
}

// This and the five setters below change the entries present now. Entries added later do not
// inherit the setting.
void gxMenuBox::SetItemsTransparency(unsigned char on) {
    gxMenuForEachEntry(entries, [=](gxMenuItem* e) { e->SetTransparency(on); });
}
void gxMenuBox::SetItemsBorder(unsigned char on) {
    gxMenuForEachEntry(entries, [=](gxMenuItem* e) { e->SetBorder(on); });
}
void gxMenuBox::SetItemsActiveTransparency(unsigned char on) {
    gxMenuForEachEntry(entries, [=](gxMenuItem* e) { e->SetActiveTransparency(on); });
}
void gxMenuBox::SetItemsActiveBorder(unsigned char on) {
    gxMenuForEachEntry(entries, [=](gxMenuItem* e) { e->SetActiveBorder(on); });
}
void gxMenuBox::SetItemsActiveColor(unsigned long f, unsigned long b) {
    gxMenuForEachEntry(entries, [=](gxMenuItem* e) { e->SetActiveColor(f, b); });
}
void gxMenuBox::SetItemsPassiveColor(unsigned long f, unsigned long b) {
    gxMenuForEachEntry(entries, [=](gxMenuItem* e) { e->SetPassiveColor(f, b); });
}

// Kept as a signed 16-bit value and cast back to unsigned wherever it is read.
void gxMenuBox::SetAccelFont(unsigned short slot) { list.accelFont = (int16_t)slot; }
void gxMenuBox::SetRowDelta(unsigned short px) { list.rowDelta = px; }
void gxMenuBox::SetRowInterval(unsigned short px) { list.rowInterval = px; }
// Stored only; the column width follows at the next layout.
void gxMenuBox::SetColumnInterval(unsigned short px) { list.columnInterval = px; }
// Ignored unless the box is a grid.
void gxMenuBox::SetColumns(unsigned short n) {
    if (list.type == GX_MENU_GRID) list.columns = n;
}
void gxMenuBox::SetMaxLines(unsigned short n) { list.maxLines = (int16_t)n; }
// A code of 0 switches that key off, since HandleEvent tests each code for nonzero before
// comparing it.
void gxMenuBox::SetControlCodes(unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown) {
    list.upCode = up, list.downCode = down, list.pageUpCode = pageUp, list.pageDownCode = pageDown;
}
unsigned short gxMenuBox::GetRow() { return list.rowHeight; }
unsigned short gxMenuBox::GetRowDelta() { return list.rowDelta; }
unsigned short gxMenuBox::GetRowInterval() { return list.rowInterval; }
unsigned short gxMenuBox::GetColumnInterval() { return list.columnInterval; }
unsigned short gxMenuBox::GetColumns() { return list.columns; }
unsigned short gxMenuBox::GetLines() { return list.lines; }
unsigned short gxMenuBox::GetSelected() { return list.selected; }
gxMenuItem* gxMenuBox::GetSelectedObject() { return entryAt(list.selected); }
// The pointer leads into the entry itself, not to a copy, so it must not outlive the entry. It is
// null when entryAt finds nothing for the selection.
MENU_ITEM_EXT* gxMenuBox::GetSelectedExt() {
    gxMenuItem* e = entryAt(list.selected);
    return e ? e->GetExtData() : nullptr;
}

// Returns -1 without a frame buffer or a chain, and 0 with nothing drawn when the box is empty or
// the first entry's font is missing.
int gxMenuBox::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb || !entries) return -1;
    const int n = GetCount();
    if (n == 0) return 0;
    // The first entry alone supplies the font and picture heights for the layout.
    gxMenuItem* first = entryAt(1);
    gxFont* font = fb->GetFont(first->GetFontIndex());
    if (!font) return 0;
    // Marks are drawn for at most nine entries, matching the single keys '1' to '9' that
    // HandleEvent accepts. A tenth entry removes them all.
    gxFont* digits =
        ((options & GX_MENU_DIGIT_MARKS) && n <= 9) ? fb->GetFont((unsigned short)list.accelFont) : nullptr;
    layout(font->GetHeight(), first->GetImageHeight());
    // Built after the layout, because the scroll-bar width subtracted here depends on the new
    // range.
    const gxMenuDrawArea area{vp, x, y, 0, width - GetScrollBarYWidth() - 2, height, vPos};
    return list.draw(fb, entries, area, digits);
}

// A nonzero direction passes on a swipe. With 0, HandleEvent lets a motion already under way go
// on.
int gxMenuBox::kineticStep(short direction) { return gxTouchPad::CorrectMotion(direction, vRange, vPos, vSpeed, vSteps); }

int gxMenuBox::choose(int result) { return gxMenuChoose(GetSelectedExt(), result); }

// A negative target keeps the caller's result, 0 gives the result 0, and a positive one is the
// entry to select.
int gxMenuBox::moveSelection(gxMenuMove move, int result) {
    const int target = list.moveTarget(move, GetCount(), (options & GX_MENU_WRAP) != 0);
    if (target < 0) return result;
    return target ? selectItem((unsigned short)target) : 0;
}

// Works in three steps: touch, then scrolling motion, then the key. A key that applies overrides
// the result of the first two. A touch that activates an inactive box returns 3 and consumes the
// event.
int gxMenuBox::HandleEvent(gxEvent* e) {
    if (!e || !entries || GetCount() == 0 || !IsSelectable()) return 0;
    const int n = GetCount();
    int result = 0;
    bool handled = false;
    if (!e->consumed && (e->state == GX_TOUCH_PRESSED || e->state == GX_TOUCH_HELD || e->state == GX_TOUCH_RELEASED)) {
        short px = (short)e->x, py = (short)e->y;
        // Without a parent the coordinates are used as they come. A failed conversion counts as
        // outside the box.
        int converted = parent ? parent->ConvertPoint(px, py) : 1;
        const bool inside = converted && IsInside(px, py);
        int hit = 0;
        if (inside) {
            const int g = e->gesture & 0x3F;
            const int swipe = gxSwipeDirection(e->gesture, true);
            // A release without a gesture leaves hit at 0, so it can activate the box but never
            // changes the selection.
            if (g == 0 && e->state == GX_TOUCH_RELEASED) {
                if (!IsActive()) {
                    result = 3;
                    e->consumed = 1;
                }
            } else if (g == 0 || g == GX_GESTURE_TAP) {
                // The list gets coordinates relative to the box: px 50 in a box at x 10 becomes
                // 40. A result of 0 means no entry was hit.
                hit = list.hit(px - x, py - y, vPos, n);
                if (!IsActive()) {
                    result = 3;
                    e->consumed = 1;
                }
            } else if (swipe != 0) {
                // With GX_MENU_NO_SWIPE the swipe is left unhandled, and the step without
                // direction runs below instead.
                if (!(options & GX_MENU_NO_SWIPE)) {
                    result = kineticStep((short)swipe);
                    handled = true;
                }
            }
        }
        if (hit != 0) {
            // Only a nonzero result replaces the earlier one, so a 3 from activation is not lost.
            int r = selectItem((unsigned short)hit);
            if (r) result = r;
        }
        // The selection just made must equal the entry hit, so one tap both selects and chooses,
        // unless selecting failed or GX_MENU_TAP_SELECTS is set. Clearing vSpeed stops any
        // scrolling.
        if (e->state == GX_TOUCH_RELEASED && (e->gesture & GX_GESTURE_TAP) && list.selected != 0 &&
            list.selected == hit && inside) {
            if (!(options & GX_MENU_TAP_SELECTS)) result = choose(result);
            vSpeed = 0;
            handled = true;
        }
    }
    // At most one motion step is made per event, and its result only fills in a 0. A tap or swipe
    // on an inactive box returns 3 in place of whatever the motion or choose gave.
    if (!handled) {
        int r = kineticStep(0);
        if (result == 0) result = r;
    } else if (!IsActive()) {
        result = 3;
        e->consumed = 1;
    }

    const unsigned char k = e->key;
    if (IsActive() && k != 0) {
        // The navigation digits count only while the box has the focus; the
        // navigation codes and Enter whenever it is active.
        const bool focused = (flags & GX_WF_FOCUSED) != 0;
        // Read after the touch part, which may have changed the selection.
        const int selected = list.selected;
        const int cols = list.columns ? list.columns : 1;
        // Whole rows that fit the height: 100 pixels at a pitch of 24 make a page of 4 rows.
        const int page = safeDiv(height, list.rowPitch());
        // Digit selection goes before digit navigation. With five entries the key '7' ends here
        // without effect and does not page down.
        if ((options & GX_MENU_DIGITS) && n <= 9 && k >= '1' && k <= '9') {
            if (k - '1' < n) {
                result = selectItem((unsigned short)(k - '0'));
                result = choose(result);
            }
        } else if (k == GXKEY_ENTER || (focused && k == '5')) {
            // With nothing selected the key only selects entry 1; it takes a second press to
            // choose it.
            result = selected == 0 ? selectItem(1) : choose(result);
        } else if ((focused && k == '2') || (list.upCode && k == list.upCode)) {
            result = moveSelection(GX_MENU_MOVE_UP, result);
        } else if ((focused && k == '8') || (list.downCode && k == list.downCode)) {
            result = moveSelection(GX_MENU_MOVE_DOWN, result);
        } else if (focused && k == '4') {
            result = moveSelection(GX_MENU_MOVE_LEFT, result);
        } else if (focused && k == '6') {
            result = moveSelection(GX_MENU_MOVE_RIGHT, result);
        } else if ((focused && k == '1') || (list.pageUpCode && k == list.pageUpCode)) {
            // From the first page: entry 1.
            if (selected == 0)
                result = selectItem(1);
            else if (selected > cols * page + 1)
                result = selectItem((unsigned short)(selected - page * cols));
            else
                result = selectItem(1);
        } else if ((focused && k == '7') || (list.pageDownCode && k == list.pageDownCode)) {
            // Never past the last entry.
            if (selected == 0) {
                result = selectItem(1);
            } else {
                // With 3 columns and 4 rows a page is 12 entries: from entry 5 the target is 17,
                // and with 15 entries in all it becomes 15.
                const int t = selected + page * cols;
                result = selectItem((unsigned short)(t < n ? t : n));
            }
        }
    }
    return result;
}
