// The Raiffeisen SBP dynamic-QR provider: a QR is registered for the amount, shown
// and polled until paid; an unpaid QR is deleted, a paid one that must be returned
// is refunded and the refund followed until the bank completes or declines it.
#include <json-c/json.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "card_module.h"
#include "checkbox.h"
#include "client_http.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "input.h"
#include "kfn.h"
#include "message_box.h"
#include "online_pay.h"
#include "osal.h"
#include "raiffeisen_qr.h"
#include "settings.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

const char kId[] = "raiffeisenqr";
enum { kPendingSize = 41, kIdSize = 41, kTextSize = 257 };

enum RaifStatus {
    RS_FAILED = 0,
    RS_NEW = 1,
    RS_CANCELLED = 2,
    RS_EXPIRED = 3,
    RS_PAID = 4,
    RS_IN_PROGRESS = 5,
    RS_COMPLETED = 6,
    RS_DECLINED = 7,
    RS_NO_INFO = 8,
    RS_SUCCESS = 9,
    RS_UNKNOWN = 255,
};

const struct {
    const char* word;
    int number;
} kStatuses[] = {{"NEW", RS_NEW},         {"CANCELLED", RS_CANCELLED},     {"EXPIRED", RS_EXPIRED},
                 {"PAID", RS_PAID},       {"IN_PROGRESS", RS_IN_PROGRESS}, {"COMPLETED", RS_COMPLETED},
                 {"DECLINED", RS_DECLINED}, {"NO_INFO", RS_NO_INFO},       {"SUCCESS", RS_SUCCESS},
                 {"UNKNOWN", RS_UNKNOWN}};

// The payment a refund is for. The bank's 64-bit transaction id is kept as the
// digits it sent (up to 20).
struct RaiffeisenQR_PaymentRecord {
    char qrId[kIdSize];
    char order[41];
    char amount[17];
    char transactionId[24];
    char refundId[64]; // the refund's id with the bank
};

struct RaifSettings {
    char url[512];
    char id[128];
    char sec[256];
    char additionalInfo[64];
    char currency[16];
    char account[64];
    int timeout;
    int period;
    int log;
};

// The values in force: those of the provider object (below).
RaifSettings& Set();
ClientHttp* g_client = nullptr;
char g_clientError[CLIENT_ERROR_SIZE];
char g_qrId[kIdSize];
RaiffeisenQR_PaymentRecord g_record;
uint32_t g_tick = 0;

void ResetValues() {
    memset(&Set(), 0, sizeof Set());
    Set().period = 2;
    Set().timeout = 30;
    Str_Copy(Set().currency, "RUB", sizeof Set().currency);
}

const char* MemberText(json_object* o, const char* name) {
    json_object* v = nullptr;
    if (!o || !json_object_object_get_ex(o, name, &v) || !v) return "";
    const char* t = json_object_get_string(v);
    return t ? t : "";
}

// A decimal amount text usable as a JSON number as it is written: digits, one
// optional point and at most two decimals, positive.
bool IsAmountText(const char* text) { return OnlinePay_Hundredths(text) > 0 && text[0] != '+' && text[0] != '-'; }

} // namespace

// ---------------------------------------------------------------- settings

