/*
 * Turns the state reported by the loopback servers into one set of ports and folders shared by the
 * whole program, and wraps each test in a terminal root made before it and removed after it. Tests
 * share the servers, so Tag gives names that differ by test.
 */
#include "net_peers.h"

#include "loopback_peers.h"
#include "terminal_root.h"
#include "test_support.h"

#include <stdlib.h>

#include <map>
#include <mutex>

const NetPeers& Peers() {
    static NetPeers peers;
    static std::once_flag once;
    std::call_once(once, [] {
        std::map<std::string, std::string> state =
            tsupport::LoopbackPeerState(NET_PEERS_SCRIPT, NET_PEERS_DIR, "net-peers", false);
        // A key absent from the state reads as an empty string, which atoi turns into port 0;
        // SetUp stops on that for httpPort.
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
    // Puts back the real clock even when a test stopped early on a manual one.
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
    // Parameterized tests have slashes in their names, which would nest folders: "A/Net" and
    // "Get/0" give "A-Net-Get-0".
    for (char& c : tag)
        if (c == '/') c = '-';
    return tag;
}
