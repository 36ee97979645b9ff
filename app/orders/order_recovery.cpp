// The orders' half of the start-up recovery. The receipt road settles its
// record against the fiscal storage and the bank (Receipt_SettleRecord); what it
// came to is put into the order here: a receipt the storage holds completes the
// order from its .tmp copy, and the registry keeps no entry of a file that is
// gone.
#include "order_recovery.h"

#include "exchange.h"
#include "order_file.h"
#include "status_line.h"
#include "order_receipt.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "orders.h"

#include "barscan.h"
#include "dialogs.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "order_views.h"
#include "pay_tables.h"
#include "receipt_record.h"
#include "receipt_recovery.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mxml.h>

namespace {

void SetNumber(mxml_node_t* e, const char* name, unsigned v) {
    char text[16];
    Str_Format(text, sizeof text, "%u", v);
    mxmlElementSetAttr(e, name, text);
}

void WorkFile(char* out, size_t size, const char* name) {
    Str_Format(out, size, "%s/%s", Order_WorkState()->workDir, name);
}

} // namespace

// The Z report's numbers go in from its own document (the number tmp.close
// expects), else from the last one when that is a shift close: a completion left
// pending may be finished after other documents were made.
int Order_FinishShiftClose(gxUI* ui) {
    char path[1100];
    WorkFile(path, sizeof path, "tmp.close");
    struct stat st;
    if (OsStat(path, &st) != 0) return 0;
    mxml_node_t* doc = Xml_LoadFile(path);
    mxml_node_t* files = doc ? mxmlFindElement(doc, doc, "orderfiles", nullptr, nullptr, MXML_DESCEND) : nullptr;
    if (!files || Common_ShiftIsOpen()) {
        // Nothing to write, or no Z report ran (the shift is open).
        Sys_LogLine("Receipt_Recover: tmp.close %s, removed", files ? "of a shift still open" : "without a registry");
        mxmlDelete(doc);
        OsUnlink(path);
        return 0;
    }
    const char* expected = mxmlElementGetAttr(files, "fd");
    unsigned want = expected ? (unsigned)strtoul(expected, nullptr, 10) : 0;
    ReceiptFnDoc d;
    bool found = want && Receipt_ReadFnDocument(want, &d) == 0 && d.type == 5;
    if (!found) found = Receipt_ReadFnDocument(0, &d) == 0 && d.type == 5;
    if (found) {
        mxmlElementSetAttr(files, "fdt", d.when);
        SetNumber(files, "fd", d.number);
        SetNumber(files, "fp", d.fp);
    }
    int rc = Order_SaveRegistry(doc);
    mxmlDelete(doc);
    if (rc != 0) {
        // The close stays pending: no new shift opens on this registry meanwhile.
        Sys_LogLine("Receipt_Recover: registry not written from tmp.close, kept");
        Kfn_MessageBox(ui, "ОШИБКА",
                       "НЕТ МЕСТА ДЛЯ РЕЕСТРА ЗНД!\nЗАКРЫТИЕ СМЕНЫ НЕ ЗАПИСАНО.\n\nОСВОБОДИТЕ МЕСТО",
                       MB_OK | MB_ALARM);
        return -1;
    }
    Sys_LogLine("Receipt_Recover: registry completed from tmp.close (Z report %u)", found ? d.number : 0u);
    OsUnlink(path);
    return 1;
}

