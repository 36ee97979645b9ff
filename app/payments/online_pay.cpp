// The registry of the online-payment providers, the per-terminal settings merge,
// the dispatch of a receipt payment and of the service menu, and the helpers the
// providers share.
#include "online_pay.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "card_module.h"
#include "checkbox.h"
#include "client_http.h"
#include "connections.h"
#include "form.h"
#include "form_options.h"
#include "input.h"
#include "dialogs.h"
#include "gxui.h"
#include "kfn.h"
#include "menu.h"
#include "menuitem.h"
#include "message_box.h"
#include "osal.h"
#include "receipt_record.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "xml_helpers.h"

namespace {

OnlinePay* g_providers[ONLINEPAY_MAX_PROVIDERS];

// The abort semaphore of the providers' clients (one exchange runs at a time).
sem_t* AbortSem() {
    static sem_t sem;
    static bool made = sem_init(&sem, 0, 0) == 0;
    return made ? &sem : nullptr;
}
int g_count = 0;

// Sections in the order the merge visits them.
const char* const kSections[] = {"sberqr", "raiffeisenqr", "sendy", "tinkoffqr"};

void NoProviders(gxUI* ui) { Ui_MessageBox(ui, "ВНИМАНИЕ", "ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ", MB_OK | MB_ALARM); }

bool IsElementNamed(mxml_node_t* node, const char* name) {
    if (!node || mxmlGetType(node) != MXML_ELEMENT) return false;
    const char* n = mxmlGetElement(node);
    return n && (!name || strcmp(n, name) == 0);
}

bool AttrEquals(mxml_node_t* node, const char* name, const char* value) {
    const char* v = mxmlElementGetAttr(node, name);
    return v && value && value[0] && strcmp(v, value) == 0;
}

// The first "item" element directly below the section whose attribute equals value.
mxml_node_t* SectionItem(mxml_node_t* section, const char* attr, const char* value) {
    for (mxml_node_t* c = mxmlGetFirstChild(section); c; c = mxmlGetNextSibling(c))
        if (IsElementNamed(c, "item") && AttrEquals(c, attr, value)) return c;
    return nullptr;
}

// Visits the elements below node in the order they close (children before their
// parent, siblings in document order); 1 when the callback stopped the walk.
int WalkClosing(mxml_node_t* node, OnlinePaySearch* search) {
    for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        if (WalkClosing(c, search)) return 1;
        if (OnlinePay_SaxCallback(c, MXML_SAX_ELEMENT_CLOSE, search)) return 1;
    }
    return 0;
}

// Copies the element's attributes into the section. The per-terminal file is 8-bit
// text (CP1251), the settings tree UTF-8: values are converted on the way in.
void CopyAttributes(mxml_node_t* from, mxml_node_t* section, bool fromEightBit) {
    int n = mxmlElementGetAttrCount(from);
    for (int i = 0; i < n; i++) {
        const char* name = nullptr;
        const char* value = mxmlElementGetAttrByIndex(from, i, &name);
        if (!name || !name[0] || !value) continue;
        if (fromEightBit) {
            char utf8[2048];
            if (Xml_Cp1251ToUtf8(value, utf8, sizeof utf8) != 0) continue;
            mxmlElementSetAttr(section, name, utf8);
        } else {
            mxmlElementSetAttr(section, name, value);
        }
    }
}

} // namespace

// ---------------------------------------------------------------- merge

int OnlinePay_SaxCallback(mxml_node_t* node, mxml_sax_event_t event, void* data) {
    auto* s = static_cast<OnlinePaySearch*>(data);
    if (!s || event != MXML_SAX_ELEMENT_CLOSE || !IsElementNamed(node, nullptr)) return 0;
    if (!IsElementNamed(mxmlGetParent(node), s->section)) return 0;
    if (AttrEquals(node, "sn", s->serial) || AttrEquals(node, "possn", s->posSerial)) {
        s->found = node;
        return 1;
    }
    return 0;
}

