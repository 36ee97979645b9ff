/*
 * Moves forms within their parent one step per event: a panel slides in and out at one side, and a
 * row of forms is paged by swipes. A third container lays panels over a main form and decides
 * which of them gets an event. Panels and rows share the same step function, so a slide advances
 * only while HandleEvent keeps being called. Reset must come first, since it sets the starting
 * positions and the row's limit.
 */
#include "panel.h"

#include "framebuffer.h"
#include "gxui.h"
#include "touch.h"

namespace {

// The snap step shared by panels and multi-forms: starts at 1 pixel a cycle,
// doubles after more than A steps at a speed, slows near the target and lands on it.
template <class Pos> int snapStep(short target, Pos& pos, short& speed, unsigned short& counter) {
    // Returns 0 at rest and 2 for each call that moves or lands. Position, speed and counter
    // belong to the caller and carry the motion from one call to the next.
    if (speed == 0) return 0;
    // The position is widened to int, so the sums and comparisons do not wrap for either type of
    // Pos.
    const int A = gxTouchPad::accelStep, p = pos, t = target;
    if (speed < 0) {
        // Holds while one more step at the present speed stays short of the target. Starting at 1
        // the speed becomes 2 and then 4, where doubling ends. Within 3 * A of the target 4 drops
        // to 2, and within A it drops to 1.
        if (t < p + speed) {
            if (speed <= -2 && p - t < A)
                speed = -1, counter = 0;
            else if (speed <= -3 && p - t < 3 * A)
                speed = -2, counter = 0;
            else if (speed >= -3 && counter > A)
                speed = (short)(speed * 2), counter = 0;
        } else {
            // The position is set to the target exactly, because IsHide and IsOpen compare for
            // equality. The zero speed also skips the move below.
            pos = (Pos)t;
            speed = 0;
            counter = 0;
        }
    } else {
        if (p + speed < t) {
            if (speed > 1 && t - p < A)
                speed = 1, counter = 0;
            else if (speed > 2 && t - p < 3 * A)
                speed = 2, counter = 0;
            else if (speed <= 3 && counter > A)
                speed = (short)(speed * 2), counter = 0;
        } else {
            pos = (Pos)t;
            speed = 0;
            counter = 0;
        }
    }
    if (speed != 0) {
        pos = (Pos)(p + speed);
        // Counts the steps since the speed last changed.
        ++counter;
    }
    return 2;
}

bool touching(gxEvent* e) { return e->state >= 1 && e->state <= 3; }

} // namespace

// ------------------------------------------------------------------ gxPanel

gxPanel::gxPanel(short px, short py, unsigned short w, unsigned short h, unsigned short opts)
    : pending(0), hideCode(0), openCode(0), speed(0), counter(0), target(0) {
    x = px;
    y = py;
    width = w;
    height = h;
    options = opts;
}

_GX_TypeObject gxPanel::GetType() { return GX_TYPE_PANEL; }

// A panel without a parent is measured against the client area of gxUI.
int gxPanel::parentClientWidth() { return parent ? parent->GetClientWidth() : gxUI::GetClientWidth(); }
int gxPanel::parentClientHeight() { return parent ? parent->GetClientHeight() : gxUI::GetClientHeight(); }

// Leaves STRIP pixels of the panel in view. If STRIP were 4, a left panel 100 wide would rest at
// -96, and a right one in a parent 240 wide at 236.
short gxPanel::hiddenPosition() {
    switch (options & GX_PANEL_SIDE_MASK) {
    case GX_PANEL_LEFT: return (short)(STRIP - width);
    case GX_PANEL_RIGHT: return (short)(parentClientWidth() - STRIP);
    case GX_PANEL_TOP: return (short)(STRIP - height);
    default: return (short)(parentClientHeight() - STRIP);
    }
}

