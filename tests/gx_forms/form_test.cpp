// Forms and child forms: layout, options, control codes by model, event handling
// (escape, enter, time-out, close box, widgets, focus walk, close codes), drawing,
// and a capture of a form with a child form.
#include "ui_fixture.h"
#include "form.h"
#include "form_capi.h"
#include "gxcolor.h"
#include "image.h"
#include "input.h"
#include "keypad.h"
#include "touch.h"
#include "vkeyboard.h"
#include "widget.h"

#include <memory>
#include <vector>

namespace {

// A widget that records the events it gets and answers with a scripted result.
class Probe : public gxWidget {
public:
    // Focusable unless told otherwise, so that a plain Probe takes part in the form's focus walk.
    Probe(short x, short y, unsigned short w, unsigned short h, bool focusable = true) : gxWidget(x, y, w, h) {
        SetFocusable(focusable ? 1 : 0);
    }
    // Counts each event, matched or not, so a test can tell whether the form offered it to the
    // widget at all. Only a key equal to answerKey gets the scripted answer; the rest get 0.
    int HandleEvent(gxEvent* e) override {
        seen++;
        // Touch and vkey events carry key 0, which is also the idle value of answerKey. Without
        // the first check they would match a probe that has no key set.
        if (e->key != 0 && e->key == answerKey) {
            // Set separately from the result, because the form looks at both: the flag holds back
            // the focus walk and the close codes.
            if (consume) e->consumed = 1;
            return answer;
        }
        return 0;
    }
    unsigned char answerKey = 0;
    int answer = 0;
    bool consume = false;
    int seen = 0;
};

class SignBoxLike : public gxWidget {
public:
    // The type is all that sets this widget apart, so a form that reports a signature box must
    // have found it by asking its children for their type.
    _GX_TypeObject GetType() override { return GX_TYPE_SIGNBOX; }
};

// The braces zero the other fields, so the event has no touch state and no vkey.
gxEvent keyEvent(unsigned char key) {
    gxEvent e{};
    e.key = key;
    return e;
}

// Coordinates are screen pixels; key stays 0, so no control code can match.
gxEvent releaseAt(int x, int y) {
    gxEvent e{};
    e.state = GX_TOUCH_RELEASED;
    e.x = x;
    e.y = y;
    return e;
}

class Forms : public UiTest {
protected:
    // A form shown on the screen: owned by the frame buffer from then on.
    template <class F> F* onScreen(F* f) {
        fb->Add(f);
        return f;
    }
};

TEST_F(Forms, DefaultsAndColoursFromTheTable) {
    startUi();
    std::unique_ptr<gxForm> plain(new gxForm());
    EXPECT_EQ(plain->GetType(), GX_TYPE_FORM);
    // Default options are 6. A title adds bit 1 for the header, which gives the 7 below.
    EXPECT_EQ(plain->GetOptions(), 6);
    EXPECT_EQ(plain->GetHeaderHeight(), 0); // header off
    EXPECT_EQ(plain->GetState(), 0);
    EXPECT_EQ(plain->GetTimeOut(), 0u);
    EXPECT_EQ(plain->GetBackColor(), gxColor::GetColor(GX_TYPE_FORM, 3));
    EXPECT_EQ(plain->GetFrontColor(), gxColor::GetColor(GX_TYPE_FORM, 2));
    EXPECT_EQ(plain->GetBackHeaderColor(), gxColor::GetColor(GX_TYPE_FORM, 1));
    EXPECT_EQ(plain->GetFrontHeaderColor(), gxColor::GetColor(GX_TYPE_FORM, 0));
    std::unique_ptr<gxForm> headed(new gxForm("Title", nullptr));
    EXPECT_EQ(headed->GetOptions(), 7);
    EXPECT_EQ(headed->GetHeaderHeight(), 40);
    EXPECT_EQ(headed->GetHeaderFont(), 1);
    EXPECT_EQ(headed->GetHeaderJustify(), 1);
    EXPECT_STREQ(headed->GetHeaderText(), "Title");
    std::unique_ptr<gxChildForm> child(new gxChildForm(10, 20, 100, 80));
    std::unique_ptr<gxChildForm> childHeaded(new gxChildForm(10, 20, 100, 80, "T", nullptr));
    // Child forms add 0xA0 to the same defaults: 0xA0 + 6 = 0xA6, and 0xA7 with a header.
    EXPECT_EQ(child->GetOptions(), 0xA6);
    EXPECT_EQ(childHeaded->GetOptions(), 0xA7);
    EXPECT_EQ(child->GetType(), GX_TYPE_FORM);
    // A colour changed in the table applies to forms built afterwards.
    unsigned long old = gxColor::GetColor(GX_TYPE_FORM, 3);
    gxColor::SetColor(GX_TYPE_FORM, 3, 0x123456);
    std::unique_ptr<gxForm> later(new gxForm());
    EXPECT_EQ(later->GetBackColor(), 0x123456u);
    // The older form keeps its colour, since the table is read while a form is being built and not
    // when the colour is asked for.
    EXPECT_EQ(plain->GetBackColor(), old);
    // The table is shared by the whole process, so the old value goes back for the tests that run
    // later.
    gxColor::SetColor(GX_TYPE_FORM, 3, old);
}

TEST_F(Forms, ClientAreaByHeaderAndFrame) {
    startUi();
    const int W = gxUI::GetClientWidth(), H = gxUI::GetClientHeight();
    // Each row gives the form's kind, an extra option and the expected client x, y, width and
    // height. The frame takes one pixel per side, but a header replaces the top one: 40 rows above
    // and 1 below make H - 41.
    struct { bool header; unsigned short extra; int cx, cy, cw, ch; } cases[] = {
        {false, 0, 1, 1, W - 2, H - 2},
        {false, GX_FORM_NO_FRAME, 0, 0, W, H},
        {true, 0, 1, 40, W - 2, H - 41},
        {true, GX_FORM_NO_FRAME, 0, 40, W, H - 40},
    };
    for (auto& c : cases) {
        std::unique_ptr<gxForm> f(c.header ? new gxForm("T", nullptr) : new gxForm());
        f->SetOption(c.extra);
        // The option arrives after construction, so the layout is worked out again before the
        // sizes are read.
        f->UpdateCoordinates();
        EXPECT_EQ(f->GetWidth(), W);
        EXPECT_EQ(f->GetHeight(), H);
        EXPECT_EQ(f->GetClientX(), c.cx);
        EXPECT_EQ(f->GetClientY(), c.cy);
        EXPECT_EQ(f->GetClientWidth(), c.cw);
        EXPECT_EQ(f->GetClientHeight(), c.ch);
    }
    // Header height: 0 and the form height are refused; a new one moves the client area.
    std::unique_ptr<gxForm> f(new gxForm("T", nullptr));
    f->SetHeaderHeight(0);
    // A header as high as the form would leave no client area.
    f->SetHeaderHeight((unsigned short)H);
    EXPECT_EQ(f->GetHeaderHeight(), 40);
    f->SetHeaderHeight(24);
    EXPECT_EQ(f->GetHeaderHeight(), 24);
    EXPECT_EQ(f->GetClientY(), 24);
    // Child forms keep their own size.
    std::unique_ptr<gxChildForm> child(new gxChildForm(40, 60, 150, 100, "T", nullptr));
    child->Reset();
    EXPECT_EQ(child->GetWidth(), 150);
    EXPECT_EQ(child->GetHeight(), 100);
    // The position given to the constructor is kept as the correction (40, 60), while x itself
    // stays 0.
    EXPECT_EQ(child->GetX(), 0);
    EXPECT_EQ(child->GetCorrectionX(), 40);
    EXPECT_EQ(child->GetCorrectionY(), 60);
    EXPECT_EQ(child->GetClientY(), 40);
    EXPECT_EQ(child->GetClientHeight(), 100 - 41);
}

TEST_F(Forms, OptionsJustifyAndCloseCodeSetters) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    // The setter adds bits to those already there and returns the result: 6 | 0x30 = 0x36.
    EXPECT_EQ(f->SetOption(0x30), 0x36);
    // Removes 0x10 and 0x02 from 0x36, which leaves 0x24. That is why the test for 0x26 two lines
    // on fails on the 0x02 bit.
    EXPECT_EQ(f->ClearOption(0x12), 0x24);
    EXPECT_EQ(f->IsOption(0x24), 1);
    EXPECT_EQ(f->IsOption(0x26), 0); // every bit must be set
    EXPECT_EQ(f->IsOption(0), 0);
    f->SetHeaderJustify(2);
    // 3 and 12 are refused and leave the earlier value 2 in place.
    f->SetHeaderJustify(3);
    f->SetHeaderJustify(12);
    EXPECT_EQ(f->GetHeaderJustify(), 2);
    // Valid indexes are 0 to 7. The loop checks that the refused call for index 8 did not land in
    // one of the real slots.
    f->SetCloseControlCode(8, 49);
    for (unsigned i = 0; i < 8; i++) EXPECT_EQ(f->GetCloseControlCode(i), 0);
    f->SetCloseControlCode(7, 49);
    EXPECT_EQ(f->GetCloseControlCode(7), 49);
    f->ResCloseControlCode();
    EXPECT_EQ(f->GetCloseControlCode(7), 0);
}

