// The module's one HTTP session, its request runner and answer buffer, the local
// marking module's REST requests, and the authentication and data containers that
// go through the fiscal storage.
#include "tspiot.h"

#include "client_proto.h"
#include "dialogs.h"
#include "kfn.h"
#include "message_box.h"
#include "net_guard.h"
#include "qmcommand.h"
#include "settings.h"
#include "terminal_root.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <neon/ne_auth.h>
#include <neon/ne_basic.h>
#include <neon/ne_request.h>
#include <neon/ne_session.h>
#include <neon/ne_ssl.h>
#include <neon/ne_string.h>
#include <neon/ne_uri.h>
#include <neon/ne_utils.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// ---------------------------------------------------------------- module state

namespace {
// Zero-filled at start and again by Tspiot_ResetClient, so an empty fnNumber, a zero fnSidLen and
// a null session all mean "not obtained yet", and the code below tests them that way.
TspiotWork g_work;
// Holds the raw HTTP body after Tspiot_RunRequest. Tspiot_SecureExchange then overwrites it with
// the body unpacked from the decrypted message, so its meaning depends on which of the two ran
// last.
char g_resp[TSPIOT_RESP_SIZE];
int g_respSize;
TspiotLmSettings g_lmset;
// The activation fields here are the input of the safe_init request, while the status fields are
// filled through lmfields from the module's answer.
TspiotLmStatus g_lmstat;
// Null while no trace is running; OpenDebugTrace and CloseDebugTrace both use that as their guard.
FILE* fDebug;
// The open session's time-outs in seconds; together they bound a whole request.
int g_readTimeout = 5, g_connectTimeout = 5;
} // namespace

TspiotWork* Tspiot_Work() { return &g_work; }
char* Tspiot_Response() { return g_resp; }
int Tspiot_ResponseSize() { return g_respSize; }
TspiotLmStatus* Tspiot_LmStatusData() { return &g_lmstat; }

namespace {
// The transaction id's fixed suffix: 16 upper-case hexadecimal digits, an
// underscore and two characters.
const char kTrnSuffix[] = "5453504F49540001_01";

// Gives "" for a setting that is absent, so callers can compare or copy the result without a null
// test.
const char* Setting(const char* name) {
    const char* v = Settings_GetValue("tspiot", name);
    return v ? v : "";
}

// Keys whose values never reach the log.
const char* const kSecretKeys[] = {"tsp_id_key", "dbLogin", "dbPassword"};

// The match is exact and case-sensitive, on the decoded name without its quotes.
bool IsSecretKey(const char* key) {
    for (const char* k : kSecretKeys)
        if (strcmp(key, k) == 0) return true;
    return false;
}

// Declared ahead because the masking is recursive across three functions: MaskText parses a text
// and calls MaskParsed, which hands string values to MaskedString, which calls MaskText again.
bool MaskParsed(json_object* node);

// A text that may be a document of its own (JSON inside a string value): masked
// in its parsed value when it parses whole, else as bytes. rewrite writes a parsed
// document out again even when nothing in it was secret. True when masked.
bool MaskText(std::string& text, bool rewrite) {
    bool masked = false;
    // An explicit tokener is used because the position where parsing stopped is needed below,
    // which the one-call parser does not give.
    json_tokener* tok = json_tokener_new();
    json_object* doc = tok ? json_tokener_parse_ex(tok, text.c_str(), (int)text.size()) : nullptr;
    // A text such as {"a":1} tail parses successfully but stops before the tail. Writing the
    // parsed value back would drop the rest, so such a text goes to the byte masker instead.
    bool whole = tok && json_tokener_get_error(tok) == json_tokener_success &&
                 (size_t)json_tokener_get_parse_end(tok) == text.size();
    // A bare number, word or string is valid JSON too, but has no keys to look up, so it takes the
    // byte path.
    if (doc && whole && (json_object_is_type(doc, json_type_object) || json_object_is_type(doc, json_type_array))) {
        masked = MaskParsed(doc);
        if (masked || rewrite)
            text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    } else if (!text.empty()) {
        // The byte masker reports nothing, so a copy is compared to find out whether it changed
        // something. It keeps the length and overwrites in place.
        std::string before = text;
        Tspiot_MaskSecrets((unsigned char*)&text[0], (int)text.size());
        masked = text != before;
    }
    if (doc) json_object_put(doc);
    if (tok) json_tokener_free(tok);
    return masked;
}

// A string value that carries a secret of a document inside it: its masked copy,
// or null.
json_object* MaskedString(json_object* value) {
    const char* s = json_object_get_string(value);
    int n = json_object_get_string_len(value);
    // Without a colon there can be no key with a value in the text, which spares most plain
    // strings a parse.
    if (!s || n <= 0 || !memchr(s, ':', (size_t)n)) return nullptr;
    // Built from pointer and length, so a zero character inside the value does not shorten the
    // copy.
    std::string text(s, (size_t)n);
    // The new object belongs to the caller, which passes it on to the array or object that held
    // the old value.
    return MaskText(text, false) ? json_object_new_string_len(text.data(), (int)text.size()) : nullptr;
}

// Replaces the value of every secret key, at any depth and inside string values
// that hold documents of their own, by "***". True when something was masked.
bool MaskParsed(json_object* node) {
    // Walks the tree in place. Adding under an existing key or index releases the old value, so
    // the replaced secret needs no separate release.
    bool masked = false;
    if (json_object_is_type(node, json_type_array)) {
        for (size_t i = 0, n = json_object_array_length(node); i < n; i++) {
            json_object* item = json_object_array_get_idx(node, i);
            // Strings in an array have no key of their own, but may still be documents with secret
            // keys inside.
            json_object* inner = json_object_is_type(item, json_type_string) ? MaskedString(item) : nullptr;
            if (inner)
                json_object_array_put_idx(node, i, inner);
            else if (!MaskParsed(item))
                continue;
            masked = true;
        }
        return masked;
    }
    // Ends the recursion at numbers, strings, booleans and null, the last of which json-c
    // represents by a null pointer.
    if (!json_object_is_type(node, json_type_object)) return false;
    json_object_object_foreach(node, key, value) {
        // Replacing the value of a key that is there keeps the walk's links.
        json_object* inner = nullptr;
        // The value under a secret key is replaced whole whatever its type, so a nested object
        // there is not descended into.
        if (IsSecretKey(key))
            json_object_object_add(node, key, json_object_new_string("***"));
        else if (json_object_is_type(value, json_type_string) && (inner = MaskedString(value)) != nullptr)
            json_object_object_add(node, key, inner);
        else if (!MaskParsed(value))
            continue;
        masked = true;
    }
    return masked;
}

bool Blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Counts the unbroken run of backslashes that ends just before data[at], without looking below
// from. For three backslashes followed by a quote the result is 3.
size_t BackslashesBefore(const unsigned char* data, size_t at, size_t from) {
    size_t n = 0;
    while (at > from + n && data[at - 1 - n] == '\\') n++;
    return n;
}

// A quoted name starting at data[at] (a quote after `level` backslashes, the
// quoting of a document inside a string), its characters plain or escaped
// ("\u0064"). Its decoded text into name (at most 31 characters) and the position
// after its closing quote; false when it is no such name.
bool ReadQuotedName(const unsigned char* data, size_t size, size_t at, size_t level, char* name, size_t* after) {
    size_t p = at + 1, n = 0;
    // Stopping at 31 characters leaves room for the terminator in the caller's 32 bytes. A longer
    // name is refused, which costs nothing as the longest secret key has 10 characters.
    while (p < size && n < 31) {
        // At level 0 a bare quote closes the name. At a deeper level a bare quote falls through
        // and is kept as a character, because there the closing quote must have its backslashes.
        if (data[p] == '"' && level == 0) {
            name[n] = 0;
            *after = p + 1;
            return true;
        }
        if (data[p] != '\\') {
            name[n++] = (char)data[p++];
            continue;
        }
        // The whole run of backslashes is taken as one escape, since each level of nesting adds
        // more of them in front of the same character.
        size_t k = 0;
        while (p + k < size && data[p + k] == '\\') k++;
        if (p + k >= size) return false;
        unsigned char c = data[p + k];
        if (c == '"') {
            // A quote with another number of backslashes belongs to a different nesting level, so
            // this is not a name of the level being read.
            if (k != level) return false;
            name[n] = 0;
            *after = p + k + 1;
            return true;
        }
        if (c == 'u' && p + k + 4 < size) {
            unsigned v = 0;
            for (size_t i = 1; i <= 4; i++) {
                int d = isxdigit(data[p + k + i]) ? (isdigit(data[p + k + i]) ? data[p + k + i] - '0'
                                                                             : (tolower(data[p + k + i]) - 'a' + 10))
                                                  : -1;
                if (d < 0) return false;
                v = v * 16 + (unsigned)d;
            }
            // The secret keys are plain ASCII, so a character beyond 0x7F cannot be part of one,
            // and a zero would end the name early.
            if (v == 0 || v > 0x7F) return false;
            name[n++] = (char)v;
            // Skips the k backslashes, the letter u and the four digits.
            p += k + 5;
            continue;
        }
        name[n++] = (char)c;
        p += k + 1;
    }
    return false;
}

// Past blanks, written plain or as escapes inside a string ("\n").
size_t SkipBlanks(const unsigned char* data, size_t size, size_t p) {
    // Loops because plain blanks and escaped ones may alternate. Returns the first position that
    // is neither, which may be size.
    for (;;) {
        if (p < size && Blank(data[p])) {
            p++;
            continue;
        }
        // A backslash run counts as a blank only when n, r or t follows; otherwise p stays before
        // the run, because the caller needs those backslashes to judge the level of a quote.
        size_t k = 0;
        while (p + k < size && data[p + k] == '\\') k++;
        if (k && p + k < size && (data[p + k] == 'n' || data[p + k] == 'r' || data[p + k] == 't')) {
            p += k + 1;
            continue;
        }
        return p;
    }
}
} // namespace