// The position where the panel lies fully inside, against its side: 0 for left and top, and 140
// for a right panel 100 wide in a parent of 240.
short gxPanel::openPosition() {
    switch (options & GX_PANEL_SIDE_MASK) {
    case GX_PANEL_LEFT:
    case GX_PANEL_TOP: return 0;
    case GX_PANEL_RIGHT: return (short)(parentClientWidth() - width);
    default: return (short)(parentClientHeight() - height);
    }
}

void gxPanel::UpdateCoordinates() {
    if (horizontal())
        x = 0;
    else
        y = 0;
    const int b = (options & GX_FORM_NO_FRAME) ? 0 : 1;
    clientX = (short)b;
    // A header takes the place of the upper frame line. A framed panel 100 high with a header of
    // 16 has a client height of 83.
    clientY = (short)((options & GX_FORM_HEADER) ? headerHeight : b);
    clientWidth = (unsigned short)(width - 2 * b);
    clientHeight = (unsigned short)(height - clientY - b);
}

void gxPanel::Reset() {
    speed = 0;
    counter = 0;
    pending = 0;
    SetCorrection(0, 0);
    gxForm::Reset();
    // Set after the form's own Reset, which follows the clearing of the correction, so that the
    // panel starts hidden.
    sliding() = hiddenPosition();
    // The target already differs from the position, but nothing moves while the speed is 0.
    target = openPosition();
}

// In the middle of a slide the panel is neither hidden nor open.
int gxPanel::IsHide() { return sliding() == hiddenPosition() ? 1 : 0; }
int gxPanel::IsOpen() { return sliding() == openPosition() ? 1 : 0; }
// Hide and Open only note a request; the next HandleEvent starts the slide, and the later request
// wins.
void gxPanel::Hide() { pending = 1; }
void gxPanel::Open() { pending = 2; }
void gxPanel::SetCommandCode(unsigned char hide, unsigned char open) { hideCode = hide, openCode = open; }

int gxPanel::CorrectMotion(short t, short& pos, short& s, unsigned short& c) { return snapStep(t, pos, s, c); }

// The sign of the speed must point to the target, since snapStep jumps straight there when the
// next step does not leave it ahead.
void gxPanel::startHiding() {
    target = hiddenPosition();
    speed = farSide() ? 1 : -1;
}

void gxPanel::startOpening() {
    target = openPosition();
    speed = farSide() ? -1 : 1;
}

// The touch must lie within EDGE of the panel's side of the parent, and beside the panel's own
// extent on the other axis.
bool gxPanel::inEdgeStrip(gxEvent* e) {
    short px = (short)e->x, py = (short)e->y;
    if (parent && !parent->ConvertPoint(px, py)) return false;
    const int cw = parentClientWidth(), ch = parentClientHeight();
    const bool rows = py >= y && py < y + height, cols = px >= x && px < x + width;
    switch (options & GX_PANEL_SIDE_MASK) {
    case GX_PANEL_LEFT: return px >= 0 && px <= EDGE && rows;
    case GX_PANEL_RIGHT: return px >= cw - EDGE && px <= cw && rows;
    case GX_PANEL_TOP: return py >= 0 && py <= EDGE && cols;
    default: return py >= ch - EDGE && py <= ch && cols;
    }
}

// Requests and command keys come first, then the form's widgets, then one slide step.
int gxPanel::HandleEvent(gxEvent* e) {
    if (e == nullptr) return 0;
    int result = 0;
    const unsigned char key = e->key;
    // Hiding by key needs a visible panel, so one code used for both commands toggles the panel.
    if (pending == 1 || (!IsHide() && key != 0 && key == hideCode))
        startHiding();
    else if (pending == 2 || (key != 0 && key == openCode))
        startOpening();
    pending = 0;
    if (key != 0 && (key == hideCode || key == openCode)) e->consumed = 1;
    if (IsHide()) {
        // the widgets of a hidden panel do not see the event
        if (speed == 0 && touching(e) && inEdgeStrip(e)) startOpening();
    } else {
        result = gxForm::HandleEvent(e);
        // The zero speed keeps a touch that is still held from restarting or reversing a running
        // slide.
        if (speed == 0 && touching(e) && inEdgeStrip(e)) startHiding();
    }
    short pos = sliding();
    int r = CorrectMotion(target, pos, speed, counter);
    sliding() = pos;
    // A result from the widgets goes before the 2 that reports motion.
    if (result == 0) result = r;
    return result;
}

