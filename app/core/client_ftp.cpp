/*
 * Runs an FTP session, plain or under TLS from the first byte (ftps), over one control connection
 * and a new passive data connection for each transfer. Open parses the URL, builds the TLS context
 * and logs in; after that, file operations send their command lines through Command, and the ones
 * that move data run through Transfer. Replies carry nothing that ties them to a command, so a
 * reply that may still be owed is either read off or the control connection is closed. errorText
 * is shared by all steps: it receives server replies as well as failure texts, so code that has to
 * keep a cause saves it before reading on. A controlSocket of -1 means that there is no session.
 */
#include "client_ftp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "dialogs.h"
#include "gxutils.h"
#include "net_guard.h"
#include "osal.h"
#include "sockets.h"
#include "terminal_root.h"

namespace {

const char kAborted[] = "ОБМЕН ПРЕРВАН";
const char kBroken[] = "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ СОЕДИНЕНИЕ ПОТЕРЯНО";
const char kNoSession[] = "СЕССИЯ FTP НЕ ОТКРЫТА";
const char kOpenTooLong[] = "ПРЕВЫШЕНО ВРЕМЯ УСТАНОВКИ FTP СОЕДИНЕНИЯ";

enum {
    kCommandSize = 256,     // a command line, CR LF included
    kReplySize = 256,       // a reply line: 255 characters and the terminator
    // Limits only the sending of a command line; the reply to it is awaited for the session's
    // timeoutMs.
    kCommandTimeoutMs = 1000,
    kQuitTimeoutMs = 1000,
    // What a server owes after a failed data phase comes at once or not at all.
    kSettleTimeoutMs = 2000,
    kMaxReplyLines = 1000,  // lines of one reply of several lines
    kMaxGreetings = 100,    // greeting replies (220) passed over before a reply
    // The most that one read or receive moves, so the transfer loops come back to their abort and
    // speed checks after each block.
    kBlock = 4096,
    // The longest a TLS wait goes without looking at the abort semaphore, Cancel
    // and its deadlines.
    kSliceMs = 100,
};

// The longest name that still fits a command line ("RNFR " + name + CR LF).
const size_t kMaxName = kCommandSize - 8;

// The TLS set-up lock and the client whose handshake runs under it (the
// verification callback has no other way to find it).
std::mutex g_tlsLock;
ClientFtp* g_tlsClient = nullptr;

const char* NonNull(const char* s) { return s ? s : ""; }

// Replies 1xx to 3xx let a sequence go on: 331 after USER passes, 550 does not. The negative error
// codes of Command fail the test too, so callers may chain on it without a separate check.
int Positive(int code) { return code >= 100 && code <= 399; }

// A name that may go into a command line.
int NameUsable(const char* name) {
    // A CR LF inside a name would end the command line and start a second command. The length
    // limit is 256 - 8 = 248: "RNFR " (5) + 248 + CR LF (2) + terminator (1) fill the command
    // buffer exactly.
    return name && !Client_HasControlBytes(name) && strlen(name) <= kMaxName;
}

// poll takes an int and waits without limit when it is negative, which a large unsigned value
// would become; hence the clamp.
int WaitMs(uint32_t ms) { return ms > (uint32_t)INT_MAX ? INT_MAX : (int)ms; }

// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x00000010 it
// gives 32.
uint32_t Since(uint32_t tick) { return (uint32_t)(OsGetTickCount() - tick); }

// The signed difference also survives a wrap of the counter, but only for deadlines less than 2^31
// ms away. Code that sets a deadline has to cap it accordingly, as Open and ReadReply do.
bool Reached(uint32_t end) { return (int32_t)(OsGetTickCount() - end) >= 0; }

// What is left until end, at most ms.
uint32_t Until(uint32_t end, uint32_t ms) {
    // With 300 ms left and ms = 1000 the result is 300; once the deadline has passed it is 0, not
    // a negative number turned into a huge unsigned one.
    int32_t left = (int32_t)(end - OsGetTickCount());
    if (left <= 0) return 0;
    return (uint32_t)left < ms ? (uint32_t)left : ms;
}

int NoPassphrase(char*, int, int, void*) { return 0; }

// A data transfer has to move NET_GUARD_STRIDE bytes within each time-out, as an
// HTTP body does: the gap between bytes alone lets a peer that sends one byte now
// and then hold a file for hours.
class Stride {
public:
    // The clock starts at construction, so build the object right before the transfer loop. A
    // transfer shorter than one stride has to finish within a single time-out.
    explicit Stride(uint32_t timeout) : timeout(timeout), mark(OsGetTickCount()), moved(0) {}
    void Moved(uint32_t n) {
        moved += n;
        if (moved >= NET_GUARD_STRIDE) {
            // What exceeds the stride is dropped, not carried over, so a burst buys no more than
            // one fresh time-out.
            moved = 0;
            mark = OsGetTickCount();
        }
    }
    // Nothing calls this by itself: the loops have to test it on each round, also on rounds that
    // received nothing.
    bool Expired() const { return Since(mark) > timeout; }

private:
    uint32_t timeout, mark, moved;
};

const char kTooSlow[] = "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА";

// neon gives "/" for a URL without a path too; only a path written in the URL is
// changed into (a CWD to "/" would leave the login's home directory).
int UrlHasPath(const char* url) {
    const char* p = strstr(url, "://");
    if (!p) return 1;
    p += 3;
    p += strcspn(p, "/?#");
    return *p == '/';
}

// Takes at most three characters: "226 Done" gives 226. Text without leading digits gives 0, which
// the callers treat as a failure because it is below 100.
int LineCode(const char* line) {
    char digits[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3 && line[i]; ++i) digits[i] = line[i];
    return atoi(digits);
}

// The tests run from left to right and stop at the terminator, so a short line is not read past
// its end. When the result is true, line[3] exists, at least as the terminator.
int IsCodeLine(const char* line) {
    return line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' && line[2] >= '0' && line[2] <= '9';
}

} // namespace

// OpenSSL calls this from within SSL_connect in ConnectConn, which sets g_tlsClient beforehand.
// With no client set, OpenSSL's own verdict stands.
int ClientFtp_VerifyCb(int preverify, X509_STORE_CTX* store) {
    // Called under the TLS set-up lock, by the thread that holds it.
    ClientFtp* client = g_tlsClient;
    return client ? client->OnVerify(preverify, store) : preverify;
}

// ---------------------------------------------------------------- object

ClientFtp::ClientFtp(sem_t* abortSem, char* errorBuffer, int errorSize)
    : ClientProto(abortSem, errorBuffer, errorSize), controlSocket(-1), controlSsl(nullptr), ftps(0),
      sslCtx(nullptr) {
    kind = CLIENT_KIND_FTP;
    memset(&serverAddress, 0, sizeof serverAddress);
}

ClientFtp::~ClientFtp() {
    // QUIT is a courtesy: whether it is sent or answered changes nothing in the clean-up below.
    // Both steps can write errorText, so that buffer must still exist when the object is
    // destroyed.
    if (controlSocket != -1 && SendCommand("QUIT\r\n", 6, kCommandTimeoutMs) >= 0) {
        char reply[kReplySize];
        reply[kReplySize - 1] = 0;
        ReadReply(reply, kReplySize - 1, kQuitTimeoutMs);
    }
    // Works for a session that was never opened or is already closed: socket -1 and a null SSL are
    // skipped.
    CloseConn(controlSocket, controlSsl);
    SSL_CTX_free(sslCtx);
    sslCtx = nullptr;
    // OpenSSL keeps its error queue for each thread, so entries left here would turn up in the
    // next TLS call made on this thread.
    ERR_clear_error();
    std::lock_guard<std::mutex> lock(g_tlsLock);
    // The pointer is compared under the lock, because another client's handshake may own it at
    // that moment.
    if (g_tlsClient == this) g_tlsClient = nullptr;
}

