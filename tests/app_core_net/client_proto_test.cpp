// The client base and the factory: the choice of class by the URL's scheme, the
// certificate names, PKCS#7 bundles, the socket helpers and the abort semaphore.
#include "client_http.h"
#include "client_proto.h"
#include "net_peers.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <sched.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// The base with its pure operations answered, to reach the shared helpers.
class BareClient : public ClientProto {
public:
    BareClient(sem_t* sem = nullptr, char* buffer = nullptr, int size = 0) : ClientProto(sem, buffer, size) {}
    int GetFile(gxUI*, const char*, const char*) override { return 0; }
    int GetBuffer(gxUI*, const char*, char*, int) override { return 0; }
    int PutFile(gxUI*, const char*, const char*) override { return 0; }
    int PutBuffer(gxUI*, const char*, const char*, int) override { return 0; }
    int Delete(gxUI*, const char*) override { return 0; }
    int GetSize(gxUI*, const char*) override { return 0; }
    int Rename(gxUI*, const char*, const char*) override { return 0; }
    void SetTimeoutMs(uint32_t ms) { timeoutMs = ms; }
};

using ClientFactory = NetTest;

TEST_F(ClientFactory, SchemeChoosesTheClassOrRefuses) {
    char err[128];
    // Capitals and unknown schemes are refused.
    for (const char* url : {(const char*)nullptr, "HTTP://127.0.0.1/", "Https://x/", "gopher://x/", "", "htt",
                            "FTP://127.0.0.1/", "SFTP://127.0.0.1/"}) {
        strcpy(err, "old");
        EXPECT_EQ(Client_OpenErrBuf(nullptr, url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000, err,
                                    sizeof err),
                  nullptr)
            << (url ? url : "(null)");
        EXPECT_STREQ(err, "ПРОТОКОЛ НЕ ПОДДЕРЖИВАЕТСЯ ПРИЛОЖЕНИЕМ") << (url ? url : "(null)");
    }

    // "ftp", "ftps" and "sftp" reach their classes (whose Open refuses a URL without
    // a host; the FTP and SFTP tests open them against their servers).
    for (const char* url : {"ftp://", "ftps://", "sftp://"}) {
        EXPECT_EQ(Client_OpenErrBuf(nullptr, url, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000, err,
                                    sizeof err),
                  nullptr);
        EXPECT_EQ(std::string(err), std::string("НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\n") + url);
    }

    // Both "http" and "https" give the HTTP client, opened; it writes into the caller's buffer.
    for (const char* scheme : {"http", "https"}) {
        int port = strcmp(scheme, "http") == 0 ? Peers().httpPort : Peers().httpsPort;
        std::string url = Url(scheme, port, "/dav");
        ClientProto* c = Client_OpenErrBuf(nullptr, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, 1000, err, sizeof err);
        ASSERT_NE(c, nullptr) << err;
        EXPECT_EQ(c->GetKind(), CLIENT_KIND_HTTP);
        EXPECT_EQ(c->GetStatus(), 0);
        EXPECT_EQ(c->GetErrorText(), err);
        EXPECT_EQ(c->Delete(nullptr, "\r\n"), CLIENT_ERR_ARGUMENT);
        EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАПРОСА DELETE");
        delete c;
    }
}

TEST_F(ClientFactory, FailedOpenReturnsNullWithTheReasonOnlyInACallersBuffer) {
    char err[64];
    EXPECT_EQ(Client_OpenErrBuf(nullptr, "http://", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000, err,
                                sizeof err),
              nullptr);
    EXPECT_STREQ(err, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nhttp://");
    // A small buffer holds what fits, terminated.
    char small[8];
    EXPECT_EQ(Client_OpenErrBuf(nullptr, "gopher://", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000,
                                small, sizeof small),
              nullptr);
    EXPECT_EQ(strlen(small), 7u);
    // Without a buffer the reason is lost with the object.
    sem_t sem;
    sem_init(&sem, 0, 0);
    EXPECT_EQ(Client_OpenAbortable(nullptr, "http://", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &sem,
                                   1000),
              nullptr);
    EXPECT_EQ(Client_Open(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1000), nullptr);
    sem_destroy(&sem);
}

TEST(ClientHelpers, JoinPath) {
    char out[16];
    EXPECT_STREQ(Client_JoinPath("/d/", "ca.pem", out, sizeof out), "/d/ca.pem");
    // No '/' is added: the name follows the directory's last character.
    EXPECT_STREQ(Client_JoinPath("/d", "ca.pem", out, sizeof out), "/dca.pem");
    EXPECT_STREQ(Client_JoinPath("/data/app/", "a-long-name.pem", out, sizeof out), "/data/app/a-lon");
    const char* name = "ca.pem";
    EXPECT_EQ(Client_JoinPath(nullptr, name, out, sizeof out), name);
    EXPECT_EQ(Client_JoinPath("/d/", nullptr, out, sizeof out), nullptr);
    // An empty name is no name (it would name the directory itself).
    const char* empty = "";
    EXPECT_EQ(Client_JoinPath("/d/", empty, out, sizeof out), empty);
}

TEST(ClientHelpers, ControlBytesAndUserInfo) {
    EXPECT_EQ(Client_HasControlBytes("orders/2024 file?.xml"), 0);
    EXPECT_EQ(Client_HasControlBytes("\xD4\xC0\xC9\xCB"), 0); // CP1251 letters
    EXPECT_EQ(Client_HasControlBytes(nullptr), 0);
    for (const char* bad : {"a\rb", "a\nb", "a\tb", "\x01", "a\x7F"}) EXPECT_EQ(Client_HasControlBytes(bad), 1) << bad;

    struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"https://user:secret@host:8443/p/a?q=1", "https://host:8443/p/a?q=1"},
        {"http://u@h/", "http://h/"},
        {"http://h/p@q", "http://h/p@q"},
        {"http://a:b@c@h", "http://h"},
        {"http://h:80", "http://h:80"},
        {"no scheme@all", "no scheme@all"},
    };
    char out[64];
    for (const auto& c : cases) {
        Client_UrlWithoutUserInfo(c.url, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.url;
    }
}

