// Order files: one delivery order as an XML document in the work directory, its
// state attribute and the bits that classify it, and the small operations on
// orders and their items that the screens and the receipts share.
//
// Names: every operation takes the part after the last '/' of the name it is
// given and works in the work directory only. An order name is that base name
// without ".xml"; its temporary copy is the order name with ".tmp".
#pragma once

#include <mxml.h>

#include "order_views.h"

class gxUI;

// OrderStateFlags: the bit set of an 'order' element.
enum : int {
    ORDER_REVERSE = 0x01,   // a return order from the back office
    ORDER_DONE = 0x02,      // paid sale, reversed return order, or partly returned
    ORDER_CANCELLED = 0x04, // state "cancel"
    ORDER_NOFISCAL = 0x08,  // shipped without a fiscal receipt
    ORDER_PARTREV = 0x10,   // partly returned (always with ORDER_DONE)
    ORDER_KMWARN = 0x20,    // marking warning, only when no other bit is set
};

// Modes of Order_SaveState.
enum : int {
    ORDER_SAVE = 0,
    ORDER_SAVE_CANCEL = 1,
    ORDER_SAVE_RESTORE = 2,
    ORDER_SAVE_PAID = 3,
    ORDER_SAVE_RETURNED = 4,
    ORDER_SAVE_PARTREV = 5,
    ORDER_SAVE_TEMP = 6, // the copy <order name>.tmp, kept until the order is saved again
};

// The parsed order file (the caller frees it), or null; with ui the reason is shown.
mxml_node_t* Order_LoadFile(gxUI* ui, const char* name);
int Order_StateFlags(mxml_node_t* order);
// The flags of the file's 'order' element; -1 when it cannot be loaded or has none.
int Order_LoadStateFlags(gxUI* ui, const char* name);
// Path of the icon for the flags; "" when the flags have none.
const char* Order_StateIcon(int flags);
// Applies the state change of the mode and writes the element as <order name>.xml
// (mode 6: .tmp). 0 when the file was written, -1 otherwise. The element stays in
// the caller's tree with its new attributes either way.
int Order_SaveState(gxUI* ui, mxml_node_t* order, const char* orderName, int mode);
int Order_DeleteFile(const char* name);
int Order_DeleteTemp(const char* orderName);
// 1 done, 0 not (or no 'order' element), -1 the file cannot be loaded.
int Order_IsDone(const char* name);
// 1 processed (done, cancelled, or holding a cheque made on the terminal), 0 not,
// -1 the file cannot be loaded.
int Order_IsProcessed(const char* name);
// The last 'cheque' child whose type equals type ("sale" or "reverse").
mxml_node_t* Order_FindCheque(mxml_node_t* order, const char* type);
mxml_node_t* Order_FindCheque(mxml_node_t* order, ReceiptKind kind);
// The 'item' children of all 'goods' and 'services' children; -1 for null.
int Order_CountItems(mxml_node_t* element);
int Order_ItemNoFiscal(mxml_node_t* item);
int Order_ItemNoDownPrice(mxml_node_t* item);
// 0 no mark, 1 one mark, 2 several marks.
int Order_ItemMarkKind(mxml_node_t* item);
unsigned Order_ItemAge(mxml_node_t* item);
// Goods items that are age-restricted and not withdrawn.
int Order_CountAgeItems(mxml_node_t* order);
// Withdraws those items (editquantity "0", reason from the settings); the count.
int Order_WithdrawAgeItems(mxml_node_t* order);
