// Millisecond tick, sleep and the terminal's wall clock, with a settable clock
// for tests.
#include "osal.h"
#include "terminal_root.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex clockLock;
std::condition_variable clockMoved;
std::atomic<int> clockMode{0};  // osal::ClockMode
std::atomic<uint32_t> manualTick{0};
std::atomic<int> frozenSleepers{0};

// The terminal's monotonic clock may run faster than the host's for a whole
// program: ".host/clock_speed" holds the factor (1 to 1000), read once per root.
// Tests of the real program wait out minute-long time-outs in seconds this way.
std::mutex speedLock;
std::string speedRoot;
bool speedKnown = false;
unsigned speedValue = 1;

unsigned clockSpeed() {
    const char* env = getenv("TERMINAL_ROOT");
    std::string root = env ? env : "";
    std::lock_guard<std::mutex> lock(speedLock);
    if (speedKnown && root == speedRoot) return speedValue;
    speedKnown = true;
    speedRoot = root;
    speedValue = 1;
    char path[4096];
    if (root.empty() || !OsHostFile("clock_speed", path, sizeof path)) return speedValue;
    if (FILE* f = fopen(path, "r")) {
        unsigned v = 0;
        if (fscanf(f, "%u", &v) == 1 && v >= 1 && v <= 1000) speedValue = v;
        fclose(f);
    }
    return speedValue;
}

uint32_t realTick() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ns = (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
    return (uint32_t)(ns * clockSpeed() / 1000000u);
}

// Offset of the terminal's wall clock against the host's, kept in the root so
// every process of one terminal sees the same time.
long long readClockOffset() {
    char path[4096];
    if (!OsHostFile("clock_offset", path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    long long off = 0;
    if (fscanf(f, "%lld", &off) != 1) off = 0;
    fclose(f);
    return off;
}

// The wall clock a test stopped (in this process).
std::mutex wallLock;
bool wallStopped = false;
time_t wallAt = 0;

// The terminal's wall clock now.
time_t wallNow() {
    {
        std::lock_guard<std::mutex> lock(wallLock);
        if (wallStopped) return wallAt;
    }
    return time(nullptr) + (time_t)readClockOffset();
}

} // namespace

extern "C" uint32_t OsGetTickCount(void) {
    if (clockMode.load() != (int)osal::ClockMode::Real) return manualTick.load();
    return realTick();
}

extern "C" void OsSleep(unsigned int ms) {
    switch ((osal::ClockMode)clockMode.load()) {
    case osal::ClockMode::Real:
        std::this_thread::sleep_for(std::chrono::microseconds((uint64_t)ms * 1000u / clockSpeed()));
        return;
    case osal::ClockMode::Manual:
        manualTick.fetch_add(ms);
        clockMoved.notify_all();
        // Let other threads run as they would during a real sleep.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return;
    case osal::ClockMode::Frozen: {
        std::unique_lock<std::mutex> lock(clockLock);
        uint32_t start = manualTick.load();
        frozenSleepers++;
        clockMoved.wait(lock, [&] {
            return clockMode.load() != (int)osal::ClockMode::Frozen || (uint32_t)(manualTick.load() - start) >= ms;
        });
        frozenSleepers--;
        return;
    }
    }
}

extern "C" void OsGetTime(ST_TIME* t) {
    if (!t) return;
    time_t now = wallNow();
    struct tm tmv;
    localtime_r(&now, &tmv);
    t->Year = tmv.tm_year + 1900;
    t->Month = tmv.tm_mon + 1;
    t->Day = tmv.tm_mday;
    t->Hour = tmv.tm_hour;
    t->Minute = tmv.tm_min;
    t->Second = tmv.tm_sec;
    t->DayOfWeek = tmv.tm_wday == 0 ? 7 : tmv.tm_wday;
}

extern "C" int OsSetTime(const ST_TIME* t) {
    if (!t) return -1;
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = t->Year - 1900;
    tmv.tm_mon = t->Month - 1;
    tmv.tm_mday = t->Day;
    tmv.tm_hour = t->Hour;
    tmv.tm_min = t->Minute;
    tmv.tm_sec = t->Second;
    tmv.tm_isdst = -1;
    time_t wanted = mktime(&tmv);
    if (wanted == (time_t)-1) return -1;
    {
        std::lock_guard<std::mutex> lock(wallLock);
        if (wallStopped) wallAt = wanted;
    }
    char path[4096];
    if (!OsHostFile("clock_offset", path, sizeof path)) return -1;
    FILE* f = fopen(path, "w");
    if (!f) return -1;
    fprintf(f, "%lld\n", (long long)(wanted - time(nullptr)));
    fclose(f);
    return 0;
}

namespace osal {

void StopWallClock(const struct tm* at) {
    std::lock_guard<std::mutex> lock(wallLock);
    wallStopped = false;
    if (!at) return;
    struct tm local = *at;
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    if (when == (time_t)-1) return;
    wallAt = when;
    wallStopped = true;
}

void SetClockMode(ClockMode mode, uint32_t startMs) {
    {
        std::lock_guard<std::mutex> lock(clockLock);
        manualTick.store(startMs);
        clockMode.store((int)mode);
    }
    clockMoved.notify_all();
}

void AdvanceClock(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(clockLock);
        manualTick.fetch_add(ms);
    }
    clockMoved.notify_all();
}

ClockMode GetClockMode() { return (ClockMode)clockMode.load(); }
int FrozenSleepers() { return frozenSleepers.load(); }

} // namespace osal
