// Status line and its status objects.
#include "statusline.h"

#include <mutex>
#include <new>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "framebuffer.h"
#include "gxcolor.h"
#include "gxfont.h"
#include "gxui.h"
#include "image.h"
#include "osal.h"
#include "widget.h"
#include "textcut.h"

namespace {

// Recursive because locked code calls locked code: gxStatusLine::Draw holds it while DrawObjects
// and each object's Draw take it again. As a local static it is built on first use, whatever the
// order of static constructors.
std::recursive_mutex& statusMutex() {
    static std::recursive_mutex m;
    return m;
}

// Scope guard, so that early returns, such as the one on a negative result in DrawObjects, release
// the lock as well.
struct Locked {
    Locked() { gxStatusLock(); }
    ~Locked() { gxStatusUnlock(); }
};

// Null comes back for null text and also when memory runs out; the drawing code treats both as no
// text.
char* copyText(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* c = new (std::nothrow) char[n];
    if (c) memcpy(c, text, n);
    return c;
}

// Replaces an owned text with a copy of another (none for null).
void replaceText(char*& slot, const char* text) {
    Locked l;
    // Copied before the old text is freed, so the caller may pass the very text held in the slot.
    // If the copy fails, the slot ends up null.
    char* copy = copyText(text);
    delete[] slot;
    slot = copy;
}

// Changing one bit reads and rewrites the whole word, so without the lock two threads setting
// different flags could lose one of the changes.
void setFlag(uint16_t& flags, uint16_t bit, bool on) {
    Locked l;
    flags = on ? (uint16_t)(flags | bit) : (uint16_t)(flags & ~bit);
}

unsigned long statusColor(unsigned short index) { return gxColor::GetColor(GX_TYPE_STATUSLINE, index); }

} // namespace

void gxStatusLock() { statusMutex().lock(); }
void gxStatusUnlock() { statusMutex().unlock(); }

// ------------------------------------------------------------------ gxStatusLine

gxStatusLine::gxStatusLine(unsigned short h, unsigned short opts)
    : gxViewContainerObject(0, 0, gxUI::GetWidth(), h),
      colour((uint32_t)statusColor(0)), options(opts) {
    place();
}

gxStatusLine::~gxStatusLine() {}

// Must run again whenever the options change, since GX_SL_BOTTOM decides the row. On a screen 320
// high, a band of 20 starts at row 300 at the bottom and at 0 at the top.
void gxStatusLine::place() {
    clientX = 0;
    clientY = (options & GX_SL_BOTTOM) ? (short)(gxUI::GetHeight() - height) : 0;
}

_GX_TypeObject gxStatusLine::GetType() { return GX_TYPE_STATUSLINE; }

unsigned short gxStatusLine::SetOption(unsigned short bits) {
    Locked l;
    options |= bits;
    place();
    return options;
}

unsigned short gxStatusLine::ClearOption(unsigned short bits) {
    Locked l;
    options &= (unsigned short)~bits;
    place();
    return options;
}

// Asks for all the given bits at once: with options 0x3, bits 0x5 give 0 because only 0x1 matches.
// Asking for no bits also gives 0.
int gxStatusLine::IsOption(unsigned short bits) { return (bits && (options & bits) == bits) ? 1 : 0; }

int gxStatusLine::IsAnimate() {
    Locked l;
    for (gxViewObject* o = GetFirst(); o; o = GetNext(o)) {
        // The cast is unchecked here and in DrawObjects, so only gxStatusObject descendants may be
        // put in this container.
        int a = static_cast<gxStatusObject*>(o)->IsAnimate();
        if (a) return a;
    }
    return 0;
}

void gxStatusLine::SetColor(unsigned long c) { colour = (uint32_t)c; }

// Paints in list order, so a later object covers an earlier one where they overlap. A negative
// result stops the pass and leaves the remaining objects undrawn; otherwise the last object's
// result is returned, or 0 for an empty band.
int gxStatusLine::DrawObjects(gxFrameBuffer* fb) {
    Locked l;
    int r = 0;
    for (gxViewObject* o = GetFirst(); o; o = GetNext(o)) {
        r = static_cast<gxStatusObject*>(o)->Draw(fb);
        if (r < 0) return r;
    }
    return r;
}

