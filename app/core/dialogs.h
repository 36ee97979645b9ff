// Screens and operating-system helpers every subsystem shares.
#pragma once

class gxUI;
class gxForm;

// A form from a template of the resource directory; a template that cannot be
// built is reported to the operator and gives null.
gxForm* Ui_LoadDialog(gxUI* ui, const char* name);
// Lights the screen at the brightness of the system settings.
void Ui_WakeScreen();
void Ui_KeepAwake();
// The terminal-command menu shown when no fiscal controller can be used: 0 reboot,
// 1 the register's service application, 2 the card module's settings, 3 the
// command monitor (only offered withMonitor); -1 when the menu cannot be built.
int Ui_NoFnMenu(gxUI* ui, bool withMonitor);
// Asks (with a UI), logs and reboots the terminal.
int Common_Reboot(gxUI* ui);
// A CP866 diagnostic line in the fiscal library's log (kind 30).
void Sys_LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
