// The TSPIoT client against the controller emulator (its fiscal storage's 0x98
// sub-commands) and the REST test peer with the TSPIoT plugin (tspiot_peer.py):
// the local module's requests, the pinned certificate, the authentication, the
// secure exchange with its hash check, the registration with its files, the CDN
// health check and the code checks.
#include "fiscal_fixture.h"
#include "rest_peer.h"
#include "tspiot.h"
#include "dialogs.h"
#include "message_box.h"

#include <sys/stat.h>
#include <neon/ne_request.h>
#include <zlib.h>

#include <unistd.h>

#include <chrono>
#include <future>

#include "osal.h"
#include "terminal_root.h"

namespace {

// Header and transaction tests depend on the length of this number:
// ContainerFitsBlockOneUpTo255Bytes compares exactly 16 bytes at offset 8 of the header with it,
// and the expected X-TrnId values start with it. SetUp gives the same string to the controller
// emulator as fn_number, so the client has to learn it from there.
const char kFn[] = "9999078902004242";
// Created by the first SetUp that runs and then shared by the later tests of the process, so
// anything one test leaves in the peer is visible to the next until SetUp clears it.
tsupport::RestPeer* g_peer = nullptr;

// The expected X-CRC32 header, worked out with zlib independently of the client's own table. Eight
// upper-case digits with leading zeros: the text "123456789" gives CBF43926, and a checksum of
// 0x1F would give 0000001F.
std::string Crc(const std::string& body) {
    char b[16];
    snprintf(b, sizeof b, "%08X", (unsigned)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
    return b;
}

// The fixture puts the emulator, the REST peer and the client's files into a known state before
// each test. Control steers the peer's plugin through a file, Health and the peer's own calls
// queue plain answers, and On, Public and Data read back what the client sent and saved.
class Tsp : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        if (!g_peer) {
            g_peer = new tsupport::RestPeer;
            tsupport::RestPeer::Options o;
            o.plugin = std::string(getenv("PROJECT_SOURCE_DIR")) + "/tests/app_marking/tspiot_peer.py";
            ASSERT_TRUE(g_peer->Start(o));
        }
        // Resetting the peer does not stand in for the two unlinks below: the plugin's control
        // file and its log of bodies are files in the peer's directory. A control file left over
        // would inject its fault or registration states into the next test.
        g_peer->Reset();
        unlink((g_peer->Dir() + "/tspiot_control.json").c_str());
        unlink((g_peer->Dir() + "/tspiot_bodies.txt").c_str());
        ASSERT_TRUE(g_peer->TrustIn(rootDir));
        mkdir((rootDir + "/data/public").c_str(), 0755);
        for (const char* f : {"tspiot_settings.json", "tspiot_current_config.json", "tspiot_cert_reg.crt",
                              "tspiot_server_reg.crt"})
            unlink((rootDir + "/data/public/" + f).c_str());
        // This has to be in the resource directory before Tspiot_IsRegistered is called at the end
        // of SetUp, because that call puts the certificate into the public directory, where the
        // loop above has just deleted it. Sessions of kind 1 are opened with that public file.
        ASSERT_TRUE(g_peer->CopyCert("ca.pem", rootDir + "/data/app/MAINAPP/res/tspiot_server_reg.crt"));
        // Both attributes are expected again later: lmdefcred is the pair used when the local
        // module's login has no password, and tsp_id_key must appear in the body of the
        // registration request.
        UseSettings("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>"
                    "<tspiot lmdefcred=\"admin:factory\" tsp_id_key=\"0a1b2c3d-0000-4000-8000-00000000abcd\"/>"
                    "</parvela>");
        ASSERT_TRUE(Set("fn_number", kFn));
        ASSERT_TRUE(Set("shift_open", "1"));
        // The client holds the identity it once read and does not ask again, so the reset comes
        // after the emulator's values are set. A test that changes the number, the tax number or
        // the shift afterwards has to reset again, as ClosedShiftRefusesRegistration does.
        Tspiot_Reset();
        Tspiot_IsRegistered(); // as the menu does first: the registration server's certificate
    }
    static std::string Public(const char* name) { return tsupport::ReadFile(rootDir + "/data/public/" + name); }
    static std::string Data(const char* name) {
        return tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/" + name);
    }
    // Each call replaces the whole document, so settings do not add up: Control("{}") ends an
    // earlier "flip", and a test that needs both states and aux data must pass them together.
    static void Control(const std::string& json) {
        ASSERT_TRUE(tsupport::WriteFile(g_peer->Dir() + "/tspiot_control.json", json));
    }
    // The configuration the registration service hands out: the given CDN bases
    // of the peer and its CA as the CDN certificate.
    static std::string Aux(const std::vector<std::string>& cdns, const char* description = "ok",
                           bool withCert = true) {
        std::string pem = tsupport::ReadFile(g_peer->CertDir() + "/ca.pem");
        std::string b64;
        // The certificate travels inside a JSON string, which cannot hold raw line breaks. The
        // loop therefore drops the two PEM marker lines and joins the rest into one run of Base64,
        // and the client has to turn that back into a PEM file.
        std::istringstream in(pem);
        for (std::string line; std::getline(in, line);)
            if (line.find("-----") == std::string::npos) b64 += line;
        std::string list;
        // The comma goes before each address but the first, so {"/c1", "/c2"} gives two quoted
        // URLs with one comma and an empty vector gives an empty array. The order matters, since
        // the client's chosen index and latencies count along this list.
        for (const auto& c : cdns) list += (list.empty() ? "\"" : ",\"") + g_peer->Url(c) + "\"";
        // Without a certificate the key is left out altogether instead of being sent empty. The
        // description is a parameter because the client takes the configuration only when it reads
        // exactly "ok". The time-out of 2500 is looked for again after registration.
        std::string aux = std::string("{\"code\":0,\"description\":\"") + description + "\"," +
                          (withCert ? "\"certificate\":\"" + b64 + "\"," : "") +
                          "\"config\":{\"addresses\":{\"value\":[" + list +
                          "]},\"version\":{\"value\":3,\"custom\":0},"
                          "\"cdnCodesCheckTimeout\":{\"value\":2500,\"custom\":1}}}";
        return aux;
    }
    // Matches the end of the path, so a request is found whichever base address it went to. The
    // length test comes first because the subtraction is unsigned: a path shorter than the suffix
    // would wrap to a huge position and make compare throw.
    static std::vector<tsupport::RestRequest> On(const std::string& suffix) {
        std::vector<tsupport::RestRequest> out;
        for (auto& r : g_peer->Requests())
            if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(r);
        return out;
    }
    // The client's latency for a CDN combines the average the answer claims with the time the
    // request took, so both can be set here. For example, avg 2900 with a delay of 0.2 s comes to
    // at least 3100 ms. The answer is kept, so repeated checks get it too.
    static void Health(const std::string& base, int avg, double delay = 0) {
        tsupport::RestAnswer a;
        a.method = "GET";
        a.path = base + "/api/v4/true-api/cdn/health/check";
        a.body = "{\"code\":0,\"avgTimeMs\":" + std::to_string(avg) + "}";
        a.delaySeconds = delay;
        a.keep = true;
        g_peer->Script(a);
    }
};

