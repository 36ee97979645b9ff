// The registration of the "ТС ПИоТ" component with the operator's registration
// service, the module's settings file, the configuration and certificate the
// registration yields, the choice of the fastest CDN and the code checks.
#include "tspiot.h"

#include "dialogs.h"
#include "kfn.h"
#include "settings.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <neon/ne_request.h>
#include <neon/ne_session.h>
#include <neon/ne_string.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

TspiotLmSettings* Tspiot_LmSettingsHeld();
void Tspiot_ResetClient();

namespace {
// One record shared by all registration requests. Callers receive a pointer to it, so a later
// request changes what an earlier pointer shows.
TspiotRegStatus reg_status;
// The configuration last loaded. A file that is missing or does not parse leaves it as it was.
TspiotConfig xconf;
// Decoded text of the latest answer's "aux_data"; an empty string means the answer brought none.
// Tspiot_Register relies on that to decide whether there is anything to store.
char unbase64_aux_data[8192];
// Holds only the CDNs that answered the measurement, packed together, so an index here is not an
// index into the configured addresses.
TspiotCdnEntry cdn_api[TSPIOT_MAX_CDN];
int cdnListCount;
} // namespace

TspiotRegStatus* Tspiot_RegStatus() { return &reg_status; }
TspiotConfig* Tspiot_Config() { return &xconf; }
const char* Tspiot_AuxData() { return unbase64_aux_data; }

int Tspiot_CdnList(const TspiotCdnEntry** list) {
    if (list) *list = cdn_api;
    return cdnListCount;
}

const char* Tspiot_ChosenCdn() {
    TspiotWork* w = Tspiot_Work();
    // An index outside the address list yields an empty text. Otherwise the result points into the
    // configuration, which the next load rewrites, so callers copy it before opening a session.
    if (xconf.addressCount <= 0 || w->cdnChosen < 0 || w->cdnChosen >= xconf.addressCount) return "";
    return xconf.addresses[w->cdnChosen];
}

