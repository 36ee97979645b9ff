// Application-core functions this module calls whose implementations are not on
// this branch yet (settings store, common dialogs and OS helpers, message box).
//
// PENDING MERGE: the references are weak so that the program links before those
// modules arrive; nothing calls them until the start-up sequence does. Once the
// settings store and the common helpers are merged, this header goes and its
// users include "settings.h" and "dialogs.h" instead.
#pragma once

#include "dialogs.h"
#include "message_box.h"

__attribute__((weak)) const char* Settings_GetValue(const char* path, const char* name);
__attribute__((weak)) int Sys_SimSlotCount();
__attribute__((weak)) const char* Sys_OsErrorText(int code);

__attribute__((weak)) int Ui_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags);
__attribute__((weak)) gxForm* Ui_LoadDialog(gxUI* ui, const char* name);
__attribute__((weak)) void Ui_WakeScreen();
__attribute__((weak)) void Sys_LogLine(const char* format, ...);
