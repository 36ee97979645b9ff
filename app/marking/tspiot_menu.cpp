// The service menu of the "ТС ПИоТ" component and the local marking module:
// registration, its status and deletion, the local module's parameters, status
// and activation, test checks of one scanned code, and the evaluation of a saved
// check answer into a code status.
#include "tspiot.h"

#include "barscan.h"
#include "connections.h"
#include "decimal.h"
#include "dialogs.h"
#include "fn_marking.h"
#include "gxui.h"
#include "input.h"
#include "kfn.h"
#include "mark_codes.h"
#include "menu.h"
#include "message_box.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "checkbox.h"
#include "ui_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// ---------------------------------------------------------------- code status

const char* Tspiot_StatusText(int status) {
    // The numbers are the results of Tspiot_EvalCodeEntry, so a status added there needs its text
    // here. Anything else, -1 included, falls to the default text.
    switch (status) {
    case 0: return "Успешно";
    case 1: return "Не найден в ГИС МТ";
    case 2: return "Нет информации о нанесении";
    case 3: return "Не пройдена криптографическая проверка";
    case 4: return "Выведен из оборота";
    case 5: return "Заблокирован";
    case 6: return "Не введен в оборот";
    case 7: return "Истекший срок годности";
    case 8: return "Цена не равна МРЦ";
    default: return "Ошибка проверки";
    }
}

namespace {
// -1 absent or not a boolean, else 0 or 1.
int Bool(json_object* o, const char* key) {
    json_object* v;
    // A missing key, a JSON null, a number or a string all give -1. The callers compare with 0 or
    // 1, so they act on an explicit boolean and let an absent flag pass.
    if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_boolean)) return -1;
    return json_object_get_boolean(v) ? 1 : 0;
}

// The returned text belongs to the JSON object and dies with it, so use or copy it before the root
// is released. A null object, a missing key or a value of another type gives nullptr.
const char* Text(json_object* o, const char* key) {
    json_object* v;
    if (!o || !json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string)) return nullptr;
    return json_object_get_string(v);
}
} // namespace

// The tests run in a fixed order and the first that fails decides: a code that is both sold and
// blocked gives 4, not 5. An entry without a "cis" text gives -1, because there is no code to
// judge.
int Tspiot_EvalCodeEntry(json_object* entry, const char* price) {
    const char* cis = Text(entry, "cis");
    if (!cis) return -1;
    if (Bool(entry, "found") == 0) return 1;
    if (Bool(entry, "utilised") == 0) return 2;
    if (Bool(entry, "verified") == 0) return 3;
    if (Bool(entry, "sold") == 1) return 4;
    if (Bool(entry, "isBlocked") == 1) return 5;
    // A code that may not be sold yet still passes when it is marked as grey zone, or when its
    // producer's INN equals the one Kfn_GetInn returns. Without either it gives 6.
    if (Bool(entry, "realizable") == 0) {
        const char* inn = Text(entry, "producerInn");
        bool own = inn && Str_Compare(inn, Kfn_GetInn()) == 0;
        if (!(Bool(entry, "grayZone") == 1 || own)) return 6;
    }
    const char* expire = Text(entry, "expireDate");
    unsigned y, m, d;
    // Three leading numbers are enough, so a time after the date does no harm. A missing or
    // unreadable date skips the expiry test instead of failing the code.
    if (expire && sscanf(expire, "%u-%u-%u", &y, &m, &d) == 3) {
        LocalTime now;
        Sys_GetTime(&now);
        // Twelve months of 31 days make 372, which gives numbers that sort like dates: 2025-02-28
        // becomes 753390 and 2025-03-10 becomes 753403. They are good for comparing, but their
        // difference is not a count of days.
        long today = (long)now.year * 372 + now.month * 31 + now.day;
        long until = (long)y * 372 + m * 31 + d;
        // The expiry date itself already counts as expired.
        if (today >= until) return 7;
    }
    char mrp[32];
    // The price must equal the maximum retail price, so a lower one gives 8 as well as a higher
    // one. Codes that yield no such price, or a zero one, skip the test.
    if (Mark_GetMaxRetailPrice(cis, mrp, sizeof mrp) == 0 && !Dec_IsZero(mrp) &&
        Dec_Compare(mrp, price ? price : "") != 0)
        return 8;
    return 0;
}

