// The online-payment registry: the per-terminal merge of settings (items in the
// section, else the 8-bit file onlinepay.xml), the search by id, the dispatch of a
// payment and of the service menu.
#include "form.h"
#include "payments_fixture.h"
#include "tender.h"

namespace {

const char kSerial[] = "0001234567";
const char kPos[] = "POS7788";

class OnlinePayRegistry : public PayTest {
protected:
    void SetUp() override {
        PayTest::SetUp();
        ui = Start();
        KfnIdentity id;
        Str_Copy(id.serialNo, kSerial, sizeof id.serialNo);
        Kfn_SetIdentity(id);
    }
    void TearDown() override {
        Kfn_SetIdentity(KfnIdentity{});
        PayTest::TearDown();
    }
    void File(const std::string& name, const std::string& bytes) {
        WriteTerminal(std::string(APP_DATA_DIR) + name, bytes);
    }
    gxUI* ui = nullptr;
    static std::string Value(const char* name) {
        const char* v = Settings_GetValue("tinkoffqr", name);
        return v ? v : "<none>";
    }
};

TEST_F(OnlinePayRegistry, MergeTakesTheTerminalsValues) {
    const struct {
        const char* name;
        const char* pos;        // ro.fac.sn ("" leaves it unset)
        std::string section;    // children of the tinkoffqr section
        std::string link;       // the section's link attribute
        std::string fileName;   // the per-terminal file written
        std::string file;       // its bytes
        const char* currency;   // the section's currency afterwards
    } cases[] = {
        {"no terminal serial: nothing merged", "", "", "", "onlinepay.xml",
         R"(<a><tinkoffqr><item sn="0001234567" currency="840"/></tinkoffqr></a>)", "<none>"},
        {"by register serial from the file", kPos, "", "", "onlinepay.xml",
         R"(<a><b><tinkoffqr><item sn="9" currency="1"/><item sn="0001234567" currency="840"/></tinkoffqr></b></a>)",
         "840"},
        {"by terminal serial; the first element to close wins", kPos, "", "", "onlinepay.xml",
         R"(<a><tinkoffqr><item possn="POS7788" currency="978"/><item sn="0001234567" currency="840"/></tinkoffqr></a>)",
         "978"},
        {"one level too deep is not taken", kPos, "", "", "onlinepay.xml",
         R"(<a><tinkoffqr><group><item possn="POS7788" currency="978"/></group></tinkoffqr></a>)", "<none>"},
        {"another section's element is not taken", kPos, "", "", "onlinepay.xml",
         R"(<a><sberqr><item possn="POS7788" currency="978"/></sberqr></a>)", "<none>"},
        {"the section's own item wins and the file is not read", kPos,
         R"(<item sn="0001234567" currency="933"/>)", "", "onlinepay.xml",
         R"(<a><tinkoffqr><item sn="0001234567" currency="840"/></tinkoffqr></a>)", "933"},
        {"the section's item by terminal serial", kPos, R"(<item possn="POS7788" currency="051"/>)", "",
         "onlinepay.xml", "", "051"},
        {"a linked file", kPos, "", "link=\"terminals.xml\"", "terminals.xml",
         R"(<t><tinkoffqr><item possn="POS7788" currency="398"/></tinkoffqr></t>)", "398"},
        {"a link outside the data folder is refused", kPos, "", "link=\"../terminals.xml\"", "../terminals.xml",
         R"(<t><tinkoffqr><item possn="POS7788" currency="398"/></tinkoffqr></t>)", "<none>"},
        {"a broken file changes nothing", kPos, "", "", "onlinepay.xml", "<a><tinkoffqr><item possn=", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings_Free();
        tsupport::Shell("rm -f '" + Host(APP_DATA_DIR) + "'*.xml '" + Host("/data/app/MAINAPP/terminals.xml") + "'");
        OsRegSetValue("ro.fac.sn", c.pos);
        LoadSettings("<tinkoffqr url=\"https://x.test/\" id=\"T\" sec=\"S\" " + c.link + ">" + c.section +
                     "</tinkoffqr>");
        if (!c.file.empty()) File(c.fileName, c.file);
        OnlinePay_MergeSettings();
        EXPECT_EQ(c.currency, Value("currency"));
    }
}

TEST_F(OnlinePayRegistry, EightBitValuesSurviveTheMergeAndASave) {
    OsRegSetValue("ro.fac.sn", kPos);
    LoadSettings("<tinkoffqr url=\"https://x.test/\" id=\"T\" sec=\"S\"/>");
    // CP1251 bytes as the file holds them ("Магазин №1" and a quote).
    File("onlinepay.xml", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                          "<list><tinkoffqr><item possn=\"POS7788\" shop=\"\xcc\xe0\xe3\xe0\xe7\xe8\xed \xb9"
                          "1 &quot;\xc0\"/></tinkoffqr></list>");
    OnlinePay_MergeSettings();
    char shop[64] = "";
    ASSERT_EQ(0, Xml_GetAttrCp1251(Settings_GetNode("tinkoffqr"), "shop", shop, sizeof shop));
    EXPECT_STREQ("\xcc\xe0\xe3\xe0\xe7\xe8\xed \xb9" "1 \"\xc0", shop);
    EXPECT_EQ("POS7788", Value("possn")); // the matching attributes come too
    ASSERT_EQ(0, Settings_Save());
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    shop[0] = 0;
    Xml_GetAttrCp1251(Settings_GetNode("tinkoffqr"), "shop", shop, sizeof shop);
    EXPECT_STREQ("\xcc\xe0\xe3\xe0\xe7\xe8\xed \xb9" "1 \"\xc0", shop);
}

TEST_F(OnlinePayRegistry, FindAndDispatch) {
    LoadSettings("<cardmodule/>");
    EXPECT_EQ(0, OnlinePay_Init(nullptr));
    EXPECT_EQ(nullptr, OnlinePay_Find(""));
    char id[ONLINEPAY_ID_SIZE] = "";
    char reference[ONLINEPAY_REF_SIZE] = "";
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 0, 0, "1.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ"));
    g_boxes.clear();
    OnlinePay_Service(ui);
    EXPECT_TRUE(Shown("ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ"));

