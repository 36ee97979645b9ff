// The one network link: the named connections of settings section "connections",
// the current-link record, bringing the link up and down, acquiring it for an
// exchange, and the connections menu with its parameter dialogs.
#pragma once

#include <mxml.h>
#include <stdint.h>

#include "osal.h"

class gxUI;
class gxForm;
class gxViewObject;
struct gxEvent;

// The type word of the current record; 0 means no link is up.
enum ConnType : uint16_t {
    CONN_NONE = 0,
    CONN_WIFI = 1,
    CONN_GPRS = 2,
    CONN_ETH1 = 3,
    CONN_UNUSED = 4,
    CONN_BT = 5,
    CONN_BTCOM = 6,
};

// Result codes of the link starts (0: the link is up).
enum {
    CONN_ERR_NEED_UI = -1,
    CONN_ERR_LEFT = -5,
    CONN_ERR_DHCP_START = -10,
    CONN_ERR_DHCP = -11,
    CONN_ERR_SET_CONFIG = -12,
    CONN_ERR_ROUTE = -13,
    CONN_ERR_WIFI_OPEN = -20,
    CONN_ERR_WIFI_SCAN = -21,
    CONN_ERR_WIFI_AP = -22,
    CONN_ERR_WIFI_ASSOC = -23,
    CONN_ERR_WL_LOCK = -30,
    CONN_ERR_WL_SIM = -31,
    CONN_ERR_WL_INIT = -32,
    CONN_ERR_WL_LOGIN = -33,
};

// The current-link record (one process-wide instance).
struct ConnParam {
    uint16_t type; // ConnType
    uint32_t timeout; // ms
    uint8_t dhcp;
    char ip[16], mask[16], gw[16], dns[16];
    WifiApRecord wifi;
    uint8_t slot; // SIM slot from 0
    char pin[48];
    char apn[48];
    char login[48];
    char pass[48];
    char btPinCode[20];
    uint16_t btTimeScan;
    int32_t btTimeWaitConnect; // ms, 5000..60000
    char btmac[32];
    char btname[64];
    char name[64];
};

// ---- settings (the "conn" elements)
// Zeroes the record, then fills it from the element: 0 when it describes a
// usable connection, -1 otherwise.
int Conn_ParseParam(mxml_node_t* conn, ConnParam* p);
// The element's addresses (ip, mask, gw, dns) into the record; a missing one keeps its value.
void Conn_ReadAddresses(mxml_node_t* conn, ConnParam* p);
// Writes the current record into the element by its type, saves settings.xml and
// says so (or shows why it could not); the save's result.
int Conn_StoreParam(gxUI* ui, mxml_node_t* conn);
// The same from a given record (the connections menu's working copy).
int Conn_StoreRecord(gxUI* ui, mxml_node_t* conn, const ConnParam* p);
// The element of that name, the operator's choice (with a UI, when no name or an
// unknown one is given; timeoutMs > 0 picks the first when it runs out), or the
// first without a UI; null when there is none.
mxml_node_t* Conn_FindConn(gxUI* ui, const char* name, unsigned timeoutMs);
int Conn_CountConns();
void Conn_SwapBackup();

// The current record, read without the lock.
ConnParam* Conn_Current();
int Conn_IsConnected();
int Conn_IsGprs();
int Conn_IsBtCom();
const char* Conn_GetTypeName(); // null when no link is up
const char* Conn_GetName();
uint32_t Conn_GetTimeout();
const char* Conn_GetIp();
const char* Conn_GetBtName();
const char* Conn_GetBtMac();

// ---- bring-up and tear-down
// Parses the element into the current record and starts it (the caller holds the
// connection lock).
int Conn_Start(gxUI* ui, mxml_node_t* conn);
int Conn_startWiFi(gxUI* ui, ConnParam* p);
int Conn_startGPRS(gxUI* ui, ConnParam* p);
int Conn_startTCPIP(gxUI* ui, int link, ConnParam* p);
// Tears the current link down and zeroes the record (the caller holds the lock).
void Conn_reset();
// Detaches the status-line gauge, then tears the link down under the lock.
int Conn_Disconnect();
void Conn_SetRoute();
// Re-checks the current link, restarting it when it dropped or when forced; -1
// when no link is up.
int Conn_Check(gxUI* ui, bool force);
uint16_t Conn_NetLevelCallback(intptr_t object);
int Conn_DhcpWaitCallback(gxEvent* event, intptr_t form);
uint16_t Conn_GetNetLevel();
// Attaches the status line's "netlevel" gauge to the link (with a UI only); the
// disconnect detaches it.
void Conn_AttachNetLevel(gxUI* ui);
// A message box with a printf-formed text (cut at 511 bytes); nothing without a ui.
void Conn_Box(gxUI* ui, const char* title, unsigned short flags, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// The connection lock (plain, not recursive).
void Conn_Lock();
void Conn_Unlock();

// ---- acquire and release
// 0 when the link is up, else the failed step's code, or -1 when no connection
// was found or chosen (name null: the only one, or the operator's choice).
int Conn_ConnectByName(gxUI* ui, const char* name);
int Conn_ConnectNode(gxUI* ui, mxml_node_t* conn);
// 1: a link was up (re-checked); 0: this call brought the exchange link up; -1.
int Conn_Ensure(gxUI* ui, bool force);
int Conn_Acquire(gxUI* ui);
// r from Conn_Acquire / Conn_Ensure: 0 takes the link down, else re-points the route.
void Conn_Release(int r);
const char* Conn_GetLastName();
void Conn_ClearLastName();
// The menu function "Conn_SetParam": the connections menu.
int Conn_SetParam(gxUI* ui);

// ---- parameter dialogs
// They work on the menu's working record, never on the running link's: the menu
// zeroes it before each action and stores it into the element afterwards.
ConnParam* Conn_EditRecord();
mxml_node_t* Conn_ChooseConn(gxUI* ui, int purpose);
int Conn_NewConn(gxUI* ui);
int Conn_RenameConn(gxUI* ui, mxml_node_t* conn);
int Conn_ChooseOperator(gxUI* ui);
int Conn_EditGprs(gxUI* ui, mxml_node_t* conn);
int Conn_EditWiFi(gxUI* ui, mxml_node_t* conn);
int Conn_EditEth(gxUI* ui, mxml_node_t* conn);
int Conn_EditBt(gxUI* ui, mxml_node_t* conn);

