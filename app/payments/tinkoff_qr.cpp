// The Tinkoff internet-acquiring provider: a payment is created (Init), its QR data
// asked for (GetQr) and shown, and its state polled (GetState) until it is
// confirmed or refused; an unpaid payment is cancelled (Cancel). Every request is
// a JSON object signed with a Token derived from the terminal's password.
#include <json-c/json.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "card_module.h"
#include "checkbox.h"
#include "client_http.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "input.h"
#include "gxui.h"
#include "message_box.h"
#include "online_pay.h"
#include "osal.h"
#include "settings.h"
#include "tinkoff_qr.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

const char kId[] = "tinkoffqr";
const char kTitle[] = "Tinkoff EACQ";
enum { kPendingSize = 37, kIdSize = 37, kTextSize = 257 };

enum TinkoffStatus {
    ST_FAILED = 0,
    ST_NEW = 1,
    ST_CANCELED = 2,
    ST_PREAUTHORIZING = 3,
    ST_FORM_SHOWED = 4,
    ST_3DS_CHECKING = 6,
    ST_3DS_CHECKED = 7,
    ST_AUTH_FAIL = 8,
    ST_AUTHORIZED = 9,
    ST_REVERSING = 10,
    ST_REVERSED = 11,
    ST_CONFIRMING = 12,
    ST_CONFIRMED = 13,
    ST_REFUNDING = 14,
    ST_PARTIAL_REFUNDING = 15,
    ST_REFUNDED = 16,
    ST_REJECTED = 17,
    ST_PARTIAL_REFUNDED = 18, // part of a confirmed payment given back, the rest still paid
    ST_UNKNOWN = 255,
};

const struct {
    const char* word;
    int number;
} kStatuses[] = {
    {"NEW", ST_NEW},
    {"CANCELED", ST_CANCELED},
    {"PREAUTHORIZING", ST_PREAUTHORIZING},
    {"FORM_SHOWED", ST_FORM_SHOWED},
    {"3DS_CHECKING", ST_3DS_CHECKING},
    {"3DS_CHECKED", ST_3DS_CHECKED},
    {"AUTH_FAIL", ST_AUTH_FAIL},
    {"AUTHORIZED", ST_AUTHORIZED},
    {"REVERSING", ST_REVERSING},
    {"REVERSED", ST_REVERSED},
    {"CONFIRMING", ST_CONFIRMING},
    {"CONFIRMED", ST_CONFIRMED},
    {"REFUNDING", ST_REFUNDING},
    {"PARTIAL_REFUNDING", ST_PARTIAL_REFUNDING},
    {"REFUNDED", ST_REFUNDED},
    {"REJECTED", ST_REJECTED},
    {"PARTIAL_REFUNDED", ST_PARTIAL_REFUNDED},
    {"UNKNOWN", ST_UNKNOWN},
};

// The payment under way.
struct TinkoffRecord {
    char paymentId[kIdSize];
    char amount[32];
    char currency[8];
    char authCode[16];
};

// Values in force, read anew before every operation.
struct TinkoffSettings {
    char url[512];
    char id[128];
    char sec[128];
    char currency[8];
    int timeout; // seconds
    int period;  // seconds
    int log;
};

// The values in force: those of the provider object (below).
TinkoffSettings& Set();
ClientHttp* g_client = nullptr;
char g_clientError[CLIENT_ERROR_SIZE];
char g_paymentId[kIdSize];
char g_errorCode[8];
char g_errorDetail[512];
uint32_t g_tick = 0;
TinkoffRecord g_record;

void ResetSettings() {
    memset(&Set(), 0, sizeof Set());
    Set().period = 2;
    Set().timeout = 30;
    Str_Copy(Set().currency, "643", sizeof Set().currency);
}

} // namespace

// ---------------------------------------------------------------- settings

