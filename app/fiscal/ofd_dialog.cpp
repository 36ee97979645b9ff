// The operator's side of the OFD exchange (the dialog that drives the manual
// thread, the "wait" field of the status line, the controller's OFD parameters)
// and the FN messages for outside services, framed by the same 30-byte header.
#include "ofd.h"

#include "connections.h"
#include "dialogs.h"
#include "fn_state.h"
#include "kfn.h"
#include "shared_services.h"
#include "status_line.h"
#include "shift_settings.h"
#include "server_form.h"
#include "sockets.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "form.h"
#include "fr_errors.h"
#include "gxui.h"
#include "input.h"
#include "multiline.h"
#include "osal.h"
#include "qmcommand.h"
#include "ui_kit.h"

namespace {

enum { kKeyEscape = 27, kInfoSize = 4096 };

// Documents the dialog last saw waiting; kept by its callback (UI thread).
std::atomic<uint16_t> dialogWaiting{0};

// The type is checked before the cast. Without a form or a matching "info" widget the result is
// null, and Append then drops the line while the exchange goes on.
gxMultiLine* InfoView(gxForm* form) {
    gxViewObject* o = form ? form->GetByName("info") : nullptr;
    return o && o->GetType() == GX_TYPE_MULTILINE ? static_cast<gxMultiLine*>(o) : nullptr;
}

void Append(gxForm* form, const char* text) {
    gxMultiLine* view = InfoView(form);
    if (view) Ofd_AppendInfoLine(view, text);
}

void AppendError(gxForm* form, const char* text) {
    Append(form, text);
    OsBeep(4, 200);
}

} // namespace

// ---------------------------------------------------------------- exchange dialog

// Lines counted in the view's own font, as drawn: an 8-pixel count would keep
// twice what a 16-pixel font shows, and the last line would fall off the view.
void Ofd_AppendInfoLine(gxMultiLine* view, const char* text) { Ui_LogAppend(view, text, 0); }

// One poll of the manual exchange: 0 while the thread is busy, 2 after the next document was
// started, 1 when none is left, -1 on Escape or an error that ends the dialog. With two documents
// waiting, successive finished polls log the start of 2, the start of 1, then the end.
int Ofd_DialogCallback(gxEvent* event, intptr_t formWord) {
    gxForm* form = reinterpret_cast<gxForm*>(formWord);
    if (event && (event->key == kKeyEscape || event->vkey == kKeyEscape)) return -1;
    char line[512];
    int f = Ofd_ManualFinish(nullptr);
    if (f == 0) return 0;
    // The first idle poll comes before any document was sent; dialogWaiting is still 0 then, so no
    // completion is logged.
    if (f == 1) {
        if (dialogWaiting.load() != 0) Append(form, "ОТПРАВКА ДОКУМЕНТА ЗАВЕРШЕНА");
    } else {
        // A failed exchange is only logged. The dialog goes on to ask for the waiting count and
        // starts an exchange again if documents remain.
        Str_Format(line, sizeof line, "ОШИБКА: %s", Ofd_GetLastError());
        AppendError(form, line);
    }
    int result = 2;
    const char* server = Ofd_GetServerMessage();
    if (server && *server) {
        Str_Format(line, sizeof line, "ОФД MSG:%s", server);
        Append(form, line);
    }
    QMCommand c;
    if (c.CmdGetWaitDocs() <= 0) {
        AppendError(form, "ОШИБКА: GetWaitDocs fail");
        return -1;
    }
    // A negative result is reported as an exchange failure with its own code; a positive one means
    // the controller answered with an error, so its main and sub codes are shown.
    int r = Kfn_Execute(nullptr, c, KFN_TIMEOUT_STATUS);
    if (r < 0) {
        Str_Format(line, sizeof line, "ОШИБКА: GetWaitDocs IO код %i", r);
        AppendError(form, line);
        return -1;
    }
    if (r > 0) {
        char text[256];
        FR_ErrorFmtText(text, "ОШИБКА: GetWaitDocs\n%02X:%02X %s", c.GetMainError(), c.GetSubError());
        AppendError(form, text);
        return -1;
    }
    uint16_t waiting = c.GetFieldHexW(5);
    // Stored before the next start, so the poll that finds this exchange finished knows a document
    // was under way.
    dialogWaiting.store(waiting);
    if (waiting == 0) {
        Append(form, "ВСЕ ДОКУМЕНТЫ ОТПРАВЛЕНЫ");
        return 1;
    }
    int length = Ofd_ManualStart(nullptr);
    if (length < 0) {
        Str_Format(line, sizeof line, "ОШИБКА: %s", Ofd_GetLastError());
        AppendError(form, line);
        return -1;
    }
    Str_Format(line, sizeof line, "НАЧАТА ОТПРАВКА ДОКУМЕНТА %u [%u]", (unsigned)waiting, (unsigned)length);
    Append(form, line);
    return result;
}

