/*
 * Checks the mark codes of one item or a whole goods list and writes the outcome back into the
 * XML. Crpt_CheckCodes runs the steps in a fixed order over one CodeCheck, whose result field
 * decides what runs next: collect codes, build the request, load settings, ask the CDNs, fall back
 * on the local module, match entries to items, then speak to the operator. Crpt_EntryVerdict and
 * Crpt_BuildTags126x judge a single answer entry and need no CodeCheck. The attribute tags126x
 * marks an item as checked, so a repeated run passes it over until Crpt_DropItemTags removes it.
 */
#include "crpt_check.h"

#include "client_http.h"
#include "crpt_api.h"
#include "decimal.h"
#include "dialogs.h"
#include "kfn.h"
#include "mark_codes.h"
#include "message_box.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "osal.h"

namespace {

const char kBadAnswer[] = "Некорректный ответ ЦРПТ";

bool Empty(const char* text) { return !text || !*text; }
bool IsElement(mxml_node_t* node, const char* name) {
    const char* e = node ? mxmlGetElement(node) : nullptr;
    return e && !strcmp(e, name);
}

// The buffer has the stored length plus the terminator, which relies on unescaping not making the
// text longer. stored must not be null.
std::string Plain(const char* stored) {
    std::vector<char> buf(strlen(stored) + 1);
    Mark_Unescape(stored, buf.data());
    return buf.data();
}

// The items a check covers: the one item, or every item under the goods.
std::vector<mxml_node_t*> Items(mxml_node_t* goods) {
    std::vector<mxml_node_t*> out;
    if (IsElement(goods, "item")) {
        out.push_back(goods);
        return out;
    }
    for (mxml_node_t* it = mxmlFindElement(goods, goods, "item", nullptr, nullptr, MXML_DESCEND); it;
         it = mxmlFindElement(it, goods, "item", nullptr, nullptr, MXML_DESCEND))
        out.push_back(it);
    return out;
}

// The filter of the codes sent: a stored code not checked yet, of the GS1 type or
// not recognised (plain barcodes are not marks of the service).
bool Checked(mxml_node_t* item, std::string* plain) {
    // The same filter serves ListCodes and ApplyVerdicts, so the codes judged are the ones sent.
    // tags126x must therefore not be written to an item before its turn in ApplyVerdicts.
    const char* code = Xml_Attr(item, "markcode");
    if (Empty(code) || !Empty(Xml_Attr(item, "tags126x"))) return false;
    std::string p = Plain(code);
    MarkCodeType type = Mark_DetectType(p.c_str());
    if (type != MARK_NONE && type != MARK_GS1) return false;
    if (plain) *plain = p;
    return true;
}

// Gives a borrowed pointer, valid while o lives, and treats a value of the wrong type like a
// missing one: the string "true" is no boolean here.
json_object* Key(json_object* o, const char* name, json_type type) {
    json_object* v = nullptr;
    if (!o || !json_object_object_get_ex(o, name, &v) || !json_object_is_type(v, type)) return nullptr;
    return v;
}

// A boolean key that is there and has the value.
bool Is(json_object* entry, const char* name, bool value) {
    // A missing key matches neither true nor false, so an answer that leaves a field out raises no
    // verdict from it.
    json_object* v = Key(entry, name, json_type_boolean);
    return v && (json_object_get_boolean(v) != 0) == value;
}

const char* Text(json_object* entry, const char* name) {
    json_object* v = Key(entry, name, json_type_string);
    return v ? json_object_get_string(v) : nullptr;
}

void SetAttr(mxml_node_t* node, const char* name, int value) {
    char text[16];
    Str_Format(text, sizeof text, "%d", value);
    mxmlElementSetAttr(node, name, text);
}

void AppendCp1251(char* message, size_t size, const char* utf8) {
    Str_Append(message, Xml_ToCp1251(utf8, 511).c_str(), size);
}

} // namespace

