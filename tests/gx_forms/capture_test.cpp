// Captures for people: a full form with header, close box and widgets with
// borders and scroll bars, with a child form over it.
#include "../gx_widgets/ui_fixture.h"
#include "form.h"
#include "image.h"
#include "widget.h"

#include <string.h>

#include <vector>

namespace {

// A widget with scroll bars wanted, as list-like controls have.
class ScrollingWidget : public gxWidget {
public:
    ScrollingWidget(short x, short y, unsigned short w, unsigned short h, uint16_t bars) : gxWidget(x, y, w, h) {
        flags |= bars;
    }
};

// A B16 picture (54-byte header, then 0x00RRGGBB pixels) with a colour gradient.
gxImage* gradient(int w, int h) {
    std::vector<unsigned char> data(54 + (size_t)w * h * 4, 0);
    data[10] = 54;
    data[18] = (unsigned char)w;
    data[22] = (unsigned char)h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = (uint32_t)(x * 255 / w) << 16 | (uint32_t)(y * 255 / h) << 8 | 0x60;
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
    child->SetHeaderHeight(38);
    child->SetHeaderFont(0);
    fb->Add(child);
    gxWidget* inner = new gxWidget(10, 10, 150, 50);
    inner->SetBorder(1);
    inner->SetPassiveColor(0xFFFFFF, 0x000000);
    inner->SetPassiveBackImage(gradient(120, 30));
    child->Add(inner);
    child->Reset();
    ASSERT_EQ(child->Draw(fb), 0);
    // The child's widget sits inside the child's client area.
    EXPECT_EQ(pixel(20 + 1 + 10, 212 + 38 + 10), 0xFFFFFFu);

    std::string path = capture("form_with_child");
    ASSERT_FALSE(path.empty());
    printf("form capture: %s\n", path.c_str());
}

} // namespace
