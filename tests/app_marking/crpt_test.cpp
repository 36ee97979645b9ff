// The marking API client and the receipt's code check against the REST test peer
// on loopback: one peer plays the base server (its "/prod" and "/sand" paths),
// the CDNs ("/cdnN") and the local marking module ("/lm/"). The fiscal module's
// identity and status and the network link are set as data (a cable link up).
#include <gtest/gtest.h>
#include <mxml.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crpt_api.h"
#include "crpt_check.h"
#include "connections.h"
#include "kfn.h"
#include "message_box.h"
#include "osal.h"
#include "rest_peer.h"
#include "settings.h"
#include "shift_settings.h"
#include "terminal_root.h"
#include "test_support.h"
#include "text_helpers.h"

namespace {
struct Box {
    std::string title, text;
    unsigned short flags;
};
std::vector<Box> g_boxes;
int g_answer = 1; // what the operator answers a question
} // namespace

namespace {

// The register with marked goods allowed, its FN of the given kind (bit 0: a
// fiscal one, not a test storage).
void SetRegister(unsigned char fnKind) {
    KfnIdentity id;
    Str_Copy(id.inn, "7701234567", sizeof id.inn);
    Str_Copy(id.fnNumber, "9999078900012345", sizeof id.fnNumber);
    id.fnKind = fnKind;
    id.markedGoods = 1;
    Kfn_SetIdentity(id);
}

tsupport::RestPeer* g_peer = nullptr;

// The peer is started once for the program.
class PeerEnvironment : public testing::Environment {
public:
    void SetUp() override {
        g_peer = new tsupport::RestPeer;
        ASSERT_TRUE(g_peer->Start());
    }
    void TearDown() override {
        delete g_peer;
        g_peer = nullptr;
    }
};
testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new PeerEnvironment);

const char kGs1a[] = "010460123456789321XpR5kc\\u001d93dGVz";
const char kGs1b[] = "010460620308662721SER1234567890\\u001d93Qk8z";
const char kPlainA[] = "010460123456789321XpR5kc\x1d" "93dGVz";
const char kPlainB[] = "010460620308662721SER1234567890\x1d" "93Qk8z";

