/*
 * Implements the SFTP client on libssh2 in non-blocking mode. Open connects, shakes hands, checks
 * the host key against the known-hosts list, logs in and starts SFTP; the operations then run on
 * that one session. Each library call that reports EAGAIN is repeated after WaitDirection, the one
 * place that polls the socket and watches for a stop request, the step's deadline and an idle
 * peer. A failed wait ends the session for good, so later operations on the object return the
 * no-session code. StartStep must precede each step, and FailStep turns the recorded reason into
 * code and text.
 */
#include "client_ssh.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "dialogs.h"
#include "gxutils.h"
#include "net_guard.h"
#include "osal.h"
#include "terminal_root.h"

namespace {

enum {
    // kBlock is the unit in which file content is moved through the stack. kLongPath is the remote
    // path limit for transfers with a local file; the other operations are limited to
    // CLIENT_PATH_SIZE.
    kBlock = 8192,
    kLongPath = 8192,
    // The longest a wait goes without looking at the abort semaphore, Cancel and
    // the step's deadline.
    kSliceMs = 100,
    // The time-out of an object opened without one.
    kDefaultTimeoutMs = 30000,
};
// Both values are positive, which lets WaitDirection tell them from -1, its mark for a broken
// connection.
enum { kWaitAborted = 1, kWaitExpired = 2 };

const char kAborted[] = "ОБМЕН ПРЕРВАН";
const char kExpired[] = "ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА";
const char kTooSlow[] = "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА";

const char kNoSession[] = "СЕССИЯ SFTP НЕ ОТКРЫТА";
// The trailing line feed is deliberate: AppendLastError puts the reason on the line after it. The
// other formats given to FailStep end the same way.
const char kHandshakeFailed[] = "НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ SSH (err=%i)\n";

// Reading, checking and rewriting the known-hosts file is one step for all
// clients of the process.
std::mutex g_knownHostsLock;

void InitOnce() {
    // Initialisation of a local static runs once and is guarded by the language, so two threads
    // opening their first clients together do not both run it.
    static const int done = libssh2_init(0);
    (void)done;
}

const char* NonNull(const char* s) { return s ? s : ""; }

int Given(const char* s) { return s && s[0]; }

uint32_t Since(uint32_t tick) { return (uint32_t)(OsGetTickCount() - tick); }

// The signed difference survives a wrap of the tick counter: with end 0xFFFFFFFB and a clock of 5
// it is 10, so the end has passed. This holds only while the two are less than 2^31 ms apart,
// which the cap in Times ensures.
bool Reached(uint32_t end) { return (int32_t)(OsGetTickCount() - end) >= 0; }

// n times the time-out, within the clock's reach.
uint32_t Times(uint32_t timeoutMs, uint32_t n) {
    // Multiplied in 64 bits so that a large time-out cannot wrap. A time-out of 0 with n = 2 gives
    // 60000 ms; anything above 0x3FFFFFFF ms, about twelve days, is cut to that.
    uint64_t ms = (uint64_t)(timeoutMs ? timeoutMs : (uint32_t)kDefaultTimeoutMs) * n;
    return ms > 0x3FFFFFFFu ? 0x3FFFFFFFu : (uint32_t)ms;
}

// libssh2 numbers host key types in one way for the session and in another for known-hosts
// entries; this translates the first into the bits that go into the type mask.
int KnownHostKeyType(int hostKeyType) {
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// Writes the list (0600) through a temporary file, so a power loss leaves the
// old list or the new one.
int WriteKnownHosts(const std::string& text) {
    const char* temporary = CLIENT_KNOWN_HOSTS ".tmp";
    // A leftover temporary file would keep its old mode when opened, so it is removed and 0600
    // applies to a new one. The temporary name is fixed, so callers must hold g_knownHostsLock.
    OsUnlink(temporary);
    int fd = OsOpen(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    // The data is forced to disk before the rename; otherwise the new name could survive a power
    // loss while pointing to incomplete content.
    int ok = Client_WriteAll(fd, text.data(), text.size()) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = 0;
    if (!ok || OsRename(temporary, CLIENT_KNOWN_HOSTS) != 0) {
        OsUnlink(temporary);
        return -1;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------- object

ClientSsh::ClientSsh(sem_t* abortSem, char* errorBuffer, int errorSize)
    : ClientProto(abortSem, errorBuffer, errorSize), sock(-1), session(nullptr), sftp(nullptr), deadSocket(-1),
      waitFailed(0), stepEnd(0), transfer(false), strideBytes(0), waitStop(0) {
    kind = CLIENT_KIND_SSH;
    memset(&serverAddress, 0, sizeof serverAddress);
    waitText[0] = 0;
}

ClientSsh::~ClientSsh() {
    if (session) {
        // The goodbye within twice the time-out, as any step (a slow peer cannot
        // hold the thread that ends the exchange, nor one asked to stop).
        // The caller's error text stays as the last operation left it.
        char kept[CLIENT_ERROR_SIZE];
        Str_Copy(kept, errorText, sizeof kept);
        if (sock != -1) {
            // Stop requests still count here: after an abort by semaphore, the first call that
            // would block ends the goodbye.
            StartStep(Times(timeoutMs, 2));
            if (sftp) {
                bool stopped = false;
                while (!stopped && libssh2_sftp_shutdown(sftp) == LIBSSH2_ERROR_EAGAIN)
                    stopped = WaitDirection() != LIBSSH2_ERROR_EAGAIN;
                // Done (or failed, which frees it as well) unless a wait stopped
                // it half-way: then it is finished below.
                if (!stopped) sftp = nullptr;
            }
            // Skipped when the SFTP shutdown was stopped half-way, because a wait that stops has
            // also ended the connection.
            if (!sftp && sock != -1) {
                while (libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, "", "") ==
                           LIBSSH2_ERROR_EAGAIN &&
                       WaitDirection() == LIBSSH2_ERROR_EAGAIN) {
                }
            }
        }
        // What is left is freed over an ended connection, which fails at once.
        EndSession();
        // Blocking mode lets the cleanup run to its end instead of returning EAGAIN with memory
        // still held, and the limit of 1000 ms bounds each blocking call.
        libssh2_session_set_timeout(session, 1000);
        libssh2_session_set_blocking(session, 1);
        if (sftp) libssh2_sftp_shutdown(sftp);
        sftp = nullptr;
        libssh2_session_free(session);
        session = nullptr;
        Str_Copy(errorText, kept, (size_t)errorSize);
    }
    // Closed only now, after the session is gone: libssh2 kept using this descriptor number, and
    // an earlier close could have let another thread receive the same number for its own file.
    if (deadSocket != -1) close(deadSocket);
    deadSocket = -1;
    ClientProto::CloseSocket(sock);
}

// While a session exists its own socket is only shut down and parked in deadSocket, since libssh2
// still refers to it; sock becomes -1, which the rest of the class reads as "connection ended".
// The test compares addresses, so the local descriptor that ConnectSocket closes during Open takes
// the ordinary path.
void ClientSsh::CloseSocket(int& fd) {
    if (&fd == &sock && session && fd != -1) {
        shutdown(fd, SHUT_RDWR);
        if (deadSocket != -1) close(deadSocket);
        deadSocket = fd;
        fd = -1;
        return;
    }
    ClientProto::CloseSocket(fd);
}

ClientProto* Client_CreateSsh(gxUI* ui, const char* url, const char* login, const char* password,
                              const char* certDir, const char* ca, const char* clientCert,
                              const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                              char* errorBuffer, int errorSize) {
    return Client_ConstructAndOpen<ClientSsh>("СБОЙ ПАМЯТИ ПРИ СОЗДАНИИ SSH СОЕДИНЕНИЯ", ui, url, login, password,
                                              certDir, ca, clientCert, clientKey, abortSem, timeoutMs, errorBuffer,
                                              errorSize);
}

const char* ClientSsh::AppendLastError() {
    // When our own wait ended the step, the library knows nothing of the reason, so the text saved
    // by WaitDirection is used in its place.
    if (waitFailed) {
        Str_Append(errorText, waitText, (size_t)errorSize);
        return errorText;
    }
    char* message = nullptr;
    int length = 0;
    // The final 0 asks for a pointer into the session's own storage, so message must not be freed.
    if (session) libssh2_session_last_error(session, &message, &length, 0);
    if (message && length >= 1) Str_Append(errorText, message, (size_t)errorSize);
    return errorText;
}

// Reports a failed step. An abort replaces the caller's code and text completely; otherwise the
// formatted line comes first and the reason follows. A read that times out thus gives
// CLIENT_ERR_RECEIVE, "СБОЙ ЧТЕНИЯ ИЗ ФАЙЛА (err=-1)" and below it the wait's text. format must
// take exactly one int, and the call must come before the next StartStep, which clears waitStop.
int ClientSsh::FailStep(int code, const char* format, int libCode) {
    if (waitStop == kWaitAborted) {
        waitFailed = 0;
        return Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
    }
    Fail(code, format, libCode);
    AppendLastError();
    waitFailed = 0;
    return code;
}

// For library calls that return a pointer: null may mean "blocked" or "failed", and only the
// session's last error tells which. A real error is returned unchanged and ends the caller's loop;
// EAGAIN leads to a wait.
int ClientSsh::WaitBlocked() {
    waitFailed = 0;
    int code = libssh2_session_last_errno(session);
    if (code != LIBSSH2_ERROR_EAGAIN) return code;
    return WaitDirection();
}

// Sets the deadline for everything up to the next StartStep and forgets how the previous step
// ended. It also clears transfer, so the copy loops set that flag after this call.
void ClientSsh::StartStep(uint32_t budgetMs) {
    stepEnd = OsGetTickCount() + budgetMs;
    transfer = false;
    strideBytes = 0;
    waitStop = 0;
}

// Extends the deadline of a transfer only for real progress: each time NET_GUARD_STRIDE bytes have
// gathered, the step may last one more time-out from now. With a time-out of 30000 and a start at
// 0, the end is 60000; a stride completed at 10000 changes nothing, one completed at 50000 moves
// the end to 80000.
void ClientSsh::Moved(size_t n) {
    strideBytes += n;
    if (strideBytes < NET_GUARD_STRIDE) return;
    strideBytes = 0;
    uint32_t next = OsGetTickCount() + Times(timeoutMs, 1);
    // Never shorter than what the step had.
    if ((int32_t)(next - stepEnd) > 0) stepEnd = next;
}

void ClientSsh::EndSession() {
    // sock is -1 afterwards, so SessionUsable turns false and a second call does nothing.
    if (sock != -1) CloseSocket(sock);
}

// Returns LIBSSH2_ERROR_EAGAIN when the blocked call should be repeated and -1 when the step is
// over. The callers' loops depend on exactly these two results, since they continue on the first
// and keep the second as the step's error.
int ClientSsh::WaitDirection() {
    waitFailed = 0;
    int directions = libssh2_session_block_directions(session);
    short events;
    // When the library waits for both directions, only reading is polled. If it names neither,
    // there is nothing to wait for: -1 goes back with waitFailed still 0, so the library's own
    // message is reported.
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) events = POLLIN;
    else if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) events = POLLOUT;
    else return -1;
    // The idle time starts anew with each call, that is after every sign of life from the peer,
    // while stepEnd limits the step as a whole.
    const uint32_t idleStart = OsGetTickCount();
    const uint32_t idle = Times(timeoutMs, 1);
    for (;;) {
        int stop = 0;
        if (sock == -1) {
            // An existing text is kept, because this is also reached by the CloseRemote that
            // follows a failed transfer, and the first failure is the one to report.
            if (!errorText[0]) Fail(-1, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
            stop = -1;
        } else if (StopAsked()) {
            Fail(-1, "%s", kAborted);
            stop = kWaitAborted;
        } else if (Reached(stepEnd)) {
            // A peer that sends a byte now and then never lets the idle time pass.
            Fail(-1, "%s", transfer ? kTooSlow : kExpired);
            stop = kWaitExpired;
        } else if (Since(idleStart) > idle) {
            Fail(-1, "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА (poll)");
            stop = kWaitExpired;
        } else {
            struct pollfd p = {sock, events, 0};
            int r = poll(&p, 1, kSliceMs);
            // An empty slice or a signal is no result; going round again repeats the checks for a
            // stop, the deadline and the idle time.
            if (r == 0 || (r < 0 && errno == EINTR)) continue;
            if (r > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) return LIBSSH2_ERROR_EAGAIN;
            if (r < 0) Fail(-1, "СБОЙ poll (err=%i)", errno);
            else Fail(-1, "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
            stop = -1;
        }
        // The step that waited fails, and with it the session: libssh2 was left
        // half-way through a packet. The wait's text tells why.
        if (stop > 0) waitStop = stop;
        // A broken connection has left waitStop at 0, so FailStep reports it under the step's own
        // code, as it does an expired wait.
        EndSession();
        // Saved separately because FailStep first overwrites errorText with the step's own line
        // and then appends this reason.
        Str_Copy(waitText, errorText, sizeof waitText);
        waitFailed = 1;
        return -1;
    }
}

// ---------------------------------------------------------------- open

int ClientSsh::CheckHostKey() {
    // Runs between the handshake, which provides the key, and the login, so that no password is
    // sent to a host whose recorded key differs. The key pointer belongs to the session and is not
    // freed here.
    size_t length = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(session, &length, &type);
    if (!key) return FailStep(CLIENT_ERR_OPEN, kHandshakeFailed, libssh2_session_last_errno(session));

    std::lock_guard<std::mutex> lock(g_knownHostsLock);
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
    if (!hosts) return FailStep(CLIENT_ERR_OPEN, kHandshakeFailed, libssh2_session_last_errno(session));
    // Every line must be understood: a list read in part could hide a changed key,
    // and would be written back shorter.
    int rc = 0;
    std::string text; // the list as it is, to which a new host is added
    FILE* file = OsFopen(CLIENT_KNOWN_HOSTS, "r");
    // A missing file is an empty list, as on a first start. Any other failure to open it is an
    // error, since treating it as empty would accept every key as new.
    if (!file && errno != ENOENT) rc = LIBSSH2_ERROR_KNOWN_HOSTS;
    if (file) {
        char line[4096];
        while (rc == 0 && fgets(line, sizeof line, file)) {
            size_t n = strlen(line);
            // fgets delivers at most 4095 characters here, so a full buffer without a line feed is
            // only a piece of a longer line and is refused like a line that cannot be parsed.
            if ((n == sizeof line - 1 && line[n - 1] != '\n') ||
                libssh2_knownhost_readline(hosts, line, n, LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
                rc = LIBSSH2_ERROR_KNOWN_HOSTS;
            // The raw lines are kept, so rewriting the file leaves the existing entries exactly as
            // they were read.
            text.append(line, n);
        }
        if (ferror(file)) rc = LIBSSH2_ERROR_KNOWN_HOSTS;
        fclose(file);
    }
    // FailStep appends the session's last error, so our own reason is stored there for it to find.
    // The mismatch branch below does the same.
    if (rc != 0) libssh2_session_set_last_error(session, rc, "Known hosts file cannot be read");
    if (rc == 0) {
        // The mask says that the name is given in plain form and the key as raw bytes, not base64,
        // and adds the key's type.
        const int typeMask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostKeyType(type);
        struct libssh2_knownhost* found = nullptr;
        int check = libssh2_knownhost_checkp(hosts, url.host, (int)url.port, key, length, typeMask, &found);
        if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
            // First contact: the key is trusted and recorded (OpenSSH's "[host]:port"
            // form for a port other than 22).
            char name[CLIENT_PATH_SIZE];
            if (url.port == 22) Str_Copy(name, url.host, sizeof name);
            else Str_Format(name, sizeof name, "[%s]:%u", url.host, url.port);
            struct libssh2_knownhost* added = nullptr;
            char line[4096];
            size_t n = 0;
            if (libssh2_knownhost_addc(hosts, name, nullptr, key, length, nullptr, 0, typeMask, &added) == 0 &&
                libssh2_knownhost_writeline(hosts, added, line, sizeof line, &n, LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
                // If the last line of the file lacks a line feed, the new entry would otherwise be
                // joined to it and spoil both.
                if (!text.empty() && text.back() != '\n') text += '\n';
                text.append(line, n);
                // Not recorded (a full disk): trusted this time, asked again next time.
                WriteKnownHosts(text);
            }
        } else if (check != LIBSSH2_KNOWNHOST_CHECK_MATCH) {
            // A differing key and a check that could not be made both refuse the connection; only
            // the text tells them apart.
            rc = LIBSSH2_ERROR_KNOWN_HOSTS;
            libssh2_session_set_last_error(session, rc,
                                           check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH
                                               ? "Host key differs from the one recorded for this host"
                                               : "Host key cannot be checked");
        }
    }
    // The entries behind found and added belong to this list and go with it.
    libssh2_knownhost_free(hosts);
    return rc == 0 ? 0 : FailStep(CLIENT_ERR_OPEN, kHandshakeFailed, rc);
}

// Runs its stages in a fixed order, each only while rc is 0, and cleans up in one place at the
// end, so a failing stage needs no release of its own. It assigns session and sock without
// releasing earlier ones and therefore expects an object that has no session yet.
int ClientSsh::Open(gxUI* ui, const char* urlArg, const char* login, const char* password, const char* certDir,
                    const char* ca, const char* clientCert, const char* clientKey, uint32_t timeoutArg) {
    JoinCertPaths(certDir, &ca, &clientCert, &clientKey);
    ClearError();
    status = 0;
    timeoutMs = timeoutArg;
    waitFailed = 0;
    if (!urlArg) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАН URL ДЛЯ SFTP СОЕДИНЕНИЯ");
    ClientForeground foreground(ui);
    Client_ShowNote(ui, "ИНИЦИАЛИЗАЦИЯ SFTP СОЕДИНЕНИЯ");

    int parsed = ne_uri_parse(urlArg, &url);
    // neon leaves the port at 0 when the URL names none; 22 is the standard SSH port.
    if (parsed == 0 && url.port == 0) url.port = 22;
    if (parsed != 0 || !url.host || !url.host[0] || !url.scheme) {
        FreeUrl();
        char shown[CLIENT_PATH_SIZE];
        Client_UrlWithoutUserInfo(urlArg, shown, sizeof shown);
        return Fail(CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\n%s", shown);
    }

    InitOnce();
    session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!session) {
        FreeUrl();
        return Fail(CLIENT_ERR_NO_SESSION, "НЕ УДАЛОСЬ ИНИЦИАЛИЗИРВОАТЬ СЕССИЮ\nСБОЙ libssh2_session_init");
    }

    int rc = 0;
    int r = 0;
    sock = ConnectSocket(serverAddress, url.host, (int)url.port);
    if (sock < 0) {
        sock = -1;
        // ConnectSocket reports every failure as -1, so a stop is recognised by asking again.
        // Otherwise its text stays and only the code is replaced.
        rc = StopAsked() ? Fail(CLIENT_ERR_ABORTED, "%s", kAborted) : CLIENT_ERR_OPEN;
    }
    // The key exchange, the login and the SFTP start: each within twice the
    // time-out.
    if (rc == 0) {
        StartStep(Times(timeoutMs, 2));
        // Needed for the whole design: in blocking mode libssh2 would wait inside its calls, where
        // neither an abort nor our deadline could reach it.
        libssh2_session_set_blocking(session, 0);
        // The pattern used for all library calls that return a code: r ends up as the final
        // result, or as -1 when the wait failed. The loop body is empty because all the work is in
        // the condition.
        while ((r = libssh2_session_handshake(session, sock)) == LIBSSH2_ERROR_EAGAIN &&
               (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
        }
        if (r != 0) rc = FailStep(CLIENT_ERR_OPEN, kHandshakeFailed, r);
    }
    if (rc == 0) rc = CheckHostKey();
    if (rc == 0) {
        StartStep(Times(timeoutMs, 2));
        const char* user = NonNull(login);
        const char* secret = NonNull(password);
        // Public key login needs both files; if either is missing the password is used. With a
        // key, the password serves as the passphrase of the private key file.
        if (Given(clientCert) && Given(clientKey)) {
            char publicKey[CLIENT_PATH_SIZE];
            char privateKey[CLIENT_PATH_SIZE];
            // libssh2 opens these files by itself, not through the Os functions, so the names are
            // mapped first. A name that cannot be mapped becomes empty and the login attempt then
            // fails with the library's error.
            if (!OsMapPath(clientCert, publicKey, sizeof publicKey)) publicKey[0] = 0;
            if (!OsMapPath(clientKey, privateKey, sizeof privateKey)) privateKey[0] = 0;
            while ((r = libssh2_userauth_publickey_fromfile_ex(session, user, (unsigned)strlen(user), publicKey,
                                                                privateKey, secret)) == LIBSSH2_ERROR_EAGAIN &&
                   (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
            }
        } else {
            while ((r = libssh2_userauth_password_ex(session, user, (unsigned)strlen(user), secret,
                                                     (unsigned)strlen(secret), nullptr)) == LIBSSH2_ERROR_EAGAIN &&
                   (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
            }
        }
        if (r != 0) rc = FailStep(CLIENT_ERR_OPEN, "АУТЕНТИФИКАЦИЯ НА СЕРВЕРЕ НЕ УДАЛАСЬ (err=%i)\n", r);
    }
    if (rc == 0) {
        StartStep(Times(timeoutMs, 2));
        // libssh2_sftp_init returns a pointer, so WaitBlocked finds out whether null means "not
        // yet". When the loop ends without a handle, r holds the reason.
        while (!(sftp = libssh2_sftp_init(session)) && (r = WaitBlocked()) == LIBSSH2_ERROR_EAGAIN) {
        }
        if (!sftp) rc = FailStep(CLIENT_ERR_OPEN, "СБОЙ СОЗДАНИЯ SFTP СЕССИИ (err=%i)\n", r);
    }
    if (rc != 0) {
        // Freed over an ended connection: a peer that stalls cannot hold it.
        EndSession();
        libssh2_session_set_timeout(session, 1000);
        libssh2_session_set_blocking(session, 1);
        libssh2_session_free(session);
        session = nullptr;
        if (deadSocket != -1) close(deadSocket);
        deadSocket = -1;
        ClientProto::CloseSocket(sock);
        FreeUrl();
    }
    return rc;
}

// ---------------------------------------------------------------- remote files

int ClientSsh::SessionUsable() { return sftp && sock != -1; }

// With "/out" as the URL's path, "a.txt" gives "/out/a.txt", and an empty name gives "/out"
// itself, so the URL alone can name the file. name must not be null; the callers check that.
int ClientSsh::RemotePath(const char* name, char* out, int size) {
    const char* base = NonNull(url.path);
    int n = name[0] ? snprintf(out, (size_t)size, "%s/%s", base, name) : snprintf(out, (size_t)size, "%s", base);
    // A path cut short would name another file.
    return n >= 0 && n < size ? 0 : -1;
}

// Returns 0 with *handle set, or a code with the text already written. For writing, an existing
// remote file is emptied as soon as it is opened.
int ClientSsh::OpenRemote(const char* path, const char* name, int forWriting, LIBSSH2_SFTP_HANDLE** handle) {
    unsigned long flags = forWriting ? (LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC) : LIBSSH2_FXF_READ;
    // An uploaded file is the owner's to change; others may read it.
    long mode = forWriting ? 0644 : 0;
    int r = 0;
    StartStep(Times(timeoutMs, 2));
    while (!(*handle = libssh2_sftp_open_ex(sftp, path, (unsigned)strlen(path), flags, mode, LIBSSH2_SFTP_OPENFILE)) &&
           (r = WaitBlocked()) == LIBSSH2_ERROR_EAGAIN) {
    }
    if (*handle) return 0;
    // This error means that the server answered and said no, so its SFTP status is shown and the
    // session stays usable. Other errors concern the connection or the library and go through
    // FailStep.
    if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return Fail(CLIENT_ERR_REFUSED, "НЕВЕРНЫЙ СТАТУС ОТКРЫТИЯ ФАЙЛА %lu\n%s", libssh2_sftp_last_error(sftp), name);
    return FailStep(CLIENT_ERR_REQUEST, "СБОЙ ОТКРЫТИЯ ФАЙЛА (err=%i)\n", r);
}

// Starts a step of its own, which clears waitStop; a failure of the transfer before it must
// therefore already have been turned into rc.
int ClientSsh::CloseRemote(LIBSSH2_SFTP_HANDLE* handle) {
    int r;
    StartStep(Times(timeoutMs, 2));
    while ((r = libssh2_sftp_close_handle(handle)) == LIBSSH2_ERROR_EAGAIN &&
           (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
    }
    return r;
}

// Serves both targets: with localPath the data passes through block into a file, without it the
// library reads directly into buffer. The result is the number of bytes received.
int ClientSsh::Download(gxUI* ui, const char* name, const char* localPath, char* buffer, int capacity) {
    char path[kLongPath];
    if (RemotePath(name, path, localPath ? (int)sizeof path : CLIENT_PATH_SIZE) != 0)
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    int rc = OpenRemote(path, name, 0, &handle);
    if (rc != 0) return rc;
    int file = -1;
    if (localPath) {
        // Created only once the server has the file open.
        file = OpenDownload(localPath);
        if (file < 0) {
            rc = Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath);
            CloseRemote(handle);
            return rc;
        }
    }
    uint32_t total = 0;
    uint32_t note = OsGetTickCount();
    char block[kBlock];
    StartStep(Times(timeoutMs, 2));
    // Set after StartStep, which clears it. It selects the text for a transfer that is too slow,
    // while Moved keeps extending the deadline as long as data flows.
    transfer = true;
    for (;;) {
        if (StopAsked()) {
            rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            // With the connection ended, the CloseRemote below does not wait for the server. The
            // object cannot be used for further exchanges after this.
            EndSession();
            break;
        }
        char* into = block;
        size_t room = sizeof block;
        if (!localPath) {
            // A full buffer ends the read as a success, so a longer remote file yields just its
            // first capacity bytes. No terminating zero is added, and a capacity of 0 returns 0
            // without reading.
            if (total >= (uint32_t)capacity) break;
            into = buffer + total;
            room = (size_t)((uint32_t)capacity - total);
        }
        ssize_t n;
        while ((n = libssh2_sftp_read(handle, into, room)) == LIBSSH2_ERROR_EAGAIN &&
               (n = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
        }
        if (n < 0) {
            rc = FailStep(CLIENT_ERR_RECEIVE, "СБОЙ ЧТЕНИЯ ИЗ ФАЙЛА (err=%i)\n", (int)n);
            break;
        }
        // A read of 0 bytes is the end of the remote file.
        if (n == 0) break;
        Moved((size_t)n);
        total += (uint32_t)n;
        if (file >= 0) {
            if (Client_WriteAll(file, block, (size_t)n) != 0) {
                rc = Fail(CLIENT_ERR_FILE_WRITE, "ОШИБКА ЗАПИСИ В ФАЙЛ\n%s", localPath);
                break;
            }
            // The note is redrawn at most about once a second, so that drawing does not slow the
            // transfer.
            if (ui && Since(note) > 1000) {
                char text[CLIENT_PATH_SIZE];
                Str_Format(text, sizeof text, "%s\n\nЗАГРУЖЕНО:\n%u\nБАЙТ", name, total);
                Client_ShowProgress(ui, "ЗАГРУЗКА", text);
                note = OsGetTickCount();
            }
        }
    }
    if (file >= 0) {
        // A write error may appear only when the file is closed, so the result counts, but it must
        // not replace an earlier failure.
        if (close(file) != 0 && rc == 0) rc = Fail(CLIENT_ERR_FILE_WRITE, "ОШИБКА ЗАПИСИ В ФАЙЛ\n%s", localPath);
        // After any failure the partial file is removed, so a local file that remains is a
        // complete one.
        if (rc != 0) OsUnlink(localPath);
    }
    CloseRemote(handle);
    if (rc != 0) return rc;
    // Negative results are failure codes, and a total such as 3000000000 would turn negative as an
    // int, so it is cut to INT_MAX.
    return total > (uint32_t)INT_MAX ? INT_MAX : (int)total;
}

// Sends exactly length bytes, read from file when that is 0 or more and taken from data otherwise.
// With a length of 0 the loop is skipped and an empty remote file results, because the open has
// already created it.
int ClientSsh::Upload(gxUI* ui, const char* name, int file, const char* data, int length) {
    char path[kLongPath];
    if (RemotePath(name, path, file >= 0 ? (int)sizeof path : CLIENT_PATH_SIZE) != 0)
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА");
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    int rc = OpenRemote(path, name, 1, &handle);
    if (rc != 0) return rc;
    long done = 0;
    uint32_t note = OsGetTickCount();
    char block[kBlock];
    StartStep(Times(timeoutMs, 2));
    transfer = true;
    while (rc == 0 && done < (long)length) {
        if (StopAsked()) {
            rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            EndSession();
            break;
        }
        const char* chunk = data + done;
        size_t n = (size_t)((long)length - done);
        if (file >= 0) {
            ssize_t r = read(file, block, n < sizeof block ? n : sizeof block);
            // length was measured before the transfer, so reaching the end of the file early means
            // it became shorter meanwhile and counts as a read failure.
            if (r < 1) {
                rc = Fail(CLIENT_ERR_FILE_READ, "СБОЙ ЧТЕНИЯ ФАЙЛА (err=%i)\n", errno);
                break;
            }
            chunk = block;
            n = (size_t)r;
        }
        // The library may accept fewer bytes than offered, so the rest is sent again from chunk +
        // sent. While a call is blocked, pointer and size stay the same, as libssh2 requires for a
        // repeated write.
        for (size_t sent = 0; sent < n;) {
            ssize_t w;
            while ((w = libssh2_sftp_write(handle, chunk + sent, n - sent)) == LIBSSH2_ERROR_EAGAIN &&
                   (w = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
            }
            if (w < 0) {
                rc = FailStep(CLIENT_ERR_SEND, "СБОЙ ЗАПИСИ В ФАЙЛ (err=%i)\n", (int)w);
                // Leaves only the inner loop; the outer one ends because rc is no longer 0.
                break;
            }
            sent += (size_t)w;
            Moved((size_t)w);
        }
        done += (long)n;
        if (rc == 0 && file >= 0 && ui && Since(note) > 1000) {
            char text[CLIENT_PATH_SIZE];
            Str_Format(text, sizeof text, "ОСТАЛОСЬ ВЫГРУЗИТЬ:\n%li\nБАЙТ", (long)length - done);
            Client_ShowProgress(ui, "ВЫГРУЗКА", text);
            note = OsGetTickCount();
        }
    }
    int closed = CloseRemote(handle);
    // The server may report a failed write only when the file is closed, so an upload succeeds
    // only if the close does too. An earlier error keeps priority.
    if (rc == 0 && closed != 0) rc = FailStep(CLIENT_ERR_REMOTE_CLOSE, "СБОЙ ЗАКРЫТИЯ ФАЙЛА (err=%i)\n", closed);
    return rc;
}

// ---------------------------------------------------------------- operations

int ClientSsh::GetFile(gxUI* ui, const char* remoteName, const char* localPath) {
    // The operations begin alike: the old text and wait state are cleared, Cancel is watched until
    // the function returns, and a new step starts, so that an abort in an earlier operation cannot
    // colour this one's result.
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    if (!remoteName || !localPath) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
    // Also true after an earlier wait failed on this object: the connection is not reopened here,
    // and the caller needs a new client.
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "ЗАГРУЗКА ФАЙЛА:\n%s", remoteName);
        Client_ShowNote(ui, text);
    }
    return Download(ui, remoteName, localPath, nullptr, 0);
}

int ClientSsh::GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) {
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    if (!remoteName || !buffer) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "ЗАГРУЗКА ФАЙЛА:\n%s", remoteName);
        Client_ShowNote(ui, text);
    }
    // No ui is passed on because progress is shown only for transfers with a local file; the
    // Cancel watch above still covers the download. A negative capacity is treated as an empty
    // buffer.
    return Download(nullptr, remoteName, nullptr, buffer, capacity < 0 ? 0 : capacity);
}

int ClientSsh::PutFile(gxUI* ui, const char* remoteName, const char* localPath) {
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    if (!remoteName || !localPath) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА");
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    // Fixes the number of bytes that Upload will send. A missing file and an empty one are both
    // refused here, before anything is created on the server.
    int size = _SYS_FILE_SIZE_NAME(localPath);
    if (size <= 0) return Fail(CLIENT_ERR_FILE_EMPTY, "НЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n%s", localPath);
    int file = OsOpen(localPath, O_RDONLY);
    if (file < 0) return Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "ВЫГРУЗКА ФАЙЛА:\n%s", remoteName);
        Client_ShowNote(ui, text);
    }
    int rc = Upload(ui, remoteName, file, nullptr, size);
    // The descriptor belongs to this function; Upload reads from it and does not close it on any
    // path.
    close(file);
    return rc;
}

int ClientSsh::PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) {
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    if (!remoteName || !data) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА");
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "ВЫГРУЗКА ФАЙЛА:\n%s", remoteName);
        Client_ShowNote(ui, text);
    }
    // A file of -1 makes Upload take its bytes from data. A negative length is treated as 0 and
    // creates an empty remote file.
    return Upload(nullptr, remoteName, -1, data, length < 0 ? 0 : length);
}

int ClientSsh::Delete(gxUI* ui, const char* remoteName) {
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    char path[CLIENT_PATH_SIZE];
    // An empty name is accepted by RemotePath and stands for the URL's own path, so Delete then
    // acts on the file that the URL names.
    if (!remoteName || RemotePath(remoteName, path, sizeof path) != 0)
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ УДАЛЕНИЯ ФАЙЛА");
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "УДАЛЕНИЕ ФАЙЛА:\n%s", remoteName);
        Client_ShowNote(ui, text);
    }
    int r;
    while ((r = libssh2_sftp_unlink_ex(sftp, path, (unsigned)strlen(path))) == LIBSSH2_ERROR_EAGAIN &&
           (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
    }
    if (r == 0) return 0;
    // A refusal, for example for a file that does not exist, leaves the session usable, and the
    // server's status number goes into the text.
    if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return Fail(CLIENT_ERR_REFUSED, "НЕВЕРНЫЙ СТАТУС УДАЛЕНИЯ ФАЙЛА %lu\n%s", libssh2_sftp_last_error(sftp),
                    remoteName);
    return FailStep(CLIENT_ERR_TRANSPORT, "СБОЙ УДАЛЕНИЯ ФАЙЛА (err=%i)\n", r);
}

