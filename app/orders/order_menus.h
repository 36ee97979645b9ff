// The action menus of an opened order (pay or ship, cancel, restore, full and
// partial return, view), the cancel-reason menu, the free cheques mode, and the
// read-only registry information with its orders view list.
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxUI;
class gxForm;
struct gxEvent;
struct MENU_ITEM_EXT;

// ---- order action menus
// The order dialog (not yet shown), or null when its template cannot be built.
gxForm* OrderView_CreateOrderForm(gxUI* ui, mxml_node_t* order, const char* name);
// The dialog's "ЕСТЬ ТОВАРЫ 18+!" line as the order's lines stand now.
void OrderView_ShowAgeLimit(gxForm* form, mxml_node_t* order);
// Each returns 1 when the order's state changed (or an item was added and saved),
// 0 when the agent left without a change, -1 for a null order.
int OrderView_NewOrderMenu(gxUI* ui, mxml_node_t* order);
int OrderView_ReturnMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale);
int OrderView_ViewMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale);
int OrderView_CancelledMenu(gxUI* ui, mxml_node_t* order);
// 1 a reason was chosen (the order's cancelreason), 0 the agent left, -1 none available.
int OrderView_CancelReasonMenu(gxUI* ui, mxml_node_t* order);
// The age check dialog: 1 age confirmed, 2 withdraw the age-restricted goods, 0 left.
int OrderView_AgeCheckDialog(gxUI* ui);
// The age check of an order with age-restricted goods, where the order opens and
// again before its receipt: the dialog and, for a withdrawal, the question, the
// withdrawal and the save of the order under its name.
enum AgeCheckResult { AGE_LEFT, AGE_CONFIRMED, AGE_WITHDRAW_DECLINED, AGE_WITHDRAWN };
AgeCheckResult OrderView_AgeCheck(gxUI* ui, mxml_node_t* order, const char* name);
// Before a sale is paid: the age check when no age was confirmed for the receipt
// and the order holds age-restricted goods. True when the sale may go on (nothing
// to check, the age confirmed, or the goods withdrawn); a confirmed age is not
// kept, so the check is asked again at the next try.
bool OrderView_AgeCheckBeforeSale(gxUI* ui, mxml_node_t* order, const char* name);

// ---- free cheques mode
int Order_CreateUserCheque(gxUI* ui);
int OrderView_UserChequeMenu(gxUI* ui, mxml_node_t* order);
// Seller_UserStart: orders.h.

// ---- registry information and orders view list
void OrderView_OrdersViewList(gxUI* ui, mxml_node_t* registry, const char* number);
void OrderView_OrderDialog(gxUI* ui, const char* fileName);
// Order_ListInfo: orders.h.
