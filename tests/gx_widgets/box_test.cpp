// Check box and radio: values, layout, touch and keys.
#include <string.h>

#include <memory>

#include "checkbox.h"
#include "extra_widgets_capi.h"
#include "gxcolor.h"
#include "image.h"
#include "touch.h"
#include "ui_fixture.h"

namespace {

gxEvent Key(unsigned char k) {
    gxEvent e{};
    e.key = k;
    return e;
}

gxEvent Tap(int x, int y) {
    gxEvent e{};
    e.state = 3;
    e.x = x;
    e.y = y;
    e.gesture = 0x20;
    return e;
}

template <class T>
std::unique_ptr<T> Box(int items, short h = 100) {
    std::unique_ptr<T> b(new T(10, 10, 200, h));
    for (int i = 0; i < items; ++i) b->AddItem(("item " + std::to_string(i + 1)).c_str(), nullptr);
    return b;
}

} // namespace

class BoxTest : public UiTest {
protected:
    void SetUp() override { startUi(); }
};

TEST_F(BoxTest, CheckBoxMaskAndValue) {
    auto b = Box<gxCheckBox>(3);
    b->Reset();
    EXPECT_EQ(b->GetType(), GX_TYPE_CHECKBOX);
    b->checkItem(1);
    b->checkItem(3);
    EXPECT_EQ(b->GetSelected(), 5u);
    b->SetValue(6);
    EXPECT_EQ(b->GetSelected(), 6u);
    EXPECT_FALSE(b->GetItem(1)->IsChecked());
    EXPECT_EQ(b->checkItem(0), 0);
    EXPECT_EQ(b->checkItem(4), 0);
    EXPECT_EQ(b->checkItem(2), 2);   // toggles off
    EXPECT_EQ(b->GetSelected(), 4u);
    b->Reset();
    EXPECT_EQ(b->GetSelected(), 0u);

    auto many = Box<gxCheckBox>(40);
    many->Reset();
    many->checkItem(33);
    EXPECT_EQ(many->GetSelected(), 0u);
    many->SetValue(0xFFFFFFFFu);
    EXPECT_EQ(many->GetSelected(), 0xFFFFFFFFu);
    EXPECT_TRUE(many->GetItem(33)->IsChecked());
    EXPECT_FALSE(many->GetItem(34)->IsChecked());
    many->SetValue(0);
    EXPECT_TRUE(many->GetItem(33)->IsChecked());
}

TEST_F(BoxTest, RadioKeepsOneChecked) {
    auto r = Box<gxRadio>(3);
    r->Reset();
    EXPECT_EQ(r->GetType(), GX_TYPE_RADIO);
    EXPECT_EQ(r->GetSelected(), 1u);
    r->SetValue(4);
    EXPECT_EQ(r->GetSelected(), 1u);
    r->SetValue(0);
    EXPECT_EQ(r->GetSelected(), 1u);
    EXPECT_EQ(r->checkItem(3), 2);
    EXPECT_EQ(r->GetSelected(), 3u);
    EXPECT_FALSE(r->GetItem(1)->IsChecked());
    EXPECT_EQ(r->checkItem(3), 2);   // already checked: still 2, still checked
    EXPECT_EQ(r->GetSelected(), 3u);
    auto empty = Box<gxRadio>(0);
    empty->Reset();
    EXPECT_EQ(empty->GetSelected(), 0u);
}

TEST_F(BoxTest, ItemHeightAndRangeComeFromReset) {
    auto b = Box<gxCheckBox>(5);
    EXPECT_EQ(b->GetItemHeight(), 0);
    unsigned char rows[24] = {0};
    b->SetCheckImage(gxImage::CreateMemDirect(12, 12, rows));
    b->SetUncheckImage(gxImage::CreateMemDirect(12, 12, rows));
    b->SetFont(0);   // 16 pixels high
    b->SetMaxLines(2);
    // a tap before any reset must not divide by zero
    gxEvent t = Tap(20, 20);
    b->HandleEvent(&t);
    b->Reset();
    EXPECT_EQ(gxUI::GetFontHeight(0), 16);
    EXPECT_EQ(b->GetItemHeight(), 34);
    EXPECT_EQ(b->GetScrollRangeY(), 70);
    // items added later keep the old layout until the next reset
    b->AddItem("late", nullptr);
    EXPECT_EQ(b->GetScrollRangeY(), 70);
}

