// Multi-line text: wrap modes on Latin and Cyrillic texts, scrolling keys, and
// editing with multi-tap, the on-screen keyboard and a full buffer.
#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "extra_widgets_capi.h"
#include "multiline.h"
#include "form.h"
#include "touch.h"
#include "ui_fixture.h"
#include "vkeyboard.h"

namespace {

gxEvent Key(unsigned char k) {
    gxEvent e{};
    e.key = k;
    return e;
}

} // namespace

class MultiLineTest : public UiTest {
protected:
    void SetUp() override { startUi(); }   // font slot 0: 12 x 16

    // A field whose text area holds exactly cols characters of font slot 0.
    std::unique_ptr<gxMultiLine> Field(unsigned short options, const char* text, int cols, int h = 200) {
        std::unique_ptr<gxMultiLine> m(new gxMultiLine(0, 0, (unsigned short)(cols * 12 + 4), (unsigned short)h, options, text));
        m->SetFont(0);
        m->Reset();
        return m;
    }
    static std::vector<std::string> Lines(gxMultiLine& m) {
        std::vector<std::string> out;
        const char* t = m.GetValue();
        unsigned long len = strlen(t), start = 0, next, ll;
        do {
            next = m.getLine(len, start, ll);
            unsigned long shown = ll;
            if (start + shown > len) shown = len - start;
            out.push_back(std::string(t + start, shown));
            start = next;
        } while (next != 0);
        return out;
    }
    int Type(gxMultiLine& m, unsigned char k) {
        gxEvent e = Key(k);
        return m.HandleEvent(&e);
    }
    int Idle(gxMultiLine& m) {
        gxEvent e{};
        return m.HandleEvent(&e);
    }
};

TEST_F(MultiLineTest, WrapModesOnLatinAndCyrillicTexts) {
    struct Case {
        unsigned short mode;
        const char* text;
        int cols;
        std::vector<std::string> lines;
    } cases[] = {
        {1, "one two three four", 10, {"one two", "three four"}},
        {1, "раз два три четыре", 10, {"раз два", "три четыре"}},
        {1, "abcdefghijklmnop", 10, {"abcdefghij", "klmnop"}},
        {1, "well-known words", 8, {"well-", "known", "words"}},
        {1, "well-known words", 10, {"well-known", "words"}},
        {1, "one   two", 4, {"one", "two"}},
        {1, "ab\r\ncd", 10, {"ab", "cd"}},
        {0, "ab\r\ncd", 1, {"ab", "cd"}},
        {0, "длинная строка\nи ещё", 3, {"длинная строка", "и ещё"}},
        {2, "abcdefghijk", 4, {"abcd", "efgh", "ijk"}},
        {2, "абвгдеж", 3, {"абв", "где", "ж"}},
    };
    for (const Case& c : cases) {
        auto m = Field(c.mode, c.text, c.cols);
        EXPECT_EQ(Lines(*m), c.lines) << c.text;
        EXPECT_EQ(m->GetLines(), c.lines.size()) << c.text;
    }
    // sideways mode: the longest line sets the columns and the horizontal range
    auto side = Field(0, "ab\r\ncd", 1);
    EXPECT_EQ(side->GetColumns(), 2u);
    EXPECT_EQ(side->GetScrollRangeX(), 12 * 2 - 12);
    // a text that fits does not scroll
    EXPECT_EQ(side->GetScrollRangeY(), 0);
}

TEST_F(MultiLineTest, ReadOnlyKeysScrollByLineAndPage) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
    auto m = Field(1, text.c_str(), 10, 100);   // 96 pixels of text area: 6 lines
    ASSERT_GT(m->GetScrollRangeY(), 0);
    struct Step {
        unsigned char key;
        int pos;
        int result;
    } steps[] = {{'2', 0, 0}, {'8', 16, 2}, {'8', 32, 2}, {'2', 16, 2}, {'7', 112, 2}, {'1', 16, 2}, {'1', 0, 2},
                 {103, 0, 0}};
    for (const Step& s : steps) {
        gxEvent e = Key(s.key);
        EXPECT_EQ(m->HandleEvent(&e), s.result) << s.key;
        EXPECT_EQ(m->GetScrollPosY(), s.pos) << s.key;
        EXPECT_EQ(e.consumed != 0, s.result == 2) << s.key;
    }
    m->AdjustToLastLine();
    EXPECT_EQ(m->GetScrollPosY(), m->GetScrollRangeY());
    gxEvent e = Key('8');
    EXPECT_EQ(m->HandleEvent(&e), 0);   // already at the end
}

