// The OS crash-report routine: a fatal signal leaves a report in the root before
// the process ends.
#include "osal.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Only calls that are safe inside a signal handler below: no stdio, no heap.
void append(char* out, size_t size, const char* text) {
    size_t n = strlen(out);
    while (*text && n + 1 < size) out[n++] = *text++;
    out[n] = '\0';
}

void appendNumber(char* out, size_t size, int v) {
    char digits[16];
    int k = 0;
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    do {
        digits[k++] = (char)('0' + u % 10);
        u /= 10;
    } while (u && k < 15);
    if (v < 0) digits[k++] = '-';
    char text[17];
    for (int i = 0; i < k; i++) text[i] = digits[k - 1 - i];
    text[k] = '\0';
    append(out, size, text);
}

} // namespace

extern "C" void OsSaveCrashReport(int signo) {
    const char* root = getenv("TERMINAL_ROOT");
    if (root && root[0]) {
        char path[4096] = "";
        append(path, sizeof path, root);
        append(path, sizeof path, "/.host/crash_report");
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[64] = "signal ";
            appendNumber(line, sizeof line, signo);
            append(line, sizeof line, "\n");
            ssize_t w = write(fd, line, strlen(line));
            (void)w;
            void* frames[64];
            int n = backtrace(frames, 64);
            backtrace_symbols_fd(frames, n, fd);
            close(fd);
        }
    }
    // The default action ends the process with the signal, as without a handler.
    signal(signo, SIG_DFL);
    raise(signo);
}
