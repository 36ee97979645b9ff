/*
 * Holds what the protocol clients share: the error text, the two ways to stop an exchange, a
 * bounded TCP connect, and the factory that turns a URL scheme into an opened client. The
 * Client_Open variants only fill in defaults and go through Client_Create, which hands over to one
 * protocol's own creation function. Failures are written by Fail into errorText, which points
 * either to the caller's buffer or to the object's own, and the returned code travels up with it.
 * Long waits ask StopAsked between short slices, so a semaphore post or the user's Cancel ends
 * them early. The free helpers below work without an object.
 */
#include "client_proto.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dialogs.h"
#include "hosts.h"
#include "message_box.h"
#include "net_guard.h"
#include "sockets.h"
#include "osal.h"
#include "terminal_root.h"

// ---------------------------------------------------------------- the base

ClientProto::ClientProto(sem_t* abortSem, char* errorBuffer, int errorSize)
    : kind(CLIENT_KIND_BASE), status(0), abortSem(abortSem), timeoutMs(0), downloadMode(0644), abortPosted(0) {
    // Zeroed so that FreeUrl finds only null pointers when the object dies before any URL was
    // parsed.
    memset(&url, 0, sizeof url);
    ownError[0] = 0;
    // A buffer without a positive size counts as no buffer. After this choice errorText is
    // non-null and errorSize positive, and the methods below write through them without checking.
    if (errorBuffer && errorSize > 0) {
        errorText = errorBuffer;
        this->errorSize = errorSize;
    } else {
        errorText = ownError;
        this->errorSize = CLIENT_ERROR_SIZE;
    }
    caPath[0] = certPath[0] = keyPath[0] = 0;
}

ClientProto::~ClientProto() { FreeUrl(); }

// Emptied again after the release, because a failed Open frees the URL and the destructor then
// comes here a second time.
void ClientProto::FreeUrl() {
    ne_uri_free(&url);
    memset(&url, 0, sizeof url);
}

void ClientProto::ClearError() { errorText[0] = 0; }

// Replaces the whole text and hands the code back, so a caller can write "return Fail(...)" in one
// step. Because the buffer is overwritten while the arguments are read, no argument may point into
// errorText.
int ClientProto::Fail(int code, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(errorText, (size_t)errorSize, format, ap);
    va_end(ap);
    // After a formatting error the buffer content cannot be relied on, so the text becomes empty
    // instead.
    if (n < 0) errorText[0] = 0;
    return code;
}

int ClientProto::GetKind() { return kind; }

const char* ClientProto::GetErrorText() { return errorText; }

int ClientProto::GetStatus() { return status; }

// Nobody but the owner writes a downloaded file, whatever the caller asks.
void ClientProto::SetDownloadMode(mode_t mode) { downloadMode = mode & 0755; }

