// The Raiffeisen provider against the REST test peer: QR registration with the
// amount as written, status polling, delete, payment information and refunds with
// the wait box, and the settlement of a QR whose delete is refused because it was
// paid meanwhile.
#include <sys/stat.h>

#include <functional>

#include "card_module.h"
#include "dialogs.h"
#include "form.h"
#include "input.h"
#include "payments_fixture.h"
#include "tender.h"

namespace {

const char kPayload[] = "https://qr.nspk.ru/BD10004HBD5SF1A78UUS9QH4GS4M9R3J?type=02&bank=100000000007&sum=15000";
const char kQr[] = "BD10004HBD5SF1A78UUS9QH4GS4M9R3J";
// More than a signed 64-bit integer holds.
const char kTransaction[] = "12345678901234567890";

class RaiffeisenQr : public PayTest {
protected:
    gxUI* StartRaif(const std::string& extra = "") {
        gxUI* ui = Start();
        KfnIdentity id;
        Str_Copy(id.serialNo, "0001234567", sizeof id.serialNo);
        Kfn_SetIdentity(id);
        LoadSettings("<raiffeisenqr url=\"" + Peer().Url("/api") + "\" id=\"MA0000000001\" sec=\"bearer-secret\" " +
                     extra + "/>");
        EXPECT_EQ(1, OnlinePay_Init(ui));
        return ui;
    }
    void TearDown() override {
        Kfn_SetIdentity(KfnIdentity{});
        PayTest::TearDown();
    }
    static std::string QrPath() { return std::string("/api/sbp/v2/qrs/") + kQr; }
    static void Status(const char* status) {
        Peer().Json("GET", QrPath(), std::string(R"({"code":"SUCCESS","qrId":")") + kQr + R"(","qrStatus":")" +
                                         status + "\"}");
    }
    static void Info() {
        Peer().Json("GET", std::string("/api/sbp/v1/qr/") + kQr + "/payment-info",
                    std::string(R"({"code":"SUCCESS","qrId":")") + kQr +
                        R"(","order":"0001_5_17_1765965600","amount":150.00,"transactionId":)" + kTransaction +
                        R"(,"paymentStatus":"SUCCESS"})");
    }
    static std::string Refund(const char* status) {
        return std::string(R"({"code":"SUCCESS","amount":50.00,"refundStatus":")") + status + "\"}";
    }
    // A return; refundId: the refund's own id ("": none, a refund kept before
    // refunds had ids, named "<order>_r").
    int Return(gxUI* ui, const char* amount, const char* refundId = "") {
        char reference[ONLINEPAY_REF_SIZE];
        Str_Copy(reference, kQr, sizeof reference);
        char id[ONLINEPAY_ID_SIZE] = "";
        return OnlinePay_Pay(ui, refundId, nullptr, amount, 2, 0, amount, reference, nullptr, nullptr, id);
    }
    // The bank asked about a refund of that name knows none.
    static void Unknown(const std::string& name) {
        Peer().Json("GET", "/api/sbp/v1/refund/" + name, R"({"code":"ERROR.REFUND_NOT_FOUND","message":"none"})", 404);
    }
    static std::vector<std::string> Calls() { return Paths(); }
};

