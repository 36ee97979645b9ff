// Small services many operations share: the fiscal marker file, the date-time
// text, the low-battery guard's test, the shift time limit, the order registry's
// work state and the status line's text items.
#pragma once

#include <mxml.h>
#include <time.h>

class gxUI;

// Present (a regular file) while a fiscal document operation is under way; it
// survives a crash and the controller start-up examines it. It holds the number
// the document will get in the fiscal storage when that is known (a decimal
// line), so that the start-up can ask the controller whether it registered it.
#define FISCAL_FLAG_FILE "/data/tmp/flag_fiscal"
void Common_SetFiscalFlag(unsigned expectedDocument = 0);
void Common_ClearFiscalFlag();
bool Common_IsFiscalFlag();
// The expected document number the marker holds; 0 when none (or no marker).
unsigned Common_FiscalFlagDocument();

// The terminal's local time now, with the week day and the day of the year
// filled for formats that show them.
void Common_LocalNow(struct tm* out);
// The time (null: now) in the "common/timefmt" format, default "%F %T"; a static
// buffer that the next call overwrites.
const char* Common_DateTimeText(const struct tm* t);

// The low-battery guard's test: the level word is low for a charge level setting
// (the guard itself, Common_ConfirmLowBattery, reads the monitor: battery.h).
bool Common_BatteryTooLow(unsigned short level, int lowChargeLevel);

// -1 when the shift has been open longer than "limithour" + 24 hours and fiscal
// operations are blocked for this user, else 0.
int Common_CheckShiftTimeLimit(gxUI* ui, mxml_node_t* registry);

// Work-state bits: the route sheet's state, read as data from the work folder
// and its registry (the status line's shift item shows it while no shift is
// open; the orders floor reads it too). The work folder is made when it is
// missing; nothing is shown.
#define WORK_REGISTRY_FILE "r.xml"
enum { WORK_NO_DIR = 1, WORK_REGISTRY = 2, WORK_SHIFT_CLOSED = 4 };
int Common_GetWorkState();

// Present from a report package's successful upload until the next route sheet is
// registered: what tells "the report went" from "no route sheet ever came" once the
// registry is gone. It survives the reboot that follows an upload.
#define REPORT_UPLOADED_FILE "/data/app/MAINAPP/data/report.uploaded"
void Common_SetReportUploaded(bool uploaded);
bool Common_IsReportUploaded();

// The status line's items: whether it has the named text item; sets its text
// (and its border: 1 on, 0 off, -1 as it is), nothing without a ui or the item.
// The controller's items (shift state, documents waiting) are the fiscal floor's
// (status_line.h).
bool Status_HasItem(const char* name);
void Status_SetItem(gxUI* ui, const char* name, const char* text, int border);
// The logged-in user's mode letter.
void Status_ShowUser(gxUI* ui);
