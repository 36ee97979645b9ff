// Forms and child forms.
#include "form.h"

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "keypad.h"
#include "osal.h"
#include "vkeyboard.h"
#include "widget.h"
#include "textcut.h"

#include <stdlib.h>
#include <string.h>


namespace {

// A form is a container that paints its frame, header and child widgets, tracks one focused widget
// and turns an input event into a result code. Draw recomputes the client area, builds a view
// port, paints the body and header and then the widgets; ToScreen sends the same rectangle to the
// display. HandleEvent tests the form's own keys, the timeout and the close box first, and offers
// the event to the widgets only when none of these gave a result. The option bits steer both
// paths, so geometry depends on them and is recomputed before drawing. The child form reuses all
// this but keeps its own size.
const uint16_t DEFAULT_OPTIONS = GX_FORM_ENTER | GX_FORM_ESCAPE;
const uint16_t DEFAULT_HEADER_HEIGHT = 40;
const uint16_t DEFAULT_HEADER_FONT = 1;

// Form-and-widget colour table entries of a form.
enum { COLOR_HEADER_FRONT = 0, COLOR_HEADER_BACK = 1, COLOR_BODY_FRONT = 2, COLOR_BODY_BACK = 3 };

// Bits 0-1 and bits 2-3 are two separate pairs, and a pair with both bits set contradicts itself:
// 3, 7 and 12 are refused, 5 passes.
bool badJustify(unsigned j) { return (j & 3) == 3 || (j & 12) == 12; }

} // namespace

// The reference time starts at 0, which IsTimeOut reads as "not started", so a timeout needs
// ResetTime as well as SetTimeOut.
gxForm::gxForm()
    : gxViewContainerObject(0, 0, gxUI::GetClientWidth(), gxUI::GetClientHeight()), headerText(nullptr),
      headerImage(nullptr), headerJustify(1), headerHeight(DEFAULT_HEADER_HEIGHT), headerFont(DEFAULT_HEADER_FONT),
      focused(nullptr), keyboard(nullptr), options(DEFAULT_OPTIONS), state(0), referenceTime(0), timeOut(0),
      enterCode(GXKEY_ENTER), escapeCode(GXKEY_CANCEL), nextCode(0), previousCode(0) {
    memset(closeCodes, 0, sizeof closeCodes);
    bodyBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, COLOR_BODY_BACK);
    bodyFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, COLOR_BODY_FRONT);
    headerBack = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, COLOR_HEADER_BACK);
    headerFront = (uint32_t)gxColor::GetColor(GX_TYPE_FORM, COLOR_HEADER_FRONT);
    gxForm::UpdateCoordinates();
    gxForm::initControlCodes();
}

// The delegated constructor has already laid the form out without a header. The second
// UpdateCoordinates is needed because the header bit moves clientY from 1 to 40. The text is
// copied; the image becomes the form's own.
gxForm::gxForm(const char* text, gxImage* image) : gxForm() {
    options = DEFAULT_OPTIONS | GX_FORM_HEADER;
    headerText = text ? strdup(text) : nullptr;
    headerImage = image;
    gxForm::UpdateCoordinates();
}

// The form owns the title copy, the header image and the keyboard. The focused widget is only
// borrowed from the child list.
gxForm::~gxForm() {
    free(headerText);
    gxImage::Destroy(headerImage);
    delete keyboard;
    focused = nullptr;
    // The container's destructor deletes the children.
}

_GX_TypeObject gxForm::GetType() { return GX_TYPE_FORM; }

// The cast runs before the removal, while the child is certainly alive; afterwards only the
// pointer value is compared. Focus is dropped only when the removal succeeded.
int gxForm::Del(gxViewObject* child) {
    gxWidget* w = asWidget(child);
    int r = gxViewContainerObject::Del(child);
    if (r == 0 && w && w == focused) focused = nullptr;
    return r;
}

void gxForm::Clear() {
    focused = nullptr;
    gxViewContainerObject::Clear();
}

gxWidget* gxForm::asWidget(gxViewObject* child) { return child ? dynamic_cast<gxWidget*>(child) : nullptr; }

void gxForm::initControlCodes() {
    // The model decides which keys walk the focus.
    char model[OS_PROP_VALUE_MAX + 1];
    model[0] = '\0';
    // A failed read leaves an empty model name, which selects the down/up pair below.
    if (OsRegGetValue("ro.fac.pn", model) < 0) model[0] = '\0';
    if (strncmp(model, "R200", 4) == 0)
        SetControlCodes(GXKEY_ENTER, GXKEY_CANCEL, GXKEY_F2, GXKEY_F1);
    else
        SetControlCodes(GXKEY_ENTER, GXKEY_CANCEL, GXKEY_DOWN, GXKEY_UP);
}

