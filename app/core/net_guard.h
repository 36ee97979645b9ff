// Every neon exchange bounded in time and cancellable.
//
// neon bounds only the gap between two reads of a socket (and under TLS not even
// that while a record is incomplete), so a peer that sends a byte now and then
// holds a request for ever. A NetGuard attached to a session gives each request
// an overall deadline on the host layer's clock and a cancel check; when either
// fires, a watcher thread shuts the session's socket down, which ends whatever
// neon waits for (the TLS handshake, the request, the status line, the headers,
// the body). Only the TCP connect itself is left to neon's connect time-out.
//
// The deadline of a request: the status line and the headers within headMs of
// the start of each attempt (connect, TLS and the request body included); then
// the body within strideMs, and each NET_GUARD_STRIDE bytes moved either way
// (the request body sent, the response body read) buy strideMs from that moment.
// A peer that keeps the line busy at less than NET_GUARD_STRIDE bytes per strideMs
// is cut; a real transfer is bounded by its destination (a buffer, a file).
#pragma once

#include <neon/ne_request.h>
#include <neon/ne_session.h>
#include <stddef.h>
#include <stdint.h>

class gxUI;

enum { NET_GUARD_STRIDE = 16384 };

// Why a guarded request was stopped.
enum NetGuardState { NET_GUARD_RUNNING = 0, NET_GUARD_EXPIRED = 1, NET_GUARD_CANCELLED = 2 };

// Run by the watcher thread while a request is armed: non-zero cancels it. It
// must be quick and thread-safe (atomics, sem_getvalue).
typedef int (*NetGuardCancelFn)(void* context);

struct NetGuardSlot; // the watcher's record of one guard (internal)

class NetGuard {
public:
    NetGuard();
    ~NetGuard();
    NetGuard(const NetGuard&) = delete;
    NetGuard& operator=(const NetGuard&) = delete;

    // Takes over the session's notifier and adds its hooks; once per session,
    // before its first request. Detach (or the destructor) before the session
    // is destroyed.
    void Attach(ne_session* session);
    void Detach();

    // Arms the guard for the requests that follow until End (an authentication
    // challenge answered again is a new attempt with a fresh headMs). limitMs,
    // when not 0, caps everything at that long after Begin.
    void Begin(uint32_t headMs, uint32_t strideMs, uint32_t limitMs, NetGuardCancelFn cancel, void* context);
    // Disarms; the state the request ended in.
    int End();
    // NET_GUARD_RUNNING, or why the request was stopped.
    int State() const;

private:
    NetGuardSlot* slot;
};

// The user's Cancel during a foreground exchange. While a watch is on (the
// thread that turned it on may nest them), the Cancel key pressed in the UI
// thread sets a flag that the watching thread's guarded requests see.
void NetGuard_WatchCancel(gxUI* ui);
void NetGuard_UnwatchCancel(gxUI* ui);
// Clears the flag (a new wait starts).
void NetGuard_ClearCancel();
// 1 when Cancel was pressed during the calling thread's watch.
int NetGuard_CancelPressed();
// 1 when the calling thread has a watch on.
int NetGuard_CancelWatched();
// The flag itself, for a cancel check that the watching thread armed (the
// watcher runs it in a thread of its own).
int NetGuard_CancelFlag();
// The key hook of the watch (runs in the UI thread): the Cancel key sets the flag.
void NetGuard_KeyHook(unsigned char kind, unsigned char code, unsigned int mask);
