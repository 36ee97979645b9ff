// The card-module manager: detection of the bank application, the disabled state,
// the front ends without a module, the card log and the settings right.
#include "card_fixture.h"

#include "text_helpers.h"
#include "users.h"

#include <sys/stat.h>

namespace {

const char kSearch[] = "ПОИСК МОДУЛЯ КАРТОЧНЫХ ОПЕРАЦИЙ";

// The rows run in one process, one after the other, so a row may start from the state the row
// before it left behind.
TEST_F(CardApp, DetectionTakesTheFirstExactIdOnly) {
    struct {
        const char* registry;
        int state;
        // -1 means that detection must leave the link mode as it was; the loop then expects the
        // value read just before the call.
        int link;
        // A null name leaves the reported application name unchecked for that row.
        const char* name;
        // Built as name, fifth registry field in parentheses, version; a line that ends after the
        // version gives empty parentheses, as in "UniPos () 2.0".
        const char* description;
    } cases[] = {
        {"MAINAPP;cashapp;1.0\nSBER;Sber UPOS;32.1;;Sberbank\n", 1, CARD_LINK_ACTIVE, "SBER",
         "Sber UPOS (Sberbank) 32.1"},
        {"MAINAPP;cashapp;1.0\nUNIPOS;UniPos;2.0;;Uni\n", 2, CARD_LINK_PASSIVE, "UNIPOS", "UniPos (Uni) 2.0"},
        {"MAINAPP;cashapp;1.0\nUNIPOS;UniPos;2.0\nSBER;Sber;1\n", 2, CARD_LINK_PASSIVE, "UNIPOS", "UniPos () 2.0"},
        // Ids match exactly and with case.
        {"MAINAPP;cashapp;1.0\nSBERX;x;1\nsber;y;1\nUniPos;z;1\n", 0, -1, nullptr, ""},
        // The application alone is the register's own: nothing to search.
        {"SBER;Sber;1\n", 0, -1, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registry);
        Install(c.registry);
        int before = CardModule_GetLinkMode();
        EXPECT_EQ(c.state, CardModule_Detect(Ui()));
        EXPECT_EQ(c.link < 0 ? before : c.link, CardModule_GetLinkMode());
        if (c.name) {
            EXPECT_STREQ(c.name, CardModule_GetAppName());
        }
        EXPECT_STREQ(c.description, CardModule_GetDescription());
    }
    // Cancel at the question: no search at all.
    InstallSber();
    // Only the question is cancelled: a box with the same text that is merely drawn (MB_DRAW_ONLY)
    // gets the ordinary answer 1.
    answer = [](const Box& b) { return b.text == kSearch && !(b.flags & MB_DRAW_ONLY) ? (int)MB_RESULT_CANCEL : 1; };
    EXPECT_EQ(0, CardModule_Detect(Ui()));
    EXPECT_STREQ("", CardModule_GetDescription());
}

TEST_F(CardApp, StartUpFindsTheBankApplicationAndReadsItsTerminalId) {
    InstallSber();
    CardSettings("log=\"1\"");
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    EXPECT_EQ(CARD_STATE_SBER, CardModule_GetState());
    EXPECT_STREQ("00012345", CardModule_GetTerminalId());
    // The whole list is compared, so a second bank run during start-up would fail here too.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"10", "40726"}}), Calls());
    // The search question comes first, with its 750 ms time-out.
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(kSearch, Boxes()[0].text);
    EXPECT_EQ(MB_OK | MB_CANCEL, Boxes()[0].flags);
}

// Detection alone gives PASSIVE for UNIPOS and ACTIVE for SBER, so each of the first two settings
// asks for the opposite. "ACTIVE" and "Passive" both work, so the value is not bound to one
// spelling of case.
TEST_F(CardApp, ModeSettingOverridesTheDetectedLinkMode) {
    Install("MAINAPP;cashapp;1.0\nUNIPOS;UniPos;2.0\n");
    CardSettings("mode=\"ACTIVE\"");
    EXPECT_EQ(CARD_STATE_UNIPOS, CardModule_Init(Ui()));
    EXPECT_EQ(CARD_LINK_ACTIVE, CardModule_GetLinkMode());
    InstallSber();
    CardSettings("mode=\"Passive\"");
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    EXPECT_EQ(CARD_LINK_PASSIVE, CardModule_GetLinkMode());
    // An unknown value counts as no setting. The step before left PASSIVE, so ACTIVE here shows
    // that Init goes back to the detected mode and does not keep the old override.
    CardSettings("mode=\"other\"");
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    EXPECT_EQ(CARD_LINK_ACTIVE, CardModule_GetLinkMode());
}

TEST_F(CardApp, DisabledCardOperationsStayOffWithoutSearch) {
    InstallSber();
    CardSettings("disable=\"1\"");
    EXPECT_EQ(CARD_STATE_DISABLED, CardModule_Init(Ui()));
    EXPECT_TRUE(Boxes().empty()) << "no search question";
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(nullptr, CardModule_GetTerminalId());
    // Disabled counts as success (0), while a missing module gives -1 in FrontEndsWithoutAModule.
    EXPECT_EQ(0, CardModule_MakeTotal(Ui()));
    EXPECT_TRUE(Boxes().empty()) << "reconciliation is silent when disabled";
    char data[72] = "", auth[16] = "", rrn[16] = "", trx[16] = "", kind[32] = "";
    EXPECT_EQ(-1, CardModule_Pay(Ui(), "1.00", CARD_OPER_PAY, 0, "1.00", "", data, auth, rrn, trx, kind));
    EXPECT_EQ((std::vector<std::string>{
                  "ОПЛАТА КАРТОЙ НЕ ПОДДЕРЖИВАЕТСЯ\n\nНЕ УСТАНОВЛЕН МОДУЛЬ ПОДДЕРЖКИ ПЛАТЕЖНЫХ КАРТ"}),
              Messages());
    // The state stays for the rest of the run, whatever the settings say later.
    CardSettings("disable=\"0\"");
    EXPECT_EQ(CARD_STATE_DISABLED, CardModule_Init(Ui()));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CardApp, FrontEndsWithoutAModule) {
    Install("MAINAPP;cashapp;1.0\n");
    // An empty disable attribute does not disable: the state is NONE, not DISABLED.
    CardSettings("disable=\"\"");
    EXPECT_EQ(CARD_STATE_NONE, CardModule_Init(Ui()));
    boxes.clear();
    EXPECT_EQ(-1, CardModule_MakeTotal(Ui()));
    CardModule_Service(Ui());
    CardModule_MakeBalance(Ui());
    CardModule_MakeReport(Ui(), 1);
    EXPECT_EQ(-1, CardModule_CancelCardOper(Ui(), "1.00", "", "", "", ""));
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    CardModule_MakeExtraOper(Ui());
    // Seven front ends are called for five messages, so at least two of them stay silent. The
    // check counts the messages but does not tell which call raised them.
    EXPECT_EQ(std::vector<std::string>(5, "МОДУЛЬ РАБОТЫ С КАРТАМИ ОТСУТСТВУЕТ"), Messages());
}

TEST_F(CardApp, CardLogIsOwnerOnlyAndTheFiscalLogGetsEveryEntry) {
    // Switch off: the file is not written, the fiscal log still gets the entries.
    CardModule_Log(1, "one\n", 4);
    // Null data of length 0 still makes a record, which LogTap stores as an empty string.
    CardModule_Log(0, nullptr, 0);
    struct stat st;
    EXPECT_NE(0, stat(Root("/data/app/MAINAPP/data/card.log").c_str(), &st));
    EXPECT_EQ((std::vector<std::string>{"one\n", ""}), fiscalLog);

    InstallSber();
    CardSettings("log=\"1\"");
    ASSERT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    // The first argument 1 begins an entry and gets the time stamp; 0 continues it. The two calls
    // must therefore join into the single line "two more" with no stamp in between.
    CardModule_Log(1, "two", 3);
    CardModule_Log(0, " more\n", 6);
    ASSERT_EQ(0, stat(Root("/data/app/MAINAPP/data/card.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string log = CardLog();
    // "%F %T " stamps: 2026-05-01 09:30:00 and a blank.
    EXPECT_NE(std::string::npos, log.find("two more\n")) << log;
    size_t at = log.find("two more\n");
    // The stamp takes 20 characters: 10 for the date, a blank, 8 for the time, a blank. Without
    // this check the subtraction below could wrap round.
    ASSERT_GE(at, 20u);
    std::string stamp = log.substr(at - 20, 20);
    EXPECT_EQ('-', stamp[4]);
    EXPECT_EQ(':', stamp[13]);
    EXPECT_EQ(' ', stamp[19]);
}

TEST_F(CardApp, AmountsInHundredthsAndCardNumbersMasked) {
    // Halves of a hundredth round up: "1.005" gives 101, where multiplying a double by 100 and
    // rounding would give 100, as the product falls just under 100.5.
    struct {
        const char* amount;
        int result;
        const char* minor;
    } amounts[] = {{"100", 0, "10000"}, {"100.00", 0, "10000"}, {"0.5", 0, "50"},  {"1.005", 0, "101"},
                   {"0", 0, "0"},       {"12x", -1, ""},        {"", -1, ""}};
    for (const auto& a : amounts) {
        // The junk shows that a refused amount empties the buffer and does not leave the old text
        // in it.
        char out[32] = "junk";
        EXPECT_EQ(a.result, Card_AmountToMinor(a.amount, out, sizeof out)) << a.amount;
        EXPECT_STREQ(a.minor, out) << a.amount;
    }
    // A run of 13 or 16 digits keeps its first six and last four, the rest becoming stars: 13
    // digits get 3 stars, 16 get 6. Runs of 11 and 12 digits, such as an RRN, stay as they are.
    struct {
        const char* in;
        const char* out;
    } masks[] = {{"RESP 0,OK 4276123456781234 12345678901", "RESP 0,OK 427612******1234 12345678901"},
                 {"4276********1234", "4276********1234"},
                 {"a1234567890123b", "a123456***0123b"},
                 {"RRN 000000123456", "RRN 000000123456"}};
    for (const auto& m : masks) {
        char text[64];
        // Masking works in place, so the literal is copied into a writable buffer first.
        Str_Copy(text, m.in, sizeof text);
        Card_MaskNumbers(text);
        EXPECT_STREQ(m.out, text);
    }
}

TEST_F(CardApp, SettingsNeedTheServiceEngineerRight) {
    InstallSber();
    const std::string users = "<auth><cashier mask=\"x0001\" mode=\"K\" login=\"1\" pass=\"1\"/>"
                              "<admin mask=\"xFFFF\" mode=\"A\" login=\"9\" pass=\"9\"/>"
                              "<engineer mask=\"x0004\" mode=\"S\" login=\"4\" pass=\"4\"/></auth>";
    const std::string refused =
        "Не достаточно прав для запуска карточного модуля.\n\nНЕОБХОДИМЫ ПРАВА СЕРВИС-ИНЖЕНЕРА.";
    // With auth="x0004" the user's mask must share that bit: the engineer's x0004 does, the
    // cashier's x0001 does not. Without the attribute the cashier is still refused and the
    // administrator let in.
    struct {
        const char* demand;
        const char* login;
        bool allowed;
    } cases[] = {{"", "1", false}, {"", "9", true}, {"auth=\"x0004\"", "4", true}, {"auth=\"x0004\"", "1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.demand) + " " + c.login);
        UseSettings(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela><shift><settings/></shift>") +
                    users + "<cardmodule " + c.demand + "/></parvela>");
        // Each user's password equals the login, so one string serves for both.
        ASSERT_GT(User_Login(c.login, c.login), 0);
        ClearCalls();
        boxes.clear();
        CardModule_Settings(Ui());
        // Permission is seen from outside: an allowed user causes exactly one bank run, a refused
        // one none and the message instead.
        EXPECT_EQ(c.allowed ? 1u : 0u, Calls().size());
        EXPECT_EQ(!c.allowed, Shown(refused));
        User_Logout();
    }
}

} // namespace
