// Installed applications: a registry file and executables placed in the root.
#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Text longer than the field is cut and still ends with a zero: a field of 8 bytes takes at most 7
// characters.
void copyField(char* dst, size_t size, const std::string& src) { snprintf(dst, size, "%s", src.c_str()); }

// Entries come back in file order, and a registry that cannot be opened gives an empty list. Both
// functions below read it afresh, so an edit counts from the next call.
std::vector<ST_APP_INFO> readRegistry() {
    std::vector<ST_APP_INFO> apps;
    char path[4096];
    if (!OsHostFile("apps/registry", path, sizeof path)) return apps;
    FILE* f = fopen(path, "r");
    if (!f) return apps;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0' || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::string s(line);
        size_t pos = 0;
        // Empty fields are kept so that later ones hold their positions: "pos;;1.2" gives "pos",
        // "" and "1.2". The piece after the last semicolon is pushed too, so there is at least one
        // field and fields[0] exists.
        for (;;) {
            size_t semi = s.find(';', pos);
            fields.push_back(s.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
            if (semi == std::string::npos) break;
            pos = semi + 1;
        }
        if (fields[0].empty()) continue;
        ST_APP_INFO app;
        memset(&app, 0, sizeof app);
        copyField(app.Id, sizeof app.Id, fields[0]);
        // The executable bears the identifier as its name; OsRunApp builds its path from the
        // identifier in the same way.
        copyField(app.Bin, sizeof app.Bin, fields[0]);
        if (fields.size() > 1) copyField(app.Name, sizeof app.Name, fields[1]);
        if (fields.size() > 2) copyField(app.Version, sizeof app.Version, fields[2]);
        if (fields.size() > 3) copyField(app.Desc, sizeof app.Desc, fields[3]);
        if (fields.size() > 4) copyField(app.Vendor, sizeof app.Vendor, fields[4]);
        apps.push_back(app);
    }
    fclose(f);
    return apps;
}

// The identifier names a file in the applications folder: nothing that could
// reach outside it.
bool plainName(const char* id) {
    return id && id[0] != '\0' && strchr(id, '/') == nullptr && strcmp(id, ".") != 0 && strcmp(id, "..") != 0;
}

} // namespace

// The result is the number of entries copied, at most count, not the number installed.
extern "C" int OsGetAppInfo(ST_APP_INFO* list, int count) {
    if (!list || count <= 0) return 0;
    std::vector<ST_APP_INFO> apps = readRegistry();
    int n = 0;
    for (const ST_APP_INFO& app : apps) {
        if (n == count) break;
        list[n++] = app;
    }
    return n;
}

// Blocks until the program has ended; the callbacks run on the calling thread meanwhile. The text
// they get has no terminating zero and lasts only for the call, so they must use the length.
extern "C" int OsRunApp(const char* appId, char** argv, void* data, void (*outputCb)(const char*, int),
                        void (*errorCb)(const char*, int)) {
    (void)data;
    if (!plainName(appId)) return ERR_APP_NOT_EXIST;
    bool listed = false;
    for (const ST_APP_INFO& app : readRegistry())
        if (strcmp(app.Id, appId) == 0) listed = true;
    if (!listed) return ERR_APP_NOT_EXIST;

    char path[4096];
    std::string name = std::string("apps/") + appId;
    // An application that is listed but has no executable gives ERR_APP_RUN, unlike one that is
    // not listed.
    if (!OsHostFile(name.c_str(), path, sizeof path) || access(path, X_OK) != 0) return ERR_APP_RUN;

    // argv holds only the arguments after the program name, and null means none. The vector is
    // built before the fork because allocating in the child could hang if another thread held the
    // heap lock.
    std::vector<char*> args;
    args.push_back(path);
    for (char** a = argv; a && *a; a++) args.push_back(*a);
    args.push_back(nullptr);

    // A pair left at -1 means no callback: the child then keeps the stream it inherits. O_CLOEXEC
    // closes the original ends at execv, while the copies made by dup2 stay open.
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (outputCb && pipe2(outPipe, O_CLOEXEC) != 0) return ERR_APP_RUN;
    if (errorCb && pipe2(errPipe, O_CLOEXEC) != 0) {
        if (outPipe[0] >= 0) close(outPipe[0]), close(outPipe[1]);
        return ERR_APP_RUN;
    }
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        return ERR_APP_RUN;
    }
    if (pid == 0) {
        if (outPipe[1] >= 0) dup2(outPipe[1], 1);
        if (errPipe[1] >= 0) dup2(errPipe[1], 2);
        execv(path, args.data());
        _exit(127);
    }
    // The parent must drop its write ends, or read would never report the end of the output.
    if (outPipe[1] >= 0) close(outPipe[1]);
    if (errPipe[1] >= 0) close(errPipe[1]);

    // Hand the output over as it comes until both pipes close.
    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    void (*cbs[2])(const char*, int) = {outputCb, errorCb};
    // poll skips negative descriptors, so a closed or unused stream needs no special case.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up also sets revents; reading then drains what is left until it returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                cbs[i](buf, (int)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) close(p.fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return ERR_APP_RUN;
    // 127 is the child's code for a failed execv, so a program that itself exits with 127 is
    // reported the same way. Death by a signal falls through to ERR_APP_RUN.
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? ERR_APP_RUN : WEXITSTATUS(status);
    return ERR_APP_RUN;
}