using ClientPkcs7 = NetTest;

TEST_F(ClientPkcs7, BundlesBecomePemFilesInListOrder) {
    for (const char* name : {"ca.p7b", "ca-der.p7b"}) {
        CopyCert(name);
        std::string src = std::string(kDataDir) + name;
        std::string dst = std::string(kDataDir) + "out.pem";
        char err[128] = "";
        ASSERT_EQ(Client_Pkcs7ToPem(src.c_str(), dst.c_str(), err, sizeof err), 0) << name << ": " << err;
        std::string pem = FileBytes(Host(dst));
        // The PEM form holds the other CA first, then the test CA; the DER form the test CA alone.
        std::string expected = FileBytes(Peers().certs + "/ca.pem");
        if (strcmp(name, "ca.p7b") == 0) expected = FileBytes(Peers().certs + "/other-ca.pem") + expected;
        EXPECT_EQ(pem, expected) << name;
    }
}

// A signed structure whose certificate list is there but empty (the openssl
// tool leaves the list out instead).
std::string EmptyListBundle() {
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    p7->d.sign->cert = sk_X509_new_null();
    unsigned char* der = nullptr;
    int len = i2d_PKCS7(p7, &der);
    std::string bytes(der ? (const char*)der : "", len > 0 ? (size_t)len : 0);
    OPENSSL_free(der);
    PKCS7_free(p7);
    return bytes;
}

TEST_F(ClientPkcs7, UnusableBundlesGiveMinusOneAndTheirTexts) {
    for (const char* name : {"ca.p7b", "empty.p7b", "data.p7b", "garbage.pem"}) CopyCert(name);
    std::string d = kDataDir;
    char err[128];

    // An empty list leaves an empty file.
    ASSERT_TRUE(tsupport::WriteFile(Host(d + "emptylist.p7b"), EmptyListBundle()));
    ASSERT_TRUE(tsupport::WriteFile(Host(d + "out.pem"), "old"));
    strcpy(err, "");
    EXPECT_EQ(Client_Pkcs7ToPem((d + "emptylist.p7b").c_str(), (d + "out.pem").c_str(), err, sizeof err), -1);
    EXPECT_TRUE(FileExists(Host(d + "out.pem")));
    EXPECT_EQ(FileBytes(Host(d + "out.pem")), "");
    EXPECT_STREQ(err, "");
    // No list at all: -1 without a text, and the target is not touched.
    ASSERT_TRUE(tsupport::WriteFile(Host(d + "out.pem"), "old"));
    EXPECT_EQ(Client_Pkcs7ToPem((d + "empty.p7b").c_str(), (d + "out.pem").c_str(), err, sizeof err), -1);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(FileBytes(Host(d + "out.pem")), "old");

    struct {
        const char* source;
        const char* target;
        const char* text;
    } cases[] = {
        {"data.p7b", "x.pem", "PKCS7 СОДЕРЖИМОЕ (код 21) НЕ ПОДДЕРЖИВАЕТСЯ"},
        {"garbage.pem", "x.pem", "СБОЙ КОНВЕРТАЦИИ PKCS7 'garbage.pem'"},
        {"missing.p7b", "x.pem", "НЕ МОГУ ОТКРЫТЬ ФАЙЛ 'missing.p7b'"},
        {"ca.p7b", "no-such-dir/x.pem", "НЕ МОГУ ОТКРЫТЬ ФАЙЛ 'x.pem'"},
    };
    for (const auto& c : cases) {
        strcpy(err, "");
        EXPECT_EQ(Client_Pkcs7ToPem((d + c.source).c_str(), (d + c.target).c_str(), err, sizeof err), -1) << c.source;
        EXPECT_STREQ(err, c.text) << c.source;
        EXPECT_EQ(Client_Pkcs7ToPem((d + c.source).c_str(), (d + c.target).c_str(), nullptr, 0), -1) << c.source;
    }
    EXPECT_FALSE(FileExists(Host(d + "x.pem")));
}

