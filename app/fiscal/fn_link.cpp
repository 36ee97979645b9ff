// The TCP carrier shared by the OFD and OISM exchange threads.
#include "fn_link.h"

#include "hosts.h"
#include "sockets.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "osal.h"
#include "qmcommand.h"

namespace {

// Unsigned subtraction keeps the result right when the 32-bit counter wraps: from 0xFFFFFFF0 to
// 0x10 gives 32.
uint32_t Since(uint32_t tick) { return OsGetTickCount() - tick; }

// Times of the controller: above 999 milliseconds, else seconds.
uint32_t ControllerMs(unsigned v) { return v > 999 ? v : v * 1000u; }

} // namespace

// ---------------------------------------------------------------- parameters

bool FnLink_ParamsComplete(const FnLinkParams* p) {
    // A zero in any field makes the set incomplete, even a zero send time-out, which FnLink_Send
    // itself would take as no limit.
    return p->host[0] && p->port && p->period && p->sendTimeout && p->recvTimeout;
}

void FnLink_TakeParams(const FnServerParams& read, FnLinkParams* p) {
    // A missing host field leaves the host held.
    if (read.hasHost) Str_Copy(p->host, read.host, sizeof p->host);
    // Unlike the host, the numbers are taken even when they are zero, so FnLink_ParamsComplete has
    // to be asked after this and not before.
    p->port = read.port;
    // A period of 60 becomes 60000 ms, while 1500 is already milliseconds and stays. The step lies
    // between 999, which gives 999000, and 1000, which gives 1000.
    p->period = ControllerMs(read.period);
    p->recvTimeout = ControllerMs(read.recvTime);
    p->sendTimeout = ControllerMs(read.sendTime);
}

void FnLink_ApplyNode(mxml_node_t* node, FnLinkParams* p) {
    // Without a settings node the controller's values stand.
    if (!node) return;
    const char* v;
    // The settings hold plain seconds whatever their size, so ControllerMs must not be used here:
    // 1500 means 1500000 ms.
    if ((v = mxmlElementGetAttr(node, "period"))) p->period = Xml_ParseNumber(v) * 1000u;
    if ((v = mxmlElementGetAttr(node, "sendtime"))) p->sendTimeout = Xml_ParseNumber(v) * 1000u;
    if ((v = mxmlElementGetAttr(node, "recvtime"))) p->recvTimeout = Xml_ParseNumber(v) * 1000u;
    if ((v = mxmlElementGetAttr(node, "port")) && *v) p->port = (uint16_t)Xml_ParseNumber(v);
    // Read into a local buffer first, so that a missing or empty attribute cannot wipe the host
    // already held.
    char host[256] = "";
    if (Xml_GetAttrCp1251(node, "host", host, sizeof host) >= 0 && host[0]) Str_Copy(p->host, host, sizeof p->host);
}

// ---------------------------------------------------------------- thread

int FnLink_StartThread(FnLinkThread* t, void* (*main)(void*), void* arg) {
    // The flag and the semaphore must be ready before pthread_create, since the new thread may
    // call FnLink_Running at once. A thread already running has to be stopped first, because the
    // semaphore is initialised anew here.
    t->stopFlag.store(0);
    sem_init(&t->stop, 0, 0);
    if (pthread_create(&t->thread, nullptr, main, arg) != 0) {
        // FnLink_StopThread returns early when running is false, so the semaphore has to be
        // released here.
        sem_destroy(&t->stop);
        t->running = false;
        t->stopFlag.store(0);
        return -1;
    }
    t->running = true;
    return 0;
}

void FnLink_StopThread(FnLinkThread* t) {
    if (!t->running) return;
    // The order matters: post, join, then destroy. Destroying the semaphore before the join would
    // take it away from a thread that may still be testing it. The exchange thread must not call
    // this itself, as it would be joining itself.
    sem_post(&t->stop);
    pthread_join(t->thread, nullptr);
    sem_destroy(&t->stop);
    t->running = false;
    t->stopFlag.store(0);
}

