// System properties: a key=value file in the terminal root, shared by every
// process of one terminal (an advisory lock keeps rewrites whole).
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// Lines are read whole, whatever their length: a cut line's tail would become a
// key of its own.
Props readProps(FILE* f) {
    Props props;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, f)) >= 0) {
        std::string text(line, (size_t)len);
        text.erase(text.find_last_not_of("\r\n") + 1);
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        props.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    free(line);
    return props;
}

bool propsPath(char* out, size_t size) { return OsHostFile("properties", out, size) != nullptr; }

} // namespace

extern "C" int OsRegGetValue(const char* key, char* value) {
    if (!key || !value) return -1;
    char path[4096];
    if (!propsPath(path, sizeof path)) return -1;
    FILE* f = fopen(path, "r");
    if (!f) return -1;
    Props props = readProps(f); // whole: a writer renames a new file over it
    fclose(f);
    for (auto& kv : props) {
        if (kv.first == key) {
            // A value the terminal could not hold (a file edited by hand) is refused,
            // never handed out cut.
            size_t n = kv.second.size();
            if (n > OS_PROP_VALUE_MAX - 1) return -1;
            memcpy(value, kv.second.data(), n);
            value[n] = '\0';
            return (int)n;
        }
    }
    return -1;
}

// The whole set is written into a temporary file and renamed over the old one, so
// a program killed while it sets a value leaves the old set or the new one, never
// a cut file (a cut file would lose the screen's size and the device names with
// it). Writers take turns on a lock file beside it; readers need no lock.
extern "C" int OsRegSetValue(const char* key, const char* value) {
    if (!key || !*key || !value || strchr(key, '=') || strpbrk(key, "\r\n") || strpbrk(value, "\r\n")) return -1;
    if (strlen(value) > OS_PROP_VALUE_MAX - 1) return -1; // longer than the terminal holds
    char path[4096];
    if (!propsPath(path, sizeof path)) return -1;
    const std::string lockPath = std::string(path) + ".lock", tmpPath = std::string(path) + ".new";
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock < 0) return -1;
    flock(lock, LOCK_EX);
    Props props;
    if (FILE* f = fopen(path, "r")) {
        props = readProps(f);
        fclose(f);
    }
    bool found = false;
    for (auto& kv : props)
        if (kv.first == key) {
            kv.second = value;
            found = true;
        }
    if (!found) props.emplace_back(key, value);
    std::string text;
    for (auto& kv : props) text += kv.first + "=" + kv.second + "\n";
    int rc = -1;
    int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size() && fsync(fd) == 0;
        if (close(fd) == 0 && written && rename(tmpPath.c_str(), path) == 0) rc = 0;
        if (rc != 0) unlink(tmpPath.c_str());
    }
    flock(lock, LOCK_UN);
    close(lock);
    return rc;
}

extern "C" int OsFirmwareGetVersion(char* version, int size) {
    if (!version || size <= 0) return -1;
    char value[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fw.version", value);
    snprintf(version, (size_t)size, "%s", value);
    return (int)strlen(version);
}
