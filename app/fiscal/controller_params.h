// Controller parameters and payment-type rows sent from the settings.
#pragma once

#include <mxml.h>

class gxUI;

// Sends the device parameters given in the element ("param1", "param2",
// "linefeed", "param4"); nothing when none is present with a value.
void Kfn_ApplyParams(gxUI* ui, mxml_node_t* element);
// Sends one payment-type row for every child "payment" of the element; -1.
int Kfn_ApplyPayments(gxUI* ui, mxml_node_t* element);
