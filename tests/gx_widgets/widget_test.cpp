// Widget base: derived states, justification, drawing sequence (background,
// picture, scroll bars, border), scroll words, pictures and the flat functions.
#include "image.h"
#include "ui_fixture.h"
#include "widget.h"
#include "widget_capi.h"

#include <memory>

namespace {

// A widget whose constructor sets the bits only subclasses set.
class TestWidget : public gxWidget {
public:
    // The base constructor has already run when the extra bits are ORed in, so its default flags
    // stay set.
    TestWidget(short x, short y, unsigned short w, unsigned short h, uint16_t extraFlags = 0) : gxWidget(x, y, w, h) {
        flags |= extraFlags;
    }
    // Fills the slot that IsAnimate asks before the active and passive back images.
    void setPicture(gxImage* p) { replaceImage(picture, p); }
};

// A picture of one solid colour that remembers how it was last drawn.
class SolidPicture : public gxImage {
public:
    // Pictures built minus pictures destroyed. The count is shared by the tests of this process
    // and compared with absolute numbers, so a picture left over from one test would upset
    // another.
    static int live;
    // No image data is loaded, so the inherited size is set by hand. In animate(animate) the outer
    // name is the member and the inner one the parameter.
    SolidPicture(unsigned short w, unsigned short h, uint32_t c, int animate = 0) : colour(c), animate(animate) {
        width = w, height = h;
        live++;
    }
    // Overrides a virtual destructor, so the count also drops when the widget deletes the picture
    // through a gxImage pointer.
    ~SolidPicture() override { live--; }
    int IsAnimate() override { return animate; }
    void Reset() override { resets++; }
    // Keeps the arguments and the colour set at that moment, then fills the target area. The
    // source offset cannot show in a solid colour, so cropping is checked through srcX and srcY.
    int Draw(gxFrameBuffer* fb, gxViewPort* vp, unsigned short sx, unsigned short sy, short dx, short dy,
             unsigned short w, unsigned short h) override {
        srcX = sx, srcY = sy, dstX = dx, dstY = dy, drawW = w, drawH = h;
        drawColour_ = GetColor();
        return fb->Fill(vp, dx, dy, w, h, colour, 0);
    }
    uint32_t colour;
    int animate;
    int resets = 0;
    // The -1 start values make a coordinate check fail if the picture was not drawn at all.
    int srcX = -1, srcY = -1, dstX = -1, dstY = -1, drawW = -1, drawH = -1;
    unsigned long drawColour_ = 1;
};
int SolidPicture::live = 0;

// The tests that draw call startUi first; those that only read widget state do without it.
class Widgets : public UiTest {};

TEST_F(Widgets, NewWidgetIsABlackBoxThatIsNotActive) {
    startUi();
    TestWidget w(10, 10, 50, 30);
    EXPECT_EQ(w.GetType(), GX_TYPE_WIDGET);
    EXPECT_EQ(w.IsActive(), 0);
    EXPECT_EQ(w.IsSelect(), 0);
    EXPECT_EQ(w.IsFocusable(), 0);
    EXPECT_EQ(w.IsBorder(), 0);
    EXPECT_EQ(w.GetFrontColor(), 0xFFFFFFu);
    // Grey differs from the widget's black, so black pixels can only come from the widget.
    clear(0x808080);
    EXPECT_EQ(w.Draw(fb), 0);
    EXPECT_EQ(count(10, 10, 50, 30, 0x000000), 50 * 30);
    // Counting over the whole 240 x 320 screen proves that nothing was painted outside the
    // widget's 1500 pixels.
    EXPECT_EQ(count(0, 0, 240, 320, 0x000000), 50 * 30);
    EXPECT_EQ(w.Draw(nullptr), -4);
    // Hidden: nothing drawn, not an error.
    w.SetVisible(0);
    clear(0x808080);
    EXPECT_EQ(w.Draw(fb), 0);
    EXPECT_EQ(count(0, 0, 240, 320, 0x808080), 240 * 320);
}

TEST_F(Widgets, JustificationRefusesOppositeBits) {
    TestWidget w(0, 0, 10, 10);
    // The rows share one widget, so their order matters: a refused value leaves the one stored
    // before. 3 joins bits 1 and 2 and 12 joins 4 and 8, so both leave the earlier 5, while 10 is
    // 2 + 8 and is accepted.
    struct { unsigned char set; unsigned char stored; } cases[] = {
        {5, 5}, {3, 5}, {12, 5}, {0x15, 5}, {0, 0}, {10, 10}, {15, 10}, {0x1F, 10}, {8, 8},
    };
    for (auto& c : cases) {
        w.SetJustify(c.set);
        EXPECT_EQ(w.GetJustify(), c.stored) << (int)c.set;
    }
}

TEST_F(Widgets, SelectionAndFocusFollowTheBitsAndVisibility) {
    TestWidget plain(0, 0, 10, 10);
    plain.Select();
    EXPECT_EQ(plain.IsSelect(), 0); // not selectable
    plain.Focus();
    EXPECT_EQ(plain.IsActive(), 0); // not focusable
    plain.SetFocusable(1);
    plain.Focus();
    EXPECT_EQ(plain.IsActive(), 1);

    TestWidget sel(0, 0, 10, 10, GX_WF_SELECTABLE);
    sel.Select();
    EXPECT_EQ(sel.IsSelect(), 1);
    // Being selected is enough to count as active; this widget was not given the focusable bit.
    EXPECT_EQ(sel.IsActive(), 1);
    // Hidden: every derived state is false, and UnSelect keeps the bit.
    sel.SetVisible(0);
    EXPECT_EQ(sel.IsVisible(), 0);
    EXPECT_EQ(sel.IsSelect(), 0);
    EXPECT_EQ(sel.IsSelectable(), 0);
    EXPECT_EQ(sel.IsActive(), 0);
    sel.UnSelect();
    sel.SetVisible(1);
    EXPECT_EQ(sel.IsSelect(), 1);

    // Hiding a focused widget, UnFocus, showing it again: still focused.
    plain.SetVisible(0);
    plain.UnFocus();
    plain.SetVisible(1);
    EXPECT_EQ(plain.IsActive(), 1);
    // The same call works now that the widget is visible, so code that wants the focus gone must
    // not rely on an UnFocus made while it is hidden.
    plain.UnFocus();
    EXPECT_EQ(plain.IsActive(), 0);
}

TEST_F(Widgets, TransparencyAndBorderInvertWhileActive) {
    startUi();
    // bits 4 and 6: focused is filled, unfocused is not; bit 6 alone: the reverse.
    struct { unsigned char transparent; bool focused; bool filled; } cases[] = {
        {1, true, true}, {1, false, false}, {0, true, false}, {0, false, true},
    };
    for (auto& c : cases) {
        // A new widget for each row, so that focus from the row before does not carry over.
        TestWidget w(20, 20, 30, 30);
        w.SetFocusable(1);
        w.SetTransparency(c.transparent);
        // With this bit set in every row, the fill appears exactly when the transparent and
        // focused columns agree.
        w.SetActiveTransparency(1);
        // Active and passive back colours are the same, so the count below depends only on whether
        // the fill took place.
        w.SetPassiveColor(0xFFFFFF, 0x112233);
        w.SetActiveColor(0xFFFFFF, 0x112233);
        if (c.focused) w.Focus();
        clear(0x808080);
        w.Draw(fb);
        // 900 is the full 30 x 30 area; a partly filled widget counts as not filled.
        EXPECT_EQ(count(20, 20, 30, 30, 0x112233) == 900, c.filled)
            << "transparent " << (int)c.transparent << " focused " << c.focused;
    }
    // Border: passive front colour; the active border bit hides it while focused.
    TestWidget b(20, 20, 30, 30);
    b.SetFocusable(1);
    b.SetBorder(1);
    b.SetActiveBorder(1);
    b.SetPassiveColor(0x00FF00, 0x000000);
    b.SetActiveColor(0xFF0000, 0x000000);
    clear(0x808080);
    b.Draw(fb);
    EXPECT_EQ(pixel(20, 20), 0x00FF00u);
    // The last pixel inside the widget is 20 + 30 - 1 = 49 both ways.
    EXPECT_EQ(pixel(49, 49), 0x00FF00u);
    EXPECT_EQ(pixel(30, 30), 0x000000u);
    b.Focus();
    EXPECT_EQ(b.IsBorder(), 0);
    EXPECT_EQ(b.GetFrontColor(), 0xFF0000u);
    clear(0x808080);
    b.Draw(fb);
    // The full 900 black pixels include the rim, so no border was drawn in either front colour.
    EXPECT_EQ(count(20, 20, 30, 30, 0x000000), 900);
}

TEST_F(Widgets, BackgroundPictureIsCentredAndCroppedCentrally) {
    startUi();
    // Smaller than the widget: centred over the fill, coloured with the back colour.
    {
        TestWidget w(10, 10, 40, 30);
        w.SetPassiveColor(0xFFFFFF, 0x000080);
        SolidPicture* p = new SolidPicture(10, 6, 0xFF00FF);
        // The widget owns the picture from here on. The test does not delete it and reads p only
        // while w still holds it.
        w.SetPassiveBackImage(p);
        clear(0);
        w.Draw(fb);
        // The offset is half the spare room: (40 - 10) / 2 = 15 across and (30 - 6) / 2 = 12 down.
        EXPECT_EQ(p->dstX, 10 + 15);
        EXPECT_EQ(p->dstY, 10 + 12);
        EXPECT_EQ(p->drawW, 10);
        EXPECT_EQ(p->drawH, 6);
        EXPECT_EQ(p->drawColour_, 0x000080u);
        EXPECT_EQ(count(10, 10, 40, 30, 0xFF00FF), 60);
        EXPECT_EQ(count(10, 10, 40, 30, 0x000080), 40 * 30 - 60);
    }
    // Covering it both ways: no fill, the middle of the picture.
    {
        TestWidget w(10, 10, 40, 30);
        w.SetPassiveColor(0xFFFFFF, 0x000080);
        SolidPicture* p = new SolidPicture(50, 34, 0xFF00FF);
        w.SetPassiveBackImage(p);
        clear(0x111111);
        w.Draw(fb);
        // The overhang is cut equally on both sides: (50 - 40) / 2 = 5 columns and (34 - 30) / 2 =
        // 2 rows are skipped.
        EXPECT_EQ(p->srcX, 5);
        EXPECT_EQ(p->srcY, 2);
        EXPECT_EQ(p->dstX, 10);
        EXPECT_EQ(p->dstY, 10);
        EXPECT_EQ(p->drawW, 40);
        EXPECT_EQ(p->drawH, 30);
        EXPECT_EQ(count(10, 10, 40, 30, 0x000080), 0);
        // Wider only: the fill still happens (the picture is lower than the widget).
        SolidPicture* q = new SolidPicture(50, 20, 0xFF00FF);
        w.SetPassiveBackImage(q); // the first one is released
        clear(0x111111);
        w.Draw(fb);
        // The picture covers the full width but only 20 of the 30 rows, which leaves 10 rows of 40
        // pixels in the back colour.
        EXPECT_EQ(count(10, 10, 40, 30, 0x000080), 40 * 10);
    }
    EXPECT_EQ(SolidPicture::live, 0); // released with the widgets
}

TEST_F(Widgets, ActivePictureWhileActive) {
    startUi();
    TestWidget w(0, 0, 20, 20);
    w.SetFocusable(1);
    SolidPicture* passive = new SolidPicture(20, 20, 0x0000FF);
    SolidPicture* active = new SolidPicture(20, 20, 0x00FF00);
    w.SetPassiveBackImage(passive);
    w.SetActiveBackImage(active);
    w.Draw(fb);
    EXPECT_EQ(pixel(5, 5), 0x0000FFu);
    w.Focus();
    w.Draw(fb);
    EXPECT_EQ(pixel(5, 5), 0x00FF00u);
    // The same picture given again is kept, not freed.
    w.SetActiveBackImage(active);
    // Drawing once more would touch a deleted picture if the setter freed its old one without
    // comparing it with the new one.
    w.Draw(fb);
    EXPECT_EQ(SolidPicture::live, 2);
    // Null empties the slot and frees its picture; the passive one remains, hence a count of 1.
    w.SetActiveBackImage(nullptr);
    EXPECT_EQ(SolidPicture::live, 1);
}

TEST_F(Widgets, ScrollBarsNeedTheBitARangeAndRoom) {
    // One pixel below the limit: 19 wide gets no bar, 20 wide does.
    TestWidget narrow(0, 0, 19, 100, GX_WF_VSCROLL);
    narrow.SetScrollY(0, 500);
    EXPECT_EQ(narrow.GetScrollBarYWidth(), 0);
    TestWidget tall(0, 0, 20, 100, GX_WF_VSCROLL);
    EXPECT_EQ(tall.GetScrollBarYWidth(), 0); // nothing to scroll
    // A range of 1 is already enough for a bar, which takes 2 pixels of the width.
    tall.SetScrollY(0, 1);
    EXPECT_EQ(tall.GetScrollBarYWidth(), 2);
    TestWidget noBit(0, 0, 100, 100);
    noBit.SetScrollY(0, 50);
    EXPECT_EQ(noBit.GetScrollBarYWidth(), 0);
    // For the horizontal bar the height is what must suffice, so 19 rows are too few however wide
    // the widget is.
    TestWidget h(0, 0, 100, 19, GX_WF_HSCROLL);
    h.SetScrollX(0, 10);
    EXPECT_EQ(h.GetScrollBarXHeight(), 0);
}

TEST_F(Widgets, HorizontalThumbEndsOnTheLastColumn) {
    startUi();
    // At a width of 117 and a range of 100 the thumb starts on the column equal to the position:
    // 100 for position 100 and 0 for position 0.
    TestWidget w(10, 50, 117, 30, GX_WF_HSCROLL);
    w.SetPassiveColor(0x00FF00, 0x000000);
    w.SetActiveColor(0xFF0000, 0x000000);
    w.SetScrollX(100, 100);
    clear(0x808080);
    w.Draw(fb);
    // The widget covers rows 50 to 79. The bar takes rows 77 and 78, which leaves one row beneath
    // it.
    const int row = 50 + 30 - 3;
    EXPECT_EQ(pixel(10 + 100, row), 0xFF0000u);
    EXPECT_EQ(pixel(10 + 115, row), 0xFF0000u);
    EXPECT_EQ(pixel(10 + 100, row + 1), 0xFF0000u); // doubled
    EXPECT_NE(pixel(10 + 99, row), 0xFF0000u);
    // Position 0: the thumb starts at the left edge; the track is dotted.
    w.SetScrollX(0, 100);
    clear(0x808080);
    w.Draw(fb);
    EXPECT_EQ(pixel(10, row), 0xFF0000u);
    // Looks for both colours without fixing the dot pattern, and starts 20 columns in to stay
    // clear of the thumb.
    EXPECT_GT(count(10 + 20, row, 80, 2, 0x00FF00), 0);
    EXPECT_GT(count(10 + 20, row, 80, 2, 0x000000), 0);
}

TEST_F(Widgets, VerticalThumbAndDeltas) {
    startUi();
    TestWidget w(0, 0, 40, 117, GX_WF_VSCROLL);
    w.SetActiveColor(0xFF0000, 0x000000);
    w.SetScrollY(50, 100);
    clear(0x808080);
    w.Draw(fb);
    EXPECT_EQ(pixel(40 - 3, 50), 0xFF0000u);
    EXPECT_NE(pixel(40 - 3, 49), 0xFF0000u);
    // Argument 0 asks for the distance scrolled from the start, 1 for the distance left to the
    // end: 100 - 50 = 50 here, and 20 - 7 = 13 for the horizontal case below.
    EXPECT_EQ(w.GetDeltaY(0), 50);
    EXPECT_EQ(w.GetDeltaY(1), 50);
    w.SetScrollY(100, 100);
    EXPECT_EQ(w.GetDeltaY(1), 0);
    EXPECT_EQ(w.GetDeltaY(0), 100);
    // With a range of 0 the position reads as 0, even though 30 was given.
    w.SetScrollY(30, 0);
    EXPECT_EQ(w.GetDeltaY(0), 0);
    // This widget has no horizontal scroll bit, so the deltas work without a bar.
    w.SetScrollX(7, 20);
    EXPECT_EQ(w.GetDeltaX(0), 7);
    EXPECT_EQ(w.GetDeltaX(1), 13);
}

TEST_F(Widgets, ResetClearsScrollSelectionFocusAndResetsPictures) {
    TestWidget w(0, 0, 40, 40, GX_WF_SELECTABLE | GX_WF_FOCUSABLE | GX_WF_VSCROLL);
    SolidPicture* pic = new SolidPicture(4, 4, 1);
    SolidPicture* back = new SolidPicture(4, 4, 1);
    w.setPicture(pic);
    w.SetPassiveBackImage(back);
    w.Select();
    w.Focus();
    w.SetScrollY(5, 10);
    w.SetScrollX(3, 4);
    w.Reset();
    // Selection or focus alone would keep the widget active, so this one check covers the clearing
    // of both.
    EXPECT_EQ(w.IsActive(), 0);
    EXPECT_EQ(w.GetDeltaY(0), 0);
    EXPECT_EQ(w.GetScrollRangeY(), 0);
    EXPECT_EQ(w.GetScrollRangeX(), 0);
    EXPECT_EQ(pic->resets, 1);
    EXPECT_EQ(back->resets, 1);
}

TEST_F(Widgets, FirstPictureDecidesTheAnimation) {
    TestWidget w(0, 0, 40, 40);
    EXPECT_EQ(w.IsAnimate(), 0);
    w.SetPassiveBackImage(new SolidPicture(4, 4, 1, 1));
    EXPECT_EQ(w.IsAnimate(), 1);
    // The widget does not have the focus, yet its active picture is asked before the passive one:
    // the order of the slots decides, not the current state.
    w.SetActiveBackImage(new SolidPicture(4, 4, 1, 0));
    EXPECT_EQ(w.IsAnimate(), 0); // the active picture comes first
    w.setPicture(new SolidPicture(4, 4, 1, 1));
    EXPECT_EQ(w.IsAnimate(), 1);
}

TEST_F(Widgets, FlatFunctions) {
    // A null widget is answered with 255 as its type and 0 for the deltas. The four void calls
    // after them pass if they simply return.
    EXPECT_EQ(gxWidget_GetType(nullptr), 255);
    EXPECT_EQ(gxWidget_GetDeltaX(nullptr, 0), 0);
    EXPECT_EQ(gxWidget_GetDeltaY(nullptr, 1), 0);
    gxWidget_Reset(nullptr);
    gxWidget_SetVisible(nullptr, 0);
    gxWidget_SetJustify(nullptr, 1);
    gxWidget_SetName(nullptr, "x");
    TestWidget w(0, 0, 10, 10);
    EXPECT_EQ(gxWidget_GetType(&w), GX_TYPE_WIDGET);
    // 6 is 2 + 4, which holds no opposite pair, so it is stored as given.
    gxWidget_SetJustify(&w, 6);
    EXPECT_EQ(w.GetJustify(), 6);
    gxWidget_SetName(&w, "amount");
    EXPECT_STREQ(w.GetName(), "amount");
    gxWidget_SetPassiveColor(&w, 1, 2);
    // The widget is not active, so the passive back colour, the last argument above, is the one
    // reported.
    EXPECT_EQ(w.GetBackColor(), 2u);
    gxWidget_SetFont(&w, 3);
    EXPECT_EQ(w.GetFontIndex(), 3);
    gxWidget_SetKeyScheme(&w, 2);
    EXPECT_EQ(w.GetKeySchemeIndex(), 2);
    gxWidget_SetBorder(&w, 1);
    EXPECT_EQ(w.IsBorder(), 1);
    // Hiding comes last, because a hidden widget reports derived states as 0 whatever its bits
    // say.
    gxWidget_SetVisible(&w, 0);
    EXPECT_EQ(w.IsVisible(), 0);
}

} // namespace
