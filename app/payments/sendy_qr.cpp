// The Sendy POS payment provider: the customer shows a one-time payment code of
// 26 digits, the scanner reads it and the service is asked to debit the customer
// for an invoice the terminal numbers. Every request is one JSON message to one
// URL, signed with the terminal's P-256 key made at the activation.
#include <json-c/json.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "barscan.h"
#include "card_module.h"
#include "client_http.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "form_options.h"
#include "gxui.h"
#include "input.h"
#include "kfn.h"
#include "menu.h"
#include "menuitem.h"
#include "message_box.h"
#include "multiline.h"
#include "online_pay.h"
#include "osal.h"
#include "print_buffer.h"
#include "receipt_record.h"
#include "sendy_qr.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

// The settings section, the pending record and the lookup in the receipt record all go by this id.
// Changing it would cut a saved payment off from the code that settles it.
const char kId[] = "sendy";
// Both files are written by SendyQR_MakeKeys. SendyQR_Sign reads the private one for each
// signature, and PublicKeyText reads the public one for the activation request.
const char kPrivateKey[] = APP_DATA_DIR "sendy_private.pem";
const char kPublicKey[] = APP_DATA_DIR "sendy_public.pem";

// The request-log switch of the provider object in force (below).
bool LogOn();
// Raised by the provider's constructor and after error 405. SendyQR_Call then sends a settings
// request ahead of the next one and lowers it.
int g_recheck = 0;
// Outcome of the latest SendyQR_Request: -1 when it failed without an error number, 0 when the
// POST went through and named no error, otherwise the service's Errno. The next request overwrites
// it, so it has to be read straight after the call.
int g_errno = -1;
// This and g_signature are at file level because the AddHeaders callback receives nothing but the
// ne_request. Both must be filled before Post is called.
char g_timeoutText[16];
char g_signature[256];
// The last scanned code, filled by SendyQR_ScanPoll and used by Pay for the "Token" field and the
// pending reference. With room for 31 characters, a scan longer than 26 still fails the length
// check after being cut.
char g_code[32];

void Fail(gxUI* ui, const char* text) { Ui_Box(ui, "ОШИБКА SENDY", text, MB_OK | MB_ALARM); }

// A null object, a missing key and a JSON null all read as false, so a flag the service leaves out
// counts as not set.
bool GetBool(json_object* o, const char* name) {
    json_object* v = nullptr;
    return o && json_object_object_get_ex(o, name, &v) && json_object_get_boolean(v);
}

// The request's JSON text with the values of "Secret" and "Token" as asterisks.
std::string MaskedText(json_object* request) {
    json_object* copy = nullptr;
    // The masking works on a deep copy, because the request itself is still to be signed and sent
    // with its real values.
    if (json_object_deep_copy(request, &copy, nullptr) != 0 || !copy)
        return "NULL";
    for (const char* key : {"Secret", "Token"}) {
        json_object* v = nullptr;
        if (json_object_object_get_ex(copy, key, &v) && json_object_get_string(v)) {
            // The asterisks keep the length of the value, so an 8-character Secret is logged as
            // eight of them. Adding under an existing key releases the old value, so v must not be
            // used after that.
            std::string stars(strlen(json_object_get_string(v)), '*');
            json_object_object_add(copy, key, json_object_new_string(stars.c_str()));
        }
    }
    std::string text = json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(copy);
    return text;
}

} // namespace

// ---------------------------------------------------------------- log

void SendyQR_LogRequest(json_object* request) {
    if (!LogOn()) return;
    CardModule_Log(1, "REQ\n", 4);
    std::string text = MaskedText(request);
    CardModule_Log(0, text.c_str(), (int)text.size());
    CardModule_Log(0, "\n", 1);
}

void SendyQR_LogResponse(const char* answer) {
    if (!LogOn()) return;
    OnlinePay_LogEntry("RESP\n", answer && answer[0] ? answer : "NULL");
}

void SendyQR_LogError(int code, const char* text) {
    // SendyQR_Request calls this after each Post, so a code of 0 in the log stands for a request
    // that went through.
    if (!LogOn()) return;
    char line[700];
    Str_Format(line, sizeof line, "%s %i : %s\n", "ERROR", code, text ? text : "");
    CardModule_Log(1, line, (int)strlen(line));
}

// ---------------------------------------------------------------- errors

int SendyQR_LastErrno() { return g_errno; }