namespace {
const char* Setting(const char* name, const char* fallback) {
    const char* v = Settings_GetValue("tspiot", name);
    // An empty setting counts as missing and gives the fallback.
    return v && *v ? v : fallback;
}

// The position of a name is its index in the value and custom arrays, which other code reads
// through the TSPIOT_X_ constants. Both orders must change together.
const char* const kXfields[TSPIOT_XFIELDS] = {
    "version", "maxBatchSize", "cdnCodesCheckTimeout", "emergencyMode", "postEmergencyMode",
    "emergencyModeConfigUpdateInterval", "cdnBlockInterval", "cdnUpdateInterval", "cdnCodesCheckMaxFails",
    "cdnHealthCheckTimeout", "oismCheckTimeout", "oismSkipAnswer", "logLevel"};

// Ties the keys of the settings file to the live variables. Loading and saving use the same table,
// so a field added here is both read and written.
const JsonFieldRow* Sfields() {
    TspiotLmSettings* lm = Tspiot_LmSettingsHeld();
    TspiotWork* w = Tspiot_Work();
    // Static, because the pointer outlives the call. The size must match the list below, ten
    // fields and the end mark, since the whole list is copied into it.
    static JsonFieldRow rows[11];
    JsonFieldRow r[] = {
        {TSPIOT_JSON_TEXT, "reg_trn_id", reg_status.regTrnId, sizeof reg_status.regTrnId, nullptr, 0},
        {TSPIOT_JSON_INT, "req_id", &reg_status.reqId, 0, nullptr, 0},
        {TSPIOT_JSON_TEXT, "tsp_id", reg_status.tspId, sizeof reg_status.tspId, nullptr, 0},
        {TSPIOT_JSON_TEXT, "fn", reg_status.fn, sizeof reg_status.fn, nullptr, 0},
        {TSPIOT_JSON_INT, "last_reg_type", &reg_status.lastRegType, 0, nullptr, 0},
        {TSPIOT_JSON_TEXT, "uriReg", w->regServer, sizeof w->regServer, nullptr, 0},
        {TSPIOT_JSON_TEXT, "lm_uri", lm->uri, sizeof lm->uri, nullptr, 0},
        {TSPIOT_JSON_TEXT, "lm_xapikey", lm->xapikey, sizeof lm->xapikey, nullptr, 0},
        {TSPIOT_JSON_TEXT, "lm_login", lm->login, sizeof lm->login, nullptr, 0},
        {TSPIOT_JSON_TEXT, "lm_password", lm->password, sizeof lm->password, nullptr, 0},
        {TSPIOT_JSON_END, nullptr, nullptr, 0, nullptr, 0},
    };
    memcpy(rows, r, sizeof r);
    return rows;
}

const char kSettingsFile[] = "tspiot_settings.json";

// Writes a whole file through a temporary one in the same folder, created with
// its final mode, so a file that holds a secret is never readable by others.
int WriteFileAtomic(const char* path, const void* data, size_t n, mode_t mode) {
    std::string tmp = std::string(path) + ".tmp";
    int fd = OsOpen(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // The mode given at creation is reduced by the umask and ignored for a temporary file left
    // from before, so it is set explicitly.
    fchmod(fd, mode);
    // A short write counts as a failure. The data is flushed to the disk before the rename, so the
    // final name does not come to stand for a half-written file.
    bool ok = write(fd, data, n) == (ssize_t)n && fsync(fd) == 0;
    close(fd);
    // On failure the temporary file is removed and the previous file keeps its content.
    if (!ok || OsRename(tmp.c_str(), path) != 0) {
        OsUnlink(tmp.c_str());
        return -1;
    }
    return 0;
}

// The flag separates a file that could not be opened from one that is empty; both return an empty
// text.
std::string ReadWhole(const char* path, bool* ok) {
    std::string text;
    FILE* f = OsFopen(path, "rb");
    *ok = f != nullptr;
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}
} // namespace

// Returns null and keeps the present configuration when the file is absent or is not valid JSON.
TspiotConfig* Tspiot_LoadCurrentConfig() {
    char path[300];
    Tspiot_PublicPath("tspiot_current_config.json", path, sizeof path);
    bool ok;
    std::string text = ReadWhole(path, &ok);
    json_object* root = ok ? json_tokener_parse(text.c_str()) : nullptr;
    if (!root) return nullptr;
    // Cleared only once the new text has been parsed. Fields absent from it therefore read as 0
    // rather than keeping old values.
    memset(&xconf, 0, sizeof xconf);
    json_object *v, *config, *addresses, *values;
    if (json_object_object_get_ex(root, "code", &v)) xconf.code = json_object_get_int(v);
    if (json_object_object_get_ex(root, "description", &v))
        Tspiot_StrCopy(xconf.description, json_object_get_string(v), sizeof xconf.description);
    // The expected shape is {"config": {"addresses": {"value": [...]}, "version": {"value": 7,
    // "custom": 0}}}: each setting is an object of its own, not a bare number.
    if (json_object_object_get_ex(root, "config", &config) && json_object_is_type(config, json_type_object)) {
        if (json_object_object_get_ex(config, "addresses", &addresses) &&
            json_object_object_get_ex(addresses, "value", &values) && json_object_is_type(values, json_type_array)) {
            int n = (int)json_object_array_length(values);
            // Addresses beyond TSPIOT_MAX_CDN are dropped, which keeps the index within the array.
            for (int i = 0; i < n && xconf.addressCount < TSPIOT_MAX_CDN; i++)
                Tspiot_StrCopy(xconf.addresses[xconf.addressCount++],
                               json_object_get_string(json_object_array_get_idx(values, (size_t)i)),
                               sizeof xconf.addresses[0]);
        }
        for (int k = 0; k < TSPIOT_XFIELDS; k++) {
            json_object* item;
            if (!json_object_object_get_ex(config, kXfields[k], &item)) continue;
            if (json_object_object_get_ex(item, "value", &v)) xconf.value[k] = json_object_get_int64(v);
            if (json_object_object_get_ex(item, "custom", &v)) xconf.custom[k] = json_object_get_int(v);
        }
    }
    json_object_put(root);
    xconf.loaded = 1;
    TspiotWork* w = Tspiot_Work();
    w->cdnCount = xconf.addressCount;
    // A new list may be shorter than the old one. With five addresses and index 4 chosen, a list
    // of three puts the choice back to 0.
    if (w->cdnChosen >= xconf.addressCount) w->cdnChosen = 0;
    return &xconf;
}

// Returns null when there is no settings file. The configuration is then not loaded either, and
// the records keep what they hold.
TspiotWork* Tspiot_LoadSettings() {
    TspiotWork* w = Tspiot_Work();
    if (!w->fnNumber[0]) Tspiot_ReadFnIdentity();
    char path[300];
    Tspiot_PublicPath(kSettingsFile, path, sizeof path);
    FILE* f = OsFopen(path, "rb");
    if (!f) return nullptr;
    fclose(f);
    Tspiot_JsonRead(Sfields(), path, 0);
    // The version noted from an earlier exchange is forgotten, so ConfigVersionTest reacts to one
    // noted after this load.
    w->configNotified = 0;
    Tspiot_LoadCurrentConfig();
    // A registered module without a measured CDN measures them now.
    if (reg_status.regTrnId[0] && reg_status.tspId[0] && xconf.addressCount > 0 &&
        w->cdnLatency[w->cdnChosen] == 0)
        Tspiot_CheckCdns();
    return w;
}

int Tspiot_SaveSettings() {
    // Every save advances the number that AddCommon puts in the requests: with 41 in memory the
    // file gets 42, and the next body carries "00000042".
    reg_status.reqId++;
    char path[300];
    Tspiot_PublicPath(kSettingsFile, path, sizeof path);
    OsMkdir("/data/public", 0755);
    bool ok;
    // The present file is read and updated in place of being rebuilt, so keys that are not in the
    // table survive a save. Content that is not a JSON object is replaced by a new one.
    std::string text = ReadWhole(path, &ok);
    json_object* root = ok ? json_tokener_parse(text.c_str()) : nullptr;
    if (!root || !json_object_is_type(root, json_type_object)) {
        if (root) json_object_put(root);
        root = json_object_new_object();
    }
    for (const JsonFieldRow* r = Sfields(); r->kind != TSPIOT_JSON_END; r++) {
        switch (r->kind) {
        // Adding an existing key replaces its value, and the root takes ownership of the new one.
        case TSPIOT_JSON_INT: json_object_object_add(root, r->key, json_object_new_int(*(int32_t*)r->target)); break;
        case TSPIOT_JSON_INT64:
            json_object_object_add(root, r->key, json_object_new_int64(*(int64_t*)r->target));
            break;
        case TSPIOT_JSON_TEXT: json_object_object_add(root, r->key, json_object_new_string((char*)r->target)); break;
        // This kind holds CP1251 text in memory, while JSON needs UTF-8.
        case TSPIOT_JSON_TEXT_CONV: {
            char utf8[1024];
            Tspiot_Cp1251ToUtf8((char*)r->target, utf8, sizeof utf8);
            json_object_object_add(root, r->key, json_object_new_string(utf8));
            break;
        }
        case TSPIOT_JSON_LIST: {
            json_object* a = json_object_new_array();
            // A list is one block of fixed-width texts: with a width of 64, entry 2 starts at byte
            // 128. The first empty entry ends it, as does the maximum count.
            for (int i = 0; i < r->listMax && r->list[(size_t)i * r->size]; i++)
                json_object_array_add(a, json_object_new_string(r->list + (size_t)i * r->size));
            json_object_object_add(root, r->key, a);
            break;
        }
        default: break;
        }
    }
    std::string out = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(root);
    // Readable by the owner alone, because the file contains the local module's password and key.
    return WriteFileAtomic(path, out.data(), out.size(), 0600);
}

int Tspiot_SetRegServer(const char* url) {
    // The save below writes every field of the table, so the stored values are loaded first;
    // otherwise blank memory would overwrite them.
    Tspiot_LoadSettings();
    TspiotWork* w = Tspiot_Work();
    if (url) {
        Tspiot_StrCopy(w->regServer, url, sizeof w->regServer);
    } else {
        Tspiot_Format(w->regServer, sizeof w->regServer, "%s://%s:%d", "https", Setting("reghost", "tspiot-reg.local"),
                      19100);
    }
    return Tspiot_SaveSettings();
}

int Tspiot_IsRegistered() {
    char path[300];
    Tspiot_PublicPath("tspiot_server_reg.crt", path, sizeof path);
    // A certificate already in the public folder is kept, so the copy below happens only while it
    // is absent.
    FILE* f = OsFopen(path, "rb");
    if (f) {
        fclose(f);
    } else {
        // The registration server's certificate comes from a file the settings
        // name, so it can be replaced without a new program.
        const char* name = Setting("certreg", "tspiot_server_reg.crt");
        // The name is appended to the resource folder, so it has to pass as a plain file name
        // first.
        if (App_IsPlainName(name, 0)) {
            std::string src = std::string(APP_RES_DIR) + name;
            bool ok;
            std::string pem = ReadWhole(src.c_str(), &ok);
            OsMkdir("/data/public", 0755);
            // An unreadable or empty source creates no file, which lets the next call try again.
            if (ok && !pem.empty()) WriteFileAtomic(path, pem.data(), pem.size(), 0644);
        }
    }
    bool loaded = Tspiot_LoadSettings() != nullptr;
    // Both identifiers are required. The result is 1 or -1 and not 0, so compare it with 1 instead
    // of testing it as a boolean.
    return loaded && reg_status.regTrnId[0] && reg_status.tspId[0] ? 1 : -1;
}

// ---------------------------------------------------------------- request bodies

namespace {
void AddCommon(json_object* o) {
    char id[16];
    // Padded to eight digits: 42 is sent as "00000042". The number itself moves on in
    // Tspiot_SaveSettings.
    Tspiot_Format(id, sizeof id, "%08d", reg_status.reqId);
    json_object_object_add(o, "req_id", json_object_new_string(id));
    json_object_object_add(o, "fn", json_object_new_string(Tspiot_Work()->fnNumber));
    json_object_object_add(o, "ts_utc_ms", json_object_new_int64(Tspiot_UtcMs(Tspiot_Work())));
}

// Consumes the object and returns a text that the caller must free.
char* Finish(json_object* o) {
    // The text json-c returns belongs to the object, so it is copied before the object is
    // released.
    char* s = strdup(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
    json_object_put(o);
    Tspiot_LogJson("", s);
    return s;
}
} // namespace

char* Tspiot_BuildRegRequest(int type) {
    // Indexed by the request type, so the order has to match the TSPIOT_REG_ constants.
    static const char* const ops[] = {"req_reg_new", "req_reg_check", "req_reg_fin",
                                      "req_reg_change_fn", "req_reg_status", "req_reg_remove"};
    json_object* o = json_object_new_object();
    // Activation is handled before the range test because it has no entry in the table. Its body
    // describes the local module and carries neither an operation nor the common fields, so the
    // module's status must have been fetched beforehand.
    if (type == TSPIOT_LM_ACTIVATE) {
        TspiotLmStatus* lm = Tspiot_LmStatusData();
        json_object_object_add(o, "inst", json_object_new_string(lm->inst));
        json_object_object_add(o, "appVersion", json_object_new_string(lm->version));
        json_object_object_add(o, "appType", json_object_new_string(lm->appType ? lm->appType : "erlang"));
        return Finish(o);
    }
    // An unknown type gives nullptr, and the object made above is released here because Finish is
    // not reached.
    if (type < 0 || type > 5) {
        json_object_put(o);
        return nullptr;
    }
    json_object_object_add(o, "op", json_object_new_string(ops[type]));
    // The identifier depends on how far the registration has come: a new one sends the key from
    // the settings, a change or status request the assigned tsp_id, and check, completion and
    // removal the transaction number.
    if (type == TSPIOT_REG_NEW)
        json_object_object_add(o, "tsp_id_key", json_object_new_string(Setting("tsp_id_key", "")));
    else if (type == TSPIOT_REG_CHANGE_FN || type == TSPIOT_REG_STATUS)
        json_object_object_add(o, "tsp_id", json_object_new_string(reg_status.tspId));
    else
        json_object_object_add(o, "reg_trn_id", json_object_new_string(reg_status.regTrnId));
    AddCommon(o);
    return Finish(o);
}

char* Tspiot_BuildCheckKm(const char* const* codes, int count) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "op", json_object_new_string("req_chk_km"));
    // Tspiot_CheckCodeCdn sends the same number in its X-TrnId header.
    json_object_object_add(o, "trn_id", json_object_new_string(Tspiot_Work()->trnId));
    AddCommon(o);
    json_object* a = json_object_new_array();
    // A null list gives an empty array, and null entries are left out rather than sent as empty
    // codes.
    for (int i = 0; codes && i < count; i++)
        if (codes[i]) json_object_array_add(a, json_object_new_string(codes[i]));
    json_object_object_add(o, "codes", a);
    return Finish(o);
}

