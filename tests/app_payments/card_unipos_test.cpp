// The "UNIPOS" card module against the fake bank application (fake_unipos.py) on
// queue 5802 of the program's private IPC namespace: requests and answers, the
// handshake, keep-alives, silence, bad frames, slips as text and pictures.
#include "card_fixture.h"

#include "card_unipos.h"
#include "typist.h"
#include "osal.h"
#include "receipt_record.h"
#include "text_helpers.h"
#include "keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

// Every text slip printed, as the printer gets it (CP866), see CMakeLists.txt.
namespace unipostest {
std::vector<std::string> printedText;
}
extern "C" int __real__Z13Kfn_PrintTextPKcPi(const char* path, int* out);
extern "C" int __wrap__Z13Kfn_PrintTextPKcPi(const char* path, int* out) {
    FILE* f = OsFopen(path, "rb");
    std::string text;
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    unipostest::printedText.push_back(text);
    return __real__Z13Kfn_PrintTextPKcPi(path, out);
}

namespace {

using unipostest::printedText;
typedef std::vector<std::pair<int, std::string>> Fields;

using namespace tsupport::keys;

// The host clock runs ten times faster than real time while it lives: the
// module's waits of seconds pass in tenths, and what they add up to is read on
// the host layer's clock.
class FastClock {
public:
    FastClock() {
        osal::SetClockMode(osal::ClockMode::Frozen, OsGetTickCount());
        driver = std::thread([this] {
            // Ten times the real time that passed, however long each nap took.
            auto last = std::chrono::steady_clock::now();
            while (!stop) {
                usleep(1000);
                auto now = std::chrono::steady_clock::now();
                long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
                if (ms > 0) {
                    osal::AdvanceClock((uint32_t)(10 * ms));
                    last += std::chrono::milliseconds(ms);
                }
            }
        });
    }
    ~FastClock() {
        stop = true;
        driver.join();
        osal::SetClockMode(osal::ClockMode::Real);
    }

private:
    std::atomic<bool> stop{false};
    std::thread driver;
};

// Ends the program with a message when the steps it guards are still running
// after the limit: a wait that should not be turns into a failure here, not a
// stalled run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : guard([this, seconds] {
              std::unique_lock<std::mutex> lock(m);
              if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; })) {
                  fprintf(stderr, "still waiting after %d s: something waits for the bank application\n", seconds);
                  _exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        guard.join();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread guard;
};

class UniPosCard : public CardApp {
protected:
    void SetUp() override {
        CardApp::SetUp();
        printedText.clear();
    }
    // The module set up once per test (each start runs another bank application).
    void Start(const std::string& attrs = "", bool expectQueue = true) {
        mkdir(Host("apps").c_str(), 0755);
        ASSERT_TRUE(tsupport::WriteFile(Host("apps/registry"), "MAINAPP;cashapp;1.0\nUNIPOS;UniPos;2.0;;Uni\n"));
        ASSERT_TRUE(tsupport::WriteFile(Host("apps/UNIPOS"), tsupport::ReadFile(FAKE_UNIPOS)));
        chmod(Host("apps/UNIPOS").c_str(), 0755);
        mkdir(Host("unipos").c_str(), 0755);
        CardSettings(attrs);
        ASSERT_EQ(CARD_STATE_UNIPOS, CardModule_Init(Ui()));
        EXPECT_EQ(!expectQueue, Shown("МОДУЛЬ ОБСЛУЖИВАНИЯ КАРТ НЕ ОТВЕЧАЕТ"));
        boxes.clear();
    }
    static void Answer(const std::string& op, const std::string& json) {
        ASSERT_TRUE(tsupport::WriteFile(Host("unipos/answer_" + op + ".json"), json));
    }
    // The requests the fake got, each its fields (values in UTF-8 as the fake wrote them).
    static std::vector<Fields> Requests() {
        std::vector<Fields> out;
        std::istringstream in(tsupport::ReadFile(Host("unipos/requests")));
        std::string line;
        while (std::getline(in, line)) {
            Fields f;
            // [[tag, "value"], ...] with plain values: enough for these tests.
            size_t pos = 0;
            while ((pos = line.find('[', pos + 1)) != std::string::npos) {
                int tag = atoi(line.c_str() + pos + 1);
                size_t q1 = line.find('"', pos);
                size_t q2 = line.find('"', q1 + 1);
                f.push_back({tag, line.substr(q1 + 1, q2 - q1 - 1)});
                pos = q2;
            }
            out.push_back(f);
        }
        return out;
    }
    // The one-byte messages the fake got from the terminal, in order ("06", "15",
    // "04"), once it has n of them (the last ACK may still be on its way).
    static std::vector<std::string> Controls(size_t n = 0) {
        for (int i = 0; i < 300 && ReadControls().size() < n; i++) usleep(10000);
        return ReadControls();
    }
    static std::vector<std::string> ReadControls() {
        std::vector<std::string> out;
        std::istringstream in(tsupport::ReadFile(Host("unipos/received")));
        std::string line;
        while (std::getline(in, line))
            if (line.size() == 2) out.push_back(line);
        return out;
    }
    // The messages of the card module: a terminal without network settings also
    // hears from the link it cannot bring up.
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const std::string& m : FiscalApp::Messages())
            if (m.find("'connections'") == std::string::npos) out.push_back(m);
        return out;
    }
    static bool Exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    static std::string Cp866(const std::string& cp1251) {
        std::string s = cp1251;
        QMCommand::CP1251toCP866(&s[0], (uint32_t)s.size());
        return s;
    }
};

