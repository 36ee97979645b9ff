// The OFD exchange thread: FN -> header + message -> OFD -> answer -> FN.
//
// The fiscal lock is taken for one controller command at a time and never while
// the network is in use, so a receipt in the application thread waits at most one
// command. In manual mode the dialog (UI thread) moves the state 0 -> 1 and 4 -> 0,
// the thread 1 -> 4 only; the state word is atomic so each hand-over also
// publishes the message buffer and the texts written before it.
#include "ofd.h"

#include "connections.h"
#include "dialogs.h"
#include "hosts.h"
#include "kfn.h"
#include "marking.h"
#include "shared_services.h"
#include "shift_settings.h"
#include "sockets.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <mutex>

#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"

namespace {

struct OfdExchange {
    char host[256];
    uint16_t port;
    uint32_t period;
    uint32_t sendTimeout;
    uint32_t recvTimeout;
    pthread_t thread;
    bool threadRunning;
    sem_t stop;
    std::atomic<uint8_t> stopFlag;
    std::atomic<int> state;
    int sock = -1;
    OfdHeader header;
    uint8_t message[OFD_MESSAGE_SIZE];
    uint32_t length;
    std::atomic<int> error;
    char errorText[256];
    std::atomic<uint32_t> lastRead;
    char manualError[256];
    char serverMessage[384];
};

OfdExchange ofd = {};
// The texts are read by the UI thread while the OFD thread may write them.
std::mutex textLock;

void SetErrorText(const char* text) {
    std::lock_guard<std::mutex> g(textLock);
    Str_Copy(ofd.errorText, text, sizeof ofd.errorText);
}

void ErrorFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ErrorFormat(const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    SetErrorText(text);
}

uint32_t Since(uint32_t tick) { return OsGetTickCount() - tick; }

// The stop check of every loop and wait: once the semaphore was taken the thread
// keeps seeing the stop.
bool IsRunning() {
    if (ofd.stopFlag.load() == 0) {
        if (sem_trywait(&ofd.stop) != 0 && errno == EAGAIN) return true;
    }
    ofd.stopFlag.store(1);
    return false;
}

void CloseSocket() {
    if (ofd.sock >= 0) Conn_SockClose(&ofd.sock);
    ofd.sock = -1;
}

// Waits for the descriptor (POLLOUT or POLLIN) up to ms: 1 ready, 0 nothing yet,
// -1 failed or the peer went away.
int WaitFd(int fd, short events, int ms) {
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    return 1;
}

int Connect(const char* host, uint16_t port, uint32_t limit) {
    struct in_addr addr;
    if (inet_aton(host, &addr) == 0) {
        struct hostent* he = Conn_GetHostByName(host);
        if (!he || he->h_addrtype != AF_INET || he->h_length != 4 || !he->h_addr_list || !he->h_addr_list[0]) {
            ErrorFormat("СБОЙ ПОЛУЧЕНИЯ АДР. ХОСТА '%s'", host);
            return -1;
        }
        memcpy(&addr, he->h_addr_list[0], 4);
    }
    int fd = Conn_SockCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        ErrorFormat("СОЗДАНИЯ СОКЕТА %i (socket)", errno);
        return -1;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    const uint32_t start = OsGetTickCount();
    int status = 0, unreachable = 0;
    bool call = true;
    do {
        if (!IsRunning()) {
            Conn_SockClose(&fd);
            SetErrorText("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (connect)");
            return -1;
        }
        if (call) {
            status = connect(fd, (struct sockaddr*)&sa, sizeof sa) == 0 ? 0 : errno;
            call = false;
        } else {
            // A wait that ran out leaves the connect in progress: only SO_ERROR of a
            // socket that became writable tells success.
            int w = WaitFd(fd, POLLOUT, 500);
            if (w < 0) {
                status = errno ? errno : EIO;
            } else if (w == 0) {
                status = EINPROGRESS;
            } else {
                int so = 0;
                socklen_t len = sizeof so;
                status = getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) == 0 ? so : errno;
            }
        }
        if (status == EHOSTUNREACH) {
            if (++unreachable >= 3) break;
            OsSleep(500);
            call = true;
            continue;
        }
        if (status != 0 && Since(start) > limit) status = ETIME;
    } while (status == EINPROGRESS || status == EHOSTUNREACH);
    if (status == 0) return fd;
    Conn_SockClose(&fd);
    ErrorFormat("СОЕДИНЕНИЯ С СЕРВЕРОМ %i (connect)", status);
    return -1;
}