// Numbers from 600 to 699 and from 700 to 799 share one text per range, the others listed have
// their own. For example, 650 gives "ОШИБКА 650" with "ОШИБКА ЧЕКА" on the next line. A number
// outside the table, such as 404 or -1, is shown with an empty second line.
void SendyQR_ErrorText(int number, char* out, size_t size) {
    if (number == 0) {
        Str_Copy(out, "ПРОИЗОШЛА ОШИБКА", size);
        return;
    }
    const char* text = "";
    switch (number) {
    case 300: text = "ОШИБКА ПРИ АКТИВАЦИИ POS ТЕРМИНАЛА. НЕПРАВИЛЬНЫЙ НОМЕР ИЛИ КОД АКТИВАЦИИ."; break;
    case 301: text = "POS ТЕРМИНАЛ УЖЕ АКТИВИРОВАН"; break;
    case 302: text = "POS ТЕРМИНАЛ ЗАБЛОКИРОВАН"; break;
    case 303: text = "POS ТЕРМИНАЛ ДЕАКТИВИРОВАН. ЗАПРОСИТЕ АКТИВАЦИЮ ТЕРМИНАЛА."; break;
    case 304: text = "АКТИВАЦИЯ ЗАБЛОКИРОВАНА. СГЕНЕРИРУЙТЕ НОВЫЙ КОД АКТИВАЦИИ."; break;
    case 400: text = "СИНТАКСИЧЕСКАЯ ОШИБКА ЗАПРОСА"; break;
    case 401: text = "ТЕРМИНАЛ НЕ НАЙДЕН ИЛИ НЕ АВТОРИЗОВАН"; break;
    case 403: text = "ТЕРМИНАЛ ВРЕМЕННО ЗАБЛОКИРОВАН"; break;
    case 405: text = "ЗАПРОС НЕ РАЗРЕШЁН ДЛЯ ТЕРМИНАЛА"; break;
    case 408: text = "ТАЙМ-АУТ ЗАПРОСА"; break;
    case 429: text = "ОГРАНИЧЕНИЕ НА ЧИСЛО ЗАПРОСОВ С ТЕРМИНАЛА"; break;
    case 500: text = "ВНУТРЕННЯЯ ОШИБКА СЕРВЕРА"; break;
    case 503: text = "СЕРВЕР ВРЕМЕННО НЕДОСТУПЕН"; break;
    default:
        if (number >= 600 && number <= 699) text = "ОШИБКА ЧЕКА";
        else if (number >= 700 && number <= 799) text = "ОШИБКА ТРАНЗАКЦИИ";
        break;
    }
    Str_Format(out, size, "ОШИБКА %i\n%s", number, text);
}

// ---------------------------------------------------------------- keys and signature

int SendyQR_MakeKeys(gxUI*) {
    // Makes a new P-256 pair and replaces both key files; 0 means that both were written, -1
    // anything else. Later requests are signed with the new key, so the public half has to be
    // registered with the service right after, as SendyQR_Activate does.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) return -1;
    int result = -1;
    // Both halves are encoded in memory first, so no file is touched when the encoding fails.
    BIO* priv = BIO_new(BIO_s_mem());
    BIO* pub = BIO_new(BIO_s_mem());
    if (priv && pub && PEM_write_bio_PrivateKey_traditional(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
        PEM_write_bio_PUBKEY(pub, key) == 1) {
        char* privData = nullptr;
        char* pubData = nullptr;
        long privLen = BIO_get_mem_data(priv, &privData);
        long pubLen = BIO_get_mem_data(pub, &pubData);
        // The private key file is owner-only from its first byte: it is written
        // whole under a temporary name made with that mode and renamed.
        if (Xml_WriteFileAtomic(kPrivateKey, privData, (size_t)privLen, 0600) == 0 &&
            Xml_WriteFileAtomic(kPublicKey, pubData, (size_t)pubLen, 0644) == 0)
            result = 0;
        // This memory belongs to the BIO, so the text of the private key has to be wiped before
        // BIO_free releases it.
        OPENSSL_cleanse(privData, (size_t)privLen);
    }
    BIO_free(priv);
    BIO_free(pub);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return result;
}

int SendyQR_Sign(const char* body) {
    // Emptied first, so that a failed signing cannot leave the previous request's signature behind
    // for AddHeaders.
    g_signature[0] = 0;
    FILE* f = OsFopen(kPrivateKey, "rb");
    if (!f) return -1;
    // The key is read from the file for each signature, so a pair made by the activation takes
    // effect with the very next request.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!key) {
        ERR_clear_error();
        return -1;
    }
    int result = -1;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A DER-encoded ECDSA signature over P-256 takes at most 72 bytes. sigLen goes in as the size
    // of the buffer and comes back as the actual length.
    unsigned char sig[128];
    size_t sigLen = sizeof sig;
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, sig, &sigLen, (const unsigned char*)body, strlen(body)) == 1 &&
        4 * ((sigLen + 2) / 3) < sizeof g_signature) {
        // EVP_EncodeBlock writes a terminating zero after the Base64 text, which is why the length
        // test above is strict. For 72 bytes it gives 4 * ((72 + 2) / 3) = 96 characters plus the
        // zero, within the 256 of g_signature.
        EVP_EncodeBlock((unsigned char*)g_signature, sig, (int)sigLen);
        result = 0;
    }
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return result;
}

namespace {
// The public key as the Base64 text of its DER form: the PEM without its marker
// lines and line breaks; "" when the file cannot be read.
std::string PublicKeyText() {
    FILE* f = OsFopen(kPublicKey, "rb");
    if (!f) return "";
    std::string out;
    // PEM body lines hold 64 characters, so each one fits whole and a marker line is recognised by
    // its leading dashes.
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "-----", 5) == 0) continue;
        for (char* p = line; *p; p++)
            if (*p != '\r' && *p != '\n') out += *p;
    }
    fclose(f);
    return out;
}

// ---------------------------------------------------------------- requests