TEST_F(UniPosCard, PaymentFillsTheReceiptRecordAndPrintsItsSlipAsText) {
    Start("log=\"1\"");
    EXPECT_EQ(nullptr, CardModule_GetTerminalId()) << "known from the first answer on";
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("100.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<Fields>{{{0, "10000"}, {4, "643"}, {25, "1"}}}), Requests());
    EXPECT_STREQ("000000012345", line.rrn) << "five digits, zero-filled to twelve";
    EXPECT_STREQ("123456", line.cardauth);
    EXPECT_STREQ("777001", line.trx);
    EXPECT_STREQ("4276********1234", line.carddata);
    EXPECT_STREQ("APPROVED", CardModule_GetLastComment());
    EXPECT_STREQ("UT000001", CardModule_GetTerminalId());
    EXPECT_EQ((std::vector<std::string>{"06"}), Controls(1)) << "the answer acknowledged";

    std::string log = CardLog();
    EXPECT_NE(std::string::npos, log.find(" REQ 3 fields\n0(5):10000\n4(3):643\n25(1):1\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" RESP 11 fields\n")) << log;
    EXPECT_NE(std::string::npos, log.find("\n14(5):12345\n")) << log;
    EXPECT_NE(std::string::npos, log.find("\n70(16):\n")) << "card data stays out of the log";
    EXPECT_NE(std::string::npos, log.find("\n90(")) << log;
    EXPECT_EQ(std::string::npos, log.find("4276")) << log;

    // The slip data: one printable record, printed as CP866 text.
    ASSERT_TRUE(Exists(Root("/data/tmp/uni_check.dat")));
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ((std::vector<std::string>{Cp866("ОПЛАТА 10000\nКАРТА 4276********1234\n")}), printedText);
    EXPECT_TRUE(Shown("ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ!"));
    EXPECT_FALSE(Exists(Root("/data/tmp/uni_check.dat")));
    EXPECT_FALSE(Exists(Root("/data/tmp/r.tmp")));
}

// Slip data kept after its printing (a card paid in full keeps it) is on paper
// already: the next start neither offers nor prints it, and drops it. Data kept
// without a printout is still offered.
TEST_F(UniPosCard, SlipKeptAfterItsPrintingIsNotOfferedAtStart) {
    Start();
    const std::string data = Root("/data/tmp/uni_check.dat");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("100.00", CARD_OPER_PAY, 0, line));
    CardModule_PrintSlip(Ui(), -1, 1, 2);
    EXPECT_EQ(1u, printedText.size());
    EXPECT_TRUE(Exists(data));
    const std::string kept = tsupport::ReadFile(data);
    printedText.clear();
    boxes.clear();
    ASSERT_EQ(CARD_STATE_UNIPOS, CardModule_Init(Ui()));
    EXPECT_FALSE(Shown("ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ КАРТОЧНЫЙ СЛИП!\n\nНАПЕЧАТАТЬ?"));
    EXPECT_TRUE(printedText.empty());
    EXPECT_FALSE(Exists(data));
    // The same data never printed: offered (and, answered OK, printed).
    ASSERT_TRUE(tsupport::WriteFile(data, kept));
    boxes.clear();
    ASSERT_EQ(CARD_STATE_UNIPOS, CardModule_Init(Ui()));
    EXPECT_TRUE(Shown("ОБНАРУЖЕН НЕРАСПЕЧАТАННЫЙ КАРТОЧНЫЙ СЛИП!\n\nНАПЕЧАТАТЬ?"));
    EXPECT_EQ(1u, printedText.size());
    EXPECT_FALSE(Exists(data));
}

TEST_F(UniPosCard, RefundsVoidsAndTheCurrencyOfTheSettings) {
    Start("currency_id=\"978\"");
    struct {
        int operation, cancel;
        Fields fields;
    } cases[] = {
        {CARD_OPER_REFUND, 0, {{0, "5050"}, {4, "978"}, {1, "5050"}, {13, "A1"}, {14, "R1"}, {25, "29"}}},
        {CARD_OPER_REFUND, 1,
         {{0, "5050"}, {4, "978"}, {1, "5050"}, {13, "A1"}, {14, "R1"}, {34, "29"}, {70, "C1"}, {26, "T1"}, {25, "4"}}},
        {CARD_OPER_PAY, 1,
         {{0, "5050"}, {4, "978"}, {1, "5050"}, {13, "A1"}, {14, "R1"}, {70, "C1"}, {26, "T1"}, {34, "1"}, {25, "4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + "/" + std::to_string(c.cancel));
        unlink(Host("unipos/requests").c_str());
        ReceiptPayment line{};
        Str_Copy(line.cardauth, "A1", sizeof line.cardauth);
        Str_Copy(line.rrn, "R1", sizeof line.rrn);
        Str_Copy(line.carddata, "C1", sizeof line.carddata);
        Str_Copy(line.trx, "T1", sizeof line.trx);
        EXPECT_EQ(0, Pay("50.50", c.operation, c.cancel, line));
        EXPECT_EQ(std::vector<Fields>{c.fields}, Requests());
    }
    // Empty reference fields are left out.
    unlink(Host("unipos/requests").c_str());
    ReceiptPayment line{};
    EXPECT_EQ(0, Pay("1", CARD_OPER_REFUND, 0, line));
    EXPECT_EQ((std::vector<Fields>{{{0, "100"}, {4, "978"}, {1, "100"}, {25, "29"}}}), Requests());
}

TEST_F(UniPosCard, CurrencyOfMoreThanThreeCharactersIsIgnored) {
    Start("currency_id=\"9999\"");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<Fields>{{{0, "100"}, {4, "643"}, {25, "1"}}}), Requests());
}

TEST_F(UniPosCard, DeclineShowsStatusCodeAndTextAndKeepsTheRecord) {
    Start();
    Answer("1", u8R"({"fields": [[39, "5"], [15, "05"], [19, "НЕДОСТАТОЧНО СРЕДСТВ^51"], [14, "999"]]})");
    ReceiptPayment line{};
    Str_Copy(line.rrn, "keep", sizeof line.rrn);
    EXPECT_EQ(-1, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<std::string>{"СТАТУС: 5\nКОД: 05\nНЕДОСТАТОЧНО СРЕДСТВ"}), Messages());
    EXPECT_EQ(1u, Titled("ОТКЛОНЕНО").size());
    EXPECT_STREQ("keep", line.rrn);
    // Anything but a payment or refund is refused before the bank application.
    boxes.clear();
    EXPECT_EQ(-1, Pay("1.00", 1, 0, line));
    EXPECT_EQ((std::vector<std::string>{"Операция код 1 не поддерживается карточным модулем"}), Messages());
    EXPECT_EQ(1u, Requests().size());
}

TEST_F(UniPosCard, SegmentedAnswerAndSlipCopies) {
    Start();
    // Two printable slips (223 and 0xDA) around one that is not, in an answer of
    // three segments.
    const std::string pad(9000, 'x');
    Answer("1", std::string(u8R"({"fields": [[39, "1"], [14, "123456789012"], [90, "N223^A^ПЕРВЫЙ\n~S7^B^)") + pad +
                    u8R"(~Nx0DA^C^ВТОРОЙ\n~"]]})");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_STREQ("123456789012", line.rrn);
    EXPECT_EQ((std::vector<std::string>{"06", "06", "06"}), Controls(3));

    struct {
        int copies, mode;
        std::vector<std::string> printed;
        size_t questions;
    } cases[] = {
        {-1, 1, {"ПЕРВЫЙ\n", "ВТОРОЙ\n"}, 1},
        {0, 1, {"ПЕРВЫЙ\n"}, 1},
        {2, 1, {"ПЕРВЫЙ\n", "ВТОРОЙ\n", "ВТОРОЙ\n"}, 2},
        {1, 2, {"ПЕРВЫЙ\n", "ВТОРОЙ\n"}, 0},
    };
    const std::string data = tsupport::ReadFile(Root("/data/tmp/uni_check.dat"));
    ASSERT_FALSE(data.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.copies) + "/" + std::to_string(c.mode));
        printedText.clear();
        boxes.clear();
        CardModule_PrintSlip(Ui(), c.copies, 1, c.mode);
        std::vector<std::string> expected;
        for (const std::string& p : c.printed) expected.push_back(Cp866(p));
        EXPECT_EQ(expected, printedText);
        size_t questions = 0;
        for (const Box& b : Boxes()) questions += b.text == "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ\n\nПОВТОРИТЬ ПЕЧАТЬ?";
        EXPECT_EQ(c.questions, questions);
        EXPECT_EQ(data, tsupport::ReadFile(Root("/data/tmp/uni_check.dat"))) << "kept";
    }
}

