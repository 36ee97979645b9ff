// The Tinkoff provider against the REST test peer, whose plugin recomputes every
// request's Token: a payment shown as a QR and polled until confirmed or refused,
// the cancel of an unpaid payment, returns, the pending-order file across a killed
// program, the settings limits, the request log and the settings dialog.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <thread>

#include "card_module.h"
#include "checkbox.h"
#include "dialogs.h"
#include "form.h"
#include "input.h"
#include "payments_fixture.h"
#include "pay_tables.h"
#include "receipt_record.h"
#include "tinkoff_qr.h"

extern char** environ;

namespace {

const char kPayload[] =
    "https://qr.nspk.ru/AS10003P3RH0LJ2A9ROO038L6NT5RU1M?type=02&bank=100000000004&sum=15000&cur=RUB&crc=C08B";
const char kPaymentId[] = "3093639567";

std::string State(const char* status, const char* extra = "") {
    return std::string(R"({"Success":true,"ErrorCode":"0","TerminalKey":"TestTerminal","PaymentId":")") + kPaymentId +
           R"(","Status":")" + status + "\"" + extra + "}";
}

class TinkoffQr : public PayTest {
protected:
    gxUI* StartTinkoff(const std::string& extra = "") {
        gxUI* ui = Start();
        LoadSettings(Tinkoff(extra));
        EXPECT_EQ(1, OnlinePay_Init(ui));
        return ui;
    }
    // Init and GetQr answered: the payment exists and has its QR.
    void ScriptCreated() {
        Peer().Json("POST", "/v2/Init",
                    std::string(R"({"Success":true,"ErrorCode":"0","TerminalKey":"TestTerminal","Status":"NEW",)"
                                R"("PaymentId":")") +
                        kPaymentId + R"(","OrderId":"0001_5_17","Amount":15000,"PaymentURL":"https://pay.test/n/1"})");
        // The service may send the id as a number: it is taken as its text.
        Peer().Json("POST", "/v2/GetQr",
                    std::string(R"({"Success":true,"ErrorCode":"0","PaymentId":)") + kPaymentId + R"(,"Data":")" +
                        kPayload + "\"}");
    }
    int PayNow(gxUI* ui, char* reference, const char* amount = "150.00") {
        char auth[16] = "x", rrn[16] = "keep", id[ONLINEPAY_ID_SIZE] = "";
        int r = OnlinePay_Pay(ui, "0001_5_17", "Заказ 17", amount, 0, 0, amount, reference, auth, rrn, id);
        EXPECT_STREQ("tinkoffqr", id);
        EXPECT_STREQ("keep", rrn); // this service gives no RRN
        if (r == 0) {
            EXPECT_STREQ("", auth);
        }
        return r;
    }
};

TEST_F(TinkoffQr, PaymentShowsTheQrAndEndsWhenConfirmed) {
    gxUI* ui = StartTinkoff();
    ScriptCreated();
    Peer().Json("POST", "/v2/GetState", State("FORM_SHOWED"));
    Peer().Json("POST", "/v2/GetState", State("FORM_SHOWED"));
    Peer().Json("POST", "/v2/GetState", State("CONFIRMED", R"(,"Amount":15000)"));
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(0, PayNow(ui, reference));
    EXPECT_STREQ(kPaymentId, reference);

    // The QR dialog was the last screen drawn: its code holds the service's data.
    std::string png = Capture("tinkoff_qr", "payments_captures");
    int status = -1;
    EXPECT_EQ(std::string(kPayload) + "\n", tsupport::Shell("/usr/bin/zbarimg --raw -q '" + png + "'", &status));
    EXPECT_EQ(0, status);

    EXPECT_EQ((std::vector<std::string>{"POST /v2/Init", "POST /v2/GetQr", "POST /v2/GetState", "POST /v2/GetState",
                                        "POST /v2/GetState"}),
              Paths());
    auto reqs = Peer().Requests();
    ASSERT_EQ(5u, reqs.size());
    // 150.00 goes as the integer 15000; the Token the peer recomputed (with the
    // amount in it) matched on every request.
    EXPECT_TRUE(MemberIsInt(reqs[0].body, "Amount"));
    EXPECT_EQ("15000", Member(reqs[0].body, "Amount"));
    EXPECT_EQ("0001_5_17", Member(reqs[0].body, "OrderId"));
    EXPECT_EQ("643", Member(reqs[0].body, "Currency"));
    EXPECT_EQ(u8"Заказ 17", Member(reqs[0].body, "Description"));
    EXPECT_EQ("TestTerminal", Member(reqs[0].body, "TerminalKey"));
    EXPECT_EQ("<none>", Member(reqs[0].body, "Password"));
    EXPECT_EQ(kPaymentId, Member(reqs[1].body, "PaymentId"));
    EXPECT_EQ("application/json", reqs[0].Header("Content-Type"));
    EXPECT_EQ("ok /v2/Init\nok /v2/GetQr\nok /v2/GetState\nok /v2/GetState\nok /v2/GetState\n", TokenChecks());
    // Paid: the pending file stays the charge's trace until the receipt record
    // holds the payment.
    EXPECT_TRUE(Exists(PendingHost("tinkoffqr")));
    OnlinePay_Recorded("tinkoffqr");
    EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nСОЕДИНЕНИЕ С СЕРВИСОМ"));
}

