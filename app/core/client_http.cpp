/*
 * Turns file operations (get, put, delete, size, move) and text requests into HTTP or HTTPS
 * requests over one neon session that Open creates and the object keeps. Downloads run through
 * Streamed, which reads the body block by block; other file operations go through Dispatched, and
 * text requests through TextRequest, where neon drives the exchange and calls back for upload data
 * and collected answers. Each request runs inside a Guarded scope, and GuardOutcome must be asked
 * within it to tell a cancel or an expiry from an ordinary transport failure. Without a session
 * the requests are refused, so a successful Open has to come first.
 */
#include "client_http.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <neon/ne_auth.h>
#include <neon/ne_string.h>
#include <neon/ne_uri.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "dialogs.h"
#include "gxutils.h"
#include "hosts.h"
#include "message_box.h"
#include "osal.h"
#include "terminal_root.h"

// Texts of one file operation.
struct ClientHttpOperation {
    const char* method;
    // Passed to Fail as an argument of "%s", so unlike the texts below it holds no placeholders.
    const char* missing;   // -1
    const char* note;      // shown with a ui
    // Formatted with the URL's path and the name, in that order; FileRequest relies on exactly
    // these two strings.
    const char* create;    // -103
    // Takes neon's result number, neon's error text and the shown name. Dispatched and Streamed
    // share this format, so changing a placeholder in one table entry means changing both calls.
    const char* transport; // -104
    // Takes the HTTP status as a number, the server's reason phrase and the shown name.
    const char* status;    // -105
};

namespace {

// Used by Streamed, not by Dispatched: a download needs its body read piece by piece. GetFile and
// GetBuffer also take their argument error from it.
const ClientHttpOperation kGet = {
    "GET", "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА GET", "ЗАГРУЗКА ФАЙЛА:\n%s", "СБОЙ СОЗДАНИЯ ЗАПРОСА:\nGET %s/%s",
    "ОШИБКА %i ВЫПОЛНЕНИЯ ЗАПРОСА GET:\n%s\n%s", "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET %i: %s\n%s"};
const ClientHttpOperation kPut = {
    "PUT", "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА PUT", "ВЫГРУЗКА ФАЙЛА:\n%s", "СБОЙ СОЗДАНИЯ ЗАПРОСА:\nPUT %s/%s",
    "ОШИБКА %i ВЫПОЛНЕНИЯ ЗАПРОСА PUT:\n%s\n%s", "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА PUT %i: %s\n%s"};
const ClientHttpOperation kDelete = {
    "DELETE", "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА DELETE", "УДАЛЕНИЕ ФАЙЛА:\n%s",
    "СБОЙ СОЗДАНИЯ ЗАПРОСА:\nDELETE %s/%s", "ОШИБКА %i ВЫПОЛНЕНИЯ ЗАПРОСА DEL:\n%s\n%s",
    "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА DEL %i: %s\n%s"};
const ClientHttpOperation kMove = {
    "MOVE", "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА MOVE", "ПЕРЕМЕЩЕНИЕ ФАЙЛА:\n%s", "СБОЙ СОЗДАНИЯ ЗАПРОСА:\nMOVE %s/%s",
    "ОШИБКА %i ВЫПОЛНЕНИЯ ЗАПРОСА MOVE:\n%s\n%s", "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА MOVE %i: %s\n%s"};
// Dispatched recognises a size request by the address of this very object, so it has to be passed
// by reference; a copy of it would return 0 instead of the length.
const ClientHttpOperation kHead = {
    "HEAD", "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА HEAD", "ПРОВЕРКА ФАЙЛА:\n%s", "СБОЙ СОЗДАНИЯ ЗАПРОСА:\nHEAD %s/%s",
    "ОШИБКА %i ВЫПОЛНЕНИЯ ЗАПРОСА HEAD:\n%s\n%s", "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА HEAD %i: %s\n%s"};

// One text for every way a request can be cancelled, whether the guard, the upload callback or the
// download loop notices it first.
const char kAborted[] = "ОБМЕН ПРЕРВАН";
const char kExpired[] = "ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА";

// neon is initialised once per process (it also keeps SIGPIPE from ending the
// program when a server drops the connection mid-write).
void InitNeonOnce() {
    // A function-local static is initialised on the first call only, and threads arriving at the
    // same moment wait for it, so no separate lock is needed.
    static const int done = ne_sock_init();
    (void)done;
}

// Takes over neon's allocated result as a std::string; that memory must go back through ne_free,
// which is why the copy is made before the release.
std::string Escaped(const char* name, unsigned flags) {
    char* e = ne_path_escapef(name, flags);
    std::string s(e);
    ne_free(e);
    return s;
}

// The name part of a file path: every character but the unreserved ones and '/'
// percent-encoded, so a name never changes what is asked for.
std::string EscapeFileName(const char* name) { return Escaped(name, NE_PATH_NONRES); }

// The name part of a REST path: it may carry a query ("?type=..."), so only
// characters that cannot stand in a URI at all are encoded.
std::string EscapeRestName(const char* name) { return Escaped(name, NE_PATH_NONURI); }

// Lets optional strings go straight into "%s" formats and std::string, neither of which may be
// given null.
const char* NonNull(const char* s) { return s ? s : ""; }

// Answers OpenSSL's passphrase question with a length of zero. Without a callback OpenSSL would
// prompt on the process's console and block there; with this one an encrypted PEM key simply fails
// to load.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Reads one PEM item of a terminal path through OpenSSL; null when none.
template <class T>
T* ReadPem(const char* path, T* (*reader)(FILE*, T**, pem_password_cb*, void*)) {
    // The path is one of the terminal's, so it is opened through OsFopen and the stream is handed
    // to OpenSSL instead of the name. The returned item belongs to the caller, who frees it with
    // the function for its type.
    FILE* f = OsFopen(path, "rb");
    if (!f) return nullptr;
    T* item = reader(f, nullptr, NoPassphrase, nullptr);
    fclose(f);
    // A failed read leaves entries in OpenSSL's per-thread error queue, where a later TLS call
    // could take them for its own failure.
    ERR_clear_error();
    return item;
}

} // namespace

// ---------------------------------------------------------------- neon's entry points

ssize_t ClientHttp_ProvideBodyCb(void* userdata, char* buffer, size_t capacity) {
    // neon takes plain function pointers, so these callbacks only recover the object from
    // userdata, which Open and PrepareUpload register as this, and forward to its method.
    return userdata ? ((ClientHttp*)userdata)->ProvideBody(buffer, capacity) : 0;
}

int ClientHttp_ServerAuthCb(void* userdata, const char* realm, int attempt, char* userName, char* password) {
    return userdata ? ((ClientHttp*)userdata)->OnServerAuth(realm, attempt, userName, password) : 0;
}

