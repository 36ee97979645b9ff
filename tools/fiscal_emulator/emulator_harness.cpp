/*
 * Runs the emulator as a child process, talks to it over a Unix socket, reads back its wire log
 * and plays the terminal's end of the serial line. Start fixes the root folder, from which the
 * socket, log and output paths are all built, so it comes before Control, Wire or SerialLink. The
 * path SerialLink finds in the child's output is what SerialPort::Open takes. The port's read
 * methods share a buffer of bytes received beyond the last frame, so successive replies are not
 * lost between calls. Deadlines throughout use the monotonic clock, which also lets them be
 * compared with log time stamps.
 */
#include "emulator_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace emu {

const char* EmulatorBinary() { return FISCAL_EMULATOR_PATH; }

double MonotonicNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

namespace {

// nanosleep writes the time still left back into ts, so a sleep cut short by a signal resumes with
// the remainder. 1500 ms becomes 1 s and 500000000 ns.
void SleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int HexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// A log that does not exist yet gives an empty list, because the first getline fails.
std::vector<WireEntry> ReadWireLog(const std::string& path) {
    std::vector<WireEntry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        WireEntry e;
        std::string dir, tok;
        if (!(ls >> e.time >> dir >> e.kind)) continue;
        if (dir != "rx" && dir != "tx") continue;
        e.fromTerminal = dir == "rx";
        bool ok = true;
        while (ls >> tok) {
            if (tok == "#") break;
            // The length is tested first, so tok[1] is read only when it exists. One bad token
            // discards the whole entry.
            if (tok.size() != 2 || HexVal(tok[0]) < 0 || HexVal(tok[1]) < 0) {
                ok = false;
                break;
            }
            e.bytes.push_back((uint8_t)(HexVal(tok[0]) * 16 + HexVal(tok[1])));
        }
        if (ok) out.push_back(e);
    }
    return out;
}

std::vector<std::vector<std::string>> RequestFields(const std::vector<WireEntry>& wire, int code, size_t from) {
    char hex[3];
    // The code is compared as two upper-case hex characters: 0x8B must appear as '8' and 'B' at
    // offsets 6 and 7 of the packet.
    snprintf(hex, sizeof hex, "%02X", code);
    std::vector<std::vector<std::string>> out;
    for (size_t i = from; i < wire.size(); i++) {
        const WireEntry& e = wire[i];
        if (!e.fromTerminal || e.kind != "packet" || e.bytes.size() <= 8 || e.bytes[6] != hex[0] || e.bytes[7] != hex[1])
            continue;
        const std::string p(e.bytes.begin(), e.bytes.end());
        std::vector<std::string> fields;
        // A field counts only when a separator follows it, so the text after the last one, such as
        // the check sum, is left out. With | for the separator, "|A||" gives "A" and an empty
        // string.
        for (size_t at = p.find('\x1c'), next; at != std::string::npos; at = next) {
            next = p.find('\x1c', at + 1);
            if (next == std::string::npos) break;
            fields.push_back(p.substr(at + 1, next - at - 1));
        }
        // A matching packet without fields still adds an empty list, so the result has one element
        // per request.
        out.push_back(fields);
    }
    return out;
}

EmulatorProcess::~EmulatorProcess() { Stop(); }

std::string EmulatorProcess::ControlSocket() const { return root_ + "/.host/fiscal-emulator.sock"; }
std::string EmulatorProcess::WireLogPath() const { return root_ + "/.host/fiscal-emulator.wire"; }
std::string EmulatorProcess::StatePath() const { return root_ + "/.host/fiscal-emulator.state"; }
std::string EmulatorProcess::OutputPath() const { return root_ + "/.host/fiscal-emulator.out"; }

// Gives an empty string until the line has been written; Start polls on that. From
// "fiscal-emulator: serial X -> Y" it returns X, and a later matching line replaces an earlier
// one.
std::string EmulatorProcess::SerialLink() const {
    // The emulator says which device it linked on its first output line.
    std::ifstream in(OutputPath());
    std::string line;
    const std::string mark = "fiscal-emulator: serial ";
    std::string found;
    while (std::getline(in, line)) {
        size_t p = line.find(mark);
        if (p == std::string::npos) continue;
        size_t start = p + mark.size();
        size_t end = line.find(" -> ", start);
        if (end != std::string::npos) found = line.substr(start, end - start);
    }
    return found;
}

