// Static text and button.
#include "static.h"

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "multiline.h"
#include "pattern_input.h"
#include "textcut.h"


#include <stdlib.h>
#include <string.h>

namespace {

// Form-and-widget colour table entries.
enum { STATIC_FRONT = 4, STATIC_BACK = 5, BUTTON_FRONT = 6, BUTTON_BACK = 7, BUTTON_ACTIVE_FRONT = 8,
       BUTTON_ACTIVE_BACK = 9 };

// The caller owns the copy and releases it with free; null stays null.
char* copyText(const char* t) { return t ? strdup(t) : nullptr; }
// Used in pairs on an offset p: atLeast0(-p) is how much of the source to skip, atLeast0(p) where
// to start in the box. For p = -5 they give 5 and 0, for p = 5 they give 0 and 5.
int atLeast0(int v) { return v > 0 ? v : 0; }
unsigned long tableColour(int index) { return gxColor::GetColor(GX_TYPE_FORM, (unsigned short)index); }

// The content's width as gxDrawContent places it (a picture beside the text, or
// above it when centred), against the whole box.
void tightCheck(const char* text, gxFont* font, gxImage* picture, unsigned char justify, int boxWidth) {
    // Font and text must not be null here; both callers test them first. The stacking rule has to
    // stay the same as in gxDrawContent, or the check measures another layout.
    const int tw = font->GetWidth() * (int)strlen(text), pw = picture ? picture->GetWidth() : 0;
    const bool stacked = !(justify & (GX_JUSTIFY_LEFT | GX_JUSTIFY_RIGHT)) && (justify & (GX_JUSTIFY_TOP | GX_JUSTIFY_BOTTOM));
    gxTextTightCheck(text, 0, stacked ? (tw > pw ? tw : pw) : tw + pw, boxWidth);
}

} // namespace

