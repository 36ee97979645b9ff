// fiscal-emulator: plays the terminal's fiscal controller on a pseudo-terminal.
//
//   fiscal-emulator [--root DIR] [--state FILE] [--password TEXT] [--wire FILE]
//                   [--control SOCKET] [--clock DDMMYYHHMM] [--ej-lines N] [--line-delay MS]
//   fiscal-emulator [--root DIR] [--control SOCKET] --ctl "COMMAND" [--ctl ...]
//
// The line is served by the main thread; the control channel (a Unix socket, one
// command per line, one answer line each) by a second thread. Both take one mutex
// around the controller state and the fault switches. See emulator_harness.h for
// the control commands and the wire-log format.
#include "emu_control.h"
#include "emu_controller.h"
#include "emu_wire.h"

#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emu {
namespace {

std::atomic<bool> g_quit{false};
const uint8_t SOH_BYTE = 0x01, EOT_BYTE = 0x04;

void OnSignal(int) { g_quit = true; }

struct Options {
    std::string root, statePath, wirePath, controlPath, password = "KOVD", clock;
    long ejLines = -1, lineDelayMs = -1;
    std::vector<std::string> ctl;
};

class Server {
public:
    explicit Server(const Options& opt) : opt_(opt) {}
    int Run();

private:
    Options opt_;
    std::mutex mu_;
    Controller ctl_;
    Faults faults_;
    WireLog wire_;
    int master_ = -1, slaveKeep_ = -1, listen_ = -1;
    std::string slaveName_, linkPath_, powerPath_;
    Bytes in_;         // bytes read from the line, not yet handled
    Bytes frame_;      // request being collected
    bool collecting_ = false;
    double lastByte_ = 0;
    Bytes lastReply_;
    std::string lastDocStream_;
    std::string buildingStream_; // the streams of the receipt being made
    // monitor (bypass) mode: the candidate packet being held back from the echo
    Bytes monitorHold_;
    // Firmware monitor (0x93 in update mode): prompt, update handshake, then a YMODEM-1K receive.
    enum class Fw { Off, Prompt, Update, Receive };
    Fw fw_ = Fw::Off; // line thread only; the control channel asks through fwCommand_
    std::atomic<int> fwCommand_{-1}; // -1 nothing, 0 leave, 1 enter the firmware monitor
    void StartFirmwareMonitor(bool on);
    Bytes fwBlock_;
    bool fwHeader_ = false, fwEot_ = false;
    unsigned fwNext_ = 1;
    uint64_t fwBytes_ = 0;
    // The YMODEM receiver proper is Debian's rb (lrzsz) on a pty of its own; the
    // emulator answers the controller's own preamble and passes the blocks on.
    pid_t rbPid_ = -1;
    int rbFd_ = -1, rbSlaveKeep_ = -1; // our own slave descriptor keeps rb's last bytes readable after it exits
    std::string rbDir_;
    void StartReceiver();
    void PumpReceiver();
    void StopReceiver();
    void ToReceiver(const Bytes& b);
    bool fwEndSent_ = false, fwEndAcked_ = false; // the end block went to rb / rb's answer to it came

    bool SetupLine();
    std::string SerialTerminalPath();
    bool SetupControl();
    void ControlThread();
    std::string Command(const std::string& line, bool* quit);
    void SaveLocked();

    void ReadAvailable(int timeoutMs);
    void HandleInput();
    void HandleMonitorByte(uint8_t b);
    void HandleFirmwareByte(uint8_t b);
    void FirmwareBlock();
    void HandleFrame(const Bytes& frame);
    bool SendStream(const Outcome& o, int code);
    void SendLateStream(const Outcome& o, int code, long delayMs);
    void SendReply(const Faults& f, const Bytes& reply);
    void HandleDle(uint8_t letter);
    bool PoweredOff();
    bool PowerCut(const uint8_t* p, size_t n);
    bool WriteAll(const uint8_t* p, size_t n, const char* kind);
    bool WriteAll(const Bytes& b, const char* kind) { return WriteAll(b.data(), b.size(), kind); }
    bool WriteAll(const std::string& s, const char* kind) { return WriteAll((const uint8_t*)s.data(), s.size(), kind); }
    bool TakeAbort();
    void Pause(int ms);
    void PauseUntilCut(int ms);
};

void ShapeReply(const Faults& f, uint8_t id, int code, Bytes* reply);
bool PrintedOnReply(int code);

void Log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "fiscal-emulator: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
}

// The serial device the library opens for the firmware text of the root's properties.
std::string Server::SerialTerminalPath() {
    char fw[128] = "";
    OsFirmwareGetVersion(fw, sizeof fw);
    if (strncmp(fw, "2.9.", 4) == 0) return "/dev/osport22";
    if (strcmp(fw, "Q92_M06_P03") == 0) return "/dev/ttyAMA4";
    return "/dev/ttyAMA2";
}

void MakeParents(const std::string& path) {
    for (size_t p = 1; (p = path.find('/', p)) != std::string::npos; p++) mkdir(path.substr(0, p).c_str(), 0755);
}

void MakeRaw(int fd) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CSTOPB | PARENB | CSIZE);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
}

