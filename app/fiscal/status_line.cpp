// The status line's controller items, read from the status cache and the
// controller's queues.
#include "status_line.h"

#include "dyn_status.h"
#include "kfn.h"
#include "shared_services.h"
#include "text_helpers.h"

void Status_ShowShiftState(gxUI* ui) {
    if (!ui || !Status_HasItem("status")) return;
    const char* text;
    if (Common_ShiftIsOpen()) {
        text = "2.СМЕНА ОТКРЫТА";
    } else {
        int state = Common_GetWorkState();
        if (state & WORK_SHIFT_CLOSED)
            text = "3.СМЕНА ЗАКРЫТА";
        else if (state & WORK_REGISTRY)
            text = "1.БАЗОВЫЙ МЛ ЗАГР.";
        else if (Common_IsReportUploaded())
            text = "4.ОТЧЁТ ВЫГРУЖЕН";
        else
            text = "0.МЛ НЕ ЗАГРУЖЕН"; // a terminal that never had a route sheet, or lost it
    }
    Status_SetItem(ui, "status", text, -1);
}

void Status_ShowWaitCount(gxUI* ui) {
    unsigned short n = (unsigned short)(Kfn_GetWaitDocs() + Kfn_GetNotifCount());
    char text[8] = "";
    if (n != 0) Str_Format(text, sizeof text, "%u", n);
    Status_SetItem(ui, "wait", text, n != 0);
}
