// The atlas's checks must see what they are there for: a caption cut by its box,
// a word broken in a text view, a colour pair below 4.5:1, digit marks in another
// face, a question without a visible default, a text from edge to edge, a keyboard
// form that touches cannot finish.
#include <gtest/gtest.h>

#include "atlas_check.h"
#include "form.h"
#include "framebuffer.h"
#include "gxui.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "menubox.h"
#include "message_box.h"
#include "ui_builder.h"
#include "multiline.h"
#include "osal.h"
#include "static.h"
#include "terminal_root.h"
#include "textcut.h"

class AtlasCheck : public testing::Test {
protected:
    void SetUp() override {
        root = osal::MakeTerminalRoot("atlascheck");
        osal::SetClockMode(osal::ClockMode::Manual, 100000);
        ASSERT_EQ(0, osal::MakeFramebuffer(240, 320));
        OsRegSetValue("ro.fac.touchscreen", "1"); // inputs type through the on-screen keyboard
        ui = gxUI::Init(0x8000);
        ASSERT_NE(nullptr, ui);
        gxTextCutReset();
    }
    void TearDown() override {
        gxUI::Done();
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    // Draws the form and returns what the checks find.
    std::vector<std::string> Show(gxForm* form) {
        ui->Add(form);
        form->Reset();
        ui->View(form);
        std::vector<std::string> found = Atlas_TakeCuts();
        for (auto& c : Atlas_CheckContrast(form)) found.push_back(c);
        ui->Del(form);
        return found;
    }
    std::string root;
    gxUI* ui = nullptr;
};

TEST_F(AtlasCheck, ContrastRatioIsTheWcagOne) {
    EXPECT_NEAR(21.0, gxContrastRatio(0x000000, 0xFFFFFF), 1e-9);
    EXPECT_NEAR(1.0, gxContrastRatio(0x336699, 0x336699), 1e-9);
    EXPECT_NEAR(4.54, gxContrastRatio(0x767676, 0xFFFFFF), 0.01); // the classic grey at the limit
    EXPECT_NEAR(gxContrastRatio(0xFFFFFF, 0xE87400), gxContrastRatio(0xE87400, 0xFFFFFF), 1e-12);
}

TEST_F(AtlasCheck, ReadableScreenPasses) {
    gxForm* form = new gxForm("ВХОД", nullptr);
    form->SetOption(GX_FORM_FILL);
    form->SetColors(0xFFFFFF, 0x1C2434);
    form->SetHeaderColors(0xFFFFFF, 0x005493);
    gxButton* ok = new gxButton(10, 10, 100, 40, "ОК", nullptr, 13);
    ok->SetPassiveColor(0xFFFFFF, 0x0068B2);
    ok->SetActiveColor(0x000000, 0xFFB030);
    form->Add(ok);
    EXPECT_TRUE(Show(form).empty());
}

TEST_F(AtlasCheck, CutCaptionIsFound) {
    gxForm* form = new gxForm("ВХОД", nullptr);
    form->SetColors(0xFFFFFF, 0x1C2434);
    // "OТМЕНА" in the built-in 24-pixel font needs 144 pixels; the box gives 56.
    gxButton* cancel = new gxButton(10, 10, 60, 40, "OТМЕНА", nullptr, 27);
    cancel->SetPassiveColor(0xFFFFFF, 0x0068B2);
    cancel->SetActiveColor(0x000000, 0xFFB030);
    form->Add(cancel);
    std::vector<std::string> found = Show(form);
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("wider than its box")) << found[0];
    EXPECT_NE(std::string::npos, found[0].find(u8"ТМЕНА")) << found[0];
}

TEST_F(AtlasCheck, BrokenWordAndOverflowAreFound) {
    gxForm* form = new gxForm("ВХОД", nullptr);
    gxMultiLine* view = new gxMultiLine(2, 2, 110, 40, 1, "ПРИ ПРОВЕДЕНИИ ПРОЦЕДУРЫ");
    form->Add(view);
    std::vector<std::string> found = Show(form);
    bool broken = false;
    for (auto& f : found) broken |= f.find("word broken") != std::string::npos;
    EXPECT_TRUE(broken);

    // A view without a scroll bar that cannot show all its lines.
    gxForm* second = new gxForm("ВХОД", nullptr);
    gxMultiLine* tall = new gxMultiLine(2, 2, 200, 40, 1, "А\nБ\nВ\nГ");
    tall->SetScrollY(0, 0);
    second->Add(tall);
    ui->Add(second);
    second->Reset();
    gxTextCutReset();
    ui->View(second);
    EXPECT_EQ(0u, gxTextCutCount()); // it scrolls: nothing is lost
    ui->Del(second);
}

TEST_F(AtlasCheck, LowContrastPairIsFound) {
    gxForm* form = new gxForm("ВХОД", nullptr);
    form->SetColors(0xFFFFFF, 0x1C2434);
    gxButton* ok = new gxButton(10, 10, 100, 40, "ОК", nullptr, 13);
    ok->SetPassiveColor(0xFFFFFF, 0x0068B2);
    ok->SetActiveColor(0xFFFFFF, 0xE87400); // white on orange: 3.0:1
    form->Add(ok);
    std::vector<std::string> found = Show(form);
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("pressed")) << found[0];
    EXPECT_NE(std::string::npos, found[0].find("3.03:1")) << found[0];
}

