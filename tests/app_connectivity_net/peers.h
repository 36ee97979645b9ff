// Loopback peers of the connectivity tests (socat, chronyd, the fake SNTP
// servers): started by a test without a shell, stopped by their pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Peer {
public:
    // Runs argv[0] (a full path) with its arguments; its output goes to logPath.
    Peer(const std::vector<std::string>& argv, const std::string& logPath);
    ~Peer(); // SIGTERM, then waits for it
    bool Running() const { return pid > 0; }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    pid_t pid = -1;
};

// A loopback port that was free a moment ago (type SOCK_STREAM or SOCK_DGRAM).
int FreePort(int type);
// Waits (real time, a few seconds at most) until a TCP connect to the port works.
bool WaitTcpListening(int port);
// Waits (real time, a few seconds at most) until the file exists.
bool WaitFile(const std::string& path);
