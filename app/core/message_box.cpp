#include "message_box.h"

#include "form.h"
#include "gxui.h"
#include "multiline.h"
#include "static.h"
#include "textcut.h"
#include "ui_kit.h"

namespace {

// Captions as the operator knows them: the lone OK is Latin, the OK beside a
// cancel button Cyrillic, and the cancel caption starts with a Latin O.
const char kOkAlone[] = "OK";
const char kOkPaired[] = "ОК";
const char kCancel[] = "O" "ТМЕНА";
const char kYes[] = "ДА";
const char kNo[] = "НЕТ";

const unsigned short kButtonHeight = 60;

gxButton* AddButton(gxForm* form, int x, int y, int w, const char* caption, unsigned char key, const char* name) {
    gxButton* b = new gxButton((short)x, (short)y, (unsigned short)(w > 0 ? w : 0), kButtonHeight, caption, nullptr, key);
    b->SetName(name);
    form->Add(b);
    return b;
}

} // namespace

gxForm* Ui_CreateMessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags,
                            unsigned int timeoutMs) {
    if (!ui) return nullptr;
    int W = (unsigned short)gxUI::GetClientWidth();
    int H = (unsigned short)gxUI::GetClientHeight();
    gxForm* form;
    if (flags & MB_HALF) {
        form = new gxChildForm((unsigned short)(W / 4), (unsigned short)(H / 4), (unsigned short)(W / 2),
                               (unsigned short)(H / 2), title, nullptr);
        W /= 2;
        H /= 2;
    } else {
        form = new gxForm(title, nullptr);
    }
    form->SetOption(GX_FORM_NO_CLOSEBOX);
    if (flags & MB_ALARM) {
        form->SetOption(GX_FORM_FILL);
        form->SetColors(form->GetFrontColor(), 0x800000);
    }

    const int header = form->GetHeaderHeight();
    const bool bare = (flags & (MB_DRAW_ONLY | MB_NO_BUTTONS)) != 0;
    // The buttons sit at the foot of the box and the text takes all the room above
    // them: a taller gap left a long message's last lines hidden.
    const int buttonTop = H - header - kButtonHeight - 8;
    int textHeight = bare ? H - 12 - header : buttonTop - 6;
    // A half-size box may leave no room by the formula: the text then takes what
    // is left above the buttons.
    if (!bare && textHeight <= 0) textHeight = buttonTop - 4;
    if (textHeight < 0) textHeight = 0;
    // Whole letters across, with a margin of GX_TEXT_MARGIN at each side of the
    // longest line: a text run from one edge of the screen to the other reads as cut.
    int viewX = 2, viewWidth = W - 6 > 0 ? W - 6 : 0;
    const int letter = gxUI::GetFontWidth((flags & MB_FONT0) ? 0 : 1);
    if (letter > 0 && viewWidth > 2 * GX_TEXT_MARGIN) {
        const int across = (viewWidth - 2 * GX_TEXT_MARGIN) / letter;
        if (across > 0) {
            viewWidth = across * letter + 2 * GX_TEXT_MARGIN;
            viewX = (W - viewWidth) / 2;
        }
    }
    gxMultiLine* view = new gxMultiLine((short)viewX, 2, (unsigned short)viewWidth, (unsigned short)textHeight, 1, text);
    view->SetName("msg");
    if (flags & MB_FONT0) view->SetFont(0);
    if (flags & MB_JUSTIFY1)
        view->SetJustify(1);
    else if (flags & MB_JUSTIFY2)
        view->SetJustify(2);
    form->Add(view);
    if (bare) return form;

    const bool yesNo = (flags & MB_YES_NO) != 0;
    if ((flags & MB_CANCEL) && (flags & MB_OK)) {
        // A question: Enter presses the focused answer, lit so the operator sees
        // which one it is (the form's own Enter would take OK unseen). The form
        // focuses its first focusable child, so the default goes first.
        form->ClearOption(GX_FORM_ENTER);
        const bool no = (flags & MB_DEFAULT_NO) != 0;
        gxButton* cancel = nullptr;
        if (no) cancel = AddButton(form, W / 16, buttonTop, 6 * W / 16, yesNo ? kNo : kCancel, 27, "cancel");
        gxButton* ok = AddButton(form, 9 * W / 16, buttonTop, 6 * W / 16, yesNo ? kYes : kOkPaired, 13, "ok");
        if (!no) cancel = AddButton(form, W / 16, buttonTop, 6 * W / 16, yesNo ? kNo : kCancel, 27, "cancel");
        ok->SetFocusable(1);
        cancel->SetFocusable(1);
        form->SetFocused(no ? cancel : ok); // also for a caller that never resets the form
    } else if (flags & MB_CANCEL) {
        // A lone cancel button is a wait: keys typed meanwhile wait for the next screen.
        form->SetOption(GX_FORM_WAIT);
        AddButton(form, W / 4, buttonTop, W / 2, yesNo ? kNo : kCancel, 27, "cancel");
    } else if ((flags & MB_OK) || timeoutMs == 0) {
        AddButton(form, W / 4, buttonTop, W / 2, yesNo ? kYes : kOkAlone, 13, "ok");
    }
    return form;
}

gxForm* Ui_CreateMessageForm(gxUI* ui, const char* title, const char* text, unsigned short flags) {
    return Ui_CreateMessageBox(ui, title, text, flags, 0);
}

namespace {
MessageBoxHook g_hook = nullptr;
} // namespace

void Ui_SetMessageBoxHook(MessageBoxHook hook) { g_hook = hook; }

MessageBoxHook Ui_GetMessageBoxHook() { return g_hook; }

int Ui_MessageBoxEx(gxUI* ui, const char* title, const char* text, unsigned short flags, unsigned int timeoutMs,
                    MessageBoxCallback callback) {
    if (g_hook) return g_hook(title, text, flags);
    gxForm* form = Ui_CreateMessageBox(ui, title, text, flags, timeoutMs);
    if (!form) return 0;
    ui->Add(form);
    form->Reset();
    int result;
    if (flags & MB_DRAW_ONLY) {
        ui->View(form);
        result = MB_RESULT_OK;
    } else {
        if (timeoutMs) form->SetTimeOut(timeoutMs);
        // A question (two answers) is answered only once seen; notes, errors and
        // waits take (or leave) the keys typed ahead.
        const bool question = (flags & MB_OK) && (flags & MB_CANCEL) && !(flags & MB_NO_BUTTONS);
        int state = Ui_RunModal(ui, form, callback, question ? (unsigned)UI_RUN_FRESH_KEYS : 0u);
        if (flags & MB_NO_BUTTONS)
            result = state;
        else if (state == UI_STATE_ESCAPE)
            result = MB_RESULT_CANCEL;
        else if (state == UI_STATE_TIMEOUT)
            result = MB_RESULT_TIMEOUT;
        else
            result = MB_RESULT_OK;
    }
    ui->Del(form);
    return result;
}

int Ui_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags) {
    return Ui_MessageBoxEx(ui, title, text, flags, 0, nullptr);
}

int Ui_MessageBoxCb(gxUI* ui, const char* title, const char* text, unsigned short flags,
                    MessageBoxCallback callback) {
    return Ui_MessageBoxEx(ui, title, text, flags, 0, callback);
}
