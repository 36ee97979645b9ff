// The fiscal shift: its opening for the logged-in operator (the receipt road
// opens a closed shift on the operator's word), the last closed shift's number
// and the clock at a shift event. The close with the Z report is the roof's
// (shell/shift_close.h).
#pragma once

#include <mxml.h>
#include <stdint.h>
#include <time.h>

class gxUI;

// The cached number of the last closed shift (0 until read).
uint16_t Shift_GetLastNumber();
// Reads the last shift number from the controller when "useshiftnumber" asks for
// it (else 0), caches and returns it.
uint16_t Shift_ReadLastNumber(gxUI* ui);
// Opens the shift; the outcome is the cached dynamic status bit 0x0800.
void Shift_Open(gxUI* ui);
// The clock synchronised at a shift event (1 opening, 2 close): NTP when due,
// the controller's clock when NTP failed.
void Shift_SyncClock(gxUI* ui, int event);

// What the opening asks of the route sheet's registry above it, handed in once
// at start-up (shell/floor_wiring.cpp) with every entry set.
struct ShiftBook {
    // The registry notes the opened shift: its state, date and time, and the
    // shift's number (Shift_ReadLastNumber + 1); nothing without a registry.
    void (*Opened)(gxUI* ui, const struct tm& when);
};
bool ShiftBook_Complete(const ShiftBook* book);
// An incomplete book stops the program at once.
void Shift_SetBook(const ShiftBook* book);
// The book handed in (stops the program when none was).
const ShiftBook& Shift_Book();

// What the opening and the close call in the exchange and card-payment modules:
// a test may put its own functions in place (null members keep the program's
// own).
struct ShiftCalls {
    int (*upload)(gxUI* ui);      // the shift-report package to the back office
    int (*autoUpdate)(gxUI* ui);
    int (*cardState)();
    int (*cardTotal)(gxUI* ui);
};
// Null restores the program's own functions.
void Shift_SetCalls(const ShiftCalls* calls);
const ShiftCalls& Shift_Calls();