// Works in place and keeps the length, which lets it run on text that is not valid JSON and on
// binary data. The scan tries each quote as the start of a key and moves on by one byte when that
// fails.
void Tspiot_MaskSecrets(unsigned char* data, int n) {
    if (!data || n <= 0) return;
    size_t size = (size_t)n;
    for (size_t at = 0; at < size; at++) {
        if (data[at] != '"') continue;
        // A key of a document inside a string has its quotes escaped: as many
        // backslashes before the closing quote as before the opening one.
        size_t level = BackslashesBefore(data, at, 0);
        char name[32];
        size_t p;
        // A closing quote may be tried as an opening one here; what follows it then does not read
        // as a secret name, so nothing is masked.
        if (!ReadQuotedName(data, size, at, level, name, &p) || !IsSecretKey(name)) continue;
        p = SkipBlanks(data, size, p);
        if (p >= size || data[p] != ':') continue; // the name as a value, not as a key
        p = SkipBlanks(data, size, p + 1);
        // The number of backslashes before the value's first quote tells whether the value is a
        // string of the same level as its key.
        size_t k = 0;
        while (p + k < size && data[p + k] == '\\') k++;
        if (p + k < size && data[p + k] == '"' && k == level) {
            size_t q = p + k + 1;
            if (level == 0) {
                // A text up to its closing quote; an escaped quote does not end it.
                for (; q < size && data[q] != '"'; q++) {
                    // Both characters of an escape are overwritten together, so an escaped quote
                    // is consumed before the loop condition can mistake it for the end.
                    if (data[q] == '\\' && q + 1 < size) data[q++] = '*';
                    data[q] = '*';
                }
            } else {
                // Inside a string: up to a quote of this level or an outer one; a
                // quote inside the value has more backslashes before it.
                size_t from = q;
                // Starting the count at from keeps the backslashes of the opening quote out of it,
                // and an empty value ends at once.
                for (; q < size; q++)
                    if (data[q] == '"' && BackslashesBefore(data, q, from) <= level) break;
                // The backslashes in front of the closing quote belong to the quoting of the outer
                // string, so they are left alone; overwriting them would break that string.
                size_t end = q < size ? q - BackslashesBefore(data, q, from) : size;
                for (size_t i = from; i < end; i++) data[i] = '*';
            }
            // Leaves the scan on the closing quote, which the outer loop's increment then steps
            // over, so it is not taken for the start of a new key.
            p = q;
        } else {
            // A number, a word or a nested value: up to where the member ends.
            for (int depth = 0; p < size; p++) {
                // For "dbLogin":{"a":1,"b":2},"x":3 the depth is 1 at the first comma, so masking
                // goes on through the closing brace and stops at the comma before "x".
                if (data[p] == '{' || data[p] == '[') depth++;
                else if (data[p] == '}' || data[p] == ']') depth--;
                // A negative depth means the bracket just read closes the object that holds the
                // key. It is kept, so the structure around the mask stays readable.
                if (depth < 0 || (depth == 0 && data[p] == ',')) break;
                data[p] = '*';
            }
        }
        // Resumes after the masked value, so nothing inside it is examined again.
        at = p < size ? p : size;
    }
}

void Tspiot_LogJson(const char* title, const char* json) {
    if (!json) return;
    // Secrets are masked in the parsed value, so no escape inside them can cut the
    // mask short; text that does not parse is masked as bytes.
    std::string text = json;
    // With rewrite set, a parsed document is logged in json-c's plain form even when it had no
    // secrets, so the log can differ from the sent text in spacing and escapes.
    MaskText(text, true);
    Sys_LogLine("%s%s", title ? title : "", text.c_str());
}