// Leaves no error text on failure; the caller supplies it. The fchmod also sets the exact mode for
// a new file, from which the process umask may have taken bits at creation.
int ClientProto::OpenDownload(const char* localPath) {
    int fd = OsOpen(localPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, downloadMode);
    // A file left by an earlier download keeps its mode through O_CREAT.
    if (fd >= 0 && fchmod(fd, downloadMode) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ClientProto::IsAborted() {
    // A foreground exchange ends on the user's Cancel as on the semaphore.
    if (NetGuard_CancelWatched() && NetGuard_CancelPressed()) return 1;
    // Cancel was looked at first and consumes nothing, so a post that arrives together with it
    // stays in the semaphore for a later call.
    if (!abortSem) return 0;
    if (sem_trywait(abortSem) != 0 && errno == EAGAIN) return 0;
    // Posted (or the semaphore is unusable): report it once and stop looking.
    abortSem = nullptr;
    return 1;
}

// Tells the two stop reasons apart by abortSem, which IsAborted sets to null only on the semaphore
// path. After a post, watched is set and abortSem is null, so abortPosted latches and later calls
// return 1 at the first line. After a Cancel abortSem is unchanged, nothing latches, and the
// object's next operation may run.
int ClientProto::StopAsked() {
    if (abortPosted) return 1;
    sem_t* watched = abortSem;
    if (!IsAborted()) return 0;
    if (watched && !abortSem) abortPosted = 1;
    return 1;
}

// Tied to a scope: an operation declares one local object, and each of its return paths then ends
// the watch. The destructor tests the same pointer, so watch and unwatch stay paired.
ClientForeground::ClientForeground(gxUI* ui) : ui(ui) {
    if (ui) NetGuard_WatchCancel(ui);
}

ClientForeground::~ClientForeground() {
    if (ui) NetGuard_UnwatchCancel(ui);
}

void ClientProto::JoinCertPaths(const char* certDir, const char** ca, const char** clientCert,
                                const char** clientKey) {
    *ca = Client_JoinPath(certDir, *ca, caPath, sizeof caPath);
    *clientCert = Client_JoinPath(certDir, *clientCert, certPath, sizeof certPath);
    *clientKey = Client_JoinPath(certDir, *clientKey, keyPath, sizeof keyPath);
}

// ---------------------------------------------------------------- sockets

// The connectivity helpers do the waiting and closing; the client keeps its own
// texts and reports every failure as -1.
int ClientProto::WaitSocket(int& fd, int direction, int timeoutMs) {
    // The descriptor goes in by address because the helper may close it and set it to -1;
    // ConnectSocket checks for that at the top of its loop.
    switch (Conn_SockWait(&fd, direction, timeoutMs, nullptr, 0)) {
    case CONN_SOCK_READY: return 0;
    case CONN_SOCK_POLL_FAILED: return Fail(-1, "СБОЙ poll (err=%i)", errno);
    case CONN_SOCK_TIMEOUT: return Fail(-1, "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА (poll)");
    default: return Fail(-1, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
    }
}

void ClientProto::CloseSocket(int& fd) { Conn_SockClose(&fd); }

// Starts a non-blocking connect, then polls for its result in slices of 100 ms, looking at the
// stop request before each one. The returned socket stays non-blocking and belongs to the caller;
// on failure it has been closed.
int ClientProto::ConnectSocket(struct sockaddr_in& address, const char* host, int port) {
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    if (!host || inet_aton(host, &address.sin_addr) == 0) {
        struct hostent* h = Conn_GetHostByName(host);
        // Only the first address is used, and its length must be 4 because exactly four bytes are
        // copied into the IPv4 field below.
        if (!h || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0])
            return Fail(-1, "ОШИБКА ПОЛУЧЕНИЯ АДРЕСА ХОСТА '%s'", host ? host : "");
        memcpy(&address.sin_addr, h->h_addr_list[0], 4);
    }

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return Fail(-1, "ОШИБКА СОЗДАНИЯ СОКЕТА (err=%i)", errno);

    // The elapsed time is an unsigned difference, which stays right when the tick counter wraps:
    // from 0xFFFFFF00 to 0x00000100 it gives 512 ms.
    uint32_t start = OsGetTickCount();
    bool pending = false;
    int error = 0;
    int unreachable = 0;
    for (;;) {
        if (fd == -1) return -1; // a wait saw the connection broken; its text stays
        // A peer that never answers the connect holds it for the time-out.
        if (StopAsked()) {
            CloseSocket(fd);
            return Fail(-1, "ОБМЕН ПРЕРВАН");
        }
        // pending is false when a connect has to be issued and true while its outcome is awaited.
        // The normal first result is EINPROGRESS, which keeps the loop going.
        if (!pending) {
            error = connect(fd, (struct sockaddr*)&address, sizeof address) == 0 ? 0 : errno;
            pending = true;
        } else if (WaitSocket(fd, 1, 100) == 0) {
            // A writable socket only means that the attempt has ended; SO_ERROR tells how, with 0
            // for connected. If the slice runs out instead, error keeps EINPROGRESS and the next
            // round waits again.
            socklen_t len = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        }
        if (error == 0) return fd;
        if (error == EHOSTUNREACH) {
            // An unreachable host gets three attempts, 500 ms apart: the first two reports sleep
            // and connect again, the third leaves the loop. This branch does not look at the
            // time-out.
            if (++unreachable >= 3) break;
            pending = false; // the next round asks again
            Ui_KeepAwake();
            OsSleep(500);
        } else if ((uint32_t)(OsGetTickCount() - start) > timeoutMs) {
            // ETIME is neither of the two codes that continue the loop, so the test below ends it
            // and this code appears in the text.
            error = ETIME;
        }
        if (error != EINPROGRESS && error != EHOSTUNREACH) break;
    }
    CloseSocket(fd);
    return Fail(-1, "ОШИБКА СОЕДИНЕНИЯ С СЕРВЕРОМ (err=%i)", error);
}

// ---------------------------------------------------------------- the factory

ClientProto* Client_Create(gxUI* ui, const char* url, const char* login, const char* password,
                           const char* certDir, const char* ca, const char* clientCert,
                           const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                           char* errorBuffer, int errorSize) {
    // Only the beginning is compared, so "http" also takes "https" and "ftp" also takes "ftps". An
    // "sftp" URL cannot fall into the ftp branch, since its first letter already differs.
    if (url && strncmp(url, "http", 4) == 0)
        return Client_CreateHttp(ui, url, login, password, certDir, ca, clientCert, clientKey, abortSem,
                                 timeoutMs, errorBuffer, errorSize);
    if (url && strncmp(url, "ftp", 3) == 0)
        return Client_CreateFtp(ui, url, login, password, certDir, ca, clientCert, clientKey, abortSem,
                                timeoutMs, errorBuffer, errorSize);
    if (url && strncmp(url, "sftp", 4) == 0)
        return Client_CreateSsh(ui, url, login, password, certDir, ca, clientCert, clientKey, abortSem,
                                timeoutMs, errorBuffer, errorSize);
    // No client object exists at this point, so the text goes straight into the caller's buffer.
    if (errorBuffer && errorSize > 0)
        Str_Copy(errorBuffer, "ПРОТОКОЛ НЕ ПОДДЕРЖИВАЕТСЯ ПРИЛОЖЕНИЕМ", (size_t)errorSize);
    return nullptr;
}

// Without a caller's buffer the reason for a null result is lost, since it was written into the
// object that has just been deleted.
ClientProto* Client_Open(gxUI* ui, const char* url, const char* login, const char* password,
                         const char* certDir, const char* ca, const char* clientCert,
                         const char* clientKey, uint32_t timeoutMs) {
    return Client_Create(ui, url, login, password, certDir, ca, clientCert, clientKey, nullptr, timeoutMs,
                         nullptr, 0);
}

// The client keeps the semaphore pointer and looks at it during its waits, so the semaphore must
// stay valid as long as the client may still check it.
ClientProto* Client_OpenAbortable(gxUI* ui, const char* url, const char* login, const char* password,
                                  const char* certDir, const char* ca, const char* clientCert,
                                  const char* clientKey, sem_t* abortSem, uint32_t timeoutMs) {
    return Client_Create(ui, url, login, password, certDir, ca, clientCert, clientKey, abortSem, timeoutMs,
                         nullptr, 0);
}

ClientProto* Client_OpenErrBuf(gxUI* ui, const char* url, const char* login, const char* password,
                               const char* certDir, const char* ca, const char* clientCert,
                               const char* clientKey, uint32_t timeoutMs, char* errorBuffer,
                               int errorSize) {
    return Client_Create(ui, url, login, password, certDir, ca, clientCert, clientKey, nullptr, timeoutMs,
                         errorBuffer, errorSize);
}

// ---------------------------------------------------------------- shared helpers

const char* Client_JoinPath(const char* dir, const char* name, char* out, int size) {
    // An empty name is no name: joined it would name the directory itself.
    if (!dir || !name || !name[0] || !out || size <= 0) return name;
    // No separator is added, so dir has to end with one: "certs/" and "ca.pem" give
    // "certs/ca.pem", while "certs" would give "certsca.pem". Callers must use the returned
    // pointer, because out is left untouched when name itself is returned.
    Str_Copy(out, dir, (size_t)size);
    Str_Append(out, name, (size_t)size);
    return out;
}

namespace {

// Returns a pointer into path, not a copy: "/a/b.p7b" gives "b.p7b", and a path without a slash is
// returned whole.
const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// format must take exactly one string argument.
void SetText(char* buffer, int size, const char* format, const char* arg) {
    if (buffer && size > 0) Str_Format(buffer, (size_t)size, format, arg);
}

} // namespace

int Client_Pkcs7ToPem(const char* source, const char* target, char* errorBuffer, int errorSize) {
    if (!source || !target) return -1;
    FILE* in = OsFopen(source, "rb");
    if (!in) {
        SetText(errorBuffer, errorSize, "НЕ МОГУ ОТКРЫТЬ ФАЙЛ '%s'", BaseName(source));
        return -1;
    }
    // PEM is tried first. That attempt has moved the file position, so the file is rewound before
    // the same bytes are read as DER.
    PKCS7* p7 = PEM_read_PKCS7(in, nullptr, nullptr, nullptr);
    if (!p7) {
        rewind(in);
        p7 = d2i_PKCS7_fp(in, nullptr);
    }
    fclose(in);
    if (!p7) {
        ERR_clear_error();
        SetText(errorBuffer, errorSize, "СБОЙ КОНВЕРТАЦИИ PKCS7 '%s'", BaseName(source));
        return -1;
    }

    int result = -1;
    // Borrowed from p7: the stack must not be freed on its own and is gone once PKCS7_free has
    // run, which is why p7 lives until the writing is over.
    STACK_OF(X509)* certs = nullptr;
    // p7->d is a union whose valid member depends on the type, so the type is compared before a
    // member is touched.
    int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_signed && p7->d.sign) {
        certs = p7->d.sign->cert;
    } else if (type == NID_pkcs7_signedAndEnveloped && p7->d.signed_and_enveloped) {
        certs = p7->d.signed_and_enveloped->cert;
    } else if (type != NID_pkcs7_signed && type != NID_pkcs7_signedAndEnveloped) {
        if (errorBuffer && errorSize > 0)
            Str_Format(errorBuffer, (size_t)errorSize, "PKCS7 СОДЕРЖИМОЕ (код %i) НЕ ПОДДЕРЖИВАЕТСЯ", type);
        PKCS7_free(p7);
        return -1;
    }
    if (!certs) {
        PKCS7_free(p7);
        return -1;
    }

    // The old target is removed only after the bundle has been parsed, so an unreadable source
    // leaves an earlier PEM file in place.
    OsUnlink(target);
    FILE* out = OsFopen(target, "wb");
    if (!out) {
        SetText(errorBuffer, errorSize, "НЕ МОГУ ОТКРЫТЬ ФАЙЛ '%s'", BaseName(target));
        PKCS7_free(p7);
        return -1;
    }
    // The result becomes 0 only when nothing failed and at least one certificate was written; an
    // empty certificate list therefore counts as a failure.
    int written = 0;
    bool failed = false;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        if (!PEM_write_X509(out, sk_X509_value(certs, i))) {
            failed = true;
            break;
        }
        ++written;
    }
    // A full disk shows only when the buffered data is flushed.
    if (fclose(out) != 0) failed = true;
    if (failed) SetText(errorBuffer, errorSize, "СБОЙ СОХРАНЕНИЯ В ФАЙЛ '%s'", BaseName(target));
    else if (written > 0) result = 0;
    PKCS7_free(p7);
    // OpenSSL keeps errors in a queue per thread. Even a good DER file leaves entries there from
    // the failed PEM attempt, and a later OpenSSL call in this thread could be misjudged by them.
    ERR_clear_error();
    return result;
}

