// Widget base.
#include "widget.h"

#include "framebuffer.h"
#include "gxui.h"
#include "image.h"

namespace {
const uint32_t DEFAULT_FRONT = 0xFFFFFF;
const uint32_t DEFAULT_BACK = 0x000000;
const int SCROLL_THUMB = 17; // thumb length in pixels
} // namespace

gxWidget::gxWidget() : gxWidget(0, 0, 0, 0) {}

// Zero flags mean visible, since the flag stored is the hidden one, but neither selectable nor
// focusable. Active and passive colours start out equal, so a state change shows only once they
// are set apart.
gxWidget::gxWidget(short x, short y, unsigned short w, unsigned short h)
    : gxViewObject(x, y, w, h), flags(0), fontIndex(0), keySchemeIndex(0), passiveFront(DEFAULT_FRONT),
      passiveBack(DEFAULT_BACK), activeFront(DEFAULT_FRONT), activeBack(DEFAULT_BACK), picture(nullptr),
      passiveBackImage(nullptr), activeBackImage(nullptr), hSpeed(0), hSteps(0), hPos(0), hRange(0), vSpeed(0),
      vSteps(0), vPos(0), vRange(0) {}

// The widget owns its three pictures, so one picture must not sit in two slots or in two widgets:
// it would be destroyed twice.
gxWidget::~gxWidget() {
    gxImage::Destroy(picture);
    gxImage::Destroy(passiveBackImage);
    gxImage::Destroy(activeBackImage);
}

_GX_TypeObject gxWidget::GetType() { return GX_TYPE_WIDGET; }

// Ownership of the new picture passes to the widget, and null empties the slot.
void gxWidget::replaceImage(gxImage*& slot, gxImage* image) {
    if (slot == image) return; // the same picture again: keep it, do not free it
    gxImage::Destroy(slot);
    slot = image;
}

int gxWidget::GetString(char*, unsigned short) { return 0; }

void gxWidget::Reset() {
    // Zero ranges also hide the scroll bars until a range is set again.
    hSpeed = 0, hSteps = 0, hPos = 0, hRange = 0;
    vSpeed = 0, vSteps = 0, vPos = 0, vRange = 0;
    UnSelect();
    UnFocus();
    if (picture) picture->Reset();
    if (activeBackImage) activeBackImage->Reset();
    if (passiveBackImage) passiveBackImage->Reset();
}

void gxWidget::Select() {
    if (IsSelectable()) flags |= GX_WF_SELECTED;
}
void gxWidget::UnSelect() {
    // A hidden or unselectable widget keeps its flag as it is; IsSelect reports 0 for it
    // meanwhile, and the old state returns when it is shown again.
    if (IsSelectable()) flags &= (uint16_t)~GX_WF_SELECTED;
}
int gxWidget::IsSelect() { return IsSelectable() && (flags & GX_WF_SELECTED) ? 1 : 0; }
int gxWidget::IsSelectable() { return IsVisible() && (flags & GX_WF_SELECTABLE) ? 1 : 0; }
void gxWidget::Focus() {
    if (IsFocusable()) flags |= GX_WF_FOCUSED;
}
void gxWidget::UnFocus() {
    if (IsFocusable()) flags &= (uint16_t)~GX_WF_FOCUSED;
}
int gxWidget::IsFocusable() { return IsVisible() && (flags & GX_WF_FOCUSABLE) ? 1 : 0; }
// Selected or focused, either is enough. This chooses the colours, the back image and the inverted
// border and transparency below.
int gxWidget::IsActive() { return IsVisible() && (flags & (GX_WF_SELECTED | GX_WF_FOCUSED)) ? 1 : 0; }

int gxWidget::IsAnimate() {
    // Only the first picture present is asked, so an animated back image behind a still picture
    // does not count.
    gxImage* first = picture ? picture : activeBackImage ? activeBackImage : passiveBackImage;
    return first ? first->IsAnimate() : 0;
}