// The stop check of every loop and wait: once the semaphore was taken the thread
// keeps seeing the stop.
int FnLink_Running(FnLinkThread* t) {
    if (t->stopFlag.load() == 0) {
        // Only EAGAIN means that no stop was asked; any other failure of the semaphore is taken as
        // a stop.
        if (sem_trywait(&t->stop) != 0 && errno == EAGAIN) return 1;
    }
    t->stopFlag.store(1);
    return 0;
}

// ---------------------------------------------------------------- texts

void FnLink_SetError(const FnLink* l, const char* text) {
    std::lock_guard<std::mutex> g(*l->textLock);
    Str_Copy(l->errorText, text, l->errorSize);
}

void FnLink_ErrorFormat(const FnLink* l, const char* format, ...) {
    // The text is formatted before FnLink_SetError takes the lock, which keeps the lock short.
    // Texts above 255 bytes are cut.
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    FnLink_SetError(l, text);
}

// ---------------------------------------------------------------- TCP

void FnLink_Close(int* sock) {
    // The socket is left at -1, so a second call does nothing and clean-up paths may overlap.
    if (*sock >= 0) Conn_SockClose(sock);
    *sock = -1;
}

int FnLink_Connect(const FnLink* l, const char* host, unsigned short port, uint32_t limitMs) {
    struct in_addr addr;
    // A dotted address is used as it is; the name lookup runs only when it does not parse.
    if (inet_aton(host, &addr) == 0) {
        struct hostent* he = Conn_GetHostByName(host);
        // The copy below moves exactly four bytes into an in_addr, so anything but an IPv4 answer
        // is refused.
        if (!he || he->h_addrtype != AF_INET || he->h_length != 4 || !he->h_addr_list || !he->h_addr_list[0]) {
            FnLink_ErrorFormat(l, "СБОЙ ПОЛУЧЕНИЯ АДР. ХОСТА '%s'", host);
            return -1;
        }
        memcpy(&addr, he->h_addr_list[0], 4);
    }
    // Stored before the connect, so the address is known even when the connection then fails.
    if (l->resolved) l->resolved->store(addr.s_addr);
    int fd = Conn_SockCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        FnLink_ErrorFormat(l, "СОЗДАНИЯ СОКЕТА %i (socket)", errno);
        return -1;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    // Taken once for all attempts: a retry after an unreachable host does not start the limit
    // again.
    const uint32_t start = OsGetTickCount();
    int status = 0, unreachable = 0;
    bool started = false;
    char waitText[256] = "";
    do {
        if (!FnLink_Running(l->thread)) {
            Conn_SockClose(&fd);
            FnLink_SetError(l, "ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (connect)");
            return -1;
        }
        if (fd < 0) { // the wait found the socket broken and closed it
            FnLink_SetError(l, waitText);
            return -1;
        }
        // The connect call is made once per attempt; later passes only wait for its outcome.
        // Clearing started is what makes the next pass call it again.
        if (!started) {
            status = connect(fd, (struct sockaddr*)&sa, sizeof sa) == 0 ? 0 : errno;
            started = true;
        } else {
            // A failed connect also wakes the wait (POLLERR): its reason is in
            // SO_ERROR (ECONNREFUSED, EHOSTUNREACH ...), so the socket is kept
            // open for that read instead of being dropped as a broken link. A wait
            // that ran out leaves the connect in progress.
            struct pollfd p = {fd, POLLOUT, 0};
            int w = poll(&p, 1, l->connectPollMs);
            // An interrupted wait is treated like one that ran out: the connect goes on and the
            // stop request is checked again.
            if (w < 0 && errno != EINTR) {
                status = errno;
            } else if (w <= 0) {
                status = EINPROGRESS;
            } else if (p.revents & POLLNVAL) {
                Conn_SockClose(&fd);
                Str_Copy(waitText, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", sizeof waitText);
                status = EINPROGRESS; // the next pass fails with the text
            } else {
                int so = 0;
                socklen_t len = sizeof so;
                // SO_ERROR of 0 means the connection stands, and status 0 leaves the loop with the
                // socket open.
                status = getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) == 0 ? so : errno;
            }
        }
        // The third unreachable answer ends the loop; the first two each pause 500 ms and connect
        // again. The continue jumps to the loop's condition, which EHOSTUNREACH keeps true, and so
        // skips the time limit check below.
        if (status == EHOSTUNREACH) {
            if (++unreachable >= 3) break;
            started = false;
            OsSleep(500);
            continue;
        }
        // ETIME is not among the statuses that keep the loop going, so it ends the wait. It also
        // replaces a real error that arrives after the limit.
        if (status != 0 && Since(start) > limitMs) status = ETIME;
    } while (status == EINPROGRESS || status == EHOSTUNREACH);
    if (status == 0) return fd;
    Conn_SockClose(&fd);
    FnLink_ErrorFormat(l, "СОЕДИНЕНИЯ С СЕРВЕРОМ %i (connect)", status);
    return -1;
}

