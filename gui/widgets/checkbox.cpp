/*
 * Draws and runs a scrollable list of markable items, and derives from it a list with many marks
 * and a list with one. Items are added first; Reset then clears the marks and computes the common
 * item height and the scroll range, on which drawing, hit testing and paging rely. HandleEvent
 * turns touches and keys into two steps: selectItem moves the 1-based cursor and scrolls it into
 * view, and checkItem, supplied by the derived class, changes the marks. Drawing and events share
 * the cursor, the item height and the scroll position, so a tapped point maps to the row drawn
 * there.
 */
#include "checkbox.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "linebreak.h"
#include "touch.h"
#include "textcut.h"

// ------------------------------------------------------------------ items

gxBoxItem::gxBoxItem(const char* t, gxImage* image)
    : picture(image), text(t ? strdup(t) : nullptr), checked(0), lineMode(0) {}

// The item owns its picture and its copy of the text, so the caller must not destroy the image
// after handing it over.
gxBoxItem::~gxBoxItem() {
    gxImage::Destroy(picture);
    free(text);
}

unsigned short gxBoxItem::GetLine(unsigned short start, unsigned short& next, unsigned short maxChars) {
    return gxBreakLine(text, lineMode, start, next, maxChars);
}

void gxBoxItem::SetLineMode(unsigned char mode) { lineMode = mode; }
void gxBoxItem::Reset() { checked = 0; }
unsigned short gxBoxItem::GetHeight() { return picture ? picture->GetHeight() : 0; }
int gxBoxItem::IsAnimate() { return picture ? picture->IsAnimate() : 0; }
int gxBoxItem::IsChecked() { return checked; }
void gxBoxItem::Check(unsigned char on) { checked = on; }

// The picture goes at the left edge and the text takes the width that remains; with no text, no
// font or no width left, the picture alone is drawn. One line is drawn straight out, while more
// lines go through GetLine, which breaks the text to the width.
int gxBoxItem::Draw(gxFrameBuffer* fb, gxViewPort* vp, short x, short y, unsigned short w, unsigned short h,
                    unsigned short lines, unsigned short font, unsigned long colour) {
    if (fb == nullptr) return -4;
    int used = 0, r = 0;
    if (picture) {
        int ph = picture->GetHeight();
        // Centres the picture in the row: 20 pixels in a row of 40 give an offset of 10 and leave
        // 30 to draw in. A picture taller than the row starts at its top.
        int off = ph < h ? (h - ph) / 2 : 0;
        picture->SetColor(colour);
        picture->Draw(fb, vp, 0, 0, x, (short)(y + off), w, (unsigned short)(h - off));
        used = picture->GetWidth();
    }
    gxFont* f = fb->GetFont(font);
    if (text == nullptr || used >= w || f == nullptr) return r;
    if (lines == 1) {
        int fh = gxUI::GetFontHeight(font);
        int off = fh < h ? (h - fh) / 2 : 0;
        const int tw = f->GetWidth() * (int)strlen(text);
        if (*text && (tw > w - used || fh > h)) gxTextCutReport(GX_CUT_WIDE, text, 0, tw, w - used);
        f->DrawString(fb, vp, text, 0, 0, 0, (short)(x + used), (short)(y + off), (unsigned short)(w - used),
                      (unsigned short)(h - off), colour);
        return r;
    }
    // A font width of 0 is replaced by 1 because the next line divides by it.
    const int fh = f->GetHeight(), fw = f->GetWidth() ? f->GetWidth() : 1;
    unsigned short per = (unsigned short)((w - used) / fw);
    gxReportLineCuts(text, lineMode, per, lines);
    // The centred block is the permitted number of lines, not the number the text really fills.
    // With 2 lines of 16 pixels in a row of 40 it starts at 4, and a text of one line sits in the
    // upper half of the block.
    int top = lines * fh < h ? (h - lines * fh) / 2 : 0;
    unsigned short next = 0, k = 0, n;
    do {
        unsigned short start = next;
        n = GetLine(start, next, per);
        if (n > 0) {
            r = f->DrawString(fb, vp, text + start, n, 0, 0, (short)(x + used), (short)(y + top),
                              (unsigned short)(w - used), h, colour);
            top += fh;
        }
        // The loop ends at the first failed draw, at an empty line, when next comes back as 0 at
        // the end of the text, or when the permitted lines are used up.
        ++k;
    } while (r == 0 && n != 0 && next != 0 && k < lines);
    return r;
}

// ------------------------------------------------------------------ gxBox