char* Tspiot_BuildSandboxCheck(const char* const* codes, int count) {
    json_object* o = json_object_new_object();
    json_object* a = json_object_new_array();
    for (int i = 0; codes && i < count; i++) {
        if (!codes[i]) continue;
        // Here the codes travel in Base64, "01" as "MDE=", unlike the plain texts of
        // Tspiot_BuildCheckKm. The encoded copy is freed once json-c has made its own.
        char* b = ne_base64((const unsigned char*)codes[i], strlen(codes[i]));
        json_object_array_add(a, json_object_new_string(b ? b : ""));
        free(b);
    }
    json_object_object_add(o, "codes", a);
    return Finish(o);
}

// ---------------------------------------------------------------- answers

namespace {
void TextKey(json_object* root, const char* key, char* out, size_t size) {
    json_object* v;
    // A missing key or a value of another type leaves the target unchanged, so an answer that
    // omits an identifier does not wipe the one already held.
    if (json_object_object_get_ex(root, key, &v) && json_object_is_type(v, json_type_string))
        Tspiot_StrCopy(out, json_object_get_string(v), size);
}

void DecodeAux(json_object* root) {
    json_object* v;
    if (!json_object_object_get_ex(root, "aux_data", &v) || !json_object_is_type(v, json_type_string)) return;
    unsigned char* buf = nullptr;
    size_t n = ne_unbase64(json_object_get_string(v), &buf);
    // Nothing to free on 0: neon frees the buffer of a bad group itself.
    if (n == 0) return;
    // At most 8191 bytes are kept, to leave room for the terminator.
    if (n > sizeof unbase64_aux_data - 1) n = sizeof unbase64_aux_data - 1;
    memcpy(unbase64_aux_data, buf, n);
    unbase64_aux_data[n] = 0;
    free(buf);
}
} // namespace