int Send(int* sock, const uint8_t* data, uint32_t length, uint32_t limit) {
    uint32_t sent = 0;
    uint32_t pause = OsGetTickCount();
    while (sent < length) {
        if (Conn_SockWait(sock, 1, 0, nullptr, 0) != CONN_SOCK_READY) {
            SetErrorText("СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ ПОТЕРЯНО");
            return -1;
        }
        ssize_t r = send(*sock, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += (uint32_t)r;
            pause = OsGetTickCount();
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!IsRunning()) {
                SetErrorText("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (send)");
                return -1;
            }
            if (Since(pause) > limit) {
                SetErrorText("ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА");
                return -1;
            }
            WaitFd(*sock, POLLOUT, 100);
            continue;
        }
        ErrorFormat("ОТПРАВКИ ДАННЫХ %i (send)", r < 0 ? errno : 0);
        return -1;
    }
    return (int)sent;
}

// 1 when all bytes came, 0 when the peer closed, -1 on any other failure.
int Recv(int* sock, uint8_t* buffer, uint32_t length, uint32_t limit) {
    if (length) buffer[0] = 0;
    uint32_t got = 0;
    uint32_t last = OsGetTickCount();
    while (got < length) {
        if (*sock < 0 || Conn_SockWait(sock, 1, 0, nullptr, 0) != CONN_SOCK_READY) {
            SetErrorText("СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ ПОТЕРЯНО");
            return -1;
        }
        if (!IsRunning()) {
            SetErrorText("ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (recv)");
            return -1;
        }
        ssize_t r = recv(*sock, buffer + got, 1, MSG_DONTWAIT);
        if (r == 1) {
            got++;
            last = OsGetTickCount();
            continue;
        }
        if (r == 0) {
            SetErrorText("СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Since(last) > limit) {
                SetErrorText("ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА");
                return -1;
            }
            WaitFd(*sock, POLLIN, 100);
            continue;
        }
        ErrorFormat("ПОЛУЧЕНИЯ ОТВЕТА %i (recv)", errno);
        return -1;
    }
    return 1;
}

void* ThreadMain(void* arg) {
    const bool automatic = arg != nullptr;
    ofd.lastRead.store(0);
    ofd.error.store(0);
    SetErrorText("");
    while (IsRunning()) {
        switch (ofd.state.load()) {
        case OFD_IDLE:
            if (automatic) {
                uint32_t last = ofd.lastRead.load();
                if (last != 0 && Since(last) < ofd.period) {
                    OsSleep(200);
                    break;
                }
                ofd.error.store(0);
                SetErrorText("");
                char text[256] = "";
                uint32_t length = 0;
                int r = Kfn_OfdReadMessage(nullptr, text, ofd.message, sizeof ofd.message, &length);
                uint32_t now = OsGetTickCount();
                ofd.lastRead.store(now ? now : 1);
                if (r < 0) {
                    SetErrorText(text);
                    ofd.error.store(r);
                } else if (r > 0) {
                    ofd.length = length;
                    Ofd_BuildHeader(&ofd.header, ofd.message, length);
                    ofd.state.store(OFD_CONNECT);
                }
            } else {
                CloseSocket();
                OsSleep(200);
            }
            break;
        case OFD_CONNECT:
            CloseSocket();
            ofd.sock = Connect(ofd.host, ofd.port, ofd.sendTimeout);
            if (ofd.sock < 0) {
                ofd.sock = -1;
                ofd.error.store(-1);
                ofd.state.store(OFD_ANSWER);
            } else {
                ofd.state.store(OFD_SEND);
            }
            break;
        case OFD_SEND:
            if (Send(&ofd.sock, ofd.header.b, sizeof ofd.header.b, ofd.sendTimeout) < 0 ||
                Send(&ofd.sock, ofd.message, ofd.length, ofd.sendTimeout) < 0) {
                ofd.error.store(-1);
                ofd.state.store(OFD_ANSWER);
            } else {
                ofd.state.store(OFD_RECEIVE);
            }
            break;
        case OFD_RECEIVE: {
            memset(ofd.message, 0, sizeof ofd.message);
            ofd.length = 0;
            int ok = Recv(&ofd.sock, ofd.header.b, sizeof ofd.header.b, ofd.recvTimeout);
            if (ok == 1) {
                uint32_t n = ofd.header.b[24] | (uint32_t)ofd.header.b[25] << 8;
                ok = n ? Recv(&ofd.sock, ofd.message, n, ofd.recvTimeout) : 1;
                if (ok == 1) ofd.length = n;
            }
            if (ok != 1) ofd.error.store(-1);
            ofd.state.store(OFD_ANSWER);
            break;
        }
        case OFD_ANSWER:
            CloseSocket();
            if (automatic) {
                if (ofd.error.load() == 0 && ofd.length != 0) {
                    char text[256] = "";
                    char server[sizeof ofd.serverMessage] = "";
                    int r = Kfn_OfdWriteReply(nullptr, text, server, sizeof server, ofd.message, ofd.length);
                    {
                        std::lock_guard<std::mutex> g(textLock);
                        Str_Copy(ofd.serverMessage, server, sizeof ofd.serverMessage);
                        if (r != 0) Str_Copy(ofd.errorText, text, sizeof ofd.errorText);
                    }
                    ofd.error.store(r);
                    if (r == 0) ofd.lastRead.store(0);
                }
                ofd.state.store(OFD_IDLE);
            } else {
                OsSleep(200);
            }
            break;
        default: ofd.state.store(OFD_IDLE); break;
        }
    }
    CloseSocket();
    return nullptr;
}

