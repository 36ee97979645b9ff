// Menu entries, full-screen menus and menu boxes: caption line breaking, adding,
// selection on reset, key navigation (wrap, pages, digits), touches, choosing,
// injected codes, time-out, layout and drawing, pointer tags.
#include "ui_fixture.h"
#include "form.h"
#include "gxcolor.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "menu_capi.h"
#include "menubox.h"
#include "menubox_capi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> splitLines(gxMenuItem& item, unsigned short maxChars) {
    std::vector<std::string> out;
    unsigned short start = 0, next = 0;
    const char* t = item.GetText();
    for (int guard = 0; guard < 50; guard++) {
        unsigned short len = item.GetLine(start, next, maxChars);
        if (len == 0) break;
        out.push_back(std::string(t + start, len));
        if (next == 0) break;
        start = next;
    }
    return out;
}

TEST(MenuItems, CaptionLineBreaking) {
    struct Case {
        const char* text;
        unsigned short maxChars;
        bool noWrap;
        std::vector<std::string> lines;
    } cases[] = {
        {"abcdefghijkl", 5, false, {"abcde", "fghij", "kl"}},
        {"abcdefghijkl", 5, true, {"abcdefghijkl"}},
        {"ab cd", 3, false, {"ab", "cd"}},
        {"a-b-c-d", 3, false, {"a-b-", "c-d"}},
        {"ab\r\ncd", 10, false, {"ab", "cd"}},
        {"ab\n\ncd", 10, false, {"ab", "\ncd"}},
        {"one two three", 20, false, {"one two three"}},
        // CP1251 captions: every letter is one byte.
        {"ОПЛАТА КАРТОЙ", 8, false, {"ОПЛАТА", "КАРТОЙ"}},
        {"ЗАКРЫТЬ СМЕНУ И ОТЧЁТ", 10, false, {"ЗАКРЫТЬ", "СМЕНУ И", "ОТЧЁТ"}},
        {"ВОЗВРАТ,ПРОДАЖА", 8, false, {"ВОЗВРАТ,", "ПРОДАЖА"}},
    };
    for (auto& c : cases) {
        MENU_ITEM_EXT ext{};
        ext.text = c.text;
        ext.noWrap = c.noWrap;
        gxMenuItem item(&ext, nullptr, nullptr);
        EXPECT_EQ(splitLines(item, c.maxChars), c.lines) << c.text;
    }
    EXPECT_EQ(strlen("ОПЛАТА"), 6u); // the literals are CP1251 bytes
    // No line starts at or beyond the end of the caption; next is left alone.
    gxMenuItem shortOne("abc", nullptr, 0);
    for (unsigned short start : {3, 40}) {
        unsigned short next = 77;
        EXPECT_EQ(shortOne.GetLine(start, next, 5), 0) << start;
        EXPECT_EQ(next, 77) << start;
    }
}

TEST(MenuItems, LineCountsAndRecordCopies) {
    struct { const char* text; int lines; } counts[] = {{"one", 1}, {"", 1}, {"word\n", 2}, {nullptr, 1}};
    for (auto& c : counts) {
        gxMenuItem item(c.text, nullptr, 0);
        EXPECT_EQ(item.CountLines(20), c.lines) << (c.text ? c.text : "(null)");
    }
    char text[] = "caption", text2[] = "second";
    MENU_ITEM_EXT ext{};
    ext.text = text;
    ext.text2 = text2;
    ext.tag = (intptr_t)0x7FEDCBA987654321LL;
    ext.user = 77;
    ext.select = 1;
    ext.code = 27;
    ext.noWrap = 1;
    gxMenuItem item(&ext, gxImage::CreateMemIcon(GX_ICON_DOT), "pay");
    text[0] = 'X'; // the entry keeps its own copy
    MENU_ITEM_EXT* copy = item.GetExtData();
    EXPECT_STREQ(copy->text, "caption");
    EXPECT_STREQ(copy->text2, "second");
    EXPECT_EQ(copy->tag, (intptr_t)0x7FEDCBA987654321LL);
    EXPECT_EQ(copy->user, 77u);
    EXPECT_EQ(copy->code, 27);
    EXPECT_STREQ(item.GetName(), "pay");
    EXPECT_EQ(item.GetImageWidth(), 4);
    item.SetText(nullptr);
    EXPECT_STREQ(item.GetText(), "caption");
    item.SetImage(nullptr);
    EXPECT_EQ(item.GetImageWidth(), 0);
    item.SetTag(-5);
    EXPECT_EQ(copy->tag, -5);
    item.UnSelectOnReset();
    EXPECT_EQ(copy->select, 0);
    gxMenuItem empty(nullptr, nullptr, "ignored");
    EXPECT_EQ(empty.GetText(), nullptr);
    EXPECT_EQ(empty.GetName(), nullptr);
    EXPECT_EQ(empty.GetExtData()->tag, 0);
    EXPECT_EQ(empty.GetType(), GX_TYPE_MENUITEM);
}

class Menus : public UiTest {
protected:
    gxMenu* listMenu(int count, unsigned short options = 0, unsigned short font = 0) {
        gxMenu* m = new gxMenu(GX_MENU_LIST);
        m->SetOption(options);
        for (int i = 0; i < count; i++) {
            char text[32];
            snprintf(text, sizeof text, "Entry %d", i + 1);
            m->AddItem(text, nullptr, 0, font);
        }
        fb->Add(m);
        return m;
    }
    // One key event through a form's or a widget's HandleEvent.
    template <class T> int key(T* target, unsigned char k) {
        gxEvent e{};
        e.key = k;
        return target->HandleEvent(&e);
    }
};

TEST_F(Menus, EmptyMenuOnlyKnowsEscape) {
    startUi();
    gxMenu* m = listMenu(0);
    m->ClearOption(GX_FORM_ESCAPE);
    m->SetTimeOut(100);
    m->Reset();
    m->ResetTime();
    osal::AdvanceClock(500);
    EXPECT_EQ(key(m, 27), -1);
    EXPECT_EQ(key(m, 13), 0);
    gxEvent e{};
    EXPECT_EQ(m->HandleEvent(&e), 0);
    EXPECT_EQ(m->GetSelected(), 0);
    EXPECT_EQ(m->GetSelectedExt(), nullptr);
}

