// What the fiscal floor asks of the floors above it. A receipt checks and hands
// over the order's marks, registers alcohol and pays by card or QR (what it asks
// of the order itself comes with its request, receipt_request.h); the shift
// operations read and reset the order registry, upload the day and total the
// card module; the OFD screens reach the marking exchange. The fiscal floor
// never includes a higher floor's header: it calls these entries, and the shell
// fills every one before anything runs (shell/floor_wiring.cpp). The words both
// sides share are defined here.
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;

// OrderStateFlags: the bit set of an 'order' element.
enum : int {
    ORDER_REVERSE = 0x01,   // a return order from the back office
    ORDER_DONE = 0x02,      // paid sale, reversed return order, or partly returned
    ORDER_CANCELLED = 0x04, // state "cancel"
    ORDER_NOFISCAL = 0x08,  // shipped without a fiscal receipt
    ORDER_PARTREV = 0x10,   // partly returned (always with ORDER_DONE)
    ORDER_KMWARN = 0x20,    // marking warning, only when no other bit is set
};

// Modes of Order_SaveState.
enum : int {
    ORDER_SAVE = 0,
    ORDER_SAVE_CANCEL = 1,
    ORDER_SAVE_RESTORE = 2,
    ORDER_SAVE_PAID = 3,
    ORDER_SAVE_RETURNED = 4,
    ORDER_SAVE_PARTREV = 5,
    ORDER_SAVE_TEMP = 6, // the copy <order name>.tmp, kept until the order is saved again
};

struct OrderWorkState {
    char workDir[1024];   // "/data/app/MAINAPP/data/" + common/workdir; empty when not set
    char employee[32];    // the agent's code used by the exchange
    char routeSheet[32];  // the current route sheet (a list_id)
    char order[32];       // the order of a single-order load
};

// CardModule_GetState values.
enum { CARD_STATE_NONE = 0, CARD_STATE_SBER = 1, CARD_STATE_UNIPOS = 2, CARD_STATE_DISABLED = 254 };
// CardModule_Pay operations.
enum { CARD_OPER_PAY = 0, CARD_OPER_REFUND = 2 };
#define CARD_KIND_SIZE 32
#define ONLINEPAY_ID_SIZE 256

struct FiscalHooks {
    // orders: order files
    int (*Order_StateFlags)(mxml_node_t* order);
    int (*Order_LoadStateFlags)(gxUI* ui, const char* name);
    const char* (*Order_StateIcon)(int flags);
    int (*Order_IsProcessed)(const char* name);
    int (*Order_SaveState)(gxUI* ui, mxml_node_t* order, const char* orderName, int mode);
    // orders: the registry and the work directory
    OrderWorkState* (*Order_WorkState)();
    mxml_node_t* (*Order_GetRegistry)();
    void (*Order_SetRegistry)(mxml_node_t* registry);
    mxml_node_t* (*Order_LoadRegistry)(gxUI* ui);
    int (*Order_SaveRegistry)(mxml_node_t* registry);
    int (*Order_InitWorkDir)(gxUI* ui);
    int (*Order_ClearWorkDir)();
    void (*Order_SetDeviceInfo)(mxml_node_t* element);
    // orders: screens, exchange and upload
    void (*OrderView_ItemsMenu)(gxUI* ui, mxml_node_t* order, mxml_node_t* branch, const char* name, int editable);
    int (*Client_AutoUpdate)(gxUI* ui);
    int (*Client_UploadOrderPacket)(gxUI* ui);
    void (*Upload_ClearPending)();
    // marking
    int (*Crpt_CheckApiKey)(gxUI* ui);
    int (*Crpt_EmergencyFlag)(int write);
    const char* (*Okp_AutoUpdateKeys)(gxUI* ui);
    void (*Okp_LoadServerAddress)();
    const char* (*Okp_GetHost)();
    unsigned short (*Okp_GetPort)();
    void (*Oism_ResetTimer)();
    int (*Oism_ExchangeDialog)(gxUI* ui, int run, mxml_node_t* oism);
    void (*Oism_ExportToUsb)(gxUI* ui);
    void (*Oism_ParamDialog)(gxUI* ui, mxml_node_t* oism);
    // payments
    void (*CardModule_Settings)(gxUI* ui);
    int (*CardModule_GetState)();
    int (*CardModule_MakeTotal)(gxUI* ui);
};
extern FiscalHooks FiscalUp;