int gxDrawContent(gxFrameBuffer* fb, gxViewPort* vp, short X, short Y, int W, int H, unsigned char justify,
                  const char* text, gxFont* font, gxImage* picture, unsigned long colour) {
    if (!fb) return -4;
    // Dropping the font makes the later tests of font alone enough to keep a null text from being
    // used.
    if (!text) font = nullptr;
    const int tw = font ? font->GetWidth() * (int)strlen(text) : 0;
    const int th = font ? font->GetHeight() : 0;
    const int pw = picture ? picture->GetWidth() : 0, ph = picture ? picture->GetHeight() : 0;
    const bool hCentred = !(justify & (GX_JUSTIFY_LEFT | GX_JUSTIFY_RIGHT));
    const bool vCentred = !(justify & (GX_JUSTIFY_TOP | GX_JUSTIFY_BOTTOM));
    const bool stacked = hCentred && !vCentred;
    // A text of 80 x 16 with a picture of 24 x 24 takes 104 x 24 side by side and 80 x 40 stacked.
    const int cw = stacked ? (tw > pw ? tw : pw) : pw + tw;
    const int ch = stacked ? ph + th : (ph > th ? ph : th);
    // The width is reported in preference to the height, and only the text's height is tested, not
    // the picture's.
    if (font && *text && (cw > W || th > H)) gxTextCutReport(GX_CUT_WIDE, text, 0, cw > W ? cw : th, cw > W ? W : H);
    int oy = (short)(vCentred ? (H - ch) / 2 : (justify & GX_JUSTIFY_BOTTOM) ? H - ch : 0);
    // The offset turns negative when the content is wider than the box. Centred, W = 60 and cw =
    // 104 give -22: a picture of 24 columns shows its last 2 at X, and the text follows at X + 2.
    int ox = (short)(hCentred ? (W - cw) / 2 : (justify & GX_JUSTIFY_RIGHT) ? W - cw : 0);
    int r = 0;
    if (stacked) {
        if (picture) {
            if (oy < H || -oy < ph) {
                // The narrower of the two is centred over the wider: pw = 24 in cw = 80 moves the
                // picture 28 to the right.
                int px = pw < cw ? ox + (cw - pw) / 2 : ox;
                // Draw takes no colour, so it has to be set on the picture beforehand.
                picture->SetColor(colour);
                r = picture->Draw(fb, vp, (unsigned short)atLeast0(-px), (unsigned short)atLeast0(-oy),
                                  (short)(X + atLeast0(px)), (short)(Y + atLeast0(oy)),
                                  (unsigned short)(W - atLeast0(px)), (unsigned short)(H - atLeast0(oy)));
            }
            // The text goes below the picture's full height.
            oy += ph;
        }
        if (font && oy < H) {
            int tx = tw < cw ? ox + (cw - tw) / 2 : ox;
            r = font->DrawString(fb, vp, text, 0, (unsigned short)atLeast0(-tx), (unsigned short)atLeast0(-oy),
                                 (short)(X + atLeast0(tx)), (short)(Y + atLeast0(oy)), (unsigned short)(W - tx),
                                 (unsigned short)(H - oy), colour);
        }
    } else {
        if (picture) {
            if (ox < W || -ox < pw) {
                int py = oy;
                // The lower of the two is lined up within the common height ch: for a picture of
                // 16 rows beside a text of 24, centred adds 4, bottom adds 8 and top adds nothing.
                if (ph < ch) py = vCentred ? oy + (ch - ph) / 2 : (justify & GX_JUSTIFY_BOTTOM) ? oy + ch - ph : oy;
                picture->SetColor(colour);
                r = picture->Draw(fb, vp, (unsigned short)atLeast0(-ox), (unsigned short)atLeast0(-py),
                                  (short)(X + atLeast0(ox)), (short)(Y + atLeast0(py)),
                                  (unsigned short)(W - atLeast0(ox)), (unsigned short)(H - atLeast0(py)));
            }
            // From here on ox is the left edge of the text.
            ox += pw;
        }
        if (font && ox < W) {
            int ty = oy;
            if (th < ch) ty = vCentred ? oy + (ch - th) / 2 : (justify & GX_JUSTIFY_BOTTOM) ? oy + ch - th : oy;
            r = font->DrawString(fb, vp, text, 0, (unsigned short)atLeast0(-ox), (unsigned short)atLeast0(-ty),
                                 (short)(X + atLeast0(ox)), (short)(Y + atLeast0(ty)), (unsigned short)(W - ox),
                                 (unsigned short)(H - ty), colour);
        }
    }
    return r;
}

// ------------------------------------------------------------------ static

gxStatic::gxStatic(short x, short y, unsigned short w, unsigned short h, const char* t, gxImage* image)
    : gxWidget(x, y, w, h), text(copyText(t)) {
    picture = image;
    // Whatever lies behind the text shows through; the back colour set below is filled in only
    // once transparency is turned off.
    SetTransparency(1);
    SetPassiveColor(tableColour(STATIC_FRONT), tableColour(STATIC_BACK));
    fontIndex = 1;
}

// The picture is left to the base destructor, which destroys it.
gxStatic::~gxStatic() { free(text); }

_GX_TypeObject gxStatic::GetType() { return GX_TYPE_STATIC; }

int gxStatic::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb) return -4;
    // Without a text no font is fetched and the picture is drawn alone.
    gxFont* font = text ? fb->GetFont(fontIndex) : nullptr;
    if (font && text) tightCheck(text, font, picture, GetJustify(), width);
    return gxDrawContent(fb, vp, x, y, width, height, GetJustify(), text, font, picture,
                         IsSelect() ? activeFront : passiveFront);
}

void gxStatic::SetText(const char* t) {
    if (!t) return;
    // The copy is made before the old text is freed, so t may be the pointer GetText returned.
    char* copy = strdup(t);
    free(text);
    text = copy;
}

// The pointer stays the widget's own and is valid only until the next SetText or the widget's end.
const char* gxStatic::GetText() { return text; }
void gxStatic::SetImage(gxImage* image) { replaceImage(picture, image); }

