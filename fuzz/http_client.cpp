// libFuzzer target: the real HTTP client (neon under it; its own status table,
// sizes, the buffer's cap, the local file of a download, the text requests and
// the overall deadline of each request) against a peer on loopback that answers
// each request with the next answer of the input (socket_peer.h). The first byte
// chooses the operations: bits 0-2 and 3-5 two of them (net_clients.h; the
// eighth is a text GET), bit 6 a POST of a text, bit 7 a whole-request limit.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_http.h"
#include "app_support.h"
#include "fuzz_support.h"
#include "net_clients.h"
#include "socket_peer.h"

namespace {

void CheckText(int rc, char* response) {
    if (rc < -112) abort();
    if (response) (void)strlen(response);
    delete[] response;
}

void Get(ClientProto* c) {
    ClientHttp* http = dynamic_cast<ClientHttp*>(c);
    if (!http) abort();
    char* response = nullptr;
    int rc = http->Get(nullptr, "status", &response, nullptr);
    CheckText(rc, response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::Root();
    const uint8_t ops = data[0];
    fuzz::SocketPeer peer(fuzz::SocketPeer::kHttp, data + 1, size - 1);
    if (!peer.Port()) abort();
    char url[64];
    snprintf(url, sizeof url, "http://127.0.0.1:%d/bo", peer.Port());
    char error[CLIENT_ERROR_SIZE];
    ClientProto* c = Client_Create(nullptr, url, "agent", "secret1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   3000, error, sizeof error);
    fuzz::CheckTerminated(error, sizeof error);
    if (!c) abort(); // nothing goes over the wire before the first request
    ClientHttp* http = dynamic_cast<ClientHttp*>(c);
    if (!http) abort();
    if (ops & 0x80) http->SetRequestLimit(3000);
    fuzz::RunClientOp(c, ops & 7, error, sizeof error, Get);
    fuzz::RunClientOp(c, (ops >> 3) & 7, error, sizeof error, Get);
    if (ops & 0x40) {
        char* response = nullptr;
        int rc = http->Post(nullptr, "api", "{\"a\":1}", &response, nullptr);
        CheckText(rc, response);
    }
    delete c;
    return 0;
}
