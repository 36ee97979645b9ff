// The terminal's Bluetooth library, "/data/opt/lib/libbt.so", as the product sees
// it. Not every terminal has it, so the program binds its functions by name at run
// time (OsDlopen, dlsym) and treats Bluetooth as absent when any is missing.
//
// The library reports events through callbacks that it calls from a thread of its
// own. Records passed by value keep a fixed 32-bit layout (fixed-width fields,
// sizes asserted); only the fields the product reads are named, the rest is the
// platform's.
//
// On the host the project's stand-in (platform/bt/) plays the library from the
// scenario file ".host/bluetooth" and records every call in ".host/bluetooth.log";
// see platform/bt/README.md.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BT_LIBRARY_PATH "/data/opt/lib/libbt.so"

// OsBluetoothOpen modes.
enum { BT_MODE_SPP = 1, BT_MODE_PAN = 8 };
// OsBluetoothCheck answers: 0 closed, else open; 3 a serial (SPP) link is up.
enum { BT_STATE_CLOSED = 0, BT_STATE_OPEN = 1, BT_STATE_SPP_CONNECTED = 3 };
// OsPanCheck answers 10 once the network link is up.
enum { BT_PAN_CONNECTED = 10 };
// The platform's code for a device that is not found.
#define BT_ERR_NOT_FOUND -1004

// One device found by a scan: the address text, the name text, then the
// platform's own data (class, signal ...).
typedef struct {
    char addr[32];
    char name[64];
    uint8_t platform[268];
} BtPanScanEntry;
typedef struct {
    char addr[32];
    char name[64];
    uint8_t platform[264];
} BtBrEdrScanEntry;
// What a finished scan hands over: 32 entries, then the count.
typedef struct {
    BtPanScanEntry entries[32];
    int32_t count;
} BtPanScanBlock;
typedef struct {
    BtBrEdrScanEntry entries[32];
    int32_t count;
} BtBrEdrScanBlock;

// Connection reports; the status word at byte 32 is 0 for success.
typedef struct {
    int32_t handle;
    char addr[28];
    int32_t status;
    int32_t platform[3];
} BtPanConnection;
typedef struct {
    int32_t handle;
    char addr[28];
    int32_t status;
    int32_t channel;
    int32_t platform;
} BtSppConnection;
typedef struct {
    int32_t handle;
    char addr[28];
    int32_t status;
} BtSppDisconnection;
// Pairing: the peer's request (answered by the security callback: 0 accepts) and
// the result.
typedef struct {
    char addr[32];
    char name[64];
    int32_t method;
    uint32_t passkey;
} BtPairRequest;
typedef struct {
    int32_t platform;
    char addr[28];
    int32_t status;
} BtPairResult;

// Arguments passed by value.
typedef struct {
    int32_t ioCapability; // 0
    int32_t pinMode;      // 1: a fixed PIN
    char pin[20];
} BtPairAuth;
typedef struct {
    int32_t duration; // seconds
    int32_t services; // 4: network access points
} BtPanScanParam;
typedef struct {
    int32_t role; // 1: PAN user
    char name[64];
} BtPanRole;
// The PAN peer handed to OsPanConnect (by address).
typedef struct {
    char addr[32];
    int32_t role;     // 1
    int32_t services; // 4
} BtPanDevice;
// OsBluetoothGetBaseInfo: the module's description text at byte 32.
typedef struct {
    uint8_t platform[32];
    char text[200];
    uint8_t more[85];
} BtBaseInfo;

#ifdef __cplusplus
static_assert(sizeof(BtPanScanEntry) == 364, "PAN scan entry is 364 bytes");
static_assert(sizeof(BtBrEdrScanEntry) == 360, "BR/EDR scan entry is 360 bytes");
static_assert(sizeof(BtPanScanBlock) == 11652, "PAN scan block is 11652 bytes");
static_assert(sizeof(BtBrEdrScanBlock) == 11524, "BR/EDR scan block is 11524 bytes");
static_assert(sizeof(BtPanConnection) == 48 && offsetof(BtPanConnection, status) == 32, "PAN connection record");
static_assert(sizeof(BtSppConnection) == 44 && offsetof(BtSppConnection, status) == 32, "SPP connection record");
static_assert(sizeof(BtSppDisconnection) == 36 && offsetof(BtSppDisconnection, status) == 32,
              "SPP disconnection record");
static_assert(offsetof(BtPairResult, status) == 32, "pair result status at byte 32");
static_assert(sizeof(BtBaseInfo) == 317 && offsetof(BtBaseInfo, text) == 32, "base info record");
#endif

// Callback records, registered by value. The fourth word of the PAN and BR/EDR
// records is reserved (0).
typedef struct {
    int (*pairRequest)(const BtPairRequest* request);
    void (*pairResult)(BtPairResult result);
} BtSecurityCallbacks;
typedef struct {
    void (*connected)(BtPanConnection connection);
    void (*disconnected)(BtPanConnection connection);
    void (*scanDone)(BtPanScanBlock block);
    intptr_t reserved;
} BtPanCallbacks;
typedef struct {
    void (*sppConnected)(BtSppConnection connection);
    void (*sppDisconnected)(BtSppDisconnection disconnection);
    void (*scanDone)(BtBrEdrScanBlock block);
    intptr_t reserved;
} BtBrEdrCallbacks;

// The library's functions, in the order the program binds them. Those the
// program only binds take platform-defined arguments shown here as plain words.
int OsBluetoothOpen(const char* name, int mode);
int OsBluetoothSetName(const char* name);
int OsBluetoothCheck(void);
int OsBluetoothSetSecurityCallback(BtSecurityCallbacks callbacks);
int OsBluetoothSetPairAuth(BtPairAuth auth);
int OsBluetoothGetPairedList(void* list, int max);
int OsBluetoothRemovePaired(const char* addr);
int OsBluetoothGetBaseInfo(BtBaseInfo* info);
int OsBluetoothClose(void);
int OsBluetoothIoctl(int request, void* argument, int size);
int OsBREDRSetCallback(BtBrEdrCallbacks callbacks);
int OsBREDRBroadcast(int on);
int OsBREDRStartScan(int duration);
int OsBREDRStopScan(void);
int OsBREDRStartPair(const char* addr);
int OsBREDRStartSPPConnect(const char* addr);
int OsBREDRSPPDisconnect(int handle);
// The serial device of an SPP link: its path into path (64 bytes).
int OsBREDRGetSPPDevice(char* path, int argument, int handle, int timeoutMs);
int OsBREDRGetSPPConnectionList(void* list, int max);
int OsBleGetConnectionList(void* list, int max);
int OsBleGetDevice(void* device, int index);
int OsBleRegisterClient(void* client);
int OsBleUnregisterClient(int client);
int OsBleClientConnect(const char* addr);
int OsBleClientDisconnect(int connection);
int OsBleStartScan(int duration);
int OsBleStopScan(void);
int OsBleRegisterServer(void* server);
int OsBleUnregisterServer(int server);
int OsBleServerDisconnect(int connection);
int OsBleBroadcast(int on);
int OsPanSetCallback(BtPanCallbacks callbacks);
int OsPanSetRole(BtPanRole role);
int OsPanStartScan(BtPanScanParam scan);
int OsPanConnect(const BtPanDevice* device);
int OsPanDisconnect(int handle);
int OsPanCheck(void);

#ifdef __cplusplus
}
#endif
