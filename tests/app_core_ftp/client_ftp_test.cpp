// The FTP/FTPS client against vsftpd (plain and implicit FTPS) and the pyftpdlib
// peer with odd manners (see fake_ftp.py) on loopback.
#include "client_ftp.h"
#include "gxui.h"
#include "ftp_peers.h"
#include "net_guard.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kLocal[] = "/data/tmp/local.bin";

class Ftp : public FtpTest {
protected:
    // Opens through the factory, the data directory as certificate directory.
    std::unique_ptr<ClientFtp> Open(const std::string& url, const std::string& login, const std::string& password,
                                    const char* ca = nullptr, uint32_t timeoutMs = 10000, sem_t* sem = nullptr) {
        ClientProto* c = Client_Create(nullptr, url.c_str(), login.c_str(), password.c_str(), kDataDir, ca, nullptr,
                                       nullptr, sem, timeoutMs, err, sizeof err);
        EXPECT_NE(c, nullptr) << url << ": " << err;
        if (c) {
            EXPECT_EQ(c->GetKind(), CLIENT_KIND_FTP);
        }
        return std::unique_ptr<ClientFtp>(dynamic_cast<ClientFtp*>(c));
    }
    // Open's code (the object is dropped at once).
    int OpenCode(const std::string& url, const std::string& login, const std::string& password,
                 const char* ca = nullptr, const char* cert = nullptr, const char* key = nullptr) {
        ClientFtp c(nullptr, err, sizeof err);
        return c.Open(nullptr, url.c_str(), login.c_str(), password.c_str(), kDataDir, ca, cert, key, 10000);
    }
    std::string Vsftpd(bool tls) const {
        return tls ? "ftps://localhost:" + std::to_string(Peers().ftpsPort) + "/" + Tag()
                   : "ftp://127.0.0.1:" + std::to_string(Peers().ftpPort) + "/" + Tag();
    }
    static std::string Fake(int port, const std::string& path = "", const char* scheme = "ftp") {
        return std::string(scheme) + "://" + (strcmp(scheme, "ftps") == 0 ? "localhost" : "127.0.0.1") + ":" +
               std::to_string(port) + path;
    }
    std::string FakeUser(const char* manner) const { return std::string(manner) + "." + Tag(); }
    // The lines the pyftpdlib peer received from this test's sessions.
    std::string FakeLog() const { return FileBytes(Peers().dir + "/fake/" + Tag() + ".log"); }
    std::string FakeHome() { return ServerFolder("fake"); }
    void WriteLocal(const std::string& data, const char* path = kLocal) {
        ASSERT_TRUE(tsupport::WriteFile(Host(path), data));
    }

    char err[512] = "";
};

// Open without a connection: what Login would be given.
class LoginProbe : public ClientFtp {
public:
    LoginProbe(char* buffer, int size) : ClientFtp(nullptr, buffer, size) {}
    int Login(const char*, const char*, int p, const char* d, const char*, const char*) override {
        port = p;
        directory = d ? d : "(null)";
        tls = ftps;
        return 0;
    }
    int port = 0;
    int tls = -1;
    std::string directory;
};

