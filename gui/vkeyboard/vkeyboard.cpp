/*
 * Implements a touch keyboard whose layouts are rows of bytes, one byte per cell, with
 * neighbouring equal bytes drawn as one wide key. Activate chooses a place that leaves the edited
 * widget visible, and HandleEvent then turns a touch into a point inside the keyboard. GetEvent
 * maps that point to a code and writes it into the event, while DrawItem lights the key under the
 * same point. Hit test and drawing each compute the cell geometry with the same formulas, so a
 * change to one must be made in the other.
 */
#include "vkeyboard.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "widget.h"
#include "textcut.h"

// ------------------------------------------------------------------ layouts

namespace {
// Null and empty strings both become null, so an absent row and an empty one look alike later. The
// copy belongs to the caller and is released with free.
char* copyText(const char* s) { return s && *s ? strdup(s) : nullptr; }
} // namespace

gxVirtualKeyboardItem::gxVirtualKeyboardItem(unsigned short font, const char* n)
    : name(copyText(n)), rowHeight(ROW_HEIGHT), rowCount(0), fontIndex(font) {
    // Slots beyond rowCount must be null too, because the destructor frees all MAX_ROWS of them.
    for (int i = 0; i < MAX_ROWS; ++i) normal[i] = caps[i] = shift[i] = nullptr;
}

gxVirtualKeyboardItem::~gxVirtualKeyboardItem() {
    free(name);
    for (int i = 0; i < MAX_ROWS; ++i) {
        free(normal[i]);
        free(caps[i]);
        free(shift[i]);
    }
}

const char* gxVirtualKeyboardItem::GetName() { return name; }

// Rows past MAX_ROWS are dropped silently. One non-null argument is enough to take a slot; a state
// without text has no keys in that row, yet DrawItem still counts the row's height.
void gxVirtualKeyboardItem::AddRow(const char* codes, const char* capsCodes, const char* shiftCodes) {
    if (rowCount >= MAX_ROWS || (!codes && !capsCodes && !shiftCodes)) return;
    normal[rowCount] = copyText(codes);
    caps[rowCount] = copyText(capsCodes);
    shift[rowCount] = copyText(shiftCodes);
    ++rowCount;
}

// ------------------------------------------------------------------ keyboard

gxVirtualKeyboard::gxVirtualKeyboard()
    : pressedFront((uint32_t)gxColor::GetColor(GX_TYPE_VKEYBOARD, 2)),
      pressedBack((uint32_t)gxColor::GetColor(GX_TYPE_VKEYBOARD, 3)),
      shiftImage(gxImage::CreateMemIcon(GX_ICON_KB_SHIFT)), capsImage(gxImage::CreateMemIcon(GX_ICON_KB_CAPS)),
      backspaceImage(gxImage::CreateMemIcon(GX_ICON_KB_BACKSPACE)),
      enterImage(gxImage::CreateMemIcon(GX_ICON_KB_ENTER)), hideImage(gxImage::CreateMemIcon(GX_ICON_KB_CLOSE)),
      stateBits(0), current(0), pressedX(-1), pressedY(-1), layouts(new (std::nothrow) gxChain()) {
    bodyFront = (uint32_t)gxColor::GetColor(GX_TYPE_VKEYBOARD, 0);
    bodyBack = (uint32_t)gxColor::GetColor(GX_TYPE_VKEYBOARD, 1);
    options = 0;
    x = y = 0;
    width = height = 0;
    clientX = clientY = 0;
    clientWidth = clientHeight = 0;
}

// Images handed over through SetImage are destroyed here as well, so the caller must not keep
// using them.
gxVirtualKeyboard::~gxVirtualKeyboard() {
    gxImage::Destroy(shiftImage);
    gxImage::Destroy(capsImage);
    gxImage::Destroy(backspaceImage);
    gxImage::Destroy(enterImage);
    gxImage::Destroy(hideImage);
    delete layouts;
}

_GX_TypeObject gxVirtualKeyboard::GetType() { return GX_TYPE_VKEYBOARD; }
int gxVirtualKeyboard::Add(gxViewObject*) { return -1; }
int gxVirtualKeyboard::Del(gxViewObject*) { return -1; }

