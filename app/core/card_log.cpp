// The card module's log card.log: written by the card modules, the QR providers
// and the alcohol registration, switched by the card module's settings.
#include "card_log.h"

#include "dialogs.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {
std::atomic<bool> g_logOn{false};
} // namespace

void CardModule_SetLogOn(bool on) { g_logOn.store(on, std::memory_order_release); }

void CardModule_Log(int stamp, const char* text, int length) {
    if (g_logOn.load(std::memory_order_acquire)) {
        char path[512];
        App_CopyDataDir(path, sizeof path);
        Str_Append(path, "card.log", sizeof path);
        // One append, synced: the log goes with the shift's package, and a power
        // loss must not take an entry of an operation that went on.
        std::string entry;
        if (stamp) {
            char ts[40];
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            entry.append(ts, strftime(ts, sizeof ts, "%F %T ", &tm));
        }
        if (text && length > 0) entry.append(text, (size_t)length);
        // Card operations are the shop's business data: readable by the application only.
        if (!entry.empty() && Xml_AppendFileSynced(path, entry.data(), entry.size(), 0600) != 0) {
            /* the entry is dropped; the library's log below still has it */
        }
    }
    Sys_LogRecord(text, text && length > 0 ? (unsigned)length : 0u);
}

void CardModule_LogFormat(int stamp, const char* format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0) n = 0;
    if (n >= (int)sizeof text) n = (int)sizeof text - 1;
    CardModule_Log(stamp, text, n);
}
