// The loopback peers of the network client tests (nginx and the fake server,
// see peers.sh) and a fixture with a fresh terminal root per test.
#pragma once

#include "loopback_peers.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

struct NetPeers {
    int httpPort = 0;       // nginx, plain HTTP
    int httpsPort = 0;      // nginx, certificate for "localhost" from the test CA
    int wrongHostPort = 0;  // nginx, certificate for "other.test" from the test CA
    int clientCertPort = 0; // nginx, demands a client certificate of the test CA
    int fakePort = 0;       // fake_server.py
    std::string certs;      // the certificates peers.sh made
    std::string www;        // nginx's document root
    std::string accessLog;  // nginx's: method, request URI, Destination, status
};

// The running peers: those of the CTest fixture, or (for a test program run on
// its own) a set started on first use and stopped when the program ends.
const NetPeers& Peers();

class NetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The data directory of the application, where the tests put certificates.
    static constexpr const char* kDataDir = "/data/app/MAINAPP/data/";
    // Copies a certificate of the peers into the data directory (or to a terminal path).
    void CopyCert(const std::string& name, const std::string& terminalPath = "");
    // Host path of a terminal path.
    std::string Host(const std::string& terminalPath) const { return root + terminalPath; }
    // "scheme://host:port" + path.
    static std::string Url(const char* scheme, int port, const std::string& path, const char* host = "127.0.0.1");
    // A folder name of this test's own on the servers.
    std::string Tag() const;

    std::string root;
};

// Bytes of a host file; "" when missing.
inline std::string FileBytes(const std::string& hostPath) { return tsupport::ReadFile(hostPath); }
inline bool FileExists(const std::string& hostPath) { return access(hostPath.c_str(), F_OK) == 0; }
using tsupport::RandomBytes;
