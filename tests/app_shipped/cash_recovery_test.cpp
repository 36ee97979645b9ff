// Cash in and out of the shipped program with the controller's answer lost: the
// controller makes the document (or never gets to it) and the program hears
// nothing, then deals with it itself or is killed (SIGKILL) and started again on
// the same root and controller. Afterwards the drawer the controller counts has
// moved once or not at all, the document that was made is on paper exactly once
// (the controller's own copy, printed whole), no other document is printed again
// at the start-up, and the state kept for the settlement is gone. The terminal's
// clock runs five times faster, so the 120-s wait for the lost answer takes 24 s.
#include "recovery_fixture.h"


namespace {

using namespace recovery;

struct CashCase {
    const char* name;
    bool out;        // ВЫПЛАТА, else ВНЕСЕНИЕ
    const char* fault;
    bool killed;     // killed while the program waits for the answer
    bool made;       // the controller makes the document
};

std::ostream& operator<<(std::ostream& o, const CashCase& c) { return o << c.name; }

const CashCase kCashCases[] = {
    {"CashInAnswerDroppedWhileRunning", false, "on 32 drop", false, true},
    {"CashOutAnswerDroppedWhileRunning", true, "on 33 drop", false, true},
    {"CashInAnswerDroppedKilled", false, "on 32 drop", true, true},
    {"CashOutAnswerDroppedKilled", true, "on 33 drop", true, true},
    {"CashInNotExecutedKilled", false, "on 32 noreply", true, false},
};

// The shipped program with the drawer's helpers.
class CashTerminal : protected Terminal {
protected:
    // The shift is opened by entering the sale mode and leaving it; the drawer
    // then holds 1000.00.
    void OpenShiftWithCash() {
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
        ASSERT_TRUE(kit->WaitFor([&] { return kit->EmulatorValue("shift_open") == "1"; }, 90000, "the shift open"))
            << kit->LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kCancel));
        ASSERT_NO_FATAL_FAILURE(Press(kCancel));
        ASSERT_EQ("OK", kit->Emulator().Control("set cash 100000").substr(0, 2));
    }
    long long Drawer() {
        std::string v = kit->EmulatorValue("cash");
        return v.empty() ? -1 : std::stoll(v);
    }
    // What the controller printed after wire entry `from`.
    std::string Streams(size_t from) {
        std::string out;
        for (const std::string& s : kit->PrintStreams(from)) out += s;
        return out;
    }
    // Service requests of one letter (DLE '7': the controller's copy) after wire
    // entry `from`.
    int Dle(char letter, size_t from) {
        int n = 0;
        auto w = kit->Emulator().Wire();
        for (size_t i = from; i < w.size(); i++)
            n += w[i].fromTerminal && w[i].kind == "dle" && w[i].bytes.size() == 2 && w[i].bytes[1] == letter;
        return n;
    }
};

class CashRecovery : public ::testing::TestWithParam<CashCase>, protected CashTerminal {
protected:
    void SetUp() override { StartTerminal(GetParam().name); }
    void TearDown() override { StopTerminal(); }
};