namespace {
// The values of secret keys inside decrypted bytes, blanked for a dump.
std::vector<unsigned char> MaskSecrets(const unsigned char* data, int n) {
    // Works on a copy, because the caller goes on to hash and unpack the original bytes.
    std::vector<unsigned char> out(data, data + (n > 0 ? n : 0));
    Tspiot_MaskSecrets(out.data(), (int)out.size());
    return out;
}

// The title is itself a format that takes the byte count, so it needs one %d.
void HexDump(const char* title, const unsigned char* raw, int n) {
    std::vector<unsigned char> masked = MaskSecrets(raw, n);
    const unsigned char* data = masked.data();
    Sys_LogLine(title, n);
    std::string line;
    char x[4];
    for (int i = 0; i < n; i++) {
        snprintf(x, sizeof x, "%02X ", data[i]);
        line += x;
        // Each byte takes three characters, so a line is written after 32 bytes.
        if (line.size() >= 96) {
            Sys_LogLine("%s", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) Sys_LogLine("%s", line.c_str());
}

std::string Base64(const unsigned char* data, int n) {
    if (n <= 0) return "";
    // Four characters for each started group of three bytes, plus the terminator that
    // EVP_EncodeBlock writes. For 32 bytes that is 4 * 11 + 1 = 45, of which the resize below
    // keeps 44.
    std::string out((size_t)(4 * ((n + 2) / 3) + 1), '\0');
    int len = EVP_EncodeBlock((unsigned char*)&out[0], data, n);
    out.resize(len > 0 ? (size_t)len : 0);
    return out;
}

// Decodes Base64 text (line ends allowed) into at most size bytes; the count, or
// -1 for text that is not Base64.
int Unbase64(const char* text, unsigned char* out, int size) {
    if (!text) return -1;
    unsigned char* buf = nullptr;
    size_t n = ne_unbase64(text, &buf);
    // On a bad group neon frees the buffer itself and leaves the pointer as it was.
    if (n == 0) return *text ? -1 : 0;
    // Output longer than size is cut without an error, so a caller that cares about excess must
    // give a larger buffer or check the length of the text.
    int kept = (int)n < size ? (int)n : size;
    memcpy(out, buf, (size_t)kept);
    free(buf);
    return kept;
}

std::string Hex(const unsigned char* data, int n) {
    std::string s((size_t)n * 2, '\0');
    if (n > 0) QMCommand::ByteToHex(data, (uint32_t)n, &s[0]);
    return s;
}
} // namespace

// ---------------------------------------------------------------- session

int httpclient_callback_verify_cert(void*, int failures, const void*) {
    // The trust anchors of the session decide: any failure refuses the server.
    return failures != 0 ? 1 : 0;
}

namespace {
// Adapts the exported callback, which takes an untyped certificate pointer, to the signature neon
// expects. A non-zero result makes neon drop the connection.
int VerifyCb(void* userdata, int failures, const ne_ssl_certificate* cert) {
    return httpclient_callback_verify_cert(userdata, failures, cert);
}

// Returns how many certificates were added, 0 when the file does not open. The session is created
// either way; without a trusted root the verify callback then refuses the server at the first
// request.
int TrustFile(ne_session* s, const char* path) {
    FILE* f = OsFopen(path, "rb");
    if (!f) return 0;
    int n = 0;
    // Reads one PEM block after another, so a bundle is loaded in one pass. The loop ends at the
    // end of the file or at the first certificate that cannot be read, and later ones are then not
    // loaded.
    while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        int len = i2d_X509(x, &der);
        if (len > 0) {
            // neon imports a certificate from Base64 of its DER form without the PEM header lines,
            // hence the re-encoding.
            ne_ssl_certificate* c = ne_ssl_cert_import(Base64(der, len).c_str());
            if (c) {
                ne_ssl_trust_cert(s, c);
                ne_ssl_cert_free(c);
                n++;
            }
        }
        OPENSSL_free(der);
        X509_free(x);
    }
    fclose(f);
    return n;
}

// The HTTP library's trace, only when the settings ask for it: connection and TLS
// channels (never headers, bodies or credentials), owner-only, started afresh
// when it has grown past its cap.
void OpenDebugTrace() {
    if (fDebug || strcmp(Setting("neondebug"), "1") != 0) return;
    const char* path = "/data/app/MAINAPP/data/neon_debug.log";
    struct stat st;
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (OsStat(path, &st) == 0 && st.st_size > 1024 * 1024) flags |= O_TRUNC;
    int fd = OsOpen(path, flags, 0600);
    if (fd < 0) return;
    // The mode given at opening applies only to a file being created; this narrows one that
    // already exists.
    fchmod(fd, 0600);
    fDebug = fdopen(fd, "a");
    if (!fDebug) {
        // When fdopen fails it does not take over the descriptor, so it must be closed here.
        close(fd);
        return;
    }
    ne_debug_init(fDebug, NE_DBG_SOCKET | NE_DBG_SSL | NE_DBG_FLUSH);
}

void CloseDebugTrace() {
    if (!fDebug) return;
    // neon is detached from the stream first; it would otherwise go on writing to a closed file.
    ne_debug_init(nullptr, 0);
    fclose(fDebug);
    fDebug = nullptr;
}

// Parses url into the module state; 0 when it names a scheme and a host.
int ParseUrl(const char* url) {
    memset(&g_work.url, 0, sizeof g_work.url);
    ne_uri u;
    memset(&u, 0, sizeof u);
    if (!url || ne_uri_parse(url, &u) != 0 || !u.scheme || !u.host) {
        ne_uri_free(&u);
        return -1;
    }
    // An address without a port gets the one of its scheme, 443 for https and 80 for http.
    if (u.port == 0) u.port = ne_uri_defaultport(u.scheme);
    Tspiot_StrCopy(g_work.url.scheme, u.scheme, sizeof g_work.url.scheme);
    Tspiot_StrCopy(g_work.url.host, u.host, sizeof g_work.url.host);
    Tspiot_StrCopy(g_work.url.userinfo, u.userinfo ? u.userinfo : "", sizeof g_work.url.userinfo);
    g_work.url.port = u.port;
    Tspiot_StrCopy(g_work.url.path, u.path ? u.path : "", sizeof g_work.url.path);
    Tspiot_StrCopy(g_work.url.query, u.query ? u.query : "", sizeof g_work.url.query);
    Tspiot_StrCopy(g_work.url.fragment, u.fragment ? u.fragment : "", sizeof g_work.url.fragment);
    ne_uri_free(&u);
    return 0;
}

// A request path under the session URL's own path (a base URL may carry one).
std::string RequestPath(const char* path) {
    // Trailing slashes are dropped because the paths passed in begin with one: a base of "/gate/"
    // and "/api/v1/status" give "/gate/api/v1/status", and a base of "/" adds nothing.
    std::string base = g_work.url.path;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// The deadline of every request of the session: neon alone bounds only the gap
// between two reads.
NetGuard& SessionGuard() {
    // Constructed at first use and shared by successive sessions, which attach to it and detach
    // from it in turn.
    static NetGuard guard;
    return guard;
}

// Drops the user-data argument so that the flag can be used as the guard's cancel callback.
int ForegroundCancel(void*) { return NetGuard_CancelFlag(); }

// Opens the session to url without loading the settings; 0 when it is open.
int OpenSessionTo(const char* url, const char* certFile, int readTimeout, int connectTimeout) {
    // With a session already open, nothing is reconnected: the session stays with its own server
    // and the result is 0. Close it first to reach another address.
    int parsed = ParseUrl(url);
    if (parsed != 0 && !g_work.session) return parsed;
    if (!g_work.session) {
        // neon reads 0 as "no time-out": the UI thread would wait for ever.
        if (readTimeout <= 0) readTimeout = 5;
        if (connectTimeout <= 0) connectTimeout = 5;
        ne_session* s = ne_session_create(g_work.url.scheme, g_work.url.host, g_work.url.port);
        if (!s) return -1;
        // Turns off neon's support for authentication bound to a connection; the module adds its
        // own Authorization header where one is needed.
        ne_set_session_flag(s, NE_SESSFLAG_CONNAUTH, 0);
        ne_set_read_timeout(s, readTimeout);
        ne_set_connect_timeout(s, connectTimeout);
        // Kept after adjustment, because Tspiot_RunRequest adds the two to get the deadline of a
        // whole request.
        g_readTimeout = readTimeout;
        g_connectTimeout = connectTimeout;
        if (strcmp(g_work.url.scheme, "https") == 0) {
            // A named certificate file replaces the default bundle and is not added to it, so such
            // a session trusts just what that file holds.
            if (certFile && *certFile) {
                char path[300];
                Tspiot_PublicPath(certFile, path, sizeof path);
                TrustFile(s, path);
            } else {
                TrustFile(s, CLIENT_DEFAULT_CA_BUNDLE);
            }
            ne_ssl_set_verify(s, VerifyCb, nullptr);
        }
        g_work.session = s;
        // Attached before the first request, because Tspiot_RunRequest starts and ends the guard
        // around each exchange.
        SessionGuard().Attach(s);
        OpenDebugTrace();
    }
    return 0;
}
} // namespace

int Tspiot_OpenSession(int kind, const char* url, const char* certFile, int readTimeout, int connectTimeout) {
    // Kind 3 goes straight to the connection and works with the settings already held.
    if (kind != 3) Tspiot_LoadSettings();
    int rc = OpenSessionTo(url, certFile, readTimeout, connectTimeout);
    // Authentication also runs on a session that was open before the call. For these kinds the
    // result is that of Tspiot_Authenticate, so it can be an HTTP status as well as 0 or -1.
    if (kind == 1 || kind == 3) return g_work.session ? Tspiot_Authenticate() : -1;
    return rc;
}

void Tspiot_CloseSession() {
    if (!g_work.session) return;
    // The guard lets go of the session before it is destroyed, so it is not left holding a dead
    // pointer.
    SessionGuard().Detach();
    ne_session_destroy(g_work.session);
    g_work.session = nullptr;
    Tspiot_SaveSettings();
    // The FN session id goes with the HTTP session. Left in place, it would make
    // Tspiot_Authenticate on the next session stop after its first request.
    g_work.fnSidLen = 0;
    g_work.fnSid[0] = 0;
    CloseDebugTrace();
}

namespace {
// Reads the rest of the answer body into out (at most room bytes; null: thrown
// away) until it ends; false when it goes past room, fails, or is still running
// at the deadline. A peer that never ends its body holds nobody for ever.
bool ReadBody(ne_request* req, char* out, int room, int* taken, uint32_t start, uint32_t limitMs) {
    char block[1024];
    *taken = 0;
    for (;;) {
        // The unsigned 32-bit difference stays right when the counter wraps: from 0xFFFFFF00 to
        // 0x00000100 gives 512 ms.
        if ((uint32_t)((uint32_t)Tspiot_TickCount() - start) >= limitMs) return false;
        int left = room - *taken;
        // A full buffer still reads one byte: only the body's end may follow.
        size_t want = left > 0 ? (size_t)left : 1;
        if (want > sizeof block) want = sizeof block;
        ssize_t n = ne_read_response_block(req, block, want);
        if (n == 0) return true;
        // With room 8191, a body of exactly that length passes, because the extra one-byte read
        // returns 0. One byte more gives n = 1 with left = 0 and is refused.
        if (n < 0 || n > left) return false;
        if (out) memcpy(out + *taken, block, (size_t)n);
        *taken += (int)n;
    }
}
} // namespace

// Takes over the request and destroys it before returning, so a caller must not touch it
// afterwards. The body buffer must stay alive until then, because neon keeps a pointer to it and
// not a copy.
int Tspiot_RunRequest(ne_request* req) {
    if (!req) return -1;
    // Emptied before sending, so after a failure nobody reads the previous request's answer.
    g_resp[0] = 0;
    g_respSize = 0;
    uint32_t start = (uint32_t)Tspiot_TickCount();
    // With the usual 5 and 5 seconds this gives 10000 ms.
    uint32_t limitMs = (uint32_t)(g_connectTimeout + g_readTimeout) * 1000u;
    // The limit holds from the request's first byte: the connection, the status
    // line and the headers are under it as much as the body.
    SessionGuard().Begin(limitMs, limitMs, limitMs, NetGuard_CancelWatched() ? ForegroundCancel : nullptr, nullptr);
    int result;
    if (ne_begin_request(req) != NE_OK) {
        // An httpStatus of 0 tells that no status line arrived, while -1 with httpStatus 200 means
        // that the body was cut, failed or came too late.
        Tspiot_RegStatus()->httpStatus = 0;
        result = -1;
    } else {
        int status = ne_get_status(req)->code;
        Tspiot_RegStatus()->httpStatus = status;
        bool ended;
        if (status == 200) {
            ended = ReadBody(req, g_resp, TSPIOT_RESP_SIZE - 1, &g_respSize, start, limitMs);
            // A cut answer is no answer.
            if (!ended) g_respSize = 0;
            g_resp[g_respSize] = 0;
            result = ended ? 0 : -1;
        } else {
            // The body of a refusal is not kept, and not waited for past a buffer's worth.
            int skipped = 0;
            ended = ReadBody(req, nullptr, TSPIOT_RESP_SIZE - 1, &skipped, start, limitMs);
            result = status;
        }
        const char* note = ne_get_response_header(req, "X-Tspiot-Config-Notification");
        // The notification is taken from refusals too, and the last value is kept when the header
        // is absent.
        if (note) g_work.configNotified = (int64_t)Tspiot_ParseInt64(note);
        // A body left unread would be taken for the next answer on the connection.
        if (ended)
            ne_end_request(req);
        else
            ne_close_connection(ne_get_session(req));
    }
    // The guard is ended after the rest of the body has been dealt with and before the request is
    // destroyed. A state other than running means that it stepped in.
    if (SessionGuard().End() != NET_GUARD_RUNNING) Sys_LogLine("Запрос прерван: превышено время ожидания или отмена");
    Sys_LogLine("Ответ сервера (размер %d): %d", g_respSize, Tspiot_RegStatus()->httpStatus);
    if (g_respSize > 0) Tspiot_LogJson("", g_resp);
    ne_request_destroy(req);
    return result;
}

// ---------------------------------------------------------------- local module

TspiotLmSettings* Tspiot_LmGetSettings() {
    // Returns the module's own record, not a copy, so changes made through the pointer take effect
    // in the next request.
    Tspiot_LoadSettings();
    return &g_lmset;
}

TspiotLmSettings* Tspiot_LmSettingsHeld() { return &g_lmset; }

int Tspiot_LmSetAddress(const char* scheme, const char* host, unsigned port, const char* login, const char* password) {
    Tspiot_LoadSettings();
    if (port != 0) {
        if (scheme && host) Tspiot_Format(g_lmset.uri, sizeof g_lmset.uri, "%s://%s:%u", scheme, host, port);
    } else if (scheme && *scheme) {
        Tspiot_StrCopy(g_lmset.uri, scheme, sizeof g_lmset.uri);
    }
    // An empty login or password means "leave as it is", so this function cannot be used to clear
    // them.
    if (login && *login) Tspiot_StrCopy(g_lmset.login, login, sizeof g_lmset.login);
    if (password && *password) Tspiot_StrCopy(g_lmset.password, password, sizeof g_lmset.password);
    return Tspiot_SaveSettings();
}

int Tspiot_LmSetApiKey(const char* key) {
    Tspiot_LoadSettings();
    // As with the login, an empty key keeps the held one, and the settings are saved in either
    // case.
    if (key && *key) Tspiot_StrCopy(g_lmset.xapikey, key, sizeof g_lmset.xapikey);
    return Tspiot_SaveSettings();
}

namespace {
// Null entries are left out, so the array may be shorter than count. The array is owned by the
// caller, or by the object it is added to.
json_object* CodeList(const char* const* codes, int count, bool cutAtGs) {
    json_object* list = json_object_new_array();
    for (int i = 0; codes && i < count; i++) {
        if (!codes[i]) continue;
        std::string code = codes[i];
        // The outCheck request sends the code up to its first group separator (0x1D), and at most
        // 299 characters of it. Sell and return send the code whole.
        if (cutAtGs) {
            size_t gs = code.find('\x1d');
            if (gs != std::string::npos) code.resize(gs);
            if (code.size() > 299) code.resize(299);
        }
        json_object_array_add(list, json_object_new_string(code.c_str()));
    }
    return list;
}
} // namespace

// Runs one complete exchange: it builds the body, opens a session if none is open, sends and
// closes. Returns -1 for an unknown kind, else what Tspiot_RunRequest returned.
int Tspiot_LmRequest(int kind, int skip, int limit, const char* const* codes, int count, const char* token) {
    const char* method;
    std::string path;
    json_object* body = nullptr;
    switch (kind) {
    case TSPIOT_LM_INIT:
        method = "POST";
        path = "/api/v1/init";
        body = json_object_new_object();
        json_object_object_add(body, "token", json_object_new_string(token ? token : ""));
        break;
    case TSPIOT_LM_STATUS:
        method = "GET";
        path = "/api/v1/status";
        break;
    case TSPIOT_LM_OUTCHECK:
    case TSPIOT_LM_SELL:
    case TSPIOT_LM_RETURN:
        method = "POST";
        path = kind == TSPIOT_LM_OUTCHECK ? "/api/v1/cis/outCheck"
               : kind == TSPIOT_LM_SELL   ? "/api/v1/cis/sell"
                                          : "/api/v1/cis/return";
        // With no codes the request goes out without a body, not with an empty list.
        if (count >= 1) {
            body = json_object_new_object();
            json_object_object_add(body, "cis_list", CodeList(codes, count, kind == TSPIOT_LM_OUTCHECK));
        }
        break;
    case TSPIOT_LM_SOLD: {
        method = "GET";
        char p[128];
        // A value of -1 selects the defaults, giving "/api/v1/cis/sold?skip=0&limit=100".
        Tspiot_Format(p, sizeof p, "%s?skip=%d&limit=%d", "/api/v1/cis/sold", skip == -1 ? 0 : skip,
                      limit == -1 ? 100 : limit);
        path = p;
        break;
    }
    case TSPIOT_LM_SAFE_INIT: {
        method = "POST";
        path = "/api/v1/safe_init";
        // The activation data comes from g_lmstat and not from the arguments, so it must have been
        // filled before this kind is requested.
        body = json_object_new_object();
        json_object_object_add(body, "dbLogin", json_object_new_string(g_lmstat.dbLogin));
        json_object_object_add(body, "dbPassword", json_object_new_string(g_lmstat.dbPassword));
        json_object_object_add(body, "configDb", json_object_new_string(g_lmstat.configDb));
        // The key is left out altogether when there are no addresses.
        if (g_lmstat.dbUrlCount > 0) {
            json_object* urls = json_object_new_array();
            // The second bound keeps the loop inside the array even if the count read from outside
            // is larger than 30.
            for (int i = 0; i < g_lmstat.dbUrlCount && i < TSPIOT_LM_DBURLS; i++)
                json_object_array_add(urls, json_object_new_string(g_lmstat.dbUrls[i]));
            json_object_object_add(body, "dbUrls", urls);
        }
        json_object_object_add(body, "serviceUrl", json_object_new_string(g_lmstat.activationServiceUrl));
        json_object_object_add(body, "instanceId", json_object_new_string(g_lmstat.instanceId));
        break;
    }
    default: return -1;
    }

    // An open session is used as it stands and g_lmset.uri is not compared with it, so a caller
    // that opened one decides where the request goes.
    if (!g_work.session) {
        Tspiot_LoadSettings();
        if (!g_lmset.uri[0]) Tspiot_StrCopy(g_lmset.uri, TSPIOT_LM_DEFAULT_URI, sizeof g_lmset.uri);
        if (OpenSessionTo(g_lmset.uri, nullptr, 5, 5) != 0 || !g_work.session) {
            // The body has not been turned into text yet, so it is still owned here and must be
            // released on this way out.
            if (body) json_object_put(body);
            // The default address is kept even when nothing answered there.
            Tspiot_SaveSettings();
            return -1;
        }
    } else if (!g_lmset.uri[0]) {
        Tspiot_StrCopy(g_lmset.uri, TSPIOT_LM_DEFAULT_URI, sizeof g_lmset.uri);
    }

    std::string full = RequestPath(path.c_str());
    ne_request* req = ne_request_create(g_work.session, method, full.c_str());
    // Login and password have at most 49 characters each, 99 with the colon. Even a full 127
    // characters encode to 172, which with "Basic " in front fits the 256 bytes of the header
    // value.
    char credentials[128];
    // Both must be set; if one is empty, the pair from the lmdefcred setting is used instead. When
    // that is empty too, no Authorization header is sent.
    if (g_lmset.login[0] && g_lmset.password[0])
        Tspiot_Format(credentials, sizeof credentials, "%s:%s", g_lmset.login, g_lmset.password);
    else
        Tspiot_StrCopy(credentials, Setting("lmdefcred"), sizeof credentials);
    ne_add_request_header(req, "Content-Type", "application/json");
    if (credentials[0]) {
        char* b64 = ne_base64((const unsigned char*)credentials, strlen(credentials));
        char value[256];
        Tspiot_Format(value, sizeof value, "%s %s", "Basic", b64 ? b64 : "");
        free(b64);
        ne_add_request_header(req, "Authorization", value);
    }
    // Declared outside the block on purpose: neon keeps the pointer given to it, so the text must
    // outlive Tspiot_RunRequest.
    std::string text;
    if (body) {
        text = json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN);
        json_object_put(body);
        ne_set_request_body_buffer(req, text.c_str(), text.size());
        Tspiot_LogJson("", text.c_str());
    }
    int rc = Tspiot_RunRequest(req);
    // The session is closed after a failure as well, which also saves the settings. The answer
    // stays readable, because closing does not touch the buffer.
    Tspiot_CloseSession();
    return rc;
}

int Tspiot_LmInit(const char* token) { return Tspiot_LmRequest(TSPIOT_LM_INIT, 0, 0, nullptr, 0, token); }

namespace {
// The order of the rows matters, as they move a position through the document. serverDocCount and
// localDocCount occur under both blocked_gtin and blocked_cis, and the enter and leave rows decide
// which pair of fields receives them.
const JsonFieldRow lmfields[] = {
    {TSPIOT_JSON_ENTER_ROOT, "replicationStatus", nullptr, 0, nullptr, 0},
    {TSPIOT_JSON_ENTER, "blocked_gtin", nullptr, 0, nullptr, 0},
    {TSPIOT_JSON_INT64, "serverDocCount", &g_lmstat.gtinServerDocCount, 0, nullptr, 0},
    {TSPIOT_JSON_INT64, "localDocCount", &g_lmstat.gtinLocalDocCount, 0, nullptr, 0},
    {TSPIOT_JSON_LEAVE, nullptr, nullptr, 0, nullptr, 0},
    {TSPIOT_JSON_ENTER, "blocked_cis", nullptr, 0, nullptr, 0},
    {TSPIOT_JSON_INT64, "serverDocCount", &g_lmstat.cisServerDocCount, 0, nullptr, 0},
    {TSPIOT_JSON_INT64, "localDocCount", &g_lmstat.cisLocalDocCount, 0, nullptr, 0},
    {TSPIOT_JSON_TO_ROOT, nullptr, nullptr, 0, nullptr, 0},
    {TSPIOT_JSON_TEXT, "version", g_lmstat.version, sizeof g_lmstat.version, nullptr, 0},
    {TSPIOT_JSON_TEXT, "status", g_lmstat.status, sizeof g_lmstat.status, nullptr, 0},
    {TSPIOT_JSON_TEXT, "serviceUrl", g_lmstat.serviceUrl, sizeof g_lmstat.serviceUrl, nullptr, 0},
    {TSPIOT_JSON_INT, "requiresDownload", &g_lmstat.requiresDownload, 0, nullptr, 0},
    {TSPIOT_JSON_TEXT, "operationMode", g_lmstat.operationMode, sizeof g_lmstat.operationMode, nullptr, 0},
    {TSPIOT_JSON_TEXT, "name", g_lmstat.name, sizeof g_lmstat.name, nullptr, 0},
    {TSPIOT_JSON_INT64, "lastUpdate", &g_lmstat.lastUpdate, 0, nullptr, 0},
    {TSPIOT_JSON_INT64, "lastSync", &g_lmstat.lastSync, 0, nullptr, 0},
    {TSPIOT_JSON_INT, "isGreyGtin", &g_lmstat.isGreyGtin, 0, nullptr, 0},
    {TSPIOT_JSON_TEXT, "inst", g_lmstat.inst, sizeof g_lmstat.inst, nullptr, 0},
    {TSPIOT_JSON_TEXT, "inn", g_lmstat.inn, sizeof g_lmstat.inn, nullptr, 0},
    {TSPIOT_JSON_TEXT, "dbVersion", g_lmstat.dbVersion, sizeof g_lmstat.dbVersion, nullptr, 0},
    {TSPIOT_JSON_END, nullptr, nullptr, 0, nullptr, 0},
};
} // namespace

TspiotLmStatus* Tspiot_LmStatus() {
    // Null is returned only when the exchange itself failed. After an HTTP refusal the buffer is
    // empty, so the returned record need not describe a fresh status.
    if (Tspiot_LmRequest(TSPIOT_LM_STATUS, 0, 0, nullptr, 0, nullptr) == -1) return nullptr;
    Tspiot_JsonRead(lmfields, g_resp, 1);
    g_lmstat.appType = "erlang";
    return &g_lmstat;
}

int Tspiot_LmOutCheck(const char* const* codes, int count) {
    return Tspiot_LmRequest(TSPIOT_LM_OUTCHECK, 0, 0, codes, count, nullptr);
}
int Tspiot_LmSell(const char* const* codes, int count) {
    return Tspiot_LmRequest(TSPIOT_LM_SELL, 0, 0, codes, count, nullptr);
}
int Tspiot_LmReturn(const char* const* codes, int count) {
    return Tspiot_LmRequest(TSPIOT_LM_RETURN, 0, 0, codes, count, nullptr);
}
// Passing -1 for skip or limit selects the defaults of Tspiot_LmRequest.
int Tspiot_LmSold(int skip, int limit) { return Tspiot_LmRequest(TSPIOT_LM_SOLD, skip, limit, nullptr, 0, nullptr); }
// Sends the activation data held in g_lmstat, so that data has to be in place first.
int Tspiot_LmSafeInit() { return Tspiot_LmRequest(TSPIOT_LM_SAFE_INIT, 0, 0, nullptr, 0, nullptr); }

// ---------------------------------------------------------------- fiscal storage identity

int Tspiot_ReadFnIdentity() {
    // The register is asked once; later calls are answered from g_work until Tspiot_ResetClient
    // clears it.
    if (g_work.fnNumber[0]) return 0;
    TspiotFnReply info;
    if (Tspiot_FnCommand(&g_work, 151, nullptr, &info) != 0) return -1;
    if (info.ids.hasInn) Tspiot_StrCopy(g_work.inn, info.ids.inn.c_str(), sizeof g_work.inn);
    if (info.ids.hasFnNumber) Tspiot_StrCopy(g_work.fnNumber, info.ids.fnNumber.c_str(), sizeof g_work.fnNumber);
    // A 16-character number, the underscore and the 19 characters of the suffix make 36, which
    // fits the 41 bytes of the field.
    Tspiot_Format(g_work.trnId, sizeof g_work.trnId, "%s_%s", g_work.fnNumber, kTrnSuffix);
    return g_work.shiftOpen ? 1 : -1;
}

// ---------------------------------------------------------------- header and containers

namespace {
// Shared by the two request builders below, which copy it in front of their data.
// Tspiot_MakeHeader must therefore run before them, with the length of that same data.
unsigned char g_thdr[30];
// Begins with the container's length in four bytes, followed by the L bytes that the length
// counts.
unsigned char g_dkData[512];
int g_dkLen; // L
// Two blocks of 269 bytes. The first 14 bytes are the message head, so block 1 has room for 255
// container bytes and both together for 524.
unsigned char g_dkMsg[538];
unsigned char g_dkMsg1[269], g_dkMsg2[269], g_dkMsg1Sha256[32];
} // namespace

const unsigned char* Tspiot_Header() { return g_thdr; }
const unsigned char* Tspiot_MessageBlock(int n) { return n == 2 ? g_dkMsg2 : g_dkMsg1; }
const unsigned char* Tspiot_MessageHash() { return g_dkMsg1Sha256; }
int Tspiot_ContainerLength() { return g_dkLen; }

// The operation is written high byte first but the length low byte first: 0x82A3 becomes 82 A3,
// while a length of 300 (0x012C) becomes 2C 01. Returns the size of the header.
int Tspiot_MakeHeader(unsigned operation, unsigned length) {
    memset(g_thdr, 0, sizeof g_thdr);
    g_thdr[0] = 0xDD;
    g_thdr[1] = 0x80;
    g_thdr[2] = 0xCA;
    g_thdr[3] = 0xA1;
    g_thdr[4] = (unsigned char)(operation >> 8);
    g_thdr[5] = (unsigned char)operation;
    g_thdr[6] = 0x00;
    g_thdr[7] = 0x01;
    // Fills bytes 8 to 23 without a terminator; a shorter number is followed by zeros from the
    // memset.
    memcpy(g_thdr + 8, g_work.fnNumber, strnlen(g_work.fnNumber, 16));
    g_thdr[24] = (unsigned char)(length & 0xFF);
    g_thdr[25] = (unsigned char)((length >> 8) & 0xFF);
    g_thdr[26] = 0x14;
    return 30;
}

int Tspiot_BuildContainer(int type) {
    // Reset first, so after a failure Tspiot_ContainerLength gives 0 and not the length of an
    // earlier container.
    g_dkLen = 0;
    char* body = Tspiot_BuildRegRequest(type);
    if (!body) return -1;
    const char* path = type == TSPIOT_LM_ACTIVATE ? "/api/v1/safeActivate" : "/ser/client/v01/";
    char header[128];
    size_t b = strlen(body);
    // The checksum covers exactly the body bytes copied in below, so the body must not change
    // after this point.
    Tspiot_Format(header, sizeof header, "Content-Type: application/json; charset=utf-8\r\nX-CRC32: %08X\r\n",
                  Tspiot_Crc32(body, b, 0xFFFFFFFFu));
    size_t p = strlen(path), h = strlen(header);
    // The 8 extra bytes are the two fixed bytes and three two-byte lengths. The path
    // "/ser/client/v01/" has 16 bytes and the header 66, so L is 90 plus the body, and a body of
    // 165 bytes just reaches 255.
    size_t L = p + h + b + 8;
    // Both buffers are respected: g_dkData takes L up to 508 along with its four length bytes, and
    // 524 is what the message has room for after its head.
    if (L + 4 > sizeof g_dkData || L > 524) {
        free(body);
        return -1;
    }
    unsigned char* d = g_dkData;
    // This outer length is stored low byte first, unlike the three inner lengths, which put16
    // writes high byte first.
    d[0] = (unsigned char)L;
    d[1] = (unsigned char)(L >> 8);
    d[2] = (unsigned char)(L >> 16);
    d[3] = (unsigned char)(L >> 24);
    d[4] = 0x01;
    d[5] = 0xA1;
    size_t o = 6;
    // Appends a length and moves the write position on, so a call must come directly before the
    // bytes it describes. The path length 16 is written as 00 10.
    auto put16 = [&](size_t v) {
        d[o++] = (unsigned char)(v >> 8);
        d[o++] = (unsigned char)v;
    };
    put16(p);
    memcpy(d + o, path, p);
    o += p;
    put16(h);
    memcpy(d + o, header, h);
    o += h;
    put16(b);
    memcpy(d + o, body, b);
    free(body);
    g_dkLen = (int)L;
    return (int)L;
}

int Tspiot_BuildContainerMessage(int type) {
    if (Tspiot_BuildContainer(type) < 0) return -1;
    int64_t ms = Tspiot_UtcMs(&g_work);
    memset(g_dkMsg, 0, sizeof g_dkMsg);
    g_dkMsg[0] = 0x01;
    g_dkMsg[1] = 0x00;
    // The time goes into bytes 2 to 9 and the container length into bytes 10 to 13, both high byte
    // first.
    for (int i = 0; i < 8; i++) g_dkMsg[2 + i] = (unsigned char)((uint64_t)ms >> (56 - 8 * i));
    uint32_t L = (uint32_t)g_dkLen;
    for (int i = 0; i < 4; i++) g_dkMsg[10 + i] = (unsigned char)(L >> (24 - 8 * i));
    // The container's own four length bytes are left out, because the length already stands in the
    // message head in the other byte order.
    memcpy(g_dkMsg + 14, g_dkData + 4, L);
    memcpy(g_dkMsg1, g_dkMsg, 269);
    memcpy(g_dkMsg2, g_dkMsg + 269, 269); // all zero for a container of block 1 only
    // The hash covers the full 269 bytes with their zero padding, so the receiver has to hash the
    // whole block and not just the used part.
    SHA256(g_dkMsg1, sizeof g_dkMsg1, g_dkMsg1Sha256);
    return g_dkLen;
}

// ---------------------------------------------------------------- service requests

namespace {
// Releases the object, so it must not be used afterwards. The returned text is allocated and has
// to be freed by whoever receives it.
char* Dup(json_object* o) {
    char* s = strdup(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
    json_object_put(o);
    return s;
}

void AddReqId(json_object* o) {
    char id[16];
    // Padded with zeros to eight digits, so 42 is sent as "00000042". The X-ReqId header is
    // formatted the same way from the same number, which keeps header and body in agreement.
    Tspiot_Format(id, sizeof id, "%08d", Tspiot_RegStatus()->reqId);
    json_object_object_add(o, "req_id", json_object_new_string(id));
}
} // namespace

char* Tspiot_BuildChallengeRequest(const unsigned char* data, int length) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "trn_id", json_object_new_string(g_work.trnId));
    AddReqId(o);
    json_object_object_add(o, "fn", json_object_new_string(g_work.fnNumber));
    // The data pointer selects the step: null asks for a challenge, anything else sends the FN's
    // reply for checking, with the 30-byte header in front.
    json_object_object_add(o, "op", json_object_new_string(data ? "req_chk_chlg" : "req_get_chlg"));
    if (data) {
        std::vector<unsigned char> all(g_thdr, g_thdr + 30);
        all.insert(all.end(), data, data + length);
        json_object_object_add(o, "val", json_object_new_string(Base64(all.data(), (int)all.size()).c_str()));
    }
    json_object_object_add(o, "ts_utc_ms", json_object_new_int64(Tspiot_UtcMs(&g_work)));
    char* s = Dup(o);
    Tspiot_LogJson("", s);
    return s;
}