TEST_F(Menus, AddingAndSelectionOnReset) {
    startUi();
    gxMenu* m = listMenu(0);
    EXPECT_EQ(m->GetOptions(), GX_MENU_AUTOSELECT);
    EXPECT_EQ(m->AddItem(nullptr, nullptr, 0), -1);
    EXPECT_EQ(m->AddItemExt(nullptr, nullptr), -1);
    EXPECT_EQ(m->AddItem("one", nullptr, 0), 0);
    EXPECT_EQ(m->GetSelected(), 1); // auto-selected at once
    m->AddItem("two", nullptr, 0);
    m->AddItem("three", nullptr, 0);
    EXPECT_EQ(m->AddItem("four", nullptr, 0), 3);
    EXPECT_EQ(m->InsertItem("zero", nullptr, 0), 0);
    EXPECT_STREQ(static_cast<gxMenuItem*>(m->GetFirst())->GetText(), "zero");
    EXPECT_EQ(m->GetCount(), 5);
    // The last entry marked with select wins.
    MENU_ITEM_EXT a{}, b{};
    a.text = "marked A";
    a.select = 1;
    b.text = "marked B";
    b.select = 1;
    m->AddItemExt(&a, nullptr);
    m->AddItemExt(&b, nullptr);
    m->Reset();
    EXPECT_EQ(m->GetSelected(), 7);
    // SelectOnReset counts from 0 and clears the other marks.
    m->SelectOnReset(0);
    m->Reset();
    EXPECT_EQ(m->GetSelected(), 1);
    m->SelectOnReset(2);
    m->Reset();
    EXPECT_EQ(m->GetSelected(), 3);
    m->SelectOnReset(99); // no entry there: no change
    m->Reset();
    EXPECT_EQ(m->GetSelected(), 3);
    // Without auto-select and marks nothing is selected.
    gxMenu* plain = listMenu(3);
    plain->ClearOption(GX_MENU_AUTOSELECT);
    plain->Reset();
    EXPECT_EQ(plain->GetSelected(), 0);
    EXPECT_EQ(key(plain, 108), 2); // the first move selects entry 1
    EXPECT_EQ(plain->GetSelected(), 1);
}

TEST_F(Menus, ColumnsAndDefaults) {
    startUi();
    std::unique_ptr<gxMenu> list(new gxMenu("Menu", nullptr, GX_MENU_LIST));
    EXPECT_EQ(list->GetType(), GX_TYPE_MENU);
    EXPECT_EQ(list->GetOptions(), GX_MENU_AUTOSELECT | GX_FORM_HEADER);
    EXPECT_EQ(list->GetLines(), 1);
    EXPECT_EQ(list->GetRowDelta(), 32);
    EXPECT_EQ(list->GetRowInterval(), 2);
    list->SetColumns(4);
    EXPECT_EQ(list->GetColumns(), 1);
    std::unique_ptr<gxMenu> grid(new gxMenu(GX_MENU_GRID));
    EXPECT_EQ(grid->GetColumns(), 3);
    EXPECT_EQ(grid->GetLines(), 0);
    grid->SetColumns(4);
    EXPECT_EQ(grid->GetColumns(), 4);
}

TEST_F(Menus, ControlCodesByModel) {
    struct { const char* model; unsigned char up, down; } cases[] = {{nullptr, 103, 108}, {"R200", 59, 60}};
    for (auto& c : cases) {
        Setup s;
        s.model = c.model;
        startUi(s);
        gxMenu* m = listMenu(3);
        EXPECT_EQ(m->GetUpCode(), c.up);
        EXPECT_EQ(m->GetDownCode(), c.down);
        m->Reset();
        EXPECT_EQ(key(m, c.down), 2);
        EXPECT_EQ(m->GetSelected(), 2);
        EXPECT_EQ(key(m, c.up), 2);
        EXPECT_EQ(m->GetSelected(), 1);
        TearDown();
    }
}

TEST_F(Menus, AutomaticLinesFollowTheLongestCaption) {
    startUi();
    gxMenu* m = new gxMenu(GX_MENU_LIST);
    m->SetMaxLines(0);
    m->AddItem("short", nullptr, 0, 0);
    // 12-pixel cells in a 238 - 4 wide column: 19 characters, two 6-letter words a line.
    m->AddItem("aaaaaa bbbbbb cccccc dddddd eeeeee ffffff", nullptr, 0, 0);
    fb->Add(m);
    m->Reset();
    EXPECT_EQ(m->GetLines(), 3);
    EXPECT_EQ(m->GetRow(), 3 * 16 + 32);
}

TEST_F(Menus, GridNavigationWithAndWithoutWrap) {
    startUi();
    gxMenu* m = new gxMenu(GX_MENU_GRID);
    for (int i = 0; i < 7; i++) m->AddItem("G", nullptr, 0);
    fb->Add(m);
    m->SetOption(GX_MENU_WRAP);
    m->Reset();
    struct { int from; unsigned char k; int to; } moves[] = {
        {1, '2', 7}, {2, '2', 5}, {5, '8', 2}, {7, '8', 1}, {4, '2', 1}, {1, '8', 4},
        {1, '4', 7}, {7, '6', 1}, {3, '6', 4}, {4, '4', 3},
    };
    for (auto& mv : moves) {
        m->Reset();
        m->SelectOnReset((unsigned short)(mv.from - 1));
        m->Reset();
        ASSERT_EQ(m->GetSelected(), mv.from);
        key(m, mv.k);
        EXPECT_EQ(m->GetSelected(), mv.to) << mv.from << " " << mv.k;
    }
    m->ClearOption(GX_MENU_WRAP);
    m->SelectOnReset(1);
    m->Reset();
    EXPECT_EQ(key(m, '2'), 0); // up from entry 2: nothing
    EXPECT_EQ(m->GetSelected(), 2);

    // All three rows fit on the first page: page up goes to the top of the same
    // column, page down to the last entry of the same column.
    ASSERT_GE(m->GetClientHeight() / (m->GetRow() + m->GetRowInterval()), 3);
    struct { int from; unsigned char k; int to; } pages[] = {
        {5, '1', 2}, {6, '1', 3}, {7, '1', 1}, {1, '1', 1}, {4, '1', 1},
        {1, '7', 7}, {2, '7', 5}, {3, '7', 6}, {6, '7', 6}, {7, '7', 7},
    };
    for (auto& mv : pages) {
        m->SelectOnReset((unsigned short)(mv.from - 1));
        m->Reset();
        ASSERT_EQ(m->GetSelected(), mv.from);
        key(m, mv.k);
        EXPECT_EQ(m->GetSelected(), mv.to) << mv.from << " " << mv.k;
    }
}

