// The fiscal server end to end: QMInterface -> queue 111 -> server thread -> pty ->
// the fiscal-controller emulator, and back. Each test program process has one
// server (it never stops), one emulator and one terminal root.
#include "emulator_harness.h"
#include "osal.h"
#include "private_ipc.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.h"


TEST_F(QmServer, StartsWakesTheControllerAndRelaysTheStartCommand) {
    // The very first thing on the line is the wake-up service command.
    ASSERT_GE(Find(true, "dle", Bytes{0x10, 0x39}), 0);
    std::vector<emu::WireEntry> w = Emu().Wire();
    ASSERT_FALSE(w.empty());
    EXPECT_TRUE(w[0].fromTerminal);
    EXPECT_EQ(w[0].bytes, (Bytes{0x10, 0x39}));

    QMCommand c;
    ASSERT_GT(c.CmdStart(), 0);
    const int id = c.GetCmdBuf()[5];
    ASSERT_EQ(QMInterface::IO(c, 5000), 0);
    EXPECT_EQ(c.GetMainError(), 0);
    EXPECT_EQ(c.GetCmdCode(), 0x01);
    EXPECT_EQ(c.GetCmdId(), id);
    EXPECT_GE(c.GetHardStatus(), 0);

    // A second Init keeps the queue and clears the kept print result.
    const int q = QMInterface::GetMsqQueue();
    QMInterface::prnResponse.mainError = 5;
    EXPECT_EQ(QMInterface_Init(), 0);
    EXPECT_EQ(QMInterface::GetMsqQueue(), q);
    EXPECT_EQ(QMInterface::Get_msgQueue(), q);
    EXPECT_EQ(QMInterface::prnResponse.mainError, 0);

    unsigned char sub = 0;
    unsigned char buf[64];
    QMInterface::Flush();
    ASSERT_EQ(QMInterface::SendVerRequest(), 0);
    ASSERT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 3000), 16);
    EXPECT_EQ(sub, QM_SUB_VERSION);
    int32_t v[4];
    memcpy(v, buf, sizeof v);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[3], 403);
    ASSERT_EQ(QMInterface::SendInfoRequest(), 0);
    ASSERT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 3000), 11);
    EXPECT_EQ(sub, QM_SUB_INFO);
    EXPECT_EQ(std::string((const char*)buf, 11), "Dec  9 2025");
    int32_t pm = -1;
    unsigned char zero = 0;
    ASSERT_EQ(QMInterface::SendRequest(QM_SUB_PM, &zero, 1), 0); // flag 0: nothing is started
    ASSERT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 3000), 5);
    EXPECT_EQ(sub, QM_SUB_PM);
    memcpy(&pm, buf, 4);
    EXPECT_EQ(pm, 0);
}

TEST_F(QmServer, ActivateReadyThenUpdateAndServiceModes) {
    EXPECT_EQ(QMInterface::Activate(3, 5000), 1);
    ASSERT_TRUE(Emu().ControlOk("mode update"));
    size_t from = WireSize();
    EXPECT_EQ(QMInterface_Activate(3, 5000), QM_ERR_UPDATE_MODE);
    // Exactly one retry: two wake-ups on the line.
    std::vector<emu::WireEntry> w = Emu().Wire();
    int wakes = 0;
    for (size_t k = from; k < w.size(); k++)
        if (w[k].fromTerminal && w[k].bytes == Bytes{0x10, 0x39}) wakes++;
    EXPECT_EQ(wakes, 2);
    ASSERT_TRUE(Emu().ControlOk("mode service"));
    EXPECT_EQ(QMInterface::Activate(1, 5000), QM_ERR_SERVICE_MODE);
    ASSERT_TRUE(Emu().ControlOk("mode normal"));
    EXPECT_EQ(QMInterface::Activate(0, 5000), 1);
}

