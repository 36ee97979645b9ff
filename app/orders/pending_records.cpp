#include "pending_records.h"

#include "order_file.h"
#include "order_recovery.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"

#include "cash.h"
#include "dialogs.h"
#include "dyn_status.h"
#include "fn_state.h"
#include "message_box.h"
#include "receipt_record.h"
#include "settings.h"
#include "shared_services.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

const char kReceipt[] = "tmp.cheque";
const char kShiftClose[] = "tmp.close";
const char kCash[] = "tmp.cashbox";
const char kRefund[] = ".refund";
const char kOrderCopy[] = ".tmp";
const char kQr[] = "_order_id";
// The registry's own download during a route-sheet load, no order's copy.
const char kRegistryDownload[] = "r.tmp";

bool EndsWith(const char* s, const char* tail) {
    size_t n = strlen(s), t = strlen(tail);
    return n > t && strcmp(s + n - t, tail) == 0;
}

// The name without the tail (the order a record belongs to).
void Stem(char* out, size_t size, const char* name, const char* tail) {
    Str_Copy(out, name, size);
    size_t n = strlen(out), t = strlen(tail);
    if (n >= t) out[n - t] = 0;
}

bool Exists(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The receipt record of tmp.cheque when it holds an opened receipt (the
// start-up's to settle), its order into order; false for none, a torn one or one
// of no document. Read into a buffer of its own: any thread may ask.
bool ReceiptRecordPending(const char* path, char* order, size_t size) {
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<ReceiptState> record(new ReceiptState());
    ssize_t n = read(fd, record.get(), sizeof *record);
    char extra;
    bool whole = n == (ssize_t)sizeof *record && read(fd, &extra, 1) == 0;
    close(fd);
    if (!whole || record->fd == 0) return false;
    record->orderFile[sizeof record->orderFile - 1] = 0;
    Str_Copy(order, record->orderFile, size);
    return true;
}

int Add(PendingRecord* out, int max, int count, PendingKind kind, const char* file, const char* order) {
    if (count < max && out) {
        out[count].kind = kind;
        Str_Copy(out[count].file, file, sizeof out[count].file);
        Str_Copy(out[count].order, order ? order : "", sizeof out[count].order);
    }
    return count + 1;
}

bool SameOrder(const char* step, const char* record) { return step && step[0] && record[0] && !strcmp(step, record); }

const char* StepText(PendingStep step) {
    switch (step) {
    case PENDING_STEP_ZREPORT: return "Z-ОТЧЕТ НЕ ВЫПОЛНЕН";
    case PENDING_STEP_UPLOAD: return "ОТЧЕТ НЕ ВЫГРУЖЕН";
    case PENDING_STEP_RELOAD: return "МАРШРУТНЫЙ ЛИСТ НЕ ЗАГРУЖЕН";
    case PENDING_STEP_CLEAR: return "ДАННЫЕ НЕ УДАЛЕНЫ";
    case PENDING_STEP_SAVE_ORDER: return "ЧЕК НЕ СОХРАНЕН";
    case PENDING_STEP_DROP_ORDER: return "ЧЕК НЕ УДАЛЕН";
    default: return "";
    }
}

// What the record is and what settles it, for the message.
void RecordText(const PendingRecord& r, char* out, size_t size) {
    switch (r.kind) {
    case PENDING_RECEIPT:
        Str_Format(out, size, "ЧЕК %s ОЖИДАЕТ ПРОВЕРКИ В ФН\n(%s)\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ ДЛЯ ЕГО ПРОВЕРКИ", r.order,
                   r.file);
        break;
    case PENDING_ORDER_COPY:
        Str_Format(out, size, "ЧЕК %s ОЖИДАЕТ ПРОВЕРКИ В ФН\n(%s)\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ ДЛЯ ЕГО ПРОВЕРКИ", r.order,
                   r.file);
        break;
    case PENDING_SHIFT_CLOSE:
        Str_Format(out, size, "ЗАКРЫТИЕ СМЕНЫ НЕ ЗАПИСАНО В РЕЕСТР ЗНД\n(%s)\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ", r.file);
        break;
    case PENDING_CASH:
        Str_Format(out, size, "ДОКУМЕНТ ВНЕСЕНИЯ/ВЫПЛАТЫ НЕ ПРОВЕРЕН\n(%s)\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ", r.file);
        break;
    case PENDING_REFUND:
        Str_Format(out, size, "ВОЗВРАТ %s НЕ ЗАВЕРШЕН\n(%s)\n\nОФОРМИТЕ ВОЗВРАТ ЕЩЕ РАЗ", r.order, r.file);
        break;
    case PENDING_QR:
        Str_Format(out, size, "ОПЛАТА QR НЕ ПРОВЕРЕНА\n(%s)\n\nПЕРЕЗАГРУЗИТЕ ТЕРМИНАЛ", r.file);
        break;
    default: out[0] = 0; break;
    }
}

void Refuse(gxUI* ui, PendingStep step, const PendingRecord& r) {
    Sys_LogLine("pending record %s holds back %s", r.file, Pending_StepName(step));
    char what[600], text[700];
    RecordText(r, what, sizeof what);
    Str_Format(text, sizeof text, "%s:\n%s", StepText(step), what);
    Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
}

// A close the controller can tell now is put into r.xml (or, of a shift still
// open, dropped: no Z report ran); -1 while it cannot tell or r.xml cannot take it.
int SettleShiftClose(gxUI* ui, PendingStep step) {
    if (Fn_ReadStatus(nullptr, KFN_TIMEOUT_STATUS, nullptr) < 0) return -1;
    // A package is sent only of a closed shift: with the shift open the close
    // stays for the Z report to settle.
    if (step == PENDING_STEP_UPLOAD && Common_ShiftIsOpen()) return -1;
    return Order_FinishShiftClose(ui) < 0 ? -1 : 0;
}

// A registry entry whose order holds fiscal data (paid, returned or with a
// receipt of its own) that no package has taken yet; its name into name.
bool UnsentOrder(char* name, size_t size) {
    if (Common_IsReportUploaded()) return false;
    mxml_node_t* registry = Order_LoadRegistry(nullptr);
    mxml_node_t* files = registry ? Xml_FindPath(registry, "orderfiles") : nullptr;
    bool found = false;
    for (mxml_node_t* e = Xml_FirstChild(files, nullptr); e && !found; e = Xml_NextSibling(e, nullptr)) {
        const char* element = mxmlGetType(e) == MXML_ELEMENT ? mxmlGetElement(e) : nullptr;
        const char* file = element && (!strcmp(element, "file") || !strcmp(element, "userfile")) ? Xml_Attr(e, "name")
                                                                                                 : nullptr;
        if (!file || !file[0]) continue;
        mxml_node_t* doc = Order_LoadFile(nullptr, file);
        mxml_node_t* order = doc ? Xml_FindPath(doc, "order") : nullptr;
        if (order) {
            int flags = Order_StateFlags(order);
            if ((flags & (ORDER_DONE | ORDER_PARTREV)) || OrderStore_HoldsOwnCheque(order, flags)) {
                Str_Copy(name, OrderStore_BaseName(file), size);
                if (EndsWith(name, ".xml")) name[strlen(name) - 4] = 0;
                found = true;
            }
        }
        mxmlDelete(doc);
    }
    mxmlDelete(registry);
    return found;
}

} // namespace

const char* Pending_StepName(PendingStep step) {
    switch (step) {
    case PENDING_STEP_ZREPORT: return "the Z report";
    case PENDING_STEP_UPLOAD: return "the report upload";
    case PENDING_STEP_RELOAD: return "the route-sheet reload";
    case PENDING_STEP_CLEAR: return "the clearing";
    case PENDING_STEP_SAVE_ORDER: return "the order's save";
    case PENDING_STEP_DROP_ORDER: return "the order's removal";
    default: return "a step";
    }
}

int Pending_List(PendingRecord* out, int max) {
    int count = 0;
    char dir[1100] = "";
    {
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        Str_Copy(dir, Order_WorkDir(), sizeof dir);
    }
    if (dir[0]) {
        if (DIR* d = OsOpendir(dir)) {
            while (struct dirent* e = readdir(d)) {
                const char* n = e->d_name;
                char path[1400], order[160] = "";
                Str_Format(path, sizeof path, "%s/%s", dir, n);
                if (!strcmp(n, kReceipt)) {
                    if (ReceiptRecordPending(path, order, sizeof order))
                        count = Add(out, max, count, PENDING_RECEIPT, n, order);
                } else if (!strcmp(n, kShiftClose)) {
                    if (Exists(path)) count = Add(out, max, count, PENDING_SHIFT_CLOSE, n, nullptr);
                } else if (EndsWith(n, kRefund)) {
                    Stem(order, sizeof order, n, kRefund);
                    if (Exists(path)) count = Add(out, max, count, PENDING_REFUND, n, order);
                } else if (EndsWith(n, kOrderCopy) && strcmp(n, kRegistryDownload) != 0) {
                    Stem(order, sizeof order, n, kOrderCopy);
                    if (Exists(path)) count = Add(out, max, count, PENDING_ORDER_COPY, n, order);
                }
            }
            closedir(d);
        }
    }
    if (DIR* d = OsOpendir(APP_DATA_DIR)) {
        while (struct dirent* e = readdir(d)) {
            const char* n = e->d_name;
            char path[1400];
            Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, n);
            if (!strcmp(n, kCash) && Exists(path)) count = Add(out, max, count, PENDING_CASH, n, nullptr);
            else if (EndsWith(n, kQr) && Exists(path)) count = Add(out, max, count, PENDING_QR, n, nullptr);
        }
        closedir(d);
    }
    return count < max ? count : max;
}

