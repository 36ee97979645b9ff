// The receipt road: an order (sale), a sold cheque (full return) or a return
// draft (partial return) becomes a closed fiscal receipt; the print mode, the
// tax system, the rounding item and the titles of the receipt kinds.
#pragma once

#include <mxml.h>

#include "receipt_request.h"

class gxUI;

// 0 registered and paid (or a non-fiscal order printed), -1 otherwise. The
// request is taken from the receipt record as its caller prepared it (kind,
// partial, order name, copies); the order screens hand theirs to Receipt_Run.
int Receipt_Make(gxUI* ui, mxml_node_t* order, mxml_node_t* source);
// 1 return registered, 0 the return receipt failed, -1 nothing done.
int Receipt_MakeReturn(gxUI* ui, mxml_node_t* order, mxml_node_t* sold, mxml_node_t* draft);
// What follows every registered receipt of an order, sale or return: the waiting
// count on the status line, the upload marked pending, the waiting documents sent
// to the OFD and, with shift/settings uploadwaitdialog and when the caller
// waits at all, the wait for the upload.
void Receipt_AfterRegistered(gxUI* ui, bool uploadWait = true);
int Receipt_SelectPrintMode(gxUI* ui, mxml_node_t* order);
// Tax-system number, 0 none known, 255 menu cancelled or not built.
int Receipt_SelectTaxSystem(gxUI* ui);
const char* Receipt_TypeName(int kind);
int Receipt_AddRounding(gxUI* ui, mxml_node_t* order);
void Receipt_RemoveRounding(mxml_node_t* order);
// The fiscal tag list of the receipt opening (CP1251, `size` bytes): the order's
// tags, 1187 address, 1008 contact, 1011 time zone for marked goods.
void Receipt_BuildOpenTags(mxml_node_t* order, bool marked, char* tags, size_t size);
