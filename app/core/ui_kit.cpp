#include "ui_kit.h"

#include "checkbox.h"
#include "dialogs.h"
#include "gxui.h"
#include "input.h"
#include "multiline.h"
#include "static.h"

int Ui_RunModal(gxUI* ui, gxForm* form, MessageBoxCallback callback, unsigned steps) {
    if (!ui || !form) return UI_STATE_ESCAPE;
    if (steps & UI_RUN_ADD) ui->Add(form);
    if (steps & UI_RUN_RESET) form->Reset();
    if (steps & UI_RUN_WAKE) Ui_WakeScreen();
    ui->Show(form, callback);
    ui->WaitEndModal();
    int state = form->GetState();
    if (steps & UI_RUN_DELETE) ui->Del(form);
    return state;
}

bool Ui_SetText(gxForm* form, const char* name, const char* text) {
    gxViewObject* o = form && name ? form->GetByName(name) : nullptr;
    if (!text) text = "";
    if (auto* s = dynamic_cast<gxStatic*>(o))
        s->SetText(text);
    else if (auto* b = dynamic_cast<gxButton*>(o))
        b->SetText(text);
    else if (auto* m = dynamic_cast<gxMultiLine*>(o))
        m->SetValue(text);
    else if (auto* i = dynamic_cast<gxInput*>(o))
        i->SetValue(text);
    else
        return false;
    return true;
}

bool Ui_SetInput(gxForm* form, const char* name, const char* text) {
    gxInput* input = Ui_Find<gxInput>(form, name);
    if (input) input->SetValue(text ? text : "");
    return input != nullptr;
}

bool Ui_SetCheck(gxForm* form, const char* name, unsigned value) {
    gxBox* box = Ui_Find<gxBox>(form, name);
    if (box) box->SetValue(value);
    return box != nullptr;
}

bool Ui_SetVisible(gxForm* form, const char* name, bool on) {
    gxWidget* widget = Ui_Find<gxWidget>(form, name);
    if (widget) widget->SetVisible(on ? 1 : 0);
    return widget != nullptr;
}

std::string Ui_GetText(gxForm* form, const char* name) {
    gxViewObject* o = form && name ? form->GetByName(name) : nullptr;
    const char* v = nullptr;
    if (auto* s = dynamic_cast<gxStatic*>(o))
        v = s->GetText();
    else if (auto* m = dynamic_cast<gxMultiLine*>(o))
        v = m->GetValue();
    else if (auto* i = dynamic_cast<gxInput*>(o))
        v = i->GetValue();
    return v ? v : "";
}