bool Server::SetupLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        Log("cannot make a pseudo-terminal: %s", strerror(errno));
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) return false;
    slaveName_ = name;
    // Our own slave descriptor keeps the line up while the library closes and reopens it.
    slaveKeep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep_ < 0) {
        Log("cannot open %s: %s", name, strerror(errno));
        return false;
    }
    MakeRaw(slaveKeep_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    linkPath_ = OsMapPath(SerialTerminalPath());
    MakeParents(linkPath_);
    unlink(linkPath_.c_str());
    if (symlink(name, linkPath_.c_str()) != 0) {
        Log("cannot link %s: %s", linkPath_.c_str(), strerror(errno));
        return false;
    }
    powerPath_ = OsMapPath(std::string("/sys/devices/platform/misc/tax/power"));
    return true;
}

bool Server::SetupControl() {
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (opt_.controlPath.size() >= sizeof a.sun_path) {
        Log("control socket path too long (%zu characters): %s; give a shorter one with --control",
            opt_.controlPath.size(), opt_.controlPath.c_str());
        return false;
    }
    memcpy(a.sun_path, opt_.controlPath.c_str(), opt_.controlPath.size());
    unlink(opt_.controlPath.c_str());
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the owner may drive the controller (the socket is made under a private umask).
    mode_t old = umask(0077);
    int bound = listen_ < 0 ? -1 : bind(listen_, (struct sockaddr*)&a, sizeof a);
    umask(old);
    if (listen_ < 0 || bound != 0 || listen(listen_, 8) != 0) {
        Log("cannot listen on %s: %s", opt_.controlPath.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void Server::SaveLocked() {
    if (!SaveState(ctl_.st(), opt_.statePath)) Log("cannot save the state to %s", opt_.statePath.c_str());
}

bool Server::PoweredOff() {
    if (faults_.powerOff) return true;
    // The library switches the controller's supply through this file ("0" off).
    int fd = open(powerPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char c = 0;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    return n == 1 && c == '0';
}

void Server::Pause(int ms) {
    double end = MonotonicSeconds() + ms / 1000.0;
    while (!g_quit) {
        double left = end - MonotonicSeconds();
        if (left <= 0) break;
        usleep((useconds_t)(left > 0.05 ? 50000 : left * 1e6));
    }
}

// A reply's pause: ends early when the power goes off (what is left of the reply
// is then dropped at once); a negative pause holds the reply until the cut.
void Server::PauseUntilCut(int ms) {
    double end = MonotonicSeconds() + ms / 1000.0;
    while (!g_quit) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (PoweredOff()) return;
        }
        double left = end - MonotonicSeconds();
        if (ms >= 0 && left <= 0) break;
        usleep((useconds_t)(ms < 0 || left > 0.05 ? 50000 : left * 1e6));
    }
}

bool Server::WriteAll(const uint8_t* p, size_t n, const char* kind) {
    wire_.Write("tx", kind, p, n);
    size_t done = 0;
    while (done < n && !g_quit) {
        ssize_t w = write(master_, p + done, n - done);
        if (w > 0) {
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
            Log("line write failed: %s", strerror(errno));
            return false;
        }
        // Nobody reads the line just now: wait for room, keep taking input meanwhile.
        struct pollfd pf = {master_, POLLOUT, 0};
        poll(&pf, 1, 50);
    }
    return done == n;
}

void Server::ReadAvailable(int timeoutMs) {
    struct pollfd pf[2] = {{master_, POLLIN, 0}, {rbFd_, POLLIN, 0}};
    if (poll(pf, rbFd_ >= 0 ? 2 : 1, timeoutMs) <= 0) return;
    if (!(pf[0].revents & POLLIN)) return;
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        in_.insert(in_.end(), buf, buf + n);
        lastByte_ = MonotonicSeconds();
    }
}

// During a long printout: takes a DLE '6' out of the input, leaving other bytes queued.
bool Server::TakeAbort() {
    ReadAvailable(0);
    for (size_t i = 0; i + 1 < in_.size(); i++) {
        if (in_[i] == DLE && in_[i + 1] == '6') {
            wire_.Write("rx", "dle", &in_[i], 2);
            in_.erase(in_.begin() + (long)i, in_.begin() + (long)i + 2);
            return true;
        }
    }
    return false;
}

void Server::HandleDle(uint8_t letter) {
    uint8_t both[2] = {DLE, letter};
    wire_.Write("rx", "dle", both, 2);
    int status;
    long printDelay = 0;
    std::string resend;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (PoweredOff()) return;
        State& s = ctl_.st();
        if (s.asleep && letter != '9') return;
        if (s.mode == "update")
            status = 0x43;
        else if (s.mode == "service" && letter == '9')
            status = 0x16; // not 0x12, with bit 0x04: service mode
        else if (letter == '0')
            status = 0x32; // ready: bits 0x02 and 0x20
        else
            status = 0x12;
        if (letter == '9') {
            s.asleep = false;
            s.monitor = false;
        }
        auto it = faults_.dleStatus.find((char)letter);
        if (it != faults_.dleStatus.end()) {
            status = it->second;
            faults_.dleStatus.erase(it);
        }
        // '7': the terminal asks for the last document again (its server prints it at once).
        if (letter == '7') resend = lastDocStream_;
        printDelay = faults_.printDelayMs;
    }
    uint8_t b = (uint8_t)status;
    WriteAll(&b, 1, "status");
    if (!resend.empty()) {
        std::string s = std::string(3, (char)ESC) + "\r" + resend + std::string(3, (char)ESC);
        if (printDelay > 0) Pause((int)printDelay);
        if (PowerCut((const uint8_t*)s.data(), s.size())) return;
        WriteAll(s, "stream");
    }
}