TEST_F(RaiffeisenQr, PaymentRegistersTheAmountAsWrittenAndEndsWhenPaid) {
    gxUI* ui = StartRaif("account=\"40702810900000012345\" additionalinfo=\"%sn%\" log=\"1\"");
    Settings_SetValue("cardmodule", "log", "1");
    CardModule_Init(nullptr); // the card log on (no bank application: no module)
    Peer().Json("POST", "/api/sbp/v1/qr/register",
                std::string(R"({"code":"SUCCESS","qrId":")") + kQr + R"(","payload":")" + kPayload +
                    R"(","qrUrl":"https://x.test/q"})");
    Status("NEW");
    Status("PAID");
    char reference[ONLINEPAY_REF_SIZE] = "", auth[16] = "a", rrn[16] = "r", id[ONLINEPAY_ID_SIZE] = "";
    time_t before = time(nullptr);
    EXPECT_EQ(0, OnlinePay_Pay(ui, "0001_5_17", "Заказ", "150.00", 0, 0, "150.00", reference, auth, rrn, id));
    EXPECT_STREQ(kQr, reference);
    EXPECT_STREQ("a", auth); // not written by this service
    EXPECT_STREQ("r", rrn);
    // Paid: the pending file stays until the receipt record holds the payment.
    EXPECT_TRUE(Exists(PendingHost("raiffeisenqr")));
    OnlinePay_Recorded("raiffeisenqr");
    EXPECT_FALSE(Exists(PendingHost("raiffeisenqr")));
    std::string png = Capture("raiffeisen_qr", "payments_captures");
    EXPECT_EQ(std::string(kPayload) + "\n", tsupport::Shell("/usr/bin/zbarimg --raw -q '" + png + "'"));

    auto reqs = Peer().Requests();
    ASSERT_EQ(3u, reqs.size());
    EXPECT_EQ("GET " + QrPath(), reqs[1].method + " " + reqs[1].path);
    EXPECT_EQ("Bearer bearer-secret", reqs[0].Header("Authorization"));
    EXPECT_EQ("application/json", reqs[0].Header("Content-Type"));
    const std::string& body = reqs[0].body;
    // The amount as its text, the account's 20 digits unchanged, the QR type, and
    // the register serial in place of the description.
    EXPECT_NE(std::string::npos, body.find("\"amount\":150.00,")) << body;
    EXPECT_NE(std::string::npos, body.find("\"account\":40702810900000012345,")) << body;
    EXPECT_EQ("QRDynamic", Member(body, "qrType"));
    EXPECT_EQ("MA0000000001", Member(body, "sbpMerchantId"));
    EXPECT_EQ("RUB", Member(body, "currency"));
    EXPECT_EQ("1234567", Member(body, "additionalInfo")); // the serial text drops leading zeros
    std::string order = Member(body, "order");
    ASSERT_EQ(0u, order.find("0001_5_17_"));
    long stamp = atol(order.c_str() + 10);
    EXPECT_GE(stamp, (long)before);
    EXPECT_LE(stamp, (long)time(nullptr));
    // The log has the method and path, never the bearer secret.
    std::string log = tsupport::ReadFile(Host(std::string(APP_DATA_DIR) + "card.log"));
    EXPECT_NE(std::string::npos, log.find(" REQ POST /sbp/v1/qr/register\n{"));
    EXPECT_NE(std::string::npos, log.find(" RESP /sbp/v2/qrs/" + std::string(kQr) + "\n"));
    EXPECT_EQ(std::string::npos, log.find("bearer-secret"));
}

