// The shift's close: unprocessed orders cancelled on the operator's word, the
// Z report with tmp.close kept while it runs (the start-up completes r.xml from
// it), the documents sent, the day uploaded and the card module's total; the
// clearing of the work data between route sheets.
#include "shift_close.h"
#include "shift.h"

#include "controller_params.h"
#include "departments.h"
#include "dialogs.h"
#include "event_log.h"
#include "fn_state.h"
#include "connections.h"
#include "ofd.h"
#include "ofd_send.h"
#include "order_file.h"
#include "order_recovery.h"
#include "order_registry.h"
#include "orders.h"
#include "pending_records.h"
#include "shift_settings.h"
#include "kfn.h"
#include "message_box.h"
#include "ntp.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "receipt_record.h"
#include "register_requests.h"
#include "service_mode.h"
#include "service_screens.h"
#include "settings.h"
#include "shared_services.h"
#include "battery.h"
#include "status_line.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "users.h"
#include "xml_helpers.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

namespace {

const char kCardLog[] = "/data/app/MAINAPP/data/card.log";
const char kDataDir[] = "/data/app/MAINAPP/data/";
const char kRecoveryFile[] = "tmp.close";

mxml_node_t* OrderFiles(mxml_node_t* registry) {
    if (!registry) return nullptr;
    const char* name = mxmlGetElement(registry);
    if (name && strcmp(name, "orderfiles") == 0) return registry;
    return mxmlFindElement(registry, registry, "orderfiles", nullptr, nullptr, MXML_DESCEND_FIRST);
}

// Replaces the store's registry tree (the store never frees one itself).
void ReplaceRegistry(mxml_node_t* registry) {
    mxml_node_t* old = Order_GetRegistry();
    Order_SetRegistry(registry);
    if (old && old != registry) mxmlDelete(old);
}

bool IsFileEntry(mxml_node_t* n) {
    const char* el = mxmlGetType(n) == MXML_ELEMENT ? mxmlGetElement(n) : nullptr;
    return el && strcmp(el, "file") == 0 && mxmlElementGetAttr(n, "name");
}

void RecoveryPath(char* out, size_t size) {
    Str_Format(out, size, "%s/%s", Order_WorkDir(), kRecoveryFile);
}

// Reads the controller's shift state anew: 1 closed, 0 open, -1 no answer.
int ShiftClosedNow() {
    if (Fn_ReadStatus(nullptr, KFN_TIMEOUT_STATUS, nullptr) < 0) return -1;
    return Common_ShiftIsOpen() ? 0 : 1;
}


} // namespace

