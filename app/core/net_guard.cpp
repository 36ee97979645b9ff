#include "net_guard.h"

#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gxui.h"
#include "message_box.h"
#include "osal.h"

struct NetGuardSlot {
    ne_session* session = nullptr;
    unsigned port = 0;
    bool armed = false;
    uint32_t headMs = 0, strideMs = 0;
    uint32_t deadline = 0;
    bool limited = false;
    uint32_t limit = 0;
    NetGuardCancelFn cancel = nullptr;
    void* context = nullptr;
    int state = NET_GUARD_RUNNING;
    // The session's socket once neon has connected it, -1 before and after.
    int fd = -1;
    ino_t inode = 0;
    bool cut = false;
    ne_off_t nextStride = NET_GUARD_STRIDE;
    // The sockets open when neon began to connect, and the address it connects to.
    std::vector<ino_t> before;
    unsigned char address[16] = {0};
    size_t addressLength = 0;
};

namespace {

// One lock for every guard: the watcher, the notifier of each session and the
// owners' Begin and End. A socket is shut down only under it, and neon tells of
// a close under it before the descriptor goes, so no reused number is touched.
// Never destroyed: the watcher thread waits on them until the process ends.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_wake = *new std::condition_variable;
std::vector<NetGuardSlot*>& g_slots = *new std::vector<NetGuardSlot*>;
bool g_watcherStarted = false;

bool Due(uint32_t now, uint32_t deadline) { return (int32_t)(now - deadline) >= 0; }

// A new deadline, never past the slot's limit.
void SetDeadline(NetGuardSlot* s, uint32_t deadline) {
    s->deadline = s->limited && Due(deadline, s->limit) ? s->limit : deadline;
}

void Cut(NetGuardSlot* s) {
    if (s->cut || s->fd < 0) return;
    struct stat st;
    if (fstat(s->fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == s->inode) shutdown(s->fd, SHUT_RDWR);
    s->cut = true;
}

// Checks every armed guard; the watcher's round.
void CheckAll() {
    uint32_t now = OsGetTickCount();
    for (NetGuardSlot* s : g_slots) {
        if (!s->armed) continue;
        if (s->state == NET_GUARD_RUNNING) {
            if (s->cancel && s->cancel(s->context)) s->state = NET_GUARD_CANCELLED;
            else if (Due(now, s->deadline)) s->state = NET_GUARD_EXPIRED;
        }
        if (s->state != NET_GUARD_RUNNING) Cut(s);
    }
}

bool AnyArmed() {
    for (NetGuardSlot* s : g_slots)
        if (s->armed) return true;
    return false;
}

void Watcher() {
    std::unique_lock<std::mutex> lock(g_lock);
    for (;;) {
        if (!AnyArmed()) {
            g_wake.wait(lock);
            continue;
        }
        CheckAll();
        // Real time between rounds: the deadline itself is on the host layer's
        // clock, which a test may set.
        g_wake.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void StartWatcher() {
    if (g_watcherStarted) return;
    g_watcherStarted = true;
    std::thread(Watcher).detach();
}

// The socket descriptors of the process with their inodes.
std::vector<std::pair<int, ino_t>> Sockets() {
    std::vector<std::pair<int, ino_t>> out;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return out;
    int self = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (!end || *end || end == e->d_name || fd == self) continue;
        struct stat st;
        if (fstat((int)fd, &st) == 0 && S_ISSOCK(st.st_mode)) out.push_back({(int)fd, st.st_ino});
    }
    closedir(d);
    return out;
}

bool PeerIs(int fd, const NetGuardSlot* s) {
    struct sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(fd, (struct sockaddr*)&ss, &len) != 0) return false;
    if (ss.ss_family == AF_INET && s->addressLength == 4) {
        const struct sockaddr_in* a = (const struct sockaddr_in*)&ss;
        return ntohs(a->sin_port) == s->port && memcmp(&a->sin_addr, s->address, 4) == 0;
    }
    if (ss.ss_family == AF_INET6 && s->addressLength == 16) {
        const struct sockaddr_in6* a = (const struct sockaddr_in6*)&ss;
        return ntohs(a->sin6_port) == s->port && memcmp(&a->sin6_addr, s->address, 16) == 0;
    }
    return false;
}

// neon hands out no socket, but it connects in the requesting thread between
// the two notifications: the one new socket to the peer's address and port is
// the session's. When there is not exactly one (another thread connected to the
// same peer at that instant), the guard goes without: the request then ends at
// neon's own time-outs or the next block read.
void OnConnecting(NetGuardSlot* s, const ne_inet_addr* address) {
    std::vector<ino_t> before;
    for (auto& p : Sockets()) before.push_back(p.second);
    unsigned char raw[16];
    size_t length = 0;
    if (address) {
        const unsigned char* r = ne_iaddr_raw(address, raw);
        length = ne_iaddr_typeof(address) == ne_iaddr_ipv6 ? 16 : 4;
        if (r != raw) memcpy(raw, r, length);
    }
    std::lock_guard<std::mutex> lock(g_lock);
    s->before.swap(before);
    memcpy(s->address, raw, length);
    s->addressLength = length;
}

void OnConnected(NetGuardSlot* s) {
    std::vector<std::pair<int, ino_t>> now = Sockets();
    std::lock_guard<std::mutex> lock(g_lock);
    int found = -1, count = 0;
    ino_t inode = 0;
    for (auto& p : now) {
        bool old = false;
        for (ino_t i : s->before)
            if (i == p.second) old = true;
        if (old || !PeerIs(p.first, s)) continue;
        found = p.first;
        inode = p.second;
        ++count;
    }
    s->before.clear();
    s->fd = count == 1 ? found : -1;
    s->inode = inode;
    s->cut = false;
    // Stopped while connecting: the connection ends before anything is sent.
    if (s->armed && s->state != NET_GUARD_RUNNING) Cut(s);
}

void OnClosed(NetGuardSlot* s) {
    std::lock_guard<std::mutex> lock(g_lock);
    s->fd = -1;
    s->cut = false;
}

void OnBodyMoved(NetGuardSlot* s, ne_off_t progress) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!s->armed || progress < s->nextStride) return;
    uint32_t next = OsGetTickCount() + s->strideMs;
    if (s->state == NET_GUARD_RUNNING && !Due(s->deadline, next)) SetDeadline(s, next);
    s->nextStride = (progress / NET_GUARD_STRIDE + 1) * NET_GUARD_STRIDE;
}

