// The shift's close with the Z report and the registry's close data, the upload
// of the day, and the clearing of the terminal's work data between route sheets.
#pragma once

#include <mxml.h>

class gxUI;

// Menu functions.
void Seller_ZReport(gxUI* ui);
void Seller_Clean(gxUI* ui);
void Seller_DeleteFiles(gxUI* ui);

// Cancels the order of a registry "file" entry with the Z report's reason: 0, -1,
// or the result of the order save.
int Shift_CancelOrder(gxUI* ui, mxml_node_t* entry);