TEST_F(UniPosCard, KeepAlivesHoldTheExchangeAndSilenceEndsIt) {
    Start("log=\"1\"");
    FastClock clock;
    // Eight keep-alives 8 s apart (of the fast clock): more than 60 s in all.
    Answer("1", R"({"keepalives": 8, "gap": 0.8})");
    ReceiptPayment line{};
    uint32_t start = OsGetTickCount();
    EXPECT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_GE(OsGetTickCount() - start, 60000u);
    EXPECT_EQ(std::vector<std::string>(9, "06"), Controls(9));

    // A bank that falls silent: the exchange ends 45 s after its last message.
    Answer("1", R"({"silence": true})");
    unlink(Host("unipos/received").c_str());
    boxes.clear();
    start = OsGetTickCount();
    EXPECT_EQ(-1, Pay("1.00", CARD_OPER_PAY, 0, line));
    uint32_t took = OsGetTickCount() - start;
    EXPECT_GE(took, 45000u);
    EXPECT_LT(took, 52000u);
    EXPECT_EQ((std::vector<std::string>{"Ошибка связи с модулем обслуживания карт"}), Messages());
    EXPECT_EQ((std::vector<std::string>{"04"}), Controls(1));
    EXPECT_NE(std::string::npos, CardLog().find(" ERROR -1\n"));
}