class Crpt : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, g_peer);
        g_peer->Reset();
        root = osal::MakeTerminalRoot("crpt");
        for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data"})
            mkdir((root + d).c_str(), 0755);
        ASSERT_TRUE(g_peer->TrustIn(root));
        osal::SetClockMode(osal::ClockMode::Real);
        SetRegister(1);
        Kfn_SetDynStatus(0);
        // A link that needs no bring-up.
        Conn_Current()->type = CONN_ETH1;
        g_boxes.clear();
        g_answer = 1;
        Ui_SetMessageBoxHook([](const char* title, const char* text, unsigned short flags) {
            g_boxes.push_back({title, text, flags});
            return (flags & 0x04) ? 1 : g_answer;
        });
        Crpt_ResetClient();
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        Crpt_ResetClient();
        Conn_Current()->type = CONN_NONE;
        Kfn_SetDynStatus(0);
        Kfn_SetIdentity(KfnIdentity{});
        Settings_Free();
        for (mxml_node_t* d : docs) mxmlDelete(d);
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    // settings.xml with the crptapi attributes (base servers on the peer unless given).
    void useSettings(const std::string& attrs, const std::string& inner = "") {
        Settings_Free();
        std::string xml = "<?xml version=\"1.0\"?><parvela><shift><settings/></shift><crptapi baseurl=\"" +
                          g_peer->Url("/prod") + "\" sandboxurl=\"" + g_peer->Url("/sand") + "\" " + attrs + ">" +
                          inner + "</crptapi></parvela>";
        ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/settings.xml", xml));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        Settings_ResetShiftSettings();
        Settings_LoadShiftSettings(Settings_GetShiftSettings());
    }
    // A saved CDN list of the given hosts.
    static std::string SavedCdns(const std::vector<std::string>& hosts, long long updtime) {
        std::string s = "<cdns updtime=\"" + std::to_string(updtime) + "\">";
        for (const std::string& h : hosts) s += "<item host=\"" + h + "\" ping=\"10\"/>";
        return s + "</cdns>";
    }
    static void CdnInfo(const std::string& base, const std::vector<std::string>& hosts) {
        std::string body = R"({"code":0,"hosts":[)";
        for (size_t i = 0; i < hosts.size(); i++) body += (i ? "," : "") + std::string(R"({"host":")") + hosts[i] + "\"}";
        g_peer->Json("GET", base + "/api/v4/true-api/cdn/info", body + "]}");
    }
    static void Health(const std::string& cdn, long long avg, double delay = 0) {
        tsupport::RestAnswer a;
        a.method = "GET";
        a.path = cdn + "/api/v4/true-api/cdn/health/check";
        a.body = R"({"code":0,"avgTimeMs":)" + std::to_string(avg) + "}";
        a.headers = {{"Content-Type", "application/json"}};
        a.delaySeconds = delay;
        g_peer->Script(a);
    }
    std::vector<std::string> Paths() {
        std::vector<std::string> out;
        for (const tsupport::RestRequest& r : g_peer->Requests()) out.push_back(r.path);
        return out;
    }
    // (host, ping) of the saved list.
    std::vector<std::pair<std::string, std::string>> Saved() {
        std::vector<std::pair<std::string, std::string>> out;
        mxml_node_t* cdns = Settings_GetNode("crptapi/cdns");
        for (mxml_node_t* it = cdns ? mxmlFindElement(cdns, cdns, "item", nullptr, nullptr, MXML_DESCEND_FIRST)
                                    : nullptr;
             it; it = mxmlFindElement(it, cdns, "item", nullptr, nullptr, MXML_NO_DESCEND))
            out.push_back({mxmlElementGetAttr(it, "host"), mxmlElementGetAttr(it, "ping")});
        return out;
    }
    mxml_node_t* order(const std::string& goods) {
        std::string xml = "<?xml version=\"1.0\"?><order order_num=\"7\"><goods>" + goods + "</goods></order>";
        mxml_node_t* doc = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
        EXPECT_NE(nullptr, doc);
        docs.push_back(doc);
        return mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    }
    static mxml_node_t* line(mxml_node_t* o, int n) {
        mxml_node_t* it = mxmlFindElement(o, o, "item", nullptr, nullptr, MXML_DESCEND);
        while (it && n-- > 0) it = mxmlFindElement(it, o, "item", nullptr, nullptr, MXML_NO_DESCEND);
        return it;
    }
    static std::string Attr(mxml_node_t* n, const char* name) {
        const char* v = n ? mxmlElementGetAttr(n, name) : nullptr;
        return v ? v : "(absent)";
    }
    // The settings of a check: two CDNs on the peer, a fresh list with the shift open.
    void checkSettings(const std::string& attrs = "") {
        Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
        useSettings("xapikey=\"KEY-1\" " + attrs,
                    SavedCdns({g_peer->Url("/cdn1"), g_peer->Url("/cdn2")}, (long long)time(nullptr)));
    }
    std::string root;
    std::vector<mxml_node_t*> docs;
    gxUI* ui = reinterpret_cast<gxUI*>(&g_answer); // the box hook stands in for the screen
};

std::string Item(const std::string& name, const std::string& code, const std::string& more = "") {
    return u8"<item name=\"" + name + "\" article=\"A-" + name + "\" price=\"100.00\" quantity=\"1\" markcode=\"" +
           code + "\" " + more + "/>";
}

std::string Entry(const char* cis, const std::string& more) {
    return std::string(R"({"cis":")") + cis + R"(","found":true,"utilised":true,"verified":true,"sold":false,)" +
           R"("isBlocked":false,"realizable":true)" + more + "}";
}

std::string CheckAnswer(const std::vector<std::string>& entries) {
    std::string s = R"({"code":0,"description":"ok","reqId":"req-1","reqTimestamp":1700000000123,"inst":"i1",)"
                    R"("version":"v2","codes":[)";
    for (size_t i = 0; i < entries.size(); i++) s += (i ? "," : "") + entries[i];
    return s + "]}";
}

} // namespace

