/*
 * Holds the process-wide client state and what fills it: settings, a linked list of servers and an
 * on-disk emergency flag. Crpt_LoadSettings drives the rest: it reads the key, chooses the base
 * URL, then has Crpt_RefreshCdnList fetch and measure servers or Crpt_LoadCdnList rebuild them
 * from saved settings. A refresh frees the list first, so no CrptCdn pointer may be kept across
 * it. Crpt_NextCdn walks the list past servers put aside. The header callbacks read key and login
 * from the same state, so settings must be loaded before a request.
 */
#include "crpt_api.h"

#include "client_http.h"
#include "connections.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <neon/ne_string.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "gxui.h"
#include "osal.h"
#include "statusline.h"
#include "terminal_root.h"

namespace {

CrptClient g_client;
bool g_initialised = false;

// Zeroing makes the strings empty and the list null, which the loaders take as not read yet;
// bansale needs -1 for that because 0 is a valid setting.
void Init() {
    if (g_initialised) return;
    memset(&g_client, 0, sizeof g_client);
    g_client.timeout = 5;
    g_client.bansale = -1;
    g_client.lmtimeout = 10;
    g_client.lmrepeat = 3;
    g_initialised = true;
}

bool Empty(const char* text) { return !text || !*text; }

const char* Value(const char* name) { return Settings_GetModValue("crptapi", name); }

// A seconds setting: a non-empty value replaces the held one, clamped.
void ReadClamped(const char* name, int* held, int low, int high, int outside) {
    const char* v = Value(name);
    if (Empty(v)) return;
    // A number outside the range becomes the fallback, not the nearest bound: timeout 45 with 2 to
    // 30 and fallback 5 gives 5. Text that is no number reads as 0 and, with the callers' lower
    // bound of 2, ends the same way.
    int n = atoi(v);
    *held = n < low || n > high ? outside : n;
}

void CopyValue(const char* name, char* out, size_t size) {
    const char* v = Value(name);
    Str_Copy(out, v ? v : "", size);
}

// Milliseconds since a tick, across the counter's wrap.
uint32_t Since(uint32_t start) { return OsGetTickCount() - start; }

ClientHttp* OpenHttp(const char* url, uint32_t timeoutMs) {
    ClientProto* c = Client_OpenAbortable(nullptr, url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          timeoutMs);
    if (!c) return nullptr;
    ClientHttp* http = dynamic_cast<ClientHttp*>(c);
    if (!http) delete c;
    return http;
}

// Only https hosts from the server's list: every request to a CDN carries the API
// key, which must never travel in the clear. The scheme in lower case, as the
// client takes it.
bool AcceptedHost(const char* url) { return url && !strncmp(url, "https://", 8) && url[8]; }

void SetStatusItem(int on) {
    gxUI* ui = gxUI::GetUI();
    gxStatusLine* line = gxUI::GetStatusLine();
    gxViewObject* o = line ? line->GetByName("crptcrash") : nullptr;
    if (!ui || !o || o->GetType() != GX_TYPE_TEXTOBJECT) return;
    gxTextObject* item = static_cast<gxTextObject*>(o);
    ui->EnableStatusLine(0);
    item->SetText(on ? "A" : "");
    item->SetBorder(on ? 1 : 0);
    ui->EnableStatusLine(1);
}

} // namespace

CrptClient* Crpt_Client() {
    Init();
    return &g_client;
}

void Crpt_ResetClient() {
    // The list is freed while the flag is still set: Init would zero the head and lose the nodes.
    if (g_initialised) Crpt_FreeCdnList();
    g_initialised = false;
    Init();
}

// Stores a copy of the URL and appends at the tail, so the list keeps the order of the calls.
// calloc leaves failTick and retry at 0, which makes the new server usable at once.
void Crpt_AddCdn(const char* url, long long ping) {
    Init();
    if (Empty(url)) return;
    CrptCdn* cdn = (CrptCdn*)calloc(1, sizeof(CrptCdn));
    if (!cdn) return;
    cdn->url = strdup(url);
    if (!cdn->url) {
        free(cdn);
        return;
    }
    cdn->ping = ping;
    CrptCdn** tail = &g_client.cdns;
    while (*tail) tail = &(*tail)->next;
    *tail = cdn;
}

void Crpt_FreeCdnList() {
    Init();
    while (CrptCdn* c = g_client.cdns) {
        g_client.cdns = c->next;
        free(c->url);
        free(c);
    }
}