char* Tspiot_BuildDksRequest(const unsigned char* data, int length) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "op", json_object_new_string("req_dks"));
    AddReqId(o);
    json_object_object_add(o, "fn", json_object_new_string(g_work.fnNumber));
    json_object_object_add(o, "ts_utc_ms", json_object_new_int64(Tspiot_UtcMs(&g_work)));
    // The header is included even when there is no data, so dk_ctrl has at least 30 bytes before
    // encoding.
    std::vector<unsigned char> all(g_thdr, g_thdr + 30);
    if (data && length > 0) all.insert(all.end(), data, data + length);
    json_object_object_add(o, "dk_ctrl", json_object_new_string(Base64(all.data(), (int)all.size()).c_str()));
    json_object_object_add(o, "dk_msg_2", json_object_new_string(""));
    char* s = Dup(o);
    Tspiot_LogJson("", s);
    return s;
}

namespace {
// An answer that does not parse, a missing key and a value that is not a string all give "". The
// text is copied before the document is released.
std::string AnswerText(const char* answer, const char* key) {
    json_object* root = answer ? json_tokener_parse(answer) : nullptr;
    json_object* v = nullptr;
    std::string r;
    if (root && json_object_object_get_ex(root, key, &v) && json_object_is_type(v, json_type_string))
        r = json_object_get_string(v);
    if (root) json_object_put(root);
    return r;
}
} // namespace

