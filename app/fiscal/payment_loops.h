// The payment stage of an open receipt: the sale's payment loop and the return's
// refunds. Both end with the receipt closed (0) or fail (-1) leaving the
// document to the caller's cancel.
#pragma once

#include <mxml.h>

#include "receipt_record.h"

class gxUI;

int Receipt_SalePayments(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque);
int Receipt_ReturnPayments(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque,
                           mxml_node_t* source);
