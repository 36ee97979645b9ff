// The terminal's network layer as a simulation: Wi-Fi association, modem lock and
// login, DHCP, static addresses and the default route are a state machine in the
// root (".host/network.state"), driven by the test's scenario (".host/network"),
// with every call written to the journal (".host/network.log"). Nothing reaches the
// host's interfaces, routes or processes: this file opens no socket and runs no
// program.
#include "osal.h"
#include "terminal_root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Codes the layer answers with (the terminal's own numbers).
enum {
    kErrTimeout = -1001,
    kErrParam = -1003,
    // The answer of OsWlLogin while the scenario's count of busy attempts is not used up.
    kErrNoPort = -1011,
    kErrNoLink = -1012,
    // Also the answer for a link without stored addresses and for a DHCP client that is not
    // running.
    kErrLinkDown = -3310,
    kErrDhcpServer = -3312,
    kErrWifiOff = -3351,
    kErrApMissing = -3352,
    kErrWrongPass = -3309,
    kErrWifiMode = -3353,
    kErrSimPin = -3504,
    kErrNoAnswer = -3506,
    kErrWrongPin = -3508,
    kErrCarrier = -3513,
    kErrModemBusy = -3516,
};

// Held by a Call for its whole life and not recursive: a function that has a Call must not enter
// another one that makes its own, or the thread deadlocks.
std::mutex g_lock;

// Keeps the lines in file order with repeated keys, which AccessPoints needs. A file that cannot
// be opened gives an empty list.
Pairs ReadPairs(const char* name) {
    Pairs out;
    char path[4096];
    if (!OsHostFile(name, path, sizeof path)) return out;
    FILE* f = fopen(path, "r");
    if (!f) return out;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, f)) >= 0) {
        std::string text(line, (size_t)len);
        // On a blank line nothing is found, npos + 1 is 0 and the whole text is erased.
        text.erase(text.find_last_not_of("\r\n \t") + 1);
        size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#') continue;
        // Splits at the first '=', so a value may itself contain one.
        size_t eq = text.find('=', start);
        if (eq == std::string::npos || eq == start) continue;
        std::string key = text.substr(start, eq - start);
        key.erase(key.find_last_not_of(" \t") + 1);
        // Spaces after the '=' stay in the value: "wifi.ap = Shop" gives the key "wifi.ap" and the
        // value " Shop".
        out.emplace_back(key, text.substr(eq + 1));
    }
    free(line);
    fclose(f);
    return out;
}