TEST_F(Menus, ListPagesAndSideKeys) {
    startUi();
    gxMenu* m = listMenu(20);
    m->SetRowDelta(45); // row 61 + interval 2: a page of 318 / 63 = 5 rows
    m->Reset();
    ASSERT_EQ(m->GetClientHeight() / (m->GetRow() + m->GetRowInterval()), 5);
    struct { int from; unsigned char k; int to; } moves[] = {
        {18, '7', 20}, {3, '1', 1}, {10, '1', 5}, {10, '7', 15}, {14, '7', 19}, {6, '1', 1}, {7, '1', 2},
        {5, '4', 5}, {5, '6', 5}, {20, '8', 20},
    };
    for (auto& mv : moves) {
        m->SelectOnReset((unsigned short)(mv.from - 1));
        m->Reset();
        key(m, mv.k);
        EXPECT_EQ(m->GetSelected(), mv.to) << mv.from << " " << mv.k;
    }
    // The selection scrolls into view.
    m->SelectOnReset(19);
    m->Reset();
    // The last row's bottom (with its interval) meets the client area's bottom.
    EXPECT_EQ(m->GetScrollPos(), 20 * 63 - m->GetClientHeight());
    m->SelectOnReset(0);
    m->Reset();
    EXPECT_EQ(m->GetScrollPos(), 0);
}

// A route sheet of many orders: stepping entry by entry to the far end and back,
// wrapping, paging, and entries put first or removed while the selection stands
// deep in the list. After each stretch the drawn rows are the entries at their
// positions (each entry has a back colour of its own). The rows together are far
// taller than 32,767 pixels.
TEST_F(Menus, LongListStepsPagesWrapsAndDrawsAcrossChanges) {
    startUi();
    const int n = 1000;
    const uint32_t activeBack = 0xFF00FF;
    gxMenu* m = listMenu(n, GX_MENU_WRAP);
    std::vector<std::string> texts; // the captions by position
    std::map<std::string, uint32_t> colourOf;
    std::map<std::string, gxMenuItem*> entryOf;
    auto paint = [&](gxObject* o, const std::string& text) {
        gxMenuItem* e = static_cast<gxMenuItem*>(o);
        colourOf[text] = 0x200000 + (uint32_t)colourOf.size();
        entryOf[text] = e;
        e->SetPassiveColor(0xFFFFFF, colourOf[text]);
        e->SetActiveColor(0xFFFFFF, activeBack);
    };
    int at = 0;
    for (gxObject* o = m->GetFirst(); o; o = m->GetNext(static_cast<gxViewObject*>(o)), at++) {
        texts.push_back("Entry " + std::to_string(at + 1));
        paint(o, texts.back());
    }
    m->Reset();
    const int pitch = m->GetRow() + m->GetRowInterval(), page = m->GetClientHeight() / pitch;
    ASSERT_EQ(m->GetScrollRange(), n * pitch - m->GetRowInterval() - m->GetClientHeight());
    ASSERT_GT(n * pitch, 40000);
    ASSERT_GE(page, 2);
    auto selectedText = [&] { return std::string(m->GetSelectedExt()->text); };
    auto checkRows = [&](const char* where) {
        clear(0);
        m->Draw(fb);
        const int x = m->GetClientX() + m->GetClientWidth() - 6;
        int seen = 0;
        for (int pos = 1; pos <= (int)texts.size(); pos++) {
            const int top = (pos - 1) * pitch - m->GetScrollPos();
            if (top < 0 || top + m->GetRow() > m->GetClientHeight()) continue;
            // An entry put first or removed leaves the mark on the entry that had
            // it until the next move or Reset: the drawn colour is the entry's own.
            const std::string& t = texts[pos - 1];
            const uint32_t want = entryOf[t]->IsSelect() ? activeBack : colourOf[t];
            if (pos == m->GetSelected()) {
                EXPECT_TRUE(entryOf[t]->IsSelect()) << where;
            }
            EXPECT_EQ(pixel(x, m->GetClientY() + top + m->GetRow() / 2), want) << where << ": row " << pos;
            seen++;
        }
        EXPECT_GE(seen, page - 1) << where;
    };

    for (int i = 2; i <= n; i++) {
        key(m, kDown);
        ASSERT_EQ(m->GetSelected(), i);
        ASSERT_EQ(selectedText(), texts[i - 1]);
        if (i % 97 == 0) checkRows("down");
        // The selected row is in view.
        const int top = (i - 1) * pitch - (int)m->GetScrollPos();
        ASSERT_TRUE(top >= 0 && top + m->GetRow() <= m->GetClientHeight()) << i;
    }
    checkRows("bottom");
    // The last row's bottom (with its interval) at the bottom of the view; a swipe
    // there stops at the end of the range. One the other way in the middle moves a
    // pixel up and runs on for six steps, wherever the window of the motion is.
    EXPECT_EQ(m->GetScrollPos(), n * pitch - m->GetClientHeight());
    gxEvent swipe{};
    swipe.state = GX_TOUCH_HELD;
    swipe.x = 100;
    swipe.y = 100;
    swipe.gesture = GX_GESTURE_UP;
    m->HandleEvent(&swipe);
    EXPECT_EQ(m->GetScrollPos(), m->GetScrollRange());
    m->SelectOnReset((unsigned short)(n * 4 / 5));
    m->Reset();
    const int middle = m->GetScrollPos();
    ASSERT_GT(middle, 32767);
    swipe.gesture = GX_GESTURE_DOWN;
    EXPECT_EQ(m->HandleEvent(&swipe), 2);
    EXPECT_EQ(m->GetScrollPos(), middle - 1);
    gxEvent still{};
    for (int i = 0; i < 10; i++) m->HandleEvent(&still);
    EXPECT_EQ(m->GetScrollPos(), middle - 6);
    m->SelectOnReset((unsigned short)(n - 1));
    m->Reset();
    key(m, kDown); // wraps to the top
    EXPECT_EQ(m->GetSelected(), 1);
    EXPECT_EQ(m->GetScrollPos(), 0);
    key(m, kUp); // and back to the bottom
    EXPECT_EQ(m->GetSelected(), n);
    for (int i = n - 1; i >= n - 400; i--) {
        key(m, kUp);
        ASSERT_EQ(selectedText(), texts[i - 1]);
    }
    checkRows("up");
    const int kept = m->GetSelected();
    key(m, '1');
    EXPECT_EQ(m->GetSelected(), kept - page);
    key(m, '7');
    key(m, '7');
    EXPECT_EQ(m->GetSelected(), kept + page);
    EXPECT_EQ(selectedText(), texts[kept + page - 1]);
    checkRows("paged");

    // An entry put first: the selection keeps its number, which now holds the
    // entry that stood above it; stepping goes on from there.
    const int sel = m->GetSelected();
    m->InsertItem("Head", nullptr, 0, 0);
    texts.insert(texts.begin(), "Head");
    paint(m->GetFirst(), "Head");
    EXPECT_EQ(m->GetSelected(), sel);
    EXPECT_EQ(selectedText(), texts[sel - 1]);
    key(m, kDown);
    EXPECT_EQ(selectedText(), texts[sel]);
    // An entry above the selection removed, one appended at the end.
    EXPECT_EQ(0, m->Del(static_cast<gxViewObject*>(m->GetChildren()->GetByNum(9))));
    texts.erase(texts.begin() + 9);
    EXPECT_EQ(selectedText(), texts[sel]);
    m->AddItem("Tail", nullptr, 0, 0);
    texts.push_back("Tail");
    paint(m->GetChildren()->GetByNum((unsigned short)(texts.size() - 1)), "Tail");
    key(m, kDown);
    EXPECT_EQ(selectedText(), texts[sel + 1]);
    checkRows("changed");
    for (int guard = 0; guard < 100 && m->GetSelected() < texts.size(); guard++) key(m, '7');
    EXPECT_EQ(selectedText(), "Tail");
    checkRows("tail");
    key(m, kDown);
    EXPECT_EQ(selectedText(), "Head");
    checkRows("head");
}