void Tspiot_ReadRegAnswer(int type) {
    json_object* root = json_tokener_parse(Tspiot_Response());
    // Cleared before anything is read, so data from a previous answer cannot be taken for part of
    // this one.
    unbase64_aux_data[0] = 0;
    if (type == TSPIOT_LM_ACTIVATE) {
        TspiotLmStatus* lm = Tspiot_LmStatusData();
        if (root) {
            TextKey(root, "dbLogin", lm->dbLogin, sizeof lm->dbLogin);
            TextKey(root, "dbPassword", lm->dbPassword, sizeof lm->dbPassword);
            TextKey(root, "configDb", lm->configDb, sizeof lm->configDb);
            TextKey(root, "serviceUrl", lm->activationServiceUrl, sizeof lm->activationServiceUrl);
            TextKey(root, "instanceId", lm->instanceId, sizeof lm->instanceId);
            json_object* a;
            if (json_object_object_get_ex(root, "dbUrls", &a) && json_object_is_type(a, json_type_array)) {
                int n = (int)json_object_array_length(a);
                // The count restarts only when a list has arrived; without one the earlier
                // addresses stay. Entries beyond TSPIOT_LM_DBURLS are ignored.
                lm->dbUrlCount = 0;
                for (int i = 0; i < n && lm->dbUrlCount < TSPIOT_LM_DBURLS; i++)
                    Tspiot_StrCopy(lm->dbUrls[lm->dbUrlCount++],
                                   json_object_get_string(json_object_array_get_idx(a, (size_t)i)),
                                   sizeof lm->dbUrls[0]);
            }
            json_object_put(root);
        }
        return;
    }
    // The record keeps a pointer to this buffer, so it has to outlive the call. The next
    // registration answer overwrites the text.
    static char erDesc[256];
    json_object* v;
    bool hasOp = root && json_object_object_get_ex(root, "op", &v);
    char op[65] = "";
    if (hasOp) Tspiot_StrCopy(op, json_object_get_string(v), sizeof op);
    // A parsed answer without a status counts as success, while text that is not JSON gets -1 on
    // the next line.
    reg_status.status = root && json_object_object_get_ex(root, "status", &v) ? json_object_get_int(v) : 0;
    if (!root) reg_status.status = -1;
    erDesc[0] = 0;
    bool hasDesc = root && json_object_object_get_ex(root, "er_desc", &v);
    if (hasDesc) Tspiot_Utf8ToCp1251(json_object_get_string(v), erDesc, sizeof erDesc);
    reg_status.erDesc = erDesc;
    Sys_LogLine("Поля ответа на регистрацию\nОперация: %s\nstatus: %d er_desc: %s", hasOp ? op : "Нет",
                reg_status.status, hasDesc ? erDesc : "Нет");
    // Identifiers and state change only on a successful answer that names its operation. After an
    // error the record still shows those of the last good answer.
    if (hasOp && reg_status.status == 0) {
        // Reset first, because not every operation reports a state. An answer without one
        // therefore ends with 0 and not with the state before it.
        reg_status.regState = 0;
        reg_status.regStateName[0] = 0;
        auto state = [&]() {
            if (json_object_object_get_ex(root, "reg_state", &v)) reg_status.regState = json_object_get_int(v);
            char name[64] = "";
            TextKey(root, "reg_state_name", name, sizeof name);
            Tspiot_Utf8ToCp1251(name, reg_status.regStateName, sizeof reg_status.regStateName);
        };
        // A new registration yields just the transaction number, which the later check requests
        // send back.
        if (strcmp(op, "rsp_reg_new") == 0) {
            TextKey(root, "reg_trn_id", reg_status.regTrnId, sizeof reg_status.regTrnId);
        } else if (strcmp(op, "rsp_reg_check") == 0) {
            state();
            TextKey(root, "fn", reg_status.fn, sizeof reg_status.fn);
            TextKey(root, "tsp_id", reg_status.tspId, sizeof reg_status.tspId);
            // The configuration is decoded in states 3 and 4 only. In the other states the
            // auxiliary text stays empty and Tspiot_Register stores nothing.
            if (reg_status.regState == 3 || reg_status.regState == 4) DecodeAux(root);
        } else if (strcmp(op, "rsp_reg_status") == 0) {
            state();
            TextKey(root, "fn", reg_status.fn, sizeof reg_status.fn);
            if (reg_status.regState == 3 || reg_status.regState == 4) DecodeAux(root);
        } else if (strcmp(op, "rsp_reg_change_fn") == 0) {
            TextKey(root, "reg_trn_id", reg_status.regTrnId, sizeof reg_status.regTrnId);
            TextKey(root, "fn", reg_status.fn, sizeof reg_status.fn);
        }
    }
    // Stored after failures too, so the record names the latest operation even when the other
    // fields are old.
    Tspiot_StrCopy(reg_status.op, op, sizeof reg_status.op);
    Sys_LogLine("Статус ответа (-1-не распарсено): %d\r\n", reg_status.status);
    Sys_LogLine("Текст ответа: %s\r\n", hasDesc ? erDesc : "Отсутствует");
    Sys_LogLine("Тип запроса операции (op): %s\r\n", op);
    Sys_LogLine("Статус запроса (reg_state): %d\r\n", reg_status.regState);
    Sys_LogLine("Текст статуса запроса (reg_state_name): %s\r\n", reg_status.regStateName);
    Sys_LogLine("Идентификатор транзакции СЭР (reg_trn_id): %s\r\n", reg_status.regTrnId);
    if (unbase64_aux_data[0]) Sys_LogLine("%s", unbase64_aux_data);
    if (root) json_object_put(root);
}

