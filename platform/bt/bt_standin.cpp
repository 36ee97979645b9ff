// Stand-in for the terminal's Bluetooth library: answers from the scenario file
// ".host/bluetooth" of the root it was loaded from, records every call in
// ".host/bluetooth.log" and calls the program's callbacks from its own thread.
// See README.md in this folder for the scenario lines.
#include "osal.h"
#include "osal_bt.h"
#include "terminal_root.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Device {
    std::string addr, name;
};

// What the scenario file says, read again at each call that needs it.
struct Scenario {
    // The defaults describe a run in which everything succeeds, and they hold when the file is
    // absent. A "None" flag on a scan, pairing or connection means that the call still returns 0
    // but its result callback never comes.
    std::vector<Device> devices;
    bool scanNone = false;
    int scanDelay = 20;
    bool pairNone = false;
    int pairStatus = 0;
    bool pairRequestNone = false;
    // While this is empty, OsBREDRStartPair lets the peer being paired ask, and OsPanConnect asks
    // nothing.
    std::string pairRequestFrom;
    std::string requestUnasked;
    bool panNone = false;
    int panStatus = 0;
    // The number of the OsPanCheck call, counted from the moment the link is up, that first
    // reports the connection.
    int panPolls = 1;
    bool sppNone = false;
    int sppStatus = 0;
    std::string info = "Bluetooth stand-in";
    std::string sppDevice = "/dev/rfcomm0";
    // Function name and the code it returns instead of running.
    std::vector<std::pair<std::string, int>> fails;
};

// The delay starts when the worker takes the event, not when it is posted, so delays of queued
// events add up: two posted together with 20 and 5 ms run after about 20 and 25 ms.
struct Event {
    int delayMs;
    std::function<void()> run;
};

// Never destroyed: the worker thread may still wait on it while the process ends.
struct State {
    // Guards the fields below. It is not recursive, and the program's callbacks are copied under
    // it but called after its release, so that they may call this library again.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Event> queue;
    bool threadStarted = false;
    std::string logPath, scenarioPath;
    int moduleState = BT_STATE_CLOSED;
    BtSecurityCallbacks security{};
    BtPanCallbacks pan{};
    BtBrEdrCallbacks bredr{};
    bool panUp = false;
    int panPollsSeen = 0;
    // One counter serves both SPP and PAN links, so their handles do not collide.
    int nextHandle = 1;
};
// Must stay above the object "loaded", whose constructor uses it while the statics are set up in
// order.
State* st = new State;

void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Takes the lock to copy the path, so a caller holding it would deadlock. The file is opened and
// closed for each line, so what is logged is already written if the process ends abruptly.
void logLine(const char* fmt, ...) {
    std::string path;
    {
        std::lock_guard<std::mutex> g(st->lock);
        path = st->logPath;
    }
    if (path.empty()) return;
    FILE* f = fopen(path.c_str(), "a");
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
}

// Takes the lock as well, so call it before locking. "device" and "fail" lines add up, while for
// the other keys a later line replaces an earlier one. Unknown keys are ignored.
Scenario readScenario() {
    Scenario s;
    std::string path;
    {
        std::lock_guard<std::mutex> g(st->lock);
        path = st->scenarioPath;
    }
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return s;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        // When the line holds nothing but line ends, the search gives npos, and npos + 1 is 0, so
        // the whole line is erased.
        line.erase(line.find_last_not_of("\r\n") + 1);
        if (line.empty() || line[0] == '#') continue;
        size_t sp = line.find(' ');
        // Without a space sp is npos and the whole line becomes the key, with an empty rest.
        std::string key = line.substr(0, sp);
        std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (key == "device") {
            size_t sp2 = rest.find(' ');
            // The address ends at the first space and the name may contain more: "device A1 My
            // phone" gives "A1" and "My phone". A missing name is left empty.
            s.devices.push_back({rest.substr(0, sp2), sp2 == std::string::npos ? "" : rest.substr(sp2 + 1)});
        } else if (key == "scan") {
            s.scanNone = rest == "none";
        } else if (key == "scan_delay") {
            s.scanDelay = atoi(rest.c_str());
        } else if (key == "pair") {
            s.pairNone = rest == "none";
            // atoi gives 0 for "none", so the status is then 0, but the flag keeps it from being
            // delivered.
            s.pairStatus = atoi(rest.c_str());
        } else if (key == "pair_request") {
            s.pairRequestNone = rest == "none";
            if (!s.pairRequestNone) s.pairRequestFrom = rest;
        } else if (key == "request_unasked") {
            s.requestUnasked = rest;
        } else if (key == "pan") {
            s.panNone = rest == "none";
            s.panStatus = atoi(rest.c_str());
        } else if (key == "pan_polls") {
            s.panPolls = atoi(rest.c_str());
        } else if (key == "spp") {
            s.sppNone = rest == "none";
            s.sppStatus = atoi(rest.c_str());
        } else if (key == "info") {
            s.info = rest;
        } else if (key == "spp_device") {
            s.sppDevice = rest;
        } else if (key == "fail") {
            size_t sp2 = rest.find(' ');
            // A "fail" line without a code is dropped.
            if (sp2 != std::string::npos) s.fails.push_back({rest.substr(0, sp2), atoi(rest.c_str() + sp2 + 1)});
        }
    }
    fclose(f);
    return s;
}

