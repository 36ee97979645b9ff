// Fills the hooks through which a lower floor calls a higher one, before main()
// and before any test runs: this file is linked whole into the program and into
// every program that links the application (app/CMakeLists.txt).
#include "conn_hooks.h"
#include "fiscal_hooks.h"
#include "ground_hooks.h"
#include "mark_hooks.h"
#include "pay_hooks.h"

#include "barscan.h"
#include "battery.h"
#include "card_module.h"
#include "controller_params.h"
#include "kfn.h"
#include "line_marks.h"
#include "mark_codes.h"
#include "marking.h"
#include "order_marks.h"
#include "order_receipt.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"
#include "payments.h"
#include "print_buffer.h"
#include "service_screens.h"
#include "shift.h"

#include <stdlib.h>

namespace {

bool FillHooks() {
    GroundUp.Kfn_GetInn = Kfn_GetInn;
    GroundUp.Kfn_GetSerialNo = Kfn_GetSerialNo;
    GroundUp.Kfn_GetFfdVersion = Kfn_GetFfdVersion;
    GroundUp.Kfn_GetFwBuild = Kfn_GetFwBuild;
    GroundUp.Kfn_GetDynStatus = Kfn_GetDynStatus;
    GroundUp.Kfn_GetWaitDocs = Kfn_GetWaitDocs;
    GroundUp.Kfn_GetNotifCount = Kfn_GetNotifCount;
    GroundUp.Kfn_ExecuteFnCmd = [](gxUI* ui, QMCommand& cmd) { return Kfn_Execute(ui, cmd, KFN_TIMEOUT_FNCMD); };
    GroundUp.Kfn_ShowPrepareError = Kfn_ShowPrepareError;
    GroundUp.Kfn_ApplyParams = Kfn_ApplyParams;
    GroundUp.Kfn_ApplyPayments = Kfn_ApplyPayments;
    GroundUp.Service_RestoreSettings = Service_RestoreSettings;
    GroundUp.Battery_GetLevel = Battery_GetLevel;
    GroundUp.BarScan_Clear = BarScan_Clear;
    GroundUp.BarScan_GetCode = BarScan_GetCode;
    GroundUp.BarScan_ReadEnable = BarScan_ReadEnable;
    GroundUp.BarScan_ReadDisable = BarScan_ReadDisable;
    GroundUp.BarScan_TimerCallback = BarScan_TimerCallback;
    GroundUp.BarScan_CodesMatch = BarScan_CodesMatch;
    GroundUp.Client_CheckAccess = Client_CheckAccess;
    GroundUp.Client_ClearLastLogin = Client_ClearLastLogin;
    GroundUp.Order_InitWorkDir = Order_InitWorkDir;
    GroundUp.Order_LoadRegistry = Order_LoadRegistry;

    ConnUp.Kfn_ReadDateTime = Kfn_ReadDateTime;
    ConnUp.Kfn_ClockSkewMinutes = Kfn_ClockSkewMinutes;
    ConnUp.Kfn_SetDateTime = Kfn_SetDateTime;
    ConnUp.Kfn_PrintHeaderBefore = Kfn_PrintHeaderBefore;
    ConnUp.Kfn_PrintHeaderAfter = Kfn_PrintHeaderAfter;
    ConnUp.Kfn_PrintCp1251 = Kfn_PrintCp1251;

    FiscalUp.Order_WorkState = Order_WorkState;
    FiscalUp.Order_InitWorkDir = Order_InitWorkDir;
    FiscalUp.Oism_ParamDialog = Oism_ParamDialog;
    FiscalUp.CardModule_Settings = CardModule_Settings;
    // A missed entry stops the program here rather than on its own path.
    if (!FiscalHooks_Complete()) abort();

    Receipt_SetLineMarks(OrderMark_LineMarks());
    Shift_SetBook(Order_ShiftBook());

    PaymentsUp.Upd_RunScript = Upd_RunScript;

    MarkingUp.CardModule_Log = CardModule_Log;
    return true;
}

}  // namespace

// Runs before main() and before any test case.
[[maybe_unused]] static const bool filled = FillHooks();
