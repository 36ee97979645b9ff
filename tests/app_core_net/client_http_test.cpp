// The HTTP/HTTPS client against nginx (WebDAV, Basic authentication, TLS, client
// certificates), the fake server (echo, Digest, odd answers) and the REST test
// peer (hostile answers) on loopback.
#include "client_http.h"
#include "net_peers.h"
#include "osal.h"
#include "rest_peer.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <neon/ne_request.h>
#include <semaphore.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kLocal[] = "/data/tmp/local.bin";

const char* NonNullText(const char* s) { return s ? s : "(null)"; }

class Http : public NetTest {
protected:
    // Opens a client through the factory with the data directory as certificate directory.
    std::unique_ptr<ClientHttp> Open(const std::string& url, const char* login = nullptr,
                                     const char* password = nullptr, const char* ca = nullptr,
                                     const char* cert = nullptr, const char* key = nullptr, uint32_t timeoutMs = 5000,
                                     sem_t* sem = nullptr) {
        ClientProto* c = Client_Create(nullptr, url.c_str(), login, password, kDataDir, ca, cert, key, sem, timeoutMs,
                                       err, sizeof err);
        EXPECT_NE(c, nullptr) << url << ": " << err;
        return std::unique_ptr<ClientHttp>(dynamic_cast<ClientHttp*>(c));
    }
    // The client's open code (the object, when made, is dropped).
    int OpenCode(const std::string& url, const char* login, const char* password, const char* ca, const char* cert,
                 const char* key) {
        ClientHttp c(nullptr, err, sizeof err);
        return c.Open(nullptr, url.c_str(), login, password, kDataDir, ca, cert, key, 5000);
    }
    std::string Dav(const char* scheme = "http") {
        int port = strcmp(scheme, "http") == 0 ? Peers().httpPort : Peers().httpsPort;
        return Url(scheme, port, "/dav/" + Tag(), strcmp(scheme, "http") == 0 ? "127.0.0.1" : "localhost");
    }
    std::string Fake(const std::string& path) { return Url("http", Peers().fakePort, path); }
    std::string WwwFile(const std::string& rel) { return Peers().www + "/" + rel; }

    char err[512] = "";
};

// ---------------------------------------------------------------- open

class HttpProbe : public ClientHttp {
public:
    HttpProbe(char* buffer, int size) : ClientHttp(nullptr, buffer, size) {}
    using ClientHttp::url;
};