void Server::HandleFrame(const Bytes& frame) {
    wire_.Write("rx", "packet", frame);
    Request r = ParseRequest(frame);
    Outcome o;
    Bytes reply;
    Faults f; // the one-shot switches taken for this reply
    long printDelay = 0;
    bool printLate = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (PoweredOff()) return;
        State& s = ctl_.st();
        // In update mode only the service monitor is reachable (to load the firmware).
        if (s.asleep || (s.mode == "update" && r.code != 0x93)) return;
        // Lines armed by the packet before this one ("after HH ...") take effect now.
        if (r.sumOk && !faults_.nextPacket.empty()) {
            std::vector<std::string> lines;
            lines.swap(faults_.nextPacket);
            for (const std::string& line : lines) {
                ControlEffects fx;
                ControlCommand(ctl_, faults_, line, &fx);
            }
        }
        // Switches kept for this command code take effect now.
        for (size_t k = 0; k < faults_.onCode.size();) {
            if (faults_.onCode[k].first != r.code || !r.sumOk) {
                k++;
                continue;
            }
            std::string line = faults_.onCode[k].second;
            faults_.onCode.erase(faults_.onCode.begin() + (long)k);
            ControlEffects fx;
            ControlCommand(ctl_, faults_, line, &fx);
        }
        if (PoweredOff()) return;
        // Lines waiting for this command are armed for the packet after it.
        for (size_t k = 0; k < faults_.afterCode.size();) {
            if (faults_.afterCode[k].first != r.code || !r.sumOk) {
                k++;
                continue;
            }
            faults_.nextPacket.push_back(faults_.afterCode[k].second);
            faults_.afterCode.erase(faults_.afterCode.begin() + (long)k);
        }
        int code = r.code;
        bool valid = false;
        if (r.code < 0) {
            o.mainErr = 0x01;
            code = 0;
        } else if (!r.sumOk) {
            o.mainErr = 0x04;
        } else if (r.password != opt_.password) {
            o.mainErr = 0x05;
        } else if (faults_.noReply) {
            faults_.noReply = false;
            return;
        } else if (faults_.errorSet) {
            valid = true;
            o.mainErr = faults_.errMain;
            o.subErr = faults_.errSub;
            faults_.errorSet = false;
        } else {
            valid = true;
            o = ctl_.Execute(r);
        }
        // Shaping switches are taken by the next valid packet, like the error switches.
        if (valid) {
            f = faults_;
            faults_.delayMs = 0;
            faults_.splitPieces = 0;
            faults_.half = faults_.oversize = faults_.badSum = faults_.lowerSum = false;
            faults_.otherCode = faults_.otherId = false;
            faults_.drop = false;
        }

        std::vector<std::string> data = o.data;
        if (f.oversize) data.push_back(std::string(5000, '0'));
        reply = BuildReply(r.id, code, ctl_.HardStatus(), ctl_.DynStatus(), o.mainErr, o.subErr, ctl_.ClockField(),
                           data);
        if (!f.oversize) lastReply_ = reply;
        ShapeReply(f, r.id, code, &reply);
        // The document printed last, whole and finished: a receipt gathers the
        // streams of its commands and becomes the last document when it is
        // closed or cancelled, so that DLE '7' never prints one still being made.
        if (!o.stream.empty() && o.pacedLines == 0) {
            bool opens = code == 0x10 || code == 0x50;
            bool continues = (code >= 0x11 && code <= 0x1C) || code == 0x51 || code == 0x52 || code == 0x56;
            if (opens)
                buildingStream_ = o.stream;
            else if (continues)
                buildingStream_ += o.stream;
            else
                lastDocStream_ = o.stream;
        }
        bool ends = ((code == 0x14 || code == 0x52) && o.mainErr == 0) || (code == 0x17 && o.mainErr == 0);
        if (ends && !buildingStream_.empty()) {
            lastDocStream_ = buildingStream_;
            buildingStream_.clear();
        }
        if (o.changed) SaveLocked();
        printDelay = faults_.printDelayMs;
        printLate = printDelay > 0 && !o.stream.empty() && o.pacedLines == 0 && !PrintedOnReply(code);
    }

    if (f.drop) return;
    if (printLate) {
        // A slow printout: the answer first, the document once it is printed.
        SendReply(f, reply);
        SendLateStream(o, r.code, printDelay);
    } else {
        // Print stream first: the terminal prints a document when the closing reply comes.
        if (SendStream(o, r.code)) {
            // Cut short by DLE '6': the command ends with "wrong operation" instead.
            std::lock_guard<std::mutex> lk(mu_);
            reply = BuildReply(r.id, r.code, ctl_.HardStatus(), ctl_.DynStatus(), 0x0B, 0, ctl_.ClockField(), {});
            lastReply_ = reply;
        }
        SendReply(f, reply);
    }

    if (o.sleepAfter || o.monitorAfter) {
        std::lock_guard<std::mutex> lk(mu_);
        if (o.sleepAfter) ctl_.st().asleep = true;
        if (o.monitorAfter) {
            if (ctl_.st().mode == "update") {
                StartFirmwareMonitor(true);
            } else {
                ctl_.st().monitor = true;
            }
        }
    }
}