// Times of the controller: above 999 milliseconds, else seconds.
uint32_t ControllerMs(unsigned v) { return v > 999 ? v : v * 1000u; }

bool ParamsComplete() {
    return ofd.host[0] && ofd.port && ofd.sendTimeout && ofd.recvTimeout && ofd.period;
}

void LoadParams(gxUI* ui, mxml_node_t* node) {
    QMCommand c;
    if (c.CmdOFDGetParam() <= 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "Ошибка создания команды OFDGetParam.", 9);
    } else if (Kfn_Execute(ui, c, KFN_TIMEOUT_FNCMD) == 0) {
        c.GetFieldString(9, ofd.host, sizeof ofd.host);
        ofd.port = c.GetFieldHexW(5);
        ofd.period = ControllerMs(c.GetFieldHexW(6));
        ofd.recvTimeout = ControllerMs(c.GetFieldHexW(7));
        ofd.sendTimeout = ControllerMs(c.GetFieldHexW(8));
    }
    if (!node) return;
    const char* v;
    if ((v = mxmlElementGetAttr(node, "period"))) ofd.period = Xml_ParseNumber(v) * 1000u;
    if ((v = mxmlElementGetAttr(node, "sendtime"))) ofd.sendTimeout = Xml_ParseNumber(v) * 1000u;
    if ((v = mxmlElementGetAttr(node, "recvtime"))) ofd.recvTimeout = Xml_ParseNumber(v) * 1000u;
    if ((v = mxmlElementGetAttr(node, "port")) && *v) ofd.port = (uint16_t)Xml_ParseNumber(v);
    char host[256] = "";
    if (Xml_GetAttrCp1251(node, "host", host, sizeof host) >= 0 && host[0]) Str_Copy(ofd.host, host, sizeof ofd.host);
}

// One controller command of the exchange, under the fiscal lock for its own
// duration; the status of an answered command is stored. 0, a client code, or
// the main error.
int Io(QMCommand& c) {
    Kfn_Lock();
    int r = QMInterface::IO(c, Kfn_GetTimeout(KFN_TIMEOUT_FNCMD));
    Kfn_Unlock();
    if (r != 0) return r;
    Kfn_SetStatus((unsigned char)c.GetHardStatus(), (unsigned short)c.GetDinamicStatus());
    return c.GetMainError() ? 0x10000 : 0;
}

