// The receipt copy printout and the lookup of a sold item.
#pragma once

#include <mxml.h>

#include "receipt_record.h"

class gxUI;

int Receipt_PrintCopy(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque);
// The menu of an order's cheques; opens the view of the one chosen.
void Receipt_ChequeMenu(gxUI* ui, mxml_node_t* order, const char* title);
// The item of the sold cheque that matches a return draft's item, or null.
mxml_node_t* Receipt_FindItem(mxml_node_t* cheque, mxml_node_t* item);