// The receipt road's tender pays through the same provider: the reference comes
// back with the id of the provider that ran; what the service does not write
// comes back as it went in.
TEST_F(RaiffeisenQr, ProgramsTenderPaysThroughTheProvider) {
    gxUI* ui = StartRaif();
    Peer().Json("POST", "/api/sbp/v1/qr/register",
                std::string(R"({"code":"SUCCESS","qrId":")") + kQr + R"(","payload":")" + kPayload + R"("})");
    Status("PAID");
    TenderRequest q;
    q.amount = q.sum = "150.00";
    q.orderId = "0001_5_17";
    q.description = "o1";
    q.refs.authCode = "a";
    q.refs.rrn = "r";
    TenderResult paid = Payments_Tender().PayOnline(ui, q);
    ASSERT_EQ(0, paid.code);
    EXPECT_EQ(kQr, paid.refs.cardData);
    EXPECT_EQ("a", paid.refs.authCode);
    EXPECT_EQ("r", paid.refs.rrn);
    EXPECT_EQ("raiffeisenqr", paid.provider);
    EXPECT_EQ("0001_5_17_", Member(Peer().Requests().at(0).body, "order").substr(0, 10));
}

TEST_F(RaiffeisenQr, PartialReturnRefundsItsAmountThroughTheWaitBox) {
    gxUI* ui = StartRaif();
    Status("PAID");
    Info();
    Unknown("0001_5_17_1765965600_r");
    Peer().Json("POST", "/api/sbp/v1/refund", Refund("IN_PROGRESS"));
    Peer().Json("GET", "/api/sbp/v1/refund/0001_5_17_1765965600_r", Refund("IN_PROGRESS"));
    Peer().Json("GET", "/api/sbp/v1/refund/0001_5_17_1765965600_r", Refund("COMPLETED"));
    EXPECT_EQ(0, Return(ui, "50.00"));
    EXPECT_EQ((std::vector<std::string>{"GET " + QrPath(), "GET /api/sbp/v1/qr/" + std::string(kQr) + "/payment-info",
                                        "GET /api/sbp/v1/refund/0001_5_17_1765965600_r", "POST /api/sbp/v1/refund",
                                        "GET /api/sbp/v1/refund/0001_5_17_1765965600_r",
                                        "GET /api/sbp/v1/refund/0001_5_17_1765965600_r"}),
              Calls());
    auto reqs = Peer().Requests();
    ASSERT_EQ(6u, reqs.size());
    const std::string body = reqs[3].body;
    EXPECT_NE(std::string::npos, body.find("\"amount\":50.00,")) << body; // the return's amount, not 150.00
    EXPECT_EQ("0001_5_17_1765965600", Member(body, "order"));
    EXPECT_EQ("0001_5_17_1765965600_r", Member(body, "refundId"));
    EXPECT_EQ(kTransaction, Member(body, "transactionId")); // whole, as a string
    EXPECT_NE(std::string::npos, body.find(std::string("\"transactionId\":\"") + kTransaction + "\""));

    // A return larger than the payment refunds the paid amount.
    Peer().Reset();
    Status("PAID");
    Info();
    Unknown("0001_5_17_1765965600_r");
    Peer().Json("POST", "/api/sbp/v1/refund", Refund("COMPLETED"));
    EXPECT_EQ(0, Return(ui, "200.00"));
    reqs = Peer().Requests();
    ASSERT_GE(reqs.size(), 4u);
    EXPECT_NE(std::string::npos, reqs[3].body.find("\"amount\":150.00,"));
}

TEST_F(RaiffeisenQr, RefundEndings) {
    gxUI* ui = StartRaif();
    // Declined while waiting: the wait box ends with 100 + DECLINED and the
    // return fails with the bank's refusal.
    Status("PAID");
    Info();
    Unknown("0001_5_17_1765965600_r");
    Peer().Json("POST", "/api/sbp/v1/refund", Refund("IN_PROGRESS"));
    Peer().Json("GET", "/api/sbp/v1/refund/0001_5_17_1765965600_r", Refund("DECLINED"));
    EXPECT_EQ(-1, Return(ui, "50.00"));
    EXPECT_TRUE(Shown("Raiffeisen QR\n\nВОЗВРАТ ОТКЛОНЕН БАНКОМ"));

    // The operator stops waiting: the return is not reported as refunded.
    Peer().Reset();
    g_boxes.clear();
    Status("PAID");
    Info();
    Unknown("0001_5_17_1765965600_r");
    Peer().Json("POST", "/api/sbp/v1/refund", Refund("IN_PROGRESS"));
    Peer().Json("GET", "/api/sbp/v1/refund/0001_5_17_1765965600_r", Refund("IN_PROGRESS"), 200, true);
    keys->key(kCancel);
    EXPECT_EQ(-1, Return(ui, "50.00"));
    EXPECT_FALSE(Shown("Raiffeisen QR\n\nВОЗВРАТ ОТКЛОНЕН БАНКОМ"));
    EXPECT_FALSE(Shown("НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ Raiffeisen QR\nПОВТОРИТЬ ПОПЫТКУ"));
}

// Every refund has a name of its own with the bank, made from the payment's
// order and the refund's own id, and the bank is asked about that name before a
// refund is asked for: one whose answer was lost is followed, not made twice,
// and a second partial return of the order is a refund of its own.
TEST_F(RaiffeisenQr, RefundsAreAskedAboutByTheirOwnNameFirst) {
    gxUI* ui = StartRaif();
    const std::string name = "0001_5_17_1765965600_6774f2a0001a0";
    const std::string lookUp = "GET /api/sbp/v1/refund/" + name;
    const struct {
        const char* what;
        std::function<void()> script; // the bank's answer to the look-up, and after
        int result;
        bool refunded; // a refund was asked for
        const char* box; // shown, or ""
    } cases[] = {
        {"unknown: asked for under its name", [&] { Unknown(name); Peer().Json("POST", "/api/sbp/v1/refund", Refund("COMPLETED")); },
         0, true, ""},
        {"made already", [&] { Peer().Json("GET", "/api/sbp/v1/refund/" + name, Refund("COMPLETED")); }, 0, false, ""},
        {"under way: followed",
         [&] {
             Peer().Json("GET", "/api/sbp/v1/refund/" + name, Refund("IN_PROGRESS"));
             Peer().Json("GET", "/api/sbp/v1/refund/" + name, Refund("COMPLETED"));
         },
         0, false, ""},
        {"declined", [&] { Peer().Json("GET", "/api/sbp/v1/refund/" + name, Refund("DECLINED")); }, -1, false,
         "Raiffeisen QR\n\nВОЗВРАТ ОТКЛОНЕН БАНКОМ"},
        // No answer about it: nothing is asked for, the operator may try again.
        {"not answered",
         [&] {
             tsupport::RestAnswer failed;
             failed.method = "GET";
             failed.path = "/api/sbp/v1/refund/" + name;
             failed.status = 500;
             failed.body = R"({"code":"ERROR.INTERNAL"})";
             Peer().Script(failed);
             keys->key(kEnter); // the network error screen
         },
         -1, false, "НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ Raiffeisen QR\nПОВТОРИТЬ ПОПЫТКУ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer().Reset();
        g_boxes.clear();
        g_boxAnswers = {{"НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ Raiffeisen QR\nПОВТОРИТЬ ПОПЫТКУ", MB_RESULT_CANCEL}};
        Status("PAID");
        Info();
        c.script();
        EXPECT_EQ(c.result, Return(ui, "50.00", "6774f2a0001a0"));
        auto calls = Calls();
        ASSERT_LE(3u, calls.size());
        EXPECT_EQ(lookUp, calls[2]) << "the bank asked first";
        int posts = 0;
        for (const auto& call : calls) posts += call == "POST /api/sbp/v1/refund";
        EXPECT_EQ(c.refunded ? 1 : 0, posts);
        if (c.refunded) {
            EXPECT_EQ(name, Member(Peer().Requests()[3].body, "refundId"));
        }
        if (c.box[0]) {
            EXPECT_TRUE(Shown(c.box));
        }
    }
}

TEST_F(RaiffeisenQr, DeleteRefusedAsPaidTurnsIntoARefund) {
    gxUI* ui = StartRaif();
    // A return of a QR that still reads NEW: its delete is refused because it was
    // paid meanwhile, so the payment is looked up and refunded.
    Status("NEW");
    tsupport::RestAnswer refused;
    refused.method = "DELETE";
    refused.path = QrPath();
    refused.status = 400;
    refused.body = R"({"code":"ERROR_WRONG_QR_STATUS","message":"QR is in status PAID"})";
    Peer().Script(refused);
    Info();
    Unknown("0001_5_17_1765965600_r");
    Peer().Json("POST", "/api/sbp/v1/refund", Refund("COMPLETED"));
    EXPECT_EQ(0, Return(ui, "150.00"));
    EXPECT_EQ((std::vector<std::string>{"GET " + QrPath(), "DELETE " + QrPath(),
                                        "GET /api/sbp/v1/qr/" + std::string(kQr) + "/payment-info",
                                        "GET /api/sbp/v1/refund/0001_5_17_1765965600_r", "POST /api/sbp/v1/refund"}),
              Calls());
    auto reqs = Peer().Requests();
    ASSERT_EQ(5u, reqs.size());
    EXPECT_NE(std::string::npos, reqs[4].body.find("\"amount\":150.00,"));

    // EXPIRED: deleted and done; CANCELLED: done without a delete.
    Peer().Reset();
    Status("EXPIRED");
    Peer().Json("DELETE", QrPath(), "");
    EXPECT_EQ(0, Return(ui, "1.00"));
    EXPECT_EQ((std::vector<std::string>{"GET " + QrPath(), "DELETE " + QrPath()}), Calls());
    Peer().Reset();
    Status("CANCELLED");
    EXPECT_EQ(0, Return(ui, "1.00"));
    EXPECT_EQ(1u, Calls().size());

    // A delete that fails otherwise is no settlement: the retry question, then -1.
    Peer().Reset();
    g_boxes.clear();
    g_boxAnswers = {{"НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ Raiffeisen QR\nПОВТОРИТЬ ПОПЫТКУ", MB_RESULT_CANCEL}};
    Status("EXPIRED");
    refused.body = R"({"code":"ERROR_INTERNAL"})";
    refused.status = 500;
    Peer().Script(refused);
    keys->key(kEnter); // the network error screen
    EXPECT_EQ(-1, Return(ui, "1.00"));
    EXPECT_TRUE(Shown("НЕ УДАЛОСЬ СВЯЗАТЬСЯ С СЕРВИСОМ Raiffeisen QR\nПОВТОРИТЬ ПОПЫТКУ"));
}

// The QR is shown only with it on record: a pending file that cannot be written
// annuls the registered QR before the buyer can pay it.
TEST_F(RaiffeisenQr, AQrThatCannotBeRecordedIsNeverShown) {
    gxUI* ui = StartRaif();
    ASSERT_EQ(0, mkdir(PendingHost("raiffeisenqr").c_str(), 0755)); // nothing can be written there
    Peer().Json("POST", "/api/sbp/v1/qr/register",
                std::string(R"({"code":"SUCCESS","qrId":")") + kQr + R"(","payload":")" + kPayload + "\"}");
    Status("NEW");
    Peer().Json("DELETE", QrPath(), R"({"code":"SUCCESS"})");
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("Raiffeisen QR\n\nОШИБКА ЗАПИСИ ФАЙЛА ОПЛАТЫ!\n\nОПЕРАЦИЯ НЕ ПРОВЕДЕНА"));
    EXPECT_EQ((std::vector<std::string>{"POST /api/sbp/v1/qr/register", "GET " + QrPath(), "DELETE " + QrPath()}),
              Calls());
    rmdir(PendingHost("raiffeisenqr").c_str());
}

TEST_F(RaiffeisenQr, OperatorsCancelOfAQrPaidMeanwhileIsAPayment) {
    gxUI* ui = StartRaif();
    Peer().Json("POST", "/api/sbp/v1/qr/register",
                std::string(R"({"qrId":")") + kQr + R"(","payload":")" + kPayload + "\"}");
    tsupport::RestAnswer refused;
    refused.method = "DELETE";
    refused.path = QrPath();
    refused.status = 400;
    refused.body = R"({"code":"ERROR_WRONG_QR_STATUS","message":"PAID"})";
    Peer().Script(refused);
    keys->key(kCancel);
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
    EXPECT_EQ(0, OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("ПОДТВЕРДИТЕ ОТМЕНУ ОПЛАТЫ ЧЕРЕЗ Raiffeisen QR?"));
    // A payment like any other: its file goes once the receipt record holds it.
    EXPECT_TRUE(Exists(PendingHost("raiffeisenqr")));
    OnlinePay_Recorded("raiffeisenqr");
    EXPECT_FALSE(Exists(PendingHost("raiffeisenqr")));

    // A refused registration writes no pending file and shows the bank's code.
    Peer().Reset();
    g_boxes.clear();
    Peer().Json("POST", "/api/sbp/v1/qr/register", R"({"code":"ERROR.INVALID_AMOUNT"})");
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("Raiffeisen QR\n\nОШИБКА РЕГИСТРАЦИИ ОПЛАТЫ\nERROR.INVALID_AMOUNT"));
    EXPECT_FALSE(Exists(PendingHost("raiffeisenqr")));
    g_boxes.clear();
    Peer().Json("POST", "/api/sbp/v1/qr/register", R"({"qrId":"x"})");
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "150.00", 0, 0, "150.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("Raiffeisen QR\n\nОШИБКА РЕГИСТРАЦИИ ОПЛАТЫ\nВ ответе сервера отсутствуют обязательные поля."));
}