int TinkoffQR_ReadSettings(gxUI* ui) {
    ResetSettings();
    mxml_node_t* s = Settings_GetNode(kId);
    if (!s) {
        Ui_Box(ui, "ОШИБКА", "Tinkoff EACQ\n\nНЕТ СЕКЦИИ НАСТРОЕК", MB_OK | MB_ALARM);
        return 0;
    }
    OnlinePay_GetAttr(s, "url", Set().url, sizeof Set().url);
    OnlinePay_GetAttr(s, "id", Set().id, sizeof Set().id);
    OnlinePay_GetAttr(s, "sec", Set().sec, sizeof Set().sec);
    char currency[sizeof Set().currency] = "";
    OnlinePay_GetAttr(s, "currency", currency, sizeof currency);
    if (currency[0]) Str_Copy(Set().currency, currency, sizeof Set().currency);
    Set().timeout = OnlinePay_GetRanged(s, "timeout", 1, 60, 30);
    Set().period = OnlinePay_GetRanged(s, "period", 1, 10, 2);
    Set().log = Xml_ParseNumber(mxmlElementGetAttr(s, "log")) == 1;
    // The password signs every request and the answers carry the payment: only an
    // https URL is accepted.
    if (!OnlinePay_IsSecureUrl(Set().url) || !Set().id[0] || !Set().sec[0]) {
        Ui_Box(ui, "ОШИБКА", "Tinkoff EACQ\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", MB_OK | MB_ALARM);
        return 0;
    }
    return 1;
}

int TinkoffQR_TimeoutSeconds() { return Set().timeout; }
int TinkoffQR_PeriodSeconds() { return Set().period; }

// ---------------------------------------------------------------- token

// SHA-256 over the values of the top-level scalar members and the password, in
// the bytewise order of their keys, as 64 lower-case hex digits.
void TinkoffQR_AddToken(json_object* request) {
    std::vector<std::pair<std::string, std::string>> pairs;
    json_object_object_foreach(request, key, value) {
        switch (json_object_get_type(value)) {
        case json_type_string:
            pairs.emplace_back(key, json_object_get_string(value));
            break;
        case json_type_boolean:
            pairs.emplace_back(key, json_object_get_boolean(value) ? "true" : "false");
            break;
        case json_type_int: {
            char text[32];
            Str_Format(text, sizeof text, "%lld", (long long)json_object_get_int64(value));
            pairs.emplace_back(key, text);
            break;
        }
        case json_type_double:
            pairs.emplace_back(key, json_object_get_string(value));
            break;
        default: break; // objects, arrays and nulls do not take part
        }
    }
    pairs.emplace_back("Password", Set().sec);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
                         return strcmp(a.first.c_str(), b.first.c_str()) < 0;
                     });
    std::string joined;
    for (const auto& p : pairs) joined += p.second;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned i = 0; i < length; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    hex[2 * length] = 0;
    OPENSSL_cleanse(&joined[0], joined.size());
    json_object_object_add(request, "Token", json_object_new_string(hex));
}

// ---------------------------------------------------------------- log

namespace {
void LogRequest(const char* path, json_object* request) {
    if (!Set().log) return;
    std::string text = json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN);
    // The Token is derived from the password: it is written as asterisks.
    json_object* token = nullptr;
    if (json_object_object_get_ex(request, "Token", &token)) {
        const char* t = json_object_get_string(token);
        size_t at = t && t[0] ? text.find(t) : std::string::npos;
        if (at != std::string::npos) text.replace(at, strlen(t), strlen(t), '*');
    }
    OnlinePay_LogRequest(path, text.c_str());
}

void LogResponse(const char* path, const char* answer) {
    if (Set().log) OnlinePay_LogResponse(path, answer);
}

void LogError(int code, const char* text) {
    if (Set().log) OnlinePay_LogError(code, text);
}
} // namespace

// ---------------------------------------------------------------- requests

void TinkoffQR_AddHeaders(ne_request* request) { ne_add_request_header(request, "content-type", "application/json"); }

int TinkoffQR_ParseStatus(json_object* answer) {
    json_object* status = nullptr;
    if (!answer || !json_object_object_get_ex(answer, "Status", &status)) return ST_FAILED;
    const char* word = json_object_get_string(status);
    if (!word) return ST_FAILED;
    for (const auto& s : kStatuses)
        if (strcmp(s.word, word) == 0) return s.number;
    return ST_FAILED;
}

