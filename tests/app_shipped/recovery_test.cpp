// A cash sale of the shipped program broken at one step each: the emulator's
// faults on the tender and the close, the program killed (SIGKILL) at a step the
// wire log shows and started again on the same root and controller, paper running
// out. Afterwards the controller's journal holds every document once, the order
// file agrees with it, no registry entry names a missing file, the recovery files
// are gone, and the paper printed after the fault holds the receipt whole (its QR
// code reads back with the controller's numbers) and bounded: once when the
// program runs on, once more at the restart when it had not seen the printout
// finished, beside the one page the paper ran out on; nothing at all when the
// controller never registered the receipt. The terminal's clock runs five times faster
// (.host/clock_speed), so the 120-s wait for a lost close answer takes 24 s.
#include "recovery_fixture.h"

#include <unistd.h>

namespace {

using namespace recovery;

// Where the sale is broken.
enum class Kill {
    None,          // not killed: the program deals with the fault itself
    PayDialog,     // the receipt is open in the controller, the payment dialog shown
    SumDialog,     // the cash sum dialog shown
    TenderSent,    // the tender went out and is held back
    CloseSent,     // the close went out (and is not executed)
    CloseExecuted, // the controller registered the receipt (its answer not yet out)
    OrderNotSaved, // the close answered, the command after it held back: the order not yet saved
    CloseAnswered, // the close's answer was written, plus afterMs
    PaperOut,      // the printout ran out of paper, the program asking
};

struct Case {
    const char* name;
    const char* fault;  // emulator control line before the tender ("" none)
    Kill kill;
    int afterMs;        // CloseAnswered: wait this long after the answer
    bool paperOut;      // the printer runs out after 200 rows of the receipt
    bool powerOff;      // the controller is off at the restart, on again a little later
    bool registered;    // the controller ends up with the receipt
    int copies = 0;     // salecopies: the receipt's copies after its close
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

const Case kCases[] = {
    {"ReceiptOpenBeforePayment", "", Kill::PayDialog, 0, false, false, false},
    {"CashSumDialogOpen", "", Kill::SumDialog, 0, false, false, false},
    {"TenderSentAndHeld", "on 13 delay 4000", Kill::TenderSent, 0, false, false, false},
    {"CloseNotExecuted", "on 14 noreply", Kill::CloseSent, 0, false, false, false},
    {"CloseExecutedAnswerDropped", "on 14 drop", Kill::CloseExecuted, 0, false, false, true},
    // The start-up that finishes the receipt prints its copies too.
    {"CloseExecutedAnswerDroppedWithACopy", "on 14 drop", Kill::CloseExecuted, 0, false, false, true, 1},
    {"CloseExecutedAnswerDelayed", "on 14 delay 4000", Kill::CloseExecuted, 0, false, false, true},
    {"CloseExecutedAndAnswered", "after 14 noreply", Kill::OrderNotSaved, 0, false, false, true},
    {"KilledAFifthOfASecondAfterTheAnswer", "", Kill::CloseAnswered, 50, false, false, true},
    {"KilledHalfASecondAfterTheAnswer", "", Kill::CloseAnswered, 500, false, false, true},
    {"AnswerDroppedRestartWithTheControllerOffThenOn", "on 14 drop", Kill::CloseExecuted, 0, false, true, true},
    {"AnswerDroppedWhileRunning", "on 14 drop", Kill::None, 0, false, false, true},
    {"PowerOffOnTheCloseThenRestart", "on 14 power off", Kill::None, 0, false, true, false},
    {"PaperOutDuringThePrintout", "", Kill::None, 0, true, false, true},
    {"PaperOutDuringThePrintoutKilled", "", Kill::PaperOut, 0, true, false, true},
};

class Recovery : public ::testing::TestWithParam<Case>, protected Terminal {
protected:
    void SetUp() override {
        const int copies = GetParam().copies;
        StartTerminal(GetParam().name, [&](std::string& settings) {
            if (!copies) return;
            size_t at = settings.find("salecopies=\"0\"");
            ASSERT_NE(std::string::npos, at);
            settings.replace(at, 14, "salecopies=\"" + std::to_string(copies) + "\"");
        });
    }
    void TearDown() override { StopTerminal(); }
};

TEST_P(Recovery, EveryDocumentOnceAndAWholeReceiptOnPaper) {
    const Case& c = GetParam();
    const size_t journalBefore = kit->Journal().size();
    ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
    ASSERT_EQ(1u, kit->Journal().size() - journalBefore) << "the shift opened for the sale";
    const int pagesBefore = kit->Pages();

    bool killed = false;
    if (c.kill == Kill::PayDialog) {
        kit->KillApp();
        killed = true;
    } else {
        ASSERT_NO_FATAL_FAILURE(ChoosePayment('1')); // НАЛИЧНЫЕ: the sum dialog
        if (c.kill == Kill::SumDialog) {
            kit->KillApp();
            killed = true;
        }
    }
    size_t from = WireSize();
    if (!killed) {
        if (c.fault[0]) {
            ASSERT_EQ("OK", kit->Emulator().Control(c.fault).substr(0, 2)) << c.fault;
        }
        if (c.paperOut) std::ofstream(kit->Host("/.host/printer/status")) << "paperout-after 200\n";
        // The sum as offered: tender and close. Nothing more is waited for, so that
        // the kills below land where their wire events say.
        ASSERT_TRUE(kit->PressTaken(kEnter)) << kit->LastError();
    }
    switch (c.kill) {
    case Kill::TenderSent:
        ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x13, from); }, 90000, "the tender")) << kit->LastError();
        SleepMs(300);
        kit->KillApp();
        killed = true;
        break;
    case Kill::CloseSent:
        ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x14, from); }, 90000, "the close")) << kit->LastError();
        SleepMs(300);
        kit->KillApp();
        killed = true;
        break;
    case Kill::CloseExecuted:
        ASSERT_TRUE(kit->WaitFor([&] { return Receipts() == 1; }, 90000, "the registered receipt"))
            << kit->LastError();
        kit->KillApp();
        killed = true;
        break;
    case Kill::OrderNotSaved: {
        // The command after the close stays unanswered: the program waits in it,
        // between the close's answer and the order's save.
        int answer = kit->Emulator().WaitWire(
            [](const emu::WireEntry& e) {
                return !e.fromTerminal && e.kind == "reply" && e.bytes.size() > 4 && e.bytes[2] == '1' &&
                       e.bytes[3] == '4';
            },
            from, 90000);
        ASSERT_GE(answer, 0) << "the close's answer";
        ASSERT_GE(kit->Emulator().WaitWire(
                      [](const emu::WireEntry& e) { return e.fromTerminal && e.kind == "packet"; }, answer + 1, 90000),
                  0)
            << "the command after the close";
        EXPECT_TRUE(Attr(OrderFile(), "cheque", "fd").empty()) << "the order saved before the command after the "
                                                                  "close: the kill comes too late for this case";
        kit->KillApp();
        killed = true;
        break;
    }
    case Kill::CloseAnswered:
        ASSERT_TRUE(kit->WaitFor([&] { return Answered(0x14, from); }, 90000, "the close's answer"))
            << kit->LastError();
        if (c.afterMs) SleepMs(c.afterMs);
        kit->KillApp();
        killed = true;
        break;
    case Kill::PaperOut:
        ASSERT_TRUE(kit->WaitPages(pagesBefore + 1, 90000)) << kit->LastError();
        // The program asks about the printout.
        ASSERT_TRUE(Idle()) << kit->LastError();
        kit->KillApp();
        killed = true;
        break;
    default: break;
    }
    // A controller that holds its answer back takes nothing else meanwhile: the
    // restart comes once the held answer is out.
    if (killed && strstr(c.fault, "delay")) {
        const int code = strstr(c.fault, "on 13") ? 0x13 : 0x14;
        ASSERT_TRUE(kit->WaitFor([&] { return Answered(code, from); }, 90000, "the held answer"))
            << kit->LastError();
    }
    // The paper comes back (the operator puts a new roll in) once it ran out.
    if (c.paperOut) {
        const std::string status = kit->Host("/.host/printer/status");
        ASSERT_TRUE(kit->WaitFor([&] { return Slurp(status).compare(0, 9, "paperout\n") == 0; }, 90000,
                                 "the paper out"))
            << kit->LastError();
        std::ofstream(status) << "ready\n";
    }

    const std::string flag = kit->Host("/data/tmp/flag_fiscal");
    // The program asks about a fiscal document only while its flag is up.
    auto asking = [&] { return Exists(flag); };
    if (!killed) {
        // The program's own answer to the fault: its questions get OK.
        int answered = 0;
        std::function<bool()> done;
        if (c.paperOut) // the question about the printout, then the reprint
            done = [&] { return !Exists(flag) && kit->Pages() >= pagesBefore + 2; };
        else if (c.registered) // the question about the registered receipt, then its copy
            done = [&] { return !Exists(flag) && kit->Pages() >= pagesBefore + 1; };
        else // the message that the close's fate is unknown
            done = [&] { return answered >= 1; };
        if (!c.registered) {
            // The program waits out the close's time-out (120 s of the terminal's
            // clock, 24 s here), reports the silent controller (OK), asks it for
            // its last document and notes that the close is left to the start-up
            // recovery; its message about that comes next.
            ASSERT_TRUE(AnswerUntil(
                [&] { return FiscalLog().find("left to the start-up recovery") != std::string::npos; }, 120000,
                nullptr, asking))
                << "the close never given up";
        }
        ASSERT_TRUE(AnswerUntil(done, 120000, &answered, asking)) << "the sale never ended";
        // Whatever the program still does after it (a page more) is over.
        ASSERT_TRUE(Idle()) << kit->LastError();
        if (!c.registered) {
            // The close's fate is unknown: no cancel goes out, none is logged.
            EXPECT_FALSE(Sent(0x17, from)) << "a cancel for a close of unknown fate";
            EXPECT_EQ(std::string::npos, Slurp(kit->DataDir() + "/events.log").find("CANCEL"));
            kit->KillApp();
            killed = true;
        }
    }
    // What the kill left: the pages printed so far, and whether the program had
    // seen the receipt's printout finished (it clears the fiscal flag then).
    int pagesAtKill = -1;
    bool flagAtKill = false;
    if (killed) {
        pagesAtKill = kit->Pages();
        flagAtKill = Exists(flag);
        ASSERT_NO_FATAL_FAILURE(Restart(c.powerOff));
    }

    // The journal: the shift opening, then the receipt once when it is registered.
    std::vector<tsupport::EmuDocument> journal = kit->Journal();
    for (size_t i = 0; i < journal.size(); i++) EXPECT_EQ(i + 1, journal[i].number) << "documents in sequence";
    EXPECT_EQ(c.registered ? 1 : 0, Receipts());
    EXPECT_EQ("0", kit->EmulatorValue("doc_open")) << "no receipt left open";

    // The order file: paid with the controller's numbers when registered.
    std::string orderName;
    const std::string order = OrderFile(&orderName);
    ExpectNoOrderCopies();
    const std::vector<tsupport::EmuDocument> receiptDocs = ReceiptsInJournal();
    const tsupport::EmuDocument* receipt = receiptDocs.empty() ? nullptr : &receiptDocs.back();
    if (c.registered) {
        ASSERT_NE(receipt, nullptr);
        ASSERT_FALSE(order.empty()) << "the order file of the registered receipt";
        EXPECT_EQ("paid", Attr(order, "order", "state"));
        EXPECT_EQ(std::to_string(receipt->number), Attr(order, "cheque", "fd"));
        EXPECT_EQ(std::to_string(receipt->fp), Attr(order, "cheque", "fp"));
    } else if (!order.empty()) {
        EXPECT_NE("paid", Attr(order, "order", "state"));
        EXPECT_TRUE(Attr(order, "cheque", "fd").empty());
    }

    // The registry: no entry without its file.
    std::string registry = Slurp(Orders() + "/r.xml");
    std::regex entry("<(?:user)?file\\b[^>]*\\sname=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(registry.begin(), registry.end(), entry); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(Exists(Orders() + "/" + (*it)[1].str())) << "registry entry without its file: " << (*it)[1];
    if (c.registered) {
        EXPECT_NE(std::string::npos, registry.find("\"" + orderName + "\"")) << registry;
    }

    // The recovery files are gone.
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
    EXPECT_FALSE(Exists(Orders() + "/tmp.close"));
    EXPECT_FALSE(Exists(flag));

    // The paper after the fault, each receipt page whole (its QR reads back with
    // the controller's values). Running on, the program puts the receipt on paper
    // exactly once, beside the page the paper ran out on. Killed, it may have
    // printed one page (the receipt, or the torn one); the restart prints the
    // receipt exactly once more when the program had not seen the printout
    // finished, and never when it had. Nothing at all for a receipt the controller
    // does not hold.
    const int pages = kit->Pages();
    if (!c.registered) {
        EXPECT_EQ(pagesBefore, pages) << "paper printed for a receipt the controller does not hold";
        return;
    }
    // Receipt pages among pages (from, to]; the others' names into *others.
    auto receipts = [&](int from, int to, std::string* others) {
        int whole = 0;
        for (int n = from + 1; n <= to; n++) {
            const std::string qr = PageQr(n);
            if (QrOf(qr, *receipt)) {
                whole++;
                EXPECT_NE(std::string::npos, qr.find("&s=45.50&")) << qr;
            } else {
                *others += " " + kit->PagePath(n, "png") + (qr.empty() ? "" : " (QR " + qr + ")");
            }
        }
        return whole;
    };
    std::string torn, others;
    if (pagesAtKill < 0) {
        EXPECT_EQ(1, receipts(pagesBefore, pages, &torn)) << "the receipt on paper after the fault";
        EXPECT_EQ(c.paperOut ? pagesBefore + 2 : pagesBefore + 1, pages)
            << "the receipt, after the page the paper ran out on:" << torn;
        return;
    }
    EXPECT_GE(1, pagesAtKill - pagesBefore) << "pages before the kill";
    const int before = receipts(pagesBefore, pagesAtKill, &torn);
    if (!c.paperOut) {
        EXPECT_TRUE(torn.empty()) << "pages before the kill without the receipt's QR:" << torn;
    }
    const int after = receipts(pagesAtKill, pages, &others);
    EXPECT_TRUE(others.empty()) << "pages of the restart without the receipt's QR:" << others;
    EXPECT_EQ((flagAtKill ? 1 : 0) + c.copies, after)
        << "the receipt printed at the restart (its printout " << (flagAtKill ? "not seen finished" : "seen finished")
        << ") and its copies (" << c.copies << ")";
    EXPECT_LE(1, before + after) << "no receipt on paper";
}