ClientProto* Client_CreateFtp(gxUI* ui, const char* url, const char* login, const char* password,
                              const char* certDir, const char* ca, const char* clientCert,
                              const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                              char* errorBuffer, int errorSize) {
    return Client_ConstructAndOpen<ClientFtp>("СБОЙ ПАМЯТИ ПРИ СОЗДАНИИ FTP СОЕДИНЕНИЯ", ui, url, login, password,
                                              certDir, ca, clientCert, clientKey, abortSem, timeoutMs, errorBuffer,
                                              errorSize);
}

const char* ClientFtp::AppendSslError() {
    unsigned long e;
    char line[256];
    // Empties the whole queue, oldest entry first. An entry that does not fit is left out whole,
    // but the loop goes on, so no entry remains to confuse a later SSL_get_error.
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, line, sizeof line);
        // The 1 is the line break, and "<" keeps room for the terminator: with errorSize 256 and
        // 200 characters in place, a line of 54 fits (255) and one of 55 does not.
        if (strlen(errorText) + 1 + strlen(line) < (size_t)errorSize) {
            Str_Append(errorText, "\n", (size_t)errorSize);
            Str_Append(errorText, line, (size_t)errorSize);
        }
    }
    return errorText;
}

// The return value decides the handshake: 1 accepts this step of the chain, 0 ends SSL_connect
// with an error, since the connection is set to SSL_VERIFY_PEER.
int ClientFtp::OnVerify(int preverify, X509_STORE_CTX* store) {
    // A chain that only lacks an explicit policy is good enough.
    if (!preverify && X509_STORE_CTX_get_error(store) == X509_V_ERR_NO_EXPLICIT_POLICY) return 1;
    return preverify;
}

// ---------------------------------------------------------------- open

int ClientFtp::CreateSslContext(const char* clientCert, const char* clientKey, const char* ca) {
    // Returns 0 with sslCtx ready, or an error code with sslCtx null. The steps are chained
    // through rc, so the first failure skips the rest and its text stays in errorText.
    ERR_clear_error();
    sslCtx = SSL_CTX_new(TLS_client_method());
    if (!sslCtx) {
        Fail(CLIENT_ERR_NO_SESSION, "СБОЙ SSL_CTX_new");
        AppendSslError();
        return CLIENT_ERR_NO_SESSION;
    }
    SSL_CTX_set_options(sslCtx, SSL_OP_ALL);
    // An encrypted key is refused, never asked for on a console.
    SSL_CTX_set_default_passwd_cb(sslCtx, NoPassphrase);

    int rc = 0;
    char host[CLIENT_PATH_SIZE];
    // The client certificate and the key are both optional: null or an empty path skips the step.
    if (clientCert && clientCert[0]) {
        // The order within the condition matters: host holds a usable path only after OsMapPath
        // succeeded, and OpenSSL opens that mapped path.
        if (!OsMapPath(clientCert, host, sizeof host) ||
            SSL_CTX_use_certificate_file(sslCtx, host, SSL_FILETYPE_PEM) != 1) {
            rc = Fail(CLIENT_ERR_CLIENT_CERT, "СБОЙ SSL_CTX_use_certificate_file");
            AppendSslError();
        }
    }
    if (rc == 0 && clientKey && clientKey[0]) {
        if (!OsMapPath(clientKey, host, sizeof host) ||
            SSL_CTX_use_PrivateKey_file(sslCtx, host, SSL_FILETYPE_PEM) != 1) {
            rc = Fail(CLIENT_ERR_CLIENT_KEY, "СБОЙ SSL_CTX_use_RSAPrivateKey_file");
            AppendSslError();
        }
    }
    if (rc == 0) {
        // Declared at this level because file may point to it until the certificates are loaded
        // below.
        char pem[CLIENT_PATH_SIZE];
        const char* file = ca;
        // A CA file that needs it is first converted to PEM, and the converted file is loaded in
        // place of the given one. If the conversion fails, rc keeps the load below from running.
        if (ca && ca[0] && Client_CaNeedsConversion(ca, pem, sizeof pem)) {
            if (Client_Pkcs7ToPem(ca, pem, errorText, errorSize) != 0) rc = CLIENT_ERR_CA;
            file = pem;
        }
        if (rc == 0 && file && file[0]) {
            if (!OsMapPath(file, host, sizeof host) || SSL_CTX_load_verify_locations(sslCtx, host, nullptr) != 1) {
                rc = Fail(CLIENT_ERR_CA, "СБОЙ SSL_CTX_load_verify_locations");
                AppendSslError();
            }
        } else if (rc == 0) {
            // The terminal's trusted certificates; without them nothing is trusted.
            if (OsMapPath(CLIENT_DEFAULT_CA_BUNDLE, host, sizeof host))
                SSL_CTX_load_verify_locations(sslCtx, host, nullptr);
            // A bundle that cannot be loaded is no error at this point; the handshake will then
            // refuse the server's certificate. The queue is cleared so that this failure is not
            // reported as the cause of a later one.
            ERR_clear_error();
        }
    }
    if (rc != 0) {
        SSL_CTX_free(sslCtx);
        sslCtx = nullptr;
    }
    return rc;
}

