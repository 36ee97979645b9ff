// The REST test-peer kit seen through the product's own HTTPS client: the test CA
// is trusted through the terminal root, answers come in the scripted order, every
// request is saved, and a peer that requires a client certificate refuses a client
// without one.
#include <gtest/gtest.h>

#include <string>

#include "client_http.h"
#include "rest_peer.h"
#include "terminal_root.h"
#include "test_support.h"

namespace {

// Each test runs a peer of its own against the root made in SetUp. The steps go in order: Start,
// TrustIn(root), then Open, since a client opened before TrustIn has no reason to accept the
// peer's certificate.
class RestPeerKit : public testing::Test {
protected:
    void SetUp() override { root = osal::MakeTerminalRoot("restkit"); }
    void TearDown() override { osal::RemoveTerminalRoot(root); }
    // The caller owns the result. Null means that the open failed or gave a client that is not a
    // ClientHttp. The p12 name is looked up under /data/ of the terminal root, and its password is
    // passed only along with it.
    ClientHttp* Open(const tsupport::RestPeer& peer, const char* p12 = nullptr) {
        // Cleared first, so that lastError can't show the text of an earlier open.
        error[0] = 0;
        ClientProto* c = Client_OpenErrBuf(nullptr, peer.Url("/api").c_str(), nullptr, p12 ? "p12pass" : nullptr,
                                           "/data/", nullptr, p12, nullptr, 10000, error, sizeof error);
        lastError = error;
        return dynamic_cast<ClientHttp*>(c);
    }
    std::string root;
    std::string lastError;
    char error[CLIENT_ERROR_SIZE]; // the clients' error text: it outlives them
};

TEST_F(RestPeerKit, ScriptedAnswersInOrderAndRequestsSaved) {
    tsupport::RestPeer peer;
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(peer.TrustIn(root));
    peer.Json("POST", "/api/a", R"({"n":1})");
    peer.Json("POST", "/api/a", R"({"n":2})");
    // Takes any method and any path beginning with /api/k, and the final true keeps it after use:
    // it answers both /keep/1 and /keep/2?q=1. Its 201 still gives the client a result of 0.
    peer.Json("*", "/api/k*", R"({"kept":true})", 201, true);
    std::unique_ptr<ClientHttp> c(Open(peer));
    ASSERT_NE(nullptr, c) << lastError;
    // Joins the result code and the body, so one comparison checks both: "0 {"n":1}". A null
    // answer reads as an empty body.
    auto post = [&](const char* name, const char* body) {
        char* answer = nullptr;
        int rc = c->Post(nullptr, name, body, &answer, [](ne_request* r) {
            ne_add_request_header(r, "X-Test", "yes");
        });
        std::string text = answer ? answer : "";
        delete[] answer;
        return std::to_string(rc) + " " + text;
    };
    EXPECT_EQ(R"(0 {"n":1})", post("/a", "first"));
    EXPECT_EQ(R"(0 {"n":2})", post("/a", "second"));
    EXPECT_EQ(R"(0 {"kept":true})", post("/keep/1", "x"));
    EXPECT_EQ(R"(0 {"kept":true})", post("/keep/2?q=1", "y"));
    // Nothing left for /api/a: the peer's 404 is a refusal with its body.
    EXPECT_EQ(std::to_string(CLIENT_ERR_REFUSED) + R"( {"error":"no scripted answer"})", post("/a", "third"));
    EXPECT_EQ(1, peer.PendingAnswers()); // only the kept one

    auto reqs = peer.Requests();
    // Five, not four: the request that got the 404 is saved too.
    ASSERT_EQ(5u, reqs.size());
    EXPECT_EQ("POST", reqs[0].method);
    EXPECT_EQ("/api/a", reqs[0].path);
    EXPECT_EQ("first", reqs[0].body);
    // Sent as X-Test, so the look-up does not depend on the case of the name.
    EXPECT_EQ("yes", reqs[1].Header("x-test"));
    EXPECT_EQ("/api/keep/2?q=1", reqs[3].path);
    EXPECT_EQ("", reqs[0].clientCert);
    EXPECT_EQ("y", tsupport::ReadFile(peer.BodyFile(3)));
    // Also drops the kept answer, which use alone would never remove.
    peer.Reset();
    EXPECT_EQ(0u, peer.Requests().size());
    EXPECT_EQ(0, peer.PendingAnswers());
}

TEST_F(RestPeerKit, ClientCertificateRequiredAndUntrustedCaRefused) {
    tsupport::RestPeer peer;
    ASSERT_TRUE(peer.Start({true, ""}));
    // Without the test CA among the trusted certificates the handshake fails.
    {
        std::unique_ptr<ClientHttp> c(Open(peer));
        // The refusal may surface at the open or at the first request; either passes.
        if (c) {
            char* answer = nullptr;
            EXPECT_NE(0, c->Post(nullptr, "/x", "{}", &answer, nullptr));
            delete[] answer;
        }
    }
    ASSERT_TRUE(peer.TrustIn(root));
    // Scripted before the client without a certificate tries: with no answer waiting, a 404 would
    // also give a non-zero result and hide a request that got through.
    peer.Json("POST", "/api/x", "{}", 200, true);
    {
        std::unique_ptr<ClientHttp> c(Open(peer));
        if (c) {
            char* answer = nullptr;
            EXPECT_NE(0, c->Post(nullptr, "/x", "{}", &answer, nullptr)); // no client certificate
            delete[] answer;
        }
    }
    // Both clients failed before any request reached the peer, so neither was turned down by an
    // HTTP status.
    EXPECT_EQ(0u, peer.Requests().size());
    ASSERT_TRUE(peer.CopyCert("client.p12", root + "/data/client.p12"));
    std::unique_ptr<ClientHttp> c(Open(peer, "client.p12"));
    ASSERT_NE(nullptr, c) << lastError;
    char* answer = nullptr;
    EXPECT_EQ(0, c->Post(nullptr, "/x", "{}", &answer, nullptr)) << c->GetErrorText();
    delete[] answer;
    auto reqs = peer.Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("terminal", reqs[0].clientCert);
}

TEST_F(RestPeerKit, DroppedConnectionAndPlugin) {
    tsupport::RestPeer peer;
    std::string plugin = root + "/plugin.py";
    // The plugin answers from the request itself: the body reversed.
    ASSERT_TRUE(tsupport::WriteFile(plugin, "def handle(request, answer):\n"
                                            "    if request['path'].endswith('/rev'):\n"
                                            "        return {'status': 200, 'headers': [], 'body': request['body'][::-1]}\n"
                                            "    return answer\n"));
    // The plugin must be on disk by now. It gets each request with the answer chosen so far and
    // may replace it.
    ASSERT_TRUE(peer.Start({false, plugin}));
    ASSERT_TRUE(peer.TrustIn(root));
    tsupport::RestAnswer drop;
    drop.path = "/api/drop";
    drop.close = true;
    peer.Script(drop);
    std::unique_ptr<ClientHttp> c(Open(peer));
    ASSERT_NE(nullptr, c) << lastError;
    char* answer = nullptr;
    EXPECT_NE(0, c->Post(nullptr, "/drop", "{}", &answer, nullptr));
    delete[] answer;
    // The pointer still holds the freed address; without this, a Post that sets no answer would
    // lead to a second delete[].
    answer = nullptr;
    // The same client goes on after the dropped connection. Nothing is scripted for /rev, so a 0
    // shows that the plugin's answer was used.
    EXPECT_EQ(0, c->Post(nullptr, "/rev", "abc", &answer, nullptr));
    EXPECT_STREQ("cba", answer ? answer : "");
    delete[] answer;
}

} // namespace
