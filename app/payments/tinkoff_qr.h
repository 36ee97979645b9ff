// The Tinkoff provider's own functions that its settings dialog, its poll and the
// tests reach (the provider itself comes from OnlinePay_NewTinkoffQR).
#pragma once

#include <json-c/json.h>

class gxUI;

// Reads the section tinkoffqr into the values in force; 1 complete (https url, id
// and sec present), 0 otherwise (with messages when ui is given).
int TinkoffQR_ReadSettings(gxUI* ui);
// The values in force after the last read.
int TinkoffQR_TimeoutSeconds();
int TinkoffQR_PeriodSeconds();
// Adds the member Token (signed with the sec in force) to the request object.
void TinkoffQR_AddToken(json_object* request);
