// On-screen keyboard: cells, taps, shift, caps and layouts, placement, capture.
#include <vector>

#include "form.h"
#include "progress.h"
#include "ui_fixture.h"
#include "vkeyboard.h"
#include "vkeyboard_capi.h"

class KeyboardTest : public UiTest {
protected:
    void SetUp() override {
        startUi();   // 240 x 320
        kb = gxVirtualKeyboard_Create();
        latin = gxVirtualKeyboardItem_Create(0, "EN");
        gxVirtualKeyboardItem_AddRow(latin, "qwertyu", "QWERTYU", "1234567");
        gxVirtualKeyboardItem_AddRow(latin, "\x10" "asdfgh\x08\x08", "\x10" "ASDFGH\x08\x08", "\x10!@#$%^\x08\x08");
        gxVirtualKeyboardItem_AddRow(latin, "\x11zx  cv\x0D", "\x11ZX  CV\x0D", "\x11<>  ?/\x0D");
        gxVirtualKeyboardItem_AddRow(latin, "\x01\x12     .", "\x01\x12     .", "\x01\x12     ,");
        cyrillic = gxVirtualKeyboardItem_Create(0, "РУ");
        gxVirtualKeyboardItem_AddRow(cyrillic, "йцукенг", "ЙЦУКЕНГ", "1234567");
        gxVirtualKeyboardItem_AddRow(cyrillic, "\x10" "фывапр\x08\x08", "\x10" "ФЫВАПР\x08\x08", nullptr);
        gxVirtualKeyboardItem_AddRow(cyrillic, "\x11ячсмит\x0D", "\x11ЯЧСМИТ\x0D", nullptr);
        gxVirtualKeyboardItem_AddRow(cyrillic, "\x01\x12     .", "\x01\x12     .", nullptr);
        ASSERT_EQ(gxVirtualKeyboard_AddItem(kb, latin), 0);
        ASSERT_EQ(gxVirtualKeyboard_AddItem(kb, cyrillic), 1);
        ASSERT_EQ(gxUI::GetUI()->SetVirtualKeyboard(kb), 0);   // the manager owns it from here
        kb->Activate(nullptr);
        top = 320 - 160;
    }
    // A short tap on cell (col, row) of a 7-cell row: 240 / 7 = 34, margin 1.
    gxEvent Tap(int px, int row) {
        gxEvent press = TouchAt(px, top + row * 40 + 20, 1, 0);
        EXPECT_EQ(kb->HandleEvent(&press), 2);
        EXPECT_EQ(press.vkey, 0);   // pressing types nothing
        gxEvent up = TouchAt(px, top + row * 40 + 20, 3, 0x20);
        EXPECT_EQ(kb->HandleEvent(&up), 2);
        EXPECT_TRUE(up.consumed);
        return up;
    }
    gxVirtualKeyboard* kb = nullptr;
    gxVirtualKeyboardItem* latin = nullptr;
    gxVirtualKeyboardItem* cyrillic = nullptr;
    int top = 0;
};

TEST_F(KeyboardTest, CellsMarginsAndCodes) {
    EXPECT_EQ(kb->GetType(), GX_TYPE_VKEYBOARD);
    EXPECT_EQ(kb->Add(nullptr), -1);
    EXPECT_EQ(kb->AddItem(nullptr), -2);
    struct Case {
        int x, row;
        unsigned char key, vkey;
    } cases[] = {
        {0, 0, 0, 0},            // left margin of 1 pixel
        {1, 0, 0, 'q'},
        {34, 0, 0, 'q'},
        {35, 0, 0, 'w'},
        {238, 0, 0, 'u'},
        {239, 0, 0, 0},          // right of the last cell
        {3 + 26 * 7, 1, 8, 0},       // 9 cells of 26, margin 3: backspace is two cells wide
        {3 + 26 * 9 - 1, 1, 8, 0},
        {2, 1, 0, 0},                // margin
        {100, 2, 0, ' '},            // 8 cells of 30: two blanks make one key producing 32
        {215, 2, 0, 13},             // enter goes to the on-screen code
    };
    for (const Case& c : cases) {
        gxEvent e = Tap(c.x, c.row);
        EXPECT_EQ(e.key, c.key) << c.x << "," << c.row;
        EXPECT_EQ(e.vkey, c.vkey) << c.x << "," << c.row;
    }
}

