// End to end: keys and touches written into the terminal root's input FIFOs reach
// forms, inputs, buttons and menus through the UI manager's modal loop (direct
// mode, manual clock), and the run ends with the state each of them gives.
#include "ui_fixture.h"
#include "form.h"
#include "input.h"
#include "menu.h"
#include "static.h"


namespace {

using namespace tsupport::keys;

class Modal : public UiTest {
protected:
    void start() {
        MakeRoot();
        ASSERT_NE(gxUI::Init(GX_UI_DIRECT), nullptr);
        ASSERT_NE(fb(), nullptr);
    }
};

TEST_F(Modal, MenuChosenWithKeysFromTheKeypad) {
    start();
    gxMenu* menu = new gxMenu("Menu", nullptr, GX_MENU_LIST);
    menu->SetOption(0x600E);
    for (const char* t : {"One", "Two", "Three", "Four"}) menu->AddItem(t, nullptr, 0, 0);
    gxUI::GetUI()->Add(menu);
    menu->Reset();
    keys->key(kDown);
    keys->key(kDown);
    keys->key(kEnter);
    gxUI::GetUI()->Show(menu);
    EXPECT_EQ(menu->GetState(), 1);
    EXPECT_EQ(menu->GetSelected(), 3);
    // Shown again without Reset: the selection stays; Cancel ends with -1.
    keys->key(kCancel);
    gxUI::GetUI()->Show(menu);
    EXPECT_EQ(menu->GetState(), -1);
    EXPECT_EQ(menu->GetSelected(), 3);
    EXPECT_EQ(gxUI::GetUI()->Del(menu), 0);
}

TEST_F(Modal, AmountTypedIntoAnInputThenEnter) {
    start();
    gxForm* form = new gxForm("Amount", nullptr);
    gxInput* amount = new gxInput(10, 10, 200, 40, 10, GX_INPUT_NUMERIC);
    amount->SetRadix(2);
    form->Add(amount);
    gxUI::GetUI()->Add(form);
    form->Reset();
    for (int k : {kKey1, kKey2, kHome, kKey5, kKey0, kEnter}) keys->key((uint16_t)k);
    gxUI::GetUI()->Show(form);
    EXPECT_EQ(form->GetState(), 1);
    EXPECT_STREQ(amount->GetValue(), "1250");
}

TEST_F(Modal, TimeOutEndsTheRunWith10) {
    start();
    gxForm* form = new gxForm();
    form->SetTimeOut(1500);
    gxUI::GetUI()->Add(form);
    form->Reset();
    gxUI::GetUI()->Show(form); // the loop's sleeps move the manual clock on
    EXPECT_EQ(form->GetState(), 10);
}

// The show callback plays the finger: down on the button in one cycle, up later.
tsupport::InputFeed* finger = nullptr;
int cycle = 0;
int fingerOnButton(gxEvent*, intptr_t) {
    cycle++;
    if (cycle == 2) finger->touchDown(60, 80);
    if (cycle == 4) finger->touchUp();
    return cycle > 50 ? 100 : 0; // a safety end that the test would notice
}

TEST_F(Modal, ButtonPressedAndReleasedByTouch) {
    start();
    gxForm* form = new gxForm();
    form->SetOption(GX_FORM_NO_FRAME);
    gxButton* ok = new gxButton(20, 40, 120, 80, "OK", nullptr, 13);
    form->Add(ok);
    gxUI::GetUI()->Add(form);
    form->Reset();
    finger = touch.get();
    cycle = 0;
    gxUI::GetUI()->Show(form, fingerOnButton);
    EXPECT_EQ(form->GetState(), 1);
    EXPECT_LT(cycle, 50);
}

// A swipe as a finger makes it: it creeps a few pixels per cycle (the loop sets
// "moved") and then flicks up (the loop adds "up"), so the menu sees both bits.
struct Swipe {
    int cycle = 0;
    bool sawMovedAndUp = false;
} swipe;
int fingerSwipesUp(gxEvent* e, intptr_t) {
    osal::AdvanceClock(60); // held touches keep the loop busy: time moves with the finger
    swipe.cycle++;
    if ((e->gesture & (GX_GESTURE_MOVED | GX_GESTURE_UP)) == (GX_GESTURE_MOVED | GX_GESTURE_UP))
        swipe.sawMovedAndUp = true;
    static const int path[] = {250, 243, 236, 229, 190, 150, 110};
    const int step = swipe.cycle - 2;
    if (step == 0) finger->touchDown(100, path[0]);
    if (step > 0 && step < 7) finger->touchMove(100, path[step]);
    if (step == 7) finger->touchUp();
    return swipe.cycle > 40 ? 100 : 0;
}

TEST_F(Modal, MenuScrollsOnASwipeThatCreptFirst) {
    start();
    gxMenu* menu = new gxMenu("Menu", nullptr, GX_MENU_LIST);
    for (int i = 0; i < 30; i++) menu->AddItem("Entry", nullptr, 0, 0);
    gxUI::GetUI()->Add(menu);
    menu->Reset();
    ASSERT_GT(menu->GetScrollRange(), 0);
    finger = touch.get();
    swipe = Swipe();
    gxUI::GetUI()->Show(menu, fingerSwipesUp);
    EXPECT_EQ(menu->GetState(), 100); // neither chosen nor cancelled
    EXPECT_TRUE(swipe.sawMovedAndUp);
    EXPECT_GT(menu->GetScrollPos(), 0);
}

} // namespace