// Returns 0 with a logged-in session, or an error code with the TLS context and the parsed URL
// released. Arguments are checked before anything is sent, and the TLS context has to exist before
// Login, because the handshake takes place inside ConnectConn.
int ClientFtp::Open(gxUI* ui, const char* urlArg, const char* login, const char* password, const char* certDir,
                    const char* ca, const char* clientCert, const char* clientKey, uint32_t timeoutArg) {
    // Receives the addresses of the three path pointers and may replace them, so it has to come
    // before their first use.
    JoinCertPaths(certDir, &ca, &clientCert, &clientKey);
    ClearError();
    status = 0;
    timeoutMs = timeoutArg;
    if (!urlArg) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАН URL ДЛЯ FTP СОЕДИНЕНИЯ");
    // Login and password go into command lines as they are.
    if (Client_HasControlBytes(login) || Client_HasControlBytes(password))
        return Fail(CLIENT_ERR_ARGUMENT, "НЕДОПУСТИМЫЕ СИМВОЛЫ В ЛОГИНЕ ИЛИ ПАРОЛЕ");
    ClientForeground foreground(ui);
    Client_ShowNote(ui, "ИНИЦИАЛИЗАЦИЯ FTP СОЕДИНЕНИЯ");

    // A URL with control bytes would put them into the CWD line.
    int parsed = Client_HasControlBytes(urlArg) ? -1 : ne_uri_parse(urlArg, &url);
    // Without a port in the URL, ftps gets 990, where TLS starts at once, and any other scheme 21.
    // This runs before the parsed parts are checked, hence the test of url.scheme for null.
    if (parsed == 0 && url.port == 0) url.port = url.scheme && strcmp(url.scheme, "ftps") == 0 ? 990 : 21;
    if (parsed != 0 || !url.host || !url.host[0] || !url.scheme) {
        FreeUrl();
        char shown[CLIENT_PATH_SIZE];
        // A URL can carry a login and a password, so the message shows the text prepared by this
        // call and not urlArg itself.
        Client_UrlWithoutUserInfo(urlArg, shown, sizeof shown);
        return Fail(CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\n%s", shown);
    }

    int rc = 0;
    if (strcmp(url.scheme, "ftps") == 0) {
        ftps = 1;
        rc = CreateSslContext(clientCert, clientKey, ca);
    }
    // Null means that the login stays in its home directory and Login sends no CWD.
    const char* directory = UrlHasPath(urlArg) ? url.path : nullptr;
    if (rc == 0) {
        // A peer that answers every step just within the time-out still gets in;
        // one that trickles or repeats its greeting is cut off here: the connect,
        // the handshake and every command of the login each at their time-out.
        uint64_t commands = 2 + (ftps ? 3 : 0) + (directory && directory[0] ? 1 : 0);
        // Example: ftps with a directory and a time-out of 30000 ms has 6 commands, so 30000 * 2 +
        // 6 * 31000 = 246000 ms. The sum is made in 64 bits because a large time-out would
        // overflow 32.
        uint64_t budget = (uint64_t)timeoutMs * (ftps ? 2 : 1) + commands * ((uint64_t)timeoutMs + kCommandTimeoutMs);
        // Reached compares signed differences, so a deadline further away than this would look as
        // if it had already passed.
        if (budget > 0x7FFFFFFFu) budget = 0x7FFFFFFFu;
        openDeadline = OsGetTickCount() + (uint32_t)budget;
        // While this is set, OpenExpired and ReadReply go by openDeadline. It must be cleared
        // after the login, or later operations would fail as soon as that deadline is over.
        opening = true;
        // A failed login gives CLIENT_ERR_OPEN whatever the step; the particular cause is in
        // errorText.
        if (Login(url.scheme, url.host, (int)url.port, directory, login, password) != 0) rc = CLIENT_ERR_OPEN;
        opening = false;
    }
    if (rc != 0) {
        // Login has already closed the control connection by now. For plain FTP sslCtx is null,
        // which SSL_CTX_free accepts.
        SSL_CTX_free(sslCtx);
        sslCtx = nullptr;
        FreeUrl();
    }
    return rc;
}

// Each step runs only if the reply before it was positive, so code ends up as the reply of the
// step that failed. The server's greeting is not read here: it is still waiting when USER is sent,
// and ReadReply passes over it on the way to the reply for USER.
int ClientFtp::Login(const char*, const char* host, int port, const char* directory, const char* login,
                     const char* password) {
    if (ConnectConn(controlSocket, controlSsl, host, port) != 0) return -1;
    char reply[kReplySize];
    int code = Command("USER %s\r\n", NonNull(login), reply);
    // PASS follows any positive answer to USER, a 230 as well as a 331.
    if (Positive(code)) code = Command("PASS %s\r\n", NonNull(password), reply);
    if (Positive(code) && ftps) {
        code = Command("PBSZ %s\r\n", "4096", reply);
        // A server that rejects the size 4096 as a bad argument (501) is asked once more with 0;
        // any other refusal ends the login.
        if (code == 501) code = Command("PBSZ %s\r\n", "0", reply);
        // Asks for encrypted data connections, which ConnectConn relies on: it starts a TLS
        // handshake on each of them when ftps is set. The format has no place for an argument, so
        // the empty string goes unused.
        if (Positive(code)) code = Command("PROT P\r\n", "", reply);
    }
    if (Positive(code) && directory && directory[0]) code = Command("CWD %s\r\n", directory, reply);
    if (Positive(code)) return 0;

    // Positive codes have returned above, so 100 or more means a refusal here. After a negative
    // code there may be no usable connection, and no QUIT is sent.
    if (controlSocket != -1 && code >= 100) {
        // The server answered: leave politely, keeping its refusal as the text.
        char refusal[CLIENT_ERROR_SIZE];
        // Sending QUIT and reading its reply both write to errorText, which would replace the
        // refusal.
        Str_Copy(refusal, errorText, sizeof refusal);
        if (SendCommand("QUIT\r\n", 6, kCommandTimeoutMs) >= 0) {
            reply[kReplySize - 1] = 0;
            ReadReply(reply, kReplySize - 1, kQuitTimeoutMs);
        }
        Str_Copy(errorText, refusal, (size_t)errorSize);
    }
    CloseControl();
    return -1;
}

// ---------------------------------------------------------------- connections

int ClientFtp::ConnectConn(int& fd, SSL*& ssl, const char* host, int port) {
    fd = ConnectSocket(serverAddress, host, port);
    if (fd < 0) {
        // The rest of the class tests for exactly -1, so any other negative result is brought to
        // that value.
        fd = -1;
        return -1;
    }
    if (!ftps) return 0;

    ERR_clear_error();
    ssl = SSL_new(sslCtx);
    if (!ssl) {
        Fail(-1, "СБОЙ SSL_new");
        AppendSslError();
        CloseConn(fd, ssl);
        return -1;
    }

    int rc = 0;
    {
        // Held for the whole handshake, as the callback finds its client through one global
        // pointer. Handshakes of several clients therefore run one after another, and a slow
        // server makes the others wait.
        std::lock_guard<std::mutex> lock(g_tlsLock);
        g_tlsClient = this;
        SSL_set_verify(ssl, SSL_VERIFY_PEER, ClientFtp_VerifyCb);
        // Both connections must show a certificate for the URL's host.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        struct in_addr ip;
        int named;
        // An address in the URL is checked against the addresses in the certificate, a name
        // against its host names. Only a name is also sent to the server as SNI, which does not
        // carry addresses. The check uses url.host and not host, since for a data connection host
        // is the numeric address from ParsePasv.
        if (inet_pton(AF_INET, url.host, &ip) == 1) {
            named = X509_VERIFY_PARAM_set1_ip_asc(param, url.host);
        } else {
            named = X509_VERIFY_PARAM_set1_host(param, url.host, 0);
            if (named == 1) SSL_set_tlsext_host_name(ssl, url.host);
        }
        if (named != 1) {
            rc = Fail(-1, "СБОЙ SSL_set1_host");
            AppendSslError();
        }
        if (rc == 0 && SSL_set_fd(ssl, fd) != 1) {
            rc = Fail(-1, "СБОЙ SSL_set_fd");
            AppendSslError();
        }
        // A data connection resumes the control connection's session, as servers
        // that tie the two together demand.
        if (rc == 0 && &fd != &controlSocket && controlSsl) {
            SSL_SESSION* session = SSL_get1_session(controlSsl);
            if (session) {
                if (SSL_set_session(ssl, session) != 1) {
                    rc = Fail(-1, "СБОЙ SSL_set_session");
                    AppendSslError();
                }
                // SSL_get1_session took a reference for this function and SSL_set_session takes
                // its own, so this one is given back whether or not the call succeeded.
                SSL_SESSION_free(session);
            }
        }
        // Not renewed during the loop: the time-out covers the handshake as a whole, unlike the
        // idle clocks of the send and receive loops.
        uint32_t start = OsGetTickCount();
        while (rc == 0) {
            if (IsAborted()) {
                rc = Fail(-1, "%s", kAborted);
                break;
            }
            if (OpenExpired()) {
                rc = Fail(-1, "СБОЙ SSL_connect\n%s", kOpenTooLong);
                break;
            }
            // SSL_get_error also looks at the thread's error queue, so an old entry would make a
            // mere "want read" look like a failure. The same holds for each SSL_read and SSL_write
            // below.
            ERR_clear_error();
            int r = SSL_connect(ssl);
            if (r == 1) break;
            int e = SSL_get_error(ssl, r);
            if (e == SSL_ERROR_SSL) {
                rc = Fail(-1, "СБОЙ SSL_connect");
                AppendSslError();
            } else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                if (Since(start) > timeoutMs)
                    rc = Fail(-1, "СБОЙ SSL_connect\nПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА");
                else if (WaitSlice(fd, e == SSL_ERROR_WANT_WRITE ? 1 : 0, timeoutMs) != 0)
                    rc = -1;
            } else {
                rc = Fail(-1, "СБОЙ SSL_connect\nerror code %i (errno %i)", e, errno);
            }
        }
        // Reset before the lock is released, so that the pointer does not outlast the handshake it
        // belongs to.
        g_tlsClient = nullptr;
    }
    if (rc != 0) {
        // Freed without SSL_shutdown, because a handshake that did not finish has no TLS session
        // to close.
        SSL_free(ssl);
        ssl = nullptr;
        ERR_clear_error();
        CloseSocket(fd);
        return -1;
    }
    return 0;
}