// A configured failure of the function, logged; false when it runs normally.
bool failed(const Scenario& s, const char* function, int* code) {
    // The first entry for a function wins, and *code is written only when the result is true. Must
    // be called without the lock, because it logs.
    for (auto& f : s.fails)
        if (f.first == function) {
            *code = f.second;
            logLine("%s -> %d (scenario)", function, f.second);
            return true;
        }
    return false;
}

// The only thread that runs events, one after another in the order posted. A slow callback
// therefore holds up the ones behind it.
void worker() {
    for (;;) {
        Event e;
        {
            std::unique_lock<std::mutex> g(st->lock);
            st->wake.wait(g, [] { return !st->queue.empty(); });
            e = std::move(st->queue.front());
            st->queue.pop_front();
        }
        // The lock is already released here, so the program can go on posting and querying during
        // the delay and the callback.
        if (e.delayMs > 0) OsSleep((unsigned)e.delayMs);
        e.run();
    }
}

// Starts the worker at the first event. The test and the start happen under the lock, so two
// callers cannot start two threads. Callers must not hold the lock.
void post(int delayMs, std::function<void()> run) {
    std::lock_guard<std::mutex> g(st->lock);
    if (!st->threadStarted) {
        std::thread(worker).detach();
        st->threadStarted = true;
    }
    st->queue.push_back({delayMs, std::move(run)});
    st->wake.notify_one();
}

// Cuts to size - 1 bytes and adds the zero, so size must be at least 1: "abcdef" into 4 bytes
// becomes "abc".
void copyText(char* dst, const std::string& src, size_t size) {
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// The peer asks to pair; the program's answer is logged. True when accepted.
bool askPairing(const std::string& from) {
    // Runs on the worker. The callback is fetched now, not when the event was posted, so one
    // registered in between is used. Having none counts as a refusal, and an answer of 0 is
    // acceptance.
    int (*request)(const BtPairRequest*);
    {
        std::lock_guard<std::mutex> g(st->lock);
        request = st->security.pairRequest;
    }
    if (!request) {
        logLine("pair_request %s -> no callback", from.c_str());
        return false;
    }
    BtPairRequest r{};
    copyText(r.addr, from, sizeof r.addr);
    copyText(r.name, "peer", sizeof r.name);
    int answer = request(&r);
    logLine("pair_request %s -> %d", from.c_str(), answer);
    return answer == 0;
}

// Serves both the BR/EDR and the PAN block, which share the entries and count fields. Devices
// after the 32nd are left out, and unused entries stay zero.
template <class Block> Block scanBlock(const Scenario& s) {
    Block b;
    memset(&b, 0, sizeof b);
    int n = 0;
    for (auto& d : s.devices) {
        if (n == 32) break;
        copyText(b.entries[n].addr, d.addr, sizeof b.entries[n].addr);
        copyText(b.entries[n].name, d.name, sizeof b.entries[n].name);
        n++;
    }
    b.count = n;
    return b;
}

// The constructor runs when the library is loaded, so both paths stay those of the root at that
// moment even if the root changes later. A path that cannot be formed stays empty: nothing is then
// logged, or the default scenario applies.
struct Loaded {
    Loaded() {
        char path[4096];
        if (OsHostFile("bluetooth.log", path, sizeof path)) st->logPath = path;
        if (OsHostFile("bluetooth", path, sizeof path)) st->scenarioPath = path;
        logLine("load");
    }
} loaded;

} // namespace

extern "C" {

int OsBluetoothOpen(const char* name, int mode) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsBluetoothOpen", &code)) return code;
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->moduleState = BT_STATE_OPEN;
    }
    logLine("OsBluetoothOpen name=%s mode=%d -> 0", name ? name : "(null)", mode);
    return 0;
}

