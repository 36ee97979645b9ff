// HTTP and HTTPS client on neon: the file operations of ClientProto as GET, PUT,
// DELETE, HEAD and MOVE requests under the URL's path, and text requests (POST,
// GET, PUT, DELETE with a request text and the response text handed back) for the
// REST services, which add their own headers through a hook.
//
// TLS: the server certificate must chain to the CA file named at Open (PEM with
// one or more certificates, DER, or a PKCS#7 bundle ending in "p7b"), or, without
// one, to the terminal's trusted certificates in CLIENT_DEFAULT_CA_BUNDLE; the
// host name must match. A client certificate is a PEM certificate with its PEM key
// in a separate unencrypted file, or a PKCS#12 file (its password is Open's).
#pragma once

#include <neon/ne_request.h>
#include <neon/ne_session.h>
#include <neon/ne_socket.h>
#include <neon/ne_ssl.h>
#include <stdint.h>
#include <sys/types.h>

#include "client_proto.h"
#include "net_guard.h"

// The most a text request takes of an answer body (text answers are kilobytes);
// a longer one fails the request with the operation's memory text.
enum { CLIENT_HTTP_TEXT_LIMIT = 1 << 20 };

// What the client takes of a failure status's body, and of the body of an
// answer to a file operation: a peer's endless body is cut there.
enum { CLIENT_HTTP_DISCARD_LIMIT = 4096 };

// Adds the caller's request headers (ne_add_request_header); called once per
// request, before the body is set and the request is sent.
typedef void (*ClientHttpHeaderHook)(ne_request* request);

// The texts of one file operation (internal).
struct ClientHttpOperation;

class ClientHttp : public ClientProto {
public:
    ClientHttp(sem_t* abortSem, char* errorBuffer, int errorSize);
    ~ClientHttp() override;

    int GetFile(gxUI* ui, const char* remoteName, const char* localPath) override;
    int GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) override;
    int PutFile(gxUI* ui, const char* remoteName, const char* localPath) override;
    int PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) override;
    int Delete(gxUI* ui, const char* remoteName) override;
    int GetSize(gxUI* ui, const char* remoteName) override;
    int Rename(gxUI* ui, const char* oldName, const char* newName) override;

    // neon's callbacks, reached through the plain functions below.
    virtual ssize_t ProvideBody(char* buffer, size_t capacity);
    virtual int OnServerAuth(const char* realm, int attempt, char* userName, char* password);
    virtual int OnVerifyFailure(int failures, const ne_ssl_certificate* certificate);

    // Called once by the factory right after construction; 0 or a negative code.
    virtual int Open(gxUI* ui, const char* url, const char* login, const char* password,
                     const char* certDir, const char* ca, const char* clientCert, const char* clientKey,
                     uint32_t timeoutMs);

    // Text requests: 0 or a negative code. *response (set to null by the caller)
    // gets a new[] text of the response body when there is one, also with a failure
    // status (-105); the caller frees it with delete[]. A body longer than
    // CLIENT_HTTP_TEXT_LIMIT fails the request (-4) and hands nothing back.
    virtual int Post(gxUI* ui, const char* name, const char* request, char** response,
                     ClientHttpHeaderHook hook);
    virtual int GetWithBody(gxUI* ui, const char* name, const char* request, char** response,
                            ClientHttpHeaderHook hook);
    virtual int Get(gxUI* ui, const char* name, char** response, ClientHttpHeaderHook hook);
    virtual int Put(gxUI* ui, const char* name, const char* request, char** response,
                    ClientHttpHeaderHook hook);
    virtual int DeleteRequest(gxUI* ui, const char* name, const char* request, char** response,
                              ClientHttpHeaderHook hook);

    // Read and connect time-outs of the open session in whole seconds, at least 1;
    // 0 means the time-out given to Open.
    virtual void SetTimeout(uint32_t ms);
    // Server certificate failures to accept (all refused unless set here).
    virtual void SetCertFailures(int acceptExpired, int acceptUntrusted, int acceptNotYetValid);
    // Makes a status code (0-999) count as success besides 200-299, or not.
    virtual void SetSuccessStatus(int code, int flag);
    // A PKCS#12 client certificate in memory (kept by the caller) for a later Open.
    virtual void SetClientCert(const unsigned char* buffer, int length, const char* password);

    // The session's read and connect time-out in seconds, as set last.
    int GetTimeoutSeconds() const { return timeoutSeconds; }

    // Every request has an overall deadline from the time-out (NetGuard): the
    // status line and headers within the connect and read time-outs together,
    // then the read time-out for each NET_GUARD_STRIDE bytes of a body. A limit
    // set here (ms, 0: none) caps each request as a whole besides.
    virtual void SetRequestLimit(uint32_t ms) { requestLimitMs = ms; }

    // A request in progress: the guard armed, and the Cancel key watched when
    // the operation has a screen (internal, for the operations).
    struct Guarded {
        Guarded(ClientHttp* client, gxUI* ui);
        ~Guarded();
        ClientHttp* client;
        gxUI* ui;
    };

