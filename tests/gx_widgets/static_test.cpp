// Static text and button: content layout, texts, the button's frame, press,
// drag and release, accelerator, posted key and slave widget.
#include "form.h"
#include "image.h"
#include "static.h"
#include "static_capi.h"
#include "ui_fixture.h"

#include <memory>

namespace {

// A picture of one colour that remembers where it was drawn.
class Marker : public gxImage {
public:
    // The tests never delete a Marker themselves, and they read its fields only while the widget
    // it was given to is still in scope.
    Marker(unsigned short w, unsigned short h) { width = w, height = h; }
    // Records the requested target before the viewport can clip the fill, so the tests see the
    // layout's own arithmetic. The size is cut to what remains of the picture after the source
    // offset. The fill colour is fixed and differs from the green the tests use for text, so
    // counting green pixels never counts the picture.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short sx, unsigned short sy, short dx, short dy,
             unsigned short w, unsigned short h) override {
        srcX = sx, srcY = sy, dstX = dx, dstY = dy;
        drawn = GetColor();
        unsigned short cw = w < width - sx ? w : width - sx, ch = h < height - sy ? h : height - sy;
        return fb->Fill(vp, dx, dy, cw, ch, 0xFF00FF, 0);
    }
    // The start values can't pass for a real result: -1 is no expected position, and 1 in drawn is
    // not the text colour, so a picture that was never drawn fails the comparisons.
    int srcX = -1, srcY = -1, dstX = -1, dstY = -1;
    unsigned long drawn = 1;
};

// Starts from a zeroed event, so key and consumed are clear. Build a new one for each step,
// because a handled event comes back marked consumed and a consumed one is ignored.
gxEvent touchEvent(int state, int x, int y) {
    gxEvent e{};
    e.state = (uint8_t)state;
    e.x = x;
    e.y = y;
    return e;
}

class Statics : public UiTest {
protected:
    // Columns of the rectangle that hold ink of colour c.
    std::pair<int, int> inkColumns(int x0, int y0, int w, int h, uint32_t c) {
        // Columns are scanned left to right, so first is set once and last keeps moving. Without
        // ink both stay -1, which fails the caller's lower bound, so missing text can't pass.
        int first = -1, last = -1;
        for (int x = x0; x < x0 + w; x++)
            if (count(x, y0, 1, h, c)) {
                if (first < 0) first = x;
                last = x;
            }
        return {first, last};
    }
};

