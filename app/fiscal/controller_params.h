// Controller parameters and payment-type rows sent from the settings, the shift
// report by payment types, the FN document browser, the last shift number, the
// settings' shift section and the payment types' names.
#pragma once

#include <mxml.h>

class gxUI;

// Sends the device parameters given in the element ("param1", "param2",
// "linefeed", "param4"); nothing when none is present with a value.
void Kfn_ApplyParams(gxUI* ui, mxml_node_t* element);
// Sends one payment-type row ("payment" element with "index" 0..15): the set
// command's result, or -1 when nothing was sent.
int Kfn_SetPaymentType(gxUI* ui, mxml_node_t* element);
// Sends one payment-type row for every child "payment" of the element; -1.
int Kfn_ApplyPayments(gxUI* ui, mxml_node_t* element);
// Prints the shift report by payment types as a non-fiscal document.
void Kfn_PaymentsReport(gxUI* ui);
// The browser of the documents kept in the FN, with their printout.
void FR_PrintDocFN(gxUI* ui);
// Number of the last shift, 0 when it cannot be read.
int Kfn_GetLastShiftNumber(gxUI* ui);
// The serial text is computed once per run; tests start again from scratch.
void Kfn_ForgetSerialText();

// Sends the settings' section "shift" to the controller (at shift opening):
// "params", "payments" and "prnlogo", and the receipt total limit.
int Settings_ApplyShift(gxUI* ui);
// Names the unnamed payment types (pay_tables.h) from the controller, or sets
// the three defaults (cash, card, cancel) when the table is empty.
void PayTypes_Init(gxUI* ui);