// The shaping switches that change a reply's bytes after it was built.
void ShapeReply(const Faults& f, uint8_t id, int code, Bytes* reply) {
    Bytes& b = *reply;
    if (f.otherCode || f.otherId) {
        if (f.otherId) b[1] = (uint8_t)(id == 0x7F ? 0x20 : id + 1);
        if (f.otherCode) {
            std::string c = HexB(((unsigned)code + 1) & 0xFF);
            b[2] = (uint8_t)c[0];
            b[3] = (uint8_t)c[1];
        }
        ResumFrame(reply, false);
    }
    if (f.lowerSum) {
        // Lower case only shows when the sum has a letter: step field 4's last digit until it has.
        size_t p4 = 18 + 9; // last character of the 10-character field 4
        for (int k = 0; k < 10; k++) {
            std::string t = SumText(Sum16(b.data(), b.size() - 4));
            if (t.find_first_of("ABCDEF") != std::string::npos) break;
            b[p4] = (uint8_t)('0' + (b[p4] - '0' + 1) % 10);
        }
        ResumFrame(reply, true);
    }
    if (f.badSum) b[b.size() - 1] = b[b.size() - 1] == '0' ? '1' : '0';
}

// Writes the command's print stream, a long one line by line; true when DLE '6' cut it short.
bool Server::SendStream(const Outcome& o, int code) {
    bool aborted = false;
    if (!o.stream.empty() || o.pacedLines > 0) {
        if (!ps::BodyOk(o.stream + o.streamTail)) Log("print stream of command %02X holds ESC ESC", code);
        // A CR (ignored by the printer) keeps the body's first ESC away from the opening mark.
        std::string body = !o.stream.empty() && o.stream[0] == (char)ESC ? "\r" + o.stream : o.stream;
        std::string head = std::string(3, (char)ESC) + body;
        WriteAll(head, "stream");
        long delay;
        {
            std::lock_guard<std::mutex> lk(mu_);
            delay = faults_.lineDelayMs;
        }
        for (long i = 0; i < o.pacedLines && !g_quit; i++) {
            if (TakeAbort()) {
                aborted = true;
                break;
            }
            WriteAll(o.pacedLine(i), "stream");
            if (delay > 0) Pause((int)delay);
        }
        std::string tail = (aborted ? std::string() : o.streamTail) + std::string(3, (char)ESC);
        WriteAll(tail, "stream");
    }
    return aborted;
}

// The terminal prints a receipt's or a non-fiscal document's streams when the
// closing reply comes, so they always go before their reply; any other stream it
// prints as soon as the stream ends.
bool PrintedOnReply(int code) {
    return (code >= 0x10 && code <= 0x1C) || (code >= 0x50 && code <= 0x52) || code == 0x56;
}

// A stream sent after its answer, delayMs later (a slow printout). A power cut
// meanwhile drops it.
void Server::SendLateStream(const Outcome& o, int code, long delayMs) {
    Pause((int)delayMs);
    std::string body = !o.stream.empty() && o.stream[0] == (char)ESC ? "\r" + o.stream : o.stream;
    std::string whole = std::string(3, (char)ESC) + body + o.streamTail + std::string(3, (char)ESC);
    if (PowerCut((const uint8_t*)whole.data(), whole.size())) return;
    SendStream(o, code);
}

// True when the power went off while the rest of a reply (n bytes at p) was still
// to come: it is dropped, as by a controller losing power mid-command.
bool Server::PowerCut(const uint8_t* p, size_t n) {
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (!PoweredOff()) return false;
    }
    wire_.Write("tx", "dropped", p, n);
    return true;
}

// Writes a reply as the timing switches say: late, in pieces, or only half of it.
// A power cut before any part of it goes out drops that part and the rest.
void Server::SendReply(const Faults& f, const Bytes& reply) {
    if (f.delayMs != 0) PauseUntilCut(f.delayMs);
    if (PowerCut(reply.data(), reply.size())) return;
    if (f.half) {
        WriteAll(reply.data(), reply.size() / 2, "half");
    } else if (f.splitPieces > 1) {
        size_t pieces = (size_t)f.splitPieces, n = reply.size(), at = 0;
        for (size_t k = 0; k < pieces && at < n; k++) {
            size_t len = (k + 1 == pieces) ? n - at : std::max<size_t>(1, n / pieces);
            if (k > 0 && PowerCut(reply.data() + at, n - at)) return;
            WriteAll(reply.data() + at, len, "piece");
            at += len;
            if (at < n) PauseUntilCut(f.splitPauseMs);
        }
    } else {
        WriteAll(reply, f.oversize ? "oversize" : "reply");
    }
}