int Shift_CancelOrder(gxUI* ui, mxml_node_t* entry) {
    const char* name = entry ? mxmlElementGetAttr(entry, "name") : nullptr;
    if (!name) return -1;
    const char* reason = Settings_GetValue("shift/orderparams/cancelorder", "zreport");
    const char* slash = strrchr(name, '/');
    const char* file = slash ? slash + 1 : name;

    char path[1280];
    Str_Format(path, sizeof path, "%s/%s", Order_WorkDir(), file);
    char text[512];
    struct stat st;
    if (OsStat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        Str_Format(text, sizeof text, "НЕ НАЙДЕН ФАЙЛ ЗНД!\n%s", file);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    mxml_node_t* doc = Xml_LoadFile(path);
    if (!doc) {
        Str_Format(text, sizeof text, "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\n%s", file);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    mxml_node_t* order = Xml_FindPath(doc, "order");
    if (!order) {
        mxmlDelete(doc);
        Str_Format(text, sizeof text, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n%s", file);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    if (reason) mxmlElementSetAttr(order, "cancelreason", reason);
    char base[129];
    Str_Copy(base, file, sizeof base);
    if (char* dot = strrchr(base, '.')) *dot = 0;
    int r = Order_SaveState(ui, order, base, ORDER_SAVE_CANCEL);
    mxmlDelete(doc);
    return r;
}

void Seller_ZReport(gxUI* ui) {
    if (!Common_ShiftIsOpen()) {
        // A close whose registry could not be written is written first.
        if (Order_InitWorkDir(nullptr) == 0) Order_FinishShiftClose(ui);
        bool openRegistry = (Common_GetWorkState() & (WORK_REGISTRY | WORK_SHIFT_CLOSED)) == WORK_REGISTRY;
        Kfn_MessageBox(ui, "ВНИМАНИЕ", openRegistry ? "СМЕНА ЕЩЁ НЕ ОТКРЫТА!" : "СМЕНА УЖЕ ЗАКРЫТА!", MB_OK);
        return;
    }
    if (Common_ConfirmLowBattery(ui) != 0) return;
    // Nothing left for the start-up may be closed, reported or cleared around:
    // a receipt waiting for its check, a refund without its return, a cash
    // document or a close of unknown fate (settled first where the controller
    // tells it now).
    Order_InitWorkDir(nullptr);
    if (Pending_Ask(ui, PENDING_STEP_ZREPORT) != 0) return;
    if (!Common_ShiftIsOpen()) {
        // The close settled just now was the one the shift had.
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "СМЕНА УЖЕ ЗАКРЫТА!", MB_OK);
        return;
    }
    if (Kfn_CheckPrinter(ui) != 0) return;
    if (Shift_GetLastNumber() == 0) Shift_ReadLastNumber(ui);
    Receipt_Reset();
    ReceiptState* rec = Receipt_Current();

    int unprocessed = 0;
    bool hadRegistry = false;
    if (mxml_node_t* registry = Order_LoadRegistry(ui)) {
        ReplaceRegistry(registry);
        mxml_node_t* files = OrderFiles(registry);
        for (mxml_node_t* n = files ? mxmlGetFirstChild(files) : nullptr; n && !unprocessed; n = mxmlGetNextSibling(n)) {
            if (!IsFileEntry(n)) continue;
            int flags = Order_LoadStateFlags(nullptr, mxmlElementGetAttr(n, "name"));
            if (flags != -1 && !(flags & (ORDER_DONE | ORDER_CANCELLED))) unprocessed = 1;
        }
        if (unprocessed &&
            Kfn_MessageBox(ui, "ВНИМАНИЕ",
                           "ЕСТЬ НЕОБРАБОТАННЫЕ ЗНД!\nПРИ ЗАКРЫТИИ СМЕНЫ ОНИ БУДУТ ОТМЕНЕНЫ!\nЗАКРЫТЬ СМЕНУ?",
                           MB_OK | MB_CANCEL) == MB_RESULT_OK) {
            for (mxml_node_t* n = mxmlGetFirstChild(files); n; n = mxmlGetNextSibling(n)) {
                if (IsFileEntry(n) && Order_IsProcessed(mxmlElementGetAttr(n, "name")) == 0) Shift_CancelOrder(ui, n);
            }
            unprocessed = 0;
        }
        ReplaceRegistry(nullptr);
        hadRegistry = true;
    }

    if (!unprocessed) {
        Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПЕЧАТЬ\nОТЧЕТА ЗАКРЫТИЯ СМЕНЫ", MB_DRAW_ONLY);
        Fn_NextDocument(&rec->fd);

        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        if (Shift_SettingNumber("paysreport", 0) != 0) Kfn_PaymentsReport(ui);

        KfnShiftClose report;
        bool pending = false; // the close is in the controller, not yet in r.xml
        int build = report.Prepare(ui, local, rec->opername, rec->operInn) ? 0 : -1;
        char recovery[1280];
        RecoveryPath(recovery, sizeof recovery);
        mxml_node_t* registry = nullptr;
        mxml_node_t* files = nullptr;
        if (build >= 0) {
            registry = Order_LoadRegistry(nullptr);
            ReplaceRegistry(registry);
            files = OrderFiles(registry);
            if (files) {
                mxmlElementSetAttrf(files, "shift", "%u", (unsigned)rec->shift);
                mxmlElementSetAttr(files, "state", "close");
                mxmlElementSetAttr(files, "close_date", Sys_DateText(&local));
                mxmlElementSetAttr(files, "close_time", Sys_TimeText(&local));
                mxmlElementSetAttr(files, "close_dt", Common_DateTimeText(&local));
                mxmlElementSetAttrf(files, "fd", "%u", (unsigned)rec->fd);
                Order_SetDeviceInfo(files);
                // Kept while the Z report runs: a restart in between completes
                // r.xml from it. Without it the report does not start.
                if (Xml_SaveFile(registry, recovery, 0644) != 0) {
                    Sys_LogLine("Seller_ZReport: tmp.close not written, the Z report not started");
                    Kfn_MessageBox(ui, "ОШИБКА",
                                   "НЕТ МЕСТА ДЛЯ ДАННЫХ ЗАКРЫТИЯ СМЕНЫ!\n\nСМЕНА НЕ ЗАКРЫТА.\nОСВОБОДИТЕ МЕСТО",
                                   MB_OK | MB_ALARM);
                    build = -1;
                    ReplaceRegistry(nullptr);
                }
            }
        }
        if (build >= 0) {
            Common_SetFiscalFlag(rec->fd);
            int r = report.Run(ui);
            // The report's print result before the document read below, whose
            // packet clears the server's record of it.
            QMPrintResult printed{};
            int printStatus = r == 0 && ui ? Kfn_TakePrintResult(&printed) : 0;
            // A Z report without a clean answer may still have closed the shift:
            // the controller's state decides, and the recovery file stays when
            // the controller cannot tell.
            int closed = r == 0 ? 1 : ShiftClosedNow();
            if (closed == 1) {
                Receipt_ReadFnDoc(0);
                if (files) {
                    mxmlElementSetAttrf(files, "fd", "%u", (unsigned)rec->fd);
                    mxmlElementSetAttrf(files, "fp", "%u", (unsigned)rec->fp);
                    char fdt[13];
                    Str_Copy(fdt, rec->fdt, sizeof fdt);
                    mxmlElementSetAttr(files, "fdt", fdt);
                    // No room for r.xml: tmp.close keeps the close pending, and
                    // the next start (or the next shift's opening) writes it.
                    if (Order_SaveRegistry(registry) != 0) {
                        pending = true;
                        Sys_LogLine("Seller_ZReport: r.xml not written, tmp.close kept");
                        Kfn_MessageBox(ui, "ОШИБКА",
                                       "НЕТ МЕСТА ДЛЯ РЕЕСТРА ЗНД!\nЗАКРЫТИЕ СМЕНЫ ЗАПИСАНО В КФН,\n"
                                       "В РЕЕСТР БУДЕТ ЗАПИСАНО ПРИ ЗАПУСКЕ.\n\nОСВОБОДИТЕ МЕСТО",
                                       MB_OK | MB_ALARM);
                    }
                }
                if (!pending) OsUnlink(recovery);
                EventLog_CloseShift(rec);
                if (r == 0)
                    while (Kfn_AskReprint(ui, 1, 0, printStatus, printed)) printStatus = Kfn_TakePrintResult(&printed);
            }
            Common_ClearFiscalFlag();
            // A close whose outcome is unknown is pending for every road: no
            // package of the registry that does not hold it, tmp.close kept.
            if (closed == -1) {
                pending = true;
                Sys_LogLine("Seller_ZReport: no answer from the controller, tmp.close kept");
            } else if (!pending) {
                OsUnlink(recovery);
            }
            ReplaceRegistry(nullptr);
        }

        Status_ShowWaitCount(ui);
        Status_ShowShiftState(ui);
        Ofd_TransferAtClose(ui, Settings_GetNode("shift/ofd"));

        bool uploaded = false;
        // The report of a registry that does not hold the close yet is not sent.
        if (pending && Shift_SettingNumber("uploadreportmode", 0) == 1 && hadRegistry)
            Sys_LogLine("Seller_ZReport: the report's upload held back: the close is not in r.xml");
        if (!Common_ShiftIsOpen() && Shift_SettingNumber("uploadreportmode", 0) == 1 && hadRegistry && !pending) {
            for (;;) {
                if (Client_UploadOrderPacket(ui) == 0) {
                    uploaded = true;
                    Order_ClearWorkDir(); // the upload has dealt with card.log
                    Status_ShowShiftState(ui);
                    break;
                }
                if (Kfn_MessageBox(ui, "ВНИМАНИЕ", "ВЫГРУЗИТЬ ОТЧЕТЫ НЕ УДАЛОСЬ\nПОВТОРИТЬ ВЫГРУЗКУ ОТЧЕТОВ?",
                                   MB_OK | MB_CANCEL) != MB_RESULT_OK)
                    break;
            }
        }
        if (!Common_ShiftIsOpen()) Shift_CardTotal(ui, 2);
        if (uploaded) {
            const char* automode = Settings_GetValue("client", "automode");
            if (automode && (Xml_ParseNumber(automode) & 2)) Client_AutoUpdate(ui);
            const char* noReboot = Settings_GetValue("client", "reboot_disable");
            if (!noReboot || atoi(noReboot) == 0) {
                Kfn_MessageBox(ui, "ВНИМАНИЕ", "БУДЕТ ПРОИЗВЕДЕНА ТЕХНОЛОГИЧЕСКАЯ ПЕРЕЗАГРУЗКА ККТ", MB_OK);
                Common_Reboot(nullptr);
            }
        }
    }
    Shift_SyncClock(ui, 2);
}

void Seller_Clean(gxUI* ui) {
    if (Common_ShiftIsOpen()) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "ОЧИСТКА ККМ НЕ РАЗРЕШЕНА ПРИ ОТКРЫТОЙ СМЕНЕ!\nЗАКРОЙТЕ СМЕНУ", MB_OK | MB_ALARM);
        return;
    }
    if (Kfn_MessageBox(ui, "ВНИМАНИЕ",
                       "ТЕКУЩИЙ РЕЕСТР ЗНД И ДАННЫЕ КУРЬЕРА БУДУТ УДАЛЕНЫ С ККМ!\n\nОЧИСТИТЬ ККМ?",
                       MB_OK | MB_CANCEL) != MB_RESULT_OK)
        return;
    Order_InitWorkDir(nullptr);
    if (Pending_Ask(ui, PENDING_STEP_CLEAR) != 0) return;
    Order_ClearWorkDir();
    User_Delete("seller");
    EventLog_Delete();
    OsUnlink(kCardLog);
    Upload_ClearPending();
    Status_ShowShiftState(ui);
    Kfn_MessageBox(ui, "ВНИМАНИЕ", "РЕЕСТР ЗНД УСПЕШНО УДАЛЕН С ККМ!", MB_OK);
}

void Seller_DeleteFiles(gxUI* ui) {
    if (Common_ShiftIsOpen()) {
        Kfn_MessageBox(ui, "ВНИМАНИЕ", "УДАЛЕНИЕ ФАЙЛОВ НЕ РАЗРЕШЕНО ПРИ ОТКРЫТОЙ СМЕНЕ!\nЗАКРОЙТЕ СМЕНУ",
                       MB_OK | MB_ALARM);
        return;
    }
    // The files chosen there could be records left for the start-up.
    Order_InitWorkDir(nullptr);
    if (Pending_Ask(ui, PENDING_STEP_CLEAR) != 0) return;
    Service_DeleteFiles(ui, kDataDir);
}