struct ModelCase {
    const char* model;
    unsigned char next, previous;
};

class FormModels : public Forms, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(FormModels, ControlCodesFollowTheModel) {
    Setup s;
    // The model has to be in the setup before startUi, and the form is built only after that, so
    // its codes match the model.
    s.model = GetParam().model;
    startUi(s);
    std::unique_ptr<gxForm> f(new gxForm());
    EXPECT_EQ(f->GetControlCodeEnter(), 13);
    EXPECT_EQ(f->GetControlCodeEscape(), 27);
    EXPECT_EQ(f->GetControlCodeNext(), GetParam().next);
    EXPECT_EQ(f->GetControlCodePrevious(), GetParam().previous);
    // The walk uses them.
    Probe* a = new Probe(0, 0, 10, 10);
    Probe* b = new Probe(0, 20, 10, 10);
    f->Add(a);
    f->Add(b);
    f->Reset();
    gxEvent e = keyEvent(GetParam().next);
    // 2 is the result for a handled event after which the form needs redrawing.
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(f->GetFocused(), b);
    e = keyEvent(GetParam().previous);
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(f->GetFocused(), a);
}

// The pairs cover names that are close to each other: R200-2G gets the codes of R200, while R20,
// only the beginning of that name, gets the default 108 and 103. No model at all gives the default
// too.
INSTANTIATE_TEST_SUITE_P(Models, FormModels,
                         ::testing::Values(ModelCase{nullptr, 108, 103}, ModelCase{"Q92", 108, 103},
                                           ModelCase{"R200", 60, 59}, ModelCase{"R200-2G", 60, 59},
                                           ModelCase{"R20", 108, 103}));

