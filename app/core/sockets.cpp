/*
 * Opens, waits on, reads and closes non-blocking TCP sockets, with a time bound on each wait.
 * Conn_SockWait covers a single readiness check, while Conn_SockRecv does its own polling until
 * its budget ends. Closing goes through a pointer so that the caller's descriptor becomes -1,
 * which Conn_SockRecv and Conn_SockClose take as nothing to do.
 */
#include "sockets.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "osal.h"
#include "text_helpers.h"

int Conn_SockCreate(int domain, int type, int protocol) {
    int fd = socket(domain, type | SOCK_NONBLOCK, protocol);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int Conn_SockWait(int* sock, int direction, int timeoutMs, char* error, int size) {
    if (!sock) return CONN_SOCK_POLL_FAILED;
    struct pollfd p;
    p.fd = *sock;
    p.events = direction == 0 ? POLLIN : POLLOUT;
    p.revents = 0;
    int r = poll(&p, 1, timeoutMs);
    if (r < 0) {
        int saved = errno;
        if (error && size > 0) Str_Format(error, (size_t)size, "СБОЙ poll\nerror code %i", saved);
        errno = saved;
        return CONN_SOCK_POLL_FAILED;
    }
    if (r == 0) {
        // With a zero timeout "no event yet" is also reported as ready, so that result alone does
        // not mean data is waiting.
        if (timeoutMs == 0) return CONN_SOCK_READY;
        if (error && size > 0) Str_Copy(error, "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА", (size_t)size);
        return CONN_SOCK_TIMEOUT;
    }
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        Conn_SockClose(sock);
        if (error && size > 0) Str_Copy(error, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", (size_t)size);
        return CONN_SOCK_BROKEN;
    }
    return CONN_SOCK_READY;
}

int Conn_SockRecv(int fd, unsigned budgetMs, void* buffer, int n) {
    if (fd == -1) return 0;
    if (!buffer || n <= 0) return 0;
    const uint32_t start = OsGetTickCount();
    int got = 0;
    for (;;) {
        ssize_t r = recv(fd, (char*)buffer + got, (size_t)(n - got), MSG_DONTWAIT);
        if (r == 0) break; // the peer closed
        if (r > 0) {
            got += (int)r;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            OsSleep(10);
        } else {
            if (got == 0) got = -1;
            break;
        }
        // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 it
        // gives 32. Being tested after the read, even a zero budget gets one attempt.
        if ((uint32_t)(OsGetTickCount() - start) > budgetMs || got >= n) break;
    }
    return got;
}

void Conn_SockClose(int* sock) {
    if (!sock || *sock == -1) return;
    shutdown(*sock, SHUT_RDWR);
    close(*sock);
    *sock = -1;
}
