/*
 * Loads order files into XML trees, works out from an order's attributes the bit flags that the
 * icon, the done test and the processed test rely on, and writes changed orders back. A save lends
 * the caller's element to a new document, sets the attributes of the requested mode, writes the
 * file and returns the element to its tree. Loading, writing and Order_DeleteFile hold the shared
 * store lock, while message boxes are shown after it is released. The item helpers work on the
 * tree in memory, so their changes reach the disk only with a later save.
 */
#include "order_file.h"

#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "order_views.h"
#include "receipt_record.h"
#include "settings.h"
#include "users.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "pending_records.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {


// An absent attribute arrives as null and equals no text; in Number below it counts as 0.
bool Is(const char* value, const char* text) { return value && !strcmp(value, text); }

int Number(const char* v) { return v ? atoi(v) : 0; }

// A quantity is withdrawn only when its value is zero: "0.500" of a weighed
// age-restricted item is a sale and must still be asked about.
bool IsZeroQuantity(const char* text) {
    // One leading minus is skipped, so "-0.00" is zero too. An empty text has no character to
    // refuse and also counts as zero.
    if (*text == '-') text++;
    for (; *text; text++) {
        if (*text != '0' && *text != '.') return false;
    }
    return true;
}

// Without an edited quantity the item is still for sale at its original one, so it is not
// withdrawn.
bool Withdrawn(OrderLine item) {
    const char* q = item.EditQuantity();
    return q && IsZeroQuantity(q);
}

bool AgeRestricted(OrderLine item) {
    const char* age = item.Age();
    return age && Xml_ParseNumber(age) > 0;
}

// The number of the shift an order is cancelled in: the one after the last
// closed (a receipt's shift number, 16 bits).
unsigned CancelShift() { return (uint16_t)(Receipt_GetLastShiftNumber() + 1); }

// A null ui keeps the failure silent, which lets Order_IsDone and Order_IsProcessed probe a file
// without a message. The format must take exactly one string.
void ShowError(gxUI* ui, const char* format, const char* name) {
    if (!ui) return;
    char text[512];
    Str_Format(text, sizeof text, format, name);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

} // namespace

// A sale counts from its first cheque, a return order only from its second: with ORDER_REVERSE
// set, one cheque gives false and two give true. The type of the cheques is not looked at.
bool OrderStore_HoldsOwnCheque(mxml_node_t* order, int flags) {
    int need = (flags & ORDER_REVERSE) ? 2 : 1;
    int count = 0;
    for (mxml_node_t* c = Xml_FirstChild(order, "cheque"); c; c = Xml_NextSibling(c, "cheque")) {
        if (++count >= need) return true;
    }
    return false;
}

mxml_node_t* Order_LoadFile(gxUI* ui, const char* name) {
    // Starts as "not found", so a name that gives no path is reported like a missing file; the
    // value 2 selects the message about a damaged structure.
    int failure = 1;
    mxml_node_t* doc = nullptr;
    {
        // The inner block frees the lock before the message below, so a waiting dialog does not
        // hold up other users of the store.
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        char path[1280];
        if (OrderStore_Path(path, sizeof path, name, nullptr) == 0) doc = OrderStore_Load(path, &failure);
    }
    if (!doc) {
        ShowError(ui, failure == 2 ? "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\n%s" : "НЕ НАЙДЕН ФАЙЛ ЗНД!\n%s",
                  OrderStore_BaseName(name));
    }
    return doc;
}