unsigned short gxVirtualKeyboard::GetLayoutCount() { return layouts ? layouts->GetCount() : 0; }

// Looked up from current at each use, so a layout switch takes effect at the next call. Callers
// must expect null, for instance when the chain could not be allocated.
gxVirtualKeyboardItem* gxVirtualKeyboard::layout() {
    return layouts ? static_cast<gxVirtualKeyboardItem*>(layouts->GetByNum(current)) : nullptr;
}

// x and y stay 0; the vertical place is passed to SetCorrection instead. With a client height of
// 240 and a layout 100 high, the correction is 140 at the bottom and 0 with OPT_TOP. Without a
// layout the old geometry remains.
void gxVirtualKeyboard::UpdateCoordinates() {
    gxVirtualKeyboardItem* l = layout();
    if (l == nullptr) return;
    const unsigned short pw = parent ? parent->GetClientWidth() : gxUI::GetClientWidth();
    const unsigned short ph = parent ? parent->GetClientHeight() : gxUI::GetClientHeight();
    x = y = 0;
    width = pw;
    height = l->GetHeight();
    SetCorrection(0, (short)((options & OPT_TOP) ? 0 : ph - height));
    clientX = clientY = 0;
    clientWidth = width;
    clientHeight = height;
}

// Clearing stateBits also drops ACTIVE, so this hides the keyboard besides returning to the first
// layout and moving a shifted form back.
void gxVirtualKeyboard::Reset() {
    unshiftForm();
    stateBits = 0;
    current = 0;
    pressedX = pressedY = -1;
}

void gxVirtualKeyboard::SetActiveColor(unsigned long front, unsigned long back) {
    pressedFront = (uint32_t)front;
    pressedBack = (uint32_t)back;
}

// Subtracts the shift from the current scroll rather than restoring a saved value, so scrolling
// done in the meantime is kept. Clearing shiftedForm makes a second call harmless.
void gxVirtualKeyboard::unshiftForm() {
    if (shiftedForm == nullptr) return;
    shiftedForm->SetContentScroll((short)(shiftedForm->GetContentScroll() - shift));
    shiftedForm = nullptr;
    shift = 0;
}

// An earlier shift has to be undone first: shift and shiftedForm are overwritten below, and the
// form moved before would otherwise never get back. Clearing OPT_TOP makes the coordinates
// computed here those of the bottom place.
void gxVirtualKeyboard::Activate(gxWidget* widget) {
    unshiftForm();
    options &= (uint16_t)~OPT_TOP;
    gxVirtualKeyboardItem* l = layout();
    if (widget != nullptr && l != nullptr) {
        gxViewPort wp{};
        widget->SetViewPort(&wp);
        if (widget->GetParent()) widget->GetParent()->GetViewPort(&wp);
        const int widgetTop = wp.dy + widget->GetY();
        UpdateCoordinates();
        gxViewPort kp{};
        SetViewPort(&kp);
        if (parent) parent->GetViewPort(&kp);
        const int ph = parent ? parent->GetClientHeight() : gxUI::GetClientHeight();
        // the widget would lie under the keyboard: the keyboard goes to the top
        if (widgetTop >= ph - l->GetHeight() + kp.dy) options |= OPT_TOP;
        // Climbs to the outermost container below the frame buffer, since that is the one whose
        // content may be scrolled.
        gxViewContainerObject* form = widget->GetParent();
        while (form && form->GetParent() && form->GetParent()->GetType() != GX_TYPE_FRAMEBUFFER)
            form = form->GetParent();
        // Only forms and menus may pass, because the pointer is cast to gxForm below. With null
        // the widget counts as untitled and nothing is shifted.
        if (form && form->GetType() != GX_TYPE_FORM && form->GetType() != GX_TYPE_MENU) form = nullptr;
        // A keyboard at the top would hide the form's title (and its close box):
        // it stays at the bottom, and the form's widgets rise above it instead.
        const bool titled = form && static_cast<gxForm*>(form)->GetHeaderHeight() > 0;
        // On a short screen a widget in the middle lies under the keyboard in
        // either place: the keyboard then stays at the bottom and the widget's
        // form moves its widgets up inside its client area until the widget shows
        // just above it, the title staying where it is (Reset moves them back).
        const int widgetBottom = widgetTop + widget->GetHeight();
        // Example: client height 240, keyboard 100, kp.dy 0 give bottomPlace 140 and topPlaceEnd
        // 100. A widget from 90 to 150 is covered in both places, as 90 < 100 and 150 > 140.
        const int bottomPlace = ph - l->GetHeight() + kp.dy, topPlaceEnd = kp.dy + l->GetHeight();
        const bool coveredAtTop = titled || widgetTop < topPlaceEnd, coveredAtBottom = widgetBottom > bottomPlace;
        // The first choice looked only at the widget's top edge. This corrects it when a title
        // forbids the top, or when the widget starts above the keyboard but reaches under it.
        if ((options & OPT_TOP) ? coveredAtTop : coveredAtBottom) {
            if (!coveredAtBottom) {
                options &= (uint16_t)~OPT_TOP;
            } else if (!coveredAtTop) {
                // For example, an untitled form's widget from 130 to 150 with the keyboard's top
                // at 140: the upper 100 rows are free of it, so no scrolling is needed.
                options |= OPT_TOP;
            } else {
                options &= (uint16_t)~OPT_TOP;
                if (form) {
                    // The widget ending at 150 with bottomPlace 140 gives 12: ten covered rows and
                    // a gap of two.
                    shift = (short)(widgetBottom - bottomPlace + 2);
                    shiftedForm = form;
                    form->SetContentScroll((short)(form->GetContentScroll() + shift));
                }
            }
        }
    }
    // A plain assignment, so CAPS and SHIFT from the last use are dropped. It is reached without a
    // widget or layout too; Draw then refuses if there is no layout.
    stateBits = ACTIVE;
    current = 0;
    pressedX = pressedY = -1;
}