int gxStatusLine::Draw(gxFrameBuffer* fb) {
    if (!fb) return -4;
    Locked l;
    if (options & GX_SL_FILL) fb->Fill(nullptr, clientX, clientY, width, height, colour, 0);
    return DrawObjects(fb);
}

// ------------------------------------------------------------------ gxStatusObject

gxStatusObject::gxStatusObject(short x_, short y_, unsigned short w, unsigned short h)
    : gxViewObject(x_, y_, w, h), flags(GX_SO_TRANSPARENT), font(0), front(0), back(0), backImage(nullptr) {}

gxStatusObject::~gxStatusObject() { gxImage::Destroy(backImage); }

_GX_TypeObject gxStatusObject::GetType() { return GX_TYPE_STATUSOBJECT; }

void gxStatusObject::SetColor(unsigned long f, unsigned long b) {
    Locked l;
    front = (uint32_t)f;
    back = (uint32_t)b;
}

unsigned long gxStatusObject::GetFrontColor() { return front; }
unsigned long gxStatusObject::GetBackColor() { return back; }

void gxStatusObject::SetTransparency(unsigned char on) { setFlag(flags, GX_SO_TRANSPARENT, on != 0); }
void gxStatusObject::SetBorder(unsigned char on) { setFlag(flags, GX_SO_BORDER, on != 0); }
// Stored inverted as GX_SO_HIDDEN, so an object whose flags start with only GX_SO_TRANSPARENT is
// visible from the beginning.
void gxStatusObject::SetVisible(unsigned char on) { setFlag(flags, GX_SO_HIDDEN, on == 0); }

int gxStatusObject::IsTransparency() { return (flags & GX_SO_TRANSPARENT) ? 1 : 0; }
int gxStatusObject::IsBorder() { return (flags & GX_SO_BORDER) ? 1 : 0; }
int gxStatusObject::IsVisible() { return (flags & GX_SO_HIDDEN) ? 0 : 1; }

int gxStatusObject::IsAnimate() {
    Locked l;
    return backImage ? backImage->IsAnimate() : 0;
}

void gxStatusObject::SetJustify(unsigned char j) {
    // A value with both bits of one pair set (bits 0-1 or bits 2-3) contradicts itself and is
    // ignored, keeping the previous justification.
    if ((j & 3) == 3 || (j & 12) == 12) return;
    Locked l;
    // The justification lives in the top four bits, where GetJustify reads it; the low twelve keep
    // the other flags. Flags 0x0001 with j = 5 become 0x5001.
    flags = (uint16_t)((flags & 0x0FFF) | ((j & 0x0F) << 12));
}

// The object takes over the image and releases it on replacement or destruction. Setting the image
// it already has must not destroy it, hence the comparison.
void gxStatusObject::SetBackImage(gxImage* image) {
    Locked l;
    if (backImage != image) gxImage::Destroy(backImage);
    backImage = image;
}

void gxStatusObject::SetFont(unsigned short slot) {
    Locked l;
    font = slot;
}

unsigned short gxStatusObject::GetFontIndex() { return font; }

// An offset turns negative when the content is larger than the object. In a width of 100, content
// 60 wide gets 20 centred or 40 at the right, while centred content 140 wide gets -20.
void gxStatusObject::justified(int cw, int ch, short& ox, short& oy) {
    unsigned char j = GetJustify();
    int w = width, h = height;
    ox = (short)((j & GX_JUSTIFY_LEFT) ? 0 : (j & GX_JUSTIFY_RIGHT) ? w - cw : (w - cw) / 2);
    oy = (short)((j & GX_JUSTIFY_TOP) ? 0 : (j & GX_JUSTIFY_BOTTOM) ? h - ch : (h - ch) / 2);
}