void Notify(void* userdata, ne_session_status status, const ne_session_status_info* info) {
    NetGuardSlot* s = (NetGuardSlot*)userdata;
    switch (status) {
    case ne_status_connecting: OnConnecting(s, info ? info->ci.address : nullptr); break;
    case ne_status_connected: OnConnected(s); break;
    case ne_status_disconnected: OnClosed(s); break;
    case ne_status_sending:
    case ne_status_recving:
        if (info) OnBodyMoved(s, info->sr.progress);
        break;
    default: break;
    }
}

void CloseHook(void* userdata) { OnClosed((NetGuardSlot*)userdata); }

// Each attempt (the first, and one sent again after a challenge) gets the whole
// head time for its status line and headers.
void PreSend(ne_request*, void* userdata, ne_buffer*) {
    NetGuardSlot* s = (NetGuardSlot*)userdata;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!s->armed || s->state != NET_GUARD_RUNNING) return;
    SetDeadline(s, OsGetTickCount() + s->headMs);
    s->nextStride = NET_GUARD_STRIDE;
}

// The headers came: the body has its stride time from now.
void PostHeaders(ne_request*, void* userdata, const ne_status*) {
    NetGuardSlot* s = (NetGuardSlot*)userdata;
    std::lock_guard<std::mutex> lock(g_lock);
    if (!s->armed || s->state != NET_GUARD_RUNNING) return;
    SetDeadline(s, OsGetTickCount() + s->strideMs);
    s->nextStride = NET_GUARD_STRIDE;
}

} // namespace

NetGuard::NetGuard() : slot(new NetGuardSlot) {}

NetGuard::~NetGuard() {
    Detach();
    delete slot;
}