void OnlinePay_MergeSettings() {
    char posSerial[OS_PROP_VALUE_MAX] = "";
    if (OsRegGetValue("ro.fac.sn", posSerial) <= 0 || !posSerial[0]) return;
    const char* serial = Kfn_GetSerialNo();
    for (const char* name : kSections) {
        mxml_node_t* section = Settings_GetNode(name);
        if (!section) continue;
        mxml_node_t* item = SectionItem(section, "sn", serial);
        if (!item) item = SectionItem(section, "possn", posSerial);
        if (item) {
            CopyAttributes(item, section, false);
            continue;
        }
        char link[256] = "";
        OnlinePay_GetAttr(section, "link", link, sizeof link);
        if (!link[0]) Str_Copy(link, "onlinepay.xml", sizeof link);
        // The name comes from settings that a downloaded file may have filled: only
        // a plain name inside the data directory is opened.
        if (!App_IsPlainName(link, 0)) continue;
        char path[512];
        Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, link);
        mxml_node_t* doc = Xml_LoadFile8Bit(path);
        if (!doc) continue;
        OnlinePaySearch search = {name, serial, posSerial, nullptr};
        WalkClosing(doc, &search);
        if (search.found) CopyAttributes(search.found, section, true);
        mxmlDelete(doc);
    }
}

// ---------------------------------------------------------------- registry

int OnlinePay_Init(gxUI* ui) {
    // Providers of an earlier registry go first: only one object of each class
    // exists at a time, and their state is file-wide.
    for (int i = 0; i < g_count; i++) delete g_providers[i];
    g_count = 0;
    OnlinePay_MergeSettings();
    OnlinePay* (*const factories[])(gxUI*) = {OnlinePay_NewSberQR, OnlinePay_NewTinkoffQR, OnlinePay_NewRaiffeisenQR,
                                              OnlinePay_NewSendyQR};
    for (auto factory : factories) {
        if (g_count >= ONLINEPAY_MAX_PROVIDERS) break;
        OnlinePay* p = factory(ui);
        if (!p) continue;
        if (p->IsEnabled())
            g_providers[g_count++] = p;
        else
            delete p;
    }
    return g_count;
}

int OnlinePay_Count() { return g_count; }

OnlinePay* OnlinePay_Find(const char* id) {
    if (g_count == 0) return nullptr;
    if (!id || !id[0]) return g_providers[0];
    for (int i = 0; i < g_count; i++)
        if (strcmp(g_providers[i]->GetId(), id) == 0) return g_providers[i];
    return nullptr;
}

void OnlinePay_Service(gxUI* ui) {
    if (g_count == 0) {
        NoProviders(ui);
        return;
    }
    if (g_count == 1) {
        g_providers[0]->Service(ui);
        return;
    }
    if (!ui) return;
    gxMenu* menu = new gxMenu("ОНЛАЙН ПЛАТЕЖИ", nullptr, 0);
    menu->SetOption(UI_MENU_OPTIONS);
    for (int i = 0; i < g_count; i++) {
        MENU_ITEM_EXT ext;
        memset(&ext, 0, sizeof ext);
        ext.text = g_providers[i]->GetTitle();
        ext.tag = (intptr_t)i;
        menu->AddItemExt(&ext, nullptr, 1);
    }
    Ui_RunMenu(ui, menu, [](gxUI* u, MENU_ITEM_EXT* chosen, void*) {
        int index = (int)chosen->tag;
        if (index >= 0 && index < g_count) g_providers[index]->Service(u);
    }, nullptr);
}

