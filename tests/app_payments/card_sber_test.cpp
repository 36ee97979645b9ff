// The "SBER" card module against the fake bank application: argument vectors,
// the answer file, the card log, slips on the printer, and the recovery of an
// operation cut off by a power loss.
#include "card_fixture.h"
#include "tender.h"

#include "typist.h"
#include "receipt_record.h"
#include "text_helpers.h"
#include "keys.h"
#include "sync_record.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

using namespace tsupport::keys;

typedef std::vector<std::string> Args;

class SberCard : public CardApp {
protected:
    // The module set up with these cardmodule attributes; the start-up's runs forgotten.
    void Start(const std::string& attrs = "") {
        InstallSber();
        CardSettings(attrs);
        ASSERT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
        ClearCalls();
        boxes.clear();
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
};

TEST_F(SberCard, PaymentOfAReceiptFillsItsReferenceDataAndPrintsTheSlip) {
    Start("log=\"1\"");
    ReceiptPayment line{};
    char kind[CARD_KIND_SIZE] = "";
    ASSERT_EQ(0, Pay("100.00", CARD_OPER_PAY, 0, line, kind));
    EXPECT_EQ((std::vector<Args>{{"1", "10000"}}), Calls());
    EXPECT_STREQ("000000123456", line.rrn);
    EXPECT_STREQ("A12345", line.cardauth);
    EXPECT_STREQ("4276********1234", line.carddata);
    EXPECT_STREQ("", line.trx) << "the transaction id is read only with request ids";
    EXPECT_STREQ("V", kind);
    EXPECT_STREQ("APPROVED", CardModule_GetLastComment());
    // The wait note while the module works.
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ("ОБРАЩЕНИЕ К КАРТОЧНОМУ МОДУЛЮ", Boxes()[0].text);

    std::string log = CardLog();
    EXPECT_NE(std::string::npos, log.find(" REQ 1 10000\n")) << log;
    EXPECT_NE(std::string::npos,
              log.find(" RESP 0,\x8E\x84\x8E\x81\x90\x85\x8D\x8E APPROVED ")) // line 1 as the bank wrote it (CP866)
        << log;
    EXPECT_NE(std::string::npos, log.find(" 000000123456 4276********1234 ")) << log;

    // The slip: one page, the note to take it, the picture gone.
    const int pages = Slips();
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ(pages + 1, Slips());
    EXPECT_TRUE(Shown("ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ"));
    EXPECT_FALSE(Exists(Root("/data/tmp/check.bmp")));
}

// The receipt road's tender in the program is the current module: what it asks
// and what comes back are the module's, in fields of their own size.
TEST_F(SberCard, ProgramsTenderIsTheCurrentModule) {
    Start("use_request_id=\"1\"");
    Tender& tender = Payments_Tender();
    EXPECT_EQ(CARD_STATE_SBER, tender.CardState());
    const unsigned id = tender.ReserveRequestId();
    ASSERT_NE(0u, id & 0x80000000u);
    TenderRequest q;
    q.amount = q.sum = "100.00";
    q.refs.rrn = "old";
    TenderResult paid = tender.PayCard(Ui(), q);
    ASSERT_EQ(0, paid.code);
    EXPECT_EQ("4276********1234", paid.refs.cardData);
    EXPECT_EQ("A12345", paid.refs.authCode);
    EXPECT_EQ("000000123456", paid.refs.rrn);
    EXPECT_EQ("77001", paid.refs.trxId);
    EXPECT_EQ("V", paid.cardKind);
    char text[16];
    snprintf(text, sizeof text, "/q=%08X", id);
    std::vector<Args> paidCalls = Calls();
    ASSERT_EQ(1u, paidCalls.size());
    EXPECT_EQ(text, paidCalls[0].back()) << "the payment carries the id fixed ahead";
    const int pages = Slips();
    tender.PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ(pages + 1, Slips());

    // A void names the payment by the references that came back.
    ClearCalls();
    TenderRequest undo = q;
    undo.cancel = true;
    undo.refs = paid.refs;
    ASSERT_EQ(0, tender.PayCard(Ui(), undo).code);
    std::vector<Args> calls = Calls();
    ASSERT_EQ(1u, calls.size());
    ASSERT_GE(calls[0].size(), 5u);
    EXPECT_EQ((Args{"8", "10000", "0", "4276********1234", "000000123456"}), Args(calls[0].begin(), calls[0].begin() + 5));

    // A refusal brings its code and no references.
    Switch("answer_1", u8"5,ОТКАЗ КАРТЫ\nx\n");
    TenderResult refused = tender.PayCard(Ui(), q);
    EXPECT_EQ(5, refused.code);
    EXPECT_EQ("", refused.refs.rrn + refused.refs.authCode + refused.refs.cardData + refused.refs.trxId);
    Unswitch("answer_1");

    // An id whose answer was never read is looked up: it never went through.
    const unsigned lost = tender.ReserveRequestId();
    Switch("answer_52", "4,NOT FOUND\n");
    ClearCalls();
    EXPECT_EQ(0, tender.SettleRequest(Ui(), lost, "1.00"));
    snprintf(text, sizeof text, "%08X", lost);
    EXPECT_EQ((std::vector<Args>{{"52", text}}), Calls());
}

TEST_F(SberCard, RefundAndVoidArguments) {
    struct {
        const char* settings;
        int operation;
        int cancel;
        const char* card;
        const char* rrn;
        Args args;
    } cases[] = {
        {"", CARD_OPER_REFUND, 0, "4276********1234", "000000123456", {"3", "5050", "0", "4276********1234", "000000123456"}},
        {"", CARD_OPER_REFUND, 0, "4276********1234", "", {"3", "5050", "0", "4276********1234"}},
        {"", CARD_OPER_REFUND, 0, "", "77", {"3", "5050", "0", "QSELECT", "77"}},
        {"", CARD_OPER_PAY, 1, "4276********1234", "77", {"8", "5050", "0", "4276********1234", "77"}},
        {"", CARD_OPER_PAY, 1, "", "", {"8", "5050", "0", "QSELECT"}},
        {"", CARD_OPER_REFUND, 1, "4276********1234", "77", {"8", "5050", "0", "4276********1234", "77"}},
        {"use_qselect=\"1\"", CARD_OPER_REFUND, 0, "4276********1234", "77", {"3", "5050", "0", "4276********1234", "77"}},
        {"use_qselect=\"1\"", CARD_OPER_REFUND, 1, "4276********1234", "77", {"8", "5050", "0", "QSELECT", "77"}},
        {"use_qselect=\"1\"", CARD_OPER_PAY, 1, "4276********1234", "77", {"8", "5050", "0", "QSELECT", "77"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " " + std::to_string(c.operation) + "/" + std::to_string(c.cancel) +
                     " " + c.card + " " + c.rrn);
        Start(c.settings);
        ReceiptPayment line{};
        Str_Copy(line.carddata, c.card, sizeof line.carddata);
        Str_Copy(line.rrn, c.rrn, sizeof line.rrn);
        EXPECT_EQ(0, Pay("50.50", c.operation, c.cancel, line));
        EXPECT_EQ(std::vector<Args>{c.args}, Calls());
    }
    // Anything else is not a card operation of this module.
    ClearCalls();
    ReceiptPayment line{};
    EXPECT_EQ(-1, Pay("1.00", 1, 0, line));
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Shown("Операция код 1 (0) не поддерживается карточным модулем"));
}

TEST_F(SberCard, RefusalsAndShortAnswers) {
    Start("use_request_id=\"1\"");
    ReceiptPayment line{};
    Str_Copy(line.rrn, "keep", sizeof line.rrn);

    Switch("answer_1", u8"5,ОТКАЗ КАРТЫ\nx\n");
    sync_record::Start();
    EXPECT_EQ(5, Pay("1.00", CARD_OPER_PAY, 0, line));
    sync_record::Stop();
    EXPECT_TRUE(Shown("КОД 5\nОТКАЗ КАРТЫ"));
    EXPECT_EQ(1u, Titled("ОТКЛОНЕНО").size());
    EXPECT_STREQ("keep", line.rrn) << "a refusal leaves the record alone";
    EXPECT_FALSE(Exists(Root("/data/tmp/reqid"))) << "the answer was read";
    // Gone for good: back after a power loss, it would have the next start void
    // an operation its receipt holds.
    EXPECT_EQ("", sync_record::RemovalNotDurable(Root("/data/tmp/reqid")));

    Switch("answer_1", u8"no comma here\n");
    EXPECT_EQ(-1, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_TRUE(Shown("КОД -1\nno comma here"));

    // An answer of ten lines: comment, authorisation code and RRN; nothing else.
    Switch("answer_1", u8"0,ОК\nCOMMENT\n\nAUTH1\n\n\n\n\n\nRRN10\n");
    char kind[CARD_KIND_SIZE] = "x";
    Str_Copy(line.carddata, "old", sizeof line.carddata);
    Str_Copy(line.trx, "old", sizeof line.trx);
    EXPECT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line, kind));
    EXPECT_STREQ("AUTH1", line.cardauth);
    EXPECT_STREQ("RRN10", line.rrn);
    EXPECT_STREQ("", line.carddata);
    EXPECT_STREQ("", line.trx);
    EXPECT_STREQ("", kind);
    EXPECT_STREQ("COMMENT", CardModule_GetLastComment());

