/*
 * Sets up and cleans the surroundings that inputs share within one process. Root has to run before
 * anything that relies on the manual clock; ClearPrinter calls it itself.
 */
#include "fuzz_support.h"

#include "terminal_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace fuzz {

namespace {
// Never deleted, so the path still exists when RemoveRoot runs at exit.
std::string* root = nullptr;
void RemoveRoot() { osal::RemoveTerminalRoot(*root); }
} // namespace

const std::string& Root() {
    if (!root) {
        root = new std::string(osal::MakeTerminalRoot("fuzz"));
        atexit(RemoveRoot);
        osal::SetClockMode(osal::ClockMode::Manual, 1000);
    }
    return *root;
}

bool WriteTerminalFile(const char* path, const uint8_t* data, size_t n) {
    int fd = OsOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = n == 0 || write(fd, data, n) == (ssize_t)n;
    // Closing comes first in the condition, so the descriptor is released even after a short
    // write.
    return close(fd) == 0 && ok;
}

void ClearPrinter() {
    std::string dir = Root() + "/.host/printer";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d))
        if (strncmp(e->d_name, "page-", 5) == 0 || strcmp(e->d_name, "calls.log") == 0)
            unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

} // namespace fuzz
