// The SFTP client against OpenSSH's sshd (internal-sftp) on loopback.
#include "client_ssh.h"
#include "ftp_peers.h"
#include "gxui.h"
#include "net_guard.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char kLocal[] = "/data/tmp/local.bin";

class Sftp : public FtpTest {
protected:
    void SetUp() override {
        FtpTest::SetUp();
        if (!Peers().full) GTEST_SKIP() << "sshd needs root to run with its own user";
        folder = ServerFolder("sftp");
    }
    std::string Url() const { return "sftp://127.0.0.1:" + std::to_string(Peers().sshPort) + folder; }
    // Opens through the factory, the data directory as certificate directory.
    std::unique_ptr<ClientSsh> Open(const std::string& password, const char* cert = nullptr,
                                    const char* key = nullptr) {
        ClientProto* c = Client_Create(nullptr, Url().c_str(), Peers().user.c_str(), password.c_str(), kDataDir,
                                       nullptr, cert, key, nullptr, 10000, err, sizeof err);
        EXPECT_NE(c, nullptr) << err;
        if (c) {
            EXPECT_EQ(c->GetKind(), CLIENT_KIND_SSH);
        }
        return std::unique_ptr<ClientSsh>(dynamic_cast<ClientSsh*>(c));
    }
    int OpenCode(const std::string& password, const char* cert = nullptr, const char* key = nullptr) {
        ClientSsh c(nullptr, err, sizeof err);
        return c.Open(nullptr, Url().c_str(), Peers().user.c_str(), password.c_str(), kDataDir, nullptr, cert, key,
                      10000);
    }
    // The base64 key of an OpenSSH public key file of the peers.
    static std::string PeerKey(const std::string& name) {
        std::istringstream in(FileBytes(Peers().dir + "/ssh/" + name));
        std::string type, key;
        in >> type >> key;
        return key;
    }
    std::string KnownHostsName() const { return "[127.0.0.1]:" + std::to_string(Peers().sshPort); }
    std::string KnownHosts() const { return FileBytes(Host(CLIENT_KNOWN_HOSTS)); }

    std::string folder;
    char err[512] = "";
};

// A peer whose answers trickle, on loopback. In front of sshd it passes every
// byte on at once until `slow` is set, and from then on the server's bytes reach
// the client `pace` at a time every 50 ms; alone it is a server that sends its SSH banner and
// then a key exchange packet whose bytes come one every 50 ms without end.
class TricklePeer {
public:
    explicit TricklePeer(int upstreamPort) : upstream(upstreamPort) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, (struct sockaddr*)&a, sizeof a) == 0 && listen(listener, 4) == 0 &&
            getsockname(listener, (struct sockaddr*)&a, &len) == 0)
            port = ntohs(a.sin_port);
        thread = std::thread([this] { Run(); });
    }
    ~TricklePeer() {
        stop = true;
        thread.join();
        close(listener);
    }
    int port = 0;
    std::atomic<bool> slow{false};
    std::atomic<size_t> pace{1};
    // The host layer's clock moved on by this much with each slow hand-over.
    std::atomic<uint32_t> clockPerStep{0};
    std::atomic<long> trickled{0}; // slow hand-overs
    std::atomic<bool> clientGone{false};