int Ofd_ExchangeDialog(gxUI* ui, int waiting, mxml_node_t* node) {
    if (waiting <= 0 || !ui) return -1;
    // The thread runs from here on, so each later return has to stop it, the failed form load
    // included.
    if (Ofd_StartThread(ui, 0, node) != 0) return -1;
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_ofd.xml");
    if (!form) {
        Ofd_StopThread(ui);
        return -1;
    }
    ui->Add(form);
    // Clears the count left by an earlier dialog, which would make the first poll report a
    // document as sent.
    dialogWaiting.store(0);
    int state = Ui_RunModal(ui, form, Ofd_DialogCallback);
    // Refreshes the cached count from the controller before the status line is updated; the
    // returned value is not needed here.
    Kfn_GetWaitDocs();
    Ofd_UpdateStatusLine(ui);
    gxMultiLine* view = InfoView(form);
    char text[kInfoSize];
    // The log is copied while the form still exists, since the view holding it goes away with the
    // form. The copy is bounded by kInfoSize.
    Str_Copy(text, view && view->GetValue() ? view->GetValue() : "", sizeof text);
    // The box is smaller than the dialog's log: it shows the newest lines whole.
    if (state < 0) {
        const unsigned short flags = MB_OK | MB_ALARM | MB_FONT0;
        Kfn_MessageBox(ui, "ОБМЕН ПРЕРВАН", Ui_LogForMessageBox(ui, "ОБМЕН ПРЕРВАН", text, flags).c_str(), flags);
    } else {
        const unsigned short flags = MB_OK | MB_FONT0;
        Kfn_MessageBoxTimed(ui, "ОБМЕН ЗАВЕРШЕН", Ui_LogForMessageBox(ui, "ОБМЕН ЗАВЕРШЕН", text, flags).c_str(), flags,
                            3000);
    }
    ui->Del(form);
    Ofd_StopThread(ui);
    return state;
}

void Ofd_UpdateStatusLine(gxUI* ui) { Status_ShowWaitCount(ui); }

// ---------------------------------------------------------------- parameters dialog

int Ofd_ParamsDialog(gxUI* ui, int restore, mxml_node_t* node) {
    (void)restore; // the only caller restores after an update
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_ofd_param.xml");
    if (!form) return -1;
    ui->Add(form);
    form->Reset();
    int present;
    {
        // The block keeps the read result alive while the form is filled from a pointer into it. A
        // failed read passes null instead, and the dialog still opens.
        FnServerRead read = Fn_ReadServerParams(ui, KFN_TIMEOUT_FNCMD, FnServer::Ofd);
        present = ServerForm_Fill(form, read.Ok() ? &read.params : nullptr, node);
    }
    // Stays -1 when the form is not confirmed or the command cannot be built; otherwise it becomes
    // the result of Kfn_Execute, with 0 for success.
    int result = -1;
    ServerFormValues v;
    if (ServerForm_Run(ui, form, present, "НЕ ВВЕДЕН АДРЕС ХОСТА ОФД!", "НЕ ВВЕДЕН ПОРТ ХОСТА ОФД!", &v)) {
        QMCommand c;
        if (c.CmdOFDSetParam(v.addr, v.port, v.period, v.recv, v.send) <= 0) {
            Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания команды.", MB_OK | MB_ALARM);
        } else {
            result = Kfn_Execute(ui, c, KFN_TIMEOUT_FNCMD);
            // The thread reads the new values at its next start.
            if (result == 0) Ofd_ResetParams();
        }
    }
    ui->Del(form);
    return result;
}

