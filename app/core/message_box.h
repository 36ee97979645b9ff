// The standard modal message box: every message, question and wait note.
#pragma once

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
    MB_NO_BUTTONS = 0x1000,
};

enum { MB_RESULT_OK = 1, MB_RESULT_CANCEL = 2, MB_RESULT_TIMEOUT = 32 };

typedef int (*MessageBoxCallback)(gxEvent*, int);

int Ui_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags);
int Ui_MessageBoxCb(gxUI* ui, const char* title, const char* text, unsigned short flags,
                    MessageBoxCallback callback);
int Ui_MessageBoxEx(gxUI* ui, const char* title, const char* text, unsigned short flags,
                    unsigned int timeoutMs, MessageBoxCallback callback);
gxForm* Ui_CreateMessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags,
                            unsigned int timeoutMs);
gxForm* Ui_CreateMessageForm(gxUI* ui, const char* title, const char* text, unsigned short flags);
