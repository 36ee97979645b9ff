// The tender the receipt road pays through (payments/tender.h): the card module
// and the QR providers for the program, handed in once at start-up
// (shell/floor_wiring.cpp); a test hands in its own.
#pragma once

#include "tender.h"

// Takes the tender for the life of the process, or until the next one; none
// stops the program at once rather than on the first payment.
void Receipt_SetTender(Tender* tender);
// The tender handed in (stops the program when none was).
Tender& Receipt_Tender();
// True once one has been handed in.
bool Receipt_TenderSet();