TEST(ClientAbort, APostIsReportedOnceAndTheSemaphoreDropped) {
    EXPECT_EQ(BareClient().IsAborted(), 0);
    sem_t sem;
    sem_init(&sem, 0, 0);
    BareClient c(&sem);
    EXPECT_EQ(c.IsAborted(), 0);
    sem_post(&sem);
    EXPECT_EQ(c.IsAborted(), 1);
    sem_post(&sem);
    EXPECT_EQ(c.IsAborted(), 0); // no longer looked at
    int value = -1;
    sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 1);
    sem_destroy(&sem);
}

TEST(ClientSockets, WaitReportsReadyTimeOutAndBrokenPeers) {
    BareClient c;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int fd = sv[0];
    EXPECT_EQ(c.WaitSocket(fd, 0, 0), 0); // nothing to read, only a look
    EXPECT_STREQ(c.GetErrorText(), "");
    EXPECT_EQ(c.WaitSocket(fd, 0, 30), -1);
    EXPECT_STREQ(c.GetErrorText(), "ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА (poll)");
    EXPECT_EQ(c.WaitSocket(fd, 1, 30), 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(c.WaitSocket(fd, 0, 30), 0);
    close(sv[1]);
    // A hang-up is reported even with data ready; the socket is closed.
    EXPECT_EQ(c.WaitSocket(fd, 0, 30), -1);
    EXPECT_STREQ(c.GetErrorText(), "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
    EXPECT_EQ(fd, -1);
    c.CloseSocket(fd); // a closed one is left alone
    EXPECT_EQ(fd, -1);
}

TEST(ClientSockets, ConnectToLoopbackByAddressAndName) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (struct sockaddr*)&a, sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, (struct sockaddr*)&a, &len);
    ASSERT_EQ(listen(listener, 4), 0);
    int port = ntohs(a.sin_port);

    BareClient c;
    c.SetTimeoutMs(2000);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        struct sockaddr_in got;
        int fd = c.ConnectSocket(got, host, port);
        ASSERT_GE(fd, 0) << host << ": " << c.GetErrorText();
        EXPECT_EQ(got.sin_family, AF_INET);
        EXPECT_EQ(ntohs(got.sin_port), port);
        EXPECT_EQ(ntohl(got.sin_addr.s_addr), (uint32_t)INADDR_LOOPBACK);
        c.CloseSocket(fd);
        EXPECT_EQ(fd, -1);
    }
    close(listener);

    // Nobody listens any more: the refusal breaks the connection.
    struct sockaddr_in got;
    EXPECT_EQ(c.ConnectSocket(got, "127.0.0.1", port), -1);
    EXPECT_STREQ(c.GetErrorText(), "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
    EXPECT_EQ(c.ConnectSocket(got, "", port), -1);
    EXPECT_STREQ(c.GetErrorText(), "ОШИБКА ПОЛУЧЕНИЯ АДРЕСА ХОСТА ''");
}

// Runs body in a child process inside a private network namespace (root only):
// routes there cannot touch the host's network. Returns the child's exit status,
// or -2 when no namespace can be had.
int InPrivateNetwork(const char* setup, int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0) _exit(200);
        if (system(setup) != 0) _exit(201);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return -1;
    int code = WEXITSTATUS(status);
    return code == 200 ? -2 : code;
}

TEST(ClientSockets, UnreachableHostIsAskedThreeTimes) {
    int rc = InPrivateNetwork("ip link set lo up && ip route add unreachable 10.9.9.9/32", [] {
        std::string root = osal::MakeTerminalRoot("net-unreach");
        osal::SetClockMode(osal::ClockMode::Manual, 1000);
        BareClient c;
        c.SetTimeoutMs(60000);
        struct sockaddr_in got;
        int fd = c.ConnectSocket(got, "10.9.9.9", 80);
        // Two pauses of 500 ms between the three answers.
        bool ok = fd == -1 && strcmp(c.GetErrorText(), "ОШИБКА СОЕДИНЕНИЯ С СЕРВЕРОМ (err=113)") == 0 &&
                  OsGetTickCount() == 2000;
        if (!ok) fprintf(stderr, "fd %d, text '%s', tick %u\n", fd, c.GetErrorText(), OsGetTickCount());
        osal::RemoveTerminalRoot(root);
        return ok ? 0 : 1;
    });
    if (rc == -2) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(rc, 0);
}

TEST(ClientSockets, ZeroTimeOutEndsAPendingConnectWithEtime) {
    // Packets for an address that is not local, routed into the loopback, go
    // nowhere: the connection stays pending.
    int rc = InPrivateNetwork("ip link set lo up && ip route add 10.8.0.0/24 dev lo", [] {
            std::string root = osal::MakeTerminalRoot("net-etime");
            BareClient c;
            struct sockaddr_in got;
            int fd = c.ConnectSocket(got, "10.8.0.2", 80);
            bool ok = fd == -1 && strcmp(c.GetErrorText(), "ОШИБКА СОЕДИНЕНИЯ С СЕРВЕРОМ (err=62)") == 0;
            if (!ok) fprintf(stderr, "fd %d, text '%s'\n", fd, c.GetErrorText());
            osal::RemoveTerminalRoot(root);
            return ok ? 0 : 1;
        });
    if (rc == -2) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(rc, 0);
}

} // namespace
