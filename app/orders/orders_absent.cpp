// The delivery orders and the back-office exchange as the terminal has them while
// that subsystem is not in the build: no update script, no work directory, no
// registry or order files, no marks, nothing to upload; its menu functions say
// they are not implemented. The subsystem's building issues replace this file.
#include "orders.h"
#include "order_view.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"

static void NotImplemented(gxUI* ui, const char* name) {
    char text[256];
    Str_Format(text, sizeof text, "ФУНКЦИЯ:\n%s\nНЕ РЕАЛИЗОВАНА", name);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Seller_UserStart(gxUI* ui) { NotImplemented(ui, "Seller_UserStart"); }
void Order_ListInfo(gxUI* ui) { NotImplemented(ui, "Order_ListInfo"); }

void Client_ClearLastLogin() {}



// The order action menus and the goods catalogue are built on their own: weak, so
// the real ones take over whichever is merged first.
__attribute__((weak)) int OrderView_NewOrderMenu(gxUI* ui, mxml_node_t* order) {
    if (!order) return -1;
    NotImplemented(ui, "OrderView_NewOrderMenu");
    return 0;
}
__attribute__((weak)) int OrderView_ReturnMenu(gxUI* ui, mxml_node_t* order, mxml_node_t*) {
    if (!order) return -1;
    NotImplemented(ui, "OrderView_ReturnMenu");
    return 0;
}
__attribute__((weak)) int OrderView_ViewMenu(gxUI* ui, mxml_node_t* order, mxml_node_t*) {
    if (!order) return -1;
    NotImplemented(ui, "OrderView_ViewMenu");
    return 0;
}
__attribute__((weak)) int OrderView_CancelledMenu(gxUI* ui, mxml_node_t* order) {
    if (!order) return -1;
    NotImplemented(ui, "OrderView_CancelledMenu");
    return 0;
}
__attribute__((weak)) int GoodList_Load() { return 0; }
__attribute__((weak)) void GoodList_Free() {}
