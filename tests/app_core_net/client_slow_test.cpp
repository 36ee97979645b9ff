// Slow and endless peers against the HTTP client: every operation ends at its
// deadline (derived from the client's time-out, on the host layer's clock, which
// the cases set) with the operation's own error text, a foreground transfer ends
// when the user presses Cancel, and an endless body is cut after a buffer's worth.
#include "client_http.h"
#include "net_guard.h"
#include "net_peers.h"
#include "osal.h"
#include "rest_peer.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kLocal[] = "/data/tmp/slow.bin";
// The client's time-out: the status line and headers are due within twice it,
// each stride of a body within it.
const uint32_t kTimeoutMs = 5000;

tsupport::RestPeer& Peer() {
    static tsupport::RestPeer peer;
    if (!peer.Running()) {
        EXPECT_TRUE(peer.Start());
    }
    return peer;
}

bool Until(const std::function<bool()>& cond, int ms) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond()) return true;
        usleep(10000);
    }
    return cond();
}

// Runs an operation on a thread of its own; once the peer has its request,
// `then` runs (it moves the clock on or presses Cancel) and the operation must
// end within 20 s of real time; `again`, when given, runs every 2 s until then
// (a body's deadline starts only when the client has the headers, which a busy
// machine may take a moment over). One that does not end cannot be taken back:
// the program ends with the failure.
int RunOp(const std::function<int()>& operation, size_t requestsBefore, const std::function<void()>& then,
          const std::function<void()>& again = nullptr) {
    std::packaged_task<int()> task(operation);
    std::future<int> done = task.get_future();
    std::thread runner(std::move(task));
    bool arrived = Until([&] { return Peer().Requests().size() > requestsBefore; }, 10000);
    EXPECT_TRUE(arrived) << "the request never reached the peer";
    then();
    bool ended = false;
    for (int slice = 0; slice < 10 && !ended; ++slice) {
        ended = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        if (!ended && again) again();
    }
    if (!ended) {
        ADD_FAILURE() << "the operation went on 20 s past its deadline";
        fflush(stdout);
        _exit(1);
    }
    runner.join();
    return done.get();
}

class Slow : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        Peer().Reset();
        ASSERT_TRUE(Peer().TrustIn(root));
    }
    void TearDown() override {
        osal::SetClockMode(osal::ClockMode::Real);
        NetTest::TearDown();
    }
    std::unique_ptr<ClientHttp> Open() {
        ClientProto* c = Client_Create(nullptr, Peer().Url("/bo").c_str(), nullptr, nullptr, kDataDir, nullptr,
                                       nullptr, nullptr, nullptr, kTimeoutMs, err, sizeof err);
        EXPECT_NE(c, nullptr) << err;
        return std::unique_ptr<ClientHttp>(dynamic_cast<ClientHttp*>(c));
    }
    char err[512] = "";
};

struct Operation {
    const char* what;
    const char* method;
    std::function<int(ClientHttp&)> call;
};

// Each operation of the client, with the name it asks for.
const Operation kOperations[] = {
    {"GetFile", "GET", [](ClientHttp& c) { return c.GetFile(nullptr, "r.xml", kLocal); }},
    {"GetBuffer", "GET", [](ClientHttp& c) {
         char b[256];
         return c.GetBuffer(nullptr, "r.xml", b, sizeof b);
     }},
    {"PutBuffer", "PUT", [](ClientHttp& c) { return c.PutBuffer(nullptr, "r.xml", "data", 4); }},
    {"GetSize", "HEAD", [](ClientHttp& c) { return c.GetSize(nullptr, "r.xml"); }},
    {"Delete", "DELETE", [](ClientHttp& c) { return c.Delete(nullptr, "r.xml"); }},
    {"Post", "POST", [](ClientHttp& c) {
         char* r = nullptr;
         int rc = c.Post(nullptr, "/r.xml", "{}", &r, nullptr);
         delete[] r;
         return rc;
     }},
    {"Get", "GET", [](ClientHttp& c) {
         char* r = nullptr;
         int rc = c.Get(nullptr, "r.xml", &r, nullptr);
         delete[] r;
         return rc;
     }},
};