private:
    static void SendAll(int fd, const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += (size_t)n;
        }
    }
    void Run() {
        int client = -1;
        while (!stop && client < 0) {
            struct pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) client = accept(listener, nullptr, nullptr);
        }
        if (client < 0) return;
        int server = -1;
        std::string owed; // the server's bytes not yet handed over
        if (upstream) {
            server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in a;
            memset(&a, 0, sizeof a);
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)upstream);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(server, (struct sockaddr*)&a, sizeof a) != 0) stop = true;
        } else {
            SendAll(client, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
            // A packet of 28 KiB: the client waits for all of it.
            owed = std::string("\x00\x00\x70\x00\x08\x14", 6) + std::string(28 * 1024, 'k');
            slow = true;
        }
        auto lastByte = std::chrono::steady_clock::now();
        while (!stop) {
            struct pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            poll(p, server >= 0 ? 2 : 1, 10);
            char buffer[65536];
            if (p[0].revents) {
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                if (server >= 0) SendAll(server, std::string(buffer, (size_t)n));
            }
            if (server >= 0 && p[1].revents) {
                ssize_t n = recv(server, buffer, sizeof buffer, 0);
                if (n <= 0 && owed.empty()) break;
                if (n > 0) owed.append(buffer, (size_t)n);
            }
            if (owed.empty()) continue;
            if (!slow) {
                SendAll(client, owed);
                owed.clear();
            } else if (std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(50)) {
                size_t n = owed.size() < pace ? owed.size() : pace.load();
                if (send(client, owed.data(), n, MSG_NOSIGNAL) != (ssize_t)n) break;
                owed.erase(0, n);
                if (clockPerStep) osal::AdvanceClock(clockPerStep);
                ++trickled;
                lastByte = std::chrono::steady_clock::now();
            }
        }
        clientGone = !stop;
        if (server >= 0) close(server);
        close(client);
    }

    int upstream;
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};


// Runs an operation on a thread of its own; once the peer trickles, `then`
// runs (it moves the clock on, presses Cancel or posts the abort) and the
// operation must end within 20 s of real time. One that does not end cannot be
// taken back: the program ends with the failure.
int RunOp(const std::function<int()>& operation, TricklePeer& peer, const std::function<void()>& then,
          const std::function<bool()>& ready = nullptr) {
    std::packaged_task<int()> task(operation);
    std::future<int> done = task.get_future();
    std::thread runner(std::move(task));
    long before = peer.trickled;
    EXPECT_TRUE(tsupport::WaitUntil([&] { return peer.trickled > before + 2 && (!ready || ready()); }, 20000))
        << "the peer never trickled";
    then();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the operation went on 20 s past its end";
        fflush(stdout);
        _exit(1);
    }
    runner.join();
    return done.get();
}

// Open without a server: the port Open connects to.
class ConnectProbe : public ClientSsh {
public:
    ConnectProbe(char* buffer, int size) : ClientSsh(nullptr, buffer, size) {}
    int ConnectSocket(struct sockaddr_in&, const char*, int p) override {
        port = p;
        return Fail(-1, "no server here");
    }
    int port = 0;
};

