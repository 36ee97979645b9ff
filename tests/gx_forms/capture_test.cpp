// Captures for people: a full form with header, close box and widgets with
// borders and scroll bars, with a child form over it.
#include "ui_fixture.h"
#include "form.h"
#include "image.h"
#include "input.h"
#include "menu.h"
#include "pattern_input.h"
#include "static.h"
#include "widget.h"

#include <string.h>

#include <vector>

namespace {

// A widget with scroll bars wanted, as list-like controls have.
class ScrollingWidget : public gxWidget {
public:
    ScrollingWidget(short x, short y, unsigned short w, unsigned short h, uint16_t bars) : gxWidget(x, y, w, h) {
        // ORed in once the base constructor has run, so the wanted bars join the flags it left
        // instead of replacing them.
        flags |= bars;
    }
};

// A B16 picture (54-byte header, then 0x00RRGGBB pixels) with a colour gradient.
gxImage* gradient(int w, int h) {
    // Zero-filled, so each header byte not set below stays 0. For 80 x 40 pixels the buffer is 54
    // + 80 * 40 * 4 = 12854 bytes.
    std::vector<unsigned char> data(54 + (size_t)w * h * 4, 0);
    data[10] = 54;
    // Width and height are stored in one byte each, so neither may exceed 255; the callers here
    // pass 80 x 40 and 120 x 30.
    data[18] = (unsigned char)w;
    data[22] = (unsigned char)h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Red grows with x and green with y, while blue stays at 0x60. Neither reaches 255:
            // with w = 80 the last column gives 79 * 255 / 80 = 251, and with h = 40 the last row
            // gives 248.
            uint32_t c = (uint32_t)(x * 255 / w) << 16 | (uint32_t)(y * 255 / h) << 8 | 0x60;
            // Pixels start at offset 54, which is not a multiple of 4, so the value is copied
            // bytewise instead of being written through a uint32_t pointer.
            memcpy(&data[54 + ((size_t)y * w + x) * 4], &c, 4);
        }
    return gxImage::CreateFromData(data.data(), (unsigned int)data.size(), "b16");
}

class FormCapture : public UiTest {};

TEST_F(FormCapture, FormWithWidgetsAndAChildForm) {
    startUi();
    clear(0x303030);
    gxForm* form = new gxForm("Main form", gxImage::CreateMemIcon(GX_ICON_NET_LEVEL));
    form->SetOption(GX_FORM_FILL);
    form->SetColors(0xFFFFFF, 0x203060);
    form->SetHeaderColors(0xFFFFFF, 0x3050A0);
    form->SetHeaderFont(0);
    // From here the frame buffer owns the form, which is why the test has no delete for it.
    fb->Add(form);

    gxWidget* bordered = new gxWidget(10, 10, 100, 50);
    bordered->SetBorder(1);
    bordered->SetPassiveColor(0xFFFF00, 0x000000);
    bordered->SetPassiveBackImage(gradient(80, 40));
    form->Add(bordered);

    gxWidget* focusable = new gxWidget(120, 10, 100, 50);
    focusable->SetFocusable(1);
    focusable->SetBorder(1);
    focusable->SetPassiveColor(0x808080, 0x101010);
    focusable->SetActiveColor(0x00FF00, 0x004000);
    form->Add(focusable);

    // Its bottom edge lands at 40 (header) + 70 + 90 = 200 on the screen, which leaves it clear of
    // the child form that starts at row 212.
    ScrollingWidget* list = new ScrollingWidget(10, 70, 210, 90, GX_WF_VSCROLL | GX_WF_HSCROLL);
    list->SetBorder(1);
    list->SetPassiveColor(0xC0C0C0, 0x000020);
    list->SetActiveColor(0xFF8000, 0x000020);
    form->Add(list);
    form->Reset(); // focuses the first focusable widget
    list->SetScrollY(120, 300);
    list->SetScrollX(40, 100);
    ASSERT_EQ(form->Draw(fb), 0);

    gxChildForm* child = new gxChildForm(20, 212, 200, 100, "Child form", nullptr);
    child->SetColors(0xFFFFFF, 0x602020);
    child->SetHeaderColors(0xFFFFFF, 0xA03030);
    // Differs from the default of 40 and moves the child's client area, so the pixel check further
    // down has to add 38 and not 40.
    child->SetHeaderHeight(38);
    child->SetHeaderFont(0);
    fb->Add(child);
    gxWidget* inner = new gxWidget(10, 10, 150, 50);
    inner->SetBorder(1);
    // White is the colour looked for at the border's top-left corner: x = 20 + 1 (frame) + 10 = 31
    // and y = 212 + 38 + 10 = 260.
    inner->SetPassiveColor(0xFFFFFF, 0x000000);
    inner->SetPassiveBackImage(gradient(120, 30));
    child->Add(inner);
    child->Reset();
    // Drawn after the main form into the same frame buffer, so its pixels lie over the form's and
    // one capture shows both.
    ASSERT_EQ(child->Draw(fb), 0);
    // The child's widget sits inside the child's client area.
    EXPECT_EQ(pixel(20 + 1 + 10, 212 + 38 + 10), 0xFFFFFFu);

    std::string path = Capture("form_with_child", "gx_captures");
    // An empty path means that no capture was written, so the test stops before printing it.
    ASSERT_FALSE(path.empty());
    printf("form capture: %s\n", path.c_str());
}