int Tspiot_TakeChallenge(const char* answer, const char* key) {
    std::string text = AnswerText(answer, key);
    // At most 32 bytes are kept. Text that is not Base64 ends up as length 0, the same as a
    // missing key.
    int n = Unbase64(text.c_str(), g_work.challenge, sizeof g_work.challenge);
    g_work.challengeLen = n > 0 ? n : 0;
    return g_work.challengeLen;
}

int Tspiot_TakeContainer(const char* answer, const char* key) {
    std::string text = AnswerText(answer, key);
    // Base64 decodes to fewer bytes than it has characters, so this buffer takes the whole value
    // without cutting it.
    std::vector<unsigned char> buf(text.size() + 4);
    int n = Unbase64(text.c_str(), buf.data(), (int)buf.size());
    g_work.containerLen = 0;
    // The first 30 bytes are skipped, the size of the header this side puts before its own data.
    // An answer with nothing after them leaves the length at 0, which callers take as "no
    // container".
    if (n > 30) {
        int take = n - 30 < (int)sizeof g_work.container ? n - 30 : (int)sizeof g_work.container;
        memcpy(g_work.container, buf.data() + 30, (size_t)take);
        g_work.containerLen = take;
    }
    return g_work.containerLen;
}

namespace {
ne_request* JsonPost(const char* path) {
    if (!g_work.session) return nullptr;
    std::string full = RequestPath(path);
    ne_request* req = ne_request_create(g_work.session, "POST", full.c_str());
    ne_add_request_header(req, "Content-Type", "application/json; charset=utf-8");
    ne_add_request_header(req, "Connection", "keep-alive");
    return req;
}

// Computed over the text as it is sent, so it must be called with the final body.
void AddCrc(ne_request* req, const char* body) {
    char crc[16];
    Tspiot_Format(crc, sizeof crc, "%08X", Tspiot_Crc32(body, strlen(body), 0xFFFFFFFFu));
    ne_add_request_header(req, "X-CRC32", crc);
}
} // namespace