int gxStatusObject::drawText(gxFrameBuffer* fb, gxViewPort* vp, const char* t, unsigned long colour) {
    gxFont* f = fb->GetFont(font);
    if (!f) return -13;
    size_t n = t ? strlen(t) : 0;
    if (n == 0) return 0;
    // DrawString takes the length as an unsigned short, so a longer text is capped rather than
    // wrapped to a small count.
    if (n > 0xFFFF) n = 0xFFFF;
    short ox, oy;
    justified((int)n * f->GetWidth(), f->GetHeight(), ox, oy);
    // Text that is too large is only reported; it is still drawn, cut to the object.
    if ((int)n * f->GetWidth() > width || f->GetHeight() > height)
        gxTextCutReport(GX_CUT_WIDE, t, (unsigned)n, (int)n * f->GetWidth(), width);
    // A negative offset becomes the starting point inside the text, a positive one moves the
    // destination. Centred text 120 wide in a width of 100 has ox = -10, so drawing starts at text
    // pixel 10 at the object's left edge.
    f->DrawString(fb, vp, t, (unsigned short)n, (unsigned short)(ox < 0 ? -ox : 0), (unsigned short)(oy < 0 ? -oy : 0),
                  (short)(x + (ox > 0 ? ox : 0)), (short)(y + (oy > 0 ? oy : 0)), width, height, colour);
    return 0;
}

int gxStatusObject::drawPicture(gxFrameBuffer* fb, gxViewPort* vp, gxImage* pic, unsigned short w, unsigned short h) {
    short ox, oy;
    // Placed by the picture's full size and not by w, so a gauge passing a smaller w uncovers more
    // or less of its level picture without moving it.
    justified(pic->GetWidth(), pic->GetHeight(), ox, oy);
    return pic->Draw(fb, vp, (unsigned short)(ox < 0 ? -ox : 0), (unsigned short)(oy < 0 ? -oy : 0),
                     (short)(x + (ox > 0 ? ox : 0)), (short)(y + (oy > 0 ? oy : 0)), w, h);
}

// Layers go from back to front: fill, back image, the subclass's content, then the border on top.
// The lock is held throughout, so DrawObject runs under it, and only DrawObject's result is
// returned.
int gxStatusObject::Draw(gxFrameBuffer* fb) {
    if (!fb) return -4;
    Locked l;
    if (!IsVisible()) return 0;
    gxViewPort vp;
    SetViewPort(&vp);
    if (parent) parent->GetViewPort(&vp);
    if (!gxViewPort::IsExist(&vp)) return 0;
    if (!IsTransparency()) fb->Fill(&vp, x, y, width, height, back, 0);
    if (backImage) {
        int pw = backImage->GetWidth(), ph = backImage->GetHeight();
        backImage->SetColor(back);
        // The back image is centred whatever the justification. In a width of 40, a picture 60
        // wide is shown from its column 10, and one 20 wide is placed at x + 10.
        int sx = pw > width ? (pw - width) / 2 : 0, sy = ph > height ? (ph - height) / 2 : 0;
        int dx = pw < width ? x + (width - pw) / 2 : x, dy = ph < height ? y + (height - ph) / 2 : y;
        backImage->Draw(fb, &vp, (unsigned short)sx, (unsigned short)sy, (short)dx, (short)dy,
                        (unsigned short)(pw < width ? pw : width), (unsigned short)(ph < height ? ph : height));
    }
    int r = DrawObject(fb, &vp);
    if (IsBorder()) fb->Border(&vp, x, y, width, height, front);
    return r;
}

// ------------------------------------------------------------------ gxTextObject

gxTextObject::gxTextObject(short x_, short y_, unsigned short w, unsigned short h, const char* t)
    : gxStatusObject(x_, y_, w, h), text(copyText(t)) {
    front = (uint32_t)statusColor(1);
    back = (uint32_t)statusColor(2);
}

gxTextObject::~gxTextObject() { delete[] text; }

_GX_TypeObject gxTextObject::GetType() { return GX_TYPE_TEXTOBJECT; }