TEST_F(QmServer, PrinterStatusCommandsAreAnsweredLocally) {
    struct Case {
        const char* printer;
        unsigned char letter;
        unsigned char status;
    };
    const Case cases[] = {
        {"ready", '2', 0x12},    {"ready", '3', 0x12},    {"ready", '4', 0x12},
        {"paperout", '2', 0x32}, {"paperout", '4', 0x52}, {"paperout", '3', 0x12},
        {"overheat", '3', 0x52}, {"overheat", '4', 0x12}, {"busy", '2', 0x12},
    };
    size_t from = WireSize();
    for (const Case& k : cases) {
        SetPrinter(k.printer);
        unsigned char s = 0;
        ASSERT_EQ(Status(k.letter, &s), 0) << k.printer << " " << k.letter;
        EXPECT_EQ(s, k.status) << k.printer << " " << k.letter;
    }
    // A failed print job adds 0x40 to DLE '2'.
    SetPrinter("paperout");
    EXPECT_EQ(QMInterface::Print("abc\n", 4, 5000), QM_ERR_PRINT);
    EXPECT_EQ(QMInterface::prnResponse.mainError, -6);
    EXPECT_EQ(QMInterface::prnResponse.first, 2); // paper out
    EXPECT_EQ(QMInterface::prnResponse.done, 1);
    unsigned char s = 0;
    ASSERT_EQ(Status('2', &s), 0);
    EXPECT_EQ(s, 0x72);
    // None of them reached the controller.
    std::vector<emu::WireEntry> w = Emu().Wire();
    for (size_t k = from; k < w.size(); k++) EXPECT_FALSE(w[k].fromTerminal) << w[k].kind;
}

TEST_F(QmServer, ForwardedServiceCommandsAndTheDroppedStatusAfterSeven) {
    unsigned char s = 0;
    ASSERT_EQ(Status('9', &s), 0);
    EXPECT_EQ(s, 0x12);
    // The command is logged by its letter, the short reply as a hex dump (the
    // server's thread may write its log just after the reply has reached us).
    const std::string dump = " 00000000: 12" + std::string(15 * 3, ' ') + " :.\r\n";
    EXPECT_TRUE(tsupport::WaitUntil([&] { return ReadFile("/tmp/qmserver.log").find(dump) != std::string::npos; }, 30000))
        << ReadFile("/tmp/qmserver.log");
    EXPECT_NE(ReadFile("/tmp/qmserver.log").find(" DLE 9\r\n"), std::string::npos);
    ASSERT_TRUE(Emu().ControlOk("dle 0 22"));
    ASSERT_EQ(Status('0', &s), 0);
    EXPECT_EQ(s, 0x22);
    // The controller's byte after DLE '7' is dropped: no reply follows.
    size_t from = WireSize();
    EXPECT_EQ(Status('7', &s, 1500), QM_ERR_NO_REPLY);
    EXPECT_GE(Find(true, "dle", Bytes{0x10, 0x37}, from), 0);
    // A lone byte while nothing is pending is dropped too.
    ASSERT_TRUE(Emu().ControlOk("stray 55AA007F"));
    unsigned char sub;
    unsigned char buf[16];
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 1000), QM_ERR_NO_REPLY);
    QMCommand c;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 5000), 0);
}

TEST_F(QmServer, BypassRelaysRawBytesUntilTheNextRequest) {
    ASSERT_TRUE(Emu().ControlOk("monitor on"));
    ASSERT_EQ(QMInterface::SendBypassRequest(nullptr, 0), 0); // on, nothing written
    const std::string text = "hello, controller";
    ASSERT_EQ(QMInterface_SendBypassRequest((void*)text.data(), (unsigned)text.size()), 0);
    std::string echo;
    char buf[64];
    for (int k = 0; k < 50 && echo.size() < text.size(); k++) {
        int n = QMInterface_RecvBypassResponse(buf, sizeof buf, 3000);
        if (n < 0) break;
        echo.append(buf, (size_t)n);
    }
    EXPECT_EQ(echo, text);
    ASSERT_TRUE(Emu().ControlOk("monitor off"));
    ASSERT_EQ(QMInterface::SendRequest(QM_SUB_PACKET, nullptr, 0), 0); // bypass off
    QMCommand c;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 5000), 0);
}

