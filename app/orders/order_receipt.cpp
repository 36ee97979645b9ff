// The order's side of the receipt road. The road asks for the order to be
// written at the moments it alone knows: the copy just before the close (the
// start-up recovery completes it when the answer is lost), the order in its new
// state once the receipt is registered, and the copy removed once that is done.
// The state a receipt gives the order is decided here, from the request.
#include "order_receipt.h"

#include "open_order.h"
#include "order_file.h"
#include "status_line.h"
#include "xml_helpers.h"
#include "order_registry.h"
#include "orders.h"

#include "decimal.h"
#include "dialogs.h"
#include "message_box.h"
#include "order_views.h"
#include "ofd.h"
#include "ofd_send.h"
#include "receipt_cheque.h"
#include "receipt_copy.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "text_helpers.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

bool HoldsLinesToCancel(gxUI* ui, mxml_node_t* source) { return OrderView_CheckCancelItems(ui, source) != nullptr; }

// The removal of the copy is tested first because it needs only the name: the start-up recovery
// asks for it with a null order. For the other moments the first match wins. RECEIPT_SALE is
// tested before partial, so partial matters only for other kinds; a registered RECEIPT_RETURN with
// partial set is saved as ORDER_SAVE_PARTREV, without it as ORDER_SAVE_RETURNED.
int Write(gxUI* ui, const ReceiptRequest& q, ReceiptOrderWrite what) {
    if (what == RECEIPT_WRITE_COPY_DONE) return Order_DeleteTemp(q.orderName);
    int mode = what == RECEIPT_WRITE_COPY ? ORDER_SAVE_TEMP
               : q.kind == RECEIPT_SALE   ? ORDER_SAVE_PAID
               : q.partial                ? ORDER_SAVE_PARTREV
                                          : ORDER_SAVE_RETURNED;
    return Order_SaveState(ui, q.order, q.orderName, mode);
}

const ReceiptOrderSide kSide = {HoldsLinesToCancel, Write, Order_MayOpenShift, Order_NoteShiftOpened};

} // namespace

// The start-up recovery comes in here too: it has no open order and builds its own request from
// the receipt's record.
const ReceiptOrderSide* Order_ReceiptSide() { return &kSide; }

// The request points into the open order (buyer) and at the static kSide, so it must be used while
// that order is still the opened one. partial is not set here; a partial return sets it in
// Receipt_RunReturn.
ReceiptRequest Order_ReceiptRequest(mxml_node_t* order, mxml_node_t* source, ReceiptKind kind) {
    OpenOrder& open = Order_Opened();
    ReceiptRequest q;
    q.order = order;
    q.source = source;
    q.orderName = open.name;
    q.kind = kind;
    q.copies = open.copies;
    q.registry = Order_GetRegistry();
    q.side = &kSide;
    q.buyer = &open.buyer;
    return q;
}

int Receipt_Make(gxUI* ui, mxml_node_t* order, mxml_node_t* source, ReceiptKind kind) {
    return Receipt_Run(ui, Order_ReceiptRequest(order, source, kind)).Registered() ? 0 : -1;
}

int Receipt_MakeReturn(gxUI* ui, mxml_node_t* order, mxml_node_t* sold, mxml_node_t* draft) {
    if (!ui || !order || !sold || !draft) return -1;
    ReceiptEnd end = Receipt_RunReturn(ui, Order_ReceiptRequest(order, draft, RECEIPT_RETURN), sold, draft);
    // NotClosed and CloseUnknown both come out as 0, so a caller that must tell them apart has to
    // call Receipt_RunReturn itself.
    return end == ReceiptEnd::Closed ? 1 : end == ReceiptEnd::Refused ? -1 : 0;
}

