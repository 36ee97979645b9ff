// The client side of queue 111, seen from the queue: message shapes and sizes,
// reply matching and time-outs, Flush, print results, USB chunks and read slots,
// Activate's passes. A small scripted peer plays the server.
#include "osal.h"
#include "private_ipc.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One queue message as the tests see it: its System V type, and the body without that type. The
// string may hold zero bytes, so expected values containing them need an explicit length.
struct Msg {
    long type;
    std::string payload;
};

// Fixture that owns a fresh message queue and points the client's static msgQueue at it. Requests
// and replies share this one queue and differ by type alone, so a test can read what the client
// sent with Drain, plant replies with Put, or run a peer thread that does both. Drain and a
// running peer would compete for the same messages.
class QmQueue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InPrivateIpc()) << "needs a private IPC namespace (run as root)";
        // IPC_EXCL makes creation fail if the key already exists, so a test never starts with
        // another queue's leftover messages.
        q = msgget(QM_QUEUE_KEY, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(q, 0);
        QMInterface::msgQueue = q;
    }
    void TearDown() override {
        // The peer thread is joined before the queue goes away, because its loop keeps calling
        // msgrcv on q. The queue then has to be removed explicitly: System V queues outlive the
        // process, and one left behind would make the next SetUp fail on IPC_EXCL.
        StopPeer();
        msgctl(q, IPC_RMID, nullptr);
        QMInterface::msgQueue = -1;
    }

    // Every message waiting, in queue order.
    std::vector<Msg> Drain() {
        std::vector<Msg> out;
        QMQueueMessage m;
        ssize_t n;
        // Type 0 takes the oldest message of any type, and the first failing receive, normally an
        // empty queue, ends the loop. n counts the body without mtype, so an empty bypass message
        // yields an empty payload rather than ending the loop.
        while ((n = msgrcv(q, &m, QM_PAYLOAD, 0, IPC_NOWAIT)) >= 0)
            out.push_back({m.mtype, std::string((const char*)m.data, (size_t)n)});
        return out;
    }
    // The payload must fit in m.data, as the copy has no length check. IPC_NOWAIT turns a full
    // queue into a test failure instead of a hang. Since ASSERT returns from Put alone, the caller
    // carries on after a failure.
    void Put(long type, const std::string& payload) {
        QMQueueMessage m;
        m.mtype = type;
        memcpy(m.data, payload.data(), payload.size());
        ASSERT_EQ(msgsnd(q, &m, payload.size(), IPC_NOWAIT), 0);
    }
    static std::string Reply(unsigned char sub, const std::string& data) { return std::string(1, (char)sub) + data; }
    // The four bytes of an int in host order with no sub byte in front, which is how the scripted
    // peer answers USB and log copy requests under QM_MSG_RAW.
    static std::string Int(int32_t v) { return std::string((const char*)&v, 4); }
    // The struct travels as its raw bytes behind the QM_SUB_PRN byte. It is zeroed first, so
    // fields not set here reach the client as zero.
    static std::string PrintResult(int32_t first, int32_t main, int32_t ext, uint8_t done, uint8_t printed) {
        QMPrintResult r{};
        r.first = first;
        r.mainError = main;
        r.extError = ext;
        r.done = done;
        r.printed = printed;
        return Reply(QM_SUB_PRN, std::string((const char*)&r, sizeof r));
    }

    // A peer that takes requests (types 1, 3, 5..11) and answers as scripted.
    void StartPeer(std::function<void(const Msg&)> onRequest) {
        stop = false;
        peer = std::thread([this, onRequest] {
            QMQueueMessage m;
            // Types 2 and 4 are left out so that the peer does not swallow replies meant for the
            // client on the same queue. Each pass asks for one message per type in this order, so
            // messages of different types may be handled in another order than they were sent.
            static const long requestTypes[] = {1, 3, 5, 6, 7, 8, 9, 10, 11};
            while (!stop) {
                bool any = false;
                for (long t : requestTypes) {
                    ssize_t n = msgrcv(q, &m, QM_PAYLOAD, t, IPC_NOWAIT);
                    if (n < 0) continue;
                    any = true;
                    Msg r{m.mtype, std::string((const char*)m.data, (size_t)n)};
                    {
                        // The request is recorded before the callback answers it. Once a client
                        // call has returned with a reply, Seen therefore already includes the
                        // request behind it. The lock is released before the callback runs.
                        std::lock_guard<std::mutex> l(seenLock);
                        seen.push_back(r);
                    }
                    onRequest(r);
                }
                if (!any) usleep(2000);
            }
        });
    }
    // May be called twice: tests stop the peer to settle the list of seen requests, and TearDown
    // calls this again, when joinable is already false. The loop finishes its current pass before
    // it sees the flag.
    void StopPeer() {
        stop = true;
        if (peer.joinable()) peer.join();
    }
    std::vector<Msg> Seen() {
        std::lock_guard<std::mutex> l(seenLock);
        return seen;
    }

    int q = -1;
    std::thread peer;
    std::atomic<bool> stop{false};
    std::mutex seenLock;
    // Grows for the whole test; neither StartPeer nor Seen clears it, so counts include the
    // requests of earlier steps.
    std::vector<Msg> seen;
};