TEST_F(QmServer, EmulatorFaultsGiveTheClientCodes) {
    struct Case {
        const char* fault;
        unsigned timeout;
        int result;
    };
    const Case cases[] = {
        {"noreply", 1500, QM_ERR_NO_REPLY},  {"badsum", 3000, QM_ERR_BAD_REPLY},
        {"lowersum", 3000, QM_ERR_BAD_REPLY}, {"othercode", 1500, QM_ERR_NO_REPLY},
        {"otherid", 1500, QM_ERR_NO_REPLY},  {"oversize", 2000, QM_ERR_NO_REPLY},
        {"split 4 150", 5000, 0},            {"delay 700", 5000, 0},
        {"error 44 03", 5000, 0},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(Emu().ControlOk("clear"));
        ASSERT_TRUE(Emu().ControlOk(k.fault)) << k.fault;
        QMCommand c;
        c.CmdStart();
        EXPECT_EQ(QMInterface::IO(c, k.timeout), k.result) << k.fault;
        if (k.result == 0) {
            EXPECT_EQ(c.IsCmdId(), 1) << k.fault;
        }
        // The server stays healthy after each fault.
        ASSERT_TRUE(Emu().ControlOk("clear"));
        QMCommand again;
        again.CmdStart();
        EXPECT_EQ(QMInterface::IO(again, 5000), 0) << "after " << k.fault;
    }
    ASSERT_TRUE(Emu().ControlOk("error 44 03"));
    QMCommand c;
    c.CmdStart();
    ASSERT_EQ(QMInterface::IO(c, 5000), 0);
    EXPECT_EQ(c.GetMainError(), 0x44);
    EXPECT_EQ(c.GetSubError(), 0x03);
    ASSERT_TRUE(Emu().ControlOk("power off"));
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 1000), QM_ERR_NO_REPLY);
    ASSERT_TRUE(Emu().ControlOk("power on"));
}

TEST_F(QmServer, WaitsOnThroughAForeignReply) {
    QMCommand c;
    c.CmdStart();
    const int id = c.GetCmdBuf()[5];
    ASSERT_TRUE(Emu().ControlOk("delay 1500"));
    size_t from = WireSize();
    auto io = std::async(std::launch::async, [&] { return QMInterface::IO(c, 8000); });
    ASSERT_GE(Find(true, "packet", Bytes(c.GetCmdBuf(), c.GetCmdBuf() + c.GetCmdBufLen()), from), 0);
    // While the real reply is late, a reply to another request arrives first.
    const int other = id == 0x7F ? 0x20 : id + 1;
    ASSERT_TRUE(Emu().ControlOk("stray " + Hex(ReplyFrame(0x01, other))));
    EXPECT_EQ(io.get(), 0);
    EXPECT_EQ(c.GetCmdId(), id);
    EXPECT_EQ(c.IsCmdId(), 1);
}

// The controller's end of the line goes away and comes back (the emulator killed
// and started again, its pty new): the server opens the port path again, wakes the
// controller as at start, and commands go through again.
TEST_F(QmServer, LineIsOpenedAgainWhenTheControllerComesBack) {
    QMCommand c;
    Run(c, "start", c.CmdStart());

    // A command right after the restart.
    ASSERT_EQ(kill(Emu().Pid(), SIGKILL), 0);
    Emu().Stop();
    size_t from = WireSize();
    ASSERT_TRUE(Emu().Start(rootDir));
    ASSERT_GT(c.CmdStart(), 0);
    const Bytes request(c.GetCmdBuf(), c.GetCmdBuf() + c.GetCmdBufLen());
    ASSERT_EQ(QMInterface::IO(c, 8000), 0);
    EXPECT_EQ(c.GetMainError(), 0);
    int wake = Find(true, "dle", Bytes{0x10, 0x39}, from);
    int packet = Find(true, "packet", request, from);
    ASSERT_GE(wake, 0);
    EXPECT_LT(wake, packet);

    // Idle: the server finds the new line by itself and wakes the controller.
    ASSERT_EQ(kill(Emu().Pid(), SIGKILL), 0);
    Emu().Stop();
    from = WireSize();
    ASSERT_TRUE(Emu().Start(rootDir));
    EXPECT_GE(Find(true, "dle", Bytes{0x10, 0x39}, from), 0);
    Run(c, "start when idle after a restart", c.CmdStart());
}

