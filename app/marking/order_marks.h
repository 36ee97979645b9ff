// The marks of an order's lines: the marking attributes of its goods items
// (markcode, markcodex, mark, marktype, statuskm, planstatuskm, tags126x,
// lotsize, ...), the storage of a scanned code, the check of one marked line and
// of a whole order when it is loaded or opened (which also normalises calcobject,
// no_down_price and markcode), and the tests whether an item or an order carries
// a mark; and the marks of a receipt made from an order, which the receipt road
// asks for before the receipt opens and as each line is registered.
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxUI;

// Results of OrderMark_CheckItem.
enum : int {
    ORDERMARK_OK = 0,
    ORDERMARK_SPLIT = 1,           // marks still to scan and the quantity is not 1
    ORDERMARK_SPLIT_USED = 2,      // marks still to scan and the code is used by another line
    ORDERMARK_BAD_QUANTITY = -1,   // a marked piece line whose quantity is not 1
    ORDERMARK_DUPLICATE = -2,      // the code is used by another line with a quantity
    ORDERMARK_BAD_FRACTION = -3,   // quantity not below the lot size
};

// Non-zero when the fiscal module registers marked goods; every other operation
// that consults it does nothing without it.
int OrderMark_Supported();
// Stores code in markcode, every byte below 0x20 written "\u00xx"; with dropHex
// markcodex is removed first.
void OrderMark_StoreCode(mxml_node_t* item, const char* code, int dropHex);
void OrderMark_ReplaceCode(mxml_node_t* item, const char* code);
int OrderMark_CheckItem(mxml_node_t* item);
// OrderMark_CheckItem, and with ui the error box for a negative result (position
// 0: none).
int OrderMark_CheckItemMessage(gxUI* ui, mxml_node_t* item, unsigned position);
// The check of a loaded order's marked lines, made only after a sale or a return
// receipt (the receipt record's kind): 0, or -1 at the first line that failed (ui
// may be null: no boxes).
int OrderMark_CheckOrder(gxUI* ui, mxml_node_t* order);
// The same check whatever the last document was: an order being opened is made
// into a sale or a return.
int OrderMark_CheckOrderLines(gxUI* ui, mxml_node_t* order);
int OrderMark_ItemHasMark(mxml_node_t* item);
int OrderMark_OrderHasMarks(mxml_node_t* element);

// ---- the marks of a receipt (on its cheque branch and the order element)
struct ReceiptState;
struct gxEvent;
// The status check of one line's mark through the FN and the OISM server:
// writes statuskm and planstatuskm; -4 when the mark was refused, else 0.
int OrderMark_CheckStatus(gxUI* ui, ReceiptState* receipt, mxml_node_t* item);
// The add-mark dialog (parvela_dlg_add_markcode.xml): 1 a mark was stored, 0 the
// operator declared that the unit has no code, -1 cancelled or no dialog. With
// sold (the unescaped code a returned unit was sold with) only that unit's code
// is taken; another is refused with a message and scanned again.
int OrderMark_ScanDialog(gxUI* ui, mxml_node_t* item, int position, const char* sold = nullptr);
int OrderMark_AddMarkKey(gxEvent* event, intptr_t form);
// The cheque's marked lines checked before the receipt opens (the record gives
// the receipt's kind, a partial return and the buyer's INN): negative when the
// receipt must not go on, 1 when lines were withdrawn, else 0.
int OrderMark_CheckReceiptMarks(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order);
// The lines whose marks the marking service refused, withdrawn from the cheque
// and the order: their count.
int OrderMark_WithdrawBadKm(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order);
// The item's mark handed to the controller before its line: negative when that
// failed.
int OrderMark_TransferKm(gxUI* ui, mxml_node_t* item);