// The list comes from the base server; each https host is health-checked and the
// list is saved by ping (avgTimeMs plus the measured time; the clock stands
// still here, so only avgTimeMs counts): 40, 15, 15 become 15, 15, 40, the two
// 15s in their order. An http host is dropped without a request.
TEST_F(Crpt, RefreshSortsAndSavesTheList) {
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    useSettings("xapikey=\"KEY-1\"");
    std::string a = g_peer->Url("/cdnA"), b = g_peer->Url("/cdnB"), c = g_peer->Url("/cdnC");
    std::string plain = "http://localhost:" + std::to_string(g_peer->Port()) + "/cdnD";
    CdnInfo("/prod", {a, plain, b, c});
    Health("/cdnA", 40);
    Health("/cdnB", 15);
    Health("/cdnC", 15);
    long long before = time(nullptr);
    EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{b, "15"}, {c, "15"}, {a, "40"}}), Saved());
    const char* upd = mxmlElementGetAttr(Settings_GetNode("crptapi/cdns"), "updtime");
    ASSERT_NE(nullptr, upd);
    EXPECT_GE(atoll(upd), before);
    EXPECT_LE(atoll(upd), (long long)time(nullptr));
    EXPECT_EQ((std::vector<std::string>{"/prod/api/v4/true-api/cdn/info", "/cdnA/api/v4/true-api/cdn/health/check",
                                        "/cdnB/api/v4/true-api/cdn/health/check",
                                        "/cdnC/api/v4/true-api/cdn/health/check"}),
              Paths());
    auto reqs = g_peer->Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ("KEY-1", reqs[0].Header("X-API-KEY"));
    EXPECT_EQ("application/json", reqs[0].Header("content-type"));
    // The file on disk holds the same list.
    std::string file = tsupport::ReadFile(root + "/data/app/MAINAPP/data/settings.xml");
    EXPECT_LT(file.find(b), file.find(a));
    // The list held is the saved one.
    CrptCdn* first = Crpt_NextCdn(nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(b, first->url);
}

// A host the client cannot open ("HTTPS://" in capitals: the client takes the
// scheme in lower case only) is dropped, not retried in a busy loop for its three
// seconds; the clock stands still here, so such a loop would never end.
TEST_F(Crpt, RefreshDropsAHostTheClientCannotOpen) {
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    useSettings("xapikey=\"KEY-1\"");
    std::string a = g_peer->Url("/cdnA");
    ASSERT_EQ(0u, a.compare(0, 8, "https://"));
    std::string upper = "HTTPS://" + a.substr(8);
    CdnInfo("/prod", {upper, a});
    Health("/cdnA", 40);
    EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{a, "40"}}), Saved());
    EXPECT_EQ((std::vector<std::string>{"/prod/api/v4/true-api/cdn/info", "/cdnA/api/v4/true-api/cdn/health/check"}),
              Paths());
}

// A CDN that answers later gets the larger ping: its check's time on the
// terminal's clock. The clock is the test's: it goes a second on while the slow
// CDN holds its answer, and stands still otherwise.
TEST_F(Crpt, RefreshOrdersByMeasuredLatency) {
    osal::SetClockMode(osal::ClockMode::Manual, 5000);
    useSettings("xapikey=\"KEY-1\"");
    std::string slow = g_peer->Url("/slow"), fast = g_peer->Url("/fast");
    const std::string release = root + "/slow.release";
    CdnInfo("/prod", {slow, fast});
    tsupport::RestAnswer held;
    held.method = "GET";
    held.path = "/slow/api/v4/true-api/cdn/health/check";
    held.body = R"({"code":0,"avgTimeMs":0})";
    held.headers = {{"Content-Type", "application/json"}};
    held.holdUntil = release;
    g_peer->Script(held);
    Health("/fast", 0);
    std::thread clock([&] {
        bool asked = tsupport::WaitUntil(
            [&] {
                for (const std::string& p : Paths())
                    if (p.rfind("/slow/", 0) == 0) return true;
                return false;
            },
            60000);
        if (asked) osal::AdvanceClock(1000);
        tsupport::WriteFile(release, "");
    });
    EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
    clock.join();
    auto saved = Saved();
    ASSERT_EQ(2u, saved.size());
    EXPECT_EQ(fast, saved[0].first);
    EXPECT_EQ(slow, saved[1].first);
    EXPECT_EQ("0", saved[0].second);
    EXPECT_EQ("1000", saved[1].second);
}