void AddHeaders(ne_request* request) {
    // Runs as a callback of Post, after SendyQR_Request has signed the body and written the
    // timeout text. X-Timeout carries whole seconds, from the same setting that limits the client.
    ne_add_request_header(request, "Content-Type", "application/json");
    ne_add_request_header(request, "X-Signature", g_signature);
    ne_add_request_header(request, "Accept-Language", "ru");
    ne_add_request_header(request, "X-Timeout", g_timeoutText);
}
} // namespace

// Sends one signed request and returns the parsed answer, which the caller releases. On failure it
// returns null and g_errno tells what is known. The request stays the caller's, though it gains a
// "Subject" field here. With a null ui, network errors and refusals by the service are not
// displayed; Pay uses this because it decides by the error number.
json_object* SendyQR_Request(gxUI* ui, json_object* request) {
    g_errno = -1;
    mxml_node_t* s = Settings_GetNode(kId);
    if (!s) {
        Fail(ui, "НЕТ СЕКЦИИ НАСТРОЕК SENDY");
        return nullptr;
    }
    char server[512] = "", uid[64] = "";
    OnlinePay_GetAttr(s, "server", server, sizeof server);
    OnlinePay_GetAttr(s, "uid", uid, sizeof uid);
    // The activation code travels in the requests: only an https server is used.
    if (!server[0] || !OnlinePay_IsSecureUrl(server)) {
        Fail(ui, "СЕРВЕР SENDY НЕ НАСТРОЕН");
        return nullptr;
    }
    if (!uid[0]) {
        Fail(ui, "НЕ УСТАНОВЛЕН UID ТЕРМИНАЛА SENDY");
        return nullptr;
    }
    const char* t = mxmlElementGetAttr(s, "timeout");
    // In seconds, 10 when the attribute is absent; the client takes milliseconds, so 10 is passed
    // on as 10000.
    unsigned timeout = t ? (unsigned)atoi(t) : 10;
    // From here on, every way out has to release the link.
    int link = Conn_Acquire(ui);
    if (!Conn_IsConnected()) {
        Conn_Release(link);
        return nullptr;
    }
    json_object* result = nullptr;
    char error[CLIENT_ERROR_SIZE] = "";
    ClientProto* c = Client_OpenErrBuf(ui, server, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       timeout * 1000u, error, sizeof error);
    ClientHttp* client = dynamic_cast<ClientHttp*>(c);
    // A null client and one of another protocol both fail the cast; deleting c covers either case.
    if (!client) {
        delete c;
        if (ui) Ui_NetworkError(ui, error);
        Conn_Release(link);
        return nullptr;
    }
    client->SetTimeout(timeout * 1000u);
    // Has to be added before the body is serialised, since the signature covers it. Adding
    // replaces an existing key, so a request object that is sent again does not get the field
    // twice.
    json_object_object_add(request, "Subject", json_object_new_string(uid));
    SendyQR_LogRequest(request);
    // These exact bytes are signed and sent.
    const char* body = json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    // body points to text held by the request object, so the request must not be changed or
    // serialised again until Post has returned.
    Str_Format(g_timeoutText, sizeof g_timeoutText, "%u", timeout);
    if (SendyQR_Sign(body) != 0) {
        Fail(ui, "НЕ УДАЛОСЬ ПОДПИСАТЬ ЗАПРОС");
    } else {
        char* response = nullptr;
        // The path is empty because all requests go to the configured URL; the "Request" field
        // tells the service which one it is.
        int rc = client->Post(nullptr, "", body, &response, AddHeaders);
        SendyQR_LogError(rc, client->GetErrorText());
        SendyQR_LogResponse(response);
        json_object* answer = response ? json_tokener_parse(response) : nullptr;
        if (rc != 0) {
            // A refusal that still names its error number keeps it (the payment's
            // retries go by it).
            json_object* n = nullptr;
            if (answer && json_object_object_get_ex(answer, "Errno", &n)) g_errno = json_object_get_int(n);
            json_object_put(answer);
            if (ui) Ui_NetworkError(ui, client->GetErrorText());
        } else {
            client->SetTimeout(0);
            json_object* n = nullptr;
            g_errno = answer && json_object_object_get_ex(answer, "Errno", &n) ? json_object_get_int(n) : 0;
            if (g_errno != 0) {
                if (ui) {
                    char text[512] = "";
                    json_object* e = nullptr;
                    if (answer && json_object_object_get_ex(answer, "Error", &e) && json_object_get_string(e))
                        Xml_Utf8ToCp1251(json_object_get_string(e), text, sizeof text);
                    // The service's own message is preferred; the built-in text steps in when that
                    // leaves nothing to show.
                    if (!text[0]) SendyQR_ErrorText(g_errno, text, sizeof text);
                    Ui_MessageBox(ui, "ОШИБКА SENDY", text, MB_OK | MB_ALARM);
                }
                json_object_put(answer);
            } else {
                // The answer now belongs to the caller, so it is not released on this branch.
                result = answer;
            }
        }
        delete[] response;
    }
    delete client;
    Conn_Release(link);
    return result;
}

namespace {
// The caller adds the remaining fields and releases the object, also after it has been sent. Null
// means that no object could be created.
json_object* NewRequest(const char* name) {
    json_object* r = json_object_new_object();
    if (r) json_object_object_add(r, "Request", json_object_new_string(name));
    return r;
}
} // namespace