int gxVirtualKeyboard::IsActive() { return (stateBits & ACTIVE) ? 1 : 0; }

// Returns the address of the member so that SetImage can replace it. Null means the code has no
// image key; a slot holding null is still an image key, drawn with its border only.
gxImage** gxVirtualKeyboard::imageSlot(unsigned char code) {
    switch (code) {
    case GX_VK_SHIFT: return &shiftImage;
    case GX_VK_CAPS: return &capsImage;
    case GX_VK_BACKSPACE: return &backspaceImage;
    case GX_VK_ENTER: return &enterImage;
    case GX_VK_HIDE: return &hideImage;
    default: return nullptr;
    }
}

// The keyboard takes over the image and destroys the one it replaces. For a code without a slot
// nothing is taken, and the image stays with the caller.
void gxVirtualKeyboard::SetImage(unsigned char code, gxImage* image) {
    gxImage** slot = imageSlot(code);
    if (slot == nullptr) return;
    // Setting the same image again must not destroy it, or the slot would point to a freed object.
    if (*slot != image) gxImage::Destroy(*slot);
    *slot = image;
}

int gxVirtualKeyboard::AddItem(gxVirtualKeyboardItem* item) {
    if (item == nullptr || layouts == nullptr) return -2;
    return layouts->Add(item);
}

// SHIFT wins over CAPS when both are on. A non-null result has at least one byte, which the
// callers rely on when they divide by its length.
const char* gxVirtualKeyboard::rowText(gxVirtualKeyboardItem* l, unsigned short row) {
    const char* t = (stateBits & SHIFT) ? l->GetShiftCodes(row) : (stateBits & CAPS) ? l->GetCapsCodes(row)
                                                                                   : l->GetCodes(row);
    return t && *t ? t : nullptr;
}