// A list held with the shift closed is refreshed only when its saved time is more
// than 21600 s old; with the shift open it is never refreshed.
TEST_F(Crpt, RefreshPeriod) {
    useSettings("xapikey=\"KEY-1\"");
    std::string a = g_peer->Url("/cdnA");
    CdnInfo("/prod", {a});
    Health("/cdnA", 5);
    ASSERT_EQ(0, Crpt_LoadSettings(nullptr)); // no list held: refreshed
    ASSERT_EQ(2u, g_peer->Requests().size());
    mxml_node_t* cdns = Settings_GetNode("crptapi/cdns");
    ASSERT_NE(nullptr, cdns);
    // Runs one load with the saved time `age` seconds back; whether the base server
    // was asked. A second that turns in between makes the case run again.
    auto refreshedAt = [&](long long age) {
        for (;;) {
            g_peer->Reset();
            CdnInfo("/prod", {a});
            Health("/cdnA", 5);
            long long now = time(nullptr);
            mxmlElementSetAttr(cdns, "updtime", std::to_string(now - age).c_str());
            EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
            bool asked = !g_peer->Requests().empty();
            if (time(nullptr) == now) return asked;
            cdns = Settings_GetNode("crptapi/cdns");
        }
    };
    EXPECT_FALSE(refreshedAt(21600));
    EXPECT_FALSE(refreshedAt(100));
    EXPECT_TRUE(refreshedAt(21601));
    cdns = Settings_GetNode("crptapi/cdns");
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    EXPECT_FALSE(refreshedAt(100000));
}

// A test fiscal storage uses the sandbox server unless sandbox reads as 0; a
// production one always the production server. The choice holds for the process.
TEST_F(Crpt, BaseServerChoice) {
    struct Case {
        unsigned char kind;
        const char* attrs;
        const char* base;
    } cases[] = {{0, "", "/sand"}, {0, "sandbox=\"0\"", "/prod"}, {0, "sandbox=\"1\"", "/sand"},
                 {1, "", "/prod"}, {1, "sandbox=\"1\"", "/prod"}};
    for (const Case& c : cases) {
        Crpt_ResetClient();
        g_peer->Reset();
        SetRegister(c.kind);
        useSettings(std::string("xapikey=\"K\" ") + c.attrs);
        g_peer->Json("GET", std::string(c.base) + "/api/v4/true-api/cdn/info", R"({"code":0,"hosts":[]})");
        Crpt_LoadSettings(nullptr);
        ASSERT_FALSE(g_peer->Requests().empty()) << c.attrs;
        EXPECT_EQ(std::string(c.base) + "/api/v4/true-api/cdn/info", g_peer->Requests()[0].path) << (int)c.kind;
    }
}

// A 401 from the base server shows the token message once and leaves no list;
// the shift opening then warns about the key.
TEST_F(Crpt, TokenRefused) {
    useSettings("xapikey=\"BAD\"");
    g_peer->Json("GET", "/prod/api/v4/true-api/cdn/info", R"({"error":"unauthorized"})", 401);
    EXPECT_EQ(-1, Crpt_CheckApiKey(ui));
    ASSERT_GE(g_boxes.size(), 2u);
    std::vector<std::string> texts;
    for (const Box& b : g_boxes)
        if (!(b.flags & 0x04)) texts.push_back(b.title + "|" + b.text);
    EXPECT_EQ((std::vector<std::string>{
                  "ОШИБКА|Сервис ЦРПТ:\nтребуется указать корректный\nаутентификационный токен\nX-API-KEY",
                  "ВНИМАНИЕ|Отсутствует X-APIKEY\nдля проверки маркировок"}),
              texts);
    EXPECT_EQ(1u, g_peer->Requests().size());
    EXPECT_EQ(nullptr, Settings_GetNode("crptapi/cdns"));
    // Without a key nothing is asked.
    Crpt_ResetClient();
    g_peer->Reset();
    g_boxes.clear();
    useSettings("xapikey=\"\"");
    EXPECT_EQ(-1, Crpt_CheckApiKey(ui));
    EXPECT_TRUE(g_peer->Requests().empty());
}

