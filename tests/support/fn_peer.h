// The tests' FN-message peers (ofd_server.py, oism_server.py) in a process of
// their own, and the small file and socket helpers the OFD and OISM tests share.
#pragma once

#include "fiscal_fixture.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace fnpeer {

inline Bytes ReadBytes(const std::string& path) {
    std::string s = tsupport::ReadFile(path);
    return Bytes(s.begin(), s.end());
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Polls cond for up to ms (a bound for a hung run, not a measurement).
inline bool WaitFor(const std::function<bool()>& cond, int ms) { return tsupport::WaitUntil(cond, ms); }

// A port on loopback where nothing listens.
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

// A test server script (under tests/) run with /usr/bin/python3 in a folder of its
// own: it writes its port to DIR/port and exchange n to DIR/n.<kind>.
class ScriptPeer {
public:
    ScriptPeer() = default;
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;
    ~ScriptPeer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) tsupport::Shell("rm -rf '" + dir_ + "'");
    }
    int Port() const { return port_; }
    std::string File(int n, const char* kind) const { return dir_ + "/" + std::to_string(n) + "." + kind; }

protected:
    // script is relative to the source tree; args follow "--dir DIR".
    bool Run(const char* script, const std::vector<std::string>& more) {
        char tmpl[] = "/tmp/fnsrv-XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::vector<std::string> args = {"/usr/bin/python3", std::string(getenv("PROJECT_SOURCE_DIR")) + "/" + script,
                                         "--dir", dir_};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        if (!WaitFor([&] { return Exists(dir_ + "/port"); }, 10000)) return false;
        port_ = atoi(tsupport::ReadFile(dir_ + "/port").c_str());
        return port_ > 0;
    }

private:
    pid_t pid_ = -1;
    std::string dir_;
    int port_ = 0;
};

} // namespace fnpeer
