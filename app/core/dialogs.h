// Screens and operating-system helpers every subsystem shares.
#pragma once

#include <semaphore.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "message_box.h"

class gxUI;
class gxForm;
class gxInput;
class gxViewObject;
class gxMenu;
class gxMultiLine;
struct MENU_ITEM_EXT;

// The OS clock record: year, month, day, hour, minute, second, weekday, in the
// order and units OsGetTime fills.
struct LocalTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t weekday;
};
static_assert(sizeof(LocalTime) == 28, "LocalTime is seven 32-bit integers");

// A form from a template of the resource directory; a template that cannot be
// built is reported to the operator and gives null. The screen is woken either way.
gxForm* Ui_LoadDialog(gxUI* ui, const char* name);
// A red OK box with a beep; the raw form state (1 OK or Enter, -1 Escape, 20 key 102).
int Ui_AlarmBox(gxUI* ui, const char* title, const char* text);
// The full-screen "ОШИБКА СЕТИ" box with the detail text.
void Ui_NetworkError(gxUI* ui, const char* detail);
// Shows the template's widget "qr" holding the QR code of text (the part between
// "<QR>" and "</QR>" when the text has the mark; the text is changed in place).
// The form state, or 0 when nothing was shown.
int Ui_ShowQr(gxUI* ui, const char* name, MessageBoxCallback callback, char* text);
// Light modules a QR symbol keeps round it inside its widget.
constexpr int kQrQuietModules = 4;
// Puts the QR code of text on the form's static "qr": black modules on white,
// centred, each module the largest whole number of pixels that leaves the quiet
// zone inside the widget. 1 drawn, 0 no room for it (or no such widget: the form
// shows without it), -1 the text cannot be encoded.
int Ui_SetQrImage(gxForm* form, const char* text);
// The terminal-command menu shown when no fiscal drive answers: 0 reboot, 1 FN
// terminal, 2 card module, 3 command monitor (only offered with the flag); -1
// when its template cannot be built.
int Ui_NoFnMenu(gxUI* ui, bool withMonitor);
// Asks (with a UI), logs and reboots the terminal.
int Common_Reboot(gxUI* ui);
void Sys_BeepAndReboot(int count);

// Amount inputs: the input holds the digits, its radix is the number of decimals.
// The amount is rounded to the radix; 0, or -1 (input unchanged) for a text that is
// no amount or does not fit the input.
int Ui_SetAmount(gxInput* input, const char* amount);
// The input's amount with its point (one static 36-byte buffer).
const char* Ui_GetAmount(gxInput* input);
// The text of the form's input of that name, or "" when the form has none.
const char* Ui_InputText(gxForm* form, const char* name);
// The input's text, "" when it holds none.
const char* Ui_InputText(gxInput* input);
// Adds a line to the log view, dropping its oldest lines until the rest shows
// whole: the view holds (height - 4) / lineHeight lines as it wraps them,
// lineHeight 0 meaning the height of the view's font (8 when it has none).
void Ui_LogAppend(gxMultiLine* view, const char* text, int lineHeight);

// The newest lines of a log that the message box of this title and these flags
// shows whole (the box that reports a log's end is smaller than the log's view).
std::string Ui_LogForMessageBox(gxUI* ui, const char* title, const char* log, unsigned short flags);

// Lights the screen at the brightness of the system settings.
void Ui_WakeScreen();
void Ui_KeepAwake();
// Shows the menu (rows bordered and transparent, the screen lit before every
// showing) until the operator leaves it; each choice goes to chosen. The menu is
// taken off the UI at the end; the caller still owns it.
void Ui_RunMenu(gxUI* ui, gxMenu* menu, void (*chosen)(gxUI* ui, MENU_ITEM_EXT* item, void* data), void* data);
// The status line's network gauge "netlevel", or null.
gxViewObject* Status_GetNetLevel(gxUI* ui);

// Text of an OS error code ("" for codes without one).
const char* Sys_OsErrorText(int code);
// True while the semaphore has not been posted (a successful check consumes the post).
bool Sys_SemNotPosted(sem_t* sem);
// One line of the descriptor without its line end: 1, or 0 at the end of the file.
int Sys_ReadLine(int fd, char* buffer, int size);
// "dd.mm.yyyy" and "hh:mm:ss" of the given time, or of now for null (one static
// 32-byte buffer each).
const char* Sys_DateText(const struct tm* t);
const char* Sys_TimeText(const struct tm* t);
int Sys_SimSlotCount();
void Sys_GetTime(LocalTime* t);
// The carries of Sys_GetTime: seconds, minutes, hours (and weekday), days past 31,
// months; the weekday kept below 7.
void Sys_NormalizeTime(LocalTime* t);
// A CP866 diagnostic line in the fiscal library's log (kind 30).
void Sys_LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A record of the program's own in the fiscal library's log (kind 30): every one
// goes through here. A tap, when set, sees each record on its way there (a test
// reads what was logged without a fiscal-module server); null removes it.
void Sys_LogRecord(const char* data, unsigned int length);
typedef void (*SysLogTap)(const char* data, unsigned int length);
void Sys_SetLogTap(SysLogTap tap);
