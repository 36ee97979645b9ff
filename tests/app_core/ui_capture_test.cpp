// The program's own templates built from res/ at both screen sizes, drawn with the
// UI description file's colours and status line, and written to
// build/test/app_captures/ for people to look at.
#include <string>

#include "dialogs.h"
#include "form.h"
#include "gxcolor.h"
#include "menu.h"
#include "statusline.h"
#include "vkeyboard.h"
#include "ui_fixture.h"
#include "widget.h"

namespace {

struct Screen {
    int w, h;
};
const Screen kScreens[] = {{240, 320}, {480, 800}};

// The widgets each screen's caller looks up by name.
struct Template {
    const char* file;
    const char* capture;
    std::vector<const char*> names;
};
const Template kTemplates[] = {
    {"parvela_dlg_auth_user.xml", "login", {"login", "pass", "ok", "cancel"}},
    {"common_dlg_qr.xml", "qr", {"qr"}},
    {"common_menu_no_fn.xml", "menu_no_fn", {"reboot", "fn_terminal", "card_module"}},
    {"common_menu_print_mode.xml", "menu_print_mode", {"paper", "electronic"}},
    {"common_dlg_info.xml", "info", {"info"}},
    {"parvela_dlg_registration.xml", "registration", {"ser", "num", "inn", "login", "pass"}},
};

} // namespace

class ResTemplates : public UiTest, public testing::WithParamInterface<Screen> {};

TEST_P(ResTemplates, BuildDrawAndStayInsideTheScreen) {
    const Screen s = GetParam();
    gxUI* ui = StartFromRes(s.w, s.h);
    ASSERT_NE(nullptr, ui);
    gxStatusLine* line = gxUI::GetStatusLine();
    ASSERT_NE(nullptr, line);
    for (const char* item : {"status", "auth", "wait", "batlevel", "netlevel"})
        EXPECT_NE(nullptr, line->GetByName(item)) << item;
    dynamic_cast<gxTextObject*>(line->GetByName("status"))->SetText("2.СМЕНА ОТКРЫТА");
    dynamic_cast<gxTextObject*>(line->GetByName("auth"))->SetText("A");
    dynamic_cast<gxTextObject*>(line->GetByName("wait"))->SetText("3");
    const uint32_t body = gxColor::GetColor(GX_TYPE_FORM, 3);
    EXPECT_EQ(0x1C2434u, body); // from the description file
    // The faces grow with the panel: forms, titles and menus, list entries.
    const int faces[2][3] = {{16, 18, 24}, {24, 28, 32}};
    for (int slot = 0; slot < 3; slot++)
        EXPECT_EQ(faces[s.w == 480][slot], gxUI::GetFontHeight((unsigned short)slot)) << "slot " << slot;
    // The status line's texts have room for their face.
    for (const char* item : {"status", "auth", "wait"})
        EXPECT_GE(line->GetByName(item)->GetHeight(), gxUI::GetFontHeight(0)) << item;

    for (const Template& t : kTemplates) {
        SCOPED_TRACE(t.file);
        gxForm* form = Ui_LoadDialog(ui, t.file);
        ASSERT_NE(nullptr, form);
        ui->Add(form);
        for (const char* name : t.names) {
            gxViewObject* o = form->GetByName(name);
            ASSERT_NE(nullptr, o) << name;
            // Every widget lies inside the form's client area at this size.
            EXPECT_LE(o->GetX() + o->GetWidth(), form->GetClientWidth()) << name;
            EXPECT_LE(o->GetY() + o->GetHeight(), form->GetClientHeight()) << name;
        }
        if (gxMenu* menu = dynamic_cast<gxMenu*>(form)) menu->SelectOnReset(0);
        form->Reset();
        ui->View(form);
        std::string path = Capture(std::string(t.capture) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h));
        EXPECT_FALSE(path.empty());
        ui->Del(form);
    }
}

// On the large panel the login's keyboard opens below everything it would hide: the
// title, both fields and the buttons stay in sight whichever field is typed into.
TEST_F(UiTest, LoginAtTheLargeSizeKeepsTitleFieldsAndButtonsAboveTheKeyboard) {
    gxUI* ui = StartFromRes(480, 800);
    ASSERT_NE(nullptr, ui);
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_auth_user.xml");
    ASSERT_NE(nullptr, form);
    ui->Add(form);
    form->Reset();
    gxVirtualKeyboard* kb = form->GetVirtualKeyboard();
    ASSERT_NE(nullptr, kb);
    kb->SetParent(gxUI::getFB()); // as the modal loop places it
    // Screen rows of a widget of the form.
    auto rows = [&](const char* name) {
        gxWidget* w = dynamic_cast<gxWidget*>(form->GetByName(name));
        EXPECT_NE(nullptr, w) << name;
        gxViewPort wp{};
        if (!w) return std::make_pair(0, 0);
        w->SetViewPort(&wp);
        if (w->GetParent()) w->GetParent()->GetViewPort(&wp);
        return std::make_pair(wp.dy + w->GetY(), wp.dy + w->GetY() + w->GetHeight());
    };
    for (const char* typed : {"login", "pass"}) {
        SCOPED_TRACE(typed);
        kb->Activate(dynamic_cast<gxWidget*>(form->GetByName(typed)));
        kb->UpdateCoordinates();
        EXPECT_EQ(0, kb->GetOptions() & gxVirtualKeyboard::OPT_TOP); // at the bottom, under the title
        gxViewPort kp{};
        kb->SetViewPort(&kp);
        kb->GetParent()->GetViewPort(&kp);
        const int kbTop = kp.dy + kb->GetParent()->GetClientHeight() - kb->GetHeight();
        for (const char* name : {"login", "pass", "ok", "cancel"}) EXPECT_LE(rows(name).second, kbTop) << name;
        kb->Reset();
    }
    ui->Del(form);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResTemplates, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<Screen>& i) {
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });
