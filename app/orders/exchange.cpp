// Settings section "client", the terminal identifiers, the last exchange error,
// the request/answer files with their wait, and the number dialogs.
#include "exchange.h"

#include "barscan.h"
#include "client_proto.h"
#include "connections.h"
#include "dialogs.h"
#include "form.h"
#include "gxui.h"
#include "input.h"
#include "kfn.h"
#include "message_box.h"
#include "multiline.h"
#include "net_guard.h"
#include "order_file.h"
#include "order_registry.h"
#include "order_store_io.h"
#include "osal.h"
#include "settings.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "static.h"
#include "text_helpers.h"
#include "ui_kit.h"
#include "users.h"
#include "xml_helpers.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

namespace {

// Sends requests to the back office as text files, polls for the matching answer files, and asks
// the user for the numbers that go into them. The dialogs store the employee, route sheet and
// order in the shared Order_WorkState, and Client_Exchange builds its request from that state, so
// for route sheet and order requests the state must be filled first. Client_Exchange uploads the
// request, Client_WaitAnswer polls until the answer carries the same time stamp, and the lines
// after it are then parsed. Settings lookups and exchange failures leave their text in this one
// buffer, which the next failure overwrites.
char g_lastError[CLIENT_LAST_ERROR_SIZE];

const char kRegistryFile[] = "r.xml";

// An entry without name, type and pos_pn applies everywhere. With name or type, one match in
// either comma-separated list is enough, and without a connection such an entry is refused. The
// pos_pn test comes on top of that and must also pass.
bool EntryApplies(mxml_node_t* entry) {
    const char* names = mxmlElementGetAttr(entry, "name");
    const char* types = mxmlElementGetAttr(entry, "type");
    if (names || types) {
        const char* linkName = Conn_IsConnected() ? Conn_GetName() : nullptr;
        const char* linkType = Conn_IsConnected() ? Conn_GetTypeName() : nullptr;
        bool pass = (names && Str_NotEmpty(linkName) && Str_HasToken(linkName, names, ',')) ||
                    (types && Str_NotEmpty(linkType) && Str_HasToken(linkType, types, ','));
        if (!pass) return false;
    }
    const char* pn = mxmlElementGetAttr(entry, "pos_pn");
    if (!pn || !pn[0]) return true;
    size_t len = strlen(pn);
    // 126 keeps the cut at prop[len] below inside the 128-byte buffer; a longer pos_pn is refused
    // outright.
    if (len > 126) return false;
    char prop[128] = "";
    if (OsRegGetValue("ro.fac.pn", prop) < 0) prop[0] = 0;
    prop[sizeof prop - 1] = 0;
    if (!prop[0]) return false;
    // The property is cut to the length of pos_pn, which makes this a prefix match without regard
    // to case: pos_pn "ab1" accepts the property "AB12-X", cut to "AB1". A property shorter than
    // pos_pn keeps its length and does not match.
    if (strlen(prop) > len) prop[len] = 0;
    return Str_CompareNoCase(prop, pn) == 0;
}

// The first entry in document order that has the name and applies wins, so an entry limited to one
// connection must stand before a general entry of the same name. A null operation matches nothing.
mxml_node_t* FindEntry(const char* operation, bool setError) {
    mxml_node_t* section = Settings_GetNode("client");
    if (!section) {
        if (setError) Client_SetLastError("ФАЙЛ НАСТРОЕК НЕ НАЙДЕН ИЛИ ИСПОРЧЕН\nsettings.xml");
        return nullptr;
    }
    for (mxml_node_t* e = Xml_FirstChild(section); e; e = Xml_NextSibling(e)) {
        const char* name = mxmlGetElement(e);
        if (name && operation && !strcmp(name, operation) && EntryApplies(e)) return e;
    }
    if (setError)
        Client_SetLastError("В ФАЙЛЕ НАСТРОЕК НЕ НАЙДЕНО ОПИСАНИЕ ДЛЯ ОПЕРАЦИИ '%s' В РАЗДЕЛЕ 'client'",
                            operation ? operation : "");
    return nullptr;
}

// A decimal attribute; a missing one gives def, a non-numeric text 0.
long AttrNumber(mxml_node_t* entry, const char* name, long def, bool* present = nullptr) {
    const char* v = mxmlElementGetAttr(entry, name);
    if (present) *present = v != nullptr;
    if (!v) return def;
    return strtol(v, nullptr, 10);
}

// Line 3 or 4 of an answer: the text up to the line feed (or the end), trimmed.
void TakeLine(const char* from, const char* end, char* out, size_t size) {
    // end is exclusive. A line that does not fit is cut to size - 1 bytes, leaving room for the
    // terminator.
    size_t n = (size_t)(end - from);
    if (n >= size) n = size - 1;
    memcpy(out, from, n);
    out[n] = 0;
    char* t = Str_Trim(out);
    // The trimmed text may start further along in the same buffer, so the ranges can overlap and
    // memmove is needed; the + 1 carries the terminator along.
    if (t != out) memmove(out, t, strlen(t) + 1);
}

} // namespace

