// What the order store calls in modules of the application core and the fiscal
// operations that are being built beside it. Each section stands in for the header
// of its module and gives way to an #include of that header once the module is in
// the tree; names and signatures are those the modules publish.
//
// The declarations are weak references so that the program links while a module
// is still missing; nothing in the program reaches the order store before they
// land. The test program of the store gives its own definitions.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "dialogs.h"
#include "message_box.h"

class gxUI;
struct gxEvent;

// ---- from the settings store (settings.h)
mxml_node_t* Settings_GetNode(const char* path) __attribute__((weak));
const char* Settings_GetValue(const char* path, const char* name) __attribute__((weak));
const char* Settings_GetDt() __attribute__((weak));
const char* Settings_GetInfo() __attribute__((weak));
const char* App_CopyDataDir(char* buf, size_t size) __attribute__((weak));

// ---- from the message box and the common dialogs (message_box.h, dialogs.h)
int Ui_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags) __attribute__((weak));
void Ui_WakeScreen() __attribute__((weak));
const char* Sys_DateText(const struct tm* t) __attribute__((weak));
const char* Sys_TimeText(const struct tm* t) __attribute__((weak));

// ---- from the users (current user)
const char* User_GetLogin() __attribute__((weak));

// ---- from the status line
void Status_ShowShiftState(gxUI* ui) __attribute__((weak));

// ---- from the barcode scanner
void BarScan_Clear() __attribute__((weak));
extern "C" int BarScan_ReadEnable(void) __attribute__((weak));
void BarScan_ReadDisable() __attribute__((weak));
int BarScan_TimerCallback(gxEvent* event, intptr_t form) __attribute__((weak));

// ---- from the controller status cache
int Kfn_IsEmulated() __attribute__((weak));
const char* Kfn_GetSerialText() __attribute__((weak));
const char* Kfn_GetInn() __attribute__((weak));
const char* Kfn_GetFnNumber() __attribute__((weak));
const char* Kfn_GetRegNumber() __attribute__((weak));
const char* Kfn_GetFwVersion() __attribute__((weak));

// ---- from the receipt record
struct ReceiptState;
ReceiptState* Receipt_Current() __attribute__((weak));