int ClientSsh::GetSize(gxUI* ui, const char* remoteName) {
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    char path[CLIENT_PATH_SIZE];
    if (!remoteName || RemotePath(remoteName, path, sizeof path) != 0)
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПРОВЕРКИ ФАЙЛА");
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "ПРОВЕРКА ФАЙЛА:\n%s", remoteName);
        Client_ShowNote(ui, text);
    }
    LIBSSH2_SFTP_ATTRIBUTES attributes;
    memset(&attributes, 0, sizeof attributes);
    int r;
    // The STAT request follows symbolic links, so the size is that of the file a link points to.
    while ((r = libssh2_sftp_stat_ex(sftp, path, (unsigned)strlen(path), LIBSSH2_SFTP_STAT, &attributes)) ==
               LIBSSH2_ERROR_EAGAIN &&
           (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
    }
    if (r == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return Fail(CLIENT_ERR_REFUSED, "НЕВЕРНЫЙ СТАТУС ПРОВЕРКИ ФАЙЛА %lu\n%s", libssh2_sftp_last_error(sftp),
                    remoteName);
    if (r != 0) return FailStep(CLIENT_ERR_TRANSPORT, "СБОЙ ПРОВЕРКИ ФАЙЛА (err=%i)\n", r);
    // A server may answer without a size; the flag says whether filesize was filled in. This
    // refusal comes without a text.
    if (!(attributes.flags & LIBSSH2_SFTP_ATTR_SIZE)) {
        ClearError();
        return CLIENT_ERR_REFUSED;
    }
    // A size beyond the result's range must not read as a failure code.
    return attributes.filesize > (libssh2_uint64_t)INT_MAX ? INT_MAX : (int)attributes.filesize;
}

int ClientSsh::Rename(gxUI* ui, const char* oldName, const char* newName) {
    ClearError();
    waitFailed = 0;
    ClientForeground foreground(ui);
    StartStep(Times(timeoutMs, 2));
    char source[CLIENT_PATH_SIZE];
    char target[CLIENT_PATH_SIZE];
    const char* base = NonNull(url.path);
    // Unlike RemotePath, the slash and the name are added here even when the name is empty. A
    // length that reaches the buffer size means the path was cut, and renaming a shortened path
    // would touch another file.
    if (!oldName || !newName || Str_Format(source, sizeof source, "%s/%s", base, oldName) >= (int)sizeof source ||
        Str_Format(target, sizeof target, "%s/%s", base, newName) >= (int)sizeof target)
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПЕРЕИМЕНОВАНИЯ ФАЙЛА");
    if (!SessionUsable()) return Fail(CLIENT_ERR_NO_SESSION, "%s", kNoSession);
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "ПЕРЕМЕЩЕНИЕ ФАЙЛА:\n%s", oldName);
        Client_ShowNote(ui, text);
    }
    int r;
    // The flags ask for an existing target to be replaced, in one step where the server can do so.
    while ((r = libssh2_sftp_rename_ex(sftp, source, (unsigned)strlen(source), target, (unsigned)strlen(target),
                                       LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                           LIBSSH2_SFTP_RENAME_NATIVE)) == LIBSSH2_ERROR_EAGAIN &&
           (r = WaitDirection()) == LIBSSH2_ERROR_EAGAIN) {
    }
    if (r == 0) return 0;
    // There is no separate branch for a refusal here: a server that says no is reported under the
    // same code as a failed exchange, with the library's message as the reason.
    return FailStep(CLIENT_ERR_TRANSPORT, "СБОЙ ПЕРЕИМЕНОВАНИЯ ФАЙЛА (err=%i)\n", r);
}