// The lowest matching slot wins and its index is added to the base code, so slot 3 returns
// GX_FORM_CLOSE_CODE + 3. Empty slots are skipped, otherwise an event with key 0 would match them.
int gxForm::processCloseControlCode(gxEvent* event) {
    if (!event) return 0;
    for (int i = 0; i < 8; i++)
        if (closeCodes[i] != 0 && (closeCodes[i] == event->key || closeCodes[i] == event->vkey))
            return GX_FORM_CLOSE_CODE + i;
    return 0;
}

void gxForm::SetState(int s) { state = s; }
int gxForm::GetState() { return state; }
// Returns the whole option word after the change. Bits that affect layout reach the client area
// only at the next UpdateCoordinates.
unsigned short gxForm::SetOption(unsigned short bits) { return options |= bits; }
unsigned short gxForm::ClearOption(unsigned short bits) { return options &= (uint16_t)~bits; }
// True only when all the given bits are set; an empty mask gives 0.
int gxForm::IsOption(unsigned short bits) { return bits != 0 && (options & bits) == bits ? 1 : 0; }

void gxForm::SetColors(unsigned long front, unsigned long back) {
    bodyFront = (uint32_t)front, bodyBack = (uint32_t)back;
}
unsigned long gxForm::GetFrontColor() { return bodyFront; }
unsigned long gxForm::GetBackColor() { return bodyBack; }

void gxForm::SetHeaderText(const char* text) {
    free(headerText);
    headerText = text ? strdup(text) : nullptr;
}

// Takes ownership of the new image and destroys the previous one.
void gxForm::SetHeaderImage(gxImage* image) {
    if (image == headerImage) return; // the same picture again: keep it
    gxImage::Destroy(headerImage);
    headerImage = image;
}

void gxForm::SetHeaderColors(unsigned long front, unsigned long back) {
    headerFront = (uint32_t)front, headerBack = (uint32_t)back;
}
unsigned long gxForm::GetFrontHeaderColor() { return headerFront; }
unsigned long gxForm::GetBackHeaderColor() { return headerBack; }
void gxForm::SetHeaderFont(unsigned short slot) { headerFont = slot; }

// A height of 0 or one not below the form's is ignored. The largest accepted value, height - 1,
// leaves a framed form with a header a client height of 0 instead of wrapping the unsigned value.
void gxForm::SetHeaderHeight(unsigned short h) {
    if (h == 0 || h >= height) return;
    headerHeight = h;
    UpdateCoordinates();
}

void gxForm::SetHeaderJustify(unsigned char justify) {
    if (badJustify(justify)) return;
    headerJustify = justify & 0x0F;
}

unsigned short gxForm::GetHeaderHeight() { return (options & GX_FORM_HEADER) ? headerHeight : 0; }

// The header takes the place of the top frame line rather than adding to it. A 320x240 form with
// frame and 40-pixel header gets its client area at (1, 40), sized 318x199.
void gxForm::UpdateCoordinates() {
    x = y = 0;
    width = gxUI::GetClientWidth();
    height = gxUI::GetClientHeight();
    const int b = (options & GX_FORM_NO_FRAME) ? 0 : 1;
    clientX = (short)b;
    clientY = (short)((options & GX_FORM_HEADER) ? headerHeight : b);
    clientWidth = (unsigned short)(width - 2 * b);
    clientHeight = (unsigned short)(height - clientY - b);
}

void gxForm::ResetTime() { referenceTime = OsGetTickCount(); }
void gxForm::SetTimeOut(unsigned long ms) { timeOut = (uint32_t)ms; }
unsigned long gxForm::GetTimeOut() { return timeOut; }

int gxForm::IsTimeOut() {
    // The unsigned 32-bit difference stays right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x10 is 32 ms. The limit itself does not count as expired.
    return timeOut != 0 && referenceTime != 0 && (uint32_t)(OsGetTickCount() - referenceTime) > timeOut ? 1 : 0;
}

void gxForm::SetControlCodes(unsigned char enter, unsigned char escape, unsigned char next, unsigned char previous) {
    enterCode = enter, escapeCode = escape, nextCode = next, previousCode = previous;
}
unsigned char gxForm::GetControlCodeNext() { return nextCode; }

// Code 0 empties the slot; an index above 7 is ignored.
void gxForm::SetCloseControlCode(unsigned int i, unsigned char code) {
    if (i <= 7) closeCodes[i] = code;
}
void gxForm::ResCloseControlCode() { memset(closeCodes, 0, sizeof closeCodes); }

