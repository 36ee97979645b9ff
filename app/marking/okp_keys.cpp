// Update of the FN's marking-check keys from the key update service: the FN
// builds each request (0x9E mode 3) and takes each reply (mode 4) itself; this
// module decides whether an update is due, finds the key server and carries the
// messages over one TCP connection.
#include "marking.h"

#include "connections.h"
#include "dialogs.h"
#include "fn_marking.h"
#include "kfn.h"
#include "message_box.h"
#include "ofd.h"
#include "settings.h"
#include "sockets.h"
#include "text_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <string.h>

#include "form.h"
#include "fr_errors.h"
#include "gxui.h"
#include "multiline.h"
#include "widget.h"
#include "osal.h"

// Operations nothing in the system calls, kept with the module.
const char* Okp_AutoUpdateIfRegistered(gxUI* ui);
int Okp_ExchangeOnce(gxUI* ui, FnMsg* message);
void Okp_UpdateKeysDialog(gxUI* ui);
int Okp_DialogExchange(gxUI* ui, gxForm* form, FnMsg* message, FnMsgLink* link);
int Okp_ShowProgress(gxUI* ui, gxForm* form, const char* text);
void Okp_AppendInfoLine(gxMultiLine* view, const char* text);
int Okp_ProgressKeyCallback(gxEvent* event);

namespace {

enum {
    kTimeoutMs = 30000,
    // The kState values share one number space with the FN's own result codes, so a single state
    // variable carries either and FR_ErrorText turns both into text. A new value here must fit in
    // one byte, because the caller masks the state with 0xFF.
    kStateNotBuilt = 0x71,
    kStateNoMessage = 0x79,
    kStateNoLink = 0x81,
    kStateRepeat = 0xA0,
    // Passes of one update: the FN asks for another request with 0xA0; a FN that
    // never stops asking ends the update with that state.
    kMaxPasses = 64,
};

// Default key servers when the FN gives no address: settings "okp" host and
// testhost, with these defaults; the ports are the service's.
const char kDefaultHost[] = "okp.keys.example.ru";
const char kDefaultTestHost[] = "okp-test.keys.example.ru";

// One link serves the automatic update, the manual dialog and Okp_ExchangeOnce, so two exchanges
// must not run at the same time. A sock of -1 means no connection; while it is open, later passes
// reuse it.
FnMsgLink link = {-1, 0, 0, 0, "", 0};
// Okp_AutoUpdateKeys hands out a pointer to this buffer, so a failure text holds only until the
// next call, which empties it first.
char resultText[500];

const char* SettingOr(const char* name, const char* fallback) {
    const char* v = Settings_GetValue("okp", name);
    // An empty setting counts as missing, so clearing the value brings the default back.
    return v && *v ? v : fallback;
}

// The key server's reply handed to the FN: its result, or kStateNotBuilt.
int TakeReply(const FnMsg* message, int n) {
    FnAnswer reply = FnMark_KeysTakeReply(nullptr, KFN_TIMEOUT_FNCMD, message->body, n);
    return reply.built ? reply.result : kStateNotBuilt;
}

// The state of one request/reply pass: 0 done, 0xA0 again, or the failure.
int Pass(gxUI* ui) {
    FnKeysRequest request = FnMark_KeysRequest(nullptr, KFN_TIMEOUT_FNCMD);
    // A command that could not be built has no FN result to report, hence a state of its own.
    if (!request.built) return kStateNotBuilt;
    int state = request.result;
    // Any non-zero result of the request ends the pass before the network is touched. 0xA0 passes
    // through here too and makes the caller's loop ask again.
    if (state != 0) return state;
    FnMsg* message = request.message;
    if (!message) return kStateNoMessage;
    int n = FnMsg_Exchange(ui, message, &link, "Обновление АС ОКП");
    // A reply of zero bytes is treated like a lost connection: there is nothing to hand to the FN.
    if (n < 1)
        state = kStateNoLink;
    else
        state = TakeReply(message, n);
    // The pass owns the message. It is freed only after TakeReply, which reads the reply from the
    // body of the same message.
    FnMsg_Free(message);
    return state;
}

gxMultiLine* InfoView(gxForm* form) {
    // Looks the view up by name and checks its type before the cast, so a form without a multiline
    // "info" gives null instead of a wrong cast.
    gxViewObject* o = form ? form->GetByName("info") : nullptr;
    return o && o->GetType() == GX_TYPE_MULTILINE ? static_cast<gxMultiLine*>(o) : nullptr;
}

} // namespace