TEST_F(BoxTest, TapMovesTogglesAndAsksForFocus) {
    auto b = Box<gxCheckBox>(3);
    b->SetFont(0);
    b->Reset();
    int ih = b->GetItemHeight();
    gxEvent t = Tap(50, 10 + ih + ih / 2);   // second item
    EXPECT_EQ(b->HandleEvent(&t), 3);
    EXPECT_TRUE(t.consumed);
    EXPECT_EQ(b->GetCursor(), 2);
    EXPECT_EQ(b->GetSelected(), 2u);
    // focused, a tap on the same item toggles it back and asks for a redraw
    b->Focus();
    gxEvent again = Tap(50, 10 + ih + ih / 2);
    EXPECT_EQ(b->HandleEvent(&again), 2);
    EXPECT_EQ(b->GetSelected(), 0u);
    // a tap below the last item moves nothing
    auto two = Box<gxCheckBox>(2);
    two->SetFont(0);
    two->Reset();
    two->Focus();
    gxEvent below = Tap(50, 10 + 2 * ih + 2);
    two->HandleEvent(&below);
    EXPECT_EQ(two->GetCursor(), 0);
}

// Marks sit 2 pixels in from the left, centred in their item row; the cursor's
// item is drawn in the active colour; scrolling moves the rows up by its position.
TEST_F(BoxTest, MarksArePlacedByTheItemHeightAndScroll) {
    auto b = Box<gxCheckBox>(10);
    unsigned char ink[24];
    memset(ink, 0xFF, sizeof ink);
    b->SetCheckImage(gxImage::CreateMemDirect(12, 12, ink));
    b->SetUncheckImage(gxImage::CreateMemDirect(12, 12, ink));
    b->SetFont(0);
    b->SetPassiveColor(0x111111, 0);
    b->SetActiveColor(0x222222, 0);
    b->Reset();   // item height 18: the mark of item i (from 0) starts at y 10 + 18 i + 2 + 1
    ASSERT_EQ(b->GetItemHeight(), 18);
    struct Case {
        unsigned short cursor;
        int scrolled;
        int markTop;   // of the cursor's item
    } cases[] = {{2, 0, 31}, {8, 44, 95}};
    for (const Case& c : cases) {
        b->selectItem(c.cursor);
        ASSERT_EQ(b->GetScrollPosY(), c.scrolled);
        clear(0);
        EXPECT_EQ(b->DrawItem(fb, nullptr), 0);
        EXPECT_EQ(pixel(12, c.markTop), 0x222222u) << c.cursor;
        EXPECT_EQ(pixel(23, c.markTop + 11), 0x222222u) << c.cursor;
        EXPECT_EQ(pixel(12, c.markTop - 1), 0u) << c.cursor;
        EXPECT_EQ(pixel(11, c.markTop), 0u) << c.cursor;
        EXPECT_EQ(pixel(12, c.markTop + 12), 0u) << c.cursor;
        EXPECT_EQ(pixel(12, c.markTop - 18), 0x111111u) << c.cursor;   // the item above
        // drawing stops with the last item that starts inside the box (its mark
        // may reach past the bottom: the view port cuts it)
        EXPECT_EQ(count(12, 115, 12, 40, 0x111111), 0) << c.cursor;
        EXPECT_EQ(count(24, c.markTop - 3, 1, 18, 0x222222), 0) << c.cursor;   // text starts at 25
        EXPECT_GT(count(25, c.markTop - 3, 48, 18, 0x222222), 0) << c.cursor;
    }
}

namespace {
// A box that can also be selected (active without the focus).
struct SelectableBox : gxCheckBox {
    SelectableBox() : gxCheckBox(10, 10, 200, 60) { flags |= GX_WF_SELECTABLE; }
};
} // namespace