// The first rule that applies wins, so a code both sold and blocked is reported as sold. 0 means
// that no rule applied.
int Crpt_EntryVerdict(json_object* entry, const char* storedCode, const char* price) {
    if (Is(entry, "found", false) || Is(entry, "utilised", false)) return CRPT_VERDICT_NOT_FOUND;
    if (Is(entry, "verified", false)) return CRPT_VERDICT_NOT_VERIFIED;
    if (Is(entry, "sold", true)) return CRPT_VERDICT_SOLD;
    if (Is(entry, "isBlocked", true)) return CRPT_VERDICT_BLOCKED;
    if (Is(entry, "realizable", false) && !Is(entry, "grayZone", true)) {
        const char* producer = Text(entry, "producerInn");
        const char* inn = Kfn_GetInn();
        // An entry that is not realizable still passes this rule if its producerInn equals the INN
        // from Kfn_GetInn; when either is missing the verdict stands.
        if (!producer || !inn || strcmp(producer, inn) != 0) return CRPT_VERDICT_NOT_REALIZABLE;
    }
    if (const char* expire = Text(entry, "expireDate")) {
        unsigned y = 0, m = 0, d = 0;
        if (sscanf(expire, "%u-%u-%u", &y, &m, &d) == 3) {
            time_t now = time(nullptr);
            struct tm t;
            localtime_r(&now, &t);
            // Weights of 31 per month and 372 (12 times 31) per year keep dates in calendar order
            // without counting real days: within a year, 31 January gives 62 and 1 February 63. An
            // expiry date equal to today already counts as expired.
            unsigned today = (unsigned)(t.tm_year + 1900) * 372 + (unsigned)(t.tm_mon + 1) * 31 + (unsigned)t.tm_mday;
            if (y * 372 + m * 31 + d <= today) return CRPT_VERDICT_EXPIRED;
        }
    }
    char kopecks[32];
    if (storedCode && Mark_GetMaxRetailPrice(storedCode, kopecks, sizeof kopecks) == 0 && kopecks[0]) {
        // Kopecks into roubles with two decimals: 18950 -> 189.50.
        char roubles[40];
        Str_Copy(roubles, kopecks, sizeof roubles);
        Dec_InsertPoint(roubles, 2);
        if (!Dec_IsZero(roubles) && Dec_Compare(roubles, price ? price : "") != 0) return CRPT_VERDICT_PRICE;
    }
    return 0;
}

const char* Crpt_VerdictText(json_object* entry, int verdict) {
    switch (verdict) {
    case CRPT_VERDICT_NOT_FOUND: return Is(entry, "found", false) ? "Не найден в ГИС МТ" : "Нет информации о нанесении";
    case CRPT_VERDICT_NOT_VERIFIED: return "Не пройдена криптографическая проверка";
    case CRPT_VERDICT_SOLD: return "выведен из оборота";
    case CRPT_VERDICT_BLOCKED: return "заблокирован";
    case CRPT_VERDICT_NOT_REALIZABLE: return "не введен в оборот";
    case CRPT_VERDICT_EXPIRED: return "истекший срок годности";
    case CRPT_VERDICT_PRICE: return "Цена не равна МРЦ";
    default: return "";
    }
}

// Returns 0 with the tags in out, 1 when reqId or a positive reqTimestamp is missing. With reqId
// r1, reqTimestamp 1700000000000, inst i1 and version 2.0 the result is
// r1&Time=1700000000000&Inst=i1&Ver=2.0; inst and version are left out when absent.
int Crpt_BuildTags126x(json_object* header, char* out, size_t size) {
    if (!out || !size) return 1;
    out[0] = 0;
    const char* reqId = Text(header, "reqId");
    json_object* stamp = Key(header, "reqTimestamp", json_type_int);
    if (!reqId || !stamp || json_object_get_int64(stamp) <= 0) return 1;
    size_t cap = size < 256 ? size : 256; // at most 255 characters
    Str_Format(out, cap, "%s&Time=%lld", reqId, (long long)json_object_get_int64(stamp));
    if (const char* inst = Text(header, "inst")) Str_AppendFormat(out, cap, "&Inst=%s", inst);
    if (const char* version = Text(header, "version")) Str_AppendFormat(out, cap, "&Ver=%s", version);
    return 0;
}