TEST_P(CashRecovery, TheDrawerMovesOnceAndTheDocumentIsOnPaperOnce) {
    const CashCase& c = GetParam();
    const int code = c.out ? 0x33 : 0x32;
    ASSERT_NO_FATAL_FAILURE(OpenShiftWithCash());
    const long long before = Drawer();
    const long long after = c.made ? before + (c.out ? -50000 : 50000) : before;

    ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));                      // СМЕНА
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('2')));                // КАССА: the drawer's screen
    ASSERT_NO_FATAL_FAILURE(Press(c.out ? DigitKey('2') : kEnter)); // ВЫПЛАТА / ВНЕСЕНИЕ: the amount
    ASSERT_TRUE(kit->Digits("50000")) << kit->LastError();
    ASSERT_NO_FATAL_FAILURE(Typed());
    const int pagesBefore = kit->Pages();
    ASSERT_EQ("OK", kit->Emulator().Control(c.fault).substr(0, 2)) << c.fault;
    const size_t from = WireSize();
    const size_t printLogFrom = FiscalLog().size();
    ASSERT_TRUE(kit->Key(kEnter)) << kit->LastError();
    ASSERT_TRUE(kit->WaitFor([&] { return Sent(code, from); }, 90000, "the cash document")) << kit->LastError();
    const std::string state = kit->DataDir() + "/tmp.cashbox";
    if (c.made) {
        ASSERT_TRUE(kit->WaitFor([&] { return Drawer() == after; }, 90000, "the drawer moved")) << kit->LastError();
    } else {
        kit->WaitFor([&] { return Exists(state); }, 5000, "the settlement's state");
    }
    EXPECT_TRUE(Exists(state)) << "the settlement's state while the document runs";

    if (c.killed) {
        kit->KillApp();
        // The start-up's questions (at its controller step) get OK.
        ASSERT_NO_FATAL_FAILURE(Restart(false, [&](size_t log) { return AtControllerStep(log); }));
    } else {
        // The program waits out the answer's time-out, reports the silent
        // controller, asks it for the drawer and offers the document's copy: OK to each.
        ASSERT_TRUE(AnswerUntil(
            [&] {
                return kit->Pages() > pagesBefore &&
                       FiscalLog().find("controller's copy of the document printed: 0") != std::string::npos;
            },
            120000))
            << "the document never printed";
    }
    ASSERT_TRUE(Idle()) << kit->LastError();

    EXPECT_EQ(after, Drawer()) << "the drawer the controller counts";
    EXPECT_EQ(1, Packets(code, from)) << "the document sent once";
    EXPECT_EQ(c.made ? 1 : 0, Dle('7', from)) << "the controller's copy";
    EXPECT_EQ(pagesBefore + (c.made ? 1 : 0), kit->Pages());
    // The library's log of what it printed: the cash document once, and not the
    // shift's opening report (the library's saved copy) again.
    const std::string paper = tsupport::Cp866ToUtf8(FiscalLog().substr(printLogFrom));
    int slips = 0;
    for (size_t at = paper.find(u8"СУММА =500.00"); at != std::string::npos; at = paper.find(u8"СУММА =500.00", at + 1))
        slips++;
    EXPECT_EQ(c.made ? 1 : 0, slips) << paper;
    EXPECT_EQ(std::string::npos, paper.find(u8"ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ")) << "another document printed again";
    const std::string printed = Streams(from);
    if (c.made) {
        // The page is the cash document, whole: title, sum, drawer, date and time.
        EXPECT_NE(std::string::npos, printed.find(c.out ? u8"ВЫПЛАТА" : u8"ВНЕСЕНИЕ")) << printed;
        EXPECT_NE(std::string::npos, printed.find(u8"СУММА =500.00")) << printed;
        EXPECT_NE(std::string::npos, printed.find(c.out ? u8"=500.00" : u8"=1500.00")) << printed;
    } else {
        EXPECT_TRUE(printed.empty()) << printed;
    }
    EXPECT_FALSE(Exists(state));
    EXPECT_FALSE(Exists(kit->Host("/data/tmp/flag_fiscal")));
}

// A cash in the silent controller never made (its power off on the command)
// stays unsettled; with the controller back, a cash sale of the same amount
// would move the drawer exactly as the cash in would have. It is settled from
// the drawer before the sale's receipt opens (not made), so the sale neither
// "registers" it nor brings its copy, then or at the next start.
class CashUnsettled : public ::testing::Test, protected CashTerminal {
protected:
    void SetUp() override { StartTerminal("CashInUnsettledThenSale"); }
    void TearDown() override { StopTerminal(); }
};