void Crpt_LoadCdnList() {
    Init();
    if (g_client.cdns) return;
    mxml_node_t* cdns = Settings_GetNode("crptapi/cdns");
    for (mxml_node_t* it = Xml_FirstChild(cdns, "item"); it; it = Xml_NextSibling(it, "item")) {
        const char* ping = mxmlElementGetAttr(it, "ping");
        Crpt_AddCdn(mxmlElementGetAttr(it, "host"), ping ? strtoll(ping, nullptr, 10) : 0);
    }
}

// The walk goes from after to the tail and does not wrap to the head. A server that failed at tick
// 1000 is passed over until tick 901000, when 900000 ms have gone by; its failTick is then cleared
// and it is handed out again.
CrptCdn* Crpt_NextCdn(CrptCdn* after) {
    Init();
    for (CrptCdn* c = after ? after->next : g_client.cdns; c; c = c->next) {
        if (c->failTick == 0) return c;
        if (Since(c->failTick) < CRPT_CDN_BLACKOUT_MS) continue;
        c->failTick = 0;
        return c;
    }
    return nullptr;
}

// For host h and path /api/x: h alone keeps /api/x; for GET, h/base gives api/x, as the client
// adds the slash; for POST, h/base/ gives api/x but h/base keeps /api/x.
const char* Crpt_RequestName(const char* url, const char* path, int get) {
    if (!url || !path || path[0] != '/') return path;
    const char* host = strstr(url, "://");
    host = host ? host + 3 : url;
    const char* urlPath = strchr(host, '/');
    // A slash that first appears after ? or # belongs to the query, not the path: h?r=/a counts as
    // having no path.
    if (const char* query = strpbrk(host, "?#"); query && (!urlPath || query < urlPath)) urlPath = nullptr;
    if (!urlPath || !urlPath[0]) return path;
    if (get) return path + 1;
    size_t n = strcspn(urlPath, "?#");
    return n && urlPath[n - 1] == '/' ? path + 1 : path;
}

void Crpt_AddHeaders(ne_request* request) {
    ne_add_request_header(request, "content-type", "application/json");
    ne_add_request_header(request, "accept", "*/*");
    ne_add_request_header(request, "X-API-KEY", g_client.apiKey);
}

void Crpt_AddLmHeaders(ne_request* request) {
    // lmpassSet tells an empty password from a missing one: a login with an empty password still
    // sends the header, a login without the setting does not.
    if (g_client.lmlogin[0] && g_client.lmpassSet) {
        // Login and password hold at most 127 characters each, so the pair takes 256 bytes with
        // colon and terminator; its base64 form is 340 characters, which with the prefix fits the
        // 512 below.
        char pair[300];
        Str_Format(pair, sizeof pair, "%s:%s", g_client.lmlogin, g_client.lmpass);
        char* b64 = ne_base64(reinterpret_cast<const unsigned char*>(pair), strlen(pair));
        memset(pair, 0, sizeof pair);
        if (b64) {
            char header[512];
            Str_Format(header, sizeof header, "Basic %s", b64);
            ne_add_request_header(request, "Authorization", header);
            memset(header, 0, sizeof header);
            free(b64);
        }
    }
    ne_add_request_header(request, "accept", "*/*");
}

// On reading, being able to open the file is the mode; its content is not looked at. On writing,
// g_client.emergency must already hold the wanted mode: on creates the file, off deletes it.
int Crpt_EmergencyFlag(int write) {
    Init();
    const char* path = APP_DATA_DIR CRPT_FLAG_FILE;
    if (!write) {
        int fd = OsOpen(path, O_RDONLY);
        g_client.emergency = fd >= 0;
        if (fd >= 0) close(fd);
    } else if (g_client.emergency) {
        // A data file like the others (0644): nothing else on the terminal writes it.
        int fd = OsOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (::write(fd, "crash", 5) != 5) Sys_LogLine("Crpt_EmergencyFlag: short write of %s", path);
            close(fd);
        }
    } else {
        OsUnlink(path);
    }
    SetStatusItem(g_client.emergency);
    return g_client.emergency;
}

void Common_CrashCRPT(gxUI* ui) {
    Init();
    int on = Crpt_EmergencyFlag(0);
    const char* text = on ? "Аварийный режим включен.\n\nОтключить аварийный режим?"
                          : "Аварийный режим отключен.\n\nВключить аварийный режим?";
    if (Ui_MessageBox(ui, "ЦРПТ", text, MB_OK | MB_CANCEL | MB_YES_NO) != MB_RESULT_OK) return;
    g_client.emergency = !on;
    Crpt_EmergencyFlag(1);
}