void gxTextObject::SetText(const char* t) { replaceText(text, t); }

int gxTextObject::DrawObject(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb) return -4;
    // drawText's result is dropped below, so a missing font has to be reported from here.
    if (!fb->GetFont(font)) return -13;
    drawText(fb, vp, text, front);
    return 0;
}

// ------------------------------------------------------------------ gxClock

gxClock::gxClock(short x_, short y_, unsigned short w, unsigned short h, unsigned short f)
    : gxTextObject(x_, y_, w, h, nullptr), format(nullptr) {
    font = f;
    front = (uint32_t)statusColor(11);
    back = (uint32_t)statusColor(12);
}

gxClock::~gxClock() { delete[] format; }

_GX_TypeObject gxClock::GetType() { return GX_TYPE_CLOCK; }

void gxClock::SetFormat(const char* f) {
    Locked l;
    // The old format is freed before the new one is copied, so f must not point into it. An empty
    // format is stored as null, which selects the built-in layout.
    delete[] format;
    format = (f && *f) ? copyText(f) : nullptr;
}

void gxClock::FormatNow(char* out, unsigned int size) {
    if (!out || size == 0) return;
    out[0] = 0;
    // The terminal's wall clock (which may run apart from the host's), local time.
    ST_TIME t;
    OsGetTime(&t);
    // Room for 23 characters and the terminator; the built-in layout needs 17.
    char buf[24];
    buf[0] = 0;
    if (format) {
        struct tm tmv;
        memset(&tmv, 0, sizeof tmv);
        // struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2.
        tmv.tm_year = t.Year - 1900;
        tmv.tm_mon = t.Month - 1;
        tmv.tm_mday = t.Day;
        tmv.tm_hour = t.Hour;
        tmv.tm_min = t.Minute;
        tmv.tm_sec = t.Second;
        tmv.tm_isdst = -1;
        // Week day and day of the year from the calendar, for formats that show them.
        struct tm calendar = tmv;
        // timegm fills in the week day and day of the year without applying the host's time zone.
        // It works on a copy because it also normalises the fields and rewrites tm_isdst, while
        // the clock's own values must reach strftime unchanged.
        timegm(&calendar);
        tmv.tm_wday = calendar.tm_wday;
        tmv.tm_yday = calendar.tm_yday;
        // A result that does not fit leaves no text rather than an undefined buffer.
        if (strftime(buf, sizeof buf, format, &tmv) == 0) buf[0] = 0;
    } else {
        snprintf(buf, sizeof buf, "%02u.%02u.%02u %02u:%02u:%02u", (unsigned)t.Day, (unsigned)t.Month,
                 (unsigned)(t.Year % 100), (unsigned)t.Hour, (unsigned)t.Minute, (unsigned)t.Second);
    }
    // Cuts the text to the caller's buffer and always terminates it.
    snprintf(out, size, "%s", buf);
}

// The time is read afresh on each draw and the inherited text is not used, so the display advances
// only when the clock is redrawn.
int gxClock::DrawObject(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb) return -4;
    if (!fb->GetFont(font)) return -13;
    char now[24];
    FormatNow(now, sizeof now);
    drawText(fb, vp, now, front);
    return 0;
}

// ------------------------------------------------------------------ gxImagesObject

gxImagesObject::gxImagesObject(short x_, short y_, unsigned short w, unsigned short h)
    : gxStatusObject(x_, y_, w, h), current(0), pictures(new (std::nothrow) gxChain) {
    front = (uint32_t)statusColor(3);
    back = (uint32_t)statusColor(4);
}

gxImagesObject::~gxImagesObject() {
    if (!pictures) return;
    // Pictures go back through Destroy, which respects the image cache.
    while (gxObject* o = pictures->GetFirst()) {
        // Taken off the list first, so that the next GetFirst gives another picture and the loop
        // ends.
        pictures->Unlink(o);
        gxImage::Destroy(static_cast<gxImage*>(o));
    }
    delete pictures;
}