TEST_F(Forms, EscapeAndEnterComeBeforeTheWidgets) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* p = new Probe(0, 0, 10, 10);
    // The probe is set to consume escape and answer 2, so a result of -1 with seen still 0 proves
    // that the form acted first.
    p->answerKey = 27;
    p->answer = 2;
    p->consume = true;
    f->Add(p);
    f->Reset();
    gxEvent e = keyEvent(27);
    EXPECT_EQ(f->HandleEvent(&e), -1);
    EXPECT_EQ(p->seen, 0);
    e = keyEvent(13);
    EXPECT_EQ(f->HandleEvent(&e), 1);
    EXPECT_EQ(p->seen, 0);
    // Without the options the keys reach the widgets.
    f->ClearOption(GX_FORM_ESCAPE | GX_FORM_ENTER);
    e = keyEvent(27);
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(p->seen, 1);
    e = keyEvent(13);
    // The probe has no answer for 13, so the result is 0, but its counter shows that the key did
    // arrive.
    EXPECT_EQ(f->HandleEvent(&e), 0);
    EXPECT_EQ(p->seen, 2);
}

TEST_F(Forms, OnScreenEnterReachesWidgetsAndCloseCodes) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* p = new Probe(0, 0, 10, 10);
    f->Add(p);
    f->Reset();
    gxEvent e{};
    // Only vkey is set and key stays 0. The enter option is still on, yet the form does not close
    // with 1, because that option looks at key.
    e.vkey = 13;
    EXPECT_EQ(f->HandleEvent(&e), 0);
    EXPECT_EQ(p->seen, 1);
    f->SetCloseControlCode(0, 13);
    e = gxEvent{};
    e.vkey = 13;
    // A close code returns 20 plus its slot, here 20 + 0, and it matches vkey as well as key.
    EXPECT_EQ(f->HandleEvent(&e), 20);
}

