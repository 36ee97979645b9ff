// The modem module's calls, the DHCP stop of a link and dlopen on terminal paths.
// The modem and network calls only answer from ".host/wireless" and record
// themselves; they never reach a device or the host's network.
#include "osal.h"
#include "terminal_root.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// The code ".host/wireless" gives for a function: its "name=code" line, else 0.
int answer(const char* function) {
    char path[4096];
    if (!OsHostFile("wireless", path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[256];
    int code = 0;
    size_t n = strlen(function);
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, function, n) == 0 && line[n] == '=') {
            code = atoi(line + n + 1);
            break;
        }
    }
    fclose(f);
    return code;
}

} // namespace

extern "C" int OsWlCheck(void) {
    int r = answer("OsWlCheck");
    OsHostLogLine("wireless.log", "OsWlCheck -> %d", r);
    return r;
}

extern "C" int OsWlLock(void) {
    int r = answer("OsWlLock");
    OsHostLogLine("wireless.log", "OsWlLock -> %d", r);
    return r;
}

extern "C" void OsWlUnLock(void) { OsHostLogLine("wireless.log", "OsWlUnLock"); }

extern "C" int OsWlSelSim(unsigned char slot) {
    int r = answer("OsWlSelSim");
    OsHostLogLine("wireless.log", "OsWlSelSim %u -> %d", slot, r);
    return r;
}

extern "C" int OsWlInit(const char* pin) {
    int r = answer("OsWlInit");
    // The PIN itself is a secret: only whether one was given is recorded.
    OsHostLogLine("wireless.log", "OsWlInit pin=%s -> %d", pin ? "given" : "none", r);
    return r;
}

extern "C" int OsNetStopDhcp(int link) {
    OsHostLogLine("network.log", "OsNetStopDhcp %d -> 0", link);
    return 0;
}

extern "C" void* OsDlopen(const char* path, int flags) {
    if (!path) return nullptr;
    char mapped[4096];
    if (!OsMapPath(path, mapped, sizeof mapped)) return nullptr;
    // A relative result would make dlopen search the library path: only a file
    // of the root is ever loaded.
    if (mapped[0] != '/') return nullptr;
    return dlopen(mapped, flags);
}