TEST_F(Statics, SideBySideAndStackedLayout) {
    startUi();
    gxFont* f = fb->GetFont(0);
    ASSERT_NE(f, nullptr);
    const int cw = f->GetWidth(), chh = f->GetHeight(); // 12 x 16
    // Centred both ways: side by side, content (16 + 2cw) x 16.
    {
        Marker* m = new Marker(16, 16);
        gxStatic s(20, 30, 100, 40, "AB", m);
        s.SetFont(0);
        s.SetPassiveColor(0x00FF00, 0);
        clear(0);
        s.Draw(fb);
        // With the 12 x 16 font the content is 16 + 24 = 40 wide, so ox = 30 and oy = 12: the
        // picture lands at (50, 42) and the text cells cover columns 66 to 89.
        const int ox = (100 - (16 + 2 * cw)) / 2, oy = (40 - 16) / 2;
        EXPECT_EQ(m->dstX, 20 + ox);
        EXPECT_EQ(m->dstY, 30 + oy);
        EXPECT_EQ(m->drawn, 0x00FF00u); // the picture takes the text colour
        auto ink = inkColumns(0, 30, 240, 40, 0x00FF00);
        EXPECT_GE(ink.first, 20 + ox + 16);
        EXPECT_LT(ink.second, 20 + ox + 16 + 2 * cw);
        // Equal counts for the whole screen and for the text cells mean that no text pixel fell
        // outside them.
        EXPECT_EQ(count(0, 0, 240, 320, 0x00FF00), count(20 + ox + 16, 30 + oy, 2 * cw, chh, 0x00FF00));
    }
    // Top: stacked, picture above the text, both centred in the content width.
    {
        Marker* m = new Marker(16, 16);
        gxStatic s(20, 30, 100, 40, "AB", m);
        s.SetFont(0);
        s.SetJustify(GX_JUSTIFY_TOP);
        s.SetPassiveColor(0x00FF00, 0);
        clear(0);
        s.Draw(fb);
        // The text, 24 wide, is wider than the picture and sets the content width. So ox = 38, the
        // text starts at x = 58 and the picture 4 further right, at 62.
        const int contentW = 2 * cw, ox = (100 - contentW) / 2;
        EXPECT_EQ(m->dstX, 20 + ox + (contentW - 16) / 2);
        EXPECT_EQ(m->dstY, 30);
        EXPECT_EQ(count(0, 0, 240, 320, 0x00FF00), count(20 + ox, 30 + 16, 2 * cw, chh, 0x00FF00));
        // Needed beside the equality above, which would also hold as 0 == 0 if no text were drawn.
        EXPECT_GT(count(20 + ox, 30 + 16, 2 * cw, chh, 0x00FF00), 0);
    }
    // Right and bottom: side by side at the far corner.
    {
        Marker* m = new Marker(16, 8);
        // Without text the content is the picture alone, so its corner goes to (104, 62).
        gxStatic s(20, 30, 100, 40, nullptr, m);
        s.SetJustify(GX_JUSTIFY_RIGHT | GX_JUSTIFY_BOTTOM);
        s.Draw(fb);
        EXPECT_EQ(m->dstX, 20 + 100 - 16);
        EXPECT_EQ(m->dstY, 30 + 40 - 8);
    }
}

TEST_F(Statics, TextWiderThanTheRectangleStartsInsideTheText) {
    startUi();
    gxFont* f = fb->GetFont(0);
    const int tw = 5 * f->GetWidth();
    gxStatic s(50, 50, 20, 20, "ABCDE", nullptr);
    s.SetFont(0);
    s.SetPassiveColor(0xFFFFFF, 0);
    clear(0);
    s.Draw(fb);
    std::vector<uint32_t> got;
    // The area read is larger than the rectangle on every side, so text leaking past the clip
    // would show up as a difference.
    for (int y = 40; y < 80; y++)
        for (int x = 0; x < 120; x++) got.push_back(pixel(x, y));
    // The same text drawn from (50 - (tw - 20) / 2) through a port of the rectangle.
    clear(0);
    gxViewPort vp{50, 50, 20, 20, 0, 0};
    // Five cells of 12 make tw = 60, which is 40 too wide; half of that puts the start at x = 30,
    // and the port cuts off the first 20 columns. The y of 52 centres 16 rows in 20.
    f->DrawString(fb, &vp, "ABCDE", 0, 0, 0, (short)(50 - (tw - 20) / 2), 52, 200, 20, 0xFFFFFF);
    std::vector<uint32_t> want;
    for (int y = 40; y < 80; y++)
        for (int x = 0; x < 120; x++) want.push_back(pixel(x, y));
    EXPECT_EQ(got, want);
    EXPECT_GT(count(50, 50, 20, 20, 0xFFFFFF), 0);
}