void Okp_LoadServerAddress() {
    link.host[0] = 0;
    link.port = 0;
    link.addr = 0;
    char text[129];
    Str_Copy(text, FnMark_KeysServer(nullptr, KFN_TIMEOUT_NETWORK).address, sizeof text);
    if (!text[0]) {
        // Bit 0 of the FN kind chooses between the main and the test server, each with its own
        // setting, default host and port.
        if (Kfn_GetFnKind() & 1)
            Str_Format(text, sizeof text, "tcp://%s:26101", SettingOr("host", kDefaultHost));
        else
            Str_Format(text, sizeof text, "tcp://%s:31101", SettingOr("testhost", kDefaultTestHost));
    }
    if (text[0]) {
        char host[129] = "";
        unsigned port = 0;
        // The width 128 leaves room for the terminator in host[129]. One converted field is
        // enough: an address without a port is kept with port 0, and text that does not match
        // leaves the host empty.
        if (sscanf(text, "tcp://%128[^:]:%u", host, &port) >= 1) {
            Str_Copy(link.host, host, sizeof link.host);
            link.port = (uint16_t)port;
        }
    }
    link.timeoutMs = kTimeoutMs;
}

const char* Okp_GetHost() { return link.host; }
unsigned short Okp_GetPort() { return link.port; }

// Returns null when no update is needed or the mode rules it out, otherwise a text for the
// operator, for success as well as failure. The FN is asked first whether an update is due; the
// age of the keys decides only when it gives no usable answer.
const char* Okp_AutoUpdateKeys(gxUI* ui) {
    resultText[0] = 0;
    if ((Kfn_GetDynStatus() & KFN_DYN_EXCHANGE_BY_FN) || Kfn_IsAutonomous()) return nullptr;
    // -1 means the FN has not said. It stays so when the status command was not built or ended
    // with 0x71, and the calendar check below takes over; other errors end the call with their
    // text.
    int due = -1;
    {
        FnKeysStatus status = FnMark_KeysStatus(nullptr, KFN_TIMEOUT_FNCMD);
        if (status.built) {
            if (status.result == 0) {
                due = status.due;
            } else if (status.result != 0x71) {
                return FR_ErrorText(status.result);
            }
        }
    }
    if (due < 0) {
        // Days on the calendar: the packed dates' own difference is off at
        // every month's and year's end.
        int difference = 100;
        LocalTime t;
        Sys_GetTime(&t);
        FnKeysDate keys = FnMark_KeysDate(ui, KFN_TIMEOUT_FNCMD);
        if (keys.Ok()) {
            int days = FnKeys_DaysSince(keys.date, t.year, t.month, t.day);
            if (days >= 0) difference = days;
        }
        // Below 15 days nothing is due, from 15 to 60 the update is due (1), above 60 it is
        // overdue (2). So 14 gives 0, 15 and 60 give 1, and 61 gives 2; the level later selects
        // the failure text.
        due = difference > 60 ? 2 : difference >= 15 ? 1 : 0;
    }
    if (due == 0) return nullptr;

    static const char start[] = "Starting the AS OKP key update procedure";
    // 40 is the length of the text without its terminator and must change together with it.
    Sys_LogRecord(start, 40);
    Okp_LoadServerAddress();
    // The link is static, so whatever an earlier run left in it is cleared before the first pass.
    link.sock = -1;
    link.start = 0;
    int acquired = Conn_Acquire(ui);
    int state;
    int passes = 0;
    // Passes repeat while the state is 0xA0. The counter grows only after such a pass, so the 64th
    // one ends the loop with 0xA0 still in state, and that is reported as a failure.
    do {
        state = Pass(ui);
    } while (state == kStateRepeat && ++passes < kMaxPasses);
    // The socket is closed before the connection is released, since it was opened under that
    // acquisition.
    Conn_SockClose(&link.sock);
    link.sock = -1;
    Conn_Release(acquired);
    if (state == 0) return "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ ВЫПОЛНЕНО.   ";
    // Only level 1 gets the short text; other levels add the advice to call technical support. The
    // state is cut to its low byte for the error lookup.
    Str_Format(resultText, sizeof resultText, "%s|Ошибка обновления: %s",
               due == 1 ? "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО."
                        : "ОБНОВЛЕНИЕ КЛЮЧЕЙ ПРОВЕРКИ НЕ ВЫПОЛНЕНО.ОБРАТИТЕСЬ В СЛУЖБУ ТЕХНИЧЕСКОЙ ПОДДЕРЖКИ.",
               FR_ErrorText(state & 0xFF));
    return resultText;
}