// ---------------------------------------------------------------- local module

TEST_F(Tsp, LocalModuleRequestsCarryBasicCredentials) {
    ASSERT_EQ(0, Tspiot_LmSetAddress(g_peer->Url("/lm").c_str(), nullptr, 0, "user", "secret"));
    struct stat st;
    ASSERT_EQ(0, stat((rootDir + "/data/public/tspiot_settings.json").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    g_peer->Json("GET", "/lm/api/v1/status",
                 R"({"status":"ready","version":"1.2","replicationStatus":{"blocked_gtin":{"serverDocCount":5,)"
                 R"("localDocCount":4},"blocked_cis":{"serverDocCount":3,"localDocCount":2}},"inst":"i-1",)"
                 R"("requiresDownload":1,"lastSync":1700000000000})");
    TspiotLmStatus* s = Tspiot_LmStatus();
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("ready", s->status);
    EXPECT_STREQ("1.2", s->version);
    // The scripted answer has no such field, so this text is the client's own default and not
    // something read from the module.
    EXPECT_STREQ("erlang", s->appType);
    EXPECT_EQ(5, s->gtinServerDocCount);
    EXPECT_EQ(2, s->cisLocalDocCount);
    EXPECT_EQ(1700000000000LL, s->lastSync);
    // Without replicationStatus the counts become 0 and absent texts stay.
    g_peer->Json("GET", "/lm/api/v1/status", R"({"status":"sync"})");
    s = Tspiot_LmStatus();
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0, s->gtinServerDocCount);
    EXPECT_STREQ("sync", s->status);
    EXPECT_STREQ("1.2", s->version);

    const char* codes[] = {"0104601234567893215abc\x1d" "93dGVz", nullptr, "0104601234567893215xyz"};
    g_peer->Json("POST", "/lm/api/v1/cis/outCheck", R"({"results":[]})");
    EXPECT_EQ(0, Tspiot_LmOutCheck(codes, 3));
    g_peer->Json("POST", "/lm/api/v1/cis/sell", "{}");
    EXPECT_EQ(0, Tspiot_LmSell(codes, 1));
    g_peer->Json("POST", "/lm/api/v1/cis/return", "{}", 409);
    EXPECT_EQ(409, Tspiot_LmReturn(codes, 1));
    g_peer->Json("GET", "/lm/api/v1/cis/sold", "[]");
    // Negative arguments stand for the defaults, which show up in the recorded path as skip=0 and
    // limit=100.
    EXPECT_EQ(0, Tspiot_LmSold(-1, -1));

    auto reqs = g_peer->Requests();
    ASSERT_EQ(6u, reqs.size());
    for (auto& r : reqs) EXPECT_EQ("Basic dXNlcjpzZWNyZXQ=", r.Header("Authorization")) << r.path; // user:secret
    EXPECT_EQ(R"({"cis_list":["0104601234567893215abc","0104601234567893215xyz"]})", reqs[2].body);
    EXPECT_EQ("{\"cis_list\":[\"0104601234567893215abc\\u001d93dGVz\"]}", reqs[3].body);
    EXPECT_EQ("/lm/api/v1/cis/sold?skip=0&limit=100", reqs[5].path);

    // A login without a password: the factory credentials of the settings.
    memset(Tspiot_LmSettingsHeld()->password, 0, sizeof Tspiot_LmSettingsHeld()->password);
    // The file names the login "user" but no password, and the password still held in memory has
    // been blanked first, or it would be used. The header expected below is admin:factory, so the
    // fallback replaces the login as well and not just the missing half.
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/public/tspiot_settings.json",
                                    "{\"lm_uri\":\"" + g_peer->Url("/lm") + "\",\"lm_login\":\"user\"}"));
    g_peer->Reset();
    g_peer->Json("GET", "/lm/api/v1/status", R"({"status":"ready"})");
    ASSERT_NE(nullptr, Tspiot_LmStatus());
    EXPECT_EQ("Basic YWRtaW46ZmFjdG9yeQ==", g_peer->Requests().at(0).Header("Authorization")); // admin:factory
}

TEST_F(Tsp, LocalModuleWithoutAnAddressUsesTheDefaultAndKeepsIt) {
    // Nothing listens there in the test; the address is kept all the same.
    Tspiot_LmRequest(TSPIOT_LM_STATUS, 0, 0, nullptr, 0, nullptr);
    EXPECT_NE(std::string::npos, Public("tspiot_settings.json").find("\"lm_uri\":\"http://127.0.0.1:5995\""));
    EXPECT_EQ(-1, Tspiot_LmRequest(6, 0, 0, nullptr, 0, nullptr));
}

