/*
 * Plays the server side of FTP or HTTP on loopback sockets, from one background thread that works
 * through a queue of prepared answers. The constructor cuts the input into answers, opens the
 * listeners and starts the thread last; from then on only that thread takes from the queue.
 * Waiting is done in short real polls, and a poll that ends with nothing ready moves the manual
 * clock on. The destructor's stop flag is looked at between polls, which bounds how long the join
 * takes.
 */
#include "socket_peer.h"

#include "fake_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "terminal_root.h"

namespace fuzz {

namespace {

// A real slice of waiting, and the manual clock's time that passes in it.
enum { kSliceMs = 2, kIdleStepMs = 250, kMaxUpload = 1 << 20 };

bool Pieced() {
    static const int on = [] {
        const char* v = getenv("FUZZ_PEER_PIECES");
        return v && strcmp(v, "1") == 0 ? 1 : 0;
    }();
    return on == 1;
}

// The zeroed sin_port asks the kernel for a free port, which getsockname then reads back for the
// caller.
int Listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void Replace(std::string* s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern
    // cannot loop for ever.
    for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
        s->replace(at, from.size(), to);
}

} // namespace

SocketPeer::SocketPeer(Kind kind, const uint8_t* data, size_t size) : kind(kind) {
    for (PeerChunk& c : PeerSplit(data, size, Pieced())) {
        Answer a;
        a.bytes = c.bytes;
        a.piece = c.piece;
        a.pauseMs = c.pauseMs;
        answers.push_back(a);
    }
    listener = Listen(&port);
    if (kind == kFtp) dataListener = Listen(&dataPort);
    // Port 0 tells the caller of the failure. No thread is started then, and the destructor closes
    // whichever listener did open.
    if (listener < 0 || (kind == kFtp && dataListener < 0)) {
        port = 0;
        return;
    }
    if (kind == kFtp) {
        char address[64];
        // High byte first, as FTP writes a port: 50000 becomes 195,80, since 195 * 256 + 80 =
        // 50000.
        snprintf(address, sizeof address, "127,0,0,1,%d,%d", dataPort >> 8, dataPort & 0xff);
        for (Answer& a : answers) Replace(&a.bytes, "%P", address);
    }
    thread = std::thread([this] { Run(); });
}

// The thread is joined before the listeners close, so it never polls a descriptor that is already
// gone.
SocketPeer::~SocketPeer() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (listener >= 0) close(listener);
    if (dataListener >= 0) close(dataListener);
}

bool SocketPeer::Next(Answer* a) {
    if (answers.empty()) return false;
    *a = answers.front();
    answers.pop_front();
    return true;
}

bool SocketPeer::Wait(int fd, short events) {
    for (;;) {
        if (stop) return false;
        struct pollfd p = {fd, events, 0};
        // An error or hang-up also returns true; the caller's send or recv then reports it. An
        // empty slice costs 2 ms of real time and gives the client 250 ms, so 40 of them make 10
        // s.
        if (poll(&p, 1, kSliceMs) != 0) return true;
        osal::AdvanceClock(kIdleStepMs);
    }
}

bool SocketPeer::Send(int fd, const Answer& a) {
    // No piece size means the whole answer at once. With a size of 4, 10 bytes go out as 4, 4 and
    // 2, with the pause before each.
    size_t piece = a.piece ? a.piece : a.bytes.size();
    for (size_t at = 0; at < a.bytes.size(); at += piece) {
        if (a.piece) osal::AdvanceClock(a.pauseMs);
        size_t n = a.bytes.size() - at < piece ? a.bytes.size() - at : piece;
        for (size_t sent = 0; sent < n;) {
            if (!Wait(fd, POLLOUT)) return false;
            // A client that has closed its end gives an error here, not a SIGPIPE that would end
            // the process.
            ssize_t w = send(fd, a.bytes.data() + at + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (w <= 0) return false;
            sent += (size_t)w;
        }
    }
    return true;
}

// A negative count of slices waits until stop; 50 slices are about 100 ms of real time and 12.5 s
// on the manual clock.
int SocketPeer::Accept(int fd, int slices) {
    for (int i = 0; slices < 0 || i < slices; i++) {
        if (stop) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kSliceMs) > 0) return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        osal::AdvanceClock(kIdleStepMs);
    }
    return -1;
}

