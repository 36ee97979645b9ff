// The small screen kit every floor uses: one modal run of a form with named
// results, typed find-and-set of a template's widget by name, and message-box
// shorthands over Ui_MessageBox. CP1251 texts are in xml_helpers.h.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <string>

#include "form.h"
#include "message_box.h"

class gxUI;

// What ended a modal run: the form's state. The toolkit gives OK, Escape, the
// time-out and the close codes; a show callback ends the run with its own
// values, numbered from UI_STATE_KEY (which key each stands for is the
// callback's business), and the scanner callbacks with UI_STATE_SCANNED.
enum UiState {
    UI_STATE_ESCAPE = -1,                   // Escape, the close box, or the run refused
    UI_STATE_OK = 1,                        // Enter or the OK button
    UI_STATE_TIMEOUT = GX_FORM_TIMEOUT,     // the form's time-out passed
    UI_STATE_CLOSE = GX_FORM_CLOSE_CODE,    // the first close control code (+ its index)
    UI_STATE_KEY = 100,                     // a show callback's first own key
    UI_STATE_KEY_2 = 101,
    UI_STATE_KEY_3 = 102,
    UI_STATE_SCANNED = 600,                 // a scanned code is ready
};

// Steps of a modal run besides show, wait and reading the state, done in this
// order: add to the UI, reset, light the screen, (show, wait), take off the UI
// (which deletes the form).
enum UiRunSteps : unsigned {
    UI_RUN_ADD = 0x01,
    UI_RUN_RESET = 0x02,
    UI_RUN_WAKE = 0x04,
    UI_RUN_DELETE = 0x08,
    // A question that must be seen before it is answered (money, the buyer's
    // age): keys the program took in before it was drawn, typed ahead
    // for earlier screens, are dropped, so none of them answers it unseen.
    UI_RUN_FRESH_KEYS = 0x10,
};

// Shows the form modally (with the callback when there is one), waits until the
// run ends and returns the form's state; the steps are the extra ones above.
// UI_STATE_ESCAPE without a UI or form.
int Ui_RunModal(gxUI* ui, gxForm* form, MessageBoxCallback callback = nullptr, unsigned steps = UI_RUN_RESET);
// A tool that draws the program's screens without running them (the screen atlas)
// sets a hook: Ui_RunModal then hands it each form it would show, after its add and
// reset steps, and the hook's answer is the run's state. Null restores the runs.
typedef int (*UiRunHook)(gxUI* ui, gxForm* form);
void Ui_SetRunHook(UiRunHook hook);

// A form owned by the scope that shows it: on every way out it is taken off the
// UI (which deletes it) or, when it never went on, deleted. Close() does that at
// once, for a screen that must be gone before the next one shows.
class UiOwnedForm {
public:
    UiOwnedForm(gxUI* ui, gxForm* form) : ui_(ui), form_(form) {}
    ~UiOwnedForm() { Close(); }
    UiOwnedForm(const UiOwnedForm&) = delete;
    UiOwnedForm& operator=(const UiOwnedForm&) = delete;
    void Close();
    gxForm* get() const { return form_; }
    gxForm* operator->() const { return form_; }
    explicit operator bool() const { return form_ != nullptr; }
    gxUI* ui() const { return ui_; }

private:
    gxUI* ui_;
    gxForm* form_;
};

// Ui_RunModal of an owned form; UI_RUN_DELETE is left to the owner.
int Ui_RunModal(UiOwnedForm& form, MessageBoxCallback callback = nullptr, unsigned steps = UI_RUN_RESET);

// The widget of that name when it is of that kind (its subclasses count), else null.
template <class T> T* Ui_Find(gxForm* form, const char* name) {
    return form && name ? dynamic_cast<T*>(form->GetByName(name)) : nullptr;
}

// Puts the text (null as empty) into the named static, button, multi-line view
// or input, whichever it is; false when the form has no such widget.
bool Ui_SetText(gxForm* form, const char* name, const char* text);
// The same, but only into an input.
bool Ui_SetInput(gxForm* form, const char* name, const char* text);
// The value of a check box or the choice of a radio group.
bool Ui_SetCheck(gxForm* form, const char* name, unsigned value);
bool Ui_SetVisible(gxForm* form, const char* name, bool on);
// The text of the named static, multi-line view or input; "" for anything else.
std::string Ui_GetText(gxForm* form, const char* name);

// Message-box shorthands. Ui_Box shows the box only where there is a UI: 0 without one (the
// test hook does not see it either); background work passes a null UI.
int Ui_Box(gxUI* ui, const char* title, const char* text, unsigned short flags);
// Ui_Box of a printf text cut at 511 bytes.
int Ui_BoxFormat(gxUI* ui, const char* title, unsigned short flags, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int Ui_BoxFormatV(gxUI* ui, const char* title, unsigned short flags, const char* format, va_list args);
// The red "ОШИБКА" box with OK, closing itself after the time-out when there is one.
int Ui_ErrorBox(gxUI* ui, const char* text, unsigned int timeoutMs = 0);