TEST_F(TinkoffQr, WrongPasswordIsRefusedByTheServiceWithItsMessage) {
    gxUI* ui = StartTinkoff();
    SetPassword("another");
    Peer().Json("POST", "/v2/Init", "{}", 200, true); // never reached: the plugin refuses
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(-1, PayNow(ui, reference));
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nОШИБКА СОЗДАНИЯ ОПЛАТЫ\n204\nНеверный токен\nToken does not match"));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/Init"}), Paths());
    EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
}

TEST_F(TinkoffQr, UnpaidEndingsCancelThePayment) {
    const struct {
        const char* name;
        std::vector<std::string> states; // GetState answers in order
        int escapes;
        const char* message; // shown, or ""
    } cases[] = {
        // Any state but FORM_SHOWED and CONFIRMED refuses the payment.
        {"authorized", {State("AUTHORIZED")}, 0, "ОПЛАТА Tinkoff EACQ НЕ ПРИНЯТА"},
        {"rejected", {State("REJECTED")}, 0, "ОПЛАТА Tinkoff EACQ НЕ ПРИНЯТА"},
        // Escape, confirmed: no state is asked.
        {"escape", {}, 1, "ПОДТВЕРДИТЕ ОТМЕНУ ОПЛАТЫ ЧЕРЕЗ Tinkoff EACQ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gxUI* ui = StartTinkoff();
        Peer().Reset();
        ScriptCreated();
        for (const auto& s : c.states) Peer().Json("POST", "/v2/GetState", s);
        Peer().Json("POST", "/v2/Cancel", State("CANCELED"));
        g_boxes.clear();
        for (int i = 0; i < c.escapes; i++) keys->key(kCancel);
        char reference[ONLINEPAY_REF_SIZE] = "";
        EXPECT_EQ(-1, PayNow(ui, reference));
        EXPECT_TRUE(Shown(c.message));
        auto paths = Paths();
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ("POST /v2/Cancel", paths.back());
        auto reqs = Peer().Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(kPaymentId, Member(reqs.back().body, "PaymentId"));
        EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
        EXPECT_EQ(std::string::npos, TokenChecks().find("bad"));
        TearDown();
        SetUp();
    }
}

// Enter on the code's screen ends the form as a payment would, but only the
// service can say the buyer paid: the code stays up until it does.
TEST_F(TinkoffQr, EnterOnTheCodeIsNoPayment) {
    gxUI* ui = StartTinkoff();
    ScriptCreated();
    Peer().Json("POST", "/v2/GetState", State("FORM_SHOWED"));
    Peer().Json("POST", "/v2/GetState", State("CONFIRMED", R"(,"Amount":15000)"));
    keys->key(kEnter);
    keys->key(kEnter);
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(0, PayNow(ui, reference));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/Init", "POST /v2/GetQr", "POST /v2/GetState", "POST /v2/GetState"}),
              Paths())
        << "paid only once the service confirmed";
}

