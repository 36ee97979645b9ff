// The barcode scanner: detection, the reader thread over the camera scanner or a
// HID keyboard scanner, the shared code that scan screens poll, code matching.
#include "barscan.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"

#include "osal.h"
#include "terminal_root.h"
#include "ui_kit.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

const char kHidDevice[] = "/dev/hidraw0";
const int kCodeSize = 4096;
const int kNoReader = -1004;

struct BarScanModelRow {
    const char* name;
    int type;
};

// Searched in order; the first name found in the device name gives the type.
// Rows 5, 6, 8 and 9 repeat earlier names: kept as the table stands.
const BarScanModelRow BarScanModel[10] = {
    {"WCM HIDKeyBoard", 11},
    {"Manufacturer Barcode Reader", 9},
    {"HID 0581:011c", 8},
    {"LWTEK Barcode Scanner", 7},
    {"HID 0581:011c", 6},
    {"LWTEK Barcode Scanner", 5},
    {"Barcode Scanner Barcode Scanner", 4},
    {"LWTEK Barcode Scanner", 3},
    {"HID 0581:011c", 2},
    {"2D BarCode Scanner", 1},
};

// Shared with the screens and the power-management thread. The reader publishes
// the code under codeLock, then clears the enable flag and sets the state with
// release order; readers take the code after seeing state 1 (acquire).
char code[kCodeSize];
std::mutex codeLock;
std::atomic<int> state{-1};
std::atomic<int> readEnabled{0};
std::atomic<int> lastResult{0};
std::atomic<int> scanType{-1};
// Each enable of reading is numbered; the HID reader publishes the number of
// the enable it waits in (0: not waiting). A flag alone could still say
// "waiting" for the enable before, just as the reader, having seen the disable
// in between, is about to throw away what comes next.
std::atomic<unsigned> enableCount{0};
std::atomic<unsigned> readerWaiting{0};
char hidName[64];

// The code being read, the reader thread's own (and the tests' through the
// decode functions).
char work[kCodeSize];
int workLen = 0;
uint8_t altSeq[kCodeSize];
int altCount = 0;

// Start and stop are serialised: the application and the power-management
// thread both call them.
std::mutex threadLock;
pthread_t thread;
std::atomic<bool> threadExists{false};
std::atomic<bool> stopRequested{false};
sem_t stopSem;

void LogRecord(const char* text) { Sys_LogRecord(text, (unsigned int)strlen(text)); }

void WorkClear() {
    workLen = 0;
    work[0] = 0;
    altCount = 0;
}

void WorkAppend(char c) {
    if (c == 0 || workLen >= kCodeSize - 1) return;
    work[workLen++] = c;
    work[workLen] = 0;
}

// Waits up to ms on the stop semaphore: true when the stop was posted.
bool WaitStop(int ms) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec += (long)ms * 1000000L;
    ts.tv_sec += ts.tv_nsec / 1000000000L;
    ts.tv_nsec %= 1000000000L;
    while (sem_timedwait(&stopSem, &ts) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Waits up to ms for the device to have input, without busy looping. A FIFO
// without a writer reads end-of-file at once: then it is a plain sleep.
void WaitInput(int fd, int ms, bool eof) {
    if (ms < 1) ms = 1;
    if (eof) {
        poll(nullptr, 0, ms);
        return;
    }
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, ms);
}

char NormalKey(uint8_t u) {
    if (u >= 4 && u <= 29) return (char)('a' + (u - 4));
    if (u >= 30 && u <= 38) return (char)('1' + (u - 30));
    if (u >= 58 && u <= 64) return (char)(17 + (u - 58));
    switch (u) {
    case 39: return '0';
    case 40: return 10;
    case 41: return 27;
    case 42: return 8;
    case 43: return 9;
    case 44: return ' ';
    case 45: return '-';
    case 46: return '=';
    case 47: return '[';
    case 48: return ']';
    case 49: return '\\';
    case 50: return (char)185;
    case 51: return ';';
    case 52: return '\'';
    case 53: return '`';
    case 54: return ',';
    case 55: return '.';
    case 56: return '/';
    case 65: return 29;
    case 66: return 25;
    case 67: return 26;
    case 68: return 28;
    case 69: return 29;
    case 73: return 14;
    case 74: return 11;
    case 75: return 5;
    case 76: return 15;
    case 77: return 12;
    case 78: return 6;
    case 79: return 4;
    case 80: return 3;
    case 81: return 2;
    case 82: return 1;
    default: return 0;
    }
}

char ShiftKey(uint8_t u) {
    if (u >= 4 && u <= 29) return (char)('A' + (u - 4));
    static const char digitsRow[] = "!@#$%^&*()"; // usages 30..39
    if (u >= 30 && u <= 39) return digitsRow[u - 30];
    static const char punct[] = " _+{}|~:\"~<>?"; // usages 44..56
    if (u >= 44 && u <= 56) return punct[u - 44];
    return 0;
}