TEST_F(Forms, TimeOutCountsFromResetTime) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    gxEvent e{};
    f->SetTimeOut(1000);
    osal::AdvanceClock(5000);
    EXPECT_EQ(f->HandleEvent(&e), 0); // no reference time yet
    f->ResetTime();
    osal::AdvanceClock(1000);
    EXPECT_EQ(f->IsTimeOut(), 0);
    // Exactly 1000 ms is still within the limit; the time-out needs one more, as the next step
    // shows.
    EXPECT_EQ(f->HandleEvent(&e), 0);
    osal::AdvanceClock(1);
    EXPECT_EQ(f->HandleEvent(&e), GX_FORM_TIMEOUT);
    e = keyEvent(13); // enter still wins
    EXPECT_EQ(f->HandleEvent(&e), 1);
    // Zero switches the time-out off, so even 100000 ms without a ResetTime gives no result.
    f->SetTimeOut(0);
    osal::AdvanceClock(100000);
    e = gxEvent{};
    EXPECT_EQ(f->HandleEvent(&e), 0);
}

TEST_F(Forms, FocusWalkWrapsAndSkipsHiddenAndUnfocusable) {
    startUi();
    const unsigned char next = 108, prev = 103;
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* a = new Probe(0, 0, 10, 10);
    Probe* b = new Probe(0, 20, 10, 10, false); // not focusable
    Probe* c = new Probe(0, 40, 10, 10);        // hidden below
    Probe* d = new Probe(0, 60, 10, 10);
    for (Probe* p : {a, b, c, d}) f->Add(p);
    // Hidden before Reset, so the form first sets its focus with c already out of the walk.
    c->SetVisible(0);
    f->Reset();
    EXPECT_EQ(f->GetFocused(), a);
    EXPECT_EQ(a->IsActive(), 1);
    // From a, next passes over b and c to d, then wraps round to a. The previous key wraps the
    // other way, from a to d.
    struct { unsigned char key; Probe* focused; } walk[] = {{next, d}, {next, a}, {prev, d}, {prev, a}, {prev, d}};
    for (auto& w : walk) {
        gxEvent e = keyEvent(w.key);
        EXPECT_EQ(f->HandleEvent(&e), 2);
        EXPECT_EQ(f->GetFocused(), w.focused);
        // Exactly one widget may be active at a time, and it must be the focused one.
        for (Probe* p : {a, b, c, d}) EXPECT_EQ(p->IsActive() != 0, p == w.focused);
    }
    // A widget that consumes the key keeps the focus where it is.
    d->answerKey = next;
    d->answer = 2;
    d->consume = true;
    gxEvent e = keyEvent(next);
    // The 2 comes from the probe this time. Had d left the key alone, the walk would have wrapped
    // to a.
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(f->GetFocused(), d);
}

TEST_F(Forms, SoleFocusableWidgetKeepsTheFocus) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* only = new Probe(0, 0, 10, 10);
    f->Add(new Probe(0, 20, 10, 10, false));
    f->Add(only);
    f->Reset();
    gxEvent e = keyEvent(108);
    // The walk comes back to the widget it started from, and this still counts as a change to
    // redraw.
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(f->GetFocused(), only);
    EXPECT_EQ(only->IsActive(), 1);
    // Nothing focusable at all: nothing to redraw.
    std::unique_ptr<gxForm> none(new gxForm());
    none->Add(new Probe(0, 0, 10, 10, false));
    none->Reset();
    e = keyEvent(108);
    EXPECT_EQ(none->HandleEvent(&e), 0);
    EXPECT_EQ(none->GetFocused(), nullptr);
}

TEST_F(Forms, WidgetResults) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    // With the option on, the form would take key 13 itself and the probe's answer of 1 below
    // would never be asked for.
    f->ClearOption(GX_FORM_ENTER);
    Probe* a = new Probe(0, 0, 10, 10);
    Probe* b = new Probe(0, 20, 10, 10);
    Probe* c = new Probe(0, 40, 10, 10);
    f->Add(a);
    f->Add(b);
    f->Add(c);
    f->Reset();
    // 3: the touched widget takes the focus, the event is consumed, the form redraws.
    b->answerKey = 'x';
    b->answer = 3;
    gxEvent e = keyEvent('x');
    EXPECT_EQ(f->HandleEvent(&e), 2);
    // The probe did not set the flag, as its consume is still false; the form does so for a result
    // of 3.
    EXPECT_EQ(e.consumed, 1);
    EXPECT_EQ(f->GetFocused(), b);
    EXPECT_EQ(a->IsActive(), 0);
    // 1 from a widget ends the walk: later widgets do not see the event.
    a->answerKey = 13;
    a->answer = 1;
    a->consume = true;
    // Counts are compared with a snapshot, because c may already have seen earlier events.
    int seenC = c->seen;
    e = keyEvent(13);
    EXPECT_EQ(f->HandleEvent(&e), 1);
    EXPECT_EQ(c->seen, seenC);
    // Any other value a widget returns is passed through.
    a->answerKey = 'q';
    a->answer = 100;
    e = keyEvent('q');
    EXPECT_EQ(f->HandleEvent(&e), 100);
    // Hidden widgets do not get events.
    c->SetVisible(0);
    seenC = c->seen;
    e = keyEvent('z');
    f->HandleEvent(&e);
    EXPECT_EQ(c->seen, seenC);
}