int Client_CaNeedsConversion(const char* ca, char* out, int size) {
    if (!ca || !out || size <= 0) return 0;
    size_t len = strlen(ca);
    // The comparison is case-sensitive. Both endings have three letters, so the result needs the
    // same len + 1 bytes as the source: "ca.p7b" becomes "ca.pem".
    if (len < 3 || strcmp(ca + len - 3, "p7b") != 0 || len + 1 > (size_t)size) return 0;
    memcpy(out, ca, len - 3);
    // The four bytes include the terminating zero.
    memcpy(out + len - 3, "pem", 4);
    return 1;
}

void Client_ShowNote(gxUI* ui, const char* text) { Client_ShowProgress(ui, "СОЕДИНЕНИЕ", text); }

void Client_ShowProgress(gxUI* ui, const char* title, const char* text) {
    if (!ui) return;
    Ui_MessageBox(ui, title, text, MB_DRAW_ONLY);
    Ui_KeepAwake();
}

// write may take only part of the data: if 5000 of 8192 bytes are accepted, the next round offers
// the remaining 3192. A return of 0 counts as a failure, otherwise the loop could spin forever.
int Client_WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t w = write(fd, data, length);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        data += w;
        length -= (size_t)w;
    }
    return 0;
}

int Client_HasControlBytes(const char* text) {
    if (!text) return 0;
    // Read as unsigned bytes, because Cyrillic letters in CP1251 lie above 0x7F and would be
    // negative in a signed char, so below 0x20 and wrongly reported.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return 1;
    return 0;
}

void Client_UrlWithoutUserInfo(const char* url, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!url) return;
    const char* authority = strstr(url, "://");
    if (!authority) {
        Str_Copy(out, url, (size_t)size);
        return;
    }
    authority += 3;
    size_t authorityLen = strcspn(authority, "/?#");
    const char* at = nullptr;
    for (size_t i = 0; i < authorityLen; ++i)
        if (authority[i] == '@') at = authority + i;
    if (!at) {
        Str_Copy(out, url, (size_t)size);
        return;
    }
    size_t head = (size_t)(authority - url);
    // Keeps one byte for the terminator when out is too small even for the scheme part.
    if (head + 1 > (size_t)size) head = (size_t)size - 1;
    memcpy(out, url, head);
    out[head] = 0;
    Str_Append(out, at + 1, (size_t)size);
}