TEST_F(TinkoffQr, LostServiceWhilePollingShowsTheDialogAgain) {
    gxUI* ui = StartTinkoff("period=\"0\"");
    ScriptCreated();
    // Success false is no usable state: the client is made again and the dialog
    // shown again; the next poll finds the payment confirmed.
    Peer().Json("POST", "/v2/GetState", R"({"Success":false,"ErrorCode":"9999","Message":"busy"})");
    Peer().Json("POST", "/v2/GetState", State("CONFIRMED"));
    char reference[ONLINEPAY_REF_SIZE] = "";
    uint32_t before = OsGetTickCount();
    EXPECT_EQ(0, PayNow(ui, reference));
    // period="0" keeps 2 s: two polls, each more than 2 s after its dialog was shown.
    EXPECT_GT(OsGetTickCount() - before, 4000u);
    EXPECT_EQ(3u + 1u, Paths().size());
    for (const auto& b : g_boxes) EXPECT_NE("ОШИБКА", b.title) << b.text; // the poll shows nothing
}

TEST_F(TinkoffQr, FailedCancelKeepsThePendingFileForTheNextStart) {
    gxUI* ui = StartTinkoff();
    ScriptCreated();
    Peer().Json("POST", "/v2/GetState", State("AUTHORIZED"));
    Peer().Json("POST", "/v2/Cancel", R"({"Success":false,"ErrorCode":"7","Message":"later"})");
    Peer().Json("POST", "/v2/GetState", State("AUTHORIZED"));
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(-1, PayNow(ui, reference));
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nОШИБКА ОТМЕНЫ ПЛАТЕЖА\n7\nlater"));
    // The payment can still take money: its id stays on record, owner-only.
    std::string file = tsupport::ReadFile(PendingHost("tinkoffqr"));
    ASSERT_EQ(37u, file.size());
    EXPECT_STREQ(kPaymentId, file.c_str());
    struct stat st;
    ASSERT_EQ(0, stat(PendingHost("tinkoffqr").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // The next start asks the state and cancels; the file then goes.
    Peer().Reset();
    Peer().Json("POST", "/v2/GetState", State("AUTHORIZED"));
    Peer().Json("POST", "/v2/Cancel", State("CANCELED"));
    EXPECT_EQ(1, OnlinePay_Init(ui));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/GetState", "POST /v2/Cancel"}), Paths());
    EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
}

TEST_F(TinkoffQr, StartUpSettlement) {
    const struct {
        const char* name;
        const char* state;
        bool cancelled; // a Cancel was posted
    } cases[] = {
        {"refunded", "REFUNDED", false}, // already settled: GetState alone
        {"reversed", "REVERSED", false},
        {"confirmed", "CONFIRMED", true}, // paid without a receipt: annulled
        {"form", "FORM_SHOWED", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gxUI* ui = Start();
        LoadSettings(Tinkoff());
        ASSERT_EQ(0, OnlinePay_SavePending("tinkoffqr", kPaymentId, 37));
        Peer().Reset();
        Peer().Json("POST", "/v2/GetState", State(c.state));
        Peer().Json("POST", "/v2/Cancel", State("CANCELED"));
        EXPECT_EQ(1, OnlinePay_Init(ui));
        std::vector<std::string> want = {"POST /v2/GetState"};
        if (c.cancelled) want.push_back("POST /v2/Cancel");
        EXPECT_EQ(want, Paths());
        auto reqs = Peer().Requests();
        ASSERT_FALSE(reqs.empty());
        EXPECT_EQ(kPaymentId, Member(reqs[0].body, "PaymentId"));
        EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
        TearDown();
        SetUp();
    }
    // Without a link the file stays and nothing is asked.
    gxUI* ui = Start();
    LoadSettings(Tinkoff());
    Conn_Current()->type = CONN_NONE;
    ASSERT_EQ(0, OnlinePay_SavePending("tinkoffqr", kPaymentId, 37));
    EXPECT_EQ(1, OnlinePay_Init(ui));
    EXPECT_TRUE(Paths().empty());
    EXPECT_TRUE(Exists(PendingHost("tinkoffqr")));
}

// The program stopped once the receipt record held the paid payment and before
// the pending file went: the record's recovery settles it, the provider asks
// nothing; a record that holds another payment (or none) leaves it to the
// provider.
TEST_F(TinkoffQr, StartUpLeavesAPaymentTheReceiptRecordHoldsToItsRecovery) {
    const struct {
        const char* name;
        const char* reference; // the record's QR line
        bool settledHere;
    } cases[] = {
        {"held", kPaymentId, false},
        {"another payment", "700999", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gxUI* ui = Start();
        LoadSettings("<common><workdir>orders</workdir></common>" + Tinkoff());
        mkdir(Host("/data/app/MAINAPP/data/orders").c_str(), 0755);
        ReceiptState* r = Receipt_Current();
        memset(r, 0, sizeof *r);
        r->fd = 12;
        r->payCount = 1;
        r->payments[0].kind = PAY_KIND_ONLINE;
        strcpy(r->payments[0].comment, "tinkoffqr");
        strcpy(r->payments[0].carddata, c.reference);
        strcpy(r->payments[0].amount, "150.00");
        ASSERT_EQ(0, Receipt_DumpState(Receipt_StateFile()));
        ASSERT_EQ(0, OnlinePay_SavePending("tinkoffqr", kPaymentId, 37));
        Peer().Reset();
        Peer().Json("POST", "/v2/GetState", State("CONFIRMED"));
        Peer().Json("POST", "/v2/Cancel", State("REFUNDED"));
        EXPECT_EQ(1, OnlinePay_Init(ui));
        EXPECT_EQ(c.settledHere, !Paths().empty());
        EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
        memset(r, 0, sizeof *r);
        TearDown();
        SetUp();
    }
}

// A payment still on record (its annulment failed) is settled before a new one
// takes its file; while it cannot be, no new payment starts.
TEST_F(TinkoffQr, AnEarlierPaymentOnRecordIsSettledBeforeANewOne) {
    gxUI* ui = StartTinkoff();
    ASSERT_EQ(0, OnlinePay_SavePending("tinkoffqr", "700999", 37));
    Peer().Json("POST", "/v2/GetState", R"({"Success":false,"ErrorCode":"9","Message":"busy"})");
    g_boxAnswers["НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ Tinkoff EACQ\nПОВТОРИТЬ ПОПЫТКУ"] = MB_RESULT_CANCEL; // given up
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(-1, PayNow(ui, reference));
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nПРЕДЫДУЩАЯ ОПЛАТА НЕ ЗАВЕРШЕНА"));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/GetState"}), Paths());
    EXPECT_EQ("700999", Member(Peer().Requests()[0].body, "PaymentId"));
    EXPECT_EQ("700999", std::string(tsupport::ReadFile(PendingHost("tinkoffqr")).c_str()));

    Peer().Reset();
    g_boxes.clear();
    g_boxAnswers.clear();
    Peer().Json("POST", "/v2/GetState", State("AUTHORIZED"));
    Peer().Json("POST", "/v2/Cancel", State("CANCELED"));
    ScriptCreated();
    Peer().Json("POST", "/v2/GetState", State("CONFIRMED", R"(,"Amount":15000)"));
    EXPECT_EQ(0, PayNow(ui, reference));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/GetState", "POST /v2/Cancel", "POST /v2/Init", "POST /v2/GetQr",
                                        "POST /v2/GetState"}),
              Paths());
    EXPECT_EQ(std::string(kPaymentId), tsupport::ReadFile(PendingHost("tinkoffqr")).c_str());
}