// A failed CDN is left out for 900000 ms from its failure.
TEST_F(Crpt, FailedCdnBlackout) {
    osal::SetClockMode(osal::ClockMode::Manual, 1000);
    Crpt_AddCdn("https://a", 1);
    Crpt_AddCdn("https://b", 2);
    Crpt_AddCdn("", 3); // ignored
    CrptCdn* a = Crpt_NextCdn(nullptr);
    ASSERT_NE(nullptr, a);
    a->failTick = OsGetTickCount();
    osal::AdvanceClock(899999);
    CrptCdn* next = Crpt_NextCdn(nullptr);
    ASSERT_NE(nullptr, next);
    EXPECT_STREQ("https://b", next->url);
    EXPECT_EQ(nullptr, Crpt_NextCdn(next));
    osal::AdvanceClock(1);
    EXPECT_EQ(a, Crpt_NextCdn(nullptr));
    EXPECT_EQ(0u, a->failTick);
}

// The emergency switch: НЕТ changes nothing, ДА switches the mode and the flag file.
TEST_F(Crpt, EmergencySwitch) {
    useSettings("xapikey=\"K\"");
    const std::string flag = root + "/data/app/MAINAPP/data/crpt_crash";
    g_answer = 2;
    Common_CrashCRPT(ui);
    EXPECT_EQ("Аварийный режим отключен.\n\nВключить аварийный режим?", g_boxes.back().text);
    EXPECT_EQ(0x43, g_boxes.back().flags);
    struct stat st;
    EXPECT_NE(0, stat(flag.c_str(), &st));
    g_answer = 1;
    Common_CrashCRPT(ui);
    ASSERT_EQ(0, stat(flag.c_str(), &st));
    EXPECT_EQ("crash", tsupport::ReadFile(flag));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_EQ(1, Crpt_EmergencyFlag(0));
    Common_CrashCRPT(ui);
    EXPECT_EQ("Аварийный режим включен.\n\nОтключить аварийный режим?", g_boxes.back().text);
    EXPECT_NE(0, stat(flag.c_str(), &st));
    EXPECT_EQ(0, Crpt_EmergencyFlag(0));
}

// An order with two marked items: one passes, one is sold already. The verdicts go
// onto the lines and the order; the message names the failed line.
TEST_F(Crpt, OrderWithTwoMarkedItems) {
    checkSettings();
    g_peer->Json("POST", "/cdn1/api/v4/true-api/codes/check",
                 CheckAnswer({Entry(kPlainA, ""), Entry("010460620308662721SER1234567890", R"(,"sold":true,"printView":"SER1234567890")")}));
    mxml_node_t* o = order(Item(u8"Чай", kGs1a) + Item(u8"Кофе", kGs1b) + Item(u8"Пакет", "4006381333931"));
    char message[4096] = "";
    EXPECT_EQ(-1, Crpt_CheckReceiptCodes(ui, nullptr, o, message, sizeof message));
    EXPECT_EQ("req-1&Time=1700000000123&Inst=i1&Ver=v2", Attr(line(o, 0), "tags126x"));
    EXPECT_EQ("(absent)", Attr(line(o, 0), "kmwarn"));
    EXPECT_EQ("req-1&Time=1700000000123&Inst=i1&Ver=v2", Attr(line(o, 1), "tags126x"));
    EXPECT_EQ("3", Attr(line(o, 1), "kmwarn"));
    EXPECT_EQ("(absent)", Attr(line(o, 2), "tags126x"));
    EXPECT_EQ("1", Attr(o, "kmwarn"));
    ASSERT_FALSE(g_boxes.empty());
    EXPECT_EQ("Проверка КМ", g_boxes.back().title);
    EXPECT_EQ("выведен из оборота 2.Кофе, A-Кофе, SER1234567890\n\n", g_boxes.back().text);
    EXPECT_EQ(0x19, g_boxes.back().flags);
    auto reqs = g_peer->Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("POST", reqs[0].method);
    EXPECT_EQ("KEY-1", reqs[0].Header("X-API-KEY"));
    EXPECT_EQ(std::string(R"({"codes":["010460123456789321XpR5kc\u001d93dGVz","010460620308662721SER1234567890\u001d93Qk8z"],)") +
                  R"("fiscalDriveNumber":"9999078900012345"})",
              reqs[0].body);

    // Checked lines are not sent again: nothing left to check.
    g_peer->Reset();
    EXPECT_EQ(0, Crpt_CheckReceiptCodes(ui, nullptr, o, message, sizeof message));
    EXPECT_TRUE(g_peer->Requests().empty());
    // Unless the check is forced afresh.
    Crpt_DropItemTags(mxmlFindElement(o, o, "goods", nullptr, nullptr, MXML_DESCEND), 1);
    EXPECT_EQ("(absent)", Attr(line(o, 0), "tags126x"));
}