// A swipe scrolls on over the following cycles; keys wait until the text stands.
TEST_F(MultiLineTest, SwipeScrollsOnAndKeysWaitForIt) {
    gxTouchPad::accelStep = 6;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
    auto m = Field(1, text.c_str(), 10, 100);
    gxEvent swipe{};
    swipe.state = 2;
    swipe.x = 20;
    swipe.y = 20;
    swipe.gesture = 4;
    EXPECT_EQ(m->HandleEvent(&swipe), 2);
    EXPECT_FALSE(swipe.consumed);   // a read-only text does not ask for the focus
    EXPECT_EQ(m->GetScrollPosY(), 1);
    // '8' during the motion: only the kinetic step, not a line
    EXPECT_EQ(Type(*m, '8'), 2);
    EXPECT_EQ(m->GetScrollPosY(), 2);
    int cycles = 0;
    while (Idle(*m) == 2) ASSERT_LT(++cycles, 100);
    const int stood = m->GetScrollPosY();
    EXPECT_GT(stood, 2);
    EXPECT_EQ(Type(*m, '8'), 2);   // standing: a line down
    EXPECT_EQ(m->GetScrollPosY(), stood + 16);
    // an editable field that is not active asks for the focus on a swipe
    auto ed = Field(GX_ML_EDITABLE | 1, text.c_str(), 10, 100);
    gxEvent s2 = swipe;
    s2.consumed = 0;
    EXPECT_EQ(ed->HandleEvent(&s2), 3);
    EXPECT_TRUE(s2.consumed);
}

// Gestures as the loop reports them: "moved" (0x10) comes with the direction of a
// swipe that crept first, a turned-back one sets all four directions with 0x80.
// Each axis reads only its own two bits; a diagonal scrolls both ways.
TEST_F(MultiLineTest, SwipeIsReadFromTheDirectionBitsOfEachAxis) {
    gxTouchPad::accelStep = 6;
    std::string text;
    for (int i = 0; i < 30; ++i) text += std::string(40, (char)('a' + i % 26)) + "\n";
    const struct {
        unsigned char gesture;
        int dx, dy;
    } cases[] = {{0x01, 1, 0},  {0x11, 1, 0},  {0x02, -1, 0}, {0x12, -1, 0}, {0x04, 0, 1}, {0x14, 0, 1},
                 {0x08, 0, -1}, {0x18, 0, -1}, {0x05, 1, 1},  {0x8F, 0, 0},  {0x10, 0, 0}};
    for (auto& c : cases) {
        auto m = Field(0, text.c_str(), 10, 100);   // wrap mode 0: scrolls both ways
        ASSERT_GT(m->GetScrollRangeX(), 20);
        ASSERT_GT(m->GetScrollRangeY(), 20);
        m->SetScrollX(20, m->GetScrollRangeX());
        m->SetScrollY(20, m->GetScrollRangeY());
        gxEvent e{};
        e.state = 2;
        e.x = 20;
        e.y = 20;
        e.gesture = c.gesture;
        EXPECT_EQ(m->HandleEvent(&e), c.dx || c.dy ? 2 : 0) << std::hex << (int)c.gesture;
        EXPECT_EQ(m->GetScrollPosX(), 20 + c.dx) << std::hex << (int)c.gesture;
        EXPECT_EQ(m->GetScrollPosY(), 20 + c.dy) << std::hex << (int)c.gesture;
    }
}

TEST_F(MultiLineTest, MultiTapCarriageReturnBecomesALineBreak) {
    auto m = Field(GX_ML_EDITABLE | 1, "", 10);
    m->Focus();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Type(*m, '0'), 2);
        osal::AdvanceClock(700);
    }
    EXPECT_EQ(std::string(m->GetValue()), "\r");
    EXPECT_EQ(Idle(*m), 0);               // 700 ms: still pending
    osal::AdvanceClock(100);
    EXPECT_EQ(Idle(*m), 2);               // 800 ms: committed
    EXPECT_EQ(std::string(m->GetValue()), "\r\n");
    unsigned short row = 9, col = 9;
    EXPECT_EQ(m->getCursor(row, col), 2u);
    EXPECT_EQ(row, 1);
    // backspace removes the pair
    EXPECT_EQ(Type(*m, 8), 2);
    EXPECT_EQ(std::string(m->GetValue()), "");
    EXPECT_EQ(Type(*m, 8), 0);
}