void Crpt_RefreshCdnList(gxUI* ui) {
    Init();
    if (!g_client.baseUrl[0]) return;
    if (!Conn_IsConnected()) Conn_Acquire(ui);
    if (ui) Ui_MessageBox(ui, "ПОДОЖДИТЕ", "Обновление списка\nсерверов ЦРПТ", MB_DRAW_ONLY);
    // From here on a failed fetch leaves the list in memory empty but the saved one untouched;
    // Crpt_LoadSettings falls back on that.
    Crpt_FreeCdnList();

    // The server list, within 10 s.
    char* answer = nullptr;
    uint32_t start = OsGetTickCount();
    while (Since(start) <= 9999) {
        ClientHttp* http = OpenHttp(g_client.baseUrl, 10000 - Since(start));
        if (!http) break; // a URL the client refuses stays refused: no retries in a busy loop
        char* body = nullptr;
        int rc = http->Get(nullptr, Crpt_RequestName(g_client.baseUrl, CRPT_PATH_CDN_INFO, 1), &body, Crpt_AddHeaders);
        int status = http->GetStatus();
        delete http;
        if (rc == 0) {
            answer = body;
            break;
        }
        delete[] body;
        // A rejected key would be rejected again, so 401 ends the loop; other failures are tried
        // again until the time is used up.
        if (rc == CLIENT_ERR_REFUSED && status == 401) {
            if (ui)
                Ui_MessageBox(ui, "ОШИБКА",
                              "Сервис ЦРПТ:\nтребуется указать корректный\nаутентификационный токен\nX-API-KEY",
                              MB_OK | MB_ALARM);
            break;
        }
    }
    if (!answer) return;

    json_object* root = json_tokener_parse(answer);
    delete[] answer;
    json_object *code = nullptr, *hosts = nullptr;
    if (root && json_object_object_get_ex(root, "code", &code) && json_object_get_int(code) == 0 &&
        json_object_object_get_ex(root, "hosts", &hosts) && json_object_is_type(hosts, json_type_array)) {
        size_t n = json_object_array_length(hosts);
        for (size_t i = 0; i < n; i++) {
            json_object* host = nullptr;
            json_object* entry = json_object_array_get_idx(hosts, i);
            if (!json_object_object_get_ex(entry, "host", &host) || !json_object_is_type(host, json_type_string))
                continue;
            const char* url = json_object_get_string(host);
            if (!AcceptedHost(url)) {
                Sys_LogLine("Crpt_RefreshCdnList: host %s dropped (not https)", url ? url : "");
                continue;
            }
            // Health check within 3 s of this host.
            uint32_t hostStart = OsGetTickCount();
            while (Since(hostStart) <= 2999) {
                ClientHttp* http = OpenHttp(url, 3000 - Since(hostStart));
                if (!http) break;
                char* body = nullptr;
                int rc = http->Get(nullptr, Crpt_RequestName(url, CRPT_PATH_HEALTH, 1), &body, Crpt_AddHeaders);
                delete http;
                if (rc != 0) {
                    delete[] body;
                    continue;
                }
                // Counts from the first try at this host, so failed tries raise the ping: 120 ms
                // here and an avgTimeMs of 40 are stored as 160. An answer that is not JSON leaves
                // the host out.
                long long measured = Since(hostStart);
                json_object* health = body ? json_tokener_parse(body) : nullptr;
                delete[] body;
                if (health) {
                    json_object* avg = nullptr;
                    long long average = json_object_object_get_ex(health, "avgTimeMs", &avg) ? json_object_get_int64(avg) : 0;
                    Crpt_AddCdn(url, average + measured);
                    json_object_put(health);
                }
                break;
            }
        }
    }
    if (root) json_object_put(root);

    // Ascending ping; equal pings keep their order.
    for (CrptCdn* c = g_client.cdns; c && c->next;) {
        // URL and ping are swapped, not the nodes; failTick and retry can stay because the nodes
        // are new and both are 0. After a swap the walk restarts at the head: 30, 10, 20 becomes
        // 10, 30, 20 and then 10, 20, 30.
        if (c->ping > c->next->ping) {
            char* url = c->url;
            long long ping = c->ping;
            c->url = c->next->url, c->ping = c->next->ping;
            c->next->url = url, c->next->ping = ping;
            c = g_client.cdns;
        } else {
            c = c->next;
        }
    }

    mxml_node_t* api = Settings_GetNode("crptapi");
    // With no host measured, the saved list and its updtime stay as they are.
    if (!g_client.cdns || !api) return;
    if (mxml_node_t* old = Xml_FirstChild(api, "cdns")) mxmlDelete(old);
    mxml_node_t* cdns = mxmlNewElement(api, "cdns");
    char text[32];
    Str_Format(text, sizeof text, "%lld", (long long)time(nullptr));
    mxmlElementSetAttr(cdns, "updtime", text);
    for (CrptCdn* c = g_client.cdns; c; c = c->next) {
        mxml_node_t* item = mxmlNewElement(cdns, "item");
        mxmlElementSetAttr(item, "host", c->url);
        Str_Format(text, sizeof text, "%lld", c->ping);
        mxmlElementSetAttr(item, "ping", text);
    }
    Settings_Save();
}