int OnlinePay_Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, int operation,
                  int cancel, const char* sum, char* reference, char* authCode, char* rrn, char* providerId) {
    (void)sum;
    OnlinePay* p = OnlinePay_Find(providerId);
    if (!p) {
        NoProviders(ui);
        return -1;
    }
    if (providerId) Str_Copy(providerId, p->GetId(), ONLINEPAY_ID_SIZE);
    // The payment record's amount out is the amount itself: the providers take
    // exactly what was asked.
    return p->Pay(ui, orderId, description, amount, (uint16_t)operation, (uint16_t)cancel, nullptr, reference,
                  authCode, rrn);
}

// ---------------------------------------------------------------- shared helpers

void OnlinePay_GetAttr(mxml_node_t* section, const char* name, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (section) Xml_GetAttrCp1251(section, name, out, size);
}

int OnlinePay_GetRanged(mxml_node_t* section, const char* name, int lo, int hi, int def) {
    const char* v = section ? mxmlElementGetAttr(section, name) : nullptr;
    if (!v || !v[0]) return def;
    unsigned n = Xml_ParseNumber(v);
    return (n >= (unsigned)lo && n <= (unsigned)hi) ? (int)n : def;
}

int OnlinePay_IsSecureUrl(const char* url) {
    if (!url || strncmp(url, "https://", 8) != 0) return 0;
    const char* host = url + 8;
    return host[0] && host[0] != '/' && host[0] != ':' ? 1 : 0;
}

long long OnlinePay_Hundredths(const char* amount) {
    if (!amount) return -1;
    const char* p = amount;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long long units = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        if (units > 100000000000000LL) return -1;
        units = units * 10 + (*p - '0');
    }
    int cents = 0;
    if (*p == '.' || *p == ',') {
        p++;
        int k = 0;
        for (; *p >= '0' && *p <= '9'; p++, k++) {
            if (k < 2) cents = cents * 10 + (*p - '0');
            else if (*p != '0') return -1; // more than two decimals that matter
        }
        if (k == 1) cents *= 10;
        digits += k;
    }
    if (*p || digits == 0) return -1;
    long long v = units * 100 + cents;
    return negative ? -v : v;
}

namespace {
void PendingPath(const char* providerId, char* out, size_t size) {
    Str_Format(out, size, "%s%s_order_id", APP_DATA_DIR, providerId);
}
} // namespace

int OnlinePay_SavePending(const char* providerId, const char* orderId, size_t size) {
    char path[256];
    PendingPath(providerId, path, sizeof path);
    char record[64];
    if (size > sizeof record) size = sizeof record;
    memset(record, 0, sizeof record);
    Str_Copy(record, orderId ? orderId : "", size);
    int fd = OsOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    ssize_t n = write(fd, record, size);
    // The file must be on the storage before the customer can pay the QR, and
    // its name with it: a file made is in its folder only once that is synced.
    int synced = fsync(fd);
    close(fd);
    return n == (ssize_t)size && synced == 0 && Xml_SyncFolderOf(path) == 0 ? 0 : -1;
}

int OnlinePay_LoadPending(const char* providerId, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    char path[256];
    PendingPath(providerId, path, sizeof path);
    int fd = OsOpen(path, O_RDONLY);
    if (fd < 0) return 0;
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n <= 0) {
        out[0] = 0;
        return 0;
    }
    out[n] = 0;
    return out[0] ? 1 : 0;
}