TEST_F(Forms, CloseCodesUnlessConsumed) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* p = new Probe(0, 0, 10, 10);
    f->Add(p);
    f->Reset();
    f->SetCloseControlCode(3, 49);
    gxEvent e = keyEvent(49);
    // Slot 3 gives 20 + 3 = 23.
    EXPECT_EQ(f->HandleEvent(&e), 23);
    p->answerKey = 49;
    p->answer = 2;
    // Once a widget has consumed the key, the close codes are not tried, so the probe's 2 comes
    // back instead of 23.
    p->consume = true;
    e = keyEvent(49);
    EXPECT_EQ(f->HandleEvent(&e), 2);
    // The first matching index wins.
    p->answerKey = 0;
    f->SetCloseControlCode(1, 49);
    e = keyEvent(49);
    // Slots 1 and 3 now both hold 49. The lower index wins although it was filled later: 20 + 1 =
    // 21.
    EXPECT_EQ(f->HandleEvent(&e), 21);
}

TEST_F(Forms, CloseBoxTouchOnAChildForm) {
    startUi();
    gxChildForm* child = onScreen(new gxChildForm(40, 60, 150, 100, "Dialog", nullptr));
    child->Reset();
    // The box: 36 x 36 from (x + dx + width - 38, y + dy + 1), in screen pixels here
    // because the frame buffer's client area starts at the top-left corner.
    ASSERT_EQ(fb->GetClientX(), 0);
    ASSERT_EQ(fb->GetClientY(), 0);
    // With these numbers the box starts at (152, 61) and covers x 152 to 187 and y 61 to 96.
    const int bx = 40 + 150 - 36 - 2, by = 60 + 1;
    // The first two points are opposite corners of the box and close the form. The next three lie
    // one pixel outside on the left, below and on the right; the last is in the header, far from
    // the box.
    struct { int x, y, result; } touches[] = {
        {bx, by, -1}, {bx + 35, by + 35, -1}, {bx - 1, by, 0}, {bx, by + 36, 0}, {bx + 36, by, 0}, {50, 70, 0},
    };
    for (auto& t : touches) {
        gxEvent e = releaseAt(t.x, t.y);
        EXPECT_EQ(child->HandleEvent(&e), t.result) << t.x << "," << t.y;
    }
    // A press (not a release) is no close.
    gxEvent press = releaseAt(bx + 5, by + 5);
    press.state = GX_TOUCH_PRESSED;
    EXPECT_EQ(child->HandleEvent(&press), 0);
    // Hidden close box: the same spot does nothing; escape still works.
    child->SetOption(GX_FORM_NO_CLOSEBOX);
    gxEvent e = releaseAt(bx + 5, by + 5);
    EXPECT_EQ(child->HandleEvent(&e), 0);
    e = keyEvent(27);
    EXPECT_EQ(child->HandleEvent(&e), -1);
    // Without the escape option there is no box either.
    child->ClearOption(GX_FORM_NO_CLOSEBOX | GX_FORM_ESCAPE);
    e = releaseAt(bx + 5, by + 5);
    EXPECT_EQ(child->HandleEvent(&e), 0);
}

TEST_F(Forms, FocusReferenceNeverDangles) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* a = new Probe(0, 0, 10, 10);
    Probe* b = new Probe(0, 20, 10, 10);
    f->Add(a);
    f->Add(b);
    f->Reset();
    ASSERT_EQ(f->GetFocused(), a);
    // Deletes the widget that has the focus; the form must drop its pointer in the same call, or
    // GetFocused would return freed memory.
    EXPECT_EQ(f->Del(a), 0);
    EXPECT_EQ(f->GetFocused(), nullptr);
    gxEvent e = keyEvent(108);
    // With no focus to start from, the walk picks the first focusable widget that is left.
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(f->GetFocused(), b);
    f->Clear();
    EXPECT_EQ(f->GetFocused(), nullptr);
    e = keyEvent(108);
    EXPECT_EQ(f->HandleEvent(&e), 0);
}