// The error of an operation stopped at its deadline while it waited for the
// status line or the headers.
std::string HeadText(const Operation& op) {
    std::string m = op.method;
    if (m == "DELETE" && strcmp(op.what, "Delete") == 0) m = "DEL";
    if (strcmp(op.what, "Post") == 0 || strcmp(op.what, "Get") == 0)
        return "ОШИБКА 1 ВЫПОЛНЕНИЯ ЗАПРОСА " + m + ": ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА";
    return "ОШИБКА 1 ВЫПОЛНЕНИЯ ЗАПРОСА " + m + ":\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА\nr.xml";
}

// A peer that trickles its status line, its headers or its body one byte every
// 0.2 s (never long enough for the read time-out) holds no operation past its
// deadline: the clock moved past it, each ends with its own text, leaves no
// partial file, and the next request on the same client is answered.
TEST_F(Slow, TricklingPeersAreCutAtTheDeadline) {
    const struct {
        tsupport::RestTrickle part;
        uint32_t advanceMs; // past the deadline of that part
        bool repeat;        // moved on again until the operation ends
    } parts[] = {
        {tsupport::RestTrickle::Status, 2 * kTimeoutMs + 1000, false},
        {tsupport::RestTrickle::Headers, 2 * kTimeoutMs + 1000, false},
        // Past a stride but short of the headers' deadline: whenever the client
        // gets the headers, the next step passes its body's deadline.
        {tsupport::RestTrickle::Body, kTimeoutMs + 1000, true},
    };
    auto c = Open();
    ASSERT_TRUE(c);
    for (const auto& part : parts) {
        for (const Operation& op : kOperations) {
            bool body = part.part == tsupport::RestTrickle::Body;
            if (body && strcmp(op.method, "HEAD") == 0) continue; // no body
            SCOPED_TRACE(std::string(op.what) + " trickled from part " + std::to_string((int)part.part));
            tsupport::RestAnswer a;
            a.trickle = part.part;
            a.trickleSeconds = 0.2;
            a.body = std::string(200, 'b');
            Peer().Script(a);
            osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
            size_t before = Peer().Requests().size();
            std::function<void()> step = [&] { osal::AdvanceClock(part.advanceMs); };
            int rc = RunOp([&] { return op.call(*c); }, before, step, part.repeat ? step : nullptr);
            osal::SetClockMode(osal::ClockMode::Real);
            std::string text = err;
            if (!body) {
                EXPECT_EQ(rc, CLIENT_ERR_TRANSPORT);
                EXPECT_EQ(text, HeadText(op));
            } else if (strcmp(op.what, "GetFile") == 0 || strcmp(op.what, "GetBuffer") == 0) {
                EXPECT_EQ(rc, CLIENT_ERR_RECEIVE);
                EXPECT_EQ(text, "ЗАПРОС GET СБОЙ ПРИЕМА БЛОКА ФАЙЛА:\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА\nr.xml");
            } else {
                EXPECT_EQ(rc, CLIENT_ERR_TRANSPORT);
                EXPECT_EQ(text, HeadText(op));
            }
            EXPECT_FALSE(FileExists(Host(kLocal)));
            Peer().Json("GET", "/bo/after", "{\"ok\":1}");
            char* r = nullptr;
            EXPECT_EQ(c->Get(nullptr, "after", &r, nullptr), 0) << err;
            delete[] r;
        }
    }
}

