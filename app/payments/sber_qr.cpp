// The Sber QR order provider ("ПлатиQR"): an OAuth client-credentials token before
// every operation, then order creation, status, revocation and cancel over the
// bank's v1 or v3 API; the order's link is shown as a QR and its state polled.
#include "sber_qr.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "card_module.h"
#include "connections.h"
#include "dialogs.h"
#include "gxui.h"
#include "kfn.h"
#include "message_box.h"
#include "online_pay.h"
#include "osal.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

// The bank's API host that prefixes the OAuth scopes (fixed texts of the program,
// not derived from the url setting).
#ifndef SBERQR_SCOPE_BASE
#define SBERQR_SCOPE_BASE "https://api.sberbank.ru"
#endif

namespace {

// Sells by QR: a sum becomes a bank order, its link is displayed, and the order is polled until it
// is paid or must be undone. The client, token, request id, current order and last error code are
// file-wide variables, so operations cannot overlap. Each operation runs in a fixed order:
// SberQR_SetOrder, SberQR_GetToken for its scope, then the request, whose headers read the token
// and request id left in those variables. SberQR_CancelOrRevoke is the common way out for unpaid
// orders, orders left from an earlier run and refunds. The pending file names an order until it is
// settled or recorded.
const char kId[] = "sberqr";
const char kTitle[] = "ПлатиQR";
// The sizes include the terminator, so an order id or number has up to 36 characters.
enum { kPendingSize = 37, kIdSize = 37, kTextSize = 257 };

// Paths and scopes stand in the same row order, because one SBERQR_ index picks the scope for
// SberQR_GetToken and the path for Exchange. A row moved in one list only would send a token of
// the wrong scope.
const SberQR_PathTable kV1 = {
    {"/order/v1/creation", "/order/v1/revocation", "/order/v1/status", "/order/v1/cancel", "/order/v1/registry"},
    {SBERQR_SCOPE_BASE "/order.create", SBERQR_SCOPE_BASE "/order.revoke", SBERQR_SCOPE_BASE "/order.status",
     SBERQR_SCOPE_BASE "/order.cancel", SBERQR_SCOPE_BASE "/order.registry"},
    "x-Introspect-RqUID"};
// Besides the paths, the header that carries the request id has another name here, and the
// registry scope has a form of its own.
const SberQR_PathTable kV3 = {{"/qr/order/v3/creation", "/qr/order/v3/revocation", "/qr/order/v3/status",
                               "/qr/order/v3/cancel", "/qr/order/v3/registry"},
                              {SBERQR_SCOPE_BASE "/qr/order.create", SBERQR_SCOPE_BASE "/qr/order.revoke",
                               SBERQR_SCOPE_BASE "/qr/order.status", SBERQR_SCOPE_BASE "/qr/order.cancel",
                               "auth://qr/order.registry"},
                              "RqUID"};
// Only the paths differ from kV3; scopes and header name must be kept equal to it.
const SberQR_PathTable kV3Test = {{"/qr/order/stub/v3/creation", "/qr/order/stub/v3/revocation",
                                   "/qr/order/stub/v3/status", "/qr/order/stub/v3/cancel",
                                   "/qr/order/stub/v3/registry"},
                                  {SBERQR_SCOPE_BASE "/qr/order.create", SBERQR_SCOPE_BASE "/qr/order.revoke",
                                   SBERQR_SCOPE_BASE "/qr/order.status", SBERQR_SCOPE_BASE "/qr/order.cancel",
                                   "auth://qr/order.registry"},
                                  "RqUID"};

// The values in force: those of the provider object (below).
SberQR_Settings& Set();
ClientHttp* g_client = nullptr;
// Filled by SberQR_CreateClient and shown by Reconnect, which opens the client without a window.
char g_clientError[CLIENT_ERROR_SIZE];
char g_token[65];
char g_rqUid[33];
char g_orderId[kIdSize];
char g_orderNumber[kIdSize];
// Left by SberQR_GetError for SberQR_ShowError; NewRequest empties it so that a box cannot show
// the code of an earlier request.
char g_errorCode[8];
// Time of the last status answer that said CREATED. The QR dialog gets its address too.
uint32_t g_tick = 0;
// Written by PollStatus while the dialog runs and read by NewPayment once it has closed with a
// payment.
SberQR_OperationRecord g_poll;
// Atomic, since PollStatus draws request ids in the toolkit's thread.
std::atomic<unsigned> g_rqCounter{0};

// Must run before SberQR_ReadSettings, which leaves member and terminalId alone when their
// attributes are empty and hands the timeout and period found here to OnlinePay_GetRanged. It also
// makes paths point to a table from the start.
void ResetValues() {
    memset(&Set(), 0, sizeof Set());
    Set().period = 2;
    Set().timeout = 30;
    Str_Copy(Set().member, "1", sizeof Set().member);
    Str_Copy(Set().currency, "643", sizeof Set().currency);
    Set().version = 1;
    Set().paths = &kV1;
}

bool Present(mxml_node_t* s, const char* name) { return mxmlElementGetAttr(s, name) != nullptr; }

// The error code is a success when empty or made of '0' (and '.') alone.
bool CodeIsZero(const char* code) {
    // "000000" and "0.0" count as success, "0.1" and any letter as an error.
    for (const char* p = code; *p; p++)
        if (*p != '0' && *p != '.') return false;
    return true;
}

// The text belongs to the JSON object, so it must be copied before the answer is put. A number
// comes back as its text, while a missing member or a JSON null gives an empty string, so callers
// need no null test.
const char* MemberText(json_object* o, const char* name) {
    json_object* v = nullptr;
    if (!o || !json_object_object_get_ex(o, name, &v)) return "";
    const char* t = json_object_get_string(v);
    return t ? t : "";
}

bool HasMember(json_object* o, const char* name) {
    json_object* v = nullptr;
    // The last test makes a JSON null count as absent.
    return o && json_object_object_get_ex(o, name, &v) && v;
}

void Base64(const std::string& in, char* out, size_t size) {
    // Four characters for every three bytes begun, plus the terminator EVP_EncodeBlock writes: 10
    // bytes need 4 * 4 + 1 = 17.
    std::string b64(4 * ((in.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock((unsigned char*)&b64[0], (const unsigned char*)in.data(), (int)in.size());
    Str_Copy(out, b64.c_str(), size);
}

// The digits of a text as a 64-bit number ("150.00" -> 15000).
long long Digits(const char* text) {
    // The point is merely skipped, so the text must be in kopecks or have both decimals: "150"
    // gives 150, not 15000. Digits are taken only while v is below 10^17, which keeps the result
    // under 10^18 and within long long.
    long long v = 0;
    for (const char* p = text ? text : ""; *p; p++)
        if (*p >= '0' && *p <= '9' && v < 100000000000000000LL) v = v * 10 + (*p - '0');
    return v;
}

} // namespace

// ---------------------------------------------------------------- settings

const SberQR_Settings& SberQR_Values() { return Set(); }

int SberQR_ReadSettings(gxUI* ui) {
    mxml_node_t* s = Settings_GetNode(kId);
    if (!s) {
        Ui_Box(ui, "ОШИБКА", "ПлатиQR\n\nНЕТ СЕКЦИИ НАСТРОЕК", MB_OK | MB_ALARM);
        return 0;
    }
    // Only the presence of the three attributes is tested here; the verdict is given at the end,
    // together with the checks of the values.
    const bool complete = Present(s, "url") && Present(s, "id") && Present(s, "sec");
    OnlinePay_GetAttr(s, "url", Set().url, sizeof Set().url);
    OnlinePay_GetAttr(s, "id", Set().id, sizeof Set().id);
    OnlinePay_GetAttr(s, "sec", Set().sec, sizeof Set().sec);
    OnlinePay_GetAttr(s, "cc", Set().cc, sizeof Set().cc);
    OnlinePay_GetAttr(s, "pass", Set().pass, sizeof Set().pass);
    // Read into a wider buffer first, so that a value of more than 20 characters is noticed
    // instead of being cut. Such a value, like a missing attribute, is replaced by the device's
    // serial number.
    char idqr[64] = "";
    OnlinePay_GetAttr(s, "idqr", idqr, sizeof idqr);
    if (Present(s, "idqr") && strlen(idqr) <= 20) {
        Str_Copy(Set().idqr, idqr, sizeof Set().idqr);
    } else {
        char serial[OS_PROP_VALUE_MAX] = "";
        OsRegGetValue("ro.fac.sn", serial);
        Str_Copy(Set().idqr, serial, sizeof Set().idqr);
    }
    char text[64] = "";
    OnlinePay_GetAttr(s, "member", text, sizeof text);
    if (text[0]) Str_Copy(Set().member, text, sizeof Set().member);
    text[0] = 0;
    OnlinePay_GetAttr(s, "terminalid", text, sizeof text);
    if (text[0]) Str_Copy(Set().terminalId, text, sizeof Set().terminalId);
    // The attribute's mere presence turns this mode on, even when it is empty; ReadyFor then
    // refuses an empty sbpId under version 3.
    Set().sbp = Present(s, "sbpid");
    Set().sbpId[0] = 0;
    if (Set().sbp) OnlinePay_GetAttr(s, "sbpid", Set().sbpId, sizeof Set().sbpId);
    const char* version = mxmlElementGetAttr(s, "version");
    // atoi stops at the first letter, so "3s" reads as 3 and its "s" selects the stub paths below.
    // Without the attribute the version is 1.
    int v = version ? atoi(version) : 1;
    Set().version = v == 1 ? 1 : 3;
    if (v == 3)
        Set().paths = (version && (strchr(version, 's') || strchr(version, 'S'))) ? &kV3Test : &kV3;
    else
        Set().paths = &kV1;
    text[0] = 0;
    OnlinePay_GetAttr(s, "currency", text, sizeof text);
    Str_Copy(Set().currency, text[0] ? text : "643", sizeof Set().currency);
    Set().timeout = OnlinePay_GetRanged(s, "timeout", 1, 60, Set().timeout);
    Set().period = OnlinePay_GetRanged(s, "period", 1, 10, Set().period);
    const char* log = mxmlElementGetAttr(s, "log");
    // Logging needs exactly 1; a missing attribute or another number leaves it off.
    Set().log = log && atoi(log) == 1;
    // The secret and the tokens travel only over https, and the certificate file
    // is a plain name inside the data folder.
    if (!complete || !OnlinePay_IsSecureUrl(Set().url) || (Set().cc[0] && !App_IsPlainName(Set().cc, 0))) {
        Ui_Box(ui, "ОШИБКА", "ПлатиQR\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", MB_OK | MB_ALARM);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- request id and time

const char* SberQR_MakeRqUid() {
    // Unique per request: a counter, the time and random bytes, as 32 hex digits.
    unsigned char random[8] = {0};
    if (RAND_bytes(random, sizeof random) != 1) {
        // Without random bytes the tick count fills in: i % 4 * 8 gives shifts of 0, 8, 16 and 24,
        // so its four low bytes are used twice. The counter and the time still tell requests
        // apart.
        for (size_t i = 0; i < sizeof random; i++) random[i] = (unsigned char)(OsGetTickCount() >> (i % 4 * 8));
    }
    unsigned counter = ++g_rqCounter;
    unsigned now = (unsigned)time(nullptr);
    // 8 + 8 digits and 8 pairs make 32 characters, which fill g_rqUid with its terminator. The
    // returned pointer is that shared buffer, overwritten by the next call.
    snprintf(g_rqUid, sizeof g_rqUid, "%08x%08x%02x%02x%02x%02x%02x%02x%02x%02x", counter, now, random[0], random[1],
             random[2], random[3], random[4], random[5], random[6], random[7]);
    return g_rqUid;
}

void SberQR_TimeText(char* out, size_t size, long secondsBack) {
    time_t now = time(nullptr) - secondsBack;
    struct tm t;
    // The time is UTC, as the closing Z of the text says. The result has 20 characters, so out
    // needs at least 21 bytes.
    gmtime_r(&now, &t);
    strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &t);
}

// ---------------------------------------------------------------- log

void SberQR_LogRequest(const char* path, json_object* request) {
    // Tested first, so that the request is not turned into text when logging is off.
    if (!Set().log) return;
    OnlinePay_LogRequest(path, request ? json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN) : nullptr);
}

void SberQR_LogResponse(const char* path, const char* answer) {
    if (Set().log) OnlinePay_LogResponse(path, answer);
}

void SberQR_LogError(int code, const char* text) {
    if (Set().log) OnlinePay_LogError(code, text);
}

// ---------------------------------------------------------------- errors

int SberQR_GetError(json_object* answer, char* description, size_t size, const char* codeKey,
                    const char* descriptionKey) {
    // A null answer has no code, and no code counts as success, so this function alone cannot tell
    // a missing answer from a good one. CheckAnswer therefore tests fields as well.
    g_errorCode[0] = 0;
    if (description && size) description[0] = 0;
    Str_Copy(g_errorCode, MemberText(answer, codeKey), sizeof g_errorCode);
    const char* d = MemberText(answer, descriptionKey);
    // The bank's text is UTF-8 and the boxes take CP1251; a text that cannot be converted is
    // dropped and only the code is shown.
    if (description && size && d[0] && Xml_Utf8ToCp1251(d, description, size) != 0) description[0] = 0;
    return CodeIsZero(g_errorCode) ? 0 : -1;
}

void SberQR_ShowError(gxUI* ui, const char* operation, const char* description) {
    // A null window means a silent call, as from PollStatus.
    if (!ui) return;
    char text[1280];
    Str_Format(text, sizeof text, "ОШИБКА %s\n\n%s\n", kTitle, operation);
    // Each part is appended at the current end, so n is measured again after the code, which may
    // be absent.
    size_t n = strlen(text);
    if (g_errorCode[0]) Str_Format(text + n, sizeof text - n, "%s\n", g_errorCode);
    n = strlen(text);
    if (description && description[0]) Str_Copy(text + n, description, sizeof text - n);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

// ---------------------------------------------------------------- client

ClientHttp* SberQR_Client() { return g_client; }

void SberQR_DeleteClient() {
    delete g_client;
    // The null pointer is what makes SberQR_CancelOrRevoke open a new client on its next round.
    g_client = nullptr;
}

int SberQR_CreateClient(gxUI* ui) {
    // The old client goes first, so g_client is null or the new one, even when opening fails.
    SberQR_DeleteClient();
    const SberQR_Settings& v = Set();
    // An empty password or certificate name is passed as null, not as an empty string.
    g_client = OnlinePay_OpenClient(ui, v.url, v.pass[0] ? v.pass : nullptr, v.cc[0] ? v.cc : nullptr, v.timeout,
                                    g_clientError, sizeof g_clientError);
    return g_client ? 1 : 0;
}

void SberQR_SetOrder(const char* orderId, const char* orderNumber) {
    // Every later request takes the order from these two variables, so they are set before
    // anything is asked about another order. A null argument empties its variable.
    Str_Copy(g_orderId, orderId ? orderId : "", sizeof g_orderId);
    Str_Copy(g_orderNumber, orderNumber ? orderNumber : "", sizeof g_orderNumber);
}

// ---------------------------------------------------------------- token

namespace {
void AddTokenHeaders(ne_request* request) {
    ne_add_request_header(request, "content-type", "application/x-www-form-urlencoded");
    ne_add_request_header(request, "accept", "application/json");
    ne_add_request_header(request, "x-ibm-client-id", Set().id);
    ne_add_request_header(request, "rquid", SberQR_MakeRqUid());
    // Basic authorization is the Base64 of id, colon and secret: "a" and "b" give "a:b" and so
    // "YTpi".
    std::string credentials = std::string(Set().id) + ":" + Set().sec;
    char encoded[256];
    Base64(credentials, encoded, sizeof encoded);
    char value[256];
    Str_Format(value, sizeof value, "Basic %s", encoded);
    ne_add_request_header(request, "authorization", value);
    OPENSSL_cleanse(&credentials[0], credentials.size());
    OPENSSL_cleanse(value, sizeof value);
}
} // namespace

int SberQR_GetToken(gxUI* ui, ClientHttp* client, const char* scope) {
    // Emptied first, so a failed call cannot leave the token of another scope in force. Each call
    // replaces the token, so it must be made for the scope of the operation that follows.
    g_token[0] = 0;
    if (!client) return 0;
    char body[512];
    Str_Format(body, sizeof body, "grant_type=client_credentials&scope=%s", scope);
    char* response = nullptr;
    // AddTokenHeaders is called back for this request and draws a request id of its own into
    // g_rqUid; the API request that follows gets a new one from NewRequest.
    int rc = client->Post(nullptr, "/tokens/v3/oauth", body, &response, AddTokenHeaders);
    if (rc != 0) {
        SberQR_LogError(rc, client->GetErrorText());
        if (ui) Ui_NetworkError(ui, client->GetErrorText());
        delete[] response;
        return 0;
    }
    json_object* answer = response ? json_tokener_parse(response) : nullptr;
    delete[] response;
    // An unreadable answer parses to null, gives an empty text here and ends as a missing token.
    Str_Copy(g_token, MemberText(answer, "access_token"), sizeof g_token);
    json_object_put(answer);
    if (!g_token[0]) {
        Ui_Box(ui, "ОШИБКА", "ПлатиQR\n\nОШИБКА ПОЛУЧЕНИЯ ТОКЕНА", MB_OK | MB_ALARM);
        return 0;
    }
    return 1;
}

// Called back while Exchange posts. It sends the g_rqUid already written into the body and must
// not draw a new one, or header and body would name different requests.
void SberQR_AddApiHeaders(ne_request* request) {
    ne_add_request_header(request, "content-type", "application/json");
    ne_add_request_header(request, "accept", "application/json");
    // Only version 1 repeats the client id in a header of its own.
    if (Set().version == 1) ne_add_request_header(request, "x-ibm-client-id", Set().id);
    ne_add_request_header(request, Set().paths->rqUidHeader, g_rqUid);
    char value[128];
    Str_Format(value, sizeof value, "Bearer %s", g_token);
    ne_add_request_header(request, "authorization", value);
}

// ---------------------------------------------------------------- API requests

namespace {
// A new request object with rq_uid and rq_tm; null (with the memory message) when
// it cannot be had.
json_object* NewRequest(gxUI* ui, char* timeText, size_t size) {
    g_errorCode[0] = 0;
    json_object* r = json_object_new_object();
    if (!r) {
        Ui_Box(ui, "ОШИБКА", "ПлатиQR\n\nСБОЙ ПАМЯТИ", MB_OK | MB_ALARM);
        return nullptr;
    }
    // The id must be drawn after the token request, which used g_rqUid for itself; the body then
    // takes it from there and the header later does the same.
    SberQR_MakeRqUid();
    SberQR_TimeText(timeText, size, 0);
    json_object_object_add(r, "rq_uid", json_object_new_string(g_rqUid));
    json_object_object_add(r, "rq_tm", json_object_new_string(timeText));
    return r;
}

// Posts the request (freed here); the parsed answer (the caller puts it) and in
// *fields the object holding its fields ("status" in v1, the answer in v3).
json_object* Exchange(gxUI* ui, ClientHttp* client, int row, json_object* request, json_object** fields) {
    *fields = nullptr;
    const char* path = Set().paths->path[row];
    SberQR_LogRequest(path, request);
    if (!client) {
        // The request is released on this path too: the caller gives it up in every case.
        json_object_put(request);
        return nullptr;
    }
    char* response = nullptr;
    // The text posted belongs to the request object, so the object is put only after Post returns.
    int rc = client->Post(nullptr, path, json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN), &response,
                          SberQR_AddApiHeaders);
    json_object_put(request);
    if (rc != 0) {
        SberQR_LogError(rc, client->GetErrorText());
        SberQR_LogResponse(path, response);
        if (ui) Ui_NetworkError(ui, client->GetErrorText());
        // A failed exchange may still have brought a body; it is logged above and freed here.
        delete[] response;
        return nullptr;
    }
    SberQR_LogResponse(path, response);
    json_object* answer = response ? json_tokener_parse(response) : nullptr;
    delete[] response;
    if (!answer) return nullptr;
    // A version 1 answer without a "status" object leaves *fields null, which CheckAnswer reports
    // as a failure. What *fields points to belongs to the answer and is not put separately.
    if (Set().version == 1) {
        json_object* status = nullptr;
        if (json_object_object_get_ex(answer, "status", &status) && json_object_is_type(status, json_type_object))
            *fields = status;
    } else {
        *fields = answer;
    }
    return answer;
}

int CheckAnswer(gxUI* ui, json_object* fields, const char* operation, bool extra) {
    char description[1024] = "";
    int error = SberQR_GetError(fields, description, sizeof description, "error_code", "error_description");
    // extra carries the caller's own condition, so an answer with a zero code but without the
    // needed data still fails and shows the box.
    if (fields && error == 0 && extra) return 1;
    SberQR_ShowError(ui, operation, description);
    return 0;
}
} // namespace

int SberQR_CreateOrder(gxUI* ui, ClientHttp* client, long long kopecks, const char* description, char* formUrl,
                       size_t size) {
    char now[32];
    json_object* r = NewRequest(ui, now, sizeof now);
    if (!r) return 0;
    // The order's date is the same text as rq_tm, taken once by NewRequest.
    json_object_object_add(r, "order_create_date", json_object_new_string(now));
    json_object_object_add(r, "member_id", json_object_new_string(Set().member));
    json_object_object_add(r, "order_number", json_object_new_string(g_orderNumber));
    json_object_object_add(r, "currency", json_object_new_string(Set().currency));
    if (description) {
        // The receipt's comment is CP1251; JSON is UTF-8.
        char utf8[1024];
        Xml_Cp1251ToUtf8(description, utf8, sizeof utf8);
        json_object_object_add(r, "description", json_object_new_string(utf8));
    }
    // The sum goes as a whole number of kopecks: 150 roubles are 15000.
    json_object_object_add(r, "order_sum", json_object_new_int64(kopecks));
    // Only under versions other than 1 does the sbpid setting change the order: a member id is
    // added and id_qr takes sbpId in place of idqr.
    const bool sbp3 = Set().version != 1 && Set().sbp;
    if (sbp3) json_object_object_add(r, "sbp_member_id", json_object_new_string("110000000111"));
    json_object_object_add(r, "id_qr", json_object_new_string(sbp3 ? Set().sbpId : Set().idqr));
    json_object* fields = nullptr;
    json_object* answer = Exchange(ui, client, SBERQR_CREATE, r, &fields);
    if (!answer) return 0;
    // Both texts are copied before the answer is put, which frees them.
    Str_Copy(g_orderId, MemberText(fields, "order_id"), sizeof g_orderId);
    Str_Copy(formUrl, MemberText(fields, "order_form_url"), size);
    // Both are required: without the id the order could not be polled or cancelled, without the
    // link there is no QR to show.
    int ok = CheckAnswer(ui, fields, "СОЗДАНИЯ ОПЛАТЫ", g_orderId[0] && formUrl[0]);
    json_object_put(answer);
    return ok;
}

int SberQR_RevokeOrder(gxUI* ui, ClientHttp* client, const char* orderId) {
    char now[32];
    json_object* r = NewRequest(ui, now, sizeof now);
    if (!r) return 0;
    json_object_object_add(r, "order_id", json_object_new_string(orderId));
    json_object* fields = nullptr;
    json_object* answer = Exchange(ui, client, SBERQR_REVOKE, r, &fields);
    if (!answer) return 0;
    // No data is needed from this answer, so a zero code alone makes it a success.
    int ok = CheckAnswer(ui, fields, "СОЗДАНИЯ ОТМЕНЫ", true);
    json_object_put(answer);
    return ok;
}

namespace {
void FillRecord(SberQR_OperationRecord* rec, json_object* o) {
    // Cleared first, so nothing of an earlier operation remains; members missing from the answer
    // come out as empty strings.
    memset(rec, 0, sizeof *rec);
    Str_Copy(rec->operationId, MemberText(o, "operation_id"), sizeof rec->operationId);
    Str_Copy(rec->authCode, MemberText(o, "auth_code"), sizeof rec->authCode);
    Str_Copy(rec->rrn, MemberText(o, "rrn"), sizeof rec->rrn);
    Str_Copy(rec->operationSum, MemberText(o, "operation_sum"), sizeof rec->operationSum);
    Str_Copy(rec->operationCurrency, MemberText(o, "operation_currency"), sizeof rec->operationCurrency);
    Str_Copy(rec->operationDateTime, MemberText(o, "operation_date_time"), sizeof rec->operationDateTime);
}

// SberQR_OrderStatus returns FAILED for words outside its list, so SberQR_CancelOrRevoke reads
// this text to recognise EXPIRED and DECLINED.
char g_stateWord[32]; // the last status answer's order_state

// The request id a refund's cancel carries: the refund's own id, as the 32
// characters every request id has. The order's operations name it again, so the
// service can be asked whether that refund was made.
void RefundRqUid(const char* refundId, char* out, size_t size) {
    // The id is filled up with zeros on the left: "12345" gets 27 of them. An id of 32 or more
    // characters gets none.
    size_t n = strlen(refundId);
    if (n > 32) n = 32;
    Str_Format(out, size, "%.*s%s", (int)(32 - n), "00000000000000000000000000000000", refundId);
}

// The operation of the order that the cancel request with that request id made,
// looked for by the next status request (null: none looked for).
const char* g_soughtRqUid = nullptr;
bool g_soughtFound = false;
SberQR_OperationRecord g_sought;
} // namespace

int SberQR_OrderStatus(gxUI* ui, ClientHttp* client, const char* orderId, SberQR_OperationRecord* record) {
    // Both results are cleared before anything can fail, so that a lost request does not leave the
    // findings of the previous one.
    g_stateWord[0] = 0;
    g_soughtFound = false;
    char now[32];
    json_object* r = NewRequest(ui, now, sizeof now);
    if (!r) return SBERQR_STATE_FAILED;
    json_object_object_add(r, "order_id", json_object_new_string(orderId));
    if (Set().version != 1) {
        json_object_object_add(r, "partner_order_number", json_object_new_string(g_orderNumber));
        // The terminal is chosen by the same rule as in ReadyFor and SberQR_CancelOrder.
        json_object_object_add(r, "tid", json_object_new_string(Set().sbp ? Set().sbpId : Set().terminalId));
    }
    json_object* fields = nullptr;
    json_object* answer = Exchange(ui, client, SBERQR_STATUS, r, &fields);
    if (!answer) return SBERQR_STATE_FAILED;
    // The place in this list plus one is the state number, PAID giving 1 and REVOKED 5, so the
    // order must match the SBERQR_ constants.
    static const char* const kWords[] = {"PAID", "CREATED", "REVERSED", "REFUNDED", "REVOKED"};
    int state = SBERQR_STATE_FAILED;
    const char* word = MemberText(fields, "order_state");
    Str_Copy(g_stateWord, word, sizeof g_stateWord);
    for (int i = 0; i < 5; i++)
        if (strcmp(word, kWords[i]) == 0) state = i + 1;
    // A word outside the list fails here even with a zero error code, but stays readable in
    // g_stateWord.
    if (!CheckAnswer(ui, fields, "ПРОВЕРКИ СТАТУСА", state != SBERQR_STATE_FAILED)) {
        json_object_put(answer);
        return SBERQR_STATE_FAILED;
    }
    // The bank's own QR id replaces the setting in force, and SberQR_CancelOrder then sends this
    // one.
    if (HasMember(fields, "id_qr")) Str_Copy(Set().idqr, MemberText(fields, "id_qr"), sizeof Set().idqr);
    json_object* ops = nullptr;
    const bool listed = json_object_object_get_ex(fields, "order_operation_params", &ops) &&
                        json_object_is_type(ops, json_type_array);
    const size_t count = listed ? json_object_array_length(ops) : 0;
    if (state == SBERQR_PAID && record) {
        // The payment's own operation: after a partial refund the order stays
        // PAID and its last operation is that refund, which no cancel may name.
        memset(record, 0, sizeof *record);
        // The last operation is only the fallback, for a list in which none is marked PAY.
        json_object* pay = count ? json_object_array_get_idx(ops, count - 1) : nullptr;
        // Walks from the newest back to index 0; the decrement inside the test lets the unsigned i
        // stop there without wrapping.
        for (size_t i = count; i-- > 0;) {
            json_object* o = json_object_array_get_idx(ops, i);
            if (strcmp(MemberText(o, "operation_type"), "PAY") == 0) {
                pay = o;
                break;
            }
        }
        if (pay) FillRecord(record, pay);
    }
    // Runs only while SberQR_CancelOrRevoke has set an id to look for. There is no break, so the
    // last match counts.
    for (size_t i = 0; g_soughtRqUid && i < count; i++) {
        json_object* o = json_object_array_get_idx(ops, i);
        if (strcmp(MemberText(o, "rq_uid"), g_soughtRqUid) == 0) {
            FillRecord(&g_sought, o);
            g_soughtFound = true;
        }
    }
    json_object_put(answer);
    return state;
}

int SberQR_CancelOrder(gxUI* ui, ClientHttp* client, const char* orderId, SberQR_OperationRecord* record,
                       const char* rqUid = nullptr) {
    char now[32];
    // record works both ways: it brings the payment's operation, whose id, code, currency and sum
    // are sent, and after a success it holds the cancel's own operation. A failure leaves it as it
    // was.
    json_object* r = NewRequest(ui, now, sizeof now);
    if (!r) return 0;
    if (rqUid && rqUid[0]) {
        // A refund's cancel carries the refund's own request id (the header too).
        Str_Copy(g_rqUid, rqUid, sizeof g_rqUid);
        // Adding a name that exists replaces its value, so the body drops the id from NewRequest.
        // g_rqUid is changed too because the header is made from it.
        json_object_object_add(r, "rq_uid", json_object_new_string(g_rqUid));
    }
    json_object_object_add(r, "order_id", json_object_new_string(orderId));
    json_object_object_add(r, "id_qr", json_object_new_string(Set().idqr));
    json_object_object_add(r, "operation_id", json_object_new_string(record->operationId));
    json_object_object_add(r, "auth_code", json_object_new_string(record->authCode));
    json_object_object_add(r, "operation_currency", json_object_new_string(record->operationCurrency));
    // Accepts both forms that reach the record: "150.00" and "15000" give 15000.
    json_object_object_add(r, "cancel_operation_sum", json_object_new_int64(Digits(record->operationSum)));
    if (Set().version != 1) {
        json_object_object_add(r, "tid", json_object_new_string(Set().sbp ? Set().sbpId : Set().terminalId));
        json_object_object_add(r, "operation_type", json_object_new_string(Set().sbp ? "REFUND" : "REVERSE"));
    }
    json_object* fields = nullptr;
    json_object* answer = Exchange(ui, client, SBERQR_CANCEL, r, &fields);
    if (!answer) return 0;
    int ok = CheckAnswer(ui, fields, "СОЗДАНИЯ ВОЗВРАТА", true);
    if (ok) FillRecord(record, fields);
    json_object_put(answer);
    return ok;
}

// ---------------------------------------------------------------- settlement

namespace {
int AskRetry(gxUI* ui) { return OnlinePay_AskRetry(ui, kTitle); }

// A new client (and the status scope's token) after the QR dialog's poll lost the service.
int Reconnect(gxUI* ui) {
    // Opened without a window, so the error is shown here, and only if there is one to show it in.
    if (!SberQR_CreateClient(nullptr)) {
        if (ui) Ui_NetworkError(ui, g_clientError);
        return 0;
    }
    // A new token is needed because PollStatus asks for none itself. Its failure does not change
    // the result, which speaks of the connection alone.
    SberQR_GetToken(nullptr, g_client, Set().paths->scope[SBERQR_STATUS]);
    return 1;
}
} // namespace

int SberQR_CancelOrRevoke(gxUI* ui, const char* amount, SberQR_OperationRecord* record, const char* refundId) {
    SberQR_OperationRecord own;
    // The caller may have no use for the record, but the cancel needs the payment's operation from
    // it.
    if (!record) record = &own;
    // A refund with an id of its own is looked for among the order's operations
    // first: one whose answer was lost is not made twice (a partial refund
    // leaves the order PAID).
    char rqUid[33] = "";
    if (refundId && refundId[0]) RefundRqUid(refundId, rqUid, sizeof rqUid);
    // Works on the order in g_orderId. A round ends with 1 when the order is settled; otherwise
    // the client is dropped, so a retry starts on a new connection, and 0 is returned only when
    // AskRetry declines.
    for (;;) {
        if (g_client || SberQR_CreateClient(ui)) {
            g_soughtRqUid = rqUid[0] ? rqUid : nullptr;
            int state = SberQR_GetToken(ui, g_client, Set().paths->scope[SBERQR_STATUS])
                            ? SberQR_OrderStatus(ui, g_client, g_orderId, record)
                            : SBERQR_STATE_FAILED;
            // Taken back at once: it points into this function's rqUid, and later status requests
            // must not search for it.
            g_soughtRqUid = nullptr;
            // This comes before the test for PAID: a partly refunded order is still PAID and would
            // otherwise be refunded a second time.
            if (state != SBERQR_STATE_FAILED && rqUid[0] && g_soughtFound) {
                Sys_LogLine("OnlinePay: the refund %s of order %s was made already", refundId, g_orderId);
                *record = g_sought;
                return 1;
            }
            if (state == SBERQR_PAID) {
                // Done after the status request, which has just filled the record. A null amount
                // keeps the payment's own sum, so the whole of it is returned.
                if (amount) Str_Copy(record->operationSum, amount, sizeof record->operationSum);
                if (SberQR_GetToken(ui, g_client, Set().paths->scope[SBERQR_CANCEL]) &&
                    SberQR_CancelOrder(ui, g_client, g_orderId, record, rqUid))
                    return 1;
            } else if (state == SBERQR_REFUNDED || state == SBERQR_REVOKED || state == SBERQR_REVERSED ||
                       strcmp(g_stateWord, "EXPIRED") == 0 || strcmp(g_stateWord, "DECLINED") == 0) {
                // Nothing left that could take or hold money.
                return 1;
            } else if (SberQR_GetToken(ui, g_client, Set().paths->scope[SBERQR_REVOKE]) &&
                       SberQR_RevokeOrder(ui, g_client, g_orderId)) {
                // Revocation is tried for CREATED and also when the status could not be read, so
                // an order in an unknown state is not simply left alone.
                return 1;
            }
            SberQR_DeleteClient();
        }
        if (!AskRetry(ui)) return 0;
    }
}

namespace {
// The QR dialog's poll, in the toolkit's thread while the application waits.
int PollStatus(gxEvent*, intptr_t) {
    // With a period of 2 the bank is asked only when more than 2000 ms have passed; until then the
    // dialog just goes on waiting.
    if (OsGetTickCount() - g_tick <= (uint32_t)Set().period * 1000u) return ONLINEPAY_QR_WAIT;
    // The null window keeps message boxes out of the toolkit's thread; a failure is reported to
    // the dialog as a lost service.
    switch (SberQR_OrderStatus(nullptr, g_client, g_orderId, &g_poll)) {
    case SBERQR_STATE_FAILED: return ONLINEPAY_QR_LOST;
    case SBERQR_PAID: return ONLINEPAY_QR_PAID;
    // The clock restarts after the answer, so a slow reply does not shorten the pause before the
    // next request.
    case SBERQR_CREATED: g_tick = OsGetTickCount(); return ONLINEPAY_QR_WAIT;
    default: return ONLINEPAY_QR_REFUSED;
    }
}
} // namespace

// ---------------------------------------------------------------- provider

namespace {

// Ties the steps the base class asks for to the functions above. The work is done on the file's
// shared variables, not on members, so two such objects would disturb each other's client and
// order.
class OnlinePay_SberQR : public OnlinePayQrOf<SberQR_Settings> {
public:
    explicit OnlinePay_SberQR(gxUI* ui);
    ~OnlinePay_SberQR() override { SberQR_DeleteClient(); }
    const char* GetId() override { return kId; }
    const char* GetTitle() override { return kTitle; }
    void Service(gxUI* ui) override { SberQR_Service(ui); }

private:
    int ReadSettings(gxUI* ui) override { return SberQR_ReadSettings(ui); }
    int ReadyFor(gxUI* ui, const char* amount) override;
    int LoadPending() override {
        char pending[64];
        if (!OnlinePay_LoadPending(kId, pending, sizeof pending)) return 0;
        // The file holds only the order id, so the order number is empty in the requests that
        // follow.
        SberQR_SetOrder(pending, "");
        return 1;
    }
    int SettlePending(gxUI* ui) override {
        SberQR_OperationRecord record;
        memset(&record, 0, sizeof record);
        // Needs the order set by LoadPending. With no amount given, an order that turns out to be
        // paid is returned in full.
        return SberQR_CancelOrRevoke(ui, nullptr, &record);
    }
    int OpenClient(gxUI* ui) override { return SberQR_CreateClient(ui); }
    void CloseClient() override { SberQR_DeleteClient(); }
    // The order number is made here: the caller's order id is not used.
    int NewPayment(gxUI* ui, const char*, const char* description, const char* amount, char* reference,
                   char* authCode, char* rrn) override;
    int Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId, char* authCode,
              char* rrn) override;
};

SberQR_Settings& Set() { return OnlinePayQrOf<SberQR_Settings>::InForce(); }

OnlinePay_SberQR::OnlinePay_SberQR(gxUI* ui) {
    // The defaults must stand before SettleLeftBehind runs; without a settings section the
    // constructor stops before that and before enabled is set.
    ResetValues();
    if (!Settings_GetNode(kId)) return;
    enabled = 1;
    SettleLeftBehind(ui);
}

int OnlinePay_SberQR::NewPayment(gxUI* ui, const char*, const char* description, const char* amount, char* reference,
                                 char* authCode, char* rrn) {
    long long kopecks = OnlinePay_Hundredths(amount);
    // Refused before any request, so nothing has to be undone.
    if (kopecks <= 0) {
        Ui_Box(ui, "ОШИБКА", "ОШИБКА ПлатиQR\n\nСОЗДАНИЯ ОПЛАТЫ\n", MB_OK | MB_ALARM);
        return -1;
    }
    char number[64];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[16];
    strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &t);
    // The number is the device's serial number and the local time to the second, such as
    // 240102030405 for 2 January 2024, 03:04:05.
    Str_Format(number, sizeof number, "%s%s", Kfn_GetSerialNo(), stamp);
    // The empty id removes the previous order, so a failed creation cannot leave it as the current
    // one.
    SberQR_SetOrder("", number);
    char qr[kTextSize] = "";
    if (!SberQR_GetToken(ui, g_client, Set().paths->scope[SBERQR_CREATE]) ||
        !SberQR_CreateOrder(ui, g_client, kopecks, description, qr, sizeof qr))
        return -1;
    // Handed out before the payment, so the caller has the id even if the order is not paid; a
    // payment replaces it by the longer form below.
    if (reference) Str_Copy(reference, g_orderId, ONLINEPAY_REF_SIZE);
    // The QR is shown only with its order on record.
    if (OnlinePay_SavePending(kId, g_orderId, kPendingSize) != 0) {
        OnlinePay_NoPendingBox(ui, kTitle);
        SberQR_OperationRecord record;
        memset(&record, 0, sizeof record);
        // The order already exists at the bank, so it is cancelled or revoked before the payment
        // is given up.
        SberQR_CancelOrRevoke(ui, nullptr, &record);
        OnlinePay_DeletePending(kId);
        return -1;
    }
    memset(&g_poll, 0, sizeof g_poll);
    // Fetched before the dialog opens, because PollStatus uses the token in force and the last one
    // was for creation.
    SberQR_GetToken(nullptr, g_client, Set().paths->scope[SBERQR_STATUS]);

    const OnlinePayQrDialog dialog = {kTitle, qr, PollStatus, &g_tick, Reconnect, MB_OK};
    const bool paid = OnlinePay_QrDialog(ui, &dialog) == ONLINEPAY_QR_PAID;
    int result = -1;
    bool settled = false;
    if (paid) {
        // The caller's buffers must hold 36 bytes for authCode and 15 for rrn.
        if (authCode) Str_Copy(authCode, g_poll.authCode, 36);
        if (rrn) Str_Copy(rrn, g_poll.rrn, 15);
        // Annul splits this text at the bar to get the order's id and number back.
        if (reference) Str_Format(reference, ONLINEPAY_REF_SIZE, "%s|%s", g_orderId, g_orderNumber);
        // Paid: its file stays until the receipt record holds the payment
        // (OnlinePay_Recorded).
        result = 0;
    } else {
        // An order paid at the last moment is cancelled for the sum, else revoked.
        char sum[24];
        // Written in kopecks, so 150 roubles become "15000", which Digits reads back unchanged.
        Str_Format(sum, sizeof sum, "%lld", kopecks);
        SberQR_OperationRecord record;
        memset(&record, 0, sizeof record);
        settled = SberQR_CancelOrRevoke(ui, sum, &record) == 1;
    }
    // A live order is never forgotten: its file stays for the next start unless
    // it was settled.
    if (settled) OnlinePay_DeletePending(kId);
    return result;
}

int OnlinePay_SberQR::Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId,
                            char* authCode, char* rrn) {
    SberQR_OperationRecord record;
    memset(&record, 0, sizeof record);
    // Two forms are accepted: "id|number" from a finished payment, or the id alone.
    const char* ref = reference ? reference : "";
    const char* bar = strchr(ref, '|');
    char orderId[kIdSize] = "", number[kIdSize] = "";
    if (bar) {
        size_t n = (size_t)(bar - ref);
        // Cuts an overlong id to the 36 characters the buffer holds with its terminator.
        if (n >= sizeof orderId) n = sizeof orderId - 1;
        memcpy(orderId, ref, n);
        orderId[n] = 0;
        Str_Copy(number, bar + 1, sizeof number);
    } else {
        Str_Copy(orderId, ref, sizeof orderId);
        // Here rrn is also an input: the number is rebuilt from the serial number and the text the
        // caller left in rrn, before the end of the method overwrites it.
        Str_Format(number, sizeof number, "%s%s", Kfn_GetSerialNo(), rrn ? rrn : "");
    }
    SberQR_SetOrder(orderId, number);
    if (SberQR_CancelOrRevoke(ui, amount, &record, refundId) != 1) return -1;
    // The data are those of the cancel, or of the refund found already made. If no operation was
    // read, the record is still zeroed and both texts come out empty.
    if (authCode) Str_Copy(authCode, record.authCode, 15);
    if (rrn) Str_Copy(rrn, record.rrn, 15);
    return 0;
}

// Version 3 names its terminal and its QR.
int OnlinePay_SberQR::ReadyFor(gxUI* ui, const char*) {
    // Version 1 requests carry no terminal id, so there is nothing to check.
    if (Set().version == 1) return 1;
    const char* tid = Set().sbp ? Set().sbpId : Set().terminalId;
    if (tid[0] && Set().idqr[0]) return 1;
    // The box's answer is not used: the operation is refused whichever button is pressed.
    Ui_Box(ui, "ВНИМАНИЕ", "Заполнены не все настройки ПлатиQR v3", MB_OK | MB_CANCEL);
    return 0;
}

} // namespace

OnlinePay* OnlinePay_NewSberQR(gxUI* ui) { return new OnlinePay_SberQR(ui); }
