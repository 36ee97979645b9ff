// The fiscal marker file, the date-time text, the low-battery guard, the shift
// time limit, the registry's work state and the status-line texts.
#include "shared_services.h"

#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include "gxui.h"
#include "statusline.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// ------------------------------------------------------------------ fiscal marker

// Written whole or not at all: a marker cut short between its creation and its
// number would read as one without a number, whose reprint prints the library's
// gathered lines of a receipt the controller may never have registered.
void Common_SetFiscalFlag(unsigned expectedDocument) {
    char line[16] = "";
    int n = expectedDocument ? snprintf(line, sizeof line, "%u\n", expectedDocument) : 0;
    if (Xml_WriteFileAtomic(FISCAL_FLAG_FILE, line, (size_t)n, 0644) != 0) Sys_LogLine("fiscal marker not written");
}

unsigned Common_FiscalFlagDocument() {
    int fd = OsOpen(FISCAL_FLAG_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[16] = "";
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0) return 0;
    line[n] = 0;
    char* end = nullptr;
    unsigned long v = strtoul(line, &end, 10);
    return end != line && (*end == '\n' || *end == 0) && v <= 0xFFFFFFFFul ? (unsigned)v : 0;
}

void Common_ClearFiscalFlag() { OsUnlink(FISCAL_FLAG_FILE); }

bool Common_IsFiscalFlag() {
    struct stat st;
    return OsStat(FISCAL_FLAG_FILE, &st) == 0 && S_ISREG(st.st_mode);
}

// ------------------------------------------------------------------ date and time

void Common_LocalNow(struct tm* out) {
    LocalTime t;
    Sys_GetTime(&t);
    memset(out, 0, sizeof *out);
    out->tm_year = t.year - 1900;
    out->tm_mon = t.month - 1;
    out->tm_mday = t.day;
    out->tm_hour = t.hour;
    out->tm_min = t.minute;
    out->tm_sec = t.second;
    out->tm_isdst = -1;
    struct tm copy = *out;
    if (mktime(&copy) != (time_t)-1) {
        out->tm_wday = copy.tm_wday;
        out->tm_yday = copy.tm_yday;
        out->tm_isdst = copy.tm_isdst;
    }
}

const char* Common_DateTimeText(const struct tm* t) {
    // Read once per process, as the terminal does.
    static char format[32];
    static bool read = false;
    if (!read) {
        read = true;
        Str_Copy(format, "%F %T", sizeof format);
        mxml_node_t* node = Settings_GetNode("common/timefmt");
        mxml_node_t* child = node ? mxmlGetFirstChild(node) : nullptr;
        const char* text = child ? mxmlGetOpaque(child) : nullptr;
        char cp[256] = "";
        if (text) Xml_Utf8ToCp1251(text, cp, sizeof cp);
        if (cp[0] && strlen(cp) < sizeof format) Str_Copy(format, cp, sizeof format);
    }
    struct tm now;
    if (!t) {
        Common_LocalNow(&now);
        t = &now;
    }
    static char out[32];
    if (strftime(out, sizeof out, format, t) == 0) out[0] = 0;
    return out;
}

// ------------------------------------------------------------------ battery

bool Common_BatteryTooLow(unsigned short level, int lowChargeLevel) {
    if (level & 0x2000) return false; // external power
    return (level & 0x1000) != 0 || (int)(signed char)(level & 0xFF) < lowChargeLevel;
}

// ------------------------------------------------------------------ shift time limit

namespace {
// The opening day from the registry's "orderfiles": "open_date" of 10 characters
// as day.month.year, else "open_dt" of 19 as year-month-day. False without one.
bool OpeningDay(mxml_node_t* registry, unsigned* day, unsigned* month, unsigned* year) {
    mxml_node_t* files = registry ? mxmlFindElement(registry, registry, "orderfiles", nullptr, nullptr, MXML_DESCEND)
                                  : nullptr;
    if (!files) return false;
    const char* date = mxmlElementGetAttr(files, "open_date");
    const char* dt = mxmlElementGetAttr(files, "open_dt");
    int n = 0;
    if (date && strlen(date) == 10)
        n = sscanf(date, "%u.%u.%u", day, month, year);
    else if (dt && strlen(dt) == 19)
        n = sscanf(dt, "%u-%u-%u", year, month, day);
    if (n != 3) return false;
    // A date no calendar has is not a usable date.
    return *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31 && *year >= 1970 && *year <= 9999;
}
} // namespace