bool EmulatorProcess::Start(const std::string& root, const std::vector<std::string>& extraArgs, int timeoutMs) {
    // Ends a child from an earlier Start, whose pid would otherwise be overwritten and never
    // reaped.
    Stop();
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // The result is ignored because the folder may already exist from an earlier run.
    mkdir((root_ + "/.host").c_str(), 0755);
    // A fresh output file, so SerialLink reads this run's line.
    std::string outPath = OutputPath();
    unlink(outPath.c_str());

    std::vector<std::string> args = {EmulatorBinary(), "--root", root_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of args, so args must be complete before this loop and
    // stay unchanged until the fork.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string rootVar = "TERMINAL_ROOT=" + root_;
    // The environment is built before the fork because growing a vector allocates memory. An
    // inherited TERMINAL_ROOT is left out so that the child sees just the one for this root.
    std::vector<char*> envp;
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "TERMINAL_ROOT=", 14) != 0) envp.push_back(*e);
    envp.push_back(const_cast<char*>(rootVar.c_str()));
    envp.push_back(nullptr);

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come; a
        // changed parent pid reveals that.
        if (getppid() != parent) _exit(127);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            // If the parent had closed its standard descriptors, open may return 1 or 2 itself,
            // which must then stay open.
            if (fd > 2) close(fd);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) {
            dup2(nul, 0);
            if (nul > 0) close(nul);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pid_ = pid;
    double end = MonotonicNow() + timeoutMs / 1000.0;
    // An answered ping is not enough: the serial link must also be reported and present. After a
    // timeout pid_ stays set, so Stop can still end the child.
    while (MonotonicNow() < end) {
        // A failed exec exits with 127 and is noticed here at once, without waiting for the
        // timeout.
        if (!Running()) return false;
        if (Control("ping", 1000) == "OK pong") {
            std::string link = SerialLink();
            struct stat st;
            if (!link.empty() && lstat(link.c_str(), &st) == 0) return true;
        }
        SleepMs(20);
    }
    return false;
}

// Also reaps a child that has ended. Its exit status is dropped, and a later Stop then returns -1.
bool EmulatorProcess::Running() {
    if (pid_ <= 0) return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int EmulatorProcess::Stop(int timeoutMs) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    double end = MonotonicNow() + timeoutMs / 1000.0;
    int status = 0;
    for (;;) {
        // Polled without blocking so that the deadline below can be checked between attempts.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (MonotonicNow() > end) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so a blocking wait is enough to collect the
            // child.
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            return -1;
        }
        SleepMs(10);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each call opens its own connection, sends one line and reads one back. An answer cut off before
// its newline is discarded and reported as "ERR no answer".
std::string EmulatorProcess::Control(const std::string& command, int timeoutMs) {
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::string path = ControlSocket();
    // A path that exactly fills sun_path is refused too, which keeps room for the terminating zero
    // left by memset.
    if (path.size() >= sizeof a.sun_path) return "ERR control socket path too long";
    memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "ERR no emulator";
    if (connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return "ERR no emulator";
    }
    std::string line = command + "\n";
    // MSG_NOSIGNAL turns a connection closed by the emulator into an error return; otherwise
    // SIGPIPE would end the test program.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) {
        close(fd);
        return "ERR no emulator";
    }
    std::string answer;
    double end = MonotonicNow() + timeoutMs / 1000.0;
    while (MonotonicNow() < end) {
        struct pollfd pf = {fd, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            close(fd);
            return answer;
        }
        answer += c;
    }
    close(fd);
    return "ERR no answer";
}

// Rereads the whole log on each pass, so the index returned matches one into Wire(). The clock is
// checked after the scan, so even a zero timeout looks once.
int EmulatorProcess::WaitWire(const std::function<bool(const WireEntry&)>& pred, size_t from, int timeoutMs) const {
    double end = MonotonicNow() + timeoutMs / 1000.0;
    for (;;) {
        std::vector<WireEntry> w = Wire();
        for (size_t i = from; i < w.size(); i++)
            if (pred(w[i])) return (int)i;
        if (MonotonicNow() > end) return -1;
        SleepMs(20);
    }
}

// ---------------------------------------------------------------- serial port

