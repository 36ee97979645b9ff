// The status cache of the controller: status bytes of the last answered command,
// identity, firmware version, device and registration parameters, and the few
// values read from the controller on first use or on every call.
#include "kfn.h"
#include "kfn_internal.h"

#include "qmcommand.h"
#include "qminterface.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The single fiscal lock: whole exchanges with the fiscal-module server, never
// taken twice in one thread.
pthread_mutex_t fiscalLock = PTHREAD_MUTEX_INITIALIZER;

// The identity record is copied and replaced as a whole under identityLock. The status bytes and
// document counts are atomics, so reading them does not wait for an exchange with the controller.
KfnStatus cache;
// Held only for a copy or one field. Keep takes it while the fiscal lock is held, so taking the
// fiscal lock under this one would reverse the order and could deadlock.
std::mutex identityLock;

// An early return still releases the fiscal lock. Copying is deleted because a second destructor
// would unlock the mutex again.
struct Held {
    Held() { pthread_mutex_lock(&fiscalLock); }
    ~Held() { pthread_mutex_unlock(&fiscalLock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

} // namespace

KfnStatus& Kfn_Cache() { return cache; }
std::mutex& Kfn_IdentityLock() { return identityLock; }

KfnIdentity Kfn_Identity() {
    std::lock_guard<std::mutex> g(identityLock);
    return cache.id;
}

void Kfn_SetIdentity(const KfnIdentity& identity) {
    std::lock_guard<std::mutex> g(identityLock);
    cache.id = identity;
}

// A thread between these two calls must not enter a function that builds a Held, such as
// Kfn_SetStatus or Kfn_GetWaitDocs, or it waits for itself.
void Kfn_Lock() { pthread_mutex_lock(&fiscalLock); }
void Kfn_Unlock() { pthread_mutex_unlock(&fiscalLock); }

// The caller already holds the fiscal lock; Kfn_SetStatus is the form for callers that do not.
void Kfn_StoreStatusLocked(uint8_t hard, uint16_t dynamic) {
    cache.hardStatus.store(hard, std::memory_order_release);
    cache.dynStatus.store(dynamic, std::memory_order_release);
}

unsigned char Kfn_GetHardStatus() { return cache.hardStatus.load(std::memory_order_acquire); }
unsigned short Kfn_GetDynStatus() { return cache.dynStatus.load(std::memory_order_acquire); }

void Kfn_SetStatus(unsigned char hard, unsigned short dynamic) {
    Held lock;
    Kfn_StoreStatusLocked(hard, dynamic);
}

void Kfn_SetHardStatus(unsigned char hard) { cache.hardStatus.store(hard, std::memory_order_release); }
void Kfn_SetDynStatus(unsigned short dynamic) { cache.dynStatus.store(dynamic, std::memory_order_release); }

unsigned short Kfn_GetParam1() { return cache.param1; }

unsigned short Kfn_GetParam(int index) {
    switch (index) {
    case 1: return cache.param1;
    case 2: return cache.param2;
    case 3: return cache.param4;
    default: return 0;
    }
}

void Kfn_SetParam1(unsigned short value) { cache.param1 = value; }

const char* Kfn_GetSerialNo() { return cache.id.serialNo; }
const char* Kfn_GetRegNumber() { return cache.id.regNumber; }

// Two leading zeros are skipped by pointing further into the cache, so "001234567890" reads as
// "1234567890"; nothing is copied.
const char* Kfn_GetInn() { return strncmp(cache.id.inn, "00", 2) == 0 ? cache.id.inn + 2 : cache.id.inn; }

const char* Kfn_GetFnNumber() { return cache.id.fnNumber; }
unsigned char Kfn_GetFnKind() { return cache.id.fnKind; }
const char* Kfn_GetFwVersion() { return cache.id.fwVersion; }
unsigned short Kfn_GetFwBuild() { return cache.id.fwBuild; }
unsigned short Kfn_GetFwFfd() { return cache.id.fwFfd; }
unsigned char Kfn_GetTaxSystems() { return cache.taxSystems; }
int Kfn_GetAgentFlags() { return cache.agentFlags; }
// The result is the masked bit, 2 or 0, so compare it with zero and not with 1.
int Kfn_IsAutonomous() { return cache.fnMode & 2; }
int Kfn_IsEmulated() { return 0; }

unsigned short Kfn_GetCachedWaitDocs() { return cache.waitDocs.load(std::memory_order_acquire); }
unsigned short Kfn_GetCachedNotifCount() { return cache.notifCount.load(std::memory_order_acquire); }
void Kfn_SetWaitDocs(unsigned short count) { cache.waitDocs.store(count, std::memory_order_release); }

void Kfn_SetFfdChangeFlag(int value) { cache.ffdChangeFlag.store(value, std::memory_order_release); }
int Kfn_GetFfdChangeFlag() { return cache.ffdChangeFlag.load(std::memory_order_acquire); }

void Kfn_SplitFwVersion(const char* version, unsigned short* build, unsigned short* ffd) {
    unsigned short b = 0, f = 0;
    size_t n = version ? strlen(version) : 0;
    // A null version or one under four characters leaves both results 0. In "x105-042" the last
    // three characters give build 42, and characters 1 to 3 give code 105, hence format 2.
    if (n > 3) {
        b = (unsigned short)atoi(version + n - 3);
        char code[4] = {version[1], version[2], version[3], 0};
        switch (atoi(code)) {
        case 105: f = 2; break;
        case 110: f = 3; break;
        case 101: f = 0; break;
        // Text that is not a number lands here too, since atoi then returns 0.
        default: f = 4; break;
        }
    }
    if (build) *build = b;
    if (ffd) *ffd = f;
}

namespace {

// A value of the identity record read from the controller on first use: the value
// kept, or -1 after marking it read (0 until the read below gives it).
int TakeUnread(int KfnIdentity::*field) {
    std::lock_guard<std::mutex> g(identityLock);
    int v = cache.id.*field;
    // Testing and marking under one lock lets a single caller do the read; the next one sees 0 and
    // starts no second exchange.
    if (v < 0) cache.id.*field = 0;
    return v;
}

void Keep(int KfnIdentity::*field, int value) {
    std::lock_guard<std::mutex> g(identityLock);
    cache.id.*field = value;
}

int Kept(int KfnIdentity::*field) {
    std::lock_guard<std::mutex> g(identityLock);
    return cache.id.*field;
}

} // namespace

// The first use takes the fiscal lock, so the caller must not hold it. A failed read leaves the 0
// set by TakeUnread, and later calls return it without asking again while the field is not
// negative.
unsigned short Kfn_GetFfdVersion() {
    int v = TakeUnread(&KfnIdentity::ffdVersion);
    if (v >= 0) return (unsigned short)v;
    QMCommand c;
    if (c.CmdGetRegParam(1209) > 0) {
        Held lock;
        if (QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD)) == 0 && c.GetMainError() == 0)
            Keep(&KfnIdentity::ffdVersion, c.GetFieldHexB(5));
    }
    return (unsigned short)Kept(&KfnIdentity::ffdVersion);
}

