// The card module's log card.log: written by the card modules, the QR providers
// and the alcohol registration, switched by the card module's settings.
#include "card_log.h"

#include "dialogs.h"
#include "settings.h"
#include "text_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<bool> g_logOn{false};
} // namespace

void CardModule_SetLogOn(bool on) { g_logOn.store(on, std::memory_order_release); }

void CardModule_Log(int stamp, const char* text, int length) {
    if (g_logOn.load(std::memory_order_acquire)) {
        char path[512];
        App_CopyDataDir(path, sizeof path);
        Str_Append(path, "card.log", sizeof path);
        // Card operations are the shop's business data: readable by the application only.
        int fd = OsOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (stamp) {
                char ts[40];
                time_t now = time(nullptr);
                struct tm tm;
                localtime_r(&now, &tm);
                size_t n = strftime(ts, sizeof ts, "%F %T ", &tm);
                if (write(fd, ts, n) < 0) { /* the entry is dropped */
                }
            }
            if (text && length > 0 && write(fd, text, (size_t)length) < 0) { /* dropped as well */
            }
            close(fd);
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