int OsBluetoothSetName(const char* name) {
    logLine("OsBluetoothSetName %s -> 0", name ? name : "(null)");
    return 0;
}

// Reports the module and its SPP link only: a PAN link does not change this state and is seen
// through OsPanCheck.
int OsBluetoothCheck(void) {
    std::lock_guard<std::mutex> g(st->lock);
    return st->moduleState;
}

int OsBluetoothSetSecurityCallback(BtSecurityCallbacks callbacks) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsBluetoothSetSecurityCallback", &code)) return code;
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->security = callbacks;
    }
    logLine("OsBluetoothSetSecurityCallback -> 0");
    // A "request_unasked" line makes a peer ask each time callbacks are set. The request arrives
    // on the worker, possibly before this function has returned, and its answer is only logged; no
    // pairing result follows.
    if (!s.requestUnasked.empty()) {
        std::string from = s.requestUnasked;
        post(0, [from] { askPairing(from); });
    }
    return 0;
}

int OsBluetoothSetPairAuth(BtPairAuth auth) {
    int code;
    if (failed(readScenario(), "OsBluetoothSetPairAuth", &code)) return code;
    // The field need not end with a zero, so it is copied into a buffer one byte longer before it
    // is printed.
    char pin[sizeof auth.pin + 1];
    memcpy(pin, auth.pin, sizeof auth.pin);
    pin[sizeof auth.pin] = 0;
    logLine("OsBluetoothSetPairAuth %d %d pin=%s -> 0", auth.ioCapability, auth.pinMode, pin);
    return 0;
}

int OsBluetoothGetPairedList(void*, int) {
    logLine("OsBluetoothGetPairedList -> 0");
    return 0;
}

int OsBluetoothRemovePaired(const char* addr) {
    logLine("OsBluetoothRemovePaired %s -> 0", addr ? addr : "(null)");
    return 0;
}

int OsBluetoothGetBaseInfo(BtBaseInfo* info) {
    if (!info) return -1003;
    Scenario s = readScenario();
    memset(info, 0, sizeof *info);
    copyText(info->text, s.info, sizeof info->text);
    logLine("OsBluetoothGetBaseInfo -> 0");
    return 0;
}

// Registered callbacks and queued events survive the close, so a result already posted is still
// delivered.
int OsBluetoothClose(void) {
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->moduleState = BT_STATE_CLOSED;
        st->panUp = false;
    }
    logLine("OsBluetoothClose -> 0");
    return 0;
}

int OsBluetoothIoctl(int request, void*, int) {
    logLine("OsBluetoothIoctl %d -> 0", request);
    return 0;
}

int OsBREDRSetCallback(BtBrEdrCallbacks callbacks) {
    int code;
    if (failed(readScenario(), "OsBREDRSetCallback", &code)) return code;
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->bredr = callbacks;
    }
    logLine("OsBREDRSetCallback -> 0");
    return 0;
}

int OsBREDRBroadcast(int on) {
    logLine("OsBREDRBroadcast %d -> 0", on);
    return 0;
}

// Returns at once; the result comes from the worker after "scan_delay" ms. The duration is only
// logged.
int OsBREDRStartScan(int duration) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsBREDRStartScan", &code)) return code;
    logLine("OsBREDRStartScan %d -> 0", duration);
    if (!s.scanNone) {
        // The devices are fixed at the time of the call. The event owns the block and deletes it
        // after the callback, which receives a copy, so the program must not rely on the original.
        BtBrEdrScanBlock* block = new BtBrEdrScanBlock(scanBlock<BtBrEdrScanBlock>(s));
        post(s.scanDelay, [block] {
            void (*done)(BtBrEdrScanBlock);
            {
                std::lock_guard<std::mutex> g(st->lock);
                done = st->bredr.scanDone;
            }
            if (done) done(*block);
            delete block;
        });
    }
    return 0;
}

int OsBREDRStopScan(void) {
    logLine("OsBREDRStopScan -> 0");
    return 0;
}

