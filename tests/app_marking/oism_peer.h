// The test OISM server (oism_server.py) in a process of its own, and the helpers
// the marking tests share.
#pragma once

#include "fiscal_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

extern char** environ;

namespace oismtest {

inline const char kFn[] = "9999078902001234";

inline std::string Hex(const Bytes& b) {
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02X", c);
        s += x;
    }
    return s;
}

inline Bytes ReadBytes(const std::string& path) {
    std::string s = tsupport::ReadFile(path);
    return Bytes(s.begin(), s.end());
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Polls cond every 20 ms for up to ms (a bound for a hung run, not a measurement).
inline bool WaitFor(const std::function<bool()>& cond, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (cond()) return true;
        usleep(20000);
    }
    return cond();
}

// Notification `number` as the emulator's FN makes it (length, zero word,
// number, then its own bytes): the test's own copy of the rule.
inline Bytes Notification(uint32_t number, unsigned n) {
    Bytes b(n);
    b[0] = (uint8_t)n;
    b[1] = (uint8_t)(n >> 8);
    for (int k = 0; k < 4; k++) b[4 + k] = (uint8_t)(number >> (8 * k));
    for (unsigned i = 8; i < n; i++) b[i] = (uint8_t)(i * 17 + number * 29);
    return b;
}

class OismServer {
public:
    bool Start(const std::string& mode) {
        char tmpl[] = "/tmp/oismsrv-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::string script = std::string(getenv("PROJECT_SOURCE_DIR")) + "/tests/app_marking/oism_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir_, "--mode", mode};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        if (!WaitFor([&] { return Exists(dir_ + "/port"); }, 10000)) return false;
        port_ = atoi(tsupport::ReadFile(dir_ + "/port").c_str());
        return port_ > 0;
    }
    ~OismServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) tsupport::Shell("rm -rf '" + dir_ + "'");
    }
    int Port() const { return port_; }
    std::string File(int n, const char* kind) const { return dir_ + "/" + std::to_string(n) + "." + kind; }

private:
    pid_t pid_ = -1;
    std::string dir_;
    int port_ = 0;
};

inline int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (struct sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace oismtest

using namespace oismtest;