// Joins fields of the answer's top level, not of the code's entry. With reqId "a1", reqTimestamp
// 1700000000000, inst "X" and version "2" the text is "a1&Time=1700000000000&Inst=X&Ver=2". On
// result 1 the buffer has not been touched.
int Tspiot_BuildRequisiteText(json_object* root, char* buffer, size_t size) {
    const char* reqId = Text(root, "reqId");
    json_object* ts;
    if (!reqId || !json_object_object_get_ex(root, "reqTimestamp", &ts)) return 1;
    long long t = (long long)json_object_get_int64(ts);
    // A value json-c cannot read as a number comes back as 0, so this test rejects it together
    // with negative times.
    if (t <= 0) return 1;
    Str_Format(buffer, size, "%s&Time=%lld", reqId, t);
    if (const char* inst = Text(root, "inst")) Str_AppendFormat(buffer, size, "&Inst=%s", inst);
    if (const char* ver = Text(root, "version")) Str_AppendFormat(buffer, size, "&Ver=%s", ver);
    return 0;
}

// Source 0 is the operator's answer with "codes" at the top level, source 1 the local module's
// with "codes" inside every element of "results". The result is -1 when the file, its JSON or the
// code is missing, else the status of the entry. The text is written only for status 0.
int Tspiot_EvalSavedAnswer(const char* code, int source, const char* price, char* text, size_t size) {
    if (source != 0 && source != 1) return -1;
    char path[300];
    Tspiot_DataPath(source == 0 ? "tspiot_verified_cis.json" : "lm_verified_cis.json", path, sizeof path);
    FILE* f = OsFopen(path, "rb");
    if (!f) return -1;
    std::string body;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) body.append(buf, n);
    fclose(f);
    // The first byte must be the opening brace, so an array, a plain value or an empty file is
    // refused before the lookups below, which need an object.
    json_object* root = !body.empty() && body[0] == '{' ? json_tokener_parse(body.c_str()) : nullptr;
    if (!root) return -1;
    json_object* found = nullptr;
    // Keeps the first entry whose "cis" equals the code; a set found also stops the outer loop
    // over "results". The entry is borrowed from root and must not be used after root is released.
    auto search = [&](json_object* codes) {
        if (!codes || !json_object_is_type(codes, json_type_array)) return;
        size_t k = json_object_array_length(codes);
        for (size_t i = 0; i < k && !found; i++) {
            json_object* e = json_object_array_get_idx(codes, i);
            const char* cis = Text(e, "cis");
            if (cis && code && Str_Compare(cis, code) == 0) found = e;
        }
    };
    json_object* v;
    if (source == 0) {
        if (json_object_object_get_ex(root, "codes", &v)) search(v);
    } else if (json_object_object_get_ex(root, "results", &v) && json_object_is_type(v, json_type_array)) {
        size_t k = json_object_array_length(v);
        for (size_t i = 0; i < k && !found; i++) {
            json_object* codes;
            if (json_object_object_get_ex(json_object_array_get_idx(v, i), "codes", &codes)) search(codes);
        }
    }
    int status = found ? Tspiot_EvalCodeEntry(found, price) : -1;
    // The result is not checked: when the identifiers are missing the caller's text stays as it
    // was, so the caller has to initialise it.
    if (status == 0 && text && size) Tspiot_BuildRequisiteText(root, text, size);
    json_object_put(root);
    return status;
}

// ---------------------------------------------------------------- waits

namespace {
void RealWait(unsigned ms) { OsSleep(ms); }
// RegisterFlow waits through this pointer, so a hook can replace its minutes of waiting. Passing
// null to Tspiot_SetWaitHook brings the real sleep back.
void (*g_wait)(unsigned) = RealWait;
} // namespace

void Tspiot_SetWaitHook(void (*wait)(unsigned ms)) { g_wait = wait ? wait : RealWait; }

// ---------------------------------------------------------------- the local module's parameters

int Tspiot_LmParamKeyFilter(gxEvent* event, intptr_t) { return event && event->key == 240 ? UI_STATE_KEY_2 : 0; }

