// What the ground floor asks of the floors above it. The settings' modified
// values are keyed by the controller's serial number and INN, the payment and
// shift tables are sent to the controller, a badge login reads the scanner and
// asks the back office, the status line shows the controller's and the order
// registry's state. The ground never includes a higher floor's header: it calls
// these entries, and the shell fills every one before anything runs
// (shell/floor_wiring.cpp).
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxUI;
class QMCommand;
struct gxEvent;

// Size of the person's name Client_CheckAccess fills.
#define CLIENT_PERSON_NAME_SIZE 56

struct GroundHooks {
    // fiscal
    const char* (*Kfn_GetInn)();
    const char* (*Kfn_GetSerialNo)();
    unsigned short (*Kfn_GetFfdVersion)();
    unsigned short (*Kfn_GetFwBuild)();
    unsigned short (*Kfn_GetDynStatus)();
    unsigned short (*Kfn_GetWaitDocs)();
    unsigned short (*Kfn_GetNotifCount)();
    // Kfn_Execute with the fiscal-storage command time-out.
    int (*Kfn_ExecuteFnCmd)(gxUI* ui, QMCommand& cmd);
    void (*Kfn_ShowPrepareError)(gxUI* ui, QMCommand& cmd, int build);
    void (*Kfn_ApplyParams)(gxUI* ui, mxml_node_t* element);
    int (*Kfn_ApplyPayments)(gxUI* ui, mxml_node_t* element);
    int (*Service_RestoreSettings)(gxUI* ui, const char* dataDir, const char* folder);
    // connectivity
    unsigned short (*Battery_GetLevel)();
    void (*BarScan_Clear)();
    const char* (*BarScan_GetCode)();
    int (*BarScan_ReadEnable)();
    void (*BarScan_ReadDisable)();
    int (*BarScan_TimerCallback)(gxEvent* event, intptr_t form);
    int (*BarScan_CodesMatch)(const char* a, const char* b);
    // orders
    int (*Client_CheckAccess)(gxUI* ui, const char* login, const char* access, char* name);
    void (*Client_ClearLastLogin)();
    int (*Order_InitWorkDir)(gxUI* ui);
    mxml_node_t* (*Order_LoadRegistry)(gxUI* ui);
};
extern GroundHooks GroundUp;