int OsBREDRStartPair(const char* addr) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsBREDRStartPair", &code)) return code;
    std::string peer = addr ? addr : "";
    logLine("OsBREDRStartPair %s -> 0", peer.c_str());
    // The event carries its own copy of the scenario, so editing the file after the call does not
    // change this pairing.
    post(5, [s, peer] {
        bool accepted = true;
        if (!s.pairRequestNone) accepted = askPairing(s.pairRequestFrom.empty() ? peer : s.pairRequestFrom);
        // Tested after the request: with "pair none" the peer still asks for pairing, but no
        // result follows.
        if (s.pairNone) return;
        void (*result)(BtPairResult);
        {
            std::lock_guard<std::mutex> g(st->lock);
            result = st->security.pairResult;
        }
        BtPairResult r{};
        copyText(r.addr, peer, sizeof r.addr);
        // A refusal overrides the configured status: with "pair 7" the program gets 7 if it
        // accepted and -1 if it refused.
        r.status = accepted ? s.pairStatus : -1;
        logLine("pair_result %s status=%d", peer.c_str(), r.status);
        if (result) result(r);
    });
    return 0;
}

int OsBREDRStartSPPConnect(const char* addr) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsBREDRStartSPPConnect", &code)) return code;
    std::string peer = addr ? addr : "";
    logLine("OsBREDRStartSPPConnect %s -> 0", peer.c_str());
    if (!s.sppNone) {
        post(10, [s, peer] {
            void (*connected)(BtSppConnection);
            BtSppConnection c{};
            {
                std::lock_guard<std::mutex> g(st->lock);
                connected = st->bredr.sppConnected;
                // A failed connection uses up a handle too and is reported with its status, but
                // only status 0 changes the module state.
                c.handle = st->nextHandle++;
                if (s.sppStatus == 0) st->moduleState = BT_STATE_SPP_CONNECTED;
            }
            copyText(c.addr, peer, sizeof c.addr);
            c.status = s.sppStatus;
            c.channel = 1;
            logLine("spp_connected %s handle=%d status=%d", peer.c_str(), c.handle, c.status);
            if (connected) connected(c);
        });
    }
    return 0;
}

int OsBREDRSPPDisconnect(int handle) {
    logLine("OsBREDRSPPDisconnect %d -> 0", handle);
    // The handle is not checked against open links; it is handed back in the callback as given.
    post(0, [handle] {
        void (*disconnected)(BtSppDisconnection);
        {
            std::lock_guard<std::mutex> g(st->lock);
            disconnected = st->bredr.sppDisconnected;
            // Only a connected module goes back to open. If it was closed before this event ran,
            // it stays closed.
            if (st->moduleState == BT_STATE_SPP_CONNECTED) st->moduleState = BT_STATE_OPEN;
        }
        BtSppDisconnection d{};
        d.handle = handle;
        if (disconnected) disconnected(d);
    });
    return 0;
}

int OsBREDRGetSPPDevice(char* path, int argument, int handle, int timeoutMs) {
    Scenario s = readScenario();
    int code;
    // A configured failure comes before the test of the pointer, so it is returned even for a null
    // path.
    if (failed(s, "OsBREDRGetSPPDevice", &code)) return code;
    if (!path) return -1003;
    // The caller's buffer must hold 64 bytes, whatever the length of the configured name.
    copyText(path, s.sppDevice, 64);
    logLine("OsBREDRGetSPPDevice %d %d %d -> 0 %s", argument, handle, timeoutMs, path);
    return 0;
}

// These calls do nothing and return 0 without a log line; the lists are not filled in.
int OsBREDRGetSPPConnectionList(void*, int) { return 0; }
int OsBleGetConnectionList(void*, int) { return 0; }
int OsBleGetDevice(void*, int) { return 0; }
int OsBleRegisterClient(void*) { return 0; }
int OsBleUnregisterClient(int) { return 0; }
int OsBleClientConnect(const char*) { return 0; }
int OsBleClientDisconnect(int) { return 0; }
int OsBleStartScan(int) { return 0; }
int OsBleStopScan(void) { return 0; }
int OsBleRegisterServer(void*) { return 0; }
int OsBleUnregisterServer(int) { return 0; }
int OsBleServerDisconnect(int) { return 0; }
#ifndef BT_WITHOUT_BLE_BROADCAST
// With BT_WITHOUT_BLE_BROADCAST defined the library lacks this symbol, so a program that looks it
// up at run time meets a library without it.
int OsBleBroadcast(int on) {
    logLine("OsBleBroadcast %d -> 0", on);
    return 0;
}
#endif

int OsPanSetCallback(BtPanCallbacks callbacks) {
    int code;
    if (failed(readScenario(), "OsPanSetCallback", &code)) return code;
    {
        std::lock_guard<std::mutex> g(st->lock);
        st->pan = callbacks;
    }
    logLine("OsPanSetCallback -> 0");
    return 0;
}