namespace {
void HandSettingsToModule() {
    const char* key = Settings_GetValue("tspiot", "lmxapikey");
    const char* uri = Settings_GetValue("tspiot", "lmuri");
    const char* login = Settings_GetValue("tspiot", "lmlogin");
    const char* pass = Settings_GetValue("tspiot", "lmpass");
    Tspiot_LmSetApiKey(key);
    // The stored address is one complete URI, so it goes in the first argument with no host and
    // port 0. The dialog below passes scheme, host and port separately instead.
    Tspiot_LmSetAddress(uri && *uri ? uri : nullptr, nullptr, 0, login, pass);
}

} // namespace

void Tspiot_LmParamDialog(gxUI* ui) {
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_lmchz_param.xml");
    if (!form) return;
    ui->Add(form);
    form->Reset();
    // The fields are filled from the module's own record, so the stored settings have to be handed
    // to it first.
    HandSettingsToModule();
    TspiotLmSettings* lm = Tspiot_LmGetSettings();
    if (lm->uri[0]) {
        const char* slash = strchr(lm->uri, '/');
        char host[129] = "", port[64] = "";
        if (slash && sscanf(slash, "//%128[^:]:%63s", host, port) >= 1) {
            Ui_SetInput(form, "addr", host);
            Ui_SetInput(form, "port", port);
        }
    }
    if (lm->login[0]) Ui_SetInput(form, "login", lm->login);
    if (lm->password[0]) Ui_SetInput(form, "password", lm->password);
    if (lm->xapikey[0]) Ui_SetInput(form, "xapikey", lm->xapikey);
    for (;;) {
        int state = Ui_RunModal(ui, form, Tspiot_LmParamKeyFilter, 0);
        if (state == UI_STATE_ESCAPE) break;
        // The key filter turns key 240 into this state. Scanning fills the key field and then
        // returns to the form without checking the other fields.
        if (state == UI_STATE_KEY_2) {
            if (BarScan_Detect()) {
                char code[200] = "";
                BarScan_StartThread();
                int rc = Mark_ScanDialog(ui, 1, code, sizeof code);
                BarScan_StopThread();
                if (rc == 1) {
                    Ui_SetInput(form, "xapikey", code);
                    // The scanned key reaches the module at once, while the settings receive it
                    // only when the form is confirmed with OK.
                    Tspiot_LmSetApiKey(code);
                }
            }
            continue;
        }
        if (state != UI_STATE_OK) continue;
        std::string addr = Ui_InputText(form, "addr"), port = Ui_InputText(form, "port");
        std::string login = Ui_InputText(form, "login"), pass = Ui_InputText(form, "password");
        std::string key = Ui_InputText(form, "xapikey");
        if (addr.empty()) {
            Ui_ErrorBox(ui, "НЕ ВВЕДЕН АДРЕС ХОСТА ЛМ ЧЗ!");
            continue;
        }
        // Text that does not start with a number becomes 0, so the range test below refuses it
        // along with values such as 70000.
        unsigned portNumber = (unsigned)atoi(port.c_str());
        if (port.empty() || portNumber == 0 || portNumber > 65535) {
            Ui_ErrorBox(ui, "НЕ ВВЕДЕН ПОРТ ХОСТА ЛМ ЧЗ!");
            continue;
        }
        if (login.empty()) {
            Ui_ErrorBox(ui, "НЕ ВВЕДЕН ЛОГИН ХОСТА ЛМ ЧЗ!");
            continue;
        }
        if (pass.empty()) {
            Ui_ErrorBox(ui, "НЕ ВВЕДЕН ПАРОЛЬ ХОСТА ЛМ ЧЗ!");
            continue;
        }
        if (key.empty()) {
            Ui_ErrorBox(ui, "НЕ ВВЕДЕН X-API-KEY ЛМ ЧЗ!");
            continue;
        }
        gxViewObject* sel = form->GetByName("select");
        gxBox* box = dynamic_cast<gxBox*>(sel);
        // Item 1 of the selector means http. Any other selection, or a form without that box,
        // means https.
        const char* scheme = box && box->GetSelected() == 1 ? "http" : "https";
        Tspiot_LmSetAddress(scheme, addr.c_str(), (unsigned short)portNumber, login.c_str(), pass.c_str());
        char uri[200];
        // This layout is what the parsing at the top of the dialog expects when the form is opened
        // again.
        Str_Format(uri, sizeof uri, "%s://%s:%s", scheme, addr.c_str(), port.c_str());
        Settings_SetValue("tspiot", "lmxapikey", key.c_str());
        Settings_SetValue("tspiot", "lmuri", uri);
        Settings_SetValue("tspiot", "lmlogin", login.c_str());
        Settings_SetValue("tspiot", "lmpass", pass.c_str());
        Settings_Save();
        break;
    }
    ui->Del(form);
}