// ---------------------------------------------------------------- FN messages

unsigned FnMsg_Length(const FnMsg* msg) { return msg ? (msg->header.b[24] | (unsigned)msg->header.b[25] << 8) : 0; }

// Builds a message from a controller answer: bytes 0-7 depend on the command, 8-23 hold the FN
// number, 24-25 the body length. The caller owns the result and releases it with FnMsg_Free. Null
// means an unknown command, an empty body or no memory.
FnMsg* FnMsg_FromCommand(QMCommand& cmd) {
    FnMsg* m = (FnMsg*)calloc(1, sizeof(FnMsg));
    if (!m) return nullptr;
    const char* fn = Kfn_GetFnNumber();
    // A number of 16 characters fills its place with no terminator; a shorter one is followed by
    // zeros.
    size_t n = strnlen(fn, 16);
    memset(m->header.b + 8, 0, 16);
    memcpy(m->header.b + 8, fn, n);
    m->header.b[26] = 0x14;
    static const uint8_t notif[8] = {0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA2, 0x00, 0x01};
    static const uint8_t keys[8] = {0xDD, 0x80, 0xCA, 0xA1, 0x82, 0xA1, 0x00, 0x01};
    static const uint8_t ofd[7] = {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2, 0x01};
    unsigned length = 0;
    bool fill = false;
    switch (cmd.GetCmdCode()) {
    case 0x24:
        memcpy(m->header.b, notif, 8);
        // The field holds two characters for each body byte, so a length of 400 gives 200 bytes.
        length = cmd.GetFieldLen(5) / 2;
        fill = true;
        break;
    case 0x9E:
        memcpy(m->header.b, keys, 8);
        length = cmd.GetFieldLen(5) / 2;
        fill = true;
        break;
    case 0x28:
        memcpy(m->header.b, notif, 8);
        // Here the answer gives only the length. The body is allocated zeroed and its bytes are
        // not copied in this function.
        length = cmd.GetFieldHexW(5);
        break;
    case 0x5A: {
        memcpy(m->header.b, ofd, 7);
        unsigned ffd = Kfn_GetFfdVersion();
        // The eighth byte follows the registration's format: 2 gives 0x05, 3 gives 0x10, and
        // anything else, including an unread 0, gives 0x20.
        m->header.b[7] = ffd == 2 ? 0x05 : ffd == 3 ? 0x10 : 0x20;
        length = cmd.GetFieldHexW(5);
        break;
    }
    default: free(m); return nullptr;
    }
    // Without the limit a length of 70000 would be written as 4464 and disagree with the allocated
    // body.
    if (length > 0xFFFF) length = 0xFFFF; // the header's 16-bit length
    if (length) m->body = (uint8_t*)calloc(1, length);
    if (!m->body || length == 0) {
        FnMsg_Free(m);
        return nullptr;
    }
    if (fill) cmd.GetFieldBin(5, m->body, length);
    // Low byte first, as FnMsg_Length reads it: 4660 is 0x1234, stored as 0x34, 0x12.
    m->header.b[24] = (uint8_t)(length & 0xFF);
    m->header.b[25] = (uint8_t)(length >> 8);
    return m;
}

void FnMsg_Free(FnMsg* msg) {
    if (!msg) return;
    free(msg->body);
    free(msg);
}

// Unsigned subtraction stays right when the tick counter wraps. With start 1000 and timeout 5000,
// tick 3000 leaves 3000, tick 6000 still gives 1, and tick 6001 gives 0.
uint32_t FnMsg_TimeLeft(const FnMsgLink* link) {
    uint32_t passed = OsGetTickCount() - link->start;
    if (passed > link->timeoutMs) return 0;
    if (passed == link->timeoutMs) return 1;
    return link->timeoutMs - passed;
}