// The base URL must be chosen before a refresh, which does nothing without one. Key, base URL and
// bansale are kept once read; the lm values are read anew on each call that finds a key.
int Crpt_LoadSettings(gxUI* ui) {
    Init();
    // Looked up on every call: a settings reload frees the old tree.
    mxml_node_t* api = Settings_GetNode("crptapi");
    if (!Kfn_HasMarkedGoods() || !api) return 0;
    if (!g_client.apiKey[0]) CopyValue("xapikey", g_client.apiKey, sizeof g_client.apiKey);
    bool key = g_client.apiKey[0] != 0;
    if (key) {
        ReadClamped("timeout", &g_client.timeout, 2, 30, 5);
        const char* v = Value("noprecheck");
        if (!Empty(v)) g_client.noprecheck = atoi(v);
        Crpt_EmergencyFlag(0);

        CopyValue("lmurl", g_client.lmurl, sizeof g_client.lmurl);
        CopyValue("lmlogin", g_client.lmlogin, sizeof g_client.lmlogin);
        const char* pass = Value("lmpass");
        g_client.lmpassSet = pass != nullptr;
        Str_Copy(g_client.lmpass, pass ? pass : "", sizeof g_client.lmpass);
        CopyValue("lmca", g_client.lmca, sizeof g_client.lmca);
        CopyValue("lmcc", g_client.lmcc, sizeof g_client.lmcc);
        CopyValue("lmpkey", g_client.lmpkey, sizeof g_client.lmpkey);
        ReadClamped("lmtimeout", &g_client.lmtimeout, 2, 30, 5);
        const char* repeat = Value("lmrepeat");
        g_client.lmrepeat = Empty(repeat) ? 3 : atoi(repeat);
        if (g_client.lmrepeat < 1 || g_client.lmrepeat > 5) g_client.lmrepeat = 3;

        // With the shift open the saved list is taken now, which keeps the block below from
        // fetching a new one in the middle of a shift, unless nothing is saved.
        if (!g_client.cdns && Common_ShiftIsOpen()) Crpt_LoadCdnList();
    }
    if (!g_client.baseUrl[0]) {
        const char* production = Value("baseurl");
        const char* sandboxUrl = Value("sandboxurl");
        if (Empty(production)) production = CRPT_DEFAULT_BASE;
        if (Empty(sandboxUrl)) sandboxUrl = CRPT_DEFAULT_SANDBOX;
        const char* sandbox = Value("sandbox");
        bool testStorage = (Kfn_GetFnKind() & 1) == 0;
        // The sandbox is the default when the low bit of the kind is 0; a sandbox setting of 0
        // selects production even then, and with the bit set the setting has no effect.
        bool useSandbox = testStorage && !(!Empty(sandbox) && atoi(sandbox) == 0);
        Str_Copy(g_client.baseUrl, useSandbox ? sandboxUrl : production, sizeof g_client.baseUrl);
    }
    if ((!g_client.cdns || !Common_ShiftIsOpen()) && key) {
        mxmlElementDeleteAttr(api, "emergency");
        bool refresh = true;
        if (g_client.cdns) {
            mxml_node_t* cdns = Xml_FirstChild(api, "cdns");
            const char* upd = cdns ? mxmlElementGetAttr(cdns, "updtime") : nullptr;
            // A list exactly 21600 s old is kept, one of 21601 s is fetched again; without updtime
            // the age is unknown and the list is refreshed.
            if (!Empty(upd)) refresh = (long long)time(nullptr) - strtoll(upd, nullptr, 10) > CRPT_CDN_LIST_MAX_AGE;
        }
        if (refresh) Crpt_RefreshCdnList(ui);
    }
    // The list is empty here when the refresh failed or found no host; the last saved list then
    // serves.
    if (key && !g_client.cdns) Crpt_LoadCdnList();
    if (key && g_client.bansale < 0) {
        const char* v = Value("bansale");
        g_client.bansale = Empty(v) ? 1 : atoi(v);
    }
    return g_client.cdns && key ? 0 : -1;
}

int Crpt_CheckApiKey(gxUI* ui) {
    if (Crpt_LoadSettings(ui) == 0) return 0;
    Ui_MessageBox(ui, "ВНИМАНИЕ", "Отсутствует X-APIKEY\nдля проверки маркировок", MB_OK | MB_ALARM);
    return -1;
}
