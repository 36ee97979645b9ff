// Application-core modules not yet in the build, as the terminal runs without
// them: no terminal properties applied, empty payment and tax index tables, no
// event log, and status-line items that are not refreshed. The building issues
// replace this file.
#include "event_log.h"
#include "pay_tables.h"
#include "shift_settings.h"
#include "status_line.h"

int Settings_ApplyTerminal() { return 0; }

int Settings_LoadPaysFn() { return 0; }

int Settings_LoadTaxesFn() { return 0; }

int EventLog_Text(const char*, const char*, ...) { return -1; }

void Status_ShowUser(gxUI*) {}

void Status_ShowWaitCount(gxUI*) {}