int Tspiot_AuthRequest(const unsigned char* data, int length) {
    g_work.requestPath = "/gis/auth/v02/";
    // Before the first step there is no data to describe, so the header is prepared only for the
    // second one.
    if (data) Tspiot_MakeHeader(TSPIOT_OP_AUTH, (unsigned)length);
    char* body = Tspiot_BuildChallengeRequest(data, length);
    ne_request* req = body ? JsonPost(g_work.requestPath) : nullptr;
    if (!req) {
        // Reached both when no body was built and when there was no session; freeing a null
        // pointer does nothing.
        free(body);
        return -1;
    }
    char id[16];
    Tspiot_Format(id, sizeof id, "%08d", Tspiot_RegStatus()->reqId);
    ne_add_request_header(req, "X-TrnId", g_work.trnId);
    ne_add_request_header(req, "X-ReqId", id);
    AddCrc(req, body);
    ne_set_request_body_buffer(req, body, strlen(body));
    int rc = Tspiot_RunRequest(req);
    // Freed only now, because neon reads the body from this buffer while the request runs.
    free(body);
    return rc;
}

namespace {
// One element of a fiscal-storage reply; false when its length runs past the end.
bool NextTlv(const unsigned char* r, int n, int pos, unsigned* tag, int* len) {
    if (pos + 4 > n) return false;
    *tag = r[pos] | (unsigned)r[pos + 1] << 8;
    *len = r[pos + 2] | r[pos + 3] << 8;
    return pos + 4 + *len <= n;
}
} // namespace

