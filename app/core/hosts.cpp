#include "hosts.h"

#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <new>

#include "settings.h"
#include "xml_helpers.h"

namespace {

enum { kMaxAddresses = 16, kNameSize = 256 };

// One DNS result per thread: the resolver's own gethostbyname entry is shared by
// all threads, and the UI, exchange, upload and marking threads look names up at
// the same time.
struct HostResult {
    struct hostent entry;
    char name[kNameSize];
    char* aliases[1];
    unsigned char addresses[kMaxAddresses][4];
    char* addressList[kMaxAddresses + 1];
};

thread_local HostResult t_result;

// One entry of the host table, in the resolver's form.
struct HostItem {
    struct hostent entry;
    char* aliases[1];
    unsigned char address[4];
    char* addressList[2];
    HostItem* next;
};

// Built once while the settings are applied, never changed or freed afterwards;
// the head is published last so a reader sees whole entries only.
std::atomic<HostItem*> g_table{nullptr};
std::atomic<bool> g_tableFirst{false};

struct hostent* fromTable(const char* name) {
    for (HostItem* it = g_table.load(std::memory_order_acquire); it; it = it->next)
        if (strcmp(it->entry.h_name, name) == 0) return &it->entry;
    return nullptr;
}

struct hostent* fromDns(const char* name) {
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

} // namespace

void Conn_LoadHosts() {
    if (g_table.load(std::memory_order_acquire)) return;
    mxml_node_t* hosts = Settings_GetNode("hosts");
    if (!hosts) return;
    const char* priority = mxmlElementGetAttr(hosts, "priority");
    g_tableFirst.store(priority && *priority && Xml_ParseNumber(priority) == 1);

    HostItem* head = nullptr;
    HostItem** tail = &head;
    for (mxml_node_t* item = Xml_FirstChild(hosts, "item"); item; item = Xml_NextSibling(item, "item")) {
        const char* name = mxmlElementGetAttr(item, "name");
        const char* ip = mxmlElementGetAttr(item, "ip");
        if (!name || !*name || !ip || !*ip) continue;
        HostItem* entry = new (std::nothrow) HostItem();
        char* copy = entry ? new (std::nothrow) char[strlen(name) + 1] : nullptr;
        if (!copy) { // keep what was read so far
            delete entry;
            break;
        }
        strcpy(copy, name);
        // Missing parts are 0; each number's low eight bits make one byte.
        int part[4] = {0, 0, 0, 0};
        sscanf(ip, "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]);
        for (int i = 0; i < 4; ++i) entry->address[i] = (unsigned char)(part[i] & 0xFF);
        entry->entry.h_name = copy;
        entry->entry.h_aliases = entry->aliases;
        entry->entry.h_addrtype = AF_INET;
        entry->entry.h_length = 4;
        entry->addressList[0] = (char*)entry->address;
        entry->entry.h_addr_list = entry->addressList;
        *tail = entry;
        tail = &entry->next;
    }
    // The HTTP client asks Conn_GetHostByName itself and hands neon the address,
    // so there is no lookup hook to install here.
    g_table.store(head, std::memory_order_release);
}

struct hostent* Conn_GetHostByName(const char* name) {
    if (!name || !name[0]) return nullptr;
    if (g_tableFirst.load()) {
        struct hostent* h = fromTable(name);
        return h ? h : fromDns(name);
    }
    struct hostent* h = fromDns(name);
    return h ? h : fromTable(name);
}
