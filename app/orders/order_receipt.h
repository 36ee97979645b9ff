// The order's side of the receipt road: the request the order screens hand the
// receipt, and the one place where the order is written for it.
#pragma once

#include <mxml.h>

#include "receipt_request.h"

// The request for the open order (open_order.h): its name and copies as the
// order screens keep them since it was opened, the registry, and the order side
// below.
ReceiptRequest Order_ReceiptRequest(mxml_node_t* order, mxml_node_t* source, ReceiptKind kind);
// The order side the receipt road calls while it runs.
const ReceiptOrderSide* Order_ReceiptSide();

// A partial return from the request's order, the sold cheque and the draft
// (the request's source): Closed (registered), NotClosed or CloseUnknown (the
// return receipt failed or waits for the start-up recovery: the draft's picks
// are as before), Refused (nothing done: no line picked, or the agent declined).
ReceiptEnd Receipt_RunReturn(gxUI* ui, ReceiptRequest request, mxml_node_t* sold, mxml_node_t* draft);
// What follows every registered receipt of an order, sale or return: the waiting
// count on the status line, the upload marked pending, the waiting documents sent
// to the OFD and, with shift/settings uploadwaitdialog and when the caller
// waits at all, the wait for the upload.
void Receipt_AfterRegistered(gxUI* ui, bool uploadWait = true);

// The road for the open order's request of the kind: 0 registered and paid (or
// a non-fiscal order printed), -1 otherwise.
int Receipt_Make(gxUI* ui, mxml_node_t* order, mxml_node_t* source, ReceiptKind kind = RECEIPT_SALE);
// 1 return registered, 0 the return receipt failed, -1 nothing done.
int Receipt_MakeReturn(gxUI* ui, mxml_node_t* order, mxml_node_t* sold, mxml_node_t* draft);
