// The Sber QR provider against the REST test peer requiring the client
// certificate: tokens with Basic credentials and scopes, order creation, the QR,
// polling, revoke and cancel, the three API versions, pending orders at start-up,
// and the service menu with its payment list.
#include <openssl/evp.h>
#include <time.h>

#include <functional>
#include <set>
#include <thread>
#include <mutex>
#include <atomic>

#include "checkbox.h"
#include "dialogs.h"
#include "form.h"
#include "input.h"
#include "multiline.h"
#include "payments_fixture.h"
#include "sber_qr.h"
#include "keys.h"
#include "typist.h"

namespace {

using namespace tsupport::keys;
const char kOrderUrl[] = "https://qr.bank.test/qr/order/AD100004BAL7227F9BNP6KNE007J9B3K";

std::string Base64(const std::string& in) {
    // Base64 gives four characters for each three bytes begun, and EVP_EncodeBlock adds a
    // terminating NUL, hence the + 1. Fifteen bytes of input need 4 * 5 + 1 = 21, and the resize
    // below then cuts the string at the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock((unsigned char*)&out[0], (const unsigned char*)in.data(), (int)in.size());
    out.resize(strlen(out.c_str()));
    return out;
}

// The body's value of a form field ("scope" of the token request).
std::string FormField(const std::string& body, const std::string& name) {
    size_t at = body.find(name + "=");
    // A marker rather than an empty string, so that a missing field can be told from one sent
    // empty.
    if (at == std::string::npos) return "<none>";
    size_t end = body.find('&', at);
    // The value runs to the next '&' or to the end of the body and is returned as sent, without
    // percent-decoding.
    return body.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// What a test wants done to the form on top when the keyboard hook of StartService runs. The
// functions set here may hold references to a test's locals, so TearDown clears it.
std::function<void(gxForm*)> g_onKey;

// Fixture for a provider talking to a scripted peer. A test queues the answers first, because the
// OnlinePay calls block until the exchange is over, and then reads the recorded requests. Answers
// for one path are served in the order they were queued, and an operation fetches a token for its
// own scope, so Token() is called before the answer of each operation.
class SberQr : public PayTest {
protected:
    static void SetUpTestSuite() {
        PayTest::SetUpTestSuite();
        // The peer outlives a suite. The derived SberService suite runs this function too, and the
        // check keeps it from starting the peer a second time.
        if (!SberPeer().Running()) {
            tsupport::RestPeer::Options o;
            o.requireClientCert = true;
            ASSERT_TRUE(SberPeer().Start(o));
        }
    }
    void SetUp() override {
        PayTest::SetUp();
        // The peer is shared by the tests, so answers left unused and requests already recorded
        // must go before the next test counts its own.
        SberPeer().Reset();
    }
    void TearDown() override {
        g_onKey = nullptr;
        // The identity is global to the process; an empty one keeps this serial from reaching
        // tests that set none.
        Kfn_SetIdentity(KfnIdentity{});
        PayTest::TearDown();
    }
    // Brings the provider up with working settings. The text in extra becomes further attributes
    // of the sberqr element, and more holds elements placed after it. The identity, the system
    // property and the certificate are set before OnlinePay_Init, which may already send requests
    // for an order left pending.
    gxUI* StartSber(const std::string& extra = "", const std::string& more = "") {
        gxUI* ui = Start();
        KfnIdentity id;
        Str_Copy(id.serialNo, "0001234567", sizeof id.serialNo);
        Kfn_SetIdentity(id);
        // This property is the terminal serial that the provider sends as id_qr when the settings
        // give no usable idqr.
        OsRegSetValue("ro.fac.sn", "POS7788");
        EXPECT_TRUE(SberPeer().CopyCert("client.p12", Host(std::string(APP_DATA_DIR) + "cc.p12")));
        LoadSettings("<sberqr url=\"" + SberPeer().Url("/api") +
                     "\" id=\"client1\" sec=\"secret1\" cc=\"cc.p12\" pass=\"p12pass\" " + extra + "/>" + more);
        EXPECT_EQ(1, OnlinePay_Init(ui));
        return ui;
    }
    // Queues one answer for one token request. Status requests that follow each other in polling
    // share a token, so a single call covers them all.
    static void Token(const char* token = "tok") {
        SberPeer().Json("POST", "/api/tokens/v3/oauth",
                        std::string(R"({"access_token":")") + token + R"(","token_type":"Bearer","expires_in":60})");
    }
    // An answer of the version: v1 holds its fields inside "status".
    static std::string V1(const std::string& fields) { return "{\"status\":{" + fields + "}}"; }
    static std::string V3(const std::string& fields) { return "{" + fields + "}"; }
    // Returns a copy of the requests so far; a test that goes on to make more has to call it
    // again.
    static std::vector<tsupport::RestRequest> Reqs() { return SberPeer().Requests(); }
    static std::vector<std::string> SberPaths() {
        std::vector<std::string> out;
        for (const auto& r : Reqs()) out.push_back(r.path);
        return out;
    }
    // Two operations, of which the provider must take the last. The first has zeros and a sum
    // given as a string, so picking it by mistake shows up in the codes and in the amount; the
    // second is 15000, that is 150.00 in hundredths.
    static const char* PaidParams() {
        return R"("order_operation_params":[{"operation_id":"op-0","auth_code":"000000","rrn":"000000000000",)"
               R"("operation_sum":"1","operation_currency":"643","operation_date_time":"2026-12-17T10:00:00"},)"
               R"({"operation_id":"op-1","auth_code":"A1B2C3","rrn":"123456789012","operation_sum":15000,)"
               R"("operation_currency":"643","operation_date_time":"2026-12-17T10:00:05"}])";
    }
};

TEST_F(SberQr, PaymentGetsItsTokenShowsTheOrderAndEndsWhenPaid) {
    gxUI* ui = StartSber();
    Token("tok-create");
    SberPeer().Json("POST", "/api/order/v1/creation",
                    V1(std::string(R"("error_code":"000000","order_id":"ord-1","order_form_url":")") + kOrderUrl +
                       "\""));
    Token("tok-status");
    // The first status leaves the order unpaid and so makes the provider poll again; the second,
    // PAID, ends the payment.
    SberPeer().Json("POST", "/api/order/v1/status", V1(R"("error_code":"0","order_state":"CREATED")"));
    SberPeer().Json("POST", "/api/order/v1/status",
                    V1(std::string(R"("error_code":"0","order_state":"PAID","id_qr":"QR77",)") + PaidParams()));
    char reference[ONLINEPAY_REF_SIZE] = "", auth[40] = "", rrn[16] = "", id[ONLINEPAY_ID_SIZE] = "sberqr";
    // The id chooses the provider, so no choice is asked for on the screen.
    time_t before = time(nullptr);
    EXPECT_EQ(0, OnlinePay_Pay(ui, "ignored", nullptr, "150.00", 0, 0, "150.00", reference, auth, rrn, id));
    // The order's link is the QR on the screen.
    std::string png = Capture("sber_qr", "payments_captures");
    int status = -1;
    // zbarimg reads the code back from the captured screen and ends its output with a newline,
    // which the expected text has to include.
    EXPECT_EQ(std::string(kOrderUrl) + "\n", tsupport::Shell("/usr/bin/zbarimg --raw -q '" + png + "'", &status));
    // The reference fields come from the last operation of the paid order.
    EXPECT_STREQ("A1B2C3", auth);
    EXPECT_STREQ("123456789012", rrn);
    std::string ref = reference;
    // The reference is the order id, a bar and the order number. The number is the terminal serial
    // followed by twelve digits of date and time, 28 characters in all here.
    ASSERT_EQ(0u, ref.find("ord-1|0001234567"));
    EXPECT_EQ(strlen("ord-1|0001234567") + 12, ref.size()); // yyMMddhhmmss
    // Paid: the pending file stays until the receipt record holds the payment.
    EXPECT_TRUE(Exists(PendingHost("sberqr")));
    // Telling the module that the receipt is recorded is what removes the pending file; until then
    // a restart would still find the order.
    OnlinePay_Recorded("sberqr");
    EXPECT_FALSE(Exists(PendingHost("sberqr")));

    auto reqs = Reqs();
    ASSERT_EQ(5u, reqs.size());
    EXPECT_EQ((std::vector<std::string>{"/api/tokens/v3/oauth", "/api/order/v1/creation", "/api/tokens/v3/oauth",
                                        "/api/order/v1/status", "/api/order/v1/status"}),
              SberPaths());
    std::set<std::string> ids;
    for (const auto& r : reqs) {
        EXPECT_EQ("terminal", r.clientCert); // the client certificate was presented
        EXPECT_EQ("application/json", r.Header("accept"));
    }
    // Token: Basic credentials, the operation's scope, a request id of its own.
    EXPECT_EQ("Basic " + Base64("client1:secret1"), reqs[0].Header("authorization"));
    EXPECT_EQ("application/x-www-form-urlencoded", reqs[0].Header("content-type"));
    EXPECT_EQ("client1", reqs[0].Header("x-ibm-client-id"));
    EXPECT_EQ("client_credentials", FormField(reqs[0].body, "grant_type"));
    EXPECT_EQ("https://api.sberbank.ru/order.create", FormField(reqs[0].body, "scope"));
    EXPECT_EQ("https://api.sberbank.ru/order.status", FormField(reqs[2].body, "scope"));
    // The API requests: bearer token, the v1 request-id header equal to the body's.
    EXPECT_EQ("Bearer tok-create", reqs[1].Header("authorization"));
    EXPECT_EQ("Bearer tok-status", reqs[3].Header("authorization"));
    EXPECT_EQ("client1", reqs[1].Header("x-ibm-client-id"));
    for (size_t i : {0u, 1u, 2u, 3u, 4u}) {
        // Requests 0 and 2 ask for tokens and name the id header differently from the API requests
        // 1, 3 and 4. The i < 3 is there because 4 is even too, yet is a status request.
        std::string rq = i % 2 == 0 && i < 3 ? reqs[i].Header("rquid") : reqs[i].Header("x-Introspect-RqUID");
        EXPECT_EQ(32u, rq.size());
        EXPECT_EQ(std::string::npos, rq.find_first_not_of("0123456789abcdef"));
        ids.insert(rq);
        // Only the API requests have a JSON body that repeats the id; a token request sends a
        // form.
        if (i == 1 || i >= 3) {
            EXPECT_EQ(rq, Member(reqs[i].body, "rq_uid"));
        }
    }
    EXPECT_EQ(5u, ids.size()); // every request its own id
    const std::string& create = reqs[1].body;
    EXPECT_TRUE(MemberIsInt(create, "order_sum"));
    // Amounts go as whole hundredths: 150.00 becomes the integer 15000, not a string or a
    // fraction.
    EXPECT_EQ("15000", Member(create, "order_sum"));
    EXPECT_EQ("1", Member(create, "member_id"));
    EXPECT_EQ("643", Member(create, "currency"));
    EXPECT_EQ("POS7788", Member(create, "id_qr"));
    EXPECT_EQ("<none>", Member(create, "description"));
    // Dropping the six characters "ord-1|" leaves the order number, so the reference kept for a
    // later return holds the same number the service was sent.
    EXPECT_EQ(ref.substr(6), Member(create, "order_number"));
    // Request times are UTC with "Z".
    std::string tm = Member(create, "rq_tm");
    EXPECT_EQ(tm, Member(create, "order_create_date"));
    // strptime fills only the fields it reads, so the rest must start at zero; timegm then takes
    // the result as UTC whatever the local zone is.
    struct tm t = {};
    ASSERT_NE(nullptr, strptime(tm.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t));
    time_t sent = timegm(&t);
    // One second of slack on either side, since the times compared are whole seconds.
    EXPECT_LE(before - 1, sent);
    EXPECT_GE(time(nullptr) + 1, sent);
    EXPECT_EQ("ord-1", Member(reqs[3].body, "order_id"));
}

// The request times stay UTC on a terminal whose local zone is not.
TEST_F(SberQr, RequestTimesAreUtcInMoscowToo) {
    const char* zone = getenv("TZ");
    // The value is copied before setenv, which may invalidate the pointer from getenv. Afterwards
    // that pointer serves only to tell whether TZ was set at all.
    const std::string saved = zone ? zone : "";
    setenv("TZ", "Europe/Moscow", 1);
    // Makes the C library take up the new zone at once.
    tzset();
    gxUI* ui = StartSber();
    Token();
    SberPeer().Json("POST", "/api/order/v1/creation",
                    V1(std::string(R"("error_code":"000000","order_id":"ord-1","order_form_url":")") + kOrderUrl +
                       "\""));
    Token();
    SberPeer().Json("POST", "/api/order/v1/status",
                    V1(std::string(R"("error_code":"0","order_state":"PAID","id_qr":"QR77",)") + PaidParams()));
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "sberqr";
    time_t before = time(nullptr);
    // The result is kept and checked only after the zone is restored: a failing ASSERT returns
    // from the test and would leave the Moscow zone to the tests that follow.
    int rc = OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id);
    time_t after = time(nullptr);
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(0, rc);
    auto reqs = Reqs();
    ASSERT_GE(reqs.size(), 2u);
    std::string tm = Member(reqs[1].body, "rq_tm");
    struct tm t = {};
    ASSERT_NE(nullptr, strptime(tm.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t)) << tm;
    // Local time sent by mistake would be read three hours, 10800 seconds, ahead and fall far
    // outside the one-second slack below.
    time_t sent = timegm(&t);
    EXPECT_LE(before - 1, sent) << tm;
    EXPECT_GE(after + 1, sent) << tm;
}

// A client certificate whose password does not open it: the payment stops before
// any request, and the network-error screen gives the client's own text.
TEST_F(SberQr, WrongCertificatePasswordIsTold) {
    // StartSber is not used here because it writes the password that does open the certificate.
    gxUI* ui = Start();
    KfnIdentity identity;
    Str_Copy(identity.serialNo, "0001234567", sizeof identity.serialNo);
    Kfn_SetIdentity(identity);
    ASSERT_TRUE(SberPeer().CopyCert("client.p12", Host(std::string(APP_DATA_DIR) + "cc.p12")));
    LoadSettings("<sberqr url=\"" + SberPeer().Url("/api") +
                 "\" id=\"client1\" sec=\"secret1\" cc=\"cc.p12\" pass=\"not-the-password\"/>");
    ASSERT_EQ(1, OnlinePay_Init(ui));
    // The error screen is read once it asks for a key, and Enter ends it.
    std::string shown;
    // The step waits until this text is on the screen before it presses Enter, so the key cannot
    // be spent on an earlier screen.
    tsupport::TypeStep enter({kEnter}, u8"ОШИБКА СЕТИ");
    enter.look = [&] { shown = tsupport::Typist::ScreenText(); };
    tsupport::Typist typist;
    // Started before the payment, because OnlinePay_Pay blocks on the error screen until the
    // typist's key arrives.
    typist.Run({enter});
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "sberqr";
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
    // An empty string from Stop means that the steps went as planned; shown is read only after
    // that.
    EXPECT_EQ("", typist.Stop());
    const std::string all = shown;
    // Worked out beforehand so that a failure prints the whole screen text instead of a bare
    // position.
    const bool told = shown.find(u8"ОШИБКА ПАРОЛЬ КЛЮЧА НЕ ПОДХОДИТ ДЛЯ СЕРТИФИКАТА КЛИЕНТА") != std::string::npos;
    EXPECT_TRUE(told) << all;
    EXPECT_TRUE(Reqs().empty());
    // No order was created, so there is nothing to settle at the next start.
    EXPECT_FALSE(Exists(PendingHost("sberqr")));
}

TEST_F(SberQr, UnpaidOrdersAreRevoked) {
    gxUI* ui = StartSber("description=\"x\"");
    const struct {
        const char* name;
        bool revokeOk;
        bool pendingKept;
    } cases[] = {{"revoked", true, false}, {"revoke refused, no retry", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SberPeer().Reset();
        // The refused case leaves its pending file behind, so each case begins by removing what
        // may be there.
        OnlinePay_DeletePending("sberqr");
        Token();
        SberPeer().Json("POST", "/api/order/v1/creation",
                        V1(R"("order_id":"ord-2","order_form_url":"https://qr.bank.test/2")")); // no error_code: success
        Token();
        // Escape and its confirmation: the order is asked and revoked.
        keys->key(kCancel);
        g_boxes.clear();
        // Answers the retry question with Cancel. Only the refused revoke asks it, and any other
        // answer would send requests that have no answer queued.
        g_boxAnswers = {{"НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ ПлатиQR\nПОВТОРИТЬ ПОПЫТКУ", MB_RESULT_CANCEL}};
        Token();
        SberPeer().Json("POST", "/api/order/v1/status", V1(R"("error_code":"0","order_state":"CREATED")"));
        Token();
        SberPeer().Json("POST", "/api/order/v1/revocation",
                        V1(c.revokeOk ? R"("error_code":"000000")" : R"("error_code":"ERR7","error_description":"late")"));
        char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
        EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", "Заказ", "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
        auto reqs = Reqs();
        // Seven answers are queued, four of them tokens, and seven requests are expected, with the
        // revocation last. The order's state is asked before the revoke, so an order paid in the
        // meantime would be noticed.
        ASSERT_EQ(7u, reqs.size());
        EXPECT_EQ("/api/order/v1/revocation", reqs[6].path);
        EXPECT_EQ("ord-2", Member(reqs[6].body, "order_id"));
        // The caller's text is sent, not the "x" from the settings.
        EXPECT_EQ(u8"Заказ", Member(reqs[1].body, "description"));
        EXPECT_EQ("https://api.sberbank.ru/order.revoke", FormField(reqs[5].body, "scope"));
        EXPECT_TRUE(Shown("ПОДТВЕРДИТЕ ОТМЕНУ ОПЛАТЫ ЧЕРЕЗ ПлатиQR?"));
        if (!c.revokeOk) {
            // The service's code and its description both reach the operator, under the name of
            // the step that failed.
            EXPECT_TRUE(Shown("ОШИБКА ПлатиQR\n\nСОЗДАНИЯ ОТМЕНЫ\nERR7\nlate"));
            EXPECT_TRUE(Shown("НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ ПлатиQR\nПОВТОРИТЬ ПОПЫТКУ"));
        }
        // A live order is kept on record for the next start.
        EXPECT_EQ(c.pendingKept, Exists(PendingHost("sberqr")));
        if (c.pendingKept) {
            struct stat st;
            ASSERT_EQ(0, stat(PendingHost("sberqr").c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 0777);
            // The size is fixed and does not follow the order id, which has five characters here.
            // The settlement test passes the same 37 to OnlinePay_SavePending.
            EXPECT_EQ(37, st.st_size);
        }
    }
}

TEST_F(SberQr, ReturnsCancelThePaidSumOverEachApiVersion) {
    // The versions differ in paths, header names, scopes and in whether the fields are wrapped in
    // "status". 3s expects the same as 3 except for the path.
    const struct {
        const char* version;
        const char* prefix;    // of the paths
        const char* rqHeader;  // the request-id header
        const char* scope;     // cancel scope
        bool clientIdHeader;   // x-ibm-client-id on API requests
    } cases[] = {
        {"1", "/api/order/v1/", "x-Introspect-RqUID", "https://api.sberbank.ru/order.cancel", true},
        {"3", "/api/qr/order/v3/", "RqUID", "https://api.sberbank.ru/qr/order.cancel", false},
        {"3s", "/api/qr/order/stub/v3/", "RqUID", "https://api.sberbank.ru/qr/order.cancel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The settings are read when the provider starts, so each version needs a start of its
        // own.
        gxUI* ui = StartSber(std::string("version=\"") + c.version + "\" terminalid=\"T-9\"");
        bool v1 = c.version[0] == '1';
        auto answer = [&](const std::string& f) { return v1 ? V1(f) : V3(f); };
        std::string p = c.prefix;
        Token();
        SberPeer().Json("POST", p + "status",
                        answer(std::string(R"("error_code":"0","order_state":"PAID",)") + PaidParams()));
        Token();
        SberPeer().Json("POST", p + "cancel",
                        answer(R"("error_code":"0","operation_id":"op-r","auth_code":"RET001","rrn":"999988887777",)"
                               R"("operation_sum":5000,"operation_currency":"643")"));
        // A reference as a payment leaves it: order id, bar, serial 0001234567, then 261217100000
        // for 17 December 2026, 10:00:00.
        char reference[ONLINEPAY_REF_SIZE] = "ord-1|0001234567261217100000";
        char auth[40] = "", rrn[16] = "", id[ONLINEPAY_ID_SIZE] = "";
        // The 2 asks for a return, where the payment tests pass 0. The amount is 50.00 out of the
        // 150.00 paid, so a cancel for the full sum would be caught below.
        EXPECT_EQ(0, OnlinePay_Pay(ui, "o", nullptr, "50.00", 2, 0, "50.00", reference, auth, rrn, id));
        // The codes handed back are those of the cancel, not A1B2C3 from the payment.
        EXPECT_STREQ("RET001", auth);
        EXPECT_STREQ("999988887777", rrn);
        auto reqs = Reqs();
        ASSERT_EQ(4u, reqs.size());
        EXPECT_EQ(p + "status", reqs[1].path);
        EXPECT_EQ(p + "cancel", reqs[3].path);
        EXPECT_EQ(c.scope, FormField(reqs[2].body, "scope"));
        // Requests 0 and 2 are for tokens; 1 is the status and 3 the cancel.
        for (size_t i : {1u, 3u}) {
            EXPECT_EQ(Member(reqs[i].body, "rq_uid"), reqs[i].Header(c.rqHeader));
            EXPECT_EQ(c.clientIdHeader, reqs[i].HasHeader("x-ibm-client-id"));
        }
        const std::string& cancel = reqs[3].body;
        EXPECT_EQ("5000", Member(cancel, "cancel_operation_sum")); // the return's amount
        EXPECT_TRUE(MemberIsInt(cancel, "cancel_operation_sum"));
        // The cancel names the operation it undoes, which comes from the status answer since the
        // reference does not hold it.
        EXPECT_EQ("op-1", Member(cancel, "operation_id"));
        EXPECT_EQ("A1B2C3", Member(cancel, "auth_code"));
        EXPECT_EQ("ord-1", Member(cancel, "order_id"));
        if (v1) {
            EXPECT_EQ("<none>", Member(cancel, "tid"));
            EXPECT_EQ("<none>", Member(reqs[1].body, "partner_order_number"));
        } else {
            EXPECT_EQ("T-9", Member(cancel, "tid"));
            EXPECT_EQ("REVERSE", Member(cancel, "operation_type"));
            // Version 3 also identifies the order by its number, the part of the reference after
            // the bar.
            EXPECT_EQ("0001234567261217100000", Member(reqs[1].body, "partner_order_number"));
        }
        // Renews the fixture between cases as the framework does between tests. The SetUp after
        // the last case is matched by the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

// A refund goes with its own id as the cancel's request id, and the order's
// operations are looked through for it first: a partial refund leaves the order
// PAID, so its state alone cannot tell a refund whose answer was lost. The
// cancel names the payment's operation, not an earlier refund listed after it.
TEST_F(SberQr, RefundsAreLookedForByTheirOwnRequestIdFirst) {
    // The id given to OnlinePay_Pay below has 13 hexadecimal digits and is filled up with 19 zeros
    // on the left to the 32 of a request id. The same order id therefore gives the same request id
    // on a repeat, which makes a lost refund recognisable.
    const std::string rqUid = "00000000000000000006774f2a0001a0";
    const std::string pay =
        R"({"operation_id":"op-1","operation_type":"PAY","auth_code":"A1B2C3","rrn":"123456789012",)"
        R"("operation_sum":15000,"operation_currency":"643","rq_uid":""})";
    // The refunds share operation id, amount and rrn, so only the request id can decide whether
    // one is the refund being asked for.
    auto refund = [](const std::string& uid, const char* auth) {
        return std::string(R"({"operation_id":"op-r","operation_type":"REFUND","auth_code":")") + auth +
               R"(","rrn":"999988887777","operation_sum":5000,"operation_currency":"643","rq_uid":")" + uid + "\"}";
    };
    const struct {
        const char* what;
        std::string operations;
        // When the refund is found, the status answer is enough: two requests, and the codes come
        // from that operation. The token and cancel answers queued for the case then stay unused
        // until SetUp resets the peer.
        bool cancelled; // a cancel was posted
        const char* auth; // the return's authorisation code
    } cases[] = {
        {"made already", pay + "," + refund(rqUid, "RET001"), false, "RET001"},
        {"an earlier refund of another id", pay + "," + refund("0000000000000000000000000000beef", "OLD001"), true,
         "RET002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gxUI* ui = StartSber();
        Token();
        SberPeer().Json("POST", "/api/order/v1/status",
                        V1(R"("error_code":"0","order_state":"PAID","order_operation_params":[)" + c.operations +
                           "]"));
        Token();
        SberPeer().Json("POST", "/api/order/v1/cancel",
                        V1(R"("error_code":"0","operation_id":"op-r2","auth_code":"RET002","rrn":"999988887777",)"
                           R"("operation_sum":5000,"operation_currency":"643")"));
        char reference[ONLINEPAY_REF_SIZE] = "ord-1|0001234567261217100000";
        char auth[40] = "", rrn[16] = "", id[ONLINEPAY_ID_SIZE] = "";
        EXPECT_EQ(0, OnlinePay_Pay(ui, "6774f2a0001a0", nullptr, "50.00", 2, 0, "50.00", reference, auth, rrn, id));
        EXPECT_STREQ(c.auth, auth);
        auto reqs = Reqs();
        ASSERT_EQ(c.cancelled ? 4u : 2u, reqs.size());
        if (c.cancelled) {
            const std::string& cancel = reqs[3].body;
            EXPECT_EQ(rqUid, Member(cancel, "rq_uid"));
            EXPECT_EQ(rqUid, reqs[3].Header("x-Introspect-RqUID"));
            // The last operation listed is the earlier refund op-r, so taking the last one without
            // looking at its type would fail here.
            EXPECT_EQ("op-1", Member(cancel, "operation_id"));
            EXPECT_EQ("A1B2C3", Member(cancel, "auth_code"));
            EXPECT_EQ("5000", Member(cancel, "cancel_operation_sum"));
        }
        TearDown();
        SetUp();
    }
}

TEST_F(SberQr, SbpModeSendsItsIdsAndRefunds) {
    // Both identifiers are set on purpose: sbpid has to take the place of terminalid in tid and of
    // the serial in id_qr.
    gxUI* ui = StartSber("version=\"3\" terminalid=\"T-9\" sbpid=\"SBP-77\"");
    Token();
    SberPeer().Json("POST", "/api/qr/order/v3/creation",
                    V3(R"("error_code":"0","order_id":"ord-s","order_form_url":"https://qr.bank.test/s")"));
    Token();
    SberPeer().Json("POST", "/api/qr/order/v3/status",
                    V3(std::string(R"("error_code":"0","order_state":"PAID",)") + PaidParams()));
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
    EXPECT_EQ(0, OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
    auto reqs = Reqs();
    ASSERT_EQ(4u, reqs.size());
    EXPECT_EQ("110000000111", Member(reqs[1].body, "sbp_member_id"));
    EXPECT_EQ("SBP-77", Member(reqs[1].body, "id_qr"));
    EXPECT_EQ("SBP-77", Member(reqs[3].body, "tid"));
    // The return refunds (not reverses) in SBP mode.
    SberPeer().Reset();
    Token();
    SberPeer().Json("POST", "/api/qr/order/v3/status",
                    V3(std::string(R"("error_code":"0","order_state":"PAID",)") + PaidParams()));
    Token();
    // An answer with a success code and no operation data is enough for the return to succeed.
    SberPeer().Json("POST", "/api/qr/order/v3/cancel", V3(R"("error_code":"0")"));
    EXPECT_EQ(0, OnlinePay_Pay(ui, "o", nullptr, "150.00", 2, 0, "150.00", reference, nullptr, nullptr, id));
    reqs = Reqs();
    ASSERT_EQ(4u, reqs.size());
    EXPECT_EQ("REFUND", Member(reqs[3].body, "operation_type"));
    EXPECT_EQ("SBP-77", Member(reqs[3].body, "tid"));
}

TEST_F(SberQr, SettledOrdersNeedNoCancelAndBadAnswersFail) {
    gxUI* ui = StartSber();
    // An order already refunded or revoked ends the return with success after the token and the
    // status. An unreadable or failed status leads to a revoke attempt, which the peer refuses, so
    // four requests are made and the return fails.
    const struct {
        const char* name;
        std::string status; // the status answer
        int result;
        size_t requests;
        const char* message;
    } cases[] = {
        {"refunded", V1(R"("error_code":"0","order_state":"REFUNDED")"), 0, 2, ""},
        {"revoked", V1(R"("error_code":"0","order_state":"REVOKED")"), 0, 2, ""},
        // v1 fields at the top level are not read: no state, then a revoke.
        {"top level in v1", R"({"error_code":"0","order_state":"REFUNDED"})", -1, 4, ""},
        {"error code", V1(u8R"("error_code":"E1","order_state":"REFUNDED","error_description":"нет")"), -1, 4,
         "ОШИБКА ПлатиQR\n\nПРОВЕРКИ СТАТУСА\nE1\nнет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SberPeer().Reset();
        // Shown looks through the boxes gathered so far, so one from an earlier case must not
        // count for this one.
        g_boxes.clear();
        g_boxAnswers = {{"НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ ПлатиQR\nПОВТОРИТЬ ПОПЫТКУ", MB_RESULT_CANCEL}}; // no retry
        Token();
        SberPeer().Json("POST", "/api/order/v1/status", c.status);
        Token();
        SberPeer().Json("POST", "/api/order/v1/revocation", V1(R"("error_code":"X")"));
        // A reference without a bar is taken whole as the order id.
        char reference[ONLINEPAY_REF_SIZE] = "ord-9", auth[40] = "", rrn[16] = "77", id[ONLINEPAY_ID_SIZE] = "";
        EXPECT_EQ(c.result, OnlinePay_Pay(ui, "o", nullptr, "50.00", 2, 0, "50.00", reference, auth, rrn, id));
        EXPECT_EQ(c.requests, Reqs().size());
        EXPECT_EQ("ord-9", Member(Reqs()[1].body, "order_id"));
        if (c.message[0]) {
            EXPECT_TRUE(Shown(c.message));
        }
        if (c.result == 0) {
            // No cancel was made, so there is no authorisation code to hand back.
            EXPECT_STREQ("", auth);
        }
    }
    // An annulled return is not supported.
    g_boxes.clear();
    char reference[ONLINEPAY_REF_SIZE] = "ord-9", id[ONLINEPAY_ID_SIZE] = "";
    // The sixth argument, 1 here and 0 in the other calls, marks the annulled operation.
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "50.00", 2, 1, "50.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("ПлатиQR\n\nОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ"));
}

TEST_F(SberQr, SettingsAndStartUpSettlement) {
    // Plain http, a certificate outside the data folder, v3 without a terminal id.
    const struct {
        const char* name;
        std::string section;
        const char* message;
    } bad[] = {
        {"http", "<sberqr url=\"http://127.0.0.1:1/api\" id=\"a\" sec=\"b\"/>",
         "ПлатиQR\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ"},
        {"no sec", "<sberqr url=\"https://localhost:1/api\" id=\"a\"/>", "ПлатиQR\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ"},
        {"cert path", "<sberqr url=\"https://localhost:1/api\" id=\"a\" sec=\"b\" cc=\"../cc.p12\"/>",
         "ПлатиQR\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ"},
        {"v3 without tid", "<sberqr url=\"https://localhost:1/api\" id=\"a\" sec=\"b\" version=\"3\"/>",
         "Заполнены не все настройки ПлатиQR v3"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        gxUI* ui = Start();
        LoadSettings(c.section);
        // Faulty settings do not stop the start; they are reported when a payment is tried, before
        // any request goes out.
        ASSERT_EQ(1, OnlinePay_Init(ui));
        char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
        EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 0, 0, "1.00", reference, nullptr, nullptr, id));
        EXPECT_TRUE(Shown(c.message));
        EXPECT_TRUE(Reqs().empty());
        TearDown();
        SetUp();
    }
    // Limits: 90 s and 0 keep the values in force; idqr longer than 20 takes the
    // terminal serial.
    StartSber("timeout=\"90\" period=\"0\" idqr=\"123456789012345678901\"");
    ASSERT_EQ(1, SberQR_ReadSettings(nullptr));
    EXPECT_EQ(30, SberQR_Values().timeout);
    EXPECT_EQ(2, SberQR_Values().period);
    EXPECT_STREQ("POS7788", SberQR_Values().idqr);
    TearDown();
    SetUp();

    // A pending order at start-up: paid ones are cancelled for their own sum.
    gxUI* ui = Start();
    ASSERT_EQ(0, OnlinePay_SavePending("sberqr", "ord-5", 37));
    Token();
    SberPeer().Json("POST", "/api/order/v1/status",
                    V1(std::string(R"("error_code":"0","order_state":"PAID",)") + PaidParams()));
    Token();
    SberPeer().Json("POST", "/api/order/v1/cancel", V1(R"("error_code":"0")"));
    KfnIdentity identity;
    Str_Copy(identity.serialNo, "0001234567", sizeof identity.serialNo);
    Kfn_SetIdentity(identity);
    EXPECT_TRUE(SberPeer().CopyCert("client.p12", Host(std::string(APP_DATA_DIR) + "cc.p12")));
    LoadSettings("<sberqr url=\"" + SberPeer().Url("/api") +
                 "\" id=\"client1\" sec=\"secret1\" cc=\"cc.p12\" pass=\"p12pass\"/>");
    // The settlement happens inside this call: token, status, token and cancel, with no payment
    // started by the operator.
    EXPECT_EQ(1, OnlinePay_Init(ui));
    auto reqs = Reqs();
    ASSERT_EQ(4u, reqs.size());
    EXPECT_EQ("ord-5", Member(reqs[3].body, "order_id"));
    // No amount is given for the pending order, so the sum comes from the last operation in the
    // status answer.
    EXPECT_EQ("15000", Member(reqs[3].body, "cancel_operation_sum"));
    // The record goes once the cancel has succeeded, otherwise each start would try to cancel the
    // order again.
    EXPECT_FALSE(Exists(PendingHost("sberqr")));
}

// ---------------------------------------------------------------- service

class SberService : public SberQr {
protected:
    // Adds two users for the cancel's login, an operator and an administrator who differ in their
    // access mask, and installs the hook through which a test works on dialogs while
    // OnlinePay_Service blocks.
    gxUI* StartService() {
        gxUI* ui = StartSber("", "<auth><user login=\"op\" pass=\"11\" mask=\"x0001\"/>"
                                 "<user login=\"adm\" pass=\"22\" mask=\"xFFFF\"/></auth>");
        ui->SetKeyboard([](unsigned char kind, unsigned char, unsigned int) {
            if (!(kind & 1)) return;
            gxForm* top = TopForm();
            // There may be no form on top, and a test may have set no action; the call is then
            // ignored.
            if (top && g_onKey) g_onKey(top);
        });
        return ui;
    }
    // Logs in with the Enter key on the login dialog.
    static void LoginAs(const char* login, const char* pass) {
        // Captures by value, since the function outlives this call. What is copied are the
        // pointers, so the strings must last as long; the tests pass literals.
        g_onKey = [=](gxForm* f) {
            // The login dialog is known by its "pass" field. The provider's settings have a "pass"
            // as well, but also a "period", and such a form must be left alone.
            if (!f->GetByName("pass") || f->GetByName("period")) return;
            if (auto* in = dynamic_cast<gxInput*>(f->GetByName("login"))) in->SetValue(login);
            if (auto* in = dynamic_cast<gxInput*>(f->GetByName("pass"))) in->SetValue(pass);
            // With the focus on this button, Enter accepts the dialog.
            f->SetFocused(dynamic_cast<gxWidget*>(f->GetByName("ok")));
        };
    }
    static std::string Registry() {
        // The registry answer is not wrapped in "status" even in version 1, and it spells its
        // names differently from the order answers. ord-A has one payment; ord-B has no operations
        // at all.
        return R"({"errorCode":"0","registryData":{"orderParams":{"orderParam":[)"
               R"({"orderId":"ord-A","orderCreateDate":"2026-12-17T09:00:00Z","amount":15000,)"
               R"("orderOperationParams":{"orderOperationParam":[{"operationSum":15000,)"
               R"("operationDateTime":"2026-12-17T09:01:00Z","operationType":"PAY","responseCode":"00"}]}},)"
               R"({"orderId":"ord-B","amount":100}]}}})";
    }
};

TEST_F(SberService, PaymentListAndAdministratorsCancel) {
    const struct {
        const char* name;
        const char* login;
        const char* pass;
        bool cancelled;
    } cases[] = {{"operator refused", "op", "11", false}, {"administrator", "adm", "22", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gxUI* ui = StartService();
        // Answers for the whole way to a cancel are queued in both cases. The operator's login is
        // refused after the registry, so four of the six stay unused.
        Token();
        SberPeer().Json("POST", "/api/order/v1/registry", Registry());
        Token();
        SberPeer().Json("POST", "/api/order/v1/status",
                        V1(std::string(R"("error_code":"0","order_state":"PAID",)") + PaidParams()));
        Token();
        SberPeer().Json("POST", "/api/order/v1/cancel", V1(R"("error_code":"0")"));
        LoginAs(c.login, c.pass);
        // "Список оплат", the first order, OK on its operations, then the login.
        keys->key(kKey2);
        keys->key(kKey1);
        keys->key(kEnter);
        OnlinePay_Service(ui); // the only provider: its service at once
        auto reqs = Reqs();
        ASSERT_GE(reqs.size(), 2u);
        EXPECT_EQ("https://api.sberbank.ru/order.registry", FormField(reqs[0].body, "scope"));
        const std::string& body = reqs[1].body;
        EXPECT_EQ("REGISTRY", Member(body, "registryType"));
        struct tm a = {}, b = {};
        ASSERT_NE(nullptr, strptime(Member(body, "startPeriod").c_str(), "%Y-%m-%dT%H:%M:%SZ", &a));
        ASSERT_NE(nullptr, strptime(Member(body, "endPeriod").c_str(), "%Y-%m-%dT%H:%M:%SZ", &b));
        // The period is one second short of 24 hours and ends at the moment of the request, as the
        // next check shows; it is not the calendar day.
        EXPECT_EQ(86399, (long)(timegm(&b) - timegm(&a)));
        EXPECT_EQ(Member(body, "endPeriod"), Member(body, "rqTm"));
        std::string shown;
        // Finds the box by how its text begins, since the menus and the result may show boxes of
        // their own.
        for (const auto& box : g_boxes)
            if (box.text.rfind("Дата:", 0) == 0) shown = box.text;
        EXPECT_EQ("Дата: 2026-12-17T09:01:00Z\nСумма: 150.00руб\nОперация: PAY\nОтвет: 00\n\n"
                  "ОК - Отмена платежа\nCancel - выход",
                  shown);
        if (c.cancelled) {
            // Token and registry, token and status, token and cancel.
            ASSERT_EQ(6u, reqs.size());
            EXPECT_EQ("ord-A", Member(reqs[5].body, "order_id"));
            EXPECT_TRUE(Shown("Отмена успешно проведена"));
        } else {
            // Nothing goes to the service once the login is refused; not even the order's status
            // is asked.
            EXPECT_EQ(2u, reqs.size());
            EXPECT_TRUE(Shown("Отмена доступна только администратору"));
        }
        TearDown();
        SetUp();
    }
}

TEST_F(SberService, EmptyRegistryAndOrdersWithoutPay) {
    // This registry answers "000" where the other one has "0"; both count as success.
    gxUI* ui = StartService();
    Token();
    SberPeer().Json("POST", "/api/order/v1/registry",
                    R"({"errorCode":"000","registryData":{"orderParams":{"orderParam":[]}}})");
    keys->key(kKey2);
    OnlinePay_Service(ui);
    EXPECT_TRUE(Shown("Нет оплат за текущие сутки."));
    // The last operation is a refund: no cancel is offered.
    json_object* order = json_tokener_parse(
        R"({"orderOperationParams":{"orderOperationParam":[{"operationSum":100,"operationDateTime":"d1",)"
        R"("operationType":"PAY","responseCode":"00"},{"operationSum":100,"operationDateTime":"d2",)"
        R"("operationType":"REFUND","responseCode":"00"}]}})");
    g_boxes.clear();
    // -1 means that no cancel was confirmed. The box is still shown with the operations, but its
    // text must not offer what cannot be done.
    EXPECT_EQ(-1, SberQR_ConfirmCancel(ui, order));
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ(std::string::npos, g_boxes[0].text.find("Отмена платежа"));
    // json_tokener_parse gave the test its own reference, which is released after the last use of
    // order.
    json_object_put(order);
    EXPECT_EQ(-1, SberQR_ConfirmCancel(ui, nullptr));
}

TEST_F(SberService, SettingsDialogRemovesEmptyValuesAndKeepsTheSecret) {
    gxUI* ui = StartService();
    // Both values are stored first, so that there is something for the emptied inputs to remove.
    Settings_SetValue("sberqr", "member", "M5");
    Settings_SetValue("sberqr", "idqr", "Q1");
    std::string seenSec, seenMember;
    g_onKey = [&](gxForm* f) {
        // Other forms pass through the same hook; only the settings dialog has a "member" input.
        if (!f->GetByName("member")) return;
        // The inputs are read before they are emptied, so that the checks see what the dialog
        // first showed.
        seenSec = Ui_InputText(f, "sec");
        seenMember = Ui_InputText(f, "member");
        for (const char* name : {"member", "idqr"})
            if (auto* in = dynamic_cast<gxInput*>(f->GetByName(name))) in->SetValue("");
        f->SetFocused(dynamic_cast<gxWidget*>(f->GetByName("ok")));
    };
    keys->key(kKey1);     // "Сервис"
    keys->key(kEnter); // OK in the dialog
    OnlinePay_Service(ui);
    // The stored value is not shown in the dialog. The input stays blank on saving, and further
    // down the old value must still be there: blank means unchanged for this field, while for the
    // others it means remove.
    EXPECT_EQ("", seenSec);
    EXPECT_EQ("M5", seenMember);
    // Dropping the settings and loading them again checks what was written to storage, not what is
    // left in memory.
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    EXPECT_STREQ("secret1", Settings_GetValue("sberqr", "sec"));
    // An emptied value is removed altogether and reads as null, not as an empty string.
    EXPECT_EQ(nullptr, Settings_GetValue("sberqr", "member"));
    EXPECT_EQ(nullptr, Settings_GetValue("sberqr", "idqr"));
    // StartService sets no timeout, so this value was stored by the dialog from the one in force.
    EXPECT_STREQ("30", Settings_GetValue("sberqr", "timeout"));
    ASSERT_EQ(1, SberQR_ReadSettings(nullptr));
    // With idqr gone, the terminal serial is used again.
    EXPECT_STREQ("POS7788", SberQR_Values().idqr);
}

} // namespace
