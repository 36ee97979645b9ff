// System properties: a key=value file in the terminal root, shared by every
// process of one terminal (an advisory lock keeps rewrites whole).
#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

Props readProps(FILE* f) {
    Props props;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        size_t n = strcspn(line, "\r\n");
        line[n] = '\0';
        char* eq = strchr(line, '=');
        if (!eq || eq == line) continue;
        *eq = '\0';
        props.emplace_back(line, eq + 1);
    }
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
    flock(fileno(f), LOCK_SH);
    Props props = readProps(f);
    flock(fileno(f), LOCK_UN);
    fclose(f);
    for (auto& kv : props) {
        if (kv.first == key) {
            size_t n = kv.second.size();
            if (n > OS_PROP_VALUE_MAX - 1) n = OS_PROP_VALUE_MAX - 1;
            memcpy(value, kv.second.data(), n);
            value[n] = '\0';
            return (int)n;
        }
    }
    return -1;
}

extern "C" int OsRegSetValue(const char* key, const char* value) {
    if (!key || !*key || !value || strchr(key, '=') || strpbrk(key, "\r\n") || strpbrk(value, "\r\n")) return -1;
    char path[4096];
    if (!propsPath(path, sizeof path)) return -1;
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    flock(fd, LOCK_EX);
    FILE* f = fdopen(fd, "r+");
    if (!f) {
        close(fd);
        return -1;
    }
    Props props = readProps(f);
    bool found = false;
    for (auto& kv : props)
        if (kv.first == key) {
            kv.second = value;
            found = true;
        }
    if (!found) props.emplace_back(key, value);
    std::string text;
    for (auto& kv : props) text += kv.first + "=" + kv.second + "\n";
    int rc = 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size()) rc = -1;
    fflush(f);
    flock(fd, LOCK_UN);
    fclose(f);
    return rc;
}

extern "C" int OsFirmwareGetVersion(char* version, int size) {
    if (!version || size <= 0) return -1;
    char value[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fw.version", value);
    snprintf(version, (size_t)size, "%s", value);
    return (int)strlen(version);
}
