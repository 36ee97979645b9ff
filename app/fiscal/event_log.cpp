// The event log: one line per record, its fields and formats taken from the
// settings section "log", and the number of the next line in the counter file.
#include "event_log.h"

#include "dialogs.h"
#include "kfn.h"
#include "measure_units.h"
#include "receipt_record.h"
#include "settings.h"
#include "shared_services.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

namespace {
// A log name this long or longer is not taken.
const size_t kNameLimit = 489;
const mode_t kFileMode = 0644;
} // namespace

namespace {

// The line under construction: at most EVENTLOG_LINE_MAX characters before the LF.
struct Line {
    char text[EVENTLOG_LINE_MAX + 2];
    size_t len;
    char delimiter;

    size_t Space() const { return EVENTLOG_LINE_MAX - len; }
    void Append(const char* s, size_t n) {
        if (n > Space()) n = Space();
        memcpy(text + len, s, n);
        len += n;
        text[len] = 0;
    }
    void Append(const char* s) { Append(s, strlen(s)); }
    // The delimiter goes before a field only once the line holds something, so
    // fields that give nothing at the start leave no empty columns.
    void Separate() {
        if (len > 0) Append(&delimiter, 1);
    }
};

// A named text field of fixed width, which need not be terminated inside it (the
// record may come from a file).
struct TextField {
    const char* name;
    const char* field;
    size_t size;
};
template <size_t N> TextField Field(const char* name, const char (&field)[N]) {
    static_assert(N < 1026, "field fits");
    return {name, field, N};
}

// The element's own text in CP1251 (at most 255 characters); empty when it has none.
void ElementText(mxml_node_t* node, char* out, size_t size) {
    out[0] = 0;
    mxml_node_t* child = mxmlGetFirstChild(node);
    if (!child) return;
    const char* text = mxmlGetOpaque(child);
    if (!text) text = mxmlGetText(child, nullptr);
    if (text) Xml_Utf8ToCp1251(text, out, size);
}


// The log file's terminal path, or false when nothing is to be logged.
bool LogPath(char* path, size_t size, mxml_node_t** section) {
    mxml_node_t* log = Settings_GetNode("log");
    if (section) *section = log;
    if (!log) return false;
    const char* name = mxmlElementGetAttr(log, "name");
    if (!name || !*name || strlen(name) >= kNameLimit) return false;
    // A name from the settings stays inside the data folder.
    if (!App_IsPlainName(name, 0)) {
        Sys_LogLine("EventLog: log name '%s' refused: not a plain file name", name);
        return false;
    }
    Str_Format(path, size, "%s%s", APP_DATA_DIR, name);
    return true;
}

void PutTime(Line& line, const char* format, const char* fallback, const struct tm* now) {
    if (line.len > EVENTLOG_LINE_MAX - 2) return;
    char out[1024];
    size_t n = strftime(out, sizeof out, *format ? format : fallback, now);
    if (n == 0) out[0] = 0;
    line.Separate();
    line.Append(out, n);
}

void PutText(Line& line, const char* format, const char* value) {
    size_t formatLen = strlen(format);
    if (formatLen + strlen(value) + 2 > line.Space()) return;
    line.Separate();
    if (*format && EventLog_FormatAccepts(format, 's')) {
        char out[EVENTLOG_LINE_MAX + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(out, sizeof out, format, value);
#pragma GCC diagnostic pop
        line.Append(out);
    } else {
        line.Append(value);
    }
}

// Puts the field the template names, when it is one of these; false when none is.
bool PutTextField(Line& line, const char* name, const char* format, std::initializer_list<TextField> fields) {
    for (const TextField& f : fields) {
        if (strcmp(name, f.name) != 0) continue;
        char text[1026];
        size_t n = strnlen(f.field, f.size);
        memcpy(text, f.field, n);
        text[n] = 0;
        PutText(line, format, text);
        return true;
    }
    return false;
}

void PutNumber(Line& line, const char* format, const char* fallback, int value) {
    if (strlen(format) + 13 > line.Space()) return;
    line.Separate();
    char out[EVENTLOG_LINE_MAX + 1];
    const char* used = *format && EventLog_FormatAccepts(format, 'n') ? format : fallback;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(out, sizeof out, used, value);
#pragma GCC diagnostic pop
    line.Append(out);
}

// Fields every template may have; true when the name was one of them.
bool PutCommonField(Line& line, const char* name, const char* format, unsigned counter, const struct tm* now) {
    if (strcmp(name, "string") == 0) {
        line.Separate();
        line.Append(format);
    } else if (strcmp(name, "counter") == 0) {
        PutNumber(line, format, "%u", (int)counter);
    } else if (strcmp(name, "date") == 0) {
        PutTime(line, format, "%d.%m.%y", now);
    } else if (strcmp(name, "time") == 0) {
        PutTime(line, format, "%H:%M", now);
    } else if (strcmp(name, "datetime") == 0) {
        PutTime(line, format, "%H:%M:%S %d.%m.%y", now);
    } else {
        return false;
    }
    return true;
}

// The line counts as logged once it is on the storage: a power loss after it
// must not take it, nor leave half of it.
int WriteLine(int fd, Line& line) {
    line.text[line.len] = '\n';
    ssize_t n = write(fd, line.text, line.len + 1);
    if (n != (ssize_t)(line.len + 1)) return -1;
    return fdatasync(fd) == 0 ? 0 : -1;
}

const char* SaleEvent(const ReceiptState* receipt) {
    if (!receipt) return nullptr;
    if (receipt->kind == RECEIPT_SALE) return "sale";
    if (receipt->kind == RECEIPT_RETURN) return "reverse";
    return nullptr;
}

} // namespace

int EventLog_FormatAccepts(const char* format, char kind) {
    if (!format) return 0;
    int conversions = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && strchr("-+ #0'", *p)) p++;
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9') p++;
        }
        if (!*p) return 0;
        bool right = kind == 's' ? *p == 's' : strchr("diuxX", *p) != nullptr;
        if (!right) return 0;
        conversions++;
    }
    return conversions == 1;
}