// A reply packet with this code and id, and the error field err.
std::string ReplyTo(int code, int id, const char* err = "0000") {
    char head[8];
    // The id goes in as a raw character and the code as two hex digits: code 0x01 with id 0x20
    // gives a space followed by "01". The id must not be zero, since a zero byte would end head as
    // a C string and drop the code as well.
    snprintf(head, sizeof head, "%c%02X", id, code);
    // The literals are split after \x1C because a hex escape takes in all hex digits that follow,
    // and the zeros would become part of it.
    std::string p = std::string("\x02") + head + "\x1C" "00\x1C" "0000\x1C" + err + "\x1C\x03";
    char s[4];
    // The check characters are computed over the whole packet so far, from the leading 0x02
    // through the closing 0x03, and then appended as four characters. They have to come last, as a
    // later change to p would invalidate them.
    QMCommand::PutBCC((const unsigned char*)p.data(), (uint32_t)p.size(), s);
    return p + std::string(s, 4);
}

} // namespace

// A request is a sub byte plus data, so 4095 data bytes fill the 4096-byte payload and 4096 are
// refused. Bypass messages have no sub byte and may carry the full 4096. Refused calls must leave
// nothing in the queue, which the count of two messages confirms.
TEST_F(QmQueue, RequestShapesAndLimits) {
    std::string big(4096, 'x');
    EXPECT_EQ(QMInterface::SendRequest(1, &big[0], 4096), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::SendRequest(1, &big[0], 4095), 0);
    EXPECT_EQ(QMInterface::SendRequest(7, nullptr, 5), 0); // sub byte alone
    EXPECT_EQ(QMInterface::SendCmdRequest(nullptr, 3), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::SendCmdRequest(&big[0], 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::SendBypassRequest(&big[0], 4097), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::SendBypassRequest(nullptr, 3), QM_ERR_PARAM);
    std::vector<Msg> m = Drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].type, QM_MSG_REQUEST);
    EXPECT_EQ(m[0].payload.size(), 4096u);
    EXPECT_EQ(m[0].payload[0], 1);
    EXPECT_EQ(m[1].payload, std::string(1, 7));

    // A null pointer is accepted for bypass when the length is zero and sends an empty message,
    // whereas null with length 3 was refused above.
    EXPECT_EQ(QMInterface::SendBypassRequest(nullptr, 0), 0);
    EXPECT_EQ(QMInterface::SendBypassRequest(&big[0], 4096), 0);
    EXPECT_EQ(QMInterface::SendInfoRequest(), 0);
    EXPECT_EQ(QMInterface::SendPrnRequest(), 0);
    EXPECT_EQ(QMInterface::SendVerRequest(), 0);
    m = Drain();
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].type, QM_MSG_BYPASS);
    EXPECT_EQ(m[0].payload.size(), 0u);
    EXPECT_EQ(m[1].payload.size(), 4096u);
    EXPECT_EQ(m[2].payload, std::string(1, 2));
    EXPECT_EQ(m[3].payload, std::string(1, 3));
    EXPECT_EQ(m[4].payload, std::string(1, 4));

    // From here on the client has no queue. TearDown still removes the real one, because it works
    // from q and not from msgQueue. The error codes differ by call: CopyLog and USBExist give -13
    // and USBFileReadData gives -12, while the other calls here give QM_ERR_NO_SERVICE.
    QMInterface::msgQueue = -1;
    EXPECT_EQ(QMInterface::SendRequest(1, &big[0], 10), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::SendBypassRequest(&big[0], 10), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::Flush(), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::Print("x", 1, 0), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::Log("x", 1, 30), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::GetPrnStatus(0), QM_ERR_NO_SERVICE);
    EXPECT_EQ(QMInterface::CopyLog(), -13);
    EXPECT_EQ(QMInterface::USBExist(), -13);
    EXPECT_EQ(QMInterface::USBFileReadData("a", (const unsigned char*)&big[0], 4, 0), -12);
    EXPECT_EQ(QMInterface::USBFileAddData("a", (const unsigned char*)"x", 1), QM_ERR_NO_SERVICE);
    QMCommand c;
    // The command needs a built packet first; an empty one is refused with QM_ERR_PARAM, as the IO
    // test shows, and would hide the missing queue.
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 0), QM_ERR_NO_SERVICE);
}