// After this, Checked no longer passes the items over for their tags, so their codes can go out in
// the next check. Without force it acts only when noprecheck is set.
void Crpt_DropItemTags(mxml_node_t* goods, int force) {
    if (!goods || !(force || Crpt_Client()->noprecheck)) return;
    for (mxml_node_t* it : Items(goods)) mxmlElementDeleteAttr(it, "tags126x");
}

// Returns the parsed answer, which the caller must release, or null when the module is not
// configured, a code does not fit or no try gave JSON. codes is only read.
json_object* Crpt_LmOutCheck(gxUI* ui, json_object* codes) {
    CrptClient* c = Crpt_Client();
    if (!c->lmurl[0] || !codes) return nullptr;
    json_object* list = json_object_new_array();
    if (!list) return nullptr;
    size_t n = json_object_array_length(codes);
    for (size_t i = 0; i < n; i++) {
        const char* code = json_object_get_string(json_object_array_get_idx(codes, i));
        std::string part = code ? code : "";
        // The module gets a shortened code: 29 characters are cut to the first 21, other lengths
        // end before the first GS, so ABC, GS, 93xy is sent as ABC. Without GS the code stays
        // whole.
        if (part.size() == 29)
            part = part.substr(0, 21);
        else if (size_t gs = part.find((char)MARK_GS); gs != std::string::npos)
            part = part.substr(0, gs);
        if (part.empty() || part.size() > 64) {
            json_object_put(list);
            return nullptr;
        }
        json_object_array_add(list, json_object_new_string(part.c_str()));
    }
    json_object* request = json_object_new_object();
    if (!request) {
        json_object_put(list);
        return nullptr;
    }
    // The request takes over list here; the text is copied into body before the release frees
    // both.
    json_object_object_add(request, "cis_list", list);
    std::string body = json_object_to_json_string_ext(request, JSON_C_TO_STRING_PLAIN);
    json_object_put(request);

    // Certificate files from the settings are plain names in the data folder.
    for (const char* name : {c->lmca, c->lmcc, c->lmpkey})
        if (name[0] && !App_IsPlainName(name, 0)) {
            Sys_LogLine("Crpt_LmOutCheck: certificate file %s refused (not a plain name)", name);
            return nullptr;
        }
    // The module's path goes under the URL's path, with one '/' between them.
    const char* path = Crpt_RequestName(c->lmurl, "/" CRPT_PATH_LM_OUTCHECK, 0);
    // A try that opens no HTTP client counts as well, and so does an answer that is not JSON;
    // lmrepeat was limited to 1 to 5 by Crpt_LoadSettings.
    for (int attempt = 0; attempt < c->lmrepeat; attempt++) {
        char error[512] = "";
        ClientProto* client = Client_OpenErrBuf(ui, c->lmurl, c->lmlogin, c->lmpass, APP_DATA_DIR,
                                                c->lmca[0] ? c->lmca : nullptr, c->lmcc[0] ? c->lmcc : nullptr,
                                                c->lmpkey[0] ? c->lmpkey : nullptr, (uint32_t)c->lmtimeout * 1000,
                                                error, sizeof error);
        ClientHttp* http = dynamic_cast<ClientHttp*>(client);
        if (!http) {
            delete client;
            continue;
        }
        char* answer = nullptr;
        int rc = http->Post(ui, path, body.c_str(), &answer, Crpt_AddLmHeaders);
        delete http;
        json_object* parsed = rc == 0 && answer ? json_tokener_parse(answer) : nullptr;
        delete[] answer;
        if (parsed) return parsed;
    }
    return nullptr;
}

