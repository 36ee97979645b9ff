/*
 * Turns a fuzz input into a queue of prepared answers and hands out clients that draw on it
 * instead of a network. PeerAnswers fills the queue; the wrapped factory functions return a
 * PeerHttp for every protocol; its downloads and text requests take the front answer through Next,
 * let its pauses pass in Deliver, then hand over the body or fail. The queue, the switches and the
 * stamp are globals, so several clients share one run of answers in request order. PeerAnswers
 * replaces only the queue: stamp and switches carry over to the next input.
 */
#include "fake_peer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "client_http.h"
#include "net_guard.h"
#include "osal.h"
#include "terminal_root.h"

namespace fuzz {

namespace {

struct Answer {
    bool refused;
    std::string body;
    size_t piece = 0;     // pieced mode: bytes a piece, and the pause before each
    uint32_t pauseMs = 0;
};
std::deque<Answer> g_answers;
bool g_echo = false;
int g_pieces = -1; // -1: from the environment at the first answers

// The environment is read once and the result kept; a PeerPieces call before that means it is not
// read at all.
bool Pieced() {
    if (g_pieces < 0) {
        const char* v = getenv("FUZZ_PEER_PIECES");
        g_pieces = v && strcmp(v, "1") == 0 ? 1 : 0;
    }
    return g_pieces == 1;
}

const char kExpired[] = "ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА";
// Where a pieced answer was stopped at its deadline.
enum Late { ON_TIME = 0, LATE_HEAD, LATE_BODY };
std::string g_stamp;

// Takes the next answer; false when there is none.
// Each request costs the peer's time on the manual clock, so that the callers'
// deadlines pass as they would.
bool Next(Answer* a) {
    // The clock moves before the queue is checked, so a caller that retries on an empty queue
    // still reaches its deadline.
    osal::AdvanceClock(200);
    if (g_answers.empty()) return false;
    *a = g_answers.front();
    g_answers.pop_front();
    return true;
}

// Allocated with new[], so the receiver frees it with delete[].
char* NewText(const std::string& s) {
    char* t = new char[s.size() + 1];
    memcpy(t, s.data(), s.size());
    t[s.size()] = 0;
    return t;
}

class PeerHttp : public ClientHttp {
public:
    PeerHttp(char* errorBuffer, int errorSize, uint32_t timeoutMs)
        : ClientHttp(nullptr, errorBuffer, errorSize), peerTimeoutMs(timeoutMs ? timeoutMs : 30000) {}
    // The answer's pieces delivered on the manual clock, as the real client's
    // deadline lets them come (see PeerPieces).
    Late Deliver(const Answer& a) {
        if (!a.piece) return ON_TIME;
        // Whole seconds, at least one, as the real client sets neon's time-outs.
        const uint32_t stride = peerTimeoutMs < 1000 ? 1000 : peerTimeoutMs / 1000 * 1000;
        const uint32_t start = OsGetTickCount();
        // The signed difference keeps the comparison right when the tick counter wraps. Being
        // exactly at the due time is not yet late.
        auto over = [&](uint32_t due) { return (int32_t)(OsGetTickCount() - due) > 0; };
        auto limited = [&] { return requestLimitMs && over(start + requestLimitMs); };
        osal::AdvanceClock(a.pauseMs);
        // With a time-out of 3000, a pause of 7 s is late here (7000 > 6000), while one of 6 s
        // passes and then fails at the first piece of the body.
        if (over(start + 2 * stride) || limited()) return LATE_HEAD;
        uint32_t strideStart = OsGetTickCount();
        size_t inStride = 0;
        // The time allowance restarts only after NET_GUARD_STRIDE bytes, not after each piece.
        // With a time-out of 3000, pieces of 16 bytes and pauses of 1 s, a body of 48 bytes
        // arrives at exactly 3000 and passes; a fourth piece would come at 4000 and be late.
        for (size_t at = 0; at < a.body.size(); at += a.piece) {
            osal::AdvanceClock(a.pauseMs);
            if (over(strideStart + stride) || limited()) return LATE_BODY;
            inStride += a.piece;
            if (inStride >= NET_GUARD_STRIDE) {
                strideStart = OsGetTickCount();
                inStride = 0;
            }
        }
        return ON_TIME;
    }
    // The common body of the text requests. A refusal still hands over its body, so the caller has
    // a response to free on that failure too; without an answer, or with a late one, the response
    // pointer is left untouched. A late answer is already off the queue and is not offered again.
    int Text(char** response) {
        ClearError();
        Answer a;
        if (!Next(&a)) {
            status = 0;
            return Fail(CLIENT_ERR_TRANSPORT, "no answer");
        }
        if (Deliver(a) != ON_TIME) {
            status = 0;
            return Fail(CLIENT_ERR_TRANSPORT, "%s", kExpired);
        }
        status = a.refused ? 400 : 200;
        if (response) *response = NewText(a.body);
        return a.refused ? Fail(CLIENT_ERR_REFUSED, "status %d", (int)status) : 0;
    }
    int Post(gxUI*, const char*, const char*, char** response, ClientHttpHeaderHook) override { return Text(response); }
    int GetWithBody(gxUI*, const char*, const char*, char** response, ClientHttpHeaderHook) override {
        return Text(response);
    }
    int Get(gxUI*, const char*, char** response, ClientHttpHeaderHook) override { return Text(response); }
    int Put(gxUI*, const char*, const char*, char** response, ClientHttpHeaderHook) override { return Text(response); }
    int DeleteRequest(gxUI*, const char*, const char*, char** response, ClientHttpHeaderHook) override {
        return Text(response);
    }
    int GetFile(gxUI*, const char*, const char* localPath) override {
        ClearError();
        Answer a;
        if (!Next(&a)) return Fail(CLIENT_ERR_TRANSPORT, "no answer");
        // Lateness is tested before refusal, so a refusal that comes too late counts as a
        // time-out. Unlike in Text, a late body has its own error code here.
        if (int late = Deliver(a)) return Fail(late == LATE_HEAD ? CLIENT_ERR_TRANSPORT : CLIENT_ERR_RECEIVE, "%s", kExpired);
        if (a.refused) return Fail(CLIENT_ERR_REFUSED, "status 404");
        // Opened only once the answer is known to be good, so a late or refused download does not
        // reach the local file.
        int fd = OpenDownload(localPath);
        if (fd < 0) return Fail(CLIENT_ERR_FILE_OPEN, "cannot create");
        bool ok = a.body.empty() || write(fd, a.body.data(), a.body.size()) == (ssize_t)a.body.size();
        close(fd);
        return ok ? (int)a.body.size() : Fail(CLIENT_ERR_FILE_WRITE, "cannot write");
    }
    int GetBuffer(gxUI*, const char*, char* buffer, int capacity) override {
        ClearError();
        Answer a;
        if (!Next(&a)) return Fail(CLIENT_ERR_TRANSPORT, "no answer");
        if (int late = Deliver(a)) return Fail(late == LATE_HEAD ? CLIENT_ERR_TRANSPORT : CLIENT_ERR_RECEIVE, "%s", kExpired);
        if (a.refused) return Fail(CLIENT_ERR_REFUSED, "status 404");
        if (g_echo) a.body = g_stamp + a.body;
        // A body longer than the buffer is cut to its capacity, and no terminator is added: the
        // caller has only the returned count to go by.
        int n = (int)a.body.size() < capacity ? (int)a.body.size() : capacity;
        if (n > 0) memcpy(buffer, a.body.data(), (size_t)n);
        return n;
    }
    // Looks at the front answer without taking it, so that the download that follows gets the same
    // one. A refusal is taken, as no download is expected to use it up. The answer's own pauses
    // are not applied.
    int GetSize(gxUI*, const char*) override {
        ClearError();
        osal::AdvanceClock(200);
        if (g_answers.empty()) return Fail(CLIENT_ERR_TRANSPORT, "no answer");
        if (g_answers.front().refused) {
            g_answers.pop_front();
            return Fail(CLIENT_ERR_REFUSED, "status 404");
        }
        return (int)(g_answers.front().body.size() + (g_echo ? g_stamp.size() : 0));
    }
    // Uploads, deletions and renames succeed without using an answer or moving the clock.
    int PutFile(gxUI*, const char*, const char*) override { return 0; }
    int PutBuffer(gxUI*, const char*, const char* data, int length) override {
        std::string text(data ? data : "", data && length > 0 ? (size_t)length : 0);
        // Without a line end, find returns npos and the whole text becomes the stamp. The line end
        // itself is not kept: "12\nabc" leaves "12".
        g_stamp = text.substr(0, text.find('\n'));
        return 0;
    }
    int Delete(gxUI*, const char*) override { return 0; }
    int Rename(gxUI*, const char*, const char*) override { return 0; }
    void SetTimeout(uint32_t ms) override {
        if (ms) peerTimeoutMs = ms;
    }

private:
    uint32_t peerTimeoutMs;
};

ClientProto* Create(char* errorBuffer, int errorSize, uint32_t timeoutMs) {
    return new PeerHttp(errorBuffer, errorSize, timeoutMs);
}

} // namespace

// The loop runs one step past the data to close the last chunk, so empty input gives one empty
// chunk and a trailing NUL adds another. An empty chunk has no pacing byte and keeps piece 0,
// which Deliver lets through at once.
std::vector<PeerChunk> PeerSplit(const uint8_t* data, size_t size, bool pieced) {
    std::vector<PeerChunk> out;
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != 0) continue;
        PeerChunk c;
        size_t from = start;
        if (pieced && from < i) {
            // A pacing byte of 0x2F gives pieces of 16 bytes and pauses of 2000 ms.
            c.piece = (data[from] & 0x0f) + 1u;
            c.pauseMs = (data[from] >> 4) * 1000u;
            from++;
        }
        c.bytes.assign((const char*)data + from, i - from);
        out.push_back(c);
        start = i + 1;
    }
    return out;
}