void Server::StartFirmwareMonitor(bool on) {
    if (!on) StopReceiver();
    fw_ = on ? Fw::Prompt : Fw::Off;
    fwBlock_.clear();
    fwHeader_ = fwEot_ = false;
    fwEndSent_ = fwEndAcked_ = false;
    fwNext_ = 1;
    fwBytes_ = 0;
}

uint16_t Crc16Xmodem(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= (uint16_t)(p[i] << 8);
        for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void Server::StartReceiver() {
    StopReceiver();
    char dir[4096];
    rbDir_ = OsHostFile("firmware", dir, sizeof dir) ? dir : "";
    mkdir(rbDir_.c_str(), 0755);
    // One image at a time: what an earlier transfer left goes first.
    if (DIR* d = opendir(rbDir_.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_type == DT_REG) unlink((rbDir_ + "/" + e->d_name).c_str());
        closedir(d);
    }
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        Log("no pty for the receiver: %s", strerror(errno));
        if (m >= 0) close(m);
        return;
    }
    std::string slave = ptsname(m);
    std::string errLog = rbDir_ + ".log";
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(126);
        MakeRaw(fd);
        dup2(fd, 0);
        dup2(fd, 1);
        int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        if (chdir(rbDir_.c_str()) != 0) _exit(126);
        execl("/usr/bin/rb", "rb", "-U", "-b", "-y", "-u", "-q", (char*)nullptr);
        _exit(127);
    }
    if (pid < 0) {
        Log("cannot start rb: %s", strerror(errno));
        close(m);
        return;
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    rbSlaveKeep_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    rbPid_ = pid;
    rbFd_ = m;
}

void Server::ToReceiver(const Bytes& b) {
    size_t done = 0;
    while (rbFd_ >= 0 && done < b.size() && !g_quit) {
        ssize_t w = write(rbFd_, b.data() + done, b.size() - done);
        if (w > 0) {
            done += (size_t)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) break;
        PumpReceiver(); // rb's answers free room on its line
        struct pollfd pf = {rbFd_, POLLOUT, 0};
        poll(&pf, 1, 20);
    }
}

// Passes what rb wrote to the line; once rb has ended, the transfer is over.
void Server::PumpReceiver() {
    if (rbFd_ < 0) return;
    uint8_t buf[4096];
    auto drain = [&] {
        for (;;) {
            ssize_t n = read(rbFd_, buf, sizeof buf);
            if (n <= 0) break;
            if (fwEndSent_ && memchr(buf, 0x06, (size_t)n)) fwEndAcked_ = true;
            WriteAll(buf, (size_t)n, "monitor");
        }
    };
    drain();
    int status = 0;
    if (waitpid(rbPid_, &status, WNOHANG) != rbPid_) return;
    drain();
    close(rbFd_);
    if (rbSlaveKeep_ >= 0) close(rbSlaveKeep_);
    rbFd_ = rbSlaveKeep_ = -1;
    rbPid_ = -1;
    fw_ = Fw::Off;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Log("rb ended with status %d", status);
        return;
    }
    uint64_t size = 0;
    if (DIR* d = opendir(rbDir_.c_str())) {
        while (struct dirent* e = readdir(d)) {
            struct stat st;
            if (e->d_type == DT_REG && stat((rbDir_ + "/" + e->d_name).c_str(), &st) == 0) size = (uint64_t)st.st_size;
        }
        closedir(d);
    }
    // rb takes the end block and exits at once; its last ACK does not always leave
    // the pty before the exit, so the monitor gives it when it is missing.
    // The state is saved before the text goes out: whoever reads the text may look
    // at the state at once.
    {
        std::lock_guard<std::mutex> lk(mu_);
        State& s = ctl_.st();
        s.mode = "normal";
        s.fwUpdates++;
        s.fwLastSize = (unsigned)size;
        SaveLocked();
    }
    std::string text = (fwEndAcked_ ? "" : "\x06") + Cp866("ПРОШИВКА ЗАГРУЖЕНА: ") + std::to_string(size);
    WriteAll(text, "monitor");
}

void Server::StopReceiver() {
    if (rbPid_ > 0) {
        kill(rbPid_, SIGTERM);
        waitpid(rbPid_, nullptr, 0);
    }
    if (rbFd_ >= 0) close(rbFd_);
    if (rbSlaveKeep_ >= 0) close(rbSlaveKeep_);
    rbPid_ = -1;
    rbFd_ = rbSlaveKeep_ = -1;
}