// Runs a built command with the texts of its failures: 0, a client code, or -1.
int Step(gxUI* ui, QMCommand& c, int built, const char* name, char* errorText) {
    if (built <= 0) {
        Str_Format(errorText, 256, "%s cбой IO: %i", name, -1);
        return -1;
    }
    int r = Io(c);
    if (r == 0) return 0;
    if (r != 0x10000) {
        Kfn_ShowIoError(ui, c.GetCmdCode(), r);
        Str_Format(errorText, 256, "%s cбой IO: %i", name, r);
        return r;
    }
    Kfn_ShowCommandError(ui, c);
    Str_Format(errorText, 256, "%s ошибка [%02X]: %i(%i)", name, c.GetCmdCode() & 0xFF, c.GetMainError(),
               c.GetSubError());
    return -1;
}

void SetConnStatus(unsigned char v) {
    QMCommand c;
    if (c.CmdFNSetConnStatus(v) > 0) Io(c);
}

void CancelRead() {
    QMCommand c;
    if (c.CmdFNReadCancel() > 0) Io(c);
}

} // namespace

// ---------------------------------------------------------------- header

int Ofd_FindFfdTag(const uint8_t* m, uint32_t length) {
    if (!m || length < 36) return -1;
    uint32_t l = m[34] | (uint32_t)m[35] << 8;
    if (36 + l > length) return -1;
    // Offsets count from byte 32.
    uint32_t off = 4;
    while (off < l) {
        uint32_t at = 32 + off;
        if (at + 4 > length) break;
        uint32_t tag = m[at] | (uint32_t)m[at + 1] << 8;
        uint32_t len = m[at + 2] | (uint32_t)m[at + 3] << 8;
        if (off + len > l || at + 4 + len > length) break;
        if (tag == 1209 && len == 1) return m[at + 4];
        off += 4 + len;
    }
    return -1;
}

void Ofd_BuildHeader(OfdHeader* h, const uint8_t* message, uint32_t length) {
    memset(h->b, 0, sizeof h->b);
    int ffd = Ofd_FindFfdTag(message, length);
    if (ffd < 0) ffd = Kfn_GetFfdVersion();
    static const uint8_t sig[6] = {0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2};
    memcpy(h->b, sig, sizeof sig);
    h->b[6] = 0x01;
    h->b[7] = ffd == 2 ? 0x05 : ffd == 3 ? 0x10 : 0x20;
    memset(h->b + 8, ' ', 16);
    const char* fn = Kfn_GetFnNumber();
    size_t n = strnlen(fn, 16);
    memcpy(h->b + 8, fn, n);
    h->b[24] = (uint8_t)(length & 0xFF);
    h->b[25] = (uint8_t)(length >> 8 & 0xFF);
    h->b[26] = 0x14;
}

// ---------------------------------------------------------------- FN side

int Kfn_OfdReadMessage(gxUI* ui, char* errorText, uint8_t* buffer, uint32_t size, uint32_t* length) {
    char local[256];
    if (!errorText) errorText = local;
    errorText[0] = 0;
    if (length) *length = 0;
    if (ui) Kfn_MessageBox(ui, "ВНИМАНИЕ", "ПОДГОТОВКА ДАННЫХ ДЛЯ ОТПРАВКИ НА ОФД", 4);
    int result;
    unsigned readOpen = 0, flags = 0;
    {
        QMCommand c;
        int built = c.CmdFNGetCommStatus();
        result = Step(ui, c, built, "FNGetCommStatus", errorText);
        if (result == 0) {
            readOpen = c.GetFieldHexB(6);
            flags = c.GetFieldHexB(5);
            result = c.GetFieldHexW(7);
        }
    }
    if (result >= 0) {
        if (readOpen) CancelRead();
        if (flags & 5) SetConnStatus(0);
    }
    if (result <= 0) return result;
    uint32_t offset = 0, total = 0;
    {
        QMCommand c;
        result = Step(ui, c, c.CmdFNSetConnStatus(1), "SetOFDConnStatus", errorText);
    }
    if (result == 0) {
        QMCommand c;
        result = Step(ui, c, c.CmdFNReadOpen(), "FNReadStart", errorText);
        if (result == 0) {
            total = c.GetFieldHexW(5);
            if (total == 0) {
                Str_Copy(errorText, "FNReadStart вернула 0 размер.", 256);
                result = -1;
            }
        }
    }
    while (result == 0 && offset < total) {
        unsigned block = total - offset < 256 ? total - offset : 256;
        QMCommand c;
        result = Step(ui, c, c.CmdFNRead((unsigned short)offset, (unsigned short)block), "FNRead", errorText);
        if (result != 0) break;
        if (offset < size) c.GetFieldBin(5, buffer + offset, size - offset);
        offset += block;
    }
    if (result == 0) {
        QMCommand c;
        result = Step(ui, c, c.CmdFNReadClose(), "FNReadClose", errorText);
    }
    if (result == 0) {
        if (length) *length = offset < size ? offset : size;
        return (int)total;
    }
    if (result > 0) result = -1;
    CancelRead();
    SetConnStatus(0);
    return result;
}

