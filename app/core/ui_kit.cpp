/*
 * Runs a form modally and hands back its state, finds a form's widgets by name to set or read
 * them, and puts up message boxes. Both forms of Ui_RunModal end in the same function, where a
 * hook, shared by all runs, can take the place of showing and waiting. The setters report a
 * missing or unsuitable widget by returning false, so a template may leave one out.
 */
#include "ui_kit.h"

#include "checkbox.h"
#include "dialogs.h"
#include "gxui.h"
#include "input.h"
#include "multiline.h"
#include "static.h"

#include <stdio.h>

namespace {
UiRunHook g_runHook = nullptr;
} // namespace

void Ui_SetRunHook(UiRunHook hook) { g_runHook = hook; }

int Ui_RunModal(gxUI* ui, gxForm* form, MessageBoxCallback callback, unsigned steps) {
    // Leaves before any step, so a form passed without a UI is not deleted here even with
    // UI_RUN_DELETE.
    if (!ui || !form) return UI_STATE_ESCAPE;
    if (steps & UI_RUN_ADD) ui->Add(form);
    if (steps & UI_RUN_RESET) form->Reset();
    if (steps & UI_RUN_WAKE) Ui_WakeScreen();
    // Set before the form is shown; it stays on the form afterwards, as nothing here clears it.
    if (steps & UI_RUN_FRESH_KEYS) form->SetOption(GX_FORM_FRESH_KEYS);
    int state;
    if (g_runHook) {
        // The hook does not get the callback, and the delete step below still follows it.
        state = g_runHook(ui, form);
    } else {
        ui->Show(form, callback);
        ui->WaitEndModal();
        // Read before the delete step, which destroys the form.
        state = form->GetState();
    }
    if (steps & UI_RUN_DELETE) ui->Del(form);
    return state;
}

void UiOwnedForm::Close() {
    gxForm* form = form_;
    // Cleared first, so the destructor finds nothing to do after an explicit Close().
    form_ = nullptr;
    if (!form) return;
    // The UI deletes a form it holds; one it never took stays ours to delete.
    if (!ui_ || ui_->Del(form) < 0) delete form;
}

int Ui_RunModal(UiOwnedForm& form, MessageBoxCallback callback, unsigned steps) {
    // With the delete bit left in, the owner would keep a pointer to a deleted form and Close()
    // would use it again. Steps 0x0B (add, reset, delete) become 0x03.
    return Ui_RunModal(form.ui(), form.get(), callback, steps & ~(unsigned)UI_RUN_DELETE);
}

bool Ui_SetText(gxForm* form, const char* name, const char* text) {
    gxViewObject* o = form && name ? form->GetByName(name) : nullptr;
    if (!text) text = "";
    // A name that was not found leaves o null; every cast then gives null and the chain ends in
    // false.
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
    // The text is copied, so the result outlives the form.
    return v ? v : "";
}

// ---------------------------------------------------------------- message boxes

int Ui_Box(gxUI* ui, const char* title, const char* text, unsigned short flags) {
    return ui ? Ui_MessageBox(ui, title, text, flags) : 0;
}

int Ui_BoxFormatV(gxUI* ui, const char* title, unsigned short flags, const char* format, va_list args) {
    if (!ui) return 0;
    char text[512];
    // A 600-byte result keeps its first 511 bytes and the terminating zero.
    vsnprintf(text, sizeof text, format, args);
    return Ui_MessageBox(ui, title, text, flags);
}

int Ui_BoxFormat(gxUI* ui, const char* title, unsigned short flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = Ui_BoxFormatV(ui, title, flags, format, args);
    va_end(args);
    return result;
}

int Ui_ErrorBox(gxUI* ui, const char* text, unsigned int timeoutMs) {
    return Ui_MessageBoxEx(ui, "ОШИБКА", text, MB_OK | MB_ALARM, timeoutMs, nullptr);
}