// The receive limit counts the sub byte: an 8-byte buffer admits 9 payload bytes. A longer reply
// is neither cut nor dropped, so the call ends as if no reply had come. A time-out of 0 still
// makes one attempt.
TEST_F(QmQueue, RecvResponseTriesOnceAndNeverTakesATooLongReply) {
    unsigned char sub = 0xEE;
    char buf[8];
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 0), QM_ERR_NO_REPLY);
    EXPECT_EQ(QMInterface::RecvResponse(nullptr, buf, sizeof buf, 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, 0, 0), QM_ERR_PARAM);
    Put(QM_MSG_REPLY, Reply(1, "123456789")); // 10 payload bytes: one more than size + 1
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 60), QM_ERR_NO_REPLY);
    EXPECT_EQ(Drain().size(), 1u); // it stays in the queue
    // Exactly at the limit: one sub byte and 8 data bytes. The return value is 8, because the sub
    // byte is handed back separately and not counted.
    Put(QM_MSG_REPLY, Reply(3, "12345678"));
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 0), 8);
    EXPECT_EQ(sub, 3);
    EXPECT_EQ(std::string(buf, 8), "12345678");
    Put(QM_MSG_RAW, "abc");
    char raw[4];
    // The raw message survives this refused read, and the next line depends on that to receive it
    // with a larger buffer. Raw replies have no sub byte, so the full length 3 is returned.
    EXPECT_EQ(QMInterface::RecvBypassResponse(raw, 2, 0), QM_ERR_NO_REPLY); // longer than size
    EXPECT_EQ(QMInterface::RecvBypassResponse(raw, 4, 0), 3);
    EXPECT_EQ(std::string(raw, 3), "abc");
}

// Flush must remove stale replies, both normal and raw, so that a later call does not take them
// for its own. Requests, print chunks and log records are still on their way to the server and
// have to stay, in their order.
TEST_F(QmQueue, FlushTakesOnlyTheServersReplies) {
    Put(QM_MSG_REQUEST, "\x01pkt");
    Put(QM_MSG_REPLY, "\x01late");
    Put(QM_MSG_RAW, "1234");
    // The length 6 is given because the chunk starts with a zero byte, which would otherwise make
    // an empty string.
    Put(QM_MSG_PRINT, std::string("\x00" "chunk", 6));
    Put(QM_MSG_LOG, "\x1E" "record");
    EXPECT_EQ(QMInterface::Flush(), 0);
    std::vector<Msg> m = Drain();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].type, QM_MSG_REQUEST);
    EXPECT_EQ(m[1].type, QM_MSG_PRINT);
    EXPECT_EQ(m[2].type, QM_MSG_LOG);
}

// Each chunk repeats its leading byte, leaving 4095 bytes for data: 10000 splits into 4095, 4095
// and 1810. With time-out 0, Print returns success although no peer is there to answer.
TEST_F(QmQueue, PrintAndLogChunks) {
    std::string data(10000, 'p');
    EXPECT_EQ(QMInterface::Print(data.data(), 10000, 0), 0);
    std::vector<Msg> m = Drain();
    ASSERT_EQ(m.size(), 3u);
    const size_t sizes[] = {4095, 4095, 1810};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(m[k].type, QM_MSG_PRINT);
        EXPECT_EQ(m[k].payload.size(), sizes[k] + 1);
        EXPECT_EQ(m[k].payload[0], QM_PRN_DATA);
    }
    std::string log(5000, 'l');
    EXPECT_EQ(QMInterface::Log(log.data(), 5000, 30), 0);
    m = Drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].payload.size(), 4096u);
    // 5000 - 4095 = 905 bytes remain, and the leading byte, here the third argument of Log, makes
    // 906.
    EXPECT_EQ(m[1].payload.size(), 906u);
    EXPECT_EQ(m[1].payload[0], 30);
    EXPECT_EQ(QMInterface::LogFile("/tmp/x.txt"), 0);
    m = Drain();
    ASSERT_EQ(m.size(), 1u);
    // The path is sent without a terminating zero, unlike the paths in print requests.
    EXPECT_EQ(m[0].payload, "\x0B/tmp/x.txt");
    EXPECT_EQ(QMInterface::Print(nullptr, 3, 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::Log("x", 0, 30), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::LogFile(nullptr), QM_ERR_PARAM);
}

