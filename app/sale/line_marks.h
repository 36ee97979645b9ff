// The marks a receipt line needs. The marks live in the order's lines, which the
// orders above the sale keep; the receipt road asks them through this role,
// handed in once at start-up (shell/floor_wiring.cpp) with every entry set.
#pragma once

#include <mxml.h>

class gxUI;
struct ReceiptState;

struct LineMarks {
    // The cheque's marked lines checked before the receipt opens (the record
    // gives the receipt's kind, a partial return and the buyer's INN): negative
    // when the receipt must not go on, 1 when lines were withdrawn, else 0.
    int (*CheckReceipt)(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order);
    // The lines whose marks the marking service refused, withdrawn from the
    // cheque and the order: their count.
    int (*WithdrawRefused)(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order);
    // Non-zero when an item of the element carries a mark.
    int (*AnyMarked)(mxml_node_t* element);
    // Non-zero when the item carries a mark.
    int (*LineMarked)(mxml_node_t* item);
    // The item's mark handed to the controller before its line: negative when
    // that failed.
    int (*Transfer)(gxUI* ui, mxml_node_t* item);
};

// True when every entry is set.
bool LineMarks_Complete(const LineMarks* marks);
// Takes the role for the life of the process; an incomplete one stops the
// program at once rather than on the path of the missing entry.
void Receipt_SetLineMarks(const LineMarks* marks);
// The role handed in (stops the program when none was).
const LineMarks& Receipt_LineMarks();