// Waits for one slice at most and returns 0 both when the socket is ready and when time ran out:
// the caller repeats its TLS call and checks its own limits. 30000 ms becomes 100, 40 stays 40,
// and 0 becomes 1, so that a loop does not spin.
int ClientFtp::WaitSlice(int& fd, int direction, uint32_t ms) {
    int slice = ms < (uint32_t)kSliceMs ? (int)ms : (int)kSliceMs;
    switch (Conn_SockWait(&fd, direction, slice > 0 ? slice : 1, nullptr, 0)) {
    case CONN_SOCK_READY:
    case CONN_SOCK_TIMEOUT: return 0;
    case CONN_SOCK_POLL_FAILED: return Fail(-1, "СБОЙ poll (err=%i)", errno);
    default: return Fail(-1, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
    }
}

void ClientFtp::CloseConn(int& fd, SSL*& ssl) {
    if (ssl) {
        // SSL_shutdown still writes to the socket, so it comes before the socket is closed, and
        // only after a finished handshake. It is called once: the closing notice goes out, but the
        // server's own is not awaited.
        if (fd != -1 && SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
        SSL_free(ssl);
        ssl = nullptr;
        ERR_clear_error();
    }
    if (fd != -1) CloseSocket(fd);
}

// The end of an upload: the server must read all of it before the connection
// goes. A socket closed while the server still sends something (TLS 1.3 session
// tickets, its TLS close) answers with a reset, which can cost the server the
// end of the data; so the close waits for the server's own end.
void ClientFtp::FinishUpload(int& fd, SSL*& ssl, uint32_t timeout) {
    if (fd != -1) {
        if (ssl && SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
        ERR_clear_error();
        // In passive stream mode the end of the connection marks the end of the file. Closing only
        // the sending side tells the server so, while this side can still read until the server
        // closes.
        shutdown(fd, SHUT_WR);
        uint32_t start = OsGetTickCount();
        char scratch[kBlock];
        for (;;) {
            // Checked first: a server that never stops sending must not hold the close.
            uint32_t spent = Since(start);
            if (spent >= timeout) break;
            ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n > 0) continue;
            // 0 is the server's own close and the end being waited for; a real error ends the wait
            // as well. Only "nothing yet" and an interrupted call go on to poll.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
            struct pollfd p = {fd, POLLIN, 0};
            // Waits for what is left of the time-out: with 30000 ms and 10000 spent, 20000.
            poll(&p, 1, WaitMs(timeout - spent));
        }
    }
    // CloseConn is not used here because it would call SSL_shutdown a second time.
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (fd != -1) CloseSocket(fd);
}

void ClientFtp::CloseControl() { CloseConn(controlSocket, controlSsl); }

// False outside Open, so the shared send and receive loops can ask at any time.
bool ClientFtp::OpenExpired() const { return opening && Reached(openDeadline); }

// Sends all of data or fails: returns length, or -1 with a text. The time-out limits the gap
// between two steps forward and not the whole call, as idle is renewed whenever bytes go out.
// After -1 part of the data may already have been sent.
int ClientFtp::SendRaw(int& fd, SSL*& ssl, const char* data, int length, uint32_t timeout) {
    int sent = 0;
    uint32_t idle = OsGetTickCount();
    while (sent < length) {
        if (fd == -1 || WaitSocket(fd, 1, 0) != 0) return Fail(-1, "%s", kBroken);
        if (IsAborted()) return Fail(-1, "%s", kAborted);
        if (OpenExpired()) return Fail(-1, "%s", kOpenTooLong);
        if (ssl) {
            ERR_clear_error();
            // OpenSSL expects an unfinished write to be repeated with the same data. That holds
            // because sent does not change until SSL_write has accepted something.
            int n = SSL_write(ssl, data + sent, length - sent);
            if (n > 0) {
                sent += n;
                idle = OsGetTickCount();
                continue;
            }
            int e = SSL_get_error(ssl, n);
            // Either direction can be wanted in the middle of a write, since TLS may have to read
            // protocol records first. Other codes mean that the connection cannot go on.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return Fail(-1, "СБОЙ SSL_write\nerror code %i", e);
            if (Since(idle) > timeout) return Fail(-1, "СБОЙ SSL_write\nПРЕВЫШЕН ТАЙМАУТ ОТПРАВКИ ДАННЫХ НА СЕРВЕР");
            if (WaitSlice(fd, e == SSL_ERROR_WANT_WRITE ? 1 : 0, timeout) != 0) return -1;
            if (IsAborted()) return Fail(-1, "%s", kAborted);
            continue;
        }
        // MSG_NOSIGNAL turns a connection closed by the server into an error code, where the
        // default would be a SIGPIPE that ends the process. MSG_DONTWAIT brings control back to
        // the abort check when the socket is full.
        ssize_t n = send(fd, data + sent, (size_t)(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += (int)n;
            idle = OsGetTickCount();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            OsSleep(50);
            // For a plain socket a time-out of 0 means no idle limit.
            if (timeout != 0 && Since(idle) > timeout) return Fail(-1, "ПРЕВЫШЕН ТАЙМАУТ ОТПРАВКИ ДАННЫХ НА СЕРВЕР");
            continue;
        }
        return Fail(-1, "ОШИБКА ОТПРАВКИ ДАННЫХ (send %i)", errno);
    }
    return length;
}

int ClientFtp::SendCommand(const char* text, int length, uint32_t timeout) {
    return SendRaw(controlSocket, controlSsl, text, length, timeout);
}

// ---------------------------------------------------------------- replies

// One byte of the control connection: 1, 0 when the server closed it in order, or
// -1 with a text. The socket is read a byte at a time so that nothing of a later
// reply or of a data transfer is taken from it.
int ClientFtp::ReadControlByte(char* c, uint32_t timeout, uint32_t& idle, uint32_t end) {
    for (;;) {
        if (controlSocket == -1 || WaitSocket(controlSocket, 0, 0) != 0) return Fail(-1, "%s", kBroken);
        if (IsAborted()) return Fail(-1, "%s", kAborted);
        // A peer that sends a byte now and then never lets the idle time pass.
        if (OpenExpired()) return Fail(-1, "%s", kOpenTooLong);
        if (Reached(end))
            return Fail(-1, "СБОЙ ОЖИДАНИЯ ОТВЕТА НА КОМАНДУ: ОТВЕТ СЕРВЕРА НЕ ПОЛУЧЕН ЗА ОТВЕДЕННОЕ ВРЕМЯ");
        if (controlSsl) {
            ERR_clear_error();
            int n = SSL_read(controlSsl, c, 1);
            if (n == 1) {
                idle = OsGetTickCount();
                return 1;
            }
            int e = SSL_get_error(controlSsl, n);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return Fail(-1, "СБОЙ SSL_read: (error code %i)", e);
            if (Since(idle) > timeout) return Fail(-1, "СБОЙ SSL_read: ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА");
            // The wait is cut to what remains until end, so that the deadline is noticed in time
            // even with a long time-out.
            if (WaitSlice(controlSocket, e == SSL_ERROR_WANT_WRITE ? 1 : 0, Until(end, timeout)) != 0)
                return -1;
            continue;
        }
        ssize_t n = recv(controlSocket, c, 1, MSG_DONTWAIT);
        if (n == 1) {
            idle = OsGetTickCount();
            return 1;
        }
        if (n == 0) return Fail(0, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(-1, "ОШИБКА ПОЛУЧЕНИЯ ОТВЕТА СЕРВЕРА (err %i)", errno);
        if (Since(idle) > timeout)
            return Fail(-1, "СБОЙ ОЖИДАНИЯ ОТВЕТА НА КОМАНДУ: ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА");
        OsSleep(50);
    }
}

// One line into buffer (capacity characters and the terminator). Returns 2 with
// the line, or -1, 0 (closed) or 1 (no line end within the capacity). With
// dropExcess the rest of a long line is read and dropped instead.
int ClientFtp::ReadLine(char* buffer, int capacity, uint32_t timeout, int dropExcess, uint32_t end) {
    int length = 0;
    long dropped = 0;
    buffer[0] = 0;
    uint32_t idle = OsGetTickCount();
    for (;;) {
        char c;
        int r = ReadControlByte(&c, timeout, idle, end);
        if (r <= 0) return r;
        if (c == '\n') {
            // The CR of the line end is taken off, so callers see the bare text.
            if (length > 1 && buffer[length - 1] == '\r') buffer[--length] = 0;
            return 2;
        }
        if (length < capacity) {
            buffer[length++] = c;
            buffer[length] = 0;
            // Without dropExcess, filling the last place ends the call at once, so the line end
            // has to arrive while there is room: with a capacity of 255, after 254 characters at
            // most, CR included.
            if (length < capacity || dropExcess) continue;
            return 1;
        }
        // Dropping, but not for ever.
        if (++dropped > 65536) return 1;
    }
}

// Returns the code of the first reply that is not a 220. Anything below 100 is a failure: -1 or 0
// from the connection, 1 for a line or reply that is too long, or the small number LineCode made
// of a line without a code. buffer keeps the first line of a reply of several lines.
int ClientFtp::ReadReply(char* buffer, int capacity, uint32_t timeout) {
    int result;
    // The whole reply, greetings and lines of several included: the first byte
    // may take the time-out, the rest as long again. While Open runs, its own
    // deadline bounds every reply of the login.
    uint32_t end = opening ? openDeadline : OsGetTickCount() + (timeout > 0x3FFFFFFFu ? 0x7FFFFFFFu : 2 * timeout);
    int greetings = 0;
    for (;;) {
        result = ReadLine(buffer, capacity, timeout, 0, end);
        if (result != 2) break;
        result = LineCode(buffer);
        if (IsCodeLine(buffer) && buffer[3] == '-') {
            // A reply of several lines ends with the line that has its code and a
            // blank; the lines between are the server's text.
            char line[kReplySize];
            int lines = 0;
            for (;;) {
                // Excess is dropped here because only the start of these lines matters; a long
                // text line must not fail the reply.
                int r = ReadLine(line, kReplySize - 1, timeout, 1, end);
                if (r != 2) {
                    result = r;
                    break;
                }
                // "226 Done" or a bare "226" ends a reply begun with "226-", while another "226-"
                // line does not. line[3] can be read because the three characters before it
                // matched digits.
                if (strncmp(line, buffer, 3) == 0 && (line[3] == ' ' || line[3] == 0)) break;
                if (++lines > kMaxReplyLines) {
                    result = 1;
                    break;
                }
            }
            // The breaks above leave only the inner loop; this one passes the failure on.
            if (result < 100) break;
        }
        // The greeting, of one line or several, is passed over, but not for ever.
        if (result != 220) break;
        if (++greetings > kMaxGreetings) {
            result = Fail(-1, "СБОЙ ОЖИДАНИЯ ОТВЕТА НА КОМАНДУ: СЛИШКОМ МНОГО СТРОК ПРИВЕТСТВИЯ СЕРВЕРА");
            break;
        }
    }
    // Done for good replies too. A refusal thus has the server's own line in errorText, and
    // callers only need to add their prefix.
    if (result > 0) Str_Copy(errorText, buffer, (size_t)errorSize);
    return result;
}

// Sends one line and reads its reply: a code of 100 or more, or a negative error. Except when the
// line does not fit, an error also closes the control connection, so callers need not do it. reply
// must have kReplySize bytes.
int ClientFtp::Command(const char* format, const char* argument, char* reply) {
    char text[kCommandSize];
    int n = snprintf(text, sizeof text, format, argument);
    // Nothing has been sent at this point, so the session stays usable.
    if (n < 0 || n >= (int)sizeof text) return Fail(CLIENT_ERR_REQUEST, "СБОЙ ОТПРАВКИ КОМАНДЫ");
    if (SendCommand(text, n, kCommandTimeoutMs) < 0) {
        // Part of the line may have gone: what follows could not be trusted.
        CloseControl();
        return CLIENT_ERR_REQUEST;
    }
    reply[kReplySize - 1] = 0;
    int code = ReadReply(reply, kReplySize - 1, timeoutMs);
    if (code < 100) {
        // Whatever the reply was, the next command would read it as its own.
        CloseControl();
        return CLIENT_ERR_TRANSPORT;
    }
    return code;
}

// Reads off what the server still owes after a failed transfer, so that the next command does not
// take an old reply for its own. errorText is saved and put back, since the caller's cause matters
// more than these replies.
void ClientFtp::SettleTransfer() {
    if (controlSocket == -1) return;
    char cause[CLIENT_ERROR_SIZE];
    Str_Copy(cause, errorText, sizeof cause);
    char reply[kReplySize];
    int code = 0;
    for (int i = 0; i < 3 && controlSocket != -1; ++i) {
        reply[kReplySize - 1] = 0;
        code = ReadReply(reply, kReplySize - 1, kSettleTimeoutMs);
        // Preliminary replies are skipped: for 150 followed by 426 the loop runs twice, and 426
        // leaves the session in step.
        if (code < 100 || code >= 200) break;
    }
    // Covers a read failure as well as three preliminary replies in a row; in both cases it is
    // unknown what comes next.
    if (code < 200) CloseControl();
    Str_Copy(errorText, cause, (size_t)errorSize);
}

// Only the last two of the six numbers are used: 195,80 gives port 195 * 256 + 80 = 50000. The
// first four must be there but are ignored. host needs INET_ADDRSTRLEN bytes.
int ClientFtp::ParsePasv(const char* reply, char* host, int* port) {
    if (!reply || !host || !port) return -1;
    const char* p = strchr(reply, '(');
    p = p ? p + 1 : reply;
    unsigned n[6];
    if (sscanf(p, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) return -1;
    // The data connection goes where the control connection went: an address in
    // the reply could send it anywhere.
    if (!inet_ntop(AF_INET, &serverAddress.sin_addr, host, INET_ADDRSTRLEN)) return -1;
    *port = (int)((n[4] * 256 + n[5]) & 0xFFFF);
    return 0;
}

// ---------------------------------------------------------------- data

int ClientFtp::RecvSome(int fd, SSL* ssl, char* into, int size, uint32_t timeout, uint32_t idle, int* rc) {
    if (ssl) {
        ERR_clear_error();
        int n = SSL_read(ssl, into, size);
        if (n > 0) return n;
        int e = SSL_get_error(ssl, n);
        // A broken stream and a proper end look alike at this level; Transfer tells them apart by
        // the final reply on the control connection.
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return 0; // the end of the stream
        if (Since(idle) > timeout) {
            *rc = Fail(CLIENT_ERR_RECEIVE, "СБОЙ SSL_read\nПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА");
            return 0;
        }
        if (WaitSlice(fd, e == SSL_ERROR_WANT_WRITE ? 1 : 0, timeout) != 0) {
            *rc = CLIENT_ERR_RECEIVE;
            return 0;
        }
        return -1;
    }
    ssize_t r = recv(fd, into, (size_t)size, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) return -1;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Since(idle) > timeout) {
            *rc = Fail(CLIENT_ERR_RECEIVE, "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА");
            return 0;
        }
        OsSleep(100);
        return -1;
    }
    if (r <= 0) return 0; // closed by the server, or another failure: the end
    return (int)r;
}

// Returns the number of bytes or a negative code, and closes the data connection on every way out.
// After a failure the partly written file is removed.
int ClientFtp::RecvToFile(gxUI* ui, int& fd, SSL*& ssl, const char* localPath, uint32_t timeout) {
    int file = OpenDownload(localPath);
    if (file < 0) {
        Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath);
        CloseConn(fd, ssl);
        return CLIENT_ERR_FILE_OPEN;
    }
    uint32_t idle = OsGetTickCount();
    uint32_t note = idle;
    uint32_t total = 0;
    Stride stride(timeout);
    int rc = 0;
    char block[kBlock];
    for (;;) {
        if (fd == -1) break;
        if (IsAborted()) {
            rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            break;
        }
        if (stride.Expired()) {
            rc = Fail(CLIENT_ERR_RECEIVE, "%s", kTooSlow);
            break;
        }
        int n = RecvSome(fd, ssl, block, (int)sizeof block, timeout, idle, &rc);
        // Goes back through the abort and speed checks, which is what keeps a silent server from
        // holding the loop.
        if (n < 0) continue;
        if (n == 0) break;
        idle = OsGetTickCount();
        stride.Moved((uint32_t)n);
        total += (uint32_t)n;
        if (Client_WriteAll(file, block, (size_t)n) != 0) {
            rc = Fail(CLIENT_ERR_FILE_WRITE, "ОШИБКА ЗАПИСИ В ФАЙЛ\n%s", localPath);
            break;
        }
        // Progress is drawn about once a second at most, and only when there is a screen to draw
        // on.
        if (ui && Since(note) > 1000) {
            char text[64];
            Str_Format(text, sizeof text, "ЗАГРУЖЕНО:\n%u\nБАЙТ", total);
            Client_ShowProgress(ui, "ЗАГРУЗКА", text);
            note = OsGetTickCount();
        }
    }
    // A full disk may show only when the file is closed.
    if (close(file) != 0 && rc == 0) rc = Fail(CLIENT_ERR_FILE_WRITE, "ОШИБКА ЗАПИСИ В ФАЙЛ\n%s", localPath);
    if (rc < 0) OsUnlink(localPath);
    CloseConn(fd, ssl);
    if (rc < 0) return rc;
    // A total above INT_MAX would turn negative and read as an error code.
    return total > (uint32_t)INT_MAX ? INT_MAX : (int)total;
}

// Stops at the server's end or when the buffer is full, whichever comes first. No terminator is
// added, so the caller has to go by the returned length. The data connection is closed in both
// cases.
int ClientFtp::RecvToBuffer(gxUI* ui, int& fd, SSL*& ssl, char* buffer, int capacity, uint32_t timeout) {
    uint32_t idle = OsGetTickCount();
    uint32_t note = idle;
    int total = 0;
    Stride stride(timeout);
    int rc = 0;
    while (total < capacity) {
        if (fd == -1) break;
        if (IsAborted()) {
            rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            break;
        }
        if (stride.Expired()) {
            rc = Fail(CLIENT_ERR_RECEIVE, "%s", kTooSlow);
            break;
        }
        int room = capacity - total;
        if (room > kBlock) room = kBlock;
        int n = RecvSome(fd, ssl, buffer + total, room, timeout, idle, &rc);
        if (n < 0) continue;
        if (n == 0) break;
        idle = OsGetTickCount();
        stride.Moved((uint32_t)n);
        total += n;
        if (ui && Since(note) > 1000) {
            char text[64];
            Str_Format(text, sizeof text, "ЗАГРУЖЕНО:\n%u\nБАЙТ", (unsigned)total);
            Client_ShowProgress(ui, "ЗАГРУЗКА", text);
            note = OsGetTickCount();
        }
    }
    CloseConn(fd, ssl);
    return rc < 0 ? rc : total;
}

// Returns 0 or a negative code and closes the data connection on every way out. The size is taken
// once at the start and decides how much is sent, even if the file grows meanwhile.
int ClientFtp::SendFile(gxUI* ui, int& fd, SSL*& ssl, const char* localPath, uint32_t timeout) {
    int size = _SYS_FILE_SIZE_NAME(localPath);
    if (size <= 0) {
        Fail(CLIENT_ERR_FILE_EMPTY, "НЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n%s", localPath);
        CloseConn(fd, ssl);
        return CLIENT_ERR_FILE_EMPTY;
    }
    int file = OsOpen(localPath, O_RDONLY);
    if (file < 0) {
        Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath);
        CloseConn(fd, ssl);
        return CLIENT_ERR_FILE_OPEN;
    }
    uint32_t note = OsGetTickCount();
    int left = size;
    Stride stride(timeout);
    int rc = 0;
    char block[kBlock];
    while (left > 0) {
        if (IsAborted()) {
            rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            break;
        }
        if (stride.Expired()) {
            rc = Fail(CLIENT_ERR_SEND, "ПРЕВЫШЕН ТАЙМАУТ ОТПРАВКИ ДАННЫХ НА СЕРВЕР");
            break;
        }
        ssize_t n = read(file, block, left < kBlock ? (size_t)left : (size_t)kBlock);
        if (n < 0 && errno == EINTR) continue;
        // left is still above 0, so an early end of the file means that it became shorter since
        // its size was taken. That counts as a read failure, because the server would store a cut
        // file.
        if (n <= 0) {
            rc = Fail(CLIENT_ERR_FILE_READ, "ОШИБКА ЧТЕНИЯ ФАЙЛА\n%s", localPath);
            break;
        }
        if (SendRaw(fd, ssl, block, (int)n, timeout) < 0) {
            rc = CLIENT_ERR_SEND;
            break;
        }
        stride.Moved((uint32_t)n);
        left -= (int)n;
        if (ui && Since(note) >= 1001) {
            char text[64];
            Str_Format(text, sizeof text, "ОСТАЛОСЬ ВЫГРУЗИТЬ:\n%u\nБАЙТ", (unsigned)left);
            Client_ShowProgress(ui, "ВЫГРУЗКА", text);
            note = OsGetTickCount();
        }
    }
    close(file);
    // Only a complete upload waits for the server to read everything; after a failure the
    // connection is dropped at once.
    if (rc == 0) FinishUpload(fd, ssl, timeout);
    else CloseConn(fd, ssl);
    return rc;
}

// ---------------------------------------------------------------- operations

int ClientFtp::WithPrefix(int code, const char* prefix) {
    char text[CLIENT_ERROR_SIZE];
    Str_Copy(text, prefix, sizeof text);
    Str_Append(text, errorText, sizeof text);
    Str_Copy(errorText, text, (size_t)errorSize);
    return code;
}

// The common start of the operations that need no data connection. given is worked out by the
// caller and tested first, so name is formatted only after it passed. noteFormat must take exactly
// one string.
int ClientFtp::Begin(gxUI* ui, bool given, const char* missing, const char* noteFormat, const char* name,
                     const char* prefix) {
    if (!given) return WithPrefix(Fail(CLIENT_ERR_ARGUMENT, "%s", missing), prefix);
    if (controlSocket == -1) return WithPrefix(Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession), prefix);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, noteFormat, name);
        Client_ShowNote(ui, text);
    }
    return 0;
}