// The longest accepted paths all produce 4095 payload bytes: 1 + 1 + 4092 + 1 for PrintBitmap, 1 +
// 1 + 2 + 4090 + 1 for PrintBitmapEx and 1 + 4093 + 1 for PrintText, where the last 1 is the
// terminating zero. One more character is refused and nothing is queued.
TEST_F(QmQueue, PrintRequestPathLimitsAndShapes) {
    std::string p4092(4092, 'a'), p4093(4093, 'a'), p4090(4090, 'b'), p4091(4091, 'b'), p4094(4094, 'c');
    EXPECT_EQ(QMInterface::PrintBitmap(p4093.c_str(), 1, 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::PrintBitmapEx(p4091.c_str(), 5, 1, 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::PrintText(p4094.c_str(), 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::PrintParam(nullptr, 0), QM_ERR_PARAM);
    EXPECT_TRUE(Drain().empty());

    EXPECT_EQ(QMInterface::PrintBitmap(p4092.c_str(), 0x11, 0), 0);
    EXPECT_EQ(QMInterface::PrintBitmapEx(p4090.c_str(), 0x0102, 0x22, 0), 0);
    EXPECT_EQ(QMInterface::PrintText(p4093.c_str(), 0), 0);
    std::vector<Msg> m = Drain();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].payload, std::string("\x01\x11") + p4092 + std::string(1, '\0'));
    // The third argument precedes the second on the wire, and 0x0102 goes low byte first, as 02
    // 01.
    EXPECT_EQ(m[1].payload, std::string("\x04\x22\x02\x01") + p4090 + std::string(1, '\0'));
    EXPECT_EQ(m[2].payload, std::string("\x02") + p4093 + std::string(1, '\0'));

    QM_PRN_PARAM prm = {3, 4, 5, 6, 7};
    EXPECT_EQ(QMInterface::PrintParam(&prm, 0), 0);
    EXPECT_EQ(QMInterface::PrintChequeMode(1, 0), 0);
    m = Drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].payload, std::string("\x03\x03\x04\x05\x06\x07", 6));
    // The same six-byte shape as PrintParam: the mode follows the leading byte and four zeros fill
    // the rest. The explicit length keeps those zeros in the expected string.
    EXPECT_EQ(m[1].payload, std::string("\x05\x01\x00\x00\x00\x00", 6));
}

// With a non-zero time-out a print call waits for its result and turns the reported main error
// into a return code, while the full result stays in prnResponse. The code -11 becomes
// QM_ERR_NOT_SUPPORTED for PrintParam and PrintChequeMode but remains QM_ERR_PRINT for PrintText.
TEST_F(QmQueue, PrintResultsAndTheirErrors) {
    int32_t nextMain = 0;
    StartPeer([&](const Msg& r) {
        // For data chunks, whose leading byte is 0, the peer reports 2 in first, and 0 for other
        // print requests. This lets the test tell that prnResponse was filled from the latest
        // reply.
        if (r.type == QM_MSG_PRINT) Put(QM_MSG_REPLY, PrintResult(r.payload[0] == 0 ? 2 : 0, nextMain, 2, 1, 0));
        if (r.type == QM_MSG_REQUEST && r.payload[0] == QM_SUB_PRN) Put(QM_MSG_REPLY, PrintResult(2, 0, 0, 1, 1));
    });
    EXPECT_EQ(QMInterface::GetPrnStatus(2000), 0);
    EXPECT_EQ(QMInterface::GetPrnResponse()->first, 2);
    EXPECT_EQ(QMInterface::prnResponse.printed, 1);
    nextMain = -6;
    EXPECT_EQ(QMInterface::Print("abc", 3, 2000), QM_ERR_PRINT);
    EXPECT_EQ(QMInterface::prnResponse.mainError, -6);
    EXPECT_EQ(QMInterface::prnResponse.first, 2);
    QM_PRN_PARAM prm = {};
    nextMain = -11;
    EXPECT_EQ(QMInterface::PrintParam(&prm, 2000), QM_ERR_NOT_SUPPORTED);
    EXPECT_EQ(QMInterface::PrintChequeMode(0, 2000), QM_ERR_NOT_SUPPORTED);
    EXPECT_EQ(QMInterface::PrintText("/x", 2000), QM_ERR_PRINT);
    nextMain = 0;
    EXPECT_EQ(QMInterface::PrintBitmap("/x", 0, 2000), 0);
    // The print job waits for each chunk's result: two chunks, two results.
    std::string data(5000, 'd');
    EXPECT_EQ(QMInterface::Print(data.data(), 5000, 2000), 0);
    StopPeer();
    // One status request, one chunk of "abc", four single requests (PrintParam, PrintChequeMode,
    // PrintText, PrintBitmap) and two chunks for the 5000 bytes make 8.
    EXPECT_EQ(Seen().size(), 8u);
    EXPECT_EQ(QMInterface::GetPrnStatus(100), QM_ERR_NO_REPLY);
}

