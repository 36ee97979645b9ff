// The screen kit: one modal run (its steps and the state it returns), the typed
// setters over every widget kind, and the message-box shorthands (through the
// message-box hook, so no screen is needed for them).
#include <string>

#include "checkbox.h"
#include "form.h"
#include "input.h"
#include "message_box.h"
#include "multiline.h"
#include "pattern_input.h"
#include "static.h"
#include "ui_fixture.h"
#include "ui_kit.h"

namespace {

intptr_t g_seenForm = 0;
int g_endWith = 0;
// Ends the run at once with g_endWith, noting which form it ran for.
int EndAtOnce(gxEvent*, intptr_t form) {
    g_seenForm = form;
    return g_endWith;
}

struct HookCall {
    int calls = 0;
    std::string title, text;
    unsigned short flags = 0;
} g_hook;
int RecordBox(const char* title, const char* text, unsigned short flags) {
    g_hook.calls++;
    g_hook.title = title ? title : "";
    g_hook.text = text ? text : "";
    g_hook.flags = flags;
    return 7;
}

class UiKit : public UiTest {
protected:
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        UiTest::TearDown();
    }
};

TEST_F(UiKit, ModalRunDoesTheAskedStepsAndReturnsTheEndingState) {
    gxUI* ui = StartPlain();
    gxForm* form = new gxForm("T", nullptr);
    form->SetName("kitform");
    gxInput* input = new gxInput(2, 2, 100, 30, 10, 0);
    input->SetName("in");
    form->Add(input);

    struct Case {
        unsigned steps;
        int endWith; // what the callback ends with; 0: Escape from the keypad
        int state;
        bool added;   // on the UI after the run
        bool emptied; // the input cleared by the reset
    } cases[] = {
        {UI_RUN_ADD, UI_STATE_SCANNED, 600, true, false},
        {UI_RUN_RESET, UI_STATE_KEY, 100, true, true},
        {UI_RUN_WAKE, UI_STATE_OK, 1, true, false},
        {UI_RUN_RESET | UI_RUN_DELETE, 0, -1, false, true}, // the UI deletes the form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "steps 0x" << std::hex << c.steps);
        input->SetValue("123");
        g_seenForm = 0;
        g_endWith = c.endWith;
        if (!c.endWith) keys->key(kCancel);
        int state = Ui_RunModal(ui, form, c.endWith ? EndAtOnce : nullptr, c.steps);
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.endWith ? reinterpret_cast<intptr_t>(form) : 0, g_seenForm);
        EXPECT_EQ(c.added, fb->GetByName("kitform") != nullptr);
        if (c.added) {
            EXPECT_STREQ(c.emptied ? "" : "123", input->GetValue());
        }
    }
    form = new gxForm("T", nullptr);
    g_endWith = UI_STATE_KEY_3;
    EXPECT_EQ(102, Ui_RunModal(ui, form, EndAtOnce, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_DELETE));
    gxForm spare("T", nullptr);
    EXPECT_EQ(UI_STATE_ESCAPE, Ui_RunModal(nullptr, &spare));
    EXPECT_EQ(UI_STATE_ESCAPE, Ui_RunModal(ui, nullptr));
}