TEST_F(Forms, SetFocusedOnlyForFocusableChildren) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    Probe* a = new Probe(0, 0, 10, 10);
    Probe* locked = new Probe(0, 20, 10, 10, false);
    f->Add(a);
    f->Add(locked);
    f->Reset();
    // Never added to the form, so SetFocused must turn it down even though it is focusable.
    Probe stranger(0, 0, 10, 10);
    f->SetFocused(&stranger);
    f->SetFocused(locked);
    f->SetFocused(nullptr);
    EXPECT_EQ(f->GetFocused(), a);
    Probe* b = new Probe(0, 40, 10, 10);
    f->Add(b);
    // Added after Reset, yet it can take the focus at once; the active state moves with it from a
    // to b.
    f->SetFocused(b);
    EXPECT_EQ(f->GetFocused(), b);
    EXPECT_EQ(a->IsActive(), 0);
    EXPECT_EQ(b->IsActive(), 1);
}

TEST_F(Forms, SignAndAnimation) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    f->Add(new Probe(0, 0, 10, 10));
    EXPECT_EQ(f->IsSign(), 0);
    EXPECT_EQ(f->IsAnimate(), 0);
    // The earlier probe gave 0, so the answer changes with the children present and is not fixed
    // when the form is built.
    f->Add(new SignBoxLike());
    EXPECT_EQ(f->IsSign(), 1);
}

TEST_F(Forms, DrawBodyFrameAndHeader) {
    startUi();
    const int W = gxUI::GetClientWidth(), H = gxUI::GetClientHeight();
    gxForm* f = onScreen(new gxForm("Hello", nullptr));
    f->SetColors(0x00FF00, 0x000040);
    f->SetHeaderColors(0xFFFF00, 0x400000);
    f->SetOption(GX_FORM_FILL);
    f->Reset();
    clear(0x808080);
    EXPECT_EQ(f->Draw(fb), 0);
    // The bottom row and, next, the right column belong to the frame, which uses the form's front
    // colour.
    EXPECT_EQ(pixel(0, H - 1), 0x00FF00u);      // frame
    EXPECT_EQ(pixel(W - 1, 100), 0x00FF00u);
    EXPECT_EQ(pixel(100, 100), 0x000040u);      // body
    EXPECT_EQ(pixel(1, 20), 0x400000u);         // header back
    // Close box at the right end, in the header front colour (its frame's corner).
    EXPECT_EQ(pixel(W - 36 - 2, 1), 0xFFFF00u);
    // Header text: left-justified from x + 4, vertically centred in the 40 rows.
    gxFont* font = fb->GetFont(1);
    ASSERT_NE(font, nullptr);
    int ty = (40 - font->GetHeight()) / 2;
    EXPECT_GT(count(4, ty, font->GetWidth() * 5, font->GetHeight(), 0xFFFF00), 20);
    // No text colour may appear above the centred row. The width stops at W - 50 because the close
    // box, in the same colour, starts at W - 38.
    EXPECT_EQ(count(4, 0, W - 50, ty, 0xFFFF00), 0);
    // Without FILL the body under the form is darkened; with NO_SHADOW left alone.
    f->ClearOption(GX_FORM_FILL);
    clear(0x808080);
    f->Draw(fb);
    // Darkening halves each channel: 0x80 becomes 0x40.
    EXPECT_EQ(pixel(100, 100), 0x404040u);
    f->SetOption(GX_FORM_NO_SHADOW);
    // The last draw changed the buffer, so the grey has to be put back before looking for an
    // untouched body.
    clear(0x808080);
    f->Draw(fb);
    EXPECT_EQ(pixel(100, 100), 0x808080u);
    // Drawing the form without a frame buffer is an error with its own code, while the header
    // alone just returns 0.
    EXPECT_EQ(f->Draw(nullptr), -4);
    EXPECT_EQ(f->DrawHeader(nullptr, nullptr), 0);
}