int FnLink_Send(const FnLink* l, int* sock, const uint8_t* data, uint32_t length, uint32_t limitMs) {
    uint32_t sent = 0;
    // The limit runs from the last bytes the peer took, not from the start, so a slow but moving
    // transfer is not cut off.
    uint32_t progress = OsGetTickCount();
    while (sent < length) {
        if (*sock < 0 || Conn_SockWait(sock, 1, 0, nullptr, 0) != CONN_SOCK_READY) {
            FnLink_SetError(l, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ ПОТЕРЯНО");
            return -1;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that could end the process. MSG_DONTWAIT returns at once when the buffer is full, so the
        // stop and the limit below get their turn.
        ssize_t r = send(*sock, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            sent += (uint32_t)r;
            progress = OsGetTickCount();
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The stop is checked only when the peer takes no data; a transfer that keeps moving
            // runs to its end.
            if (!FnLink_Running(l->thread)) {
                FnLink_SetError(l, "ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (send)");
                return -1;
            }
            if (limitMs != 0 && Since(progress) > limitMs) {
                FnLink_SetError(l, "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА");
                return -1;
            }
            // A peer gone meanwhile closes the socket here; the next pass reports it.
            Conn_SockWait(sock, 1, 100, nullptr, 0);
            continue;
        }
        FnLink_ErrorFormat(l, "ОТПРАВКИ ДАННЫХ %i (send)", r < 0 ? errno : 0);
        return -1;
    }
    return (int)sent;
}

int FnLink_Recv(const FnLink* l, int* sock, uint8_t* buffer, uint32_t length, uint32_t limitMs) {
    // Leaves an empty string for a caller that looks at the buffer after a failure before the
    // first byte.
    if (length) buffer[0] = 0;
    uint32_t got = 0;
    uint32_t last = OsGetTickCount();
    while (got < length) {
        if (*sock < 0 || Conn_SockWait(sock, 1, 0, nullptr, 0) != CONN_SOCK_READY) {
            FnLink_SetError(l, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ ПОТЕРЯНО");
            return -1;
        }
        if (!FnLink_Running(l->thread)) {
            FnLink_SetError(l, "ПРЕРВАНО ПОЛЬЗОВАТЕЛЕМ (recv)");
            return -1;
        }
        // Reads byte by byte and never past length, so later data stays in the socket. The limit
        // therefore applies to the gap between bytes: with 3000 ms, ten bytes arriving 2 seconds
        // apart all get through.
        ssize_t r = recv(*sock, buffer + got, 1, MSG_DONTWAIT);
        if (r == 1) {
            got++;
            last = OsGetTickCount();
            continue;
        }
        // The peer closed before all bytes came. The bytes received so far stay in the buffer, but
        // their number is not told, and the socket is left for the caller to close.
        if (r == 0) {
            FnLink_SetError(l, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A limit of 0 is not endless here as it is in FnLink_Send: it fails as soon as the
            // clock has moved on.
            if (Since(last) > limitMs) {
                FnLink_SetError(l, "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА");
                return -1;
            }
            struct pollfd p = {*sock, POLLIN, 0};
            // Waits at most 100 ms at a time, so a stop request is noticed soon even when the peer
            // is silent.
            poll(&p, 1, 100);
            continue;
        }
        FnLink_ErrorFormat(l, "ПОЛУЧЕНИЯ ОТВЕТА %i (recv)", errno);
        return -1;
    }
    // A length of 0 also ends here, without touching the socket.
    return 1;
}