// IO must accept only the reply whose code and id match the command just sent, since late answers
// to earlier commands may still arrive on the queue. An error reported inside a well-formed reply
// is not a failure of IO: it returns 0 and the command object holds the error.
TEST_F(QmQueue, IoMatchesCodeAndIdAndRefusesABadReply) {
    std::atomic<int> script{0};
    QMCommand c;
    StartPeer([&](const Msg& r) {
        if (r.type != QM_MSG_REQUEST || r.payload[0] != QM_SUB_PACKET) return;
        // Byte 0 of the payload is the sub byte, so the id is byte 5 of the packet itself. It is
        // read from each request because the reply must echo it.
        int id = (unsigned char)r.payload[6];
        switch (script.load()) {
        case 0: // the answer
            Put(QM_MSG_REPLY, Reply(1, ReplyTo(0x01, id)));
            break;
        case 1: // foreign code, foreign id, another sub, then the answer
            Put(QM_MSG_REPLY, Reply(1, ReplyTo(0x02, id)));
            // An id one higher than the right one; 0x7F goes to 0x20 instead, so the value is
            // still wrong but stays in the range 0x20 to 0x7F.
            Put(QM_MSG_REPLY, Reply(1, ReplyTo(0x01, id == 0x7F ? 0x20 : id + 1)));
            Put(QM_MSG_REPLY, Reply(4, "x"));
            Put(QM_MSG_REPLY, Reply(1, ReplyTo(0x01, id, "4401")));
            break;
        case 2: // a service status byte where a packet was expected
            Put(QM_MSG_REPLY, Reply(1, "\x12"));
            break;
        default: // nothing
            break;
        }
    });
    ASSERT_GT(c.CmdStart(), 0);
    EXPECT_EQ(QMInterface::IO(c, 3000), 0);
    EXPECT_EQ(c.GetMainError(), 0);
    EXPECT_EQ(c.IsCmdId(), 1);

    // The script is switched before the command is sent, so the peer cannot answer it with the
    // previous case.
    script = 1;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 3000), 0);
    // The error field "4401" is read as two hex pairs, main error 0x44 and sub error 0x01.
    EXPECT_EQ(c.GetMainError(), 0x44);
    EXPECT_EQ(c.GetSubError(), 0x01);

    script = 2;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 3000), QM_ERR_BAD_REPLY);

    script = 3;
    c.CmdStart();
    EXPECT_EQ(QMInterface::IO(c, 100), QM_ERR_NO_REPLY);
    QMCommand empty;
    EXPECT_EQ(QMInterface::IO(empty, 100), QM_ERR_PARAM);
}

// Full path of one pass: wake up with DLE '9', ask for readiness with DLE '0', send DLE '7' when
// not ready, then poll the print status until the document is reported printed. The peer leaves
// DLE '7' unanswered and Activate still has to reach the polls.
TEST_F(QmQueue, ActivateWaitsForThePrintedDocumentWhenNotReady) {
    StartPeer([&](const Msg& r) {
        if (r.type != QM_MSG_REQUEST) return;
        if (r.payload == std::string("\x01\x10" "9")) Put(QM_MSG_REPLY, Reply(1, "\x12"));
        // 0x02 lacks bit 0x20, which the ready answer 0x22 in the next test has, so this
        // controller answers but is not ready.
        if (r.payload == std::string("\x01\x10" "0")) Put(QM_MSG_REPLY, Reply(1, "\x02")); // not ready
        if (r.payload == std::string(1, QM_SUB_PRN)) Put(QM_MSG_REPLY, PrintResult(0, 0, 0, 1, 1));
    });
    EXPECT_EQ(QMInterface::Activate(1, 5000), 1);
    StopPeer();
    std::vector<Msg> s = Seen();
    // A lower bound, because the status poll may be repeated; the first four requests are fixed in
    // content and order.
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[0].payload, std::string("\x01\x10" "9"));
    EXPECT_EQ(s[1].payload, std::string("\x01\x10" "0"));
    EXPECT_EQ(s[2].payload, std::string("\x01\x10" "7"));
    EXPECT_EQ(s[3].payload, std::string(1, QM_SUB_PRN));
}