TEST_F(QmServer, PartialFrameIsDroppedAfterFiveSecondsOfSilence) {
    ASSERT_TRUE(Emu().ControlOk("half"));
    QMCommand c;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 1000), QM_ERR_NO_REPLY);
    // Wait out the silence (the server drops after 5000 ms), then a clean frame
    // arrives on its own: it must come through whole, not glued to the half.
    std::this_thread::sleep_for(std::chrono::milliseconds(7000));
    const Bytes frame = ReplyFrame(0x01, 0x33);
    ASSERT_TRUE(Emu().ControlOk("stray " + Hex(frame)));
    unsigned char sub = 0;
    unsigned char buf[256];
    int n = QMInterface::RecvResponse(&sub, buf, sizeof buf, 3000);
    ASSERT_EQ(n, (int)frame.size());
    EXPECT_EQ(sub, QM_SUB_PACKET);
    EXPECT_EQ(Bytes(buf, buf + n), frame);
}

TEST_F(QmServer, ShortPacketsAreDroppedAndBadSumsForwardedUnchecked) {
    size_t from = WireSize();
    QMCommand c;
    c.CmdStart();
    Bytes twelve(c.GetCmdBuf(), c.GetCmdBuf() + 12);
    ASSERT_EQ(QMInterface::SendCmdRequest(twelve.data(), 12), 0);
    unsigned char sub;
    unsigned char buf[64];
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 800), QM_ERR_NO_REPLY);
    QMCommand ok;
    ok.CmdStart();
    const Bytes request(ok.GetCmdBuf(), ok.GetCmdBuf() + ok.GetCmdBufLen());
    ASSERT_EQ(QMInterface::IO(ok, 5000), 0);
    std::vector<emu::WireEntry> w = Emu().Wire();
    int packets = 0;
    for (size_t k = from; k < w.size(); k++)
        if (w[k].fromTerminal) {
            packets++;
            EXPECT_EQ(w[k].bytes, request);
        }
    EXPECT_EQ(packets, 1);

    // An open-receipt packet with a wrong sum goes out as it is, even with no paper:
    // no printer check is made for it.
    SetPrinter("paperout");
    QMCommand r;
    r.MakeHeader(0x10);
    r.MakeHexB(1);
    r.MakeTail();
    Bytes bad(r.GetCmdBuf(), r.GetCmdBuf() + r.GetCmdBufLen());
    bad.back() = bad.back() == '0' ? '1' : '0';
    from = WireSize();
    ASSERT_EQ(QMInterface::SendCmdRequest(bad.data(), (unsigned)bad.size()), 0);
    EXPECT_GE(Find(true, "packet", bad, from), 0);

    // The check sum alone decides: with a right sum the printer check runs even
    // when the byte before the sum is not ETX, and the fixed packet goes instead.
    Bytes odd(r.GetCmdBuf(), r.GetCmdBuf() + r.GetCmdBufLen());
    odd[odd.size() - 5] = '#';
    QMCommand::PutBCC(odd.data(), (uint32_t)odd.size() - 4, (char*)odd.data() + odd.size() - 4);
    Bytes fixed = B(std::string("\x02KOVD" "070\x1C\x03", 10));
    char s[4];
    QMCommand::PutBCC(fixed.data(), 10, s);
    fixed.insert(fixed.end(), s, s + 4);
    from = WireSize();
    QMInterface::Flush();
    ASSERT_EQ(QMInterface::SendCmdRequest(odd.data(), (unsigned)odd.size()), 0);
    EXPECT_GE(Find(true, "packet", fixed, from), 0);
    QMCommand reply;
    reply.MakeHeader(0x10);
    const int n = QMInterface::RecvResponse(&sub, buf, sizeof buf, 5000);
    ASSERT_GT(n, 0);
    ASSERT_EQ(reply.SetPacket(buf, (uint32_t)n), n);
    EXPECT_EQ(reply.GetCmdCode(), 0x10);
    EXPECT_EQ(reply.GetMainError(), 0x19);
}

