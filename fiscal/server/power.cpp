// The power-management thread (controller to sleep and back with the terminal,
// scanner stopped around the sleep) and the screensaver block.
#include "server_internal.h"

#include "osal.h"
#include "qmcommand.h"
#include "qmlog.h"

#include <dlfcn.h>
#include <string.h>

namespace {

const char kBacklight[] = "persist.sys.backlighttime";
const char kWake[2] = {QM_DLE, '9'};

std::atomic<bool> blocked{false};
std::atomic<bool> pmRunning{false};
std::atomic<bool> pmStop{false};
char savedBacklight[16] = "60";
bool propertyChanged = false;

// The library's own log lines are CP866, like the application's.
void Log866(const char* text) {
    char line[128];
    size_t n = strnlen(text, sizeof line - 1);
    memcpy(line, text, n);
    line[n] = 0;
    QMCommand::CP1251toCP866(line, (uint32_t)n);
    QMLog_Add2Log(line, (unsigned int)n, QMLOG_RAW);
}

// The scanner functions live in the application program; a missing one means
// "no scanner", so the library runs without it.
typedef int (*IntFn)(void);
typedef void (*VoidFn)(void);

IntFn FindInt(const char* name) { return reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, name)); }
VoidFn FindVoid(const char* name) { return reinterpret_cast<VoidFn>(dlsym(RTLD_DEFAULT, name)); }

int ScannerRuns() {
    IntFn f = FindInt("BarScan_IsThread");
    return f ? f() == 1 : 0;
}

} // namespace

// Id '0', command 0x9F with the parameter 1.
int Pm_SleepPacket(unsigned char* out) {
    static const char body[] = "09F\x1C" "01\x1C\x03";
    return Server_OwnPacket(body, sizeof body - 1, out);
}

void Pm_ResetBlock() {
    blocked = false;
    propertyChanged = false;
}

int Pm_Start(int line) {
    pmStop = false;
    int r = pthread_create(&qmServer.pm, nullptr, power_management_thread, (void*)(intptr_t)line);
    if (r == 0) {
        qmServer.pmStarted = true;
        pmRunning = true;
    }
    return r;
}

void Pm_Stop() {
    if (!qmServer.pmStarted) return;
    pmStop = true;
    pthread_join(qmServer.pm, nullptr);
    qmServer.pmStarted = false;
    pmRunning = false;
}

extern "C" {

void QMServer_ScreensaverBlock(int on) {
    if (on && !blocked) {
        if (!pmRunning) {
            Log866("### запрещаем screensaver ###");
            char value[OS_PROP_VALUE_MAX];
            if (OsRegGetValue(kBacklight, value) >= 0) {
                strncpy(savedBacklight, value, sizeof savedBacklight - 1);
                savedBacklight[sizeof savedBacklight - 1] = 0;
            }
            OsRegSetValue(kBacklight, "0");
            propertyChanged = true;
        }
        blocked = true;
    } else if (!on && blocked) {
        // Restored whenever the block changed it, even if the thread started since:
        // the property is persistent and would keep the backlight on for good.
        if (propertyChanged) {
            Log866("### разрешаем screensaver ###");
            OsRegSetValue(kBacklight, savedBacklight);
            propertyChanged = false;
        }
        blocked = false;
    }
}

void* power_management_thread(void* arg) {
    int line = (int)(intptr_t)arg;
    bool asleep = false, scannerRan = false, readingOn = false;
    OsPmGetEvent(0);
    while (!pmStop.load()) {
        OsSleep(100);
        switch (OsPmGetEvent(1000)) {
        case PM_MSG_ENTER_SLEEP:
            Log866("### PM_MSG_ENTER_SLEEP ###");
            if (!asleep) {
                asleep = true;
                scannerRan = ScannerRuns();
                if (scannerRan) {
                    IntFn state = FindInt("BarScan_ReadEnableState");
                    readingOn = state ? state() == 1 : false;
                    if (VoidFn stop = FindVoid("BarScan_StopThread")) stop();
                }
                Log866("### отправляем КФН в спячку ###");
                unsigned char p[32];
                int n = Pm_SleepPacket(p);
                ComWritePacket(line, (const char*)p, n);
            }
            break;
        case PM_MSG_EXIT_SLEEP:
            Log866("### PM_MSG_EXIT_SLEEP ###");
            if (asleep) {
                asleep = false;
                if (scannerRan) {
                    if (IntFn start = FindInt("BarScan_StartThread")) start();
                    if (readingOn)
                        if (IntFn enable = FindInt("BarScan_ReadEnable")) enable();
                }
                ComWritePacket(line, kWake, 2);
                Log866("### выводим КФН из спячки ###");
            }
            qmPrinterReopen = true; // performed by the server thread
            break;
        case PM_MSG_ENTER_SCREENSAVER:
            Log866("### PM_MSG_ENTER_SCREENSAVER ###");
            if (blocked) {
                OsBeep(7, 300);
                OsSysSleepEx(0);
                Log866("### SCREENSAVER BLOCKING ###");
            }
            break;
        case 5:
            OsPmRequest(5);
            break;
        default:
            break;
        }
    }
    return nullptr;
}

} // extern "C"
