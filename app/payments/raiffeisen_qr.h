// The Raiffeisen provider's answer readers (the provider itself comes from
// OnlinePay_NewRaiffeisenQR).
#pragma once

#include <json-c/json.h>
#include <stddef.h>

// The status number of the first of qrStatus, paymentStatus, refundStatus
// present; 0 for none or an unlisted word.
int RaiffeisenQR_ParseStatus(json_object* answer);
// The detail of a failed answer: its "code" in CP1251, or the missing-fields text.
void RaiffeisenQR_ErrorText(json_object* answer, char* out, size_t size);
