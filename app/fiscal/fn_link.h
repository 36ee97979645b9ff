// The TCP carrier of the FN's exchanges with its servers (OFD documents, OISM
// notifications): the server parameters kept in the controller, the stop
// semaphore of the exchange thread, and connect/send/receive with time limits and
// stop checks. Each exchange keeps its own thread, states and FN commands; a
// failure here leaves its text in the exchange's own error text.
#pragma once

#include <mxml.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

// The server of one exchange; times in milliseconds.
struct FnLinkParams {
    char host[256];
    uint16_t port;
    uint32_t period;
    uint32_t sendTimeout;
    uint32_t recvTimeout;
};

// The exchange thread and the semaphore that asks it to stop.
struct FnLinkThread {
    pthread_t thread;
    bool running;
    sem_t stop;
    std::atomic<uint8_t> stopFlag;
};

// Where the link's failures go and how it waits.
struct FnLink {
    FnLinkThread* thread;            // its stop request ends every wait
    std::mutex* textLock;            // guards errorText against the UI thread
    char* errorText;
    size_t errorSize;
    int connectPollMs;               // one wait of the connect loop
    std::atomic<uint32_t>* resolved; // the server's address (network order), or null
};

// A server's parameters as the controller answers them (fn_state.h's
// Fn_ReadServerParams): times in its own units (up to 999 seconds, above that
// milliseconds).
struct FnServerParams {
    bool hasHost = false; // the answer has the host field
    char host[256] = "";
    unsigned short port = 0;
    unsigned short period = 0;
    unsigned short recvTime = 0;
    unsigned short sendTime = 0;
};
bool FnLink_ParamsComplete(const FnLinkParams* p);
// The parameters read (fn_state.h's Fn_ReadServerParams).
void FnLink_TakeParams(const FnServerParams& read, FnLinkParams* p);
// The overrides of the settings node (period, sendtime, recvtime in seconds; port, host).
void FnLink_ApplyNode(mxml_node_t* node, FnLinkParams* p);

// Starts the thread with a fresh stop semaphore: 0, or -1 when it could not start.
int FnLink_StartThread(FnLinkThread* t, void* (*main)(void*), void* arg);
// Asks the thread to stop and waits for it; nothing when none runs.
void FnLink_StopThread(FnLinkThread* t);
// 1 while the thread may go on, 0 once a stop was requested (and ever after).
int FnLink_Running(FnLinkThread* t);

void FnLink_SetError(const FnLink* l, const char* text);
void FnLink_ErrorFormat(const FnLink* l, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The connected socket, or -1 with the text of the failure.
int FnLink_Connect(const FnLink* l, const char* host, unsigned short port, uint32_t limitMs);
// The bytes sent, or -1. A limit of 0 waits without end for the peer to take data.
int FnLink_Send(const FnLink* l, int* sock, const uint8_t* data, uint32_t length, uint32_t limitMs);
// 1 when all bytes came, 0 when the peer closed, -1 on any other failure.
int FnLink_Recv(const FnLink* l, int* sock, uint8_t* buffer, uint32_t length, uint32_t limitMs);
// Closes the exchange's socket and marks it closed.
void FnLink_Close(int* sock);
