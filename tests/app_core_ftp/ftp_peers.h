// The loopback peers of the FTP and SFTP client tests (vsftpd, sshd and the
// pyftpdlib peer, see peers.sh) and a fixture with a fresh terminal root per test.
#pragma once

#include "loopback_peers.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

struct FtpPeers {
    bool full = false;     // vsftpd and sshd are up (they need root)
    int ftpPort = 0;       // vsftpd, plain FTP
    int ftpsPort = 0;      // vsftpd, implicit FTPS, certificate for "localhost"
    int sshPort = 0;       // sshd, SFTP only
    int fakePort = 0;      // fake_ftp.py, plain FTP
    int fakeTlsPort = 0;   // fake_ftp.py, implicit FTPS
    int fakeTls12Port = 0; // fake_ftp.py, implicit FTPS up to TLS 1.2
    std::string user, password, keyPassword;
    std::string dir;       // peers.sh's folder: certs/, ssh/, ftp/, sftp/, fake/
};

// The running peers: those of the CTest fixture, or (for a test program run on
// its own) a set started on first use and stopped when the program ends.
const FtpPeers& Peers();

// Skips the test when vsftpd and sshd are not up.
#define NEED_SERVERS()                                                                                       \
    if (!Peers().full) GTEST_SKIP() << "vsftpd and sshd need root to run with their own users"

class FtpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static constexpr const char* kDataDir = "/data/app/MAINAPP/data/";
    // Copies a file of the peers (relative to their folder) to a terminal path.
    void CopyPeerFile(const std::string& name, const std::string& terminalPath);
    std::string Host(const std::string& terminalPath) const { return root + terminalPath; }
    // A name of this test's own (folder on the servers, fake peer's tag).
    std::string Tag() const;
    // A folder of this test's own under the peers' folder (ftp/, sftp/, fake/),
    // open to the servers' users; its host path.
    std::string ServerFolder(const std::string& area);

    std::string root;
};

// Bytes of a host file; "" when missing.
inline std::string FileBytes(const std::string& hostPath) { return tsupport::ReadFile(hostPath); }
inline bool FileExists(const std::string& hostPath) { return access(hostPath.c_str(), F_OK) == 0; }
using tsupport::RandomBytes;
