// The standard message box: the flag word's captions (CP1251 bytes), buttons and
// geometry at two screen sizes, and its results driven through the keypad and
// touch FIFOs with the settable clock.
#include <string>
#include <vector>

#include "form.h"
#include "message_box.h"
#include "multiline.h"
#include "static.h"
#include "textcut.h"
#include "ui_fixture.h"

namespace {

const std::string kOkLatin = "\x4F\x4B";
const std::string kOkCyrillic = "\xCE\xCA";
const std::string kCancelCaption = "\x4F\xD2\xCC\xC5\xCD\xC0"; // Latin O, then Cyrillic
const std::string kYes = "\xC4\xC0";
const std::string kNo = "\xCD\xC5\xD2";

enum Buttons { NONE, OK_ALONE, CANCEL_ALONE, PAIR };

struct Box {
    unsigned short flags;
    unsigned timeout;
    Buttons buttons;
    std::string ok, cancel;
    int font;    // of the text view, -1: the toolkit's default
    int justify; // of the text view
};

const Box kBoxes[] = {
    {0, 0, OK_ALONE, kOkLatin, "", -1, 0},
    {1, 0, OK_ALONE, kOkLatin, "", -1, 0},
    {9, 1500, OK_ALONE, kOkLatin, "", -1, 0},
    {0, 3000, NONE, "", "", -1, 0},
    {2, 0, CANCEL_ALONE, "", kCancelCaption, -1, 0},
    {3, 0, PAIR, kOkCyrillic, kCancelCaption, -1, 0},
    {0x0B, 0, PAIR, kOkCyrillic, kCancelCaption, -1, 0},
    {0x43, 0, PAIR, kYes, kNo, -1, 0},
    {0x443, 0, PAIR, kYes, kNo, -1, 0}, // Enter takes НЕТ
    {0x41, 0, OK_ALONE, kYes, "", -1, 0},
    {0x42, 0, CANCEL_ALONE, "", kNo, -1, 0},
    {5, 0, NONE, "", "", -1, 0},
    {6, 0, NONE, "", "", -1, 0},
    {0x1003, 0, NONE, "", "", -1, 0},
    {0x111, 0, OK_ALONE, kOkLatin, "", 0, 1},
    {0x114, 0, NONE, "", "", 0, 1},
    {0x300, 0, OK_ALONE, kOkLatin, "", -1, 1},
    {0x200, 0, OK_ALONE, kOkLatin, "", -1, 2},
};

struct Rect {
    int x, y, w, h;
};
// Expected frames on a full screen without a status line (header 40 high): the
// buttons 8 pixels above the foot, the text all the room above them.
struct Layout {
    int w, h;
    Rect text, bareText, alone, ok, cancel;
};
const Layout kLayouts[] = {
    {240, 320, {2, 2, 234, 206}, {2, 2, 234, 268}, {60, 212, 120, 60}, {135, 212, 90, 60}, {15, 212, 90, 60}},
    {480, 800, {2, 2, 474, 686}, {2, 2, 474, 748}, {120, 692, 240, 60}, {270, 692, 180, 60}, {30, 692, 180, 60}},
};

// The text view: the rows of r, across it whole letters of its face with a margin
// of GX_TEXT_MARGIN at each side, as many as fit in r, centred on the screen.
void ExpectTextFrame(gxMultiLine* o, const Rect& r, int screenWidth) {
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(r.y, o->GetY());
    EXPECT_EQ(r.h, o->GetHeight());
    const int letter = gxUI::GetFontWidth(o->GetFontIndex());
    ASSERT_GT(letter, 0);
    const int across = (r.w - 2 * GX_TEXT_MARGIN) / letter;
    EXPECT_EQ(across * letter + 2 * GX_TEXT_MARGIN, o->GetWidth());
    EXPECT_EQ((screenWidth - o->GetWidth()) / 2, o->GetX());
}

void ExpectFrame(gxViewObject* o, const Rect& r) {
    ASSERT_NE(nullptr, o);
    EXPECT_EQ(r.x, o->GetX());
    EXPECT_EQ(r.y, o->GetY());
    EXPECT_EQ(r.w, o->GetWidth());
    EXPECT_EQ(r.h, o->GetHeight());
}

// Taps the named button of the running box: pressed in the first cycle of the loop,
// released two cycles later, as a finger would.
const char* g_tapTarget = nullptr;
tsupport::InputFeed* g_touch = nullptr;
int g_cycle = 0;
int TapCallback(gxEvent*, intptr_t formAddress) {
    gxForm* form = reinterpret_cast<gxForm*>(formAddress);
    ++g_cycle;
    gxViewObject* b = form->GetByName(g_tapTarget);
    if (!b) return -1;
    int x = form->GetCorrectionX() + form->GetClientX() + b->GetX() + b->GetWidth() / 2;
    int y = form->GetCorrectionY() + form->GetClientY() + b->GetY() + b->GetHeight() / 2;
    if (g_cycle == 1) g_touch->touchDown(x, y);
    if (g_cycle == 3) g_touch->touchUp();
    if (g_cycle > 50) {
        ADD_FAILURE() << "the tap did not end the box";
        return 99;
    }
    return 0;
}

int EndWith100(gxEvent*, intptr_t) { return 100; }

} // namespace