// Runs without startUi, so root stays empty and TearDown has no directory to remove.
TEST_F(Statics, TextsOfStaticsAndButtons) {
    gxStatic s(0, 0, 10, 10, "", nullptr);
    ASSERT_NE(s.GetText(), nullptr); // an empty text is copied too
    s.SetText("abc");
    s.SetText(nullptr);
    EXPECT_STREQ(s.GetText(), "abc");
    EXPECT_EQ(s.GetType(), GX_TYPE_STATIC);
    EXPECT_EQ(s.IsTransparency(), 1);
    EXPECT_EQ(s.GetFontIndex(), 1);

    gxButton b(0, 0, 10, 10, "", nullptr, 13);
    EXPECT_EQ(b.GetText(), nullptr); // an empty caption is none
    b.SetText("");
    ASSERT_NE(b.GetText(), nullptr);
    b.SetText("OK");
    // Null clears a button's caption, whereas a static keeps its old text.
    b.SetText(nullptr);
    EXPECT_EQ(b.GetText(), nullptr);
    EXPECT_EQ(b.GetType(), GX_TYPE_BUTTON);
    EXPECT_EQ(b.IsSelectable(), 1);
    EXPECT_EQ(b.IsFocusable(), 0);
    // Both calls return the resulting option bits: 3 after setting, then 3 without bit 1 leaves 2.
    EXPECT_EQ(b.SetOption(3), 3);
    EXPECT_EQ(b.ClearOption(1), 2);

    EXPECT_EQ(gxStatic_GetText(nullptr), nullptr);
    EXPECT_EQ(gxButton_SetOption(nullptr, 1), 0);
    gxStatic_SetText(nullptr, "x");
    gxButton_SetText(nullptr, "x");
}

class Buttons : public UiTest {
protected:
    void build(unsigned char code) {
        startUi();
        form = new gxForm();
        form->SetOption(GX_FORM_NO_FRAME); // client area from (0, 0): event points are child points
        fb->Add(form);
        button = new gxButton(20, 20, 80, 40, "OK", nullptr, code);
        form->Add(button);
        form->Reset();
    }
    // Reading also takes the code away: the accelerator test reads '7' once and then expects 0
    // after an event that posts nothing.
    unsigned char posted() { return gxUI::GetUI()->getKeyCode(); }
    gxForm* form = nullptr;
    gxButton* button = nullptr;
};

TEST_F(Buttons, PressAndLiftInsideFiresTheCode) {
    // Code 13 gives 1 and 27 gives -1, unless GX_BUTTON_NO_CLOSE turns both into 2, the result of
    // any other code here. The code is posted in every case.
    struct { unsigned char code; uint16_t options; int result; } cases[] = {
        {13, 0, 1}, {27, 0, -1}, {'5', 0, 2}, {13, GX_BUTTON_NO_CLOSE, 2}, {27, GX_BUTTON_NO_CLOSE, 2},
    };
    for (auto& c : cases) {
        build(c.code);
        button->SetOption(c.options);
        gxEvent e = touchEvent(GX_TOUCH_PRESSED, 30, 30);
        EXPECT_EQ(button->HandleEvent(&e), 2);
        EXPECT_EQ(e.consumed, 1);
        EXPECT_EQ(button->IsSelect(), 1);
        e = touchEvent(GX_TOUCH_HELD, 31, 31);
        EXPECT_EQ(button->HandleEvent(&e), 0); // still pressed, nothing new
        e = touchEvent(GX_TOUCH_RELEASED, 31, 31);
        EXPECT_EQ(button->HandleEvent(&e), c.result) << (int)c.code;
        EXPECT_EQ(button->IsSelect(), 0);
        EXPECT_EQ(posted(), c.code);
        // Each round starts a new UI, so the old one must be shut down first. The framework calls
        // TearDown once more after the last round, so it has to bear a repeated call.
        TearDown();
    }
}