TEST_F(BoxTest, KeysMoveTheCursor) {
    std::unique_ptr<SelectableBox> b(new SelectableBox());
    for (int i = 0; i < 10; ++i) b->AddItem("item", nullptr);
    unsigned char rows[24] = {0};
    b->SetCheckImage(gxImage::CreateMemDirect(12, 12, rows));
    b->SetUncheckImage(gxImage::CreateMemDirect(12, 12, rows));
    b->SetFont(0);
    b->Reset();   // item height 18: a page of 3 items
    ASSERT_EQ(b->GetItemHeight(), 18);
    b->SetControlCodes(0, 'd', 0, 0);
    b->Select();  // active but not focused: digits do nothing, codes work
    gxEvent k8 = Key('8');
    EXPECT_EQ(b->HandleEvent(&k8), 0);
    EXPECT_EQ(b->GetCursor(), 0);
    gxEvent kd = Key('d');
    EXPECT_EQ(b->HandleEvent(&kd), 2);
    EXPECT_EQ(b->GetCursor(), 1);
    b->UnSelect();
    b->Focus();
    struct Step {
        unsigned char key;
        unsigned short cursor;
        unsigned int mask;
    } steps[] = {
        {'8', 2, 0}, {13, 2, 2},   {'5', 2, 0},  {'7', 5, 0},  {'7', 8, 0}, {'7', 10, 0},
        {'7', 10, 0}, {'1', 7, 0}, {'2', 6, 0},  {'1', 3, 0},  {'1', 1, 0}, {'2', 1, 0},
    };
    for (const Step& s : steps) {
        gxEvent e = Key(s.key);
        b->HandleEvent(&e);
        EXPECT_EQ(b->GetCursor(), s.cursor) << s.key;
        EXPECT_EQ(b->GetSelected(), s.mask) << s.key;
    }
    // Enter with no cursor only selects item 1; a second Enter checks it
    b->Reset();
    b->Focus();
    gxEvent e1 = Key(13), e2 = Key(13);
    EXPECT_EQ(b->HandleEvent(&e1), 2);
    EXPECT_EQ(b->GetSelected(), 0u);
    EXPECT_EQ(b->HandleEvent(&e2), 2);
    EXPECT_EQ(b->GetSelected(), 1u);
}

// A swipe starts a kinetic scroll that the following cycles carry on (2 while it
// moves) until it ends by itself; a tap that checks an item stops it at once.
TEST_F(BoxTest, SwipeScrollsOnUntilItStopsOrATapChecks) {
    gxTouchPad::accelStep = 6;
    auto b = Box<gxCheckBox>(20);
    b->SetFont(0);
    b->Reset();
    ASSERT_GT(b->GetScrollRangeY(), 100);
    gxEvent swipe{};
    swipe.state = 2;
    swipe.x = 50;
    swipe.y = 50;
    swipe.gesture = 4;   // up: the list moves on
    EXPECT_EQ(b->HandleEvent(&swipe), 3);   // not focused: it asks for the focus
    EXPECT_TRUE(swipe.consumed);
    EXPECT_EQ(b->GetScrollPosY(), 1);
    b->Focus();
    int cycles = 0, last = b->GetScrollPosY();
    for (;;) {
        gxEvent idle{};
        int r = b->HandleEvent(&idle);
        if (r == 0) break;
        EXPECT_EQ(r, 2);
        EXPECT_GE(b->GetScrollPosY(), last);
        last = b->GetScrollPosY();
        ASSERT_LT(++cycles, 100);
    }
    EXPECT_GT(cycles, 0);
    EXPECT_GT(last, 1);
    EXPECT_LE(last, b->GetScrollRangeY());
    // swiped again, then a short tap: the item under it is checked and the list stands
    gxEvent again = swipe;
    again.consumed = 0;
    EXPECT_EQ(b->HandleEvent(&again), 2);
    gxEvent tap = Tap(50, 20);
    EXPECT_EQ(b->HandleEvent(&tap), 2);
    EXPECT_NE(b->GetSelected(), 0u);
    const int stood = b->GetScrollPosY();
    gxEvent idle{};
    EXPECT_EQ(b->HandleEvent(&idle), 0);
    EXPECT_EQ(b->GetScrollPosY(), stood);
}