int Order_StateFlags(mxml_node_t* order) {
    if (!order) return 0;
    int flags = 0;
    OrderDoc doc(order);
    // The direction decides which final state counts: "paid" finishes only a sale and "reversed"
    // only a return order, while "partrev" finishes either. A paid sale gives 2, or 10 when it is
    // also non-fiscal.
    bool reverse = doc.IsReturn();
    if (reverse) flags |= ORDER_REVERSE;
    if (Kfn_IsEmulated() || doc.NoFiscalNumber() == 1) flags |= ORDER_NOFISCAL;
    const char* state = doc.State();
    if (Is(state, "cancel")) flags |= ORDER_CANCELLED;
    else if (Is(state, "partrev")) flags |= ORDER_DONE | ORDER_PARTREV;
    else if (Is(state, "paid") && !reverse) flags |= ORDER_DONE;
    else if (Is(state, "reversed") && reverse) flags |= ORDER_DONE;
    const char* kmwarn = doc.KmWarn();
    // The warning is set only when no other bit is, so 32 stands alone and a return, finished,
    // cancelled or non-fiscal order does not show it.
    if (flags == 0 && kmwarn && kmwarn[0] && atoi(kmwarn) != 0) flags = ORDER_KMWARN;
    return flags;
}

int Order_LoadStateFlags(gxUI* ui, const char* name) {
    mxml_node_t* doc = Order_LoadFile(ui, name);
    if (!doc) return -1;
    mxml_node_t* order = Xml_FindPath(doc, "order");
    // The flags are read before the document is freed, because the order element goes with it.
    int flags = order ? Order_StateFlags(order) : -1;
    mxmlDelete(doc);
    if (!order) ShowError(ui, "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n%s", name);
    return flags;
}

const char* Order_StateIcon(int flags) {
    // The cases are sums of the state bits: 26 is done 2, non-fiscal 8 and partly returned 16.
    // Combinations not listed, such as 19, and the -1 of a file that could not be loaded get no
    // icon.
    switch (flags) {
    case 0: return "/data/app/MAINAPP/res/order_sale.b16";
    case 1: return "/data/app/MAINAPP/res/order_rev.b16";
    case 2: case 10: case 18: case 26: return "/data/app/MAINAPP/res/order_sale_paid.b16";
    case 3: case 11: return "/data/app/MAINAPP/res/order_rev_reversed.b16";
    case 4: case 12: return "/data/app/MAINAPP/res/order_sale_cancel.b16";
    case 5: case 13: return "/data/app/MAINAPP/res/order_rev_cancel.b16";
    case 8: return "/data/app/MAINAPP/res/order_sale_nofiscal.b16";
    case 9: return "/data/app/MAINAPP/res/order_rev_nofiscal.b16";
    case 32: return "/data/app/MAINAPP/res/order_salem_warn.b16";
    default: return "";
    }
}