const char* Okp_AutoUpdateIfRegistered(gxUI* ui) {
    // Adds the two registration conditions that Okp_AutoUpdateKeys does not test itself. Null
    // means either that they are not met or that no update was needed.
    if ((Kfn_GetHardStatus() & KFN_HARD_REGISTERED) && Kfn_HasMarkedGoods()) return Okp_AutoUpdateKeys(ui);
    return nullptr;
}

int Okp_ExchangeOnce(gxUI* ui, FnMsg* message) {
    // Uses the link as it stands, so Okp_LoadServerAddress must have run before. The connection is
    // closed after the single exchange, whatever its result.
    int r = FnMsg_Exchange(ui, message, &link, "Проверка КМ");
    Conn_SockClose(&link.sock);
    link.sock = -1;
    return r;
}

// ---------------------------------------------------------------- manual dialog

// The dialog's lines are laid out for the 8-pixel font.
void Okp_AppendInfoLine(gxMultiLine* view, const char* text) { Ui_LogAppend(view, text, 0); }

// Answers 1 to every event without looking at it; ProgressCallback below only adapts it to the
// two-argument form that Show takes.
int Okp_ProgressKeyCallback(gxEvent*) { return 1; }

namespace {
int ProgressCallback(gxEvent* event, intptr_t) { return Okp_ProgressKeyCallback(event); }
} // namespace

int Okp_ShowProgress(gxUI* ui, gxForm* form, const char* text) {
    // The line is added before the form is shown, so the operator sees it while the next step
    // runs. Without a ui or a form nothing is shown and the result is 0.
    Okp_AppendInfoLine(InfoView(form), text);
    if (!ui || !form) return 0;
    ui->Show(form, ProgressCallback);
    ui->WaitEndModal();
    ui->Refresh();
    return form->GetState();
}

// The dialog's own version of the exchange, split into steps so that each can be shown. It
// replaces the message's header and body with the reply and returns the body length. The caller
// treats anything below 1 as a lost connection and still owns the message.
int Okp_DialogExchange(gxUI* ui, gxForm* form, FnMsg* message, FnMsgLink* l) {
    char line[64];
    // The time limit starts anew with each exchange, so a long series of passes does not use up
    // one shared limit.
    l->start = OsGetTickCount();
    Okp_ShowProgress(ui, form, "Соединение с сервером");
    // A socket left open by the previous pass skips this loop. Otherwise connecting is tried again
    // every 100 ms until the time runs out.
    while (l->sock < 0 && FnMsg_TimeLeft(l) > 0) {
        if (FnMsg_Connect(l) == 0) break;
        // Without a timeout, a port or a host another attempt could not end differently, so the
        // loop stops at once.
        if (l->timeoutMs == 0 || l->port == 0 || !l->host[0]) break;
        OsSleep(100);
    }
    if (l->sock < 0) return -1;
    Okp_ShowProgress(ui, form, "Обмен с сервером");
    int w = Conn_SockWait(&l->sock, 1, 0, nullptr, 0);
    if (w != CONN_SOCK_READY) return w;
    Okp_ShowProgress(ui, form, "Отправка данных на сервер");
    unsigned length = FnMsg_Length(message);
    // The header goes out first, then the body. MSG_DONTWAIT keeps the dialog from hanging in
    // send, at the price that a partly accepted buffer counts as failure; MSG_NOSIGNAL turns a
    // connection closed by the server into an error return instead of a SIGPIPE.
    if (send(l->sock, message->header.b, sizeof message->header.b, MSG_NOSIGNAL | MSG_DONTWAIT) !=
            (ssize_t)sizeof message->header.b ||
        send(l->sock, message->body, length, MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t)length)
        return -1;
    Str_Format(line, sizeof line, "Отправлено: %d байт", (int)length);
    Okp_ShowProgress(ui, form, line);
    Okp_ShowProgress(ui, form, "Ожидание ответа сервера");
    OfdHeader answer;
    // The header has a fixed size and is read first, because the body length is known only from
    // it.
    if (Conn_SockRecv(l->sock, FnMsg_TimeLeft(l), answer.b, (int)sizeof answer.b) != (int)sizeof answer.b) return -1;
    message->header = answer;
    unsigned n = FnMsg_Length(message);
    free(message->body);
    // At least one byte is allocated, so a null body means only that memory ran out, even for an
    // empty reply.
    message->body = (uint8_t*)calloc(1, n ? n : 1);
    if (!message->body) return -1;
    Okp_ShowProgress(ui, form, "Получение данных от сервера");
    if (n && Conn_SockRecv(l->sock, FnMsg_TimeLeft(l), message->body, (int)n) != (int)n) return -1;
    Str_Format(line, sizeof line, "Получено: %d байт", (int)n);
    Okp_ShowProgress(ui, form, line);
    return (int)n;
}

