// The network clients: one abstract base for every file and web server exchange
// (download into a file or into memory, upload, delete, size, rename), the factory
// that picks the protocol class by the URL's scheme and opens it, and what the
// three protocol classes share (error text, abort semaphore, socket helpers,
// certificate file names, PKCS#7 bundles).
//
// Every operation returns 0 or a count on success and one of the negative codes
// below on failure, leaving a Russian text (CP1251) in the error text until the
// next operation of the same object.
#pragma once

#include <neon/ne_uri.h>
#include <netinet/in.h>
#include <new>
#include <semaphore.h>
#include <stdint.h>
#include <sys/types.h>

#include "text_helpers.h"

class gxUI;

// Result codes shared by the three protocol classes.
enum ClientResult {
    CLIENT_ERR_ARGUMENT = -1,      // a required argument is missing or unusable; socket helper failure
    CLIENT_ERR_MEMORY = -4,        // no memory for a response text
    CLIENT_ERR_FILE_OPEN = -50,    // the local file cannot be opened or created
    CLIENT_ERR_FILE_WRITE = -51,   // writing the local file failed
    CLIENT_ERR_FILE_READ = -52,    // reading the local file failed
    CLIENT_ERR_FILE_EMPTY = -53,   // the local file to upload is missing or empty
    CLIENT_ERR_REMOTE_CLOSE = -54, // closing the remote file failed
    CLIENT_ERR_ABORTED = -60,      // aborted through the abort semaphore
    CLIENT_ERR_NO_SESSION = -100,  // no open session
    CLIENT_ERR_URL = -101,         // the URL cannot be parsed
    CLIENT_ERR_OPEN = -102,        // session, connection, handshake or login failed
    CLIENT_ERR_REQUEST = -103,     // the request cannot be created or sent
    CLIENT_ERR_TRANSPORT = -104,   // the request failed or no valid reply came
    CLIENT_ERR_REFUSED = -105,     // the server answered with a failure status
    CLIENT_ERR_RECEIVE = -106,     // receiving data failed or timed out
    CLIENT_ERR_SEND = -107,        // sending data failed
    CLIENT_ERR_CA = -110,          // the CA file cannot be used
    CLIENT_ERR_CLIENT_CERT = -111, // the client certificate cannot be used
    CLIENT_ERR_CLIENT_KEY = -112,  // the client key cannot be used
};

enum ClientKind { CLIENT_KIND_BASE = -1, CLIENT_KIND_HTTP = 0, CLIENT_KIND_FTP = 1, CLIENT_KIND_SSH = 2 };

enum { CLIENT_ERROR_SIZE = 512, CLIENT_PATH_SIZE = 1024 };

// The terminal's trusted CA certificates (a terminal path): what the TLS clients
// trust when no CA file is named.
#define CLIENT_DEFAULT_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"

class ClientProto {
public:
    // errorBuffer/errorSize: the caller's buffer for the error text (it must outlive
    // the object); null or 0 uses the object's own 512 bytes.
    ClientProto(sem_t* abortSem, char* errorBuffer, int errorSize);

    // Socket helpers of the socket-based classes. WaitSocket: direction 0 readable,
    // 1 writable; 0, or -1 with a text (a broken socket is closed and set to -1).
    virtual int WaitSocket(int& fd, int direction, int timeoutMs);
    virtual void CloseSocket(int& fd);
    // A connected non-blocking TCP socket to host:port, or -1 with a text; address
    // gets the server's IPv4 address.
    virtual int ConnectSocket(struct sockaddr_in& address, const char* host, int port);

    virtual ~ClientProto();

    virtual int GetKind();
    // 1 once the abort semaphore has been posted (the post is consumed and the
    // semaphore is not looked at again), or the Cancel of a foreground exchange
    // watched by the calling thread was pressed.
    virtual int IsAborted();
    virtual const char* GetErrorText();
    virtual int GetStatus();
    // The mode of the local files that GetFile creates from now on (0644 unless
    // set; group and others never get write): a file holding secrets is
    // owner-only from its first byte.
    virtual void SetDownloadMode(mode_t mode);

    // Bytes received, or a negative code.
    virtual int GetFile(gxUI* ui, const char* remoteName, const char* localPath) = 0;
    virtual int GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) = 0;
    // 0 or a negative code.
    virtual int PutFile(gxUI* ui, const char* remoteName, const char* localPath) = 0;
    virtual int PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) = 0;
    virtual int Delete(gxUI* ui, const char* remoteName) = 0;
    // The size in bytes, or a negative code.
    virtual int GetSize(gxUI* ui, const char* remoteName) = 0;
    virtual int Rename(gxUI* ui, const char* oldName, const char* newName) = 0;

    ClientProto(const ClientProto&) = delete;
    ClientProto& operator=(const ClientProto&) = delete;

protected:
    // Empties the error text (the start of every operation).
    void ClearError();
    // IsAborted for the waits of the socket clients: a post of the abort
    // semaphore, once seen, stops every later wait of the object as well (the
    // thread that posted it waits for the whole exchange to end), while the
    // user's Cancel counts only while it is watched.
    int StopAsked();
    // Writes the error text (bounded by its size) and returns code.
    int Fail(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Releases the URL parts and empties them again.
    void FreeUrl();
    // Joins the three certificate names with the certificate directory into the
    // path fields; null names stay null (the returned pointers are in *ca etc.).
    void JoinCertPaths(const char* certDir, const char** ca, const char** clientCert,
                       const char** clientKey);
    // Creates or truncates GetFile's local file with the download mode (also an
    // existing file gets it); the descriptor, or -1.
    int OpenDownload(const char* localPath);

    int32_t kind;
    ne_uri url;
    char ownError[CLIENT_ERROR_SIZE];
    int32_t status;
    char* errorText;
    int32_t errorSize;
    sem_t* abortSem;
    uint32_t timeoutMs;
    mode_t downloadMode;
    int32_t abortPosted;
    char caPath[CLIENT_PATH_SIZE];
    char certPath[CLIENT_PATH_SIZE];
    char keyPath[CLIENT_PATH_SIZE];
};