TEST_F(UniPosCard, BadFramesAreRefusedAndTheThirdEndsTheExchange) {
    Start();
    Answer("1", R"({"badcrc": 2})");
    ReceiptPayment line{};
    EXPECT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<std::string>{"15", "15", "06"}), Controls(3));

    Answer("1", R"({"badcrc": 3})");
    unlink(Host("unipos/received").c_str());
    EXPECT_EQ(-2, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<std::string>{"15", "15", "04"}), Controls(3));

    // The bank's EOT in place of an answer.
    Answer("1", R"({"eot": true})");
    boxes.clear();
    EXPECT_EQ(-1, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<std::string>{"Ошибка связи с модулем обслуживания карт"}), Messages());
}

TEST_F(UniPosCard, ServiceOperationsAndCancelByReference) {
    Start();
    EXPECT_EQ(0, CardModule_MakeTotal(Ui()));
    CardModule_MakeReport(Ui(), 1);
    CardModule_MakeReport(Ui(), 0);
    CardModule_MakeBalance(Ui());
    EXPECT_EQ(0, CardModule_CancelCardOper(Ui(), "12.30", "C1", "A1", "R1", "T1"));
    EXPECT_EQ((std::vector<Fields>{{{25, "59"}},
                                   {{25, "63"}, {65, "21"}},
                                   {{25, "63"}, {65, "20"}},
                                   {{4, "643"}, {25, "13"}},
                                   {{0, "1230"}, {4, "643"}, {25, "53"}, {13, "A1"}, {14, "R1"}, {26, "T1"},
                                    {28, "UT000001"}, {70, "C1"}}}),
              Requests());
    // A refused reconciliation shows the decline box; a report (63) is done whatever the status.
    Answer("59", R"({"fields": [[39, "0"]]})");
    Answer("63", R"({"fields": [[39, "0"]]})");
    boxes.clear();
    EXPECT_EQ(1, UniPos_RunOperation(Ui(), 59, 0));
    EXPECT_EQ(0, UniPos_RunOperation(Ui(), 63, 30));
    EXPECT_EQ((std::vector<std::string>{"СТАТУС: 0"}), Messages());
    boxes.clear();
    CardModule_MakeExtraOper(Ui());
    EXPECT_EQ((std::vector<std::string>{"ОПЕРАЦИЯ НЕ ПОДДЕРЖИВАЕТСЯ КАРТОЧНЫМ МОДУЛЕМ"}), Messages());

    // The void dialog: the typed kopecks go as digits, like every amount.
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(tsupport::WriteFile(Root("/data/app/MAINAPP/res/common_dlg_card_oper.xml"),
                                    tsupport::ReadFile(std::string(src) + "/res/common_dlg_card_oper.xml")));
    tsupport::Typist typist;
    typist.Run({{kKey0, kEnter}, {kKey1, kKey2, kKey3, kKey4, kKey5, kEnter}});
    unlink(Host("unipos/requests").c_str());
    boxes.clear();
    EXPECT_EQ(0, UniPos_RunOperation(Ui(), 4, 0));
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ((std::vector<std::string>{"ВВЕДЕНА НУЛЕВАЯ СУММА\n\nПОВТОРИТЕ ВВОД"}), Messages());
    EXPECT_EQ((std::vector<Fields>{{{25, "4"}, {4, "643"}, {0, "12345"}}}), Requests());
}

