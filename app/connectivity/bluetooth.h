// Bluetooth links: the network link over Bluetooth (PAN, link type 5) and the
// serial link to a paired device (SPP, type 6), through the terminal's Bluetooth
// library, which is bound by name at start-up and may be absent.
#pragma once

#include "connections.h"
#include "osal_bt.h"

class gxUI;

// The library's functions, bound in this order; every one must be present.
struct BtApi {
    decltype(&::OsBluetoothOpen) OsBluetoothOpen;
    decltype(&::OsBluetoothSetName) OsBluetoothSetName;
    decltype(&::OsBluetoothCheck) OsBluetoothCheck;
    decltype(&::OsBluetoothSetSecurityCallback) OsBluetoothSetSecurityCallback;
    decltype(&::OsBluetoothSetPairAuth) OsBluetoothSetPairAuth;
    decltype(&::OsBluetoothGetPairedList) OsBluetoothGetPairedList;
    decltype(&::OsBluetoothRemovePaired) OsBluetoothRemovePaired;
    decltype(&::OsBluetoothGetBaseInfo) OsBluetoothGetBaseInfo;
    decltype(&::OsBluetoothClose) OsBluetoothClose;
    decltype(&::OsBluetoothIoctl) OsBluetoothIoctl;
    decltype(&::OsBREDRSetCallback) OsBREDRSetCallback;
    decltype(&::OsBREDRBroadcast) OsBREDRBroadcast;
    decltype(&::OsBREDRStartScan) OsBREDRStartScan;
    decltype(&::OsBREDRStopScan) OsBREDRStopScan;
    decltype(&::OsBREDRStartPair) OsBREDRStartPair;
    decltype(&::OsBREDRStartSPPConnect) OsBREDRStartSPPConnect;
    decltype(&::OsBREDRSPPDisconnect) OsBREDRSPPDisconnect;
    decltype(&::OsBREDRGetSPPDevice) OsBREDRGetSPPDevice;
    decltype(&::OsBREDRGetSPPConnectionList) OsBREDRGetSPPConnectionList;
    decltype(&::OsBleGetConnectionList) OsBleGetConnectionList;
    decltype(&::OsBleGetDevice) OsBleGetDevice;
    decltype(&::OsBleRegisterClient) OsBleRegisterClient;
    decltype(&::OsBleUnregisterClient) OsBleUnregisterClient;
    decltype(&::OsBleClientConnect) OsBleClientConnect;
    decltype(&::OsBleClientDisconnect) OsBleClientDisconnect;
    decltype(&::OsBleStartScan) OsBleStartScan;
    decltype(&::OsBleStopScan) OsBleStopScan;
    decltype(&::OsBleRegisterServer) OsBleRegisterServer;
    decltype(&::OsBleUnregisterServer) OsBleUnregisterServer;
    decltype(&::OsBleServerDisconnect) OsBleServerDisconnect;
    decltype(&::OsBleBroadcast) OsBleBroadcast;
    decltype(&::OsPanSetCallback) OsPanSetCallback;
    decltype(&::OsPanSetRole) OsPanSetRole;
    decltype(&::OsPanStartScan) OsPanStartScan;
    decltype(&::OsPanConnect) OsPanConnect;
    decltype(&::OsPanDisconnect) OsPanDisconnect;
    decltype(&::OsPanCheck) OsPanCheck;
};

// The pairing PIN when no other is configured; the setting "btDefaultPin" of the
// section "connections" replaces it.
#define BT_DEFAULT_PIN "5829"

// Binds the library ("/data/opt/lib/libbt.so"); 1 when Bluetooth is available.
// The system property "ro.fac.bt" reading 0 switches Bluetooth off unloaded.
int Conn_LoadBtLibrary();
int Conn_IsBtAvailable();

// The link starts (run under the connection lock): 0 when up, else a negative code.
int Conn_startBT_PAN(gxUI* ui, ConnParam* record);
int Conn_startBT_BrEdrMaster_COM(gxUI* ui, ConnParam* record);
// Stops the Bluetooth network link and closes the module.
void Conn_BtPanStop();
// Opens the module (mode BT_MODE_PAN or BT_MODE_SPP); BT_ERR_NOT_FOUND without Bluetooth.
int Conn_BtOpen(const char* name, int mode);
// The operator chooses one of count devices by name on the process's UI: the
// 0-based index (also written to *index), or -1 for none.
int Conn_BtChooseDevice(const char (*names)[64], int count, int* index);

// Callbacks the library calls in its own thread.
int Conn_BtOnPairRequest(const BtPairRequest* request);
void Conn_BtOnPairConfirm(BtPairResult result);
void Conn_BtOnPanConnected(BtPanConnection connection);
void Conn_BtOnPanDisconnected(BtPanConnection connection);
void Conn_BtOnPanScanDone(BtPanScanBlock block);
void Conn_BtOnSppConnected(BtSppConnection connection);
void Conn_BtOnSppDisconnected(BtSppDisconnection disconnection);
void Conn_BtOnSppScanDone(BtBrEdrScanBlock block);

// The serial device of an SPP link (no caller in the program yet).
int Conn_BtComOpen(int argument);
int Conn_BtComAttach(int argument);
int Conn_BtComSetRaw(int fd);
void Conn_BtComStop();
void Conn_BtComClose();
int Conn_BtComGetFd();
int Conn_IsBtConnected();
// The module's description text (empty without Bluetooth).
const char* Conn_BtGetInfo();
// The first part of the SPP start alone: open, callbacks, pairing PIN.
int QMConn_external_startBT_COM();