    Settings_Free();
    LoadSettings(Tinkoff());
    ASSERT_EQ(1, OnlinePay_Init(nullptr));
    ASSERT_NE(nullptr, OnlinePay_Find(nullptr));
    EXPECT_STREQ("tinkoffqr", OnlinePay_Find("")->GetId());
    EXPECT_STREQ("Tinkoff EACQ", OnlinePay_Find("tinkoffqr")->GetTitle());
    EXPECT_EQ(nullptr, OnlinePay_Find("sberqr"));
    EXPECT_EQ(nullptr, OnlinePay_Find("tinkoff"));
    // An id that names no registered provider is refused; an empty one takes the
    // first, and the record then holds its id.
    g_boxes.clear();
    Str_Copy(id, "sberqr", sizeof id);
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 2, 1, "1.00", reference, nullptr, nullptr, id));
    EXPECT_TRUE(Shown("ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ"));
    g_boxes.clear();
    id[0] = 0;
    EXPECT_EQ(-1, OnlinePay_Pay(ui, "o", nullptr, "1.00", 2, 1, "1.00", reference, nullptr, nullptr, id));
    EXPECT_STREQ("tinkoffqr", id);
    EXPECT_TRUE(Shown("Tinkoff EACQ\n\nОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ"));

    // The receipt road's tender dispatches the same way and hands back the id it
    // asked for, or the provider that ran.
    TenderRequest q;
    q.operation = CARD_OPER_REFUND;
    q.cancel = true;
    q.amount = q.sum = "1.00";
    q.orderId = "o";
    for (const char* asked : {"sberqr", ""}) {
        q.provider = asked;
        TenderResult r = Payments_Tender().PayOnline(ui, q);
        EXPECT_EQ(-1, r.code);
        EXPECT_EQ(asked[0] ? asked : "tinkoffqr", r.provider);
    }
}

TEST_F(OnlinePayRegistry, TwoProvidersShareTheMenuInCreationOrder) {
    LoadSettings(Tinkoff() + "<sberqr url=\"https://localhost:1/api\" id=\"a\" sec=\"b\"/>");
    ASSERT_EQ(2, OnlinePay_Init(ui));
    EXPECT_STREQ("sberqr", OnlinePay_Find("")->GetId());
    EXPECT_STREQ("tinkoffqr", OnlinePay_Find("tinkoffqr")->GetId());
    // The first item of "ОНЛАЙН ПЛАТЕЖИ" opens the first provider's service (its
    // menu "Сбер QR"); Escape leaves each menu.
    static std::vector<std::string> headers;
    headers.clear();
    ui->SetKeyboard([](unsigned char kind, unsigned char, unsigned int) {
        if (!(kind & 1)) return;
        gxForm* top = TopForm();
        if (top && top->GetHeaderText()) headers.push_back(top->GetHeaderText());
    });
    keys->key(2); // the digit 1
    keys->key(kCancel);
    keys->key(kCancel);
    OnlinePay_Service(ui);
    ui->SetKeyboard(nullptr);
    EXPECT_EQ((std::vector<std::string>{"ОНЛАЙН ПЛАТЕЖИ", "Сбер QR", "ОНЛАЙН ПЛАТЕЖИ"}), headers);
}

} // namespace

namespace {

// The QR dialog's poll for the case below: its first state request is in flight
// when the operator's Cancel comes (it types the Cancel itself, then waits until
// the dialog's end aborts the request), and its answer says paid all the same.
std::unique_ptr<tsupport::InputFeed>* g_pollKeys = nullptr;
int g_polls = 0;
int PaidJustAsCancelled(gxEvent*, intptr_t) {
    if (g_polls++ == 0) {
        (*g_pollKeys)->key(kCancel);
        sem_wait(OnlinePay_AbortSignal());
    }
    return ONLINEPAY_QR_PAID;
}
int Reconnected(gxUI*) { return 1; }

class QrDialogPoll : public PayTest {};

// A paid answer that arrives just as the operator cancels is the buyer's payment:
// the dialog ends paid (its receipt follows), with no question about cancelling
// and nothing given back.
TEST_F(QrDialogPoll, APaidAnswerArrivingWithTheCancelIsKept) {
    gxUI* ui = Start();
    g_pollKeys = &keys;
    g_polls = 0;
    uint32_t tick = 0;
    const OnlinePayQrDialog d = {"Tinkoff EACQ", "https://qr.test/1", PaidJustAsCancelled, &tick, Reconnected,
                                 MB_OK};
    EXPECT_EQ(ONLINEPAY_QR_PAID, OnlinePay_QrDialog(ui, &d));
    EXPECT_EQ(1, g_polls) << "the paid answer taken as it came";
    EXPECT_FALSE(Shown("ПОДТВЕРДИТЕ ОТМЕНУ ОПЛАТЫ ЧЕРЕЗ Tinkoff EACQ?"));
    g_pollKeys = nullptr;
}

} // namespace