    // Values over their bounds stay empty; the transaction id comes with request ids.
    Switch("answer_1", "0,OK\n" + std::string(32, 'c') + "\n\n" + std::string(16, 'a') + "\n\n\n\n\n\n1234567890123456\n" +
                           std::string(64, 'd') + "\n\n\n\n\n\n\n\n\nTRX20\n\n\n\n\n\n\n\nAB\n");
    EXPECT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line, kind));
    EXPECT_STREQ("", line.cardauth);
    EXPECT_STREQ("", line.rrn);
    EXPECT_STREQ("", line.carddata);
    EXPECT_STREQ("TRX20", line.trx);
    EXPECT_STREQ("", kind);
    EXPECT_STREQ("", CardModule_GetLastComment());
    Unswitch("answer_1");

    // No answer file: refused, and the request file stays for the next start,
    // whatever the power does meanwhile.
    Switch("noanswer", "");
    boxes.clear();
    sync_record::Start();
    EXPECT_EQ(-1, Pay("2.00", CARD_OPER_PAY, 0, line));
    sync_record::Stop();
    EXPECT_EQ("", sync_record::NotDurable(Root("/data/tmp/reqid")));
    EXPECT_EQ((std::vector<std::string>{"ФАЙЛ ОТВЕТА КАРТОЧНОГО МОДУЛЯ НЕ НАЙДЕН"}), Messages());
    std::string reqid = tsupport::ReadFile(Root("/data/tmp/reqid"));
    ASSERT_EQ(0u, reqid.find("1\n2.00\n")) << reqid;
    EXPECT_EQ(15u, reqid.size());
    struct stat st;
    ASSERT_EQ(0, stat(Root("/data/tmp/reqid").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_FALSE(Calls().empty());
    const Args last = Calls().back();
    ASSERT_EQ(3u, last.size());
    EXPECT_EQ("/q=" + reqid.substr(7), last[2]);
    EXPECT_GE(last[2][3], '8') << "the top bit of the time is set";
}

TEST_F(SberCard, ReconciliationReportsAndServiceRunAndPrint) {
    Start();
    int pages = Slips();
    EXPECT_EQ(0, CardModule_MakeTotal(Ui()));
    CardModule_MakeReport(Ui(), 0);
    CardModule_MakeReport(Ui(), 1);
    CardModule_Service(Ui());
    CardModule_MakeExtraOper(Ui());
    EXPECT_EQ((std::vector<Args>{{"7"}, {"9", "0"}, {"9", "1"}, {"11"}, {"12"}}), Calls());
    EXPECT_EQ(pages + 5, Slips());
    EXPECT_TRUE(Messages().empty()) << "mode 1 with every document once asks nothing";

    Switch("answer_7", "3,DIFF\n");
    EXPECT_EQ(3, CardModule_MakeTotal(Ui()));
    Switch("noanswer", "");
    EXPECT_EQ(-1, CardModule_MakeTotal(Ui()));
    EXPECT_TRUE(Messages().empty()) << "the reconciliation shows nothing of its own";

    CardModule_MakeBalance(Ui());
    EXPECT_EQ((std::vector<std::string>{"ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ КАРТОЧНЫМ МОДУЛЕМ"}), Messages());
}

TEST_F(SberCard, SlipCopiesKeepAndNoPrint) {
    Start();
    const std::string slip = Root("/data/tmp/check.bmp");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    ASSERT_TRUE(Exists(slip));
    // Copies 2: three prints, asked between them; kept, with the note that it is
    // printed, which outlives a power loss (a start-up would offer it again).
    int pages = Slips();
    sync_record::Start();
    CardModule_PrintSlip(Ui(), 2, 1, 1);
    sync_record::Stop();
    EXPECT_EQ(pages + 3, Slips());
    EXPECT_EQ(std::vector<std::string>(2, "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ\n\nПОВТОРИТЬ ПЕЧАТЬ?"), Messages());
    EXPECT_TRUE(Exists(slip));
    EXPECT_EQ("", sync_record::NotDurable(slip + ".printed"));
    // Cancel at the question stops; mode 2 asks nothing.
    boxes.clear();
    answer = [](const Box& b) { return (b.flags & MB_CANCEL) ? (int)MB_RESULT_CANCEL : 1; };
    pages = Slips();
    CardModule_PrintSlip(Ui(), 5, 1, 1);
    EXPECT_EQ(pages + 1, Slips());
    CardModule_PrintSlip(Ui(), 1, 0, 2);
    EXPECT_EQ(pages + 3, Slips());
    EXPECT_FALSE(Exists(slip));
    // A picture of 62 bytes or less is no slip: left alone.
    ASSERT_TRUE(tsupport::WriteFile(slip, std::string(62, 'B')));
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ(pages + 3, Slips());
    EXPECT_TRUE(Exists(slip));
    // no_print: never printed, still removed unless kept.
    answer = nullptr;
    Start("no_print=\"1\"");
    ASSERT_TRUE(tsupport::WriteFile(slip, tsupport::ReadFile(FAKE_SBER) /* any bytes */));
    CardModule_PrintSlip(Ui(), -1, 1, 0);
    EXPECT_TRUE(Exists(slip));
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ(pages + 3, Slips());
    EXPECT_FALSE(Exists(slip));
}

TEST_F(SberCard, UnprintedSlipIsOfferedAtStart) {
    InstallSber();
    CardSettings("");
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/tmp/check.bmp"), std::string(200, '\0')));
    // Cancel: the slip stays.
    answer = [](const Box& b) { return b.text.find("СЛИП") != std::string::npos ? (int)MB_RESULT_CANCEL : 1; };
    ASSERT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    EXPECT_TRUE(Shown("ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ КАРТОЧНЫЙ СЛИП!\n\nНАПЕЧАТАТЬ?"));
    EXPECT_TRUE(Exists(Root("/data/tmp/check.bmp")));
}

// A slip kept after its printing (a card paid in full keeps it) is on paper
// already: the next start neither offers nor prints it, and drops it.
TEST_F(SberCard, SlipKeptAfterItsPrintingIsNotOfferedAtStart) {
    Start();
    const std::string slip = Root("/data/tmp/check.bmp");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    const int pages = Slips();
    CardModule_PrintSlip(Ui(), -1, 1, 2);
    EXPECT_EQ(pages + 1, Slips());
    EXPECT_TRUE(Exists(slip));
    boxes.clear();
    ASSERT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    EXPECT_FALSE(Shown("ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ КАРТОЧНЫЙ СЛИП!\n\nНАПЕЧАТАТЬ?"));
    EXPECT_EQ(pages + 1, Slips());
    EXPECT_FALSE(Exists(slip));
}

// The card operation outside a receipt: its dialog, typed on the keypad.
TEST_F(SberCard, StandAloneRefundAsksAgainForAZeroSum) {
    Start();
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/app/MAINAPP/res/common_dlg_card_oper.xml"),
                                    tsupport::ReadFile(std::string(src) + "/res/common_dlg_card_oper.xml")));
    // Each group of keys goes to the next time the form is shown.
    tsupport::Typist typist;
    typist.Run({{kEnter}, {kKey0, kKey0, kEnter}, {kKey1, kKey2, kKey3, kKey4, kKey5, kEnter}});
    const int slips = Slips();
    EXPECT_EQ(0, CardModule_MakeCardOper(Ui(), 1));
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ((std::vector<std::string>{"ВВЕДЕНА НУЛЕВАЯ СУММ ДЛЯ ВОЗВРАТА НА КАРТУ\n\nПОВТОРИТЕ ВВОД",
                                        "ВВЕДЕНА НУЛЕВАЯ СУММ ДЛЯ ВОЗВРАТА НА КАРТУ\n\nПОВТОРИТЕ ВВОД",
                                        "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ"}),
              Messages());
    EXPECT_EQ((std::vector<Args>{{"3", "12345", "0", "QSELECT"}}), Calls());
    EXPECT_EQ(slips + 1, Slips());

    // Cancel leaves without a bank operation.
    typist.Run({{kCancel}});
    EXPECT_EQ(-1, CardModule_MakeCardOper(Ui(), 0));
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ(1u, Calls().size());
}