TEST_F(UniPosCard, ServiceMenuRunsTheChosenItemUntilEscape) {
    Start();
    tsupport::Typist typist;
    typist.Run({{kKey2}, {kKey4}, {kCancel}});
    CardModule_Service(Ui());
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ((std::vector<Fields>{{{25, "63"}, {65, "20"}}, {{25, "59"}}}), Requests());
}

TEST_F(UniPosCard, PicturesOfTheBankArePrintedAndRemoved) {
    Start();
    Answer("1", R"({"images": ["cheque_1.bmp", "cheque_2.bmp"]})");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    const int slips = Slips();
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ(slips + 2, Slips());
    EXPECT_TRUE(printedText.empty()) << "pictures take the place of the text slip";
    EXPECT_EQ((std::vector<std::string>{"ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ\n\nПОВТОРИТЬ ПЕЧАТЬ?",
                                        "ЗАБЕРИТЕ ДОКУМЕНТ КАРТОЧНОГО МОДУЛЯ"}),
              Messages());
    EXPECT_FALSE(Exists(Root("/data/public/cheque_1.bmp")));
    EXPECT_FALSE(Exists(Root("/data/public/cheque_2.bmp")));
    EXPECT_FALSE(Exists(Root("/data/tmp/uni_check.dat")));
    // Report pictures when there is no cheque picture.
    Answer("63", R"({"images": ["report_1.bmp"]})");
    EXPECT_EQ(0, UniPos_RunOperation(Ui(), 63, 20)); // prints every document once
    EXPECT_EQ(slips + 3, Slips());
    EXPECT_FALSE(Exists(Root("/data/public/report_1.bmp")));
}

TEST_F(UniPosCard, NoPrintOnlyRemovesTheSlipData) {
    Start("no_print=\"1\"");
    Answer("1", R"({"images": ["cheque_1.bmp"]})");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    ASSERT_TRUE(Exists(Root("/data/tmp/uni_check.dat")));
    const int pages = Pages();
    CardModule_PrintSlip(Ui(), -1, 0, 0);
    EXPECT_EQ(pages, Pages());
    EXPECT_FALSE(Exists(Root("/data/tmp/uni_check.dat")));
    EXPECT_TRUE(Exists(Root("/data/public/cheque_1.bmp")));
}