void OnlinePay_DeletePending(const char* providerId) {
    char path[256];
    PendingPath(providerId, path, sizeof path);
    if (OsUnlink(path) != 0) return;
    // The removal reaches the storage with the folder: a file that came back
    // after a power loss would annul a payment its receipt holds.
    int dfd = OsOpen(APP_DATA_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void OnlinePay_NoPendingBox(gxUI* ui, const char* title) {
    Sys_LogLine("OnlinePay: the pending file of %s cannot be written, the payment is annulled", title);
    Ui_BoxFormat(ui, "ОШИБКА", MB_OK | MB_ALARM, "%s\n\nОШИБКА ЗАПИСИ ФАЙЛА ОПЛАТЫ!\n\nОПЕРАЦИЯ НЕ ПРОВЕДЕНА", title);
}

void OnlinePay_Recorded(const char* providerId) {
    if (providerId && providerId[0]) OnlinePay_DeletePending(providerId);
}

void OnlinePay_LogEntry(const char* header, const char* body) {
    CardModule_Log(1, header, (int)strlen(header));
    const char* b = body ? body : "NULL";
    CardModule_Log(0, b, (int)strlen(b));
    CardModule_Log(0, "\n", 1);
}

void OnlinePay_LogRequest(const char* target, const char* body) {
    char header[300];
    Str_Format(header, sizeof header, "REQ %s\n", target ? target : "NULL");
    OnlinePay_LogEntry(header, body);
}

void OnlinePay_LogResponse(const char* path, const char* answer) {
    char header[300];
    Str_Format(header, sizeof header, "RESP %s\n", path ? path : "NULL");
    OnlinePay_LogEntry(header, answer && answer[0] ? answer : "NULL");
}

void OnlinePay_LogError(int code, const char* text) {
    char line[700];
    Str_Format(line, sizeof line, "%s %i : %s\n", "ERROR", code, text && text[0] ? text : "NULL");
    CardModule_Log(1, line, (int)strlen(line));
}

// ---------------------------------------------------------------- client and QR dialog

ClientHttp* OnlinePay_OpenClient(gxUI* ui, const char* url, const char* pass, const char* clientCert, int timeout,
                                 char* error, size_t size) {
    if (error && size) error[0] = 0;
    // Abortable: the QR dialog's poller ends its request in flight on Cancel.
    ClientProto* c = Client_Create(ui, url, nullptr, pass, APP_DATA_DIR, nullptr, clientCert, nullptr, AbortSem(),
                                   (uint32_t)timeout * 1000u, error, (int)size);
    auto* client = dynamic_cast<ClientHttp*>(c);
    if (!client) {
        delete c;
        if (ui) Ui_NetworkError(ui, error);
    }
    return client;
}

sem_t* OnlinePay_AbortSignal() { return AbortSem(); }

int OnlinePay_AskRetry(gxUI* ui, const char* title) {
    if (!ui) return 0;
    char text[256];
    Str_Format(text, sizeof text, "НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ %s\nПОВТОРИТЬ ПОПЫТКУ", title);
    return Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL) == MB_RESULT_OK;
}

namespace {

// The QR dialog's poll runs in a thread of its own: a state request that
// trickles must neither freeze the screen nor hold back the operator's Cancel.
// The dialog's callback (UI thread) only reads what the poller posted. The
// provider's client and payment id are the poller's while it runs; the
// application thread waits in the dialog and joins the poller before it uses
// them again. Its request in flight is ended through the clients' abort
// semaphore.
struct QrPoller {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    std::atomic<int> result{ONLINEPAY_QR_WAIT};
    std::atomic<bool> busy{false}; // a state request in flight
};
QrPoller g_poller;

// True when a post was left (no request took it).
bool DrainAbort() {
    bool left = false;
    if (sem_t* sem = AbortSem())
        while (sem_trywait(sem) == 0) left = true;
    return left;
}

void StartPoller(int (*poll)(gxEvent*, intptr_t)) {
    DrainAbort();
    g_poller.stop = false;
    g_poller.result = ONLINEPAY_QR_WAIT;
    g_poller.thread = std::thread([poll] {
        std::unique_lock<std::mutex> hold(g_poller.lock);
        while (!g_poller.stop) {
            hold.unlock();
            g_poller.busy = true;
            int r = poll(nullptr, 0);
            g_poller.busy = false;
            hold.lock();
            // A result that came back is kept even when the stop came meanwhile:
            // a payment the service calls paid is one the buyer made, and its
            // receipt must follow rather than a refund.
            if (r != ONLINEPAY_QR_WAIT) {
                g_poller.result = r;
                break;
            }
            if (g_poller.stop) break;
            // The provider's poll keeps its own period; this only paces the looks.
            g_poller.wake.wait_for(hold, std::chrono::milliseconds(100));
        }
    });
}

// Stops the poller: a request in flight is aborted. True when one was (the
// client may have spent its abort: the caller makes a new one before reusing it).
bool StopPoller() {
    if (!g_poller.thread.joinable()) return false;
    bool aborted = false;
    {
        std::lock_guard<std::mutex> hold(g_poller.lock);
        g_poller.stop = true;
        if (g_poller.busy && AbortSem()) {
            sem_post(AbortSem());
            aborted = true;
        }
    }
    g_poller.wake.notify_all();
    g_poller.thread.join();
    // A post no request took leaves the client as it was.
    return DrainAbort() ? false : aborted;
}

// A new client after the service was lost, asked again while the operator wants.
bool Reconnect(gxUI* ui, const OnlinePayQrDialog* d) {
    for (;;) {
        if (d->reconnect(ui)) return true;
        if (!OnlinePay_AskRetry(ui, d->title)) return false;
    }
}

int PollerResult(gxEvent*, intptr_t) { return g_poller.result.load(); }

} // namespace

int OnlinePay_QrDialog(gxUI* ui, const OnlinePayQrDialog* d) {
    char text[512];
    bool freshClient = true;
    bool shownAgain = false;
    for (;;) {
        char qr[512];
        Str_Copy(qr, d->qr, sizeof qr);
        // A client whose request the operator's Cancel aborted is made anew.
        if (!freshClient) {
            if (!Reconnect(ui, d)) return ONLINEPAY_QR_LOST;
            freshClient = true;
        }
        if (!shownAgain) *d->tick = OsGetTickCount();
        shownAgain = false;
        StartPoller(d->poll);
        int r = Ui_ShowQr(ui, ONLINEPAY_QR_TEMPLATE, PollerResult, qr);
        if (StopPoller()) freshClient = false;
        // Only the service says paid. Paid while the operator's Cancel was on its
        // way: the buyer paid, so the payment is taken (its receipt follows) rather
        // than given back. Enter on the code's screen ends the form with the same
        // number as a payment made, but is none: the code is shown again and the
        // service asked on as before.
        if (g_poller.result.load() == ONLINEPAY_QR_PAID) {
            r = ONLINEPAY_QR_PAID;
        } else if (r == ONLINEPAY_QR_PAID) {
            shownAgain = true;
            continue;
        }
        if (r == ONLINEPAY_QR_PAID || r == 0) return r;
        if (r == ONLINEPAY_QR_ESCAPE) {
            Str_Format(text, sizeof text, "ПОДТВЕРДИТЕ ОТМЕНУ ОПЛАТЫ ЧЕРЕЗ %s?", d->title);
            if (Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL | MB_YES_NO) == MB_RESULT_OK) {
                // The annulment that follows uses the client: a spent one is renewed.
                if (!freshClient) d->reconnect(ui);
                return r;
            }
            continue;
        }
        if (r == ONLINEPAY_QR_LOST) {
            if (!Reconnect(ui, d)) return r;
            freshClient = true;
            continue;
        }
        if (r == ONLINEPAY_QR_REFUSED) {
            Str_Format(text, sizeof text, "ОПЛАТА %s НЕ ПРИНЯТА", d->title);
            Ui_MessageBox(ui, "ОШИБКА", text, d->refusedFlags);
            return r;
        }
    }
}

