// Panels, multi-panel and multi-form: snap steps, edge strips, keys, swipes.
#include <vector>

#include "panel.h"
#include "panel_capi.h"
#include "progress.h"
#include "touch.h"
#include "ui_fixture.h"

namespace {

gxEvent Key(unsigned char k) {
    gxEvent e{};
    e.key = k;
    return e;
}

// A form that counts the events it is given.
struct CountingForm : gxForm {
    int seen = 0;
    int HandleEvent(gxEvent* e) override {
        ++seen;
        return gxForm::HandleEvent(e);
    }
};

} // namespace

class PanelTest : public UiTest {
protected:
    void SetUp() override {
        startUi();   // 240 x 320
        gxTouchPad::accelStep = 6;
    }
    // Sliding coordinate of a panel.
    static short Pos(gxPanel& p, bool horizontal = true) {
        gxViewPort vp{};
        p.SetViewPort(&vp);   // a container's port starts at its corrected position
        return horizontal ? (short)(vp.x - p.GetX()) : (short)(vp.y - p.GetY());
    }
};

TEST_F(PanelTest, LeftPanelOpensInThirtyEightSnapSteps) {
    gxPanel* p = gxPanel_Create(0, 0, 100, 200, GX_PANEL_LEFT);
    ASSERT_GE(fb->Add(p), 0);
    gxPanel_Reset(p);
    EXPECT_EQ(p->GetType(), GX_TYPE_PANEL);
    EXPECT_EQ(Pos(*p), -95);
    EXPECT_EQ(p->IsHide(), 1);
    // a touch within 20 pixels of the left edge, inside the panel's rows
    gxEvent t = TouchAt(10, 50);
    std::vector<int> steps;
    short last = Pos(*p);
    EXPECT_EQ(p->HandleEvent(&t), 2);
    steps.push_back(Pos(*p) - last);
    last = Pos(*p);
    int events = 1;
    while (!p->IsOpen() && events < 100) {
        gxEvent idle{};
        EXPECT_EQ(p->HandleEvent(&idle), 2);
        steps.push_back(Pos(*p) - last);
        last = Pos(*p);
        ++events;
    }
    EXPECT_EQ(events, 38);
    EXPECT_EQ(Pos(*p), 0);
    // 1 pixel for 7 steps, 2 for 7, then 4; 2 once less than 18 remain, 1 once less
    // than 6; the last step lands on the target
    std::vector<int> want;
    want.insert(want.end(), 7, 1);
    want.insert(want.end(), 7, 2);
    want.insert(want.end(), 15, 4);
    want.insert(want.end(), 5, 2);
    want.insert(want.end(), 4, 1);
    EXPECT_EQ(steps, want);
    gxEvent rest{};
    EXPECT_EQ(p->HandleEvent(&rest), 0);
    fb->Del(p);
}

TEST_F(PanelTest, KeysAndRequests) {
    gxPanel* p = new gxPanel(0, 0, 100, 200, GX_PANEL_LEFT);
    fb->Add(p);
    p->Reset();
    gxPanel_SetCommandCode(p, 'h', 'o');
    gxEvent hide = Key('h');
    EXPECT_EQ(p->HandleEvent(&hide), 0);   // hidden: only consumed
    EXPECT_TRUE(hide.consumed);
    EXPECT_EQ(p->GetSpeed(), 0);
    gxEvent open = Key('o');
    EXPECT_EQ(p->HandleEvent(&open), 2);
    EXPECT_TRUE(open.consumed);
    for (int i = 0; i < 100 && !p->IsOpen(); ++i) {
        gxEvent idle{};
        p->HandleEvent(&idle);
    }
    ASSERT_EQ(p->IsOpen(), 1);
    gxEvent again = Key('o');
    EXPECT_EQ(p->HandleEvent(&again), 2);   // one step that arrives at once
    EXPECT_EQ(p->IsOpen(), 1);
    gxPanel_Hide(p);
    gxEvent idle{};
    EXPECT_EQ(p->HandleEvent(&idle), 2);
    for (int i = 0; i < 100 && !p->IsHide(); ++i) p->HandleEvent(&idle);
    EXPECT_EQ(p->IsHide(), 1);
    gxPanel_Open(nullptr);
    gxPanel_Open(p);
    EXPECT_EQ(p->HandleEvent(&idle), 2);
    EXPECT_EQ(p->IsHide(), 0);
    fb->Del(p);
}

