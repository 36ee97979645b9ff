/*
 * Starts and stops helper processes and lets a caller find out when one is ready. Spawning returns
 * before the peer has opened its port or file, so readiness is polled separately, by a TCP connect
 * or by the presence of a file. The object owns its process: destroying it ends the peer.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

Peer::Peer(const std::vector<std::string>& argv, const std::string& logPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn needs a null-terminated array; the pointers borrow from argv's strings.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Descriptor 1 must already be open, since 2 becomes its copy.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Peer::~Peer() {
    // After a failed spawn pid is -1, and kill(-1) would signal every process it may reach.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

int FreePort(int type) {
    int fd = socket(AF_INET, type, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    // Port 0 makes the kernel choose; getsockname reads the choice.
    if (bind(fd, (struct sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (struct sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool WaitTcpListening(int port) {
    for (int i = 0; i < 200; ++i) {
        // Each attempt takes a new socket; 200 pauses of 20 ms make about 4 s.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, (struct sockaddr*)&a, sizeof a) == 0;
        close(fd);
        if (ok) return true;
        usleep(20000);
    }
    return false;
}

bool WaitFile(const std::string& path) {
    struct stat st;
    for (int i = 0; i < 250; ++i) {
        if (stat(path.c_str(), &st) == 0) return true;
        usleep(20000);
    }
    return false;
}