namespace {

// The order of the interrupted receipt for the order side, which writes it as
// the road would have: paid, returned or partly returned, as the record says.
int WriteOrder(const RecoveredReceipt& r, mxml_node_t* order, ReceiptOrderWrite what) {
    ReceiptRequest q;
    q.order = order;
    q.source = order;
    q.orderName = r.orderFile;
    q.kind = r.kind;
    q.partial = r.partial;
    return Order_ReceiptSide()->Write(nullptr, q, what);
}

// The fiscal data of the receipt into the order's .tmp copy, saved as the order.
// False only when the copy is there and the order could not be written: the
// copy and the record then stay for the next start.
// The order file itself when the copy is gone: a cheque of the document is added
// to it (unless it holds that document already), so that the order never stands
// payable beside a receipt the storage holds. Null when there is no order file.
mxml_node_t* OrderFileWithDocument(gxUI* ui, const RecoveredReceipt& r, const ReceiptFnDoc& d, bool* already) {
    char name[sizeof r.orderFile + 8];
    Str_Format(name, sizeof name, "%s.xml", r.orderFile);
    mxml_node_t* doc = Order_LoadFile(nullptr, name);
    mxml_node_t* order = doc ? mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND) : nullptr;
    char text[600];
    if (!order) {
        mxmlDelete(doc);
        Sys_LogLine("Receipt_Recover: no copy of order %s to put document %u into", r.orderFile, d.number);
        Str_Format(text, sizeof text, "ЧЕК %s ЗАРЕГИСТРИРОВАН В ФН (ФД %u),\nФАЙЛ ЗНД НЕ НАЙДЕН\n\nСООБЩИТЕ В ОФИС",
                   r.orderFile, d.number);
        Kfn_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return nullptr;
    }
    char number[16];
    Str_Format(number, sizeof number, "%u", d.number);
    *already = false;
    for (mxml_node_t* c = mxmlFindElement(order, order, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST); c;
         c = mxmlFindElement(c, order, "cheque", nullptr, nullptr, MXML_NO_DESCEND)) {
        const char* fd = mxmlElementGetAttr(c, "fd");
        if (fd && !strcmp(fd, number)) *already = true;
    }
    if (*already) return doc;
    // The receipt's own cheque when the file still ends with it (not yet
    // registered: no document number), else one for the document alone.
    mxml_node_t* last = nullptr;
    for (mxml_node_t* c = mxmlGetFirstChild(order); c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT) last = c;
    const char* lastName = last ? mxmlGetElement(last) : nullptr;
    if (!lastName || strcmp(lastName, "cheque") != 0 || mxmlElementGetAttr(last, "fd")) {
        mxml_node_t* cheque = mxmlNewElement(order, "cheque");
        mxmlElementSetAttr(cheque, "type", ReceiptKind_ChequeType(r.kind));
    }
    Sys_LogLine("Receipt_Recover: the copy of order %s is gone: document %u goes into its file", r.orderFile, d.number);
    Str_Format(text, sizeof text, "ЧЕК %s ЗАРЕГИСТРИРОВАН В ФН (ФД %u).\nКОПИЯ ЧЕКА НЕ НАЙДЕНА:\nЗНД ЗАПИСАН ПО ДАННЫМ ФН",
               r.orderFile, d.number);
    Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
    return doc;
}

bool CompleteOrder(gxUI* ui, const RecoveredReceipt& r, const ReceiptFnDoc& d) {
    if (!r.plainName) {
        Sys_LogLine("Receipt_Recover: order name refused, fiscal data of document %u not written", d.number);
        return true;
    }
    char name[sizeof r.orderFile + 8];
    Str_Format(name, sizeof name, "%s.tmp", r.orderFile);
    mxml_node_t* doc = Order_LoadFile(nullptr, name);
    if (!doc) {
        bool already = false;
        doc = OrderFileWithDocument(ui, r, d, &already);
        if (!doc || already) {
            mxmlDelete(doc);
            return true;
        }
    }
    bool written = true;
    mxml_node_t* order = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    mxml_node_t* cheque = nullptr;
    for (mxml_node_t* c = order ? mxmlGetFirstChild(order) : nullptr; c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_ELEMENT) cheque = c;
    if (cheque) {
        mxmlElementSetAttr(cheque, "fdt", d.when);
        SetNumber(cheque, "fd", d.number);
        SetNumber(cheque, "fp", d.fp);
        const char* fn = Kfn_GetFnNumber();
        mxmlElementSetAttr(cheque, "fn", fn ? fn : "");
        written = WriteOrder(r, order, RECEIPT_WRITE_REGISTERED) == 0;
    }
    mxmlDelete(doc);
    return written;
}

// No registry entry may name an order file that is not there. A free cheque is
// listed as it is made, before its file exists: a cheque broken off before it
// was saved (the program killed in its payment, or its .tmp copy removed above
// for a receipt that never reached the fiscal storage) leaves an entry of its
// own, which goes, as does the entry of the interrupted receipt's order (named,
// of either kind) when its file is gone. An entry whose order still has its
// .tmp copy (the items of a receipt the recovery could not settle) stays, and so
// does the entry of a receipt the fiscal storage holds (held): the back office
// must learn of that sale even when its order file could not be made.
bool EntryFileMissing(const char* name) {
    char path[1280];
    if (OrderStore_Path(path, sizeof path, name, "") != 0) return false;
    struct stat st;
    if (OsStat(path, &st) == 0) return false;
    char order[1280];
    Str_Copy(order, OrderStore_BaseName(name), sizeof order);
    size_t n = strlen(order);
    if (n > 4 && !strcmp(order + n - 4, ".xml")) order[n - 4] = 0;
    return OrderStore_Path(path, sizeof path, order, ".tmp") != 0 || OsStat(path, &st) != 0;
}