int EventLog_Open(const char* event, mxml_node_t** eventNode, char* delimiter, unsigned* counter) {
    *delimiter = ';';
    *eventNode = nullptr;
    *counter = 1;
    // The shift's first line gets number 1.
    if (event && strcmp(event, "openshift") == 0) OsUnlink(EVENTLOG_COUNTER_FILE);
    char path[600];
    mxml_node_t* log = nullptr;
    if (!LogPath(path, sizeof path, &log)) return -1;
    char delim[8] = "";
    Xml_GetAttrCp1251(log, "delimiter", delim, sizeof delim);
    if (delim[0]) *delimiter = delim[0];
    if (event) *eventNode = Xml_FirstChild(log, event);
    int fd = Xml_OpenForAppend(path, kFileMode);
    if (fd < 0) return -1;
    int cfd = OsOpen(EVENTLOG_COUNTER_FILE, O_RDONLY | O_CLOEXEC);
    if (cfd >= 0) {
        char text[16];
        ssize_t n = read(cfd, text, 15);
        close(cfd);
        if (n > 0) {
            text[n] = 0;
            unsigned long v = strtoul(text, nullptr, 10);
            if (v != 0) *counter = (unsigned)v;
        }
    }
    return fd;
}

void EventLog_Close(int fd, unsigned counter) {
    if (fd >= 0) close(fd);
    // Replaced whole: a power loss leaves the old number or the new one, never
    // an empty file that would number the next line 1 again.
    char text[16];
    int n = Str_Format(text, sizeof text, "%u", counter);
    if (n <= 0 || Xml_WriteFileAtomic(EVENTLOG_COUNTER_FILE, text, (size_t)n, kFileMode) != 0)
        Sys_LogLine("EventLog: counter file not written");
}