namespace {

// One run of the code check: what it covers, what went out, what came back, and
// the result so far (what Crpt_CheckCodes returns).
struct CodeCheck {
    gxUI* ui;
    mxml_node_t* order;
    char* message;
    size_t size;
    bool single = false;               // one item rather than goods
    mxml_node_t* orderGoods = nullptr; // the order's own goods
    bool separate = false;             // goods other than the order's own
    std::vector<mxml_node_t*> items;
    json_object* codes = nullptr;
    json_object* request = nullptr;
    char* answerText = nullptr;
    json_object* answer = nullptr;  // the API's
    json_object* local = nullptr;   // the local module's
    json_object* entries = nullptr; // inside one of the two
    // 0 lets the next step run; 1 means no usable answer yet and sends the run to the local
    // module; 2 means no check is made, for want of a key or in emergency mode, and skips module
    // and message box; -1 is a refusal or a failure.
    int result = 0;

    CodeCheck(gxUI* u, mxml_node_t* o, char* m, size_t s) : ui(u), order(o), message(m), size(s) {}
    ~CodeCheck() {
        // entries points into answer or local and is not released itself. codes has its own
        // reference besides the one in request, so both are put.
        if (codes) json_object_put(codes);
        if (request) json_object_put(request);
        delete[] answerText;
        if (answer) json_object_put(answer);
        if (local) json_object_put(local);
    }
    CodeCheck(const CodeCheck&) = delete;
    CodeCheck& operator=(const CodeCheck&) = delete;
};

// What is checked.
void Cover(CodeCheck& k, mxml_node_t* goods) {
    k.single = IsElement(goods, "item");
    k.orderGoods = k.order ? Xml_FirstChild(k.order, "goods") : nullptr;
    // A single item is always separate, even inside the order, since it is not the goods node; so
    // is anything checked without an order.
    k.separate = !(k.orderGoods && k.orderGoods == goods);
    k.items = Items(goods);
}

// The codes to send; false when there is none and nothing failed.
bool ListCodes(CodeCheck& k) {
    k.codes = json_object_new_array();
    if (!k.codes) {
        Str_Append(k.message, " СБОЙ ПАМЯТИ\n", k.size);
        k.result = -1;
    }
    int listed = 0;
    for (mxml_node_t* it : k.items) {
        std::string plain;
        if (!k.codes || !Checked(it, &plain)) continue;
        json_object* s = json_object_new_string(plain.c_str());
        if (!s || json_object_array_add(k.codes, s) != 0) {
            if (s) json_object_put(s);
            Str_Append(k.message, " ошибка формирования JSON\n", k.size);
            k.result = -1;
            continue;
        }
        listed++;
    }
    // An allocation failure returns true, so the run goes on to show its message; false is only
    // for nothing to ask, which Crpt_CheckCodes reports as 0.
    return !(k.result == 0 && listed == 0);
}

// The request.
void BuildRequest(CodeCheck& k) {
    k.request = json_object_new_object();
    if (!k.request) {
        Str_Append(k.message, " СБОЙ ПАМЯТИ\n", k.size);
        k.result = -1;
        if (k.codes) json_object_put(k.codes);
        k.codes = nullptr;
    } else if (k.codes) {
        // The extra reference keeps k.codes usable on its own: AskLocalModule reads it after the
        // request was sent.
        json_object_object_add(k.request, "codes", json_object_get(k.codes));
    }
}

// Settings and the emergency mode.
void CheckSettings(CodeCheck& k, CrptClient* c) {
    // Loading comes first because it fills apiKey and emergency, tested below. It also returns 0
    // for an inactive client, hence the separate test of the key.
    int ready = Crpt_LoadSettings(k.ui);
    if (!c->apiKey[0]) {
        Str_Copy(k.message, "Нет настроек АПИ ЦРПТ\n", k.size);
        k.result = 2;
    } else if (ready != 0) {
        Str_Copy(k.message, "All CDNs are not available", k.size);
        // In emergency mode the result is left alone here so that the test below can make it 2,
        // which keeps the local module and the message box out.
        if (!c->emergency) k.result = 1;
    }
    if (k.result == 0 && c->emergency) {
        Str_Copy(k.message, "Emergency mode", k.size);
        k.result = 2;
    }
}

// The FN's number goes with the request.
void AddFnNumber(CodeCheck& k) {
    const char* fn = Kfn_GetFnNumber();
    if (!Empty(fn)) json_object_object_add(k.request, "fiscalDriveNumber", json_object_new_string(fn));
}

// One request to one CDN, its answer text kept: 0 answered, 1 try again (this
// CDN or the next), 2 emergency mode, -1 refused.
int PostToCdn(CodeCheck& k, CrptClient* c, CrptCdn* cdn, const std::string& body, uint32_t budget) {
    char error[512] = "";
    ClientProto* client = Client_OpenAbortable(k.ui, cdn->url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, budget);
    ClientHttp* http = dynamic_cast<ClientHttp*>(client);
    if (!http) {
        if (client) Str_Copy(error, client->GetErrorText(), sizeof error);
        delete client;
        Str_Copy(k.message, error[0] ? error : "Нет соединения с сервером ЦРПТ", k.size);
        return 1;
    }
    delete[] k.answerText;
    k.answerText = nullptr;
    // The budget is the whole request's, not only each read's: a CDN that
    // trickles its answer must not hold the sale past it.
    http->SetRequestLimit(budget);
    int rc = http->Post(k.ui, Crpt_RequestName(cdn->url, CRPT_PATH_CODES_CHECK, 0), body.c_str(), &k.answerText,
                        Crpt_AddHeaders);
    int status = http->GetStatus();
    // 203 is the server's emergency answer, although HTTP counts it a success.
    if (rc == 0 && status == 203) rc = CLIENT_ERR_REFUSED;
    int result;
    if (rc == 0) {
        result = 0;
        cdn->retry = 0;
    } else {
        Str_Copy(k.message, http->GetErrorText(), k.size);
        if (rc != CLIENT_ERR_REFUSED) {
            result = 1;
        } else if (status == 401) {
            Str_Copy(k.message, "Ошибка при авторизации, требуется указать корректный аутентификационный токен",
                     k.size);
            result = -1;
        } else if (status == 418 || status == 203) {
            Str_Copy(k.message, "Bad requet 203: Emergency mode", k.size);
            // Set before the call, which saves the held mode; later checks then stop in
            // CheckSettings until the user ends it.
            c->emergency = 1;
            Crpt_EmergencyFlag(1);
            result = 2;
        } else if (status == 429) {
            Str_Copy(k.message, "Bad requet 429: The request needs to be repeated", k.size);
            result = 1;
        } else if (status >= 500 || status < 400) {
            // Server trouble is worth another try; what remains below is the rest of 4xx, where
            // the request itself was refused and another CDN is not asked.
            result = 1;
        } else {
            result = -1;
        }
    }
    delete http;
    return result;
}

// After a try that may be repeated: a CDN gets a second try, then it is put aside
// (noting when) and the next one is taken.
CrptCdn* AfterFailedTry(CrptCdn* cdn) {
    if (!cdn->retry) {
        cdn->retry = 1;
        return cdn;
    }
    cdn->failTick = OsGetTickCount();
    // 0 would read as usable, so a failure at tick 0 is noted as 1.
    if (!cdn->failTick) cdn->failTick = 1;
    cdn->retry = 0;
    return Crpt_NextCdn(cdn);
}

// Failover over the CDNs within one request time-out.
void PostRequest(CodeCheck& k, CrptClient* c) {
    std::string body = json_object_to_json_string_ext(k.request, JSON_C_TO_STRING_PLAIN);
    uint32_t start = OsGetTickCount();
    uint32_t budget = (uint32_t)c->timeout * 1000;
    CrptCdn* cdn = Crpt_NextCdn(nullptr);
    if (!cdn) {
        // Refreshing builds new nodes with failTick 0, so servers put aside become usable again if
        // they pass the health check. No node pointer is held at this point.
        Crpt_RefreshCdnList(k.ui);
        cdn = Crpt_NextCdn(nullptr);
    }
    k.result = 1;
    while (k.result == 1) {
        if (!cdn) {
            Str_Append(k.message, ". All CDNs are not available", k.size);
            break;
        }
        // Past the budget a server without a failed try is not started, but one that failed once
        // still gets its second. With a timeout of 5, a first try that ends at 5000 ms is followed
        // by one more, with a limit of 5000 ms of its own.
        if (OsGetTickCount() - start >= budget && !cdn->retry) break;
        k.result = PostToCdn(k, c, cdn, body, budget);
        if (k.result == 1) cdn = AfterFailedTry(cdn);
    }
}

// The API's answer.
void ReadAnswer(CodeCheck& k) {
    k.message[0] = 0;
    k.answer = k.answerText ? json_tokener_parse(k.answerText) : nullptr;
    json_object* code = nullptr;
    if (!k.answer || !json_object_object_get_ex(k.answer, "code", &code)) {
        Str_Copy(k.message, kBadAnswer, k.size);
        k.result = 1;
    } else if (json_object_get_int(code) != 0) {
        json_object* d = nullptr;
        const char* text = json_object_object_get_ex(k.answer, "description", &d) ? json_object_get_string(d)
                                                                                  : json_object_get_string(code);
        char cp[512];
        Xml_Utf8ToCp1251(text ? text : "", cp, sizeof cp);
        Str_Format(k.message, k.size, "Ошибка запроса %s", cp);
        k.result = 1;
    }
}

// The local module when the API could not answer.
void AskLocalModule(CodeCheck& k) {
    // Success here replaces the API's failure, text included; null leaves both as they were, for
    // the note and the message box.
    k.local = Crpt_LmOutCheck(k.ui, k.codes);
    if (k.local) {
        k.message[0] = 0;
        k.result = 0;
    }
}

// The entries.
void FindEntries(CodeCheck& k) {
    // The local answer goes first, since k.answer may still hold the API's failed one.
    k.entries = k.local ? Key(k.local, "results", json_type_array) : Key(k.answer, "codes", json_type_array);
    if (!k.entries) {
        Str_Copy(k.message, kBadAnswer, k.size);
        k.result = 1;
    }
}

// Why no check was made, on separate goods.
void NoteNoCheck(CodeCheck& k) {
    // The note is the local time as DDMMYYhhmmss, a space and the message, so each item keeps when
    // and why it went unchecked.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char text[1024], utf8[1024];
    Str_Format(text, sizeof text, "%02d%02d%02d%02d%02d%02d %s", t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_hour,
               t.tm_min, t.tm_sec, k.message);
    Xml_Cp1251ToUtf8(text, utf8, 512); // at most 511 bytes
    for (mxml_node_t* it : k.items) {
        const char* code = Xml_Attr(it, "markcode");
        if (Empty(code)) continue;
        MarkCodeType type = Mark_DetectType(Plain(code).c_str());
        if (type == MARK_EAN8 || type == MARK_EAN13 || type == MARK_ITF14) continue;
        mxmlElementSetAttr(it, "crpterr", utf8);
    }
}

// The entry of a code in the answer, and the header its tags come from (null
// when the code is not there).
json_object* FindEntry(const CodeCheck& k, const std::string& plain, json_object** header) {
    json_object* entry = nullptr;
    size_t n = json_object_array_length(k.entries);
    for (size_t i = 0; i < n && !entry; i++) {
        json_object* e = json_object_array_get_idx(k.entries, i);
        // In the local answer each result carries its own tag fields and the entry is the first of
        // its inner codes; in the API's answer one header serves every entry.
        json_object* h = k.local ? e : k.answer;
        json_object* candidate = e;
        if (k.local) {
            json_object* inner = Key(e, "codes", json_type_array);
            if (inner && json_object_array_length(inner) > 0) candidate = json_object_array_get_idx(inner, 0);
        }
        const char* pattern = Text(candidate, "cis");
        if (Empty(pattern)) pattern = Text(candidate, "printView");
        // The cis may be shorter than the code, so it is searched as a part: ABC matches ABC, GS,
        // 93xy. The first entry that matches is taken.
        if (!Empty(pattern) && plain.find(pattern) != std::string::npos) {
            entry = candidate;
            *header = h;
        }
    }
    return entry;
}

// The tags and the warning of a checked code on the order's own item.
void MarkOrderItem(const CodeCheck& k, mxml_node_t* it, const char* stored, const char* tags, int verdict) {
    mxml_node_t* target = nullptr;
    if (!k.separate) {
        target = it;
    } else {
        // Separate goods are other nodes than the order's, so the order's item is found by its
        // stored code, escaped as in the XML; the first equal one is taken.
        for (mxml_node_t* o : Items(k.orderGoods)) {
            const char* oc = Xml_Attr(o, "markcode");
            if (oc && stored && !strcmp(oc, stored)) {
                target = o;
                break;
            }
        }
    }
    if (target) {
        mxmlElementSetAttr(target, "tags126x", tags);
        if (verdict)
            SetAttr(target, "kmwarn", verdict);
        else
            mxmlElementDeleteAttr(target, "kmwarn");
    }
}

// A refused code in the message: the verdict, the item and the code as printed.
void AppendRefusal(CodeCheck& k, mxml_node_t* it, json_object* entry, int verdict, int position) {
    char* message = k.message;
    size_t size = k.size;
    Str_Append(message, Crpt_VerdictText(entry, verdict), size);
    Str_Append(message, " ", size);
    if (const char* name = Xml_Attr(it, "name")) {
        char cp[256];
        Xml_Utf8ToCp1251(name, cp, sizeof cp);
        Str_AppendFormat(message, size, "%d.%s, ", position, cp);
        if (const char* article = Xml_Attr(it, "article")) {
            AppendCp1251(message, size, article);
            Str_Append(message, ", ", size);
        }
    } else {
        Str_Append(message, "Товар неизвестен, \n", size);
    }
    if (const char* view = Text(entry, "printView")) AppendCp1251(message, size, view);
    Str_Append(message, "\n\n", size);
}

// The verdicts.
void ApplyVerdicts(CodeCheck& k) {
    int failures = 0, position = 0;
    for (mxml_node_t* it : k.items) {
        // Counts items that are not checked too, so the number in the message is the item's place
        // in the goods.
        position++;
        std::string plain;
        if (!Checked(it, &plain)) continue;
        json_object* header = nullptr;
        json_object* entry = FindEntry(k, plain, &header);
        char tags[256];
        if (!entry || Crpt_BuildTags126x(header, tags, sizeof tags) != 0) continue; // verdict -1
        const char* stored = Xml_Attr(it, "markcode");
        int verdict = Crpt_EntryVerdict(entry, stored, Xml_Attr(it, "price"));
        // Must follow Checked, which rejects an item once it has tags. Goods of the order itself
        // get their tags here; the branch below writes them only to separate goods.
        if (!k.single && k.orderGoods) MarkOrderItem(k, it, stored, tags, verdict);
        if (verdict > 0) {
            failures++;
            k.result = -1;
            if (failures <= 10) AppendRefusal(k, it, entry, verdict, position);
        } else {
            if (k.separate) mxmlElementSetAttr(it, "tags126x", tags);
            mxmlElementDeleteAttr(it, "kmwarn");
        }
    }
    if (k.order) {
        // Separate goods do not overwrite a count already on the order, nor clear it when they
        // pass, as it may come from other goods.
        if (failures && !(k.separate && Xml_Attr(k.order, "kmwarn")))
            SetAttr(k.order, "kmwarn", failures);
        else if (!failures && !k.separate)
            mxmlElementDeleteAttr(k.order, "kmwarn");
    }
}

// Messages, and the operator's answer on a single item.
void ShowOutcome(CodeCheck& k, int bansale) {
    // bansale 0 leaves a single item to the operator and lets goods pass; other values show the
    // text and keep the result.
    gxUI* ui = k.ui;
    char* message = k.message;
    if (ui && message[0]) {
        if (k.single && bansale != 0) {
            Ui_MessageBox(ui, "Проверка КМ", message, MB_OK | MB_ALARM);
        } else if (k.single) {
            Str_Append(message, "\n\nОСТАВИТЬ В ЧЕКЕ?", k.size);
            // A mark the check found wrong is kept only by choosing ДА: Enter takes НЕТ.
            const unsigned short ask = MB_OK | MB_CANCEL | MB_YES_NO | MB_DEFAULT_NO;
            int answerBox = k.result > 0 ? Ui_MessageBox(ui, "Ошибка проверки КМ", message, ask)
                                         : Ui_MessageBox(ui, "Проверка КМ", message, ask | MB_ALARM);
            // A kept item ends as 1 even when the check refused it, and a declined one as -1, so
            // both differ from a passed check's 0.
            k.result = answerBox == 1 ? 1 : -1;
        } else {
            if (k.result > 0)
                Ui_MessageBox(ui, "Ошибка проверки КМ", message, MB_OK | MB_FONT0);
            else if (k.result < 0)
                Ui_MessageBox(ui, "Проверка КМ", message, MB_OK | MB_ALARM | MB_FONT0);
            // What the earlier steps wrote to the XML stays; only the return value is eased.
            if (bansale == 0) k.result = 0;
        }
    } else if (bansale == 0) {
        k.result = 0;
    }
}

} // namespace