bool SerialPort::Open(const std::string& hostPath) {
    Close();
    fd_ = open(hostPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct termios t;
    // Without raw mode the tty layer could echo, translate or act on control bytes such as 0x03
    // that belong to the frames.
    if (tcgetattr(fd_, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD | CS8;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(fd_, TCSANOW, &t);
    }
    pending_.clear();
    return true;
}

void SerialPort::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pending_.clear();
}

// Partial writes advance done, and a full line is waited out for up to 10 s in total. A false
// result can therefore mean that part of the data went out.
bool SerialPort::Write(const std::vector<uint8_t>& b) {
    size_t done = 0;
    double end = MonotonicNow() + 10;
    while (done < b.size()) {
        ssize_t n = write(fd_, b.data() + done, b.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (MonotonicNow() > end) return false;
        struct pollfd pf = {fd_, POLLOUT, 0};
        poll(&pf, 1, 20);
    }
    return true;
}

std::vector<uint8_t> SerialPort::Read(int timeoutMs, int quietMs) {
    std::vector<uint8_t> out;
    out.swap(pending_);
    double end = MonotonicNow() + timeoutMs / 1000.0;
    // Leftover bytes count as data already received, so only the quiet period is waited for. With
    // a 1000 ms timeout and 100 ms quiet, a lone byte arriving at 300 ms ends the read at about
    // 400 ms.
    double quietEnd = out.empty() ? end : MonotonicNow() + quietMs / 1000.0;
    for (;;) {
        double now = MonotonicNow();
        double until = out.empty() ? end : std::min(end, quietEnd);
        if (now >= until) break;
        struct pollfd pf = {fd_, POLLIN, 0};
        // Adding 1 rounds up: with 0.4 ms left, poll waits 1 ms instead of spinning on a zero
        // timeout.
        int ms = (int)((until - now) * 1000) + 1;
        if (poll(&pf, 1, ms > 50 ? 50 : ms) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            quietEnd = MonotonicNow() + quietMs / 1000.0;
        }
    }
    return out;
}

std::vector<uint8_t> SerialPort::ReadUntil(const std::function<bool(const std::vector<uint8_t>&)>& done,
                                           int timeoutMs) {
    std::vector<uint8_t> out;
    out.swap(pending_);
    double end = MonotonicNow() + timeoutMs / 1000.0;
    // done is asked before the clock, so leftover bytes alone can satisfy it. It sees the whole
    // buffer each time and must cope with incomplete data.
    while (!done(out) && MonotonicNow() < end) {
        struct pollfd pf = {fd_, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::vector<uint8_t> SerialPort::ReadReply(int timeoutMs, std::vector<uint8_t>* before) {
    // Walks the bytes as a terminal would: streams between ESC ESC ESC marks are
    // passed over, a frame runs from STX to ETX and its 4 sum characters.
    size_t frameEnd = 0, frameStart = 0;
    // Rescans from the first byte on each call, so the ESC count and stream state need not survive
    // between reads.
    auto complete = [&](const std::vector<uint8_t>& b) {
        int esc = 0;
        bool stream = false;
        for (size_t i = 0; i < b.size(); i++) {
            if (b[i] == 0x1B) {
                if (++esc == 3) {
                    stream = !stream;
                    esc = 0;
                }
                continue;
            }
            esc = 0;
            if (stream || b[i] != 0x02) continue;
            // For STX, one body byte, ETX and 4 sum characters, ETX is at index 2 and j stops at
            // 6, making frameEnd 7.
            for (size_t j = i + 5; j < b.size(); j++)
                if (b[j - 4] == 0x03 && j + 0 < b.size()) {
                    // ETX at j-4 means the sum occupies j-3 .. j.
                    frameStart = i;
                    frameEnd = j + 1;
                    return true;
                }
            // The frame has begun but its end has not arrived. Scanning on could take a 0x02
            // inside the body for a new start.
            return false;
        }
        return false;
    };
    std::vector<uint8_t> all = ReadUntil(complete, timeoutMs);
    // ReadUntil also returns on timeout, so the result is tested again. The incomplete bytes go
    // back to pending_, letting a later call finish the frame.
    if (!complete(all)) {
        pending_ = all;
        return {};
    }
    if (before) before->assign(all.begin(), all.begin() + (long)frameStart);
    std::vector<uint8_t> frame(all.begin() + (long)frameStart, all.begin() + (long)frameEnd);
    // Bytes after the frame may already belong to the next reply and are kept for the next read.
    pending_.assign(all.begin() + (long)frameEnd, all.end());
    return frame;
}

void SerialPort::Drain() {
    pending_.clear();
    uint8_t buf[4096];
    // Ends as soon as nothing is waiting, which relies on the descriptor being non-blocking. Bytes
    // that arrive later are not discarded.
    while (read(fd_, buf, sizeof buf) > 0) {
    }
}

} // namespace emu