// Runs the same request and reply passes as the automatic update, but starts them without asking
// whether an update is due. The shift must be closed, the device not autonomous, and the
// registration must cover marked goods.
void Okp_UpdateKeysDialog(gxUI* ui) {
    if (Common_ShiftIsOpen()) {
        Kfn_MessageBox(ui, "ОШИБКА", "СМЕНА ДОЛЖНА БЫТЬ ЗАКРЫТА", MB_OK | MB_ALARM);
        return;
    }
    if (Kfn_IsAutonomous()) {
        Kfn_MessageBox(ui, "ОШИБКА", "РЕГИСТРАЦИЯ ДЛЯ АВТОНОМНОГО РЕЖИМА", MB_OK | MB_ALARM);
        return;
    }
    if (!(Kfn_GetHardStatus() & KFN_HARD_REGISTERED) || !Kfn_HasMarkedGoods()) {
        Kfn_MessageBox(ui, "ОШИБКА", "РЕГИСТРАЦИЯ НЕ ПОЗВОЛЯЕТ ОБНОВИТЬ КЛЮЧИ", MB_OK | MB_ALARM);
        return;
    }
    Okp_LoadServerAddress();
    link.sock = -1;
    link.start = 0;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_as_okp.xml");
    if (!form) return;
    gxViewObject* o = form->GetByName("ok");
    gxWidget* ok = o && o->GetType() == GX_TYPE_BUTTON ? static_cast<gxWidget*>(o) : nullptr;
    // The button stays hidden while the exchange runs and comes back at the end, when the form
    // waits for the operator to close it.
    if (ok) ok->SetVisible(0);
    int acquired = Conn_Acquire(ui);
    ui->Add(form);
    form->Reset();
    int state, passes = 0;
    char line[64];
    do {
        Okp_ShowProgress(ui, form, "Запрос данных для сервера");
        FnKeysRequest request = FnMark_KeysRequest(nullptr, KFN_TIMEOUT_FNCMD);
        if (!request.built) {
            state = kStateNotBuilt;
            Okp_ShowProgress(ui, form, "Ошибка сборки команды 0x9E");
            break;
        }
        state = request.result;
        // A failed request leaves through break rather than return, so the button, the socket, the
        // acquired connection and the form are still dealt with below.
        if (state != 0) {
            Okp_ShowProgress(ui, form, "Ошибка команды 0x9E");
            break;
        }
        Okp_ShowProgress(ui, form, "Данные для сервера получены");
        FnMsg* message = request.message;
        if (!message) {
            state = kStateNoMessage;
            break;
        }
        int n = Okp_DialogExchange(ui, form, message, &link);
        if (n < 1) {
            state = kStateNoLink;
            Okp_ShowProgress(ui, form, "Потеряно соединение с сервером");
        } else {
            state = TakeReply(message, n);
            passes++;
            Str_Format(line, sizeof line, "Ключей обновлено: %d", passes);
            Okp_ShowProgress(ui, form, line);
        }
        FnMsg_Free(message);
    } while (state == kStateRepeat && passes < kMaxPasses);
    Okp_ShowProgress(ui, form, "Обновление ключей завершено");
    form->Reset();
    if (ok) ok->SetVisible(1);
    ui->Show(form);
    ui->WaitEndModal();
    // Cleanup goes in reverse order of setup: socket, connection, then the form, and only after
    // the operator has closed the dialog.
    Conn_SockClose(&link.sock);
    link.sock = -1;
    Conn_Release(acquired);
    ui->Del(form);
}