// Turns a reply into a result: 0 for a positive one, otherwise a negative code. After a refusal
// the text behind the prefix is the server's line, left there by ReadReply.
int ClientFtp::PositiveCommand(const char* format, const char* argument, char* reply, const char* prefix) {
    int code = Command(format, argument, reply);
    if (code < 0) return WithPrefix(code, prefix);
    if (!Positive(code)) return WithPrefix(CLIENT_ERR_REFUSED, prefix);
    return 0;
}

// Runs TYPE, PASV, the transfer command, the data connection, the first reply, the data and the
// final reply, in that order. Returns the byte count for downloads and lists, 0 for uploads, or a
// negative code. Each early return leaves the control connection either with no reply pending or
// closed.
int ClientFtp::Transfer(gxUI* ui, TransferKind kind, const char* name, const char* localPath, char* buffer,
                        int capacity, const char* data, int length) {
    const bool download = kind == kGetFile || kind == kGetBuffer || kind == kList;
    const char* prefix = kind == kList ? "ОШИБКА ПРИ ПОЛУЧЕНИИ СПИСКА ФАЙЛОВ\n"
                         : download    ? "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\n"
                                       : "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\n";
    ClearError();
    ClientForeground foreground(ui);
    bool given = false;
    // Each kind uses only some of the arguments, and the wrappers below pass null or 0 for the
    // rest. name is null for a list, so nothing may use it there.
    switch (kind) {
    case kGetFile:
    case kPutFile: given = NameUsable(name) && localPath; break;
    case kGetBuffer: given = NameUsable(name) && buffer && capacity > 0; break;
    case kPutBuffer: given = NameUsable(name) && data && length > 0; break;
    case kList: given = localPath != nullptr; break;
    }
    if (!given)
        return WithPrefix(Fail(CLIENT_ERR_ARGUMENT, "%s",
                               download ? "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА"
                                        : "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА"),
                          prefix);
    if (controlSocket == -1) return WithPrefix(Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession), prefix);
    if (kind == kPutFile) {
        // Checked before STOR: a transfer the server has opened must be carried
        // out, or its pending replies would answer the next commands.
        if (_SYS_FILE_SIZE_NAME(localPath) <= 0)
            return WithPrefix(Fail(CLIENT_ERR_FILE_EMPTY, "НЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n%s", localPath), prefix);
        int probe = OsOpen(localPath, O_RDONLY);
        if (probe < 0) return WithPrefix(Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath), prefix);
        close(probe);
    }
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        if (kind == kList) Str_Copy(text, "ЗАГРУЗКА СПИСКА ФАЙЛОВ КАТАЛОГА", sizeof text);
        else Str_Format(text, sizeof text, download ? "ЗАГРУЗКА ФАЙЛА:\n%s" : "ВЫГРУЗКА ФАЙЛА:\n%s", name);
        Client_ShowNote(ui, text);
    }

    char reply[kReplySize];
    // Binary type is set before every transfer, so that the server does not convert line ends.
    int code = PositiveCommand("TYPE I\r\n", "", reply, prefix);
    if (code < 0) return code;
    code = Command("PASV\r\n", "", reply);
    if (code < 0) return WithPrefix(code, prefix);
    // Another positive code is no use here: only 227 carries the port.
    if (code != 227) return WithPrefix(CLIENT_ERR_REFUSED, prefix);
    char host[INET_ADDRSTRLEN];
    int port = 0;
    if (ParsePasv(reply, host, &port) != 0)
        return WithPrefix(Fail(CLIENT_ERR_TRANSPORT,
                               kind == kPutFile ? "PASV, НЕ УДАЛОСЬ РАЗОБРАТЬ ОТВЕТ:\n%s"
                                                : "НЕ УДАЛОСЬ РАЗОБРАТЬ ОТВЕТ:\n%s",
                               reply),
                          prefix);

    char text[kCommandSize];
    if (kind == kList) Str_Copy(text, "LIST\r\n", sizeof text);
    else Str_Format(text, sizeof text, download ? "RETR %s\r\n" : "STOR %s\r\n", name);
    // The command goes out before the data connection is made, and its reply is read only
    // afterwards, since a server may hold back its 150 until the client has connected.
    if (SendCommand(text, (int)strlen(text), kCommandTimeoutMs) < 0) {
        CloseControl();
        return WithPrefix(CLIENT_ERR_REQUEST, prefix);
    }

    int dataFd = -1;
    SSL* dataSsl = nullptr;
    int connected = ConnectConn(dataFd, dataSsl, host, port);
    // An upload ends here with the connect error. A download reads the reply first, because the
    // server's refusal, such as 550 for a missing file, tells more than the failed connect.
    if (connected != 0 && !download) {
        SettleTransfer();
        return WithPrefix(CLIENT_ERR_TRANSPORT, prefix);
    }
    char cause[CLIENT_ERROR_SIZE];
    // ReadReply replaces errorText, and the connect error may be needed again below.
    Str_Copy(cause, errorText, sizeof cause);
    reply[kReplySize - 1] = 0;
    code = ReadReply(reply, kReplySize - 1, timeoutMs);
    if (code < 100) {
        CloseConn(dataFd, dataSsl);
        CloseControl();
        return WithPrefix(CLIENT_ERR_TRANSPORT, prefix);
    }
    // A refusal is the last reply to the command, so nothing is pending and the session can go on.
    if (!Positive(code)) {
        CloseConn(dataFd, dataSsl);
        return WithPrefix(CLIENT_ERR_REFUSED, prefix);
    }
    // After a 1xx the server still owes a final reply, which has to be read off if the transfer
    // fails. After a higher code none is due, and waiting for one in SettleTransfer would end in
    // closing the session.
    const bool finalPending = code < 200;
    if (connected != 0) {
        // The server opened a transfer that has no data connection: its failure
        // is the cause, and the local file stays as it was.
        Str_Copy(errorText, cause, (size_t)errorSize);
        if (finalPending) SettleTransfer();
        return WithPrefix(CLIENT_ERR_TRANSPORT, prefix);
    }

    int rc = 0;
    switch (kind) {
    case kGetFile:
    case kList: rc = RecvToFile(ui, dataFd, dataSsl, localPath, timeoutMs); break;
    case kGetBuffer: rc = RecvToBuffer(ui, dataFd, dataSsl, buffer, capacity, timeoutMs); break;
    case kPutFile: rc = SendFile(ui, dataFd, dataSsl, localPath, timeoutMs); break;
    case kPutBuffer:
        // SendRaw leaves the data connection open in both outcomes, unlike SendFile and the
        // receiving methods, so it is closed here.
        rc = SendRaw(dataFd, dataSsl, data, length, timeoutMs) < 0 ? CLIENT_ERR_SEND : 0;
        if (rc == 0) FinishUpload(dataFd, dataSsl, timeoutMs);
        else CloseConn(dataFd, dataSsl);
        break;
    }
    if (rc < 0) {
        // The data connection is already closed, which makes the server give up the transfer and
        // send its final reply.
        if (finalPending) SettleTransfer();
        return WithPrefix(rc, prefix);
    }

    reply[kReplySize - 1] = 0;
    // The server confirms the transfer only after the data connection has ended, so this read must
    // come after the data phase has closed it.
    code = ReadReply(reply, kReplySize - 1, timeoutMs);
    int result = rc;
    if (code < 100) {
        CloseControl();
        result = CLIENT_ERR_TRANSPORT;
    } else if (code != 226) {
        // One more 1xx means that the final reply is still to come; a final refusal such as 426
        // leaves nothing to read.
        if (code < 200) SettleTransfer();
        result = CLIENT_ERR_REFUSED;
    }
    if (result < 0) {
        // What came is not known to be whole.
        if (kind == kGetFile || kind == kList) OsUnlink(localPath);
        return WithPrefix(result, prefix);
    }
    // Still the value of the data phase: the byte count of a download, 0 for an upload.
    return result;
}