TEST_F(PanelTest, EverySideHidesAtItsEdgeAndOpensFromItsStrip) {
    struct Case {
        unsigned short side;
        short hidden, open;
        int tx, ty;   // a touch in the edge strip
        bool horizontal;
    } cases[] = {
        {GX_PANEL_LEFT, -95, 0, 5, 50, true},
        {GX_PANEL_RIGHT, 235, 140, 235, 50, true},
        {GX_PANEL_TOP, -115, 0, 50, 10, false},
        {GX_PANEL_BOTTOM, 315, 200, 50, 310, false},
    };
    for (const Case& c : cases) {
        gxPanel* p = new gxPanel(0, 0, 100, 120, c.side);
        fb->Add(p);
        p->Reset();
        EXPECT_EQ(Pos(*p, c.horizontal), c.hidden) << c.side;
        gxEvent t = TouchAt(c.tx, c.ty);
        p->HandleEvent(&t);
        for (int i = 0; i < 200 && !p->IsOpen(); ++i) {
            gxEvent idle{};
            p->HandleEvent(&idle);
        }
        EXPECT_EQ(Pos(*p, c.horizontal), c.open) << c.side;
        // drawn open: a filled panel shows its back colour
        p->SetOption(GX_FORM_FILL);
        clear(0x123456);
        p->Draw(fb);
        EXPECT_EQ(pixel(c.side == GX_PANEL_RIGHT ? 200 : 50, c.side == GX_PANEL_BOTTOM ? 250 : 50), 0x000000u) << c.side;
        fb->Del(p);
    }
}

TEST_F(PanelTest, MultiPanelGivesTheMainFormEventsOnlyWhilePanelsAreHidden) {
    gxMultiPanel* mp = gxMultiPanel_Create();
    CountingForm* main = new CountingForm();
    gxMultiPanel_SetMainForm(mp, main);
    gxMultiPanel_SetMainForm(mp, nullptr);   // ignored
    gxPanel* p = new gxPanel(0, 0, 100, 200, GX_PANEL_LEFT);
    EXPECT_EQ(gxMultiPanel_Add(mp, p), 0);
    EXPECT_EQ(gxMultiPanel_Add(mp, nullptr), -1);
    fb->Add(mp);
    gxMultiPanel_Reset(mp);
    EXPECT_EQ(mp->GetType(), GX_TYPE_MULTIPANEL);
    gxEvent idle{};
    mp->HandleEvent(&idle);
    EXPECT_EQ(main->seen, 1);
    p->Open();
    mp->HandleEvent(&idle);   // the panel is still hidden before this event
    EXPECT_EQ(main->seen, 2);
    mp->HandleEvent(&idle);   // now it shows
    EXPECT_EQ(main->seen, 2);
    for (int i = 0; i < 100 && !p->IsOpen(); ++i) mp->HandleEvent(&idle);
    EXPECT_EQ(p->IsOpen(), 1);
    // a readable picture: the main form with its header, the panel open over it
    main->SetOption(GX_FORM_HEADER | GX_FORM_FILL);
    main->SetHeaderText("Касса");
    main->SetHeaderJustify(GX_JUSTIFY_RIGHT);
    main->SetColors(0xFFFFFF, 0x204080);
    p->SetOption(GX_FORM_HEADER | GX_FORM_FILL);
    p->SetHeaderText("Меню");
    p->SetColors(0xFFFFFF, 0x404040);
    p->SetHeaderColors(0xFFFF00, 0x800000);
    p->UpdateCoordinates();   // options changed after the reset: the client area follows
    gxProgress* bar = new gxProgress(5, 20, 85, 30);
    bar->SetValue(60);
    p->Add(bar);
    gxEvent take{};
    bar->HandleEvent(&take);
    clear(0);
    EXPECT_EQ(mp->Draw(fb), 0);
    EXPECT_EQ(pixel(150, 200), 0x204080u);
    Capture("multipanel", "gx_captures");
    fb->Del(mp);
}

