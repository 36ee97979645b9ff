// The receipt road: an order (sale), a sold cheque (full return) or a return
// draft (partial return) becomes a closed fiscal receipt; the print mode, the
// tax system, the rounding item and the titles of the receipt kinds.
#pragma once

#include <mxml.h>

#include "receipt_request.h"

class gxUI;

int Receipt_SelectPrintMode(gxUI* ui, mxml_node_t* order);
// Tax-system number, 0 none known, 255 menu cancelled or not built.
int Receipt_SelectTaxSystem(gxUI* ui);
const char* Receipt_TypeName(int kind);
int Receipt_AddRounding(gxUI* ui, mxml_node_t* order);
void Receipt_RemoveRounding(mxml_node_t* order);
// The fiscal tag list of the receipt opening (CP1251, `size` bytes): the order's
// tags, 1187 address, 1008 contact, 1011 time zone for marked goods.
void Receipt_BuildOpenTags(mxml_node_t* order, bool marked, char* tags, size_t size);