TEST_F(FormCapture, FormWithStaticButtonsAndInputsOfEachKind) {
    Setup setup;
    setup.width = 320;
    setup.height = 480;
    startUi(setup);
    clear(0);
    gxForm* form = new gxForm("ОПЛАТА ЗАКАЗА", nullptr);
    form->SetOption(GX_FORM_FILL);
    form->SetColors(0xFFFFFF, 0x202838);
    form->SetHeaderColors(0xFFFFFF, 0x2050A0);
    form->SetHeaderFont(0);
    fb->Add(form);
    const char* labels[] = {"Сумма:", "Фамилия:", "ПИН-код:", "Телефон:", "Адрес IP:"};
    // Labels and inputs share the rows 8, 48, 88, 128 and 168. A label spans x 4 to 107, which
    // leaves a small gap before the inputs at 110.
    const short inputX = 110, rowH = 40;
    for (int i = 0; i < 5; i++) {
        gxStatic* label = new gxStatic(4, (short)(8 + i * rowH), 104, 30, labels[i], nullptr);
        label->SetFont(0);
        label->SetJustify(GX_JUSTIFY_LEFT);
        label->SetPassiveColor(0xC0E0FF, 0);
        form->Add(label);
    }
    gxInput* amount = new gxInput(inputX, 8, 120, 30, 10, GX_INPUT_NUMERIC);
    amount->SetRadix(2);
    gxInput* name = new gxInput(inputX, 8 + rowH, 190, 30, 20, 0);
    gxInput* pin = new gxInput(inputX, 8 + 2 * rowH, 120, 30, 6, GX_INPUT_NUMERIC | GX_INPUT_HIDDEN);
    gxPatternInput* phone = new gxPatternInput(inputX, 8 + 3 * rowH, 200, 30, GX_INPUT_NUMERIC, "(###)###-##-##");
    gxIPInput* ip = new gxIPInput(inputX, 8 + 4 * rowH, 200, 30, 0);
    // The casts are needed because a braced list in a range-for must hold a single type, and phone
    // and ip are pointers to other classes.
    for (gxInput* in : {amount, name, pin, (gxInput*)phone, (gxInput*)ip}) {
        in->SetFonts(0, 0);
        in->SetBorder(1);
        form->Add(in);
    }
    // The last arguments, 13 here and 27 for the cancel button, are the same codes that forms use
    // for enter and escape.
    gxButton* ok = new gxButton(20, 240, 120, 48, "ОПЛАТИТЬ", nullptr, 13);
    gxButton* cancel = new gxButton(170, 240, 120, 48, "ОТМЕНА", nullptr, 27);
    for (gxButton* b : {ok, cancel}) {
        b->SetFont(0);
        form->Add(b);
    }
    gxStatic* note = new gxStatic(4, 300, 300, 60, "Проверьте сумму", gxImage::CreateMemIcon(GX_ICON_CHECK_ON));
    note->SetFont(0);
    note->SetPassiveColor(0xFFFF80, 0);
    form->Add(note);
    form->Reset();
    amount->SetValue("12345");
    name->SetValue("Иванов");
    pin->SetValue("1234");
    // Ten digits for the ten # places of the pattern: 3 + 3 + 2 + 2.
    phone->SetValue("9161234567");
    ip->SetIPtext("192.168.1.10");
    // The focused input shows its cursor; the cancel button is drawn pressed.
    gxEvent press{};
    press.state = GX_TOUCH_PRESSED;
    // Screen position: frame 1 + button x 170 + 10 = 181, and below it header 40 + button y 240 +
    // 10 = 290. Both lie inside the 120 x 48 button.
    press.x = 1 + 170 + 10;
    press.y = 40 + 240 + 10;
    // Goes straight to the button, past the form's own event handling. Only a press is sent and no
    // release, so the button is still selected when the form is drawn.
    cancel->HandleEvent(&press);
    ASSERT_EQ(cancel->IsSelect(), 1);
    ASSERT_EQ(form->Draw(fb), 0);
    EXPECT_GT(count(0, 0, 320, 40, 0xFFFFFF), 50); // header text
    std::string path = Capture("form_with_inputs", "gx_captures");
    ASSERT_FALSE(path.empty());
    printf("input form capture: %s\n", path.c_str());
}

