// The order's side of the receipt road: the request the order screens hand the
// receipt, and the one place where the order is written for it.
#pragma once

#include <mxml.h>

#include "receipt_request.h"

// The request for the open order: its name and copies as the order screens
// keep them since it was opened, the registry, and the order side below.
ReceiptRequest Order_ReceiptRequest(mxml_node_t* order, mxml_node_t* source, ReceiptKind kind);
// The order side the receipt road calls while it runs.
const ReceiptOrderSide* Order_ReceiptSide();
