// Application-core modules not yet in the build, as the terminal runs without
// them: no terminal properties applied, empty payment and tax index tables, and
// a main menu that only says it is missing and keeps the program up, nobody
// logged in, and the printer parameters in their plain form. The building issues
// replace this file.
#include "dialogs.h"
#include "main_menu.h"
#include "message_box.h"
#include "pay_tables.h"
#include "settings.h"
#include "shift_settings.h"
#include "users.h"
#include "xml_helpers.h"

#include "osal.h"
#include "qminterface.h"


int Settings_ApplyTerminal() { return 0; }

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

int Settings_ApplyPrinter() {
    mxml_node_t* printer = Settings_GetNode("printer");
    if (!printer) return 0;
    const char* lineFeed = mxmlElementGetAttr(printer, "linefeed");
    const char* qr = mxmlElementGetAttr(printer, "qrpixelwidth");
    const char* mark = mxmlElementGetAttr(printer, "notusefiscalmark");
    if (!lineFeed && !qr && !mark) return 0;
    QM_PRN_PARAM param{};
    param.lineFeed = (uint8_t)Xml_ParseNumber(lineFeed);
    param.qrPixelWidth = (uint8_t)Xml_ParseNumber(qr);
    param.notUseFiscalMark = (uint8_t)Xml_ParseNumber(mark);
    return QMInterface::PrintParam(&param, 1000);
}

// Read from the settings directly until the shift-settings record exists.
int Settings_HideFrCommands() {
    return (unsigned char)Xml_ParseNumber(Settings_GetValue("shift/settings", "hidefrcommands"));
}
