// What the application core and the fiscal operations call of the delivery
// orders and the back-office exchange: menu functions, the
// order store, order screens and marks, uploads.
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;
class gxMenu;
struct ReceiptState;

// ---- menu functions and start-up (each shows its own screens)
void Seller_Start(gxUI* ui);
void Seller_UserStart(gxUI* ui);
void Order_ListInfo(gxUI* ui);
void Order_MLDelete(gxUI* ui);
// The route sheet's orders as the work mode lists them (the order files of the
// registry's "file" entries, the working ones or all), not yet shown; its title
// ("101 РАБОЧИЕ") goes into title too. Null when the template cannot be built.
gxMenu* Order_RouteListMenu(gxUI* ui, mxml_node_t* files, bool working, char* title, size_t titleSize);
// The free cheques of the registry's "userfile" entries as their list shows them
// (the newest first, each with its state icon), not yet shown; null when the
// template cannot be built.
gxMenu* Order_ChequeListMenu(gxUI* ui, mxml_node_t* files);
void Client_Menu(gxUI* ui);
// -1 at once when no link could be brought up, else 0; may reboot the terminal.
int Client_AutoUpdate(gxUI* ui);
// Asks the back office whether login with the access text (series, number and INN
// joined) belongs to an employee: 0 with the person's name in name (56 bytes,
// emptied first), any other value on failure.
int Client_CheckAccess(gxUI* ui, const char* login, const char* access, char* name);
// Forgets the login of the last uploaded package (the agent registration does).
void Client_ClearLastLogin();
// Size of the person's name Client_CheckAccess fills.
#define CLIENT_PERSON_NAME_SIZE 56
// The menu function "Seller_Register": the delivery agent's registration.
void Seller_Register(gxUI* ui);

// ---- order store: order files, the registry and the work directory
#include "order_file.h"
#include "order_registry.h"

// ---- back-office exchange and background upload
#include "exchange.h"

// ---- order screens and marks
void OrderView_ItemsMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* branch, const char* name, int editable);
// The first line still to be withdrawn for a server cancel reason, or null.
mxml_node_t* OrderView_CheckCancelItems(gxUI* ui, mxml_node_t* order);
#include "order_marks.h"

// ---- uploads
void Upload_MarkPending();
void Upload_WaitSent(gxUI* ui);
void Upload_ClearPending();
// 0 on success.
int Client_UploadOrderPacket(gxUI* ui);
