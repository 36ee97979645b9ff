#include "ftp_peers.h"

#include "terminal_root.h"
#include "test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <random>

namespace {

std::string g_ownDir; // peers this program started itself

std::map<std::string, std::string> ReadState(const std::string& dir) {
    std::map<std::string, std::string> state;
    std::ifstream in(dir + "/state");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

class Environment : public ::testing::Environment {
public:
    // As the program does at start-up: a peer that drops a TLS connection must
    // give a write error, not end the process.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        if (g_ownDir.empty()) return;
        tsupport::Shell(std::string("bash ") + FTP_PEERS_SCRIPT + " stop " + g_ownDir + "/p >/dev/null 2>&1");
        tsupport::Shell("rm -rf " + g_ownDir);
        g_ownDir.clear();
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

const FtpPeers& Peers() {
    static FtpPeers peers;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir = FTP_PEERS_DIR;
        std::map<std::string, std::string> state = ReadState(dir);
        if (state.empty()) {
            char tmpl[] = "/tmp/ftp-peers-XXXXXX";
            if (!mkdtemp(tmpl)) return;
            chmod(tmpl, 0755); // the servers' test user looks inside
            g_ownDir = tmpl;
            int status = -1;
            tsupport::Shell(std::string("bash ") + FTP_PEERS_SCRIPT + " start " + g_ownDir + "/p >&2", &status);
            if (status != 0) return;
            dir = g_ownDir + "/p";
            state = ReadState(dir);
        }
        peers.full = state["PEERS"] == "full";
        peers.ftpPort = atoi(state["FTP_PORT"].c_str());
        peers.ftpsPort = atoi(state["FTPS_PORT"].c_str());
        peers.sshPort = atoi(state["SSH_PORT"].c_str());
        peers.fakePort = atoi(state["FAKE_PLAIN_PORT"].c_str());
        peers.fakeTlsPort = atoi(state["FAKE_TLS_PORT"].c_str());
        peers.fakeTls12Port = atoi(state["FAKE_TLS12_PORT"].c_str());
        peers.user = state["USER"];
        peers.password = state["PASSWORD"];
        peers.keyPassword = state["KEY_PASSWORD"];
        peers.dir = state["DIR"];
    });
    return peers;
}

void FtpTest::SetUp() {
    ASSERT_GT(Peers().fakePort, 0) << "the loopback peers did not start";
    root = osal::MakeTerminalRoot("ftp");
    tsupport::Shell("mkdir -p " + Host(kDataDir) + " " + Host("/etc/ssl/certs"));
}

void FtpTest::TearDown() {
    osal::SetClockMode(osal::ClockMode::Real);
    osal::RemoveTerminalRoot(root);
}

void FtpTest::CopyPeerFile(const std::string& name, const std::string& terminalPath) {
    std::string to = Host(terminalPath);
    ASSERT_TRUE(tsupport::WriteFile(to, tsupport::ReadFile(Peers().dir + "/" + name))) << to;
}

std::string FtpTest::Tag() const {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : tag)
        if (c == '/' || c == '.') c = '-';
    return tag;
}

std::string FtpTest::ServerFolder(const std::string& area) {
    std::string path = Peers().dir + "/" + area + "/" + Tag();
    tsupport::Shell("rm -rf '" + path + "' && mkdir -p '" + path + "' && chmod 0777 '" + path + "'");
    return path;
}

std::string FileBytes(const std::string& hostPath) { return tsupport::ReadFile(hostPath); }

bool FileExists(const std::string& hostPath) { return access(hostPath.c_str(), F_OK) == 0; }

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(gen() & 0xFF);
    return s;
}