void NetGuard::Attach(ne_session* session) {
    Detach();
    // neon's own start-up keeps SIGPIPE from ending the program: a socket shut
    // down under neon fails its next write (a TLS close notice, a request).
    static const int initialised = ne_sock_init();
    (void)initialised;
    ne_uri uri;
    memset(&uri, 0, sizeof uri);
    ne_fill_server_uri(session, &uri);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        slot->session = session;
        slot->port = uri.port;
        slot->fd = -1;
        g_slots.push_back(slot);
        StartWatcher();
    }
    ne_uri_free(&uri);
    ne_set_notifier(session, Notify, slot);
    ne_hook_close_conn(session, CloseHook, slot);
    ne_hook_pre_send(session, PreSend, slot);
    ne_hook_post_headers(session, PostHeaders, slot);
}

void NetGuard::Detach() {
    ne_session* session = slot->session;
    if (!session) return;
    ne_set_notifier(session, nullptr, nullptr);
    ne_unhook_close_conn(session, CloseHook, slot);
    ne_unhook_pre_send(session, PreSend, slot);
    ne_unhook_post_headers(session, PostHeaders, slot);
    std::lock_guard<std::mutex> lock(g_lock);
    for (size_t i = 0; i < g_slots.size(); ++i)
        if (g_slots[i] == slot) {
            g_slots.erase(g_slots.begin() + (long)i);
            break;
        }
    slot->session = nullptr;
    slot->armed = false;
    slot->fd = -1;
}

void NetGuard::Begin(uint32_t headMs, uint32_t strideMs, uint32_t limitMs, NetGuardCancelFn cancel,
                     void* context) {
    std::lock_guard<std::mutex> lock(g_lock);
    uint32_t now = OsGetTickCount();
    slot->headMs = headMs;
    slot->strideMs = strideMs;
    slot->limited = limitMs != 0;
    slot->limit = now + limitMs;
    SetDeadline(slot, now + headMs);
    slot->cancel = cancel;
    slot->context = context;
    slot->state = NET_GUARD_RUNNING;
    slot->nextStride = NET_GUARD_STRIDE;
    slot->cut = false;
    slot->armed = slot->session != nullptr;
    g_wake.notify_all();
}

int NetGuard::End() {
    std::lock_guard<std::mutex> lock(g_lock);
    slot->armed = false;
    slot->cancel = nullptr;
    return slot->state;
}

int NetGuard::State() const {
    std::lock_guard<std::mutex> lock(g_lock);
    return slot->state;
}

// ---------------------------------------------------------------- Cancel

namespace {
std::atomic<int> g_cancelPressed{0};
std::mutex g_watchLock;
int g_watchDepth = 0;
pthread_t g_watchOwner;
gxUI* g_watchUi = nullptr;

bool OwnedHere() { return g_watchDepth > 0 && pthread_equal(g_watchOwner, pthread_self()); }
} // namespace

void NetGuard_KeyHook(unsigned char kind, unsigned char code, unsigned int) {
    if ((kind & 0x03) && code == 27) g_cancelPressed.store(1, std::memory_order_release);
}

void NetGuard_WatchCancel(gxUI* ui) {
    std::lock_guard<std::mutex> lock(g_watchLock);
    if (g_watchDepth == 0) {
        g_watchOwner = pthread_self();
        g_cancelPressed.store(0, std::memory_order_release);
    } else if (!OwnedHere()) {
        return; // another thread's foreground: its watch stays its own
    }
    ++g_watchDepth;
    // Where a box hook stands in for the screen, the ui is no screen to hook.
    if (ui && !g_watchUi && !Ui_GetMessageBoxHook()) {
        g_watchUi = ui;
        ui->SetKeyboard(NetGuard_KeyHook);
    }
}

void NetGuard_UnwatchCancel(gxUI*) {
    std::lock_guard<std::mutex> lock(g_watchLock);
    if (!OwnedHere()) return;
    if (--g_watchDepth > 0) return;
    if (g_watchUi) g_watchUi->SetKeyboard(nullptr);
    g_watchUi = nullptr;
}

void NetGuard_ClearCancel() { g_cancelPressed.store(0, std::memory_order_release); }

int NetGuard_CancelPressed() {
    std::lock_guard<std::mutex> lock(g_watchLock);
    return OwnedHere() && g_cancelPressed.load(std::memory_order_acquire) ? 1 : 0;
}

int NetGuard_CancelFlag() { return g_cancelPressed.load(std::memory_order_acquire); }

int NetGuard_CancelWatched() {
    std::lock_guard<std::mutex> lock(g_watchLock);
    return OwnedHere() ? 1 : 0;
}
