// Shift settings ("shift/settings" parsed once into one record) and the appliers
// that push the other settings sections into the system: the total dialog's
// payment items, the "shift" section to the fiscal module, the printer section to
// the fiscal-module library, the terminal section to the OS properties, and the
// barcode field rules of "barscan".
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdint.h>

class gxUI;

struct ShiftSettings {
    int32_t lowchargelevel;     // battery percent of the low-battery guard (0..50)
    unsigned char unionitems;
    uint32_t salecopies;
    uint32_t revcopies;
    int32_t bankcopies;         // card slips of a sale, -1 by default
    int32_t bankrevcopies;      // card slips of a return, -1 by default
    uint16_t reverseauth;       // rights allowed to return
    uint16_t cancelauth;        // rights allowed to cancel
    unsigned char modeopenshift;
    unsigned char useshiftnumber;
    unsigned char reopenshift;
    unsigned char flagcardtotal;
    unsigned char usegoodlist;
    unsigned char addgoodmode;
    unsigned char uploadreportmode;
    unsigned char uploadcancelled;
    unsigned char uploadwaitdialog;
    unsigned char firstmail1008;
    unsigned char bankrefuseprint;
    unsigned char taxsumenable;
    unsigned char usepartreverse;
    unsigned char usebarscan;
    unsigned char printaddr;
    unsigned char printdiscount;
    unsigned char clientaskname;
    unsigned char clientaskinn;
    unsigned char goodcalcmethod;
    unsigned char goodcalcobject;
    unsigned char servcalcmethod;
    unsigned char servcalcobject;
    unsigned char taxmodemask;
    unsigned char printmode;
    unsigned char dlgaddnomark;
    unsigned char confirmmark;
    uint32_t chequetimelimit;   // seconds of the receipt's payment loop, 0: none
    unsigned char hidefrcommands;
    unsigned char paysreport;
    unsigned char nocheckoism;
    unsigned char markattrignore;
    unsigned char ofdmode;      // "shift/ofd" "mode": 0 none, 1 after each document, 2 thread
};

// The process-wide record every subsystem reads.
ShiftSettings* Settings_GetShiftSettings();
// Zero with the defaults (the start-up recovery's first step).
void Settings_ResetShiftSettings();
// Parses "shift/settings" into the record (each field only when its key is
// present), the payment items of "shift/totaldialog", then the OFD mode.
int Settings_LoadShiftSettings(ShiftSettings* settings);
// The "item" children of a total dialog into the payment-type table; -1 for null.
int Settings_ParsePayments(mxml_node_t* element);

// "hidefrcommands": wait screens of controller commands hide the command code.
int Settings_HideFrCommands();
// "lowchargelevel" (the battery guard reads the record).
int Settings_GetLowChargeLevel();
mxml_node_t* Settings_GetOfd();
mxml_node_t* Settings_GetOism();

// Sending the section "shift" to the controller is the fiscal floor's
// (Settings_ApplyShift, controller_params.h).
// The element's text names a 1-bit BMP in the data folder that becomes the
// receipt header image; -1 without text or for a name leaving the folder.
int Settings_SetPrinterLogo(gxUI* ui, mxml_node_t* element);
// Cuts the field called name out of a scanned code by the "barscan" rules; the
// length copied into out, or 0 when the code does not fit the rule.
int Settings_BarcodeField(const char* code, const char* name, char* out, size_t size);
// OS properties from the "terminal" section, the fixed power properties, the
// screen brightness and the hosts table.
int Settings_ApplyTerminal();
// Printer parameters of the "printer" section to the fiscal-module library.
int Settings_ApplyPrinter();
