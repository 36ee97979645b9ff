// libFuzzer target: what the terminal's own devices and files bring in. The first
// byte chooses:
//   0 an SNTP server's reply (bit 0 of byte 0 / 4: the reply echoes the request's
//     transmit time, as a real server's does)
//   1 the host table of the settings (read once per process: each input is read
//     in a child process, so only crashes count, not its coverage)
//   2 the three magnetic-stripe tracks of a swipe (3 x 264 bytes)
//   3 tmp.cheque, the record of an interrupted receipt, read at start-up
// (The modem's replies have a target of their own, ussd_replies: each costs the
// modem read's 100-ms wait.)
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <mxml.h>

#include "app_support.h"
#include "fuzz_support.h"
#include "hosts.h"
#include "msr.h"
#include "ntp.h"
#include "order_registry.h"
#include "osal.h"
#include "payment_loops.h"
#include "receipt_record.h"
#include "order_recovery.h"
#include "receipt_recovery.h"
#include "settings.h"
#include "terminal_root.h"
#include "xml_helpers.h"

namespace {

const char kSettings[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><common><workdir>orders</workdir>"
                         "</common><shift><settings/></shift></parvela>";

// ---------------------------------------------------------------- SNTP server

std::mutex g_sntpLock;
std::vector<uint8_t> g_sntpReply;
bool g_sntpEcho = false;
int g_sntpPort = 0;

void* SntpServer(void* arg) {
    int fd = (int)(intptr_t)arg;
    for (;;) {
        uint8_t request[512];
        struct sockaddr_in from;
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, request, sizeof request, 0, (struct sockaddr*)&from, &len);
        if (n < 0) continue;
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> g(g_sntpLock);
            reply = g_sntpReply;
            if (g_sntpEcho && n >= 48 && reply.size() >= 32) memcpy(reply.data() + 24, request + 40, 8);
        }
        sendto(fd, reply.data(), reply.size(), 0, (struct sockaddr*)&from, len);
    }
    return nullptr;
}

void Sntp(const uint8_t* data, size_t size, bool echo) {
    if (!g_sntpPort) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (struct sockaddr*)&a, &len) != 0)
            abort();
        g_sntpPort = ntohs(a.sin_port);
        pthread_t t;
        if (pthread_create(&t, nullptr, SntpServer, (void*)(intptr_t)fd) != 0) abort();
        pthread_detach(t);
    }
    {
        std::lock_guard<std::mutex> g(g_sntpLock);
        g_sntpReply.assign(data, data + (size > 1024 ? 1024 : size));
        g_sntpEcho = echo;
    }
    char server[64];
    snprintf(server, sizeof server, "127.0.0.1:%d", g_sntpPort);
    uint32_t seconds = 0;
    Ntp_Query(server, &seconds);
}

// ---------------------------------------------------------------- hosts

void Hosts(const uint8_t* data, size_t size) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela>" + std::string((const char*)data, size) +
                      "</parvela>";
    pid_t child = fork();
    if (child < 0) abort();
    if (child == 0) {
        // Only names of the table are looked up, and only when it comes first: no
        // name of the input ever goes to the resolver.
        fuzz::WriteTerminalFile(SETTINGS_FILE, (const uint8_t*)xml.data(), xml.size());
        Settings_Free();
        if (Settings_Load(nullptr)) {
            Conn_LoadHosts();
            mxml_node_t* hosts = Settings_GetNode("hosts");
            const char* priority = hosts ? mxmlElementGetAttr(hosts, "priority") : nullptr;
            if (priority && *priority && Xml_ParseNumber(priority) == 1)
                for (mxml_node_t* it = mxmlFindElement(hosts, hosts, "item", nullptr, nullptr, MXML_DESCEND_FIRST); it;
                     it = mxmlFindElement(it, hosts, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
                    const char* name = mxmlElementGetAttr(it, "name");
                    const char* ip = mxmlElementGetAttr(it, "ip");
                    if (name && *name && ip && *ip) {
                        struct hostent* h = Conn_GetHostByName(name);
                        if (!h || h->h_length != 4 || !h->h_addr_list[0]) abort();
                    }
                }
        }
        _exit(0);
    }
    // libFuzzer's timer interrupts the wait every second.
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) abort();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) abort();
    fuzz::UseSettings(kSettings);
}

// ---------------------------------------------------------------- swipe

void Swipe(const uint8_t* data, size_t size) {
    ST_MSR_TRACK tracks[3];
    memset(tracks, 0, sizeof tracks);
    memcpy(tracks, data, size < sizeof tracks ? size : sizeof tracks);
    mxml_node_t* doc = mxmlNewXML("1.0");
    mxml_node_t* msr = mxmlNewElement(doc, "MSR");
    for (int i = 0; i < 3; i++) Msr_TrackToXml(msr, i == 0 ? "TRACK1" : i == 1 ? "TRACK2" : "TRACK3", &tracks[i]);
    // The swipe goes out inside a document: it must come back as it went.
    char* text = mxmlSaveAllocString(doc, MXML_NO_CALLBACK);
    mxmlDelete(doc);
    if (!text) abort();
    mxml_node_t* back = mxmlLoadString(nullptr, text, MXML_OPAQUE_CALLBACK);
    free(text);
    mxmlDelete(back);
}

// ---------------------------------------------------------------- tmp.cheque

void ReceiptRecord(const uint8_t* data, size_t size) {
    // The record is read only when it has its exact size.
    std::string record((const char*)data, size < sizeof(ReceiptState) ? size : sizeof(ReceiptState));
    record.resize(sizeof(ReceiptState));
    const char* path = Receipt_StateFile();
    if (!path[0]) abort();
    fuzz::WriteTerminalFile(path, (const uint8_t*)record.data(), record.size());
    Receipt_Recover(nullptr);
    OsUnlink(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool started = false;
    if (!started) {
        started = true;
        fuzz::UseSettings(kSettings);
        if (Order_InitWorkDir(nullptr) != 0) abort();
        OsRegSetValue("host.reboot", "return"); // the recovery asks for a reboot
    }
    switch (data[0] % 4) {
    case 0: Sntp(data + 1, size - 1, (data[0] / 4) & 1); break;
    case 1: Hosts(data + 1, size - 1); break;
    case 2: Swipe(data + 1, size - 1); break;
    default: ReceiptRecord(data + 1, size - 1); break;
    }
    // The stand-ins' call logs would grow with every input.
    std::string host = fuzz::Root() + "/.host/";
    for (const char* f : {"network.log", "pm_calls.log", "reboot_requested", "calls.log"})
        unlink((host + f).c_str());
    return 0;
}