// The unanswered wake-up may use the whole time-out, yet the readiness question must still go out.
// Its answer 0x22 alone is enough for Activate to return 1.
TEST_F(QmQueue, ActivateAsksForReadinessEvenWhenTheWakeUpUsedUpTheTime) {
    StartPeer([&](const Msg& r) {
        // No answer to the wake-up; ready (bits 0x02 and 0x20) to DLE '0'.
        if (r.payload == std::string("\x01\x10" "0")) Put(QM_MSG_REPLY, Reply(1, "\x22"));
    });
    EXPECT_EQ(QMInterface::Activate(1, 300), 1);
    StopPeer();
    std::vector<Msg> s = Seen();
    ASSERT_EQ(s.size(), 2u); // no DLE '7' and no status polls follow
    EXPECT_EQ(s[0].payload, std::string("\x01\x10" "9"));
    EXPECT_EQ(s[1].payload, std::string("\x01\x10" "0"));
}

// A controller that answers nothing (off, or waking late) is never asked to
// finish its document: coming up meanwhile it would print its last one again.
// Every pass wakes it and asks for readiness, nothing more.
TEST_F(QmQueue, ActivateAsksASilentControllerForNoDocument) {
    StartPeer([&](const Msg&) {});
    EXPECT_EQ(QMInterface::Activate(2, 300), 0);
    StopPeer();
    std::vector<Msg> s = Seen();
    // Two tries with two requests each; even positions hold the wake-up and odd ones the readiness
    // question.
    ASSERT_EQ(s.size(), 4u);
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(s[i].payload, std::string(i % 2 ? "\x01\x10" "0" : "\x01\x10" "9")) << i;
}

// 0x16 differs from the normal wake-up answer 0x12 by bit 0x04. Activate repeats the wake-up once
// before reporting service mode, hence two wakes, and does so even when called with zero tries.
TEST_F(QmQueue, ActivateGivesServiceModeAfterOneRetryAndRunsOnePassForZeroTries) {
    std::atomic<int> wakes{0};
    StartPeer([&](const Msg& r) {
        if (r.payload == std::string("\x01\x10" "9")) {
            wakes++;
            Put(QM_MSG_REPLY, Reply(1, "\x16")); // not 0x12, bit 0x04: service mode
        }
    });
    EXPECT_EQ(QMInterface::Activate(0, 10000), QM_ERR_SERVICE_MODE);
    EXPECT_EQ(wakes.load(), 2);
}

// Writes carry header, name and data inside the message, and each chunk waits for its own reply.
// Reads work differently: the request names a slot and a nonce, the peer puts the bytes straight
// into the slot's buffer, and just the byte count returns through the queue.
TEST_F(QmQueue, UsbRequestsCarryDataByValueOneReplyEach) {
    std::string written;
    std::vector<uint32_t> offsets;
    StartPeer([&](const Msg& r) {
        if (r.type == QM_MSG_USB_ADD || r.type == QM_MSG_USB_REWRITE) {
            QMUsbRequest h;
            memcpy(&h, r.payload.data(), sizeof h);
            // The name has no terminating zero; nameLen marks where it ends and the data begins.
            std::string name = r.payload.substr(sizeof h, h.nameLen);
            EXPECT_EQ(name, "dir/notif.bin");
            written += r.payload.substr(sizeof h + h.nameLen);
            offsets.push_back(h.offset);
            EXPECT_EQ(h.length, r.payload.size() - sizeof h - h.nameLen);
            Put(QM_MSG_RAW, Int(0));
        }
        if (r.type == QM_MSG_USB_READ) {
            QMUsbRequest h;
            memcpy(&h, r.payload.data(), sizeof h);
            uint32_t size = 0;
            // A slot is found only if number and nonce both match, so a request with either one
            // wrong gets no buffer to write to.
            EXPECT_EQ(QMUsbSlot_Lookup(h.slot, h.nonce + 1, &size), nullptr); // a forged nonce
            EXPECT_EQ(QMUsbSlot_Lookup(h.slot + 1, h.nonce, &size), nullptr);
            unsigned char* buf = QMUsbSlot_Lookup(h.slot, h.nonce, &size);
            // On failure ASSERT leaves the callback without replying, and the waiting client call
            // then has to run into its time-out.
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(size, 16u);
            EXPECT_EQ(h.offset, 7u);
            memcpy(buf, "stick!", 6);
            Put(QM_MSG_RAW, Int(6));
        }
        if (r.type == QM_MSG_USB_EXIST || r.type == QM_MSG_COPYLOG) Put(QM_MSG_RAW, Int(-12));
    });
    std::string data(100, 'u');
    EXPECT_EQ(QMInterface::USBFileAddData("dir/notif.bin", (const unsigned char*)data.data(), 100), 0);
    ASSERT_EQ(Seen().size(), 1u);
    // 13 is the length of "dir/notif.bin".
    EXPECT_EQ(Seen()[0].payload.size(), sizeof(QMUsbRequest) + 13 + 100);

    std::string big;
    for (int k = 0; k < 10000; k++) big += (char)('a' + k % 26);
    written.clear();
    offsets.clear();
    EXPECT_EQ(QMInterface::USBFileReWriteData("dir/notif.bin", (const unsigned char*)big.data(), 10000, 500), 0);
    EXPECT_EQ(written, big); // written once, in order
    ASSERT_EQ(offsets.size(), 3u);
    // Data bytes that fit in one message beside the header and the 13-character name. Each chunk's
    // offset is the caller's 500 plus the bytes already sent, so the server can place a chunk
    // without knowing the earlier ones.
    const uint32_t room = QM_PAYLOAD - sizeof(QMUsbRequest) - 13;
    EXPECT_EQ(offsets[0], 500u);
    EXPECT_EQ(offsets[1], 500u + room);
    EXPECT_EQ(offsets[2], 500u + 2 * room);

    unsigned char buf[16] = {0};
    // The result is the count the peer reported, 6, not the 16 bytes asked for.
    EXPECT_EQ(QMInterface::USBFileReadData("dir/notif.bin", buf, 16, 7), 6);
    EXPECT_EQ(std::string((const char*)buf, 6), "stick!");
    EXPECT_EQ(QMInterface::USBExist(), -12);
    EXPECT_EQ(QMInterface::CopyLog(), -12);
    EXPECT_EQ(QMInterface::USBFileAddData("x", nullptr, 5), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::USBFileAddData("x", buf, 0), QM_ERR_PARAM);
    EXPECT_EQ(QMInterface::USBFileAddData(std::string(QM_USB_NAME_MAX + 1, 'n').c_str(), buf, 1), QM_ERR_PARAM);
}

