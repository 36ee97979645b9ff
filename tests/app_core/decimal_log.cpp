#include "decimal_log.h"

#include "dialogs.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;
}  // namespace

// Stands in for the application's diagnostic log while this test program does
// not link it; weak, so the real function wins once it is part of the library.
__attribute__((weak)) void Sys_LogLine(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.push_back(line);
}

namespace declog {

const std::vector<std::string>& Lines() { return g_lines; }

void Clear() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
}

bool Recording() {
    Clear();
    Sys_LogLine("probe");
    bool seen = g_lines.size() == 1 && g_lines[0] == "probe";
    Clear();
    return seen;
}

}  // namespace declog