// The QR goes on the screen only with its payment on record: a pending file that
// cannot be written annuls the payment before the buyer can pay it.
TEST_F(TinkoffQr, APaymentThatCannotBeRecordedIsNeverShown) {
    gxUI* ui = StartTinkoff();
    ASSERT_EQ(0, mkdir(PendingHost("tinkoffqr").c_str(), 0755)); // nothing can be written there
    ScriptCreated();
    Peer().Json("POST", "/v2/Cancel", State("CANCELED"));
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(-1, PayNow(ui, reference));
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nОШИБКА ЗАПИСИ ФАЙЛА ОПЛАТЫ!\n\nОПЕРАЦИЯ НЕ ПРОВЕДЕНА"));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/Init", "POST /v2/GetQr", "POST /v2/Cancel"}), Paths());
    rmdir(PendingHost("tinkoffqr").c_str());
}

TEST_F(TinkoffQr, ReturnsAndAnnulmentsCancelTheNamedPayment) {
    gxUI* ui = StartTinkoff();
    const struct {
        int operation, cancel;
        const char* reference;
    } cases[] = {{2, 0, kPaymentId}, {0, 1, kPaymentId}, {2, 0, ""}};
    for (const auto& c : cases) {
        Peer().Reset();
        Peer().Json("POST", "/v2/GetState", State("CONFIRMED"));
        Peer().Json("POST", "/v2/Cancel", State("REFUNDED"));
        char reference[ONLINEPAY_REF_SIZE];
        Str_Copy(reference, c.reference, sizeof reference);
        char id[ONLINEPAY_ID_SIZE] = "tinkoffqr";
        EXPECT_EQ(0, OnlinePay_Pay(ui, "x", nullptr, "50.00", c.operation, c.cancel, "50.00", reference, nullptr,
                                   nullptr, id));
        auto reqs = Peer().Requests();
        ASSERT_EQ(2u, reqs.size());
        // A return without a reference asks the state of an empty id.
        EXPECT_EQ(c.reference, Member(reqs[0].body, "PaymentId"));
        EXPECT_EQ(c.reference, Member(reqs[1].body, "PaymentId"));
    }
    // An annulled return is not a thing this service does.
    g_boxes.clear();
    char reference[ONLINEPAY_REF_SIZE] = "1";
    char id[ONLINEPAY_ID_SIZE] = "";
    Peer().Reset();
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "x", nullptr, "1.00", 2, 1, "1.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ"));
    EXPECT_TRUE(Paths().empty());
}

