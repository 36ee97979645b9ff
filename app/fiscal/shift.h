// The fiscal shift: its opening for the logged-in operator, its close with the Z
// report and the registry's close data, and the clearing of the terminal's work
// data between route sheets.
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxUI;

// The cached number of the last closed shift (0 until read).
uint16_t Shift_GetLastNumber();
// Reads the last shift number from the controller when "useshiftnumber" asks for
// it (else 0), caches and returns it.
uint16_t Shift_ReadLastNumber(gxUI* ui);
// Opens the shift; the outcome is the cached dynamic status bit 0x0800.
void Shift_Open(gxUI* ui);

// Menu functions.
void Seller_ZReport(gxUI* ui);
void Seller_Clean(gxUI* ui);
void Seller_DeleteFiles(gxUI* ui);

// Cancels the order of a registry "file" entry with the Z report's reason: 0, -1,
// or the result of the order save.
int Shift_CancelOrder(gxUI* ui, mxml_node_t* entry);

// What the close calls in the exchange and card-payment modules: a test may put
// its own functions in place (null members keep the program's own).
struct ShiftCalls {
    int (*upload)(gxUI* ui);      // the shift-report package to the back office
    int (*autoUpdate)(gxUI* ui);
    int (*cardState)();
    int (*cardTotal)(gxUI* ui);
};
// Null restores the program's own functions.
void Shift_SetCalls(const ShiftCalls* calls);
