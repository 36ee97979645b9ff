// SFTP client on libssh2: the file operations of ClientProto on files under the
// URL's path, over one SSH session in non-blocking mode (every call that cannot go
// on at once is repeated after a wait on the socket, bounded by the time-out).
//
// A slow peer cannot hold the client for ever: each wait looks at the abort
// semaphore and (for an operation given a screen, or one whose thread watches
// it) the user's Cancel at least every tenth of a second, and every step has an
// overall deadline from the time-out: the key exchange, the login and the SFTP
// start each within twice it, a command's reply within twice it, and a transfer
// must move NET_GUARD_STRIDE bytes within each time-out (the first within twice
// it), and the goodbye of a client deleted within twice it. A step stopped
// half-way leaves the session in no known state: it is ended, and later
// operations give -100. A cancelled or aborted step gives -60; a post of the
// abort semaphore, once seen, stops every later wait of the object too.
//
// Login is by key pair when both a client certificate name (the public key file)
// and a client key name (the private key file, its passphrase the password) are
// given, else by password. The server's host key is trusted on first contact and
// recorded in CLIENT_KNOWN_HOSTS; a host that later shows another key is refused.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <stdint.h>

#include "client_proto.h"

// The host keys the terminal has met (OpenSSH's format; a terminal path, 0600).
#define CLIENT_KNOWN_HOSTS "/data/app/MAINAPP/data/known_hosts"

class ClientSsh : public ClientProto {
public:
    ClientSsh(sem_t* abortSem, char* errorBuffer, int errorSize);
    ~ClientSsh() override;

    // A broken connection ends the session, but its descriptor stays reserved
    // until the session is freed, so libssh2 never writes to a reused one.
    void CloseSocket(int& fd) override;

    int GetFile(gxUI* ui, const char* remoteName, const char* localPath) override;
    int GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) override;
    int PutFile(gxUI* ui, const char* remoteName, const char* localPath) override;
    int PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) override;
    int Delete(gxUI* ui, const char* remoteName) override;
    int GetSize(gxUI* ui, const char* remoteName) override;
    int Rename(gxUI* ui, const char* oldName, const char* newName) override;

    // The error text with libssh2's last error message appended (or the text of a
    // wait that failed).
    virtual const char* AppendLastError();
    // -37 after a successful wait in the direction libssh2 is blocked in (repeat
    // the call), -1 when the wait failed, else libssh2's last error code.
    virtual int WaitBlocked();
    // Called once by the factory right after construction; 0 or a negative code.
    virtual int Open(gxUI* ui, const char* url, const char* login, const char* password, const char* certDir,
                     const char* ca, const char* clientCert, const char* clientKey, uint32_t timeoutMs);

protected:
    // The wait of WaitBlocked for a call that returned -37 itself: libssh2 1.10
    // does not always record that as its last error.
    int WaitDirection();
    int CheckHostKey();
    int OpenRemote(const char* path, const char* name, int forWriting, LIBSSH2_SFTP_HANDLE** handle);
    int CloseRemote(LIBSSH2_SFTP_HANDLE* handle);
    int Upload(gxUI* ui, const char* name, int file, const char* data, int length);
    int Download(gxUI* ui, const char* name, const char* localPath, char* buffer, int capacity);
    int RemotePath(const char* name, char* out, int size);
    int SessionUsable();
    // Fails with code: the step's text (a format with the libssh2 code), then
    // AppendLastError; -60 "ОБМЕН ПРЕРВАН" when a wait of the step was stopped.
    int FailStep(int code, const char* format, int libCode);
    // The deadline of the step that begins: budgetMs from now.
    void StartStep(uint32_t budgetMs);
    // A transfer moved n bytes: each NET_GUARD_STRIDE of them buy a time-out.
    void Moved(size_t n);
    // Ends the session after a step stopped half-way.
    void EndSession();

    int32_t sock;
    LIBSSH2_SESSION* session;
    LIBSSH2_SFTP* sftp;
    struct sockaddr_in serverAddress;
    // A descriptor closed by a wait that saw the connection broken (see CloseSocket).
    int32_t deadSocket;
    int32_t waitFailed;
    char waitText[CLIENT_ERROR_SIZE];
    // The step's deadline (a tick) and, in a transfer, the bytes since the last stride.
    uint32_t stepEnd;
    bool transfer;
    size_t strideBytes;
    // Why the last wait failed: 0, or kWaitAborted, kWaitExpired.
    int32_t waitStop;
};