// ---------------------------------------------------------------- registration

namespace {
void WriteCertificate(const char* base64) {
    // The answer carries bare Base64, so the PEM frame is put around it. The file is the
    // certificate that the completion request, the activation and the CDN sessions name.
    std::string pem = "-----BEGIN CERTIFICATE-----\r\n";
    pem += base64;
    pem += "\r\n-----END CERTIFICATE-----";
    char path[300];
    Tspiot_PublicPath("tspiot_cert_reg.crt", path, sizeof path);
    WriteFileAtomic(path, pem.data(), pem.size(), 0644);
}
} // namespace

// Runs one registration request and returns the shared record, or null when no shift is open. The
// outcome has to be read from the record's HTTP status and status, since a failed connection
// returns the record as well.
TspiotRegStatus* Tspiot_Register(int type) {
    TspiotWork* w = Tspiot_Work();
    reg_status.lastRegType = type;
    if (!w->fnNumber[0]) Tspiot_ReadFnIdentity();
    if (!w->shiftOpen) return nullptr;
    // Must be empty before the exchange, so text found afterwards can only come from this answer.
    unbase64_aux_data[0] = 0;
    if (!w->session) {
        Tspiot_LoadSettings(); // the server comes from the settings and the configuration
        // Completion goes to the chosen CDN with the certificate the registration delivered. The
        // other types go to the registration server with its own certificate.
        const char* server = type == TSPIOT_REG_FIN ? Tspiot_ChosenCdn() : w->regServer;
        const char* cert = type == TSPIOT_REG_FIN ? "tspiot_cert_reg.crt" : "tspiot_server_reg.crt";
        std::string url = server; // the settings load below may rewrite the record it lies in
        int opened = Tspiot_OpenSession(1, url.c_str(), cert, 5, 20);
        // Set again because loading the settings reads "last_reg_type" back from the file and
        // overwrites the value set at the start.
        reg_status.lastRegType = type;
        if (opened != -1 && Tspiot_SecureExchange(type) == 0) {
            if ((type == TSPIOT_REG_CHECK || type == TSPIOT_REG_STATUS) && unbase64_aux_data[0]) {
                json_object* aux = json_tokener_parse(unbase64_aux_data);
                json_object* v;
                // The certificate and the configuration are replaced only if the data reports code
                // 0 and description "ok". Otherwise the ones already on disk stay in use.
                bool good = aux && json_object_object_get_ex(aux, "code", &v) && json_object_get_int(v) == 0 &&
                            json_object_object_get_ex(aux, "description", &v) &&
                            strcmp(json_object_get_string(v), "ok") == 0;
                if (good) {
                    if (json_object_object_get_ex(aux, "certificate", &v)) WriteCertificate(json_object_get_string(v));
                    char path[300];
                    Tspiot_PublicPath("tspiot_current_config.json", path, sizeof path);
                    // The text is stored as received and then loaded from the file, so a fresh
                    // configuration takes the same path as one read at a later start.
                    WriteFileAtomic(path, unbase64_aux_data, strlen(unbase64_aux_data), 0644);
                    Tspiot_LoadCurrentConfig();
                }
                if (aux) json_object_put(aux);
            }
        }
    }
    // The identifiers are cleared before the save below, so that the file records them as empty.
    if (type == TSPIOT_REG_REMOVE) {
        reg_status.regTrnId[0] = 0;
        reg_status.tspId[0] = 0;
        reg_status.fn[0] = 0;
    }
    if (w->session) {
        Tspiot_CloseSession();
    } else if (type == TSPIOT_REG_REMOVE) {
        Tspiot_SaveSettings(); // the local deletion stands even when nothing could be sent
    }
    return &reg_status;
}