ReceiptEnd Receipt_RunReturn(gxUI* ui, ReceiptRequest q, mxml_node_t* sold, mxml_node_t* draft) {
    mxml_node_t* order = q.order;
    if (!ui || !order || !sold || !draft) return ReceiptEnd::Refused;
    char goods[RECEIPT_SUM_SIZE], total[RECEIPT_SUM_SIZE], topay[RECEIPT_SUM_SIZE];
    // Only the count and the three sums are wanted here, for the question to the agent. This
    // function's own changes to the draft and the sold cheque start after the answer, so a refusal
    // has nothing to undo.
    int count = Receipt_BuildCheque(ui, draft, nullptr, goods, total, topay);
    if (count <= 0) return ReceiptEnd::Refused;
    char text[256];
    Str_Format(text, sizeof text, "БУДЕТ ПРОВЕДЕН ВОЗВРАТ %u ПОЗИЦИЙ\n\nНА СУММУ: %s\n\nПРОДОЛЖИТЬ?", (unsigned)count,
               topay);
    if (Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL) != MB_RESULT_OK) return ReceiptEnd::Refused;
    mxmlElementSetAttr(draft, "total", total);
    mxmlElementSetAttr(draft, "totalgoods", goods);
    mxmlElementSetAttr(draft, "totalpay", topay);
    // An attribute the sold cheque lacks is skipped, and the draft keeps whatever it had under
    // that name.
    for (const char* n : {"doc", "num", "fd", "phone", "email", "address", "nofiscal"})
        if (const char* v = Xml_Attr(sold, n)) mxmlElementSetAttr(draft, n, v);
    mxml_node_t* pays = mxmlFindElement(sold, sold, "payments", nullptr, nullptr, MXML_DESCEND_FIRST);
    // Only the first tender line of the sale is taken, and it carries the whole return. With
    // tender lines of 500 and 200 and a return of 150, the draft gets one payment item with summa,
    // topay and amount all 150. A sale without a tender line adds no payments group.
    for (mxml_node_t* it = pays ? mxmlFindElement(pays, pays, "item", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
         it; it = mxmlFindElement(it, pays, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
        if (!PaymentLine(it).IsTender()) continue;
        mxml_node_t* group = mxmlNewElement(draft, "payments");
        mxml_node_t* copy = mxmlNewElement(group, "item");
        for (const char* n : {"type", "mode", "name", "comment", "rrn", "trx", "carddata", "cardauth"})
            if (const char* v = Xml_Attr(it, n)) mxmlElementSetAttr(copy, n, v);
        for (const char* n : {"summa", "topay", "amount"}) mxmlElementSetAttr(copy, n, topay);
        break;
    }
    // The sold lines' returned quantities as they were: a return that fails must
    // not leave them counted (the order is saved again later with them).
    struct Before {
        mxml_node_t* item;
        std::string value;
        bool had;
    };
    std::vector<Before> before;
    for (const char* g : {"goods", "services"}) {
        mxml_node_t* group = mxmlFindElement(draft, draft, g, nullptr, nullptr, MXML_DESCEND_FIRST);
        for (mxml_node_t* it = group ? mxmlFindElement(group, group, "item", nullptr, nullptr, MXML_DESCEND_FIRST)
                                     : nullptr;
             it; it = mxmlFindElement(it, group, "item", nullptr, nullptr, MXML_NO_DESCEND)) {
            // Inside this loop q is the line's quantity and hides the request of the same name.
            const char* q = OrderLine(it).Quantity();
            mxml_node_t* match = q ? Receipt_FindItem(sold, it, strcmp(g, "goods") == 0 ? 0 : 1) : nullptr;
            if (!match) continue;
            char sum[40];
            const char* was = OrderLine(match).RevQuantity();
            // The old value is copied into a string because setting the attribute below frees the
            // text that was points to. had keeps a missing attribute apart from an empty one.
            before.push_back({match, was ? was : "", was != nullptr});
            if (!was || Dec_Add(was, q, sum) < 0) Str_Copy(sum, q, sizeof sum);
            mxmlElementSetAttr(match, "revquantity", sum);
        }
    }
    // These three override whatever the caller's request held, so that Write saves the registered
    // order as partly returned. They come after the quantities are raised, so the road already
    // sees the new ones.
    q.source = draft;
    q.kind = RECEIPT_RETURN;
    q.partial = true;
    ReceiptOutcome outcome = Receipt_Run(ui, q);
    if (!outcome.Registered()) {
        // Undone from last to first, because two draft lines may match one sold line. With no
        // revquantity at first and lines of 1 and 2, the list holds "absent" and then "1"; going
        // backwards sets 1 and then deletes it, while going forwards would leave 1 behind.
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            if (it->had)
                mxmlElementSetAttr(it->item, "revquantity", it->value.c_str());
            else
                mxmlElementDeleteAttr(it->item, "revquantity");
        }
        // Refused by the road too, the return was begun here: the selection is
        // shown again.
        return outcome.end == ReceiptEnd::CloseUnknown ? outcome.end : ReceiptEnd::NotClosed;
    }
    Receipt_AfterRegistered(ui);
    return outcome.end;
}

void Receipt_AfterRegistered(gxUI* ui, bool uploadWait) {
    Status_ShowWaitCount(ui);
    Upload_MarkPending();
    Ofd_SendPending(ui);
    if (uploadWait && Settings_GetShiftSettings()->uploadwaitdialog) Upload_WaitSent(ui);
}