TEST_F(FormCapture, ListAndGridMenus) {
    const char* captions[] = {"Открыть смену", "Продажа", "Возврат", "X-отчёт", "Z-отчёт", "Настройки"};
    {
        startUi();
        gxMenu* list = new gxMenu("ГЛАВНОЕ МЕНЮ", nullptr, GX_MENU_LIST);
        list->SetOption(GX_MENU_DIGIT_MARKS | GX_MENU_DIGITS | GX_FORM_ESCAPE);
        list->SetHeaderFont(0);
        list->SetRowDelta(16);
        list->SetAccelFont(0);
        for (const char* c : captions) list->AddItem(c, nullptr, 0, 0);
        list->SetItemsBorder(1);
        fb->Add(list);
        list->SelectOnReset(1);
        list->Reset();
        // Wipes the whole buffer first, so the capture holds nothing but what the menu draws.
        clear(0);
        ASSERT_EQ(list->Draw(fb), 0);
        std::string path = Capture("menu_list", "gx_captures");
        ASSERT_FALSE(path.empty());
        printf("list menu capture: %s\n", path.c_str());
        // Ends the first UI by hand so that the second block can start a new one. GoogleTest calls
        // TearDown again after the test body, so it has to work once for each startUi. If an
        // ASSERT above returns early, that later call does the clean-up.
        TearDown();
    }
    {
        startUi();
        gxMenu* grid = new gxMenu("ОПЕРАЦИИ", nullptr, GX_MENU_GRID);
        grid->SetHeaderFont(0);
        grid->SetRowDelta(8);
        // Row height follows the first entry's picture: 40 x 40 and 36 x 36 icons fit it.
        const _GX_TypeMemIcon icons[] = {GX_ICON_CHECK_ON, GX_ICON_CHECK_OFF, GX_ICON_RADIO_ON, GX_ICON_RADIO_OFF,
                                         GX_ICON_CLOSE, GX_ICON_RING, GX_ICON_CHECK_ON};
        const char* texts[] = {"Чек", "Смена", "Отчёт", "Связь", "Выход", "Режим", "Ввод"};
        for (int i = 0; i < 7; i++) grid->AddItem(texts[i], gxImage::CreateMemIcon(icons[i]), 0, 0);
        grid->SetItemsBorder(1);
        fb->Add(grid);
        grid->SelectOnReset(4);
        grid->Reset();
        // Seven entries in three columns make rows of 3, 3 and 1, so the capture also shows a last
        // row that is not full.
        EXPECT_EQ(grid->GetColumns(), 3);
        clear(0);
        ASSERT_EQ(grid->Draw(fb), 0);
        std::string path = Capture("menu_grid", "gx_captures");
        ASSERT_FALSE(path.empty());
        printf("grid menu capture: %s\n", path.c_str());
    }
}

} // namespace