TEST_F(RaiffeisenQr, PendingQrAtStartUpAndSettings) {
    gxUI* ui = Start();
    ASSERT_EQ(0, OnlinePay_SavePending("raiffeisenqr", kQr, 41));
    struct stat st;
    ASSERT_EQ(0, stat(PendingHost("raiffeisenqr").c_str(), &st));
    EXPECT_EQ(41, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    Status("NEW");
    Peer().Json("DELETE", QrPath(), "");
    LoadSettings("<raiffeisenqr url=\"" + Peer().Url("/api") + "\" id=\"M\" sec=\"S\"/>");
    EXPECT_EQ(1, OnlinePay_Init(ui));
    EXPECT_EQ((std::vector<std::string>{"GET " + QrPath(), "DELETE " + QrPath()}), Calls());
    EXPECT_FALSE(Exists(PendingHost("raiffeisenqr")));
    // A plain-http URL would carry the bearer secret in the clear.
    Settings_Free();
    LoadSettings("<raiffeisenqr url=\"http://127.0.0.1:1/api\" id=\"M\" sec=\"S\"/>");
    EXPECT_EQ(1, OnlinePay_Init(ui));
    g_boxes.clear();
    char reference[ONLINEPAY_REF_SIZE] = "", id[ONLINEPAY_ID_SIZE] = "";
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 0, 0, "1.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("Raiffeisen QR\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ"));
    g_boxes.clear();
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 2, 1, "1.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("Raiffeisen QR\n\nОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ"));
}

// The settings dialog: a zero period is refused; an empty secret keeps the stored
// one and an empty account the stored account.
TEST_F(RaiffeisenQr, SettingsDialogKeepsTheStoredSecretAndAccount) {
    gxUI* ui = StartRaif("account=\"40702810900000012345\" period=\"3\"");
    static std::function<void(gxForm*)> onKey;
    ui->SetKeyboard([](unsigned char kind, unsigned char, unsigned int) {
        if (!(kind & 1)) return;
        gxForm* top = TopForm();
        if (top && onKey) onKey(top);
    });
    std::string seenAccount, seenPeriod;
    auto set = [](gxForm* f, const char* name, const char* value) {
        if (auto* in = dynamic_cast<gxInput*>(f->GetByName(name))) in->SetValue(value);
    };
    int step = 0;
    onKey = [&](gxForm* f) {
        if (!f->GetByName("period")) return;
        if (step++ == 0) {
            seenAccount = Ui_InputText(f, "account");
            seenPeriod = Ui_InputText(f, "period");
            set(f, "period", "0"); // refused: zero
        } else {
            set(f, "period", "5");
            set(f, "url", "https://new.test/api");
            set(f, "account", "");
        }
        f->SetFocused(dynamic_cast<gxWidget*>(f->GetByName("ok")));
    };
    for (int i = 0; i < 2; i++) keys->key(kEnter);
    OnlinePay_Service(ui); // the only provider: its dialog at once
    onKey = nullptr;
    ui->SetKeyboard(nullptr);
    EXPECT_EQ("40702810900000012345", seenAccount);
    EXPECT_EQ("3", seenPeriod);
    ASSERT_EQ(1u, g_boxes.size());
    EXPECT_EQ("ПАРАМЕТРЫ:\nТАЙМАУТ, ПЕРИОД\nНЕ МОГУТ БЫТЬ НУЛЕВЫМИ\n\nСКОРРЕКТИРУЙТЕ ВВОД", g_boxes[0].text);
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr)); // saved
    EXPECT_STREQ("https://new.test/api", Settings_GetValue("raiffeisenqr", "url"));
    EXPECT_STREQ("bearer-secret", Settings_GetValue("raiffeisenqr", "sec"));
    EXPECT_STREQ("40702810900000012345", Settings_GetValue("raiffeisenqr", "account"));
    EXPECT_STREQ("5", Settings_GetValue("raiffeisenqr", "period"));
}

} // namespace