TEST_F(Tsp, HttpTraceOnlyWhenAskedOwnerOnlyAndWithoutCredentials) {
    const std::string trace = rootDir + "/data/app/MAINAPP/data/neon_debug.log";
    ASSERT_EQ(0, Tspiot_LmSetAddress(g_peer->Url("/lm").c_str(), nullptr, 0, "user", "secret"));
    // The last argument keeps the answer in place, because the same status request is made twice:
    // once with the trace off, when no file may appear, and once with it on.
    g_peer->Json("GET", "/lm/api/v1/status", R"({"status":"ready"})", 200, true);
    ASSERT_NE(nullptr, Tspiot_LmStatus());
    struct stat st;
    EXPECT_NE(0, stat(trace.c_str(), &st));
    // The switch works on the next request without a reset. The checks below then show that the
    // trace holds neither the header's name nor its encoded value, and that the body of the answer
    // ("ready") is left out too.
    ASSERT_EQ(0, Settings_SetValue("tspiot", "neondebug", "1"));
    ASSERT_NE(nullptr, Tspiot_LmStatus());
    ASSERT_EQ(0, stat(trace.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string text = tsupport::ReadFile(trace);
    EXPECT_EQ(std::string::npos, text.find("dXNlcjpzZWNyZXQ=")); // user:secret
    EXPECT_EQ(std::string::npos, text.find("Authorization"));
    EXPECT_EQ(std::string::npos, text.find("ready"));
}

// ---------------------------------------------------------------- certificate, authentication, containers

TEST_F(Tsp, PinnedCertificateAcceptsItsCaAndRefusesAnother) {
    ASSERT_TRUE(g_peer->CopyCert("ca.pem", rootDir + "/data/public/tspiot_cert_reg.crt"));
    g_peer->Json("GET", "/cdn/api/v4/true-api/cdn/health/check", R"({"code":0})", 200, true);
    // Opens and closes a session for each call, so the pin file is read afresh every time. The -2
    // keeps a session that could not be opened apart from the -1 of a request that failed; the
    // second call below has to give -1, which places the refusal at the request.
    auto get = [&]() {
        if (Tspiot_OpenSession(2, g_peer->Url("/cdn").c_str(), "tspiot_cert_reg.crt", 5, 5) != 0) return -2;
        ne_request_s* req = ne_request_create(Tspiot_Work()->session, "GET", "/cdn/api/v4/true-api/cdn/health/check");
        int rc = Tspiot_RunRequest(req);
        Tspiot_CloseSession();
        return rc;
    };
    EXPECT_EQ(0, get());
    // Another authority (the terminal trusts the peer's CA, the pin does not).
    std::string other = rootDir + "/other";
    std::string cmd = "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                      other + ".key -out " + other + ".pem -days 30 -subj /CN=Other >/dev/null 2>&1";
    ASSERT_EQ(0, system(cmd.c_str()));
    // Swaps the pin between the two calls while the peer keeps its certificate and the terminal
    // keeps trusting the peer's CA. Only the pinned authority differs, so a failure now can come
    // from nothing but the pin.
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/public/tspiot_cert_reg.crt", tsupport::ReadFile(other + ".pem")));
    EXPECT_EQ(-1, get());
}

// A hostile CDN: the answer must end within the buffer and within the session's
// time-outs (1 s + 1 s here); a body that never ends fails the request instead
// of holding the thread, and a refusal is not waited for either.
TEST_F(Tsp, AnswersMustEndWithinTheBufferAndTheTimeOut) {
    ASSERT_TRUE(g_peer->CopyCert("ca.pem", rootDir + "/data/public/tspiot_cert_reg.crt"));
    const std::string path = "/cdn/api/v4/true-api/cdn/health/check";
    // In each case rc is what the request returns and size is what Tspiot_ResponseSize reports
    // after it. The longest body accepted is TSPIOT_RESP_SIZE - 1 bytes, one less than the buffer,
    // and one byte more fails. With pauses of 0.2 s no single read reaches the 1 s time-out, so
    // those cases can end only by the limit on the whole request. A refusal still returns its 503,
    // since the status is known before the body.
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool chunked;
        int repeat; // 0: without end
        double pause;
        int rc;
        int size;
    } cases[] = {
        {"the whole buffer", 200, std::string(TSPIOT_RESP_SIZE - 1, 'a'), false, 1, 0, 0, TSPIOT_RESP_SIZE - 1},
        {"one byte past the buffer", 200, std::string(TSPIOT_RESP_SIZE, 'a'), false, 1, 0, -1, 0},
        {"a fast body without end", 200, std::string(512, 'a'), true, 0, 0, -1, 0},
        {"a slow body without end", 200, "a", true, 0, 0.2, -1, 0},
        {"a refusal without end", 503, "b", true, 0, 0.2, 503, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_peer->Reset();
        tsupport::RestAnswer a;
        a.method = "GET";
        a.path = path;
        a.status = k.status;
        a.body = k.body;
        a.chunked = k.chunked;
        a.repeat = k.repeat;
        a.pauseSeconds = k.pause;
        // The peer serves answers to one path in the order they were scripted, so the case's
        // answer comes first and the plain one queued next is for the second request in the same
        // session. That request shows the unread rest of the first body does not spoil the
        // session.
        g_peer->Script(a);
        g_peer->Json("GET", path, R"({"code":0})");
        ASSERT_EQ(0, Tspiot_OpenSession(2, g_peer->Url("/cdn").c_str(), "tspiot_cert_reg.crt", 1, 1));
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(k.rc, Tspiot_RunRequest(ne_request_create(Tspiot_Work()->session, "GET", path.c_str())));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // A failed or refused answer leaves a size of 0, so a caller cannot take the part that did
        // arrive for a whole body.
        EXPECT_EQ(k.size, Tspiot_ResponseSize());
        // The session goes on with the next answer.
        EXPECT_EQ(0, Tspiot_RunRequest(ne_request_create(Tspiot_Work()->session, "GET", path.c_str())));
        EXPECT_STREQ(R"({"code":0})", Tspiot_Response());
        Tspiot_CloseSession();
    }
}

// The limit holds from the request's start: a CDN that trickles its status line
// or its headers (a byte every 0.2 s, never long enough for the read time-out)
// ends the request once the host layer's clock passes the two time-outs (5 s +
// 5 s here, the clock moved past them once the peer has the request).
TEST_F(Tsp, ATrickledStatusLineOrHeadersEndAtTheLimit) {
    ASSERT_TRUE(g_peer->CopyCert("ca.pem", rootDir + "/data/public/tspiot_cert_reg.crt"));
    const std::string path = "/cdn/api/v4/true-api/cdn/health/check";
    for (tsupport::RestTrickle part : {tsupport::RestTrickle::Status, tsupport::RestTrickle::Headers}) {
        SCOPED_TRACE((int)part);
        g_peer->Reset();
        tsupport::RestAnswer a;
        a.method = "GET";
        a.path = path;
        a.body = R"({"code":0})";
        a.trickle = part;
        a.trickleSeconds = 0.2;
        g_peer->Script(a);
        ASSERT_EQ(0, Tspiot_OpenSession(2, g_peer->Url("/cdn").c_str(), "tspiot_cert_reg.crt", 5, 5));
        // The clock is frozen at the current tick after the session is open, so the limit cannot
        // run out by itself while the request is under way. The real clock comes back at the end
        // of each round, before the next session is opened.
        osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
        // The request blocks its thread until it ends, so it runs on another one while this thread
        // waits for the peer and moves the clock.
        auto done = std::async(std::launch::async, [&] {
            return Tspiot_RunRequest(ne_request_create(Tspiot_Work()->session, "GET", path.c_str()));
        });
        // Waits up to 10 s (1000 times 10 ms) of real time until the peer has the request. Moving
        // the clock sooner could end the request before the trickled answer has even begun, and
        // the test would then show nothing about it.
        for (int i = 0; i < 1000 && g_peer->Requests().empty(); ++i) usleep(10000);
        // One millisecond past the sum of the two time-outs: 5000 + 5000 + 1.
        osal::AdvanceClock(10001);
        // A failed assertion cannot simply return here, because the destructor of a future from
        // std::async waits for its thread and the test would hang. The process is ended with _exit
        // instead, and since that does not flush stdio, the output is flushed by hand first.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the request went on 20 s past its limit";
            fflush(stdout);
            _exit(1);
        }
        EXPECT_EQ(-1, done.get());
        EXPECT_EQ(0, Tspiot_RegStatus()->httpStatus);
        osal::SetClockMode(osal::ClockMode::Real);
        Tspiot_CloseSession();
    }
}

TEST_F(Tsp, AuthenticationThroughTheFiscalStorageGivesASessionId) {
    Tspiot_IsRegistered(); // writes the registration server's certificate
    ASSERT_FALSE(Public("tspiot_server_reg.crt").empty());
    // Opening a session of kind 1 already runs the authentication, so the session id is there
    // without a further call. It counts as held until the session is closed, which sets its length
    // back to 0.
    ASSERT_EQ(0, Tspiot_OpenSession(1, g_peer->Url("").c_str(), "tspiot_server_reg.crt", 5, 20));
    EXPECT_GT(Tspiot_Work()->fnSidLen, 0);
    EXPECT_EQ(0, strncmp(Tspiot_Work()->fnSid, "SID-", 4));
    EXPECT_STREQ(kFn, Tspiot_Work()->fnNumber);
    // A held session id: the challenge request goes, no fiscal-storage command.
    size_t from = WireSize();
    EXPECT_EQ(0, Tspiot_Authenticate());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(0, (int)std::count(sent.begin(), sent.end(), 0x98));
    Tspiot_CloseSession();
    EXPECT_EQ(0, Tspiot_Work()->fnSidLen);

    auto auth = On("/gis/auth/v02/");
    // Two requests come from opening the session, the challenge and then its check (auth[1]), and
    // the third is the challenge of the extra Tspiot_Authenticate call, which stops there because
    // the id is held.
    ASSERT_EQ(3u, auth.size());
    for (auto& r : auth) {
        EXPECT_EQ(Crc(r.body), r.Header("X-CRC32"));
        EXPECT_EQ(std::string(kFn) + "_5453504F49540001_01", r.Header("X-TrnId"));
    }
    EXPECT_NE(std::string::npos, auth[1].body.find("\"op\":\"req_chk_chlg\""));
}

TEST_F(Tsp, ContainerFitsBlockOneUpTo255Bytes) {
    Tspiot_ReadFnIdentity();
    // The request body grows with the identification key: containers of 255 and
    // 256 bytes are among these.
    bool saw255 = false, saw256 = false;
    // A longer key lengthens the request, so the sweep moves the container across the border
    // between the blocks. The two flags make the test fail if a change to the message shifts its
    // length so far that 255 or 256 no longer occurs in this range; the loop bounds then need
    // moving.
    for (int n = 0; n <= 80; n++) {
        ASSERT_EQ(0, Settings_SetValue("tspiot", "tsp_id_key", std::string((size_t)n, 'a').c_str()));
        int L = Tspiot_BuildContainerMessage(TSPIOT_REG_NEW);
        ASSERT_GT(L, 0);
        // Block 2 counts as used when any of its 269 bytes is not zero. Up to 255 bytes it has to
        // stay blank, and at 256 exactly one byte spills over, which must land at index 0.
        const unsigned char* b2 = Tspiot_MessageBlock(2);
        bool block2 = false;
        for (int i = 0; i < 269; i++) block2 |= b2[i] != 0;
        EXPECT_EQ(L > 255, block2) << L;
        if (L == 256) {
            EXPECT_NE(0, b2[0]); // the one byte past block 1
        }
        saw255 |= L == 255;
        saw256 |= L == 256;
    }
    EXPECT_TRUE(saw255 && saw256);
    // The header and the hash of block 1.
    ASSERT_EQ(30, Tspiot_MakeHeader(TSPIOT_OP_DKS, 0x1234));
    const unsigned char* h = Tspiot_Header();
    EXPECT_EQ(std::string("\xDD\x80\xCA\xA1\x82\xA4\x00\x01", 8), std::string((const char*)h, 8));
    EXPECT_EQ(std::string(kFn), std::string((const char*)h + 8, 16));
    // The value 0x1234 passed to Tspiot_MakeHeader is stored low byte first, directly after the 16
    // characters of the number: 0x34 at offset 24 and 0x12 at offset 25.
    EXPECT_EQ(0x34, h[24]);
    EXPECT_EQ(0x12, h[25]);
    EXPECT_EQ(0x14, h[26]);
}

// ---------------------------------------------------------------- registration

TEST_F(Tsp, RegistrationWritesSettingsConfigurationAndCertificate) {
    Health("/cdn1", 400);
    g_peer->Json("POST", "/cdn1/api/v4/true-api/codes/check", "{}", 200, true);
    // The plugin gives out one state per check, so the first check finds 1 and the second 3. The
    // configuration counts only with state 3, which is why its file must still be absent after the
    // first check. The CDN's health answer is scripted beforehand because finishing goes to the
    // chosen CDN.
    Control("{\"reg_states\":[1,3],\"aux\":" + Aux({"/cdn1"}) + "}");
    ASSERT_EQ(-1, Tspiot_IsRegistered());
    ASSERT_EQ(0, Tspiot_SetRegServer(g_peer->Url("").c_str()));

    TspiotRegStatus* st = Tspiot_Register(TSPIOT_REG_NEW);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(200, st->httpStatus);
    EXPECT_EQ(0, st->status);
    EXPECT_STREQ("TRN0000000000042", st->regTrnId);
    st = Tspiot_Register(TSPIOT_REG_CHECK);
    EXPECT_EQ(1, st->regState);
    EXPECT_TRUE(Public("tspiot_current_config.json").empty());
    st = Tspiot_Register(TSPIOT_REG_CHECK);
    EXPECT_EQ(3, st->regState);
    EXPECT_STREQ("TSP-0000000000000000000000000000000042", st->tspId);
    EXPECT_EQ(tsupport::ReadFile(g_peer->CertDir() + "/ca.pem").substr(0, 20), Public("tspiot_cert_reg.crt").substr(0, 20));
    std::string probe = "/usr/bin/openssl x509 -noout -subject -in " + rootDir + "/data/public/tspiot_cert_reg.crt";
    // Has openssl parse the saved file, which shows that the Base64 sent as a single line was
    // written back as PEM a standard reader accepts.
    EXPECT_EQ(0, system((probe + " >/dev/null 2>&1").c_str()));
    ASSERT_EQ(1, Tspiot_Config()->addressCount);
    EXPECT_EQ(2500, Tspiot_Config()->value[TSPIOT_X_CHECK_TIMEOUT]);
    st = Tspiot_Register(TSPIOT_REG_FIN); // to the chosen CDN
    EXPECT_EQ(0, st->status);
    st = Tspiot_Register(TSPIOT_REG_STATUS);
    EXPECT_EQ(4, st->regState);
    EXPECT_EQ(1, Tspiot_IsRegistered());

    std::string settings = Public("tspiot_settings.json");
    EXPECT_NE(std::string::npos, settings.find("\"reg_trn_id\":\"TRN0000000000042\""));
    EXPECT_NE(std::string::npos, settings.find("\"tsp_id\":\"TSP-"));
    EXPECT_NE(std::string::npos, settings.find(std::string("\"fn\":\"") + kFn));
    EXPECT_NE(std::string::npos, Public("tspiot_current_config.json").find("\"addresses\""));
    // Every operation went through the container exchange with its own body.
    std::string bodies = tsupport::ReadFile(g_peer->Dir() + "/tspiot_bodies.txt");
    for (const char* op : {"req_reg_new", "req_reg_check", "req_reg_fin", "req_reg_status"})
        EXPECT_NE(std::string::npos, bodies.find(op)) << op;
    EXPECT_NE(std::string::npos, bodies.find("\"tsp_id_key\":\"0a1b2c3d-0000-4000-8000-00000000abcd\""));

    // Deleting a registration the service refuses still clears it here.
    Control("{\"status\":{\"req_reg_remove\":4}}");
    st = Tspiot_Register(TSPIOT_REG_REMOVE);
    EXPECT_EQ(4, st->status);
    EXPECT_EQ(-1, Tspiot_IsRegistered());
    // The key stays in the settings file with an empty value instead of being removed.
    EXPECT_NE(std::string::npos, Public("tspiot_settings.json").find("\"reg_trn_id\":\"\""));
}

TEST_F(Tsp, AuxDataOnlyCountsWithCodeZeroAndOk) {
    ASSERT_EQ(0, Tspiot_SetRegServer(g_peer->Url("").c_str()));
    // The description is compared with its case: "OK" is not "ok", so neither the certificate nor
    // the configuration is saved although the code is 0. In the second half only the certificate
    // is absent, and the configuration is saved without it.
    Control("{\"reg_states\":[3],\"aux\":" + Aux({"/cdn1"}, "OK") + "}");
    Tspiot_Register(TSPIOT_REG_CHECK);
    EXPECT_TRUE(Public("tspiot_cert_reg.crt").empty());
    EXPECT_TRUE(Public("tspiot_current_config.json").empty());
    Control("{\"reg_states\":[3],\"aux\":" + Aux({"/cdn1"}, "ok", false) + "}");
    Tspiot_Register(TSPIOT_REG_CHECK);
    EXPECT_TRUE(Public("tspiot_cert_reg.crt").empty());
    EXPECT_FALSE(Public("tspiot_current_config.json").empty());
}

TEST_F(Tsp, FlippedBitInTheAnswerFailsTheHashCheck) {
    ASSERT_EQ(0, Tspiot_SetRegServer(g_peer->Url("").c_str()));
    Control("{\"flip\":true}");
    TspiotRegStatus* st = Tspiot_Register(TSPIOT_REG_NEW);
    ASSERT_NE(nullptr, st);
    // An answer whose hash does not match is dropped before its fields are read, so no transaction
    // number arrives. Tspiot_Register still returns its status structure here, so a non-null
    // result does not mean success. The exchange is therefore called directly below, where the
    // failure shows as -1.
    EXPECT_STREQ("", st->regTrnId);
    // The same request without the fault goes through.
    Control("{}");
    EXPECT_EQ(0, Tspiot_OpenSession(1, g_peer->Url("").c_str(), "tspiot_server_reg.crt", 5, 20));
    EXPECT_EQ(0, Tspiot_SecureExchange(TSPIOT_REG_NEW));
    Tspiot_CloseSession();
    Control("{\"flip\":true}");
    EXPECT_EQ(0, Tspiot_OpenSession(1, g_peer->Url("").c_str(), "tspiot_server_reg.crt", 5, 20));
    EXPECT_EQ(-1, Tspiot_SecureExchange(TSPIOT_REG_NEW));
    Tspiot_CloseSession();
    // A refused container exchange ends it before B6 and B2.
    Control("{\"dks_status\":1}");
    EXPECT_EQ(0, Tspiot_OpenSession(1, g_peer->Url("").c_str(), "tspiot_server_reg.crt", 5, 20));
    size_t from = WireSize();
    EXPECT_EQ(-1, Tspiot_SecureExchange(TSPIOT_REG_NEW));
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(2, (int)std::count(sent.begin(), sent.end(), 0x98)); // B1 and B5 only
    EXPECT_EQ(1, Tspiot_RegStatus()->status);
    Tspiot_CloseSession();
}

TEST_F(Tsp, IdentityFromTheControllerInformation) {
    // The leading zeros are deliberate test data: the tax number has to be carried as text, since
    // a conversion to a number and back would give 1234567890.
    ASSERT_TRUE(Set("inn", "001234567890"));
    Tspiot_Reset();
    size_t from = WireSize();
    EXPECT_EQ(1, Tspiot_ReadFnIdentity()); // the shift is open
    // One command, 0x97, supplies both the tax number and the storage number. The second call
    // below returns 0 instead of 1 and sends nothing, so 0 there means that the identity was
    // already held and says nothing about the shift.
    EXPECT_EQ((std::vector<int>{0x97}), Sent(from));
    EXPECT_STREQ("001234567890", Tspiot_Work()->inn);
    EXPECT_STREQ(kFn, Tspiot_Work()->fnNumber);
    // Held: nothing is asked again.
    from = WireSize();
    EXPECT_EQ(0, Tspiot_ReadFnIdentity());
    EXPECT_TRUE(Sent(from).empty());
}

TEST_F(Tsp, ClosedShiftRefusesRegistration) {
    ASSERT_TRUE(Set("shift_open", "0"));
    Tspiot_Reset(); // the identity is read again, with the shift's state
    // A closed shift gives a null pointer, unlike a refusal by the service, which gives a
    // structure with its status set. Callers have to test the pointer before they read any field.
    EXPECT_EQ(nullptr, Tspiot_Register(TSPIOT_REG_NEW));
}

// ---------------------------------------------------------------- CDN choice and checks

TEST_F(Tsp, FastestCdnBelowTheLimitIsChosen) {
    ASSERT_TRUE(g_peer->CopyCert("ca.pem", rootDir + "/data/public/tspiot_cert_reg.crt"));
    std::string cfg = Aux({"/c1", "/c2", "/c3", "/c4"});
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/public/tspiot_current_config.json", cfg));
    ASSERT_NE(nullptr, Tspiot_LoadCurrentConfig());
    Health("/c1", 900);
    Health("/c2", 2900, 0.2); // 3100 and more: never chosen
    Health("/c3", 300);
    g_peer->Json("GET", "/c4/api/v4/true-api/cdn/health/check", R"({"code":1,"avgTimeMs":1})", 200, true);
    Tspiot_CheckCdns();
    // The index counts along the configured addresses, failed ones included, so 2 is /c3: it
    // claims 300 ms against 900 for /c1. /c4 claims 1 ms but its answer has code 1, so it fails
    // the check, is left out of the list and keeps a latency of 0. /c2 passed and is listed,
    // though it is too slow to be chosen.
    EXPECT_EQ(2, Tspiot_Work()->cdnChosen);
    EXPECT_EQ(g_peer->Url("/c3"), Tspiot_ChosenCdn());
    const TspiotCdnEntry* list;
    int n = Tspiot_CdnList(&list);
    ASSERT_EQ(3, n); // c4 failed its check
    EXPECT_EQ(g_peer->Url("/c1"), list[0].url);
    // Latencies stay with their addresses.
    EXPECT_GE(Tspiot_Work()->cdnLatency[0], 900);
    EXPECT_GE(Tspiot_Work()->cdnLatency[2], 300);
    EXPECT_LT(Tspiot_Work()->cdnLatency[2], 900);
    EXPECT_EQ(0, Tspiot_Work()->cdnLatency[3]);
    for (auto& r : On("/api/v4/true-api/cdn/health/check")) EXPECT_EQ(0u, r.Header("X-FN-SID").find("SID-"));

    // When none passes, the choice stays.
    g_peer->Reset();
    Tspiot_CheckCdns();
    // With the scripted answers gone no check passes, and the two results part ways: the list
    // becomes empty while the earlier index is kept. An empty list therefore does not mean that
    // there is no chosen CDN.
    EXPECT_EQ(2, Tspiot_Work()->cdnChosen);
    EXPECT_EQ(0, Tspiot_CdnList(&list));
}

TEST_F(Tsp, CodeCheckThroughTheCdnAndTheLocalModule) {
    ASSERT_TRUE(g_peer->CopyCert("ca.pem", rootDir + "/data/public/tspiot_cert_reg.crt"));
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/public/tspiot_current_config.json", Aux({"/cdn"})));
    ASSERT_EQ(0, Tspiot_LmSetAddress(g_peer->Url("/lm").c_str(), nullptr, 0, "user", "secret"));
    g_peer->Json("POST", "/cdn/gis/cdn/api/v4/true-api/codes/check", R"({"codes":[{"cis":"X"}],"reqId":"r"})");
    g_peer->Json("POST", "/lm/api/v1/cis/outCheck", R"({"results":[{"codes":[{"cis":"X"}]}]})");
    const char* codes[] = {"0104601234567893215abc\x1d" "93dGVz"};
    // Both services are asked, and each answer is saved in its own file for the later evaluation.
    // The result tells who answered: 4 when both did, 1 when only the local module did, and -1
    // when neither did, as the two rounds below show.
    EXPECT_EQ(4, Tspiot_CheckCodeCdn(codes, 1));
    EXPECT_NE(std::string::npos, Data("tspiot_verified_cis.json").find("\"reqId\":\"r\""));
    EXPECT_NE(std::string::npos, Data("lm_verified_cis.json").find("results"));
    auto chk = On("/gis/cdn/api/v4/true-api/codes/check");
    ASSERT_EQ(1u, chk.size());
    EXPECT_EQ(Crc(chk[0].body), chk[0].Header("X-CRC32"));
    EXPECT_EQ(0u, chk[0].Header("X-FN-SID").find("SID-"));
    EXPECT_NE(std::string::npos, chk[0].body.find("\"op\":\"req_chk_km\""));

    // Only the local module answers.
    unlink((rootDir + "/data/app/MAINAPP/data/lm_verified_cis.json").c_str());
    g_peer->Json("POST", "/cdn/gis/cdn/api/v4/true-api/codes/check", "{}", 503);
    g_peer->Json("POST", "/lm/api/v1/cis/outCheck", R"({"results":[]})");
    EXPECT_EQ(1, Tspiot_CheckCodeCdn(codes, 1));
    // Neither.
    g_peer->Json("POST", "/cdn/gis/cdn/api/v4/true-api/codes/check", "{}", 503);
    g_peer->Json("POST", "/lm/api/v1/cis/outCheck", "{}", 500);
    EXPECT_EQ(-1, Tspiot_CheckCodeCdn(codes, 1));
}

// ---------------------------------------------------------------- services menu

std::vector<Box> g_ui;
// UiBox returns this for boxes that offer a cancel button: 1 agrees and 2 cancels. A test that
// sets 2 has to put it back before its next question; SetUp does so between tests.
int g_question = 1; // the operator's answer to questions

// Stands in for the message box: it records what would be shown and answers at once, so a test can
// run a whole menu action without a screen or keys. Boxes without a cancel button are answered
// with 1 whatever g_question holds.
int UiBox(const char* title, const char* text, unsigned short flags) {
    g_ui.push_back({title ? title : "", text ? text : "", flags});
    return (flags & MB_CANCEL) ? g_question : 1;
}
// Takes the place of the pause between countdown steps, which would otherwise hold the
// registration test for more than ten minutes (10 + 20 + 20 + 300 + 300 seconds).
void NoWait(unsigned) {}

// Adds to Tsp what the menu needs: a firmware number high enough to be let in, read by the
// start-up checks, and the two hooks. The hooks are global to the process, so TearDown removes
// them before the rest is taken down.
class TspMenu : public Tsp {
protected:
    void SetUp() override {
        Tsp::SetUp();
        ASSERT_TRUE(Set("firmware", "4120700"));
        ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
        g_ui.clear();
        g_question = 1;
        Ui_SetMessageBoxHook(UiBox);
        Tspiot_SetWaitHook(NoWait);
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        Tspiot_SetWaitHook(nullptr);
        Tsp::TearDown();
    }
    static std::vector<Box> Shown(const char* title) {
        std::vector<Box> out;
        for (auto& b : g_ui)
            if (b.title == title) out.push_back(b);
        return out;
    }
    // Compares only the beginning of the text, because progress boxes such as the countdown end
    // differently each time. A text shorter than the prefix simply does not match.
    static int Count(const std::string& prefix) {
        int n = 0;
        for (auto& b : g_ui) n += b.text.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

TEST_F(TspMenu, EntryRefusesOldFirmwareClosedShiftAndUnregisteredFn) {
    EXPECT_EQ(0, Tspiot_MenuChecks(Ui()));
    EXPECT_TRUE(g_ui.empty());

    // One below the lowest number tested as accepted, 4120700. The start-up checks have to run
    // again after each change, as they are what passes the emulator's number on to the program.
    ASSERT_TRUE(Set("firmware", "4120699"));
    ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
    EXPECT_EQ(-1, Common_tspiot_Setup(Ui()));
    ASSERT_EQ(1u, g_ui.size());
    EXPECT_EQ("ПРОШИВКА НЕ ПОДДЕРЖИВАЕТ РАБОТУ ТС ПИОТ", g_ui[0].text);
    EXPECT_EQ("ОШИБКА", g_ui[0].title);
    EXPECT_EQ(9, g_ui[0].flags);

    ASSERT_TRUE(Set("firmware", "4120700"));
    ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
    Kfn_SetDynStatus(0); // shift closed
    g_ui.clear();
    size_t from = WireSize();
    EXPECT_EQ(-1, Common_tspiot_Setup(Ui()));
    ASSERT_EQ(1u, g_ui.size());
    EXPECT_EQ("СМЕНА ДОЛЖНА БЫТЬ ОТКРЫТА!!!", g_ui[0].text);
    EXPECT_TRUE(Sent(from).empty()); // refused before any fiscal-storage command

    // The shift is opened again so that this refusal can come only from the storage's phase; the
    // earlier conditions must hold for the later one to be reached.
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    ASSERT_TRUE(Set("fn_phase", "7"));
    g_ui.clear();
    EXPECT_EQ(-1, Common_tspiot_Setup(Ui()));
    ASSERT_EQ(1u, g_ui.size());
    EXPECT_EQ("ФН НЕ ЗАРЕГИСТРИРОВАН ИЛИ ЗАКРЫТ, РАБОТА НЕВОЗМОЖНА", g_ui[0].text);
}

TEST_F(TspMenu, RegistrationStatusShowsTheRegisteredText) {
    // Writing the settings file directly stands in for a finished registration. The status query
    // takes the server's address from it, and the transaction number in it is the one the success
    // box shows.
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/public/tspiot_settings.json",
                                    "{\"reg_trn_id\":\"TRN0000000000042\",\"tsp_id\":\"TSP-1\",\"uriReg\":\"" +
                                        g_peer->Url("") + "\"}"));
    Control("{\"aux\":" + Aux({"/cdn"}) + "}");
    Health("/cdn", 100);
    Tspiot_MenuAction(Ui(), 3);
    auto ok = Shown("УСПЕШНО");
    ASSERT_EQ(1u, ok.size());
    EXPECT_EQ("МОДУЛЬ ТС ПИОТ ЗАРЕГИСТРИРОВАН\nID РЕГИСТРАЦИИ: TRN0000000000042", ok[0].text);
    EXPECT_EQ(1, Count("ЗАПРОС СТАТУСА РЕГИСТРАЦИИ ТС ПИОТ"));

    // A refusal shows the service's text.
    g_ui.clear();
    Control("{\"status\":{\"req_reg_status\":2}}");
    Tspiot_MenuAction(Ui(), 3);
    ASSERT_EQ(1u, Shown("ОШИБКА").size());
    EXPECT_EQ("refused", Shown("ОШИБКА")[0].text);
}

TEST_F(TspMenu, RegistrationWaitsAskOnlyBeforeTheLongWaits) {
    ASSERT_EQ(0, Tspiot_SetRegServer(g_peer->Url("").c_str()));
    // Never ready: five checks, the question before the 4th and 5th waits, no finishing.
    Control("{\"reg_states\":[1,1,1,1,1]}");
    Tspiot_MenuAction(Ui(), 1);
    EXPECT_EQ(5, Count("ПРОВЕРКА ГОТОВНОСТИ ДАННЫХ РЕГИСТРАЦИИ"));
    EXPECT_EQ(2u, Shown("ПОДТВЕРДИТЕ").size());
    EXPECT_EQ(0, Count("ЗАВЕРШЕНИЕ РЕГИСТРАЦИИ ТС ПИОТ"));
    // Each wait of N seconds counts down from N to 0.
    EXPECT_EQ(11 + 21 + 21 + 301 + 301, Count("ОЖИДАНИЕ ГОТОВНОСТИ ДАННЫХ РЕГИСТРАЦИИ ТС ПИОТ:"));

    // Cancel at the question: back to the menu at once.
    g_ui.clear();
    g_question = 2;
    Control("{\"reg_states\":[1,1,1,1,1]}");
    Tspiot_MenuAction(Ui(), 1);
    // Three checks and no fourth show the order of the loop: each wait comes before its check, and
    // the question comes before the fourth wait. Cancelling there leaves after the checks that
    // followed the waits of 10, 20 and 20 seconds.
    EXPECT_EQ(3, Count("ПРОВЕРКА ГОТОВНОСТИ ДАННЫХ РЕГИСТРАЦИИ"));

    // Ready at the first check: straight to finishing and the status query.
    g_ui.clear();
    g_question = 1;
    Health("/cdn", 100);
    Control("{\"reg_states\":[3],\"aux\":" + Aux({"/cdn"}) + "}");
    Tspiot_MenuAction(Ui(), 1);
    EXPECT_EQ(1, Count("ПРОВЕРКА ГОТОВНОСТИ ДАННЫХ РЕГИСТРАЦИИ"));
    EXPECT_EQ(1, Count("ЗАВЕРШЕНИЕ РЕГИСТРАЦИИ ТС ПИОТ"));
    EXPECT_EQ(1, Count("ПРОВЕРКА ТЕКУЩЕГО СТАТУСА РЕГИСТРАЦИИ"));
    ASSERT_EQ(1u, Shown("УСПЕШНО").size());
    EXPECT_EQ("МОДУЛЬ ТС ПИОТ ЗАРЕГИСТРИРОВАН\nID РЕГИСТРАЦИИ: TRN0000000000042", Shown("УСПЕШНО")[0].text);
}

TEST_F(TspMenu, LocalModuleStatusNeedsItsSettings) {
    Tspiot_MenuAction(Ui(), 5);
    ASSERT_EQ(1u, Shown("ОШИБКА").size());
    EXPECT_EQ("ЛМ ЧЗ НЕ НАСТРОЕН", Shown("ОШИБКА")[0].text);
    g_ui.clear();
    ASSERT_EQ(0, Settings_SetValue("tspiot", "lmuri", g_peer->Url("/lm").c_str()));
    ASSERT_EQ(0, Settings_SetValue("tspiot", "lmlogin", "user"));
    ASSERT_EQ(0, Settings_SetValue("tspiot", "lmpass", "secret"));
    ASSERT_EQ(0, Settings_SetValue("tspiot", "lmxapikey", "KEY"));
    g_peer->Json("GET", "/lm/api/v1/status", R"({"status":"ready","version":"2.0"})");
    Tspiot_MenuAction(Ui(), 5);
    ASSERT_EQ(1u, Shown("УСПЕШНО").size());
    EXPECT_EQ("СТАТУС ЛМ ЧЗ:\nready\nВЕРСИЯ ЛМ ЧЗ:\n2.0", Shown("УСПЕШНО")[0].text);
}

TEST_F(TspMenu, SavedAnswerEvaluation) {
    // A 29-character code whose maximum retail price is 177000 (base-80 "Ab0o"), one of 80.
    const std::string mrp177 = "046062030866270UEd8YPAb0o5R6r";
    // The price is the four characters after the first 21, read in base 80 with A as 0, B as 1 and
    // so on. AABA is 1 * 80 = 80. Ab0o has the digits 0, 27, 52 and 40, so it is 27 * 6400 + 52 *
    // 80 + 40 = 177000.
    const std::string mrp80 = "046062030866270UEd8YPAABA5R6r";
    LocalTime now;
    Sys_GetTime(&now);
    char today[32], tomorrow[32];
    snprintf(today, sizeof today, "%d-%d-%d", now.year, now.month, now.day);
    snprintf(tomorrow, sizeof tomorrow, "%d-%d-%d", now.year, now.month, now.day + 1);
    // Each entry is paired with its expected status. A missing key does not count against the
    // code, and the text "false" is not the boolean false, so the third entry falls through to 2.
    // A realizable of false is excused by grayZone or a producerInn. A date of today already
    // counts as expired, while tomorrow's passes. Without "cis" the result is -1, whatever else
    // the entry says.
    struct {
        std::string entry;
        int status;
    } cases[] = {
        {R"({"cis":"c","found":true,"utilised":true,"verified":true,"sold":false,"isBlocked":false,"realizable":true})", 0},
        {R"({"cis":"c","found":false})", 1},
        {R"({"cis":"c","found":"false","utilised":false})", 2},
        {R"({"cis":"c","verified":false})", 3},
        {R"({"cis":"c","sold":true})", 4},
        {R"({"cis":"c","isBlocked":true})", 5},
        {R"({"cis":"c","realizable":false})", 6},
        {R"({"cis":"c","realizable":false,"grayZone":true})", 0},
        {R"({"cis":"c","realizable":false,"producerInn":"7701234567"})", 0},
        {std::string(R"({"cis":"c","expireDate":")") + today + "\"}", 7},
        {std::string(R"({"cis":"c","expireDate":")") + tomorrow + "\"}", 0},
        {R"({"cis":")" + mrp177 + "\"}", 0},
        {R"({"cis":")" + mrp80 + "\"}", 8},
        {R"({"found":false})", -1},
    };
    for (auto& c : cases) {
        json_object* e = json_tokener_parse(c.entry.c_str());
        ASSERT_NE(nullptr, e) << c.entry;
        EXPECT_EQ(c.status, Tspiot_EvalCodeEntry(e, "177000")) << c.entry;
        // The parsed tree belongs to the test, and Tspiot_EvalCodeEntry leaves it so; each round
        // releases its own.
        json_object_put(e);
    }
    EXPECT_STREQ("Цена не равна МРЦ", Tspiot_StatusText(8));
    EXPECT_STREQ("Ошибка проверки", Tspiot_StatusText(9));

    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/tspiot_verified_cis.json",
                                    R"({"reqId":"abc","reqTimestamp":1700000000123,"inst":"i1","version":"v2",)"
                                    R"("codes":[{"cis":"x1","found":false},{"cis":"x2"}]})"));
    ASSERT_TRUE(tsupport::WriteFile(rootDir + "/data/app/MAINAPP/data/lm_verified_cis.json",
                                    R"({"results":[{"codes":[{"cis":"y1"}]},{"codes":[{"cis":"y2","sold":true}]}]})"));
    char text[1024] = "";
    // The second argument picks the saved file: 0 the service's answer, 1 the local module's, and
    // any other value tried here, 2, gives -1. A code that is not in the file gives -1 as well, so
    // -1 does not tell the two apart.
    EXPECT_EQ(1, Tspiot_EvalSavedAnswer("x1", 0, "177000", text, sizeof text));
    EXPECT_EQ(0, Tspiot_EvalSavedAnswer("x2", 0, "177000", text, sizeof text));
    EXPECT_STREQ("abc&Time=1700000000123&Inst=i1&Ver=v2", text);
    EXPECT_EQ(-1, Tspiot_EvalSavedAnswer("x3", 0, "177000", text, sizeof text));
    // The code sits in the second element of "results", so the search has to go on past the first
    // one. A caller that wants only the status may pass a null buffer with size 0.
    EXPECT_EQ(4, Tspiot_EvalSavedAnswer("y2", 1, "177000", nullptr, 0));
    EXPECT_EQ(-1, Tspiot_EvalSavedAnswer("y2", 2, "177000", nullptr, 0));
    json_object* root = json_tokener_parse(R"({"reqId":"a","reqTimestamp":0})");
    EXPECT_EQ(1, Tspiot_BuildRequisiteText(root, text, sizeof text));
    json_object_put(root);
}

} // namespace
