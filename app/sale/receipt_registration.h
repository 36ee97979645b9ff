// Registration of an open receipt's lines in the controller: the client lines,
// the goods and service items with their comment, commission and tax lines,
// the bonus comments, the prepayment tenders, and a payment saved into the
// cheque branch.
#pragma once

#include <mxml.h>

#include "receipt_record.h"

class gxUI;

int Receipt_RegisterClientLines(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* source);
int Receipt_RegisterItems(gxUI* ui, ReceiptState* receipt, mxml_node_t* order, mxml_node_t* cheque);
int Receipt_RegisterGood(gxUI* ui, mxml_node_t* item, ReceiptState* receipt, int position);
int Receipt_RegisterService(gxUI* ui, mxml_node_t* item, ReceiptState* receipt, int position);
int Receipt_PrintBonusComment(gxUI* ui, mxml_node_t* payment, int position);
// 1 tendered, 0 not applicable, -1 failed.
int Receipt_TenderPrepayment(gxUI* ui, ReceiptState* receipt, mxml_node_t* payment, int position);
// 1 saved, -1 after the message.
int Receipt_SavePayment(gxUI* ui, ReceiptState* receipt, const ReceiptPayment* line, const char* nameCp1251,
                        mxml_node_t* payments);