TEST_F(AtlasCheck, ErrorTextOnAlarmRedIsChecked) {
    gxForm* form = new gxForm("ОШИБКА", nullptr);
    form->SetOption(GX_FORM_FILL);
    form->SetColors(0x101010, 0x800000);
    gxMultiLine* view = new gxMultiLine(2, 2, 230, 100, 1, "НЕТ СВЯЗИ");
    view->SetPassiveColor(0x101010, 0xFFFFFF); // transparent: the text lies on the red
    form->Add(view);
    std::vector<std::string> found = Show(form);
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("800000")) << found[0];
}

// A one-bit picture (a QR code, an icon) is drawn in its widget's text colour and
// is held to the text rule: light grey on white is found, black on white passes.
TEST_F(AtlasCheck, OneBitPictureIsCheckedLikeText) {
    unsigned char rows[8] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
    for (uint32_t front : {0xF0F0F0u, 0x000000u}) {
        gxForm* form = new gxForm("QR", nullptr);
        form->SetOption(GX_FORM_FILL);
        form->SetColors(0x000000, 0xFFFFFF);
        form->SetHeaderColors(0xFFFFFF, 0x005493);
        gxStatic* qr = new gxStatic(10, 10, 100, 100, nullptr, gxImage::CreateMemDirect(8, 8, rows));
        qr->SetName("qr");
        qr->SetPassiveColor(front, 0xFFFFFF); // transparent: on the form's white
        form->Add(qr);
        std::vector<std::string> found = Show(form);
        if (front == 0) {
            EXPECT_TRUE(found.empty()) << found[0];
            continue;
        }
        ASSERT_EQ(1u, found.size());
        EXPECT_NE(std::string::npos, found[0].find("picture of widget qr")) << found[0];
        EXPECT_NE(std::string::npos, found[0].find("1.14:1")) << found[0];
    }
}

// A form moved up under the top of the screen (as the keyboard once moved a whole
// form) hides its title and close box; one in place passes.
TEST_F(AtlasCheck, TitlePushedOffTheTopIsFound) {
    gxForm* form = new gxForm("PING", nullptr);
    ui->Add(form);
    form->Reset();
    EXPECT_TRUE(Atlas_CheckCovered(form, nullptr, nullptr).empty());
    form->SetCorrection(0, -20);
    std::vector<std::string> found = Atlas_CheckCovered(form, nullptr, nullptr);
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("slides under the status line")) << found[0];
    ui->Del(form);
}

// The keyboard shown for a field: a button under it is found where the room it
// leaves under the title holds the field and a row of buttons, and the title it
// would cover at the top is never covered (the keyboard stays at the bottom).
TEST_F(AtlasCheck, ButtonUnderTheKeyboardIsFoundWhereThereIsRoom) {
    for (int buttonY : {150, 50}) {
        gxForm* form = new gxForm("PING", nullptr);
        gxInput* field = new gxInput(10, 4, 200, 32, 20, 0);
        field->SetName("addr");
        form->Add(field);
        gxButton* ok = new gxButton(10, (short)buttonY, 100, 30, "СТАРТ", nullptr, 13);
        form->Add(ok);
        Ui_AttachLatinKeyboard(form);
        ui->Add(form);
        form->Reset();
        std::vector<std::string> found = Atlas_CheckKeyboard(form);
        if (buttonY == 50) {
            EXPECT_TRUE(found.empty()) << found[0];
        } else {
            ASSERT_EQ(1u, found.size());
            EXPECT_NE(std::string::npos, found[0].find(u8"covers the button \"СТАРТ\"")) << found[0];
        }
        ui->Del(form);
    }
}

// Entries chosen by their digits that the list's view cannot show are found.
TEST_F(AtlasCheck, DigitChosenEntriesOutOfSightAreFound) {
    for (int height : {60, 200}) {
        gxForm* form = new gxForm("ОПЛАТА", nullptr);
        gxMenuBox* box = new gxMenuBox(0, 0, 230, (unsigned short)height, 0, GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS);
        for (const char* t : {"ОПЛАТА", "ПРОСМОТР", "ДОБАВИТЬ", "ОТМЕНА", "ВОЗВРАТ", "ЧАСТИЧНЫЙ ВОЗВРАТ"}) {
            MENU_ITEM_EXT ext{};
            ext.text = t;
            box->AddItemExt(&ext, nullptr, 0); // the 16-pixel face: six rows fit in 200 pixels
        }
        form->Add(box);
        ui->Add(form);
        form->Reset();
        ui->View(form);
        std::vector<std::string> found = Atlas_CheckLists(form);
        if (height == 200) {
            EXPECT_TRUE(found.empty()) << found[0];
        } else {
            ASSERT_FALSE(found.empty());
            EXPECT_NE(std::string::npos, found[0].find("6 entries chosen by digits")) << found[0];
        }
        ui->Del(form);
    }
}

