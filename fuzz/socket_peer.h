// The peer of the targets that drive the real network clients (ClientFtp,
// ClientHttp) over loopback sockets: a thread that answers what the client sends
// with answers cut from the fuzz input, so that the clients' own reply parsing,
// time-outs and file handling run as they do against a server.
//
// The answers are the bytes split at each NUL, taken one a request. In the
// pieced mode (FUZZ_PEER_PIECES=1, as fake_peer.h) each answer opens with a
// pacing byte: its low four bits plus one are the size of the pieces it goes out
// in, its high four bits the seconds that pass on the manual clock before each
// piece. While the peer waits for the client, time passes on the manual clock
// too, so a client that waits on the peer ends at its own deadlines.
//
// FTP: the first answer is the greeting, then one a command line; "%P" in an
// answer becomes the address of the peer's data port ("127,0,0,1,H,L"). After a
// RETR, LIST, NLST or STOR line the peer takes the data connection, then sends
// the command's answer on the control connection; for a download the next answer
// is the data, sent and closed; an upload's data is read to its end.
// HTTP: one answer a request (its head and a Content-Length body), on the
// connection the request came on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

namespace fuzz {

class SocketPeer {
public:
    enum Kind { kFtp, kHttp };
    SocketPeer(Kind kind, const uint8_t* data, size_t size);
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // The port clients connect to (0 when the peer could not listen).
    int Port() const { return port; }

private:
    struct Answer {
        std::string bytes;
        size_t piece = 0;
        uint32_t pauseMs = 0;
    };
    void Run();
    void RunFtp();
    void RunHttp();
    bool Next(Answer* a);
    bool Send(int fd, const Answer& a);
    // Waits a real slice for fd (time passes on the manual clock meanwhile);
    // false once the peer is told to stop.
    bool Wait(int fd, short events);
    int Accept(int listener, int slices);

    Kind kind;
    std::deque<Answer> answers;
    int listener = -1, dataListener = -1;
    int port = 0, dataPort = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

} // namespace fuzz