// Waits (up to 20 s) until a download has put its first bytes into the file.
void FirstBytesArrive(const std::string& hostPath) {
    struct stat st;
    for (int i = 0; i < 2000; ++i) {
        if (stat(hostPath.c_str(), &st) == 0 && st.st_size > 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class PasvProbe : public ClientFtp {
public:
    PasvProbe() : ClientFtp(nullptr, nullptr, 0) { inet_aton("127.0.0.1", &serverAddress.sin_addr); }
};

// ---------------------------------------------------------------- open

TEST_F(Ftp, OpenTakesPortAndDirectoryFromTheUrl) {
    struct {
        const char* url;
        int port;
        int tls;
        const char* directory;
    } cases[] = {
        {"ftp://localhost", 21, 0, "(null)"}, // no path, no CWD
        {"ftps://localhost", 990, 1, "(null)"},
        {"ftp://localhost/", 21, 0, "/"},
        {"ftp://localhost:2121/upload", 2121, 0, "/upload"},
        {"ftpx://localhost/a/b", 21, 0, "/a/b"}, // any other "ftp..." scheme is plain FTP
    };
    for (const auto& c : cases) {
        LoginProbe probe(err, sizeof err);
        ASSERT_EQ(probe.Open(nullptr, c.url, "u", "p", nullptr, nullptr, nullptr, nullptr, 1000), 0) << c.url << err;
        EXPECT_EQ(probe.port, c.port) << c.url;
        EXPECT_EQ(probe.tls, c.tls) << c.url;
        EXPECT_EQ(probe.directory, c.directory) << c.url;
    }
}

TEST_F(Ftp, OpenRefusesWhatCannotGoIntoCommandLines) {
    struct {
        const char* url;
        const char* login;
        const char* password;
        int code;
        const char* text;
    } cases[] = {
        {nullptr, "u", "p", CLIENT_ERR_ARGUMENT, "НЕ ЗАДАН URL ДЛЯ FTP СОЕДИНЕНИЯ"},
        {"ftp://", "u", "p", CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nftp://"},
        // The password of a URL is never shown.
        {"ftp://user:secret@/x", "u", "p", CLIENT_ERR_URL, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nftp:///x"},
        {"ftp://localhost/a\r\nDELE b", "u", "p", CLIENT_ERR_URL,
         "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nftp://localhost/a\r\nDELE b"},
        {"ftp://localhost/", "u\r\nDELE b", "p", CLIENT_ERR_ARGUMENT, "НЕДОПУСТИМЫЕ СИМВОЛЫ В ЛОГИНЕ ИЛИ ПАРОЛЕ"},
        {"ftp://localhost/", "u", "p\nDELE b", CLIENT_ERR_ARGUMENT, "НЕДОПУСТИМЫЕ СИМВОЛЫ В ЛОГИНЕ ИЛИ ПАРОЛЕ"},
    };
    for (const auto& c : cases) {
        LoginProbe probe(err, sizeof err);
        EXPECT_EQ(probe.Open(nullptr, c.url, c.login, c.password, nullptr, nullptr, nullptr, nullptr, 1000), c.code)
            << (c.url ? c.url : "(null)");
        EXPECT_STREQ(err, c.text);
        EXPECT_EQ(probe.port, 0); // never got as far as logging in
    }
}

TEST_F(Ftp, OperationsWithoutSessionOrArguments) {
    ClientFtp c(nullptr, err, sizeof err);
    char buffer[16];
    EXPECT_EQ(c.GetFile(nullptr, "a", kLocal), CLIENT_ERR_NO_SESSION);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nСЕССИЯ FTP НЕ ОТКРЫТА");
    EXPECT_EQ(c.Rename(nullptr, "a", "b"), CLIENT_ERR_NO_SESSION);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ПЕРЕМЕЩЕНИИ ФАЙЛА\nСЕССИЯ FTP НЕ ОТКРЫТА");
    EXPECT_EQ(c.GetBuffer(nullptr, "a", buffer, 0), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
    EXPECT_EQ(c.PutBuffer(nullptr, "a", "x", 0), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА");
    EXPECT_EQ(c.List(nullptr, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ПОЛУЧЕНИИ СПИСКА ФАЙЛОВ\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
    EXPECT_EQ(c.GetSize(nullptr, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ПОЛУЧЕНИИ РАЗМЕРА ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПРОВЕРКИ ФАЙЛА");
}

TEST_F(Ftp, PassiveReplyGivesOnlyThePort) {
    PasvProbe probe;
    char host[INET_ADDRSTRLEN] = "";
    int port = 0;
    ASSERT_EQ(probe.ParsePasv("227 Entering Passive Mode (10,9,8,7,19,137).", host, &port), 0);
    EXPECT_STREQ(host, "127.0.0.1"); // the control connection's server, whatever the reply says
    EXPECT_EQ(port, 5001);
    ASSERT_EQ(probe.ParsePasv("227 1,2,3,4,0,21", host, &port), -1); // no '(' and no numbers at its start
    ASSERT_EQ(probe.ParsePasv("1,2,3,4,0,21", host, &port), 0);
    EXPECT_EQ(port, 21);
    EXPECT_EQ(probe.ParsePasv("227 Entering Passive Mode (1,2,3,4,5).", host, &port), -1);
    EXPECT_EQ(probe.ParsePasv(nullptr, host, &port), -1);
}

// ---------------------------------------------------------------- vsftpd

TEST_F(Ftp, VsftpdCarriesFilesBothWays) {
    NEED_SERVERS();
    std::string folder = ServerFolder("ftp");
    auto c = Open(Vsftpd(false), Peers().user, Peers().password);
    ASSERT_TRUE(c);
    const std::string data = RandomBytes(300000, 7);
    WriteLocal(data);

    ASSERT_EQ(c->PutFile(nullptr, "up.bin", kLocal), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/up.bin"), data);
    EXPECT_EQ(c->GetSize(nullptr, "up.bin"), 300000) << err;
    EXPECT_STREQ(err, "213 300000"); // the server's last reply line

    ASSERT_EQ(c->GetFile(nullptr, "up.bin", "/data/tmp/down.bin"), 300000) << err;
    EXPECT_EQ(FileBytes(Host("/data/tmp/down.bin")), data);
    struct stat st;
    ASSERT_EQ(stat(Host("/data/tmp/down.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    std::string buffer(300000, '\0');
    ASSERT_EQ(c->GetBuffer(nullptr, "up.bin", &buffer[0], (int)buffer.size()), 300000) << err;
    EXPECT_EQ(buffer, data);
    ASSERT_EQ(c->PutBuffer(nullptr, "small.txt", data.data(), 100), 0) << err;
    char small[10];
    ASSERT_EQ(c->GetBuffer(nullptr, "small.txt", small, sizeof small), 10) << err;
    EXPECT_EQ(std::string(small, 10), data.substr(0, 10));

    ASSERT_EQ(c->Rename(nullptr, "up.bin", "moved.bin"), 0) << err;
    EXPECT_FALSE(FileExists(folder + "/up.bin"));
    EXPECT_EQ(FileBytes(folder + "/moved.bin"), data);
    ASSERT_GT(c->List(nullptr, "/data/tmp/list.txt"), 0) << err;
    std::string listing = FileBytes(Host("/data/tmp/list.txt"));
    EXPECT_NE(listing.find("moved.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("small.txt"), std::string::npos) << listing;
    ASSERT_EQ(c->Delete(nullptr, "moved.bin"), 0) << err;
    EXPECT_FALSE(FileExists(folder + "/moved.bin"));

    // Refusals: the server's own words after the operation's prefix.
    EXPECT_EQ(c->GetSize(nullptr, "moved.bin"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ПОЛУЧЕНИИ РАЗМЕРА ФАЙЛА\n550 Could not get file size.");
    EXPECT_EQ(c->Delete(nullptr, "moved.bin"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "ОШИБКА ПРИ УДАЛЕНИИ ФАЙЛА\n550 Delete operation failed.");
    WriteLocal("keep me", "/data/tmp/keep.bin");
    EXPECT_EQ(c->GetFile(nullptr, "missing.bin", "/data/tmp/keep.bin"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\n550 Failed to open file.");
    EXPECT_EQ(FileBytes(Host("/data/tmp/keep.bin")), "keep me");
}

TEST_F(Ftp, VsftpdRefusesAWrongPassword) {
    NEED_SERVERS();
    ServerFolder("ftp");
    CopyPeerFile("certs/ca.pem", std::string(kDataDir) + "ca.pem");
    EXPECT_EQ(Client_Create(nullptr, Vsftpd(false).c_str(), Peers().user.c_str(), "wrong", kDataDir, nullptr, nullptr,
                            nullptr, nullptr, 10000, err, sizeof err),
              nullptr);
    EXPECT_STREQ(err, "530 Login incorrect.");
    EXPECT_EQ(OpenCode(Vsftpd(true), Peers().user, "wrong", "ca.pem"), CLIENT_ERR_OPEN);
}

// vsftpd demands that data connections resume the control connection's TLS
// session; this runs under TLS 1.3.
TEST_F(Ftp, VsftpdImplicitTlsThreeTransfersInARow) {
    NEED_SERVERS();
    std::string folder = ServerFolder("ftp");
    CopyPeerFile("certs/ca.pem", std::string(kDataDir) + "ca.pem");
    auto c = Open(Vsftpd(true), Peers().user, Peers().password, "ca.pem");
    ASSERT_TRUE(c);
    const std::string data = RandomBytes(200000, 3);
    WriteLocal(data);
    ASSERT_EQ(c->PutFile(nullptr, "one.bin", kLocal), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/one.bin"), data);
    ASSERT_EQ(c->GetFile(nullptr, "one.bin", "/data/tmp/two.bin"), 200000) << err;
    EXPECT_EQ(FileBytes(Host("/data/tmp/two.bin")), data);
    ASSERT_GT(c->List(nullptr, "/data/tmp/list.txt"), 0) << err;
    EXPECT_NE(FileBytes(Host("/data/tmp/list.txt")).find("one.bin"), std::string::npos);
    ASSERT_EQ(c->PutBuffer(nullptr, "three.txt", "three", 5), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/three.txt"), "three");
}

// ---------------------------------------------------------------- the odd peer

TEST_F(Ftp, TlsTwelvePeerThreeTransfersInARow) {
    std::string home = FakeHome();
    CopyPeerFile("certs/ca.pem", std::string(kDataDir) + "ca.pem");
    auto c = Open(Fake(Peers().fakeTls12Port, "", "ftps"), FakeUser("plain"), "fakepass", "ca.pem");
    ASSERT_TRUE(c);
    const std::string data = RandomBytes(100000, 5);
    ASSERT_EQ(c->PutBuffer(nullptr, "a.bin", data.data(), (int)data.size()), 0) << err;
    EXPECT_EQ(FileBytes(home + "/a.bin"), data);
    ASSERT_EQ(c->GetFile(nullptr, "a.bin", kLocal), 100000) << err;
    EXPECT_EQ(FileBytes(Host(kLocal)), data);
    struct stat st;
    ASSERT_EQ(stat(Host(kLocal).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A secret is owner-only, also over a file that was there.
    c->SetDownloadMode(0600);
    ASSERT_EQ(c->GetFile(nullptr, "a.bin", kLocal), 100000) << err;
    ASSERT_EQ(stat(Host(kLocal).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_GT(c->List(nullptr, "/data/tmp/list.txt"), 0) << err;
    EXPECT_EQ(c->GetSize(nullptr, "a.bin"), 100000) << err;
    // The peer takes only PBSZ 0: the size is offered again as 0.
    EXPECT_NE(FakeLog().find("PBSZ 4096\nPBSZ 0\nPROT P\n"), std::string::npos) << FakeLog();
}

TEST_F(Ftp, RepliesOfSeveralLinesAreReadAsOne) {
    std::string home = FakeHome();
    {
        // A greeting and a 230 reply of several lines, the 230 one with lines of
        // no code of their own: every later command still reads its own reply.
        auto c = Open(Fake(Peers().fakePort), FakeUser("plain"), "fakepass");
        ASSERT_TRUE(c);
        ASSERT_EQ(c->PutBuffer(nullptr, "a.txt", "hello", 5), 0) << err;
        EXPECT_EQ(c->GetSize(nullptr, "a.txt"), 5) << err;
    }
    std::string log = FakeLog();
    EXPECT_EQ(log.find("CWD"), std::string::npos) << log; // no path, no CWD
    EXPECT_EQ(log.find("PBSZ"), std::string::npos) << log; // plain FTP: no PBSZ/PROT
    EXPECT_EQ(log.find("PROT"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 5), "QUIT\n");

    tsupport::Shell("mkdir -p '" + home + "/sub'");
    auto c = Open(Fake(Peers().fakePort, "/sub"), FakeUser("plain"), "fakepass");
    ASSERT_TRUE(c);
    EXPECT_NE(FakeLog().find("CWD /sub\n"), std::string::npos);
    ASSERT_EQ(c->PutBuffer(nullptr, "b.txt", "in sub", 6), 0) << err;
    EXPECT_EQ(FileBytes(home + "/sub/b.txt"), "in sub");
}

TEST_F(Ftp, LoginFailuresKeepTheServersWords) {
    FakeHome();
    CopyPeerFile("certs/ca.pem", std::string(kDataDir) + "ca.pem");
    struct {
        int port;
        const char* scheme;
        const char* manner;
        const char* password;
        const char* text; // null: see below
        bool quit;        // the server answered, so QUIT was sent
    } cases[] = {
        {Peers().fakePort, "ftp", "plain", "wrong", "530 Authentication failed.", true},
        {Peers().fakeTlsPort, "ftps", "nopbsz", "fakepass", "502 PBSZ not implemented here.", true},
        {Peers().fakePort, "ftp", "closeme", "fakepass", "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", false},
        {Peers().fakePort, "ftp", "resetme", "fakepass", "СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ ИЛИ СОЕДИНЕНИЕ ПОТЕРЯНО",
         false},
        // A line that reaches 255 characters without its end is no reply.
        {Peers().fakePort, "ftp", "longline", "fakepass", nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCode(Fake(c.port, "", c.scheme), FakeUser(c.manner), c.password, "ca.pem"), CLIENT_ERR_OPEN)
            << c.manner;
        if (c.text) {
            EXPECT_STREQ(err, c.text) << c.manner;
        } else {
            EXPECT_EQ(std::string(err), "331 " + std::string(251, 'x'));
        }
        std::string log = FakeLog();
        EXPECT_EQ(log.size() >= 5 && log.substr(log.size() - 5) == "QUIT\n", c.quit) << c.manner << "\n" << log;
    }
}

// Peers that never finish a reply: each client call ends by itself, within what
// its time-outs allow, with its own text (the peer itself gives up after a minute).
TEST_F(Ftp, EndlessRepliesAreCutOff) {
    FakeHome();
    using Clock = std::chrono::steady_clock;
    struct {
        const char* manner;
        uint32_t timeoutMs;
        uint32_t boundMs; // what the client may take at most, by its time-outs
        const char* text;
    } cases[] = {
        // Greeting lines as fast as they go: a cap on their number.
        {"flood220", 10000, 2 * 10000,
         "СБОЙ ОЖИДАНИЯ ОТВЕТА НА КОМАНДУ: СЛИШКОМ МНОГО СТРОК ПРИВЕТСТВИЯ СЕРВЕРА"},
        // A byte every 0.1 s never lets the 4-s idle time pass (wide enough that
        // a loaded machine never stalls the peer that long): the login's
        // deadline (connect, USER, PASS at their time-outs) ends it.
        {"trickle", 4000, 4000 + 2 * (4000 + 4000), "ПРЕВЫШЕНО ВРЕМЯ УСТАНОВКИ FTP СОЕДИНЕНИЯ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manner);
        ClientFtp client(nullptr, err, sizeof err);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(client.Open(nullptr, Fake(Peers().fakePort).c_str(), FakeUser(c.manner).c_str(), "fakepass",
                              kDataDir, nullptr, nullptr, nullptr, c.timeoutMs),
                  CLIENT_ERR_OPEN);
        long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_STREQ(err, c.text);
        // Far from the peer's minute: the client stopped, not the peer.
        EXPECT_LT(spent, (long)c.boundMs + 15000);
    }

    // After an ordinary login, a reply is bounded as a whole: twice its time-out
    // (4 s: the byte every 0.1 s never lets it pass as idle).
    auto c = Open(Fake(Peers().fakePort), FakeUser("slowsize"), "fakepass", nullptr, 4000);
    ASSERT_TRUE(c);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(c->GetSize(nullptr, "a.bin"), CLIENT_ERR_TRANSPORT);
    long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_STREQ(err, "ОШИБКА ПРИ ПОЛУЧЕНИИ РАЗМЕРА ФАЙЛА\nСБОЙ ОЖИДАНИЯ ОТВЕТА НА КОМАНДУ: ОТВЕТ СЕРВЕРА НЕ "
                      "ПОЛУЧЕН ЗА ОТВЕДЕННОЕ ВРЕМЯ");
    EXPECT_LT(spent, 2 * 4000 + 15000);
    // The rest of that reply would answer the next command: the session is over.
    EXPECT_EQ(c->GetSize(nullptr, "a.bin"), CLIENT_ERR_NO_SESSION);
}

TEST_F(Ftp, PassiveAddressOfTheServerIsNotFollowed) {
    std::string home = FakeHome();
    {
        auto c = Open(Fake(Peers().fakePort), FakeUser("oddpasv"), "fakepass");
        ASSERT_TRUE(c);
        ASSERT_EQ(c->PutBuffer(nullptr, "a.txt", "odd", 3), 0) << err;
        char buffer[8];
        EXPECT_EQ(c->GetBuffer(nullptr, "a.txt", buffer, sizeof buffer), 3) << err;
    }
    auto c = Open(Fake(Peers().fakePort), FakeUser("badpasv"), "fakepass");
    ASSERT_TRUE(c);
    WriteLocal("data");
    EXPECT_EQ(c->GetFile(nullptr, "a.txt", "/data/tmp/out.txt"), CLIENT_ERR_TRANSPORT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nНЕ УДАЛОСЬ РАЗОБРАТЬ ОТВЕТ:\n227 Entering passive mode.");
    EXPECT_FALSE(FileExists(Host("/data/tmp/out.txt")));
    EXPECT_EQ(c->PutFile(nullptr, "b.txt", kLocal), CLIENT_ERR_TRANSPORT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\nPASV, НЕ УДАЛОСЬ РАЗОБРАТЬ ОТВЕТ:\n227 Entering passive mode.");
    EXPECT_EQ(c->PutBuffer(nullptr, "b.txt", "x", 1), CLIENT_ERR_TRANSPORT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\nНЕ УДАЛОСЬ РАЗОБРАТЬ ОТВЕТ:\n227 Entering passive mode.");
    EXPECT_EQ(c->GetSize(nullptr, "a.txt"), 3) << err; // still in step with the server
}

TEST_F(Ftp, SilentDataConnectionTimesOut) {
    std::string home = FakeHome();
    CopyPeerFile("certs/ca.pem", std::string(kDataDir) + "ca.pem");
    ASSERT_TRUE(tsupport::WriteFile(home + "/stall.bin", RandomBytes(10000, 9)));
    for (bool tls : {false, true}) {
        auto c = Open(tls ? Fake(Peers().fakeTlsPort, "", "ftps") : Fake(Peers().fakePort), FakeUser("plain"),
                      "fakepass", "ca.pem", 1500);
        ASSERT_TRUE(c);
        // The peer sends the file and then neither more data nor the end.
        EXPECT_EQ(c->GetFile(nullptr, "stall.bin", kLocal), CLIENT_ERR_RECEIVE) << tls;
        EXPECT_EQ(std::string(err).rfind("ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\n", 0), 0u) << err;
        if (!tls) {
            EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА");
        }
        EXPECT_FALSE(FileExists(Host(kLocal))) << tls;
        // The transfer's last reply was read: the next command gets its own.
        EXPECT_EQ(c->GetSize(nullptr, "stall.bin"), 10000) << tls << err;
    }
}

// A peer that sends a byte every 0.1 s is never idle for a time-out: a transfer
// has to move a stride's worth within each time-out, and a foreground one ends on
// the user's Cancel.
TEST_F(Ftp, TrickledDownloadsEndAtTheirTimeOutOrOnCancel) {
    using Clock = std::chrono::steady_clock;
    std::string home = FakeHome();
    ASSERT_TRUE(tsupport::WriteFile(home + "/trickle.bin", RandomBytes(100000, 5)));
    char buffer[100000];
    for (bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "file" : "buffer");
        auto c = Open(Fake(Peers().fakePort), FakeUser("plain"), "fakepass", nullptr, 1500);
        ASSERT_TRUE(c);
        Clock::time_point start = Clock::now();
        int rc = toFile ? c->GetFile(nullptr, "trickle.bin", kLocal)
                        : c->GetBuffer(nullptr, "trickle.bin", buffer, sizeof buffer);
        long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(rc, CLIENT_ERR_RECEIVE);
        EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА");
        // 100 KB at 10 bytes a second would take hours.
        EXPECT_LT(spent, 1500 + 2 * 1500 + 15000);
        EXPECT_FALSE(FileExists(Host(kLocal)));
    }

    // Cancel, as the program meets it: a download given the screen watches the
    // key by itself (the toolkit's key hook is the client's while it runs), and
    // the UI thread's hook sees Cancel pressed.
    auto c = Open(Fake(Peers().fakePort), FakeUser("plain"), "fakepass", nullptr, 60000);
    ASSERT_TRUE(c);
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(ui, nullptr);
    std::thread user([&] {
        FirstBytesArrive(Host(kLocal));
        NetGuard_KeyHook(1, 27, 0);
    });
    int rc = c->GetFile(ui, "trickle.bin", kLocal);
    user.join();
    EXPECT_EQ(rc, CLIENT_ERR_ABORTED);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nОБМЕН ПРЕРВАН");
    EXPECT_FALSE(FileExists(Host(kLocal)));
    // The watch ended with the download: a Cancel now is nobody's.
    EXPECT_EQ(NetGuard_CancelWatched(), 0);
    c.reset();
    gxUI::Done();
}

TEST_F(Ftp, AbortDuringDownloadRemovesThePartialFile) {
    std::string home = FakeHome();
    ASSERT_TRUE(tsupport::WriteFile(home + "/stall.bin", RandomBytes(10000, 9)));
    sem_t sem;
    sem_init(&sem, 0, 0);
    auto c = Open(Fake(Peers().fakePort), FakeUser("plain"), "fakepass", nullptr, 30000, &sem);
    ASSERT_TRUE(c);
    std::thread stopper([&] {
        FirstBytesArrive(Host(kLocal));
        sem_post(&sem);
    });
    int rc = c->GetFile(nullptr, "stall.bin", kLocal);
    stopper.join();
    EXPECT_EQ(rc, CLIENT_ERR_ABORTED);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nОБМЕН ПРЕРВАН");
    EXPECT_FALSE(FileExists(Host(kLocal)));
    // The post was taken by the check that saw it; the session goes on.
    EXPECT_EQ(c->GetSize(nullptr, "stall.bin"), 10000) << err;
    c.reset();

    // Posted before anything was sent: the first look reports it, once.
    sem_post(&sem);
    EXPECT_EQ(Client_Create(nullptr, Fake(Peers().fakePort).c_str(), FakeUser("plain").c_str(), "fakepass", nullptr,
                            nullptr, nullptr, nullptr, &sem, 10000, err, sizeof err),
              nullptr);
    EXPECT_STREQ(err, "ОБМЕН ПРЕРВАН");
    int value = -1;
    sem_getvalue(&sem, &value);
    EXPECT_EQ(value, 0);
    sem_destroy(&sem);
}

// A command never reads the reply of an earlier one.
TEST_F(Ftp, FailedUploadsLeaveTheRepliesInStep) {
    std::string home = FakeHome();
    auto c = Open(Fake(Peers().fakePort), FakeUser("plain"), "fakepass");
    ASSERT_TRUE(c);
    // The local file is checked before STOR, so no transfer is left open.
    EXPECT_EQ(c->PutFile(nullptr, "none.bin", "/data/tmp/none.bin"), CLIENT_ERR_FILE_EMPTY);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\nНЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n/data/tmp/none.bin");
    WriteLocal("");
    EXPECT_EQ(c->PutFile(nullptr, "none.bin", kLocal), CLIENT_ERR_FILE_EMPTY);
    EXPECT_EQ(FakeLog().find("STOR"), std::string::npos);

    // The peer resets the data connection and answers 426.
    std::string big = RandomBytes(4 << 20, 2);
    EXPECT_LT(c->PutBuffer(nullptr, "reject.bin", big.data(), (int)big.size()), 0);
    EXPECT_EQ(std::string(err).rfind("ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\n", 0), 0u) << err;

    ASSERT_EQ(c->PutBuffer(nullptr, "a.txt", "abc", 3), 0) << err;
    ASSERT_EQ(c->Rename(nullptr, "a.txt", "b.txt"), 0) << err;
    EXPECT_EQ(FileBytes(home + "/b.txt"), "abc");
    EXPECT_EQ(c->GetSize(nullptr, "b.txt"), 3) << err;
}

TEST_F(Ftp, DataConnectionThatCannotBeMade) {
    std::string home = FakeHome();
    ASSERT_TRUE(tsupport::WriteFile(home + "/x.bin", "remote"));
    {
        auto c = Open(Fake(Peers().fakePort), FakeUser("deadpasv"), "fakepass");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->PutBuffer(nullptr, "y.bin", "data", 4), CLIENT_ERR_TRANSPORT);
        // The refused connection shows as a hang-up while it is awaited.
        EXPECT_STREQ(err, "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\nСОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
        // The peer still waits for that data connection and owes STOR's replies:
        // the session was ended rather than let them answer later commands.
        EXPECT_EQ(c->GetSize(nullptr, "x.bin"), CLIENT_ERR_NO_SESSION);
        EXPECT_STREQ(err, "ОШИБКА ПРИ ПОЛУЧЕНИИ РАЗМЕРА ФАЙЛА\nСЕССИЯ FTP НЕ ОТКРЫТА");
    }
    std::string log = FakeLog();
    EXPECT_EQ(log.substr(log.size() - 11), "STOR y.bin\n") << log; // and no QUIT on a closed connection

    auto c = Open(Fake(Peers().fakePort), FakeUser("deadpasv"), "fakepass");
    ASSERT_TRUE(c);
    WriteLocal("keep me");
    EXPECT_EQ(c->GetFile(nullptr, "x.bin", kLocal), CLIENT_ERR_TRANSPORT);
    EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nСОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ");
    EXPECT_EQ(FileBytes(Host(kLocal)), "keep me");
}

TEST_F(Ftp, NamesThatWouldBreakTheCommandLineAreRefused) {
    FakeHome();
    auto c = Open(Fake(Peers().fakePort), FakeUser("plain"), "fakepass");
    ASSERT_TRUE(c);
    WriteLocal("data");
    const std::string longName(300, 'n');
    for (const char* bad : {"a\r\nDELE b", "a\nDELE b", "a\x01", longName.c_str()}) {
        char buffer[4];
        EXPECT_EQ(c->GetFile(nullptr, bad, kLocal), CLIENT_ERR_ARGUMENT);
        EXPECT_STREQ(err, "ОШИБКА ПРИ ЗАГРУЗКЕ ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
        EXPECT_EQ(c->GetBuffer(nullptr, bad, buffer, sizeof buffer), CLIENT_ERR_ARGUMENT);
        EXPECT_EQ(c->PutFile(nullptr, bad, kLocal), CLIENT_ERR_ARGUMENT);
        EXPECT_STREQ(err, "ОШИБКА ПРИ ВЫГРУЗКЕ ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА");
        EXPECT_EQ(c->PutBuffer(nullptr, bad, "x", 1), CLIENT_ERR_ARGUMENT);
        EXPECT_EQ(c->Delete(nullptr, bad), CLIENT_ERR_ARGUMENT);
        EXPECT_STREQ(err, "ОШИБКА ПРИ УДАЛЕНИИ ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ УДАЛЕНИЯ ФАЙЛА");
        EXPECT_EQ(c->GetSize(nullptr, bad), CLIENT_ERR_ARGUMENT);
        EXPECT_EQ(c->Rename(nullptr, "a", bad), CLIENT_ERR_ARGUMENT);
        EXPECT_STREQ(err, "ОШИБКА ПРИ ПЕРЕМЕЩЕНИИ ФАЙЛА\nНЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПЕРЕМЕЩЕНИЯ ФАЙЛА");
        EXPECT_EQ(c->Rename(nullptr, bad, "a"), CLIENT_ERR_ARGUMENT);
    }
    EXPECT_EQ(FakeLog().find("DELE"), std::string::npos);
    EXPECT_EQ(c->PutBuffer(nullptr, "fine.txt", "ok", 2), 0) << err;
}

TEST_F(Ftp, ServerCertificateMustChainToTheCaAndNameTheHost) {
    FakeHome();
    for (const char* name : {"ca.pem", "other-ca.pem", "ca.p7b", "empty.p7b", "garbage.pem", "server.pem",
                             "server.key"})
        CopyPeerFile(std::string("certs/") + name, std::string(kDataDir) + name);
    const std::string user = FakeUser("plain");
    const std::string good = Fake(Peers().fakeTlsPort, "", "ftps");
    const std::string byAddress = "ftps://127.0.0.1:" + std::to_string(Peers().fakeTlsPort);

    EXPECT_EQ(OpenCode(good, user, "fakepass", "ca.pem"), 0) << err;
    EXPECT_EQ(OpenCode(good, user, "fakepass", "ca.p7b"), 0) << err; // the bundle, converted
    EXPECT_TRUE(FileExists(Host(std::string(kDataDir) + "ca.pem")));

    struct {
        std::string url;
        const char* ca;
        const char* cert;
        const char* key;
        int code;
        const char* text;
    } cases[] = {
        {good, "other-ca.pem", nullptr, nullptr, CLIENT_ERR_OPEN, "СБОЙ SSL_connect"},
        {byAddress, "ca.pem", nullptr, nullptr, CLIENT_ERR_OPEN, "СБОЙ SSL_connect"}, // names "localhost" only
        {good, nullptr, nullptr, nullptr, CLIENT_ERR_OPEN, "СБОЙ SSL_connect"},     // no trusted certificates
        {good, "empty.p7b", nullptr, nullptr, CLIENT_ERR_CA, ""},
        {good, "garbage.pem", nullptr, nullptr, CLIENT_ERR_CA, "СБОЙ SSL_CTX_load_verify_locations"},
        {good, "ca.pem", "garbage.pem", nullptr, CLIENT_ERR_CLIENT_CERT, "СБОЙ SSL_CTX_use_certificate_file"},
        {good, "ca.pem", "server.pem", "garbage.pem", CLIENT_ERR_CLIENT_KEY, "СБОЙ SSL_CTX_use_RSAPrivateKey_file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCode(c.url, user, "fakepass", c.ca, c.cert, c.key), c.code) << c.url << " " << c.ca;
        EXPECT_EQ(std::string(err).rfind(c.text, 0), 0u) << err;
    }
    // OpenSSL's own reason follows the text.
    OpenCode(good, user, "fakepass", "other-ca.pem");
    EXPECT_NE(std::string(err).find("certificate verify failed"), std::string::npos) << err;

    // Without a CA file the terminal's trusted certificates are used.
    CopyPeerFile("certs/ca.pem", CLIENT_DEFAULT_CA_BUNDLE);
    EXPECT_EQ(OpenCode(good, user, "fakepass"), 0) << err;
}

} // namespace
