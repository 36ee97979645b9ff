// Terminal root mapping and the file calls on terminal paths.
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Never destroyed: the fiscal server thread runs for the life of the process and
// may map a path (reopening its line) while the exit handlers run.
std::string& rootCache() {
    static std::string* root = new std::string;
    return *root;
}

// Resolves ".", ".." and repeated slashes of an absolute terminal path into out;
// false when the path climbs above "/". A trailing slash is kept.
bool normalise(const std::string& path, std::string* out) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    std::string r;
    for (const std::string& part : parts) r += "/" + part;
    if (r.empty() || (path.back() == '/' && !parts.empty())) r += "/";
    *out = r;
    return true;
}

bool climbs(const char* path) {
    for (const char* p = path; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// A relative path that climbs with "..", from a working folder inside the root
// (as cashapp's is): its terminal path, so that it cannot leave the root either.
// 1 with *terminal set, 0 when the working folder is not in the root (the path
// stays as it is).
int relativeInRoot(const char* path, std::string* terminal) {
    const char* env = getenv("TERMINAL_ROOT");
    if (env == nullptr || env[0] == '\0') return 0;
    char cwd[4096], real[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || realpath(OsTerminalRoot(), real) == nullptr) return 0;
    size_t n = strlen(real);
    if (strncmp(cwd, real, n) != 0 || (cwd[n] != '\0' && cwd[n] != '/')) return 0;
    *terminal = std::string(cwd + n) + "/" + path;
    return 1;
}

// The host path of a terminal path; false (errno EACCES) when it climbs above "/".
bool mapPath(const char* path, std::string* out) {
    std::string terminal;
    if (path[0] == '/') {
        terminal = path;
    } else if (!climbs(path) || relativeInRoot(path, &terminal) == 0) {
        // Relative to the program's working folder, on the terminal too.
        *out = path;
        return true;
    }
    std::string norm;
    if (!normalise(terminal, &norm)) {
        errno = EACCES;
        return false;
    }
    *out = std::string(OsTerminalRoot()) + norm;
    return true;
}

} // namespace

extern "C" const char* OsTerminalRoot(void) {
    const char* env = getenv("TERMINAL_ROOT");
    if (env == nullptr || env[0] == '\0') {
        fprintf(stderr,
                "TERMINAL_ROOT is not set: the host layer needs the folder that plays the "
                "terminal's root file system and will not touch the host's own /dev, /data or /tmp.\n");
        exit(70);
    }
    // Kept in a string so callers may hold the pointer while the variable changes.
    std::string& cache = rootCache();
    if (cache != env) cache = env;
    while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
    return cache.c_str();
}

extern "C" char* OsMapPath(const char* terminalPath, char* out, size_t size) {
    if (terminalPath == nullptr || out == nullptr || size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::string mapped;
    if (!mapPath(terminalPath, &mapped)) return nullptr;
    if (mapped.size() >= size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(out, mapped.c_str(), mapped.size() + 1);
    return out;
}

std::string OsMapPath(const std::string& terminalPath) {
    std::string mapped;
    return mapPath(terminalPath.c_str(), &mapped) ? mapped : std::string();
}

extern "C" char* OsHostFile(const char* name, char* out, size_t size) {
    int n = snprintf(out, size, "%s/.host/%s", OsTerminalRoot(), name);
    if (n < 0 || (size_t)n >= size) return nullptr;
    return out;
}

extern "C" void OsHostLogLine(const char* name, const char* fmt, ...) {
    char path[4096];
    if (!OsHostFile(name, path, sizeof path)) return;
    char* slash = strrchr(path, '/');
    if (slash) {
        *slash = '\0';
        mkdir(path, 0755);
        *slash = '/';
    }
    FILE* f = fopen(path, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

#define MAPPED(p, buf)                                          \
    char buf[4096];                                             \
    if (OsMapPath(p, buf, sizeof buf) == nullptr) return -1;

extern "C" int OsOpen(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    MAPPED(path, host);
    return open(host, flags, mode);
}

extern "C" FILE* OsFopen(const char* path, const char* mode) {
    char host[4096];
    if (OsMapPath(path, host, sizeof host) == nullptr) return nullptr;
    return fopen(host, mode);
}

extern "C" int OsStat(const char* path, struct stat* st) {
    MAPPED(path, host);
    return stat(host, st);
}
extern "C" int OsLstat(const char* path, struct stat* st) {
    MAPPED(path, host);
    return lstat(host, st);
}
extern "C" int OsAccess(const char* path, int mode) {
    MAPPED(path, host);
    return access(host, mode);
}
extern "C" int OsMkdir(const char* path, mode_t mode) {
    MAPPED(path, host);
    return mkdir(host, mode);
}
extern "C" int OsRmdir(const char* path) {
    MAPPED(path, host);
    return rmdir(host);
}
extern "C" int OsUnlink(const char* path) {
    MAPPED(path, host);
    return unlink(host);
}
extern "C" int OsRename(const char* from, const char* to) {
    MAPPED(from, hostFrom);
    MAPPED(to, hostTo);
    return rename(hostFrom, hostTo);
}
extern "C" int OsChmod(const char* path, mode_t mode) {
    MAPPED(path, host);
    return chmod(host, mode);
}
extern "C" DIR* OsOpendir(const char* path) {
    char host[4096];
    if (OsMapPath(path, host, sizeof host) == nullptr) return nullptr;
    return opendir(host);
}

namespace osal {

std::string MakeTerminalRoot(const char* tag) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/terminal-" + (tag ? tag : "root") + "-XXXXXX";
    std::string root = templ;
    if (mkdtemp(&root[0]) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    static const char* const dirs[] = {"dev",  "dev/block", "dev/graphics", "data", "data/tmp", "data/app",
                                       "tmp",  "mnt",       "sys",          "sys/devices", "sys/devices/platform",
                                       "sys/devices/platform/misc", "sys/devices/platform/misc/tax",
                                       "proc", "etc",       ".host",        ".host/media", ".host/printer",
                                       ".host/apps"};
    for (const char* d : dirs) mkdir((root + "/" + d).c_str(), 0755);
    mkfifo((root + "/dev/keypad").c_str(), 0644);
    mkfifo((root + "/dev/tp").c_str(), 0644);
    FILE* f = fopen((root + "/.host/properties").c_str(), "a");
    if (f) fclose(f);
    // The default screen: 240 x 320, 32 bits per pixel.
    int fb = open((root + "/dev/graphics/fb0").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fb >= 0) {
        if (ftruncate(fb, 240 * 320 * 4) != 0) perror("framebuffer");
        close(fb);
    }
    setenv("TERMINAL_ROOT", root.c_str(), 1);
    return root;
}

void RemoveTerminalRoot(const std::string& root) {
    if (root.empty() || root == "/") return;
    nftw(
        root.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

} // namespace osal