// The code's length and kind for the log, never the code itself (badges are
// login credentials): the last four characters only of a long code.
void LogCode(const char* kind, const char* text) {
    size_t n = strlen(text);
    char line[96];
    if (n > 8)
        Str_Format(line, sizeof line, "scanned %s code, %u characters, ...%s", kind, (unsigned)n, text + n - 4);
    else
        Str_Format(line, sizeof line, "scanned %s code, %u characters", kind, (unsigned)n);
    // Unprintable bytes (group separators) stay out of the log line.
    for (char* p = line; *p; p++)
        if ((unsigned char)*p < 32) *p = '?';
    LogRecord(line);
}

void CameraReader() {
    int r = OsScanOpen();
    if (r != 0) {
        lastResult = r;
        state.store(-1, std::memory_order_release);
        return;
    }
    OsScanSetParam(1);
    bool on = false;
    static char buf[kCodeSize];
    char junk[16];
    while (Sys_SemNotPosted(&stopSem)) {
        if (!readEnabled.load(std::memory_order_acquire)) {
            if (on) {
                OsScanSetParam(11);
                on = false;
            }
            if (WaitStop(50)) break;
            continue;
        }
        if (!on) {
            OsScanRead(junk, 15, 1000);
            OsScanSetParam(10);
            on = true;
        }
        int n = OsScanRead(buf, kCodeSize - 1, 5000);
        lastResult = n;
        if (n > 0 && readEnabled.load(std::memory_order_acquire)) {
            buf[n] = 0;
            LogRecord("### Scan Read Line ###");
            LogCode("camera", buf);
            WorkClear();
            Str_Copy(work, buf, sizeof work);
            workLen = (int)strlen(work);
            BarScan_CodeDone();
            OsScanRead(junk, 15, 5000);
        }
    }
    if (on) OsScanSetParam(11);
    OsScanClose();
}

void HidReader(int type) {
    int fd = OsOpen(kHidDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastResult = kNoReader;
        state.store(-1, std::memory_order_release);
        return;
    }
    bool drained = false;
    bool eof = false;
    while (Sys_SemNotPosted(&stopSem)) {
        if (!readEnabled.load(std::memory_order_acquire)) {
            drained = false;
            readerWaiting = 0;
            if (WaitStop(50)) break;
            continue;
        }
        // A new code. The enable's number is taken before the flag is looked at
        // again: a number newer than the flag seen is only published later.
        const unsigned enable = enableCount.load(std::memory_order_acquire);
        bool dataSeen = false;
        uint8_t previousOr = 0xFF;
        uint32_t lastReport = 0;
        WorkClear();
        readerWaiting = drained ? enable : 0;
        for (;;) {
            if (stopRequested.load() || !readEnabled.load(std::memory_order_acquire)) break;
            uint8_t report[8];
            ssize_t n = read(fd, report, sizeof report);
            if (n <= 0) {
                eof = n == 0;
                uint32_t quiet = OsGetTickCount() - lastReport;
                if (drained && type != 1 && dataSeen && quiet > 250) {
                    BarScan_FlushAltCode();
                    lastResult = workLen;
                    BarScan_CodeDone();
                    break;
                }
                if (!drained) {
                    // Whatever waited in the device when reading was enabled is
                    // thrown away with the code begun from it.
                    drained = true;
                    readerWaiting = enable;
                    break;
                }
                if (dataSeen && quiet > 500) break;
                if (!dataSeen) {
                    WaitInput(fd, 50, eof);
                    break;
                }
                uint32_t limit = type != 1 ? 250 : 500;
                int left = quiet < limit ? (int)(limit - quiet) + 1 : 1;
                WaitInput(fd, left < 50 ? left : 50, eof);
                continue;
            }
            eof = false;
            if (n < (ssize_t)sizeof report) memset(report + n, 0, sizeof report - (size_t)n);
            uint8_t orBits = 0;
            for (uint8_t b : report) orBits |= b;
            if (orBits) {
                dataSeen = true;
                readerWaiting = 0;
            }
            if (type == 1) {
                if (previousOr == 0 && orBits == 0) {
                    lastResult = workLen;
                    BarScan_CodeDone();
                    break;
                }
                previousOr = orBits;
            }
            if (orBits)
                BarScan_DecodeHidReport(report);
            else
                BarScan_FlushAltCode();
            lastReport = OsGetTickCount();
        }
    }
    readerWaiting = 0;
    close(fd);
}

void* BarScan_Thread(void*) {
    int type = scanType.load();
    if (type == 0)
        CameraReader();
    else if (type > 0)
        HidReader(type);
    else {
        lastResult = kNoReader;
        state.store(-1, std::memory_order_release);
    }
    return nullptr;
}

} // namespace

extern "C" int BarScan_StartThread(void) {
    std::lock_guard<std::mutex> g(threadLock);
    // One reader at most: a second start leaves the running one as it is.
    if (threadExists.load()) return 0;
    lastResult = 0;
    readEnabled.store(0, std::memory_order_release);
    {
        std::lock_guard<std::mutex> c(codeLock);
        memset(code, 0, sizeof code);
    }
    state.store(0, std::memory_order_release);
    stopRequested = false;
    readerWaiting = 0;
    sem_init(&stopSem, 0, 0);
    int r = pthread_create(&thread, nullptr, BarScan_Thread, nullptr);
    if (r != 0) {
        state.store(-1, std::memory_order_release);
        sem_destroy(&stopSem);
    } else {
        threadExists.store(true);
    }
    LogRecord("### Start scaner ###");
    return r;
}