int gxVirtualKeyboard::HandleEvent(gxEvent* event) {
    // Cleared on each event, so a key stays lit only while touches keep landing on it.
    pressedX = pressedY = -1;
    if (event == nullptr) return 0;
    if (event->key != 0) {
        Reset();   // a hardware key hides the keyboard and goes on to the form
        return 0;
    }
    if (!IsActive() || event->state < 1 || event->state > 3) return 0;
    UpdateCoordinates();   // placed as it is drawn, even before its first draw
    short px = (short)event->x, py = (short)event->y;
    if (!ConvertPoint(px, py) || px < 0 || py < 0 || px >= (int)width || py >= (int)height) return 0;
    // The mask drops the reversed bit: 0x8F becomes 0x0F, still a swipe, so no key is shown or
    // typed. A release with no gesture bits types nothing either.
    const unsigned g = event->gesture & 0x3F;
    // a press shows the key; only a short tap, on release, types it
    if ((g == 0 && event->state != 3) || g == 0x20) {
        pressedX = px;
        pressedY = py;
        if (event->state == 3) GetEvent(event);
    }
    // Swipes and touches between keys are consumed as well, so they do not act on the form behind
    // the keyboard.
    event->consumed = 1;
    return 2;
}

// Works on pressedX and pressedY, which HandleEvent must have set. The outcome is in the event or
// in stateBits and current; the return value is 0 in each case.
int gxVirtualKeyboard::GetEvent(gxEvent* event) {
    gxVirtualKeyboardItem* l = layout();
    if (l == nullptr || l->GetRowCount() == 0 || event == nullptr) return 0;
    int top = 0, row = -1;
    for (unsigned short i = 0; i < l->GetRowCount(); ++i) {
        int h = l->GetRowHeight(i);
        if (pressedY >= top && pressedY < top + h) {
            row = i;
            break;
        }
        top += h;
    }
    if (row < 0) return 0;
    const char* t = rowText(l, (unsigned short)row);
    if (t == nullptr) return 0;
    // The remainder is split between both margins. With W 240 and 11 bytes, c is 21 and m is 4; a
    // press at 100 gives (100 - 4) / 21 = 4, the fifth byte. Merged keys need no special care, as
    // their cells hold the same code.
    const int n = (int)strlen(t), W = clientWidth, c = W / n, m = (W % n) / 2;
    if (c == 0 || pressedX < m || pressedX >= m + n * c) return 0;
    const unsigned char code = (unsigned char)t[(pressedX - m) / c];
    switch (code) {
    case GX_VK_HIDE: Reset(); break;
    // Goes into key, not vkey. HandleEvent has already tested key by now; passing the same event
    // to it again would hide the keyboard.
    case GX_VK_BACKSPACE: event->key = GX_VK_BACKSPACE; break;
    case GX_VK_CAPS: stateBits ^= CAPS; break;
    // SHIFT is a toggle like CAPS: typing a character does not release it, but changing the layout
    // does.
    case GX_VK_SHIFT: stateBits ^= SHIFT; break;
    case GX_VK_LAYOUT:
        current = (unsigned short)(current + 1 < GetLayoutCount() ? current + 1 : 0);
        stateBits &= (uint16_t)~SHIFT;
        break;
    default: event->vkey = code; break;   // 13 and 32 among them
    }
    return 0;
}

int gxVirtualKeyboard::Draw(gxFrameBuffer* fb) {
    gxVirtualKeyboardItem* l = layout();
    if (!IsActive() || GetLayoutCount() == 0 || fb == nullptr || l == nullptr) return -5;
    // Recomputed at each draw because a layout switch can change the height, and with it the
    // bottom place.
    UpdateCoordinates();
    gxViewPort port{};
    SetViewPort(&port);
    if (parent) parent->GetViewPort(&port);
    if (!gxViewPort::IsExist(&port)) return -5;
    // The solid ground, if used, must follow the shadow to cover it. It halves each colour byte,
    // 0x80C040 giving 0x406020; the mask removes bits shifted in from the neighbouring byte.
    fb->Shadow(&port, (short)(x + dx), (short)(y + dy), width, height);
    // Filled keys stand on a solid ground: the form behind must not show through
    // the gaps between them.
    if (options & OPT_FILL_KEYS)
        fb->Fill(&port, (short)(x + dx), (short)(y + dy), width, height, (bodyBack >> 1) & 0x7F7F7F, 0);
    return DrawItem(fb, &port, l);
}