// The error code and the texts of a refusal (Message, then Details, in CP1251).
void TinkoffQR_GetError(json_object* answer, char* text, size_t size) {
    if (!text || size == 0) return;
    text[0] = 0;
    json_object* v = nullptr;
    if (json_object_object_get_ex(answer, "ErrorCode", &v)) Str_Copy(g_errorCode, json_object_get_string(v), sizeof g_errorCode);
    char part[256];
    if (json_object_object_get_ex(answer, "Message", &v) && json_object_get_string(v)) {
        Xml_Utf8ToCp1251(json_object_get_string(v), part, sizeof part);
        Str_Copy(text, part, size);
    }
    if (json_object_object_get_ex(answer, "Details", &v) && json_object_get_string(v)) {
        Xml_Utf8ToCp1251(json_object_get_string(v), part, sizeof part);
        size_t n = strlen(text);
        Str_Format(text + n, size - n, "\n%s", part);
    }
}

namespace {
const char* MemberText(json_object* answer, const char* name) {
    json_object* v = nullptr;
    if (!json_object_object_get_ex(answer, name, &v)) return "";
    const char* t = json_object_get_string(v);
    return t ? t : "";
}

// Posts the request (the Token added) to path; the parsed answer when Success is
// true (the caller puts it), else null. *answered tells an answer from a transport
// failure. Messages with a UI handle.
json_object* Exchange(gxUI* ui, const char* path, json_object* request, bool* answered) {
    *answered = false;
    g_errorCode[0] = 0;
    g_errorDetail[0] = 0;
    TinkoffQR_AddToken(request);
    LogRequest(path, request);
    if (!g_client) {
        json_object_put(request);
        return nullptr;
    }
    char* response = nullptr;
    int rc = g_client->Post(nullptr, path, json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN), &response,
                            TinkoffQR_AddHeaders);
    json_object_put(request);
    // A failure status with a body is the service's answer; without one, the
    // transport failed.
    if (rc != 0 && !(rc == CLIENT_ERR_REFUSED && response)) {
        LogError(rc, g_client->GetErrorText());
        LogResponse(path, response);
        if (ui) Ui_NetworkError(ui, g_client->GetErrorText());
        delete[] response;
        return nullptr;
    }
    LogResponse(path, response);
    json_object* answer = response ? json_tokener_parse(response) : nullptr;
    delete[] response;
    *answered = true;
    json_object* success = nullptr;
    if (answer && json_object_is_type(answer, json_type_object) &&
        json_object_object_get_ex(answer, "Success", &success) && json_object_get_boolean(success) &&
        json_object_is_type(success, json_type_boolean))
        return answer;
    if (answer) TinkoffQR_GetError(answer, g_errorDetail, sizeof g_errorDetail);
    json_object_put(answer);
    return nullptr;
}

void ShowRefusal(gxUI* ui, const char* heading) {
    if (!ui) return;
    char text[1024];
    Str_Copy(text, heading, sizeof text);
    size_t n = strlen(text);
    if (g_errorCode[0]) Str_Format(text + n, sizeof text - n, "%s\n", g_errorCode);
    n = strlen(text);
    if (g_errorDetail[0]) Str_Copy(text + n, g_errorDetail, sizeof text - n);
    Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
}

json_object* NewRequest(gxUI* ui) {
    json_object* r = json_object_new_object();
    if (!r) {
        Ui_Box(ui, "ОШИБКА", "Tinkoff EACQ\n\nСБОЙ ПАМЯТИ", MB_OK | MB_ALARM);
        return nullptr;
    }
    json_object_object_add(r, "TerminalKey", json_object_new_string(Set().id));
    return r;
}
} // namespace