// 429 and then 500 from the first CDN: it is tried twice, then the next one.
TEST_F(Crpt, FailoverToTheNextCdn) {
    checkSettings();
    g_peer->Json("POST", "/cdn1/api/v4/true-api/codes/check", R"({"error":"too many"})", 429);
    g_peer->Json("POST", "/cdn1/api/v4/true-api/codes/check", R"({"error":"internal"})", 500);
    g_peer->Json("POST", "/cdn2/api/v4/true-api/codes/check", CheckAnswer({Entry(kPlainA, "")}));
    mxml_node_t* o = order(Item(u8"Чай", kGs1a));
    char message[1024] = "";
    EXPECT_EQ(0, Crpt_CheckReceiptCodes(ui, nullptr, o, message, sizeof message));
    EXPECT_EQ((std::vector<std::string>{"/cdn1/api/v4/true-api/codes/check", "/cdn1/api/v4/true-api/codes/check",
                                        "/cdn2/api/v4/true-api/codes/check"}),
              Paths());
    EXPECT_EQ("req-1&Time=1700000000123&Inst=i1&Ver=v2", Attr(line(o, 0), "tags126x"));
    // The first CDN is now left out.
    CrptCdn* first = Crpt_NextCdn(nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(g_peer->Url("/cdn2"), first->url);
}

// Every CDN down: the local module answers (Basic credentials, identifying parts).
TEST_F(Crpt, AllCdnsDownFallBackToTheLocalModule) {
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    useSettings("xapikey=\"KEY-1\" timeout=\"2\" lmurl=\"" + g_peer->Url("/lm/") +
                    "\" lmlogin=\"admin\" lmpass=\"secret\" lmrepeat=\"2\"",
                SavedCdns({"https://localhost:1/a", "https://localhost:1/b"}, (long long)time(nullptr)));
    g_peer->Json("POST", "/lm/api/v1/cis/outCheck",
                 R"({"code":0,"results":[{"reqId":"lm-7","reqTimestamp":1700000000999,"inst":"lm","version":"1",)"
                 R"("codes":[{"cis":"010460123456789321XpR5kc","found":true,"realizable":true}]},)"
                 R"({"reqId":"lm-7","reqTimestamp":1700000000999,"cis":"046062030866270UEd8YP","sold":true}]})");
    mxml_node_t* o = order(Item(u8"Чай", kGs1a) + Item(u8"Сигареты", "046062030866270UEd8YPAABA5R6r"));
    char message[1024] = "";
    EXPECT_EQ(-1, Crpt_CheckReceiptCodes(ui, nullptr, o, message, sizeof message));
    auto reqs = g_peer->Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("/lm/api/v1/cis/outCheck", reqs[0].path);
    EXPECT_EQ("Basic YWRtaW46c2VjcmV0", reqs[0].Header("Authorization"));
    EXPECT_EQ(R"({"cis_list":["010460123456789321XpR5kc","046062030866270UEd8YP"]})", reqs[0].body);
    EXPECT_EQ("lm-7&Time=1700000000999&Inst=lm&Ver=1", Attr(line(o, 0), "tags126x"));
    EXPECT_EQ("(absent)", Attr(line(o, 0), "kmwarn"));
    EXPECT_EQ("lm-7&Time=1700000000999", Attr(line(o, 1), "tags126x"));
    EXPECT_EQ("3", Attr(line(o, 1), "kmwarn"));

    // No local module either: the check could not be made; bansale 1 lets the sale
    // go on, bansale 2 blocks it.
    struct Case {
        const char* bansale;
        int result;
    } cases[] = {{"", 1}, {"bansale=\"2\"", -1}, {"bansale=\"0\"", 0}};
    for (const Case& c : cases) {
        Crpt_ResetClient();
        g_peer->Reset();
        g_boxes.clear();
        useSettings(std::string("xapikey=\"KEY-1\" timeout=\"2\" ") + c.bansale,
                    SavedCdns({"https://localhost:1/a"}, (long long)time(nullptr)));
        mxml_node_t* o2 = order(Item(u8"Чай", kGs1a));
        message[0] = 0;
        EXPECT_EQ(c.result, Crpt_CheckReceiptCodes(ui, nullptr, o2, message, sizeof message)) << c.bansale;
        EXPECT_NE(std::string::npos, std::string(message).find("All CDNs are not available")) << message;
    }
}

// A 203 answer switches the emergency mode on; the next check asks nobody.
TEST_F(Crpt, EmergencyAnswer) {
    checkSettings();
    g_peer->Json("POST", "/cdn1/api/v4/true-api/codes/check", "{}", 203);
    mxml_node_t* o = order(Item(u8"Чай", kGs1a));
    char message[1024] = "";
    EXPECT_EQ(2, Crpt_CheckReceiptCodes(ui, nullptr, o, message, sizeof message));
    EXPECT_STREQ("Bad requet 203: Emergency mode", message);
    EXPECT_EQ("crash", tsupport::ReadFile(root + "/data/app/MAINAPP/data/crpt_crash"));
    g_peer->Reset();
    message[0] = 0;
    EXPECT_EQ(2, Crpt_CheckReceiptCodes(ui, nullptr, o, message, sizeof message));
    EXPECT_STREQ("Emergency mode", message);
    EXPECT_TRUE(g_peer->Requests().empty());
}

// One item (a freshly scanned mark) with bansale 0: the operator decides.
TEST_F(Crpt, SingleItemQuestion) {
    checkSettings("bansale=\"0\"");
    mxml_node_t* o = order(Item(u8"Чай", kGs1a));
    for (int answer : {1, 2}) {
        g_peer->Reset();
        g_peer->Json("POST", "/cdn1/api/v4/true-api/codes/check",
                     CheckAnswer({Entry(kPlainA, R"(,"isBlocked":true)")}));
        g_boxes.clear();
        g_answer = answer;
        mxmlElementDeleteAttr(line(o, 0), "tags126x");
        char message[1024] = "";
        EXPECT_EQ(answer == 1 ? 1 : -1, Crpt_CheckReceiptCodes(ui, line(o, 0), o, message, sizeof message));
        ASSERT_FALSE(g_boxes.empty());
        EXPECT_EQ("Проверка КМ", g_boxes.back().title);
        EXPECT_EQ("заблокирован 1.Чай, A-Чай, \n\n\n\nОСТАВИТЬ В ЧЕКЕ?", g_boxes.back().text);
        // ДА/НЕТ in alarm colours, Enter taking НЕТ: a blocked mark stays only by choice
        EXPECT_EQ(MB_OK | MB_CANCEL | MB_YES_NO | MB_ALARM | MB_DEFAULT_NO, g_boxes.back().flags);
    }
}

// The verdict table over single answer entries.
TEST_F(Crpt, Verdicts) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char today[16], tomorrow[32];
    ASSERT_NE(0u, strftime(today, sizeof today, "%Y-%m-%d", &t));
    time_t later = now + 86400;
    localtime_r(&later, &t);
    ASSERT_NE(0u, strftime(tomorrow, sizeof tomorrow, "%Y-%m-%dT10:00:00", &t));
    const char* mrp = "010460620308662721-AbC1+9\\u001d800518950\\u001d93Qk8z"; // 189.50 roubles
    struct Case {
        std::string json;
        const char* price;
        int verdict;
    } cases[] = {
        {R"({"found":true})", "1", 0},
        {R"({})", "1", 0},
        {R"({"found":false})", "1", 1},
        {R"({"utilised":false})", "1", 1},
        {R"({"verified":false})", "1", 2},
        {R"({"sold":true})", "1", 3},
        {R"({"sold":"true"})", "1", 0}, // not a JSON boolean: no test
        {R"({"isBlocked":true})", "1", 4},
        {R"({"realizable":false})", "1", 5},
        {R"({"realizable":false,"grayZone":true})", "1", 0},
        {R"({"realizable":false,"producerInn":"7701234567"})", "1", 0},
        {R"({"realizable":false,"producerInn":"7700000000"})", "1", 5},
        {std::string(R"({"expireDate":")") + today + "\"}", "1", 6},
        {std::string(R"({"expireDate":")") + tomorrow + "\"}", "1", 0},
        {R"({"expireDate":"2001-01-01"})", "1", 6},
    };
    for (const Case& c : cases) {
        json_object* e = json_tokener_parse(c.json.c_str());
        ASSERT_NE(nullptr, e) << c.json;
        EXPECT_EQ(c.verdict, Crpt_EntryVerdict(e, "0104601234567893", c.price)) << c.json;
        json_object_put(e);
    }
    json_object* e = json_tokener_parse("{}");
    EXPECT_EQ(0, Crpt_EntryVerdict(e, mrp, "189.50"));
    EXPECT_EQ(7, Crpt_EntryVerdict(e, mrp, "189.00"));
    EXPECT_EQ(7, Crpt_EntryVerdict(e, mrp, nullptr));
    json_object_put(e);
    // tags126x needs reqId and a positive reqTimestamp.
    char tags[256];
    json_object* h = json_tokener_parse(R"({"reqId":"r","reqTimestamp":0})");
    EXPECT_EQ(1, Crpt_BuildTags126x(h, tags, sizeof tags));
    json_object_put(h);
    h = json_tokener_parse(R"({"reqId":"r","reqTimestamp":5,"version":"9"})");
    EXPECT_EQ(0, Crpt_BuildTags126x(h, tags, sizeof tags));
    EXPECT_STREQ("r&Time=5&Ver=9", tags);
    json_object_put(h);
}

