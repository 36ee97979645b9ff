// The host table in both priorities, lookups from two threads at once, and the
// raw TCP helpers against socat peers on loopback.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app_fixture.h"
#include "hosts.h"
#include "peers.h"
#include "sockets.h"

namespace {

// The resolver refuses a name with an empty label without asking any server, so
// "DNS fails" never sends a query off the machine.
const char kNoDnsName[] = "kassa..test";

std::string AddressOf(const char* name) {
    struct hostent* h = Conn_GetHostByName(name);
    if (!h) return "null";
    if (h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list[0]) return "bad entry";
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text);
    return text;
}

// Failures recorded so far in the running test (a child inherits its parent's).
int FailedParts() {
    const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
    return n;
}

// The table is built once per process, as on the terminal: each table runs in a
// child process of its own. The child's failures are printed there and fail here.
void InChild(const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int before = FailedParts();
        body();
        fflush(nullptr);
        _exit(FailedParts() > before ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child process failed (see its output)";
}

} // namespace

class HostTable : public AppFixture {
protected:
    void LoadSettings(const std::string& hosts) {
        ASSERT_TRUE(write(SETTINGS_FILE, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<parvela>" + hosts + "</parvela>"));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
};

TEST_F(HostTable, PriorityDecidesBetweenTableAndDns) {
    const std::string items = "<item name=\"localhost\" ip=\"10.1.2.3\"/>"
                              "<item name=\"kassa..test\" ip=\"10.1\"/>"
                              "<item ip=\"10.9.9.9\"/>"                // no name: ignored
                              "<item name=\"noip.test\"/>"             // no address: ignored
                              "<item name=\"kassa..test\" ip=\"10.7.7.7\"/>"; // the first one counts
    struct Case {
        const char* attrs;
        const char* localhost; // DNS knows it as 127.0.0.1
    } cases[] = {{"", "127.0.0.1"}, {" priority=\"0\"", "127.0.0.1"}, {" priority=\"2\"", "127.0.0.1"},
                 {" priority=\"1\"", "10.1.2.3"}, {" priority=\"01\"", "10.1.2.3"}, {" priority=\"x1\"", "10.1.2.3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        InChild([&] {
            LoadSettings(std::string("<hosts") + c.attrs + ">" + items + "</hosts>");
            Conn_LoadHosts();
            EXPECT_EQ(c.localhost, AddressOf("localhost"));
            // DNS cannot answer: the table does, short forms padded with zeros.
            EXPECT_EQ("10.1.0.0", AddressOf(kNoDnsName));
            EXPECT_EQ("null", AddressOf("noip.test"));
            EXPECT_EQ("null", AddressOf(""));
            EXPECT_EQ("null", AddressOf(nullptr));
            // Dotted addresses pass through the resolver unchanged.
            EXPECT_EQ("192.0.2.44", AddressOf("192.0.2.44"));
        });
    }
}

TEST_F(HostTable, ShortAndOddAddressesAndASecondLoad) {
    InChild([&] {
        LoadSettings("<hosts priority=\"1\">"
                     "<item name=\"a.test\" ip=\"10.1\"/><item name=\"b.test\" ip=\"7\"/>"
                     "<item name=\"c.test\" ip=\"1.2.3\"/><item name=\"d.test\" ip=\"300.2.3.4\"/>"
                     "<item name=\"e.test\" ip=\"junk\"/></hosts>");
        Conn_LoadHosts();
        EXPECT_EQ("10.1.0.0", AddressOf("a.test"));
        EXPECT_EQ("7.0.0.0", AddressOf("b.test"));
        EXPECT_EQ("1.2.3.0", AddressOf("c.test"));
        EXPECT_EQ("44.2.3.4", AddressOf("d.test")); // the low eight bits of 300
        EXPECT_EQ("0.0.0.0", AddressOf("e.test"));
        // Names are compared exactly.
        EXPECT_EQ("null", AddressOf("kassa..TEST"));
        // Settings reloaded with another table: the first one stays.
        Settings_Free();
        LoadSettings("<hosts priority=\"1\"><item name=\"a.test\" ip=\"10.2.2.2\"/></hosts>");
        Conn_LoadHosts();
        EXPECT_EQ("10.1.0.0", AddressOf("a.test"));
        Settings_Free();
    });
    // Without a section nothing is built, and a later section still can be.
    InChild([&] {
        LoadSettings("");
        Conn_LoadHosts();
        EXPECT_EQ("127.0.0.1", AddressOf("localhost"));
        Settings_Free();
        LoadSettings("<hosts priority=\"1\"><item name=\"localhost\" ip=\"10.3.3.3\"/></hosts>");
        Conn_LoadHosts();
        EXPECT_EQ("10.3.3.3", AddressOf("localhost"));
        Settings_Free();
    });
}

TEST_F(HostTable, TwoThreadsResolvingAtOnceEachGetTheirOwnAnswer) {
    InChild([&] {
        LoadSettings("<hosts><item name=\"kassa..test\" ip=\"10.4.4.4\"/></hosts>");
        Conn_LoadHosts();
        std::atomic<int> wrong{0};
        auto resolve = [&](const char* name, const char* expected) {
            for (int i = 0; i < 3000; ++i) {
                struct hostent* h = Conn_GetHostByName(name);
                char text[INET_ADDRSTRLEN] = "null";
                if (h) inet_ntop(AF_INET, h->h_addr_list[0], text, sizeof text);
                if (strcmp(text, expected) != 0 || !h || strcmp(h->h_name, name) != 0) wrong++;
            }
        };
        std::thread a(resolve, "127.0.0.2", "127.0.0.2");
        std::thread b(resolve, "127.0.0.3", "127.0.0.3");
        std::thread c(resolve, kNoDnsName, "10.4.4.4");
        a.join();
        b.join();
        c.join();
        EXPECT_EQ(0, wrong.load());
        Settings_Free();
    });
}

class SocketHelpers : public AppFixture {
protected:
    // A connected non-blocking socket to a loopback port (the wait for the
    // connection in real time: poll waits in the kernel).
    int Connect(int port) {
        int fd = Conn_SockCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_GE(fd, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int r = connect(fd, (struct sockaddr*)&a, sizeof a);
        EXPECT_TRUE(r == 0 || errno == EINPROGRESS || errno == ECONNREFUSED) << strerror(errno);
        return fd;
    }
    std::string Log(const char* name) { return root + "/" + name + ".log"; }
};

TEST_F(SocketHelpers, CreatedNonBlockingWithoutNagle) {
    int fd = Conn_SockCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len));
    EXPECT_EQ(1, on);
    Conn_SockClose(&fd);
    EXPECT_EQ(-1, fd);
    Conn_SockClose(&fd); // closing twice is harmless
    EXPECT_EQ(-1, Conn_SockCreate(-5, SOCK_STREAM, IPPROTO_TCP));
}

TEST_F(SocketHelpers, PeerSendingTenBytesThenClosing) {
    const int port = FreePort(SOCK_STREAM);
    Peer peer({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
               "EXEC:/usr/bin/printf 0123456789"},
              Log("socat"));
    ASSERT_TRUE(WaitTcpListening(port));
    int fd = Connect(port);
    char error[128] = "";
    ASSERT_EQ(0, Conn_SockWait(&fd, 1, 5000, error, sizeof error)) << error;
    // Asked for 30 within a long budget: the close ends the wait with the 10 that came.
    char buf[31] = {};
    const uint32_t start = OsGetTickCount();
    EXPECT_EQ(10, Conn_SockRecv(fd, 60000, buf, 30));
    EXPECT_STREQ("0123456789", buf);
    EXPECT_LT(OsGetTickCount() - start, 60000u);
    Conn_SockClose(&fd);
    EXPECT_EQ(0, Conn_SockRecv(-1, 100, buf, 30));
}

TEST_F(SocketHelpers, ClosedPortIsABrokenConnection) {
    const int port = FreePort(SOCK_STREAM);
    int fd = Connect(port);
    char error[128] = "";
    EXPECT_EQ(CONN_SOCK_BROKEN, Conn_SockWait(&fd, 1, 5000, error, sizeof error));
    EXPECT_STREQ("СОЕДИНЕНИЕ РАЗОРВАНО СЕРВЕРОМ", error);
    EXPECT_EQ(-1, fd);
    // The text is cut to the caller's buffer.
    fd = Connect(port);
    char small[7];
    EXPECT_EQ(CONN_SOCK_BROKEN, Conn_SockWait(&fd, 0, 5000, small, sizeof small));
    EXPECT_EQ(6u, strlen(small));
    EXPECT_EQ(-1, fd);
    // A closed descriptor is reported by poll as invalid.
    int bad = 1000;
    EXPECT_EQ(CONN_SOCK_BROKEN, Conn_SockWait(&bad, 0, 0, nullptr, 0));
}

TEST_F(SocketHelpers, SilentPeer) {
    const int port = FreePort(SOCK_STREAM);
    Peer peer({"/usr/bin/socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
               "OPEN:/dev/null"},
              Log("socat"));
    ASSERT_TRUE(WaitTcpListening(port));
    int fd = Connect(port);
    char error[128] = "";
    ASSERT_EQ(0, Conn_SockWait(&fd, 1, 5000, error, sizeof error)) << error;
    // Only looking: nothing to read is no error.
    EXPECT_EQ(CONN_SOCK_READY, Conn_SockWait(&fd, 0, 0, error, sizeof error));
    EXPECT_EQ(CONN_SOCK_TIMEOUT, Conn_SockWait(&fd, 0, 20, error, sizeof error));
    EXPECT_STREQ("ПРЕВЫШЕН ТАЙМАУТ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА", error);
    EXPECT_NE(-1, fd);
    // The receive budget runs on the terminal's tick: nothing came after it.
    char buf[16];
    const uint32_t start = OsGetTickCount();
    EXPECT_EQ(0, Conn_SockRecv(fd, 700, buf, sizeof buf));
    const uint32_t spent = OsGetTickCount() - start;
    EXPECT_GT(spent, 700u);
    EXPECT_LE(spent, 720u);
    Conn_SockClose(&fd);
}