int Tspiot_LmRegister() {
    // Fills the instance, version and type that the activation body is built from; its result is
    // not needed here.
    Tspiot_LmStatus();
    Tspiot_LoadSettings();
    // Copied, because the chosen address lies in the configuration and opening a session may
    // reload that.
    std::string cdn = Tspiot_ChosenCdn();
    int rc = Tspiot_OpenSession(1, cdn.c_str(), "tspiot_cert_reg.crt", 5, 20);
    if (rc != -1) rc = Tspiot_SecureExchange(TSPIOT_LM_ACTIVATE);
    // Closed on failure too, since Tspiot_Register sends nothing while a session is open.
    Tspiot_CloseSession();
    return rc == 0 ? 0 : -1;
}

// ---------------------------------------------------------------- checks

namespace {
void SaveAnswer(const char* name) {
    char path[300];
    Tspiot_DataPath(name, path, sizeof path);
    // Takes whatever the shared response buffer holds, so it has to run before the next request.
    WriteFileAtomic(path, Tspiot_Response(), (size_t)Tspiot_ResponseSize(), 0644);
}

int CheckTimeout() {
    int64_t ms = xconf.loaded ? xconf.value[TSPIOT_X_CHECK_TIMEOUT] : 0;
    // Milliseconds are rounded up to whole seconds, so 1500 becomes 2 and 1 becomes 1 rather than
    // 0.
    int t = (int)((ms + 999) / 1000);
    return t > 0 ? t : 5; // no configuration: a bounded wait, never "no time-out"
}

// Compares the version noted during an exchange with the loaded one: 9 against 7 asks for the
// status, which brings the new configuration, while equal versions do nothing. It runs last in
// both checks because it starts an exchange of its own, which would replace the answer.
void ConfigVersionTest(bool health) {
    TspiotWork* w = Tspiot_Work();
    if (w->configNotified != 0 && xconf.value[TSPIOT_X_VERSION] < w->configNotified) {
        Tspiot_Register(TSPIOT_REG_STATUS);
        w->configNotified = 0;
        if (health) Tspiot_CheckCdns();
    }
}
} // namespace

// Asks the CDN and then the local module. The result tells which answers were saved: 0 the CDN's,
// 1 the local module's, 4 both, -1 none.
int Tspiot_CheckCodeCdn(const char* const* codes, int count) {
    int result = -1;
    Tspiot_LoadSettings(); // the configuration names the CDN and the time-out
    int t = CheckTimeout();
    std::string cdn = Tspiot_ChosenCdn();
    TspiotWork* w = Tspiot_Work();
    if (Tspiot_OpenSession(1, cdn.c_str(), "tspiot_cert_reg.crt", t, t) != -1 && w->session) {
        char* body = Tspiot_BuildCheckKm(codes, count);
        // Trailing slashes are removed because the appended part starts with one: a path of "/"
        // becomes empty and "/x/" becomes "/x".
        std::string path = w->url.path;
        while (!path.empty() && path.back() == '/') path.pop_back();
        path += "/gis/cdn/api/v4/true-api/codes/check";
        ne_request* req = ne_request_create(w->session, "POST", path.c_str());
        ne_add_request_header(req, "Content-Type", "application/json; charset=utf-8");
        ne_add_request_header(req, "Connection", "keep-alive");
        ne_add_request_header(req, "X-TrnId", w->trnId);
        ne_add_request_header(req, "X-FN-SID", w->fnSid);
        char crc[16];
        // Computed over exactly the bytes sent as the body, so the body must not change after this
        // line.
        Tspiot_Format(crc, sizeof crc, "%08X", Tspiot_Crc32(body, strlen(body), 0xFFFFFFFFu));
        ne_add_request_header(req, "X-CRC32", crc);
        // Neon keeps a pointer to the body and does not copy it, so the body is freed only after
        // the request has run.
        ne_set_request_body_buffer(req, body, strlen(body));
        if (Tspiot_RunRequest(req) == 0 && Tspiot_ResponseSize() > 0) {
            SaveAnswer("tspiot_verified_cis.json");
            result = 0;
        }
        free(body);
    }
    Tspiot_CloseSession();
    // The local module is asked even when the CDN has answered. The CDN's answer had to be saved
    // before this, as both use the same response buffer.
    Tspiot_LmOutCheck(codes, count);
    if (Tspiot_ResponseSize() > 0) {
        SaveAnswer("lm_verified_cis.json");
        // 4 records that both files are fresh, 1 that only the local module's is.
        result = result == 0 ? 4 : 1;
    }
    ConfigVersionTest(true);
    return result;
}