int TinkoffQR_Init(gxUI* ui, const char* orderId, const char* description, long long hundredths, char* url,
                   size_t urlSize) {
    static const char heading[] = "Tinkoff EACQ\n\nОШИБКА СОЗДАНИЯ ОПЛАТЫ\n";
    json_object* r = NewRequest(ui);
    if (!r) return 0;
    json_object_object_add(r, "OrderId", json_object_new_string(orderId && orderId[0] ? orderId : "1"));
    json_object_object_add(r, "Currency", json_object_new_string(Set().currency));
    if (description && description[0]) {
        char utf8[1024];
        Xml_Cp1251ToUtf8(description, utf8, sizeof utf8);
        json_object_object_add(r, "Description", json_object_new_string(utf8));
    }
    json_object_object_add(r, "Amount", json_object_new_int64(hundredths));
    bool answered = false;
    json_object* a = Exchange(ui, "/Init", r, &answered);
    int ok = 0;
    if (a) {
        Str_Copy(g_paymentId, MemberText(a, "PaymentId"), sizeof g_paymentId);
        Str_Copy(url, MemberText(a, "PaymentURL"), urlSize);
        ok = g_paymentId[0] && url[0];
        json_object_put(a);
    }
    if (!ok && answered) ShowRefusal(ui, heading);
    return ok;
}

int TinkoffQR_GetQr(gxUI* ui, char* data, size_t size) {
    static const char heading[] = "Tinkoff EACQ\n\nОШИБКА ПОЛУЧЕНИЯ QR\n";
    json_object* r = NewRequest(ui);
    if (!r) return 0;
    json_object_object_add(r, "PaymentId", json_object_new_string(g_paymentId));
    bool answered = false;
    json_object* a = Exchange(ui, "/GetQr", r, &answered);
    int ok = 0;
    if (a) {
        const char* id = MemberText(a, "PaymentId");
        if (id[0]) Str_Copy(g_paymentId, id, sizeof g_paymentId);
        Str_Copy(data, MemberText(a, "Data"), size);
        ok = id[0] && data[0];
        json_object_put(a);
    }
    if (!ok && answered) ShowRefusal(ui, heading);
    return ok;
}

int TinkoffQR_GetState(gxUI* ui) {
    static const char heading[] = "Tinkoff EACQ\n\nОШИБКА ПОЛУЧЕНИЯ СОСТОЯНИЯ\n";
    json_object* r = NewRequest(ui);
    if (!r) return ST_FAILED;
    json_object_object_add(r, "PaymentId", json_object_new_string(g_paymentId));
    bool answered = false;
    json_object* a = Exchange(ui, "/GetState", r, &answered);
    int status = ST_FAILED;
    if (a) {
        status = TinkoffQR_ParseStatus(a);
        if (status == ST_CONFIRMED) {
            Str_Copy(g_record.paymentId, MemberText(a, "PaymentId"), sizeof g_record.paymentId);
            Str_Copy(g_record.amount, MemberText(a, "Amount"), sizeof g_record.amount);
        }
        json_object_put(a);
    }
    if (status == ST_FAILED && answered) ShowRefusal(ui, heading);
    return status;
}

// hundredths > 0 gives back that much of a paid payment (a return), else the
// payment is cancelled whole; requestId names the refund so that the service
// makes it once however often it is asked.
int TinkoffQR_Cancel(gxUI* ui, const char* paymentId, long long hundredths = 0, const char* requestId = nullptr) {
    static const char heading[] = "Tinkoff EACQ\n\nОШИБКА ОТМЕНЫ ПЛАТЕЖА\n";
    json_object* r = NewRequest(ui);
    if (!r) return 0;
    json_object_object_add(r, "PaymentId", json_object_new_string(paymentId ? paymentId : ""));
    if (hundredths > 0) json_object_object_add(r, "Amount", json_object_new_int64(hundredths));
    if (requestId && requestId[0]) json_object_object_add(r, "ExternalRequestId", json_object_new_string(requestId));
    bool answered = false;
    json_object* a = Exchange(ui, "/Cancel", r, &answered);
    if (a) {
        json_object_put(a);
        return 1;
    }
    if (answered) ShowRefusal(ui, heading);
    return 0;
}

// ---------------------------------------------------------------- client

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

int AskRetry(gxUI* ui) { return OnlinePay_AskRetry(ui, kTitle); }