int RaiffeisenQR_ReadSettings(gxUI* ui) {
    mxml_node_t* s = Settings_GetNode(kId);
    if (!s) {
        Ui_Box(ui, "ОШИБКА", "Raiffeisen QR\n\nНЕТ СЕКЦИИ НАСТРОЕК", MB_OK | MB_ALARM);
        return 0;
    }
    const bool complete = mxmlElementGetAttr(s, "url") && mxmlElementGetAttr(s, "id") && mxmlElementGetAttr(s, "sec");
    OnlinePay_GetAttr(s, "url", Set().url, sizeof Set().url);
    OnlinePay_GetAttr(s, "id", Set().id, sizeof Set().id);
    OnlinePay_GetAttr(s, "sec", Set().sec, sizeof Set().sec);
    char text[256] = "";
    OnlinePay_GetAttr(s, "additionalinfo", text, sizeof text);
    if (strcmp(text, "%sn%") == 0) Str_Copy(text, Kfn_GetSerialText(), sizeof text);
    Str_Copy(Set().additionalInfo, text, sizeof Set().additionalInfo);
    text[0] = 0;
    OnlinePay_GetAttr(s, "currency", text, sizeof text);
    Str_Copy(Set().currency, text[0] ? text : "RUB", sizeof Set().currency);
    OnlinePay_GetAttr(s, "account", Set().account, sizeof Set().account);
    Set().timeout = OnlinePay_GetRanged(s, "timeout", 1, 60, Set().timeout);
    Set().period = OnlinePay_GetRanged(s, "period", 1, 10, Set().period);
    const char* log = mxmlElementGetAttr(s, "log");
    Set().log = log && atoi(log) == 1;
    // The secret is the bearer token: only an https URL carries it.
    if (!complete || !OnlinePay_IsSecureUrl(Set().url)) {
        Ui_Box(ui, "ОШИБКА", "Raiffeisen QR\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", MB_OK | MB_ALARM);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- log

namespace {
void LogRequest(const char* method, const char* path, const char* body) {
    if (!Set().log) return;
    char target[300];
    Str_Format(target, sizeof target, "%s %s", method, path);
    OnlinePay_LogRequest(target, body ? body : "");
}

void LogResponse(const char* path, const char* answer) {
    if (Set().log) OnlinePay_LogResponse(path, answer);
}

void LogError(int code, const char* text) {
    if (Set().log) OnlinePay_LogError(code, text);
}

// ---------------------------------------------------------------- requests

void AddHeaders(ne_request* request) {
    ne_add_request_header(request, "Content-Type", "application/json");
    char value[300];
    Str_Format(value, sizeof value, "Bearer %s", Set().sec);
    ne_add_request_header(request, "Authorization", value);
    OPENSSL_cleanse(value, sizeof value);
}
} // namespace

int RaiffeisenQR_ParseStatus(json_object* answer) {
    for (const char* key : {"qrStatus", "paymentStatus", "refundStatus"}) {
        json_object* v = nullptr;
        if (!answer || !json_object_object_get_ex(answer, key, &v)) continue;
        const char* word = json_object_get_string(v);
        for (const auto& s : kStatuses)
            if (word && strcmp(word, s.word) == 0) return s.number;
        return RS_FAILED;
    }
    return RS_FAILED;
}

void RaiffeisenQR_ErrorText(json_object* answer, char* out, size_t size) {
    json_object* code = nullptr;
    if (answer && json_object_object_get_ex(answer, "code", &code) && json_object_get_string(code)) {
        if (Xml_Utf8ToCp1251(json_object_get_string(code), out, size) != 0) out[0] = 0;
    } else {
        Str_Copy(out, "В ответе сервера отсутствуют обязательные поля.", size);
    }
}

namespace {
// One request (all but delete): the parsed answer, or null after a message.
json_object* Send(gxUI* ui, const char* method, const char* path, json_object* body) {
    const char* text = body ? json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN) : nullptr;
    LogRequest(method, path, text);
    if (!g_client) return nullptr;
    char* response = nullptr;
    // The client's GET puts a '/' between the URL's path and the name itself.
    int rc = strcmp(method, "GET") == 0 ? g_client->Get(nullptr, path + 1, &response, AddHeaders)
                                        : g_client->Post(nullptr, path, text, &response, AddHeaders);
    if (rc != 0) {
        LogError(rc, g_client->GetErrorText());
        LogResponse(path, response);
        if (ui) Ui_NetworkError(ui, g_client->GetErrorText());
        delete[] response;
        return nullptr;
    }
    LogResponse(path, response);
    json_object* answer = response ? json_tokener_parse(response) : nullptr;
    delete[] response;
    return answer;
}

void ShowFailure(gxUI* ui, const char* heading, json_object* answer) {
    if (!ui || !answer) return; // an answer that is not JSON fails without a detail
    char detail[512];
    RaiffeisenQR_ErrorText(answer, detail, sizeof detail);
    char text[1024];
    Str_Format(text, sizeof text, "%s%s", heading, detail);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}
} // namespace

int RaiffeisenQR_RegisterQr(gxUI* ui, const char* amount, const char* orderId, const char* description, char* payload,
                            size_t size) {
    static const char heading[] = "Raiffeisen QR\n\nОШИБКА РЕГИСТРАЦИИ ОПЛАТЫ\n";
    json_object* r = json_object_new_object();
    if (!r) {
        Ui_Box(ui, "ОШИБКА", "Raiffeisen QR\n\nСБОЙ ПАМЯТИ", MB_OK | MB_ALARM);
        return 0;
    }
    // A settlement account has 20 digits, more than a 64-bit integer holds: its
    // digits go as the number they write.
    char digits[64] = "";
    size_t n = 0;
    for (const char* p = Set().account; *p && n + 1 < sizeof digits; p++)
        if (*p >= '0' && *p <= '9') digits[n++] = *p;
    digits[n] = 0;
    if (digits[0]) json_object_object_add(r, "account", json_object_new_double_s(0, digits));
    char utf8[1024];
    if (description) {
        Xml_Cp1251ToUtf8(description, utf8, sizeof utf8);
        json_object_object_add(r, "additionalInfo", json_object_new_string(utf8));
    }
    json_object_object_add(r, "amount", json_object_new_double_s(atof(amount), amount));
    json_object_object_add(r, "currency", json_object_new_string(Set().currency));
    char order[128];
    Str_Format(order, sizeof order, "%s_%ld", orderId && orderId[0] ? orderId : "1", (long)time(nullptr));
    json_object_object_add(r, "order", json_object_new_string(order));
    json_object_object_add(r, "qrType", json_object_new_string("QRDynamic"));
    json_object_object_add(r, "sbpMerchantId", json_object_new_string(Set().id));
    if (Set().additionalInfo[0]) {
        Xml_Cp1251ToUtf8(Set().additionalInfo, utf8, sizeof utf8);
        json_object_object_add(r, "additionalInfo", json_object_new_string(utf8));
    }
    json_object* a = Send(ui, "POST", "/sbp/v1/qr/register", r);
    json_object_put(r);
    if (!a) return 0;
    Str_Copy(g_qrId, MemberText(a, "qrId"), sizeof g_qrId);
    Str_Copy(payload, MemberText(a, "payload"), size);
    int ok = g_qrId[0] && payload[0];
    if (!ok) ShowFailure(ui, heading, a);
    json_object_put(a);
    return ok;
}

namespace {
// A status query: the status the answer names, RS_FAILED after a message.
int StatusRequest(gxUI* ui, const char* path) {
    json_object* a = Send(ui, "GET", path, nullptr);
    if (!a) return RS_FAILED;
    int status = RaiffeisenQR_ParseStatus(a);
    if (status == RS_FAILED) ShowFailure(ui, "Raiffeisen QR\n\nОШИБКА ПОЛУЧЕНИЯ СОСТОЯНИЯ\n", a);
    json_object_put(a);
    return status;
}
} // namespace

int RaiffeisenQR_QrStatus(gxUI* ui, const char* qrId) {
    char path[128];
    Str_Format(path, sizeof path, "/sbp/v2/qrs/%s", qrId);
    return StatusRequest(ui, path);
}

// 1 deleted, -1 refused because the QR was paid meanwhile, 0 failure.
int RaiffeisenQR_DeleteQr(gxUI* ui, const char* qrId) {
    char path[128];
    Str_Format(path, sizeof path, "/sbp/v2/qrs/%s", qrId);
    LogRequest("DELETE", path, nullptr);
    if (!g_client) return 0;
    char* response = nullptr;
    int rc = g_client->DeleteRequest(nullptr, path, nullptr, &response, AddHeaders);
    if (rc == 0) {
        LogResponse(path, "DELETE OK");
        delete[] response;
        return 1;
    }
    LogError(rc, g_client->GetErrorText());
    int result = 0;
    if (response && strstr(response, "ERROR_WRONG_QR_STATUS") && strstr(response, "PAID"))
        result = -1;
    else if (ui)
        Ui_NetworkError(ui, g_client->GetErrorText());
    delete[] response;
    return result;
}

int RaiffeisenQR_PaymentInfo(gxUI* ui, const char* qrId, RaiffeisenQR_PaymentRecord* record) {
    char path[128];
    Str_Format(path, sizeof path, "/sbp/v1/qr/%s/payment-info", qrId);
    json_object* a = Send(ui, "GET", path, nullptr);
    if (!a) return RS_FAILED;
    int status = RaiffeisenQR_ParseStatus(a);
    if (status == RS_FAILED) ShowFailure(ui, "Raiffeisen QR\n\nОШИБКА ПОЛУЧЕНИЯ ИНФОРМАЦИИ ОБ ОПЛАТЕ\n", a);
    if (status == RS_SUCCESS) {
        Str_Copy(record->qrId, MemberText(a, "qrId"), sizeof record->qrId);
        Str_Copy(record->order, MemberText(a, "order"), sizeof record->order);
        Str_Copy(record->amount, MemberText(a, "amount"), sizeof record->amount);
        Str_Copy(record->transactionId, MemberText(a, "transactionId"), sizeof record->transactionId);
    }
    json_object_put(a);
    return status;
}

int RaiffeisenQR_Refund(gxUI* ui, const RaiffeisenQR_PaymentRecord* record, const char* amount) {
    json_object* r = json_object_new_object();
    if (!r) {
        Ui_Box(ui, "ОШИБКА", "Raiffeisen QR\n\nСБОЙ ПАМЯТИ", MB_OK | MB_ALARM);
        return RS_FAILED;
    }
    json_object_object_add(r, "amount", json_object_new_double_s(atof(amount), amount));
    json_object_object_add(r, "order", json_object_new_string(record->order));
    json_object_object_add(r, "refundId", json_object_new_string(record->refundId));
    json_object_object_add(r, "transactionId", json_object_new_string(record->transactionId));
    json_object* a = Send(ui, "POST", "/sbp/v1/refund", r);
    json_object_put(r);
    if (!a) return RS_FAILED;
    int status = RaiffeisenQR_ParseStatus(a);
    if (status == RS_FAILED) ShowFailure(ui, "Raiffeisen QR\n\nОШИБКА СОЗДАНИЯ ВОЗВРАТА\n", a);
    json_object_put(a);
    return status;
}

int RaiffeisenQR_RefundStatus(gxUI* ui, const RaiffeisenQR_PaymentRecord* record) {
    char path[128];
    Str_Format(path, sizeof path, "/sbp/v1/refund/%s", record->refundId);
    return StatusRequest(ui, path);
}

namespace {
enum { kRefundUnknown = -2 }; // the bank knows no refund of that id

// The bank asked about the record's refund before it is asked for: its status,
// kRefundUnknown when the bank answers it has none of that id, RS_FAILED when
// no answer came (after a message).
int LookUpRefund(gxUI* ui, const RaiffeisenQR_PaymentRecord* record) {
    char path[128];
    Str_Format(path, sizeof path, "/sbp/v1/refund/%s", record->refundId);
    LogRequest("GET", path, nullptr);
    if (!g_client) return RS_FAILED;
    char* response = nullptr;
    int rc = g_client->Get(nullptr, path + 1, &response, AddHeaders);
    LogResponse(path, response);
    json_object* answer = response ? json_tokener_parse(response) : nullptr;
    delete[] response;
    int status = RS_FAILED;
    if (rc == 0) {
        status = RaiffeisenQR_ParseStatus(answer);
        if (status == RS_FAILED) ShowFailure(ui, "Raiffeisen QR\n\nОШИБКА ПОЛУЧЕНИЯ СОСТОЯНИЯ\n", answer);
    } else if (rc == CLIENT_ERR_REFUSED && strstr(MemberText(answer, "code"), "NOT_FOUND")) {
        status = kRefundUnknown;
    } else {
        LogError(rc, g_client->GetErrorText());
        if (ui) Ui_NetworkError(ui, g_client->GetErrorText());
    }
    json_object_put(answer);
    return status;
}
} // namespace

// ---------------------------------------------------------------- client and settlement

namespace {
void DeleteClient() {
    delete g_client;
    g_client = nullptr;
}

int CreateClient(gxUI* ui) {
    DeleteClient();
    g_client =
        OnlinePay_OpenClient(ui, Set().url, nullptr, nullptr, Set().timeout, g_clientError, sizeof g_clientError);
    return g_client ? 1 : 0;
}

int AskRetry(gxUI* ui) { return OnlinePay_AskRetry(ui, "Raiffeisen QR"); }

// A new client after the QR dialog's poll lost the service.
int Reconnect(gxUI* ui) {
    if (CreateClient(nullptr)) return 1;
    if (ui) Ui_NetworkError(ui, g_clientError);
    return 0;
}

// Ends the wait with OK when the refund completed, with UI_STATE_KEY + the status
// for any other final status.
int PollRefund(gxEvent*, intptr_t) {
    if (OsGetTickCount() - g_tick <= (uint32_t)Set().period * 1000u) return 0;
    int status = RaiffeisenQR_RefundStatus(nullptr, &g_record);
    if (status == RS_IN_PROGRESS) {
        g_tick = OsGetTickCount();
        return 0;
    }
    if (status == RS_COMPLETED) return UI_STATE_OK;
    return UI_STATE_KEY + status;
}

// The refund's outcome while the wait box is shown: the final status, or -1 when
// the operator stopped waiting.
int WaitRefund(gxUI* ui) {
    if (!ui) return RS_FAILED;
    gxForm* form = Ui_CreateMessageForm(ui, "ПОДОЖДИТЕ", "Raiffeisen QR\n\nОЖИДАНИЕ ПОДТВЕРЖДЕНИЯ ВОЗРАТА ОТ БАНКА",
                                        MB_CANCEL);
    if (!form) return RS_FAILED;
    g_tick = OsGetTickCount();
    int state = Ui_RunModal(ui, form, PollRefund, UI_RUN_ADD | UI_RUN_RESET | UI_RUN_DELETE);
    if (state == UI_STATE_OK) return RS_COMPLETED;
    if (state >= UI_STATE_KEY) return state - UI_STATE_KEY;
    return -1;
}

// The smaller of the return's amount and the paid amount (texts as written).
const char* RefundAmount(const char* returned, const char* paid) {
    long long r = OnlinePay_Hundredths(returned), p = OnlinePay_Hundredths(paid);
    if (returned && IsAmountText(returned) && (p <= 0 || r < p)) return returned;
    return paid;
}
} // namespace

// Settles the QR g_qrId; amount: the return's amount (null: the whole payment),
// refundId the refund's own id (null or "": the one refund id of a payment,
// "<order>_r", which refunds kept before refunds had ids of their own carry).
// The bank is asked about that refund first, so that one whose answer was lost
// is followed rather than made twice. 1 settled, 0 otherwise.
int RaiffeisenQR_CancelOrRefund(gxUI* ui, const char* amount, const char* refundId = nullptr) {
    for (;;) {
        if (g_client || CreateClient(ui)) {
            int status = RaiffeisenQR_QrStatus(ui, g_qrId);
            bool paid = status == RS_PAID;
            if (status != RS_FAILED && !paid) {
                if (status == RS_CANCELLED || status == RS_UNKNOWN) return 1;
                int deleted = RaiffeisenQR_DeleteQr(ui, g_qrId);
                if (deleted == 1) return 1;
                paid = deleted == -1; // paid meanwhile: refunded below
            }
            if (paid) {
                memset(&g_record, 0, sizeof g_record);
                if (RaiffeisenQR_PaymentInfo(ui, g_qrId, &g_record) != RS_FAILED) {
                    Str_Format(g_record.refundId, sizeof g_record.refundId, "%s_%s", g_record.order,
                               refundId && refundId[0] ? refundId : "r");
                    int refund = LookUpRefund(ui, &g_record);
                    if (refund == kRefundUnknown)
                        refund = RaiffeisenQR_Refund(ui, &g_record, RefundAmount(amount, g_record.amount));
                    else if (refund != RS_FAILED)
                        Sys_LogLine("OnlinePay: the refund %s was asked for already", g_record.refundId);
                    if (refund == RS_IN_PROGRESS) refund = WaitRefund(ui);
                    if (refund == RS_COMPLETED) return 1;
                    if (refund == -1) return 0; // not known to be refunded: the caller keeps the QR id
                    if (refund == RS_DECLINED) {
                        Ui_Box(ui, "ВНИМАНИЕ", "Raiffeisen QR\n\nВОЗВРАТ ОТКЛОНЕН БАНКОМ", MB_OK);
                        return 0;
                    }
                }
            }
            DeleteClient();
        }
        if (!AskRetry(ui)) return 0;
    }
}

namespace {
int PollStatus(gxEvent*, intptr_t) {
    if (OsGetTickCount() - g_tick <= (uint32_t)Set().period * 1000u) return ONLINEPAY_QR_WAIT;
    int status = RaiffeisenQR_QrStatus(nullptr, g_qrId);
    if (status == RS_FAILED) return ONLINEPAY_QR_LOST;
    if (status == RS_NEW) {
        g_tick = OsGetTickCount();
        return ONLINEPAY_QR_WAIT;
    }
    if (status == RS_PAID) return ONLINEPAY_QR_PAID;
    return ONLINEPAY_QR_REFUSED;
}
} // namespace

// ---------------------------------------------------------------- provider

namespace {

void SetUtf8(const char* name, const char* cp1251) {
    char utf8[1024];
    Xml_Cp1251ToUtf8(cp1251, utf8, sizeof utf8);
    Settings_SetValue(kId, name, utf8);
    OPENSSL_cleanse(utf8, sizeof utf8);
}

// The account the dialog adds to the common inputs: kept when left empty.
void SaveAccount(gxForm* form) {
    const char* account = Ui_InputText(form, "account");
    if (account[0]) SetUtf8("account", account);
}

class OnlinePay_RaiffeisenQR : public OnlinePayQrOf<RaifSettings> {
public:
    explicit OnlinePay_RaiffeisenQR(gxUI* ui);
    ~OnlinePay_RaiffeisenQR() override { DeleteClient(); }
    const char* GetId() override { return kId; }
    const char* GetTitle() override { return "Raiffeisen QR"; }
    void Service(gxUI* ui) override;

private:
    int ReadSettings(gxUI* ui) override { return RaiffeisenQR_ReadSettings(ui); }
    // Every operation names its amount, a refund too.
    int ReadyFor(gxUI* ui, const char* amount) override {
        if (amount && IsAmountText(amount)) return 1;
        Ui_Box(ui, "ОШИБКА", "Raiffeisen QR\n\nОШИБКА РЕГИСТРАЦИИ ОПЛАТЫ\n", MB_OK | MB_ALARM);
        return 0;
    }
    int LoadPending() override { return OnlinePay_LoadPending(kId, g_qrId, sizeof g_qrId); }
    int SettlePending(gxUI* ui) override { return RaiffeisenQR_CancelOrRefund(ui, nullptr) == 1; }
    int OpenClient(gxUI* ui) override { return CreateClient(ui); }
    void CloseClient() override { DeleteClient(); }
    int NewPayment(gxUI* ui, const char* orderId, const char* description, const char* amount, char* reference,
                   char* authCode, char* rrn) override;
    int Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId, char* authCode,
              char* rrn) override;
};

RaifSettings& Set() { return OnlinePayQrOf<RaifSettings>::InForce(); }

OnlinePay_RaiffeisenQR::OnlinePay_RaiffeisenQR(gxUI* ui) {
    ResetValues();
    if (!Settings_GetNode(kId)) return;
    enabled = 1;
    SettleLeftBehind(ui);
}

int OnlinePay_RaiffeisenQR::NewPayment(gxUI* ui, const char* orderId, const char* description, const char* amount,
                                       char* reference, char*, char*) {
    char payload[kTextSize] = "";
    g_qrId[0] = 0;
    if (!RaiffeisenQR_RegisterQr(ui, amount, orderId, description, payload, sizeof payload)) return -1;
    if (reference) Str_Copy(reference, g_qrId, kIdSize);
    // The QR is shown only with it on record.
    if (OnlinePay_SavePending(kId, g_qrId, kPendingSize) != 0) {
        OnlinePay_NoPendingBox(ui, "Raiffeisen QR");
        RaiffeisenQR_CancelOrRefund(ui, nullptr);
        OnlinePay_DeletePending(kId);
        return -1;
    }
    const OnlinePayQrDialog qr = {"Raiffeisen QR", payload, PollStatus, &g_tick, Reconnect, MB_OK};
    int dialog = OnlinePay_QrDialog(ui, &qr);
    int result = -1;
    bool settled = false;
    if (dialog == ONLINEPAY_QR_PAID) {
        result = 0;
    } else {
        if (dialog == ONLINEPAY_QR_ESCAPE && g_client) {
            int deleted = RaiffeisenQR_DeleteQr(ui, g_qrId);
            if (deleted == -1) {
                result = 0; // paid at the last moment
            } else if (deleted == 1) {
                settled = true;
            }
        }
        if (result != 0 && !settled) settled = RaiffeisenQR_CancelOrRefund(ui, nullptr) == 1;
    }
    // A payable or paid QR stays on record until it is settled, a paid one until
    // the receipt record holds it (OnlinePay_Recorded).
    if (settled) OnlinePay_DeletePending(kId);
    return result;
}

int OnlinePay_RaiffeisenQR::Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId, char*,
                                  char*) {
    Str_Copy(g_qrId, reference ? reference : "", sizeof g_qrId);
    return RaiffeisenQR_CancelOrRefund(ui, amount, refundId) == 1 ? 0 : -1;
}

void OnlinePay_RaiffeisenQR::Service(gxUI* ui) {
    if (!ui) return;
    gxForm* form = Ui_LoadDialog(ui, "raiffeisenqr_dlg_edit_sets.xml");
    if (!form) return;
    RaiffeisenQR_ReadSettings(nullptr);
    char oldSecret[256];
    Str_Copy(oldSecret, Set().sec, sizeof oldSecret);
    ui->Add(form);
    form->Reset();
    OnlinePay_FillCommonInputs(form, Set().url, Set().id, Set().timeout, Set().period, Set().log);
    Ui_SetInput(form, "account", Set().account);
    OnlinePay_EditSettings(ui, form, kId, oldSecret, 256, SaveAccount);
    OPENSSL_cleanse(oldSecret, sizeof oldSecret);
    ui->Del(form);
}

} // namespace

OnlinePay* OnlinePay_NewRaiffeisenQR(gxUI* ui) { return new OnlinePay_RaiffeisenQR(ui); }