int Common_CheckShiftTimeLimit(gxUI* ui, mxml_node_t* registry) {
    const char* limit = Settings_GetValue("shift/settings", "limithour");
    if (!limit || !*limit) return 0;
    long limitHours = strtol(limit, nullptr, 10);
    if (limitHours < 0) return 0;
    unsigned day, month, year;
    if (!OpeningDay(registry, &day, &month, &year)) return 0;

    // Real hours from the midnight that began the opening day to now, counted in
    // local calendar time, so a month or year end changes nothing.
    struct tm open;
    memset(&open, 0, sizeof open);
    open.tm_year = (int)year - 1900;
    open.tm_mon = (int)month - 1;
    open.tm_mday = (int)day;
    open.tm_isdst = -1;
    time_t opened = mktime(&open);
    struct tm now;
    Common_LocalNow(&now);
    time_t current = mktime(&now);
    bool exceeded;
    if (opened == (time_t)-1 || current == (time_t)-1) {
        exceeded = false;
    } else if (current < opened) {
        // A clock set back before the opening day never lifts the block.
        exceeded = true;
    } else {
        long long hours = (long long)(current - opened) / 3600;
        exceeded = hours >= limitHours + 24;
    }
    if (!exceeded) return 0;
    if ((User_GetRights() & 0xFF) == 0xFF) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ПРЕВЫШЕН ЛИМИТ ВРЕМЕНИ ОТКРЫТОЙ СМЕНЫ", MB_OK | MB_ALARM);
        return 0;
    }
    Ui_MessageBox(ui, "ОШИБКА", "ПРЕВЫШЕН ЛИМИТ ВРЕМЕНИ ОТКРЫТОЙ СМЕНЫ\n\nФИСКАЛЬНЫЕ ОПЕРАЦИИ ЗАБЛОКИРОВАНЫ",
                  MB_OK | MB_ALARM);
    return -1;
}

// ------------------------------------------------------------------ work state

int Common_GetWorkState() {
    char path[1280];
    if (!App_MakeWorkDir(path, sizeof path)) return WORK_NO_DIR;
    Str_Append(path, "/" WORK_REGISTRY_FILE, sizeof path);
    // The registry is replaced by a rename and never written in place, so it is
    // read whole without the orders' store lock.
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    mxml_node_t* registry = Xml_LoadFd(fd);
    close(fd);
    if (!registry) return 0;
    int state = WORK_REGISTRY;
    mxml_node_t* files = mxmlFindElement(registry, registry, "orderfiles", nullptr, nullptr, MXML_DESCEND);
    const char* s = files ? mxmlElementGetAttr(files, "state") : nullptr;
    if (s && strcmp(s, "close") == 0) state |= WORK_SHIFT_CLOSED;
    mxmlDelete(registry);
    return state;
}

// The marker outlives a power loss either way: made and removed with its folder
// synced, as the next start reads it for the day's state.
void Common_SetReportUploaded(bool uploaded) {
    if (!uploaded) {
        if (OsUnlink(REPORT_UPLOADED_FILE) == 0) Xml_SyncFolderOf(REPORT_UPLOADED_FILE);
        return;
    }
    if (Xml_WriteFileAtomic(REPORT_UPLOADED_FILE, "", 0, 0644) != 0)
        Sys_LogLine("report.uploaded not written (%d)", errno);
}

bool Common_IsReportUploaded() {
    struct stat st;
    return OsStat(REPORT_UPLOADED_FILE, &st) == 0 && S_ISREG(st.st_mode);
}

// ------------------------------------------------------------------ status line

namespace {
gxTextObject* StatusText(const char* name) {
    gxStatusLine* line = gxUI::GetStatusLine();
    gxViewObject* o = line ? line->GetByName(name) : nullptr;
    if (!o || (o->GetType() != GX_TYPE_TEXTOBJECT && o->GetType() != GX_TYPE_CLOCK)) return nullptr;
    return static_cast<gxTextObject*>(o);
}
} // namespace

bool Status_HasItem(const char* name) { return StatusText(name) != nullptr; }

void Status_SetItem(gxUI* ui, const char* name, const char* text, int border) {
    if (!ui) return;
    gxTextObject* item = StatusText(name);
    if (!item) return;
    // The status line pauses, so the UI thread never draws a half-changed item.
    ui->EnableStatusLine(0);
    item->SetText(text);
    if (border >= 0) item->SetBorder(border ? 1 : 0);
    ui->EnableStatusLine(1);
}

void Status_ShowUser(gxUI* ui) {
    char text[2] = {User_GetMode(), 0};
    Status_SetItem(ui, "auth", text, text[0] != 0);
}