// Returns 0 when connected, otherwise -1 or a positive errno value. The caller sets link->start
// first, because the wait for the connection is measured from it.
int FnMsg_Connect(FnMsgLink* link) {
    if (!link) return -1;
    if (link->port == 0 || link->timeoutMs == 0 || !link->host[0]) {
        link->start = 0;
        return -1;
    }
    link->sock = Conn_SockCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (link->sock < 0) {
        link->sock = -1;
        return -1;
    }
    // The address is kept in the link, so repeated attempts do not resolve the host again.
    if (link->addr == 0) {
        // getaddrinfo: the marking and application threads resolve at the same time.
        struct addrinfo hints, *res = nullptr;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(link->host, nullptr, &hints, &res) == 0 && res) {
            // The cast holds because the hints ask for IPv4 only. The address is already in
            // network order, unlike the port, which needs htons.
            link->addr = ((struct sockaddr_in*)res->ai_addr)->sin_addr.s_addr;
            freeaddrinfo(res);
        }
    }
    int result = -1;
    if (link->addr != 0) {
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(link->port);
        sa.sin_addr.s_addr = link->addr;
        if (connect(link->sock, (struct sockaddr*)&sa, sizeof sa) == 0) {
            result = 0;
        } else if (errno == EINPROGRESS || errno == EAGAIN) {
            // A wait that ran out is no connection: only a writable socket whose
            // SO_ERROR is 0 is connected.
            uint32_t left = FnMsg_TimeLeft(link);
            struct pollfd p = {link->sock, POLLOUT, 0};
            // With no time left the poll is skipped and counts as a timeout.
            int w = left ? poll(&p, 1, (int)left) : 0;
            if (w <= 0) {
                result = ETIME;
            } else {
                int so = 0;
                socklen_t len = sizeof so;
                // A refused connection also makes the socket writable; SO_ERROR then carries the
                // reason, which becomes the result.
                result = getsockopt(link->sock, SOL_SOCKET, SO_ERROR, &so, &len) == 0 ? so : errno;
            }
        } else {
            result = errno ? errno : -1;
        }
    }
    // Covers an unresolved host too, where the result is still -1. FnMsg_Exchange retries only
    // while the socket is negative.
    if (result != 0) Conn_SockClose(&link->sock);
    return result;
}

// Sends the message and replaces its header and body with the answer, returning the answer's body
// length or -1. After a failure the message may be partly replaced but still belongs to the
// caller, as does the socket, which is not closed here.
int FnMsg_Exchange(gxUI* ui, FnMsg* msg, FnMsgLink* link, const char* title) {
    if (!msg || !link) return -1;
    // One time budget covers the connection attempts and both receives.
    link->start = OsGetTickCount();
    if (ui) Kfn_MessageBox(ui, title, "Соединение с сервером...", MB_DRAW_ONLY);
    while (link->sock < 0 && FnMsg_TimeLeft(link) > 0) {
        if (FnMsg_Connect(link) == 0) break;
        // A missing port, host or timeout will not change by waiting, so the retries end at once.
        if (link->timeoutMs == 0 || link->port == 0 || !link->host[0]) break;
        OsSleep(100); // a refused connect fails at once
    }
    if (link->sock < 0) return -1;
    if (ui) Kfn_MessageBox(ui, title, "Обмен с сервером...", MB_DRAW_ONLY);
    unsigned length = FnMsg_Length(msg);
    if (Conn_SockWait(&link->sock, 1, 0, nullptr, 0) != CONN_SOCK_READY || link->sock < 0) return -1;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return instead of a
    // SIGPIPE that could end the process. A partial send is treated as a failure.
    ssize_t s = send(link->sock, msg->header.b, sizeof msg->header.b, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (s != (ssize_t)sizeof msg->header.b) return -1;
    s = send(link->sock, msg->body, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (s != (ssize_t)length) return -1;
    OfdHeader answer;
    // Received into a local header, so a short answer leaves the message's own header as it was.
    if (Conn_SockRecv(link->sock, FnMsg_TimeLeft(link), answer.b, (int)sizeof answer.b) != (int)sizeof answer.b)
        return -1;
    msg->header = answer;
    unsigned n = FnMsg_Length(msg);
    free(msg->body);
    // An empty answer still gets one byte, because calloc may return null for size 0 and that
    // would look like lack of memory. Such an answer returns 0.
    msg->body = (uint8_t*)calloc(1, n ? n : 1);
    if (!msg->body) return -1;
    if (n && Conn_SockRecv(link->sock, FnMsg_TimeLeft(link), msg->body, (int)n) != (int)n) return -1;
    if (ui) Kfn_MessageBox(ui, title, "Ответ получен", MB_DRAW_ONLY);
    return (int)n;
}