// ------------------------------------------------------------------ settings

char* Client_LastError() { return g_lastError; }

// Text longer than the buffer is cut. Callers pass server and client texts through "%s", since a
// percent sign in them would otherwise be read as a conversion.
void Client_SetLastError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_lastError, sizeof g_lastError, format, args);
    va_end(args);
}

// The strings belong to the settings tree and are not to be freed or kept past a reload of it. An
// attribute the entry lacks gives null, but when no entry is found the out parameters are left
// untouched, so test the return value first.
mxml_node_t* Client_FindOperation(const char* operation, const char** url, const char** login, const char** pass,
                                  const char** ca, const char** cc, const char** pkey) {
    mxml_node_t* entry = FindEntry(operation, true);
    if (!entry) return nullptr;
    if (url) *url = mxmlElementGetAttr(entry, "url");
    if (login) *login = mxmlElementGetAttr(entry, "login");
    if (pass) *pass = mxmlElementGetAttr(entry, "pass");
    if (ca) *ca = mxmlElementGetAttr(entry, "ca");
    if (cc) *cc = mxmlElementGetAttr(entry, "cc");
    if (pkey) *pkey = mxmlElementGetAttr(entry, "pkey");
    return entry;
}

mxml_node_t* Client_FindOperationQuiet(const char* operation) { return FindEntry(operation, false); }

// Looks only at direct children of the section and ignores the name, type and pos_pn limits. It
// can therefore return 1 for an operation that Client_FindOperation refuses on the current
// connection.
int Client_HasOperation(const char* operation) {
    mxml_node_t* section = Settings_GetNode("client");
    if (!section || !operation) return 0;
    return mxmlFindElement(section, section, operation, nullptr, nullptr, MXML_DESCEND_FIRST) ? 1 : 0;
}

const char* Client_TerminalSerial() { return Kfn_GetSerialText(); }
const char* Client_TerminalInn() { return Kfn_GetInn(); }

// Attributes are in seconds, results in milliseconds: timeout "30" gives 30000. A missing, zero or
// negative timeout falls back to 300000. A period of 0 is accepted and means polling without a
// pause, while a missing or negative one gives 10000. Returns 1 when at least one attribute was
// usable.
int Client_RequestMode(mxml_node_t* entry, unsigned* timeoutMs, unsigned* periodMs) {
    bool hasTimeout = false, hasPeriod = false;
    long timeout = AttrNumber(entry, "timeout", 0, &hasTimeout);
    long period = AttrNumber(entry, "period", 0, &hasPeriod);
    if (timeoutMs) *timeoutMs = hasTimeout && timeout > 0 ? (unsigned)timeout * 1000u : 300000u;
    if (periodMs) *periodMs = hasPeriod && period >= 0 ? (unsigned)period * 1000u : 10000u;
    return (hasTimeout && timeout > 0) || (hasPeriod && period >= 0) ? 1 : 0;
}

// ------------------------------------------------------------------ names

int Client_IsPlainNumber(const char* text) {
    if (!text || !text[0]) return 0;
    // The bytes are read as unsigned because the Cyrillic range starts at 0xC0, which a signed
    // char would hold as a negative number. Dots, slashes, blanks and line feeds fail the test, so
    // an accepted number stays on its own request line.
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        unsigned char c = *p;
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                  c == '-' || c >= 0xC0 || c == 0xA8 || c == 0xB8; // Cyrillic letters of CP1251
        if (!ok) return 0;
    }
    return 1;
}

// Only the base name is judged, not the directories before it. The comparison with the reserved
// names is case-sensitive.
int Client_LocalNameAllowed(const char* name) {
    if (!name) return 0;
    const char* base = OrderStore_BaseName(name);
    if (!base[0] || !strcmp(base, ".") || !strcmp(base, "..") || strchr(base, '\\') || Client_HasControlBytes(base))
        return 0;
    // The work directory's own files are never replaced by an order.
    static const char* const kOwn[] = {"r.xml", "r.xml.tmp", "temp.xml", "package.xml"};
    for (const char* own : kOwn)
        if (!strcmp(base, own)) return 0;
    return 1;
}

namespace {
// The employee code of the exchange: the login, refused when it could change a
// file name or a request line.
int TakeEmployee() {
    const char* login = User_GetLogin();
    if (!login) login = "";
    if (strchr(login, '/') || strchr(login, '\\') || strstr(login, "..") || Client_HasControlBytes(login)) {
        // The stored employee is cleared on refusal so that the previous user's login cannot go
        // out with a later request. An empty login is accepted.
        Order_WorkState()->employee[0] = 0;
        return -1;
    }
    Str_Copy(Order_WorkState()->employee, login, sizeof Order_WorkState()->employee);
    return 0;
}
} // namespace

// ------------------------------------------------------------------ answer wait

// The answer wait and the transfers within it share the clients' Cancel watch:
// the key ends the wait between polls and a transfer in progress alike.
void Client_KeyHook(unsigned char kind, unsigned char code, unsigned int mask) { NetGuard_KeyHook(kind, code, mask); }

// The watch starts first and the flag is cleared after it, so a Cancel press left from before does
// not end the new wait. Each call needs a matching Client_KeyHookOff.
void Client_KeyHookOn(gxUI* ui) {
    NetGuard_WatchCancel(ui);
    NetGuard_ClearCancel();
}

void Client_KeyHookOff(gxUI* ui) { NetGuard_UnwatchCancel(ui); }

int Client_EscPressed() { return NetGuard_CancelPressed(); }

// Does nothing without a ui or when the template does not load. The form is removed again before
// returning, so the caller has nothing to release.
void Client_ShowMessage(gxUI* ui, const char* title, const char* text) {
    if (!ui) return;
    gxForm* form = Ui_LoadDialog(ui, "parvela_view_message.xml");
    if (!form) return;
    form->SetHeaderText(title);
    gxViewObject* view = form->GetByName("text");
    if (gxMultiLine* m = dynamic_cast<gxMultiLine*>(view)) m->SetValue(text);
    ui->Add(form);
    form->Reset();
    ui->View(form);
    ui->Del(form);
}

// Client_WaitAnswer passes on the client's own error codes, so an aborted transfer can arrive as
// CLIENT_ERR_ABORTED. Equal values let the single test for CLIENT_WAIT_ESCAPED choose the right
// message for both.
static_assert((int)CLIENT_WAIT_ESCAPED == (int)CLIENT_ERR_ABORTED, "ESC ends the answer wait as an abort ends a transfer");

// Returns 0 with the terminated answer in buffer, otherwise a negative code with the last error
// set; the argument check alone returns -1 without setting it. A null prefix accepts whatever
// answer is found first.
int Client_WaitAnswer(gxUI* ui, ClientProto* client, const char* answerName, const char* prefix, unsigned periodMs,
                      unsigned timeoutMs, char* buffer, int size) {
    if (!client || !buffer || size < 2) return -1;
    Client_KeyHookOn(ui);
    unsigned long start = OsGetTickCount();
    int result = CLIENT_WAIT_TIMEOUT;
    char view[300];
    for (;;) {
        unsigned long now = OsGetTickCount();
        // Used for the countdown on screen only, in whole seconds: 1500 ms left shows 1. The loop
        // itself ends by the elapsed time tested at its bottom.
        unsigned long left = start + timeoutMs > now ? (start + timeoutMs - now) / 1000 : 0;
        Str_Format(view, sizeof view, "ОЖИДАНИЕ ОТВЕТА СЕРВЕРА\nОСТАЛОСЬ %luсек\n\n%s", left, answerName);
        Client_ShowMessage(ui, "ПОДОЖДИТЕ", view);
        OsSysSleepEx(0);
        Ui_WakeScreen();
        unsigned long t0 = OsGetTickCount();
        int got = client->GetSize(nullptr, answerName);
        // Refused is taken as "no answer yet" and leads to another poll; other negative codes end
        // the wait.
        if (got == CLIENT_ERR_REFUSED) {
            result = CLIENT_WAIT_TIMEOUT;
            // The period counts from the start of the request, not from its end: with a period of
            // 10000 and a request that took 3000, about 7000 remain to sleep. A request as long as
            // the period gets no pause at all.
            if (OsGetTickCount() - t0 >= periodMs) {
                if (Client_EscPressed()) result = CLIENT_WAIT_ESCAPED;
            } else {
                while (OsGetTickCount() - t0 < periodMs) {
                    if (Client_EscPressed()) {
                        result = CLIENT_WAIT_ESCAPED;
                        break;
                    }
                    // Sleeping in short slices keeps Cancel responsive; one sleep for the whole
                    // period would delay it until the next poll.
                    OsSleep(200);
                }
                if (result != CLIENT_WAIT_ESCAPED && Client_EscPressed()) result = CLIENT_WAIT_ESCAPED;
            }
        } else if (got < 0) {
            // Cancel also stops the request it lands in: the wait ends as cancelled.
            result = Client_EscPressed() ? CLIENT_WAIT_ESCAPED : got;
            break;
        } else {
            int read = client->GetBuffer(nullptr, answerName, buffer, size - 1);
            if (read < 0) {
                result = Client_EscPressed() ? CLIENT_WAIT_ESCAPED : read;
                break;
            }
            // The index is capped, so the terminator stays inside the buffer even if the reported
            // count is larger than the space offered.
            buffer[read < size - 1 ? read : size - 1] = 0;
            if (!prefix || !strncmp(buffer, prefix, strlen(prefix))) {
                result = 0;
                break;
            }
            // The answer of an earlier request: away with it, look again at once.
            client->Delete(nullptr, answerName);
            result = CLIENT_WAIT_TIMEOUT;
            if (Client_EscPressed()) result = CLIENT_WAIT_ESCAPED;
        }
        if (result == CLIENT_WAIT_ESCAPED) break;
        // Tested after the poll, so even a zero timeout looks once. The pause is not shortened to
        // fit: with quick requests, a timeout of 25 s and a period of 10 s, polls happen at 0, 10
        // and 20 s and the wait ends at about 30 s.
        if (OsGetTickCount() - start >= timeoutMs) break;
    }
    // The breaks above all lead here, which keeps the key watch paired; a new return inside the
    // loop would leave it on.
    Client_KeyHookOff(ui);
    if (result >= 0) return 0;
    if (result == CLIENT_WAIT_TIMEOUT)
        Client_SetLastError("ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА");
    else if (result == CLIENT_WAIT_ESCAPED)
        Client_SetLastError("СОЕДИНЕНИЕ ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ");
    else
        Client_SetLastError("%s", client->GetErrorText());
    return result;
}

// Returns 0 on success, else a negative code with the last error set. answer may be null and is
// written only on success.
int Client_Exchange(gxUI* ui, ClientProto* client, int kind, const char* base, const char* extra1,
                    const char* extra2, unsigned periodMs, unsigned timeoutMs, ClientAnswer* answer) {
    char request[CLIENT_PATH_SIZE], reply[CLIENT_PATH_SIZE];
    Str_Format(request, sizeof request, "%s.st1", base);
    Str_Format(reply, sizeof reply, "%s.st3", base);
    // Leftovers of an earlier exchange with the same base go first, so an old reply is not picked
    // up. The results are ignored because the files need not exist.
    client->Delete(nullptr, request);
    client->Delete(nullptr, reply);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[48];
    // The stamp is the first line of the request and also the prefix the answer must begin with;
    // this is how an answer is tied to its request.
    Str_Copy(stamp, Common_DateTimeText(&local), sizeof stamp);
    const OrderWorkState* ws = Order_WorkState();
    char text[512];
    if (kind == CLIENT_REQ_ROUTE_SHEET)
        Str_Format(text, sizeof text, "%s\nML\n%s\n%s\n%s\n%s\n", stamp, Client_TerminalSerial(),
                   Client_TerminalInn(), ws->employee, ws->routeSheet);
    else if (kind == CLIENT_REQ_ORDER)
        Str_Format(text, sizeof text, "%s\nZND\n%s\n%s\n%s\n%s\n%s", stamp, Client_TerminalSerial(),
                   Client_TerminalInn(), ws->employee, ws->routeSheet, ws->order);
    else
        Str_Format(text, sizeof text, "%s\nDOSTUP\n%s\n%s\n%s\n%s\n", stamp, Client_TerminalSerial(),
                   Client_TerminalInn(), extra1 ? extra1 : "", extra2 ? extra2 : "");
    int r = client->PutBuffer(ui, request, text, (int)strlen(text));
    if (r < 0) {
        Client_SetLastError("%s", client->GetErrorText());
        return r;
    }
    char buffer[1156];
    int size = kind == CLIENT_REQ_ROUTE_SHEET ? 1156 : 1152;
    r = Client_WaitAnswer(ui, client, reply, stamp, periodMs, timeoutMs, buffer, size);
    if (r != 0) return r;
    // Both files are removed only once an answer has arrived. After a failed wait they stay until
    // the next exchange with the same base deletes them.
    client->Delete(ui, request);
    client->Delete(ui, reply);

    // The answer holds the stamp, a status, a text and a count, one per line. "STAMP\n0\nOK\n5\n"
    // gives status 0, text "OK" and count 5. The status line must end in a line feed, otherwise
    // line2 is null and the answer is rejected.
    char* line1 = strchr(buffer, '\n');
    char* line2 = line1 ? strchr(line1 + 1, '\n') : nullptr;
    if (!line2) {
        Client_SetLastError("НЕПРАВИЛЬНЫЙ ФОРМАТ ФАЙЛА ОТВЕТА СЕРВЕРА\n%s", reply);
        return -1;
    }
    char status[64];
    TakeLine(line1 + 1, line2, status, sizeof status);
    long code = strtol(status, nullptr, 10);
    char* line3 = line2 + 1;
    char* end3 = strchr(line3, '\n');
    char raw[1156];
    TakeLine(line3, end3 ? end3 : line3 + strlen(line3), raw, sizeof raw);
    char info[1156];
    Xml_Utf8ToCp1251(raw, info, sizeof info);
    // Only a negative status is a failure; its third line, if not empty, becomes the error text.
    if (code < 0) {
        if (info[0])
            Client_SetLastError("%s", info);
        else
            Client_SetLastError("ОШИБКА СОЗДАНИЯ ФАЙЛА ОТВЕТА НА СЕРВЕРЕ");
        return -1;
    }
    if (answer) {
        answer->count = 0;
        Str_Copy(answer->info, info, kind == CLIENT_REQ_ACCESS ? 56 : sizeof answer->info);
        // An access request has no count line, and an answer that ends with its third line has
        // none either; the count then stays 0.
        if (kind != CLIENT_REQ_ACCESS && end3) {
            char* line4 = end3 + 1;
            char* end4 = strchr(line4, '\n');
            char count[64];
            TakeLine(line4, end4 ? end4 : line4 + strlen(line4), count, sizeof count);
            answer->count = (unsigned)strtoul(count, nullptr, 10);
        }
    }
    return 0;
}

// ------------------------------------------------------------------ dialogs

namespace {
void ShowUserLogin(gxForm* form) {
    if (gxStatic* user = dynamic_cast<gxStatic*>(form->GetByName("user"))) user->SetText(Order_WorkState()->employee);
}

gxInput* InputOf(gxForm* form, const char* name) { return dynamic_cast<gxInput*>(form->GetByName(name)); }

const char kBadLogin[] = "НЕДОПУСТИМЫЙ ЛОГИН ДЛЯ ОБМЕНА С СЕРВЕРОМ";
const char kBadNumber[] = "НОМЕР МОЖЕТ СОДЕРЖАТЬ ТОЛЬКО БУКВЫ, ЦИФРЫ, '_' И '-'";
} // namespace

// Returns 0 with the number stored in the work state, or -1 when the user leaves or the dialog
// cannot be shown. The scanner is used only when usebarscan is non-zero and notdownload is missing
// or zero.
int Client_AskRouteSheet(gxUI* ui) {
    const char* notDownload = Settings_GetValue("barscan", "notdownload");
    bool scanHere = !(notDownload && strtol(notDownload, nullptr, 10) != 0);
    if (TakeEmployee() != 0) {
        Ui_MessageBox(ui, "ОШИБКА", kBadLogin, MB_OK | MB_ALARM);
        return -1;
    }
    UiOwnedForm form(ui, Ui_LoadDialog(ui, "parvela_dlg_load_list.xml"));
    if (!form) return -1;
    ShowUserLogin(form.get());
    ui->Add(form.get());
    gxInput* ml = InputOf(form.get(), "ml");
    if (!ml) {
        Ui_MessageBox(ui, "ОШИБКА", "НЕ ПРАВИЛЬНЫЙ ШАБЛОН ДИАЛОГА\n\nparvela_dlg_load_list.xml", MB_OK | MB_ALARM);
        return -1;
    }
    OrderWorkState* ws = Order_WorkState();
    const char* useScan = Settings_GetValue("shift/settings", "usebarscan");
    bool scanner = scanHere && useScan && strtol(useScan, nullptr, 10) != 0;
    int result = -1;
    for (;;) {
        form->Reset();
        // Each round starts again from the stored number, so rejected input is replaced by the
        // last accepted one.
        ml->SetValue(ws->routeSheet);
        // Cleared before reading is enabled, so a code scanned earlier cannot close the dialog at
        // once.
        BarScan_Clear();
        if (scanner) BarScan_ReadEnable();
        int state = Ui_RunModal(form, BarScan_TimerCallback, 0);
        BarScan_ReadDisable();
        if (state == UI_STATE_ESCAPE) break;
        if (state == UI_STATE_SCANNED) {
            char number[32] = "";
            Settings_BarcodeField(BarScan_GetCode(), "ml", number, sizeof number);
            if (number[0] && Client_IsPlainNumber(number)) {
                Str_Copy(ws->routeSheet, number, sizeof ws->routeSheet);
                result = 0;
                break;
            }
            // A barcode without a usable "ml" field is passed over without a message and the
            // dialog opens again.
            continue;
        }
        if (state != UI_STATE_OK) continue;
        const char* value = ml->GetValue() ? ml->GetValue() : "";
        if (!value[0]) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ПОЛE \"МАРШРУТНЫЙ ЛИСТ\" НЕ МОЖЕТ БЫТЬ ПУСТЫМИ!", MB_OK);
            continue;
        }
        char number[32];
        // The copy is what gets checked and stored, so the check covers exactly the text that is
        // kept.
        Str_Copy(number, value, sizeof number);
        if (!Client_IsPlainNumber(number)) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", kBadNumber, MB_OK);
            continue;
        }
        Str_Copy(ws->routeSheet, number, sizeof ws->routeSheet);
        result = 0;
        break;
    }
    return result;
}

// Compares the part of the file name after the last hyphen, without the extension: "12-345.xml"
// becomes "12-345" and then "345". A name without a hyphen is compared whole. The returned node
// belongs to registry and is gone once that is deleted.
mxml_node_t* Client_FindRegistryOrder(mxml_node_t* registry, const char* order) {
    mxml_node_t* files = Xml_FindPath(registry, "orderfiles");
    if (!files || !order) return nullptr;
    for (mxml_node_t* f = Xml_FirstChild(files, "file"); f; f = Xml_NextSibling(f, "file")) {
        const char* name = Xml_Attr(f, "name");
        if (!name) continue;
        char part[CLIENT_PATH_SIZE];
        Str_Copy(part, OrderStore_BaseName(name), sizeof part);
        if (char* dot = strrchr(part, '.')) *dot = 0;
        const char* tail = strrchr(part, '-');
        tail = tail ? tail + 1 : part;
        if (!strcmp(tail, order)) return f;
    }
    return nullptr;
}

