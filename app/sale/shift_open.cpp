// The shift's opening for the logged-in operator, the last closed shift's
// number, and the clock and the card module's reconciliation at a shift event. The registry of the route sheet above
// notes the opening through the order side its caller hands in (receipt_request.h).
#include "shift.h"

#include "departments.h"
#include "dialogs.h"
#include "event_log.h"
#include "fn_documents.h"
#include "connections.h"
#include "controller_params.h"
#include "kfn.h"
#include "status_line.h"
#include "marking.h"
#include "message_box.h"
#include "ntp.h"
#include "ofd_send.h"
#include "payments.h"
#include "receipt_record.h"
#include "receipt_request.h"
#include "service_mode.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

namespace {

std::atomic<uint16_t> g_lastShift{0};

// A decimal key of "shift/settings".
int SettingInt(const char* key, int def) {
    const char* v = Settings_GetValue("shift/settings", key);
    return v ? atoi(v) : def;
}

} // namespace

void Shift_SyncClock(gxUI* ui, int event) {
    mxml_node_t* ntp = Settings_GetNode("ntp");
    if (!Ntp_IsDue(event, ntp)) return;
    if (Ntp_SyncTime(ui, ntp, Kfn_ControllerClock()) < 0) Kfn_SyncTerminalTime(ui);
}

unsigned Shift_SettingNumber(const char* key, unsigned def) {
    const char* v = Settings_GetValue("shift/settings", key);
    return v ? Xml_ParseNumber(v) : def;
}

void Shift_CardTotal(gxUI* ui, int event) {
    unsigned flag = Shift_SettingNumber("flagcardtotal", 0);
    if ((flag == 0 || (flag & (unsigned)event)) && CardModule_GetState()) CardModule_MakeTotal(ui);
}

uint16_t Shift_GetLastNumber() { return g_lastShift.load(); }

uint16_t Shift_ReadLastNumber(gxUI* ui) {
    g_lastShift = 0;
    if (SettingInt("useshiftnumber", 1) != 0) {
        unsigned n = (unsigned)Kfn_GetLastShiftNumber(ui) & 0xFFFF;
        // The controller's "last shift" is the shift in progress while one is
        // open (the same reply's status says so); what is kept here is the last
        // closed one, so that its + 1 is the shift the receipts print.
        if (n > 0 && Common_ShiftIsOpen()) n--;
        g_lastShift = static_cast<uint16_t>(n);
    }
    Receipt_SetLastShiftNumber(g_lastShift.load());
    return g_lastShift.load();
}

void Shift_Open(gxUI* ui, const ReceiptOrderSide* side) {
    if (Common_ShiftIsOpen()) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "СМЕНА УЖЕ ОТКРЫТА!", MB_OK);
        return;
    }
    // The last shift's registry first: a new shift never opens on the registry
    // of a closed one whose close it does not hold yet.
    if (side && !side->MayOpenShift(ui)) return;
    Shift_SyncClock(ui, 1);
    Kfn_ShowFnWarnings(ui);
    if (Kfn_CheckPrinter(ui) != 0) return;
    Settings_ApplyShift(ui);
    Dep_SendNames(ui);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    char keys[256] = "";
    if ((Kfn_GetHardStatus() & KFN_HARD_REGISTERED) && Kfn_HasMarkedGoods()) {
        int wasUp = Conn_IsConnected();
        Crpt_CheckApiKey(ui);
        const char* text = Okp_AutoUpdateKeys(ui);
        if (text) Str_Copy(keys, text, sizeof keys);
        const char* mode = Settings_GetValue("shift/ofd", "mode");
        if (!mode || atoi(mode) == 0) Conn_Release(wasUp);
    }

    // The operator is the logged-in one even when no receipt has been made yet.
    ReceiptState* rec = Receipt_Current();
    if (!rec->opername[0]) Receipt_Reset();

    int opened = FnShift_Open(ui, local, rec->opername, rec->operInn, keys);
    if (opened == FN_NOT_BUILT) {
        Kfn_MessageBox(ui, "ОШИБКА", "ОШИБКА ПОДГОТОВКИ КОМАНДЫ ShiftOpen", MB_OK);
    } else if (opened == 0) {
        EventLog_OpenShift(rec);
        if (side) side->ShiftOpened(ui, local);
        Status_ShowWaitCount(ui);
        if (SettingInt("modeopenshift", 0) == 0) Ofd_SendPending(ui);
    }

    if (Common_ShiftIsOpen()) Shift_CardTotal(ui, 1);
}