int Kfn_OfdWriteReply(gxUI* ui, char* errorText, char* serverMessage, size_t serverSize, const uint8_t* answer,
                      uint32_t length) {
    char local[256];
    if (!errorText) errorText = local;
    errorText[0] = 0;
    if (length == 0) return -1;
    int result = 0;
    if (ui) Kfn_MessageBox(ui, "ВНИМАНИЕ", "ОБРАБОТКА ПРИНЯТЫХ ИЗ ОФД ДАННЫХ", 4);
    QMCommand c;
    int built = c.CmdFNSaveScript(answer, length);
    if (built <= 0) {
        Str_Format(errorText, 256, "FNReadScript сбой сборки (%i)", (int)length);
        if (ui) {
            char text[128];
            Str_Format(text, sizeof text, "Ошибка сборки команды FNReadScrip (%i)", (int)length);
            Kfn_MessageBox(ui, "ОШИБКА", text, 9);
        }
        result = -1;
    } else {
        int r = Io(c);
        if (r != 0 && r != 0x10000) {
            Kfn_ShowIoError(ui, c.GetCmdCode(), r);
            Str_Format(errorText, 256, "FNReadScript cбой IO: %i", r);
            result = r;
        } else {
            if (r == 0x10000) {
                Kfn_ShowCommandError(ui, c);
                Str_Format(errorText, 256, "FNReadScript ошибка [%02X]: %i(%i)", c.GetCmdCode() & 0xFF,
                           c.GetMainError(), c.GetSubError());
                result = -1;
            } else {
                unsigned code = c.GetFieldHexW(5);
                if (code != 0) {
                    Str_Format(errorText, 256, "Cервер ОФД вернул код ошибки %i", (int)code);
                    result = -1;
                }
            }
            if (serverMessage && serverSize) {
                serverMessage[0] = 0;
                c.GetFieldString(6, serverMessage, (uint32_t)serverSize);
            }
        }
    }
    SetConnStatus(0);
    Kfn_GetWaitDocs();
    return result;
}

// ---------------------------------------------------------------- thread control

void Ofd_SendPending(gxUI* ui) {
    ShiftSettings* s = Settings_GetShiftSettings();
    int mode = s ? s->ofdmode : 0;
    if (mode == 0) return;
    if (Conn_IsConnected()) Conn_Check(ui, false);
    if (mode == 1) {
        unsigned notifications = Kfn_GetNotifCount();
        unsigned docs = Kfn_GetWaitDocs();
        if (docs) {
            Ofd_ExchangeDialog(ui, (int)docs, Settings_GetOfd());
            Status_ShowWaitCount(ui);
        }
        if (notifications) {
            Oism_ExchangeDialog(ui, (int)notifications, Settings_GetOism());
            Status_ShowWaitCount(ui);
        }
    } else if (mode == 2) {
        Ofd_ResetTimer();
        Oism_ResetTimer();
    }
}

int Ofd_StartThread(gxUI* ui, int automatic, mxml_node_t* node) {
    if (ofd.threadRunning) return 0; // one thread at most
    ofd.state.store(OFD_IDLE);
    if (!ParamsComplete()) LoadParams(ui, node);
    if (!ParamsComplete()) {
        Kfn_MessageBox(ui, "ОШИБКА", "Соединение с ОФД не настроено.\nОшибка в параметрах.", 9);
        return -1;
    }
    ofd.stopFlag.store(0);
    sem_init(&ofd.stop, 0, 0);
    if (pthread_create(&ofd.thread, nullptr, ThreadMain, automatic ? (void*)1 : nullptr) != 0) {
        Kfn_MessageBox(ui, "ОШИБКА", "Сбой при активации соединения с ОФД.\nРекомендуется перезагрузить кассу.", 9);
        sem_destroy(&ofd.stop);
        ofd.threadRunning = false;
        ofd.stopFlag.store(0);
        return -1;
    }
    ofd.threadRunning = true;
    return 0;
}

