#include "ftp_peers.h"

#include "loopback_peers.h"
#include "terminal_root.h"
#include "test_support.h"

#include <signal.h>
#include <stdlib.h>

#include <map>
#include <mutex>

namespace {

class Environment : public ::testing::Environment {
public:
    // As the program does at start-up: a peer that drops a TLS connection must
    // give a write error, not end the process.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

const FtpPeers& Peers() {
    static FtpPeers peers;
    static std::once_flag once;
    std::call_once(once, [] {
        // The servers' test user looks inside the folder.
        std::map<std::string, std::string> state =
            tsupport::LoopbackPeerState(FTP_PEERS_SCRIPT, FTP_PEERS_DIR, "ftp-peers", true);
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
