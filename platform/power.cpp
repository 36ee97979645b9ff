// Power events injected by tests and tools, and the power calls, recorded.
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace {

// Takes the first event of the queue file; 0 when it is empty or missing.
// Lines that are not numbers are dropped.
int takeEvent() {
    char path[4096];
    // A root path too long for the buffer counts as no event, just like a queue file that cannot
    // be opened.
    if (!OsHostFile("pm_events", path, sizeof path)) return 0;
    int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    // Held from the read to the rewrite, so two processes polling at once cannot take the same
    // event.
    flock(fd, LOCK_EX);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, (off_t)text.size())) > 0) text.append(buf, (size_t)n);
    int event = 0;
    size_t pos = 0;
    // Stops at the first non-zero number. With "abc", "0", "5", "7" on four lines, the first two
    // are dropped, 5 is returned and "7" stays in the file for the next call.
    while (pos < text.size() && event == 0) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        char* stop = nullptr;
        long v = strtol(line.c_str(), &stop, 10);
        // strtol stops at the first character that is no digit, so "12x" counts as 12. A zero is
        // dropped because 0 means no event to the callers.
        if (stop != line.c_str() && v != 0) event = (int)v;
    }
    // A last line without a newline leaves pos one past the end, where substr would throw.
    if (pos > text.size()) pos = text.size();
    if (pos > 0) {
        std::string rest = text.substr(pos);
        if (ftruncate(fd, 0) == 0 && !rest.empty()) {
            ssize_t w = pwrite(fd, rest.data(), rest.size(), 0);
            (void)w;
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return event;
}

} // namespace

// Polls the queue until an event arrives or the time is up. The queue is read before the timeout
// is checked, so a zero or negative timeout still makes one attempt.
extern "C" int OsPmGetEvent(int timeoutMs) {
    uint32_t start = OsGetTickCount();
    for (;;) {
        int event = takeEvent();
        if (event != 0) return event;
        // Unsigned subtraction gives the right elapsed time even when the tick counter wraps.
        uint32_t waited = OsGetTickCount() - start;
        if (timeoutMs <= 0 || waited >= (uint32_t)timeoutMs) return 0;
        uint32_t left = (uint32_t)timeoutMs - waited;
        OsSleep(left < 50 ? left : 50);
    }
}

extern "C" int OsPmRequest(int request) {
    OsHostLogLine("pm_calls.log", "request %d", request);
    return 0;
}

extern "C" void OsBeep(int tone, int durationMs) { OsHostLogLine("pm_calls.log", "beep %d %d", tone, durationMs); }

extern "C" int OsSysSleepEx(int mode) {
    OsHostLogLine("pm_calls.log", "sleep %d", mode);
    return 0;
}

extern "C" int OsReboot(void) {
    OsHostLogLine("pm_calls.log", "reboot");
    char path[4096];
    if (OsHostFile("reboot_requested", path, sizeof path)) {
        FILE* f = fopen(path, "w");
        if (f) fclose(f);
    }
    // OsRegGetValue leaves the buffer alone when it fails, so an unset property reads as "" and
    // the process ends.
    char how[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("host.reboot", how);
    if (strcmp(how, "return") == 0) return 0;
    // _exit flushes no streams and runs no exit handlers, so buffered output has to go out here.
    fflush(nullptr);
    _exit(0);
}
