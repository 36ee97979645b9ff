/*
 * Builds the server's state once per process around a socket pair, then puts it back to a known
 * start between inputs. ServerSetUp gives one end of the pair to qmServer and keeps the other in
 * farEnd, which DrainLine empties. ServerReset comes last in the set-up because it drains through
 * farEnd.
 */
#include "server_setup.h"

#include "fuzz_support.h"
#include "print_engine.h"
#include "qmlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fuzz {

namespace {
int farEnd = -1;

void ClearStick() {
    std::string dir = Root() + "/.host/media/sda1";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}
} // namespace

int ServerSetUp() {
    // A farEnd that is set marks the set-up as done, so later calls only hand it back.
    if (farEnd >= 0) return farEnd;
    const std::string& root = Root();
    // A USB stick, which also takes the log.
    WriteTerminalFile("/dev/block/sda1", nullptr, 0);
    mkdir((root + "/.host/media/sda1").c_str(), 0755);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    farEnd = sv[1];
    // Non-blocking, so that DrainLine's read fails once the line is empty instead of waiting for
    // more.
    fcntl(farEnd, F_SETFL, O_NONBLOCK);

    QMLog_Init();
    memset(&qmServer, 0, sizeof qmServer);
    qmServer.line = sv[0];
    qmServer.queue = -1;
    qmServer.pmStarted = true;
    ServerReset();
    return farEnd;
}

void DrainLine() {
    char buf[4096];
    while (read(farEnd, buf, sizeof buf) > 0) {
    }
}

void ServerReset() {
    QMServerState& s = qmServer;
    Server_ResetReader();
    Server_ClearPrintResult();
    s.bypass = false;
    s.lastService = s.chequeMode = s.reqCode = s.reqId = 0;
    s.printed = 0;
    DrainLine();
    Print_Init();
    Print_BlockFiscal(0);
    Doc_DeleteCopies();
    ClearPrinter();
    ClearStick();
    if (!QMLog_Get_isLog()) QMLog_Init();
}

} // namespace fuzz