TEST_F(Forms, RightAndCentredHeaderText) {
    startUi();
    gxFont* font = fb->GetFont(1);
    ASSERT_NE(font, nullptr);
    const int W = gxUI::GetClientWidth(), cw = font->GetWidth();
    gxForm* f = onScreen(new gxForm("AB", nullptr));
    f->SetHeaderColors(0xFFFF00, 0x000000);
    f->Reset();
    // Right: width - (36 + 2) - (36 + 2) - X - iw - tw - 4 from x + 4.
    f->SetHeaderJustify(GX_JUSTIFY_RIGHT);
    clear(0);
    f->Draw(fb);
    // The two zeros stand for the header's X and the missing image's width, and 2 * cw is the
    // width of "AB".
    int start = 4 + W - 38 - 38 - 0 - 0 - 2 * cw - 4;
    // Nothing to the left of start and something from start on pins the text to its place. The
    // second range ends at W - 76, short of the close box, so the box cannot be counted as text.
    EXPECT_EQ(count(0, 0, start, 40, 0xFFFF00), 0);
    EXPECT_GT(count(start, 0, 2 * cw, 40, 0xFFFF00), 0);
    // Centred on the frame buffer's width.
    f->SetHeaderJustify(0);
    clear(0);
    f->Draw(fb);
    // Takes the frame buffer's width and not the form's, and the offset of 4 is added after
    // centring.
    start = 4 + (fb->GetWidth() - 2 * cw) / 2;
    EXPECT_EQ(count(0, 0, start, 40, 0xFFFF00), 0);
    EXPECT_GT(count(start, 0, 2 * cw, 40, 0xFFFF00), 0);
}

TEST_F(Forms, ChildFormGoesToTheScreenAloneInItsRectangle) {
    startUi();
    gxChildForm* child = onScreen(new gxChildForm(40, 60, 150, 100, "Dialog", nullptr));
    child->SetColors(0xFFFFFF, 0x0000FF);
    child->Reset();
    clear(0x808080);
    EXPECT_EQ(child->Draw(fb), 0);
    EXPECT_EQ(pixel(39, 100), 0x808080u);  // outside untouched
    EXPECT_EQ(pixel(40, 100), 0xFFFFFFu);  // frame at the correction
    // The test sets no fill option; the child form fills its body with the default ones.
    EXPECT_EQ(pixel(100, 150), 0x0000FFu); // filled body
    // Display memory receives only the child's rectangle.
    uint32_t* screen = gxPaxProlinFrameBuffer::screenMem;
    ASSERT_NE(screen, nullptr);
    const int W = fb->GetWidth();
    // A marker at x = 20, left of the child's first column 40. A copy of the full screen would
    // overwrite it.
    screen[100 * W + 20] = 0xDEAD;
    EXPECT_EQ(child->ToScreen(fb), 0);
    EXPECT_EQ(screen[150 * W + 100], 0x0000FFu);
    EXPECT_EQ(screen[100 * W + 20], 0xDEADu);
    EXPECT_EQ(child->ToScreen(nullptr), 0);
}

TEST_F(Forms, HeaderImageIsReleasedAndReplaced) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm("T", gxImage::CreateMemIcon(GX_ICON_RING)));
    // The setter deletes the image it replaces, so it has to notice the same pointer, or it would
    // go on holding a deleted image.
    f->SetHeaderImage(f->GetHeaderImage()); // the same image again is kept
    ASSERT_NE(f->GetHeaderImage(), nullptr);
    EXPECT_EQ(f->GetHeaderImage()->GetWidth(), 36);
    f->SetHeaderImage(gxImage::CreateMemIcon(GX_ICON_DOT));
    // Widths tell the icons apart: 36 for the ring and 4 for the dot.
    EXPECT_EQ(f->GetHeaderImage()->GetWidth(), 4);
    f->SetHeaderImage(nullptr);
    EXPECT_EQ(f->GetHeaderImage(), nullptr);
}