gxBox::gxBox(short x, short y, unsigned short w, unsigned short h, gxImage* check, gxImage* uncheck)
    : gxWidget(x, y, w, h), items(new (std::nothrow) gxChain()), checkImage(check), uncheckImage(uncheck),
      itemHeight(0), cursor(0), maxLines(1), upCode(0), downCode(0), pageUpCode(0), pageDownCode(0) {
    // The item height stays 0 until Reset, which is why divisions go through pitch().
    flags |= GX_WF_FOCUSABLE | GX_WF_VSCROLL;
    fontIndex = 1;
}

gxBox::~gxBox() {
    delete items;
    gxImage::Destroy(checkImage);
    gxImage::Destroy(uncheckImage);
}

unsigned short gxBox::GetItemCount() { return items ? items->GetCount() : 0; }

// Item numbers start at 1 here and at 0 in the chain, so 0, the cursor's "none", gives null.
gxBoxItem* gxBox::GetItem(unsigned short n) {
    return items && n > 0 ? static_cast<gxBoxItem*>(items->GetByNum((unsigned short)(n - 1))) : nullptr;
}

// Must run after items, images, font or line count change, since those setters leave the height
// and the range as they were.
void gxBox::Reset() {
    gxWidget::Reset();
    cursor = 0;
    if (items == nullptr) return;
    int fh = gxUI::GetFontHeight(fontIndex);
    int rh = checkImage ? checkImage->GetHeight() : 0;
    for (gxObject* o = items->GetFirst(); o; o = items->GetNext(o)) {
        gxBoxItem* it = static_cast<gxBoxItem*>(o);
        it->Check(0);
        if (it->GetHeight() > rh) rh = it->GetHeight();
    }
    int lh = maxLines * fh;
    // The tallest of mark, pictures and text lines sets one height for the whole list, plus 2
    // pixels of spacing. A mark of 20 and two lines of 16 give 32 + 2 = 34.
    itemHeight = (uint16_t)((rh > lh ? rh : lh) + 2);
    // The range is the part of the list that does not fit: 10 items of 34 in a field of 200 leave
    // 140. It is cut at 0x7FFF because vRange is a signed 16-bit value.
    long range = (long)itemHeight * items->GetCount() - height;
    vRange = (int16_t)(range > 0 ? (range > 0x7FFF ? 0x7FFF : range) : 0);
}

int gxBox::IsAnimate() {
    int r = 0;
    if (items)
        for (gxObject* o = items->GetFirst(); o; o = items->GetNext(o)) r |= static_cast<gxBoxItem*>(o)->IsAnimate();
    return r;
}

// Returns 2 when the cursor moved and 0 when it was there already, so the caller knows whether
// something changed.
int gxBox::selectItem(unsigned short n) {
    if (items == nullptr || n == cursor) return 0;
    cursor = n;
    if (vRange > 0) {
        // Scrolls just far enough to show the whole item. With height 100, items of 34 and vPos 0,
        // item 4 ends at 136 and vPos becomes 36; going back to item 1 sets it to 0 again.
        long top = (long)itemHeight * (n ? n - 1 : 0), bottom = (long)itemHeight * n;
        if (n == 0)
            vPos = 0;
        else if (top < vPos)
            vPos = (uint16_t)top;
        else if (vPos + height < bottom)
            vPos = (uint16_t)(bottom - height);
    }
    return 2;
}

void gxBox::SetMaxLines(unsigned short lines) { maxLines = lines; }

void gxBox::SetControlCodes(unsigned char up, unsigned char down, unsigned char pageUp, unsigned char pageDown) {
    upCode = up, downCode = down, pageUpCode = pageUp, pageDownCode = pageDown;
}

void gxBox::SetCheckImage(gxImage* image) {
    // The box owns the mark. The comparison keeps an image that is set a second time from being
    // destroyed while still in use.
    if (image != checkImage) gxImage::Destroy(checkImage);
    checkImage = image;
}

void gxBox::SetUncheckImage(gxImage* image) {
    if (image != uncheckImage) gxImage::Destroy(uncheckImage);
    uncheckImage = image;
}

void gxBox::setListLook(unsigned short first) {
    passiveFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, first);
    passiveBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, (unsigned short)(first + 1));
    activeFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, (unsigned short)(first + 2));
    activeBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, (unsigned short)(first + 3));
    flags |= GX_WF_TRANSPARENT | GX_WF_BORDER;
}

int gxBox::AddItem(const char* text, gxImage* image) {
    if (items == nullptr) return -5;
    gxBoxItem* it = new (std::nothrow) gxBoxItem(text, image);
    if (it == nullptr) return -2;
    int r = items->Add(it);
    if (r < 0) {
        // Deleting the item destroys the image with it, so after this failure the caller's image
        // pointer is no longer valid.
        delete it;
        return -2;
    }
    return r;
}

