#include "hosts.h"

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

namespace {

enum { kMaxAddresses = 16, kNameSize = 256 };

// One result per thread: the resolver's own gethostbyname entry is shared by all
// threads, and the UI, exchange and upload threads look names up concurrently.
struct HostResult {
    struct hostent entry;
    char name[kNameSize];
    char* aliases[1];
    unsigned char addresses[kMaxAddresses][4];
    char* addressList[kMaxAddresses + 1];
};

thread_local HostResult t_result;

} // namespace

struct hostent* Conn_GetHostByName(const char* name) {
    if (!name || !name[0]) return nullptr;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return nullptr;

    HostResult& r = t_result;
    memset(&r, 0, sizeof r);
    int n = 0;
    for (struct addrinfo* ai = found; ai && n < kMaxAddresses; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
        const struct sockaddr_in* sin = (const struct sockaddr_in*)ai->ai_addr;
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i) seen = memcmp(r.addresses[i], &sin->sin_addr, 4) == 0;
        if (seen) continue;
        memcpy(r.addresses[n], &sin->sin_addr, 4);
        r.addressList[n] = (char*)r.addresses[n];
        ++n;
    }
    freeaddrinfo(found);
    if (n == 0) return nullptr;

    strncpy(r.name, name, kNameSize - 1);
    r.entry.h_name = r.name;
    r.entry.h_aliases = r.aliases;
    r.entry.h_addrtype = AF_INET;
    r.entry.h_length = 4;
    r.entry.h_addr_list = r.addressList;
    return &r.entry;
}

// No host table of the terminal's own yet: names go to DNS only.
void Conn_LoadHosts() {}
