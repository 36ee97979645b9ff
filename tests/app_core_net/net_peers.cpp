#include "net_peers.h"

#include "terminal_root.h"
#include "test_support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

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

class OwnPeersStopper : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_ownDir.empty()) return;
        tsupport::Shell(std::string("bash ") + NET_PEERS_SCRIPT + " stop " + g_ownDir + "/p >/dev/null 2>&1");
        tsupport::Shell("rm -rf " + g_ownDir);
        g_ownDir.clear();
    }
};

[[maybe_unused]] ::testing::Environment* const g_stopper = ::testing::AddGlobalTestEnvironment(new OwnPeersStopper);

} // namespace

const NetPeers& Peers() {
    static NetPeers peers;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string dir = NET_PEERS_DIR;
        std::map<std::string, std::string> state = ReadState(dir);
        if (state.empty()) {
            char tmpl[] = "/tmp/net-peers-XXXXXX";
            if (!mkdtemp(tmpl)) return;
            g_ownDir = tmpl;
            int status = -1;
            tsupport::Shell(std::string("bash ") + NET_PEERS_SCRIPT + " start " + g_ownDir + "/p >&2", &status);
            if (status != 0) return;
            dir = g_ownDir + "/p";
            state = ReadState(dir);
        }
        peers.httpPort = atoi(state["HTTP_PORT"].c_str());
        peers.httpsPort = atoi(state["HTTPS_PORT"].c_str());
        peers.wrongHostPort = atoi(state["WRONGHOST_PORT"].c_str());
        peers.clientCertPort = atoi(state["CLIENTCERT_PORT"].c_str());
        peers.fakePort = atoi(state["FAKE_PORT"].c_str());
        peers.certs = state["CERTS"];
        peers.www = state["WWW"];
        peers.accessLog = state["ACCESS_LOG"];
    });
    return peers;
}

void NetTest::SetUp() {
    ASSERT_GT(Peers().httpPort, 0) << "the loopback peers did not start";
    root = osal::MakeTerminalRoot("net");
    tsupport::Shell("mkdir -p " + Host(kDataDir) + " " + Host("/etc/ssl/certs"));
}

void NetTest::TearDown() {
    osal::SetClockMode(osal::ClockMode::Real);
    osal::RemoveTerminalRoot(root);
}

void NetTest::CopyCert(const std::string& name, const std::string& terminalPath) {
    std::string to = Host(terminalPath.empty() ? std::string(kDataDir) + name : terminalPath);
    ASSERT_TRUE(tsupport::WriteFile(to, tsupport::ReadFile(Peers().certs + "/" + name))) << to;
}

std::string NetTest::Url(const char* scheme, int port, const std::string& path, const char* host) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
}

std::string NetTest::Tag() const {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : tag)
        if (c == '/') c = '-';
    return tag;
}

std::string FileBytes(const std::string& hostPath) { return tsupport::ReadFile(hostPath); }

bool FileExists(const std::string& hostPath) { return access(hostPath.c_str(), F_OK) == 0; }

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(gen() & 0xFF);
    return s;
}