// Wraps SendyQR_Request: after a 405, which says the request is not allowed for the terminal, the
// next call asks for the settings first. The flag is lowered before that and the extra request
// bypasses this function, so a failing check cannot repeat itself. Its answer is dropped, and on
// return g_errno belongs to the caller's own request.
json_object* SendyQR_Call(gxUI* ui, json_object* request) {
    if (g_recheck) {
        g_recheck = 0;
        json_object* status = NewRequest("pos/service/settings");
        if (status) {
            json_object_put(SendyQR_Request(nullptr, status));
            json_object_put(status);
        }
    }
    json_object* answer = SendyQR_Request(ui, request);
    if (g_errno == 405) g_recheck = 1;
    return answer;
}

// ---------------------------------------------------------------- status and activation

int SendyQR_KeyFilter(gxEvent* event, intptr_t) { return event && event->key == 139 ? UI_STATE_KEY : 0; }

namespace {
// Reads the value at a, or at b inside a, and gives "" when either is missing. The text belongs to
// o, so SendyQR_Status copies it into its lines before it releases the answer.
const char* Text(json_object* o, const char* a, const char* b = nullptr) {
    json_object* v = nullptr;
    if (!o || !json_object_object_get_ex(o, a, &v)) return "";
    if (b && !json_object_object_get_ex(v, b, &v)) return "";
    const char* t = json_object_get_string(v);
    return t ? t : "";
}

// A missing field gives "Нет" just as false does, so the status screen does not tell the two
// apart.
const char* YesNo(json_object* o, const char* a, const char* b = nullptr) {
    json_object* v = nullptr;
    if (!o || !json_object_object_get_ex(o, a, &v)) return "Нет";
    if (b && !json_object_object_get_ex(v, b, &v)) return "Нет";
    return json_object_get_boolean(v) ? "Да" : "Нет";
}
} // namespace

void SendyQR_Status(gxUI* ui) {
    if (!Settings_GetNode(kId)) return;
    json_object* request = NewRequest("pos/service/settings");
    if (!request) return;
    json_object* answer = SendyQR_Request(ui, request);
    json_object_put(request);
    if (!answer) {
        Fail(ui, "НЕ УДАЛОСЬ ПОЛУЧИТЬ СТАТУС");
        return;
    }
    // Without a ui there is nowhere to show the result, so only the request itself is made.
    if (!ui) {
        json_object_put(answer);
        return;
    }
    std::string text;
    // Adds one formatted line to text. Values from the answer are UTF-8 and are converted, while
    // the words from YesNo and limit are ready for display and pass false. A line that would bring
    // the text to 2048 bytes or more is dropped whole, so no line is cut by that limit.
    auto line = [&](const char* format, const char* value, bool convert) {
        char cp[256];
        if (convert) {
            if (Xml_Utf8ToCp1251(value, cp, sizeof cp) != 0) cp[0] = 0;
        } else {
            Str_Copy(cp, value, sizeof cp);
        }
        char out[256];
        Str_Format(out, sizeof out, format, cp);
        if (text.size() + strlen(out) < 2048) text += out;
    };
    // A value below 1 means no limit, and a missing one counts as 0. So 0 shows "не ограничен",
    // while 5000 shows "5000".
    auto limit = [&](const char* format, const char* key) {
        json_object* v = nullptr;
        long long n = 0;
        if (json_object_object_get_ex(answer, "Limits", &v) && json_object_object_get_ex(v, key, &v))
            n = json_object_get_int64(v);
        char value[32];
        if (n < 1) Str_Copy(value, "не ограничен", sizeof value);
        else Str_Format(value, sizeof value, "%u", (unsigned)n);
        line(format, value, false);
    };
    auto number = [&](const char* format, const char* key) {
        json_object* v = nullptr;
        int n = json_object_object_get_ex(answer, key, &v) ? json_object_get_int(v) : 0;
        char out[256];
        Str_Format(out, sizeof out, format, n);
        text += out;
    };
    line("Сер.номер: %s\n", Text(answer, "Serial"), true);
    line("QR: %s\n", Text(answer, "QR"), true);
    line("Статический ID: %s\n", YesNo(answer, "Static"), false);
    line("Валюта: %s\n", Text(answer, "Currency", "Brief"), true);
    limit("Мин. платёж: %s\n", "Minimum");
    limit("Макс. платёж: %s\n", "Maximum");
    number("Последний номер чека: %i\n", "Invoice");
    number("Текущая сессия: %i\n", "Session");
    line("Платежи онлайн: %s\n", YesNo(answer, "Allowed", "Online"), false);
    line("Платежи оффлайн: %s\n", YesNo(answer, "Allowed", "Offline"), false);
    line("Возврат средств: %s\n", YesNo(answer, "Allowed", "Refund"), false);
    line("Отмена платежа: %s\n", YesNo(answer, "Allowed", "Reversal"), false);
    line("Платежи интернет: %s\n", YesNo(answer, "Allowed", "Internet"), false);
    line("Юр. лицо: %s\n", Text(answer, "Description", "Business"), true);
    line("Название ТСП: %s\n", Text(answer, "Description", "Shop"), true);
    line("Адрес ТСП: %s\n", Text(answer, "Description", "Address"), true);
    line("Телефон ТСП: %s\n", Text(answer, "Description", "Phone"), true);
    // text holds its own copies of the values by now, so the dialog and the printout below do not
    // need the answer.
    json_object_put(answer);
    gxForm* form = Ui_LoadDialog(ui, "sendyqr_dlg_info.xml");
    if (!form) return;
    Ui_SetText(form, "info", text.c_str());
    // SendyQR_KeyFilter ends the dialog with UI_STATE_KEY on its one key, and only that outcome
    // prints the same text that is on the screen.
    if (Ui_RunModal(ui, form, SendyQR_KeyFilter, UI_RUN_ADD | UI_RUN_RESET) == UI_STATE_KEY) {
        Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ИДЕТ ПEЧАТЬ ИНФОРМАЦИИ" /* the E is Latin, as the terminal shows it */, MB_DRAW_ONLY);
        Kfn_PrintHeaderBefore();
        Kfn_PrintCp1251("ИНФОРМАЦИЯ:", nullptr);
        Kfn_PrintCp1251(text.c_str(), nullptr);
        Kfn_PrintHeaderAfter();
    }
    ui->Del(form);
}

