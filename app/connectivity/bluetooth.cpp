// Bluetooth links through the terminal's Bluetooth library.
//
// The library calls the callbacks below from a thread of its own. They only store
// records (under recordLock) and flags (atomics); the starts, which run under the
// connection lock in the calling thread, poll the flags with short sleeps.
#include "bluetooth.h"
#include "connections.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "dialogs.h"
#include "form_options.h"
#include "message_box.h"
#include "settings.h"
#include "dialogs.h"
#include "gxui.h"
#include "menu.h"
#include "message_box.h"
#include "osal.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"

namespace {

// Conn_LoadBtLibrary expands this list once to fill api. Each name serves both as the BtApi member
// and as the symbol looked up in the library, so the two spellings must agree exactly.
#define BT_FUNCTIONS(X)                                                                                   \
    X(OsBluetoothOpen) X(OsBluetoothSetName) X(OsBluetoothCheck) X(OsBluetoothSetSecurityCallback)         \
    X(OsBluetoothSetPairAuth) X(OsBluetoothGetPairedList) X(OsBluetoothRemovePaired)                       \
    X(OsBluetoothGetBaseInfo) X(OsBluetoothClose) X(OsBluetoothIoctl) X(OsBREDRSetCallback)                \
    X(OsBREDRBroadcast) X(OsBREDRStartScan) X(OsBREDRStopScan) X(OsBREDRStartPair)                        \
    X(OsBREDRStartSPPConnect) X(OsBREDRSPPDisconnect) X(OsBREDRGetSPPDevice)                               \
    X(OsBREDRGetSPPConnectionList) X(OsBleGetConnectionList) X(OsBleGetDevice) X(OsBleRegisterClient)      \
    X(OsBleUnregisterClient) X(OsBleClientConnect) X(OsBleClientDisconnect) X(OsBleStartScan)              \
    X(OsBleStopScan) X(OsBleRegisterServer) X(OsBleUnregisterServer) X(OsBleServerDisconnect)              \
    X(OsBleBroadcast) X(OsPanSetCallback) X(OsPanSetRole) X(OsPanStartScan) X(OsPanConnect)                \
    X(OsPanDisconnect) X(OsPanCheck)

// Catches a change to the BtApi structure only. A function added there needs an entry in the list
// above as well, or its pointer stays null while the library still counts as available.
static_assert(sizeof(BtApi) == 37 * sizeof(void*), "37 functions are bound");

const int kPollMs = 10;       // pause between two looks at a flag the library sets
const int kLinkBluetooth = 9; // platform link id of DHCP and routes

// The pointers are null until the library is bound, so code that may run without it tests
// available first or stops when Conn_BtOpen fails.
BtApi api;
std::atomic<int> available{0};
std::atomic<int> paired{0};
// One flag serves both kinds of scan, and connected below serves both kinds of link. A start must
// clear what it is going to wait for, or it would take the result of an earlier one for its own.
std::atomic<int> scanFinished{0};
std::atomic<int> connected{0};
// The descriptor changes hands only through exchange: whoever gets the value out closes it. The
// library's disconnect callback and a stop from the application can therefore meet without closing
// the same number twice.
std::atomic<int> serialFd{-1};

// Records the callbacks keep.
std::mutex recordLock;
BtPanConnection lastPanConnection;
BtSppConnection lastSppConnection;
BtSppDisconnection lastSppDisconnection;
BtPanScanBlock panScan;
BtBrEdrScanBlock bredrScan;
char sppDevicePath[64]; // the serial device of the SPP link, as the library named it

// The peer a start is pairing with: pair requests from anyone else, or while no
// start is pairing, are refused.
std::mutex pairingLock;
// Read and written together with the address under pairingLock, so that a pair request never sees
// the flag of one start with the address of another.
bool pairing = false;
char pairingAddr[32];

const BtSecurityCallbacks kSecurityCallbacks = {Conn_BtOnPairRequest, Conn_BtOnPairConfirm};
const BtPanCallbacks kPanCallbacks = {Conn_BtOnPanConnected, Conn_BtOnPanDisconnected, Conn_BtOnPanScanDone, 0};
const BtBrEdrCallbacks kBrEdrCallbacks = {Conn_BtOnSppConnected, Conn_BtOnSppDisconnected, Conn_BtOnSppScanDone,
                                          0};

// The terminal's Bluetooth name: "<ro.fac.mach>_<ro.fac.sn>".
void btName(char* out, size_t size) {
    // Each part is cut to 63 characters before joining, and Str_Format cuts the joined name to the
    // caller's buffer.
    char mach[OS_PROP_VALUE_MAX] = "", sn[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue("ro.fac.mach", mach);
    OsRegGetValue("ro.fac.sn", sn);
    mach[63] = sn[63] = 0;
    Str_Format(out, size, "%s_%s", mach, sn);
}

void defaultPin(char* out, size_t size) {
    // A setting that is absent or empty falls back to the built-in PIN.
    const char* configured = Settings_GetValue("connections", "btDefaultPin");
    Str_Copy(out, configured && *configured ? configured : BT_DEFAULT_PIN, size);
}

// Two addresses name the same device when their hexadecimal digits agree,
// whatever separators and letter case they are written with.
bool sameAddress(const char* a, const char* b) {
    // "00:1A:2b" and "001a2B" agree, while an address that is only the beginning of the other does
    // not. The digit count makes two texts without any hexadecimal digit differ, so an empty
    // pairing address matches nobody.
    int digits = 0;
    for (;;) {
        while (*a && !isxdigit((unsigned char)*a)) a++;
        while (*b && !isxdigit((unsigned char)*b)) b++;
        if (!*a || !*b) return !*a && !*b && digits > 0;
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
        a++, b++, digits++;
    }
}

// Call this before asking the library to pair or connect: the request can arrive on the library's
// thread before that call returns, and would be refused. Every way out of the start has to reach
// pairingEnd, or the peer would stay acceptable afterwards.
void pairingBegin(const char* addr) {
    std::lock_guard<std::mutex> g(pairingLock);
    Str_Copy(pairingAddr, addr, sizeof pairingAddr);
    pairing = true;
}

void pairingEnd() {
    std::lock_guard<std::mutex> g(pairingLock);
    pairing = false;
    pairingAddr[0] = 0;
}

// Waits until the flag is set: false when more than waitMs passed first.
bool waitFlag(const std::atomic<int>& flag, int waitMs) {
    // The flag is looked at before the clock, so one that is already set succeeds even with a wait
    // of 0. The unsigned difference stays right when the tick counter wraps. The acquire load
    // pairs with the callback's release store, which makes the record written before the flag
    // visible too.
    uint32_t start = OsGetTickCount();
    while (!flag.load(std::memory_order_acquire)) {
        if ((int)(OsGetTickCount() - start) > waitMs) return false;
        OsSleep(kPollMs);
    }
    return true;
}

// A failed PAN step: logged, the module stopped, the operator told.
int panFail(gxUI* ui, int result, const char* text) {
    // Pairing is closed first so that nothing is accepted while the module goes down. The text
    // goes through "%s" because it is already formatted and must not be read as a format again.
    // The result is handed back so that callers can stop and return in one statement.
    pairingEnd();
    Conn_BtPanStop();
    Conn_Box(ui, "ОШИБКА", 9, "%s", text);
    return result;
}

} // namespace

// ---------------------------------------------------------------- binding

int Conn_LoadBtLibrary() {
    available = 1;
    char value[OS_PROP_VALUE_MAX];
    // Only a property that was read and parses as 0 rules Bluetooth out; when it cannot be read,
    // the library itself decides.
    if (OsRegGetValue("ro.fac.bt", value) >= 0 && atoi(value) == 0) {
        available = 0;
        return 0;
    }
    void* library = OsDlopen(BT_LIBRARY_PATH, RTLD_NOW);
    if (!library) {
        available = 0;
        return 0;
    }
    int all = 1;
// One missing symbol makes the whole library unavailable, although the remaining names are still
// looked up. The library handle is not closed, so the addresses stored in api remain valid for the
// life of the process.
#define BIND(name)                                                                                        \
    *reinterpret_cast<void**>(&api.name) = dlsym(library, #name);                                          \
    if (!api.name) all = 0;
    BT_FUNCTIONS(BIND)
#undef BIND
    available = all;
    return all;
}

int Conn_IsBtAvailable() { return available.load(); }

int Conn_BtOpen(const char* name, int mode) {
    // Answering here when the library is absent keeps the null pointer from being called. The
    // starts rely on it: they go on to use api directly once this call has returned 0.
    if (!available) return BT_ERR_NOT_FOUND;
    return api.OsBluetoothOpen(name, mode);
}

// Also used by the serial starts to shut the module down after a failure, so it can run without a
// PAN link ever having been up.
void Conn_BtPanStop() {
    if (available) {
        int handle;
        {
            // The handle is copied out and the lock released before the library is called. The
            // callbacks take the same lock on the library's thread, and holding it across the
            // disconnect could block them.
            std::lock_guard<std::mutex> g(recordLock);
            handle = lastPanConnection.handle;
        }
        api.OsPanDisconnect(handle);
        OsNetStopDhcp(kLinkBluetooth);
        api.OsBluetoothClose();
    }
    // Cleared even when the library is absent, so that no stale state outlives a stop.
    connected = 0;
    scanFinished = 0;
}

// ---------------------------------------------------------------- callbacks

int Conn_BtOnPairRequest(const BtPairRequest* request) {
    bool accept;
    {
        std::lock_guard<std::mutex> g(pairingLock);
        // A null request, a request outside a start's pairing window and a request from another
        // device are all refused. The answer 0 accepts, -1 refuses.
        accept = request && pairing && sameAddress(request->addr, pairingAddr);
    }
    if (accept) return 0;
    char addr[32] = "";
    if (request) Str_Copy(addr, request->addr, sizeof addr);
    Sys_LogLine("Conn_BtOnPairRequest: refused %s", addr);
    return -1;
}

// A failed pairing writes 0, so a start waiting on the flag keeps waiting until its time is up.
void Conn_BtOnPairConfirm(BtPairResult result) { paired.store(result.status == 0 ? 1 : 0, std::memory_order_release); }

void Conn_BtOnPanConnected(BtPanConnection connection) {
    if (connection.status == 0) {
        {
            std::lock_guard<std::mutex> g(recordLock);
            // Stored before the flag is raised: whoever sees connected as 1 also finds the handle
            // of this connection. A failed attempt clears the flag but leaves the last good record
            // in place.
            lastPanConnection = connection;
        }
        connected.store(1, std::memory_order_release);
    } else {
        connected.store(0, std::memory_order_release);
    }
}

// The record stays, so a later Conn_BtPanStop still passes the handle of the last link.
void Conn_BtOnPanDisconnected(BtPanConnection) { connected.store(0, std::memory_order_release); }

void Conn_BtOnPanScanDone(BtPanScanBlock block) {
    {
        std::lock_guard<std::mutex> g(recordLock);
        panScan = block;
    }
    scanFinished.store(1, std::memory_order_release);
}

void Conn_BtOnSppConnected(BtSppConnection connection) {
    if (connection.status == 0) {
        {
            std::lock_guard<std::mutex> g(recordLock);
            // Conn_BtComOpen takes the handle from this record to ask the library for the serial
            // device, so the record has to be in place before the link is reported.
            lastSppConnection = connection;
        }
        connected.store(1, std::memory_order_release);
    } else {
        connected.store(0, std::memory_order_release);
    }
}

void Conn_BtOnSppDisconnected(BtSppDisconnection disconnection) {
    {
        std::lock_guard<std::mutex> g(recordLock);
        lastSppDisconnection = disconnection;
    }
    // The link is marked down before the descriptor is taken away, all on the library's thread.
    // Conn_BtComGetFd answers -1 from then on, but a number fetched earlier is closed under its
    // holder.
    connected.store(0, std::memory_order_release);
    int fd = serialFd.exchange(-1);
    if (fd >= 0) close(fd);
}

void Conn_BtOnSppScanDone(BtBrEdrScanBlock block) {
    {
        std::lock_guard<std::mutex> g(recordLock);
        bredrScan = block;
    }
    scanFinished.store(1, std::memory_order_release);
}

// ---------------------------------------------------------------- device choice

int Conn_BtChooseDevice(const char (*names)[64], int count, int* index) {
    // The result is an index counted from 0, or -1 when nothing was chosen. Without a UI, names or
    // a positive count no menu is shown and -1 is the answer.
    int result = -1;
    gxUI* ui = gxUI::GetUI();
    if (ui && names && count > 0) {
        gxMenu* menu = new gxMenu("ВЫБОР BLUETOOTH", nullptr, GX_MENU_LIST);
        menu->SetOption(UI_MENU_OPTIONS);
        for (int i = 0; i < count; i++) {
            char item[50];
            Str_Format(item, sizeof item, "%d %s", i + 1, names[i]);
            menu->AddItem(item, nullptr, 0);
        }
        int state = Ui_RunModal(ui, menu, nullptr, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_WAKE);
        int selected = menu->GetSelected();
        ui->Del(menu);
        // The menu counts from 1, so selecting the second line gives 1. Escape and timeout give
        // -1, while any other way of ending the menu takes the first device.
        if (state == UI_STATE_OK) result = selected - 1;
        else if (state == UI_STATE_ESCAPE || state == UI_STATE_TIMEOUT) result = -1;
        else result = 0;
    }
    if (index) *index = result;
    return result;
}

// ---------------------------------------------------------------- PAN

int Conn_startBT_PAN(gxUI* ui, ConnParam* record) {
    char name[64], text[256];
    btName(name, sizeof name);
    // The corrected time is written into the caller's record: 4999 becomes 20000, 5000 stays. It
    // limits the scan and the connection separately, so a start that scans can wait up to twice as
    // long, besides the time spent in the menu.
    if (record->btTimeWaitConnect < 5000 || record->btTimeWaitConnect > 60000) record->btTimeWaitConnect = 20000;
    int wait = record->btTimeWaitConnect;
    Conn_Box(ui, "СОЕДИНЕНИЕ", 4, "Инициализация соединения с точкой Bluetooth");
    Sys_LogLine("Conn_startBT_PAN: initializing");
    // A module left open by an earlier link is shut down first. The test of available comes first
    // because the check is itself a library function.
    if (available && api.OsBluetoothCheck() != 0) Conn_BtPanStop();

    int r = Conn_BtOpen(name, BT_MODE_PAN);
    if (r != 0) {
        Sys_LogLine("Conn_startBT_PAN: fail BT module not open (not found) %d", r);
        Str_Format(text, sizeof text, "Bluetooth модуль не открыт (не найден)\n(ret = %d)", r);
        return panFail(ui, -1006, text);
    }
    if ((r = api.OsBluetoothSetSecurityCallback(kSecurityCallbacks)) != 0) {
        Sys_LogLine("Conn_startBT_PAN: fail OsBluetoothSetSecurityCallback %d", r);
        Str_Format(text, sizeof text, "OsBluetoothSetSecurityCallback(), ret = %d", r);
        return panFail(ui, -41, text);
    }
    if ((r = api.OsPanSetCallback(kPanCallbacks)) != 0) {
        Sys_LogLine("Conn_startBT_PAN: fail OsPANSetCallback %d", r);
        Str_Format(text, sizeof text, "OsPANSetCallback(), ret = %d", r);
        return panFail(ui, -41, text);
    }
    BtPairAuth auth{};
    auth.ioCapability = 0;
    auth.pinMode = 1;
    // The PIN used here, whether the record's own or the default, is written back to the record
    // after a successful connection.
    if (record->btPinCode[0]) Str_Copy(auth.pin, record->btPinCode, sizeof auth.pin);
    else defaultPin(auth.pin, sizeof auth.pin);
    if ((r = api.OsBluetoothSetPairAuth(auth)) != 0) {
        Sys_LogLine("Conn_startBT_PAN: fail OsBluetoothSetPairAuth %d", r);
        Str_Format(text, sizeof text, "OsBluetoothSetPairAuth(), ret = %d", r);
        return panFail(ui, -41, text);
    }

    // Anything outside 1..45 is replaced by 10, so both 0 and 60 scan for 10. Unlike the waiting
    // time, the corrected value reaches the record only when the connection succeeds.
    int duration = record->btTimeScan >= 1 && record->btTimeScan <= 45 ? record->btTimeScan : 10;
    char addr[32], peer[64];
    if (record->btmac[0]) {
        // A configured device: no scan, and its address and name stay as configured.
        Str_Copy(addr, record->btmac, sizeof addr);
        Str_Copy(peer, record->btname, sizeof peer);
    } else {
        BtPanScanParam scan{duration, 4};
        scanFinished = 0; // a result left from an earlier scan is not this scan's
        // The flag has to be cleared before this call, not after it: the scan can finish on the
        // library's thread before the call returns, and clearing late would lose that result.
        if ((r = api.OsPanStartScan(scan)) != 0) {
            Sys_LogLine("Conn_startBT_PAN: fail OsPanStartScan %d %d %d", r, scan.duration, scan.services);
            Str_Format(text, sizeof text, "OsPanStartScan ret = %d\nDuration: %d\nServices: %d", r, scan.duration,
                       scan.services);
            return panFail(ui, -41, text);
        }
        if (!waitFlag(scanFinished, wait)) {
            Sys_LogLine("Conn_startBT_PAN: fail scan by timeout");
            return panFail(ui, -3, "Время сканирования истекло");
        }
        char names[32][64];
        int count;
        {
            std::lock_guard<std::mutex> g(recordLock);
            // The count comes from the library and is held to 0..32, the size of the names array.
            // The names are copied so that the lock is not held while the operator looks at the
            // menu.
            count = panScan.count < 0 ? 0 : panScan.count > 32 ? 32 : panScan.count;
            for (int i = 0; i < count; i++) Str_Copy(names[i], panScan.entries[i].name, sizeof names[i]);
        }
        if (count == 0) {
            Sys_LogLine("Conn_startBT_PAN: fail 0 BT devices found");
            return panFail(ui, -41, "Bluetooth устройства не найдены!");
        }
        int chosen = -1;
        Conn_BtChooseDevice(names, count, &chosen);
        if (chosen < 0 || chosen >= count) return -41;
        std::lock_guard<std::mutex> g(recordLock);
        // The position chosen from the copied names is used in the shared block again, which is
        // right only because no other scan is started between the copy and this line.
        Str_Copy(addr, panScan.entries[chosen].addr, sizeof addr);
        Str_Copy(peer, names[chosen], sizeof peer);
    }

    BtPanDevice device{};
    Str_Copy(device.addr, addr, sizeof device.addr);
    device.role = 1;
    device.services = 4;
    BtPanRole role{};
    role.role = 1;
    Str_Copy(role.name, name, sizeof role.name);
    if ((r = api.OsPanSetRole(role)) != 0) {
        Sys_LogLine("Conn_startBT_PAN: fail OsPanSetRole %d", r);
        Str_Format(text, sizeof text, "OsPanSetRole ret = %d", r);
        return panFail(ui, -41, text);
    }
    Conn_Box(ui, "СОЕДИНЕНИЕ", 4, "Соединяемся с Bluetooth\n%s", peer[0] ? peer : addr);
    paired = 0;
    connected = 0;
    // Opened before OsPanConnect, since the peer's pair request may come while that call is still
    // running. From here on each failure goes through panFail, which closes the window again.
    pairingBegin(addr);
    if ((r = api.OsPanConnect(&device)) != 0) {
        Sys_LogLine("Conn_startBT_PAN: fail OsPanConnect %d", r);
        Str_Format(text, sizeof text, "Ошибка в параметрах подключения\nOsPanConnect ret = %d", r);
        return panFail(ui, -41, text);
    }
    uint32_t start = OsGetTickCount();
    // The library's own state decides here, not the flag set by the callback, so the loop does not
    // depend on when the callback arrives.
    while (api.OsPanCheck() != BT_PAN_CONNECTED) {
        if ((int)(OsGetTickCount() - start) > wait) {
            Sys_LogLine("Conn_startBT_PAN: fail connection by timeout");
            return panFail(ui, -3, "Время ожидания соединения истекло");
        }
        OsSleep(kPollMs);
    }
    pairingEnd();

    // The record changes only once the link is up. A device picked from a scan is thereby
    // remembered: with btmac filled in, the next start skips the scan and the menu.
    Str_Copy(record->btname, peer, sizeof record->btname);
    Str_Copy(record->btmac, addr, sizeof record->btmac);
    Str_Copy(record->btPinCode, auth.pin, sizeof record->btPinCode);
    record->btTimeScan = (uint16_t)duration;
    Sys_LogLine("Conn_startBT_PAN: success, now starting TCPIP");
    // The link is only the carrier; the address and routes are set up there, and its result
    // becomes the result of this start. The record keeps the device even if that step fails.
    return Conn_startTCPIP(ui, kLinkBluetooth, record);
}

// ---------------------------------------------------------------- serial link

int Conn_startBT_BrEdrMaster_COM(gxUI* ui, ConnParam* record) {
    // On success this leaves the peer paired or connected but opens no serial device;
    // Conn_BtComAttach or Conn_BtComOpen does that afterwards. The scan and waiting times are used
    // as the record gives them, so the caller must supply usable values.
    char name[64];
    btName(name, sizeof name);
    Conn_Box(ui, "СОЕДИНЕНИЕ", 4, "Инициализация соединения с точкой Bluetooth");
    if (available && api.OsBluetoothCheck() != 0) Conn_BtPanStop();
    Sys_LogLine("Conn_startBT_BrEdrMaster_COM: initializing");

    int r = Conn_BtOpen(name, BT_MODE_SPP);
    if (r != 0) {
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail BT module not open (not found) %d", r);
        Conn_BtPanStop();
        Conn_Box(ui, "ОШИБКА", 9, "Bluetooth модуль не открыт (не найден)\n(ret = %d)", r);
        return -1006;
    }
    if ((r = api.OsBluetoothSetSecurityCallback(kSecurityCallbacks)) != 0) {
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail OsBluetoothSetSecurityCallback %d", r);
        Conn_BtPanStop();
        Conn_Box(ui, "ОШИБКА", 9, "OsBluetoothSetSecurityCallback(), ret = %d", r);
        return -41;
    }
    if ((r = api.OsBREDRSetCallback(kBrEdrCallbacks)) != 0) {
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail OsBREDRSetCallback %d", r);
        Conn_Box(ui, name, 9, "OsBREDRSetCallback ret = %d", r);
        return r;
    }
    BtPairAuth auth{};
    auth.ioCapability = 0;
    auth.pinMode = 1;
    // This start uses the configured or built-in PIN and does not look at the one in the record.
    defaultPin(auth.pin, sizeof auth.pin);
    if ((r = api.OsBluetoothSetPairAuth(auth)) != 0) {
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail OsBluetoothSetPairAuth %d", r);
        Conn_Box(ui, name, 9, "OsBluetoothSetPairAuth ret = %d", r);
        return r;
    }
    Conn_Box(ui, name, 4, "Поиск Bluetooth устройств...");
    scanFinished = 0; // a result left from an earlier scan is not this scan's
    // The scan runs even for a configured device, because its entries show how the platform writes
    // addresses and supply the device's name.
    if ((r = api.OsBREDRStartScan(record->btTimeScan)) != 0) {
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail OsBREDRStartScan %d", r);
        Conn_Box(ui, name, 9, "OsBREDRStartScan ret = %d", r);
        return r;
    }
    int wait = record->btTimeWaitConnect;
    if (!waitFlag(scanFinished, wait)) {
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail scan by timeout");
        Conn_BtPanStop();
        Conn_Box(ui, "ОШИБКА", 9, "Время ожидания соединения истекло");
        return -3;
    }

    char addr[32] = "", peer[64] = "";
    {
        // A lock that can be released half-way, because the menu below may stay open for long and
        // the scan callback needs the same lock.
        std::unique_lock<std::mutex> g(recordLock);
        int count = bredrScan.count < 0 ? 0 : bredrScan.count > 32 ? 32 : bredrScan.count;
        if (count == 0) {
            g.unlock();
            Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail 0 BT devices found");
            Conn_Box(ui, name, 9, "Найдено: %d устройств", count);
            return -1;
        }
        if (!record->btmac[0]) {
            char names[32][64];
            for (int i = 0; i < count; i++) Str_Copy(names[i], bredrScan.entries[i].name, sizeof names[i]);
            g.unlock();
            int chosen = -1;
            Conn_BtChooseDevice(names, count, &chosen);
            if (chosen < 0 || chosen >= count) return -1;
            g.lock();
            Str_Copy(addr, bredrScan.entries[chosen].addr, sizeof addr);
            Str_Copy(peer, names[chosen], sizeof peer);
        } else {
            // The configured address in the platform's spelling: the separator the
            // scan entries use, at every third position.
            Str_Copy(addr, record->btmac, sizeof addr);
            char spelled[32];
            Str_Copy(spelled, record->btmac, sizeof spelled);
            // The first entry serves as the pattern. If it reads "00:11:22:33:44:55", a configured
            // "00-1A-2B-3C-4D-5E" becomes "00:1A:2B:3C:4D:5E". Positions past the end of a short
            // text are left alone, so nothing is written behind its terminator.
            char separator = bredrScan.entries[0].addr[2];
            for (int pos : {2, 5, 8, 11, 14})
                if (pos < (int)strlen(spelled)) spelled[pos] = separator;
            // The comparison is exact, letter case included. Without a match addr keeps the
            // configured spelling and peer stays empty, and pairing is tried all the same: a
            // device missing from the scan is not an error here.
            for (int i = 0; i < count; i++)
                if (strncmp(bredrScan.entries[i].addr, spelled, sizeof bredrScan.entries[i].addr) == 0) {
                    Str_Copy(peer, bredrScan.entries[i].name, sizeof peer);
                    Str_Copy(addr, spelled, sizeof addr); // pair with the address as the platform writes it
                }
        }
    }

    Conn_Box(ui, name, 4, "MAC: %s\nName: %s\nСоединение...", addr, peer);
    // A pairing reported for an earlier start must not count for this one.
    paired = 0;
    connected = 0;
    // The window opens after the old flags are cleared and before pairing is asked for, so that
    // neither an old confirmation nor an early request is misjudged.
    pairingBegin(addr);
    if ((r = api.OsBREDRStartPair(addr)) != 0) {
        pairingEnd();
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail OsBREDRStartPair %d", r);
        Conn_Box(ui, name, 9, "OsBREDRStartPair ret = %d", r);
        return r;
    }
    if ((r = api.OsBREDRStartSPPConnect(addr)) != 0) {
        pairingEnd();
        Sys_LogLine("Conn_startBT_BrEdrMaster_COM: fail OsBREDRStartSPPConnect %d", r);
        Conn_Box(ui, name, 9, "OsBREDRStartSPPConnect ret = %d", r);
        return r;
    }
    uint32_t start = OsGetTickCount();
    // Either sign is enough: the pairing confirmation from the callback or the library reporting
    // the serial link as up. The second covers a link that comes up without a confirmation having
    // been seen.
    while (!paired.load(std::memory_order_acquire)) {
        if ((int)(OsGetTickCount() - start) > wait) {
            pairingEnd();
            return -1;
        }
        if (api.OsBluetoothCheck() == BT_STATE_SPP_CONNECTED) break;
        OsSleep(kPollMs);
    }
    pairingEnd();
    // An address that was configured keeps its spelling in the record; only an empty one is filled
    // from the operator's choice.
    if (!record->btmac[0]) Str_Copy(record->btmac, addr, sizeof record->btmac);
    Str_Copy(record->btname, peer, sizeof record->btname);
    Sys_LogLine("Conn_startBT_BrEdrMaster_COM: success");
    return 0;
}

// ---------------------------------------------------------------- serial device

int Conn_BtComSetRaw(int fd) {
    // Switches off every translation that would alter binary data: with ICRNL left on, a byte 13
    // would arrive as 10, and with IXON the bytes 17 and 19 would be taken as flow control. Input
    // is delivered without waiting for a line end, and nothing is echoed to the peer.
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    // Drops whatever was received or queued under the old settings, so the first bytes read belong
    // to the raw link.
    tcflush(fd, TCIOFLUSH);
    return tcsetattr(fd, TCSANOW, &t);
}

// Needs an SPP connection already reported by the callback, because the handle comes from that
// record. The result is 0, -1 when the device cannot be opened, or the library's own error.
int Conn_BtComOpen(int argument) {
    if (!available) return BT_ERR_NOT_FOUND;
    int handle;
    {
        std::lock_guard<std::mutex> g(recordLock);
        handle = lastSppConnection.handle;
    }
    char path[64] = "";
    int r = api.OsBREDRGetSPPDevice(path, argument, handle, -1);
    if (r != 0) {
        // A link whose serial device the library cannot name is of no use, so it is disconnected.
        api.OsBREDRSPPDisconnect(handle);
        return r;
    }
    path[sizeof path - 1] = 0;
    {
        std::lock_guard<std::mutex> g(recordLock);
        Str_Copy(sppDevicePath, path, sizeof sppDevicePath);
    }
    // O_NOCTTY keeps the serial device from becoming the controlling terminal of the process.
    int fd = OsOpen(path, O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    Conn_BtComSetRaw(fd);
    // The new descriptor is published first and the one it replaced closed afterwards, so serialFd
    // does not hold a closed number in between.
    int old = serialFd.exchange(fd);
    if (old >= 0) close(old);
    return 0;
}

int Conn_BtComAttach(int argument) {
    // An open device is reused, with no second opening and no message.
    if (serialFd.load() >= 0) return serialFd.load();
    int r = Conn_BtComOpen(argument);
    if (r != 0) return r;
    char path[64];
    {
        std::lock_guard<std::mutex> g(recordLock);
        Str_Copy(path, sppDevicePath, sizeof path);
    }
    Conn_Box(gxUI::GetUI(), "DEVNAME", 9, "Device name:\n%s", path);
    // Loaded again after the message: if the link dropped meanwhile, the disconnect callback has
    // closed the descriptor and the answer is -1.
    return serialFd.load();
}

void Conn_BtComStop() {
    if (available) {
        if (connected.load()) {
            int handle;
            {
                std::lock_guard<std::mutex> g(recordLock);
                handle = lastSppConnection.handle;
            }
            // The disconnect may bring the callback that closes the descriptor. Conn_BtComClose
            // below then finds -1 and closes nothing, so either order works.
            api.OsBREDRSPPDisconnect(handle);
        }
        api.OsBluetoothClose();
    }
    Conn_BtComClose();
    paired = 0;
    connected = 0;
    scanFinished = 0;
}

void Conn_BtComClose() {
    int fd = serialFd.exchange(-1);
    if (fd >= 0) close(fd);
}

int Conn_BtComGetFd() { return serialFd.load(); }

// Answers for a PAN link and a serial link alike, since both kinds of callback set the same flag.
int Conn_IsBtConnected() { return connected.load(); }

const char* Conn_BtGetInfo() {
    // The text lives in one static buffer that the next call overwrites, so a caller that needs it
    // longer must copy it. It is empty when the library is absent or the query fails.
    static char info[200];
    info[0] = 0;
    if (!available) return info;
    // Remembers whether the module was opened just for this query. Only then is it closed again,
    // so asking for the information does not cut a link that is in use.
    bool opened = false;
    if (api.OsBluetoothCheck() == BT_STATE_CLOSED) {
        if (api.OsBluetoothOpen("info", BT_MODE_PAN) != 0) return info;
        opened = true;
    }
    BtBaseInfo base;
    memset(&base, 0, sizeof base);
    if (api.OsBluetoothGetBaseInfo(&base) == 0) Str_Copy(info, base.text, sizeof info);
    if (opened) api.OsBluetoothClose();
    return info;
}

// Prepares the module for a serial link that is made elsewhere: mode, callbacks and PIN are set,
// but nothing is scanned or connected. It opens no pairing window, so pair requests are refused
// until a start opens one, while SPP connections and disconnections are recorded by the callbacks.
int QMConn_external_startBT_COM() {
    gxUI* ui = gxUI::GetUI();
    char name[64];
    btName(name, sizeof name);
    int r = Conn_BtOpen(name, BT_MODE_SPP);
    if (r != 0) {
        Sys_LogLine("QMConn_external_startBT_COM: fail BT module not open (not found) %d", r);
        Conn_BtPanStop();
        Conn_Box(ui, "ОШИБКА", 9, "Bluetooth модуль не открыт (не найден)\n(ret = %d)", r);
        return -1006;
    }
    if ((r = api.OsBluetoothSetSecurityCallback(kSecurityCallbacks)) != 0) {
        Sys_LogLine("QMConn_external_startBT_COM: fail OsBluetoothSetSecurityCallback %d", r);
        Conn_BtPanStop();
        Conn_Box(ui, "ОШИБКА", 9, "OsBluetoothSetSecurityCallback(), ret = %d", r);
        return -41;
    }
    if ((r = api.OsBREDRSetCallback(kBrEdrCallbacks)) != 0) {
        Sys_LogLine("QMConn_external_startBT_COM: fail OsBREDRSetCallback %d", r);
        Conn_Box(ui, "ОШИБКА", 9, "OsBREDRSetCallback ret = %d", r);
        return r;
    }
    BtPairAuth auth{};
    auth.pinMode = 1;
    defaultPin(auth.pin, sizeof auth.pin);
    if ((r = api.OsBluetoothSetPairAuth(auth)) != 0) {
        Sys_LogLine("QMConn_external_startBT_COM: fail OsBluetoothSetPairAuth %d", r);
        Conn_Box(ui, "ОШИБКА", 9, "OsBluetoothSetPairAuth ret = %d", r);
        return r;
    }
    return 0;
}