TEST_F(Menus, DigitsChooseDirectlyWithNineEntriesOrFewer) {
    startUi();
    gxMenu* m = listMenu(0, GX_MENU_DIGITS);
    MENU_ITEM_EXT ext{};
    for (int i = 0; i < 5; i++) {
        ext.text = "E";
        ext.code = i == 2 ? 27 : 0;
        m->AddItemExt(&ext, nullptr);
    }
    m->Reset();
    EXPECT_EQ(key(m, '3'), 1); // the entry's code plays no part
    EXPECT_EQ(m->GetSelected(), 3);
    EXPECT_EQ(gxUI::GetUI()->getKeyCode(), 0);
    EXPECT_EQ(key(m, '9'), 0); // beyond the entries
    gxMenu* ten = listMenu(10, GX_MENU_DIGITS);
    ten->Reset();
    EXPECT_EQ(key(ten, '3'), 0); // not a navigation key: nothing
    EXPECT_EQ(ten->GetSelected(), 1);
}

TEST_F(Menus, EnterChoosesOrInjectsTheEntryCode) {
    startUi();
    gxMenu* m = listMenu(0, GX_FORM_ESCAPE);
    MENU_ITEM_EXT ext{};
    ext.text = "Back";
    ext.code = 27;
    m->AddItemExt(&ext, nullptr);
    m->AddItem("Pay", nullptr, 0);
    m->Reset();
    EXPECT_EQ(key(m, 13), 0);
    unsigned char injected = gxUI::GetUI()->getKeyCode();
    EXPECT_EQ(injected, 27);
    EXPECT_EQ(key(m, injected), -1);
    EXPECT_EQ(key(m, 108), 2);
    EXPECT_EQ(key(m, '5'), 1);
    EXPECT_EQ(m->GetSelected(), 2);
}

TEST_F(Menus, CloseCodesAndTimeOut) {
    startUi();
    gxMenu* m = listMenu(3);
    m->SetCloseControlCode(2, 'x');
    m->Reset();
    EXPECT_EQ(key(m, 'x'), 22);
    m->SetTimeOut(1000);
    m->ResetTime();
    osal::AdvanceClock(1001);
    EXPECT_EQ(key(m, 13), 10); // even an event that chose an entry
    gxEvent e{};
    EXPECT_EQ(m->HandleEvent(&e), 10);
}

TEST_F(Menus, TouchSelectsAndTapChooses) {
    startUi();
    gxMenu* m = listMenu(4);
    m->SetRowDelta(20); // rows of 36 + 2: entry 3 spans client y 76..111
    m->Reset();
    const int sx = m->GetClientX() + 50, sy = m->GetClientY() + 2 * 38 + 10; // screen point on entry 3
    gxEvent e{};
    e.state = GX_TOUCH_PRESSED;
    e.x = sx;
    e.y = sy;
    EXPECT_EQ(m->HandleEvent(&e), 2);
    EXPECT_EQ(m->GetSelected(), 3);
    e.state = GX_TOUCH_RELEASED;
    e.gesture = GX_GESTURE_TAP;
    EXPECT_EQ(m->HandleEvent(&e), 1);
    // With tap-selects-only the tap does not choose.
    m->SetOption(GX_MENU_TAP_SELECTS);
    EXPECT_EQ(m->HandleEvent(&e), 0);
    // A swipe with swipes off neither scrolls nor selects.
    m->SetOption(GX_MENU_NO_SWIPE);
    e = gxEvent{};
    e.state = GX_TOUCH_HELD;
    e.gesture = GX_GESTURE_UP;
    e.x = sx;
    e.y = m->GetClientY() + 5;
    EXPECT_EQ(m->HandleEvent(&e), 0);
    EXPECT_EQ(m->GetSelected(), 3);
    // A touch below the last entry hits nothing.
    e = gxEvent{};
    e.state = GX_TOUCH_PRESSED;
    e.x = sx;
    e.y = 300;
    EXPECT_EQ(m->HandleEvent(&e), 0);
}