// Gestures as the loop reports them: a swipe that crept first carries "moved"
// (0x10) with its direction, a turned-back one all four directions with 0x80.
// Only the up/down bits decide; one step from the middle of the list.
TEST_F(BoxTest, SwipeIsReadFromTheUpDownBits) {
    const struct {
        unsigned char gesture;
        int step;   // +1 up (on down the list), -1 down, 0 nothing
    } cases[] = {{0x04, 1}, {0x14, 1}, {0x08, -1}, {0x18, -1}, {0x05, 1},
                 {0x8F, 0}, {0x10, 0}, {0x01, 0}, {0x11, 0}};
    for (auto& c : cases) {
        auto b = Box<gxCheckBox>(20);
        b->SetFont(0);
        b->Reset();
        b->Focus();
        ASSERT_GT(b->GetScrollRangeY(), 100);
        b->SetScrollY(50, b->GetScrollRangeY());
        gxEvent e{};
        e.state = 2;
        e.x = 50;
        e.y = 50;
        e.gesture = c.gesture;
        EXPECT_EQ(b->HandleEvent(&e), c.step ? 2 : 0) << std::hex << (int)c.gesture;
        EXPECT_EQ(b->GetScrollPosY(), 50 + c.step) << std::hex << (int)c.gesture;
        EXPECT_EQ(b->GetSelected(), 0u) << std::hex << (int)c.gesture;   // a swipe checks nothing
    }
}

TEST(BoxLine, BreaksLikeTheMenus) {
    struct Case {
        const char* text;
        unsigned char mode;
        unsigned short maxChars;
        std::vector<std::pair<int, int>> lines;   // (length, next) per call
    } cases[] = {
        {"abcdefghij", 0, 5, {{5, 5}, {5, 0}}},
        {"ab cdefgh", 0, 6, {{2, 3}, {6, 0}}},
        {"abc,de", 0, 3, {{4, 4}, {2, 0}}},
        {"ab\r\ncd", 0, 10, {{2, 4}, {2, 0}}},
        {"one two three", 1, 3, {{13, 0}}},
        {"ab\ncd", 1, 1, {{2, 3}, {2, 0}}},
        {"", 0, 5, {}},
    };
    for (const Case& c : cases) {
        gxBoxItem item(c.text, nullptr);
        item.SetLineMode(c.mode);
        unsigned short next = 0, start = 0;
        for (auto want : c.lines) {
            unsigned short n = item.GetLine(start, next, c.maxChars);
            EXPECT_EQ(n, want.first) << c.text;
            EXPECT_EQ(next, want.second) << c.text;
            start = next;
        }
        if (c.lines.empty()) {
            EXPECT_EQ(item.GetLine(0, next, c.maxChars), 0);
        }
    }
}

TEST_F(BoxTest, FlatFunctionsAndCapture) {
    EXPECT_EQ(gxCheckBox_AddItem(nullptr, "x", nullptr), -1);
    EXPECT_EQ(gxRadio_GetSelected(nullptr), 0u);
    gxCheckBox_SetValue(nullptr, 1);
    gxCheckBox* c = gxCheckBox_Create(5, 5, 230, 150);
    gxRadio* r = gxRadio_Create(5, 160, 230, 150);
    // colours from the form-and-widget table: check box entries 22 to 25, radio 26 to 29
    struct Look {
        gxBox* box;
        unsigned short first;
    } looks[] = {{c, 22}, {r, 26}};
    for (const Look& l : looks) {
        EXPECT_EQ(l.box->GetFrontColor(), gxColor::GetColor(GX_TYPE_FORM, l.first));
        EXPECT_EQ(l.box->GetBackColor(), gxColor::GetColor(GX_TYPE_FORM, (unsigned short)(l.first + 1)));
        EXPECT_EQ(l.box->GetActiveFrontColor(), gxColor::GetColor(GX_TYPE_FORM, (unsigned short)(l.first + 2)));
        EXPECT_EQ(l.box->GetActiveBackColor(), gxColor::GetColor(GX_TYPE_FORM, (unsigned short)(l.first + 3)));
        EXPECT_EQ(l.box->IsBorder(), 1);
    }
    for (const char* t : {"Наличные", "Карта", "Бонусы"}) {
        EXPECT_GE(gxCheckBox_AddItem(c, t, nullptr), 0);
        EXPECT_GE(gxRadio_AddItem(r, t, nullptr), 0);
    }
    c->SetFont(0);
    r->SetFont(0);
    c->Reset();
    r->Reset();
    gxCheckBox_SetValue(c, 5);
    gxRadio_SetValue(r, 2);
    EXPECT_EQ(gxCheckBox_GetSelected(c), 5u);
    EXPECT_EQ(gxRadio_GetSelected(r), 2u);
    clear(0x202020);   // the lists are transparent, white on dark
    EXPECT_EQ(c->Draw(fb), 0);
    EXPECT_EQ(r->Draw(fb), 0);
    EXPECT_FALSE(Capture("checkbox_radio", "gx_captures").empty());
    delete c;
    delete r;
}