// ---------------------------------------------------------------- menu positions

namespace {
void Wait(gxUI* ui, const char* text) { Ui_MessageBox(ui, "ПОДОЖДИТЕ", text, MB_DRAW_ONLY); }

// The message of a failed registration request; true when it failed.
bool ServerFailure(gxUI* ui, TspiotRegStatus* st) {
    // Tspiot_Register returns no record when the work data shows no open shift. That case is
    // handled first because the other tests read the record.
    if (!st) {
        Ui_ErrorBox(ui, "НЕ УДАЛОСЬ ВЫПОЛНИТЬ ЗАПРОС: СМЕНА ЗАКРЫТА ИЛИ ФН НЕ ОТВЕЧАЕТ");
        return true;
    }
    // The HTTP status comes before the answer's own status, which has a meaning only when the
    // server replied with 200.
    if (st->httpStatus != 200) {
        char text[64];
        Str_Format(text, sizeof text, "ОШИБКА СЕРВЕРА: %d", st->httpStatus);
        Ui_ErrorBox(ui, text);
        return true;
    }
    if (st->status != 0) {
        Ui_ErrorBox(ui, st->erDesc ? st->erDesc : "");
        return true;
    }
    return false;
}

void Registered(gxUI* ui, TspiotRegStatus* st) {
    char text[128];
    Str_Format(text, sizeof text, "МОДУЛЬ ТС ПИОТ ЗАРЕГИСТРИРОВАН\nID РЕГИСТРАЦИИ: %s", st->regTrnId);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
}

void RegisterFlow(gxUI* ui, bool change) {
    // Seconds before each readiness check. The countdown includes 0, so 10 takes eleven one-second
    // steps, and all five rounds together take 655.
    static const int kWaits[5] = {10, 20, 20, 300, 300};
    Wait(ui, change ? "ЗАПРОС ПЕРЕРЕГИСТРАЦИИ ТС ПИОТ" : "ЗАПРОС НОВОЙ РЕГИСТРАЦИИ ТС ПИОТ");
    TspiotRegStatus* st = Tspiot_Register(change ? TSPIOT_REG_CHANGE_FN : TSPIOT_REG_NEW);
    if (ServerFailure(ui, st)) return;
    for (int k = 0; k < 5; k++) {
        for (int s = kWaits[k]; s >= 0; s--) {
            char text[128];
            Str_Format(text, sizeof text, "ОЖИДАНИЕ ГОТОВНОСТИ ДАННЫХ РЕГИСТРАЦИИ ТС ПИОТ: %d СЕКУНД", s);
            Wait(ui, text);
            g_wait(1000);
        }
        Wait(ui, "ПРОВЕРКА ГОТОВНОСТИ ДАННЫХ РЕГИСТРАЦИИ");
        st = Tspiot_Register(TSPIOT_REG_CHECK);
        if (ServerFailure(ui, st)) break;
        // State 1 means the data is not ready yet and is the only one worth another round.
        if (st->regState != 1) break;
        // Asks before a long wait, that is after the third and the fourth check. The index test
        // comes first, because after the fifth check there is no next wait to look up.
        if (k + 1 < 5 && kWaits[k + 1] > 20 &&
            Ui_MessageBox(ui, "ПОДТВЕРДИТЕ",
                          "СЛЕДУЮЩЕЕ ТАЙМАУТ ОЖИДАНИЯ 5 МИНУТ, ПРОДОЛЖИТЬ (OK) ИЛИ ПОПРОБОВАТЬ ПОЗЖЕ (ОТМЕНА)?",
                          MB_OK | MB_CANCEL) != MB_RESULT_OK)
            return;
    }
    // Read again from the shared record, since a failed check may have left a null pointer here.
    st = Tspiot_RegStatus();
    if (st->regState == 3) {
        Wait(ui, "ЗАВЕРШЕНИЕ РЕГИСТРАЦИИ ТС ПИОТ");
        TspiotRegStatus* fin = Tspiot_Register(TSPIOT_REG_FIN);
        if (fin && fin->httpStatus == 200) {
            if (fin->status != 0) {
                Ui_ErrorBox(ui, fin->erDesc ? fin->erDesc : "");
                return;
            }
            Wait(ui, "ПРОВЕРКА ТЕКУЩЕГО СТАТУСА РЕГИСТРАЦИИ");
            // An accepted answer without a branch of its own in Tspiot_ReadRegAnswer leaves the
            // state at 0, so this request fetches the state tested below. Its result can be
            // ignored because it lands in the shared record.
            Tspiot_Register(TSPIOT_REG_STATUS);
        }
    }
    st = Tspiot_RegStatus();
    if (st->regState == 4) Registered(ui, st);
    else if (st->regState == 2) Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ОШИБКА НА СЕРВЕРЕ РЕГИСТРАЦИИ\nПОВТОРИТЕ ПОЗЖЕ", MB_OK | MB_ALARM);
}

void RegistrationStatus(gxUI* ui) {
    Wait(ui, "ЗАПРОС СТАТУСА РЕГИСТРАЦИИ ТС ПИОТ");
    TspiotRegStatus* st = Tspiot_Register(TSPIOT_REG_STATUS);
    // A failed request can leave the state of an earlier answer in the record, so it must not
    // reach the switch.
    if (ServerFailure(ui, st)) return;
    switch (st->regState) {
    case 1: Ui_MessageBox(ui, "УСПЕШНО", "ДАННЫЕ РЕГИСТРАЦИИ ЕЩЕ НЕ ГОТОВЫ, ПОДОЖДИТЕ", MB_OK); break;
    case 2: Ui_MessageBox(ui, "УСПЕШНО", "ОШИБКА НА СЕРВЕРЕ", MB_OK); break;
    case 3: Ui_MessageBox(ui, "УСПЕШНО", "ДАННЫЕ ГОТОВЫ, ПОЛУЧЕНЫ НАСТРОЙКИ ДОСТУПА К ГИС МТ", MB_OK); break;
    case 4: Registered(ui, st); break;
    default: {
        char text[64];
        Str_Format(text, sizeof text, "НЕИЗВЕСТНЫЙ СТАТУС РЕГИСТРАЦИИ: %d", st->regState);
        Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_ALARM);
    }
    }
}