TEST_F(UiKit, SettersFindTheNamedWidgetOfTheirKind) {
    StartPlain(); // widgets measure their texts with the manager's fonts
    gxForm form("T", nullptr);
    auto add = [&](gxWidget* w, const char* name) {
        w->SetName(name);
        form.Add(w);
        return w;
    };
    auto* st = static_cast<gxStatic*>(add(new gxStatic(0, 0, 50, 20, "old", nullptr), "st"));
    auto* bt = static_cast<gxButton*>(add(new gxButton(0, 20, 50, 20, "old", nullptr, 13), "bt"));
    auto* ml = static_cast<gxMultiLine*>(add(new gxMultiLine(0, 40, 50, 40, 1, "old"), "ml"));
    auto* in = static_cast<gxInput*>(add(new gxInput(0, 80, 50, 20, 20, 0), "in"));
    auto* pi = static_cast<gxPatternInput*>(add(new gxPatternInput(0, 100, 50, 20, 0, "99.99"), "pi"));
    auto* cb = static_cast<gxCheckBox*>(add(new gxCheckBox(0, 120, 50, 20), "cb"));

    EXPECT_TRUE(Ui_SetText(&form, "st", "static"));
    EXPECT_TRUE(Ui_SetText(&form, "bt", "button"));
    EXPECT_TRUE(Ui_SetText(&form, "ml", "lines"));
    EXPECT_TRUE(Ui_SetText(&form, "in", "42"));
    EXPECT_STREQ("static", st->GetText());
    EXPECT_STREQ("button", bt->GetText());
    EXPECT_STREQ("lines", ml->GetValue());
    EXPECT_STREQ("42", in->GetValue());
    EXPECT_EQ("static", Ui_GetText(&form, "st"));
    EXPECT_EQ("lines", Ui_GetText(&form, "ml"));
    EXPECT_EQ("42", Ui_GetText(&form, "in"));
    EXPECT_EQ("", Ui_GetText(&form, "cb"));
    EXPECT_EQ("", Ui_GetText(&form, "nothing"));

    // A null text empties (a bare static would keep its old text).
    EXPECT_TRUE(Ui_SetText(&form, "st", nullptr));
    EXPECT_STREQ("", st->GetText());

    // Inputs only: a pattern input is an input, a static is not.
    EXPECT_TRUE(Ui_SetInput(&form, "in", "7"));
    EXPECT_STREQ("7", in->GetValue());
    EXPECT_TRUE(Ui_SetInput(&form, "pi", "1234"));
    EXPECT_EQ(pi, Ui_Find<gxInput>(&form, "pi"));
    EXPECT_FALSE(Ui_SetInput(&form, "bt", "x"));
    EXPECT_STREQ("button", bt->GetText());

    cb->AddItem("a", nullptr);
    cb->AddItem("b", nullptr);
    EXPECT_TRUE(Ui_SetCheck(&form, "cb", 2));
    EXPECT_EQ(2u, cb->GetSelected());
    EXPECT_FALSE(Ui_SetCheck(&form, "in", 1));

    EXPECT_TRUE(Ui_SetVisible(&form, "ml", false));
    EXPECT_FALSE(ml->IsVisible());
    EXPECT_TRUE(Ui_SetVisible(&form, "ml", true));
    EXPECT_TRUE(ml->IsVisible());

    // Missing widgets, names and forms are refused, never dereferenced.
    for (const char* name : {"nothing", (const char*)nullptr}) {
        EXPECT_FALSE(Ui_SetText(&form, name, "x"));
        EXPECT_FALSE(Ui_SetInput(&form, name, "x"));
        EXPECT_FALSE(Ui_SetCheck(&form, name, 1));
        EXPECT_FALSE(Ui_SetVisible(&form, name, true));
    }
    EXPECT_FALSE(Ui_SetText(nullptr, "st", "x"));
    EXPECT_EQ(nullptr, Ui_Find<gxStatic>(nullptr, "st"));
}

TEST_F(UiKit, BoxShorthandsShowOnlyWithAUiAndKeepTheirFlags) {
    gxUI* ui = StartPlain();
    Ui_SetMessageBoxHook(RecordBox);

    // Without a UI nothing is shown, not even to the hook.
    g_hook = {};
    EXPECT_EQ(0, Ui_Box(nullptr, "T", "x", MB_OK));
    EXPECT_EQ(0, Ui_BoxFormat(nullptr, "T", MB_OK, "%d", 1));
    EXPECT_EQ(0, g_hook.calls);

    EXPECT_EQ(7, Ui_Box(ui, "ВНИМАНИЕ", "текст", MB_OK | MB_CANCEL));
    EXPECT_EQ("ВНИМАНИЕ", g_hook.title);
    EXPECT_EQ("текст", g_hook.text);
    EXPECT_EQ(MB_OK | MB_CANCEL, g_hook.flags);

    EXPECT_EQ(7, Ui_BoxFormat(ui, "T", MB_DRAW_ONLY, "МЛ %s №%d", "A1", 12));
    EXPECT_EQ("МЛ A1 №12", g_hook.text);
    EXPECT_EQ(MB_DRAW_ONLY, g_hook.flags);
    std::string longText(700, 'z');
    Ui_BoxFormat(ui, "T", MB_OK, "%s", longText.c_str());
    EXPECT_EQ(511u, g_hook.text.size());

    EXPECT_EQ(7, Ui_ErrorBox(ui, "СБОЙ"));
    EXPECT_EQ("ОШИБКА", g_hook.title);
    EXPECT_EQ("СБОЙ", g_hook.text);
    EXPECT_EQ(MB_OK | MB_ALARM, g_hook.flags);
    EXPECT_EQ(4, g_hook.calls);
}

} // namespace
