// The OS installer, as a recorder: the product's install, uninstall and firmware
// calls are logged and answered, the files handed over are kept aside, nothing runs.
#include "osal.h"
#include "terminal_root.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The answer the test set for this word, else 0.
int ResultFor(const char* word) {
    char path[4096];
    if (!word || !word[0] || !OsHostFile("installer_results", path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[512];
    int result = 0;
    while (fgets(line, sizeof line, f)) {
        char key[400];
        int code = 0;
        if (sscanf(line, "%399s %d", key, &code) == 2 && strcmp(key, word) == 0) {
            result = code;
            break;
        }
    }
    fclose(f);
    return result;
}

// Copies the terminal file to .host/installed/<base name>; false when it is not there.
bool KeepAside(const char* terminalPath) {
    FILE* in = OsFopen(terminalPath, "rb");
    if (!in) return false;
    char dir[4096], out[4096];
    if (OsHostFile("installed", dir, sizeof dir)) {
        mkdir(dir, 0755);
        if (snprintf(out, sizeof out, "%s/%s", dir, BaseName(terminalPath)) >= (int)sizeof out) {
            fclose(in);
            return false;
        }
        if (FILE* o = fopen(out, "wb")) {
            char buf[8192];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, o);
            fclose(o);
        }
    }
    fclose(in);
    return true;
}

} // namespace

extern "C" int OsInstallFile(const char* name, const char* path, int type) {
    OsHostLogLine("installer.log", "install %d %s %s", type, name && name[0] ? name : "-", path ? path : "-");
    if (!path || !KeepAside(path)) return -1;
    int r = name && name[0] ? ResultFor(name) : 0;
    return r ? r : ResultFor(BaseName(path));
}

extern "C" int OsUninstallFile(const char* name, int type) {
    OsHostLogLine("installer.log", "uninstall %d %s", type, name && name[0] ? name : "-");
    if (!name || !name[0]) return -1;
    int r = ResultFor(name);
    return r ? r : ResultFor(BaseName(name));
}

extern "C" int OsFirmwareUpgrade(const char* path) {
    OsHostLogLine("installer.log", "firmware %s", path ? path : "-");
    if (!path || !KeepAside(path)) return -1;
    return ResultFor(BaseName(path));
}