void SocketPeer::Run() {
    if (kind == kFtp) RunFtp();
    else RunHttp();
}

void SocketPeer::RunFtp() {
    int control = Accept(listener, -1);
    if (control < 0) return;
    Answer a;
    std::string pending;
    if (Next(&a) && Send(control, a)) {
        for (;;) {
            // The next command line.
            size_t end;
            bool open = true;
            // One read may bring several commands, so pending is searched before more is received.
            // An unfinished line at the close of the connection is dropped.
            while ((end = pending.find('\n')) == std::string::npos && open) {
                char chunk[512];
                open = Wait(control, POLLIN);
                ssize_t n = open ? recv(control, chunk, sizeof chunk, MSG_DONTWAIT) : 0;
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n <= 0) open = false;
                else pending.append(chunk, (size_t)n);
            }
            if (end == std::string::npos) break;
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::string verb = line.substr(0, line.find_first_of(" \r"));
            // Once the answers are used up, the next command ends the session.
            if (!Next(&a)) break;
            bool data = !strcasecmp(verb.c_str(), "RETR") || !strcasecmp(verb.c_str(), "LIST") ||
                        !strcasecmp(verb.c_str(), "NLST") || !strcasecmp(verb.c_str(), "STOR");
            if (!data) {
                if (!Send(control, a)) break;
                continue;
            }
            // The client connects before it reads the command's answer.
            int d = Accept(dataListener, 50);
            bool sent = Send(control, a);
            // With no data connection the body stays queued, and the next command line gets it as
            // its answer.
            if (d >= 0 && sent) {
                if (!strcasecmp(verb.c_str(), "STOR")) {
                    size_t got = 0;
                    char chunk[4096];
                    while (got < kMaxUpload && Wait(d, POLLIN)) {
                        ssize_t n = recv(d, chunk, sizeof chunk, MSG_DONTWAIT);
                        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                        if (n <= 0) break;
                        got += (size_t)n;
                    }
                } else {
                    Answer body;
                    if (Next(&body)) Send(d, body);
                }
            }
            // For a download this close is what tells the client that the data is complete.
            if (d >= 0) close(d);
            if (!sent) break;
        }
    }
    close(control);
}

void SocketPeer::RunHttp() {
    struct Conn {
        int fd;
        std::string in;
    };
    std::vector<Conn> conns;
    while (!stop) {
        std::vector<struct pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), kSliceMs) <= 0) {
            osal::AdvanceClock(kIdleStepMs);
            continue;
        }
        if (fds[0].revents) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) conns.push_back({fd, ""});
        }
        // Backwards, so that erasing a connection leaves the lower indexes matched with fds, whose
        // entry 0 is the listener. A connection accepted just above has no entry yet and waits for
        // the next poll.
        for (size_t i = fds.size() - 1; i >= 1; i--) {
            if (!fds[i].revents) continue;
            Conn& c = conns[i - 1];
            char chunk[4096];
            ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            bool open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
            if (n > 0) c.in.append(chunk, (size_t)n);
            // Every whole request gets the next answer.
            for (;;) {
                size_t head = c.in.find("\r\n\r\n");
                if (!open || head == std::string::npos) break;
                size_t length = 0;
                std::string lower = c.in.substr(0, head);
                for (char& ch : lower) ch = (char)tolower((unsigned char)ch);
                size_t at = lower.find("\r\ncontent-length:");
                // 17 is the length of the pattern with its line break; strtoul skips the spaces
                // after it. Without the header the length stays 0.
                if (at != std::string::npos) length = strtoul(lower.c_str() + at + 17, nullptr, 10);
                // The body is still incomplete: a 40-byte head with a length of 5 needs 49 bytes,
                // the blank line's 4 included.
                if (c.in.size() < head + 4 + length) break;
                c.in.erase(0, head + 4 + length);
                Answer a;
                // With no answer left or a failed send, the connection is closed below.
                open = Next(&a) && Send(c.fd, a);
            }
            if (!open) {
                close(c.fd);
                conns.erase(conns.begin() + (long)(i - 1));
            }
        }
    }
    for (const Conn& c : conns) close(c.fd);
}

} // namespace fuzz