TEST_F(QmServer, DocumentCommandWithoutPaperGetsThePrinterErrorInItsOwnReply) {
    SetPrinter("paperout");
    QMCommand r;
    r.MakeHeader(0x10);
    r.MakeHexB(1);
    r.MakeTail();
    const int id = r.GetCmdBuf()[5];
    const Bytes request(r.GetCmdBuf(), r.GetCmdBuf() + r.GetCmdBufLen());
    size_t from = WireSize();
    ASSERT_EQ(QMInterface::IO(r, 5000), 0);
    EXPECT_EQ(r.GetCmdCode(), 0x10);
    EXPECT_EQ(r.GetCmdId(), id);
    EXPECT_EQ(r.GetMainError(), 0x19);
    // The controller saw the fixed packet, not the request.
    Bytes fixed = B(std::string("\x02KOVD" "070\x1C\x03", 10));
    char s[4];
    QMCommand::PutBCC(fixed.data(), 10, s);
    fixed.insert(fixed.end(), s, s + 4);
    EXPECT_GE(Find(true, "packet", fixed, from), 0);
    for (const emu::WireEntry& e : Emu().Wire())
        if (e.fromTerminal) {
            EXPECT_NE(e.bytes, request);
        }

    // The graphic header (0x4F) is never sent, whatever the printer: the client
    // gets the fixed packet's own status under its own code and id.
    SetPrinter("ready");
    QMCommand g;
    g.MakeHeader(0x4F);
    g.MakeTail();
    const int gid = g.GetCmdBuf()[5];
    from = WireSize();
    ASSERT_EQ(QMInterface::IO(g, 5000), 0);
    EXPECT_EQ(g.GetCmdCode(), 0x4F);
    EXPECT_EQ(g.GetCmdId(), gid);
    EXPECT_EQ(g.GetMainError(), 0);
    EXPECT_GE(Find(true, "packet", fixed, from), 0);
}