int Tspiot_CheckCodeSandbox(const char* const* codes, int count) {
    int result = -1;
    TspiotWork* w = Tspiot_Work();
    // Without an open shift the sandbox is skipped, but the local module is still asked below.
    if (w->shiftOpen) {
        std::string url = Setting("sandboxurl", "https://sandbox.tspiot.local");
        if (Tspiot_OpenSession(2, url.c_str(), nullptr, 5, 5) != -1 && w->session) {
            char* body = Tspiot_BuildSandboxCheck(codes, count);
            std::string path = w->url.path;
            while (!path.empty() && path.back() == '/') path.pop_back();
            path += "/api/v1/codes/check";
            ne_request* req = ne_request_create(w->session, "POST", path.c_str());
            ne_add_request_header(req, "Content-Type", "application/json");
            ne_add_request_header(req, "Accept", "application/json");
            ne_add_request_header(req, "Connection", "keep-alive");
            ne_set_request_body_buffer(req, body, strlen(body));
            if (Tspiot_RunRequest(req) == 0 && Tspiot_ResponseSize() > 0) {
                SaveAnswer("sandbox_verified_cis.json");
                // These numbers differ from the CDN check so the caller can tell the files apart:
                // 3 is the sandbox alone, 2 the local module alone and 4 both.
                result = 3;
            }
            free(body);
        }
        Tspiot_CloseSession();
    }
    Tspiot_LmOutCheck(codes, count);
    if (Tspiot_ResponseSize() > 0) {
        SaveAnswer("lm_verified_cis.json");
        result = result == 3 ? 4 : 2;
    }
    // Unlike the CDN check, a newer configuration does not start a measurement of the CDNs here.
    ConfigVersionTest(false);
    return result;
}

// Measures each configured address in turn and makes the fastest the chosen one. If none
// qualifies, the earlier choice stays.
void Tspiot_CheckCdns() {
    TspiotWork* w = Tspiot_Work();
    if (xconf.addressCount <= 0) return;
    // Also the upper limit: an address with a latency of 3000 or more cannot be chosen.
    int best = 3000;
    cdnListCount = 0;
    for (int i = 0; i < xconf.addressCount && i < TSPIOT_MAX_CDN; i++) {
        w->cdnLatency[i] = 0;
        // A copy, because opening the session may reload the configuration the address lies in.
        std::string address = xconf.addresses[i];
        Tspiot_OpenSession(3, address.c_str(), "tspiot_cert_reg.crt", 5, 20);
        int rc = -1;
        uint64_t before = Tspiot_TickCount(), after = before;
        if (w->session) {
            std::string path = w->url.path;
            while (!path.empty() && path.back() == '/') path.pop_back();
            path += "/api/v4/true-api/cdn/health/check";
            ne_request* req = ne_request_create(w->session, "GET", path.c_str());
            ne_add_request_header(req, "Content-Type", "application/json; charset=utf-8");
            ne_add_request_header(req, "Connection", "close");
            ne_add_request_header(req, "X-FN-SID", w->fnSid);
            // Taken again just before sending, so that opening the session and building the
            // request do not count.
            before = Tspiot_TickCount();
            rc = Tspiot_RunRequest(req);
            after = Tspiot_TickCount();
        }
        Tspiot_CloseSession();
        int took = (int)(after - before);
        // An address is passed over if the request fails, takes more than 3000 ms, returns nothing
        // or reports a nonzero code. Its latency then stays at the 0 set above.
        if (rc != 0 || took > 3000 || Tspiot_ResponseSize() == 0 || Tspiot_JsonGetInt(Tspiot_Response(), "code") != 0)
            continue;
        // The CDN's own average is added to the measured time, so 40 reported and 120 measured
        // make 160. With 2500 and 800 the sum of 3300 is still listed but cannot win.
        int latency = (int)Tspiot_JsonGetInt64(Tspiot_Response(), "avgTimeMs") + took;
        w->cdnLatency[i] = latency;
        Tspiot_StrCopy(cdn_api[cdnListCount].url, address.c_str(), sizeof cdn_api[0].url);
        cdn_api[cdnListCount++].latency = latency;
        // Strictly smaller, so of two equal addresses the earlier one is kept.
        if (latency > 0 && latency < best) {
            best = latency;
            w->cdnChosen = i;
        }
    }
    // The latency table stays in address order: entry i is address i's.
}

// ---------------------------------------------------------------- builders without a caller

namespace {
void AddVersion(json_object* o, const char* key, const char* caption) {
    char v[128];
    // With a caption "X" the value is "X 1.0.0"; a null caption gives the bare "1.0.0".
    if (caption) Tspiot_Format(v, sizeof v, "%s %d.%d.%d", caption, 1, 0, 0);
    else Tspiot_Format(v, sizeof v, "%d.%d.%d", 1, 0, 0);
    json_object_object_add(o, key, json_object_new_string(v));
}
} // namespace

char* Tspiot_BuildModelInfo() {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "tsp_model", json_object_new_string(Setting("model", "")));
    AddVersion(o, "tsp_version", Setting("versioncaption", ""));
    json_object_object_add(o, "tsp_vendor", json_object_new_string(Setting("vendor", "")));
    json_object_object_add(o, "tsp_id_key", json_object_new_string(Setting("tsp_id_key", "")));
    return Finish(o);
}

