#include "fake_peer.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <deque>

#include "client_http.h"
#include "osal.h"
#include "terminal_root.h"

namespace fuzz {

namespace {

struct Answer {
    bool refused;
    std::string body;
};
std::deque<Answer> g_answers;
bool g_echo = false;
std::string g_stamp;

// Takes the next answer; false when there is none.
// Each request costs the peer's time on the manual clock, so that the callers'
// deadlines pass as they would.
bool Next(Answer* a) {
    osal::AdvanceClock(200);
    if (g_answers.empty()) return false;
    *a = g_answers.front();
    g_answers.pop_front();
    return true;
}

char* NewText(const std::string& s) {
    char* t = new char[s.size() + 1];
    memcpy(t, s.data(), s.size());
    t[s.size()] = 0;
    return t;
}

class PeerHttp : public ClientHttp {
public:
    PeerHttp(char* errorBuffer, int errorSize) : ClientHttp(nullptr, errorBuffer, errorSize) {}
    int Text(char** response) {
        ClearError();
        Answer a;
        if (!Next(&a)) {
            status = 0;
            return Fail(CLIENT_ERR_TRANSPORT, "no answer");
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
        if (a.refused) return Fail(CLIENT_ERR_REFUSED, "status 404");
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
        if (a.refused) return Fail(CLIENT_ERR_REFUSED, "status 404");
        if (g_echo) a.body = g_stamp + a.body;
        int n = (int)a.body.size() < capacity ? (int)a.body.size() : capacity;
        if (n > 0) memcpy(buffer, a.body.data(), (size_t)n);
        return n;
    }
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
    int PutFile(gxUI*, const char*, const char*) override { return 0; }
    int PutBuffer(gxUI*, const char*, const char* data, int length) override {
        std::string text(data ? data : "", data && length > 0 ? (size_t)length : 0);
        g_stamp = text.substr(0, text.find('\n'));
        return 0;
    }
    int Delete(gxUI*, const char*) override { return 0; }
    int Rename(gxUI*, const char*, const char*) override { return 0; }
    void SetTimeout(uint32_t) override {}
};

ClientProto* Create(char* errorBuffer, int errorSize) { return new PeerHttp(errorBuffer, errorSize); }

} // namespace

void PeerAnswers(const uint8_t* data, size_t size) {
    g_answers.clear();
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != 0) continue;
        Answer a;
        a.refused = i > start && data[start] == 1;
        size_t from = start + (a.refused ? 1 : 0);
        a.body.assign((const char*)data + from, i - from);
        g_answers.push_back(a);
        start = i + 1;
    }
}

void PeerEchoStamp(bool on) { g_echo = on; }

size_t PeerAnswersLeft() { return g_answers.size(); }

ClientHttp* PeerClient() { return new PeerHttp(nullptr, 0); }

} // namespace fuzz

// The wrapped factory branches and link calls (see CMakeLists.txt for the names).
#define FACTORY_ARGS                                                                                             \
    gxUI*, const char*, const char*, const char*, const char*, const char*, const char*, const char*, sem_t*, \
        uint32_t, char* errorBuffer, int errorSize
extern "C" {
ClientProto* __wrap__Z17Client_CreateHttpP4gxUIPKcS2_S2_S2_S2_S2_S2_P5sem_tjPci(FACTORY_ARGS) {
    return fuzz::Create(errorBuffer, errorSize);
}
ClientProto* __wrap__Z16Client_CreateFtpP4gxUIPKcS2_S2_S2_S2_S2_S2_P5sem_tjPci(FACTORY_ARGS) {
    return fuzz::Create(errorBuffer, errorSize);
}
ClientProto* __wrap__Z16Client_CreateSshP4gxUIPKcS2_S2_S2_S2_S2_S2_P5sem_tjPci(FACTORY_ARGS) {
    return fuzz::Create(errorBuffer, errorSize);
}
int __wrap__Z12Conn_AcquireP4gxUI(gxUI*) { return 1; }
int __wrap__Z11Conn_EnsureP4gxUIb(gxUI*, bool) { return 1; }
int __wrap__Z16Conn_IsConnectedv() { return 1; }
void __wrap__Z12Conn_Releasei(int) {}
}