TEST(QmTexts, ErrorTextsAndVersion) {
    // Codes without a text of their own, here -10 and the positive 1, share the unknown error
    // text. The comparison is by bytes, so these literals must be compiled in the same character
    // set as the library's.
    const std::pair<int, const char*> texts[] = {
        {0, "УСПЕШНО"},
        {-1, "НЕПРАВИЛЬНЫЕ ПАРАМЕТРЫ"},
        {-2, "СЕРВИС НЕ ДОСТУПЕН"},
        {-3, "СБОЙ ОТПРАВКИ КОМАНДЫ"},
        {-4, "ОТВЕТ НЕ ПОЛУЧЕН"},
        {-5, "ОТВЕТ НЕКОРРЕКТНЫЙ"},
        {-6, "СБОЙ ПРИ ПЕЧАТИ"},
        {-7, "ЗАПРОС НЕ ПОДДЕРЖИВАЕТСЯ"},
        {-8, "КОНТРОЛЛЕР ФН В СЕРВИСНОМ РЕЖИМЕ"},
        {-9, "КОНТРОЛЛЕР ФН В РЕЖИМЕ ОБНОВЛЕНИЯ"},
        {-10, "НЕИЗВЕСТНАЯ ОШИБКА"},
        {1, "НЕИЗВЕСТНАЯ ОШИБКА"},
    };
    for (const auto& t : texts) EXPECT_STREQ(QMInterface::GetErrorText(t.first), t.second) << t.first;
    // Checks the encoding by number, independently of how this file's literals are compiled; in
    // UTF-8 the first byte would be 0xD0.
    EXPECT_EQ((unsigned char)QMInterface::GetErrorText(0)[0], 0xD3); // CP1251 "У"
    EXPECT_STREQ(QMInterface::GetVersion(), "3.1.1.403");
    EXPECT_STREQ(QMInterface_GetVersion(), "3.1.1.403");
    // The C function returns the address of the shared result itself, not a copy, so a later print
    // call changes what the caller sees.
    EXPECT_EQ(QMInterface_GetPrnResponse(), &QMInterface::prnResponse);
}