void PeerAnswers(const uint8_t* data, size_t size) {
    g_answers.clear();
    for (PeerChunk& c : PeerSplit(data, size, Pieced())) {
        Answer a;
        a.piece = c.piece;
        a.pauseMs = c.pauseMs;
        // Tested after the pacing byte is gone: 01 41 is a refusal with the body "A", and an empty
        // chunk is a success with an empty body.
        a.refused = !c.bytes.empty() && c.bytes[0] == 1;
        a.body = a.refused ? c.bytes.substr(1) : c.bytes;
        g_answers.push_back(a);
    }
}

void PeerEchoStamp(bool on) { g_echo = on; }

void PeerPieces(bool on) { g_pieces = on ? 1 : 0; }

size_t PeerAnswersLeft() { return g_answers.size(); }

ClientHttp* PeerClient() { return new PeerHttp(nullptr, 0, 0); }

} // namespace fuzz

// The wrapped factory branches and link calls (see CMakeLists.txt for the names).
#define FACTORY_ARGS                                                                                             \
    gxUI*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, sem_t*, \
        uint32_t timeoutMs, char* errorBuffer, int errorSize
extern "C" {
// The linker matches these wraps by mangled name alone, so the parameter list has to be kept equal
// to the real factory's by hand.
ClientProto* __wrap__Z17Client_CreateHttpP4gxUIPKcS2_S2_S2_S2_S2_S2_P5sem_tjPci(FACTORY_ARGS) {
    return fuzz::Create(errorBuffer, errorSize, timeoutMs);
}
ClientProto* __wrap__Z16Client_CreateFtpP4gxUIPKcS2_S2_S2_S2_S2_S2_P5sem_tjPci(FACTORY_ARGS) {
    return fuzz::Create(errorBuffer, errorSize, timeoutMs);
}
ClientProto* __wrap__Z16Client_CreateSshP4gxUIPKcS2_S2_S2_S2_S2_S2_P5sem_tjPci(FACTORY_ARGS) {
    return fuzz::Create(errorBuffer, errorSize, timeoutMs);
}
int __wrap__Z12Conn_AcquireP4gxUI(gxUI*) { return 1; }
int __wrap__Z11Conn_EnsureP4gxUIb(gxUI*, bool) { return 1; }
int __wrap__Z16Conn_IsConnectedv() { return 1; }
void __wrap__Z12Conn_Releasei(int) {}
}