// Checks that the terminal is not active yet, takes its number and code, makes a new key pair and
// sends the public half with the code. The order matters: SendyQR_Request needs the stored uid and
// the private key file before it can send the activation.
void SendyQR_Activate(gxUI* ui) {
    if (!ui || !Settings_GetNode(kId)) return;
    json_object* status = NewRequest("pos/service/settings");
    if (!status) return;
    json_object* active = SendyQR_Call(nullptr, status);
    json_object_put(status);
    // An answer to the settings request shows that the service already accepts this terminal.
    // Stopping here keeps the key pair it works with from being replaced.
    if (active) {
        json_object_put(active);
        Fail(ui, "ТЕРМИНАЛ УЖЕ АКТИВЕН");
        return;
    }
    gxForm* form = Ui_LoadDialog(ui, "sendyqr_dlg_activate.xml");
    if (!form) return;
    ui->Add(form);
    form->Reset();
    Ui_SetInput(form, "uid", Settings_GetValue(kId, "uid"));
    // The code is needed after the form is deleted, so it is copied here and wiped on each way out
    // once it has been filled.
    char secret[32] = "";
    bool ok = false;
    for (;;) {
        if (Ui_RunModal(ui, form, nullptr, 0) != UI_STATE_OK) break;
        const char* uid = Ui_InputText(form, "uid");
        const char* code = Ui_InputText(form, "secret");
        // A wrong length runs the same form again. Reset is called only before the loop, so this
        // loop does not clear what was typed.
        if (strlen(uid) != 16) {
            Fail(ui, "НОМЕР ТЕРМИНАЛА ДОЛЖЕН СОДЕРЖАТЬ 16 ЦИФР");
            continue;
        }
        if (strlen(code) != 8) {
            Fail(ui, "СЕКРЕТНЫЙ КОД ДОЛЖЕН СОДЕРЖАТЬ 8 ЦИФР");
            continue;
        }
        char utf8[64];
        Xml_Cp1251ToUtf8(uid, utf8, sizeof utf8);
        // Stored before the activation is sent, because SendyQR_Request takes the "Subject" from
        // the settings and not from this dialog.
        Settings_SetValue(kId, "uid", utf8);
        Settings_Save();
        Str_Copy(secret, code, sizeof secret);
        ok = true;
        break;
    }
    ui->Del(form);
    if (!ok) return;
    // Has to come before the request is built: its "Key" field carries the new public half and its
    // signature is made with the new private one.
    if (SendyQR_MakeKeys(ui) != 0) {
        OPENSSL_cleanse(secret, sizeof secret);
        return;
    }
    std::string key = PublicKeyText();
    if (key.empty()) {
        OPENSSL_cleanse(secret, sizeof secret);
        return;
    }
    json_object* r = NewRequest("pos/service/activate");
    if (r) {
        json_object_object_add(r, "Secret", json_object_new_string(secret));
        json_object_object_add(r, "Key", json_object_new_string(key.c_str()));
        json_object_object_add(r, "Serial", json_object_new_string(Kfn_GetSerialNo()));
        json_object* answer = SendyQR_Call(ui, r);
        json_object_put(r);
        if (answer) {
            json_object_put(answer);
            Ui_MessageBox(ui, "ВНИМАНИЕ", "АКТИВАЦИЯ ВЫПОЛНЕНА", MB_OK);
        }
    }
    OPENSSL_cleanse(secret, sizeof secret);
}

// ---------------------------------------------------------------- payment

uint64_t SendyQR_Invoice() {
    LocalTime t;
    Sys_GetTime(&t);
    // Packs the local time into six bytes: year, month, day, hour, minute, second. For 2025-03-07
    // 14:05:09 this is 0x1903070E0509, or 27500793955593. The number changes only once a second,
    // and a later call gives another one, so Pay takes it once and keeps it through all retries.
    return (uint64_t)(t.year % 100) << 40 | (uint64_t)(t.month & 0xFF) << 32 | (uint64_t)(t.day & 0xFF) << 24 |
           (uint64_t)(t.hour & 0xFF) << 16 | (uint64_t)(t.minute & 0xFF) << 8 | (uint64_t)(t.second & 0xFF);
}