bool Pending_Holds(PendingStep step, const char* order, const PendingRecord& r) {
    const bool mine = SameOrder(order, r.order);
    switch (r.kind) {
    // A receipt waiting for its check: nothing may report around it or remove
    // it, and its order is neither saved in another state nor dropped.
    case PENDING_RECEIPT:
        return step == PENDING_STEP_SAVE_ORDER || step == PENDING_STEP_DROP_ORDER ? mine : true;
    // The copy is the one place that holds the receipt's cheque: its order is
    // neither saved over it nor dropped. The clearings keep the copy itself.
    case PENDING_ORDER_COPY:
        return (step == PENDING_STEP_SAVE_ORDER || step == PENDING_STEP_DROP_ORDER) && mine;
    // A close not in r.xml: no package of the open registry, no new route sheet
    // over it, no clearing; the Z report and the upload settle it first.
    case PENDING_SHIFT_CLOSE:
        return step == PENDING_STEP_ZREPORT || step == PENDING_STEP_UPLOAD || step == PENDING_STEP_RELOAD ||
               step == PENDING_STEP_CLEAR;
    // A cash document of unknown fate: no other document, and its state file is
    // not deleted.
    case PENDING_CASH: return step == PENDING_STEP_ZREPORT || step == PENDING_STEP_CLEAR;
    // A kept refund: the sale does not stand, so no package says it does, and
    // nothing removes its order before its return is registered.
    case PENDING_REFUND:
        return step == PENDING_STEP_ZREPORT || step == PENDING_STEP_UPLOAD || step == PENDING_STEP_RELOAD ||
               step == PENDING_STEP_CLEAR || (step == PENDING_STEP_DROP_ORDER && mine);
    // A QR payment not settled lives in the data folder: only a deletion of its
    // files could lose it.
    case PENDING_QR: return step == PENDING_STEP_CLEAR;
    default: return false;
    }
}