// Print requests as the queue carries them, also ones the client never builds.
TEST_F(QmServer, PrintRequestsAnswerWithTheirPrintResult) {
    struct Case {
        const char* what;
        std::string payload;
        const char* printer;
        int32_t first, main, ext;
    };
    const Case cases[] = {
        {"parameters", std::string("\x03\x00\x01\x00\x00\x00", 6), "ready", 0, 0, 0},
        {"short parameters", std::string("\x03\x00\x01\x00\x00", 5), "ready", 0, -11, 0},
        {"cheque mode", std::string("\x05\x01\x00\x00\x00\x00", 6), "ready", 0, 0, 0},
        {"unknown sub", std::string("\x09\x00", 2), "ready", 0, -11, 0},
        {"path too long", std::string("\x01\x00", 2) + std::string(4094, 'a'), "ready", 0, -2, 0},
        {"stream, paper out", std::string("\x00" "abc\n", 5), "paperout", 2, -6, 2},
    };
    const int q = QMInterface::GetMsqQueue();
    for (const Case& k : cases) {
        SetPrinter(k.printer);
        QMInterface::Flush();
        QMQueueMessage m;
        m.mtype = QM_MSG_PRINT;
        memcpy(m.data, k.payload.data(), k.payload.size());
        ASSERT_EQ(msgsnd(q, &m, k.payload.size(), IPC_NOWAIT), 0) << k.what;
        unsigned char sub = 0;
        unsigned char buf[64];
        ASSERT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 5000), 16) << k.what;
        EXPECT_EQ(sub, QM_SUB_PRN) << k.what;
        QMPrintResult r;
        memcpy(&r, buf, sizeof r);
        EXPECT_EQ(r.first, k.first) << k.what;
        EXPECT_EQ(r.mainError, k.main) << k.what;
        EXPECT_EQ(r.extError, k.ext) << k.what;
        EXPECT_EQ(r.done, 1) << k.what;
        if (k.main != 0) {
            char line[64];
            snprintf(line, sizeof line, "Print err=%d ext=%d stat=0\r\n", k.main, k.ext);
            EXPECT_NE(ReadFile("/tmp/qmserver.log").find(line), std::string::npos) << k.what;
        }
    }
    // A print request of one byte is ignored: no reply.
    QMQueueMessage m;
    m.mtype = QM_MSG_PRINT;
    m.data[0] = 0;
    ASSERT_EQ(msgsnd(q, &m, 1, IPC_NOWAIT), 0);
    unsigned char sub = 0;
    unsigned char buf[64];
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 1000), QM_ERR_NO_REPLY);
}

class QmServerFirmware : public QmServer, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Start(GetParam()); }
};

TEST_P(QmServerFirmware, PicksThePortOfTheFirmwareAndOpensItAgain) {
    const std::string fw = GetParam();
    const char* expected = fw.rfind("2.9.", 0) == 0 ? "/dev/osport22"
                           : fw == "Q92_M06_P03"    ? "/dev/ttyAMA4"
                                                    : "/dev/ttyAMA2";
    EXPECT_EQ(Emu().SerialLink(), OsMapPath(std::string(expected)));
    QMCommand c;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 5000), 0);
    unsigned char s = 0;
    ASSERT_EQ(Status('9', &s), 0);
    EXPECT_EQ(s, 0x12);

    // The controller restarts with a new pty: the same port path is opened again.
    ASSERT_EQ(kill(Emu().Pid(), SIGKILL), 0);
    Emu().Stop();
    ASSERT_TRUE(Emu().Start(rootDir));
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 8000), 0);
}

INSTANTIATE_TEST_SUITE_P(Branches, QmServerFirmware, ::testing::Values("2.9.4", "Q92_M06_P03", "Q92_M06_P01"));

// Needs a process without a running server: skipped when the fixture started one.
TEST(QmServerStart, WithoutASerialLineClientsFindNoService) {
    ASSERT_TRUE(InPrivateIpc());
    if (emulator || QMInterface::GetMsqQueue() != -1) GTEST_SKIP() << "needs a process of its own";
    const std::string root = osal::MakeTerminalRoot("qmnoline");
    OsRegSetValue("ro.fw.version", "Q92_M06_P01"); // /dev/ttyAMA2, which does not exist
    EXPECT_EQ(QMInterface::Init(), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::GetMsqQueue(), -1);
    QMCommand c;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 100), QM_ERR_NO_SERVICE);
    std::string log;
    for (int k = 0; k < 50 && log.find("com port") == std::string::npos; k++) {
        std::ifstream in(OsMapPath(std::string("/tmp/qmserver.log")), std::ios::binary);
        log.assign((std::istreambuf_iterator<char>(in)), {});
        if (log.find("com port") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(log.find("!!! ERROR: com port not init !!!\r\n"), std::string::npos);
    EXPECT_EQ(QmServer::Pages(), 1); // the error page
    // The server thread sleeps for ever; the root goes with the process.
    ::testing::UnitTest::GetInstance()->listeners().Append(new qmtest::LeaveAtEnd);
    rootDir = root;
}
