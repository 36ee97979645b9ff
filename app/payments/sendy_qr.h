// The Sendy provider's functions that its service menu and the tests reach (the
// provider itself comes from OnlinePay_NewSendyQR).
#pragma once

#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>

class gxUI;
struct gxEvent;

// One signed request to the service ("Subject" added); the answer (the caller
// frees it) or null, with the error number in SendyQR_LastErrno.
json_object* SendyQR_Request(gxUI* ui, json_object* request);
// The same, preceded by a status request when the service asked for a re-check.
json_object* SendyQR_Call(gxUI* ui, json_object* request);
int SendyQR_LastErrno();
int SendyQR_MakeKeys(gxUI* ui);
int SendyQR_Sign(const char* body);
void SendyQR_ErrorText(int number, char* out, size_t size);
void SendyQR_Status(gxUI* ui);
void SendyQR_Activate(gxUI* ui);
int SendyQR_ScanPoll(gxEvent* event, intptr_t form);
int SendyQR_KeyFilter(gxEvent* event, intptr_t form);
// The invoice number of now (local date and time packed in bytes 5..0).
uint64_t SendyQR_Invoice();
void SendyQR_LogRequest(json_object* request);
void SendyQR_LogResponse(const char* answer);
void SendyQR_LogError(int code, const char* text);
