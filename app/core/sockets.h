// The raw TCP helpers of the socket clients (controller data operator exchange,
// marking services, the network clients' own connections).
#pragma once

// A socket created non-blocking with Nagle's algorithm off, for short
// request-answer exchanges; the descriptor or -1. Callers pass AF_INET,
// SOCK_STREAM and IPPROTO_TCP.
int Conn_SockCreate(int domain, int type, int protocol);

// Results of Conn_SockWait.
enum {
    CONN_SOCK_READY = 0,
    CONN_SOCK_POLL_FAILED = -1, // "СБОЙ poll\nerror code %i" (errno is kept)
    CONN_SOCK_TIMEOUT = -2,     // "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА"
    CONN_SOCK_BROKEN = -3,      // "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ"; the socket is closed
};

// One wait on the socket whose descriptor is *sock (the first field of the
// caller's connection record): direction 0 until readable, any other until
// writable, for up to timeoutMs (0: only look). The text of a failure goes to
// error (cut to size) when one is given. A broken socket is closed and *sock is -1.
int Conn_SockWait(int* sock, int direction, int timeoutMs, char* error, int size);

// Receives up to n bytes within budgetMs: stops early when the peer closes or n
// bytes came. The count received (0..n), or -1 when a read failed before any
// byte came. Descriptor -1 gives 0.
int Conn_SockRecv(int fd, unsigned budgetMs, void* buffer, int n);

// Shuts the socket down both ways and closes it; *sock becomes -1.
void Conn_SockClose(int* sock);