TEST_F(KeyboardTest, ShiftCapsAndLayouts) {
    const int shiftX = 1, capsX = 5, layoutX = 35;   // rows of 8 cells of 30, row 1: 9 of 26 from 3
    Tap(shiftX, 2);
    EXPECT_EQ(kb->GetStateBits(), gxVirtualKeyboard::ACTIVE | gxVirtualKeyboard::SHIFT);
    EXPECT_EQ(Tap(1, 0).vkey, '1');
    Tap(capsX, 1);
    EXPECT_EQ(Tap(1, 0).vkey, '1');   // shift wins over caps
    // drawn: the shift key in the pressed colours
    clear(0);
    EXPECT_EQ(kb->Draw(fb), 0);
    EXPECT_GT(count(2, top + 81, 28, 38, 0xFFFF00), 0);
    Tap(layoutX, 3);   // next layout, shift off, caps kept
    EXPECT_EQ(kb->GetCurrentLayout(), 1);
    EXPECT_EQ(kb->GetStateBits(), gxVirtualKeyboard::ACTIVE | gxVirtualKeyboard::CAPS);
    EXPECT_EQ((unsigned char)Tap(1, 0).vkey, (unsigned char)'Й');
    Tap(layoutX, 3);   // after the last layout: the first
    EXPECT_EQ(kb->GetCurrentLayout(), 0);
    Tap(capsX, 1);
    EXPECT_EQ(Tap(1, 0).vkey, 'q');
    // the hide key hides it; a hidden keyboard ignores touches
    Tap(1, 3);
    EXPECT_EQ(kb->IsActive(), 0);
    gxEvent late = TouchAt(1, top + 20, 3, 0x20);
    EXPECT_EQ(kb->HandleEvent(&late), 0);
    EXPECT_EQ(kb->Draw(fb), -5);
}

TEST_F(KeyboardTest, SingleLayoutSwitchKeepsItAndGesturesTypeNothing) {
    gxVirtualKeyboard* one = new gxVirtualKeyboard();
    gxVirtualKeyboardItem full(0, "full");
    for (int i = 0; i < 14; ++i) full.AddRow("x", nullptr, nullptr);   // only 12 rows are kept
    EXPECT_EQ(full.GetRowCount(), 12);
    EXPECT_EQ(full.GetHeight(), 480);
    gxVirtualKeyboardItem* l = new gxVirtualKeyboardItem(0, "");
    EXPECT_EQ(l->GetName(), nullptr);
    l->AddRow("ab\x12", nullptr, nullptr);
    l->AddRow(nullptr, nullptr, nullptr);   // ignored
    EXPECT_EQ(l->GetRowCount(), 1);
    one->AddItem(l);
    one->SetParent(fb);
    one->Activate(nullptr);
    const int t = 320 - 40;
    gxEvent sw = TouchAt(200, t + 20, 3, 0x20);
    one->HandleEvent(&sw);
    EXPECT_EQ(one->GetCurrentLayout(), 0);
    // a swipe or a long touch on a key types nothing
    gxEvent swipe = TouchAt(10, t + 20, 3, 0x01);
    EXPECT_EQ(one->HandleEvent(&swipe), 2);
    EXPECT_EQ(swipe.vkey, 0);
    gxEvent moved = TouchAt(10, t + 20, 3, 0x10);
    one->HandleEvent(&moved);
    EXPECT_EQ(moved.vkey, 0);
    // a hardware key hides the keyboard and is left for the form
    gxEvent key{};
    key.key = '5';
    EXPECT_EQ(one->HandleEvent(&key), 0);
    EXPECT_EQ(key.key, '5');
    EXPECT_EQ(one->IsActive(), 0);
    delete one;
}

TEST_F(KeyboardTest, GoesToTheTopForALowWidget) {
    gxForm form;
    gxProgress* low = new gxProgress(10, 250, 100, 30);
    gxProgress* high = new gxProgress(10, 20, 100, 30);
    form.Add(low);
    form.Add(high);
    form.SetParent(fb);
    form.Reset();
    kb->Activate(low);
    EXPECT_TRUE(kb->IsOption(gxVirtualKeyboard::OPT_TOP));
    clear(0x404040);
    EXPECT_EQ(kb->Draw(fb), 0);
    EXPECT_GT(count(0, 0, 240, 160, 0xFFFFFF), 0);   // keys drawn at the top
    kb->Activate(high);
    EXPECT_FALSE(kb->IsOption(gxVirtualKeyboard::OPT_TOP));
    form.Del(low);
    form.Del(high);
}