void gxWidget::SetTransparency(unsigned char on) { setFlag(GX_WF_TRANSPARENT, on); }
void gxWidget::SetActiveTransparency(unsigned char on) { setFlag(GX_WF_ACTIVE_TRANSPARENCY, on); }
void gxWidget::SetFocusable(unsigned char on) { setFlag(GX_WF_FOCUSABLE, on); }

int gxWidget::IsTransparency() {
    int t = (flags & GX_WF_TRANSPARENT) ? 1 : 0;
    // The second flag inverts the first while the widget is active: a transparent widget becomes
    // opaque and an opaque one transparent. IsBorder works the same way.
    if ((flags & GX_WF_ACTIVE_TRANSPARENCY) && IsActive()) t = !t;
    return t;
}

void gxWidget::SetVisible(unsigned char on) { setFlag(GX_WF_HIDDEN, !on); }
int gxWidget::IsVisible() { return (flags & GX_WF_HIDDEN) ? 0 : 1; }
void gxWidget::SetBorder(unsigned char on) { setFlag(GX_WF_BORDER, on); }
void gxWidget::SetActiveBorder(unsigned char on) { setFlag(GX_WF_ACTIVE_BORDER, on); }

int gxWidget::IsBorder() {
    int b = (flags & GX_WF_BORDER) ? 1 : 0;
    if ((flags & GX_WF_ACTIVE_BORDER) && IsActive()) b = !b;
    return b;
}

unsigned short gxWidget::GetScrollBarYWidth() {
    // Draw divides by the range when this is not 0, so the test for a range above 0 must stay.
    return (flags & GX_WF_VSCROLL) && vRange > 0 && width >= 20 ? 2 : 0;
}
unsigned short gxWidget::GetScrollBarXHeight() {
    return (flags & GX_WF_HSCROLL) && hRange > 0 && height >= 20 ? 2 : 0;
}

void gxWidget::SetJustify(unsigned char justify) {
    unsigned j = justify & 0x0F;
    // Both bits of a pair contradict each other (left with right, top with bottom); such a value
    // is refused and the old justification kept.
    if ((j & 3) == 3 || (j & 12) == 12) return;
    // The four bits live in the top of flags: 6 is stored as 0x6000.
    flags = (uint16_t)((flags & ~GX_WF_JUSTIFY_MASK) | (j << 12));
}

unsigned short gxWidget::GetDeltaX(unsigned char fromEnd) {
    if (hRange <= 0) return 0;
    if (!fromEnd) return hPos;
    // What is left to scroll: range 100 and position 30 give 70. A position past the range gives 0
    // instead of wrapping round.
    return hPos < hRange ? (unsigned short)(hRange - hPos) : 0;
}

unsigned short gxWidget::GetDeltaY(unsigned char fromEnd) {
    if (vRange <= 0) return 0;
    if (!fromEnd) return vPos;
    return vPos < vRange ? (unsigned short)(vRange - vPos) : 0;
}

int gxWidget::IsUseVirtualKeyboard() { return 0; }

void gxWidget::SetActiveColor(unsigned long front, unsigned long back) {
    activeFront = (uint32_t)front, activeBack = (uint32_t)back;
}
void gxWidget::SetPassiveColor(unsigned long front, unsigned long back) {
    passiveFront = (uint32_t)front, passiveBack = (uint32_t)back;
}
unsigned long gxWidget::GetFrontColor() { return IsActive() ? activeFront : passiveFront; }
unsigned long gxWidget::GetBackColor() { return IsActive() ? activeBack : passiveBack; }
unsigned long gxWidget::GetActiveFrontColor() { return activeFront; }
unsigned long gxWidget::GetActiveBackColor() { return activeBack; }
void gxWidget::SetActiveBackImage(gxImage* image) { replaceImage(activeBackImage, image); }
void gxWidget::SetPassiveBackImage(gxImage* image) { replaceImage(passiveBackImage, image); }
void gxWidget::SetFont(unsigned short slot) { fontIndex = slot; }
unsigned short gxWidget::GetFontIndex() { return fontIndex; }
void gxWidget::SetKeyScheme(unsigned short index) { keySchemeIndex = index; }
unsigned short gxWidget::GetKeySchemeIndex() { return keySchemeIndex; }

