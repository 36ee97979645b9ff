// Queue 111 is a machine-wide name and outlives its process: every test program
// that uses it moves itself into a private System V IPC namespace before anything
// else runs, so tests in parallel never meet each other's queue and nothing is
// left behind when the process ends.
#include "private_ipc.h"

#include <sched.h>
#include <stdio.h>

namespace {
bool privateIpc = false;
struct EnterPrivateIpc {
    EnterPrivateIpc() {
        privateIpc = unshare(CLONE_NEWIPC) == 0;
        if (!privateIpc) perror("unshare(CLONE_NEWIPC)");
    }
} enterPrivateIpc;
} // namespace

bool InPrivateIpc() { return privateIpc; }
