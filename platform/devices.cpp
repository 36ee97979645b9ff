// The small devices played from files of the root: the HID scanner's name, the
// camera scanner's code queue, the power supply and battery, the card reader.
#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// Yields an empty path when OsHostFile fails. Callers don't test for that, since open and access
// simply fail on an empty path.
std::string hostFile(const char* name) {
    char path[4096];
    return OsHostFile(name, path, sizeof path) ? std::string(path) : std::string();
}

// A file that cannot be opened reads as empty text, so scenarioValue sees a missing file and an
// empty one alike. O_NOFOLLOW refuses a path whose last component is a symbolic link.
std::string readAll(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(fd);
    return text;
}

// The value of "key=" in a scenario file of lines, or false when it has none.
bool scenarioValue(const char* file, const char* key, std::string& value) {
    // The file is read anew on each lookup, so an edit made between two calls counts from the next
    // one.
    std::string text = readAll(hostFile(file));
    std::string prefix = std::string(key) + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // The prefix includes the '=' and must start the line, so "read" does not match
        // "reader=1". The first matching line wins.
        if (text.compare(pos, prefix.size(), prefix) == 0) {
            value = text.substr(pos + prefix.size(), end - pos - prefix.size());
            if (!value.empty() && value.back() == '\r') value.pop_back();
            return true;
        }
        // For a last line without a newline this steps past the end of the text, which ends the
        // loop.
        pos = end + 1;
    }
    return false;
}

// The fallback serves only a missing key. A key with an empty or non-numeric value gives 0 through
// atoi.
int scenarioInt(const char* file, const char* key, int fallback) {
    std::string v;
    if (!scenarioValue(file, key, v)) return fallback;
    return atoi(v.c_str());
}

// ---- camera scanner
std::mutex scanLock;
bool scanOpen = false;
// Atomic because OsScanRead polls it without holding scanLock.
std::atomic<bool> scanOn{false};

// Takes the first code of the queue file into buf (cut at size); its length, or
// -1 when the queue holds none.
int takeCode(char* buf, int size) {
    std::string path = hostFile("scanner_codes");
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    // Held from the read to the rewrite, so another process that also takes this lock can neither
    // get the same code nor lose one it adds.
    flock(fd, LOCK_EX);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = pread(fd, chunk, sizeof chunk, (off_t)text.size())) > 0) text.append(chunk, (size_t)n);
    int len = -1;
    size_t end = text.find('\n');
    // A line counts only once its newline is there; a half-written code stays queued and the
    // caller gets -1.
    if (end != std::string::npos) {
        // With size 8 the line "1234567890" gives "12345678" and returns 8; the "90" is dropped
        // with its line. No terminating zero is written.
        len = (int)end < size ? (int)end : size;
        memcpy(buf, text.data(), (size_t)len);
        std::string rest = text.substr(end + 1);
        // The file is emptied first because the rest is shorter than the old content, whose tail
        // would otherwise remain.
        if (ftruncate(fd, 0) == 0 && !rest.empty()) {
            ssize_t w = pwrite(fd, rest.data(), rest.size(), 0);
            (void)w;
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return len;
}

// ---- card reader
std::mutex msrLock;
bool msrOpen = false;

// Parses "status:data": "0:ABC" gives status 0, len 3 and the bytes ABC. Without a colon only the
// status is set. Data is cut to the field and gets no terminator of its own when it fills it.
void fillTrack(const char* key, ST_MSR_TRACK* t) {
    if (!t) return;
    memset(t, 0, sizeof *t);
    std::string v;
    if (!scenarioValue("msr", key, v)) return;
    size_t colon = v.find(':');
    t->status = atoi(v.substr(0, colon).c_str());
    if (colon == std::string::npos) return;
    std::string data = v.substr(colon + 1);
    size_t n = data.size() < sizeof t->data ? data.size() : sizeof t->data;
    memcpy(t->data, data.data(), n);
    t->len = (int32_t)n;
}

} // namespace

extern "C" int OsHidGetRawName(int fd, const char* devicePath, char* name, int size) {
    if (!name || size < 1) return -1;
    name[0] = 0;
    char raw[256] = "";
    int cap = size < (int)sizeof raw ? size : (int)sizeof raw;
    int r = fd >= 0 ? ioctl(fd, HIDIOCGRAWNAME(cap), raw) : -1;
    if (r >= 0) {
        raw[cap - 1] = 0;
        strncpy(name, raw, (size_t)size - 1);
        name[size - 1] = 0;
        return (int)strlen(name);
    }
    // These errors mean the descriptor does not take the request, as with a plain file in the
    // device's place; the name then comes from the file "<devicePath>.name".
    if (errno != ENOTTY && errno != EINVAL) return -1;
    if (!devicePath) return -1;
    std::string side = OsMapPath(std::string(devicePath) + ".name");
    if (side.empty()) return -1;
    std::string text = readAll(side);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // One byte is kept for the terminator; size is at least 1 here, so the subtraction cannot go
    // below zero.
    size_t n = text.size() < (size_t)size - 1 ? text.size() : (size_t)size - 1;
    memcpy(name, text.data(), n);
    name[n] = 0;
    return (int)n;
}

