// The delivery orders and the back-office exchange as the terminal has them while
// that subsystem is not in the build: no update script, no work directory, no
// registry or order files, no marks, nothing to upload; its menu functions say
// they are not implemented. The subsystem's building issues replace this file.
#include "orders.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"

static void NotImplemented(gxUI* ui, const char* name) {
    char text[256];
    Str_Format(text, sizeof text, "ФУНКЦИЯ:\n%s\nНЕ РЕАЛИЗОВАНА", name);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

void Seller_Start(gxUI* ui) { NotImplemented(ui, "Seller_Start"); }
void Client_Menu(gxUI* ui) { NotImplemented(ui, "Client_Menu"); }
int Client_AutoUpdate(gxUI*) { return -1; }

void Client_ClearLastLogin() {}


