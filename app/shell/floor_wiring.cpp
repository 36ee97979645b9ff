// Fills the hooks through which a lower floor calls a higher one and hands in
// the roles the ground reads, before main() and before any test runs: this file
// is linked whole into the program and into every program that links the
// application (app/CMakeLists.txt).
#include "fiscal_hooks.h"
#include "ground_roles.h"

#include "card_module.h"
#include "mark_codes.h"
#include "marking.h"
#include "order_marks.h"
#include "order_receipt.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "payments.h"

namespace {

// The roles the ground reads but the floors above play.
bool HandInGroundRoles() {
    Ground_SetRouteSheet(&Order_RouteSheetRole());
    return Ground_RolesSet();
}

bool FillHooks() {
    FiscalUp.Order_LoadFile = Order_LoadFile;
    FiscalUp.Order_StateFlags = Order_StateFlags;
    FiscalUp.Order_LoadStateFlags = Order_LoadStateFlags;
    FiscalUp.Order_StateIcon = Order_StateIcon;
    FiscalUp.Order_IsProcessed = Order_IsProcessed;
    FiscalUp.Order_SaveState = Order_SaveState;
    FiscalUp.Order_WorkState = Order_WorkState;
    FiscalUp.Order_GetRegistry = Order_GetRegistry;
    FiscalUp.Order_SetRegistry = Order_SetRegistry;
    FiscalUp.Order_LoadRegistry = Order_LoadRegistry;
    FiscalUp.Order_SaveRegistry = Order_SaveRegistry;
    FiscalUp.Order_InitWorkDir = Order_InitWorkDir;
    FiscalUp.Order_ClearWorkDir = Order_ClearWorkDir;
    FiscalUp.Order_SetDeviceInfo = Order_SetDeviceInfo;
    FiscalUp.OrderStore_Path = OrderStore_Path;
    FiscalUp.OrderStore_BaseName = OrderStore_BaseName;
    FiscalUp.OrderStore_FirstChild = OrderStore_FirstChild;
    FiscalUp.OrderStore_NextSibling = OrderStore_NextSibling;
    FiscalUp.OrderReceiptSide = Order_ReceiptSide();
    FiscalUp.OrderView_ItemsMenu = OrderView_ItemsMenu;
    FiscalUp.OrderMark_CheckReceiptMarks = OrderMark_CheckReceiptMarks;
    FiscalUp.OrderMark_WithdrawBadKm = OrderMark_WithdrawBadKm;
    FiscalUp.OrderMark_TransferKm = OrderMark_TransferKm;
    FiscalUp.OrderMark_ItemHasMark = OrderMark_ItemHasMark;
    FiscalUp.OrderMark_OrderHasMarks = OrderMark_OrderHasMarks;
    FiscalUp.Mark_BuildTag1162 = Mark_BuildTag1162;
    FiscalUp.Client_AutoUpdate = Client_AutoUpdate;
    FiscalUp.Client_UploadOrderPacket = Client_UploadOrderPacket;
    FiscalUp.Upload_MarkPending = Upload_MarkPending;
    FiscalUp.Upload_ClearPending = Upload_ClearPending;
    FiscalUp.Upload_WaitSent = Upload_WaitSent;
    FiscalUp.Crpt_CheckApiKey = Crpt_CheckApiKey;
    FiscalUp.Crpt_EmergencyFlag = Crpt_EmergencyFlag;
    FiscalUp.Okp_AutoUpdateKeys = Okp_AutoUpdateKeys;
    FiscalUp.Okp_LoadServerAddress = Okp_LoadServerAddress;
    FiscalUp.Okp_GetHost = Okp_GetHost;
    FiscalUp.Okp_GetPort = Okp_GetPort;
    FiscalUp.Egais_RegisterCheque = Egais_RegisterCheque;
    FiscalUp.Egais_FinishCheque = Egais_FinishCheque;
    FiscalUp.Egais_SettlePending = Egais_SettlePending;
    FiscalUp.Oism_StartThread = Oism_StartThread;
    FiscalUp.Oism_StopThread = Oism_StopThread;
    FiscalUp.Oism_ResetTimer = Oism_ResetTimer;
    FiscalUp.Oism_ExchangeDialog = Oism_ExchangeDialog;
    FiscalUp.Oism_ExportToUsb = Oism_ExportToUsb;
    FiscalUp.Oism_ParamDialog = Oism_ParamDialog;
    FiscalUp.CardModule_Settings = CardModule_Settings;
    FiscalUp.CardModule_GetState = CardModule_GetState;
    FiscalUp.CardModule_Pay = CardModule_Pay;
    FiscalUp.CardModule_PrintSlip = CardModule_PrintSlip;
    FiscalUp.CardModule_ReserveRequestId = CardModule_ReserveRequestId;
    FiscalUp.CardModule_SettleRequest = CardModule_SettleRequest;
    FiscalUp.CardModule_MakeTotal = CardModule_MakeTotal;
    FiscalUp.OnlinePay_Pay = OnlinePay_Pay;
    return true;
}

}  // namespace

// Runs before main() and before any test case.
[[maybe_unused]] static const bool filled = FillHooks();
[[maybe_unused]] static const bool groundRoles = HandInGroundRoles();