void Server::HandleFirmwareByte(uint8_t b) {
    if (fw_ == Fw::Prompt || fw_ == Fw::Update) {
        wire_.Write("rx", "bypass", &b, 1);
        if (b == 0x13) {
            WriteAll(std::string(">"), "monitor");
        } else if (b == 'Q') {
            WriteAll(std::string("Q"), "monitor");
            fw_ = Fw::Update;
        } else if (b == ' ' && fw_ == Fw::Update) {
            // The monitor says it is ready once; rb's own first "C" follows as a chunk of its own.
            WriteAll(std::string("C"), "monitor");
            fw_ = Fw::Receive;
            StartReceiver();
        }
        return;
    }
    fwBlock_.push_back(b);
    uint8_t first = fwBlock_[0];
    if (first == EOT_BYTE) {
        wire_.Write("rx", "bypass", fwBlock_);
        ToReceiver(fwBlock_);
        fwBlock_.clear();
        fwEot_ = true;
        return;
    }
    if (first != SOH_BYTE && first != STX) {
        wire_.Write("rx", "junk", fwBlock_);
        fwBlock_.clear();
        return;
    }
    if (first == STX && fwBlock_.size() == 3 && fwBlock_[1] + fwBlock_[2] != 0xFF) {
        // No data block: a request packet. The terminal gave the transfer up.
        StopReceiver();
        fw_ = Fw::Off;
        collecting_ = true;
        frame_.swap(fwBlock_);
        fwBlock_.clear();
        return;
    }
    size_t need = first == SOH_BYTE ? 133 : 1029;
    if (fwBlock_.size() >= need) FirmwareBlock();
}

void Server::FirmwareBlock() {
    Bytes blk;
    blk.swap(fwBlock_);
    wire_.Write("rx", "bypass", blk);
    size_t n = blk.size();
    bool crcOk = Crc16Xmodem(&blk[3], n - 5) == (uint16_t)(blk[n - 2] << 8 | blk[n - 1]);
    if (blk[0] == SOH_BYTE && blk[1] == 0 && !fwHeader_ && !fwEot_) {
        fwHeader_ = true;
        // The name stays inside the receiver's folder: only its last part is passed on.
        if (crcOk) {
            std::string name((const char*)&blk[3], strnlen((const char*)&blk[3], 128));
            size_t slash = name.rfind('/');
            if (slash != std::string::npos) {
                std::string rest((const char*)&blk[3] + name.size(), 128 - name.size());
                std::string base = name.substr(slash + 1);
                Bytes data(128, 0);
                memcpy(data.data(), base.data(), base.size());
                memcpy(data.data() + base.size(), rest.data(), 128 - base.size() > rest.size() ? rest.size() : 128 - base.size());
                memcpy(&blk[3], data.data(), 128);
                uint16_t crc = Crc16Xmodem(&blk[3], 128);
                blk[131] = (uint8_t)(crc >> 8);
                blk[132] = (uint8_t)crc;
            }
        }
    } else if (blk[0] == SOH_BYTE && fwEot_) {
        fwEndSent_ = true;
        fwEndAcked_ = false;
    } else if (blk[0] == STX) {
        int corrupt;
        {
            std::lock_guard<std::mutex> lk(mu_);
            corrupt = faults_.fwCorruptBlock;
            if (corrupt == blk[1]) faults_.fwCorruptBlock = -1;
        }
        if (corrupt == blk[1]) blk[n - 1] ^= 0xFF;
        fwBytes_ += n - 5;
    }
    ToReceiver(blk);
}

// Monitor (bypass) mode: every byte is echoed, except what may be the start of a
// request packet (STX and the password): a complete valid packet ends the monitor.
void Server::HandleMonitorByte(uint8_t b) {
    // The service monitor's own requests: 0x13 asks for its prompt, 'Q' for update mode.
    if (monitorHold_.empty() && (b == 0x13 || b == 'Q')) {
        wire_.Write("rx", "bypass", &b, 1);
        WriteAll(std::string(b == 0x13 ? ">" : "Q"), "monitor");
        if (b == 'Q') {
            {
                std::lock_guard<std::mutex> lk(mu_);
                ctl_.st().monitor = false;
            }
            StartFirmwareMonitor(true);
            fw_ = Fw::Update;
        }
        return;
    }
    if (monitorHold_.empty() && b != STX) {
        wire_.Write("rx", "bypass", &b, 1);
        WriteAll(&b, 1, "echo");
        return;
    }
    monitorHold_.push_back(b);
    size_t n = monitorHold_.size();
    bool prefixOk = true;
    for (size_t i = 1; i < n && i <= opt_.password.size(); i++)
        if (monitorHold_[i] != (uint8_t)opt_.password[i - 1]) prefixOk = false;
    if (prefixOk && n > 5 && monitorHold_[n - 5] == ETX) {
        Request r = ParseRequest(monitorHold_);
        if (r.sumOk && r.password == opt_.password) {
            Bytes frame;
            frame.swap(monitorHold_);
            {
                std::lock_guard<std::mutex> lk(mu_);
                ctl_.st().monitor = false;
            }
            HandleFrame(frame);
            return;
        }
        prefixOk = false;
    }
    if (!prefixOk || n > 4096) {
        wire_.Write("rx", "bypass", monitorHold_);
        WriteAll(monitorHold_, "echo");
        monitorHold_.clear();
    }
}