gxWidget* gxForm::GetFocused() { return focused; }

// A widget that is null, not a child of this form or not focusable leaves the present focus
// untouched. The old widget is released before the new one is told, so two never hold focus
// together.
void gxForm::SetFocused(gxWidget* widget) {
    if (!widget || !children || children->GetNumOf(widget) == 0xFFFF || !widget->IsFocusable()) return;
    if (focused) focused->UnFocus();
    focused = widget;
    focused->Focus();
}

// The form owns the attached keyboard; passing null deletes the current one.
void gxForm::SetVirtualKeyboard(gxVirtualKeyboard* kb) {
    if (kb == keyboard) return; // attaching the same keyboard again must not free it
    delete keyboard;
    keyboard = kb;
}
gxVirtualKeyboard* gxForm::GetVirtualKeyboard() { return keyboard; }

void gxForm::Reset() {
    if (headerImage) headerImage->Reset();
    if (focused) focused->UnFocus();
    focused = nullptr;
    UpdateCoordinates();
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c)) {
        gxWidget* w = asWidget(c);
        if (!w) continue;
        // Each widget is reset before it may receive focus, so its reset cannot undo the focus
        // just given. The first focusable child wins.
        w->Reset();
        if (!focused && w->IsFocusable()) {
            focused = w;
            w->Focus();
        }
    }
}

// The header image counts only while the header is shown. The scan stops at the first widget that
// reports animation.
int gxForm::IsAnimate() {
    int a = (headerImage && (options & GX_FORM_HEADER)) ? headerImage->IsAnimate() : 0;
    for (gxViewObject* c = GetFirst(); c && !a; c = GetNext(c)) {
        gxWidget* w = asWidget(c);
        if (w) a |= w->IsAnimate();
    }
    return a;
}

int gxForm::IsSign() {
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c))
        if (c->GetType() == GX_TYPE_SIGNBOX) return 1;
    return 0;
}

int gxForm::DrawHeader(gxFrameBuffer* fb, gxViewPort* port) {
    if (!fb || !(options & GX_FORM_HEADER)) return 0;
    const int hh = headerHeight;
    const int X = x + dx, Y = y + dy;
    gxFont* font = fb->GetFont(headerFont);
    // One column is left free on each side so that the vertical frame lines stay visible.
    fb->Fill(port, (short)(X + 1), (short)Y, (unsigned short)(width - 2), (unsigned short)hh, headerBack, 0);

    int iw = 0;
    if (headerImage) {
        // The image is limited to a square of the header height; a lower one is centred, so 24
        // rows in a 40-pixel header start 8 rows down.
        iw = headerImage->GetWidth() < hh ? headerImage->GetWidth() : hh;
        int ih = headerImage->GetHeight() < hh ? headerImage->GetHeight() : hh;
        headerImage->SetColor(headerFront);
        headerImage->Draw(fb, port, 0, 0, (short)(X + 2), (short)(Y + (ih < hh ? (hh - ih) / 2 : 0)),
                          (unsigned short)iw, (unsigned short)ih);
    }

    if (headerText && font) {
        const int fh = font->GetHeight();
        const int ty = fh < hh ? (hh - fh) / 2 : 0;
        const int tw = font->GetWidth() * (int)strlen(headerText);
        int tx;
        if (headerJustify & GX_JUSTIFY_LEFT) {
            tx = 0;
        } else if (headerJustify & GX_JUSTIFY_RIGHT) {
            tx = width;
            if (options & GX_FORM_ESCAPE) tx -= gxMemIcon::GetWidth(GX_ICON_CLOSE) + 2;
            if (options & GX_FORM_ENTER) tx -= gxMemIcon::GetWidth(GX_ICON_RING) + 2;
            // The drawing position adds X + iw + 4 back, so these terms cancel and the title ends
            // at width less the reserved icons: 284 for width 320 and two 16-pixel icons.
            tx -= X + iw + tw + 4;
        } else {
            // Centred on the whole frame buffer, not on the form.
            tx = (fb->GetWidth() - tw) / 2;
        }
        // The title must lie inside the header, clear of the image and the close box.
        int right = X + width - 2;
        if ((options & GX_FORM_ESCAPE) && !(options & GX_FORM_NO_CLOSEBOX)) right -= gxMemIcon::GetWidth(GX_ICON_CLOSE) + 2;
        const int left = X + iw + tx + 4;
        // With X = 0, no image, no close box and width 320, right is 318. A left-aligned title 320
        // pixels wide runs from 4 to 324 and is reported with 316 available. It is drawn all the
        // same.
        if (*headerText && (left < X + iw + 2 || left + tw > right || fh > hh))
            gxTextCutReport(GX_CUT_WIDE, headerText, 0, tw, right - (X + iw + 2));
        font->DrawString(fb, port, headerText, 0, 0, 0, (short)(X + iw + tx + 4), (short)(Y + ty),
                         (unsigned short)(fb->GetWidth() - iw - 4), (unsigned short)hh, headerFront);
    }

    // HandleEvent tests touches against this same rectangle, so position and size must change in
    // both places.
    if ((options & GX_FORM_ESCAPE) && !(options & GX_FORM_NO_CLOSEBOX)) {
        const int cw = gxMemIcon::GetWidth(GX_ICON_CLOSE), ch = gxMemIcon::GetHeight(GX_ICON_CLOSE);
        gxMemIcon::DrawIcon(fb, port, 0, 0, (short)(X + width - cw - 2), (short)(Y + 1), (unsigned short)cw,
                            (unsigned short)ch, GX_ICON_CLOSE, headerFront);
    }
    return hh;
}