_GX_TypeObject gxImagesObject::GetType() { return GX_TYPE_IMAGESOBJECT; }

// Ownership of the image passes to the list. -2 also comes back when the list itself could not be
// allocated.
int gxImagesObject::Add(gxImage* image) {
    if (!image) return -2;
    Locked l;
    return pictures ? pictures->Add(image) : -2;
}

// The index is not checked here; DrawObject returns -4 when the list has no picture under it.
void gxImagesObject::SetCurrent(unsigned short index) {
    Locked l;
    current = index;
}

int gxImagesObject::IsAnimate() {
    Locked l;
    int a = gxStatusObject::IsAnimate();
    if (a || !pictures) return a;
    // Asks every picture in the list, not just the current one, after the back image.
    for (gxObject* o = pictures->GetFirst(); o; o = pictures->GetNext(o)) {
        a = static_cast<gxImage*>(o)->IsAnimate();
        if (a) return a;
    }
    return 0;
}

int gxImagesObject::DrawObject(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb) return -4;
    gxImage* pic = pictures ? static_cast<gxImage*>(pictures->GetByNum(current)) : nullptr;
    if (!pic) return -4;
    pic->SetColor(front);
    return drawPicture(fb, vp, pic, width, height);
}

// ------------------------------------------------------------------ gxProgressObject

gxProgressObject::gxProgressObject(short x_, short y_, unsigned short w, unsigned short h, gxLevelFunc func)
    : gxStatusObject(x_, y_, w, h), level(nullptr), mask(nullptr), warning(nullptr), addition(nullptr),
      text(nullptr), maskColour((uint32_t)statusColor(7)), warnColour((uint32_t)statusColor(8)),
      addColour((uint32_t)statusColor(9)), textColour((uint32_t)statusColor(10)), levelFunc(func), step(1) {
    front = (uint32_t)statusColor(5);
    back = (uint32_t)statusColor(6);
}

gxProgressObject::~gxProgressObject() {
    gxImage::Destroy(level);
    gxImage::Destroy(mask);
    gxImage::Destroy(warning);
    gxImage::Destroy(addition);
    delete[] text;
}

_GX_TypeObject gxProgressObject::GetType() { return GX_TYPE_PROGRESSOBJECT; }

// Shared by the four picture setters: the gauge owns what is in the slot, and setting the same
// image again keeps it alive.
static void replaceImage(gxImage*& slot, gxImage* image) {
    Locked l;
    if (slot != image) gxImage::Destroy(slot);
    slot = image;
}

void gxProgressObject::SetImage(gxImage* image) { replaceImage(level, image); }
void gxProgressObject::SetMaskImage(gxImage* image) { replaceImage(mask, image); }
void gxProgressObject::SetWarningImage(gxImage* image) { replaceImage(warning, image); }
void gxProgressObject::SetAdditionImage(gxImage* image) { replaceImage(addition, image); }

void gxProgressObject::SetAddColors(unsigned long m, unsigned long w, unsigned long a) {
    Locked l;
    maskColour = (uint32_t)m;
    warnColour = (uint32_t)w;
    addColour = (uint32_t)a;
}

void gxProgressObject::SetMaskColor(unsigned long c) { Locked l; maskColour = (uint32_t)c; }
void gxProgressObject::SetWarnColor(unsigned long c) { Locked l; warnColour = (uint32_t)c; }
void gxProgressObject::SetAddColor(unsigned long c) { Locked l; addColour = (uint32_t)c; }
void gxProgressObject::SetTextColor(unsigned long c) { Locked l; textColour = (uint32_t)c; }

void gxProgressObject::SetStep(unsigned short s) {
    Locked l;
    // Zero is ignored because DrawObject takes the remainder by step.
    if (s) step = s;
}

void gxProgressObject::SetText(const char* t) { replaceText(text, t); }

void gxProgressObject::SetUserFunc(gxLevelFunc f) {
    Locked l;
    levelFunc = f;
}