// ------------------------------------------------------------------ button

gxButton::gxButton(short x, short y, unsigned short w, unsigned short h, const char* c, gxImage* image,
                   unsigned char code)
    : gxWidget(x, y, w, h), caption(c && *c ? strdup(c) : nullptr), keyCode(code), accelCode(0), options(0),
      slave(nullptr), slaveValue(nullptr) {
    // The button takes over the picture; the base destructor destroys it.
    picture = image;
    SetPassiveColor(tableColour(BUTTON_FRONT), tableColour(BUTTON_BACK));
    SetActiveColor(tableColour(BUTTON_ACTIVE_FRONT), tableColour(BUTTON_ACTIVE_BACK));
    fontIndex = 1;
    // HandleEvent ignores an unselectable button, and Select would not mark it as pressed.
    flags |= GX_WF_SELECTABLE;
}

gxButton::~gxButton() {
    free(caption);
    free(slaveValue);
}

_GX_TypeObject gxButton::GetType() { return GX_TYPE_BUTTON; }

int gxButton::DrawItem(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb) return -4;
    const bool pressed = IsSelect() != 0;
    // A focused button (the one Enter takes) is lit in the active colours, as its
    // back is; the frame alone tells it from a pressed one.
    const bool lit = IsActive() != 0;
    const int w = width, h = height;
    // A back image for the current state takes the place of the frame, so one state can have a
    // frame and the other none.
    if (!(options & GX_BUTTON_NO_FRAME) && !(pressed ? activeBackImage : passiveBackImage)) {
        const unsigned long c = pressed ? activeFront : passiveFront;
        auto line = [&](int x1, int y1, int x2, int y2) {
            fb->Line(vp, (short)x1, (short)y1, (short)x2, (short)y2, c, 0);
        };
        // Double lines along the top and left are common to both states. Raised adds just a short
        // diagonal at the lower right corner, pressed closes the frame with double lines on the
        // other two sides.
        line(x, y, x + w - 1, y);
        line(x + 1, y + 1, x + w - 2, y + 1);
        line(x, y, x, y + h - 1);
        line(x + 1, y + 1, x + 1, y + h - 2);
        if (!pressed) {
            line(x + w - 1, y + h - 1, x + w - 2, y + h - 2);
        } else {
            line(x, y + h - 1, x + w - 1, y + h - 1);
            line(x + 1, y + h - 2, x + w - 2, y + h - 2);
            line(x + w - 1, y, x + w - 1, y + h - 1);
            line(x + w - 2, y, x + w - 2, y + h - 2);
        }
        fb->Border(vp, (short)(x + 2), (short)(y + 2), (unsigned short)(w - 4), (unsigned short)(h - 4),
                   lit ? activeFront : passiveFront);
    }
    gxFont* font = caption ? fb->GetFont(fontIndex) : nullptr;
    if (font && caption) tightCheck(caption, font, picture, GetJustify(), w);
    // The content keeps the 2 pixel margin even without a frame: a button of 100 x 30 leaves 96 x
    // 26.
    return gxDrawContent(fb, vp, (short)(x + 2), (short)(y + 2), w - 4, h - 4, GetJustify(), caption, font, picture,
                         lit ? activeFront : passiveFront);
}

// Returns 1 for key code 13 and -1 for 27 unless GX_BUTTON_NO_CLOSE is set, else 2. The key is
// posted and the slave filled in each of these cases.
int gxButton::fire() {
    int result = 2;
    if (!(options & GX_BUTTON_NO_CLOSE)) {
        if (keyCode == 13) result = 1;
        if (keyCode == 27) result = -1;
    }
    gxUI::SetChar(keyCode);
    setWidgetValue();
    return result;
}