// Returning early, because of a waiting receipt or for lack of a document, leaves the element and
// its attributes untouched. A failed write comes later, when the new attributes are already set.
int Order_SaveState(gxUI* ui, mxml_node_t* order, const char* orderName, int mode) {
    if (!order || !orderName) return -1;
    const char* base = OrderStore_BaseName(orderName);
    // A state of the operator's is never written over an order whose receipt
    // waits for its check: the save would drop the copy that holds its cheque,
    // and the order would stand payable beside a receipt the storage may hold.
    if ((mode == ORDER_SAVE || mode == ORDER_SAVE_CANCEL || mode == ORDER_SAVE_RESTORE) &&
        Pending_Ask(ui, PENDING_STEP_SAVE_ORDER, base) != 0)
        return -1;
    mxml_node_t* doc = mxmlNewXML("1.0");
    if (!doc) {
        ShowError(ui, "ОШИБКА КОМПОНОВКИ ДАННЫХ ОТЧЕТА!\n%s.xml", base);
        return -1;
    }
    // The element is moved, not copied, so the file holds this order alone; its parent is
    // remembered to put it back after the write.
    mxml_node_t* parent = mxmlGetParent(order);
    mxmlRemove(order);
    mxmlAdd(doc, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, order);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    switch (mode) {
    case ORDER_SAVE_CANCEL: {
        mxmlElementSetAttr(order, "state", "cancel");
        mxmlElementSetAttr(order, "cancel_date", Sys_DateText(&local));
        mxmlElementSetAttr(order, "cancel_time", Sys_TimeText(&local));
        Xml_SetAttrUtf8(order, "cancel_operator", User_GetLogin());
        // If the last closed shift was 41, the order is marked as cancelled in shift 42.
        mxmlElementSetAttrf(order, "cancel_shift", "%u", CancelShift());
        break;
    }
    case ORDER_SAVE_RESTORE:
        // "order" is none of the states Order_StateFlags tests for, so the order counts as open
        // again.
        mxmlElementSetAttr(order, "state", "order");
        mxmlElementSetAttr(order, "restore_date", Sys_DateText(&local));
        mxmlElementSetAttr(order, "restore_time", Sys_TimeText(&local));
        mxmlElementDeleteAttr(order, "cancel_operator");
        mxmlElementDeleteAttr(order, "cancel_shift");
        mxmlElementDeleteAttr(order, "cancelreason");
        break;
    case ORDER_SAVE_PAID: mxmlElementSetAttr(order, "state", "paid"); break;
    case ORDER_SAVE_RETURNED:
        // A returned sale goes back to "order" and so is no longer done, while a return order
        // becomes "reversed", which is its done state.
        mxmlElementSetAttr(order, "state", OrderDoc(order).IsReturn() ? "reversed" : "order");
        break;
    case ORDER_SAVE_PARTREV: mxmlElementSetAttr(order, "state", "partrev"); break;
    // A plain save and the temporary copy keep the state the order already has.
    default: break;
    }

    int rc = -1;
    {
        std::lock_guard<std::mutex> lock(OrderStore_Lock());
        char path[1280];
        // A path that cannot be built leaves rc at -1 and is reported like a failed write.
        if (OrderStore_Path(path, sizeof path, orderName, mode == ORDER_SAVE_TEMP ? ".tmp" : ".xml") == 0)
            rc = OrderStore_Write(doc, path);
    }
    if (rc != 0) ShowError(ui, "ОШИБКА СОХРАНЕНИЯ ДАННЫХ ОТЧЕТА!\n%s.xml", base);

    // The element must leave the document before mxmlDelete, which would free it with the rest. It
    // returns as the last child of its old parent, so its place among siblings can change; without
    // a parent it stays detached and still belongs to the caller.
    mxmlRemove(order);
    if (parent) mxmlAdd(parent, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, order);
    mxmlDelete(doc);
    // The temporary copy holds a closed receipt until its order is stored: it goes
    // only once the order file is written.
    if (rc == 0 && mode != ORDER_SAVE_TEMP) Order_DeleteTemp(orderName);
    return rc;
}

// The name is used with the extension it carries, unlike Order_DeleteTemp, which adds ".tmp"
// itself. A file that does not exist also gives -1.
int Order_DeleteFile(const char* name) {
    std::lock_guard<std::mutex> lock(OrderStore_Lock());
    char path[1280];
    if (OrderStore_Path(path, sizeof path, name, nullptr) != 0) return -1;
    return OsUnlink(path) == 0 ? 0 : -1;
}

// Order_SaveState ignores the result, since usually there may be no temporary copy to delete.
int Order_DeleteTemp(const char* orderName) {
    char path[1280];
    if (OrderStore_Path(path, sizeof path, orderName, ".tmp") != 0) return -1;
    return OsUnlink(path) == 0 ? 0 : -1;
}

int Order_IsDone(const char* name) {
    mxml_node_t* doc = Order_LoadFile(nullptr, name);
    if (!doc) return -1;
    mxml_node_t* order = Xml_FindPath(doc, "order");
    // A file without an order element counts as not done here, whereas Order_LoadStateFlags
    // answers -1 for it.
    int done = order && (Order_StateFlags(order) & ORDER_DONE) ? 1 : 0;
    mxmlDelete(doc);
    return done;
}

int Order_IsProcessed(const char* name) {
    mxml_node_t* doc = Order_LoadFile(nullptr, name);
    if (!doc) return -1;
    mxml_node_t* order = Xml_FindPath(doc, "order");
    int processed = 0;
    if (order) {
        int flags = Order_StateFlags(order);
        // The cheque test catches an order whose state still reads as open although a cheque was
        // already added to it.
        processed = (flags & (ORDER_DONE | ORDER_CANCELLED)) || OrderStore_HoldsOwnCheque(order, flags) ? 1 : 0;
    }
    mxmlDelete(doc);
    return processed;
}