int Kfn_HasMarkedGoods() {
    int v = TakeUnread(&KfnIdentity::markedGoods);
    if (v >= 0) return v;
    // Formats up to 3 keep the stored 0 without an exchange. The version is fetched before Held
    // because that call may take the fiscal lock itself.
    if (Kfn_GetFfdVersion() > 3) {
        QMCommand c;
        if (c.CmdGetRegParam(1290) > 0) {
            Held lock;
            // Bit 8 of the field is the answer: 0x0100 gives 1, 0x00FF gives 0.
            if (QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD)) == 0 && c.GetMainError() == 0)
                Keep(&KfnIdentity::markedGoods, (int)((c.GetFieldHexDW(5) >> 8) & 1));
        }
    }
    return Kept(&KfnIdentity::markedGoods);
}

// Asks the controller on each call. If the command cannot be built or fails, the previous count is
// returned, with no sign that it is old.
unsigned short Kfn_GetWaitDocs() {
    QMCommand c;
    if (c.CmdGetWaitDocs() > 0) {
        Held lock;
        if (QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_STATUS)) == 0 && c.GetMainError() == 0)
            cache.waitDocs.store(c.GetFieldHexW(5), std::memory_order_release);
    }
    return cache.waitDocs.load(std::memory_order_acquire);
}

unsigned short Kfn_GetNotifCount() {
    // Read before the lock: it takes the lock itself.
    if (Kfn_HasMarkedGoods() == 0) return cache.notifCount.load(std::memory_order_acquire);
    {
        Held lock;
        QMCommand c;
        bool autonomous = Kfn_IsAutonomous() != 0;
        // The count sits in field 5 of one answer and field 6 of the other, so the mode is read
        // once and picks both the command and the field.
        int built = autonomous ? c.CmdNotifAutoReadStart(0) : c.CmdNotifGetStatusSend();
        if (built > 0 && QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD)) == 0 && c.GetMainError() == 0)
            cache.notifCount.store(c.GetFieldHexW(autonomous ? 5 : 6), std::memory_order_release);
    }
    return cache.notifCount.load(std::memory_order_acquire);
}

// The int result keeps -1 for failure apart from the field's range of 0 to 65535.
int Kfn_ReadFnField16() {
    QMCommand c;
    if (c.CmdFNGetStatus() <= 0) return -1;
    if (Kfn_Execute(nullptr, c, KFN_TIMEOUT_FNCMD) != 0) return -1;
    return c.GetFieldHexW(16);
}

const char* Kfn_GetStatusText() {
    // One copy serves all the tests, even if a command stores a new status meanwhile. The first
    // match wins, so a fault hides the registration and shift texts.
    unsigned hard = Kfn_GetHardStatus();
    if (hard & KFN_HARD_FAULTY) return "КФН НЕИСПРАВЕН";
    if (hard & KFN_HARD_MEMORY) return "СБОЙ КОНТР. ПАМЯТИ";
    if (hard & KFN_HARD_FN_FAILURE) return "СБОЙ ФН";
    if (hard & KFN_HARD_FN_NEARLY_FULL) return "ФН ПОЧТИ ЗАПОЛНЕН";
    if (hard & KFN_HARD_FN_FULL) return "ФН ЗАПОЛНЕН";
    // This bit is tested for absence: a status of 0 reads as not registered.
    if (!(hard & KFN_HARD_REGISTERED)) return "ККТ НЕ ЗАРЕГИСТРИР.";
    return Common_ShiftIsOpen() ? "СМЕНА ОТКРЫТА" : "СМЕНА ЗАКРЫТА";
}