int ClientFtp::GetFile(gxUI* ui, const char* remoteName, const char* localPath) {
    return Transfer(ui, kGetFile, remoteName, localPath, nullptr, 0, nullptr, 0);
}

// Returns the number of bytes stored; the buffer is not terminated.
int ClientFtp::GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) {
    return Transfer(ui, kGetBuffer, remoteName, nullptr, buffer, capacity, nullptr, 0);
}

int ClientFtp::PutFile(gxUI* ui, const char* remoteName, const char* localPath) {
    return Transfer(ui, kPutFile, remoteName, localPath, nullptr, 0, nullptr, 0);
}

int ClientFtp::PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) {
    return Transfer(ui, kPutBuffer, remoteName, nullptr, nullptr, 0, data, length);
}

// Sends LIST without a name, so the server lists its current directory; the listing is stored as
// it comes, in the server's own layout.
int ClientFtp::List(gxUI* ui, const char* localPath) {
    return Transfer(ui, kList, nullptr, localPath, nullptr, 0, nullptr, 0);
}

int ClientFtp::Delete(gxUI* ui, const char* remoteName) {
    const char* prefix = "ОШИБКА ПРИ УДАЛЕНИИ ФАЙЛА\n";
    ClearError();
    ClientForeground foreground(ui);
    int rc = Begin(ui, NameUsable(remoteName), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ УДАЛЕНИЯ ФАЙЛА", "УДАЛЕНИЕ ФАЙЛА:\n%s",
                   remoteName, prefix);
    if (rc < 0) return rc;
    char reply[kReplySize];
    return PositiveCommand("DELE %s\r\n", remoteName, reply, prefix);
}

