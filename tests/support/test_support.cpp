/*
 * Gives the test programs blocking helpers for shell commands, whole files, polling and text
 * conversion, plus a way to end the process. The helpers keep no state between calls and report
 * failure through their results, so the calling test decides what fails.
 */
#include "test_support.h"

#include <iconv.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tsupport {

std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string ReadFile(const std::string& hostPath) {
    std::string data;
    FILE* f = fopen(hostPath.c_str(), "rb");
    if (!f) return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

bool WriteFile(const std::string& hostPath, const std::string& data) {
    FILE* f = fopen(hostPath.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closing comes first so the file is closed even after a short write; buffered bytes may reach
    // the disk only here, so a failed close counts too.
    return fclose(f) == 0 && ok;
}

bool WaitUntil(const std::function<bool()>& cond, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond()) return true;
        usleep(10000);
    }
    // A last look after the final sleep: ms = 25 polls at 0, 10 and 20, then here; ms = 0 still
    // checks once.
    return cond();
}

std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    // Unsigned, so a byte from 0x80 up cannot give a negative index; 0x1B becomes "1B".
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// exit_guard.cpp of the test program, when it has one.
extern "C" int tsupport_report_under_way() __attribute__((weak));

void LeaveNow(bool passed) {
    // _exit flushes no stdio buffers and runs no exit handlers, so output is flushed by hand.
    fflush(stdout);
    fflush(stderr);
    // A report under way in another thread ends the program itself, with its
    // status (or exit_guard's watchdog does): it is not cut off here.
    while (tsupport_report_under_way && tsupport_report_under_way()) pause();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(passed ? 0 : 1);
}

std::string ToUtf8(const std::string& text, const char* charset) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == (iconv_t)-1) return std::string();
    std::string in = text, out(text.size() * 4 + 16, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t left = in.size(), room = out.size();
    iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // room is what iconv left unused: two ASCII letters start with 24 and leave 22, so 2 bytes
    // stay.
    out.resize(out.size() - room);
    return out;
}

} // namespace tsupport
