// The cheque branch of an order: the goods and services to register with their
// prices lowered by the order's bonuses, the order's prepayments and the totals
// as two-decimal texts. Built before the receipt opens; the registration and the
// payment stage complete it inside the order file.
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;

enum { RECEIPT_SUM_SIZE = 16 };

// Builds the branch of `source` (an order, a sold cheque or a return draft)
// into `cheque`, or only the totals when `cheque` is null. Each out text holds
// RECEIPT_SUM_SIZE bytes. Returns the count of goods and service items read, or
// -1 after an error message.
int Receipt_BuildCheque(gxUI* ui, mxml_node_t* source, mxml_node_t* cheque, char* goodsTotal, char* total,
                        char* topay);
// Asks the fiscal storage to print the cheque's document: 1 sent, 0 the cheque
// has no fd or fn or belongs to another fiscal storage.
int Receipt_PrintFnDoc(gxUI* ui, mxml_node_t* cheque);

// The steps of the build. The sums are RECEIPT_SUM_SIZE-byte texts updated in place.
int Receipt_ChequeAddGood(gxUI* ui, mxml_node_t* item, mxml_node_t* goods, char* goodsTotal, char* noDiscount,
                          int position);
int Receipt_ChequeAddService(gxUI* ui, mxml_node_t* item, mxml_node_t* services, char* servicesTotal,
                             char* noDiscount, int position);
int Receipt_ChequeAddBonus(gxUI* ui, mxml_node_t* payment, mxml_node_t* goods, mxml_node_t* services,
                           mxml_node_t* payments, char* discountable, char* bonusUsed, int position);
int Receipt_ChequeAddPrepayment(gxUI* ui, mxml_node_t* payment, mxml_node_t* payments, char* topay, char* prepaid,
                                int position);
// The spreading passes over one group: the target sum T, the undiscounted rest R
// and the discount used so far.
void Receipt_BonusByPrice(mxml_node_t* group, char* target, char* rest, char* used);
int Receipt_BonusByCost(mxml_node_t* group, char* target, char* used);
int Receipt_BonusSplitItem(mxml_node_t* group, char* target, char* used);