TEST_F(MultiLineTest, CarriageReturnAtAFullBufferGrowsIt) {
    auto m = Field(GX_ML_EDITABLE | 1, nullptr, 10);
    ASSERT_EQ(m->GetAllocated(), 128u);
    m->Focus();
    for (int i = 0; i < 126; ++i) Type(*m, i % 2 ? '3' : '2');
    for (int i = 0; i < 8; ++i) Type(*m, '0');   // the 127th character cycles to CR: the buffer is full
    EXPECT_EQ(strlen(m->GetValue()), 127u);
    osal::AdvanceClock(800);
    EXPECT_EQ(Idle(*m), 2);
    std::string v = m->GetValue();
    ASSERT_EQ(v.size(), 128u);
    EXPECT_EQ(v.substr(126), "\r\n");
    EXPECT_GT(m->GetAllocated(), 129u);
    // the same through the on-screen keyboard's Enter at a full buffer
    auto k = Field(GX_ML_EDITABLE | 1, nullptr, 10);
    k->Focus();
    for (int i = 0; i < 127; ++i) {
        gxEvent e{};
        e.vkey = 'a';
        k->HandleEvent(&e);
    }
    gxEvent enter{};
    enter.vkey = 13;
    EXPECT_EQ(k->HandleEvent(&enter), 2);
    EXPECT_EQ(std::string(k->GetValue()).substr(127), "\r\n");
    EXPECT_EQ(k->GetCursorPos(), 129u);
}

TEST_F(MultiLineTest, TypingLimitsCursorKeysAndExtraLine) {
    auto m = Field(GX_ML_EDITABLE | 1, "abc", 10);
    m->SetMaxLen(4);
    m->Focus();
    Type(*m, '5');   // 'abc5'
    osal::AdvanceClock(900);
    Type(*m, '6');   // refused: 4 characters
    EXPECT_EQ(std::string(m->GetValue()), "abc5");
    m->SetValue("abcdefghij");   // not limited
    EXPECT_EQ(std::string(m->GetValue()), "abcdefghij");
    // the cursor at the end of a full last line gets an extra empty line
    EXPECT_EQ(m->GetLines(), 2);
    unsigned short row, col;
    m->getCursor(row, col);
    EXPECT_EQ(row, 1);
    m->AddValue("XY");
    EXPECT_EQ(std::string(m->GetValue()), "abcdefghijXY");
    EXPECT_EQ(m->GetCursorPos(), 12u);
    // F1 moves one column left, KEY_UP a page of rows up
    gxEvent f1 = Key(59);
    EXPECT_EQ(m->HandleEvent(&f1), 2);
    EXPECT_EQ(m->GetCursorPos(), 11u);
    gxEvent up = Key(103);
    m->HandleEvent(&up);
    m->getCursor(row, col);
    EXPECT_EQ(row, 0);
    // digits type on an editable field, within the maximum length
    osal::AdvanceClock(900);
    Type(*m, '8');
    EXPECT_EQ(strlen(m->GetValue()), 12u);
    m->SetMaxLen(0);
    Type(*m, '8');
    EXPECT_EQ(strlen(m->GetValue()), 13u);
}

// A tap puts the cursor on a line; the cursor is drawn under that line only
// (a cursor line shift keeps it clear of the glyphs).
TEST_F(MultiLineTest, CursorIsDrawnUnderItsOwnLine) {
    auto m = Field(GX_ML_EDITABLE | 1, "ab\r\ncd\r\nef", 10);
    m->SetJustify(GX_JUSTIFY_TOP | GX_JUSTIFY_LEFT);
    m->SetCursorLineShift(100);
    m->Focus();
    ASSERT_EQ(m->GetLines(), 3);
    const uint32_t C = (uint32_t)m->GetActiveFrontColor();
    struct Case {
        int row;                 // line tapped, at its first column
        unsigned long cursor;
    } cases[] = {{0, 0}, {1, 4}, {2, 8}};
    for (const Case& c : cases) {
        gxEvent tap{};
        tap.state = 3;
        tap.gesture = 0x20;
        tap.x = 3;
        tap.y = 2 + 16 * c.row + 8;
        m->HandleEvent(&tap);
        ASSERT_EQ(m->GetCursorPos(), c.cursor) << c.row;
        clear(0);
        EXPECT_EQ(m->Draw(fb), 0);
        for (int r = 0; r < 3; ++r)   // the underline of row r lies at 100 + 16 (r + 1) + 1
            EXPECT_EQ(count(2, 117 + 16 * r, 12, 1, C) > 0, r == c.row) << "cursor on " << c.row << ", row " << r;
    }
}