// The Cancel watch of one foreground operation: an operation given a screen
// ends on the user's Cancel, pressed in the UI thread, from its start to its
// end (nothing without a ui; a watch of the calling thread's own goes on).
class ClientForeground {
public:
    explicit ClientForeground(gxUI* ui);
    ~ClientForeground();
    ClientForeground(const ClientForeground&) = delete;
    ClientForeground& operator=(const ClientForeground&) = delete;

private:
    gxUI* ui;
};

// Creates the client of the URL's scheme ("http"/"https", "ftp"/"ftps", "sftp",
// compared case-sensitively) and opens it. Null when the scheme is unknown, memory
// is short or Open failed; the reason is then in errorBuffer when one is given.
// The caller deletes the client. Every pointer may be null.
ClientProto* Client_Create(gxUI* ui, const char* url, const char* login, const char* password,
                           const char* certDir, const char* ca, const char* clientCert,
                           const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                           char* errorBuffer, int errorSize);
ClientProto* Client_Open(gxUI* ui, const char* url, const char* login, const char* password,
                         const char* certDir, const char* ca, const char* clientCert,
                         const char* clientKey, uint32_t timeoutMs);
ClientProto* Client_OpenAbortable(gxUI* ui, const char* url, const char* login, const char* password,
                                  const char* certDir, const char* ca, const char* clientCert,
                                  const char* clientKey, sem_t* abortSem, uint32_t timeoutMs);
ClientProto* Client_OpenErrBuf(gxUI* ui, const char* url, const char* login, const char* password,
                               const char* certDir, const char* ca, const char* clientCert,
                               const char* clientKey, uint32_t timeoutMs, char* errorBuffer,
                               int errorSize);

// The factory's branch of each protocol class, in the class's own module; the
// same arguments as Client_Create.
ClientProto* Client_CreateHttp(gxUI* ui, const char* url, const char* login, const char* password,
                               const char* certDir, const char* ca, const char* clientCert,
                               const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                               char* errorBuffer, int errorSize);
ClientProto* Client_CreateFtp(gxUI* ui, const char* url, const char* login, const char* password,
                              const char* certDir, const char* ca, const char* clientCert,
                              const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                              char* errorBuffer, int errorSize);
ClientProto* Client_CreateSsh(gxUI* ui, const char* url, const char* login, const char* password,
                              const char* certDir, const char* ca, const char* clientCert,
                              const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                              char* errorBuffer, int errorSize);

// Constructs a client of class C and runs its Open; null (with noMemoryText in the
// caller's buffer when the object cannot be had) on failure.
template <class C>
ClientProto* Client_ConstructAndOpen(const char* noMemoryText, gxUI* ui, const char* url,
                                     const char* login, const char* password, const char* certDir,
                                     const char* ca, const char* clientCert, const char* clientKey,
                                     sem_t* abortSem, uint32_t timeoutMs, char* errorBuffer,
                                     int errorSize) {
    C* client = new (std::nothrow) C(abortSem, errorBuffer, errorSize);
    if (!client) {
        if (errorBuffer && errorSize > 0) Str_Copy(errorBuffer, noMemoryText, (size_t)errorSize);
        return nullptr;
    }
    if (client->Open(ui, url, login, password, certDir, ca, clientCert, clientKey, timeoutMs) != 0) {
        delete client;
        return nullptr;
    }
    return client;
}

// dir followed by name in out (bounded, terminated) when both are given; else name.
const char* Client_JoinPath(const char* dir, const char* name, char* out, int size);

// Writes every certificate of a PKCS#7 bundle (PEM or DER, signed or signed and
// enveloped data) as PEM blocks into target. 0, or -1 with a text in errorBuffer
// when one is given. Both are terminal paths.
int Client_Pkcs7ToPem(const char* source, const char* target, char* errorBuffer, int errorSize);

// The CA name rule of the TLS clients: a name ending in "p7b" names a bundle that
// is converted into the same path ending in "pem". Returns 1 when it applies and
// out holds the PEM path.
int Client_CaNeedsConversion(const char* ca, char* out, int size);

// A note titled "СОЕДИНЕНИЕ" left on screen (nothing without a ui).
void Client_ShowNote(gxUI* ui, const char* text);
// A progress note with its own title, then the screen is kept awake.
void Client_ShowProgress(gxUI* ui, const char* title, const char* text);

// Writes all the bytes to a file, again after a signal: 0, or -1 when the
// file took fewer (a full disk, an error).
int Client_WriteAll(int fd, const char* data, size_t length);

// 1 when the text holds CR, LF or another control byte (below 0x20, or 0x7F):
// such a text must not reach a protocol line.
int Client_HasControlBytes(const char* text);

// The URL without its user information ("user:pass@"), for what is shown or sent
// on: never a password on screen or in a header.
void Client_UrlWithoutUserInfo(const char* url, char* out, int size);