// Fixture for calls that touch files: each test gets its own terminal root, removed afterwards.
// The client is given terminal paths, while the test creates and checks the same files through
// Host.
class QmRoot : public ::testing::Test {
protected:
    void SetUp() override { root = osal::MakeTerminalRoot("spine"); }
    void TearDown() override { osal::RemoveTerminalRoot(root); }
    std::string Host(const char* p) { return OsMapPath(std::string(p)); }
    void WriteFile(const std::string& hostPath, const std::string& bytes, mode_t mode = 0644) {
        // The temporary stream is flushed and closed at the end of this statement, before chmod.
        // Setting the mode explicitly keeps the umask from changing it.
        std::ofstream(hostPath, std::ios::binary) << bytes;
        chmod(hostPath.c_str(), mode);
    }
    // Builds a 94-byte bitmap: 14 bytes of file header, 40 of info header, 8 of palette and 32 of
    // pixels. At one bit per pixel, 32 by 8 pixels take 4 bytes a row, 32 in all. Other depths
    // change just the header field, not the pixel data.
    static std::string Bmp(uint16_t bpp, uint32_t compression = 0) {
        unsigned char h[62] = {'B', 'M'};
        auto put16 = [&](int o, unsigned v) { h[o] = v & 0xFF, h[o + 1] = (v >> 8) & 0xFF; };
        auto put32 = [&](int o, uint32_t v) { put16(o, v & 0xFFFF), put16(o + 2, v >> 16); };
        put32(2, 62 + 4 * 8);
        put32(10, 62);
        put32(14, 40);
        put32(18, 32);
        put32(22, 8);
        put16(26, 1);
        put16(28, bpp);
        put32(30, compression);
        return std::string((const char*)h, 62) + std::string(32, '\x55');
    }
    std::string root;
};

// A refused file must leave the existing header untouched, so "old" is written first and read back
// after all refusals: 24 bits per pixel, compression 1, a file one byte short of the 62 header
// bytes, a missing file and a null path.
TEST_F(QmRoot, SetPrnHeaderTakesOnlyOneBitBmpAndMovesIt) {
    const std::string header = Host("/data/tmp/fiscal_header");
    WriteFile(header, "old");
    const std::string good = Host("/data/logo.bmp");
    WriteFile(Host("/data/rgb.bmp"), Bmp(24));
    WriteFile(Host("/data/rle.bmp"), Bmp(1, 1));
    WriteFile(Host("/data/short.bmp"), Bmp(1).substr(0, 61));
    const char* refused[] = {"/data/rgb.bmp", "/data/rle.bmp", "/data/short.bmp", "/data/missing.bmp", nullptr};
    for (const char* p : refused) EXPECT_EQ(QMInterface::SetPrnHeader(p), -1) << (p ? p : "null");
    std::ifstream kept(header);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");

    // Mode 0600 is chosen so that the 0644 found at the end must come from SetPrnHeader and not
    // from the source file.
    WriteFile(good, Bmp(1), 0600);
    EXPECT_EQ(QMInterface_SetPrnHeader("/data/logo.bmp"), 0);
    EXPECT_NE(access(good.c_str(), F_OK), 0); // moved, not copied
    std::ifstream moved(header, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), Bmp(1));
    struct stat st;
    ASSERT_EQ(stat(header.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The registry holds one application per line with fields split by semicolons. The version is
// taken from the end of the third field, past the words before it, so "Service build 2.7.15" gives
// 2, 7 and 15. Null output pointers are skipped.
TEST_F(QmRoot, ServiceApplicationIsFoundByItsKktPrefix) {
    char reg[4096];
    ASSERT_NE(OsHostFile("apps", reg, sizeof reg), nullptr);
    mkdir(reg, 0755);
    std::string apps = reg;
    WriteFile(apps + "/registry", "Launcher;Main;1.0\n");
    unsigned a = 9, b = 9, c = 9;
    EXPECT_EQ(QMInterface::GetServiceVersion(&a, &b, &c), QM_ERR_NO_SERVICE); // one application only
    EXPECT_EQ(QMInterface::CallService(1), QM_ERR_NO_SERVICE);

    WriteFile(apps + "/registry", "Launcher;Main;1.0\nKKTservice;RADUved_O92;Service build 2.7.15\n");
    const std::string out = apps + "/ran.txt";
    WriteFile(apps + "/KKTservice", "#!/bin/sh\necho \"$1\" > '" + out + "'\n", 0755);
    EXPECT_EQ(QMInterface::GetServiceVersion(&a, &b, nullptr), 0);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 7u);
    EXPECT_EQ(QMInterface::GetServiceVersion(nullptr, nullptr, &c), 0);
    EXPECT_EQ(c, 15u);
    EXPECT_EQ(QMInterface_CallService(-1), 0);
    // The file is read straight after the call, so the test relies on the application having
    // finished when CallService returns. The argument -1 arrives as 4294967295, which is 2^32 - 1.
    std::ifstream ran(out);
    std::string arg;
    ran >> arg;
    EXPECT_EQ(arg, "4294967295"); // the argument as unsigned decimal
}
