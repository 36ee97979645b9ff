// The order screens: the lines of the orders list and of an order's items, the
// items menu with its filters and scanner lookup, the view and edit screens of a
// line with their cancel reasons, and the partial return selection.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

class gxUI;
class gxForm;
class gxMenu;
class gxImage;
class gxMenuBox;
struct gxEvent;
struct MENU_ITEM_EXT;

// ---- order and item lines
enum {
    ITEM_KIND_GOODS = 0,
    ITEM_KIND_SERVICES = 1,
    ITEM_KIND_PAYMENTS = 2,
    ITEM_KIND_FULL = 0x10, // goods with the built-in template
};
enum { ITEMS_FILTER_ALL = 0, ITEMS_FILTER_MARKED = 1, ITEMS_FILTER_AGE = 2 };
enum { ORDER_LINE_TEXT_SIZE = 1024 };

// The line of one registry entry; its number of rows, 0 when filtered out
// (working-only and done or cancelled), -1 when the entry names no loadable order.
int OrderView_AddOrderRow(gxMenu* menu, mxml_node_t* entry, int workingOnly, unsigned short font);
// The line of one item; its number of rows, 0 when filtered out.
int OrderView_AddItemRow(gxMenu* menu, mxml_node_t* item, int kind, int filter, unsigned short font);
// The icon of an item line (the caller owns it), null for an unknown kind.
gxImage* OrderView_ItemIcon(mxml_node_t* item, int kind);
// The file name (in the resource folder) of that icon, "" for an unknown kind.
const char* OrderView_ItemIconName(mxml_node_t* item, int kind);
// Show callback of the items menu: UI_STATE_SCANNED for a scanned code,
// UI_STATE_KEY and UI_STATE_KEY_2 for the ALPHA+4 and ALPHA+5 chords, else 0.
int OrderView_ItemsMenuKey(gxEvent* event, intptr_t form);
// The texts the builders make, without a menu (the line text into out, the row
// count returned as by the adders).
int OrderView_OrderRowText(mxml_node_t* entry, int workingOnly, char* out, size_t size, int* flags);
int OrderView_ItemRowText(mxml_node_t* item, int kind, int filter, int position, char* out, size_t size);

// ---- view and edit screens
enum { ITEM_EDIT_NONE = -1, ITEM_EDIT_OTHER = 0, ITEM_EDIT_TOTAL = 1, ITEM_EDIT_ALLOW = 2, ITEM_EDIT_ANY = 3 };

int OrderView_EditMode(mxml_node_t* item);
const char* OrderView_ReasonName(const char* type);
// The chosen reason's type, or null; *outcome 0 no reasons (or no menu), -1 left,
// 1 chosen (then the item, when given, gets reason = type).
const char* OrderView_ReasonMenu(gxUI* ui, mxml_node_t* item, int* outcome);
int OrderView_IsDeficitReason(const char* type);
void OrderView_EditGoodDialog(gxUI* ui, mxml_node_t* order, mxml_node_t* item, const char* name, int service);
void OrderView_EditGoodMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* item, const char* name, int service);
void OrderView_ViewGoodDialog(gxUI* ui, mxml_node_t* order, mxml_node_t* item, const char* name, int editable,
                              int service);
void OrderView_ViewPaymentDialog(gxUI* ui, mxml_node_t* order, mxml_node_t* item, const char* name);
int OrderView_WithdrawListed(gxUI* ui, gxMenu* menu, int restore);
int OrderView_ItemMatchesCode(const char* code, mxml_node_t* item);
int OrderView_CountCodeMatches(gxMenu* menu, const char* code, int* row, mxml_node_t** line);
void OrderView_CodeMatchesMenu(gxUI* ui, gxMenu* parent, mxml_node_t* order, mxml_node_t* branch,
                               const char* name, const char* code, int editable, unsigned short font);
void OrderView_NextFilter();
int OrderView_Filter();
int OrderView_FilterKey(gxEvent* event, intptr_t form);
// OrderView_ItemsMenu and OrderView_CheckCancelItems: orders.h.

// ---- partial return
// 0 confirmed with at least one item picked, -1 otherwise.
int OrderView_PartRevMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale, mxml_node_t* draft);
void OrderView_PartRevItem(gxUI* ui, mxml_node_t* order, mxml_node_t* draft, mxml_node_t* sold, int kind);
int OrderView_PartRevKey(gxEvent* event, intptr_t form);
// What is left to return of a sold item: its kept quantity (editquantity, else
// quantity, else "1") less revquantity, "0" when none; three decimals when the
// kept quantity holds a point. The one rule of the selection and the dialog.
void OrderView_PartRevAvailable(mxml_node_t* sold, char* out, size_t size);

// ---- shared by the order screens
// The order number of a name: the run of digits at the end of its base name without
// its extension.
const char* OrderView_OrderNumber(const char* name, char* out, size_t size);
// The item kind of a line by its parent group: 0 goods, 1 services, 2 payments, -1 other.
int OrderView_LineKind(mxml_node_t* item);

// ---- orders work mode (menu function Seller_Start: orders.h)
// Show callback of the order lists: MENU and FUNC end with UI_STATE_KEY, scans with UI_STATE_SCANNED.
int OrderView_OrdersListKey(gxEvent* event, intptr_t form);
// The list line whose registry entry matches a scanned code (its number from 1 in
// *number), or null.
MENU_ITEM_EXT* OrderView_FindByBarcode(gxMenu* menu, const char* code, int* number);
// Opens the order of a list line (tag: registry entry, user: its flags, -1 broken).
void OrderView_OpenRegistryRow(gxUI* ui, MENU_ITEM_EXT* record);
// The action menu's result, -1 when the entry names no loadable order.
int OrderView_OpenOrderFile(gxUI* ui, mxml_node_t* entry);
int OrderView_OpenOrder(gxUI* ui, mxml_node_t* doc, const char* fileName);

// ---- the order action menus (order_menus.h) and the goods catalogue (goodlist.h).
// Each menu returns 1 when the order's state changed, 0 when the agent left, -1 for
// a null order.
int OrderView_NewOrderMenu(gxUI* ui, mxml_node_t* order);
int OrderView_ReturnMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale);
int OrderView_ViewMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* sale);
int OrderView_CancelledMenu(gxUI* ui, mxml_node_t* order);
int GoodList_Load();
void GoodList_Free();

// ---- form helpers the order screens share
// Text into a static, multi-line, input or button widget of that name; nothing for others.
void OrderView_SetText(gxForm* form, const char* name, const char* text);
void OrderView_SetVisible(gxForm* form, const char* name, bool on);
// The attribute converted to CP1251 (empty for a missing one).
std::string OrderView_Cp1251(mxml_node_t* node, const char* name);
// The short name of the item's unit for the screen (CP1251; empty without a unit): a
// unit given as text ("шт.") is UTF-8 in the order file and is converted first.
const char* OrderView_UnitName(mxml_node_t* item);
// One choice of a line's action box.
struct OrderViewChoice {
    const char* text;
    int tag;
};
// The choices as bordered, transparent rows of the box.
void OrderView_FillChoices(gxMenuBox* box, const OrderViewChoice* choices, size_t count);
