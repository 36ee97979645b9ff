// The SFTP client against OpenSSH's sshd (internal-sftp) on loopback.
#include "client_ssh.h"
#include "ftp_peers.h"
#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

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

} // namespace