void Ofd_StopThread(gxUI* ui) {
    if (!ofd.threadRunning) return;
    if (ui) Kfn_MessageBox(ui, "ПОДОЖДИТЕ", "ПОДОЖДИТЕ ЗАВЕРШЕНИЯ ПОТОКА ОБМЕНА С ОФД", 4);
    sem_post(&ofd.stop);
    pthread_join(ofd.thread, nullptr);
    sem_destroy(&ofd.stop);
    ofd.threadRunning = false;
    ofd.stopFlag.store(0);
    ofd.state.store(OFD_IDLE);
}

void Ofd_ResetTimer() { ofd.lastRead.store(0); }

void Ofd_ResetParams() {
    ofd.host[0] = 0;
    ofd.port = 0;
}

int Ofd_ManualStart(gxUI* ui) {
    if (ofd.state.load() != OFD_IDLE) return -1;
    ofd.error.store(0);
    char text[256] = "";
    uint32_t length = 0;
    int r = Kfn_OfdReadMessage(ui, text, ofd.message, sizeof ofd.message, &length);
    if (r <= 0) {
        std::lock_guard<std::mutex> g(textLock);
        Str_Copy(ofd.manualError, text, sizeof ofd.manualError);
        Str_Copy(ofd.errorText, ofd.manualError, sizeof ofd.errorText);
        return -1;
    }
    ofd.length = length;
    Ofd_BuildHeader(&ofd.header, ofd.message, length);
    {
        // The text of an earlier answer does not belong to this document.
        std::lock_guard<std::mutex> g(textLock);
        ofd.errorText[0] = 0;
        ofd.serverMessage[0] = 0;
    }
    ofd.state.store(OFD_CONNECT);
    return (int)length;
}

int Ofd_ManualFinish(gxUI* ui) {
    int s = ofd.state.load();
    if (s == OFD_IDLE) return 1;
    if (s != OFD_ANSWER) return 0;
    int result;
    int error = ofd.error.load();
    if (error != 0) {
        {
            std::lock_guard<std::mutex> g(textLock);
            Str_Copy(ofd.manualError, ofd.errorText, sizeof ofd.manualError);
        }
        if (ui) Kfn_MessageBox(ui, "ОШИБКА", ofd.manualError, 9);
        result = error < 0 ? error : -1;
    } else if (ofd.length == 0) {
        // An empty answer is never handed to the FN.
        result = 1;
    } else {
        char text[256] = "";
        char server[sizeof ofd.serverMessage] = "";
        int r = Kfn_OfdWriteReply(ui, text, server, sizeof server, ofd.message, ofd.length);
        std::lock_guard<std::mutex> g(textLock);
        Str_Copy(ofd.serverMessage, server, sizeof ofd.serverMessage);
        if (r != 0) {
            Str_Copy(ofd.manualError, text, sizeof ofd.manualError);
            Str_Copy(ofd.errorText, text, sizeof ofd.errorText);
        }
        result = r == 0 ? 1 : (r < 0 ? r : -1);
    }
    ofd.state.store(OFD_IDLE);
    return result;
}

const char* Ofd_GetLastError() { return ofd.manualError; }
const char* Ofd_GetServerMessage() { return ofd.serverMessage; }
const char* Ofd_GetHost() { return ofd.host; }
unsigned short Ofd_GetPort() { return ofd.port; }
uint32_t Ofd_GetPeriod() { return ofd.period; }
uint32_t Ofd_GetSendTimeout() { return ofd.sendTimeout; }
uint32_t Ofd_GetRecvTimeout() { return ofd.recvTimeout; }
uintptr_t Ofd_GetThread() { return ofd.threadRunning ? (uintptr_t)ofd.thread : 0; }
int Ofd_GetState() { return ofd.state.load(); }

void Ofd_CopyErrorText(char* out, size_t size) {
    std::lock_guard<std::mutex> g(textLock);
    Str_Copy(out, ofd.errorText, size);
}
