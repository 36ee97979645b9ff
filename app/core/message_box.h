// The standard modal message box: every message, question and wait note.
#pragma once

#include <stdint.h>

class gxUI;
class gxForm;
struct gxEvent;

enum MessageBoxFlags : unsigned short {
    MB_OK = 0x0001,
    MB_CANCEL = 0x0002,
    MB_DRAW_ONLY = 0x0004, // drawn once, the call returns at once
    MB_ALARM = 0x0008,
    MB_FONT0 = 0x0010,
    MB_YES_NO = 0x0040,
    MB_HALF = 0x0080,
    MB_JUSTIFY1 = 0x0100,
    MB_JUSTIFY2 = 0x0200,
    // With OK and cancel: Enter takes the cancel answer (НЕТ), the one a question
    // about keeping something refused wants by default.
    MB_DEFAULT_NO = 0x0400,
    MB_NO_BUTTONS = 0x1000,
};

enum { MB_RESULT_OK = 1, MB_RESULT_CANCEL = 2, MB_RESULT_TIMEOUT = 32 };

// The modal-loop callback (the toolkit's show callback): the cycle's event and
// the form's address, pointer-sized as the toolkit passes it.
typedef int (*MessageBoxCallback)(gxEvent*, intptr_t);

// Results: 1 OK, 2 cancel (state -1), 32 time-out, 1 at once with MB_DRAW_ONLY,
// the raw form state with MB_NO_BUTTONS; 0 when there is no UI.
int Ui_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags);
int Ui_MessageBoxCb(gxUI* ui, const char* title, const char* text, unsigned short flags,
                    MessageBoxCallback callback);
int Ui_MessageBoxEx(gxUI* ui, const char* title, const char* text, unsigned short flags,
                    unsigned int timeoutMs, MessageBoxCallback callback);
// The message form alone (text view "msg", buttons "ok" and "cancel"), not yet
// added to the UI; the time-out only decides whether a lone OK button is added.
// With both buttons the one Enter takes is focused and lit (OK, or cancel with
// MB_DEFAULT_NO); Up and Down move it to the other; Escape is always cancel.
gxForm* Ui_CreateMessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags,
                            unsigned int timeoutMs);
// Tests: every box goes to the hook (its result is the box's) instead of the screen.
typedef int (*MessageBoxHook)(const char* title, const char* text, unsigned short flags);
void Ui_SetMessageBoxHook(MessageBoxHook hook);
// The hook set, or null (then the screen is real).
MessageBoxHook Ui_GetMessageBoxHook();

gxForm* Ui_CreateMessageForm(gxUI* ui, const char* title, const char* text, unsigned short flags);