int EventLog_WriteRecord(int fd, mxml_node_t* templ, char delimiter, unsigned counter, const struct tm* now,
                         unsigned position, const ReceiptState* receipt, const ReceiptItemLine* item,
                         const ReceiptPayment* payment) {
    Line line;
    line.len = 0;
    line.text[0] = 0;
    line.delimiter = delimiter;
    for (mxml_node_t* f = Xml_FirstChild(templ); f; f = Xml_NextSibling(f)) {
        const char* name = mxmlGetElement(f);
        char format[256];
        ElementText(f, format, sizeof format);
        if (PutCommonField(line, name, format, counter, now)) continue;
        if (strcmp(name, "numitem") == 0) {
            PutNumber(line, format, "%u", (int)position);
            continue;
        }
        if (receipt) {
            const ReceiptState& r = *receipt;
            if (strcmp(name, "shiftnum") == 0) { PutNumber(line, format, "%u", r.shift); continue; }
            if (strcmp(name, "numdoc") == 0) { PutNumber(line, format, "%u", r.doc); continue; }
            if (strcmp(name, "numcopy") == 0) { PutNumber(line, format, "%u", r.numcopy); continue; }
            if (PutTextField(line, name, format, {
                    Field("serial", r.serial),
                    Field("opername", r.opername),
                    Field("tablenum", r.tablenum),
                    Field("placenum", r.placenum),
                    Field("account", r.account),
                    Field("comment", r.orderFile),
                    Field("totalsumma", r.topay),
                    Field("charge", r.change),
                    Field("externalid", r.externalid),
                }))
                continue;
        }
        if (payment) {
            const ReceiptPayment& p = *payment;
            if (strcmp(name, "type") == 0) { PutNumber(line, format, "%d", p.fnIndex); continue; }
            if (PutTextField(line, name, format, {
                    Field("summa", p.topay),
                    Field("cash", p.amount),
                    Field("paycomment", p.comment),
                }))
                continue;
        }
        if (item) {
            const ReceiptItemLine& i = *item;
            if (strcmp(name, "status") == 0) { PutNumber(line, format, "%u", i.status); continue; }
            if (strcmp(name, "depnum") == 0) { PutNumber(line, format, "%u", i.depnum); continue; }
            // the line keeps the unit as the order gave it (a code such as "11", or a
            // name); the log names it
            char ed[sizeof i.ed + 1] = {0}, unit[16] = {0};
            memcpy(ed, i.ed, sizeof i.ed);
            Str_Copy(unit, Unit_NameFromCode(ed), sizeof unit);
            PutTextField(line, name, format, {
                Field("depname", i.depname),
                Field("name", i.name),
                Field("code", i.code),
                Field("price", i.price),
                Field("bonus", i.bonus),
                Field("qty", i.qty),
                Field("ed", unit),
                Field("total", i.total),
                Field("desc", i.desc),
            });
        }
        // Any other field, or one whose source was not given, is skipped.
    }
    return WriteLine(fd, line);
}

int EventLog_WriteText(int fd, mxml_node_t* templ, char delimiter, unsigned counter, const struct tm* now,
                       const char* event, const char* text) {
    Line line;
    line.len = 0;
    line.text[0] = 0;
    line.delimiter = delimiter;
    for (mxml_node_t* f = Xml_FirstChild(templ); f; f = Xml_NextSibling(f)) {
        const char* name = mxmlGetElement(f);
        char format[256];
        ElementText(f, format, sizeof format);
        if (PutCommonField(line, name, format, counter, now)) continue;
        if (strcmp(name, "serial") == 0) PutText(line, format, Kfn_GetSerialText());
        // No operator is given with a free text: the event's name stands there.
        else if (strcmp(name, "opername") == 0) PutText(line, format, event ? event : "");
    }
    line.Separate();
    line.Append(text);
    return WriteLine(fd, line);
}