int SendyQR_ScanPoll(gxEvent*, intptr_t) {
    // Polled by the dialog that Scan runs; it returns 0 until the reader reports state 1, then
    // keeps the code in g_code and returns 1.
    if (BarScan_GetState() != 1) return 0;
    Str_Copy(g_code, BarScan_GetCode(), sizeof g_code);
    return 1;
}

namespace {
// The amount in kopecks: a point third from the end is dropped, then the leading
// digits are read.
long long Kopecks(const char* amount) {
    char text[64];
    Str_Copy(text, amount ? amount : "", sizeof text);
    size_t n = strlen(text);
    // For "123.45" the three bytes after the point, "45" and the terminating zero, move one place
    // left, giving "12345" and so 12345 kopecks. A text without that point is read as it stands,
    // and a null amount gives 0.
    if (n >= 3 && text[n - 3] == '.') memmove(text + n - 3, text + n - 2, 3);
    return atoll(text);
}
} // namespace

namespace {

// Bounds of the waits the service may ask for: an invoice it still processes is
// asked again every 2 s for at most a minute, and an offline payment that gets no
// answer is sent at most three times.
enum { kProcessingWaitMs = 2000, kProcessingTries = 30, kOfflineTries = 3, kBusyWaitMs = 10000, kBusyTries = 4 };

class OnlinePay_SendyQR;
// The provider object in force: one exists at a time.
OnlinePay_SendyQR* g_self = nullptr;

// The pending record of a Sendy payment (the payment's reference,
// "SENDY_<code>_<invoice>", in sendy_order_id): written before the debit is asked
// for, kept after it until the receipt record holds the payment
// (OnlinePay_Recorded). This service cannot give a debit back: one found without
// its receipt is told to the operator, who returns the money by other means.
enum { kPendingSize = 64 };

// The invoice a pending reference names (0 for none).
uint64_t PendingInvoice(const char* reference) {
    // The invoice follows the last underscore, so "SENDY_<code>_27500793955593" gives
    // 27500793955593.
    const char* at = strrchr(reference, '_');
    return at ? strtoull(at + 1, nullptr, 10) : 0;
}

// The invoice's state at the service: 1 paid (or still processing: it may be
// debited yet), 0 no money taken, -1 no answer.
int InvoiceState(gxUI* ui, uint64_t invoice) {
    json_object* query = NewRequest("pos/invoice/get");
    if (!query) return -1;
    json_object_object_add(query, "Invoice", json_object_new_uint64(invoice));
    json_object* answer = SendyQR_Call(ui, query);
    json_object_put(query);
    // 404 says the service does not know the invoice, so nothing was debited. Any other failure
    // leaves the question open and must not be taken for "no money".
    if (!answer) return SendyQR_LastErrno() == 404 ? 0 : -1;
    bool canceled = GetBool(answer, "Canceled"), inWork = GetBool(answer, "Processing"), paid = GetBool(answer, "Paid");
    json_object_put(answer);
    // Cancelled is tested first, so it outweighs the other two flags.
    if (canceled) return 0;
    return paid || inWork ? 1 : 0;
}

// A pending record of an earlier payment settled: 1 it is gone (held by the
// receipt record, no money taken, or the operator told of a debit without a
// receipt), 0 it stays (the service did not answer).
int SettlePendingRecord(gxUI* ui) {
    // Runs when the provider is created and again before each new payment. The receipt record is
    // consulted first because it can answer without a connection; the service is asked only when
    // the receipt does not hold the payment.
    char reference[kPendingSize];
    if (!OnlinePay_LoadPending(kId, reference, sizeof reference)) return 1;
    if (Receipt_RecordHoldsOnline(kId, reference)) {
        // The receipt's recovery finishes the receipt (the record replaces this).
        OnlinePay_DeletePending(kId);
        return 1;
    }
    int link = Conn_Ensure(ui, true);
    if (link < 0) return 0;
    // Asked without a ui, so a failing connection brings up no network message of its own. Being
    // offline gives -1, the same as no answer.
    int state = Conn_IsConnected() ? InvoiceState(nullptr, PendingInvoice(reference)) : -1;
    Conn_Release(link);
    if (state < 0) {
        Sys_LogLine("SendyQR: payment %s left for the next start: no answer", reference);
        // The pending file is left in place, and Pay refuses a new debit as long as this returns
        // 0.
        return 0;
    }
    if (state == 1) {
        Sys_LogLine("SendyQR: payment %s was taken without its receipt", reference);
        char text[256];
        Str_Format(text, sizeof text,
                   "ОПЛАТА SENDY ПО СЧЕТУ %llu\nПРОВЕДЕНА БЕЗ ЧЕКА!\n\nВЕРНИТЕ ДЕНЬГИ ПОКУПАТЕЛЮ",
                   (unsigned long long)PendingInvoice(reference));
        Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
    }
    OnlinePay_DeletePending(kId);
    return 1;
}

// Ties the shared request functions to the OnlinePay interface. Pay and Service drive them, while
// the object itself holds only the log switch that LogOn reads through g_self.
class OnlinePay_SendyQR : public OnlinePay {
public:
    explicit OnlinePay_SendyQR(gxUI* ui) {
        // Set before the settling below, because LogOn works through g_self and the requests made
        // there would otherwise go unlogged.
        g_self = this;
        mxml_node_t* s = Settings_GetNode(kId);
        // Without a settings section the object exists but is not enabled here, and no pending
        // record is looked at.
        if (!s) return;
        enabled = 1;
        g_recheck = 1;
        if (const char* log = mxmlElementGetAttr(s, "log")) log_ = atoi(log);
        // A payment an earlier run left between its debit and its receipt.
        SettlePendingRecord(ui);
    }
    ~OnlinePay_SendyQR() override {
        // Cleared only if it still points to this object, so deleting an older provider does not
        // detach a newer one.
        if (g_self == this) g_self = nullptr;
    }
    const char* GetId() override { return kId; }
    const char* GetTitle() override { return "Sendy"; }
    int Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, uint16_t operation,
            uint16_t cancel, char* amountOut, char* reference, char* authCode, char* rrn) override;
    void Service(gxUI* ui) override;

private:
    int Scan(gxUI* ui);