// ---------------------------------------------------------------- settings dialogs

void OnlinePay_FillCommonInputs(gxForm* form, const char* url, const char* id, int timeout, int period, int log) {
    char number[16];
    Ui_SetInput(form, "url", url);
    Ui_SetInput(form, "id", id);
    Str_Format(number, sizeof number, "%d", timeout);
    Ui_SetInput(form, "timeout", number);
    Str_Format(number, sizeof number, "%d", period);
    Ui_SetInput(form, "period", number);
    Ui_SetCheck(form, "log", log ? 1 : 0);
}

namespace {

// What the operator entered in the inputs every provider's dialog has (CP1251).
struct CommonInput {
    char url[512];
    char id[128];
    char sec[256];
    int timeout;
    int period;
    int log;
};

// 1 with the inputs in out, else 0 after the message.
int ReadCommonInputs(gxUI* ui, gxForm* form, const char* storedSecret, size_t secSize, CommonInput* out) {
    memset(out, 0, sizeof *out);
    if (secSize > sizeof out->sec) secSize = sizeof out->sec;
    Str_Copy(out->url, Ui_InputText(form, "url"), sizeof out->url);
    Str_Copy(out->id, Ui_InputText(form, "id"), sizeof out->id);
    Str_Copy(out->sec, Ui_InputText(form, "sec"), secSize);
    // The secret goes only to an https URL.
    if (!out->url[0] || !OnlinePay_IsSecureUrl(out->url) || !out->id[0] ||
        (!out->sec[0] && !(storedSecret && storedSecret[0]))) {
        Ui_MessageBox(ui, "ВНИМАНИЕ",
                      "ПАРАМЕТРЫ:\nURL, ID,\nSEC (для нового соединения)\nОБЯЗАТЕЛЬНЫ ДЛЯ ВВОДА!\n\nСКОРРЕКТИРУЙТЕ ВВОД",
                      MB_OK);
        return 0;
    }
    out->timeout = atoi(Ui_InputText(form, "timeout"));
    out->period = atoi(Ui_InputText(form, "period"));
    if (out->timeout == 0 || out->period == 0) {
        Ui_MessageBox(ui, "ВНИМАНИЕ", "ПАРАМЕТРЫ:\nТАЙМАУТ, ПЕРИОД\nНЕ МОГУТ БЫТЬ НУЛЕВЫМИ\n\nСКОРРЕКТИРУЙТЕ ВВОД",
                      MB_OK);
        return 0;
    }
    auto* box = dynamic_cast<gxBox*>(form->GetByName("log"));
    out->log = box && (box->GetSelected() & 1);
    return 1;
}

// url, id and the secret (a new one, else the stored).
void SaveAccess(const char* section, const CommonInput* in, const char* storedSecret) {
    char utf8[1024];
    Xml_Cp1251ToUtf8(in->url, utf8, sizeof utf8);
    Settings_SetValue(section, "url", utf8);
    Xml_Cp1251ToUtf8(in->id, utf8, sizeof utf8);
    Settings_SetValue(section, "id", utf8);
    Xml_Cp1251ToUtf8(in->sec[0] ? in->sec : storedSecret, utf8, sizeof utf8);
    Settings_SetValue(section, "sec", utf8);
    OPENSSL_cleanse(utf8, sizeof utf8);
}

void SaveTimingAndLog(const char* section, const CommonInput* in) {
    if (in->log)
        Settings_SetValue(section, "log", "1");
    else if (mxml_node_t* s = Settings_GetNode(section))
        mxmlElementDeleteAttr(s, "log");
    char number[16];
    Str_Format(number, sizeof number, "%d", in->timeout);
    Settings_SetValue(section, "timeout", number);
    Str_Format(number, sizeof number, "%d", in->period);
    Settings_SetValue(section, "period", number);
    Settings_Save();
}

} // namespace