TEST_F(UniPosCard, PropertiesChangedByTheBankAreRestored) {
    OsRegSetValue("persist.sys.sleeptime", "60");
    Start();
    Answer("1", R"({"properties": {"persist.sys.sleeptime": "0", "persist.sys.backlighttime": "5"}})");
    ReceiptPayment line{};
    ASSERT_EQ(0, Pay("1.00", CARD_OPER_PAY, 0, line));
    char value[OS_PROP_VALUE_MAX] = "";
    ASSERT_GE(OsRegGetValue("persist.sys.sleeptime", value), 0);
    EXPECT_STREQ("60", value);
    // One that was not set before is left as the bank set it.
    ASSERT_GE(OsRegGetValue("persist.sys.backlighttime", value), 0);
    EXPECT_STREQ("5", value);
}

TEST_F(UniPosCard, BankApplicationWithoutAQueueIsNotWaitedForForever) {
    // The application keeps running but never makes its queue: the start gives up
    // after its bound (on the host clock) with a message.
    mkdir(Host("unipos").c_str(), 0755);
    ASSERT_TRUE(tsupport::WriteFile(Host("unipos/noqueue"), "stay"));
    {
        FastClock clock;
        uint32_t start = OsGetTickCount();
        Start("", false);
        EXPECT_GE(OsGetTickCount() - start, 30000u);
    }
    ReceiptPayment line{};
    boxes.clear();
    EXPECT_EQ(-1, Pay("1.00", CARD_OPER_PAY, 0, line));
    EXPECT_EQ((std::vector<std::string>{"Ошибка связи с модулем обслуживания карт"}), Messages());
    tsupport::WriteFile(Host("unipos/noqueue"), "");
}

TEST_F(UniPosCard, BankApplicationThatEndsOrOutlivesItsModuleHoldsNothingUp) {
    Watchdog dog(60);
    // An application that exits without making its queue: the start stops waiting
    // once it has ended, long before the bound of an application that stays.
    mkdir(Host("unipos").c_str(), 0755);
    ASSERT_TRUE(tsupport::WriteFile(Host("unipos/noqueue"), ""));
    uint32_t start = OsGetTickCount();
    Start("", false);
    EXPECT_LT(OsGetTickCount() - start, 30000u);
    unlink(Host("unipos/noqueue").c_str());

    // A module made again (as after its settings) while the application it started
    // still runs, as the fake does until this program ends: nothing waits for that
    // application, here or when the program exits.
    Start();
    Start();
    EXPECT_EQ(CARD_STATE_UNIPOS, CardModule_GetState());
}

TEST(UniPosSlipRecords, RecordsAndTheirNumbers) {
    struct {
        std::string bytes;
        int used;
        char marker;
        unsigned number;
        std::string text, data;
        bool printable;
    } cases[] = {
        {"N223^T^D1~rest", 10, 'N', 223, "T", "D1", true},
        {"Nx0DA^^D~", 9, 'N', 218, "", "D", true},
        {"N479^^D~", 8, 'N', 479, "", "D", true}, // 479 & 0xFF = 223
        {"N223^T^~", 8, 'N', 223, "T", "", false},
        {"N5^T^D~", 7, 'N', 5, "T", "D", false},
        {"N1234567^T^D~", -1, 0, 0, "", "", false}, // header of eight characters
        {"N22z^T^D~", -1, 0, 0, "", "", false},
        {"N223^T^D", -1, 0, 0, "", "", false},
        {"N223^T", -1, 0, 0, "", "", false},
        {"", -1, 0, 0, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        UniPosSlipRecord rec;
        EXPECT_EQ(c.used, UniPos_ParseSlipRecord(c.bytes.data(), c.bytes.size(), &rec));
        if (c.used < 0) continue;
        EXPECT_EQ(c.marker, rec.marker);
        EXPECT_EQ(c.number, rec.number);
        EXPECT_EQ(c.text, std::string(rec.text, (size_t)rec.textLength));
        EXPECT_EQ(c.data, std::string(rec.data, (size_t)rec.dataLength));
        EXPECT_EQ(c.printable, UniPos_IsPrintable(&rec));
    }
}

} // namespace