// States after which the payment can no longer take money and holds none.
bool IsSettled(int status) {
    return status == ST_CANCELED || status == ST_REVERSED || status == ST_REFUNDED || status == ST_REJECTED ||
           status == ST_AUTH_FAIL;
}
} // namespace

// Cancels (or finds cancelled) the payment g_paymentId; 1 settled, 0 when the
// operator gave up. A return (amount given) gives back its own amount of a paid
// payment, not the whole payment, under its refund id (requestId).
int TinkoffQR_Settle(gxUI* ui, TinkoffRecord* record, const char* amount = nullptr, const char* requestId = nullptr) {
    (void)record;
    const long long hundredths = amount ? OnlinePay_Hundredths(amount) : 0;
    for (;;) {
        if (g_client || CreateClient(ui)) {
            int status = TinkoffQR_GetState(ui);
            if (IsSettled(status)) return 1;
            if (status == ST_FAILED) {
                DeleteClient();
            } else {
                const bool paid = status == ST_CONFIRMED || status == ST_PARTIAL_REFUNDED;
                if (TinkoffQR_Cancel(ui, g_paymentId, paid && hundredths > 0 ? hundredths : 0, requestId)) return 1;
                DeleteClient();
            }
        }
        if (!AskRetry(ui)) return 0;
    }
}

// The QR dialog's poll, in the toolkit's thread while the application waits.
int TinkoffQR_PollStatus(gxEvent*, intptr_t) {
    if (OsGetTickCount() - g_tick <= (uint32_t)Set().period * 1000u) return ONLINEPAY_QR_WAIT;
    int status = TinkoffQR_GetState(nullptr);
    if (status == ST_FAILED) return ONLINEPAY_QR_LOST;
    if (status == ST_FORM_SHOWED) {
        g_tick = OsGetTickCount();
        return ONLINEPAY_QR_WAIT;
    }
    if (status == ST_CONFIRMED) return ONLINEPAY_QR_PAID;
    return ONLINEPAY_QR_REFUSED;
}

int TinkoffQR_SavePending() { return OnlinePay_SavePending(kId, g_paymentId, kPendingSize); }
int TinkoffQR_LoadPending() { return OnlinePay_LoadPending(kId, g_paymentId, sizeof g_paymentId); }
void TinkoffQR_DeletePending() { OnlinePay_DeletePending(kId); }

// ---------------------------------------------------------------- provider

namespace {

class OnlinePay_TinkoffQR : public OnlinePayQrOf<TinkoffSettings> {
public:
    explicit OnlinePay_TinkoffQR(gxUI* ui);
    ~OnlinePay_TinkoffQR() override { DeleteClient(); }
    const char* GetId() override { return kId; }
    const char* GetTitle() override { return kTitle; }
    void Service(gxUI* ui) override;

private:
    int ReadSettings(gxUI* ui) override { return TinkoffQR_ReadSettings(ui); }
    int LoadPending() override { return TinkoffQR_LoadPending(); }
    int SettlePending(gxUI* ui) override {
        memset(&g_record, 0, sizeof g_record);
        return TinkoffQR_Settle(ui, &g_record);
    }
    int OpenClient(gxUI* ui) override { return CreateClient(ui); }
    void CloseClient() override { DeleteClient(); }
    int NewPayment(gxUI* ui, const char* orderId, const char* description, const char* amount, char* reference,
                   char* authCode, char* rrn) override;
    int Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId, char* authCode,
              char* rrn) override;
};

TinkoffSettings& Set() { return OnlinePayQrOf<TinkoffSettings>::InForce(); }

OnlinePay_TinkoffQR::OnlinePay_TinkoffQR(gxUI* ui) {
    ResetSettings();
    if (!Settings_GetNode(kId)) return;
    enabled = 1;
    // A payment left behind by an earlier run is settled now; without a link, or
    // when it cannot be settled, its file stays for the next start.
    SettleLeftBehind(ui);
}