void OnlinePay_EditSettings(gxUI* ui, gxForm* form, const char* section, const char* storedSecret, size_t secSize,
                            void (*extras)(gxForm* form)) {
    for (;;) {
        if (Ui_RunModal(ui, form, nullptr, 0) != UI_STATE_OK) break;
        CommonInput in;
        if (!ReadCommonInputs(ui, form, storedSecret, secSize, &in)) {
            OPENSSL_cleanse(&in, sizeof in);
            continue;
        }
        SaveAccess(section, &in, storedSecret);
        if (extras) extras(form);
        SaveTimingAndLog(section, &in);
        OPENSSL_cleanse(&in, sizeof in);
        break;
    }
}

// ---------------------------------------------------------------- QR providers

void OnlinePayQr::SettleLeftBehind(gxUI* ui) {
    char id[ONLINEPAY_REF_SIZE];
    if (OnlinePay_LoadPending(GetId(), id, sizeof id) && Receipt_RecordHoldsOnline(GetId(), id)) {
        // The program stopped between the receipt record taking the payment and
        // this file going: the record replaces it, and the receipt's recovery
        // finishes the receipt or gives the payment back. Settled here too, it
        // could be given back for a receipt the fiscal storage holds.
        Sys_LogLine("OnlinePay: payment %s of %s is held by the receipt record", id, GetId());
        OnlinePay_DeletePending(GetId());
        return;
    }
    if (!LoadPending() || !ReadSettings(ui)) return;
    int link = Conn_Ensure(ui, true);
    if (link < 0) return;
    if (Conn_IsConnected()) {
        CloseClient();
        // The file goes once the payment is settled; otherwise the next start tries again.
        if (SettlePending(ui)) OnlinePay_DeletePending(GetId());
        CloseClient();
    }
    Conn_Release(link);
}