class MessageBoxLayout : public UiTest, public testing::WithParamInterface<Layout> {};

TEST_P(MessageBoxLayout, CaptionsButtonsAndFramesOfEachFlagWord) {
    const Layout L = GetParam();
    gxUI* ui = StartPlain(L.w, L.h);
    for (const Box& b : kBoxes) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << b.flags << std::dec << " time-out " << b.timeout);
        gxForm* form = Ui_CreateMessageBox(ui, "ЗАГОЛОВОК", "Текст", b.flags, b.timeout);
        ASSERT_NE(nullptr, form);
        EXPECT_STREQ("ЗАГОЛОВОК", form->GetHeaderText());
        EXPECT_TRUE(form->IsOption(GX_FORM_NO_CLOSEBOX));
        auto* text = dynamic_cast<gxMultiLine*>(form->GetByName("msg"));
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ("Текст", text->GetValue());
        ExpectTextFrame(text, (b.flags & 0x1004) ? L.bareText : L.text, L.w);
        if (b.font >= 0) {
            EXPECT_EQ(b.font, text->GetFontIndex());
        }
        EXPECT_EQ(b.justify, text->GetJustify());

        auto* ok = dynamic_cast<gxButton*>(form->GetByName("ok"));
        auto* cancel = dynamic_cast<gxButton*>(form->GetByName("cancel"));
        EXPECT_EQ(b.buttons == OK_ALONE || b.buttons == PAIR, ok != nullptr);
        EXPECT_EQ(b.buttons == CANCEL_ALONE || b.buttons == PAIR, cancel != nullptr);
        EXPECT_EQ(1 + (ok ? 1 : 0) + (cancel ? 1 : 0), form->GetCount());
        if (ok) {
            EXPECT_EQ(b.ok, ok->GetText());
            EXPECT_EQ(13, ok->GetKeyCode());
            ExpectFrame(ok, b.buttons == PAIR ? L.ok : L.alone);
        }
        if (cancel) {
            EXPECT_EQ(b.cancel, cancel->GetText());
            EXPECT_EQ(27, cancel->GetKeyCode());
            ExpectFrame(cancel, b.buttons == PAIR ? L.cancel : L.alone);
        }
        if (b.buttons == PAIR) {
            // A question shows the answer Enter takes: the first focusable button is
            // focused at the reset, OK unless the flags say НЕТ. Enter goes to it, not
            // to the form.
            const bool no = (b.flags & MB_DEFAULT_NO) != 0;
            EXPECT_EQ(no ? static_cast<gxViewObject*>(cancel) : ok, form->GetNext(text));
            EXPECT_FALSE(form->IsOption(GX_FORM_ENTER));
            form->Reset();
            EXPECT_EQ(no ? cancel : ok, form->GetFocused());
        } else {
            EXPECT_TRUE(form->IsOption(GX_FORM_ENTER));
        }
        gxForm plain("x", nullptr);
        if (b.flags & 8) {
            EXPECT_TRUE(form->IsOption(GX_FORM_FILL));
            EXPECT_EQ(0x800000u, form->GetBackColor());
        } else {
            EXPECT_EQ(plain.GetBackColor(), form->GetBackColor());
        }
        EXPECT_EQ(plain.GetFrontColor(), form->GetFrontColor());
        delete form;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MessageBoxLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

class MessageBoxRun : public UiTest {};