void Server::HandleInput() {
    size_t i = 0;
    Bytes junk;
    auto flushJunk = [&] {
        if (!junk.empty()) wire_.Write("rx", "junk", junk);
        junk.clear();
    };
    while (i < in_.size()) {
        bool monitor;
        {
            std::lock_guard<std::mutex> lk(mu_);
            monitor = ctl_.st().monitor && !PoweredOff();
        }
        uint8_t b = in_[i];
        int fwc = fwCommand_.exchange(-1); // a control command that came in meanwhile
        if (fwc >= 0) StartFirmwareMonitor(fwc == 1);
        if (fw_ != Fw::Off && !collecting_) {
            flushJunk();
            in_.erase(in_.begin(), in_.begin() + (long)i + 1);
            i = 0;
            HandleFirmwareByte(b);
            continue;
        }
        if (monitor && !collecting_) {
            flushJunk();
            // Taken off the queue first: a packet that ends the monitor may read more input.
            in_.erase(in_.begin(), in_.begin() + (long)i + 1);
            i = 0;
            HandleMonitorByte(b);
            continue;
        }
        if (collecting_) {
            frame_.push_back(b);
            i++;
            size_t n = frame_.size();
            if (n > 5 && frame_[n - 5] == ETX) {
                collecting_ = false;
                Bytes f;
                f.swap(frame_);
                // Bytes that came after the frame stay queued while it is answered.
                in_.erase(in_.begin(), in_.begin() + (long)i);
                i = 0;
                HandleFrame(f);
            } else if (n > 8192) {
                wire_.Write("rx", "overlong", frame_);
                frame_.clear();
                collecting_ = false;
            }
            continue;
        }
        if (b == STX) {
            flushJunk();
            collecting_ = true;
            frame_.assign(1, STX);
            i++;
        } else if (b == DLE) {
            if (i + 1 >= in_.size()) break; // the letter has not come yet
            flushJunk();
            uint8_t letter = in_[i + 1];
            in_.erase(in_.begin(), in_.begin() + (long)i + 2);
            i = 0;
            HandleDle(letter);
        } else if (b == NAK) {
            flushJunk();
            wire_.Write("rx", "nak", &b, 1);
            in_.erase(in_.begin(), in_.begin() + (long)i + 1);
            i = 0;
            Bytes again;
            {
                std::lock_guard<std::mutex> lk(mu_);
                if (!PoweredOff() && !ctl_.st().asleep) again = lastReply_;
            }
            if (!again.empty()) WriteAll(again, "reply");
        } else {
            junk.push_back(b);
            i++;
        }
    }
    flushJunk();
    in_.erase(in_.begin(), in_.begin() + (long)i);
}

std::string Server::Command(const std::string& line, bool* quit) {
    ControlEffects fx;
    std::string answer;
    {
        std::lock_guard<std::mutex> lk(mu_);
        answer = ControlCommand(ctl_, faults_, line, &fx);
        if (fx.save) SaveLocked();
    }
    if (fx.firmware >= 0) fwCommand_ = fx.firmware;
    if (fx.quit) *quit = true;
    return answer;
}

void Server::ControlThread() {
    struct Client {
        int fd;
        std::string buf;
    };
    std::vector<Client> clients;
    while (!g_quit) {
        std::vector<struct pollfd> pf;
        pf.push_back({listen_, POLLIN, 0});
        for (auto& c : clients) pf.push_back({c.fd, POLLIN, 0});
        if (poll(pf.data(), pf.size(), 100) <= 0) continue;
        if (pf[0].revents & POLLIN) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.push_back({fd, ""});
        }
        for (size_t k = 1; k < pf.size(); k++) {
            if (!(pf[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& c = clients[k - 1];
            char buf[1024];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n <= 0) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            c.buf.append(buf, (size_t)n);
            size_t nl;
            while ((nl = c.buf.find('\n')) != std::string::npos) {
                std::string line = c.buf.substr(0, nl);
                c.buf.erase(0, nl + 1);
                bool quit = false;
                std::string answer = Command(line, &quit) + "\n";
                if (send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
                if (quit) g_quit = true;
            }
            if (c.buf.size() > 65536) {
                close(c.fd);
                c.fd = -1;
            }
        }
        std::vector<Client> alive;
        for (auto& c : clients)
            if (c.fd >= 0) alive.push_back(c);
        clients.swap(alive);
    }
    for (auto& c : clients) close(c.fd);
}

int Server::Run() {
    {
        State& s = ctl_.st();
        DefaultState(&s);
        if (access(opt_.statePath.c_str(), F_OK) == 0) {
            if (!LoadState(&s, opt_.statePath)) {
                Log("cannot read the state file %s", opt_.statePath.c_str());
                return 1;
            }
        }
        if (opt_.ejLines > 0) ctl_.ejLines = opt_.ejLines;
        if (opt_.lineDelayMs >= 0) faults_.lineDelayMs = opt_.lineDelayMs;
        if (!opt_.clock.empty()) {
            bool q = false;
            std::string a = Command("clock " + opt_.clock, &q);
            if (a != "OK") {
                Log("bad --clock: %s", a.c_str());
                return 2;
            }
        }
        SaveLocked();
    }
    if (!wire_.Open(opt_.wirePath)) {
        Log("cannot open the wire log %s: %s", opt_.wirePath.c_str(), strerror(errno));
        return 1;
    }
    if (!SetupLine()) return 1;
    if (!SetupControl()) {
        unlink(linkPath_.c_str());
        return 1;
    }
    printf("fiscal-emulator: serial %s -> %s, control %s, wire log %s, state %s\n", linkPath_.c_str(),
           slaveName_.c_str(), opt_.controlPath.c_str(), opt_.wirePath.c_str(), opt_.statePath.c_str());
    fflush(stdout);

    std::thread control(&Server::ControlThread, this);
    while (!g_quit) {
        int fwc = fwCommand_.exchange(-1);
        if (fwc >= 0) StartFirmwareMonitor(fwc == 1);
        ReadAvailable(50);
        PumpReceiver();
        if (!in_.empty()) HandleInput();
        if (collecting_ && MonotonicSeconds() - lastByte_ > 3.0) {
            // The terminal gave up on this packet.
            wire_.Write("rx", "partial", frame_);
            frame_.clear();
            collecting_ = false;
        }
        if (!fwBlock_.empty() && MonotonicSeconds() - lastByte_ > 3.0) {
            wire_.Write("rx", "partial", fwBlock_);
            fwBlock_.clear();
        }
        if (!monitorHold_.empty() && MonotonicSeconds() - lastByte_ > 1.0) {
            wire_.Write("rx", "bypass", monitorHold_);
            WriteAll(monitorHold_, "echo");
            monitorHold_.clear();
        }
        Bytes stray;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!collecting_) stray.swap(faults_.stray);
        }
        if (!stray.empty()) WriteAll(stray, "stray");
    }
    control.join();
    StopReceiver();
    {
        std::lock_guard<std::mutex> lk(mu_);
        SaveLocked();
    }
    // Take the link away only while it is still ours.
    char target[256];
    ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (slaveName_ == target) unlink(linkPath_.c_str());
    }
    close(listen_);
    unlink(opt_.controlPath.c_str());
    close(slaveKeep_);
    close(master_);
    return 0;
}

