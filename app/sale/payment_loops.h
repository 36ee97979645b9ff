// The payment stage of an open receipt: the sale's payment loop and the return's
// refunds. Both end with the receipt closed or fail leaving the document to the
// caller's cancel; the card and QR payments a failed stage made
// are given back first, unless the controller may hold the receipt.
#pragma once

#include <mxml.h>

#include "receipt_record.h"
#include "receipt_request.h"

class gxUI;
class gxForm;

// The payment stages: Closed (paid, the receipt closed), NotClosed (the stage
// failed and gave its payments back) or CloseUnknown (the close went out and the
// controller could not say whether it registered the receipt: everything is
// left to the start-up recovery, no cancel). The order, its name, its side and
// (for a return) the sold cheque come with the request; the order is written
// through its side before and after the close.
ReceiptEnd Receipt_SalePayments(gxUI* ui, ReceiptState* receipt, const ReceiptRequest& request, mxml_node_t* cheque);
ReceiptEnd Receipt_ReturnPayments(gxUI* ui, ReceiptState* receipt, const ReceiptRequest& request, mxml_node_t* cheque);

// The payment dialog of a sale (not yet shown): the receipt's kind, total and
// remainder over the payment kinds the user may take, each with its digit; null
// when the template cannot be built.
gxForm* Receipt_PayKindForm(gxUI* ui, ReceiptState* receipt);

// The amount of a card line (kopecks typed, never above the line's topay): 0 set,
// -1 cancelled or the template is unusable.
int Receipt_CardSumDialog(gxUI* ui, ReceiptPayment* line);
// The same with a header; `more` lets the amount exceed the sum due (cash with change).
int Receipt_SumDialog(gxUI* ui, const char* title, ReceiptPayment* line, int more);
// A card payment (operation 0) or refund (2) of the line through the receipt's
// tender (receipt_tender.h), or its cancellation; 0 done, -1 failed.
int Receipt_CardPayment(gxUI* ui, ReceiptPayment* line, int operation, int cancel, mxml_node_t* order);
// The same through the tender's QR-payment provider named by the line's comment
// (the provider that ran is written back there): 0 done.
int Receipt_OnlinePayment(gxUI* ui, ReceiptPayment* line, int operation, int cancel);
// "<serial>_<shift>_<document>" of the current record, in a static buffer.
const char* Receipt_OnlinePayId();
void Receipt_ShowChange(gxUI* ui, const char* topay, const char* due, const char* amount, const char* change);