// Returns 0 when the order may be requested: it is not in the registry, or it is there, not done,
// and the user agreed to load it again. A missing or broken registry ends the dialog with -1.
int Client_AskOrder(gxUI* ui) {
    if (TakeEmployee() != 0) {
        Ui_MessageBox(ui, "ОШИБКА", kBadLogin, MB_OK | MB_ALARM);
        return -1;
    }
    gxForm* form = Ui_LoadDialog(ui, "parvela_dlg_load_order.xml");
    if (!form) return -1;
    ShowUserLogin(form);
    ui->Add(form);
    gxInput* ml = InputOf(form, "ml");
    gxInput* znd = InputOf(form, "znd");
    OrderWorkState* ws = Order_WorkState();
    int result = -1;
    for (;;) {
        form->Reset();
        if (ml) ml->SetValue(ws->routeSheet);
        if (znd) znd->SetValue(ws->order);
        int state = Ui_RunModal(ui, form, nullptr, 0);
        if (state == UI_STATE_ESCAPE) break;
        if (state != UI_STATE_OK) continue;
        const char* mlValue = ml && ml->GetValue() ? ml->GetValue() : "";
        const char* zndValue = znd && znd->GetValue() ? znd->GetValue() : "";
        // A template may lack either field; its empty check is then skipped and an empty string is
        // stored for it.
        if (ml && !mlValue[0]) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ПОЛE \"МАРШРУТНЫЙ ЛИСТ\" НЕ МОЖЕТ БЫТЬ ПУСТЫМИ!", MB_OK);
            continue;
        }
        if (znd && !zndValue[0]) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ПОЛE \"НОМЕР ЗНД\" НЕ МОЖЕТ БЫТЬ ПУСТЫМИ!", MB_OK);
            continue;
        }
        char sheet[32], order[32];
        Str_Copy(sheet, mlValue, sizeof sheet);
        Str_Copy(order, zndValue, sizeof order);
        // Client_IsPlainNumber refuses empty text, so the length tests are what let an absent
        // field through.
        if ((sheet[0] && !Client_IsPlainNumber(sheet)) || (order[0] && !Client_IsPlainNumber(order))) {
            Ui_MessageBox(ui, "ВНИМАНИЕ", kBadNumber, MB_OK);
            continue;
        }
        // Stored before the registry is consulted, so the work state keeps the new numbers even
        // when the call returns -1.
        Str_Copy(ws->routeSheet, sheet, sizeof ws->routeSheet);
        Str_Copy(ws->order, order, sizeof ws->order);

        char path[CLIENT_PATH_SIZE];
        int failure = 0;
        mxml_node_t* registry =
            OrderStore_Path(path, sizeof path, kRegistryFile, "") == 0 ? OrderStore_Load(path, &failure) : nullptr;
        if (!registry) {
            if (failure == 2)
                Ui_MessageBox(ui, "ОШИБКА", "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\nr.xml", MB_OK | MB_ALARM);
            else
                Ui_MessageBox(ui, "ОШИБКА", "НЕ НАЙДЕН ФАЙЛ РЕЕСТРА ЗНД!\nr.xml", MB_OK | MB_ALARM);
            break;
        }
        mxml_node_t* entry = Client_FindRegistryOrder(registry, ws->order);
        if (!entry) {
            result = 0;
        } else {
            char text[CLIENT_PATH_SIZE + 128];
            const char* name = Xml_Attr(entry, "name");
            if (Order_IsDone(name) > 0) {
                Str_Format(text, sizeof text, "ЗНД УЖЕ ОБРАБОТАН, НЕДОПУСТИМА ЕГО ПОВТОРНАЯ ЗАГРУЗКА!\n%s", name);
                Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
            } else {
                Str_Format(text, sizeof text, "ЗНД УЖЕ ЗАГРУЖЕН\nЗАГРУЗИТЬ ЕГО ПОВТОРНО?\n%s", name);
                if (Ui_MessageBox(ui, "ВНИМАНИЕ", text, MB_OK | MB_CANCEL) == MB_RESULT_OK) result = 0;
            }
        }
        // entry and name point into this tree, so it is released only after the messages that use
        // them.
        mxmlDelete(registry);
        break;
    }
    ui->Del(form);
    return result;
}