TEST_F(MessageBoxRun, HalfSizeBoxIsAChildFormOfHalfTheClientArea) {
    gxUI* ui = StartPlain(240, 320);
    gxForm* form = Ui_CreateMessageBox(ui, "T", "x", 0x81, 0);
    ASSERT_NE(nullptr, dynamic_cast<gxChildForm*>(form));
    EXPECT_EQ(60, form->GetCorrectionX());
    EXPECT_EQ(80, form->GetCorrectionY());
    EXPECT_EQ(120, form->GetWidth());
    EXPECT_EQ(160, form->GetHeight());
    ExpectFrame(form->GetByName("ok"), {30, 52, 60, 60}); // W = 120, H = 160
    auto* text = dynamic_cast<gxMultiLine*>(form->GetByName("msg"));
    ASSERT_NE(nullptr, text);
    ExpectTextFrame(text, {2, text->GetY(), 114, text->GetHeight()}, 120);
    EXPECT_LE(text->GetY() + text->GetHeight(), 52); // above the button
    delete form;
}

TEST_F(MessageBoxRun, ResultsThroughKeysTouchesTimeOutsAndCallbacks) {
    gxUI* ui = StartPlain(240, 320);
    g_touch = touch.get();
    enum Action { NOTHING, ENTER, ESCAPE, TAP_OK, TAP_CANCEL, CALLBACK_100, DOWN_ENTER };
    struct Case {
        unsigned short flags;
        unsigned timeout;
        Action action;
        int result;
    } cases[] = {
        {0, 0, ENTER, 1},        {0, 0, TAP_OK, 1},         {3, 0, TAP_CANCEL, 2},  {3, 0, TAP_OK, 1},
        {3, 0, ESCAPE, 2},       {0x43, 0, TAP_CANCEL, 2},  {0x43, 0, ENTER, 1},    {2, 0, TAP_CANCEL, 2},
        {9, 1500, NOTHING, 32},  {0, 3000, NOTHING, 32},    {0, 3000, ENTER, 1},    {0, 3000, ESCAPE, 2},
        {5, 0, NOTHING, 1},      {6, 0, NOTHING, 1},        {0x1000, 0, CALLBACK_100, 100},
        {0x1000, 0, ESCAPE, -1}, {0x1000, 700, NOTHING, 10},
        // Enter takes the lit answer; Down lights the other one; Escape is НЕТ.
        {0x43, 0, DOWN_ENTER, 2}, {0x443, 0, ENTER, 2},     {0x443, 0, DOWN_ENTER, 1}, {0x443, 0, ESCAPE, 2},
        {0x443, 0, TAP_OK, 1},    {3, 0, DOWN_ENTER, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << std::dec << " time-out " << c.timeout
                                        << " action " << c.action);
        MessageBoxCallback cb = nullptr;
        g_cycle = 0;
        switch (c.action) {
        case ENTER: keys->key(kEnter); break;
        case DOWN_ENTER: keys->key(kDown), keys->key(kEnter); break;
        case ESCAPE: keys->key(kCancel); break;
        case TAP_OK: g_tapTarget = "ok", cb = TapCallback; break;
        case TAP_CANCEL: g_tapTarget = "cancel", cb = TapCallback; break;
        case CALLBACK_100: cb = EndWith100; break;
        default: break;
        }
        uint32_t start = OsGetTickCount();
        EXPECT_EQ(c.result, Ui_MessageBoxEx(ui, "T", "text", c.flags, c.timeout, cb));
        uint32_t elapsed = OsGetTickCount() - start;
        if (c.result == 32 || c.result == 10) {
            EXPECT_GE(elapsed, c.timeout);
            EXPECT_LT(elapsed, c.timeout + 300);
        }
        if (c.flags & 4) {
            EXPECT_LT(elapsed, 100u); // drawn and left at once
        }
        EXPECT_EQ(0, gxUI::IsModal());
    }
    // The plain and callback forms are the same box.
    keys->key(kCancel);
    EXPECT_EQ(2, Ui_MessageBox(ui, "T", "text", 3));
    EXPECT_EQ(100, Ui_MessageBoxCb(ui, "T", "text", 0x1000, EndWith100));
    EXPECT_EQ(0, Ui_MessageBox(nullptr, "T", "text", 1));
}

TEST_F(MessageBoxRun, DrawnBoxShowsTitleAndAlarmColours) {
    gxUI* ui = StartPlain(240, 320);
    EXPECT_EQ(1, Ui_MessageBox(ui, "ОШИБКА", "Нет бумаги\nв принтере", 0x0C));
    EXPECT_EQ(0x800000u, pixel(120, 200)); // the alarm body
    Capture("message_box_alarm_240x320");
}