int gxButton::HandleEvent(gxEvent* e) {
    // This also turns off the accelerator and Enter for a hidden or unselectable button.
    if (!e || !IsSelectable()) return 0;
    const bool wasPressed = IsSelect() != 0;
    short px = (short)e->x, py = (short)e->y;
    int converted = parent ? parent->ConvertPoint(px, py) : 1;
    // px and py are compared with the box only after the parent has converted them; without a
    // parent they are used as they come.
    const bool inside = converted && e->state != GX_TOUCH_NONE && IsInside(px, py);
    int result = 0;
    switch (e->state) {
    case GX_TOUCH_PRESSED:
        if (inside && !e->consumed) {
            Select();
            result = 2;
            e->consumed = 1;
        }
        break;
    case GX_TOUCH_HELD:
        // A finger that slides onto the button while held down presses it as well, unless another
        // widget has consumed the event.
        if (inside && !wasPressed && !e->consumed) {
            Select();
            result = 2;
            e->consumed = 1;
        } else if (!inside && wasPressed) {
            UnSelect(); // dragged out: the press is abandoned
            result = 2;
        }
        break;
    case GX_TOUCH_RELEASED:
        // The release decides: inside, it fires the button whether or not it was pressed before;
        // outside, it only lifts a pressed one.
        if (inside && !e->consumed) {
            UnSelect();
            result = fire();
            e->consumed = 1;
        } else if (wasPressed) {
            UnSelect();
            result = 2;
        }
        break;
    default:
        break;
    }
    // Code 0 means no accelerator. The cast keeps codes above 127 from comparing as negative where
    // char is signed. Testing consumed here and below lets one event fire the button at most once,
    // even when the accelerator is 13 and the button has the focus.
    if (accelCode != 0 && !e->consumed && e->key == (unsigned char)accelCode) {
        result = fire();
        e->consumed = 1;
    }
    // Enter reaches a widget only where the form lets it through (no form-wide
    // Enter): then the focused button is the one it presses.
    if (!e->consumed && e->key == 13 && (flags & GX_WF_FOCUSED) && IsVisible()) {
        result = fire();
        e->consumed = 1;
    }
    return result;
}

// Does nothing until both the slave and its value are set. GetType picks the cast, so a class must
// return a type whose case matches its real base.
void gxButton::setWidgetValue() {
    if (!slave || !slaveValue) return;
    switch (slave->GetType()) {
    case GX_TYPE_STATIC:
        static_cast<gxStatic*>(slave)->SetText(slaveValue);
        break;
    case GX_TYPE_INPUT:
    case GX_TYPE_PATTERNINPUT:
        static_cast<gxInput*>(slave)->SetValue(slaveValue);
        break;
    case GX_TYPE_IPINPUT:
        // An IP input keeps its address as octets, so it has a case of its own although it is also
        // a gxInput. A text that is not an address leaves the octets as they were.
        static_cast<gxIPInput*>(slave)->SetIPtext(slaveValue);
        break;
    case GX_TYPE_MULTILINE:
        static_cast<gxMultiLine*>(slave)->SetValue(slaveValue);
        break;
    default:
        break;
    }
}

unsigned short gxButton::SetOption(unsigned short bits) { return options |= bits; }
unsigned short gxButton::ClearOption(unsigned short bits) { return options &= (uint16_t)~bits; }
void gxButton::SetAccelCode(char code) { accelCode = code; }
// The slave is used at each firing, so it must outlive the button or be replaced by null first.
void gxButton::SetSlaveWidget(gxWidget* w) { slave = w; }

void gxButton::SetSlaveValue(const char* value) {
    // The old value goes first, so value must not point into it. Null leaves no value, and firing
    // then no longer touches the slave.
    free(slaveValue);
    slaveValue = copyText(value);
}

void gxButton::SetText(const char* t) {
    // Unlike in gxStatic::SetText, the old caption is freed before the copy is made, so t must not
    // be the pointer from GetText.
    free(caption);
    caption = copyText(t);
}

void gxButton::SetImage(gxImage* image) { replaceImage(picture, image); }