int OsPanSetRole(BtPanRole role) {
    int code;
    if (failed(readScenario(), "OsPanSetRole", &code)) return code;
    // One byte longer than the field, for the same reason as the PIN in OsBluetoothSetPairAuth.
    char name[sizeof role.name + 1];
    memcpy(name, role.name, sizeof role.name);
    name[sizeof role.name] = 0;
    logLine("OsPanSetRole %d %s -> 0", role.role, name);
    return 0;
}

int OsPanStartScan(BtPanScanParam scan) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsPanStartScan", &code)) return code;
    logLine("OsPanStartScan %d %d -> 0", scan.duration, scan.services);
    // Follows the same "scan" and "scan_delay" lines as OsBREDRStartScan, but reports through the
    // PAN callbacks.
    if (!s.scanNone) {
        BtPanScanBlock* block = new BtPanScanBlock(scanBlock<BtPanScanBlock>(s));
        post(s.scanDelay, [block] {
            void (*done)(BtPanScanBlock);
            {
                std::lock_guard<std::mutex> g(st->lock);
                done = st->pan.scanDone;
            }
            if (done) done(*block);
            delete block;
        });
    }
    return 0;
}

int OsPanConnect(const BtPanDevice* device) {
    Scenario s = readScenario();
    int code;
    if (failed(s, "OsPanConnect", &code)) return code;
    if (!device) return -1003;
    char addr[sizeof device->addr + 1];
    memcpy(addr, device->addr, sizeof device->addr);
    addr[sizeof device->addr] = 0;
    std::string peer = addr;
    logLine("OsPanConnect %s %d %d -> 0", addr, device->role, device->services);
    {
        std::lock_guard<std::mutex> g(st->lock);
        // A new attempt drops the old link and restarts the poll count before its event is posted,
        // so OsPanCheck returns 0 until the new link is up.
        st->panUp = false;
        st->panPollsSeen = 0;
    }
    if (!s.panNone) {
        post(5, [s, peer] {
            bool accepted = true;
            // Asks only if the scenario names an address, whereas OsBREDRStartPair asks unless
            // told "none".
            if (!s.pairRequestFrom.empty()) accepted = askPairing(s.pairRequestFrom);
            void (*connected)(BtPanConnection);
            BtPanConnection c{};
            {
                std::lock_guard<std::mutex> g(st->lock);
                connected = st->pan.connected;
                c.handle = st->nextHandle++;
                c.status = accepted ? s.panStatus : -1;
                // Set before the callback is called, so a program that polls from inside it
                // already finds the link up. A refusal gives status -1 and leaves the link down.
                st->panUp = c.status == 0;
            }
            copyText(c.addr, peer, sizeof c.addr);
            logLine("pan_connected %s handle=%d status=%d", peer.c_str(), c.handle, c.status);
            if (connected) connected(c);
        });
    }
    return 0;
}

int OsPanDisconnect(int handle) {
    logLine("OsPanDisconnect %d -> 0", handle);
    bool wasUp;
    {
        std::lock_guard<std::mutex> g(st->lock);
        // The link is down as soon as this call returns, and the callback follows from the worker.
        // A second call finds it down already and posts nothing.
        wasUp = st->panUp;
        st->panUp = false;
    }
    if (wasUp)
        post(0, [handle] {
            void (*disconnected)(BtPanConnection);
            {
                std::lock_guard<std::mutex> g(st->lock);
                disconnected = st->pan.disconnected;
            }
            BtPanConnection c{};
            c.handle = handle;
            if (disconnected) disconnected(c);
        });
    return 0;
}

int OsPanCheck(void) {
    // The scenario is read before locking because readScenario takes the same lock.
    int polls = 0, wanted = readScenario().panPolls;
    {
        std::lock_guard<std::mutex> g(st->lock);
        if (!st->panUp) return 0;
        // Only polls made while the link is up count. With "pan_polls 3" the first two return 0,
        // and the third and later ones return BT_PAN_CONNECTED.
        polls = ++st->panPollsSeen;
    }
    if (polls < wanted) return 0;
    // Logs only the first successful poll, so that a polling loop does not flood the log. If the
    // wanted number is below 1, that is poll 1, which could never equal it.
    if (polls == wanted || (wanted < 1 && polls == 1)) logLine("OsPanCheck -> %d (poll %d)", BT_PAN_CONNECTED, polls);
    return BT_PAN_CONNECTED;
}

} // extern "C"