TEST_F(Forms, FlatFunctions) {
    // The null checks run before startUi, so these functions must answer without a running UI. The
    // fallback depends on the function: -1, 255, 0 or a null pointer.
    EXPECT_EQ(gxForm_GetState(nullptr), -1);
    EXPECT_EQ(gxForm_GetType(nullptr), 255);
    EXPECT_EQ(gxForm_Add(nullptr, nullptr), -1);
    EXPECT_EQ(gxForm_GetByName(nullptr, "x"), nullptr);
    EXPECT_EQ(gxForm_SetOption(nullptr, 1), 0);
    EXPECT_EQ(gxForm_IsOption(nullptr, 1), 0);
    EXPECT_EQ(gxForm_GetFocused(nullptr), nullptr);
    EXPECT_EQ(gxForm_GetClientWidth(nullptr), 0);
    // This call and the next return nothing, so the check is simply that they come back.
    gxForm_Reset(nullptr);
    gxForm_SetTimeOut(nullptr, 5);
    startUi();
    // No title and no image means no header; passing "T" further down turns it on.
    gxForm* f = gxForm_Create(nullptr, nullptr);
    EXPECT_EQ(gxForm_IsOption(f, GX_FORM_HEADER), 0);
    EXPECT_EQ(gxForm_Add(f, nullptr), -1);
    Probe* p = new Probe(0, 0, 10, 10);
    p->SetName("amount");
    EXPECT_EQ(gxForm_Add(f, p), 0);
    EXPECT_EQ(gxForm_GetByName(f, "amount"), p);
    // 0x102 & 0xFF = 2, which is a valid setting, so the higher bit does not get the call refused.
    gxForm_SetHeaderJustify(f, 0x102); // low 8 bits
    EXPECT_EQ(f->GetHeaderJustify(), 2);
    gxForm_SetTimeOut(f, 750);
    EXPECT_EQ(gxForm_GetTimeOut(f), 750u);
    // This form was never added to the frame buffer, so the test deletes it, and the probe it owns
    // goes with it.
    delete f;
    gxForm* h = gxForm_Create("T", nullptr);
    EXPECT_EQ(gxForm_IsOption(h, GX_FORM_HEADER), 1);
    delete h;
    gxForm* c = gxChildForm_Create(5, 6, 70, 80, nullptr, nullptr);
    EXPECT_EQ(c->GetOptions(), 0xA6);
    EXPECT_EQ(c->GetWidth(), 70);
    delete c;
}

} // namespace

// ------------------------------------------------------------------ on-screen keyboard

namespace {

class FormKeyboards : public Forms {};

TEST_F(FormKeyboards, FormOwnsItsKeyboard) {
    startUi();
    std::unique_ptr<gxForm> f(new gxForm());
    gxVirtualKeyboard* first = new gxVirtualKeyboard();
    f->SetVirtualKeyboard(first);
    // Deleting the old keyboard without comparing pointers would leave the form with a freed one.
    f->SetVirtualKeyboard(first); // attaching it again keeps it
    EXPECT_EQ(f->GetVirtualKeyboard(), first);
    f->SetVirtualKeyboard(new gxVirtualKeyboard()); // the first one is deleted
    EXPECT_NE(f->GetVirtualKeyboard(), nullptr);
    // Deleting the form deletes the second (the leak checker would tell otherwise).
}

TEST_F(FormKeyboards, TapOnAnActiveTextInputOpensTheFormsKeyboard) {
    startUi();
    // The tap below relies on a touch pad, so the test stops here if the fixture has none.
    ASSERT_EQ(gxTouchPad::IsPresent(), 1);
    gxForm* f = new gxForm();
    // Without frame and header the client area starts at (0, 0), so the inputs' own coordinates
    // are also screen coordinates.
    f->SetOption(GX_FORM_NO_FRAME);
    fb->Add(f);
    gxVirtualKeyboard* kb = new gxVirtualKeyboard();
    f->SetVirtualKeyboard(kb);
    gxInput* text = new gxInput(0, 0, 200, 40, 10, 0);
    gxInput* number = new gxInput(0, 50, 200, 40, 10, GX_INPUT_NUMERIC);
    f->Add(text);
    f->Add(number);
    // Gives the focus to text, the first input added, which makes it the active one that the tap
    // needs.
    f->Reset();
    // Numeric inputs do without the on-screen keyboard; plain text inputs ask for it.
    EXPECT_EQ(number->IsUseVirtualKeyboard(), 0);
    EXPECT_EQ(text->IsUseVirtualKeyboard(), 1);
    gxEvent e{};
    e.state = GX_TOUCH_RELEASED;
    e.x = 10;
    e.y = 10;
    // The tap at (10, 10) goes directly to the input, not through the form. The input still
    // reaches the keyboard, which was attached only to the form that holds it.
    EXPECT_EQ(text->HandleEvent(&e), 2);
    EXPECT_EQ(e.consumed, 1);
    EXPECT_NE(kb->IsActive(), 0);
}

} // namespace