int ClientHttp_VerifyCb(void* userdata, int failures, const ne_ssl_certificate* certificate) {
    return userdata ? ((ClientHttp*)userdata)->OnVerifyFailure(failures, certificate) : 0;
}

int ClientHttp_ReadResponseCb(void* userdata, const char* block, size_t length) {
    // neon also calls a body reader with length 0 to mark the end of the body; that call must
    // append nothing and still report success.
    if (userdata && length > 0) ne_buffer_append((ne_buffer*)userdata, block, length);
    return 0;
}

// The body of a text request, collected up to a cap: text answers are kilobytes,
// and a peer that never ends its body must not fill the memory.
struct ClientHttpTextBody {
    // Owned by the function that runs the request, which destroys it after the dispatch; the
    // callbacks only fill and clear it.
    ne_buffer* buffer;
    size_t limit;
    // Set once and never cleared during a request, so the caller can tell a body stopped at the
    // cap from a broken connection: neon reports both as a failure.
    bool over;
};

namespace {
// Every response of a request is collected, but only the last one is the
// answer: an authentication challenge before it must not stay in front of it.
int ClientHttp_AcceptResponseCb(void* userdata, ne_request*, const ne_status*) {
    // neon asks this at the start of each response, before any of its body arrives. Returning 1
    // accepts the body whatever the status, so the text of an error answer is collected as well.
    if (userdata) ne_buffer_clear(((ClientHttpTextBody*)userdata)->buffer);
    return 1;
}

// A block past the cap stops the request (neon closes the connection).
int ClientHttp_ReadTextBodyCb(void* userdata, const char* block, size_t length) {
    ClientHttpTextBody* body = (ClientHttpTextBody*)userdata;
    // The room left is computed by subtraction, so a huge length cannot wrap a sum. With a limit
    // of 1000 and 900 bytes held, a block of 100 still fits and one of 101 stops the request. The
    // buffer never exceeds the limit, so the subtraction cannot go below zero.
    if (body->over || length > body->limit - ne_buffer_size(body->buffer)) {
        body->over = true;
        return -1;
    }
    return ClientHttp_ReadResponseCb(body->buffer, block, length);
}
} // namespace

// ---------------------------------------------------------------- object

ClientHttp::ClientHttp(sem_t* abortSem, char* errorBuffer, int errorSize)
    : ClientProto(abortSem, errorBuffer, errorSize), session(nullptr), uploadFile(-1), uploadName(nullptr),
      uploadSize(0), bytesSent(0), lastNote(0), uploadUi(nullptr), certBuffer(nullptr), certLength(0),
      certPassword(nullptr), acceptExpired(0), acceptNotYetValid(0), acceptUntrusted(0), addressCount(0),
      timeoutSeconds(0), uploadAborted(0), requestLimitMs(0), guardSem(nullptr), guardForeground(0) {
    kind = CLIENT_KIND_HTTP;
    urlText[0] = login[0] = password[0] = 0;
    // With an empty table only statuses 200 to 299 count as success, until SetSuccessStatus adds
    // others.
    memset(successTable, 0, sizeof successTable);
    memset(addresses, 0, sizeof addresses);
}

ClientHttp::~ClientHttp() {
    // The guard holds the session given to Attach, so it must let go before the session is
    // destroyed.
    guard.Detach();
    if (session) ne_session_destroy(session);
    session = nullptr;
    // neon keeps using the address objects given to ne_set_addrlist for as long as the session
    // lives, so they are freed only after it.
    for (int i = 0; i < addressCount; ++i) ne_iaddr_free(addresses[i]);
    addressCount = 0;
}

ClientProto* Client_CreateHttp(gxUI* ui, const char* url, const char* login, const char* password,
                               const char* certDir, const char* ca, const char* clientCert,
                               const char* clientKey, sem_t* abortSem, uint32_t timeoutMs,
                               char* errorBuffer, int errorSize) {
    return Client_ConstructAndOpen<ClientHttp>("СБОЙ ПАМЯТИ ПРИ СОЗДАНИИ HTTP СОЕДИНЕНИЯ", ui, url, login, password,
                                               certDir, ca, clientCert, clientKey, abortSem, timeoutMs,
                                               errorBuffer, errorSize);
}

int ClientHttp::IsSuccess(int code) const {
    // This range is accepted before the table is looked at, so the table can only add codes;
    // clearing the flag for 204 leaves 204 a success. The bounds below keep any other code from
    // indexing outside the table.
    if (code >= 200 && code <= 299) return 1;
    return code >= 0 && code < 1000 && successTable[code] != 0;
}

void ClientHttp::SetNeonTimeouts(uint32_t ms) {
    // neon reads 0 as "wait for ever", which would hang a background thread.
    uint32_t seconds = ms / 1000;
    // Milliseconds are cut down to whole seconds: 1999 gives 1, and 500 would give 0, which is
    // raised to 1.
    if (seconds == 0) seconds = 1;
    if (seconds > INT_MAX) seconds = INT_MAX;
    // Kept because Guarded derives its own time limits from it; the guard and neon's socket
    // time-outs therefore change together.
    timeoutSeconds = (int)seconds;
    ne_set_read_timeout(session, timeoutSeconds);
    ne_set_connect_timeout(session, timeoutSeconds);
}

void ClientHttp::SetTimeout(uint32_t ms) {
    if (!session) return;
    // Zero puts back the time-out given to Open. The new value lasts until the next call, not just
    // for one request.
    SetNeonTimeouts(ms ? ms : timeoutMs);
}

void ClientHttp::SetCertFailures(int acceptExpired, int acceptUntrusted, int acceptNotYetValid) {
    this->acceptExpired = acceptExpired;
    this->acceptUntrusted = acceptUntrusted;
    this->acceptNotYetValid = acceptNotYetValid;
}

void ClientHttp::SetSuccessStatus(int code, int flag) {
    // Codes outside the table are ignored without an error, which keeps the write below within its
    // 1000 entries.
    if (code < 0 || code > 999) return;
    successTable[code] = (uint8_t)flag;
}

void ClientHttp::SetClientCert(const unsigned char* buffer, int length, const char* password) {
    // Only the pointers are kept, and Open is what reads them. They must be set before Open and
    // stay valid until it returns; either one being non-null makes Open take its client
    // certificate branch.
    certBuffer = buffer;
    certLength = length;
    certPassword = password;
}

int ClientHttp::OnServerAuth(const char*, int attempt, char* userName, char* password) {
    // neon supplies both output buffers with NE_ABUFSIZ bytes, so a longer login or password is
    // cut to fit.
    Str_Copy(userName, login, NE_ABUFSIZ);
    // The parameter hides the member of the same name; without this-> the buffer would be copied
    // onto itself.
    Str_Copy(password, this->password, NE_ABUFSIZ);
    // Offered once per request: a second challenge ends it with its status.
    return attempt;
}

