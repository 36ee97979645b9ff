// Application-core modules not yet in the build, as the terminal runs without
// them: no terminal properties applied (only the host table is loaded), empty
// payment and tax index tables, and a main menu that only says it is missing and
// keeps the program up. The building issues replace this file.
#include "dialogs.h"
#include "hosts.h"
#include "main_menu.h"
#include "message_box.h"
#include "pay_tables.h"
#include "shift_settings.h"
#include "users.h"

#include "osal.h"

// Of the terminal section only the host table is taken in.
int Settings_ApplyTerminal() {
    Conn_LoadHosts();
    return 0;
}

int Settings_LoadPaysFn() { return 0; }

int Settings_LoadTaxesFn() { return 0; }

int Menu_Main(gxUI* ui) {
    Sys_LogLine("Menu_Main: the menu walker is not built; waiting");
    Ui_MessageBox(ui, "ГЛАВНОЕ МЕНЮ", "МЕНЮ\nНЕ РЕАЛИЗОВАНО", MB_DRAW_ONLY);
    // The walker never returns while a menu exists: the program stays up.
    for (;;) OsSleep(1000);
    return 0;
}

int Settings_GetLowChargeLevel() { return 0; }

// Nobody is logged in.
unsigned short User_GetRights() { return 0; }
char User_GetMode() { return 0; }
const char* User_GetName() { return ""; }