// A negative result stops the drawing and is returned. Otherwise the result is that of the last
// widget, or 0 without widgets.
int gxForm::DrawWidgets(gxFrameBuffer* fb) {
    int r = 0;
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c)) {
        gxWidget* w = asWidget(c);
        if (!w) continue;
        r = w->Draw(fb);
        if (r < 0) break;
    }
    return r;
}

void gxForm::composePort(gxViewPort* port) {
    SetViewPort(port);
    if (parent) parent->GetViewPort(port);
}

void gxForm::drawBody(gxFrameBuffer* fb, gxViewPort* port) {
    const short X = (short)(x + dx), Y = (short)(y + dy);
    // Filling takes precedence over the shadow. The header comes last and so covers the top frame
    // line between the side columns.
    if (options & GX_FORM_FILL)
        fb->Fill(port, X, Y, width, height, bodyBack, 0);
    else if (!(options & GX_FORM_NO_SHADOW))
        fb->Shadow(port, X, Y, width, height);
    if (!(options & GX_FORM_NO_FRAME)) fb->Border(port, X, Y, width, height, bodyFront);
    DrawHeader(fb, port);
}

// Returns -4 without a frame buffer and 0 when the view port is empty; otherwise the widgets'
// result.
int gxForm::Draw(gxFrameBuffer* fb) {
    if (!fb) return -4;
    UpdateCoordinates();
    gxViewPort port{};
    composePort(&port);
    if (!gxViewPort::IsExist(&port)) return 0;
    drawBody(fb, &port);
    return DrawWidgets(fb);
}

int gxForm::ToScreen(gxFrameBuffer* fb) {
    UpdateCoordinates();
    gxViewPort port{};
    composePort(&port);
    if (!fb || !gxViewPort::IsExist(&port)) return 0;
    // Recalculate works on local copies, so clipping does not alter the form's own position and
    // size.
    short rx = (short)(x + dx), ry = (short)(y + dy);
    unsigned short rw = width, rh = height;
    gxViewPort::Recalculate(&port, rx, ry, rw, rh);
    if (rw == 0 || rh == 0) return 0;
    return fb->ToScreen((unsigned short)rx, (unsigned short)ry, rw, rh);
}

void gxForm::moveFocus(bool forward) {
    gxWidget* old = focused;
    if (old) old->UnFocus();
    // The search loops use focused as their stop flag, so it must be null before they start.
    focused = nullptr;
    const unsigned short count = GetCount();
    const unsigned short oldIndex = old && children ? children->GetNumOf(old) : 0xFFFF;
    auto focusableAt = [&](int i) -> gxWidget* {
        gxWidget* w = asWidget(static_cast<gxViewObject*>(children->GetByNum((unsigned short)i)));
        return w && w->IsFocusable() ? w : nullptr;
    };
    if (children && count) {
        // The search wraps round and ends by covering the old position too, so a sole focusable
        // widget gets its focus back. With four children and old index 2, forward tries 3, then 0
        // to 3; backward tries 1, 0, then 3 down to 0. Without an old position only the full pass
        // runs.
        if (forward) {
            if (oldIndex != 0xFFFF)
                for (int i = oldIndex + 1; i < count && !focused; i++) focused = focusableAt(i);
            for (int i = 0; i < count && !focused; i++) focused = focusableAt(i);
        } else {
            if (oldIndex != 0xFFFF)
                for (int i = oldIndex - 1; i >= 0 && !focused; i--) focused = focusableAt(i);
            for (int i = count - 1; i >= 0 && !focused; i--) focused = focusableAt(i);
        }
    }
    if (focused) focused->Focus();
}

