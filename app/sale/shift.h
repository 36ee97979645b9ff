// The fiscal shift: its opening for the logged-in operator (the receipt road
// opens a closed shift on the operator's word), the last closed shift's number,
// the clock and the card module's reconciliation at a shift event, and the shift
// settings' number keys. The close with the Z report is the roof's
// (shell/shift_close.h).
#pragma once

#include <mxml.h>
#include <stdint.h>
#include <time.h>

class gxUI;
struct ReceiptOrderSide;

// The cached number of the last closed shift (0 until read).
uint16_t Shift_GetLastNumber();
// Reads the last shift number from the controller when "useshiftnumber" asks for
// it (else 0), caches and returns it.
uint16_t Shift_ReadLastNumber(gxUI* ui);
// Opens the shift; the outcome is the cached dynamic status bit 0x0800. The
// order side (receipt_request.h) gates the opening and notes it in its registry;
// null: nothing to gate or note.
void Shift_Open(gxUI* ui, const ReceiptOrderSide* side);
// The clock synchronised at a shift event (1 opening, 2 close): NTP when due,
// the controller's clock when NTP failed.
void Shift_SyncClock(gxUI* ui, int event);
// A number key of "shift/settings" read where it is used (the record of the
// shift settings is filled by its own module); it may be hexadecimal.
unsigned Shift_SettingNumber(const char* key, unsigned def);
// The card module's reconciliation at a shift event (1 opening, 2 close) when the
// shift settings' "flagcardtotal" asks for it there (0: at both) and a module is
// set up.
void Shift_CardTotal(gxUI* ui, int event);