int SendControl(const std::string& path, const std::vector<std::string>& cmds) {
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return 2;
    memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        fprintf(stderr, "fiscal-emulator: no emulator at %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return 1;
    }
    int rc = 0;
    for (const auto& c : cmds) {
        std::string l = c + "\n";
        if (write(fd, l.data(), l.size()) != (ssize_t)l.size()) return 1;
        std::string answer;
        char ch;
        while (read(fd, &ch, 1) == 1 && ch != '\n') answer += ch;
        printf("%s\n", answer.c_str());
        if (answer.compare(0, 2, "OK") != 0) rc = 1;
    }
    close(fd);
    return rc;
}

void Usage() {
    fprintf(stderr,
            "usage: fiscal-emulator [--root DIR] [--state FILE] [--password TEXT] [--wire FILE]\n"
            "                       [--control SOCKET] [--clock DDMMYYHHMM] [--ej-lines N] [--line-delay MS]\n"
            "       fiscal-emulator [--root DIR] [--control SOCKET] --ctl \"COMMAND\" [--ctl ...]\n"
            "Without --root the terminal root comes from TERMINAL_ROOT.\n");
}

} // namespace
} // namespace emu

int main(int argc, char** argv) {
    using namespace emu;
    Options opt;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        }
        if (a == "--root" && next(&opt.root)) continue;
        if (a == "--state" && next(&opt.statePath)) continue;
        if (a == "--password" && next(&opt.password)) continue;
        if (a == "--wire" && next(&opt.wirePath)) continue;
        if (a == "--control" && next(&opt.controlPath)) continue;
        if (a == "--clock" && next(&opt.clock)) continue;
        if (a == "--ctl" && next(&v)) {
            opt.ctl.push_back(v);
            continue;
        }
        if (a == "--ej-lines" && next(&v)) {
            opt.ejLines = atol(v.c_str());
            continue;
        }
        if (a == "--line-delay" && next(&v)) {
            opt.lineDelayMs = atol(v.c_str());
            continue;
        }
        Usage();
        return 2;
    }
    if (opt.password.empty() || opt.password.size() > 16 || opt.password.find_first_of("\x02\x03\x1c") != std::string::npos) {
        fprintf(stderr, "fiscal-emulator: the password must be 1 to 16 plain characters\n");
        return 2;
    }
    if (!opt.root.empty()) setenv("TERMINAL_ROOT", opt.root.c_str(), 1);
    opt.root = OsTerminalRoot(); // stops with a clear message when no root is given
    auto hostFile = [](const char* name) {
        char p[4096];
        return std::string(OsHostFile(name, p, sizeof p) ? p : "");
    };
    if (opt.controlPath.empty()) opt.controlPath = hostFile("fiscal-emulator.sock");
    if (!opt.ctl.empty()) return SendControl(opt.controlPath, opt.ctl);
    mkdir(hostFile("").c_str(), 0755);
    if (opt.statePath.empty()) opt.statePath = hostFile("fiscal-emulator.state");
    if (opt.wirePath.empty()) opt.wirePath = hostFile("fiscal-emulator.wire");

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Server server(opt);
    return server.Run();
}