mxml_node_t* Order_FindCheque(mxml_node_t* order, const char* type) {
    if (!type) return nullptr;
    mxml_node_t* found = nullptr;
    for (mxml_node_t* c = Xml_FirstChild(order, "cheque"); c; c = Xml_NextSibling(c, "cheque")) {
        // The search goes on after a match, so of several cheques of one type the last in the file
        // is returned.
        if (Is(OrderCheque(c).Type(), type)) found = c;
    }
    return found;
}

mxml_node_t* Order_FindCheque(mxml_node_t* order, ReceiptKind kind) {
    return Order_FindCheque(order, ReceiptKind_ChequeType(kind));
}

// Only groups directly under the element count, so items inside an order's cheques are left out,
// while withdrawn ones are included. Two goods and one service give 3.
int Order_CountItems(mxml_node_t* element) {
    if (!element) return -1;
    int count = 0;
    for (mxml_node_t* group = Xml_FirstChild(element, nullptr); group; group = Xml_NextSibling(group, nullptr)) {
        const char* name = mxmlGetElement(group);
        if (strcmp(name, "goods") != 0 && strcmp(name, "services") != 0) continue;
        for (mxml_node_t* item = Xml_FirstChild(group, "item"); item; item = Xml_NextSibling(item, "item")) count++;
    }
    return count;
}

int Order_ItemNoFiscal(mxml_node_t* item) { return Number(OrderLine(item).NoFiscal()) != 0 ? 1 : 0; }

int Order_ItemNoDownPrice(mxml_node_t* item) { return Number(OrderLine(item).NoDownPrice()) != 0 ? 1 : 0; }

int Order_ItemMarkKind(mxml_node_t* item) {
    if (!item) return 0;
    OrderLine line(item);
    const char* code = line.MarkCode();
    const char* hex = line.MarkCodeHex();
    // Any one of the three signs is enough: the mark attribute equal to 1, a code, or a code in
    // hex. The attribute for several marks matters only once one of them is present.
    bool marked = Xml_ParseNumber(line.Mark()) == 1 || (code && code[0]) || (hex && hex[0]);
    if (!marked) return 0;
    return Xml_ParseNumber(line.MarkCodeMul()) == 1 ? 2 : 1;
}

unsigned Order_ItemAge(mxml_node_t* item) { return Xml_ParseNumber(OrderLine(item).Age()); }

// Services are not looked at. After Order_WithdrawAgeItems the count is 0, because the "0" it
// writes makes Withdrawn true.
int Order_CountAgeItems(mxml_node_t* order) {
    int count = 0;
    for (mxml_node_t* goods = Xml_FirstChild(order, "goods"); goods; goods = Xml_NextSibling(goods, "goods")) {
        for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item; item = Xml_NextSibling(item, "item")) {
            if (AgeRestricted(OrderLine(item)) && !Withdrawn(OrderLine(item))) count++;
        }
    }
    return count;
}

int Order_WithdrawAgeItems(mxml_node_t* order) {
    if (!order) return 0;
    const char* reason = Settings_GetValue("shift/orderparams/cancelreasons", "underage");
    int count = 0;
    for (mxml_node_t* goods = Xml_FirstChild(order, "goods"); goods; goods = Xml_NextSibling(goods, "goods")) {
        for (mxml_node_t* item = Xml_FirstChild(goods, "item"); item; item = Xml_NextSibling(item, "item")) {
            // Items already withdrawn are skipped, so they keep the reason they have and are not
            // counted again.
            if (!AgeRestricted(OrderLine(item)) || Withdrawn(OrderLine(item))) continue;
            mxmlElementSetAttr(item, "editquantity", "0");
            // With no reason in the settings the item is still withdrawn, and a reason it already
            // had stays.
            if (reason) mxmlElementSetAttr(item, "reason", reason);
            count++;
        }
    }
    return count;
}