int Crpt_CheckCodes(gxUI* ui, mxml_node_t* goods, mxml_node_t* order, char* message, size_t size) {
    // What is checked.
    if (!goods && order) goods = Xml_FirstChild(order, "goods");
    if (!goods || !message || !size) return -1;
    CodeCheck k(ui, order, message, size);
    Cover(k, goods);
    // The codes and the request.
    if (!ListCodes(k)) return 0;
    BuildRequest(k);
    // Settings, the emergency mode, the FN's number.
    CrptClient* c = Crpt_Client();
    CheckSettings(k, c);
    if (k.result == 0) AddFnNumber(k);
    // The API's answer, or the local module's when the API could not answer.
    if (k.result == 0) PostRequest(k, c);
    if (k.result == 0) ReadAnswer(k);
    if (k.result == 1 && k.codes) AskLocalModule(k);
    if (k.result == 0) FindEntries(k);
    // The outcome on the items.
    if (k.result > 0 && k.separate) NoteNoCheck(k);
    if (k.result == 0) ApplyVerdicts(k);
    // The sale policy and the messages.
    int bansale = c->bansale < 0 ? 1 : c->bansale;
    // bansale 2 turns a check that could not be made into a refusal; -1, not read yet, counts as
    // 1.
    if (k.result == 1 && bansale == 2) k.result = -1;
    if (k.result != 2) ShowOutcome(k, bansale);
    return k.result;
}

int Crpt_CheckReceiptCodes(gxUI* ui, mxml_node_t* goods, mxml_node_t* order, char* message, size_t size) {
    if (!goods && order) goods = Xml_FirstChild(order, "goods");
    if (!goods) return 0;
    // The whole check, waiting box included, is skipped unless some mark is present. A markcodex
    // on an item is enough to start it.
    bool any = !Empty(Xml_Attr(goods, "markcode"));
    if (!any)
        for (mxml_node_t* it : Items(goods))
            if (!Empty(Xml_Attr(it, "markcode")) || !Empty(Xml_Attr(it, "markcodex"))) {
                any = true;
                break;
            }
    if (!any) return 0;
    char own[4096];
    // A caller that wants no text still needs a buffer, because the steps and the message box work
    // on it.
    if (!message) {
        own[0] = 0;
        message = own;
        size = 4091;
    }
    if (ui) Ui_MessageBox(ui, "Проверка в ЦРПТ", "Проверка КМ в ЦРПТ...", MB_DRAW_ONLY);
    return Crpt_CheckCodes(ui, goods, order, message, size);
}
