// The Tinkoff provider's own functions that its settings dialog, its poll and the
// tests reach (the provider itself comes from OnlinePay_NewTinkoffQR).
#pragma once

#include <json-c/json.h>
#include <stddef.h>

class gxUI;

// Reads the section tinkoffqr into the values in force; 1 complete (https url, id
// and sec present), 0 otherwise (with messages when ui is given).
int TinkoffQR_ReadSettings(gxUI* ui);
// The values in force after the last read.
int TinkoffQR_TimeoutSeconds();
int TinkoffQR_PeriodSeconds();
// The status number of an answer (0 for a missing or unlisted Status).
int TinkoffQR_ParseStatus(json_object* answer);
// The error code (kept for the next message) and the detail texts of a refusal.
void TinkoffQR_GetError(json_object* answer, char* text, size_t size);
// Adds the member Token (signed with the sec in force) to the request object.
void TinkoffQR_AddToken(json_object* request);