int EventLog_Write(const char* event, const char* record, unsigned position, const ReceiptState* receipt,
                   const ReceiptItemLine* item, const ReceiptPayment* payment) {
    mxml_node_t* eventNode;
    char delimiter;
    unsigned counter;
    int fd = EventLog_Open(event, &eventNode, &delimiter, &counter);
    if (fd < 0) return fd;
    int written = 0;
    mxml_node_t* templ = Xml_FirstChild(eventNode, record);
    if (templ) {
        struct tm now;
        Common_LocalNow(&now);
        EventLog_WriteRecord(fd, templ, delimiter, counter, &now, position, receipt, item, payment);
        counter++;
        written = 1;
    }
    EventLog_Close(fd, counter);
    return written;
}

int EventLog_Text(const char* event, const char* format, ...) {
    mxml_node_t* eventNode;
    char delimiter;
    unsigned counter;
    int fd = EventLog_Open(event, &eventNode, &delimiter, &counter);
    if (fd < 0) return fd;
    int written = 0;
    // Only events the section names are logged.
    if (eventNode) {
        struct tm now;
        Common_LocalNow(&now);
        char text[1024];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format ? format : "", args);
        va_end(args);
        for (char* p = text; *p; p++)
            if (*p == '\r' || *p == '\n') *p = ' ';
        EventLog_WriteText(fd, eventNode, delimiter, counter, &now, event, text);
        counter++;
        written = 1;
    }
    EventLog_Close(fd, counter);
    return written;
}

void EventLog_OpenShift(const ReceiptState* receipt) { EventLog_Write("openshift", "total", 0, receipt, nullptr, nullptr); }

void EventLog_CloseShift(const ReceiptState* receipt) {
    EventLog_Write("closeshift", "total", 0, receipt, nullptr, nullptr);
}

void EventLog_Total(const ReceiptState* receipt) {
    if (const char* event = SaleEvent(receipt)) EventLog_Write(event, "total", 0, receipt, nullptr, nullptr);
}

void EventLog_Cancel(const ReceiptState* receipt) {
    if (const char* event = SaleEvent(receipt)) EventLog_Write(event, "cancel", 0, receipt, nullptr, nullptr);
}

void EventLog_CashBox(const ReceiptState* receipt) {
    if (!receipt) return;
    EventLog_Write(receipt->kind != 0 ? "cashboxout" : "cashboxin", "total", 0, receipt, nullptr, nullptr);
}

void EventLog_Good(unsigned position, const ReceiptState* receipt, const ReceiptItemLine* item) {
    if (const char* event = SaleEvent(receipt)) EventLog_Write(event, "good", position, receipt, item, nullptr);
}

void EventLog_Service(unsigned position, const ReceiptState* receipt, const ReceiptItemLine* item) {
    if (const char* event = SaleEvent(receipt)) EventLog_Write(event, "service", position, receipt, item, nullptr);
}

void EventLog_Payment(unsigned position, const ReceiptState* receipt, const ReceiptPayment* payment) {
    if (const char* event = SaleEvent(receipt))
        EventLog_Write(event, "payment", position, receipt, nullptr, payment);
}

uint32_t EventLog_Mark() {
    char path[600];
    if (!LogPath(path, sizeof path, nullptr)) return 0;
    struct stat st;
    if (OsStat(path, &st) != 0) return 1; // no line yet
    return st.st_size < (off_t)UINT32_MAX ? (uint32_t)st.st_size + 1 : UINT32_MAX;
}

bool EventLog_GrownSince(uint32_t mark) {
    char path[600];
    struct stat st;
    if (mark == 0 || !LogPath(path, sizeof path, nullptr) || OsStat(path, &st) != 0) return false;
    return (uint64_t)st.st_size + 1 > mark;
}

void EventLog_Delete() {
    // Gone for good: a log back after a power loss would go out with the next
    // shift's package again, under numbers that start anew.
    char path[600];
    if (LogPath(path, sizeof path, nullptr) && OsUnlink(path) == 0) Xml_SyncFolderOf(path);
    if (OsUnlink(EVENTLOG_COUNTER_FILE) == 0) Xml_SyncFolderOf(EVENTLOG_COUNTER_FILE);
}