// A return gives back its own amount of a paid payment (a partial return only
// what it returns), under its refund's own id; an unpaid payment is cancelled
// whole, and one with nothing left is settled without a Cancel.
TEST_F(TinkoffQr, ReturnsGiveBackTheirOwnAmount) {
    gxUI* ui = StartTinkoff();
    const struct {
        const char* state; // GetState's answer
        int operation, cancel;
        const char* amount;
        const char* refundId;
        const char* sent; // Cancel's Amount ("<none>": none), or null: no Cancel
        const char* requestId;
    } cases[] = {
        {"CONFIRMED", 2, 0, "94.50", "6774f2a0001a0", "9450", "6774f2a0001a0"},
        {"PARTIAL_REFUNDED", 2, 0, "45.50", "6774f2b000220", "4550", "6774f2b000220"},
        {"CONFIRMED", 2, 0, "140.00", "", "14000", "<none>"},
        {"REFUNDED", 2, 0, "45.50", "6774f2b000220", nullptr, nullptr},
        {"NEW", 0, 1, "140.00", "", "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.amount);
        Peer().Reset();
        tsupport::Shell("rm -f '" + Peer().Dir() + "/token_checks'");
        Peer().Json("POST", "/v2/GetState", State(c.state));
        Peer().Json("POST", "/v2/Cancel", State("PARTIAL_REFUNDED"));
        char reference[ONLINEPAY_REF_SIZE];
        Str_Copy(reference, kPaymentId, sizeof reference);
        char id[ONLINEPAY_ID_SIZE] = "tinkoffqr";
        EXPECT_EQ(0, OnlinePay_Pay(ui, c.refundId, nullptr, c.amount, c.operation, c.cancel, c.amount, reference,
                                   nullptr, nullptr, id));
        auto reqs = Peer().Requests();
        ASSERT_EQ(c.sent ? 2u : 1u, reqs.size());
        if (c.sent) {
            EXPECT_EQ(c.sent, Member(reqs[1].body, "Amount"));
            if (strcmp(c.sent, "<none>") != 0) {
                EXPECT_TRUE(MemberIsInt(reqs[1].body, "Amount"));
            }
            EXPECT_EQ(c.requestId, Member(reqs[1].body, "ExternalRequestId"));
        }
        EXPECT_EQ(std::string::npos, TokenChecks().find("bad")) << TokenChecks();
    }
}

TEST_F(TinkoffQr, SettingsLimitsAndRequiredValues) {
    const struct {
        const char* name;
        std::string section;
        const char* message; // "" when the settings are complete
        int timeout;
    } cases[] = {
        {"timeout 0", Tinkoff("timeout=\"0\""), "", 30},
        {"timeout 90", Tinkoff("timeout=\"90\""), "", 30},
        {"timeout x3c", Tinkoff("timeout=\"x3c\""), "", 60},
        {"timeout 5", Tinkoff("timeout=\"5\""), "", 5},
        {"plain http", "<tinkoffqr url=\"http://127.0.0.1:1/v2\" id=\"a\" sec=\"b\"/>",
         "Tinkoff EACQ\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", 0},
        {"no sec", "<tinkoffqr url=\"https://localhost:1/v2\" id=\"a\"/>",
         "Tinkoff EACQ\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gxUI* ui = Start();
        LoadSettings(c.section);
        ASSERT_EQ(1, OnlinePay_Init(ui));
        if (c.message[0]) {
            char reference[ONLINEPAY_REF_SIZE] = "";
            EXPECT_EQ(-1, PayNow(ui, reference));
            EXPECT_TRUE(Shown(c.message));
            EXPECT_TRUE(Paths().empty());
        } else {
            EXPECT_EQ(1, TinkoffQR_ReadSettings(nullptr));
            EXPECT_EQ(c.timeout, TinkoffQR_TimeoutSeconds());
        }
        TearDown();
        SetUp();
    }
    // No section: no provider.
    Start();
    LoadSettings("<cardmodule/>");
    EXPECT_EQ(0, OnlinePay_Init(nullptr));
}

TEST_F(TinkoffQr, KilledDuringTheDialogIsSettledAtTheNextStart) {
    gxUI* ui = StartTinkoff();
    ScriptCreated();
    Peer().Json("POST", "/v2/GetState", State("FORM_SHOWED"), 200, true);
    // The same program, as a child in this terminal root, pays and waits in the
    // QR dialog until it is killed.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("TINKOFF_CHILD=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = tsupport::Shell("readlink /proc/" + std::to_string(getpid()) + "/exe");
    self.erase(self.find_last_not_of("\n") + 1);
    std::string filter = "--gtest_filter=TinkoffChild.PayUntilKilled";
    char* argv[] = {&self[0], &filter[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    ASSERT_EQ(0, posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    auto polls = [] {
        int n = 0;
        for (const auto& p : Paths()) n += p == "POST /v2/GetState";
        return n;
    };
    for (int i = 0; i < 600 && !(Exists(PendingHost("tinkoffqr")) && polls() >= 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GE(polls(), 2);
    EXPECT_STREQ(kPaymentId, tsupport::ReadFile(PendingHost("tinkoffqr")).c_str());

    // The next start asks the payment's state and cancels it.
    Peer().Reset();
    tsupport::Shell("rm -f '" + Peer().Dir() + "/token_checks'");
    Peer().Json("POST", "/v2/GetState", State("FORM_SHOWED"));
    Peer().Json("POST", "/v2/Cancel", State("CANCELED"));
    EXPECT_EQ(1, OnlinePay_Init(ui));
    EXPECT_EQ((std::vector<std::string>{"POST /v2/GetState", "POST /v2/Cancel"}), Paths());
    auto reqs = Peer().Requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ(kPaymentId, Member(reqs[1].body, "PaymentId"));
    EXPECT_EQ("ok /v2/GetState\nok /v2/Cancel\n", TokenChecks());
    EXPECT_FALSE(Exists(PendingHost("tinkoffqr")));
}

// The child of the test above: runs only when that test starts it.
TEST(TinkoffChild, PayUntilKilled) {
    if (!getenv("TINKOFF_CHILD")) GTEST_SKIP() << "started by KilledDuringTheDialogIsSettledAtTheNextStart";
    osal::SetClockMode(osal::ClockMode::Manual, 100000);
    int error = 0;
    gxUI* ui = Ui_LoadUiFile(APP_RES_DIR "parvela_ui.xml", &error);
    ASSERT_NE(nullptr, ui);
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    Conn_Current()->type = CONN_ETH1;
    Ui_SetMessageBoxHook(CatchBox);
    ASSERT_EQ(1, OnlinePay_Init(ui));
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
    OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id);
    ADD_FAILURE() << "the dialog ended";
}

TEST_F(TinkoffQr, RequestLogMasksTheToken) {
    gxUI* ui = Start();
    LoadSettings(Tinkoff("log=\"1\"") + "<cardmodule log=\"1\"/>");
    CardModule_Init(nullptr); // the card log's switch (no bank application: no module)
    ASSERT_EQ(1, OnlinePay_Init(ui));
    Peer().Json("POST", "/v2/GetState", State("REFUNDED"));
    char reference[ONLINEPAY_REF_SIZE] = "42";
    char id[ONLINEPAY_ID_SIZE] = "";
    EXPECT_EQ(0, OnlinePay_Pay(ui, "o", nullptr, "1.00", 2, 0, "1.00", reference, nullptr, nullptr, id));
    std::string log = tsupport::ReadFile(Host(std::string(APP_DATA_DIR) + "card.log"));
    auto reqs = Peer().Requests();
    ASSERT_FALSE(reqs.empty());
    std::string token = Member(reqs[0].body, "Token");
    ASSERT_EQ(64u, token.size());
    EXPECT_EQ(std::string::npos, log.find(token));
    EXPECT_EQ(std::string::npos, log.find("TinkoffPass1"));
    EXPECT_NE(std::string::npos, log.find(" REQ /GetState\n{\"TerminalKey\":\"TestTerminal\",\"PaymentId\":\"42\",\"Token\":\"" +
                                          std::string(64, '*') + "\"}\n"));
    EXPECT_NE(std::string::npos, log.find(" RESP /GetState\n" + State("REFUNDED") + "\n"));
}

TEST_F(TinkoffQr, SettingsDialogKeepsTheStoredPassword) {
    gxUI* ui = StartTinkoff("timeout=\"7\" log=\"1\"");
    static std::function<void(gxForm*)> onKey;
    ui->SetKeyboard([](unsigned char kind, unsigned char, unsigned int) {
        if (!(kind & 1)) return; // key presses only
        gxForm* top = TopForm();
        if (top && onKey) onKey(top);
    });
    std::string seenUrl, seenSec, seenTimeout;
    unsigned seenLog = 9;
    auto set = [](gxForm* f, const char* name, const char* value) {
        if (auto* in = dynamic_cast<gxInput*>(f->GetByName(name))) in->SetValue(value);
    };
    // Each pass: the Enter key's press fills the inputs and moves the focus to OK,
    // which the same key then presses.
    int step = 0;
    onKey = [&](gxForm* f) {
        if (!f->GetByName("period")) return;
        if (step++ == 0) {
            seenUrl = Ui_InputText(f, "url");
            seenSec = Ui_InputText(f, "sec");
            seenTimeout = Ui_InputText(f, "timeout");
            if (auto* b = dynamic_cast<gxBox*>(f->GetByName("log"))) seenLog = b->GetSelected();
            set(f, "period", "0"); // refused: zero
        } else if (step == 2) {
            set(f, "url", "http://plain.test/"); // refused: not https
            set(f, "period", "4");
        } else {
            set(f, "url", "https://new.test/v2");
            if (auto* b = dynamic_cast<gxBox*>(f->GetByName("log"))) b->SetValue(0);
        }
        f->SetFocused(dynamic_cast<gxWidget*>(f->GetByName("ok")));
    };
    for (int i = 0; i < 3; i++) keys->key(kEnter);
    OnlinePay_Service(ui); // the only provider: its dialog at once
    onKey = nullptr;
    ui->SetKeyboard(nullptr);
    EXPECT_EQ(Peer().Url("/v2"), seenUrl);
    EXPECT_EQ("", seenSec); // the stored password is never shown
    EXPECT_EQ("7", seenTimeout);
    EXPECT_EQ(1u, seenLog);
    ASSERT_EQ(2u, g_boxes.size());
    EXPECT_EQ("ПАРАМЕТРЫ:\nТАЙМАУТ, ПЕРИОД\nНЕ МОГУТ БЫТЬ НУЛЕВЫМИ\n\nСКОРРЕКТИРУЙТЕ ВВОД", g_boxes[0].text);
    EXPECT_EQ("ПАРАМЕТРЫ:\nURL, ID,\nSEC (для нового соединения)\nОБЯЗАТЕЛЬНЫ ДЛЯ ВВОДА!\n\nСКОРРЕКТИРУЙТЕ ВВОД",
              g_boxes[1].text);
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr)); // saved
    EXPECT_STREQ("https://new.test/v2", Settings_GetValue("tinkoffqr", "url"));
    EXPECT_STREQ("TinkoffPass1", Settings_GetValue("tinkoffqr", "sec"));
    EXPECT_STREQ("4", Settings_GetValue("tinkoffqr", "period"));
    EXPECT_STREQ("7", Settings_GetValue("tinkoffqr", "timeout"));
    EXPECT_EQ(nullptr, Settings_GetValue("tinkoffqr", "log"));
}

} // namespace