int gxVirtualKeyboard::DrawItem(gxFrameBuffer* fb, gxViewPort* port, gxVirtualKeyboardItem* l) {
    if (fb == nullptr || l == nullptr) return 0;
    const short X = (short)(x + dx), Y = (short)(y + dy);
    gxFont* font = fb->GetFont(l->GetFontIndex());
    int t = 0;
    // The height is added in the loop step, so rows skipped with continue still push the later
    // ones down.
    for (unsigned short i = 0; i < l->GetRowCount(); t += l->GetRowHeight(i), ++i) {
        const int h = l->GetRowHeight(i);
        const char* text = rowText(l, i);
        if (text == nullptr || font == nullptr) continue;
        const int n = (int)strlen(text), W = clientWidth, c = W / n, m = (W % n) / 2;
        // The limit also keeps kc - 2 positive; a one-pixel key would give -1, which becomes 65535
        // as an unsigned short.
        if (c < 3) continue;   // more keys than the row has room for
        int left = m;
        for (int k = 0; k < n;) {
            const unsigned char code = (unsigned char)text[k];
            // Five equal bytes in cells of 24 pixels make one key 120 wide. Two separate keys with
            // the same code therefore cannot stand side by side.
            int run = 1;
            while (k + run < n && (unsigned char)text[k + run] == code) ++run;
            const int kc = run * c;
            // The whole merged key lights up wherever it is touched. SHIFT and CAPS also stay lit
            // without a touch while their mode is on.
            bool pressed = (pressedX >= left && pressedX < left + kc && pressedY >= t && pressedY < t + h) ||
                           (code == GX_VK_SHIFT && (stateBits & SHIFT)) || (code == GX_VK_CAPS && (stateBits & CAPS));
            const uint32_t front = pressed ? pressedFront : bodyFront, back = pressed ? pressedBack : bodyBack;
            if (options & OPT_FILL_KEYS)
                fb->Fill(port, (short)(X + left + 1), (short)(Y + t + 1), (unsigned short)(kc - 2),
                         (unsigned short)(h - 2), back, 0);
            fb->Border(port, (short)(X + left + 1), (short)(Y + t + 1), (unsigned short)(kc - 2),
                       (unsigned short)(h - 2), front);
            // content centred in the cell; what does not fit is cut evenly
            auto place = [&](int cw, int ch, unsigned short& sx, unsigned short& sy, short& dxp, short& dyp) {
                // In a key 24 wide, content of 10 starts 7 pixels in; content of 32 gives ox -4,
                // so its first 4 columns are skipped and it starts at the cell's edge.
                int ox = (kc - cw) / 2, oy = (h - ch) / 2;
                sx = (unsigned short)(ox < 0 ? -ox : 0);
                sy = (unsigned short)(oy < 0 ? -oy : 0);
                dxp = (short)(X + left + (ox > 0 ? ox : 0));
                dyp = (short)(Y + t + (oy > 0 ? oy : 0));
            };
            unsigned short sx, sy;
            short px, py;
            if (gxImage** slot = imageSlot(code)) {
                if (*slot) {
                    (*slot)->SetColor(front);
                    place((*slot)->GetWidth(), (*slot)->GetHeight(), sx, sy, px, py);
                    (*slot)->Draw(fb, port, sx, sy, px, py, (unsigned short)kc, (unsigned short)h);
                }
            } else if (code == GX_VK_LAYOUT) {
                const char* name = l->GetName();
                if (name) {
                    place((int)strlen(name) * font->GetWidth(), font->GetHeight(), sx, sy, px, py);
                    // A label that is too large is reported but still drawn, cut to the cell.
                    if ((int)strlen(name) * font->GetWidth() > kc || font->GetHeight() > h)
                        gxTextCutReport(GX_CUT_WIDE, name, 0, (int)strlen(name) * font->GetWidth(), kc);
                    font->DrawString(fb, port, name, 0, sx, sy, px, py, (unsigned short)kc, (unsigned short)h, front);
                }
            } else if (code != GX_VK_SPACE) {
                char s[2] = {(char)code, 0};
                place(font->GetWidth(), font->GetHeight(), sx, sy, px, py);
                if (font->GetWidth() > kc || font->GetHeight() > h) gxTextCutReport(GX_CUT_WIDE, s, 1, font->GetWidth(), kc);
                font->DrawString(fb, port, s, 1, sx, sy, px, py, (unsigned short)kc, (unsigned short)h, front);
            }
            left += kc;
            k += run;
        }
    }
    return 0;
}
