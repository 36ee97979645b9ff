// Application-core modules not yet in the build, as the terminal runs without
// them: no terminal properties applied (only the host table is loaded), empty
// payment and tax index tables, no battery charge limit, and the printer
// parameters in their plain form. The building issues replace this file.
#include "hosts.h"
#include "pay_tables.h"
#include "settings.h"
#include "shift_settings.h"
#include "xml_helpers.h"

#include "qminterface.h"

// Of the terminal section only the host table is taken in.
int Settings_ApplyTerminal() {
    Conn_LoadHosts();
    return 0;
}

int Settings_LoadPaysFn() { return 0; }

int Settings_LoadTaxesFn() { return 0; }

int Settings_GetLowChargeLevel() { return 0; }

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
