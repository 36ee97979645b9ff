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
struct ReceiptState;
struct ReceiptOrderSide;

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
    // orders: its side of the receipt road, for the callers that prepare the
    // receipt record and call Receipt_Make or Receipt_MakeReturn
    const ReceiptOrderSide* OrderReceiptSide;
    // orders: order files
    mxml_node_t* (*Order_LoadFile)(gxUI* ui, const char* name);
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
    // orders: the order store's names and registry entries
    int (*OrderStore_Path)(char* out, size_t size, const char* name, const char* suffix);
    const char* (*OrderStore_BaseName)(const char* name);
    mxml_node_t* (*OrderStore_FirstChild)(mxml_node_t* parent, const char* name);
    mxml_node_t* (*OrderStore_NextSibling)(mxml_node_t* node, const char* name);
    // orders: screens, marks, exchange and upload
    void (*OrderView_ItemsMenu)(gxUI* ui, mxml_node_t* order, mxml_node_t* branch, const char* name, int editable);
    int (*OrderMark_CheckReceiptMarks)(gxUI* ui, mxml_node_t* cheque, mxml_node_t* order);
    int (*OrderMark_WithdrawBadKm)(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order);
    int (*OrderMark_TransferKm)(gxUI* ui, mxml_node_t* item);
    int (*OrderMark_ItemHasMark)(mxml_node_t* item);
    int (*OrderMark_OrderHasMarks)(mxml_node_t* element);
    int (*Client_AutoUpdate)(gxUI* ui);
    int (*Client_UploadOrderPacket)(gxUI* ui);
    void (*Upload_MarkPending)();
    void (*Upload_ClearPending)();
    void (*Upload_WaitSent)(gxUI* ui);
    // marking
    const char* (*Mark_BuildTag1162)(const char* code);
    int (*Crpt_CheckApiKey)(gxUI* ui);
    int (*Crpt_EmergencyFlag)(int write);
    const char* (*Okp_AutoUpdateKeys)(gxUI* ui);
    void (*Okp_LoadServerAddress)();
    const char* (*Okp_GetHost)();
    unsigned short (*Okp_GetPort)();
    int (*Egais_RegisterCheque)(gxUI* ui, int reverse, const char* orderId, unsigned receiptNumber,
                                unsigned shiftNumber, mxml_node_t* order);
    void (*Egais_FinishCheque)(int noPrint);
    // the EGAIS cheque a receipt of unknown fate left behind, once the start-up
    // recovery knows whether the fiscal storage registered that receipt
    void (*Egais_SettlePending)(gxUI* ui, int registered);
    int (*Oism_StartThread)(gxUI* ui, int automatic, mxml_node_t* oism);
    void (*Oism_StopThread)(gxUI* ui);
    void (*Oism_ResetTimer)();
    int (*Oism_ExchangeDialog)(gxUI* ui, int run, mxml_node_t* oism);
    void (*Oism_ExportToUsb)(gxUI* ui);
    void (*Oism_ParamDialog)(gxUI* ui, mxml_node_t* oism);
    // payments
    void (*CardModule_Settings)(gxUI* ui);
    int (*CardModule_GetState)();
    int (*CardModule_Pay)(gxUI* ui, const char* amount, int operation, int cancel, const char* sum,
                          const char* comment, char* cardData, char* authCode, char* rrn, char* trxId,
                          char* cardKind);
    void (*CardModule_PrintSlip)(gxUI* ui, int copies, int keep, int mode);
    unsigned (*CardModule_ReserveRequestId)();
    int (*CardModule_SettleRequest)(gxUI* ui, unsigned id, const char* amount);
    int (*CardModule_MakeTotal)(gxUI* ui);
    int (*OnlinePay_Pay)(gxUI* ui, const char* orderId, const char* description, const char* amount,
                         int operation, int cancel, const char* sum, char* reference, char* authCode, char* rrn,
                         char* providerId);
};
extern FiscalHooks FiscalUp;
