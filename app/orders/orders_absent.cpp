// The delivery orders and the back-office exchange as the terminal has them while
// that subsystem is not in the build: no update script, no work directory, no
// registry or order files, no marks, nothing to upload; its menu functions say
// they are not implemented. The subsystem's building issues replace this file.
#include "orders.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"

#include <stdlib.h>

static void NotImplemented(gxUI* ui, const char* name) {
    char text[256];
    Str_Format(text, sizeof text, "ФУНКЦИЯ:\n%s\nНЕ РЕАЛИЗОВАНА", name);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Seller_Start(gxUI* ui) { NotImplemented(ui, "Seller_Start"); }
void Seller_UserStart(gxUI* ui) { NotImplemented(ui, "Seller_UserStart"); }
void Order_ListInfo(gxUI* ui) { NotImplemented(ui, "Order_ListInfo"); }
void Order_MLDelete(gxUI* ui) { NotImplemented(ui, "Order_MLDelete"); }
void Client_Menu(gxUI* ui) { NotImplemented(ui, "Client_Menu"); }
int Client_AutoUpdate(gxUI*) { return -1; }

int Upd_RunScript(gxUI*, const char*) { return 0; }

int Client_CheckAccess(gxUI*, const char*, const char*, char* name) {
    if (name) name[0] = 0;
    return -1;
}

void Client_ClearLastLogin() {}

int Order_InitWorkDir(gxUI*) { return -1; }
OrderWorkState* Order_WorkState() { return nullptr; }
int Order_ClearWorkDir() { return -1; }
mxml_node_t* Order_LoadRegistry(gxUI*) { return nullptr; }
void Order_SaveRegistry(mxml_node_t*) {}

static mxml_node_t* g_registry = nullptr;
mxml_node_t* Order_GetRegistry() { return g_registry; }
void Order_SetRegistry(mxml_node_t* registry) { g_registry = registry; }

mxml_node_t* Order_LoadFile(gxUI*, const char*) { return nullptr; }
int Order_SaveState(gxUI*, mxml_node_t*, const char*, int) { return -1; }
void Order_DeleteTemp(const char*) {}
unsigned Order_StateFlags(mxml_node_t*) { return 0; }
int Order_LoadStateFlags(gxUI*, const char*) { return -1; }
const char* Order_StateIcon(unsigned) { return ""; }
int Order_IsProcessed(const char*) { return -1; }

static int NonZeroAttr(mxml_node_t* item, const char* name) {
    const char* v = item ? mxmlElementGetAttr(item, name) : nullptr;
    return v && atoi(v) != 0 ? 1 : 0;
}
int Order_ItemNoFiscal(mxml_node_t* item) { return NonZeroAttr(item, "nofiscal"); }
int Order_ItemNoDownPrice(mxml_node_t* item) { return NonZeroAttr(item, "no_down_price"); }

void Order_SetDeviceInfo(mxml_node_t*) {}

void OrderView_ItemsMenu(gxUI*, mxml_node_t*, mxml_node_t*, const char*, int) {}
mxml_node_t* OrderView_CheckCancelItems(gxUI*, mxml_node_t*) { return nullptr; }
int OrderMark_ItemHasMark(mxml_node_t*) { return 0; }
int OrderMark_OrderHasMarks(mxml_node_t*) { return 0; }
int OrderMark_CheckReceiptMarks(gxUI*, mxml_node_t*, mxml_node_t*) { return 0; }
int OrderMark_WithdrawBadKm(gxUI*, ReceiptState*, mxml_node_t*, mxml_node_t*) { return 0; }
int OrderMark_TransferKm(gxUI*, mxml_node_t*) { return 0; }

void Upload_MarkPending() {}
void Upload_WaitSent(gxUI*) {}
void Upload_ClearPending() {}
int Client_UploadOrderPacket(gxUI*) { return -1; }