int gxProgressObject::IsAnimate() {
    Locked l;
    int a = gxStatusObject::IsAnimate();
    if (a) return a;
    for (gxImage* p : {level, mask, warning, addition})
        if (p) a |= p->IsAnimate();
    return a;
}

// Paints the level, then the mask, warning and addition pictures, then the text, each over the one
// before. The result is that of the last layer drawn, so a later success hides an earlier failure.
int gxProgressObject::DrawObject(gxFrameBuffer* fb, gxViewPort* vp) {
    if (!fb) return -4;
    // Without a callback nothing is painted, not even the mask or the text.
    if (!levelFunc) return 0;
    int r = 0;
    // When reached through Draw, the callback runs with the status lock held. It may call this
    // gauge's setters, as the lock is recursive, but a slow callback holds up other threads'
    // setters.
    unsigned short word = levelFunc((intptr_t)this);
    // A word of 0x1032 means level 50 with the warning picture.
    int lvl = word & 0xFF;
    if (lvl) {
        if (level) {
            int dw = level->GetWidth() < width ? level->GetWidth() : width;
            // The level scales the visible picture width and is rounded down to a multiple of
            // step. A picture 32 wide at level 50 gives 16, which step 3 lowers to 15.
            int lw = lvl * dw / 100;
            lw -= lw % step;
            level->SetColor(front);
            r = drawPicture(fb, vp, level, (unsigned short)lw, height);
        } else {
            // Without a level picture a plain bar grows from the object's left edge, whatever the
            // justification. A width of 50 at level 75 gives 37.
            int lw = lvl * width / 100;
            lw -= lw % step;
            r = fb->Fill(vp, x, y, (unsigned short)lw, height, front, 0);
        }
    }
    if (mask) {
        mask->SetColor(maskColour);
        r = drawPicture(fb, vp, mask, width, height);
    }
    if ((word & GX_LEVEL_WARNING) && warning) {
        warning->SetColor(warnColour);
        r = drawPicture(fb, vp, warning, width, height);
    }
    if ((word & GX_LEVEL_ADDITION) && addition) {
        addition->SetColor(addColour);
        r = drawPicture(fb, vp, addition, width, height);
    }
    if (text) {
        // By now the pictures are already painted; only the text is missing when -13 is returned.
        if (!fb->GetFont(font)) return -13;
        r = 0;
        drawText(fb, vp, text, textColour);
    }
    return r;
}

// ------------------------------------------------------------------ gauges

gxBatLevel::gxBatLevel(short x_, short y_, unsigned short w, unsigned short h, gxLevelFunc func)
    : gxProgressObject(x_, y_, w, h, func) {
    // The slots are still null from the base constructor, so they are filled directly, and the
    // base destructor releases them. With centred placement in a width of 36, the level picture of
    // 32 starts at 2 and the outline at 0, which keeps the bar inside the outline.
    level = gxImage::CreateMemIcon(GX_ICON_BATTERY_LEVEL);
    mask = gxImage::CreateMemIcon(GX_ICON_BATTERY);
    // The same outline as the mask, so a warning repaints it in the warning colour.
    warning = gxImage::CreateMemIcon(GX_ICON_BATTERY);
    addition = gxImage::CreateMemIcon(GX_ICON_PLUG);
}

_GX_TypeObject gxBatLevel::GetType() { return GX_TYPE_BATLEVEL; }

gxNetLevel::gxNetLevel(short x_, short y_, unsigned short w, unsigned short h, gxLevelFunc func)
    : gxProgressObject(x_, y_, w, h, func) {
    // The mask and addition slots stay null, so DrawObject skips those layers and the addition bit
    // has no effect unless a picture is set later.
    level = gxImage::CreateMemIcon(GX_ICON_NET_LEVEL);
    warning = gxImage::CreateMemIcon(GX_ICON_NET_NONE);
    flags |= GX_SO_BORDER;
    step = 3;
}

_GX_TypeObject gxNetLevel::GetType() { return GX_TYPE_NETLEVEL; }