TEST(SftpOpen, PortAndArguments) {
    std::string root = osal::MakeTerminalRoot("sftp");
    char err[512];
    {
        ConnectProbe probe(err, sizeof err);
        EXPECT_EQ(probe.Open(nullptr, "sftp://localhost/upload", "u", "p", nullptr, nullptr, nullptr, nullptr, 1000),
                  CLIENT_ERR_OPEN);
        EXPECT_EQ(probe.port, 22);
        EXPECT_STREQ(err, "no server here");
    }
    {
        ConnectProbe probe(err, sizeof err);
        EXPECT_EQ(probe.Open(nullptr, nullptr, "u", "p", nullptr, nullptr, nullptr, nullptr, 1000), CLIENT_ERR_ARGUMENT);
        EXPECT_STREQ(err, "НЕ ЗАДАН URL ДЛЯ SFTP СОЕДИНЕНИЯ");
        EXPECT_EQ(probe.Open(nullptr, "sftp://u:secret@/x", "u", "p", nullptr, nullptr, nullptr, nullptr, 1000),
                  CLIENT_ERR_URL);
        EXPECT_STREQ(err, "НЕ УДАЛОСЬ РАЗОБРАТЬ URL:\nsftp:///x");
        EXPECT_EQ(probe.port, 0);
    }
    ClientSsh c(nullptr, err, sizeof err);
    char buffer[4];
    EXPECT_EQ(c.GetFile(nullptr, "a", kLocal), CLIENT_ERR_NO_SESSION);
    EXPECT_STREQ(err, "СЕССИЯ SFTP НЕ ОТКРЫТА");
    EXPECT_EQ(c.GetBuffer(nullptr, nullptr, buffer, 4), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ЗАГРУЗКИ ФАЙЛА");
    EXPECT_EQ(c.PutBuffer(nullptr, "a", nullptr, 4), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ВЫГРУЗКИ ФАЙЛА");
    EXPECT_EQ(c.Delete(nullptr, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ УДАЛЕНИЯ ФАЙЛА");
    EXPECT_EQ(c.GetSize(nullptr, nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПРОВЕРКИ ФАЙЛА");
    EXPECT_EQ(c.Rename(nullptr, "a", nullptr), CLIENT_ERR_ARGUMENT);
    EXPECT_STREQ(err, "НЕ ЗАДАНЫ ПАРАМЕТРЫ ДЛЯ ПЕРЕИМЕНОВАНИЯ ФАЙЛА");
    EXPECT_EQ(c.Rename(nullptr, "a", "b"), CLIENT_ERR_NO_SESSION);
    osal::RemoveTerminalRoot(root);
}

TEST_F(Sftp, PasswordLoginCarriesFilesBothWays) {
    ASSERT_FALSE(FileExists(Host(CLIENT_KNOWN_HOSTS)));
    auto c = Open(Peers().password);
    ASSERT_TRUE(c);
    // First contact: the host key is recorded, readable by the application only.
    EXPECT_EQ(KnownHosts(), KnownHostsName() + " ssh-ed25519 " + PeerKey("host_ed25519.pub") + "\n");
    struct stat st;
    ASSERT_EQ(stat(Host(CLIENT_KNOWN_HOSTS).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string data = RandomBytes(1 << 20, 11);
    ASSERT_TRUE(tsupport::WriteFile(Host(kLocal), data));
    ASSERT_EQ(c->PutFile(nullptr, "up.bin", kLocal), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/up.bin"), data);
    EXPECT_EQ(c->GetSize(nullptr, "up.bin"), 1 << 20) << err;
    ASSERT_EQ(c->GetFile(nullptr, "up.bin", "/data/tmp/down.bin"), 1 << 20) << err;
    EXPECT_EQ(FileBytes(Host("/data/tmp/down.bin")), data);
    ASSERT_EQ(stat(Host("/data/tmp/down.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A secret is owner-only, also over a file that was there.
    c->SetDownloadMode(0600);
    ASSERT_EQ(c->GetFile(nullptr, "up.bin", "/data/tmp/down.bin"), 1 << 20) << err;
    ASSERT_EQ(stat(Host("/data/tmp/down.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string buffer(1 << 20, '\0');
    EXPECT_EQ(c->GetBuffer(nullptr, "up.bin", &buffer[0], (int)buffer.size()), 1 << 20) << err;
    EXPECT_EQ(buffer, data);
    char small[1000];
    EXPECT_EQ(c->GetBuffer(nullptr, "up.bin", small, sizeof small), 1000) << err;
    EXPECT_EQ(std::string(small, sizeof small), data.substr(0, sizeof small));

    ASSERT_EQ(c->PutBuffer(nullptr, "b.txt", "buffer", 6), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/b.txt"), "buffer");
    ASSERT_EQ(c->Rename(nullptr, "b.txt", "c.txt"), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/c.txt"), "buffer");
    EXPECT_FALSE(FileExists(folder + "/b.txt"));
    // The client asks for the target to be replaced, but OpenSSH's server speaks
    // SFTP version 3, where libssh2 cannot pass that wish on: it refuses.
    EXPECT_EQ(c->Rename(nullptr, "c.txt", "up.bin"), CLIENT_ERR_TRANSPORT);
    EXPECT_EQ(std::string(err).rfind("СБОЙ ПЕРЕИМЕНОВАНИЯ ФАЙЛА (err=-31)\n", 0), 0u) << err;
    EXPECT_EQ(FileBytes(folder + "/up.bin"), data);

    ASSERT_EQ(c->Delete(nullptr, "c.txt"), 0) << err;
    EXPECT_FALSE(FileExists(folder + "/c.txt"));
    // A missing file: the server's status (2, no such file) and the name.
    EXPECT_EQ(c->Delete(nullptr, "c.txt"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС УДАЛЕНИЯ ФАЙЛА 2\nc.txt");
    EXPECT_EQ(c->GetSize(nullptr, "c.txt"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ПРОВЕРКИ ФАЙЛА 2\nc.txt");
    EXPECT_EQ(c->GetFile(nullptr, "c.txt", "/data/tmp/c.txt"), CLIENT_ERR_REFUSED);
    EXPECT_STREQ(err, "НЕВЕРНЫЙ СТАТУС ОТКРЫТИЯ ФАЙЛА 2\nc.txt");
    EXPECT_FALSE(FileExists(Host("/data/tmp/c.txt")));
    EXPECT_EQ(c->PutFile(nullptr, "d.txt", "/data/tmp/none.bin"), CLIENT_ERR_FILE_EMPTY);
    EXPECT_STREQ(err, "НЕ НАЙДЕН ФАЙЛ ИЛИ ФАЙЛ ПУСТОЙ\n/data/tmp/none.bin");
    c.reset();

    // The recorded key is found again.
    EXPECT_TRUE(Open(Peers().password));
    EXPECT_EQ(KnownHosts(), KnownHostsName() + " ssh-ed25519 " + PeerKey("host_ed25519.pub") + "\n");
}

TEST_F(Sftp, KeyPairLogins) {
    for (const char* name : {"client_ed25519", "client_locked_ed25519", "stranger_ed25519"}) {
        CopyPeerFile(std::string("ssh/") + name, std::string(kDataDir) + name);
        CopyPeerFile(std::string("ssh/") + name + ".pub", std::string(kDataDir) + name + ".pub");
    }
    struct {
        const char* cert; // the public key file
        const char* key;
        std::string password;
        int code;
    } cases[] = {
        {"client_ed25519.pub", "client_ed25519", "", 0},
        // The password is the key's passphrase.
        {"client_locked_ed25519.pub", "client_locked_ed25519", Peers().keyPassword, 0},
        {"client_locked_ed25519.pub", "client_locked_ed25519", "wrong", CLIENT_ERR_OPEN},
        {"stranger_ed25519.pub", "stranger_ed25519", "", CLIENT_ERR_OPEN},
        // With only one of the two files the login is by password.
        {"stranger_ed25519.pub", nullptr, Peers().password, 0},
        {nullptr, "stranger_ed25519", Peers().password, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCode(c.password, c.cert, c.key), c.code) << c.cert << " " << c.key << ": " << err;
        if (c.code != 0) {
            EXPECT_EQ(std::string(err).rfind("АУТЕНТИФИКАЦИЯ НА СЕРВЕРЕ НЕ УДАЛАСЬ (err=", 0), 0u) << err;
        }
    }
    auto client = Open("", "client_ed25519.pub", "client_ed25519");
    ASSERT_TRUE(client);
    EXPECT_EQ(client->PutBuffer(nullptr, "k.txt", "key", 3), 0) << err;
    EXPECT_EQ(FileBytes(folder + "/k.txt"), "key");
}

TEST_F(Sftp, WrongPasswordIsRefused) {
    EXPECT_EQ(OpenCode("wrong"), CLIENT_ERR_OPEN);
    EXPECT_EQ(std::string(err).rfind("АУТЕНТИФИКАЦИЯ НА СЕРВЕРЕ НЕ УДАЛАСЬ (err=-18)\n", 0), 0u) << err;
}

TEST_F(Sftp, ChangedHostKeyIsRefused) {
    const std::string recorded = KnownHostsName() + " ssh-ed25519 " + PeerKey("other_host_ed25519.pub") + "\n";
    ASSERT_TRUE(tsupport::WriteFile(Host(CLIENT_KNOWN_HOSTS), recorded));
    EXPECT_EQ(Client_Create(nullptr, Url().c_str(), Peers().user.c_str(), Peers().password.c_str(), nullptr, nullptr,
                            nullptr, nullptr, nullptr, 10000, err, sizeof err),
              nullptr);
    EXPECT_EQ(std::string(err).rfind("НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ SSH (err=-46)\n", 0), 0u) << err;
    EXPECT_EQ(KnownHosts(), recorded); // and the record stays as it was

    // A list that cannot be read trusts nothing.
    ASSERT_TRUE(tsupport::WriteFile(Host(CLIENT_KNOWN_HOSTS), "a-host-without-a-key\n"));
    EXPECT_EQ(OpenCode(Peers().password), CLIENT_ERR_OPEN);
    EXPECT_EQ(std::string(err).rfind("НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ SSH (err=-46)\n", 0), 0u) << err;

    // Records of other hosts (of key types unknown here too) do not stand in the
    // way, and are kept when the new host is added.
    const std::string others = "# hosts met before\n[127.0.0.2]:22 ssh-ed25519 " + PeerKey("other_host_ed25519.pub") +
                               "\nsomehost ssh-future AAAAB3NzaC1yc2EAAAADAQABAAABAQ\n";
    ASSERT_TRUE(tsupport::WriteFile(Host(CLIENT_KNOWN_HOSTS), others));
    EXPECT_EQ(OpenCode(Peers().password), 0) << err;
    EXPECT_EQ(KnownHosts(), others + KnownHostsName() + " ssh-ed25519 " + PeerKey("host_ed25519.pub") + "\n");
}

// A server that trickles its key exchange holds Open only until the step's
// deadline (twice the time-out, on the host layer's clock, which the case moves
// on), the user's Cancel (Open given the screen watches the key by itself, as
// the program meets it) or the abort semaphore; each ends it at once.
TEST_F(FtpTest, TrickledKeyExchangeEndsAtItsDeadlineOnCancelOrAbort) {
    char err[512] = "";
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(ui, nullptr);
    sem_t sem;
    sem_init(&sem, 0, 0);
    const struct {
        const char* what;
        sem_t* sem;
        bool screen;
        std::function<void()> then;
        int rc;
        const char* text;
    } cases[] = {
        {"deadline", nullptr, false, [] { osal::AdvanceClock(2 * 5000 + 1); }, CLIENT_ERR_OPEN,
         "НЕ УДАЛОСЬ ИНИЦИАЛИЗИРОВАТЬ SSH (err=-1)\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА"},
        {"cancel", nullptr, true, [] { NetGuard_KeyHook(1, 27, 0); }, CLIENT_ERR_ABORTED, "ОБМЕН ПРЕРВАН"},
        {"abort", &sem, false, [&] { sem_post(&sem); }, CLIENT_ERR_ABORTED, "ОБМЕН ПРЕРВАН"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
        TricklePeer peer(0);
        ASSERT_NE(peer.port, 0);
        const std::string url = "sftp://127.0.0.1:" + std::to_string(peer.port) + "/upload";
        int rc = RunOp(
            [&] {
                ClientSsh c(k.sem, err, sizeof err);
                return c.Open(k.screen ? ui : nullptr, url.c_str(), "user", "secret", nullptr, nullptr, nullptr,
                              nullptr, 5000);
            },
            peer, k.then);
        EXPECT_EQ(rc, k.rc);
        EXPECT_STREQ(err, k.text);
        // The connection went with the client.
        EXPECT_TRUE(tsupport::WaitUntil([&] { return peer.clientGone.load(); }, 10000));
        osal::SetClockMode(osal::ClockMode::Real);
    }
    sem_destroy(&sem);
    gxUI::Done();
}

// Past the login, a server whose answers trickle: a command ends at its deadline,
// a download that moves less than a stride within the time-out at its own (the
// partial file goes) while one that moves a stride within each time-out goes on
// for as long as it takes, one when the abort semaphore is posted, an upload as
// the background upload is stopped; a failed step ends the session (what
// libssh2 was in the middle of cannot be taken up again), and the client goes
// at once.
TEST_F(Sftp, TrickledAnswersEndAtTheirDeadlineOrWhenAsked) {
    ASSERT_TRUE(tsupport::WriteFile(folder + "/big.bin", RandomBytes(1 << 20, 3)));
    ASSERT_TRUE(tsupport::WriteFile(folder + "/small.bin", RandomBytes(128 << 10, 4)));
    sem_t sem;
    sem_init(&sem, 0, 0);
    const struct {
        const char* what;
        size_t pace;        // bytes every 50 ms
        uint32_t clockStep; // the clock's ms with each of them
        std::function<int(ClientSsh&)> op;
        std::function<void()> then;
        int rc;
        const char* text;
        bool receiving; // `then` once the download's file has bytes
    } cases[] = {
        {"size, deadline", 1, 0, [](ClientSsh& c) { return c.GetSize(nullptr, "big.bin"); },
         [] { osal::AdvanceClock(2 * 5000 + 1); }, CLIENT_ERR_TRANSPORT,
         "СБОЙ ПРОВЕРКИ ФАЙЛА (err=-1)\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА", false},
        {"download, stride", 2048, 0, [](ClientSsh& c) { return c.GetFile(nullptr, "big.bin", kLocal); },
         [] { osal::AdvanceClock(2 * 5000 + 1); }, CLIENT_ERR_RECEIVE,
         "СБОЙ ЧТЕНИЯ ИЗ ФАЙЛА (err=-1)\nПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ДАННЫХ СЕРВЕРА", true},
        // 16 KiB within 4 s of the clock, 128 KiB over half a minute of it.
        {"download, strides in time", 2048, 400, [](ClientSsh& c) { return c.GetFile(nullptr, "small.bin", kLocal); },
         [] {}, 128 << 10, "", false},
        {"download, abort", 1, 0, [](ClientSsh& c) { return c.GetFile(nullptr, "big.bin", kLocal); },
         [&] { sem_post(&sem); }, CLIENT_ERR_ABORTED, "ОБМЕН ПРЕРВАН", false},
        {"upload, abort", 1, 0, [](ClientSsh& c) { return c.PutBuffer(nullptr, "up.bin", "0123456789", 10); },
         [&] { sem_post(&sem); }, CLIENT_ERR_ABORTED, "ОБМЕН ПРЕРВАН", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TricklePeer peer(Peers().sshPort);
        ASSERT_NE(peer.port, 0);
        const std::string url = "sftp://127.0.0.1:" + std::to_string(peer.port) + folder;
        auto c = std::make_unique<ClientSsh>(&sem, err, sizeof err);
        ASSERT_EQ(c->Open(nullptr, url.c_str(), Peers().user.c_str(), Peers().password.c_str(), nullptr, nullptr,
                          nullptr, nullptr, 5000),
                  0)
            << err;
        osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
        peer.pace = k.pace;
        peer.clockPerStep = k.clockStep;
        peer.slow = true;
        auto receiving = [&] {
            struct stat st;
            return !k.receiving || (stat(Host(kLocal).c_str(), &st) == 0 && st.st_size > 0);
        };
        int rc = RunOp([&] { return k.op(*c); }, peer, k.then, receiving);
        EXPECT_EQ(rc, k.rc);
        EXPECT_STREQ(err, k.text);
        if (k.rc < 0) {
            EXPECT_FALSE(FileExists(Host(kLocal)));
            EXPECT_EQ(c->GetSize(nullptr, "big.bin"), CLIENT_ERR_NO_SESSION);
        } else {
            EXPECT_EQ(FileBytes(Host(kLocal)), FileBytes(folder + "/small.bin"));
            EXPECT_EQ(c->GetSize(nullptr, "big.bin"), 1 << 20) << err;
        }
        OsUnlink(kLocal);
        c.reset();
        EXPECT_TRUE(tsupport::WaitUntil([&] { return peer.clientGone.load(); }, 10000));
        osal::SetClockMode(osal::ClockMode::Real);
    }
    sem_destroy(&sem);
}

} // namespace