int gxBox::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (fb == nullptr) return -4;
    if (items == nullptr) return -2;
    const int mw = checkImage ? checkImage->GetWidth() : 0, mh = checkImage ? checkImage->GetHeight() : 0;
    const int avail = width - GetScrollBarYWidth(), ih = itemHeight;
    // Centres the mark in the row less its spacing: a mark of 20 in a row of 34 is moved down by
    // (32 - 20) / 2 = 6.
    const int moff = mh < ih - 2 ? (ih - 2 - mh) / 2 : 0;
    int r = 0, i = 0;
    for (gxObject* o = items->GetFirst(); o; o = items->GetNext(o), ++i) {
        gxBoxItem* it = static_cast<gxBoxItem*>(o);
        // Skips rows that lie wholly above the field. With rows of 34 and vPos 36 the first row
        // ends at 32 and is left out, while the second, ending at 66, is drawn in part.
        if (vPos < ih * (i + 1) - 2) {
            unsigned long col = i + 1 == cursor ? activeFront : passiveFront;
            gxImage* mark = it->IsChecked() ? checkImage : uncheckImage;
            if (mark) {
                mark->SetColor(col);
                mark->Draw(fb, vp, 0, 0, (short)(x + 2), (short)(y + i * ih + moff - vPos + 1),
                           (unsigned short)(avail - 2), (unsigned short)(ih - moff - 2));
            }
            r = it->Draw(fb, vp, (short)(x + mw + 3), (short)(y + i * ih - vPos + 1), (unsigned short)(avail - mw - 3),
                         (unsigned short)(ih - 2), maxLines, fontIndex, col);
        }
        // Stops after the row that reaches the lower edge, so a long list costs no more than its
        // visible rows and the walk to them.
        if (!(ih * (i + 1) + 1 < vPos + height)) break;
    }
    return r;
}

// Touch comes first, then the scroll motion, then the keys, and the keys are looked at only while
// the box is active. Result 2 reports a changed cursor or mark; this code sets 3 when an inactive
// box is touched, and consumes the event with it.
int gxBox::HandleEvent(gxEvent* e) {
    if (items == nullptr || e == nullptr) return 0;
    int result = 0;
    bool moved = false;
    const unsigned count = items->GetCount();
    if (!e->consumed && e->state >= 1 && e->state <= 3) {
        short px = (short)e->x, py = (short)e->y;
        int inside = (parent ? parent->ConvertPoint(px, py) : 1) && IsInside(px, py);
        unsigned short tapped = 0;
        if (inside) {
            // A swipe is read from the up/down bits alone: the loop adds "moved" when
            // the finger crept before it flicked, and that swipe must scroll too.
            const unsigned g = e->gesture & 0x3F;
            const int swipe = gxSwipeDirection(e->gesture, true);
            if (g == 0) {
                if (e->state == 3 && !IsActive()) {
                    result = 3;
                    e->consumed = 1;
                }
            } else if (g == 0x20) {
                // The scroll position is added back before dividing: vPos 36 and a point 40 below
                // the top give 76 / 34 + 1 = item 3. A point below the last item gives 0, no item.
                long t = ((long)vPos + py - y) / pitch() + 1;
                tapped = (unsigned short)(t > (long)count || t < 0 ? 0 : t);
                if (!IsActive()) {
                    result = 3;
                    e->consumed = 1;
                }
            } else if (swipe != 0) {
                result = gxTouchPad::CorrectMotion((short)swipe, vRange, vPos, vSpeed, vSteps);
                moved = true;
            }
        }
        if (tapped != 0) {
            int r = selectItem(tapped);
            if (r != 0) result = r;
        }
        // Selection has to come before this step, because the mark is changed on the item under
        // the cursor. Setting the speed to 0 ends a scroll still running, and a result of 3 set
        // above is kept.
        if (e->state == 3 && (e->gesture & 0x20) && cursor != 0 && inside) {
            checkItem(cursor);
            vSpeed = 0;
            if (result == 0) result = 2;
            moved = true;
        }
    }
    if (!moved) {
        // Without a swipe or a check the scroll state is still passed on with a motion of 0, and
        // the answer counts only if nothing else gave a result.
        int r = gxTouchPad::CorrectMotion(0, vRange, vPos, vSpeed, vSteps);
        if (result == 0) result = r;
    } else if (!IsActive()) {
        result = 3;
        e->consumed = 1;
    }
    const unsigned char k = e->key;
    if (IsActive() && k != 0) {
        const bool focused = (flags & GX_WF_FOCUSED) != 0;
        // Digits act as navigation keys only with the focus flag set, while the configured codes
        // work without it; a code of 0 is switched off.
        auto digit = [&](char d) { return focused && k == (unsigned char)d; };
        auto code = [&](unsigned char c) { return c != 0 && k == c; };
        const unsigned short page = (unsigned short)(height / pitch());
        if (k == 13 || digit('5')) {
            // With no cursor yet, the first press just selects item 1; the next one changes its
            // mark.
            result = cursor == 0 ? selectItem(1) : checkItem(cursor);
        } else if (digit('2') || code(upCode)) {
            result = cursor < 2 ? selectItem(1) : selectItem((unsigned short)(cursor - 1));
        } else if (digit('8') || code(downCode)) {
            if (cursor < count) result = selectItem((unsigned short)(cursor + 1));
        } else if (digit('1') || code(pageUpCode)) {
            if (cursor == 0)
                result = selectItem(1);
            else if (cursor > 1)
                result = page + 1 < cursor ? selectItem((unsigned short)(cursor - page)) : selectItem(1);
        } else if (digit('7') || code(pageDownCode)) {
            if (cursor == 0)
                result = selectItem(1);
            else if (cursor < count) {
                // The sum is held in an unsigned int, so it cannot wrap at 16 bits before it is
                // limited to the count: item 9 of 10 plus a page of 2 ends at 10.
                unsigned n = cursor + page;
                result = selectItem((unsigned short)(n < count ? n : count));
            }
        }
    }
    return result;
}

