// What the command runner, the status cache and the start-up share inside the
// fiscal layer: the cache record and the writers that run under the held lock.
#pragma once

#include "kfn.h"

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

// The controller as last seen. Words that the OFD and marking threads write while
// the application thread reads them are atomic; the identity record's texts, the
// version and the device parameters are written by the start-up checks only,
// before any other thread exists; its values built or read on first use
// (serialText, ffdVersion, markedGoods) are read and written under the identity lock.
struct KfnStatus {
    uint16_t param1, param2, param4;
    std::atomic<uint8_t> hardStatus;
    std::atomic<uint16_t> dynStatus;
    std::atomic<uint16_t> waitDocs;
    std::atomic<uint16_t> notifCount;
    uint8_t taxSystems;
    uint8_t fnMode;
    std::atomic<int> ffdChangeFlag;
    int agentFlags;
    KfnIdentity id;
};

// Guards the identity record's values built or read on first use.
std::mutex& Kfn_IdentityLock();

KfnStatus& Kfn_Cache();

// Stores both status values; the caller holds the fiscal lock.
void Kfn_StoreStatusLocked(uint8_t hard, uint16_t dynamic);

class QMCommand;
struct FnAnswer;

// Runs a built packet through Kfn_Execute; one that could not be built (built
// not above 0) is never sent: FN_NOT_BUILT.
int Fn_Run(gxUI* ui, QMCommand& c, int built, int timeout);
// The same, noting in *a how the exchange ended (a->built false when not sent).
void Fn_Exchange(gxUI* ui, int timeout, QMCommand& c, int built, FnAnswer* a);
// A text field of the answer whole (up to 1023 characters); "" when it lacks it.
std::string Fn_FieldText(QMCommand& c, unsigned field);
