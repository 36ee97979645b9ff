// What the command runner, the status cache and the start-up share inside the
// fiscal layer: the cache record and the writers that run under the held lock.
#pragma once

#include <stdint.h>

#include <atomic>

// The controller as last seen. Words that the OFD and marking threads write while
// the application thread reads them are atomic; the identity texts, the version
// and the device parameters are written by the start-up checks only, before any
// other thread exists.
struct KfnStatus {
    uint16_t param1, param2, param4;
    std::atomic<uint8_t> hardStatus;
    std::atomic<uint16_t> dynStatus;
    uint16_t fwBuild;
    uint16_t fwFfd;
    std::atomic<uint16_t> waitDocs;
    std::atomic<uint16_t> notifCount;
    uint8_t taxSystems;
    uint8_t fnMode;
    char serialNo[16];
    char regNumber[24];
    char inn[16];
    char fnNumber[24];
    char fwVersion[16];
    uint8_t fnKind;
    std::atomic<int> ffdChangeFlag;
    int agentFlags;
    std::atomic<int> ffdVersion{-1};  // -1: not read
    std::atomic<int> markedGoods{-1}; // -1: not read
};

KfnStatus& Kfn_Cache();

// Stores both status values; the caller holds the fiscal lock.
void Kfn_StoreStatusLocked(uint8_t hard, uint16_t dynamic);