// The form's drawing without its UpdateCoordinates (the sliding correction must
// stay), and no widgets while the panel is hidden.
int gxPanel::Draw(gxFrameBuffer* fb) {
    if (!fb) return -4;
    gxViewPort port{};
    composePort(&port);
    if (!gxViewPort::IsExist(&port)) return 0;
    drawBody(fb, &port);
    // The body is drawn even when the panel is hidden, so the strip left in view shows.
    return IsHide() ? 0 : DrawWidgets(fb);
}

// ------------------------------------------------------------------ gxMultiPanel

gxMultiPanel::gxMultiPanel() : mainForm(nullptr) {}

// The main form is owned here.
gxMultiPanel::~gxMultiPanel() { delete mainForm; }

_GX_TypeObject gxMultiPanel::GetType() { return GX_TYPE_MULTIPANEL; }

void gxMultiPanel::UpdateCoordinates() {
    if (parent == nullptr) return;
    x = y = 0;
    width = clientWidth = parent->GetClientWidth();
    height = clientHeight = parent->GetClientHeight();
    clientX = clientY = 0;
}

void gxMultiPanel::Reset() {
    // Brings its own size up to date first, because the panels take their positions from their
    // parent's client size.
    UpdateCoordinates();
    if (mainForm) mainForm->Reset();
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c))
        if (gxForm* f = dynamic_cast<gxForm*>(c)) f->Reset();
}

int gxMultiPanel::IsAnimate() {
    int a = mainForm ? mainForm->IsAnimate() : 0;
    for (gxViewObject* c = GetFirst(); c && !a; c = GetNext(c))
        if (gxForm* f = dynamic_cast<gxForm*>(c)) a = f->IsAnimate();
    return a;
}

// The main form is drawn first, so the panels lie over it. The first nonzero result ends the
// drawing.
int gxMultiPanel::Draw(gxFrameBuffer* fb) {
    int r = mainForm ? mainForm->Draw(fb) : 0;
    for (gxViewObject* c = GetFirst(); c && r == 0; c = GetNext(c))
        if (gxForm* f = dynamic_cast<gxForm*>(c)) r = f->Draw(fb);
    return r;
}

int gxMultiPanel::HandleEvent(gxEvent* e) {
    int result = 0;
    bool anyOpen = false;
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c)) {
        gxPanel* p = dynamic_cast<gxPanel*>(c);
        if (p == nullptr) continue;
        // Asked before the panel handles the event, so a panel that only now begins to open does
        // not yet shut out the main form. A sliding panel counts as open.
        if (!p->IsHide()) anyOpen = true;
        result = p->HandleEvent(e);
        if (result != 0) break;
    }
    // while a panel shows, the main form gets nothing
    if (anyOpen || mainForm == nullptr) return result;
    int m = mainForm->HandleEvent(e);
    // The main form's nonzero result replaces a 0 or the 2 of a moving panel, but no other result.
    return ((result == 0 || result == 2) && m != 0) ? m : result;
}

void gxMultiPanel::SetMainForm(gxForm* form) {
    if (form == nullptr) return;
    // Setting the same form again must not delete it; a different one replaces and deletes the
    // old.
    if (form != mainForm) delete mainForm;
    mainForm = form;
    mainForm->SetParent(this);
}

// ------------------------------------------------------------------ gxMultiForm

gxMultiForm::gxMultiForm() : speed(0), counter(0), position(0), limit(0) {}

_GX_TypeObject gxMultiForm::GetType() { return GX_TYPE_MULTIFORM; }