TEST_F(Menus, SwipeScrollsKineticallyWhenTheListIsLonger) {
    startUi();
    gxMenu* m = listMenu(30);
    m->Reset();
    ASSERT_GT(m->GetScrollRange(), 0);
    gxEvent e{};
    e.state = GX_TOUCH_HELD;
    e.gesture = GX_GESTURE_UP;
    e.x = 100;
    e.y = 100;
    EXPECT_EQ(m->HandleEvent(&e), 2);
    EXPECT_EQ(m->GetScrollPos(), 1);
    // Without further swipes the scroll runs on at speed 1 for A = 6 steps, then stops.
    e = gxEvent{};
    for (int i = 0; i < 10; i++) m->HandleEvent(&e);
    EXPECT_EQ(m->GetScrollPos(), 6);
}

TEST_F(Menus, CloseBoxOfAMenu) {
    startUi();
    gxMenu* m = new gxMenu("Title", nullptr, GX_MENU_LIST);
    m->AddItem("one", nullptr, 0);
    m->SetOption(GX_FORM_ESCAPE);
    fb->Add(m);
    m->Reset();
    gxEvent e{};
    e.state = GX_TOUCH_RELEASED;
    e.x = m->GetWidth() - 20;
    e.y = 10;
    EXPECT_EQ(m->HandleEvent(&e), -1);
    m->SetOption(GX_FORM_NO_CLOSEBOX);
    EXPECT_NE(m->HandleEvent(&e), -1);
}

TEST_F(Menus, ListWidthsScrollBarAndDigitMarks) {
    startUi();
    const uint32_t back = 0x102030;
    gxMenu* fits = listMenu(3, GX_MENU_DIGIT_MARKS);
    fits->SetItemsPassiveColor(0xFFFFFF, back);
    fits->SetItemsActiveColor(0xFFFF00, back);
    fits->Reset();
    clear(0);
    fits->Draw(fb);
    const int cx = fits->GetClientX(), cw = fits->GetClientWidth();
    // Entries from client x 1, client width - 2 wide; no bar.
    int row = fits->GetClientY() + 10;
    EXPECT_EQ(pixel(cx + 1, row), back);
    EXPECT_EQ(pixel(cx + cw - 2, row), back);
    EXPECT_NE(pixel(cx + cw - 1, row), back);
    EXPECT_GT(count(cx + 3, fits->GetClientY() + 2, 12, 44, 0xFFFF00), 0); // digit "1" in the active colour
    fb->Del(fits);

    gxMenu* longer = listMenu(12);
    longer->SetItemsPassiveColor(0xFFFFFF, back);
    longer->Reset();
    ASSERT_GT(longer->GetScrollRange(), 0);
    clear(0);
    longer->Draw(fb);
    row += 48 + 2; // the second entry: not selected
    EXPECT_EQ(pixel(cx + cw - 4, row), back);
    EXPECT_NE(pixel(cx + cw - 3, row), back);
    EXPECT_EQ(pixel(cx + cw - 2, longer->GetClientY() + 2), gxColor::GetColor(GX_TYPE_MENU, 6)); // thumb at the top
}

TEST_F(Menus, TagAbove4GiBSurvivesAMenuRoundTrip) {
    startUi();
    gxMenu* m = listMenu(0);
    static int records[3];
    MENU_ITEM_EXT ext{};
    const intptr_t high = (intptr_t)0x0000700012345678LL;
    ext.text = "far";
    ext.tag = high;
    m->AddItemExt(&ext, nullptr);
    ext.text = "record";
    ext.tag = (intptr_t)&records[1];
    m->AddItemExt(&ext, nullptr, 0, "rec");
    m->Reset();
    EXPECT_EQ(key(m, 13), 1);
    EXPECT_EQ(m->GetSelectedExt()->tag, high);
    key(m, 108);
    EXPECT_EQ(key(m, 13), 1);
    EXPECT_EQ((int*)m->GetSelectedExt()->tag, &records[1]);
    EXPECT_EQ(m->GetByName("rec"), m->GetSelectedObject());
}

TEST_F(Menus, FlatFunctions) {
    EXPECT_EQ(gxMenu_AddItem(nullptr, "x", nullptr, 0), -1);
    EXPECT_EQ(gxMenu_GetSelected(nullptr), -1);
    EXPECT_EQ(gxMenu_GetSelectedExt(nullptr), nullptr);
    EXPECT_EQ(gxMenu_GetCount(nullptr), 0);
    gxMenu_SetColumns(nullptr, 2);
    EXPECT_EQ(gxMenuBox_AddItem(nullptr, "x", nullptr, 0), -1);
    EXPECT_EQ(gxMenuBox_GetSelected(nullptr), -1);
    EXPECT_EQ(gxMenuBox_GetCount(nullptr), 0);
    startUi();
    gxMenu* m = gxMenu_Create("T", nullptr, GX_MENU_LIST);
    EXPECT_EQ(gxMenu_AddItem(m, "a", nullptr, 0), 0);
    EXPECT_EQ(gxMenu_InsertItem(m, "b", nullptr, 0), 0);
    EXPECT_EQ(gxMenu_GetCount(m), 2);
    EXPECT_EQ(gxMenu_GetSelected(m), 1);
    delete m;
    gxMenuBox* b = gxMenuBox_Create(0, 0, 100, 100, GX_MENU_LIST, 0);
    EXPECT_EQ(gxMenuBox_AddItem(b, "a", nullptr, 0), 0);
    gxMenuBox_SelectOnReset(b, 0);
    b->Reset();
    EXPECT_EQ(gxMenuBox_GetSelected(b), 1);
    delete b;
}

// ------------------------------------------------------------------ menu box

class MenuBoxes : public Menus {
protected:
    gxMenuBox* boxOn(gxForm* f, int count, unsigned short options, short y = 60, unsigned short h = 200) {
        gxMenuBox* b = new gxMenuBox(0, y, 200, h, GX_MENU_LIST, options);
        MENU_ITEM_EXT ext{};
        ext.text = "Item";
        for (int i = 0; i < count; i++) b->AddItemExt(&ext, nullptr, 0); // 12 x 16 font
        f->Add(b);
        return b;
    }
    gxForm* plainForm() {
        gxForm* f = new gxForm();
        f->SetOption(GX_FORM_NO_FRAME);
        fb->Add(f);
        return f;
    }
};