bool LmConfigured() {
    TspiotLmSettings* lm = Tspiot_LmGetSettings();
    return lm->xapikey[0] && lm->login[0] && lm->uri[0];
}

void LmStatus(gxUI* ui) {
    HandSettingsToModule();
    if (!LmConfigured()) {
        Ui_ErrorBox(ui, "ЛМ ЧЗ НЕ НАСТРОЕН");
        return;
    }
    Wait(ui, "ЗАПРОС СТАТУСА ЛМ ЧЗ");
    TspiotLmStatus* s = Tspiot_LmStatus();
    if (!s) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ЛМ ЧЗ НЕ НАЙДЕН ИЛИ НЕ ОТВЕТИЛ", MB_OK | MB_ALARM);
        return;
    }
    char text[256];
    Str_Format(text, sizeof text, "СТАТУС ЛМ ЧЗ:\n%s\nВЕРСИЯ ЛМ ЧЗ:\n%s", s->status, s->version);
    Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK);
}

void LmActivate(gxUI* ui) {
    // Activation uses the CDN address and the certificate that a registration leaves behind. The
    // call also loads the settings.
    if (Tspiot_IsRegistered() != 1) {
        Ui_ErrorBox(ui, "МОДУЛЬ ТС ПИОТ ДОЛЖЕН БЫТЬ ЗАРЕГИСТРИРОВАН");
        return;
    }
    TspiotLmStatus* s = Tspiot_LmStatus();
    if (!s) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ЛМ ЧЗ НЕ НАЙДЕН ИЛИ НЕ ОТВЕТИЛ", MB_OK | MB_ALARM);
        return;
    }
    if (strcmp(s->status, "ready") != 0) {
        Ui_ErrorBox(ui, "ЛМ ЧЗ НЕ ГОТОВ К РАБОТЕ, СТАТУС ДОЛЖЕН БЫТЬ \"ready\"");
        return;
    }
    if (!LmConfigured()) {
        Ui_ErrorBox(ui, "ЛМ ЧЗ НЕ НАСТРОЕН");
        return;
    }
    Wait(ui, "РЕГИСТРАЦИЯ ЛМ ЧЗ");
    if (Tspiot_LmRegister() != 0) {
        Ui_ErrorBox(ui, "ОШИБКА РЕГИСТРАЦИИ");
        return;
    }
    Wait(ui, "ИНИЦИАЛИЗАЦИЯ ЛМ ЧЗ");
    if (Tspiot_LmSafeInit() != 0) {
        Ui_ErrorBox(ui, "ОШИБКА ИНИЦИАЛИЗАЦИИ");
        return;
    }
    Ui_MessageBox(ui, "ПОДОЖДИТЕ", "ЛМ ЧЗ ЗАРЕГИСТРИРОВАН И ИНИЦИАЛИЗИРОВАН", MB_OK);
}