// The height follows the parent, while the width stays the sum that Reset made of the children.
void gxMultiForm::UpdateCoordinates() {
    if (parent == nullptr) return;
    x = y = 0;
    height = parent->GetClientHeight();
    clientX = clientY = 0;
    clientWidth = width;
    clientHeight = height;
}

// Places the children side by side by giving each container the width so far as its correction.
// Three forms of 240 get 0, 240 and 480; in a parent of 240 the limit is then 480.
void gxMultiForm::Reset() {
    speed = 0;
    counter = 0;
    position = 0;
    limit = 0;
    width = 0;
    SetCorrection(0, dy);
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c)) {
        gxForm* f = dynamic_cast<gxForm*>(c);
        // The child is reset before its width is added.
        if (f) f->Reset();
        if (gxViewContainerObject* v = dynamic_cast<gxViewContainerObject*>(c)) v->SetCorrection((short)width, 0);
        width = (unsigned short)(width + c->GetWidth());
    }
    UpdateCoordinates();
    // Without a parent the limit stays 0, which turns the snapping off.
    if (parent) limit = (short)(width - parent->GetWidth());
}

int gxMultiForm::IsAnimate() {
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c))
        if (gxForm* f = dynamic_cast<gxForm*>(c))
            if (int a = f->IsAnimate()) return a;
    return 0;
}

int gxMultiForm::Draw(gxFrameBuffer* fb) {
    UpdateCoordinates();
    int r = 0;
    for (gxViewObject* c = GetFirst(); c && r == 0; c = GetNext(c))
        if (gxForm* f = dynamic_cast<gxForm*>(c)) r = f->Draw(fb);
    return r;
}

int gxMultiForm::CorrectMotion(short t, short lim, unsigned short& pos, short& s, unsigned short& c) {
    // A row no wider than its parent has nowhere to move.
    if (lim <= 0) return 0;
    return snapStep(t, pos, s, c);
}

int gxMultiForm::HandleEvent(gxEvent* e) {
    if (e == nullptr) return -1;
    int result = -1;   // stays so for a multi-form without children: its run ends at once
    short snapTarget = 0;
    bool first = true;
    long offset = 0;
    for (gxViewObject* c = GetFirst(); c; c = GetNext(c)) {
        const long w = c->GetWidth();
        // Children beyond the right of the view end the loop. With a position of 100 and forms of
        // 240, the third gives 480 - 100, which is not below 240.
        if (!(offset + dx < w)) break;
        if (offset + w + dx > 0) {
            if (first) {
                // The snap goes to an edge of the first child in view: at position 100 a positive
                // speed aims at 240 and a negative one at 0. At speed 0 the target is not used.
                snapTarget = (short)(speed > 0 ? offset + w : speed < 0 ? offset : 0);
                first = false;
            }
            gxForm* f = dynamic_cast<gxForm*>(c);
            result = f ? f->HandleEvent(e) : 0;
            if (result != 0) break;
        }
        offset += w;
    }
    // An event consumed by a child neither pages the row nor advances a snap.
    if (e->consumed) return result;
    bool swiped = false;
    if (touching(e)) {
        short px = (short)e->x, py = (short)e->y;
        const bool inside = (parent ? parent->ConvertPoint(px, py) : 1) && IsInside(px, py);
        // left/right bits alone: a swipe that crept first carries the "moved" bit too
        const int swipe = gxSwipeDirection(e->gesture, false);
        if (inside && swipe != 0) {
            gxTouchPad::CorrectMotion((short)swipe, limit, position, speed, counter);
            result = 2;
            e->consumed = 1;
            swiped = true;
        }
    }
    // A new swipe has already moved the row in this event, so the snap step is left out.
    if (!swiped) {
        int r = CorrectMotion(snapTarget, limit, position, speed, counter);
        if (result == 0) result = r;
    }
    // The forms shift left by the position; the next event reads this back as dx to find the
    // children in view.
    SetCorrection((short)-position, dy);
    return result;
}
