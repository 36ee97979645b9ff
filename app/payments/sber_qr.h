// The Sber QR provider ("ПлатиQR"): what its service menu (sber_qr_service.cpp)
// and the tests share with the provider (sber_qr.cpp).
#pragma once

#include <json-c/json.h>
#include <stddef.h>

#include "client_http.h"

class gxUI;

enum { SBERQR_STATE_FAILED = 0, SBERQR_PAID = 1, SBERQR_CREATED = 2, SBERQR_REVERSED = 3, SBERQR_REFUNDED = 4,
       SBERQR_REVOKED = 5 };
enum { SBERQR_CREATE = 0, SBERQR_REVOKE = 1, SBERQR_STATUS = 2, SBERQR_CANCEL = 3, SBERQR_REGISTRY = 4 };

struct SberQR_PathTable {
    const char* path[5];
    const char* scope[5];
    const char* rqUidHeader;
};

struct SberQR_OperationRecord {
    char operationId[51];
    char authCode[9];
    char rrn[13];
    char operationSum[16]; // kopecks
    char operationCurrency[4];
    char operationDateTime[21];
};

// Values in force.
struct SberQR_Settings {
    char url[512];
    char id[128];
    char sec[128];
    char cc[128];
    char pass[128];
    char idqr[21];
    char member[64];
    char terminalId[64];
    char sbpId[64];
    int sbp;     // SBP mode
    int version; // 1 or 3 (request forms)
    const SberQR_PathTable* paths;
    char currency[8];
    int timeout;
    int period;
    int log;
};

const SberQR_Settings& SberQR_Values();
int SberQR_ReadSettings(gxUI* ui);
// A new request id into the process-wide value; the value.
const char* SberQR_MakeRqUid();
// Local now (offset 0) or earlier, as UTC with "Z".
void SberQR_TimeText(char* out, size_t size, long secondsBack);
int SberQR_GetToken(gxUI* ui, ClientHttp* client, const char* scope);
// Creates the client of the values in force (messages with ui); 1 or 0.
int SberQR_CreateClient(gxUI* ui);
void SberQR_DeleteClient();
ClientHttp* SberQR_Client();
void SberQR_SetOrder(const char* orderId, const char* orderNumber);
// Settles the current order: a paid one is cancelled for amount (null: the
// record's sum), refundId (null or "": none) naming the refund, which is looked
// for among the order's operations before it is asked for; an unpaid one is
// revoked. 1 settled, 0 when the operator gave up.
int SberQR_CancelOrRevoke(gxUI* ui, const char* amount, SberQR_OperationRecord* record,
                          const char* refundId = nullptr);
void SberQR_AddApiHeaders(ne_request* request);
int SberQR_GetError(json_object* answer, char* description, size_t size, const char* codeKey,
                    const char* descriptionKey);
void SberQR_ShowError(gxUI* ui, const char* operation, const char* description);
void SberQR_LogRequest(const char* path, json_object* request);
void SberQR_LogResponse(const char* path, const char* answer);
void SberQR_LogError(int code, const char* text);
// The provider's service (settings dialog and payment list).
void SberQR_Service(gxUI* ui);
void SberQR_PaymentList(gxUI* ui);
int SberQR_ConfirmCancel(gxUI* ui, json_object* order);