// The Z report broken the same ways: the registry completed from the recovery
// file with the controller's numbers when the controller closed the shift, left
// open when it did not, and the report printed again from the controller's copy
// only when it exists.
struct ZCase {
    const char* name;
    const char* fault;
    bool executed;  // the controller closes the shift
    bool powerOff;  // off at the restart, on again a little later
};

const ZCase kZCases[] = {
    {"ZReportDelayed", "on 31 delay 4000", true, false},
    {"ZReportNotExecuted", "on 31 noreply", false, false},
    {"ZReportAnswerDropped", "on 31 drop", true, false},
    {"ZReportPowerOff", "on 31 power off", false, true},
};

class ZRecovery : public Recovery {};

Case ZAsCase(const ZCase& z) { return Case{z.name, z.fault, Kill::None, 0, false, z.powerOff, z.executed, 0}; }

TEST_P(ZRecovery, TheRegistryAgreesWithTheController) {
    const Case& c = GetParam();
    // The shift is opened by entering the sale mode and leaving it.
    ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
    ASSERT_NO_FATAL_FAILURE(Press(kCancel));
    ASSERT_NO_FATAL_FAILURE(Press(kCancel));
    ASSERT_TRUE(kit->WaitFor([&] { return kit->EmulatorValue("shift_open") == "1"; }, 90000, "the shift open"))
        << kit->LastError();
    const int pagesBefore = kit->Pages();
    const size_t docsBefore = kit->Journal().size();
    size_t from = WireSize();
    ASSERT_EQ("OK", kit->Emulator().Control(c.fault).substr(0, 2)) << c.fault;
    ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));            // СМЕНА
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 0));   // Z-ОТЧЕТ
    ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x31, from); }, 90000, "the Z report")) << kit->LastError();
    if (c.registered) {
        ASSERT_TRUE(kit->WaitFor([&] { return kit->Journal().size() == docsBefore + 1; }, 90000, "the shift closed"))
            << kit->LastError();
    } else {
        kit->WaitFor([&] { return Exists(Orders() + "/tmp.close"); }, 5000, "the recovery file");
    }
    ASSERT_TRUE(Exists(Orders() + "/tmp.close")) << "the recovery file while the report runs";
    kit->KillApp();
    if (strstr(c.fault, "delay")) {
        ASSERT_TRUE(kit->WaitFor([&] { return Answered(0x31, from); }, 90000, "the held answer")) << kit->LastError();
    }
    const int pagesAtKill = kit->Pages();
    ASSERT_NO_FATAL_FAILURE(Restart(c.powerOff));

    std::vector<tsupport::EmuDocument> journal = kit->Journal();
    for (size_t i = 0; i < journal.size(); i++) EXPECT_EQ(i + 1, journal[i].number) << "documents in sequence";
    const tsupport::EmuDocument* z = nullptr;
    int closes = 0;
    for (const tsupport::EmuDocument& d : journal)
        if (d.type == 5) z = &d, closes++;
    EXPECT_EQ(c.registered ? 1 : 0, closes);
    const std::string registry = Slurp(Orders() + "/r.xml");
    if (c.registered) {
        ASSERT_NE(z, nullptr);
        EXPECT_EQ("close", Attr(registry, "orderfiles", "state")) << registry;
        EXPECT_EQ(std::to_string(z->number), Attr(registry, "orderfiles", "fd")) << registry;
        EXPECT_EQ(std::to_string(z->fp), Attr(registry, "orderfiles", "fp")) << registry;
        // The report again from the controller's own copy at the restart.
        EXPECT_EQ(pagesAtKill + 1, kit->Pages());
    } else {
        EXPECT_EQ("1", kit->EmulatorValue("shift_open"));
        EXPECT_EQ("open", Attr(registry, "orderfiles", "state")) << registry;
        EXPECT_EQ(pagesBefore, kit->Pages()) << "paper printed for a report the controller does not hold";
    }
    EXPECT_FALSE(Exists(Orders() + "/tmp.close"));
    EXPECT_FALSE(Exists(kit->Host("/data/tmp/flag_fiscal")));
}

INSTANTIATE_TEST_SUITE_P(Table, ZRecovery, ::testing::Values(ZAsCase(kZCases[0]), ZAsCase(kZCases[1]),
                                                             ZAsCase(kZCases[2]), ZAsCase(kZCases[3])),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, Recovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