void gxWidget::composeViewPort(gxViewPort* vp) {
    // The widget's own area goes in first, then the parent works on the same port.
    SetViewPort(vp);
    // A widget outside any container is drawn in screen coordinates.
    if (parent) parent->GetViewPort(vp);
}

int gxWidget::Draw(gxFrameBuffer* fb) {
    if (!fb) return -4;
    if (!IsVisible()) return 0;
    gxViewPort vp{};
    composeViewPort(&vp);
    int r = 0;
    // With no visible area all of this is skipped, but the hint below is still drawn. Inside,
    // later steps paint over earlier ones: back, item, scroll bars, border.
    if (gxViewPort::IsExist(&vp)) {
        DrawBack(fb, &vp);
        r = DrawItem(fb, &vp);
        const int W = width, H = height;
        if (GetScrollBarXHeight()) {
            int sy = GetScrollBarYWidth();
            // The thumb travels over the bar's length less its own: W = 117 without a vertical bar
            // leaves 100 pixels, so position 50 of 200 gives 25, and the full range gives 100,
            // which ends the thumb on the last column. sy keeps the corner free for the other bar.
            int t = hPos * (W - SCROLL_THUMB - sy) / hRange;
            short ly = (short)(y + H - 3);
            fb->Line(&vp, x, ly, (short)(x + W - sy - 1), ly, passiveFront, GX_LINE_DOUBLE | GX_LINE_DOTTED);
            fb->Line(&vp, (short)(x + t), ly, (short)(x + t + SCROLL_THUMB - 1), ly, activeFront, GX_LINE_DOUBLE);
        }
        if (GetScrollBarYWidth()) {
            int sx = GetScrollBarXHeight();
            int t = vPos * (H - SCROLL_THUMB - sx) / vRange;
            short lx = (short)(x + W - 3);
            fb->Line(&vp, lx, y, lx, (short)(y + H - sx - 1), passiveFront, GX_LINE_DOUBLE | GX_LINE_DOTTED);
            fb->Line(&vp, lx, (short)(y + t), lx, (short)(y + t + SCROLL_THUMB - 1), activeFront, GX_LINE_DOUBLE);
        }
        if (IsBorder()) fb->Border(&vp, x, y, width, height, IsActive() ? activeFront : passiveFront);
    }
    // A result other than 0 from DrawItem suppresses the hint and is returned.
    if (r == 0) r = DrawHint(fb, &vp);
    return r;
}

int gxWidget::DrawBack(gxFrameBuffer* fb, gxViewPort* vp) {
    const bool active = IsActive();
    gxImage* pic = active ? activeBackImage : passiveBackImage;
    const int pw = pic ? pic->GetWidth() : 0, ph = pic ? pic->GetHeight() : 0;
    const uint32_t back = active ? activeBack : passiveBack;
    // The fill is left out when the picture covers the box in both directions. A transparent
    // widget gets no fill, but its picture is still drawn.
    if (!IsTransparency() && (pw < width || ph < height)) fb->Fill(vp, x, y, width, height, back, 0);
    if (pic) {
        pic->SetColor(back);
        // A larger picture is cropped equally on both sides, a smaller one centred: in a width of
        // 100, 120 columns start at source column 10, and 60 columns are drawn at x + 20.
        int sx = pw > width ? (pw - width) / 2 : 0;
        int sy = ph > height ? (ph - height) / 2 : 0;
        int dx = pw < width ? x + (width - pw) / 2 : x;
        int dy = ph < height ? y + (height - ph) / 2 : y;
        pic->Draw(fb, vp, (unsigned short)sx, (unsigned short)sy, (short)dx, (short)dy,
                  (unsigned short)(pw < width ? pw : width), (unsigned short)(ph < height ? ph : height));
    }
    return 0;
}

// Returning 0 here lets Draw go on to the hint.
int gxWidget::DrawItem(gxFrameBuffer*, gxViewPort*) { return 0; }
int gxWidget::DrawHint(gxFrameBuffer*, gxViewPort*) { return 0; }
int gxWidget::HandleEvent(gxEvent*) { return 0; }