TEST_F(MultiLineTest, BottomJustifiedTextAndCaptures) {
    clear(0x000040);
    gxMultiLine* ro = gxMultiLine_Create(4, 4, 232, 150, 1,
                                         "Чек закрыт. Сдача 150 руб. Спасибо за покупку! The text wraps at words.");
    gxMultiLine* ed = gxMultiLine_Create(4, 200, 232, 100, GX_ML_EDITABLE | GX_ML_HINT | 1, "Иван\r\nПетров");
    gxMultiLine_SetMaxLen(ed, 100);
    gxMultiLine_SetCursorLineShift(nullptr, 1);
    EXPECT_EQ(gxMultiLine_GetValue(nullptr), nullptr);
    ro->SetFont(0);
    ed->SetFont(0);
    ro->SetJustify(GX_JUSTIFY_BOTTOM | GX_JUSTIFY_LEFT);
    ro->Reset();
    ed->Reset();
    ed->Focus();
    Type(*ed, '2');
    Type(*ed, '2');   // 'A' pending: the hint row is drawn above the field
    EXPECT_EQ(ro->GetScrollRangeY(), 0);
    EXPECT_EQ(ro->Draw(fb), 0);
    EXPECT_EQ(ed->Draw(fb), 0);
    // bottom justification: the text ends near the bottom, nothing at the top
    EXPECT_EQ(count(8, 6, 220, 40, 0xFFFFFF), 0);
    EXPECT_GT(count(8, 100, 220, 50, 0xFFFFFF), 0);
    Capture("multiline", "gx_captures");
    gxMultiLine_SetValue(ed, "x");
    EXPECT_STREQ(gxMultiLine_GetValue(ed), "x");
    delete ro;
    delete ed;
}

// The loop's order: the keyboard sees the event first, then the form, whose
// focused multi-line takes the on-screen code from event byte 17.
TEST_F(MultiLineTest, OnScreenKeysReachTheFocusedField) {
    EXPECT_EQ(offsetof(gxEvent, vkey), 17u);
    gxVirtualKeyboard* kb = new gxVirtualKeyboard();
    gxVirtualKeyboardItem* l = new gxVirtualKeyboardItem(0, "EN");
    l->AddRow("ab\x08\x0D", nullptr, nullptr);   // 4 cells of 60 pixels
    kb->AddItem(l);
    ASSERT_EQ(gxUI::GetUI()->SetVirtualKeyboard(kb), 0);
    gxForm form;
    form.SetParent(fb);
    gxMultiLine* m = new gxMultiLine(10, 10, 200, 100, GX_ML_EDITABLE | 1, "");
    m->SetFont(0);
    form.Add(m);
    form.Reset();
    ASSERT_EQ(form.GetFocused(), m);
    // a release on the focused field offers the keyboard
    gxEvent tap{};
    tap.state = 3;
    tap.x = 50;
    tap.y = 40;
    EXPECT_EQ(m->HandleEvent(&tap), 2);
    ASSERT_EQ(kb->IsActive(), 1);
    auto press = [&](int x) {
        const int y = 320 - 40 + 20;
        for (unsigned char state : {1, 3}) {
            gxEvent e{};
            e.state = state;
            e.x = x;
            e.y = y;
            e.gesture = state == 3 ? 0x20 : 0;
            kb->HandleEvent(&e);
            form.HandleEvent(&e);
        }
    };
    press(10);    // a
    press(70);    // b
    press(190);   // Enter: CR LF
    press(10);    // a
    press(130);   // backspace
    EXPECT_EQ(std::string(m->GetValue()), "ab\r\n");
    EXPECT_EQ(m->GetLines(), 2);
    form.Del(m);
}

// A read-only text pages by the whole lines it shows: a view whose height cuts a
// line in half hides that line until a step brings it in whole, so a page step
// down or up must not step over it. Every line is seen paging down and again
// paging back up, whatever the view's height.
TEST_F(MultiLineTest, PagingShowsEveryLineBothWays) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "L" + std::to_string(i) + (i < 19 ? "\n" : "");
    const int H = 16;
    for (int h : {4 + 3 * H, 4 + 3 * H + 10, 4 + 5 * H + 15}) {
        SCOPED_TRACE(h);
        auto m = Field(0, text.c_str(), 10, h);
        const int AH = h - 4;
        ASSERT_EQ(20, m->GetLines());
        // the rows the view shows whole at its position
        auto shown = [&](std::vector<bool>& seen) {
            const int pos = m->GetScrollPosY();
            for (int r = 0; r < 20; ++r)
                if (r * H >= pos && (r + 1) * H <= pos + AH) seen[r] = true;
        };
        for (unsigned char key : {(unsigned char)108, (unsigned char)103}) {
            std::vector<bool> seen(20, false);
            shown(seen);
            for (int step = 0; step < 40 && Type(*m, key) == 2; ++step) shown(seen);
            for (int r = 0; r < 20; ++r) EXPECT_TRUE(seen[r]) << "line " << r << (key == 108 ? " paging down" : " paging up");
        }
        EXPECT_EQ(0, m->GetScrollPosY());
    }
}