extern "C" int OsScanOpen(void) {
    char camera[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fac.camera_back", camera);
    std::lock_guard<std::mutex> g(scanLock);
    int r = camera[0] ? 0 : -1;
    if (r == 0) scanOpen = true;
    OsHostLogLine("scanner.log", "OsScanOpen -> %d", r);
    return r;
}

extern "C" void OsScanClose(void) {
    std::lock_guard<std::mutex> g(scanLock);
    scanOpen = false;
    // A read already waiting stops taking codes but still runs to its timeout, since it checks
    // scanOpen only on entry.
    scanOn = false;
    OsHostLogLine("scanner.log", "OsScanClose");
}

extern "C" int OsScanSetParam(int param) {
    std::lock_guard<std::mutex> g(scanLock);
    if (!scanOpen) return -1;
    // Other values change nothing but are still logged and answered with 0.
    if (param == 10) scanOn = true;
    if (param == 11) scanOn = false;
    OsHostLogLine("scanner.log", "OsScanSetParam %d", param);
    return 0;
}

extern "C" int OsScanRead(char* buf, int size, int timeoutMs) {
    if (!buf || size < 1) return -1;
    {
        // The lock covers just this check, not the wait, so another thread can close the scanner
        // or switch it on meanwhile.
        std::lock_guard<std::mutex> g(scanLock);
        if (!scanOpen) return -1;
    }
    uint32_t start = OsGetTickCount();
    for (;;) {
        if (scanOn) {
            int n = takeCode(buf, size);
            if (n >= 0) {
                OsHostLogLine("scanner.log", "OsScanRead %d -> %d", size, n);
                return n;
            }
        }
        // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32.
        uint32_t waited = OsGetTickCount() - start;
        // Tested after the queue, so a timeout of 0 still makes one attempt.
        if (timeoutMs <= 0 || waited >= (uint32_t)timeoutMs) return 0;
        uint32_t left = (uint32_t)timeoutMs - waited;
        OsSleep(left < 10 ? left : 10);
    }
}

extern "C" int OsCheckPowerSupply(void) { return scenarioInt("battery", "OsCheckPowerSupply", 0); }

extern "C" int OsCheckBattery(void) { return scenarioInt("battery", "OsCheckBattery", 4); }

extern "C" int OsCheckBMSMode(int* mode, int* charge, int* state, int* full) {
    std::string v;
    if (!scenarioValue("battery", "OsCheckBMSMode", v)) return -1;
    int r = -1, a = 0, b = 0, c = 0, d = 0;
    // "0 1 0 2" returns 0 with mode 1, charge 0, state 2 and full 0: missing trailing numbers
    // count as 0. Without a first number the outputs stay untouched.
    if (sscanf(v.c_str(), "%d %d %d %d %d", &r, &a, &b, &c, &d) < 1) return -1;
    if (mode) *mode = a;
    if (charge) *charge = b;
    if (state) *state = c;
    if (full) *full = d;
    return r;
}

extern "C" int OsMsrOpen(void) {
    std::lock_guard<std::mutex> g(msrLock);
    msrOpen = true;
    OsHostLogLine("msr.log", "OsMsrOpen -> 0");
    return 0;
}

extern "C" void OsMsrClose(void) {
    std::lock_guard<std::mutex> g(msrLock);
    msrOpen = false;
    OsHostLogLine("msr.log", "OsMsrClose");
}

extern "C" int OsMsrReset(void) {
    std::lock_guard<std::mutex> g(msrLock);
    OsHostLogLine("msr.log", "OsMsrReset");
    return msrOpen ? 0 : -1;
}

extern "C" int OsMsrSwiped(void) {
    std::lock_guard<std::mutex> g(msrLock);
    if (!msrOpen) return -1;
    // The mere presence of the file is the swipe; its content is not looked at until OsMsrRead.
    return access(hostFile("msr").c_str(), F_OK) == 0 ? 1 : 0;
}

extern "C" int OsMsrRead(ST_MSR_TRACK* track1, ST_MSR_TRACK* track2, ST_MSR_TRACK* track3) {
    std::lock_guard<std::mutex> g(msrLock);
    if (!msrOpen) return -1;
    std::string path = hostFile("msr");
    if (access(path.c_str(), F_OK) != 0) return -1;
    int r = scenarioInt("msr", "read", 0);
    fillTrack("track1", track1);
    fillTrack("track2", track2);
    fillTrack("track3", track3);
    // Removing the file uses up the swipe. It must come after the lookups above, each of which
    // opens the file again.
    unlink(path.c_str());
    OsHostLogLine("msr.log", "OsMsrRead -> %d", r);
    return r;
}