TEST_F(MenuBoxes, InactiveOrEmptyBoxesIgnoreEvents) {
    startUi();
    gxForm* f = plainForm();
    gxMenuBox* empty = boxOn(f, 0, 0);
    gxMenuBox* hidden = boxOn(f, 3, 0);
    hidden->SetVisible(0);
    f->Reset();
    for (gxMenuBox* b : {empty, hidden}) {
        gxEvent e{};
        e.key = 13;
        EXPECT_EQ(b->HandleEvent(&e), 0);
        e = gxEvent{};
        e.state = GX_TOUCH_PRESSED;
        e.x = 10;
        e.y = 70;
        EXPECT_EQ(b->HandleEvent(&e), 0);
    }
    EXPECT_EQ(empty->GetType(), GX_TYPE_MENUBOX);
    EXPECT_EQ(empty->GetFlags() & 0x0135, 0x0135); // selectable, focusable, transparent, border, bar
}

TEST_F(MenuBoxes, TouchOnAnInactiveBoxAsksForTheFocus) {
    startUi();
    gxForm* f = plainForm();
    gxWidget* other = new gxWidget(0, 0, 100, 40);
    other->SetFocusable(1);
    f->Add(other);
    gxMenuBox* b = boxOn(f, 5, 0);
    b->SetRowDelta(20); // rows of 36 + 2
    f->Reset();
    ASSERT_EQ(f->GetFocused(), other);
    // A press on entry 2 of the inactive box selects it and asks for the focus.
    gxEvent e{};
    e.state = GX_TOUCH_PRESSED;
    e.x = 20;
    e.y = 60 + 38 + 5;
    EXPECT_EQ(b->HandleEvent(&e), 2);
    EXPECT_EQ(e.consumed, 1);
    EXPECT_EQ(b->GetSelected(), 2);
    // A press on the entry already selected: 3, and the form moves the focus.
    e = gxEvent{};
    e.state = GX_TOUCH_PRESSED;
    e.x = 20;
    e.y = 60 + 38 + 5;
    EXPECT_EQ(f->HandleEvent(&e), 2);
    EXPECT_EQ(f->GetFocused(), b);
    // Now focused: the tap chooses.
    e.state = GX_TOUCH_RELEASED;
    e.gesture = GX_GESTURE_TAP;
    e.consumed = 0;
    EXPECT_EQ(b->HandleEvent(&e), 1);
}

TEST_F(MenuBoxes, KeysWhileOnlySelected) {
    startUi();
    gxForm* f = plainForm();
    gxWidget* input = new gxWidget(0, 0, 100, 40);
    input->SetFocusable(1);
    f->Add(input);
    gxMenuBox* b = boxOn(f, 20, GX_MENU_AUTOSELECT);
    b->SetControlCodes(103, 108, 0, 0);
    b->SetRowDelta(4); // rows of 20 + 2: a page of 200 / 22 = 9
    f->Reset();
    b->Select(); // active without the focus
    ASSERT_EQ(b->GetSelected(), 1);
    EXPECT_EQ(key(b, 108), 2);
    EXPECT_EQ(b->GetSelected(), 2);
    EXPECT_EQ(key(b, '8'), 0); // navigation digits need the focus
    EXPECT_EQ(b->GetSelected(), 2);
    EXPECT_EQ(key(b, 13), 1);
    // Focused: page keys.
    f->SetFocused(b);
    b->SetControlCodes(103, 108, 201, 202);
    struct { int from; unsigned char k; int to; } moves[] = {
        {5, 201, 1}, {18, 202, 20}, {15, '1', 6}, {3, '7', 12}, {4, '2', 3}, {4, '8', 5},
    };
    for (auto& mv : moves) {
        b->SelectOnReset((unsigned short)(mv.from - 1));
        b->Reset();
        b->Focus();
        key(b, mv.k);
        EXPECT_EQ(b->GetSelected(), mv.to) << mv.from << " " << (int)mv.k;
    }
}

// A long list in a box (a search dialog's goods): stepping to the end and round,
// pages, and an entry put first while the selection stands deep in the list.
TEST_F(MenuBoxes, LongListStepsPagesWrapsAcrossAnInsert) {
    startUi();
    gxForm* f = plainForm();
    gxMenuBox* b = new gxMenuBox(0, 60, 200, 200, GX_MENU_LIST, GX_MENU_AUTOSELECT | GX_MENU_WRAP);
    const int n = 400;
    for (int i = 1; i <= n; i++) b->AddItem(("Good " + std::to_string(i)).c_str(), nullptr, 0);
    f->Add(b);
    f->Reset();
    f->SetFocused(b);
    b->Focus();
    const int page = 200 / (b->GetRow() + b->GetRowInterval());
    ASSERT_GE(page, 2);
    auto text = [&] { return std::string(b->GetSelectedExt()->text); };
    auto good = [](int i) { return "Good " + std::to_string(i); };
    for (int i = 2; i <= n; i++) {
        key(b, '8');
        ASSERT_EQ(text(), "Good " + std::to_string(i));
    }
    key(b, '8');
    EXPECT_EQ(b->GetSelected(), 1);
    key(b, '2');
    EXPECT_EQ(b->GetSelected(), n);
    for (int i = 0; i < 150; i++) key(b, '2');
    EXPECT_EQ(text(), good(250));
    key(b, '1');
    EXPECT_EQ(text(), good(250 - page));
    key(b, '7');
    key(b, '7');
    const int at = 250 + page;
    EXPECT_EQ(text(), good(at));
    b->InsertItem("First", nullptr, 0);
    EXPECT_EQ(b->GetSelected(), at);
    EXPECT_EQ(text(), good(at - 1));
    key(b, '8');
    EXPECT_EQ(text(), good(at));
    for (int i = at + 1; i <= n + 1; i++) key(b, '8');
    EXPECT_EQ(text(), "First"); // round past the end, which is one further now
}

TEST_F(MenuBoxes, ClearKeepsTheStaleSelectionUntilReset) {
    startUi();
    gxForm* f = plainForm();
    gxMenuBox* b = boxOn(f, 5, GX_MENU_AUTOSELECT);
    f->Reset();
    b->Focus();
    key(b, '8');
    key(b, '8');
    ASSERT_EQ(b->GetSelected(), 3);
    b->Clear();
    EXPECT_EQ(b->GetCount(), 0);
    b->AddItem("new", nullptr, 0);
    EXPECT_EQ(b->GetSelected(), 3); // stale, nothing auto-selected
    EXPECT_EQ(b->GetSelectedExt(), nullptr);
    b->Reset();
    EXPECT_EQ(b->GetSelected(), 1);
}

