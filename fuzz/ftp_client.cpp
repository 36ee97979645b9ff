// libFuzzer target: the real FTP client (its replies: greetings, replies of
// several lines, PASV, SIZE, the replies around a transfer; its data
// connections and local files) against a peer on loopback that answers from the
// input (socket_peer.h: the greeting, then one answer a command; "%P" is the
// peer's data port). The first byte chooses what runs after the login: bits 0-2
// and 3-5 two operations (net_clients.h; the eighth is a directory listing),
// bit 6 a folder in the URL (a CWD in the login), bit 7 a size request last.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "client_ftp.h"
#include "app_support.h"
#include "fuzz_support.h"
#include "net_clients.h"
#include "osal.h"
#include "terminal_root.h"
#include "socket_peer.h"

namespace {

void List(ClientProto* c) {
    ClientFtp* ftp = dynamic_cast<ClientFtp*>(c);
    if (!ftp) abort();
    int rc = ftp->List(nullptr, "/data/tmp/fuzz_list.txt");
    if (rc < -112) abort();
    OsUnlink("/data/tmp/fuzz_list.txt");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::Root();
    const uint8_t ops = data[0];
    fuzz::SocketPeer peer(fuzz::SocketPeer::kFtp, data + 1, size - 1);
    if (!peer.Port()) abort();
    char url[64];
    snprintf(url, sizeof url, "ftp://127.0.0.1:%d%s", peer.Port(), (ops & 0x40) ? "/bo" : "");
    char error[CLIENT_ERROR_SIZE];
    ClientProto* c = Client_Create(nullptr, url, "agent", "secret1", nullptr, nullptr, nullptr, nullptr, nullptr,
                                   3000, error, sizeof error);
    fuzz::CheckTerminated(error, sizeof error);
    if (!c) return 0;
    fuzz::RunClientOp(c, ops & 7, error, sizeof error, List);
    fuzz::RunClientOp(c, (ops >> 3) & 7, error, sizeof error, List);
    if (ops & 0x80) fuzz::RunClientOp(c, 2, error, sizeof error, List);
    delete c;
    return 0;
}