TEST_F(Http, OpenParsesTheUrlAndRefusesWhatCannotBeUsed) {
    {
        HttpProbe c(err, sizeof err);
        ASSERT_EQ(c.Open(nullptr, "http://localhost/x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(c.url.port, 80u); // the scheme's default
        EXPECT_STREQ(c.url.path, "/x");
    }
    struct {
        const char* url;
        int code;
        const char* text;
    } cases[] = {
        {nullptr, CLIENT_ERR_ARGUMENT, "НЕ ЗАДАН URL ДЛЯ HTTP СОЕДИНЕНИЯ"},
        {"http://", CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nhttp://"},
        {"no url at all", CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nno url at all"},
        // The password of a URL is never shown.
        {"http://user:secret@/x", CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nhttp:///x"},
        // Control bytes would reach the request lines.
        {"http://127.0.0.1/a\r\nX: y", CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nhttp://127.0.0.1/a\r\nX: y"},
    };
    for (const auto& c : cases) {
        HttpProbe probe(err, sizeof err);
        EXPECT_EQ(probe.Open(nullptr, c.url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000), c.code);
        EXPECT_STREQ(err, c.text);
        EXPECT_EQ(probe.url.host, nullptr); // the parts are released again
    }
}

TEST_F(Http, EveryOperationNeedsAnOpenSession) {
    ClientHttp c(nullptr, err, sizeof err);
    char buf[4];
    char* response = nullptr;
    int results[] = {
        c.GetFile(nullptr, "a", kLocal), c.GetBuffer(nullptr, "a", buf, 4), c.PutBuffer(nullptr, "a", "x", 1),
        c.Delete(nullptr, "a"),          c.GetSize(nullptr, "a"),           c.Rename(nullptr, "a", "b"),
        c.Post(nullptr, "a", "x", &response, nullptr), c.Get(nullptr, "a", &response, nullptr),
    };
    for (int r : results) EXPECT_EQ(r, CLIENT_ERR_NO_SESSION);
    EXPECT_STREQ(err, "СЕССИЯ HTTP НЕ ОТКРЫТА");
    c.SetTimeout(5000); // nothing to set
    EXPECT_EQ(c.GetTimeoutSeconds(), 0);
}

TEST_F(Http, TimeOutsAreWholeSecondsAndNeverZero) {
    struct {
        uint32_t open;
        int seconds;
    } cases[] = {{0, 1}, {500, 1}, {999, 1}, {1000, 1}, {2500, 2}, {30000, 30}};
    for (const auto& c : cases) {
        auto client = Open(Dav(), nullptr, nullptr, nullptr, nullptr, nullptr, c.open);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->GetTimeoutSeconds(), c.seconds) << c.open;
    }
    auto client = Open(Dav(), nullptr, nullptr, nullptr, nullptr, nullptr, 2500);
    client->SetTimeout(7900);
    EXPECT_EQ(client->GetTimeoutSeconds(), 7);
    client->SetTimeout(300);
    EXPECT_EQ(client->GetTimeoutSeconds(), 1);
    client->SetTimeout(0); // back to Open's
    EXPECT_EQ(client->GetTimeoutSeconds(), 2);
}

TEST_F(Http, AServerThatDoesNotAnswerEndsTheRequestAtTheTimeOut) {
    auto c = Open(Fake(""), nullptr, nullptr, nullptr, nullptr, nullptr, 500);
    ASSERT_TRUE(c);
    char buf[16];
    // The fake answers after 6 s; a time-out of 0 would wait for it.
    EXPECT_EQ(c->GetBuffer(nullptr, "hang", buf, sizeof buf), CLIENT_ERR_TRANSPORT);
    EXPECT_EQ(c->GetStatus(), 0);
    EXPECT_EQ(std::string(err).rfind("ОШИБКА 6 ВЫПОЛНЕНИЯ ЗАПРОСА GET:\n", 0), 0u) << err;
}

// ---------------------------------------------------------------- file operations

class HttpFileOps : public Http, public ::testing::WithParamInterface<const char*> {};

TEST_P(HttpFileOps, PutRenameSizeGetDeleteRoundTrip) {
    const char* scheme = GetParam();
    CopyCert("ca.pem");
    auto c = Open(Dav(scheme), nullptr, nullptr, "ca.pem");
    ASSERT_TRUE(c);
    const std::string data = RandomBytes(300001, 7);
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/tmp/up.bin"), data));

    ASSERT_EQ(c->PutFile(nullptr, "up.tmp", "/data/tmp/up.bin"), 0) << err;
    EXPECT_EQ(c->GetStatus(), 201);
    ASSERT_EQ(c->Rename(nullptr, "up.tmp", "up.bin"), 0) << err;
    EXPECT_EQ(c->GetSize(nullptr, "up.tmp"), CLIENT_ERR_REFUSED);
    EXPECT_EQ(c->GetSize(nullptr, "up.bin"), (int)data.size()) << err;

    ASSERT_EQ(c->GetFile(nullptr, "up.bin", kLocal), (int)data.size()) << err;
    EXPECT_TRUE(FileBytes(Host(kLocal)) == data);
    struct stat st;
    ASSERT_EQ(stat(Host(kLocal).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~(unsigned)umask(umask(0)));

    // Into memory: the whole file, or as much as the buffer takes (the session
    // stays usable after a body left unread).
    std::string buffer(data.size() + 10, '\0');
    ASSERT_EQ(c->GetBuffer(nullptr, "up.bin", &buffer[0], (int)buffer.size()), (int)data.size());
    EXPECT_TRUE(buffer.compare(0, data.size(), data) == 0);
    ASSERT_EQ(c->GetBuffer(nullptr, "up.bin", &buffer[0], 1000), 1000);
    EXPECT_TRUE(buffer.compare(0, 1000, data, 0, 1000) == 0);
    EXPECT_EQ(c->GetSize(nullptr, "up.bin"), (int)data.size()) << err;

    ASSERT_EQ(c->PutBuffer(nullptr, "mem.txt", "from memory", 11), 0) << err;
    char small[32] = {};
    EXPECT_EQ(c->GetBuffer(nullptr, "mem.txt", small, sizeof small), 11);
    EXPECT_STREQ(small, "from memory");

    ASSERT_EQ(c->Delete(nullptr, "up.bin"), 0) << err;
    EXPECT_EQ(c->GetSize(nullptr, "up.bin"), CLIENT_ERR_REFUSED);
    EXPECT_EQ(c->GetStatus(), 404);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА HEAD 404: Not Found\nup.bin");
    EXPECT_EQ(c->Delete(nullptr, "up.bin"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА DEL 404: Not Found\nup.bin");
}

INSTANTIATE_TEST_SUITE_P(Schemes, HttpFileOps, ::testing::Values("http", "https"));

TEST_F(Http, DownloadsOfTheUrlItselfAndRefusedDownloadsLeaveLocalFilesAlone) {
    ASSERT_EQ(tsupport::Shell("mkdir -p " + WwwFile("dav/" + Tag()) + " && printf whole >" +
                              WwwFile("dav/" + Tag() + "/whole.txt") + " && echo ok"),
              "ok\n");
    // An empty name fetches the URL's own path.
    auto c = Open(Dav() + "/whole.txt");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetFile(nullptr, "", kLocal), 5) << err;
    EXPECT_EQ(FileBytes(Host(kLocal)), "whole");

    // A refusal names the part after the URL path's last '/' and leaves the file.
    auto missing = Open(Dav() + "/missing.txt");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->GetFile(nullptr, "", kLocal), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET 404: Not Found\nmissing.txt");
    EXPECT_EQ(FileBytes(Host(kLocal)), "whole");

    // The local file cannot be made.
    EXPECT_EQ(c->GetFile(nullptr, "", "/data/no-such-dir/x"), CLIENT_ERR_FILE_OPEN);
    EXPECT_STREQ(err, "ОШИБКА ОТКРЫТИЯ ФАЙЛА\n/data/no-such-dir/x");
    EXPECT_EQ(c->GetFile(nullptr, "", kLocal), 5) << err; // and the session goes on
}

TEST_F(Http, EmptyOrMissingUploadsSendNothing) {
    auto c = Open(Dav());
    ASSERT_TRUE(c);
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/tmp/empty"), ""));
    EXPECT_EQ(c->PutFile(nullptr, "empty", "/data/tmp/empty"), CLIENT_ERR_FILE_EMPTY);
    EXPECT_STREQ(err, "НЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n/data/tmp/empty");
    EXPECT_EQ(c->PutFile(nullptr, "none", "/data/tmp/none"), CLIENT_ERR_FILE_EMPTY);
    EXPECT_EQ(c->GetStatus(), 0);
    // An empty PUT would have made empty files; nothing is there.
    EXPECT_FALSE(FileExists(WwwFile("dav/" + Tag() + "/empty")));
    EXPECT_FALSE(FileExists(WwwFile("dav/" + Tag() + "/none")));
}

TEST_F(Http, BrokenAndGarbledAnswers) {
    auto c = Open(Fake(""));
    ASSERT_TRUE(c);
    // The body breaks off: the partial file is removed.
    EXPECT_EQ(c->GetFile(nullptr, "cut", kLocal), CLIENT_ERR_RECEIVE);
    EXPECT_EQ(std::string(err).rfind("ЗАПРОС GET СБОЙ ПРИЕМА БЛОКА ФАЙЛА:\n", 0), 0u) << err;
    EXPECT_EQ(std::string(err).substr(std::string(err).size() - 4), "\ncut");
    EXPECT_FALSE(FileExists(Host(kLocal)));
    // Not HTTP at all.
    EXPECT_EQ(c->GetSize(nullptr, "garbage"), CLIENT_ERR_TRANSPORT);
    EXPECT_EQ(std::string(err).rfind("ОШИБКА 1 ВЫПОЛНЕНИЯ ЗАПРОСА HEAD:\n", 0), 0u) << err;
    // Nobody listens: every operation reports the transport failure with neon's code.
    auto closed = Open(Url("http", 1, "/x"));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->GetFile(nullptr, "f", kLocal), CLIENT_ERR_TRANSPORT);
    EXPECT_EQ(std::string(err).rfind("ОШИБКА 5 ВЫПОЛНЕНИЯ ЗАПРОСА GET:\n", 0), 0u) << err;
    EXPECT_EQ(std::string(err).substr(std::string(err).size() - 2), "\nf");
    EXPECT_EQ(closed->PutBuffer(nullptr, "f", "x", 1), CLIENT_ERR_TRANSPORT);
    EXPECT_EQ(std::string(err).rfind("ОШИБКА 5 ВЫПОЛНЕНИЯ ЗАПРОСА PUT:\n", 0), 0u) << err;
    EXPECT_EQ(closed->GetStatus(), 0);
    EXPECT_FALSE(FileExists(Host(kLocal)));
}

TEST_F(Http, NamesAreEscapedAndControlBytesRefused) {
    auto c = Open(Dav());
    ASSERT_TRUE(c);
    // Spaces, '?', '#' and '%' are parts of the file name, not of the request.
    const char* odd = "a b?c#d%20e.txt";
    ASSERT_EQ(c->PutBuffer(nullptr, odd, "odd", 3), 0) << err;
    EXPECT_EQ(FileBytes(WwwFile("dav/" + Tag() + "/" + odd)), "odd");
    EXPECT_EQ(c->GetSize(nullptr, odd), 3) << err;
    ASSERT_EQ(c->PutBuffer(nullptr, "sub/inner.txt", "in", 2), 0) << err;
    EXPECT_EQ(FileBytes(WwwFile("dav/" + Tag() + "/sub/inner.txt")), "in");

    char buf[8];
    struct {
        int result;
        const char* text;
    } refused[] = {
        {c->GetFile(nullptr, "x\r\nHost: evil", kLocal), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА GET"},
        {c->GetBuffer(nullptr, "x\n", buf, sizeof buf), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА GET"},
        {c->PutBuffer(nullptr, "x\r", "x", 1), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА PUT"},
        {c->PutFile(nullptr, "x\t", kLocal), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА PUT"},
        {c->Delete(nullptr, "\x01"), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА DELETE"},
        {c->GetSize(nullptr, "x\x7f"), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА HEAD"},
        {c->Rename(nullptr, "ok", "x\r\nDestination: y"), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА MOVE"},
        {c->GetFile(nullptr, nullptr, kLocal), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА GET"},
        {c->GetBuffer(nullptr, "x", nullptr, 4), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА GET"},
        {c->PutBuffer(nullptr, "x", nullptr, 4), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА PUT"},
        {c->Rename(nullptr, "x", nullptr), "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА MOVE"},
    };
    for (const auto& r : refused) EXPECT_EQ(r.result, CLIENT_ERR_ARGUMENT) << r.text;
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА MOVE");
}

TEST_F(Http, RenameDestinationIsTheOpenUrlWithoutUserInfo) {
    // A URL ending in '/' gives two slashes in the destination; the user
    // information of the URL never goes into the header.
    std::string url = "http://someone:secret@127.0.0.1:" + std::to_string(Peers().httpPort) + "/dav/" + Tag() + "/";
    auto c = Open(url);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->PutBuffer(nullptr, "from.txt", "move me", 7), 0) << err;
    ASSERT_EQ(c->Rename(nullptr, "from.txt", "to.txt"), 0) << err;
    EXPECT_EQ(FileBytes(WwwFile("dav/" + Tag() + "/to.txt")), "move me");
    std::string expected = "MOVE /dav/" + Tag() + "//from.txt \"http://127.0.0.1:" + std::to_string(Peers().httpPort) +
                           "/dav/" + Tag() + "//to.txt\"";
    // nginx logs a request after its answer has gone out.
    std::string log;
    for (int i = 0; i < 500 && log.find(expected) == std::string::npos; ++i) {
        if (i) usleep(10000);
        log = FileBytes(Peers().accessLog);
    }
    EXPECT_NE(log.find(expected), std::string::npos) << expected;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(Http, StatusesAndTheSuccessTable) {
    auto c = Open(Url("http", Peers().httpPort, ""));
    ASSERT_TRUE(c);
    // neon does not follow redirects: a 302 is a refusal ...
    EXPECT_EQ(c->GetSize(nullptr, "moved"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА HEAD 302: Moved Temporarily\nmoved");
    EXPECT_EQ(c->GetStatus(), 302);
    // ... unless the object counts it as success, for every operation.
    c->SetSuccessStatus(302, 1);
    int length = c->GetSize(nullptr, "moved");
    EXPECT_GT(length, 0) << err;
    EXPECT_EQ(c->GetFile(nullptr, "moved", kLocal), length);
    EXPECT_NE(FileBytes(Host(kLocal)).find("302"), std::string::npos);
    c->SetSuccessStatus(302, 0);
    c->SetSuccessStatus(1000, 1); // outside the table: ignored
    c->SetSuccessStatus(-1, 1);
    EXPECT_EQ(c->GetSize(nullptr, "moved"), CLIENT_ERR_REFUSED);

    char buf[16];
    EXPECT_EQ(c->GetBuffer(nullptr, "busy", buf, sizeof buf), CLIENT_ERR_REFUSED);
    EXPECT_EQ(c->GetStatus(), 503);
    EXPECT_EQ(std::string(err).rfind("НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET 503: ", 0), 0u) << err;
}

// ---------------------------------------------------------------- authentication

TEST_F(Http, BasicAuthenticationAlsoForTheFirstStreamedRequest) {
    const std::string url = Url("http", Peers().httpPort, "/basic/" + Tag());
    const std::string data = RandomBytes(70000, 3);
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/tmp/up.bin"), data));
    {
        // The upload's body is sent again after the challenge.
        auto c = Open(url, "netuser", "netpass");
        ASSERT_TRUE(c);
        ASSERT_EQ(c->PutFile(nullptr, "up.bin", "/data/tmp/up.bin"), 0) << err;
        EXPECT_TRUE(FileBytes(WwwFile("basic/" + Tag() + "/up.bin")) == data);
    }
    {
        // A fresh session whose first request is a streamed download.
        auto c = Open(url, "netuser", "netpass");
        ASSERT_TRUE(c);
        ASSERT_EQ(c->GetFile(nullptr, "up.bin", kLocal), (int)data.size()) << err;
        EXPECT_TRUE(FileBytes(Host(kLocal)) == data);
        EXPECT_EQ(c->GetStatus(), 200);
    }
    {
        auto c = Open(url, "netuser", "netpass");
        ASSERT_TRUE(c);
        char buf[16];
        EXPECT_EQ(c->GetBuffer(nullptr, "up.bin", buf, sizeof buf), 16) << err;
    }
    // Wrong or no credentials: the second challenge ends the request with 401.
    for (const char* password : {"wrong", (const char*)nullptr}) {
        auto c = Open(url, "netuser", password);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetSize(nullptr, "up.bin"), CLIENT_ERR_REFUSED);
        EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА HEAD 401: Unauthorized\nup.bin");
        EXPECT_EQ(c->GetFile(nullptr, "up.bin", "/data/tmp/other.bin"), CLIENT_ERR_REFUSED);
        EXPECT_EQ(c->GetStatus(), 401);
        EXPECT_FALSE(FileExists(Host("/data/tmp/other.bin")));
    }
}

TEST_F(Http, DigestAuthentication) {
    const std::string url = Fake("/digest/" + Tag());
    {
        auto c = Open(url, "diguser", "digpass");
        ASSERT_TRUE(c);
        ASSERT_EQ(c->PutBuffer(nullptr, "d.txt", "digest body", 11), 0) << err;
        EXPECT_EQ(c->GetSize(nullptr, "d.txt"), 11) << err;
    }
    {
        auto c = Open(url, "diguser", "digpass");
        ASSERT_TRUE(c);
        ASSERT_EQ(c->GetFile(nullptr, "d.txt", kLocal), 11) << err;
        EXPECT_EQ(FileBytes(Host(kLocal)), "digest body");
        EXPECT_EQ(c->Delete(nullptr, "d.txt"), 0) << err;
        EXPECT_EQ(c->GetSize(nullptr, "d.txt"), CLIENT_ERR_REFUSED);
        EXPECT_EQ(c->GetStatus(), 404);
    }
    auto wrong = Open(url, "diguser", "nope");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->PutBuffer(nullptr, "d.txt", "x", 1), CLIENT_ERR_REFUSED);
    EXPECT_EQ(wrong->GetStatus(), 401);
}

// ---------------------------------------------------------------- TLS

TEST_F(Http, TheCaFileMayBeAPemBundleDerOrPkcs7) {
    const std::string url = Url("https", Peers().httpsPort, "/dav", "localhost");
    for (const char* ca : {"ca.pem", "bundle.pem", "ca.der", "ca.p7b", "ca-der.p7b"}) {
        CopyCert(ca);
        auto c = Open(url, nullptr, nullptr, ca);
        ASSERT_TRUE(c) << ca;
        EXPECT_EQ(c->GetSize(nullptr, "moved-here.txt"), 11) << ca << ": " << err;
    }
    // The bundle was converted next to itself.
    EXPECT_NE(FileBytes(Host(std::string(kDataDir) + "ca.pem")).find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(Http, WithoutACaFileTheTerminalsTrustedCertificatesCount) {
    const std::string url = Url("https", Peers().httpsPort, "/dav", "localhost");
    {
        auto c = Open(url);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetSize(nullptr, "moved-here.txt"), CLIENT_ERR_TRANSPORT);
        EXPECT_EQ(c->GetStatus(), 0);
    }
    CopyCert("bundle.pem", CLIENT_DEFAULT_CA_BUNDLE);
    auto c = Open(url, nullptr, nullptr, "");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetSize(nullptr, "moved-here.txt"), 11) << err;
}

TEST_F(Http, UntrustedOrMisnamedServersAreRefused) {
    CopyCert("ca.pem");
    CopyCert("other-ca.pem");
    struct {
        std::string url;
        const char* ca;
    } cases[] = {
        {Url("https", Peers().httpsPort, "/dav", "localhost"), "other-ca.pem"},   // another CA
        {Url("https", Peers().wrongHostPort, "/dav", "localhost"), "ca.pem"},    // issued to other.test
        {Url("https", Peers().httpsPort, "/dav", "127.0.0.1"), "ca.pem"},        // issued to a name, not the address
    };
    for (const auto& c : cases) {
        auto client = Open(c.url, nullptr, nullptr, c.ca);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->GetSize(nullptr, "moved-here.txt"), CLIENT_ERR_TRANSPORT) << c.url << " " << c.ca;
        EXPECT_EQ(client->GetStatus(), 0);
        EXPECT_EQ(std::string(err).rfind("ОШИБКА 1 ВЫПОЛНЕНИЯ ЗАПРОСА HEAD:\n", 0), 0u) << err;
        // Accepting the listed failures does not accept a wrong host name.
        client->SetCertFailures(1, 1, 1);
        int accepted = client->GetSize(nullptr, "moved-here.txt");
        if (c.ca == std::string("other-ca.pem")) EXPECT_EQ(accepted, 11) << err;
        else EXPECT_EQ(accepted, CLIENT_ERR_TRANSPORT);
    }
}

TEST_F(Http, UnusableCaFilesFailTheOpen) {
    for (const char* name : {"garbage.pem", "empty.p7b", "data.p7b"}) CopyCert(name);
    const std::string url = Url("https", Peers().httpsPort, "/dav", "localhost");
    std::string d = kDataDir;
    struct {
        const char* ca;
        std::string text;
    } cases[] = {
        {"none.pem", "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА CA:\n" + d + "none.pem"},
        {"garbage.pem", "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА CA:\n" + d + "garbage.pem"},
        {"empty.p7b", "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА CA:\n" + d + "empty.p7b"},
        {"data.p7b", "PKCS7 СОДЕРЖИМОЕ (код 21) НЕ ПОДДЕРЖИВАЕТСЯ"},
        {"none.p7b", "НЕ МОГУ ОТКРЫТЬ ФАЙЛ 'none.p7b'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCode(url, nullptr, nullptr, c.ca, nullptr, nullptr), CLIENT_ERR_CA) << c.ca;
        EXPECT_EQ(err, c.text);
        EXPECT_EQ(Client_OpenErrBuf(nullptr, url.c_str(), nullptr, nullptr, kDataDir, c.ca, nullptr, nullptr, 1000, err,
                                    sizeof err),
                  nullptr);
    }
    // Plain HTTP has no use for a CA file.
    EXPECT_EQ(OpenCode(Dav(), nullptr, nullptr, "none.pem", nullptr, nullptr), 0);
}

TEST_F(Http, ClientCertificatesAsPemPairOrPkcs12) {
    for (const char* name : {"ca.pem", "client.pem", "client.key", "client.p12", "server.key", "garbage.pem"})
        CopyCert(name);
    const std::string url = Url("https", Peers().clientCertPort, "/dav", "localhost");
    {
        auto c = Open(url, nullptr, nullptr, "ca.pem");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetSize(nullptr, "moved-here.txt"), CLIENT_ERR_REFUSED);
        EXPECT_EQ(c->GetStatus(), 400); // nginx: no required certificate was sent
    }
    struct {
        const char* login;
        const char* password;
        const char* cert;
        const char* key;
    } good[] = {
        {nullptr, nullptr, "client.pem", "client.key"},
        {"anyone", "p12pass", "client.p12", nullptr},
        {nullptr, "p12pass", "client.p12", ""}, // the PKCS#12 password alone
    };
    for (const auto& g : good) {
        auto c = Open(url, g.login, g.password, "ca.pem", g.cert, g.key);
        ASSERT_TRUE(c) << g.cert;
        EXPECT_EQ(c->GetSize(nullptr, "moved-here.txt"), 11) << g.cert << ": " << err;
    }

    std::string d = kDataDir;
    struct {
        const char* password;
        const char* cert;
        const char* key;
        int code;
        std::string text;
    } bad[] = {
        {"p12pass", "none.pem", "client.key", CLIENT_ERR_CLIENT_CERT, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА КЛИЕНТА:\n" + d + "none.pem"},
        {"p12pass", "garbage.pem", "client.key", CLIENT_ERR_CLIENT_CERT,
         "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА КЛИЕНТА:\n" + d + "garbage.pem"},
        {nullptr, "client.pem", "none.key", CLIENT_ERR_CLIENT_KEY, "ОШИБКА ЗАГРУЗКИ КЛЮЧА КЛИЕНТА:\n" + d + "none.key"},
        {nullptr, "client.pem", "garbage.pem", CLIENT_ERR_CLIENT_KEY,
         "ОШИБКА ЗАГРУЗКИ КЛЮЧА КЛИЕНТА:\n" + d + "garbage.pem"},
        {nullptr, "client.pem", "server.key", CLIENT_ERR_CLIENT_KEY, "ОШИБКА ЗАГРУЗКИ КЛЮЧА КЛИЕНТА:\n" + d + "server.key"},
        {nullptr, "none.p12", nullptr, CLIENT_ERR_CLIENT_CERT, "ОШИБКА ЗАГРУЗКИ СЕРТИФИКАТА КЛИЕНТА:\n" + d + "none.p12"},
        {nullptr, "client.p12", nullptr, CLIENT_ERR_CLIENT_CERT, "ОШИБКА НЕ УКАЗАН ПАРОЛЬ КЛЮЧА ДЛЯ СЕРТИФИКАТА КЛИЕНТА"},
        {"wrong", "client.p12", nullptr, CLIENT_ERR_CLIENT_CERT,
         "ОШИБКА ПАРОЛЬ КЛЮЧА НЕ ПОДХОДИТ ДЛЯ СЕРТИФИКАТА КЛИЕНТА"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(OpenCode(url, "x", b.password, "ca.pem", b.cert, b.key), b.code) << b.cert << " " << NonNullText(b.key);
        EXPECT_EQ(err, b.text);
    }
    // The key file is only read.
    EXPECT_EQ(FileBytes(Host(d + "client.key")), FileBytes(Peers().certs + "/client.key"));
}

TEST_F(Http, AClientCertificateHeldInMemory) {
    CopyCert("ca.pem");
    const std::string p12 = FileBytes(Peers().certs + "/client.p12");
    const std::string url = Url("https", Peers().clientCertPort, "/dav", "localhost");
    ClientHttp c(nullptr, err, sizeof err);
    c.SetClientCert((const unsigned char*)p12.data(), (int)p12.size(), "p12pass");
    ASSERT_EQ(c.Open(nullptr, url.c_str(), nullptr, nullptr, kDataDir, "ca.pem", nullptr, nullptr, 5000), 0) << err;
    EXPECT_EQ(c.GetSize(nullptr, "moved-here.txt"), 11) << err;
}

// ---------------------------------------------------------------- text requests

std::string Take(char*& response) {
    std::string s = response ? response : "(none)";
    delete[] response;
    response = nullptr;
    return s;
}

void AddTestHeader(ne_request* req) { ne_add_request_header(req, "X-Test", "hooked"); }

TEST_F(Http, TextRequestsBuildTheirPathsAndHandBackTheBody) {
    auto c = Open(Fake("/echo/base"));
    ASSERT_TRUE(c);
    char* r = nullptr;
    EXPECT_EQ(c->Post(nullptr, "/item", "{\"a\":1}", &r, AddTestHeader), 0) << err;
    EXPECT_EQ(Take(r), "POST /echo/base/item\nX-Test: hooked\nBODY:{\"a\":1}");
    EXPECT_EQ(c->GetStatus(), 200);
    EXPECT_EQ(c->Get(nullptr, "/item", &r, AddTestHeader), 0) << err;
    EXPECT_EQ(Take(r), "GET /echo/base//item\nX-Test: hooked\nBODY:");
    EXPECT_EQ(c->GetWithBody(nullptr, "item", "q", &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "GET /echo/base/item\nX-Test: \nBODY:q");
    EXPECT_EQ(c->Put(nullptr, "/item", "p", &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "PUT /echo/base/item\nX-Test: \nBODY:p");
    EXPECT_EQ(c->DeleteRequest(nullptr, "/item", nullptr, &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "DELETE /echo/base/item\nX-Test: \nBODY:");
    // A query in the name stays a query; what cannot stand in a URI is encoded.
    EXPECT_EQ(c->Post(nullptr, "?x=1&y=a b", "", &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "POST /echo/base?x=1&y=a%20b\nX-Test: \nBODY:");
    EXPECT_EQ(c->Get(nullptr, "?type=ChequeV3", &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "GET /echo/base/?type=ChequeV3\nX-Test: \nBODY:");

    // Without a URL path both ways request the name as it is.
    auto bare = Open(Fake(""));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->Post(nullptr, "/echo/item", "", &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "POST /echo/item\nX-Test: \nBODY:");
    EXPECT_EQ(bare->Get(nullptr, "/echo/item", &r, nullptr), 0) << err;
    EXPECT_EQ(Take(r), "GET /echo/item\nX-Test: \nBODY:");
}

TEST_F(Http, TextRequestFailures) {
    auto c = Open(Fake(""));
    ASSERT_TRUE(c);
    char* r = nullptr;
    // A refusal still hands the body over.
    EXPECT_EQ(c->Post(nullptr, "/status/400", "{}", &r, nullptr), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА POST 400: Bad Request");
    EXPECT_EQ(Take(r), "{\"error\":400}");
    // An empty body leaves the caller's pointer as it was.
    char sentinel[] = "untouched";
    r = sentinel;
    EXPECT_EQ(c->Get(nullptr, "/empty", &r, nullptr), 0) << err;
    EXPECT_EQ(r, sentinel);
    r = nullptr;
    // Asked for credentials again: 401, and the body is the last answer's alone.
    auto twice = Open(Fake(""), "u", "p");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->Put(nullptr, "/twice", "x", &r, nullptr), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА PUT 401: Unauthorized");
    EXPECT_EQ(Take(r), "again");
    EXPECT_EQ(twice->GetSize(nullptr, "twice"), CLIENT_ERR_REFUSED);
    EXPECT_EQ(twice->GetStatus(), 401);

    EXPECT_EQ(c->Post(nullptr, "/echo", nullptr, &r, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА POST");
    EXPECT_EQ(c->Post(nullptr, "/echo\r\nX: y", "", &r, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА POST");
    EXPECT_EQ(c->Get(nullptr, "/echo\n", &r, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА GET");
    EXPECT_EQ(r, nullptr);

    auto closed = Open(Url("http", 1, ""));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->DeleteRequest(nullptr, "/x", nullptr, &r, nullptr), CLIENT_ERR_TRANSPORT);
    EXPECT_EQ(std::string(err).rfind("ОШИБКА 5 ВЫПОЛНЕНИЯ ЗАПРОСА DELETE: ", 0), 0u) << err;
    EXPECT_EQ(r, nullptr);
}

// A hostile REST peer: answers up to the cap are handed back whole, a longer one
// (also a chunked body that goes on for ever) fails the request with the
// operation's memory text, hands nothing back, and the session stays usable.
TEST_F(Http, TextAnswersPastTheCapFailTheRequest) {
    static tsupport::RestPeer peer;
    if (!peer.Running()) {
        ASSERT_TRUE(peer.Start());
    }
    peer.Reset();
    ASSERT_TRUE(peer.TrustIn(root));
    auto c = Open(peer.Url("/api"), nullptr, nullptr, nullptr, nullptr, nullptr, 5000);
    ASSERT_TRUE(c);
    const std::string block(65536, 'a');
    const int blocks = CLIENT_HTTP_TEXT_LIMIT / 65536;
    const std::string whole((size_t)CLIENT_HTTP_TEXT_LIMIT, 'a');
    struct Case {
        const char* what;
        bool chunked;
        int repeat; // 0: without end
        std::string body;
        int rc;
    } cases[] = {
        {"exactly the cap", false, 1, whole, 0},
        {"one byte past the cap", false, 1, whole + "b", CLIENT_ERR_MEMORY},
        {"chunked, exactly the cap", true, blocks, block, 0},
        {"chunked without end", true, 0, block, CLIENT_ERR_MEMORY},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        tsupport::RestAnswer a;
        a.method = "POST";
        a.path = "/api/list";
        a.chunked = k.chunked;
        a.repeat = k.repeat;
        a.body = k.body;
        peer.Script(a);
        char* r = nullptr;
        EXPECT_EQ(c->Post(nullptr, "/list", "{}", &r, nullptr), k.rc) << err;
        if (k.rc == 0) {
            EXPECT_EQ(Take(r).size(), (size_t)CLIENT_HTTP_TEXT_LIMIT);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_STREQ(err, "ЗАПРОС POST СБОЙ ПРИЕМА БЛОКА ДАННЫХ:\nСБОЙ ПАМЯТИ (1048576 bytes)");
        }
        peer.Json("GET", "/api/small", "{\"ok\":1}");
        EXPECT_EQ(c->Get(nullptr, "small", &r, nullptr), 0) << err;
        EXPECT_EQ(Take(r), "{\"ok\":1}");
    }
}

// ---------------------------------------------------------------- abort

// Runs a transfer on a thread of its own and gives it 20 s: one that never looks at
// the abort would otherwise hold the test until the ctest time-out. A transfer
// still running cannot be taken back, so the program ends with the failure.
int WithinBound(const std::function<int()>& transfer) {
    std::packaged_task<int()> task(transfer);
    std::future<int> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the transfer went on 20 s after the abort was posted";
        fflush(stdout);
        _exit(1);
    }
    runner.join();
    return done.get();
}

TEST_F(Http, AnAbortEndsTransfersAndLeavesNoPartialFile) {
    sem_t sem;
    sem_init(&sem, 0, 0);
    auto c = Open(Url("http", Peers().httpPort, "/slow"), nullptr, nullptr, nullptr, nullptr, nullptr, 5000, &sem);
    ASSERT_TRUE(c);

    // Posted while the long download runs (at 32 KB/s it would take two minutes).
    std::thread poster([&] {
        struct stat st;
        for (int i = 0; i < 3000; ++i) {
            if (stat(Host(kLocal).c_str(), &st) == 0 && st.st_size > 0) break;
            usleep(10000);
        }
        sem_post(&sem);
    });
    EXPECT_EQ(WithinBound([&] { return c->GetFile(nullptr, "long.bin", kLocal); }), CLIENT_ERR_ABORTED);
    poster.join();
    EXPECT_STREQ(err, "ОБМЕН ПРЕРВАН");
    EXPECT_FALSE(FileExists(Host(kLocal)));

    // The post was used up: the object does not look at the semaphore again.
    sem_post(&sem);
    auto dav = Open(Dav(), nullptr, nullptr, nullptr, nullptr, nullptr, 5000, &sem);
    ASSERT_TRUE(dav);
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/tmp/up.bin"), RandomBytes(50000, 9)));
    EXPECT_EQ(WithinBound([&] { return dav->PutFile(nullptr, "up.bin", "/data/tmp/up.bin"); }), CLIENT_ERR_ABORTED);
    EXPECT_STREQ(err, "ОБМЕН ПРЕРВАН");
    EXPECT_EQ(dav->GetSize(nullptr, "up.bin"), CLIENT_ERR_REFUSED);
    EXPECT_EQ(dav->PutFile(nullptr, "up.bin", "/data/tmp/up.bin"), 0) << err;
    EXPECT_EQ(dav->GetFile(nullptr, "up.bin", kLocal), 50000) << err;
    sem_destroy(&sem);
}

} // namespace