int OnlinePay_TinkoffQR::NewPayment(gxUI* ui, const char* orderId, const char* description, const char* amount,
                                    char* reference, char* authCode, char*) {
    long long hundredths = OnlinePay_Hundredths(amount);
    if (hundredths <= 0) {
        Ui_Box(ui, "ОШИБКА", "Tinkoff EACQ\n\nОШИБКА СОЗДАНИЯ ОПЛАТЫ\n", MB_OK | MB_ALARM);
        return -1;
    }
    g_paymentId[0] = 0;
    char url[kTextSize] = "";
    char qr[kTextSize] = "";
    if (!TinkoffQR_Init(ui, orderId, description, hundredths, url, sizeof url) || !TinkoffQR_GetQr(ui, qr, sizeof qr)) {
        // A created payment that could not be cancelled is settled at the next start.
        if (g_paymentId[0] && !TinkoffQR_Cancel(ui, g_paymentId)) TinkoffQR_SavePending();
        return -1;
    }
    if (reference) Str_Copy(reference, g_paymentId, ONLINEPAY_REF_SIZE);
    // The QR is shown only with its payment on record.
    if (TinkoffQR_SavePending() != 0) {
        OnlinePay_NoPendingBox(ui, kTitle);
        TinkoffQR_Cancel(ui, g_paymentId);
        TinkoffQR_DeletePending();
        return -1;
    }
    memset(&g_record, 0, sizeof g_record);
    Str_Copy(g_record.paymentId, g_paymentId, sizeof g_record.paymentId);
    Str_Copy(g_record.amount, amount, sizeof g_record.amount);
    Str_Copy(g_record.currency, Set().currency, sizeof g_record.currency);

    const OnlinePayQrDialog dialog = {kTitle, qr, TinkoffQR_PollStatus, &g_tick, CreateClient, MB_OK | MB_ALARM};
    int r = OnlinePay_QrDialog(ui, &dialog);
    const bool clientLost = r == ONLINEPAY_QR_LOST;
    if (r == ONLINEPAY_QR_PAID) {
        // The pending file stays until the receipt record holds the payment
        // (OnlinePay_Recorded): in between it is the only trace of the charge.
        if (authCode) Str_Copy(authCode, g_record.authCode, 16);
        return 0;
    }
    // An unpaid payment is annulled; its file goes only once that succeeded (or the
    // payment is found unable to take money), so a live QR is never forgotten.
    if (!clientLost && g_client) {
        if (TinkoffQR_Cancel(ui, g_paymentId) || IsSettled(TinkoffQR_GetState(nullptr))) TinkoffQR_DeletePending();
    }
    return -1;
}

// This service gives no rrn, nor an auth code for an annulment. A return gives
// back its own amount: a partial return refunds only what it returns.
int OnlinePay_TinkoffQR::Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId, char*,
                               char*) {
    Str_Copy(g_paymentId, reference ? reference : "", sizeof g_paymentId);
    memset(&g_record, 0, sizeof g_record);
    return TinkoffQR_Settle(ui, &g_record, amount, refundId) ? 0 : -1;
}

// ---------------------------------------------------------------- settings dialog

void OnlinePay_TinkoffQR::Service(gxUI* ui) {
    if (!ui) return;
    TinkoffQR_ReadSettings(nullptr);
    mxml_node_t* section = Settings_GetNode(kId);
    char stored[sizeof Set().sec] = "";
    OnlinePay_GetAttr(section, "sec", stored, sizeof stored);
    gxForm* form = Ui_LoadDialog(ui, "tinkoffqr_dlg_edit_sets.xml");
    if (!form) return;
    ui->Add(form);
    form->Reset();
    OnlinePay_FillCommonInputs(form, Set().url, Set().id, Set().timeout, Set().period, Set().log);
    // The URL must be https: the password signs what travels there.
    OnlinePay_EditSettings(ui, form, kId, stored, sizeof Set().sec, nullptr);
    OPENSSL_cleanse(stored, sizeof stored);
    ui->Del(form);
}

} // namespace

OnlinePay* OnlinePay_NewTinkoffQR(gxUI* ui) { return new OnlinePay_TinkoffQR(ui); }