// A body that comes fast past its first stride and then trickles buys one more
// stride with that stride, not with each byte after it: the clock moved on half
// a stride each time a byte has come (so a deadline pushed by every byte would
// stay ahead of it) passes the deadline on the second step, long before the 40
// trickled bytes end the body.
TEST_F(Slow, OnlyWholeStridesBuyTime) {
    auto c = Open();
    ASSERT_TRUE(c);
    const size_t fast = NET_GUARD_STRIDE + 4000;
    tsupport::RestAnswer a;
    a.trickle = tsupport::RestTrickle::Body;
    a.trickleFast = fast;
    a.trickleSeconds = 0.2;
    a.body = std::string(fast + 40, 'b');
    Peer().Script(a);
    osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
    auto held = [this] { return tsupport::ReadFile(Host(kLocal)).size(); };
    std::packaged_task<int()> task([&] { return c->GetFile(nullptr, "r.xml", kLocal); });
    std::future<int> done = task.get_future();
    std::thread runner(std::move(task));
    // The stride passed (the file holds its bytes), then a half stride after each
    // byte that comes.
    EXPECT_TRUE(Until([&] { return held() >= fast; }, 20000));
    int steps = 0;
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        size_t before = held();
        if (!Until([&] { return held() > before || done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                   20000))
            break;
        osal::AdvanceClock(kTimeoutMs / 2);
        steps++;
    }
    runner.join();
    osal::SetClockMode(osal::ClockMode::Real);
    EXPECT_EQ(done.get(), CLIENT_ERR_RECEIVE);
    EXPECT_LE(steps, 3);
    EXPECT_STREQ(err, "ЗАПРОС GET СБОЙ ПРИЕМА БЛОКА ФАЙЛА:\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА\nr.xml");
    EXPECT_FALSE(FileExists(Host(kLocal)));
}

// The same client with a whole-request limit (the marking API's budget): a
// trickled answer ends at the limit, well before the time-out's own deadline.
TEST_F(Slow, ARequestLimitCapsTheWholeRequest) {
    auto c = Open();
    ASSERT_TRUE(c);
    c->SetRequestLimit(1500);
    tsupport::RestAnswer a;
    a.trickle = tsupport::RestTrickle::Headers;
    a.trickleSeconds = 0.2;
    Peer().Script(a);
    osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
    int rc = RunOp([&] { return kOperations[5].call(*c); }, Peer().Requests().size(),
                 [&] { osal::AdvanceClock(1600); });
    EXPECT_EQ(rc, CLIENT_ERR_TRANSPORT);
    EXPECT_STREQ(err, "ОШИБКА 1 ВЫПОЛНЕНИЯ ЗАПРОСА POST: ПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА");
}

// Cancel pressed while a foreground transfer waits on a trickling peer ends it
// with the abort text; the clock never moves.
TEST_F(Slow, CancelEndsAForegroundTransfer) {
    auto c = Open();
    ASSERT_TRUE(c);
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.what);
        tsupport::RestAnswer a;
        a.trickle = tsupport::RestTrickle::Status;
        a.trickleSeconds = 0.2;
        Peer().Script(a);
        int rc = RunOp(
            [&] {
                // The exchange screens watch the key while they talk to the server.
                NetGuard_WatchCancel(nullptr);
                int r = op.call(*c);
                NetGuard_UnwatchCancel(nullptr);
                return r;
            },
            Peer().Requests().size(), [] { NetGuard_KeyHook(1, 27, 0); });
        EXPECT_EQ(rc, CLIENT_ERR_ABORTED);
        EXPECT_STREQ(err, "ОБМЕН ПРЕРВАН");
    }
}

// Endless bodies: a failure status's body is read up to a buffer's worth and
// the connection closed; a buffer download stops when the buffer is full; a
// file operation's answer body is not read past a buffer's worth either. None
// needs the clock.
TEST_F(Slow, EndlessBodiesAreCutAfterABuffersWorth) {
    auto c = Open();
    ASSERT_TRUE(c);
    const struct {
        const char* what;
        int status;
        int op; // index into kOperations
        int rc;
        const char* text;
    } cases[] = {
        {"GetFile, 404", 404, 0, CLIENT_ERR_REFUSED, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET 404: Not Found\nr.xml"},
        {"GetBuffer, 500", 500, 1, CLIENT_ERR_REFUSED,
         "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET 500: Internal Server Error\nr.xml"},
        {"GetBuffer, 200", 200, 1, 256, ""},
        {"PutBuffer, 201", 201, 2, 0, ""},
        {"Delete, 404", 404, 4, CLIENT_ERR_REFUSED, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА DEL 404: Not Found\nr.xml"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        tsupport::RestAnswer a;
        a.status = k.status;
        a.endless = true;
        Peer().Script(a);
        int rc = RunOp([&] { return kOperations[k.op].call(*c); }, Peer().Requests().size(), [] {});
        EXPECT_EQ(rc, k.rc);
        EXPECT_STREQ(err, k.text);
        EXPECT_FALSE(FileExists(Host(kLocal)));
    }
}

} // namespace