bool Pending_Find(PendingStep step, const char* order, PendingRecord* found) {
    PendingRecord records[32];
    int n = Pending_List(records, 32);
    for (int i = 0; i < n; i++) {
        if (!Pending_Holds(step, order, records[i])) continue;
        if (found) *found = records[i];
        return true;
    }
    return false;
}

int Pending_Ask(gxUI* ui, PendingStep step, const char* order) {
    PendingRecord records[32];
    int n = Pending_List(records, 32);
    for (int i = 0; i < n; i++) {
        const PendingRecord& r = records[i];
        if (!Pending_Holds(step, order, r)) continue;
        // Settled first where the controller tells the fate now.
        if (r.kind == PENDING_SHIFT_CLOSE && (step == PENDING_STEP_ZREPORT || step == PENDING_STEP_UPLOAD) &&
            SettleShiftClose(ui, step) == 0)
            continue;
        if (r.kind == PENDING_CASH && step == PENDING_STEP_ZREPORT && CashBox_SettlePending(ui) == 0) continue;
        Refuse(ui, step, r);
        return -1;
    }
    if (step == PENDING_STEP_RELOAD) {
        char name[200];
        if (UnsentOrder(name, sizeof name)) {
            Sys_LogLine("order %s holds fiscal data not uploaded: it holds back %s", name, Pending_StepName(step));
            char text[600];
            Str_Format(text, sizeof text, "%s:\nЗНД %s ОБРАБОТАН,\nОТЧЕТ НЕ ВЫГРУЖЕН\n\nВЫГРУЗИТЕ ОТЧЕТ", StepText(step),
                       name);
            Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
            return -1;
        }
    }
    return 0;
}

bool Pending_IsRecordFile(const char* name) {
    if (!name) return false;
    if (!strcmp(name, kReceipt) || !strcmp(name, kShiftClose) || EndsWith(name, kRefund)) return true;
    return EndsWith(name, kOrderCopy) && strcmp(name, kRegistryDownload) != 0;
}