// Returns the size, capped at INT_MAX, or a negative code.
int ClientFtp::GetSize(gxUI* ui, const char* remoteName) {
    const char* prefix = "ОШИБКА ПРИ ПОЛУЧЕНИИ РАЗМЕРА ФАЙЛА\n";
    ClearError();
    ClientForeground foreground(ui);
    int rc = Begin(ui, NameUsable(remoteName), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПРОВЕРКИ ФАЙЛА", "ПРОВЕРКА ФАЙЛА:\n%s",
                   remoteName, prefix);
    if (rc < 0) return rc;
    char reply[kReplySize];
    // A server may count differently in text mode, so the binary type is set to get the size that
    // a download would have.
    rc = PositiveCommand("TYPE I\r\n", "", reply, prefix);
    if (rc < 0) return rc;
    int code = Command("SIZE %s\r\n", remoteName, reply);
    if (code < 0) return WithPrefix(code, prefix);
    if (code != 213) return WithPrefix(CLIENT_ERR_REFUSED, prefix);
    // Skips the code and the blank: "213 1234" leaves "1234".
    const char* number = strlen(reply) > 4 ? reply + 4 : "";
    char* end = nullptr;
    // strtoull sets errno only on overflow and does not clear it, so an old ERANGE would make any
    // size look too large.
    errno = 0;
    // strtoull would also accept blanks and a sign, and turn "-1" into a huge number, so the first
    // character has to be a digit. Otherwise end stays null and the reply counts as unreadable.
    unsigned long long size = (*number >= '0' && *number <= '9') ? strtoull(number, &end, 10) : 0;
    if (!end || end == number)
        return WithPrefix(Fail(CLIENT_ERR_TRANSPORT, "НЕ УДАЛОСЬ РАЗОБРАТЬ ОТВЕТ:\n%s", reply), prefix);
    // A size beyond the result's range must not read as a failure code.
    return size > (unsigned long long)INT_MAX || errno == ERANGE ? INT_MAX : (int)size;
}

int ClientFtp::Rename(gxUI* ui, const char* oldName, const char* newName) {
    const char* prefix = "ОШИБКА ПРИ ПЕРЕМЕЩЕНИИ ФАЙЛА\n";
    ClearError();
    ClientForeground foreground(ui);
    // Both names are checked before the first command, so that a bad new name does not leave the
    // server waiting after RNFR.
    int rc = Begin(ui, NameUsable(oldName) && NameUsable(newName), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПЕРЕМЕЩЕНИЯ ФАЙЛА",
                   "ПЕРЕМЕЩЕНИЕ ФАЙЛА:\n%s", oldName, prefix);
    if (rc < 0) return rc;
    char reply[kReplySize];
    // The usual answer is 350, "go on", which counts as positive. RNTO has to be the very next
    // command, as the server ties it to this one.
    rc = PositiveCommand("RNFR %s\r\n", oldName, reply, prefix);
    if (rc < 0) return rc;
    return PositiveCommand("RNTO %s\r\n", newName, reply, prefix);
}