// A list whose digit marks are in another face than its entries is found; one in
// a single face passes.
TEST_F(AtlasCheck, DigitMarksInAnotherFaceAreFound) {
    for (unsigned short entryFont : {0, 1}) {
        gxForm* form = new gxForm("СОЕДИНЕНИЯ", nullptr);
        gxMenuBox* box = new gxMenuBox(0, 0, 230, 200, 0, GX_MENU_DIGITS | GX_MENU_DIGIT_MARKS);
        box->SetAccelFont(1);
        for (const char* t : {"ИЗМЕНИТЬ ПАРАМЕТРЫ", "PING"}) {
            MENU_ITEM_EXT ext{};
            ext.text = t;
            box->AddItemExt(&ext, nullptr, entryFont);
        }
        form->Add(box);
        ui->Add(form);
        form->Reset();
        std::vector<std::string> found = Atlas_CheckFaces(form);
        if (entryFont == 1) {
            EXPECT_TRUE(found.empty()) << found[0];
        } else {
            ASSERT_EQ(1u, found.size());
            EXPECT_NE(std::string::npos, found[0].find(u8"digit marks in face 1, the entry \"ИЗМЕНИТЬ ПАРАМЕТРЫ\" in face 0"))
                << found[0];
        }
        ui->Del(form);
    }
}

// A question must show the answer Enter takes: two buttons with none focused (the
// form taking Enter unseen) are found; the program's message box passes, with OK or
// with НЕТ lit.
TEST_F(AtlasCheck, QuestionWithoutAVisibleDefaultIsFound) {
    gxForm* form = new gxForm("ВНИМАНИЕ", nullptr);
    form->Add(new gxMultiLine(2, 2, 230, 100, 1, "ОСТАВИТЬ В ЧЕКЕ?"));
    form->Add(new gxButton(10, 150, 100, 50, "НЕТ", nullptr, 27));
    form->Add(new gxButton(120, 150, 100, 50, "ДА", nullptr, 13));
    ui->Add(form);
    form->Reset();
    std::vector<std::string> found = Atlas_CheckDefault(form);
    ASSERT_EQ(1u, found.size());
    EXPECT_NE(std::string::npos, found[0].find("no answer is shown as the one Enter takes")) << found[0];
    ui->Del(form);

    for (unsigned short flags : {MB_OK | MB_CANCEL, MB_OK | MB_CANCEL | MB_YES_NO | MB_DEFAULT_NO}) {
        gxForm* box = Ui_CreateMessageBox(ui, "ВНИМАНИЕ", "ОСТАВИТЬ В ЧЕКЕ?", flags, 0);
        ui->Add(box);
        box->Reset();
        found = Atlas_CheckDefault(box);
        EXPECT_TRUE(found.empty()) << found[0];
        ui->Del(box);
    }
}

// A text with less than 4 pixels a side in its box is recorded as running from
// edge to edge; one with room passes.
TEST_F(AtlasCheck, TextFromEdgeToEdgeIsFound) {
    const int text = 9 * (int)gxUI::GetFontWidth(1); // "ЛОГИН:ИМЯ" in face 1
    for (int room : {6, 8, 20}) {
        gxForm* form = new gxForm("ВХОД", nullptr);
        form->SetColors(0xFFFFFF, 0x1C2434);
        form->Add(new gxStatic(4, 4, (unsigned short)(text + room), 24, "ЛОГИН:ИМЯ", nullptr));
        std::vector<std::string> found = Show(form);
        bool tight = false;
        for (auto& f : found) tight |= f.find("edge to edge") != std::string::npos;
        EXPECT_EQ(room < 8, tight) << room;
    }
}

// A keyboard form is finished by touches alone: the keyboard's Enter walks the
// fields and, on the last, is the form's Enter. A form that Enter does not end and
// no button finishes is found.
TEST_F(AtlasCheck, KeyboardFormIsFinishedByTouchesAlone) {
    for (bool enterEnds : {true, false}) {
        gxForm* form = new gxForm("ВХОД", nullptr);
        gxInput* login = new gxInput(10, 4, 200, 32, 10, 0);
        login->SetName("login");
        gxInput* pass = new gxInput(10, 40, 200, 32, 10, 0);
        pass->SetName("pass");
        form->Add(login);
        form->Add(pass);
        if (enterEnds) form->Add(new gxButton(10, 220, 100, 40, "ВОЙТИ", nullptr, 13));
        Ui_AttachLatinKeyboard(form);
        if (!enterEnds) form->ClearOption(GX_FORM_ENTER);
        ui->Add(form);
        form->Reset();
        int taps = 0;
        std::vector<std::string> found = Atlas_FinishByTouch(ui, form, &taps);
        if (enterEnds) {
            EXPECT_TRUE(found.empty()) << found[0];
            EXPECT_EQ(2, taps); // ↵ on the login, ↵ on the password
        } else {
            ASSERT_EQ(1u, found.size());
            EXPECT_NE(std::string::npos, found[0].find("no button posts Enter")) << found[0];
        }
        ui->Del(form);
    }
}