// A part of more than 64 characters before the first GS: no local check at all.
TEST_F(Crpt, LocalModuleRefusesLongParts) {
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    useSettings("xapikey=\"K\" lmurl=\"" + g_peer->Url("/lm/") + "\"", SavedCdns({"https://localhost:1"}, 1));
    EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
    json_object* codes = json_object_new_array();
    json_object_array_add(codes, json_object_new_string((std::string(65, '7') + "\x1d" "93ab").c_str()));
    EXPECT_EQ(nullptr, Crpt_LmOutCheck(nullptr, codes));
    json_object_put(codes);
    EXPECT_TRUE(g_peer->Requests().empty());
}

// Certificate files of the local module are plain names in the data folder: a
// name that climbs out is refused and nothing is sent.
TEST_F(Crpt, LocalModuleCertificateNamesStayInTheDataFolder) {
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    g_peer->Json("POST", "/lm/api/v1/cis/outCheck", R"({"results":[]})", 200, true);
    for (const char* ca : {"../../etc/ca.pem", "/etc/ca.pem", "sub/ca.pem"}) {
        Crpt_ResetClient();
        useSettings("xapikey=\"K\" lmurl=\"" + g_peer->Url("/lm/") + "\" lmca=\"" + ca + "\"",
                    SavedCdns({"https://localhost:1"}, 1));
        EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
        json_object* codes = json_object_new_array();
        json_object_array_add(codes, json_object_new_string(kPlainA));
        EXPECT_EQ(nullptr, Crpt_LmOutCheck(nullptr, codes)) << ca;
        json_object_put(codes);
    }
    EXPECT_TRUE(g_peer->Requests().empty());
    // A plain name is taken from the data folder.
    Crpt_ResetClient();
    ASSERT_TRUE(g_peer->CopyCert("ca.pem", root + "/data/app/MAINAPP/data/lmca.pem"));
    useSettings("xapikey=\"K\" lmurl=\"" + g_peer->Url("/lm/") + "\" lmca=\"lmca.pem\"",
                SavedCdns({"https://localhost:1"}, 1));
    EXPECT_EQ(0, Crpt_LoadSettings(nullptr));
    json_object* codes = json_object_new_array();
    json_object_array_add(codes, json_object_new_string(kPlainA));
    json_object* answer = Crpt_LmOutCheck(nullptr, codes);
    EXPECT_NE(nullptr, answer);
    if (answer) json_object_put(answer);
    json_object_put(codes);
    EXPECT_EQ(1u, g_peer->Requests().size());
}
