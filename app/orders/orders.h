// What the application core and the fiscal operations call of the delivery
// orders and the back-office exchange: menu functions, the update script, the
// order store, order screens and marks, uploads.
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;
struct ReceiptState;
struct OrderWorkState;

// ---- menu functions and start-up (each shows its own screens)
void Seller_Start(gxUI* ui);
void Seller_UserStart(gxUI* ui);
void Order_ListInfo(gxUI* ui);
void Order_MLDelete(gxUI* ui);
void Client_Menu(gxUI* ui);
// -1 at once when no link could be brought up, else 0; may reboot the terminal.
int Client_AutoUpdate(gxUI* ui);
// Runs the pending update script (script null: the default one); the number of
// actions that succeeded, -1 when the script exists but cannot be opened. Reboots
// the terminal itself when that number is above 0.
int Upd_RunScript(gxUI* ui, const char* script);
// Asks the back office whether login with the access text (series, number and INN
// joined) belongs to an employee: 0 with the person's name in name (56 bytes,
// emptied first), any other value on failure.
#define CLIENT_PERSON_NAME_SIZE 56
int Client_CheckAccess(gxUI* ui, const char* login, const char* access, char* name);
// Forgets the login of the last uploaded package (the agent registration does).
void Client_ClearLastLogin();

// ---- order store
// OrderStateFlags bits.
enum {
    ORDER_RETURN = 0x01,
    ORDER_DONE = 0x02,
    ORDER_CANCELLED = 0x04,
    ORDER_NOFISCAL = 0x08,
    ORDER_PART_RETURNED = 0x10,
    ORDER_MARK_WARNING = 0x20,
};
// Order_SaveState modes.
enum {
    ORDER_SAVE = 0,
    ORDER_SAVE_CANCEL = 1,
    ORDER_SAVE_RESTORE = 2,
    ORDER_SAVE_PAID = 3,
    ORDER_SAVE_RETURNED = 4,
    ORDER_SAVE_PART_RETURNED = 5,
    ORDER_SAVE_TEMP = 6,
};
// 0 when the work directory is set (created when missing), non-zero otherwise.
int Order_InitWorkDir(gxUI* ui);
OrderWorkState* Order_WorkState();
int Order_ClearWorkDir();
// The registry r.xml (the caller frees it), or null.
mxml_node_t* Order_LoadRegistry(gxUI* ui);
void Order_SaveRegistry(mxml_node_t* registry);
// The process-wide registry document of the shift time limit, shift open and close.
mxml_node_t* Order_GetRegistry();
void Order_SetRegistry(mxml_node_t* registry);
mxml_node_t* Order_LoadFile(gxUI* ui, const char* name);
// 0 when the file was written, -1 otherwise.
int Order_SaveState(gxUI* ui, mxml_node_t* order, const char* name, int mode);
void Order_DeleteTemp(const char* name);
unsigned Order_StateFlags(mxml_node_t* order);
int Order_LoadStateFlags(gxUI* ui, const char* name);
const char* Order_StateIcon(unsigned flags);
// 1 processed, 0 not, -1 the file cannot be read.
int Order_IsProcessed(const char* name);
int Order_ItemNoFiscal(mxml_node_t* item);
int Order_ItemNoDownPrice(mxml_node_t* item);
void Order_SetDeviceInfo(mxml_node_t* element);

// ---- order screens and marks
void OrderView_ItemsMenu(gxUI* ui, mxml_node_t* order, mxml_node_t* branch, const char* name, int editable);
// The first line still to be withdrawn for a server cancel reason, or null.
mxml_node_t* OrderView_CheckCancelItems(gxUI* ui, mxml_node_t* order);
int OrderMark_ItemHasMark(mxml_node_t* item);
int OrderMark_OrderHasMarks(mxml_node_t* element);
// Negative: the receipt must not go on; 1: lines were withdrawn; else 0.
int OrderMark_CheckReceiptMarks(gxUI* ui, mxml_node_t* cheque, mxml_node_t* order);
int OrderMark_WithdrawBadKm(gxUI* ui, ReceiptState* receipt, mxml_node_t* cheque, mxml_node_t* order);
int OrderMark_TransferKm(gxUI* ui, mxml_node_t* item);

// ---- uploads
void Upload_MarkPending();
void Upload_WaitSent(gxUI* ui);
void Upload_ClearPending();
// 0 on success.
int Client_UploadOrderPacket(gxUI* ui);
