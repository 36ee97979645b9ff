// Cash in and out of the drawer with fiscal documents, and the cash-box screen
// that shows what the controller counts in the drawer.
#pragma once

class gxUI;

enum { CASHBOX_IN = 0, CASHBOX_OUT = 1 };

// Menu function "Seller_CashBox".
void Seller_CashBox(gxUI* ui);
// The amount of a deposit or withdrawal ("0.00"-style text in a process-wide
// buffer), or null when cancelled, without a ui or without its template.
const char* CashBox_AmountDialog(gxUI* ui, int operation);
// Registers the document: 0 (also when the answer was lost and the controller's
// drawer shows the document made), -1 for no amount, a command that could not be
// built, a state that could not be kept or an earlier document still of unknown
// fate, or the command runner's result.
int CashBox_Operation(gxUI* ui, int operation, const char* amount);
// At start-up: a cash document whose answer the program never read is settled
// from the drawer the controller counts (made: logged and its copy offered for
// print). When the controller cannot tell and the operator stops asking it, the
// operator may count the document as not made (logged). 0, or -1 when the state
// stays.
int CashBox_SettleAtStartup(gxUI* ui);
// Before any other document: a cash document of unknown fate is settled first,
// since only then does the drawer tell its fate (another document would move it).
// 0 when none is pending or it is settled now; -1 when the controller still
// cannot tell: the operator reads why no document can be made, and none may be.
int CashBox_SettlePending(gxUI* ui);
// The dialog, then the operation: the operation's result (-1 when cancelled).
int CashBox_Run(gxUI* ui, int operation);