// ------------------------------------------------------------------ gxCheckBox, gxRadio

gxCheckBox::gxCheckBox(short x, short y, unsigned short w, unsigned short h)
    : gxBox(x, y, w, h, gxImage::CreateMemIcon(GX_ICON_CHECK_ON), gxImage::CreateMemIcon(GX_ICON_CHECK_OFF)) {
    setListLook(22);
}

_GX_TypeObject gxCheckBox::GetType() { return GX_TYPE_CHECKBOX; }

int gxCheckBox::checkItem(unsigned short n) {
    gxBoxItem* it = GetItem(n);
    if (it == nullptr) return 0;
    it->Check(it->IsChecked() ? 0 : 1);
    return 2;
}

// Item 1 is bit 0, so marks on items 1 and 3 give 1 + 4 = 5. The walk stops at 32 items, as a
// wider shift is undefined for a 32-bit mask.
unsigned int gxCheckBox::GetSelected() {
    unsigned int mask = 0;
    unsigned k = 0;
    if (items)
        for (gxObject* o = items->GetFirst(); o && k < 32; o = items->GetNext(o), ++k)
            if (static_cast<gxBoxItem*>(o)->IsChecked()) mask |= 1u << k;
    return mask;
}

// Takes the same mask as GetSelected returns, clearing marks as well as setting them; items past
// the 32nd keep theirs.
void gxCheckBox::SetValue(unsigned int value) {
    unsigned k = 0;
    if (items)
        for (gxObject* o = items->GetFirst(); o && k < 32; o = items->GetNext(o), ++k)
            static_cast<gxBoxItem*>(o)->Check((value >> k) & 1u);
}

gxRadio::gxRadio(short x, short y, unsigned short w, unsigned short h)
    : gxBox(x, y, w, h, gxImage::CreateMemIcon(GX_ICON_RADIO_ON), gxImage::CreateMemIcon(GX_ICON_RADIO_OFF)) {
    setListLook(26);
}

_GX_TypeObject gxRadio::GetType() { return GX_TYPE_RADIO; }

// The base Reset clears the marks, so item 1 has to be checked afterwards. An empty list stays
// without a mark.
void gxRadio::Reset() {
    gxBox::Reset();
    checkItem(1);
}

int gxRadio::checkItem(unsigned short n) {
    // Tested before the loop, since a number outside the list would otherwise clear the present
    // mark and set no new one.
    if (GetItem(n) == nullptr) return 0;
    unsigned short i = 1;
    for (gxObject* o = items->GetFirst(); o; o = items->GetNext(o), ++i) static_cast<gxBoxItem*>(o)->Check(i == n);
    return 2;
}

unsigned int gxRadio::GetSelected() {
    unsigned int i = 1;
    if (items)
        for (gxObject* o = items->GetFirst(); o; o = items->GetNext(o), ++i)
            if (static_cast<gxBoxItem*>(o)->IsChecked()) return i;
    return 0;
}

void gxRadio::SetValue(unsigned int value) {
    // Larger values are ignored rather than cut to 16 bits, where 0x10001 would check item 1.
    if (value <= 0xFFFF) checkItem((unsigned short)value);
}
