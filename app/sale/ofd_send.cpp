// The documents waiting in the controller sent to the OFD and its marking
// notifications to the OISM, one after the other: after a document, at the
// shift's close and from the menu.
#include "ofd_send.h"

#include "connections.h"
#include "dialogs.h"
#include "kfn.h"
#include "status_line.h"
#include "marking.h"
#include "message_box.h"
#include "ofd.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"

#include <mxml.h>

void Ofd_SendPending(gxUI* ui) {
    ShiftSettings* s = Settings_GetShiftSettings();
    // Missing shift settings count as mode 0: nothing is sent.
    int mode = s ? s->ofdmode : 0;
    if (mode == 0) return;
    if (Conn_IsConnected()) Conn_Check(ui, false);
    if (mode == 1) {
        // Both counts are taken before the first dialog, and each exchange depends on its own:
        // with 0 documents and 2 notifications only the OISM dialog opens.
        unsigned notifications = Kfn_GetNotifCount();
        unsigned docs = Kfn_GetWaitDocs();
        if (docs) {
            Ofd_ExchangeDialog(ui, (int)docs, Settings_GetOfd());
            Status_ShowWaitCount(ui);
        }
        if (notifications) {
            Oism_ExchangeDialog(ui, (int)notifications, Settings_GetOism());
            Status_ShowWaitCount(ui);
        }
    } else if (mode == 2) {
        // No counts are read here; sending is left to the threads.
        Ofd_ResetTimer();
        Oism_ResetTimer();
    }
}

void Ofd_TransferAtClose(gxUI* ui, mxml_node_t* node) {
    unsigned docs = Kfn_GetWaitDocs();
    unsigned notifications = Kfn_GetNotifCount();
    // One non-zero count is enough for both dialogs: with 3 documents and 0 notifications the OISM
    // one is still called, with 0.
    if (docs == 0 && notifications == 0) {
        Kfn_MessageBoxTimed(ui, "ВНИМАНИЕ", "НЕТ ДОКУМЕНТОВ ОЖИДАЮЩИХ ОТПРАВКУ", MB_OK | MB_ALARM, 3000);
        return;
    }
    int r = Conn_Acquire(ui);
    // The link's state decides, not r, which is only handed back to Conn_Release. Without a link
    // nothing is sent and no message is shown here.
    if (Conn_IsConnected()) {
        Ofd_ExchangeDialog(ui, (int)docs, node);
        Oism_ExchangeDialog(ui, (int)notifications, Settings_GetOism());
    }
    Conn_Release(r);
}

void OFD_Transfer(gxUI* ui, mxml_node_t* node) {
    unsigned docs = Kfn_GetWaitDocs();
    unsigned notifications = Kfn_GetNotifCount();
    // Tested before the counts, so the export runs even when both are 0.
    if (Kfn_IsAutonomous()) {
        Oism_ExportToUsb(ui);
        return;
    }
    if (docs == 0 && notifications == 0) {
        Kfn_MessageBoxTimed(ui, "ВНИМАНИЕ", "НЕТ ДОКУМЕНТОВ ОЖИДАЮЩИХ ОТПРАВКУ", MB_OK | MB_ALARM, 3000);
        return;
    }
    // A failed connection returns before Conn_Disconnect, which pairs only with a successful one.
    if (Conn_ConnectByName(ui, nullptr) != 0) return;
    Ofd_ExchangeDialog(ui, (int)docs, node);
    Oism_ExchangeDialog(ui, (int)notifications, Settings_GetOism());
    Conn_Disconnect();
}