TEST_F(MenuBoxes, NarrowBoxHasNoScrollBarWidth) {
    startUi();
    gxForm* f = plainForm();
    gxMenuBox* narrow = new gxMenuBox(0, 0, 19, 100, GX_MENU_LIST, 0);
    gxMenuBox* wide = new gxMenuBox(20, 0, 100, 100, GX_MENU_LIST, 0);
    for (int i = 0; i < 20; i++) {
        narrow->AddItem("n", nullptr, 0);
        wide->AddItem("w", nullptr, 0);
    }
    f->Add(narrow);
    f->Add(wide);
    f->Reset();
    EXPECT_EQ(narrow->GetColumnWidth(), 19 - 0 - 2 - 4);
    EXPECT_EQ(wide->GetColumnWidth(), 100 - 2 - 2 - 4);
}

TEST_F(MenuBoxes, TagAbove4GiBSurvives) {
    startUi();
    gxForm* f = plainForm();
    gxMenuBox* b = boxOn(f, 0, GX_MENU_AUTOSELECT);
    MENU_ITEM_EXT ext{};
    ext.text = "far";
    ext.tag = (intptr_t)0x00007FFF00000042LL;
    b->AddItemExt(&ext, nullptr, 0, "far");
    f->Reset();
    b->Focus();
    EXPECT_EQ(key(b, 13), 1);
    EXPECT_EQ(b->GetSelectedExt()->tag, (intptr_t)0x00007FFF00000042LL);
    EXPECT_EQ(f->GetByName("far"), nullptr); // entries are not the form's children
}

// Grid cells: the menu starts its columns 3 pixels into the client area, the box
// at its own left edge; both step by the column width and interval.
TEST_F(MenuBoxes, GridCellsOfAMenuAndABox) {
    startUi();
    const uint32_t back = 0x203040;
    gxMenu* m = new gxMenu(GX_MENU_GRID);
    for (int i = 0; i < 3; i++) m->AddItem("G", nullptr, 0, 0);
    m->SetItemsTransparency(0);
    m->SetItemsPassiveColor(0xFFFFFF, back);
    m->SetItemsActiveColor(0xFFFFFF, back);
    fb->Add(m);
    m->Reset();
    clear(0);
    m->Draw(fb);
    const int mw = (m->GetClientWidth() - 2 * 2 - 4) / 3;
    ASSERT_EQ(m->GetColumnWidth(), mw);
    const int row = m->GetClientY() + 5;
    for (int c = 0; c < 3; c++) {
        // The selected first cell has its border on its edges: look just inside.
        const int left = m->GetClientX() + 3 + c * (mw + 2);
        EXPECT_NE(pixel(left - 1, row), back) << c;
        EXPECT_EQ(pixel(left + 1, row), back) << c;
        EXPECT_EQ(pixel(left + mw - 2, row), back) << c;
        EXPECT_NE(pixel(left + mw, row), back) << c;
    }
    fb->Del(m);

    gxForm* f = plainForm();
    gxMenuBox* b = new gxMenuBox(30, 50, 150, 120, GX_MENU_GRID, 0);
    for (int i = 0; i < 3; i++) b->AddItem("G", nullptr, 0);
    b->SetItemsTransparency(0);
    b->SetItemsPassiveColor(0xFFFFFF, back);
    b->SetItemsActiveColor(0xFFFFFF, back);
    b->SetBorder(0);
    f->Add(b);
    f->Reset();
    clear(0);
    f->Draw(fb);
    const int bw = (150 - 0 - 2 - 4) / 3;
    ASSERT_EQ(b->GetColumnWidth(), bw);
    for (int c = 0; c < 3; c++) {
        const int left = 30 + c * (bw + 2);
        EXPECT_NE(pixel(left - 1, 55), back) << c;
        EXPECT_EQ(pixel(left + 1, 55), back) << c;
        EXPECT_EQ(pixel(left + bw - 2, 55), back) << c;
        EXPECT_NE(pixel(left + bw, 55), back) << c;
    }
}

// The loop reports a swipe by its direction bits, together with "moved" when the
// finger crept before it flicked, and with every direction when it turned back:
// menus and boxes read the vertical bits, not the whole value.
TEST_F(MenuBoxes, SwipeDirectionIsReadFromTheVerticalBits) {
    startUi();
    const struct {
        uint8_t gesture;
        int step; // scroll movement from a position at rest
    } cases[] = {
        {GX_GESTURE_UP, 1},
        {GX_GESTURE_UP | GX_GESTURE_MOVED, 1},
        {GX_GESTURE_UP | GX_GESTURE_LEFT, 1},
        {GX_GESTURE_DOWN | GX_GESTURE_MOVED, -1},
        {GX_GESTURE_MOVED, 0},
        {0x8F, 0}, // turned back
        {GX_GESTURE_RIGHT | GX_GESTURE_MOVED, 0},
    };
    gxMenu* m = listMenu(30);
    gxForm* f = plainForm();
    gxMenuBox* b = boxOn(f, 30, 0);
    for (auto& c : cases) {
        gxEvent e{};
        e.state = GX_TOUCH_HELD;
        e.gesture = c.gesture;
        e.x = 20;
        e.y = 100;
        m->SelectOnReset(14);
        m->Reset(); // entry 15 scrolled into view, the scroll at rest
        const int menuFrom = m->GetScrollPos();
        ASSERT_GT(menuFrom, 0);
        m->HandleEvent(&e);
        EXPECT_EQ(m->GetScrollPos() - menuFrom, c.step) << "menu " << std::hex << (int)c.gesture;
        b->SelectOnReset(14);
        b->Reset();
        const int boxFrom = b->GetScrollPosY();
        ASSERT_GT(boxFrom, 0);
        e.consumed = 0;
        b->HandleEvent(&e);
        EXPECT_EQ(b->GetScrollPosY() - boxFrom, c.step) << "box " << std::hex << (int)c.gesture;
    }
}

} // namespace

// ------------------------------------------------------------------ search dialog