TEST_F(Buttons, DragOutAbandonsThePress) {
    build(13);
    gxStatic* slave = new gxStatic(0, 100, 50, 20, "old", nullptr);
    form->Add(slave);
    button->SetSlaveWidget(slave);
    button->SetSlaveValue("new");
    gxEvent e = touchEvent(GX_TOUCH_PRESSED, 30, 30);
    EXPECT_EQ(button->HandleEvent(&e), 2);
    e = touchEvent(GX_TOUCH_HELD, 200, 200);
    // Leaving the button already ends the press and returns 2; the release that follows finds
    // nothing pressed, returns 0 and posts no code.
    EXPECT_EQ(button->HandleEvent(&e), 2);
    EXPECT_EQ(button->IsSelect(), 0);
    e = touchEvent(GX_TOUCH_RELEASED, 200, 200);
    EXPECT_EQ(button->HandleEvent(&e), 0);
    EXPECT_EQ(posted(), 0);
    EXPECT_STREQ(slave->GetText(), "old");
    // Lifting inside writes the slave value.
    e = touchEvent(GX_TOUCH_PRESSED, 30, 30);
    button->HandleEvent(&e);
    e = touchEvent(GX_TOUCH_RELEASED, 30, 30);
    EXPECT_EQ(button->HandleEvent(&e), 1);
    EXPECT_STREQ(slave->GetText(), "new");
}

TEST_F(Buttons, AcceleratorFiresWithoutTouchUnlessConsumed) {
    build('7');
    button->SetAccelCode('a');
    gxEvent e{};
    e.key = 'a';
    EXPECT_EQ(button->HandleEvent(&e), 2);
    EXPECT_EQ(e.consumed, 1);
    // The button posts its own code, not the accelerator key that fired it.
    EXPECT_EQ(posted(), '7');
    e = gxEvent{};
    e.key = 'a';
    e.consumed = 1;
    EXPECT_EQ(button->HandleEvent(&e), 0);
    EXPECT_EQ(posted(), 0);
    // A consumed touch does not press it; a hidden button ignores everything.
    e = touchEvent(GX_TOUCH_PRESSED, 30, 30);
    e.consumed = 1;
    EXPECT_EQ(button->HandleEvent(&e), 0);
    button->SetVisible(0);
    // Left unconsumed, so being hidden is the only reason for the 0.
    e = gxEvent{};
    e.key = 'a';
    EXPECT_EQ(button->HandleEvent(&e), 0);
}

TEST_F(Buttons, FrameRaisedPressedAndHiddenByABackgroundPicture) {
    build(13);
    // Different front colours for the two states let a single pixel tell which one was drawn.
    button->SetPassiveColor(0x00FF00, 0x000000);
    button->SetActiveColor(0xFF0000, 0x000000);
    const int x = 20, y = 20, w = 80, h = 40;
    clear(0x808080);
    form->DrawWidgets(fb);
    EXPECT_EQ(pixel(x, y), 0x00FF00u);             // top-left edge
    EXPECT_EQ(pixel(x + 1, y + h - 3), 0x00FF00u); // inner left line
    EXPECT_EQ(pixel(x + w - 1, y + h - 1), 0x00FF00u); // the raised corner's diagonal
    EXPECT_NE(pixel(x + w - 1, y + 10), 0x00FF00u);    // no right edge while raised
    EXPECT_EQ(pixel(x + 2, y + 10), 0x00FF00u);        // inner border
    gxEvent e = touchEvent(GX_TOUCH_PRESSED, 30, 30);
    button->HandleEvent(&e);
    // Wipes the raised frame, so the pixels checked next come from the pressed drawing alone.
    clear(0x808080);
    form->DrawWidgets(fb);
    EXPECT_EQ(pixel(x + w - 1, y + 10), 0xFF0000u); // pressed: right and bottom edges
    EXPECT_EQ(pixel(x + 10, y + h - 1), 0xFF0000u);
    // A passive background picture hides the frame while not pressed.
    e = touchEvent(GX_TOUCH_RELEASED, 200, 200);
    // Ends the press so that the button is drawn in its passive state, the one the background
    // picture belongs to.
    button->HandleEvent(&e);
    button->SetPassiveBackImage(gxImage::CreateMemIcon(GX_ICON_DOT));
    clear(0x808080);
    form->DrawWidgets(fb);
    EXPECT_NE(pixel(x, y), 0x00FF00u);
    EXPECT_NE(pixel(x + 2, y + 10), 0x00FF00u);
}

} // namespace