TEST_F(PanelTest, MultiFormSwipesToTheNextFormAndStops) {
    gxMultiForm* mf = gxMultiForm_Create();
    fb->Add(mf);
    gxMultiForm_Reset(mf);
    gxEvent idle{};
    EXPECT_EQ(mf->HandleEvent(&idle), -1);   // no forms: the run ends at once
    for (int i = 0; i < 3; ++i) {
        gxForm* f = new gxForm();
        f->SetOption(GX_FORM_FILL);
        f->SetColors(0xFFFFFF, i == 0 ? 0xFF0000 : i == 1 ? 0x00FF00 : 0x0000FF);
        EXPECT_EQ(gxMultiForm_Add(mf, f), i);
    }
    mf->Reset();
    EXPECT_EQ(mf->GetType(), GX_TYPE_MULTIFORM);
    EXPECT_EQ(mf->GetLimit(), 480);
    gxEvent swipe = TouchAt(120, 100, 3, 0x01);
    EXPECT_EQ(mf->HandleEvent(&swipe), 2);
    EXPECT_TRUE(swipe.consumed);
    int n = 0;
    while (mf->GetSpeed() != 0 && n < 200) {
        gxEvent e{};
        mf->HandleEvent(&e);
        ++n;
    }
    EXPECT_EQ(mf->GetPosition(), 240);
    gxEvent e{};
    mf->HandleEvent(&e);
    EXPECT_EQ(mf->GetPosition(), 240);   // stays on the second form
    clear(0);
    mf->Draw(fb);
    EXPECT_EQ(pixel(120, 160), 0x00FF00u);
    fb->Del(mf);
}

// Gestures as the loop reports them: a swipe that crept first carries "moved"
// (0x10), a turned-back one all four directions with 0x80. Only the left/right
// bits decide; every case starts on the second of three forms.
TEST_F(PanelTest, MultiFormSwipeIsReadFromTheLeftRightBits) {
    gxMultiForm* mf = gxMultiForm_Create();
    fb->Add(mf);
    for (int i = 0; i < 3; ++i) gxMultiForm_Add(mf, new gxForm());
    const struct {
        unsigned char gesture;
        int step;   // +1 on to the next form, -1 back, 0 nothing
    } cases[] = {{0x01, 1}, {0x11, 1}, {0x02, -1}, {0x12, -1}, {0x8F, 0}, {0x10, 0}, {0x14, 0}};
    for (auto& c : cases) {
        mf->Reset();
        gxEvent go = TouchAt(120, 100, 3, 0x01);
        mf->HandleEvent(&go);
        for (int n = 0; mf->GetSpeed() != 0 && n < 200; ++n) {
            gxEvent e{};
            mf->HandleEvent(&e);
        }
        ASSERT_EQ(mf->GetPosition(), 240);
        gxEvent e = TouchAt(120, 100, 2, c.gesture);
        EXPECT_EQ(mf->HandleEvent(&e), c.step ? 2 : 0) << std::hex << (int)c.gesture;
        EXPECT_EQ(e.consumed != 0, c.step != 0) << std::hex << (int)c.gesture;
        EXPECT_EQ(mf->GetPosition(), 240 + c.step) << std::hex << (int)c.gesture;
        EXPECT_EQ(mf->GetSpeed(), c.step) << std::hex << (int)c.gesture;
    }
    fb->Del(mf);
}