// The answer file of a check's result: the operator's answer when one was saved
// (the sandbox answer has its layout), else the local module's.
int CheckAndEvaluate(const char* code, bool sandbox, char* text, size_t size) {
    // Both checks return codes that tell which answers were saved. The CDN check gives 0 for the
    // operator, 1 for the local module and 4 for both; the sandbox check gives 3, 2 and 4. As 4
    // occurs in both, the sandbox flag decides which file is read.
    const char* const codes[] = {code};
    int rc = sandbox ? Tspiot_CheckCodeSandbox(codes, 1) : Tspiot_CheckCodeCdn(codes, 1);
    // The price is a fixed text here, so a code with a different nonzero maximum retail price
    // gives status 8 in these test checks.
    if (rc == 0 || (rc == 4 && !sandbox)) return Tspiot_EvalSavedAnswer(code, 0, "177000", text, size);
    if (rc == 1 || rc == 2) return Tspiot_EvalSavedAnswer(code, 1, "177000", text, size);
    if (rc == 3 || rc == 4) {
        // The sandbox answer is read in place of the operator's CDN answer.
        char from[300], to[300], keep[300];
        Tspiot_DataPath("sandbox_verified_cis.json", from, sizeof from);
        Tspiot_DataPath("tspiot_verified_cis.json", to, sizeof to);
        Tspiot_DataPath("tspiot_verified_cis.keep", keep, sizeof keep);
        // The evaluation finds its file by name, so a real CDN answer is moved aside first. The
        // flag records whether there is one to bring back.
        bool had = OsRename(to, keep) == 0;
        std::string body;
        if (FILE* f = OsFopen(from, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) body.append(buf, n);
            fclose(f);
        }
        int status = -1;
        if (FILE* f = OsFopen(to, "wb")) {
            fwrite(body.data(), 1, body.size(), f);
            fclose(f);
            // Runs after the file is closed, so the buffered data is on disk. A missing sandbox
            // file leaves an empty body, which evaluates to -1.
            status = Tspiot_EvalSavedAnswer(code, 0, "177000", text, size);
        }
        // The borrowed file goes away even when there was no earlier answer; otherwise a sandbox
        // answer would later pass for the operator's.
        OsUnlink(to);
        if (had) OsRename(keep, to);
        return status;
    }
    return -1;
}

void CheckOneCode(gxUI* ui, bool sandbox) {
    if (!BarScan_Detect()) return;
    char code[200] = "";
    BarScan_StartThread();
    int rc = Mark_ScanDialog(ui, 1, code, sizeof code);
    BarScan_StopThread();
    if (rc != 1) return;
    Wait(ui, "ПРОВЕРКА КМ");
    char text[1024];
    // A code can be valid while its answer lacks the identifiers, and the message then shows this
    // empty text.
    memset(text, 0, sizeof text);
    int status = CheckAndEvaluate(code, sandbox, text, sizeof text);
    if (status < 0) Ui_MessageBox(ui, "ОШИБКА", "НЕ УДАЛОСЬ ПРОВЕРИТЬ КОД", MB_OK | MB_ALARM);
    else if (status > 0) Ui_MessageBox(ui, "ОШИБКА", Tspiot_StatusText(status), MB_OK | MB_ALARM);
    else Ui_MessageBox(ui, "УСПЕШНО", text, MB_OK | MB_ALARM);
}
} // namespace

