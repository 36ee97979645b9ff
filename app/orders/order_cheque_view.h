// The cheques of an order on the screen.
#pragma once

#include <mxml.h>

class gxUI;

// The menu of the order's registered cheques (one alone is shown at once).
void Receipt_ChequeMenu(gxUI* ui, mxml_node_t* order, const char* title);
// One cheque: OK shows its items, the close key prints its copy.
void Receipt_ViewCheque(gxUI* ui, mxml_node_t* order, mxml_node_t* cheque, const char* title);
