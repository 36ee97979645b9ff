// The order's side of the receipt road. The road asks for the order to be
// written at the moments it alone knows: the copy just before the close (the
// start-up recovery completes it when the answer is lost), the order in its new
// state once the receipt is registered, and the copy removed once that is done.
// The state a receipt gives the order is decided here, from the request.
#include "order_receipt.h"

#include "order_file.h"
#include "order_registry.h"
#include "orders.h"

#include "receipt_record.h"

namespace {

bool HoldsLinesToCancel(gxUI* ui, mxml_node_t* source) { return OrderView_CheckCancelItems(ui, source) != nullptr; }

int Write(gxUI* ui, const ReceiptRequest& q, ReceiptOrderWrite what) {
    if (what == RECEIPT_WRITE_COPY_DONE) return Order_DeleteTemp(q.orderName);
    int mode = what == RECEIPT_WRITE_COPY ? ORDER_SAVE_TEMP
               : q.kind == RECEIPT_SALE   ? ORDER_SAVE_PAID
               : q.partial                ? ORDER_SAVE_PARTREV
                                          : ORDER_SAVE_RETURNED;
    return Order_SaveState(ui, q.order, q.orderName, mode);
}

const ReceiptOrderSide kSide = {HoldsLinesToCancel, Write};

} // namespace

const ReceiptOrderSide* Order_ReceiptSide() { return &kSide; }

ReceiptRequest Order_ReceiptRequest(mxml_node_t* order, mxml_node_t* source, ReceiptKind kind) {
    const ReceiptState* r = Receipt_Current();
    ReceiptRequest q;
    q.order = order;
    q.source = source;
    q.orderName = r->orderFile;
    q.kind = kind;
    q.copies = r->numcopy;
    q.registry = Order_GetRegistry();
    q.side = &kSide;
    return q;
}
