// The receipt copy printout (a non-fiscal document of one cheque of an order)
// and the lookup of a matching item.
#pragma once

#include <mxml.h>

#include "print_buffer.h"
#include "receipt_record.h"

class gxUI;

// "/data/tmp/nofiscal": the copy text in CP866, deleted after every copy.
#define RECEIPT_COPY_FILE "/data/tmp/nofiscal"

// 0 after the copy was written (and printed unless the record's print mode is 2),
// -1 on a failure. With a record the cheque is stamped with the copy's data.
int Receipt_PrintCopy(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque);
int Receipt_CopyGoodsLine(gxUI* ui, PrintBuf* buf, mxml_node_t* item, int fd, int position);
int Receipt_CopyServiceLine(gxUI* ui, PrintBuf* buf, mxml_node_t* item, int fd, int position);
int Receipt_CopyBonusLine(gxUI* ui, PrintBuf* buf, mxml_node_t* payment, int fd);
int Receipt_CopyPaymentLine(gxUI* ui, PrintBuf* buf, mxml_node_t* payment, int fd);
// The first item of the element's goods (kind 0) or services (other kinds) that
// matches the given item, or null.
mxml_node_t* Receipt_FindItem(mxml_node_t* element, mxml_node_t* item, int kind);