TEST_F(KeyboardTest, MiddleWidgetMovesItsFormAboveTheKeyboard) {
    // On a short screen a widget in the middle lies under the keyboard at the
    // bottom and at the top: the keyboard stays at the bottom and the form moves
    // up until the widget shows above it; Reset puts the form back.
    gxForm form;
    gxProgress* middle = new gxProgress(10, 140, 100, 30);
    form.Add(middle);
    form.SetParent(fb);
    form.Reset();
    auto screenTop = [&]() {
        gxViewPort wp{};
        middle->SetViewPort(&wp);
        middle->GetParent()->GetViewPort(&wp);
        return wp.dy + middle->GetY();
    };
    const int before = screenTop();
    ASSERT_LT(before, 160);          // under the top keyboard (0-160)
    ASSERT_GT(before + 30, 160);     // and under the bottom one (160-320)
    kb->Activate(middle);
    EXPECT_FALSE(kb->IsOption(gxVirtualKeyboard::OPT_TOP));
    EXPECT_LE(screenTop() + 30, 160);
    EXPECT_GE(screenTop() + 30, 150); // just above it, not further
    kb->Reset();
    EXPECT_EQ(before, screenTop());
    EXPECT_EQ(0, form.GetCorrectionY());
    form.Del(middle);
}

TEST_F(KeyboardTest, TitledFormKeepsItsTitleAndRaisesItsWidgets) {
    // A low widget of a form with a title: the keyboard at the top would hide the
    // title and its close box, so it stays at the bottom; the form's widgets rise
    // inside its client area until the widget shows above it, the title in place.
    gxForm form("TITLE", nullptr);
    gxProgress* low = new gxProgress(10, 180, 100, 30);
    gxProgress* high = new gxProgress(10, 80, 100, 30);
    form.Add(low);
    form.Add(high);
    form.SetParent(fb);
    form.Reset();
    auto place = [&](gxWidget* w, gxViewPort* shown) {
        gxViewPort wp{};
        w->SetViewPort(&wp);
        w->GetParent()->GetViewPort(&wp);
        if (shown) *shown = wp;
        return wp.dy + w->GetY();
    };
    const int before = place(low, nullptr), highBefore = place(high, nullptr);
    ASSERT_GT(before + 30, 160);                 // under the bottom keyboard (160-320)
    kb->Activate(low);
    EXPECT_FALSE(kb->IsOption(gxVirtualKeyboard::OPT_TOP));
    EXPECT_EQ(0, form.GetCorrectionY());         // the form, its title with it, stays
    EXPECT_LE(place(low, nullptr) + 30, 160);    // the widget just above the keyboard
    EXPECT_GE(place(low, nullptr) + 30, 150);
    gxViewPort shown{};
    place(high, &shown);                         // a higher widget rises under the title: clipped there
    EXPECT_GE(shown.y, form.GetClientY());
    EXPECT_LT(shown.h, 30);
    // a touch finds the raised widget where it is drawn
    short px = 20, py = (short)(place(low, nullptr) + 5);
    form.ConvertPoint(px, py);
    EXPECT_TRUE(low->IsInside(px, py));
    kb->Reset();
    EXPECT_EQ(before, place(low, nullptr));
    EXPECT_EQ(highBefore, place(high, nullptr));
    EXPECT_EQ(0, form.GetContentScroll());
    form.Del(low);
    form.Del(high);
}

TEST_F(KeyboardTest, FilledKeysStandOnSolidGround) {
    // With filled keys the form behind never shows between them.
    kb->SetOption(gxVirtualKeyboard::OPT_FILL_KEYS);
    kb->Activate(nullptr);
    std::vector<uint32_t> first;
    for (uint32_t behind : {0xFF00FFu, 0x00FF00u}) {
        clear(behind);
        ASSERT_EQ(kb->Draw(fb), 0);
        int differ = 0;
        for (int y = top; y < 320; ++y)
            for (int x = 0; x < 240; ++x) {
                if (behind == 0xFF00FFu)
                    first.push_back(pixel(x, y));
                else
                    differ += pixel(x, y) != first[(size_t)(y - top) * 240 + x];
            }
        if (behind != 0xFF00FFu) {
            EXPECT_EQ(differ, 0);
        }
    }
}

TEST_F(KeyboardTest, CaptureOfBothLayouts) {
    gxVirtualKeyboard_SetActiveColor(kb, 0xFFFF00, 0x0000FF);
    gxVirtualKeyboard_SetImage(nullptr, 17, nullptr);
    kb->SetOption(gxVirtualKeyboard::OPT_FILL_KEYS);
    clear(0x808080);
    kb->Activate(nullptr);
    EXPECT_EQ(kb->Draw(fb), 0);
    Capture("vkeyboard_latin", "gx_captures");
    Tap(35, 3);
    Tap(5, 1);   // caps
    clear(0x808080);
    EXPECT_EQ(kb->Draw(fb), 0);
    Capture("vkeyboard_cyrillic_caps", "gx_captures");
}