extern "C" void BarScan_StopThread(void) {
    std::lock_guard<std::mutex> g(threadLock);
    if (!threadExists.load()) return;
    stopRequested = true;
    sem_post(&stopSem);
    pthread_join(thread, nullptr);
    sem_destroy(&stopSem);
    threadExists.store(false);
    state.store(-1, std::memory_order_release);
    LogRecord("### Stop scaner ###");
}

extern "C" int BarScan_IsThread(void) { return threadExists.load() ? 1 : 0; }

extern "C" int BarScan_ReadEnable(void) {
    if (!readEnabled.load(std::memory_order_acquire)) enableCount.fetch_add(1, std::memory_order_acq_rel);
    readEnabled.store(1, std::memory_order_release);
    return 1;
}

extern "C" int BarScan_ReadEnableState(void) { return readEnabled.load(std::memory_order_acquire); }

void BarScan_ReadDisable() { readEnabled.store(0, std::memory_order_release); }

void BarScan_Clear() {
    std::lock_guard<std::mutex> c(codeLock);
    int ready = 1;
    state.compare_exchange_strong(ready, 0);
    memset(code, 0, sizeof code);
}

const char* BarScan_GetCode() { return code; }

int BarScan_GetState() { return state.load(std::memory_order_acquire); }

int BarScan_GetResult() { return lastResult.load(); }

int BarScan_GetType() { return scanType.load(); }

const char* BarScan_GetHidName() { return hidName; }

int BarScan_ReaderWaiting() {
    const unsigned waiting = readerWaiting.load();
    return waiting != 0 && waiting == enableCount.load() && readEnabled.load() ? 1 : 0;
}

int BarScan_Detect() {
    int fd = OsOpen(kHidDevice, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        memset(hidName, 0, sizeof hidName);
        OsHidGetRawName(fd, kHidDevice, hidName, (int)sizeof hidName);
        close(fd);
        for (const BarScanModelRow& row : BarScanModel) {
            if (strstr(hidName, row.name)) {
                scanType = row.type;
                return 1;
            }
        }
        memset(hidName, 0, sizeof hidName);
    }
    char camera[OS_PROP_VALUE_MAX] = "";
    if (OsRegGetValue("ro.fac.camera_back", camera) >= 1 && camera[0]) {
        scanType = 0;
        OsRegSetValue("persist.sys.extenddecode.enable", "1");
        return 1;
    }
    scanType = -1;
    return 0;
}

int BarScan_TimerCallback(gxEvent*, intptr_t) {
    return BarScan_IsThread() == 1 && BarScan_GetState() == 1 ? UI_STATE_SCANNED : 0;
}

void BarScan_DecodeHidReport(const uint8_t report[8]) {
    if (workLen >= kCodeSize - 2) return;
    uint8_t modifier = report[0];
    uint8_t usage = report[2];
    if (modifier != 4) BarScan_FlushAltCode();
    char c = 0;
    if (modifier == 4) {
        if (usage != 0 && altCount < kCodeSize) altSeq[altCount++] = usage;
        return;
    }
    if (modifier == 2)
        c = ShiftKey(usage);
    else if (modifier == 0)
        c = NormalKey(usage);
    WorkAppend(c);
}

void BarScan_FlushAltCode() {
    if (altCount == 0) return;
    int count = altCount;
    altCount = 0;
    if (count != 2 && count != 5) return;
    unsigned value = 0;
    for (int i = 0; i < count; i++) {
        uint8_t u = altSeq[i];
        unsigned digit;
        if (u >= 89 && u <= 97)
            digit = (unsigned)(u - 88);
        else if (u == 98)
            digit = 0;
        else
            return; // not a keypad digit: no character
        value = value * 10 + digit;
    }
    int c = 0;
    if (count == 2) {
        if (value == 29) c = 29;
    } else if (value >= 53392 && value <= 53439) {
        c = 192 + (int)(value - 53392);
    } else if (value >= 53632 && value <= 53647) {
        c = 240 + (int)(value - 53632);
    } else if (value == 53377) {
        c = 168;
    } else if (value == 53649) {
        c = 184;
    } else if (value == 57988) {
        c = 185;
    } else if (value == 38459) {
        c = ';';
    }
    WorkAppend((char)c);
}

void BarScan_CodeDone() {
    // Trailing control bytes (CR, LF, GS ...) go; a Cyrillic letter (0xC0 and up)
    // is not one, so the bytes are compared unsigned.
    while (workLen > 0 && (unsigned char)work[workLen - 1] < 32) work[--workLen] = 0;
    {
        std::lock_guard<std::mutex> c(codeLock);
        memcpy(code, work, (size_t)workLen + 1);
    }
    WorkClear();
    readEnabled.store(0, std::memory_order_release);
    state.store(1, std::memory_order_release);
    OsBeep(4, 200);
}