// A full run asks the service for a challenge, has the FN process it, sends the result back, gives
// the returned container to the FN and takes the FN session id out of the decrypted reply.
int Tspiot_Authenticate() {
    int rc = Tspiot_AuthRequest(nullptr, 0);
    if (rc == 0 && g_respSize > 0 && Tspiot_JsonGetInt(g_resp, "status") == 0) Tspiot_TakeChallenge(g_resp, "val");
    if (rc != 0) return rc;
    // When an id is already held, the answer to the first request is enough and the FN is not
    // involved.
    if (g_work.fnSidLen > 0) return 0;

    unsigned char data[64];
    int n = Tspiot_DateBytes(data);
    unsigned char one = 0x01;
    int c = g_work.challengeLen;
    n += Tspiot_PutTlv(data + n, 2003, &one, 1);
    // The elements are nested, so each length includes what lies inside. With a 32-byte challenge,
    // 46101 holds 32, 46100 holds 36 with that element's four-byte head, and 2120 holds 40.
    n += Tspiot_PutTlv(data + n, 2120, nullptr, (unsigned)c + 8);
    n += Tspiot_PutTlv(data + n, 46100, nullptr, (unsigned)c + 4);
    n += Tspiot_PutTlv(data + n, 46101, g_work.challenge, (unsigned)c);
    // The FN's answers taken here are at most this long.
    const int most = 500;
    TspiotFnReply b5;
    // Cleared so that the test after the second request cannot pass on a container left from an
    // earlier exchange.
    g_work.containerLen = 0;
    if (Tspiot_FnCommand(&g_work, 181, Hex(data, n).c_str(), &b5) == 0) {
        int len = b5.secure.length;
        if (len > 0 && len <= most) {
            rc = Tspiot_AuthRequest(b5.secure.data.data(), len);
            if (rc == 0 && g_respSize > 0 && Tspiot_JsonGetInt(g_resp, "status") == 0)
                Tspiot_TakeContainer(g_resp, "val");
            if (rc != -1 && g_work.containerLen > 0) {
                TspiotFnReply b6;
                if (Tspiot_FnCommand(&g_work, 182, Hex(g_work.container, g_work.containerLen).c_str(), &b6) == 0) {
                    const unsigned char* r = b6.secure.data.data();
                    int rn = b6.secure.length;
                    bool inside = false;
                    unsigned tag;
                    int tl;
                    // The walk starts at 1 because the first byte of the reply comes before the
                    // elements. An element that would run past the end stops it.
                    for (int pos = 1; rn <= most && pos < rn - 1 && NextTlv(r, rn, pos, &tag, &tl);) {
                        if (tag == 46101) {
                            // Passed over whole: stepping into it would read the challenge bytes
                            // as tags and lengths.
                            pos += 4 + tl;
                        } else if (tag == 46102) {
                            // The id is cut to 91 bytes to leave room for the terminator, as it is
                            // later sent as a header text.
                            int k = tl < (int)sizeof g_work.fnSid - 1 ? tl : (int)sizeof g_work.fnSid - 1;
                            memcpy(g_work.fnSid, r + pos + 4, (size_t)k);
                            g_work.fnSid[k] = 0;
                            g_work.fnSidLen = k;
                            pos += 4 + tl;
                        } else if (tag == 2122) {
                            inside = true;
                            // Moves past the head only, so the elements nested inside are visited
                            // next by the same loop.
                            pos += 4;
                        } else if (tag > 46099 || inside) {
                            pos += 4;
                        } else {
                            pos += 4 + tl;
                        }
                    }
                }
            }
        }
    }
    // Sent whether or not the steps above succeeded, and its own result does not affect the
    // outcome.
    Tspiot_FnCommand(&g_work, 178, nullptr, nullptr);
    // Without an FN session id no later request would be accepted: that is a failure.
    if (rc == 0 && g_work.fnSidLen == 0) rc = -1;
    return rc;
}

int Tspiot_DksExchange(const unsigned char* data, int length) {
    g_work.requestPath = "/gis/dks/v01/";
    Tspiot_MakeHeader(TSPIOT_OP_DKS, (unsigned)length);
    char* body = Tspiot_BuildDksRequest(data, length);
    ne_request* req = body ? JsonPost(g_work.requestPath) : nullptr;
    if (!req) {
        free(body);
        return -1;
    }
    char id[16];
    Tspiot_Format(id, sizeof id, "%08d", Tspiot_RegStatus()->reqId);
    ne_add_request_header(req, "X-ReqId", id);
    // Comes from Tspiot_Authenticate, which must have succeeded on this session beforehand.
    ne_add_request_header(req, "X-FN-SID", g_work.fnSid);
    AddCrc(req, body);
    ne_set_request_body_buffer(req, body, strlen(body));
    int rc = Tspiot_RunRequest(req);
    free(body);
    // An HTTP refusal is reduced to -1 here; the status itself remains in the registration status.
    if (rc != 0) return -1;

    TspiotRegStatus* st = Tspiot_RegStatus();
    // Static because the status record keeps a pointer to it. The next exchange overwrites the
    // text, so copy it if it has to last.
    static char erDesc[256];
    json_object* root = json_tokener_parse(g_resp);
    json_object* v = nullptr;
    // An answer without a status, or one that does not parse, counts as -1 and so fails the test
    // below.
    st->status = root && json_object_object_get_ex(root, "status", &v) ? json_object_get_int(v) : -1;
    erDesc[0] = 0;
    if (root && json_object_object_get_ex(root, "er_desc", &v))
        Tspiot_Utf8ToCp1251(json_object_get_string(v), erDesc, sizeof erDesc);
    st->erDesc = erDesc;
    if (root && json_object_object_get_ex(root, "op", &v)) Tspiot_StrCopy(st->op, json_object_get_string(v), sizeof st->op);
    if (root) json_object_put(root);
    if (st->status != 0 || g_respSize == 0) return -1;
    Tspiot_TakeContainer(g_resp, "dk_ctrl");
    std::string part2 = AnswerText(g_resp, "dk_msg_2");
    // Cleared first, since the second part is optional and a leftover would be joined to this
    // answer and spoil its hash.
    g_work.part2Len = 0;
    if (!part2.empty()) {
        int n = Unbase64(part2.c_str(), g_work.part2, 4095);
        g_work.part2Len = n > 0 ? n : 0;
    }
    return 0;
}