// A power loss while the bank application runs a payment: the next start asks the
// application about the request and voids the payment that went through.
TEST_F(SberCard, PaymentCutOffIsVoidedAtTheNextStart) {
    InstallSber();
    CardSettings("use_request_id=\"1\" log=\"1\"");
    Switch("sleep_1", "60");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(CARD_PAY_CHILD, CARD_PAY_CHILD, (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 3000 && !Exists(Host("sber/started")); i++) usleep(10000);
    ASSERT_TRUE(Exists(Host("sber/started")));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    pid_t bank = (pid_t)atoi(tsupport::ReadFile(Host("sber/started")).c_str());
    if (bank > 0) kill(bank, SIGKILL); // the bank application dies with the power too
    Unswitch("sleep_1");

    std::vector<Args> calls = Calls();
    ASSERT_EQ(2u, calls.size());
    ASSERT_EQ(3u, calls[1].size());
    EXPECT_EQ("1", calls[1][0]);
    EXPECT_EQ("10000", calls[1][1]);
    const std::string id = calls[1][2].substr(3);
    EXPECT_EQ("1\n100.00\n" + id, tsupport::ReadFile(Root("/data/tmp/reqid")));
    EXPECT_NE(std::string::npos, CardLog().find(" REQ 1 10000 /q=" + id + "\n"));

    ClearCalls();
    const int pages = Slips();
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    calls = Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ((Args{"52", id}), calls[0]);
    ASSERT_EQ(6u, calls[1].size());
    EXPECT_EQ((Args{"8", "10000", "0", "4276********1234", "000000123456"}), Args(calls[1].begin(), calls[1].begin() + 5));
    EXPECT_EQ(0u, calls[1][5].find("/q="));
    EXPECT_EQ((Args{"10", "40726"}), calls[2]);
    EXPECT_FALSE(Exists(Root("/data/tmp/reqid")));
    EXPECT_EQ(pages + 2, Slips()) << "the receipt of the payment and of its void";
}

TEST_F(SberCard, FailedRecoveryVoidIsAskedAgainAndTheRequestDropped) {
    InstallSber();
    CardSettings("use_request_id=\"1\"");
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/tmp/reqid"), "3\n7.00\n8000ABCD"));
    Switch("answer_8", "9,FAIL\n");
    int asked = 0;
    answer = [&](const Box& b) {
        if (b.text != "СБОЙ ОТМЕНЫ ОПЕРАЦИИ ПО КАРТЕ\n\nПОВТОРИТЬ ПОПЫТКУ?") return 1;
        return ++asked < 2 ? (int)MB_RESULT_OK : (int)MB_RESULT_CANCEL;
    };
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    std::vector<Args> calls = Calls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ((Args{"52", "8000ABCD"}), calls[0]);
    EXPECT_EQ("8", calls[1][0]);
    EXPECT_EQ("700", calls[1][1]);
    EXPECT_EQ("8", calls[2][0]);
    EXPECT_EQ(2, asked);
    EXPECT_FALSE(Exists(Root("/data/tmp/reqid")));

    // A request the bank did not take: nothing is voided.
    ClearCalls();
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/tmp/reqid"), "1\n7.00\n8000ABCE\n"));
    Switch("answer_52", "4,NOT FOUND\n");
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    EXPECT_EQ((std::vector<Args>{{"52", "8000ABCE"}, {"10", "40726"}}), Calls());
    EXPECT_FALSE(Exists(Root("/data/tmp/reqid")));
}

// The receipt records a payment's request id before the bank runs: the id is
// fixed ahead and the payment carries it. At the next start an operation of such
// an id is looked up and voided when it went through, unless the module's own
// start settled it already (it is never voided twice).
TEST_F(SberCard, RequestIdFixedAheadAndLookedUpForTheReceipt) {
    Start();
    EXPECT_EQ(0u, CardModule_ReserveRequestId()) << "no request ids without the setting";
    EXPECT_EQ(-2, CardModule_SettleRequest(Ui(), 0x8000ABCD, "7.00"));
    EXPECT_TRUE(Calls().empty());

    Start("use_request_id=\"1\"");
    const unsigned id = CardModule_ReserveRequestId();
    ASSERT_NE(0u, id & 0x80000000u);
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    ASSERT_EQ(0, Pay("2.00", CARD_OPER_REFUND, 0, line));
    std::vector<Args> calls = Calls();
    ASSERT_EQ(2u, calls.size());
    char text[16];
    snprintf(text, sizeof text, "/q=%08X", id);
    EXPECT_EQ(text, calls[0].back()) << "the payment carries the id fixed ahead";
    EXPECT_NE(text, calls[1].back()) << "the next operation gets an id of its own";

    // Looked up: went through, voided; then known as settled.
    ClearCalls();
    EXPECT_EQ(0, CardModule_SettleRequest(Ui(), id, "1.00"));
    calls = Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((Args{"52", std::string(text + 3)}), calls[0]);
    EXPECT_EQ((Args{"8", "100", "0", "4276********1234", "000000123456"}), Args(calls[1].begin(), calls[1].begin() + 5));
    ClearCalls();
    EXPECT_EQ(1, CardModule_SettleRequest(Ui(), id, "1.00"));
    EXPECT_TRUE(Calls().empty());

    // Never went through: nothing voided. No answer: not settled.
    Switch("answer_52", "4,NOT FOUND\n");
    EXPECT_EQ(0, CardModule_SettleRequest(Ui(), 0x80000100, "1.00"));
    EXPECT_EQ((std::vector<Args>{{"52", "80000100"}}), Calls());
    Unswitch("answer_52");
    ClearCalls();
    Switch("noanswer", "");
    EXPECT_EQ(-1, CardModule_SettleRequest(Ui(), 0x80000101, "1.00"));
    Unswitch("noanswer");

    // The module's start voids the interrupted payment of its request file; the
    // receipt's look-up of that id then does nothing more.
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/tmp/reqid"), "1\n7.00\n8000ABCF\n"));
    ClearCalls();
    EXPECT_EQ(CARD_STATE_SBER, CardModule_Init(Ui()));
    calls = Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ((Args{"52", "8000ABCF"}), calls[0]);
    EXPECT_EQ("8", calls[1][0]);
    ClearCalls();
    EXPECT_EQ(1, CardModule_SettleRequest(Ui(), 0x8000ABCF, "7.00"));
    EXPECT_TRUE(Calls().empty());

    // A start whose look-up got no answer leaves the id to the receipt.
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/tmp/reqid"), "1\n7.00\n8000ABD0\n"));
    Switch("noanswer", "");
    CardModule_Init(Ui());
    Unswitch("noanswer");
    EXPECT_FALSE(Exists(Root("/data/tmp/reqid")));
    ClearCalls();
    EXPECT_EQ(0, CardModule_SettleRequest(Ui(), 0x8000ABD0, "7.00"));
    calls = Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((Args{"52", "8000ABD0"}), calls[0]);
    EXPECT_EQ("8", calls[1][0]);
}

} // namespace