void Tspiot_MenuAction(gxUI* ui, int position) {
    // Positions 7 to 9 must follow the order of kExtra in Common_tspiot_Setup: sandbox check, CDN
    // check, deletion.
    switch (position) {
    case 1: RegisterFlow(ui, false); break;
    case 2: RegisterFlow(ui, true); break;
    case 3: RegistrationStatus(ui); break;
    case 4: Tspiot_LmParamDialog(ui); break;
    case 5: LmStatus(ui); break;
    case 6: LmActivate(ui); break;
    case 7: CheckOneCode(ui, true); break;
    case 8: CheckOneCode(ui, false); break;
    case 9: {
        Wait(ui, "УДАЛЕНИЕ РЕГИСТРАЦИИ ТС ПИОТ");
        // With the shift open, Tspiot_Register clears the local identifiers whatever the server
        // replies. Only a failure is reported to the user.
        ServerFailure(ui, Tspiot_Register(TSPIOT_REG_REMOVE));
        break;
    }
    default: break;
    }
}

int Tspiot_MenuChecks(gxUI* ui) {
    if (Kfn_GetFwBuild() < 700) {
        Ui_ErrorBox(ui, "ПРОШИВКА НЕ ПОДДЕРЖИВАЕТ РАБОТУ ТС ПИОТ");
        return -1;
    }
    if (!Common_ShiftIsOpen()) {
        Ui_ErrorBox(ui, "СМЕНА ДОЛЖНА БЫТЬ ОТКРЫТА!!!");
        return -1;
    }
    FnStatus fn;
    // Only a status that was read and shows another phase stops the menu; a failed read lets it
    // open. The phase is compared by its low four bits.
    if (Fn_ReadStatus(nullptr, KFN_TIMEOUT_FNCMD, &fn) == 0 && (fn.phase & 0x0F) != 3) {
        Ui_ErrorBox(ui, "ФН НЕ ЗАРЕГИСТРИРОВАН ИЛИ ЗАКРЫТ, РАБОТА НЕВОЗМОЖНА");
        return -1;
    }
    return 0;
}

int Common_tspiot_Setup(gxUI* ui) {
    if (!ui || Tspiot_MenuChecks(ui) != 0) return -1;
    UiOwnedForm owned(ui, Ui_LoadDialog(ui, "common_menu_tspiot.xml"));
    gxMenu* menu = dynamic_cast<gxMenu*>(owned.get());
    if (!menu || Conn_ConnectByName(ui, nullptr) != 0) return -1;
    // Called for its effects: it puts the server certificate in place and loads the settings. An
    // unregistered module is no obstacle, because registering is done from this menu.
    Tspiot_IsRegistered();
    // Null rebuilds the registration server's address from the settings and saves it.
    Tspiot_SetRegServer(nullptr);
    static const struct {
        const char* caption;
        const char* name;
    } kExtra[] = {{"ПРОВ.КМ API", "check_km_api"}, {"ПРОВ.КМ ТС ПИОТ", "check_km_tspiot"}, {"УДАЛ.РЕГ.ТС ПИОТ", "test_del_reg"}};
    for (const auto& e : kExtra) {
        MENU_ITEM_EXT ext{};
        ext.text = e.caption;
        menu->AddItemExt(&ext, nullptr, 1, e.name);
    }
    ui->Add(menu);
    menu->Reset();
    for (;;) {
        if (Ui_RunModal(owned, nullptr, 0) == UI_STATE_ESCAPE) break;
        int position = menu->GetSelected();
        // Anything outside the nine handled positions simply shows the menu again.
        if (position < 1 || position > 9) continue;
        Tspiot_MenuAction(ui, position);
    }
    owned.Close();
    Conn_Disconnect();
    return 0;
}