int Tspiot_SecureExchange(int type) {
    int L = Tspiot_BuildContainerMessage(type);
    // The fiscal storage takes block 1 only: a longer container would travel cut,
    // so it is refused here.
    if (L < 0 || L > 255) {
        Sys_LogLine("Контейнер запроса %d байт не помещается в блок", L);
        return -1;
    }
    unsigned char data[400];
    int n = Tspiot_DateBytes(data);
    unsigned char one = 0x01;
    n += Tspiot_PutTlv(data + n, 2003, &one, 1);
    // The lengths follow from the nesting: 46111 takes 4 + 269 and 46113 takes 4 + 32, together
    // 309 inside 46110. Its own four-byte head brings 2120 to 313. A change of block size changes
    // all of them.
    n += Tspiot_PutTlv(data + n, 2120, nullptr, 313);
    n += Tspiot_PutTlv(data + n, 46110, nullptr, 309);
    n += Tspiot_PutTlv(data + n, 46111, g_dkMsg1, 269);
    n += Tspiot_PutTlv(data + n, 46113, g_dkMsg1Sha256, 32);
    // The FN's answers taken here are at most this long.
    const int most = 5000;
    TspiotFnReply b5;
    if (Tspiot_FnCommand(&g_work, 181, Hex(data, n).c_str(), &b5) != 0) return -1;
    int rn = b5.secure.length;
    if (rn <= 0 || rn > most) return -1;
    g_work.containerLen = 0;
    if (Tspiot_DksExchange(b5.secure.data.data(), rn) != 0) return -1;

    bool ok = g_work.containerLen > 0;
    std::vector<unsigned char> block;
    unsigned char rspHash[32];
    bool haveHash = false;
    // The element is optional in the walk below, so an old value must not enter the hash.
    g_work.rndArLen = 0;
    if (ok) {
        TspiotFnReply b6;
        ok = Tspiot_FnCommand(&g_work, 182, Hex(g_work.container, g_work.containerLen).c_str(), &b6) == 0;
        const std::vector<unsigned char>& r = b6.secure.data;
        int m = ok ? b6.secure.length : -1;
        ok = ok && m > 0 && m <= most;
        if (ok) {
            Sys_LogLine("Дамп расшифрованного ответа сервера (размер %d):", m);
            bool inside = false;
            unsigned tag;
            int tl;
            for (int pos = 1; pos < m - 1 && NextTlv(r.data(), m, pos, &tag, &tl);) {
                const unsigned char* v = r.data() + pos + 4;
                if (tag == 2122) {
                    inside = true;
                    pos += 4;
                } else if (tag == 46111) {
                    // Copied out, because the reply it points into goes away at the end of this
                    // block.
                    block.assign(v, v + tl);
                    HexDump(" Hex dump dk_msg_1 (размер %d):", v, tl);
                    pos += 4 + tl;
                } else if (tag == 46112) {
                    g_work.rndArLen = tl < 32 ? tl : 32;
                    memcpy(g_work.rndAr, v, (size_t)g_work.rndArLen);
                    HexDump(" Hex dump rnd_ar (размер %d):", v, g_work.rndArLen);
                    pos += 4 + tl;
                } else if (tag == 46113) {
                    // A hash of another length is treated as missing, which makes the exchange
                    // fail below.
                    haveHash = tl == 32;
                    if (haveHash) memcpy(rspHash, v, 32);
                    HexDump(" Hex dump rspHash (размер %d):", v, tl < 32 ? tl : 32);
                    pos += 4 + tl;
                } else if (tag <= 46099 && !inside) {
                    // Elements outside the nested part are logged by length alone and skipped
                    // whole. Container tags fall to the last branch, which enters them.
                    Sys_LogLine(" Hex dump (размер %d):", tl);
                    pos += 4 + tl;
                } else {
                    pos += 4;
                }
            }
        }
    }
    // Placed ahead of the checks that may return, so it is sent whether or not decryption gave a
    // usable reply.
    Tspiot_FnCommand(&g_work, 178, nullptr, nullptr);
    if (!ok || block.empty() || !haveHash) return -1;

    std::vector<unsigned char> msg = block;
    // The second part came in the HTTP answer and not through the FN, so the hash below is what
    // ties it to the decrypted block.
    msg.insert(msg.end(), g_work.part2, g_work.part2 + g_work.part2Len);
    std::vector<unsigned char> hashed = msg;
    // The hash is taken over the message followed by rnd_ar, in that order. The message is kept
    // separately because it is unpacked afterwards without those bytes.
    hashed.insert(hashed.end(), g_work.rndAr, g_work.rndAr + g_work.rndArLen);
    unsigned char digest[32];
    SHA256(hashed.data(), hashed.size(), digest);
    if (memcmp(digest, rspHash, 32) != 0) {
        Sys_LogLine("Хеш не совпадает");
        return -1;
    }
    // The answer message: every length is checked against the bytes held.
    size_t pos = 16;
    // Reads a length high byte first and confirms that both it and the bytes it announces are
    // present. After a success pos is at the content, and the caller moves past it before the next
    // call.
    auto len16 = [&](size_t* out) {
        if (pos + 2 > msg.size()) return false;
        *out = (size_t)msg[pos] << 8 | msg[pos + 1];
        pos += 2;
        return pos + *out <= msg.size();
    };
    size_t pathLen, hdrLen, bodyLen;
    if (!len16(&pathLen)) return -1;
    pos += pathLen;
    if (!len16(&hdrLen)) return -1;
    pos += hdrLen;
    if (!len16(&bodyLen)) return -1;
    // A longer body is cut to 8191 bytes so that the terminator fits.
    size_t take = bodyLen < TSPIOT_RESP_SIZE - 1 ? bodyLen : TSPIOT_RESP_SIZE - 1;
    memcpy(g_resp, msg.data() + pos, take);
    g_resp[take] = 0;
    g_respSize = (int)take;
    // Reads its input from the answer buffer, so it has to follow the copy. The 0 returned next
    // says that the message was verified and unpacked, not what the service decided.
    Tspiot_ReadRegAnswer(type);
    return 0;
}

// ---------------------------------------------------------------- threads

namespace {
// Nothing in the program starts these threads. Should anything start them, they
// hold the module lock for each pass and pause between passes, so they neither
// race the application thread on the module state nor spin.
pthread_mutex_t g_moduleLock = PTHREAD_MUTEX_INITIALIZER;
} // namespace

struct ThreadSlot {
    pthread_t thread;
    bool started;
    sem_t stop;
    // Remembers a stop request, because taking the semaphore uses up the post and a second test
    // would no longer see it.
    bool stopFlag;
};

namespace {
ThreadSlot g_threads[2]; // kind 4, kind 5
int g_lastCheck = -1;

// Kinds other than 4 and 5 have no slot; callers must handle the null.
ThreadSlot* Slot(int kind) { return kind == 4 ? &g_threads[0] : kind == 5 ? &g_threads[1] : nullptr; }
} // namespace

int Tspiot_KeepRunning(int kind) {
    ThreadSlot* s = Slot(kind);
    if (!s || s->stopFlag) return 0;
    // EAGAIN means that nobody has posted a stop yet. Any other outcome, including a failing
    // semaphore, ends the thread.
    if (sem_trywait(&s->stop) != 0 && errno == EAGAIN) return 1;
    s->stopFlag = true;
    return 0;
}

void* net_lmchz_thread(void*) {
    while (Tspiot_KeepRunning(5)) usleep(200000);
    return nullptr;
}

void* net_cdn_thread(void*) {
    // State 6 opens the session and state 8 authenticates. States 9 and 11 have no branch, so from
    // there the loop just waits for the stop request.
    int state = 6;
    while (Tspiot_KeepRunning(4)) {
        pthread_mutex_lock(&g_moduleLock);
        if (state == 6) {
            const char* cdn = Tspiot_ChosenCdn();
            if (g_work.session) {
                if (Tspiot_UtcMs(nullptr) - g_work.authTime < 3600) state = 9;
                else Tspiot_CloseSession();
            } else if (OpenSessionTo(cdn, "tspiot_cert_reg.crt", 5, 5) == 0 && g_work.session) {
                state = 8;
            }
        } else if (state == 8) {
            if (Tspiot_Authenticate() != 0) state = 11;
            else g_work.authTime = Tspiot_UtcMs(nullptr);
        }
        pthread_mutex_unlock(&g_moduleLock);
        usleep(200000);
    }
    return (void*)(intptr_t)g_lastCheck;
}

int Tspiot_StartThread(gxUI* ui, int kind) {
    ThreadSlot* s = Slot(kind);
    if (!s) return 0;
    s->stopFlag = false;
    // The semaphore and the flag are prepared before the thread exists, because the thread tests
    // both as its first action.
    sem_init(&s->stop, 0, 0);
    if (pthread_create(&s->thread, nullptr, kind == 4 ? net_cdn_thread : net_lmchz_thread, nullptr) != 0) {
        if (ui) Ui_MessageBox(ui, "ОШИБКА", "Сбой при активации соединения с ОФД.\nРекомендуется перезагрузить кассу.", MB_OK | MB_ALARM);
        sem_destroy(&s->stop);
        s->started = false;
        s->stopFlag = false;
        return 0;
    }
    // The return value is 0 in every case; whether the thread runs is seen from this flag through
    // Tspiot_GetThread.
    s->started = true;
    return 0;
}

intptr_t Tspiot_GetThread(int kind) {
    ThreadSlot* s = Slot(kind);
    if (!s) return -1;
    // Gives 0 for a thread that has not been started and -1 for an unknown kind.
    return s->started ? (intptr_t)s->thread : 0;
}

// Unlike Tspiot_CloseSession, this does not save the settings.
void Tspiot_ResetClient() {
    if (g_work.session) {
        // The session has to go before the memset below, which would wipe the only pointer to it.
        SessionGuard().Detach();
        ne_session_destroy(g_work.session);
        g_work.session = nullptr;
    }
    CloseDebugTrace();
    // Also forgets the FN number and session id, so the next use reads the identity from the
    // register again and authenticates in full.
    memset(&g_work, 0, sizeof g_work);
    memset(&g_lmset, 0, sizeof g_lmset);
    memset(&g_lmstat, 0, sizeof g_lmstat);
    g_resp[0] = 0;
    g_respSize = 0;
}