namespace {

struct Goods {
    const char* name;
    int code;
};
const Goods catalogue[] = {{"APPLE", 1}, {"APRICOT", 2}, {"BANANA", 3}, {"AVOCADO", 4}};

// What the application's event callback does on every key: empty the box, add the
// entries that match the typed text, lay it out and make it active.
void refill(gxMenuBox* box, const char* typed) {
    box->Clear();
    for (const Goods& g : catalogue) {
        if (strncmp(g.name, typed, strlen(typed)) != 0) continue;
        MENU_ITEM_EXT ext{};
        ext.text = g.name;
        ext.tag = (intptr_t)&g;
        box->AddItemExt(&ext, nullptr, 0);
    }
    box->Reset();
    box->Select();
}

} // namespace

TEST_F(MenuBoxes, SearchDialogRefillsTheBoxOnEveryKey) {
    startUi();
    gxForm* f = plainForm();
    f->SetControlCodes(13, 27, 0, 0); // Enter and Escape close; no focus walk
    gxInput* input = new gxInput(0, 0, 200, 40, 20, 0);
    input->SetName("search");
    f->Add(input);
    gxMenuBox* box = new gxMenuBox(0, 42, 200, 200, GX_MENU_LIST, GX_MENU_AUTOSELECT);
    box->SetName("menu");
    box->SetControlCodes(103, 108, 0, 0);
    f->Add(box);
    f->Reset();
    ASSERT_EQ(f->GetFocused(), input);
    refill(box, input->GetValue());
    EXPECT_EQ(box->GetCount(), 4);

    auto typeChar = [&](char c) {
        gxEvent e{};
        e.vkey = (uint8_t)c; // typed on the on-screen keyboard
        int r = f->HandleEvent(&e);
        refill(box, input->GetValue());
        return r;
    };
    EXPECT_EQ(typeChar('A'), 2);
    EXPECT_EQ(box->GetCount(), 3);
    EXPECT_EQ(typeChar('P'), 2);
    EXPECT_EQ(box->GetCount(), 2);
    EXPECT_EQ(box->GetSelected(), 1);
    // The down code reaches the box through the form while the input has the focus.
    gxEvent down{};
    down.key = 108;
    EXPECT_EQ(f->HandleEvent(&down), 2);
    EXPECT_EQ(box->GetSelected(), 2);
    EXPECT_EQ(f->GetFocused(), input);
    gxEvent enter{};
    enter.key = 13;
    EXPECT_EQ(f->HandleEvent(&enter), 1);
    const Goods* chosen = (const Goods*)box->GetSelectedExt()->tag;
    EXPECT_EQ(chosen, &catalogue[1]);
    EXPECT_STREQ(chosen->name, "APRICOT");
    // Nothing matches: an empty box, nothing chosen.
    typeChar('X');
    EXPECT_EQ(box->GetCount(), 0);
    EXPECT_EQ(box->GetSelectedExt(), nullptr);
}

// A digit mark stands on the line of its entry's text, with a blank between it and
// the first letter: "1 Entry", never "1Entry" or a raised "¹Entry".
TEST_F(Menus, DigitMarkStandsApartOnTheTextLine) {
    startUi();
    const uint32_t back = 0x102030, front = 0xFFFF00;
    gxMenu* m = listMenu(3, GX_MENU_DIGIT_MARKS, 1);
    m->SetItemsActiveColor(front, back);
    m->SetItemsPassiveColor(0xFFFFFF, back);
    m->Reset();
    clear(0);
    m->Draw(fb);
    const int cx = m->GetClientX(), top = m->GetClientY(), row = m->GetRow();
    const int dw = gxUI::GetFontWidth(1), fh = gxUI::GetFontHeight(1);
    const int textX = cx + 1 + gxMenuMarkRoom(dw), textTop = top + (row - fh) / 2;
    EXPECT_GE(textX - (cx + 3 + dw), 4);                           // the blank
    EXPECT_EQ(count(cx + 3 + dw, top, textX - (cx + 3 + dw), row, front), 0);
    EXPECT_GT(count(textX, textTop, dw, fh, front), 0);             // the "E" where the text starts
    EXPECT_GT(count(cx + 3, textTop, dw, fh, front), 0);            // the "1" on the text's line
    EXPECT_EQ(count(cx + 3, top, dw, textTop - top, front), 0);     // nothing raised above it
}

// Digit-chosen entries all show: a row delta too tall for the view shrinks until
// every entry fits (a list of more than nine scrolls as before).
TEST_F(Menus, DigitChosenEntriesAllShow) {
    startUi();
    for (unsigned short options : {(unsigned short)GX_MENU_DIGITS, (unsigned short)GX_MENU_DIGIT_MARKS}) {
        gxMenu* six = listMenu(6, options, 1);
        six->Reset();
        EXPECT_EQ(six->GetScrollRange(), 0);
        EXPECT_LE(6 * six->GetRow() + 5 * six->GetRowInterval(), six->GetClientHeight());
        EXPECT_GT(six->GetRow(), gxUI::GetFontHeight(1));
        fb->Del(six);
    }
    gxMenu* plain = listMenu(6, 0, 1); // not chosen by digits: rows as set, the list scrolls
    plain->Reset();
    EXPECT_GT(plain->GetScrollRange(), 0);
    EXPECT_EQ(plain->GetRow(), gxUI::GetFontHeight(1) + 32);
    gxMenu* ten = listMenu(10, GX_MENU_DIGITS, 1);
    ten->Reset();
    EXPECT_GT(ten->GetScrollRange(), 0);
}

// On a taller panel a list row's delta (given for the 240 x 320 design screen)
// grows with the panel's height, as a template's frames do; a list made for the
// panel (SetPanelRows) keeps its pixels.
TEST_F(Menus, RowDeltaScalesWithThePanel) {
    Setup big;
    big.width = 480;
    big.height = 800;
    startUi(big);
    gxMenu* design = listMenu(2, 0, 1);
    design->SetRowDelta(10);
    design->Reset();
    EXPECT_EQ(design->GetRow(), gxUI::GetFontHeight(1) + 25);
    EXPECT_EQ(design->GetRowDelta(), 10);
    gxMenu* made = listMenu(2, 0, 1);
    made->SetRowDelta(10);
    made->SetPanelRows(true);
    made->Reset();
    EXPECT_EQ(made->GetRow(), gxUI::GetFontHeight(1) + 10);
}