    int log_ = 0; // section sendy: log, read once here
    friend bool LogOn();
};

// False while no provider exists, so the request functions can be called without one and simply
// write no log.
bool LogOn() { return g_self && g_self->log_; }

// Shows the scan dialog until a code is read or the operator leaves: 0 with the code in g_code,
// otherwise -1. Any other end of the dialog starts a new round.
int OnlinePay_SendyQR::Scan(gxUI* ui) {
    // Emptied so that a scan given up does not leave the previous customer's code in place.
    g_code[0] = 0;
    gxForm* form = Ui_LoadDialog(ui, "sendyqr_dlg_scan.xml");
    if (!form) return -1;
    ui->Add(form);
    int state = 0;
    for (;;) {
        form->Reset();
        // Drops what the reader still holds before it is enabled, so a code read earlier is not
        // taken for this payment.
        BarScan_Clear();
        BarScan_ReadEnable();
        state = Ui_RunModal(ui, form, SendyQR_ScanPoll, 0);
        BarScan_ReadDisable();
        if (state == UI_STATE_ESCAPE || state == UI_STATE_OK) break;
    }
    ui->Del(form);
    return state == UI_STATE_OK ? 0 : -1;
}

// Returns 0 only for a payment the service has confirmed. It records the reference, then asks for
// the invoice and sends the debit only when the service answers that it does not know that
// invoice. The unnamed authCode and rrn are left untouched.
int OnlinePay_SendyQR::Pay(gxUI* ui, const char*, const char*, const char* amount, uint16_t operation,
                           uint16_t cancel, char* amountOut, char* reference, char*, char*) {
    if (operation != ONLINEPAY_OPER_PAY || cancel) {
        Fail(ui, "ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ");
        return -1;
    }
    if (!ui || Scan(ui) != 0) return -1;
    // Exactly 26 characters, all of them digits; the loop stops at the first other character. This
    // also keeps underscores out of the reference built from the code.
    bool digits = strlen(g_code) == 26;
    for (const char* p = g_code; *p && digits; p++) digits = *p >= '0' && *p <= '9';
    if (!digits) {
        Fail(ui, "НЕПРАВИЛЬНЫЙ ФОРМАТ КОДА");
        return -1;
    }
    const uint64_t invoice = SendyQR_Invoice();
    // An earlier payment's record is settled first: it is never overwritten.
    if (!SettlePendingRecord(ui)) {
        Fail(ui, "ПРЕДЫДУЩАЯ ОПЛАТА SENDY НЕ ЗАВЕРШЕНА");
        return -1;
    }
    // No debit is asked for before it is on record.
    char ref[ONLINEPAY_REF_SIZE];
    // At most 48 characters: 6 for "SENDY_", 26 for the code, 1 underscore and up to 15 invoice
    // digits. That fits the 64 bytes of kPendingSize with its terminating zero.
    Str_Format(ref, sizeof ref, "SENDY_%s_%llu", g_code, (unsigned long long)invoice);
    if (OnlinePay_SavePending(kId, ref, kPendingSize) != 0) {
        Fail(ui, "ОШИБКА ЗАПИСИ ФАЙЛА ОПЛАТЫ!\n\nОПЕРАЦИЯ НЕ ПРОВЕДЕНА");
        return -1;
    }
    bool unknown = false; // the debit may have been made: the record stays
    Ui_MessageBox(ui, "ВНИМАНИЕ", "ПРОИЗВОДИТСЯ ОПЛАТА ЧЕРЕЗ SENDY", MB_DRAW_ONLY);
    // Each counter limits one kind of repetition: busy answers, an invoice still in work, and
    // debits sent without a success coming back. None is reset within a payment, so the loop must
    // end.
    int busy = 0, processing = 0, offline = 0;
    bool paid = false;
    // Every round begins by asking for the invoice, also after a debit whose answer was lost. The
    // debit is thus repeated only when the service again says 404, which keeps a lost answer from
    // charging the customer twice.
    for (;;) {
        if (busy >= kBusyTries || offline >= kOfflineTries) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "НЕ УДАЛОСЬ ВЫПОЛНИТЬ ЗАПРОС", MB_OK | MB_ALARM);
            // Once a debit has been sent, silence does not prove that no money was taken, so the
            // record has to stay.
            unknown = offline > 0;
            break;
        }
        json_object* query = NewRequest("pos/invoice/get");
        if (!query) break;
        json_object_object_add(query, "Invoice", json_object_new_uint64(invoice));
        json_object* answer = SendyQR_Call(nullptr, query);
        json_object_put(query);
        if (answer) {
            bool canceled = GetBool(answer, "Canceled"), inWork = GetBool(answer, "Processing"),
                 done = GetBool(answer, "Paid");
            json_object_put(answer);
            // The invoice exists but is cancelled, or is neither paid nor in work.
            if (canceled || (!inWork && !done)) {
                Ui_MessageBox(ui, "ВНИМАНИЕ", "ОПЛАТА НЕ УДАЛАСЬ", MB_OK | MB_ALARM);
                break;
            }
            if (done && !inWork) {
                paid = true;
                break;
            }
            // Still being processed: the debit may yet complete, so it is asked
            // again before anything is reported.
            if (++processing >= kProcessingTries) {
                Ui_MessageBox(ui, "ВНИМАНИЕ", "ОПЛАТА ЕЩЕ ОБРАБАТЫВАЕТСЯ СЕРВИСОМ SENDY\nПРОВЕРЬТЕ ЕЕ СОСТОЯНИЕ ПОЗЖЕ",
                              MB_OK | MB_ALARM);
                unknown = true;
                break;
            }
            // The 30th such answer ends the loop without a wait, so there are at most 29 waits of
            // 2 s, or 58 s.
            OsSleep(kProcessingWaitMs);
            continue;
        }
        int number = SendyQR_LastErrno();
        // The time-out, rate-limit and server errors are treated as passing. After four of them,
        // with a 10 s wait each, the loop gives up; 40 s is the most spent waiting here.
        if (number == 408 || number == 429 || number == 500 || number == 503) {
            busy++;
            OsSleep(kBusyWaitMs);
            continue;
        }
        // Only 404 leads on to the debit. Other refusals end the payment with their text, and so
        // does -1, a failure without a number.
        if (number != 404) {
            char text[512];
            SendyQR_ErrorText(number, text, sizeof text);
            Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
            break;
        }
        // The invoice does not exist yet: the payment is made offline.
        json_object* pay = NewRequest("pos/payment/offline");
        if (!pay) break;
        json_object_object_add(pay, "Invoice", json_object_new_uint64(invoice));
        json_object_object_add(pay, "Amount", json_object_new_int64(Kopecks(amount)));
        json_object_object_add(pay, "Token", json_object_new_string(g_code));
        json_object* done = SendyQR_Call(nullptr, pay);
        json_object_put(pay);
        // An accepted debit is final here, so the invoice is not asked for again.
        if (done) {
            json_object_put(done);
            paid = true;
            break;
        }
        // No success came back, but the debit may still have reached the service. The next round
        // asks for the invoice, and the count also keeps the record from being deleted below.
        offline++;
    }
    if (!paid) {
        // Known not taken: the record goes; of unknown fate it stays for the
        // next start (or the next payment) to ask the service.
        if (!unknown && offline == 0) OnlinePay_DeletePending(kId);
        return -1;
    }
    // The amount is handed back as it was given. The pending record is deliberately not deleted on
    // success, because the receipt does not hold the payment yet.
    if (amountOut && amount) Str_Copy(amountOut, amount, 32);
    if (reference) Str_Copy(reference, ref, ONLINEPAY_REF_SIZE);
    return 0;
}