// The first match wins. The pointer leads into the list and is good only until the list changes.
const std::string* Find(const Pairs& p, const std::string& key) {
    for (auto& kv : p)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

// Decimal only, and trailing text is ignored: "12x" gives 12, while "x" or an empty value gives
// the fallback.
long Number(const Pairs& p, const std::string& key, long fallback) {
    const std::string* v = Find(p, key);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    long n = strtol(v->c_str(), &end, 10);
    return end == v->c_str() ? fallback : n;
}

// Cuts to the buffer and always terminates. A null out is ignored, so callers can pass optional
// outputs straight on.
void CopyText(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
}

// One call: holds the process lock and the root's state file lock, reads the
// scenario and the state, writes the state back and the journal line at the end.
class Call {
public:
    // The process lock comes first, in the initializer, then the file lock. Both are held before
    // the state is read, so the read, change and write of one call cannot mix with those of
    // another thread or process.
    explicit Call(const char* name) : name_(name), guard_(g_lock) {
        char path[4096];
        if (OsHostFile("network.state", path, sizeof path)) {
            fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd_ >= 0) flock(fd_, LOCK_EX);
        }
        scenario = ReadPairs("network");
        // Opens the file a second time. The flock belongs to the first descriptor, so it neither
        // blocks this read nor ends when the second one closes.
        state_ = ReadPairs("network.state");
    }
    // Runs on each way out of a function, so early returns are saved and logged too. The state is
    // written before the file lock goes; the journal line follows while guard_ still holds the
    // process lock.
    ~Call() {
        if (fd_ >= 0) {
            if (dirty_) {
                std::string text;
                for (auto& kv : state_) text += kv.first + "=" + kv.second + "\n";
                // The state is replaced as a whole, since erased or shortened entries would
                // otherwise leave old bytes at the end.
                if (ftruncate(fd_, 0) == 0) {
                    ssize_t w = pwrite(fd_, text.data(), text.size(), 0);
                    (void)w;
                }
            }
            flock(fd_, LOCK_UN);
            close(fd_);
        }
        OsHostLogLine("network.log", "%s(%s) = %d", name_, args_.c_str(), result_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Keeps the text for the journal, cut to 511 characters. The format positions are 2 and 3
    // because the hidden this argument is number 1.
    void Args(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[512];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        args_ = buf;
    }
    // Records the code for the journal on its way to the caller; a plain return would be logged as
    // 0.
    int Return(int r) { return result_ = r; }

    // The fallback serves only a missing key; a stored empty value is returned as empty.
    std::string Get(const std::string& key, const char* fallback = "") const {
        const std::string* v = Find(state_, key);
        return v ? *v : fallback;
    }
    long GetNumber(const std::string& key, long fallback = 0) const { return Number(state_, key, fallback); }
    // Replaces the first entry of that key or appends one, so the state gains no duplicates.
    void Set(const std::string& key, const std::string& value) {
        dirty_ = true;
        for (auto& kv : state_)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        state_.emplace_back(key, value);
    }
    void Set(const std::string& key, long value) { Set(key, std::to_string(value)); }
    void Erase(const std::string& key) {
        for (auto it = state_.begin(); it != state_.end(); ++it)
            if (it->first == key) {
                state_.erase(it);
                dirty_ = true;
                return;
            }
    }
    long Scenario(const std::string& key, long fallback) const { return Number(scenario, key, fallback); }
    std::string ScenarioText(const std::string& key) const {
        const std::string* v = Find(scenario, key);
        return v ? *v : "";
    }

    // Public because AccessPoints walks the repeated "wifi.ap" lines, of which Find would give
    // just the first.
    Pairs scenario;

private:
    const char* name_;
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
    Pairs state_;
    bool dirty_ = false;
    std::string args_;
    int result_ = 0;
};

struct AccessPoint {
    std::string ssid, key;
    int auth = 0;
    unsigned encrypt = 0;
};

// Each "wifi.ap" value is "ssid;auth;encrypt;key". "Shop;4;0x10;a;b" gives auth 4, encrypt 16 and
// the key "a;b", as the key takes the rest of the line. Fields left out stay 0 or empty.
std::vector<AccessPoint> AccessPoints(const Call& c) {
    std::vector<AccessPoint> list;
    for (auto& kv : c.scenario) {
        if (kv.first != "wifi.ap") continue;
        AccessPoint ap;
        std::string v = kv.second;
        size_t a = v.find(';');
        ap.ssid = v.substr(0, a);
        if (a != std::string::npos) {
            size_t b = v.find(';', a + 1);
            // Without a second semicolon b is npos and the count becomes huge; substr then stops
            // at the end of the text.
            ap.auth = atoi(v.substr(a + 1, b - a - 1).c_str());
            if (b != std::string::npos) {
                size_t k = v.find(';', b + 1);
                ap.encrypt = (unsigned)strtoul(v.substr(b + 1, k - b - 1).c_str(), nullptr, 0);
                if (k != std::string::npos) ap.key = v.substr(k + 1);
            }
        }
        list.push_back(ap);
    }
    return list;
}

bool ValidLink(int link) {
    return link == OS_NET_LINK_ETH || link == OS_NET_LINK_WL || link == OS_NET_LINK_WIFI || link == OS_NET_LINK_BT;
}

// The last number of the address is 10 + link, so each link gets its own. The block is one
// reserved for documentation.
std::string DefaultLease(int link) {
    char text[80];
    snprintf(text, sizeof text, "192.0.2.%d,255.255.255.0,192.0.2.1,192.0.2.1", 10 + link);
    return text;
}

// The text must hold address, mask, gateway and DNS in this order, because OsNetGetConfig splits
// it by position.
std::string Lease(const Call& c, int link) {
    std::string v = c.ScenarioText("lease." + std::to_string(link));
    return v.empty() ? DefaultLease(link) : v;
}

// A file that is missing or has no number counts as no carrier.
bool EthCarrier() {
    FILE* f = OsFopen("/sys/class/net/eth1/carrier", "r");
    if (!f) return false;
    int v = 0;
    bool ok = fscanf(f, "%d", &v) == 1 && v != 0;
    fclose(f);
    return ok;
}

bool IsAddress(const char* text) {
    struct in_addr a;
    return text && inet_pton(AF_INET, text, &a) == 1;
}

// The journal shows only whether a secret was passed, so log its result and not the secret itself.
const char* Given(const char* secret) { return secret && *secret ? "<given>" : "<none>"; }

// Keeps a null pointer (null) apart from an empty string ("") in the journal.
std::string Quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

// The modem's login came through: its link has the operator's addresses.
void ModemUp(Call& c) {
    c.Set("modem.login", "up");
    // Stored with the login because the terminal sees no separate DHCP step here; OsWlLogout and a
    // dropped carrier erase "cfg.3" again.
    c.Set("cfg.3", Lease(c, OS_NET_LINK_WL));
}

// OsWifiScan hands out a pointer into this vector. It stays good until the next scan that gets as
// far as refilling it, so callers must not free it.
std::vector<OsWifiApEntry> g_scan; // the entries of the last scan (the layer's memory)

} // namespace

// ------------------------------------------------------------------ Wi-Fi

extern "C" int OsWifiOpen(void) {
    Call c("OsWifiOpen");
    long code = c.Scenario("wifi.open", 0);
    if (code != 0) return c.Return((int)code);
    c.Set("wifi.open", 1);
    return c.Return(0);
}

extern "C" int OsWifiClose(void) {
    Call c("OsWifiClose");
    c.Set("wifi.open", 0);
    c.Set("wifi.assoc", "none");
    c.Erase("cfg.4");
    return c.Return(0);
}

extern "C" int OsWifiScan(OsWifiApEntry** list) {
    Call c("OsWifiScan");
    if (list) *list = nullptr;
    if (c.GetNumber("wifi.open") != 1) return c.Return(kErrWifiOff);
    // A scenario value of 0 or less is returned as it is; a positive one lets the scan run, and
    // the result is then the number of access points.
    long code = c.Scenario("wifi.scan", 1);
    if (code <= 0) return c.Return((int)code);
    std::vector<AccessPoint> aps = AccessPoints(c);
    g_scan.assign(aps.size(), OsWifiApEntry());
    for (size_t i = 0; i < aps.size(); i++) {
        memset(&g_scan[i], 0, sizeof g_scan[i]);
        CopyText(g_scan[i].name, sizeof g_scan[i].name, aps[i].ssid);
        g_scan[i].auth = aps[i].auth;
        g_scan[i].encrypt = (int32_t)aps[i].encrypt;
    }
    if (list && !g_scan.empty()) *list = g_scan.data();
    return c.Return((int)g_scan.size());
}

extern "C" int OsWifiConnect(const WifiApRecord* ap, int timeoutMs) {
    Call c("OsWifiConnect");
    if (!ap) return c.Return(kErrParam);
    char ssid[sizeof ap->ssid];
    // The copy gets a forced terminator, since the record's field may be filled to its last byte.
    memcpy(ssid, ap->ssid, sizeof ssid);
    ssid[sizeof ssid - 1] = 0;
    // These auth values take the secret from eap_pass, the others from key and keylen.
    bool eap = ap->auth == 6 || ap->auth == 8 || ap->auth == 10;
    c.Args("ssid=%s,auth=%d,encrypt=%u,%s=%s,%d", Quoted(ssid).c_str(), (int)ap->auth, (unsigned)ap->encrypt,
           eap ? "eap_pass" : "key", eap ? Given(ap->eap_pass) : (ap->keylen ? "<given>" : "<none>"), timeoutMs);
    if (c.GetNumber("wifi.open") != 1) return c.Return(kErrWifiOff);
    // The outcome is worked out now but, while polls are left, only stored; OsWifiCheck reports it
    // later. It stays "missing" unless an access point has this ssid.
    int result = kErrApMissing;
    for (const AccessPoint& p : AccessPoints(c)) {
        if (p.ssid != ssid) continue;
        // An auth of 0 on either side matches any mode.
        if (p.auth != 0 && ap->auth != 0 && p.auth != ap->auth)
            result = kErrWifiMode;
        else if (!p.key.empty()) {
            // A keylen larger than the field gives an empty key, which cannot equal the non-empty
            // one expected, and keeps the read inside the field.
            std::string given = eap ? std::string(ap->eap_pass, strnlen(ap->eap_pass, sizeof ap->eap_pass))
                                    : std::string(ap->key, ap->keylen <= sizeof ap->key ? ap->keylen : 0);
            result = given == p.key ? 0 : kErrWrongPass;
        } else
            result = 0;
        break;
    }
    c.Set("wifi.ssid", ssid);
    c.Set("wifi.result", result);
    // With the default of 2 this call returns 1, the next two checks return 1 and the third
    // reports the result. With 0 the result comes back at once.
    long polls = c.Scenario("wifi.polls", 2);
    if (polls > 0) {
        c.Set("wifi.assoc", "connecting");
        c.Set("wifi.polls", polls);
        return c.Return(1);
    }
    c.Set("wifi.assoc", result == 0 ? "up" : "none");
    return c.Return(result);
}

extern "C" int OsWifiCheck(char* name, char* addr, int* signal) {
    Call c("OsWifiCheck");
    if (name) name[0] = 0;
    if (addr) addr[0] = 0;
    if (c.GetNumber("wifi.open") != 1) return c.Return(kErrWifiOff);
    if (signal) *signal = (int)c.Scenario("wifi.signal", -50);
    std::string assoc = c.Get("wifi.assoc", "none");
    if (assoc == "connecting") {
        long polls = c.GetNumber("wifi.polls");
        if (polls > 0) {
            c.Set("wifi.polls", polls - 1);
            return c.Return(1);
        }
        int result = (int)c.GetNumber("wifi.result", kErrApMissing);
        assoc = result == 0 ? "up" : "none";
        c.Set("wifi.assoc", assoc);
        // The failure code is given once; the association is now "none", so later checks answer
        // kErrLinkDown.
        if (result != 0) return c.Return(result);
    }
    if (assoc != "up") return c.Return(kErrLinkDown);
    if (c.Scenario("wifi.drop", 0) != 0) {
        c.Set("wifi.assoc", "none");
        c.Erase("cfg.4");
        return c.Return(kErrLinkDown);
    }
    // The sizes are fixed here: a caller that passes name or addr must provide at least 64 and 32
    // bytes.
    CopyText(name, 64, c.Get("wifi.ssid"));
    std::string cfg = c.Get("cfg.4");
    // The address is the part before the first comma. Joined but without stored addresses, the
    // call still returns 0 with an empty addr.
    CopyText(addr, 32, cfg.substr(0, cfg.find(',')));
    return c.Return(0);
}

extern "C" int OsWifiDisconnect(void) {
    Call c("OsWifiDisconnect");
    c.Set("wifi.assoc", "none");
    c.Erase("cfg.4");
    return c.Return(0);
}

// ------------------------------------------------------------------ modem

extern "C" int OsWlCheck(void) {
    Call c("OsWlCheck");
    // A "modem.check" entry overrides everything below and leaves the state as it is.
    if (!c.ScenarioText("modem.check").empty()) return c.Return((int)c.Scenario("modem.check", 0));
    // The scenario's "modem.logged_in" counts only while the state has no login entry. The next
    // line then stores it as a real login, so a later logout is not undone by the scenario.
    std::string login = c.Get("modem.login", c.Scenario("modem.logged_in", 0) ? "up" : "none");
    if (login == "up" && c.Get("modem.login").empty()) ModemUp(c);
    // Busy answers come before the login is looked at: a stored 1 gives one answer of 2, and the
    // login's own polls do not count down meanwhile.
    long busy = c.GetNumber("modem.busy");
    if (busy > 0) {
        c.Set("modem.busy", busy - 1);
        return c.Return(2);
    }
    if (login == "progress") {
        long polls = c.GetNumber("modem.polls");
        if (polls > 0) {
            c.Set("modem.polls", polls - 1);
            return c.Return(1);
        }
        // Read when the polls run out, not when the login began, so a test can still change the
        // outcome in between.
        int result = (int)c.Scenario("modem.login", 0);
        if (result != 0) {
            c.Set("modem.login", "none");
            return c.Return(result);
        }
        ModemUp(c);
        login = "up";
    }
    if (login == "up") {
        if (c.Scenario("modem.drop", 0) != 0) {
            c.Set("modem.login", "none");
            c.Erase("cfg.3");
            return c.Return(kErrCarrier);
        }
        return c.Return(0);
    }
    return c.Return(kErrNoLink);
}

extern "C" int OsWlLock(void) {
    Call c("OsWlLock");
    long code = c.Scenario("modem.lock", 0);
    if (code != 0) return c.Return((int)code);
    long holder = c.GetNumber("modem.lock");
    // The holder is a process id kept in the state file, so the lock works between processes. The
    // same process may lock again, but no count is kept: one unlock frees it.
    if (holder != 0 && holder != (long)getpid()) return c.Return(kErrModemBusy);
    c.Set("modem.lock", (long)getpid());
    return c.Return(0);
}

extern "C" int OsWlUnLock(void) {
    Call c("OsWlUnLock");
    // Another process's lock is left alone, though the answer is 0 all the same.
    if (c.GetNumber("modem.lock") == (long)getpid()) c.Set("modem.lock", 0);
    return c.Return(0);
}

extern "C" int OsWlSelSim(int slot) {
    Call c("OsWlSelSim");
    c.Args("%d", slot);
    long code = c.Scenario("modem.selsim", 0);
    if (code != 0) return c.Return((int)code);
    c.Set("modem.sim", slot);
    return c.Return(0);
}

extern "C" int OsWlInit(const char* pin) {
    Call c("OsWlInit");
    c.Args("pin=%s", pin ? Given(pin) : "null");
    long code = c.Scenario("modem.init", 0);
    if (code != 0) return c.Return((int)code);
    std::string want = c.ScenarioText("modem.pin");
    // Without a "modem.pin" in the scenario any pin passes, null included. With one, a null pin
    // and a wrong pin get different codes.
    if (!want.empty() && !pin) return c.Return(kErrSimPin);
    if (!want.empty() && want != pin) return c.Return(kErrWrongPin);
    c.Set("modem.ready", 1);
    c.Set("modem.busy", c.Scenario("modem.busy", 1));
    return c.Return(0);
}

extern "C" int OsWlLogin(const char* apn, const char* login, const char* pass, long authMask, int timeoutMs,
                         int keepAliveMs, int flags) {
    Call c("OsWlLogin");
    c.Args("apn=%s,login=%s,pass=%s,%ld,%d,%d,%d", Quoted(apn).c_str(), Quoted(login).c_str(), Given(pass), authMask,
           timeoutMs, keepAliveMs, flags);
    // OsWlInit must have succeeded first, as it sets this flag.
    if (c.GetNumber("modem.ready") != 1) return c.Return(kErrNoAnswer);
    long busyUsed = c.GetNumber("modem.login_busy_used");
    // With "modem.login_busy" at 2 the first two logins fail and the third goes on. The count
    // lives in the state file and no function here resets it.
    if (busyUsed < c.Scenario("modem.login_busy", 0)) {
        c.Set("modem.login_busy_used", busyUsed + 1);
        return c.Return(kErrNoPort);
    }
    long polls = c.Scenario("modem.login_polls", 0);
    // The login stays "progress" until OsWlCheck has used up the polls and settles it.
    if (polls > 0) {
        c.Set("modem.login", "progress");
        c.Set("modem.polls", polls);
        return c.Return(1);
    }
    int result = (int)c.Scenario("modem.login", 0);
    if (result == 0) ModemUp(c);
    return c.Return(result);
}

extern "C" int OsWlLogout(void) {
    Call c("OsWlLogout");
    c.Set("modem.login", "none");
    c.Erase("cfg.3");
    // The next checks answer 2 until this count is used up, as after OsWlInit.
    c.Set("modem.busy", c.Scenario("modem.busy", 1));
    return c.Return(0);
}

extern "C" int OsWlGetSignal(void) {
    Call c("OsWlGetSignal");
    return c.Return((int)c.Scenario("modem.signal", 3));
}

// ------------------------------------------------------------------ addresses and routes

extern "C" int OsNetStartDhcp(int link) {
    Call c("OsNetStartDhcp");
    c.Args("%d", link);
    if (!ValidLink(link)) return c.Return(kErrParam);
    long code = c.Scenario("dhcp.start", 0);
    if (code != 0) return c.Return((int)code);
    std::string key = "dhcp." + std::to_string(link);
    c.Set(key, "running");
    // With the default of 2, two checks return 1 and the third stores the lease.
    c.Set(key + ".polls", c.Scenario("dhcp.polls", 2));
    // The old addresses go at once, so OsNetSetRoute refuses this link until a new lease is
    // stored.
    c.Erase("cfg." + std::to_string(link));
    return c.Return(0);
}

extern "C" int OsNetStopDhcp(int link) {
    Call c("OsNetStopDhcp");
    c.Args("%d", link);
    if (!ValidLink(link)) return c.Return(kErrParam);
    // Addresses already leased stay in place; only the client's state changes.
    c.Set("dhcp." + std::to_string(link), "stopped");
    return c.Return(0);
}

extern "C" int OsNetCheckDhcp(int link) {
    Call c("OsNetCheckDhcp");
    c.Args("%d", link);
    if (!ValidLink(link)) return c.Return(kErrParam);
    std::string key = "dhcp." + std::to_string(link);
    std::string st = c.Get(key, "stopped");
    if (st == "done") return c.Return(0);
    // Covers "failed" as well as "stopped", so the scenario's failure code is seen once and later
    // checks get this one.
    if (st != "running") return c.Return(kErrLinkDown);
    // Without carrier no server ever answers.
    if (link == OS_NET_LINK_ETH && !EthCarrier()) return c.Return(1);
    // Reached only with carrier on the Ethernet link, so waiting without a cable uses up no polls.
    long polls = c.GetNumber(key + ".polls");
    if (polls > 0) {
        c.Set(key + ".polls", polls - 1);
        return c.Return(1);
    }
    int result = (int)c.Scenario("dhcp.result", 0);
    if (result != 0) {
        c.Set(key, "failed");
        return c.Return(result);
    }
    c.Set(key, "done");
    c.Set("cfg." + std::to_string(link), Lease(c, link));
    return c.Return(0);
}

extern "C" int OsNetSetConfig(int link, const char* ip, const char* mask, const char* gw, const char* dns) {
    Call c("OsNetSetConfig");
    c.Args("%d,%s,%s,%s,%s", link, Quoted(ip).c_str(), Quoted(mask).c_str(), Quoted(gw).c_str(), Quoted(dns).c_str());
    // Address and mask are required; gateway and DNS may be null or empty but must be valid when
    // given.
    if (!ValidLink(link) || !IsAddress(ip) || !IsAddress(mask) || (gw && *gw && !IsAddress(gw)) ||
        (dns && *dns && !IsAddress(dns)))
        return c.Return(kErrParam);
    long code = c.Scenario("net.config", 0);
    if (code != 0) return c.Return((int)code);
    // Missing parts are stored as empty fields, as in "ip,mask,,", so the others keep their
    // position.
    c.Set("cfg." + std::to_string(link),
          std::string(ip) + "," + mask + "," + (gw ? gw : "") + "," + (dns ? dns : ""));
    // A lease still under way would otherwise overwrite the static addresses at a later check.
    c.Set("dhcp." + std::to_string(link), "stopped");
    return c.Return(0);
}

extern "C" int OsNetSetRoute(int link) {
    Call c("OsNetSetRoute");
    c.Args("%d", link);
    if (!ValidLink(link)) return c.Return(kErrParam);
    long code = c.Scenario("net.route", 0);
    if (code != 0) return c.Return((int)code);
    // A route needs stored addresses, so a lease, a login or OsNetSetConfig must come first.
    if (c.Get("cfg." + std::to_string(link)).empty()) return c.Return(kErrLinkDown);
    c.Set("route", link);
    return c.Return(0);
}

extern "C" int OsNetGetConfig(int link, char* ip, char* mask, char* gw, char* dns) {
    Call c("OsNetGetConfig");
    c.Args("%d", link);
    // The order is that of the stored fields. The outputs are cleared before any check, so a
    // failed call leaves empty strings.
    char* out[4] = {ip, mask, gw, dns};
    for (char* o : out)
        if (o) o[0] = 0;
    if (!ValidLink(link)) return c.Return(kErrParam);
    std::string cfg = c.Get("cfg." + std::to_string(link));
    if (cfg.empty()) return c.Return(kErrLinkDown);
    size_t pos = 0;
    for (char* o : out) {
        size_t end = cfg.find(',', pos);
        std::string part = cfg.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // 16 bytes hold the longest dotted address, 15 characters, and its terminator. A null
        // output still uses up its field, so the next ones stay in step.
        CopyText(o, 16, part);
        // Once the fields run out, pos stays at the end and the remaining outputs become empty.
        pos = end == std::string::npos ? cfg.size() : end + 1;
    }
    return c.Return(0);
}