protected:
    int IsSuccess(int code) const;
    // After neon gave up: why the guard stopped the request, if it did. A cancel
    // fails the operation with the abort text (the abort post taken); a deadline
    // puts its reason into the session's error text. Returns the guard's state.
    int GuardOutcome();
    static int GuardCancelled(void* context);
    void SetNeonTimeouts(uint32_t ms);
    void ResolveHost();
    int TrustCa(const char* ca);
    int TrustCertificatesOfFile(const char* path);
    int LoadClientCert(const char* certFile, const char* keyFile, const char* password);
    // The request of an operation on a file, its note shown (*shown: the name as
    // shown); null after a failure, whose code *failure gets.
    ne_request* FileRequest(gxUI* ui, const ClientHttpOperation& op, const char* name, int wayA, const char** shown,
                            int* failure);
    int Dispatched(gxUI* ui, const ClientHttpOperation& op, const char* name, int wayA,
                   int (ClientHttp::*prepare)(ne_request*, const void*), const void* context);
    int Streamed(gxUI* ui, const char* name, const char* localPath, char* buffer, int capacity);
    int TextRequest(gxUI* ui, const char* method, int wayD, const char* name, const char* request,
                    char** response, ClientHttpHeaderHook hook);
    int PrepareUpload(ne_request* request, const void* context);
    int PrepareBuffer(ne_request* request, const void* context);
    int PrepareMove(ne_request* request, const void* context);

    char urlText[CLIENT_PATH_SIZE];
    char login[256];
    char password[256];
    ne_session* session;
    int32_t uploadFile;
    const char* uploadName;
    uint32_t uploadSize;
    uint32_t bytesSent;
    uint32_t lastNote;
    gxUI* uploadUi;
    uint8_t successTable[1000];
    const unsigned char* certBuffer;
    int32_t certLength;
    const char* certPassword;
    int32_t acceptExpired;
    int32_t acceptNotYetValid;
    int32_t acceptUntrusted;

    // The addresses the application's own lookup found, handed to neon for the
    // session's life.
    enum { kMaxAddresses = 8 };
    ne_inet_addr* addresses[kMaxAddresses];
    int addressCount;
    int timeoutSeconds;
    int uploadAborted;
    NetGuard guard;
    uint32_t requestLimitMs;
    // Read by the guard's watcher: set before the guard is armed.
    sem_t* guardSem;
    int guardForeground;
};

// The plain functions neon calls, with the object as user data (0 without one).
ssize_t ClientHttp_ProvideBodyCb(void* userdata, char* buffer, size_t capacity);
int ClientHttp_ServerAuthCb(void* userdata, const char* realm, int attempt, char* userName, char* password);
int ClientHttp_VerifyCb(void* userdata, int failures, const ne_ssl_certificate* certificate);
// Appends a block of the response body to the ne_buffer given as user data.
int ClientHttp_ReadResponseCb(void* userdata, const char* block, size_t length);