// Runs the menu until Escape and returns to it after each action. The menu is added once before
// the loop, so the runs go without UI_RUN_ADD, and it is deleted after it.
void OnlinePay_SendyQR::Service(gxUI* ui) {
    if (!ui) return;
    gxMenu* menu = new gxMenu("СЕРВИС SENDY", nullptr, 0);
    menu->SetOption(UI_MENU_OPTIONS);
    const char* const items[] = {"АКТИВАЦИЯ", "СТАТУС"};
    for (int i = 0; i < 2; i++) {
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = items[i];
        // Tags start at 1, so the first item, the activation, is 1 and the status is 2.
        ext.tag = i + 1;
        menu->AddItemExt(&ext, nullptr, 1);
    }
    menu->SetItemsBorder(1);
    menu->SetItemsTransparency(1);
    ui->Add(menu);
    for (;;) {
        if (Ui_RunModal(ui, menu, nullptr, UI_RUN_RESET | UI_RUN_WAKE) == UI_STATE_ESCAPE) break;
        MENU_ITEM_EXT* chosen = menu->GetSelectedExt();
        if (!chosen) continue;
        if (chosen->tag == 1)
            SendyQR_Activate(ui);
        else
            SendyQR_Status(ui);
    }
    ui->Del(menu);
}

} // namespace

// Creating the provider can already take a while and show a message, since the constructor settles
// a payment left by an earlier run.
OnlinePay* OnlinePay_NewSendyQR(gxUI* ui) { return new OnlinePay_SendyQR(ui); }