int ClientHttp::OnVerifyFailure(int failures, const ne_ssl_certificate*) {
    int allowed = 0;
    if (acceptNotYetValid) allowed |= NE_SSL_NOTYETVALID;
    if (acceptExpired) allowed |= NE_SSL_EXPIRED;
    if (acceptUntrusted) allowed |= NE_SSL_UNTRUSTED;
    // Every reported failure must be covered by a permission. An expired and untrusted certificate
    // with only acceptExpired set leaves NE_SSL_UNTRUSTED over and is refused. A failure outside
    // these three, such as a host name mismatch, cannot be permitted here at all.
    return (failures & ~allowed) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- the guard

int ClientHttp::GuardCancelled(void* context) {
    ClientHttp* c = (ClientHttp*)context;
    // The Cancel flag counts only for a foreground operation, so a key press does not end a
    // background request.
    if (c->guardForeground && NetGuard_CancelFlag()) return 1;
    // sem_getvalue looks at the semaphore without taking the post. It stays there for GuardOutcome
    // to consume through IsAborted, so asking repeatedly gives the same answer.
    int posted = 0;
    return c->guardSem && sem_getvalue(c->guardSem, &posted) == 0 && posted > 0;
}

ClientHttp::Guarded::Guarded(ClientHttp* client, gxUI* ui) : client(client), ui(ui) {
    // A foreground operation (one with a screen, or any while its thread watches
    // the Cancel key) ends when the user presses Cancel.
    if (ui) NetGuard_WatchCancel(ui);
    // Read after the watch above has started, so an operation with its own screen sees itself as
    // watched.
    client->guardForeground = NetGuard_CancelWatched();
    client->guardSem = client->abortSem;
    // timeoutSeconds is set before any request can run, because Open calls SetNeonTimeouts. A 30
    // second time-out gives a stride of 30000 ms, and the guard gets 60000 and 30000.
    uint32_t stride = (uint32_t)client->timeoutSeconds * 1000u;
    client->guard.Begin(2 * stride, stride, client->requestLimitMs, GuardCancelled, client);
}

ClientHttp::Guarded::~Guarded() {
    // The guard ends first, so GuardCancelled is no longer needed by the time the Cancel watch is
    // withdrawn.
    client->guard.End();
    if (ui) NetGuard_UnwatchCancel(ui);
}

int ClientHttp::GuardOutcome() {
    // Must be called while the Guarded scope is still open and before ne_get_error is read: on
    // expiry it replaces neon's text with the time-out text, which the caller then shows.
    int state = guard.State();
    if (state == NET_GUARD_CANCELLED) {
        IsAborted(); // the post that stopped it is spent
        // PutFile reads this flag after Dispatched to report the abort, whichever side noticed it.
        uploadAborted = 1;
    } else if (state == NET_GUARD_EXPIRED) {
        ne_set_error(session, "%s", kExpired);
    }
    return state;
}

// ---------------------------------------------------------------- open

void ClientHttp::ResolveHost() {
    // The application's own lookup (DNS and the terminal's host table); when it
    // finds nothing neon looks the name up itself and reports the failure.
    struct hostent* h = Conn_GetHostByName(url.host);
    // Only IPv4 answers are used. Returning early leaves addressCount at 0, and neon is then not
    // given a list.
    if (!h || h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list) return;
    for (int i = 0; h->h_addr_list[i] && addressCount < kMaxAddresses; ++i)
        addresses[addressCount++] = ne_iaddr_make(ne_iaddr_ipv4, (const unsigned char*)h->h_addr_list[i]);
    // Several addresses let neon try the next one when a connection fails. The array and its
    // objects stay owned by this class and must outlive the session.
    if (addressCount > 0) ne_set_addrlist(session, (const ne_inet_addr**)addresses, (size_t)addressCount);
}

int ClientHttp::TrustCertificatesOfFile(const char* path) {
    FILE* f = OsFopen(path, "rb");
    // A file that cannot be opened gives -1, while one without usable certificates gives 0;
    // TrustCa treats both as a failure for a named CA file.
    if (!f) return -1;
    int trusted = 0;
    // Each certificate is passed to neon as base64 of its DER form, the text format
    // ne_ssl_cert_import reads. The lambda takes ownership of x and frees it whether or not the
    // import worked.
    auto trust = [&](X509* x) {
        unsigned char* der = nullptr;
        int len = i2d_X509(x, &der);
        if (len > 0) {
            // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock
            // adds a terminating zero. For 1000 bytes that is 4 * 334 + 1 = 1337.
            std::string b64((size_t)(4 * ((len + 2) / 3) + 1), '\0');
            EVP_EncodeBlock((unsigned char*)&b64[0], der, len);
            ne_ssl_certificate* cert = ne_ssl_cert_import(b64.c_str());
            if (cert) {
                ne_ssl_trust_cert(session, cert);
                ne_ssl_cert_free(cert);
                ++trusted;
            }
        }
        OPENSSL_free(der);
        X509_free(x);
    };
    // A PEM bundle holds any number of certificates; a DER file one (or several
    // written one after the other).
    while (X509* x = PEM_read_X509(f, nullptr, NoPassphrase, nullptr)) trust(x);
    if (trusted == 0) {
        // The PEM pass has read to the end of the file, so the DER attempt must start again from
        // the beginning.
        rewind(f);
        while (X509* x = d2i_X509_fp(f, nullptr)) trust(x);
    }
    fclose(f);
    // Both loops end by failing to read one more certificate, which always queues an OpenSSL error
    // even when the file was fine.
    ERR_clear_error();
    return trusted;
}

int ClientHttp::TrustCa(const char* ca) {
    if (!ca || !ca[0]) {
        // The terminal's trusted certificates; without them nothing is trusted.
        TrustCertificatesOfFile(CLIENT_DEFAULT_CA_BUNDLE);
        // The result of loading the default bundle is not an error here: with no trusted
        // certificates, the handshake reports the server as untrusted and OnVerifyFailure decides.
        return 0;
    }
    char pem[CLIENT_PATH_SIZE];
    const char* file = ca;
    // Client_CaNeedsConversion also fills pem with the path the converted copy goes to; from then
    // on that copy, not the given file, is loaded and named in errors.
    if (Client_CaNeedsConversion(ca, pem, sizeof pem)) {
        if (Client_Pkcs7ToPem(ca, pem, errorText, errorSize) != 0) {
            // A bundle without certificates leaves no text of its own.
            if (!errorText[0]) Fail(CLIENT_ERR_CA, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА CA:\n%s", ca);
            return CLIENT_ERR_CA;
        }
        file = pem;
    }
    if (TrustCertificatesOfFile(file) <= 0)
        return Fail(CLIENT_ERR_CA, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА CA:\n%s", file);
    return 0;
}

int ClientHttp::LoadClientCert(const char* certFile, const char* keyFile, const char* password) {
    // A given key file selects the PEM pair, and the password argument is then not used. Without
    // one, certFile must itself be a PKCS#12 file and the password unlocks it.
    if (keyFile && keyFile[0]) {
        // A PEM certificate with its separate key: neon takes client certificates
        // as PKCS#12 only, so the pair is packed into one in memory.
        EVP_PKEY* key = ReadPem<EVP_PKEY>(keyFile, PEM_read_PrivateKey);
        if (!key) return Fail(CLIENT_ERR_CLIENT_KEY, "ОШИБКА ЗАГРУЗКИ КЛЮЧА КЛИЕНТА:\n%s", keyFile);
        X509* cert = ReadPem<X509>(certFile, PEM_read_X509);
        if (!cert) {
            EVP_PKEY_free(key);
            return Fail(CLIENT_ERR_CLIENT_CERT, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА КЛИЕНТА:\n%s", certFile);
        }
        int rc = 0;
        PKCS12* p12 = nullptr;
        // A certificate that does not belong to the key leaves p12 null. That makes len -1 and cc
        // null, so the mismatch ends in the key error below. The two -1 values for the ciphers and
        // the one for the MAC tell OpenSSL to leave the in-memory bundle unencrypted and without a
        // MAC.
        if (X509_check_private_key(cert, key) == 1)
            p12 = PKCS12_create(nullptr, nullptr, key, cert, nullptr, -1, -1, 0, -1, 0);
        unsigned char* der = nullptr;
        int len = p12 ? i2d_PKCS12(p12, &der) : -1;
        ne_ssl_client_cert* cc = len > 0 ? ne_ssl_clicert_import(der, (size_t)len) : nullptr;
        // A certificate neon still regards as encrypted has to be unlocked before it can be set on
        // the session; failing that, it is dropped and counted as a key error.
        if (cc && ne_ssl_clicert_encrypted(cc) && ne_ssl_clicert_decrypt(cc, "") != 0) {
            ne_ssl_clicert_free(cc);
            cc = nullptr;
        }
        if (cc) {
            ne_ssl_set_clicert(session, cc);
            ne_ssl_clicert_free(cc);
        } else {
            rc = Fail(CLIENT_ERR_CLIENT_KEY, "ОШИБКА ЗАГРУЗКИ КЛЮЧА КЛИЕНТА:\n%s", keyFile);
        }
        // The free functions here accept null, so this one clean-up serves success and every
        // failure after both files were read.
        OPENSSL_free(der);
        PKCS12_free(p12);
        X509_free(cert);
        EVP_PKEY_free(key);
        ERR_clear_error();
        return rc;
    }

    char host[CLIENT_PATH_SIZE];
    // neon opens this file by itself, so it needs the host's path instead of the terminal's.
    if (!OsMapPath(certFile, host, sizeof host))
        return Fail(CLIENT_ERR_CLIENT_CERT, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА КЛИЕНТА:\n%s", certFile);
    ne_ssl_client_cert* cc = ne_ssl_clicert_read(host);
    if (!cc) return Fail(CLIENT_ERR_CLIENT_CERT, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА КЛИЕНТА:\n%s", certFile);
    int rc = 0;
    if (ne_ssl_clicert_encrypted(cc)) {
        if (!password || !password[0])
            rc = Fail(CLIENT_ERR_CLIENT_CERT, "ОШИБКА НЕ УКАЗАН ПАРОЛЬ КЛЮЧА ДЛЯ СЕРТИФИКАТА КЛИЕНТА");
        else if (ne_ssl_clicert_decrypt(cc, password) != 0)
            rc = Fail(CLIENT_ERR_CLIENT_CERT, "ОШИБКА ПАРОЛЬ КЛЮЧА НЕ ПОДХОДИТ ДЛЯ СЕРТИФИКАТА КЛИЕНТА");
    }
    // neon takes a certificate only in its unlocked state, hence the check of rc first. The
    // session keeps its own hold on it, so the local one is released in either case.
    if (rc == 0) ne_ssl_set_clicert(session, cc);
    ne_ssl_clicert_free(cc);
    ERR_clear_error();
    return rc;
}

int ClientHttp::Open(gxUI* ui, const char* urlArg, const char* loginArg, const char* passwordArg,
                     const char* certDir, const char* ca, const char* clientCert, const char* clientKey,
                     uint32_t timeoutArg) {
    // May replace the three paths with ones joined to certDir, so every later use has to take
    // these variables as they are after this call.
    JoinCertPaths(certDir, &ca, &clientCert, &clientKey);
    ClearError();
    status = 0;
    timeoutMs = timeoutArg;
    if (!urlArg) return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАН URL ДЛЯ HTTP СОЕДИНЕНИЯ");

    // A URL with control bytes would put them into the request lines.
    int parsed = Client_HasControlBytes(urlArg) ? -1 : ne_uri_parse(urlArg, &url);
    // A URL without a port parses with port 0; the scheme's own default is filled in because the
    // session needs a real number.
    if (parsed == 0 && url.port == 0 && url.scheme) url.port = ne_uri_defaultport(url.scheme);
    if (parsed != 0 || !url.host || !url.host[0] || !url.scheme) {
        // FreeUrl releases whatever a partial parse left behind. The text shown is made from the
        // URL without its user information, so a password does not reach the screen.
        FreeUrl();
        char shown[CLIENT_PATH_SIZE];
        Client_UrlWithoutUserInfo(urlArg, shown, sizeof shown);
        return Fail(CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\n%s", shown);
    }

    Client_ShowNote(ui, "ИНИЦИАЛИЗАЦИЯ HTTP СОЕДИНЕНИЯ");
    InitNeonOnce();
    // This makes no connection yet. neon connects on the first request, so an unreachable server
    // shows up there and not as a failure of Open.
    session = ne_session_create(url.scheme, url.host, url.port);
    if (!session) {
        FreeUrl();
        return Fail(CLIENT_ERR_OPEN, "НЕ УДАЛОСЬ ОТКРЫТЬ HTTP СЕССИЮ\nne_session_create fail");
    }
    ResolveHost();
    // From here every path that destroys the session must detach the guard first.
    guard.Attach(session);

    Str_Copy(urlText, urlArg, sizeof urlText);
    login[0] = password[0] = 0;
    // Both must be given; a login without a password leaves both fields empty.
    if (loginArg && passwordArg) {
        Str_Copy(login, loginArg, sizeof login);
        Str_Copy(password, passwordArg, sizeof password);
    }
    SetNeonTimeouts(timeoutMs);

    const bool https = strcmp(url.scheme, "https") == 0;
    int rc = 0;
    // A certificate set in memory takes precedence: this branch does not look at clientCert or
    // clientKey and registers no login callback.
    if (certBuffer || certPassword) {
        if (https) {
            ne_ssl_client_cert* cc =
                certBuffer && certLength > 0 ? ne_ssl_clicert_import(certBuffer, (size_t)certLength) : nullptr;
            if (cc && (!ne_ssl_clicert_encrypted(cc) || ne_ssl_clicert_decrypt(cc, NonNull(certPassword)) == 0))
                ne_ssl_set_clicert(session, cc);
            if (cc) ne_ssl_clicert_free(cc);
            ERR_clear_error();
            // The server is checked against the same CAs as without a client
            // certificate: an untrusted server is never accepted by default.
            rc = TrustCa(ca);
        }
        if (rc == 0) ne_ssl_set_verify(session, ClientHttp_VerifyCb, this);
    } else {
        // Registering sends nothing: neon asks for the credentials when a server answers with an
        // authentication challenge.
        ne_set_server_auth(session, ClientHttp_ServerAuthCb, this);
        ne_add_server_auth(session, NE_AUTH_BASIC, ClientHttp_ServerAuthCb, this);
        ne_add_server_auth(session, NE_AUTH_DIGEST, ClientHttp_ServerAuthCb, this);
        ne_add_server_auth(session, NE_AUTH_NEGOTIATE, ClientHttp_ServerAuthCb, this);
        ne_add_server_auth(session, NE_AUTH_NTLM, ClientHttp_ServerAuthCb, this);
        if (https) {
            rc = TrustCa(ca);
            // Set only after the CA was loaded, so a bad CA file fails Open before any certificate
            // can be judged.
            if (rc == 0) ne_ssl_set_verify(session, ClientHttp_VerifyCb, this);
            if (rc == 0 && clientCert && clientCert[0]) rc = LoadClientCert(clientCert, clientKey, passwordArg);
        }
    }
    if (rc != 0) {
        // Undoes everything in the order the destructor uses. A null session and a zero count keep
        // the destructor from freeing them twice and make later operations answer that no session
        // is open.
        guard.Detach();
        ne_session_destroy(session);
        session = nullptr;
        for (int i = 0; i < addressCount; ++i) ne_iaddr_free(addresses[i]);
        addressCount = 0;
        FreeUrl();
        return rc;
    }
    return 0;
}

// ---------------------------------------------------------------- file operations

ssize_t ClientHttp::ProvideBody(char* buffer, size_t capacity) {
    // neon's protocol for a body provider: a capacity of 0 means start over, a positive result is
    // a block, 0 is the end and a negative result is an error. Setting an error on the session
    // gives the caller a text to show.
    if (capacity == 0) {
        // neon starts the body (again, after an authentication challenge).
        bytesSent = 0;
        // Without the rewind, a body repeated after a challenge would continue from where the
        // first one stopped.
        if (lseek(uploadFile, 0, SEEK_SET) < 0) {
            ne_set_error(session, "%s", strerror(errno));
            return -1;
        }
        return 0;
    }
    // The end is decided by the size declared in PrepareUpload, not by the end of the file, so
    // bytes added to the file meanwhile are not sent.
    if (bytesSent >= uploadSize) {
        if (uploadUi) {
            char text[CLIENT_PATH_SIZE];
            Str_Format(text, sizeof text, "%s\nВЫГРУЖЕН ПОЛНОСТЬЮ\nЖДУ ОТВЕТА СЕРВЕРА", NonNull(uploadName));
            Ui_MessageBox(uploadUi, "ЗАГРУЗКА", text, MB_DRAW_ONLY);
            OsSleep(0);
            Ui_WakeScreen();
        }
        return 0;
    }
    if (IsAborted()) {
        // IsAborted has used up the post, so the flag carries the news to PutFile; neon itself
        // only reports a failed request.
        uploadAborted = 1;
        ne_set_error(session, "%s", kAborted);
        return -1;
    }
    size_t want = uploadSize - bytesSent;
    // With 10000 bytes to send and a capacity of 8192, the calls give 8192, then 1808, then 0.
    if (want > capacity) want = capacity;
    ssize_t n = read(uploadFile, buffer, want);
    if (n < 0) {
        ne_set_error(session, "%s", strerror(errno));
        return CLIENT_ERR_FILE_READ;
    }
    bytesSent += (uint32_t)n;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x300 it gives
    // 1024 ms, so the note is drawn. Limiting it to about one a second keeps drawing from slowing
    // the upload.
    if (uploadUi && (uint32_t)(OsGetTickCount() - lastNote) > 1000) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, "%s\n\nВЫГРУЖЕНО:\n%u\nБАЙТ", NonNull(uploadName), bytesSent);
        Ui_MessageBox(uploadUi, "ВЫГРУЗКА", text, MB_DRAW_ONLY);
        Ui_KeepAwake();
        lastNote = OsGetTickCount();
    }
    return n;
}

namespace {

// Way A: the URL's path, then "/" and the name unless it is empty. The name shown
// for an empty one is the last part of the URL's path.
std::string PathWayA(const char* urlPath, const char* name, const char** shown) {
    // The URL's path goes in as it is and only the name is escaped. With path "/files/a.bin" and
    // no name, the request is for "/files/a.bin" and "a.bin" is shown; with path "/files" and name
    // "b c.txt" it is for "/files/b%20c.txt".
    std::string path = urlPath;
    if (name[0]) {
        path += "/";
        path += EscapeFileName(name);
        *shown = name;
    } else {
        const char* slash = strrchr(urlPath, '/');
        *shown = slash ? slash + 1 : "";
    }
    return path;
}

// Way B: "%s/%s" of the URL's path and the name.
std::string PathWayB(const char* urlPath, const char* name) {
    // The slash is added even when the name is empty, unlike in way A.
    return std::string(urlPath) + "/" + EscapeFileName(name);
}

} // namespace

// Runs one file operation that neon dispatches (and repeats after an
// authentication challenge by itself).
ne_request* ClientHttp::FileRequest(gxUI* ui, const ClientHttpOperation& op, const char* name, int wayA,
                                    const char** shown, int* failure) {
    const char* urlPath = NonNull(url.path);
    *shown = name;
    std::string path = wayA ? PathWayA(urlPath, name, shown) : PathWayB(urlPath, name);
    // Only way A with neither a path nor a name can end up empty, and a request line needs at
    // least "/".
    if (path.empty()) path = "/";
    if (ui) {
        char text[CLIENT_PATH_SIZE];
        Str_Format(text, sizeof text, op.note, *shown);
        Client_ShowNote(ui, text);
    }
    ne_request* req = ne_request_create(session, op.method, path.c_str());
    // On failure the caller gets null and the code in *failure; on success *failure is not
    // touched, and the caller must destroy the request.
    if (!req) *failure = Fail(CLIENT_ERR_REQUEST, op.create, urlPath, name);
    return req;
}

int ClientHttp::Dispatched(gxUI* ui, const ClientHttpOperation& op, const char* name, int wayA,
                           int (ClientHttp::*prepare)(ne_request*, const void*), const void* context) {
    const char* shown = name;
    int rc = 0;
    ne_request* req = FileRequest(ui, op, name, wayA, &shown, &rc);
    if (!req) return rc;
    // The hook sets the body or headers before the dispatch. Its context is used only during this
    // synchronous call, so callers may pass pointers to their own locals.
    rc = prepare ? (this->*prepare)(req, context) : 0;
    if (rc != 0) {
        ne_request_destroy(req);
        return rc;
    }
    // The answer of a file operation is its status: what comes with it is taken
    // up to a buffer's worth, and a longer body ends the connection.
    ne_buffer* scrap = ne_buffer_create();
    ClientHttpTextBody discarded = {scrap, CLIENT_HTTP_DISCARD_LIMIT, false};
    ne_add_response_body_reader(req, ClientHttp_AcceptResponseCb, ClientHttp_ReadTextBodyCb, &discarded);
    int result, stop;
    {
        // The inner scope ends the guard as soon as the exchange is over, but GuardOutcome is
        // asked before that. The result is therefore fixed before any error text is built.
        Guarded guarded(this, ui);
        result = ne_request_dispatch(req);
        stop = GuardOutcome();
    }
    // The status, its reason phrase and the response headers belong to the request, so
    // ne_request_destroy has to wait until the last use of them below.
    const ne_status* st = ne_get_status(req);
    status = st->code;
    // Cancel is checked first because a cancelled request also comes back from neon as a failure.
    // After that, a refused login or an over-long body that came with a status counts as an
    // answer, so the status text is shown instead of a transport error.
    if (stop == NET_GUARD_CANCELLED) {
        rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
    } else if (result != NE_OK && !(result == NE_AUTH && status != 0) && !(discarded.over && status != 0)) {
        rc = Fail(CLIENT_ERR_TRANSPORT, op.transport, result, NonNull(ne_get_error(session)), shown);
    } else if (!IsSuccess(status)) {
        rc = Fail(CLIENT_ERR_REFUSED, op.status, status, NonNull(st->reason_phrase), shown);
    } else if (&op == &kHead) {
        // GetSize: the length of the file as the server reports it.
        const char* length = ne_get_response_header(req, "content-length");
        // A missing header gives 0, the same as an empty file. The result is an int, so a length
        // of 3000000000 is reported as 2147483647 instead of turning negative.
        unsigned long long size = length ? strtoull(length, nullptr, 10) : 0;
        rc = size > (unsigned long long)INT_MAX ? INT_MAX : (int)size;
    }
    ne_request_destroy(req);
    ne_buffer_destroy(scrap);
    return rc;
}

int ClientHttp::PrepareUpload(ne_request* req, const void*) {
    // The size goes out as the length of the body, so ProvideBody must deliver exactly this many
    // bytes; the file is read only when neon asks for it.
    ne_set_request_body_provider(req, (ne_off_t)uploadSize, ClientHttp_ProvideBodyCb, this);
    return 0;
}

int ClientHttp::PrepareBuffer(ne_request* req, const void* context) {
    const std::pair<const char*, int>* body = (const std::pair<const char*, int>*)context;
    // neon keeps the pointer without copying, and the data may be sent twice after a challenge. It
    // must stay valid until the dispatch returns, as PutBuffer's caller ensures by waiting. A
    // negative length becomes an empty body.
    ne_set_request_body_buffer(req, body->first, body->second > 0 ? (size_t)body->second : 0);
    return 0;
}

int ClientHttp::PrepareMove(ne_request* req, const void* context) {
    // The destination is the URL given to Open, without its user information: a
    // password never goes out in a header.
    char base[CLIENT_PATH_SIZE];
    // The full URL text is used here because the Destination header needs scheme and host, while
    // the request line has only the path. The new name always lands under the URL's own path.
    Client_UrlWithoutUserInfo(urlText, base, sizeof base);
    std::string destination = std::string(base) + "/" + EscapeFileName((const char*)context);
    ne_add_request_header(req, "Destination", destination.c_str());
    return 0;
}

// The body of a failure status, up to a buffer's worth: 1 when it ended there
// (the connection can serve the next request), 0 when it goes on or broke.
static int DiscardShortBody(ne_request* req) {
    char scrap[1024];
    size_t taken = 0;
    for (;;) {
        ssize_t n = ne_read_response_block(req, scrap, sizeof scrap);
        if (n == 0) return 1;
        if (n < 0) return 0;
        taken += (size_t)n;
        if (taken > CLIENT_HTTP_DISCARD_LIMIT) return 0;
    }
}

int ClientHttp::Streamed(gxUI* ui, const char* name, const char* localPath, char* buffer, int capacity) {
    const ClientHttpOperation& op = kGet;
    const char* shown = name;
    int rc = 0;
    ne_request* req = FileRequest(ui, op, name, 1, &shown, &rc);
    if (!req) return rc;
    // Covers the whole function, body included, so a server that stalls in the middle of a
    // download is still noticed. It is released on every return.
    Guarded guarded(this, ui);

    // The request is sent again while neon asks for it (an authentication
    // challenge answered); only the final response's body is read.
    for (;;) {
        int result = ne_begin_request(req);
        const ne_status* st = ne_get_status(req);
        status = st->code;
        if (result != NE_OK) {
            if (GuardOutcome() == NET_GUARD_CANCELLED)
                rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            else
                rc = Fail(CLIENT_ERR_TRANSPORT, op.transport, result, NonNull(ne_get_error(session)), shown);
            break;
        }
        // Leaves the loop with the body still unread; the download loop further down reads it.
        if (IsSuccess(status)) break;
        // A failure's body is not wanted: a short one is read so that the
        // connection stays usable, a long or endless one ends it.
        if (!DiscardShortBody(req)) {
            // The rest of the body is still on its way, so the connection cannot carry another
            // request; neon opens a new one for the next.
            ne_close_connection(session);
            rc = GuardOutcome() == NET_GUARD_CANCELLED
                     ? Fail(CLIENT_ERR_ABORTED, "%s", kAborted)
                     : Fail(CLIENT_ERR_REFUSED, op.status, status, NonNull(st->reason_phrase), shown);
            break;
        }
        // NE_RETRY means neon has credentials to answer the challenge with, and the same request
        // object is begun again. Any other result makes the failure status final.
        if (ne_end_request(req) == NE_RETRY) continue;
        rc = Fail(CLIENT_ERR_REFUSED, op.status, status, NonNull(st->reason_phrase), shown);
        break;
    }
    if (rc != 0) {
        ne_request_destroy(req);
        return rc;
    }

    int fd = -1;
    if (localPath) {
        // Opened only once the server has answered with success, so a refused request leaves an
        // existing local file alone.
        fd = OpenDownload(localPath);
        if (fd < 0) {
            rc = Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath);
            ne_close_connection(session);
            ne_request_destroy(req);
            return rc;
        }
    }
    uint32_t total = 0;
    uint32_t noteTick = OsGetTickCount();
    bool finished = false;
    char block[4096];
    for (;;) {
        // Looked at between blocks, which catches an abort while data keeps flowing; one that
        // comes during a blocked read is caught by the guard instead.
        if (IsAborted()) {
            rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            break;
        }
        char* into = block;
        size_t room = sizeof block;
        if (!localPath) {
            // A full buffer ends the download without an error: with a capacity of 100 and a body
            // of 250 the result is 100. finished stays false even if the body was exactly 100
            // bytes long, because its end was not read, and so the connection is closed.
            if (total >= (uint32_t)capacity) break;
            // Memory downloads are read straight into the caller's buffer behind what is already
            // there, and no terminating zero is added.
            into = buffer + total;
            room = (size_t)((uint32_t)capacity - total);
        }
        ssize_t n = ne_read_response_block(req, into, room);
        if (n < 0) {
            if (GuardOutcome() == NET_GUARD_CANCELLED)
                rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
            else
                rc = Fail(CLIENT_ERR_RECEIVE, "ЗАПРОС GET СБОЙ ПРИЕМА БЛОКА ФАЙЛА:\n%s\n%s",
                          NonNull(ne_get_error(session)), shown);
            break;
        }
        if (n == 0) {
            finished = true;
            break;
        }
        if (localPath && Client_WriteAll(fd, block, (size_t)n) != 0) {
            rc = Fail(CLIENT_ERR_FILE_WRITE, "ОШИБКА ЗАПИСИ В ФАЙЛ\n%s", localPath);
            break;
        }
        total += (uint32_t)n;
        if (ui && localPath && (uint32_t)(OsGetTickCount() - noteTick) >= 1001) {
            char text[CLIENT_PATH_SIZE];
            Str_Format(text, sizeof text, "%s\n\nЗАГРУЖЕНО:\n%u\nБАЙТ", shown, total);
            Client_ShowProgress(ui, "ЗАГРУЗКА", text);
            noteTick = OsGetTickCount();
        }
    }
    if (fd >= 0) {
        // A write error may be reported only at close, so its result counts, but it does not
        // replace an earlier failure.
        if (close(fd) != 0 && rc == 0) rc = Fail(CLIENT_ERR_FILE_WRITE, "ОШИБКА ЗАПИСИ В ФАЙЛ\n%s", localPath);
        // No part of a failed or aborted download stays behind under the target name.
        if (rc != 0) OsUnlink(localPath);
    }
    // A body left unread would be taken for the next response on this connection.
    if (finished) ne_end_request(req);
    else ne_close_connection(session);
    // Comes last because the error texts above still use the request's status and the session's
    // error.
    ne_request_destroy(req);
    return rc != 0 ? rc : (int)total;
}

int ClientHttp::GetFile(gxUI* ui, const char* remoteName, const char* localPath) {
    ClearError();
    if (!remoteName || !localPath || Client_HasControlBytes(remoteName))
        return Fail(CLIENT_ERR_ARGUMENT, "%s", kGet.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    return Streamed(ui, remoteName, localPath, nullptr, 0);
}

int ClientHttp::GetBuffer(gxUI* ui, const char* remoteName, char* buffer, int capacity) {
    ClearError();
    if (!remoteName || !buffer || Client_HasControlBytes(remoteName))
        return Fail(CLIENT_ERR_ARGUMENT, "%s", kGet.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    // A negative capacity would turn into a huge unsigned size in Streamed, so it is treated as 0,
    // which reads nothing.
    return Streamed(ui, remoteName, nullptr, buffer, capacity < 0 ? 0 : capacity);
}

int ClientHttp::PutFile(gxUI* ui, const char* remoteName, const char* localPath) {
    ClearError();
    if (!remoteName || !localPath || Client_HasControlBytes(remoteName))
        return Fail(CLIENT_ERR_ARGUMENT, "%s", kPut.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    int size = _SYS_FILE_SIZE_NAME(localPath);
    // An absent file and an empty one are both refused before anything is sent, so this method
    // cannot create an empty remote file.
    if (size <= 0) return Fail(CLIENT_ERR_FILE_EMPTY, "НЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n%s", localPath);
    int fd = OsOpen(localPath, O_RDONLY);
    if (fd < 0) return Fail(CLIENT_ERR_FILE_OPEN, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n%s", localPath);
    // These fields are how ProvideBody gets its data, so all of them must be set before
    // Dispatched; the object can therefore run only one upload at a time.
    uploadFile = fd;
    uploadName = remoteName;
    uploadSize = (uint32_t)size;
    bytesSent = 0;
    lastNote = OsGetTickCount();
    uploadUi = ui;
    uploadAborted = 0;
    int rc = Dispatched(ui, kPut, remoteName, 0, &ClientHttp::PrepareUpload, nullptr);
    // An abort seen inside ProvideBody reaches Dispatched as a transport failure; the flag turns
    // it back into the abort code and text.
    if (uploadAborted) rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
    close(fd);
    uploadFile = -1;
    return rc;
}

int ClientHttp::PutBuffer(gxUI* ui, const char* remoteName, const char* data, int length) {
    ClearError();
    if (!remoteName || !data || Client_HasControlBytes(remoteName))
        return Fail(CLIENT_ERR_ARGUMENT, "%s", kPut.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    // Lives on the stack for the length of the call, which is enough because Dispatched returns
    // only when the exchange is over.
    std::pair<const char*, int> body(data, length);
    return Dispatched(ui, kPut, remoteName, 0, &ClientHttp::PrepareBuffer, &body);
}

int ClientHttp::Delete(gxUI* ui, const char* remoteName) {
    ClearError();
    if (!remoteName || Client_HasControlBytes(remoteName)) return Fail(CLIENT_ERR_ARGUMENT, "%s", kDelete.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    return Dispatched(ui, kDelete, remoteName, 0, nullptr, nullptr);
}

int ClientHttp::GetSize(gxUI* ui, const char* remoteName) {
    ClearError();
    if (!remoteName || Client_HasControlBytes(remoteName)) return Fail(CLIENT_ERR_ARGUMENT, "%s", kHead.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    // Uses way A like the download, so the size and the file are asked for under the same path.
    return Dispatched(ui, kHead, remoteName, 1, nullptr, nullptr);
}

int ClientHttp::Rename(gxUI* ui, const char* oldName, const char* newName) {
    ClearError();
    if (!oldName || !newName || Client_HasControlBytes(oldName) || Client_HasControlBytes(newName))
        return Fail(CLIENT_ERR_ARGUMENT, "%s", kMove.missing);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    // The old name forms the request path, and the new one reaches PrepareMove as the context.
    return Dispatched(ui, kMove, oldName, 0, &ClientHttp::PrepareMove, newName);
}

// ---------------------------------------------------------------- text requests

int ClientHttp::TextRequest(gxUI* ui, const char* method, int wayD, const char* name, const char* request,
                            char** response, ClientHttpHeaderHook hook) {
    ClearError();
    if (name && Client_HasControlBytes(name))
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА %s", method);
    if (!session) return Fail(CLIENT_ERR_NO_SESSION, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    Client_ShowNote(ui, "ОБРАЩЕНИЕ К СЕРВЕРУ");

    // Way C: the URL's path and the name straight after it; way D puts a '/'
    // between them unless the path already ends in one.
    const char* urlPath = NonNull(url.path);
    // With path "/api" and name "list", way C asks for "/apilist" and way D for "/api/list"; for
    // "/api/" both give "/api/list".
    std::string path = urlPath;
    if (wayD && !path.empty() && path.back() != '/') path += "/";
    if (name && name[0]) path += EscapeRestName(name);
    if (path.empty()) path = "/";

    ne_request* req = ne_request_create(session, method, path.c_str());
    if (!req) return Fail(CLIENT_ERR_REQUEST, "СБОЙ СОЗДАНИЯ ЗАПРОСА:\n%s %s/%s", method, urlPath, NonNull(name));
    ne_buffer* body = ne_buffer_create();
    if (!body) {
        ne_request_destroy(req);
        return Fail(CLIENT_ERR_MEMORY, "ЗАПРОС %s СБОЙ ПРИЕМА БЛОКА ДАННЫХ:\nСБОЙ ПАМЯТИ", method);
    }
    // Called before the dispatch and before the body is set, so headers it adds go out with the
    // request, also when neon repeats it.
    if (hook) hook(req);
    ClientHttpTextBody collected = {body, CLIENT_HTTP_TEXT_LIMIT, false};
    ne_add_response_body_reader(req, ClientHttp_AcceptResponseCb, ClientHttp_ReadTextBodyCb, &collected);
    // The length comes from strlen, so the body is text up to its first zero byte. A null request
    // sends no body, while an empty string sets one of length 0. neon does not copy the text; it
    // must stay valid until the dispatch returns.
    if (request) ne_set_request_body_buffer(req, request, strlen(request));
    int result, stop;
    {
        Guarded guarded(this, ui);
        result = ne_request_dispatch(req);
        stop = GuardOutcome();
    }
    const ne_status* st = ne_get_status(req);
    status = st->code;

    int rc = 0;
    if (stop == NET_GUARD_CANCELLED) {
        rc = Fail(CLIENT_ERR_ABORTED, "%s", kAborted);
    } else if (collected.over) {
        // Nothing of an answer past the cap is handed back.
        rc = Fail(CLIENT_ERR_MEMORY, "ЗАПРОС %s СБОЙ ПРИЕМА БЛОКА ДАННЫХ:\nСБОЙ ПАМЯТИ (%u bytes)", method,
                  (unsigned)CLIENT_HTTP_TEXT_LIMIT);
    } else if (result != NE_OK && !(result == NE_AUTH && status != 0)) {
        rc = Fail(CLIENT_ERR_TRANSPORT, "ОШИБКА %i ВЫПОЛНЕНИЯ ЗАПРОСА %s: %s", result, method,
                  NonNull(ne_get_error(session)));
    } else {
        // A refused status does not stop here: the body is still handed over below, so the caller
        // can read the server's explanation together with the negative code.
        if (!IsSuccess(status))
            rc = Fail(CLIENT_ERR_REFUSED, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА %s %i: %s", method, status,
                      NonNull(st->reason_phrase));
        size_t length = ne_buffer_size(body);
        // An empty answer leaves *response untouched, as does each error branch above, so the
        // caller has to set it to null beforehand. When it is set, the caller owns the text and
        // releases it with delete[], even if the code returned is a failure.
        if (length > 0 && response) {
            char* text = new (std::nothrow) char[length + 1];
            if (!text) {
                rc = Fail(CLIENT_ERR_MEMORY, "ЗАПРОС %s СБОЙ ПРИЕМА БЛОКА ДАННЫХ:\nСБОЙ ПАМЯТИ (%u bytes)", method,
                          (unsigned)length);
            } else {
                memcpy(text, body->data, length);
                // The collected bytes are copied by length and closed with a zero, which is why
                // one byte more was allocated.
                text[length] = 0;
                *response = text;
            }
        }
    }
    ne_buffer_destroy(body);
    ne_request_destroy(req);
    return rc;
}

int ClientHttp::Post(gxUI* ui, const char* name, const char* request, char** response, ClientHttpHeaderHook hook) {
    if (!request) {
        // This refusal never reaches TextRequest, which would otherwise clear the previous error.
        ClearError();
        return Fail(CLIENT_ERR_ARGUMENT, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА POST");
    }
    return TextRequest(ui, "POST", 0, name, request, response, hook);
}

int ClientHttp::GetWithBody(gxUI* ui, const char* name, const char* request, char** response,
                            ClientHttpHeaderHook hook) {
    return TextRequest(ui, "GET", 1, name, request, response, hook);
}

int ClientHttp::Get(gxUI* ui, const char* name, char** response, ClientHttpHeaderHook hook) {
    // A null request means no body, which makes this an ordinary GET with the name joined in way
    // D.
    return GetWithBody(ui, name, nullptr, response, hook);
}

int ClientHttp::Put(gxUI* ui, const char* name, const char* request, char** response, ClientHttpHeaderHook hook) {
    // Unlike Post, a null request is allowed here and sends a PUT without a body; the name is
    // joined in way C.
    return TextRequest(ui, "PUT", 0, name, request, response, hook);
}

int ClientHttp::DeleteRequest(gxUI* ui, const char* name, const char* request, char** response,
                              ClientHttpHeaderHook hook) {
    return TextRequest(ui, "DELETE", 0, name, request, response, hook);
}