char* Tspiot_BuildIdentity() {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "tsp_id_key", json_object_new_string(Setting("tsp_id_key", "")));
    json_object_object_add(o, "tsp_id", json_object_new_string(reg_status.tspId));
    return Finish(o);
}

char* Tspiot_BuildDeviceInfo() {
    // Read afresh here, whereas loading the settings reads it only while the number is empty.
    Tspiot_ReadFnIdentity();
    TspiotWork* w = Tspiot_Work();
    json_object* o = json_object_new_object();
    json_object_object_add(o, "tspiotId", json_object_new_string(""));
    json_object_object_add(o, "kktSerial", json_object_new_string(""));
    json_object_object_add(o, "fnSerial", json_object_new_string(w->fnNumber));
    json_object_object_add(o, "kktInn", json_object_new_string(w->inn));
    return Finish(o);
}

char* Tspiot_BuildConfigReport() {
    TspiotWork* w = Tspiot_Work();
    json_object* r = json_object_new_object();
    json_object_object_add(r, "tsp_model", json_object_new_string(Setting("model", "")));
    AddVersion(r, "tsp_version", nullptr);
    json_object_object_add(r, "tsp_id_key", json_object_new_string(Setting("tsp_id_key", "")));
    json_object_object_add(r, "tsp_id", json_object_new_string(reg_status.tspId));
    json_object_object_add(r, "fn", json_object_new_string(w->fnNumber));
    json_object_object_add(r, "inn", json_object_new_string(w->inn));
    json_object* spec = json_object_new_object();
    json_object_object_add(spec, "tspc_type", json_object_new_int(1));
    json_object_object_add(spec, "tsp_id_key", json_object_new_string(Setting("tsp_id_key", "")));
    json_object_object_add(spec, "tspc_checksum", json_object_new_string(Setting("checksum", "00000000000000000000")));
    json_object_object_add(spec, "tspc_operation_system", json_object_new_string("Prolin"));
    json_object_object_add(spec, "tspc_operation_system_version", json_object_new_string("2.9.49"));
    json_object* specs = json_object_new_array();
    // The array takes ownership of the object, the report that of the array, and the outer object
    // that of the report, so Finish releases them all together.
    json_object_array_add(specs, spec);
    json_object_object_add(r, "tsp_conf_spec", specs);
    // The configuration is read from its file again. Without one the report leaves out these keys
    // instead of sending zeros.
    if (Tspiot_LoadCurrentConfig()) {
        json_object_object_add(r, "tsp_cfg_chngd", json_object_new_boolean(w->configChanged));
        json_object_object_add(r, "tsp_health", json_object_new_boolean(w->health));
        json_object_object_add(r, "tsp_warnings", json_object_new_boolean(w->warnings));
        json_object_object_add(r, "tsp_config_version", json_object_new_int64(w->configNotified));
        // Pairs each report key with its place in the value array. Entries marked as flags are
        // sent as booleans taken from the lowest bit, the others as whole numbers.
        const struct {
            const char* key;
            int index;
            bool flag;
        } items[] = {{"tsp_maxBatchSize", TSPIOT_X_MAXBATCH, false},
                     {"tsp_cdnCodesCheckTimeout", TSPIOT_X_CHECK_TIMEOUT, false},
                     {"tsp_emergencyMode", TSPIOT_X_EMERGENCY, true},
                     {"tsp_postEmergencyMode", TSPIOT_X_POST_EMERGENCY, true},
                     {"tsp_emergencyModeConfigUpdateInterval", TSPIOT_X_EMERGENCY_INTERVAL, false},
                     {"tsp_cdnBlockInterval", TSPIOT_X_BLOCK_INTERVAL, false},
                     {"tsp_cdnUpdateInterval", TSPIOT_X_UPDATE_INTERVAL, false},
                     {"tsp_cdnCodesCheckMaxFails", TSPIOT_X_MAX_FAILS, false},
                     {"tsp_cdnHealthCheckTimeout", TSPIOT_X_HEALTH_TIMEOUT, false},
                     {"tsp_oismCheckTimeout", TSPIOT_X_OISM_TIMEOUT, false},
                     {"tsp_skipOismAnswer", TSPIOT_X_OISM_SKIP, false},
                     {"tsp_logLevel", TSPIOT_X_LOGLEVEL, false}};
        for (const auto& it : items)
            json_object_object_add(r, it.key,
                                   it.flag ? json_object_new_boolean((int)(xconf.value[it.index] & 1))
                                           : json_object_new_int64(xconf.value[it.index]));
    }
    json_object* o = json_object_new_object();
    json_object_object_add(o, "tsp_conf_report", r);
    return Finish(o);
}

// On success the session is left open for the caller, who has to close it with
// Tspiot_CloseSession.
int Tspiot_OpenOperatorSession() {
    char url[300];
    Tspiot_Format(url, sizeof url, "https://%s:443", Setting("mainhost", "tspiot-main.local"));
    return Tspiot_OpenSession(2, url, nullptr, 5, 5);
}

void Tspiot_Reset() {
    Tspiot_ResetClient();
    // Clears memory and leaves the registration files alone, so a later load can fill the records
    // again. Zeroing also makes the error text a null pointer, which readers must allow for.
    memset(&reg_status, 0, sizeof reg_status);
    memset(&xconf, 0, sizeof xconf);
    unbase64_aux_data[0] = 0;
    // The entries themselves stay in the table; a count of 0 is enough to hide them.
    cdnListCount = 0;
}