TEST_F(CashUnsettled, TheDrawerMovedBySaleSettlesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenShiftWithCash());
    ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));       // СМЕНА
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('2'))); // КАССА: the drawer's screen
    ASSERT_NO_FATAL_FAILURE(Press(kEnter));        // ВНЕСЕНИЕ: the amount
    ASSERT_TRUE(kit->Digits("4550")) << kit->LastError(); // the price of the sale below
    ASSERT_NO_FATAL_FAILURE(Typed());
    const int pagesBefore = kit->Pages();
    ASSERT_EQ("OK", kit->Emulator().Control("on 32 power off").substr(0, 2));
    const size_t from = WireSize();
    ASSERT_TRUE(kit->Key(kEnter)) << kit->LastError();
    // The program waits out the answer's time-out, reports the silent controller
    // and keeps the state: the drawer cannot be read.
    ASSERT_TRUE(AnswerUntil([&] { return FiscalLog().find("the drawer not read") != std::string::npos; }, 120000))
        << "the cash in never given up";
    kit->Settle("", 800, 10000);
    ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // "ПРОВЕРИТСЯ ПРИ ЗАПУСКЕ" read: the drawer's screen
    ASSERT_TRUE(Idle()) << kit->LastError();
    const std::string state = kit->DataDir() + "/tmp.cashbox";
    ASSERT_TRUE(Exists(state));

    // The controller back, the operator sells a bottle of water for 45.50 in cash.
    ASSERT_EQ("OK", kit->Emulator().Control("power on").substr(0, 2));
    ASSERT_NO_FATAL_FAILURE(Press(kCancel)); // the shift's menu
    ASSERT_NO_FATAL_FAILURE(Press(kCancel)); // the main menu
    const size_t saleFrom = WireSize();
    ASSERT_NO_FATAL_FAILURE(OpenEntry('2')); // ПРОДАЖА: the list is empty, a new cheque?
    ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // the catalogue
    ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // НАПИТКИ
    ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // Вода 0,5 л
    ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // ДОБАВИТЬ: the cheque's menu
    ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // ОПЛАТА: the buyer's contacts
    ASSERT_TRUE(kit->PressTaken(kEnter)) << kit->LastError(); // ДАЛЕЕ: the cash in settled, the receipt opened
    ASSERT_TRUE(AnswerUntil([&] { return Answered(0x12, saleFrom); }, 90000)) << "the receipt never opened";
    ASSERT_TRUE(kit->Settle("", 800, 30000)) << "the payment dialog: " << kit->LastError();
    ASSERT_NO_FATAL_FAILURE(PayWith('1')); // НАЛИЧНЫЕ, the sum as offered
    const std::string flag = kit->Host("/data/tmp/flag_fiscal");
    ASSERT_TRUE(AnswerUntil([&] { return Receipts() == 1 && Attr(OrderFile(), "order", "state") == "paid" && !Exists(flag); },
                            90000))
        << "the sale never paid";
    ASSERT_TRUE(Idle()) << kit->LastError();
    EXPECT_FALSE(Exists(state)) << "settled before the sale";
    // The drawer read (the settlement) before the receipt opened.
    int drawerAt = -1, receiptAt = -1;
    auto w = kit->Emulator().Wire();
    for (size_t i = saleFrom; i < w.size(); i++) {
        if (!w[i].fromTerminal || w[i].kind != "packet" || w[i].bytes.size() <= 8) continue;
        std::string code(w[i].bytes.begin() + 6, w[i].bytes.begin() + 8);
        if (code == "37" && drawerAt < 0 && receiptAt < 0) drawerAt = (int)i;
        if (code == "10" && receiptAt < 0) receiptAt = (int)i;
    }
    EXPECT_LT(0, drawerAt);
    EXPECT_LT(drawerAt, receiptAt) << "the receipt opened before the cash in was settled";
    EXPECT_NE(std::string::npos, FiscalLog().find("Cash box: in 45.50, drawer 1000.00 before, 1000.00 now"));

    // And the next start finds nothing to settle.
    kit->KillApp();
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_EQ(1, Packets(0x32, from)) << "the cash in sent once";
    EXPECT_EQ(0, Dle('7', from)) << "the controller's copy of a cash in it never made";
    EXPECT_EQ(100000 + 4550, Drawer()) << "the sale's cash alone";
    EXPECT_EQ(1, Receipts());
    // One page after the cash in: the sale's receipt, whole.
    ASSERT_EQ(pagesBefore + 1, kit->Pages());
    EXPECT_TRUE(QrOf(PageQr(kit->Pages()), ReceiptsInJournal().back())) << kit->PagePath(kit->Pages(), "png");
    EXPECT_EQ(std::string::npos, FiscalLog().find("Cash box: in 45.50, drawer 1000.00 before, 1045.50 now"));
    EXPECT_FALSE(Exists(state));
    EXPECT_FALSE(Exists(flag));
}

INSTANTIATE_TEST_SUITE_P(Table, CashRecovery, ::testing::ValuesIn(kCashCases),
                         [](const ::testing::TestParamInfo<CashCase>& i) { return std::string(i.param.name); });

} // namespace