void DropEntriesWithoutFiles(gxUI* ui, const RecoveredReceipt& r, bool held) {
    char own[sizeof r.orderFile + 8] = "";
    if (r.plainName) Str_Format(own, sizeof own, "%s.xml", r.orderFile);
    mxml_node_t* registry = Order_LoadRegistry(nullptr);
    mxml_node_t* files = registry ? Xml_FindPath(registry, "orderfiles") : nullptr;
    int dropped = 0;
    for (const char* kind : {"userfile", "file"}) {
        for (mxml_node_t* e = Xml_FirstChild(files, kind); e;) {
            mxml_node_t* next = Xml_NextSibling(e, kind);
            const char* n = Xml_Attr(e, "name");
            bool mine = n && own[0] && !strcmp(OrderStore_BaseName(n), own);
            if (mine && held) {
                if (EntryFileMissing(n))
                    Sys_LogLine("Receipt_Recover: registry entry of %s kept without its file: its receipt is in the FN",
                                n);
            } else if (n && (mine || !strcmp(kind, "userfile")) && EntryFileMissing(n)) {
                Sys_LogLine("Receipt_Recover: registry entry of %s dropped, the file is gone", n);
                // The operator was working on that cheque: it is never dropped unsaid.
                char text[600];
                Str_Format(text, sizeof text, "ЧЕК %s НЕ ЗАРЕГИСТРИРОВАН В ФН\n\nЧЕК УДАЛЕН ИЗ СПИСКА",
                           OrderStore_BaseName(n));
                Kfn_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK);
                mxmlDelete(e);
                dropped++;
            }
            e = next;
        }
    }
    if (dropped && Order_SaveRegistry(registry) != 0) Sys_LogLine("Receipt_Recover: registry not written");
    mxmlDelete(registry);
}

} // namespace

void Receipt_Recover(gxUI* ui) {
    PayTypes_Reset();
    Settings_ResetShiftSettings();
    const ShiftSettings* s = Settings_GetShiftSettings();
    Settings_LoadShiftSettings(Settings_GetShiftSettings());
    if (s->usebarscan && BarScan_Detect()) BarScan_StartThread();

    Order_SetRegistry(nullptr);
    if (Order_InitWorkDir(nullptr) != 0) return;
    Order_FinishShiftClose(ui);
    Order_SettleCutLoad(ui);
    Status_ShowShiftState(ui);

    const char* path = Receipt_StateFile();
    if (!path[0]) return;
    char copy[1100];
    Str_Copy(copy, path, sizeof copy);
    RecoveredReceipt r = Receipt_SettleRecord(ui, copy);
    if (r.fate == RecoveredReceipt::REBOOT) return;
    bool held = r.fate == RecoveredReceipt::HELD;
    bool keep = false;
    // The return's QR refunds could not be kept: the record stays, so that they
    // are never forgotten.
    if (r.refundsNotKept) {
        keep = true;
        Kfn_MessageBox(ui, "ОШИБКА", "НЕТ МЕСТА ДЛЯ ДАННЫХ ВОЗВРАТА!\n\nОСВОБОДИТЕ МЕСТО И ПЕРЕЗАГРУЗИТЕ",
                       MB_OK | MB_ALARM);
    }
    // A registered return holds the refunds kept for its order.
    Receipt_ConsumeRecoveredRefunds(r);
    if (r.fate != RecoveredReceipt::NONE) {
        bool written = !held || CompleteOrder(ui, r, r.doc);
        Egais_SettlePending(ui, held ? 1 : 0);
        if (!written) {
            // The next start tries again with the same record and copy; no new
            // receipt is opened meanwhile (the record is still pending).
            keep = true;
            Kfn_MessageBox(ui, "ОШИБКА", "НЕТ МЕСТА ДЛЯ ФАЙЛА ЗНД!\n\nОСВОБОДИТЕ МЕСТО И ПЕРЕЗАГРУЗИТЕ",
                           MB_OK | MB_ALARM);
        } else if (r.plainName) {
            WriteOrder(r, nullptr, RECEIPT_WRITE_COPY_DONE);
        }
    }
    if (!keep) OsUnlink(copy);
    // The copies come once the record is gone: a stop among them costs copies,
    // never a receipt printed more often than the settings say.
    if (held && !keep) Receipt_PrintRecoveredCopies(ui, r);
    DropEntriesWithoutFiles(ui, r, held);
    Receipt_TellKeptRefunds(ui);
    Status_ShowShiftState(ui);
}
