// The Sendy provider against the REST test peer: activation with a new key pair
// (checked with openssl), signed requests, payment by a code read from the USB
// scanner, offline payment, the retries of a busy service and an invoice still
// being processed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "barscan.h"
#include "card_module.h"
#include "dialogs.h"
#include "form.h"
#include "input.h"
#include "multiline.h"
#include "payments_fixture.h"
#include "sendy_qr.h"

namespace {

const char kCode[] = "12345678901234567890123456";

// HID keyboard reports of a code typed by the scanner, ending with Enter.
std::string HidReports(const std::string& text) {
    std::string bytes;
    auto key = [&](uint8_t usage) {
        uint8_t r[8] = {0, 0, usage, 0, 0, 0, 0, 0};
        bytes.append((const char*)r, 8);
        bytes.append(8, '\0');
    };
    for (char c : text) {
        if (c >= '1' && c <= '9') key((uint8_t)(30 + (c - '1')));
        else if (c == '0') key(39);
        else if (c >= 'a' && c <= 'z') key((uint8_t)(4 + (c - 'a')));
    }
    key(40);
    return bytes;
}

template <class F> bool WaitFor(F cond, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::function<void(gxForm*)> g_onKey;

class SendyQr : public PayTest {
protected:
    gxUI* StartSendy(const std::string& extra = "") {
        gxUI* ui = Start();
        KfnIdentity id;
        Str_Copy(id.serialNo, "0001234567", sizeof id.serialNo);
        Kfn_SetIdentity(id);
        LoadSettings("<sendy server=\"" + Peer().Url("/pos/api") + "\" uid=\"1234567890123456\" " + extra +
                     "/><cardmodule log=\"1\"/>");
        CardModule_Init(nullptr); // the card log's switch
        EXPECT_EQ(1, OnlinePay_Init(ui));
        return ui;
    }
    void TearDown() override {
        g_onKey = nullptr;
        StopTicker();
        BarScan_StopThread();
        if (feeder >= 0) close(feeder);
        feeder = -1;
        Kfn_SetIdentity(KfnIdentity{});
        PayTest::TearDown();
    }
    // The USB scanner and its reader; the clock frozen and moved by a ticker, so
    // the reader, the scan screen and the payment's waits all go on.
    void AttachScanner() {
        ASSERT_EQ(0, mkfifo(Host("/dev/hidraw0").c_str(), 0600));
        ASSERT_TRUE(tsupport::WriteFile(Host("/dev/hidraw0.name"), "USB LWTEK Barcode Scanner\n"));
        feeder = OsOpen("/dev/hidraw0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(feeder, 0);
        ASSERT_EQ(1, BarScan_Detect());
        osal::SetClockMode(osal::ClockMode::Frozen, 100000);
        ticking = true;
        ticker = std::thread([this] {
            while (ticking) {
                osal::AdvanceClock(50);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        ASSERT_EQ(0, BarScan_StartThread());
    }
    void StopTicker() {
        ticking = false;
        if (ticker.joinable()) ticker.join();
    }
    // Pays while the scanner types code into the scan screen.
    int ScanAndPay(gxUI* ui, const std::string& code, const char* amount, char* reference) {
        std::thread typist([&] {
            if (!WaitFor([] { return BarScan_ReadEnableState() == 1 && BarScan_ReaderWaiting() == 1; })) return;
            std::string r = HidReports(code);
            ssize_t n = write(feeder, r.data(), r.size());
            (void)n;
        });
        char id[ONLINEPAY_ID_SIZE] = "";
        int result = OnlinePay_Pay(ui, "o", nullptr, amount, 0, 0, amount, reference, nullptr, nullptr, id);
        typist.join();
        return result;
    }
    static std::string Answer(const std::string& fields) { return "{" + fields + "}"; }
    // The request's "Request" values in order.
    static std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const auto& r : Peer().Requests()) out.push_back(Member(r.body, "Request"));
        return out;
    }
    // openssl's verdict on request i's signature over its body, with the public key file.
    std::string Verify(size_t i) {
        auto reqs = Peer().Requests();
        std::string sig = root + "/sig.der";
        tsupport::WriteFile(root + "/sig.b64", reqs[i].Header("X-Signature"));
        tsupport::Shell("/usr/bin/openssl base64 -d -A -in '" + root + "/sig.b64' -out '" + sig + "'");
        int status = -1;
        std::string out = tsupport::Shell("/usr/bin/openssl dgst -sha256 -verify '" +
                                              Host(std::string(APP_DATA_DIR) + "sendy_public.pem") + "' -signature '" +
                                              sig + "' '" + Peer().BodyFile(i) + "' 2>&1",
                                          &status);
        return out;
    }

    int feeder = -1;
    std::atomic<bool> ticking{false};
    std::thread ticker;
};

TEST_F(SendyQr, ActivationMakesTheKeysAndEveryRequestIsSigned) {
    gxUI* ui = StartSendy();
    ui->SetKeyboard([](unsigned char kind, unsigned char, unsigned int) {
        if (!(kind & 1)) return;
        gxForm* top = TopForm();
        if (top && g_onKey) g_onKey(top);
    });
    std::string seenUid;
    int step = 0;
    g_onKey = [&](gxForm* f) {
        if (!f->GetByName("secret")) return;
        auto set = [&](const char* name, const char* v) {
            if (auto* in = dynamic_cast<gxInput*>(f->GetByName(name))) in->SetValue(v);
        };
        if (step++ == 0) {
            seenUid = Ui_InputText(f, "uid");
            set("secret", "1234567"); // seven digits: refused
        } else {
            set("uid", "9876543210987654");
            set("secret", "87654321");
        }
        f->SetFocused(dynamic_cast<gxWidget*>(f->GetByName("ok")));
    };
    Peer().Json("POST", "/pos/api", R"({"Errno":0,"Result":"activated"})");
    keys->key(kEnter);
    keys->key(kEnter);
    SendyQR_Activate(ui);
    ui->SetKeyboard(nullptr);
    EXPECT_EQ("1234567890123456", seenUid);
    EXPECT_TRUE(Shown("СЕКРЕТНЫЙ КОД ДОЛЖЕН СОДЕРЖАТЬ 8 ЦИФР"));
    EXPECT_TRUE(Shown("АКТИВАЦИЯ ВЫПОЛНЕНА"));
    EXPECT_STREQ("9876543210987654", Settings_GetValue("sendy", "uid"));

    // Both key files; the private one owner-only.
    std::string priv = Host(std::string(APP_DATA_DIR) + "sendy_private.pem");
    std::string pub = Host(std::string(APP_DATA_DIR) + "sendy_public.pem");
    struct stat st;
    ASSERT_EQ(0, stat(priv.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0u, tsupport::ReadFile(priv).find("-----BEGIN EC PRIVATE KEY-----"));
    EXPECT_EQ(0u, tsupport::ReadFile(pub).find("-----BEGIN PUBLIC KEY-----"));

    // Without keys no request was sent before the activation; the activation
    // carries the public key as openssl reads it.
    auto reqs = Peer().Requests();
    ASSERT_EQ(1u, reqs.size());
    const std::string& body = reqs[0].body;
    EXPECT_EQ(0u, body.find(R"({"Request":"pos/service/activate","Secret":"87654321","Key":")")) << body;
    EXPECT_EQ(tsupport::Shell("/usr/bin/openssl pkey -pubin -in '" + pub + "' -outform DER | base64 -w0"),
              Member(body, "Key"));
    EXPECT_EQ("0001234567", Member(body, "Serial"));
    EXPECT_EQ("9876543210987654", Member(body, "Subject"));
    EXPECT_EQ("ru", reqs[0].Header("Accept-Language"));
    EXPECT_EQ("10", reqs[0].Header("X-Timeout"));
    EXPECT_EQ("Verified OK\n", Verify(0));
    // The log masks the activation code.
    std::string log = tsupport::ReadFile(Host(std::string(APP_DATA_DIR) + "card.log"));
    EXPECT_EQ(std::string::npos, log.find("87654321"));

    // The status request verifies too; a status re-check follows an answer 405.
    Peer().Reset();
    Peer().Json("POST", "/pos/api", R"({"Errno":405})");
    Peer().Json("POST", "/pos/api", R"({"Errno":0})");
    Peer().Json("POST", "/pos/api", R"({"Errno":0,"Invoice":7})");
    json_object* q = json_tokener_parse(R"({"Request":"pos/invoice/get","Invoice":1})");
    EXPECT_EQ(nullptr, SendyQR_Call(nullptr, q));
    EXPECT_EQ(405, SendyQR_LastErrno());
    json_object_put(q);
    q = json_tokener_parse(R"({"Request":"pos/invoice/get","Invoice":2})");
    json_object_put(SendyQR_Call(nullptr, q));
    json_object_put(q);
    EXPECT_EQ((std::vector<std::string>{"pos/invoice/get", "pos/service/settings", "pos/invoice/get"}), Names());
    for (size_t i = 0; i < 3; i++) EXPECT_EQ("Verified OK\n", Verify(i)) << i;
}

TEST_F(SendyQr, ScannedCodeIsPaidOfflineWithTheInvoiceOfTheTime) {
    gxUI* ui = StartSendy();
    ASSERT_EQ(0, SendyQR_MakeKeys(nullptr));
    ST_TIME t = {2026, 5, 1, 9, 30, 10, 5};
    ASSERT_EQ(0, OsSetTime(&t));
    AttachScanner();
    Peer().Json("POST", "/pos/api", R"({"Errno":0})");                          // the status re-check
    Peer().Json("POST", "/pos/api", R"({"Errno":404,"Error":"Invoice not found"})"); // the invoice query
    Peer().Json("POST", "/pos/api", R"({"Errno":0,"Paid":true})");              // the offline payment
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(0, ScanAndPay(ui, kCode, "150.00", reference));
    EXPECT_EQ((std::vector<std::string>{"pos/service/settings", "pos/invoice/get", "pos/payment/offline"}), Names());
    auto reqs = Peer().Requests();
    const std::string& pay = reqs[2].body;
    EXPECT_EQ("15000", Member(pay, "Amount"));
    EXPECT_TRUE(MemberIsInt(pay, "Amount"));
    EXPECT_EQ(kCode, Member(pay, "Token"));
    // 2026-05-01 09:30:10 packed: 26, 5, 1, 9, 30 and the seconds (a few may pass).
    unsigned long long invoice = strtoull(Member(pay, "Invoice").c_str(), nullptr, 10);
    EXPECT_EQ(Member(reqs[1].body, "Invoice"), Member(pay, "Invoice"));
    EXPECT_EQ(0x1A0501091E00ull, invoice & ~0xFFull);
    EXPECT_LT(invoice & 0xFF, 40u);
    EXPECT_EQ("SENDY_" + std::string(kCode) + "_" + std::to_string(invoice), std::string(reference));
    for (size_t i = 0; i < 3; i++) EXPECT_EQ("Verified OK\n", Verify(i)) << i;
    std::string log = tsupport::ReadFile(Host(std::string(APP_DATA_DIR) + "card.log"));
    EXPECT_EQ(std::string::npos, log.find(kCode)); // the payment code is masked
}

TEST_F(SendyQr, BusyServiceProcessingInvoicesAndBadCodes) {
    gxUI* ui = StartSendy();
    ASSERT_EQ(0, SendyQR_MakeKeys(nullptr));
    AttachScanner();
    const struct {
        const char* name;
        std::string code;
        std::vector<std::string> answers; // after the first payment's status re-check
        int result;
        const char* message;
        uint32_t minWaitMs; // the clock moved at least this far
    } cases[] = {
        {"four 503", kCode, {R"({"Errno":503})", R"({"Errno":503})", R"({"Errno":503})", R"({"Errno":503})"}, -1,
         "НЕ УДАЛОСЬ ВЫПОЛНИТЬ ЗАПРОС", 40000},
        {"processing, then paid", kCode,
         {R"({"Errno":0,"Processing":true})", R"({"Errno":0,"Processing":true})", R"({"Errno":0,"Paid":true})"}, 0, "",
         4000},
        {"canceled", kCode, {R"({"Errno":0,"Canceled":true})"}, -1, "ОПЛАТА НЕ УДАЛАСЬ", 0},
        {"unknown number", kCode, {R"({"Errno":777})"}, -1, "ОШИБКА 777\nОШИБКА ТРАНЗАКЦИИ", 0},
        {"25 digits", std::string(kCode).substr(1), {}, -1, "НЕПРАВИЛЬНЫЙ ФОРМАТ КОДА", 0},
        {"a letter", std::string(kCode).substr(1) + "a", {}, -1, "НЕПРАВИЛЬНЫЙ ФОРМАТ КОДА", 0},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer().Reset();
        g_boxes.clear();
        if (first && !c.answers.empty()) {
            Peer().Json("POST", "/pos/api", R"({"Errno":0})"); // the status re-check of the first request
            first = false;
        }
        for (const auto& a : c.answers) Peer().Json("POST", "/pos/api", a);
        char reference[ONLINEPAY_REF_SIZE] = "";
        uint32_t before = OsGetTickCount();
        EXPECT_EQ(c.result, ScanAndPay(ui, c.code, "150.00", reference));
        EXPECT_GE(OsGetTickCount() - before, c.minWaitMs);
        if (c.message[0]) {
            EXPECT_TRUE(Shown(c.message));
        }
        EXPECT_EQ(0, Peer().PendingAnswers());
        if (c.result == 0) {
            EXPECT_EQ(0u, std::string(reference).find("SENDY_"));
            // The debit stays on record until the receipt record holds it.
            EXPECT_EQ(std::string(reference), tsupport::ReadFile(PendingHost("sendy")).c_str());
            OnlinePay_Recorded("sendy");
        }
        EXPECT_FALSE(Exists(PendingHost("sendy"))) << "a debit known not taken leaves no record";
    }
    // Returns are not this service's.
    char reference[ONLINEPAY_REF_SIZE] = "";
    char id[ONLINEPAY_ID_SIZE] = "";
    g_boxes.clear();
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 2, 0, "1.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ"));
}

// A debit an earlier run left without its receipt (the program stopped between
// the service's answer and the receipt record): this service cannot give it back,
// so the start-up asks the invoice and tells the operator of a debit made; a
// debit not made goes quietly; without an answer the record stays.
TEST_F(SendyQr, ADebitLeftWithoutItsReceiptIsToldAtTheNextStart) {
    const struct {
        const char* name;
        const char* answer; // to the invoice query ("" none: the service is down)
        bool told;
        bool stays;
    } cases[] = {
        {"paid", R"({"Errno":0,"Paid":true})", true, false},
        {"still processing", R"({"Errno":0,"Processing":true})", true, false},
        {"canceled", R"({"Errno":0,"Canceled":true})", false, false},
        {"no such invoice", R"({"Errno":404})", false, false},
        {"no answer", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gxUI* ui = Start();
        ASSERT_EQ(0, OnlinePay_SavePending("sendy", "SENDY_12345678901234567890123456_28573000970", 64));
        Peer().Reset();
        g_boxes.clear();
        Peer().Json("POST", "/pos/api", R"({"Errno":0})"); // the status re-check
        if (c.answer[0])
            Peer().Json("POST", "/pos/api", c.answer);
        else
            Peer().Json("POST", "/pos/api", "{}", 500);
        KfnIdentity id;
        Str_Copy(id.serialNo, "0001234567", sizeof id.serialNo);
        Kfn_SetIdentity(id);
        LoadSettings("<sendy server=\"" + Peer().Url("/pos/api") + "\" uid=\"1234567890123456\"/>");
        ASSERT_EQ(0, SendyQR_MakeKeys(nullptr));
        EXPECT_EQ(1, OnlinePay_Init(ui));
        auto reqs = Peer().Requests();
        ASSERT_EQ(2u, reqs.size());
        EXPECT_EQ("pos/invoice/get", Member(reqs[1].body, "Request"));
        EXPECT_EQ("28573000970", Member(reqs[1].body, "Invoice"));
        EXPECT_EQ(c.told, Shown("ОПЛАТА SENDY ПО СЧЕТУ 28573000970\nПРОВЕДЕНА БЕЗ ЧЕКА!\n\nВЕРНИТЕ ДЕНЬГИ ПОКУПАТЕЛЮ"));
        EXPECT_EQ(c.stays, Exists(PendingHost("sendy")));
        TearDown();
        SetUp();
    }
}

TEST_F(SendyQr, StatusScreenShowsTheTerminalsSettings) {
    gxUI* ui = StartSendy();
    ASSERT_EQ(0, SendyQR_MakeKeys(nullptr));
    Peer().Json("POST", "/pos/api",
                u8R"({"Errno":0,"Serial":"SN-1","QR":"https://q/1","Static":true,"Currency":{"Brief":"руб"},)"
                u8R"("Limits":{"Minimum":100,"Maximum":0},"Invoice":42,"Session":7,)"
                u8R"("Allowed":{"Online":true,"Offline":false,"Refund":true},)"
                u8R"("Description":{"Business":"ООО Ромашка","Shop":"Лавка","Address":"ул. 1","Phone":"+7"}})");
    static std::string shown;
    shown.clear();
    ui->SetKeyboard([](unsigned char kind, unsigned char, unsigned int) {
        if (!(kind & 1)) return;
        for (gxViewObject* o = gxUI::getFB()->GetFirst(); o; o = gxUI::getFB()->GetNext(o))
            if (auto* f = dynamic_cast<gxForm*>(o))
                if (auto* info = dynamic_cast<gxMultiLine*>(f->GetByName("info"))) {
                    shown = info->GetValue() ? info->GetValue() : "";
                    f->SetFocused(dynamic_cast<gxWidget*>(f->GetByName("ok")));
                }
    });
    keys->key(kEnter);
    SendyQR_Status(ui);
    ui->SetKeyboard(nullptr);
    EXPECT_EQ("Сер.номер: SN-1\nQR: https://q/1\nСтатический ID: Да\nВалюта: руб\nМин. платёж: 100\n"
              "Макс. платёж: не ограничен\nПоследний номер чека: 42\nТекущая сессия: 7\nПлатежи онлайн: Да\n"
              "Платежи оффлайн: Нет\nВозврат средств: Да\nОтмена платежа: Нет\nПлатежи интернет: Нет\n"
              "Юр. лицо: ООО Ромашка\nНазвание ТСП: Лавка\nАдрес ТСП: ул. 1\nТелефон ТСП: +7\n",
              shown);
    EXPECT_EQ((std::vector<std::string>{"pos/service/settings"}), Names());
}

TEST(SendyQrTexts, ErrorNumbers) {
    const struct {
        int number;
        const char* text;
    } cases[] = {{0, "ПРОИЗОШЛА ОШИБКА"},
                 {301, "ОШИБКА 301\nPOS ТЕРМИНАЛ УЖЕ АКТИВИРОВАН"},
                 {650, "ОШИБКА 650\nОШИБКА ЧЕКА"},
                 {999, "ОШИБКА 999\n"},
                 {-1, "ОШИБКА -1\n"}};
    for (const auto& c : cases) {
        char text[256];
        SendyQR_ErrorText(c.number, text, sizeof text);
        EXPECT_STREQ(c.text, text);
    }
}

} // namespace