int gxForm::HandleEvent(gxEvent* event) {
    if (!event) return 0;
    int result = 0;
    const unsigned char key = event->key;
    // Key 0 means no key, so a control code set to 0 is disabled. The escape and enter keys are
    // tested before the timeout and win over it.
    if (key != 0 && key == escapeCode && (options & GX_FORM_ESCAPE)) {
        result = -1;
    } else if (key != 0 && key == enterCode && (options & GX_FORM_ENTER)) {
        result = 1;
    } else if (IsTimeOut()) {
        result = GX_FORM_TIMEOUT;
    } else if (event->state == GX_TOUCH_RELEASED && !(options & GX_FORM_NO_CLOSEBOX)) {
        // The point is converted in local copies; widgets later receive the event with its
        // coordinates unchanged.
        short px = (short)event->x, py = (short)event->y;
        if (parent) parent->ConvertPoint(px, py);
        if (options & GX_FORM_ESCAPE) {
            const int cw = gxMemIcon::GetWidth(GX_ICON_CLOSE), ch = gxMemIcon::GetHeight(GX_ICON_CLOSE);
            const int bx = x + dx + width - cw - 2, by = y + dy + 1;
            // The right and bottom edges are exclusive: with width 320 and a 16-pixel icon on a
            // form at x 0, columns 302 to 317 hit.
            if (px >= bx && px < bx + cw && py >= by && py < by + ch) result = -1;
        }
    }
    if (result != 0) return result;

    if (children) {
        // The focused widget is asked first. Only a result of 0 or 2 lets the others see the
        // event; anything else skips them.
        if (focused) result = focused->HandleEvent(event);
        if (result == 0 || result == 2) {
            for (gxViewObject* c = GetFirst(); c; c = GetNext(c)) {
                gxWidget* w = asWidget(c);
                if (!w || w == focused || !w->IsVisible()) continue;
                int r = w->HandleEvent(event);
                if (r == 0) continue;
                if (r == 2) {
                    result = 2;
                } else if (r == 3) {
                    // Result 3 moves the focus to this widget. It is reported as 2, and marking
                    // the event consumed keeps the focus keys and close codes below from acting on
                    // it too.
                    if (focused) focused->UnFocus();
                    focused = w;
                    w->Focus();
                    result = 2;
                    event->consumed = 1;
                } else {
                    // 1, -1 and any other result a widget ends the run with.
                    result = r;
                    break;
                }
            }
        }
        if (!event->consumed && key != 0) {
            if (key == nextCode || key == previousCode) {
                // Focus is tested on both sides of the move, so losing it and gaining it each give
                // 2. With no focus before or after, the earlier result stands.
                if (focused) result = 2;
                moveFocus(key == nextCode);
                if (focused) result = 2;
            }
        }
        if (!event->consumed) {
            int c = processCloseControlCode(event);
            // A matching close code replaces whatever result the widgets or the focus move gave.
            if (c) result = c;
        }
    }
    return result;
}

// ------------------------------------------------------------------ child form

gxChildForm::gxChildForm(unsigned short cx, unsigned short cy, unsigned short w, unsigned short h) : gxForm() {
    place(cx, cy, w, h);
}

gxChildForm::gxChildForm(unsigned short cx, unsigned short cy, unsigned short w, unsigned short h,
                         const char* text, gxImage* image)
    : gxForm(text, image) {
    place(cx, cy, w, h);
}

// Options, width and height must be set before UpdateCoordinates, which derives the client area
// from them. This replaces the full-screen layout left by the gxForm constructor.
void gxChildForm::place(unsigned short cx, unsigned short cy, unsigned short w, unsigned short h) {
    options |= GX_FORM_FILL | GX_FORM_PARTIAL;
    SetCorrection((short)cx, (short)cy);
    width = w;
    height = h;
    UpdateCoordinates();
}

// Unlike the base version this leaves position, width and height alone; Draw and Reset call it,
// and would otherwise stretch the child to the full client screen. A framed 200x100 child with a
// 40-pixel header gets a 198x59 client area at (1, 40).
void gxChildForm::UpdateCoordinates() {
    const int b = (options & GX_FORM_NO_FRAME) ? 0 : 1;
    clientX = (short)b;
    clientY = (short)((options & GX_FORM_HEADER) ? headerHeight : b);
    clientWidth = (unsigned short)(width - 2 * b);
    clientHeight = (unsigned short)(height - clientY - b);
}