int OnlinePayQr::SettleEarlier(gxUI* ui) {
    char id[ONLINEPAY_REF_SIZE];
    if (!OnlinePay_LoadPending(GetId(), id, sizeof id)) return 1;
    // A payment still on record (an annulment that failed) is settled before a
    // new one takes its file; one the receipt record holds is the record's.
    if (!Receipt_RecordHoldsOnline(GetId(), id)) {
        Sys_LogLine("OnlinePay: payment %s of %s settled before a new one", id, GetId());
        if (!LoadPending() || !SettlePending(ui)) return 0;
    }
    OnlinePay_DeletePending(GetId());
    return 1;
}

int OnlinePayQr::Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, uint16_t operation,
                     uint16_t cancel, char* amountOut, char* reference, char* authCode, char* rrn) {
    const bool pay = operation == ONLINEPAY_OPER_PAY && !cancel;
    const bool annul = (operation == ONLINEPAY_OPER_PAY && cancel) || (operation == ONLINEPAY_OPER_RETURN && !cancel);
    if (!pay && !annul) {
        Ui_BoxFormat(ui, "ОШИБКА", MB_OK | MB_ALARM, "%s\n\nОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ", GetTitle());
        return -1;
    }
    if (amountOut && amount) Str_Copy(amountOut, amount, 32);
    if (!ReadSettings(ui) || !ReadyFor(ui, amount)) return -1;
    int link = Conn_Ensure(ui, true);
    if (link < 0) return -1;
    if (!Conn_IsConnected()) {
        Conn_Release(link);
        return -1;
    }
    int result = -1;
    if (OpenClient(ui)) {
        Ui_BoxFormat(ui, "ПОДОЖДИТЕ", MB_DRAW_ONLY, "%s\n\nСОЕДИНЕНИЕ С СЕРВИСОМ", GetTitle());
        if (pay && !SettleEarlier(ui)) {
            Ui_BoxFormat(ui, "ОШИБКА", MB_OK | MB_ALARM, "%s\n\nПРЕДЫДУЩАЯ ОПЛАТА НЕ ЗАВЕРШЕНА", GetTitle());
        } else {
            result = pay ? NewPayment(ui, orderId, description, amount, reference, authCode, rrn)
                         : Annul(ui, amount, reference,
                                 operation == ONLINEPAY_OPER_RETURN && orderId ? orderId : "", authCode, rrn);
        }
    }
    CloseClient();
    Conn_Release(link);
    return result;
}
