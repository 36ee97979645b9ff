// One fiscal server per test process, against the controller emulator: the
// fixture starts the terminal root, the emulator and the server on first use.
#pragma once

#include "emulator_harness.h"
#include "osal.h"
#include "private_ipc.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace qmtest {

inline std::string rootDir;
inline emu::EmulatorProcess* emulator = nullptr;
inline std::string startedFirmware;

// The server's threads run for the life of the process, so the process leaves
// from the end of the test program (after gtest's summary), before any static of
// the host layer is destroyed under those threads.
struct LeaveAtEnd : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        if (emulator) emulator->Stop();
        if (!rootDir.empty()) osal::RemoveTerminalRoot(rootDir);
        tsupport::LeaveNow(unit.Passed());
    }
};

using Bytes = std::vector<uint8_t>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::string Hex(const Bytes& b) {
    std::string h(b.size() * 2, '0');
    QMCommand::ByteToHex(b.data(), (uint32_t)b.size(), &h[0]);
    return h;
}

// A well-formed reply frame to code/id with the given error field.
inline Bytes ReplyFrame(int code, int id, const char* err = "0000") {
    char head[8];
    snprintf(head, sizeof head, "%c%02X", id, code);
    std::string p = std::string("\x02") + head + "\x1C" "00\x1C" "0000\x1C" + err + "\x1C" "0101250000\x1C\x03";
    char s[4];
    QMCommand::PutBCC((const unsigned char*)p.data(), (uint32_t)p.size(), s);
    return B(p + std::string(s, 4));
}

class QmServer : public ::testing::Test {
public:
    // Pages the host printer produced so far.
    static int Pages() {
        char path[4096];
        OsHostFile("printer", path, sizeof path);
        int n = 0;
        for (int k = 1; k < 10000; k++) {
            char page[4200];
            snprintf(page, sizeof page, "%s/page-%04d.pbm", path, k);
            struct stat st;
            if (stat(page, &st) != 0) break;
            n = k;
        }
        return n;
    }

protected:
    // Starts the root, the emulator and the server once per process.
    void Start(const char* firmware = "Q92_M06_P01") {
        ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
        if (emulator) {
            if (startedFirmware != firmware) GTEST_SKIP() << "needs a process of its own";
            ASSERT_TRUE(emulator->ControlOk("reset"));
            ASSERT_TRUE(emulator->ControlOk("clear"));
            SetPrinter("ready");
            OsUnlink("/tmp/cheque.tmp"); // no document left by an earlier test
            OsUnlink("/data/tmp/fiscal_cheque");
            return;
        }
        ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAtEnd);
        rootDir = osal::MakeTerminalRoot("qmserver");
        ASSERT_EQ(OsRegSetValue("ro.fw.version", firmware), 0);
        startedFirmware = firmware;
        emulator = new emu::EmulatorProcess;
        ASSERT_TRUE(emulator->Start(rootDir)) << "emulator did not start";
        ASSERT_EQ(QMInterface::Init(), 0);
    }
    void SetUp() override { Start(); }

    static void SetPrinter(const char* word) {
        char path[4096];
        ASSERT_NE(OsHostFile("printer", path, sizeof path), nullptr);
        mkdir(path, 0755);
        std::ofstream(std::string(path) + "/status") << word << "\n";
    }
    emu::EmulatorProcess& Emu() { return *emulator; }
    static std::string ReadFile(const char* terminalPath) {
        std::ifstream in(OsMapPath(std::string(terminalPath)), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static bool FileExists(const char* terminalPath) {
        struct stat st;
        return OsStat(terminalPath, &st) == 0;
    }
    // Runs one command through IO and expects main error 0.
    static void Run(QMCommand& c, const char* what, int build) {
        ASSERT_GT(build, 0) << what;
        ASSERT_EQ(QMInterface::IO(c, 8000), 0) << what;
        ASSERT_EQ(c.GetMainError(), 0) << what;
    }
    size_t WireSize() { return Emu().Wire().size(); }
    // Index of the first wire entry from `from` on with this direction, kind and bytes.
    int Find(bool rx, const char* kind, const Bytes& bytes, size_t from = 0, int timeoutMs = 5000) {
        return Emu().WaitWire(
            [&](const emu::WireEntry& e) { return e.fromTerminal == rx && e.kind == kind && e.bytes == bytes; }, from,
            timeoutMs);
    }
    static int Status(unsigned char letter, unsigned char* status, unsigned int timeout = 3000) {
        unsigned char cmd[2] = {QM_DLE, letter};
        QMInterface::Flush();
        int r = QMInterface::SendCmdRequest(cmd, 2);
        if (r != 0) return r;
        unsigned char sub = 0;
        unsigned char buf[256];
        int n = QMInterface::RecvResponse(&sub, buf, sizeof buf, timeout);
        if (n < 0) return n;
        if (sub != QM_SUB_PACKET || n != 1) return -100;
        *status = buf[0];
        return 0;
    }
};

} // namespace qmtest

using namespace qmtest;
