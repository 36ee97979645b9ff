// The OS installer: packages, firmware and the operating system. The host never
// runs, unpacks or installs anything: each call is recorded and the file is kept
// aside so that tests can compare it with what the server offered.
#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The result a test put into ".host/<name>" (a decimal number), 0 when none.
int ScriptedResult(const char* name) {
    char path[4096];
    if (!OsHostFile(name, path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    int value = 0;
    if (fscanf(f, "%d", &value) != 1) value = 0;
    fclose(f);
    return value;
}

// Copies the terminal file into ".host/installed/<n>-<base name>"; false when it
// cannot be read.
bool KeepCopy(const char* terminalPath) {
    char src[4096], dir[4096];
    if (!OsMapPath(terminalPath, src, sizeof src) || !OsHostFile("installed", dir, sizeof dir)) return false;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    mkdir(dir, 0755);
    const char* base = strrchr(terminalPath, '/');
    base = base ? base + 1 : terminalPath;
    static unsigned counter = 0;
    char dst[8192];
    snprintf(dst, sizeof dst, "%s/%u-%s", dir, ++counter, base);
    int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n) ok = false;
    if (out >= 0) close(out);
    close(in);
    return ok;
}

} // namespace

extern "C" int OsInstallFile(const char* name, const char* filePath, int fileType) {
    if (!filePath || !filePath[0]) return ERR_INSTALL_FILE;
    struct stat st;
    if (OsStat(filePath, &st) != 0 || !S_ISREG(st.st_mode)) {
        OsHostLogLine("installer.log", "install type=%d name=%s path=%s result=%d", fileType, name ? name : "",
                      filePath, ERR_INSTALL_FILE);
        return ERR_INSTALL_FILE;
    }
    int result = ScriptedResult("install_result");
    KeepCopy(filePath);
    OsHostLogLine("installer.log", "install type=%d name=%s path=%s result=%d", fileType, name ? name : "",
                  filePath, result);
    return result;
}

extern "C" int OsUninstallFile(const char* name, int fileType) {
    if (!name || !name[0]) return ERR_INSTALL_FILE;
    int result = ScriptedResult("uninstall_result");
    OsHostLogLine("installer.log", "uninstall type=%d name=%s result=%d", fileType, name, result);
    return result;
}

extern "C" int OsFirmwareUpgrade(const char* filePath) {
    struct stat st;
    if (!filePath || OsStat(filePath, &st) != 0 || !S_ISREG(st.st_mode)) {
        OsHostLogLine("installer.log", "os-upgrade path=%s result=%d", filePath ? filePath : "", ERR_INSTALL_FILE);
        return ERR_INSTALL_FILE;
    }
    int result = ScriptedResult("os_upgrade_result");
    KeepCopy(filePath);
    OsHostLogLine("installer.log", "os-upgrade path=%s result=%d", filePath, result);
    return result;
}
