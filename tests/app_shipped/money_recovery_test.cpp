// The money roads of the shipped program broken where money has moved: a card or
// QR sale and a full return (card or cash) whose close the controller executes
// but whose answer is dropped, the program killed and started again; and the
// program killed while the bank application approves a card payment. Afterwards
// the controller's journal holds each receipt once, the order file agrees with
// it, the bank fake's log (and the QR service's requests) show every charge or
// refund once and a reversal only for a charge that no receipt holds.
#include "recovery_fixture.h"
#include "rest_peer.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace {

using namespace recovery;

enum class Road {
    CardSale,   // a card sale, its close answer dropped, killed
    QrSale,     // a QR sale, likewise
    CardReturn, // a card sale paid whole, then its return: close dropped, killed
    CashReturn, // the same in cash
    BankKilled, // killed while the bank application approves the card payment
    QrStopped,  // a QR sale paid at the service, the program stopped after one durable step and killed
    QrReturn,   // a QR sale, then its full return broken (closeFault or returnStop), killed
};

struct Case {
    const char* name;
    Road road;
    // QrStopped: the step the program is stopped right after (STOP_AFTER of the
    // preloaded stop_after library): "unlink:NAME" or "rename:NAME".
    const char* stopAfter = "";
    // QrReturn: the emulator's fault on the return's close ("" none), or the
    // step of the return the program is stopped after (the stop_after library's step).
    const char* closeFault = "";
    const char* returnStop = "";
};

std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.name; }

const Case kCases[] = {
    {"CardSaleCloseAnswerDropped", Road::CardSale},
    {"QrSaleCloseAnswerDropped", Road::QrSale},
    {"CardReturnCloseAnswerDropped", Road::CardReturn},
    {"ReturnInCashCloseAnswerDropped", Road::CashReturn},
    {"KilledWhileTheBankApproves", Road::BankKilled},
    // The paid QR payment's two traces, the provider's pending file and the
    // receipt record, cut between: the record written, or the file gone.
    {"QrPaidStoppedOnceTheRecordHoldsIt", Road::QrStopped, "rename:tmp.cheque"},
    {"QrPaidStoppedOnceItsPendingFileWent", Road::QrStopped, "unlink:tinkoffqr_order_id"},
    // The QR refund road: the return's close executed (its answer dropped) or
    // never executed; the program stopped with the refund on record before it
    // went to the service (the return's second record) and once it came back
    // (the third).
    {"QrReturnCloseAnswerDropped", Road::QrReturn, "", "on 14 drop"},
    {"QrReturnCloseNotExecuted", Road::QrReturn, "", "on 14 noreply"},
    {"QrReturnStoppedWithTheRefundInFlight", Road::QrReturn, "", "", "rename:tmp.cheque:2"},
    {"QrReturnStoppedWithTheRefundMade", Road::QrReturn, "", "", "rename:tmp.cheque:3"},
};

// The QR service of the sample settings, played by the REST peer with the
// acquiring service's rules (every payment confirmed at once); one per program.
tsupport::RestPeer& QrService() {
    static tsupport::RestPeer peer;
    return peer;
}

class MoneyRecovery : public ::testing::TestWithParam<Case>, protected Terminal {
protected:
    void SetUp() override {
        const Case& c = GetParam();
        if (c.road == Road::QrStopped) PreloadStop(c.stopAfter);
        if (c.road == Road::QrReturn && c.returnStop[0]) {
            // The step is given once the return begins (the sale writes the same files).
            stopFile = std::string(::testing::TempDir()) + "stop_after." + std::to_string(getpid());
            unlink(stopFile.c_str());
            PreloadStop("");
            setenv("STOP_AFTER_FILE", stopFile.c_str(), 1);
        }
        if (Qr()) {
            tsupport::RestPeer::Options o;
            o.plugin = AppKit::SourcePath("tests/app_payments/tinkoff_service.py");
            ASSERT_TRUE(QrService().Start(o));
        }
        StartTerminal(c.name, [&](std::string& settings) {
            if (!Qr()) return;
            // The peer's port in place of the sample's own.
            std::string url = QrService().Url("");
            std::string port = url.substr(url.rfind(':') + 1);
            port = port.substr(0, port.find('/'));
            size_t at = settings.find("127.0.0.1:18443");
            ASSERT_NE(std::string::npos, at);
            settings.replace(at, 15, "127.0.0.1:" + port);
            ASSERT_TRUE(QrService().TrustIn(kit->Root()));
        });
    }
    void TearDown() override {
        StopTerminal();
        if (Qr()) QrService().Stop();
        unsetenv("STOP_AFTER");
        unsetenv("STOP_AFTER_FILE");
        unsetenv("LD_PRELOAD");
        if (!stopFile.empty()) unlink(stopFile.c_str());
    }
    std::string stopFile;

    bool Qr() const {
        return GetParam().road == Road::QrSale || GetParam().road == Road::QrStopped || GetParam().road == Road::QrReturn;
    }
    // Requests of the QR service whose path ends in op.
    int QrRequests(const char* op) {
        int n = 0;
        for (const tsupport::RestRequest& r : QrService().Requests()) n += r.path.find(op) != std::string::npos;
        return n;
    }
    // Pages (from, to] that carry document d's QR code, the others' names into *others.
    int PagesOf(int from, int to, const tsupport::EmuDocument& d, std::string* others) {
        int n = 0;
        for (int p = from + 1; p <= to; p++) {
            const std::string qr = PageQr(p);
            if (QrOf(qr, d))
                n++;
            else
                *others += " " + kit->PagePath(p, "png") + (qr.empty() ? "" : " (QR " + qr + ")");
        }
        return n;
    }

    // The program stops itself right after the step stopAfter names (the
    // stop_after library preloaded for the first start only).
    static void PreloadStop(const char* stopAfter) {
        setenv("STOP_AFTER", stopAfter, 1);
        setenv("LD_PRELOAD", AppKit::BuildPath("tests/support/libstop_after.so").c_str(), 1);
        // The sanitizer runtime then is not the first library: that is known.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    }
    // The process has stopped itself (state T).
    bool Stopped() {
        std::string stat = Slurp("/proc/" + std::to_string(kit->AppPid()) + "/stat");
        size_t at = stat.rfind(')');
        return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'T';
    }

    // The last status the QR service recorded for each payment.
    std::map<std::string, std::string> QrPayments() {
        std::map<std::string, std::string> out;
        std::istringstream in(Slurp(QrService().Dir() + "/payments"));
        for (std::string id, amount, status; in >> id >> amount >> status;) out[id] = status;
        return out;
    }

    bool Returns() const { return GetParam().road == Road::CardReturn || GetParam().road == Road::CashReturn; }

    std::string BankLog() { return Slurp(kit->Host("/.host/sber/calls")); }
    // Runs of the bank fake whose arguments begin with `head` (TAB-separated).
    int BankRuns(const std::string& head) {
        std::istringstream in(BankLog());
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.compare(0, head.size(), head) == 0;
        return n;
    }

    // The program's questions answered with OK until `done`.
    void AnswerUntilDone(const std::function<bool()>& done, const char* what) {
        ASSERT_TRUE(AnswerUntil(done, 150000)) << what;
    }

    // Killed, started again, its start-up questions answered up to the main menu;
    // the pages printed so far and whether the program had seen the receipt's
    // printout finished (it clears the fiscal flag then) are noted at the kill.
    void KillAndRestart() {
        kit->KillApp();
        pagesAtKill = kit->Pages();
        flagAtKill = Exists(kit->Host("/data/tmp/flag_fiscal"));
        struct stat st;
        // A slip kept after its printout is noted printed and never offered again.
        slipAtKill = stat(kit->Host("/data/tmp/check.bmp").c_str(), &st) == 0 && st.st_size > 62 &&
                     !Exists(kit->Host("/data/tmp/check.bmp.printed"));
        bankAtKill = BankLog().size();
        ASSERT_NO_FATAL_FAILURE(Restart(false, nullptr));
    }
    int pagesBefore = -1; // before the receipt the road breaks
    int pagesAtKill = -1;
    bool flagAtKill = false;
    bool slipAtKill = false; // the bank's slip left unprinted: the start-up offers it
    size_t bankAtKill = 0;

    // From the cheque list: the paid cheque returned whole, up to the return
    // dialog confirmed (refunds, tenders and the close follow). fault: the
    // emulator's fault on the close ("" none).
    void ReturnConfirmed(const char* fault) {
        ASSERT_TRUE(kit->WaitFor([&] { return !Exists(kit->Host("/data/tmp/flag_fiscal")); }, 60000, "the sale ended"));
        ASSERT_TRUE(Idle()) << kit->LastError();
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 800)); // ВОЗВРАТ: "БУДЕТ ВОЗВРАЩЕН! ПОДТВЕРДИТЕ ОПЕРАЦИЮ"
        if (fault[0]) {
            ASSERT_EQ("OK", kit->Emulator().Control(fault).substr(0, 2));
        }
        ASSERT_NO_FATAL_FAILURE(PayFromChequeMenu());
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the return dialog confirmed
    }

    // A paid sale's cheque opened from the list and returned whole: the close goes
    // out with its answer dropped, and the program is killed once the controller
    // holds the return.
    void ReturnKilledAtTheClose() {
        // The cheque list is back: the paid cheque, its menu, ВОЗВРАТ, confirmed.
        ASSERT_TRUE(kit->WaitFor([&] { return !Exists(kit->Host("/data/tmp/flag_fiscal")); }, 60000, "the sale ended"));
        ASSERT_TRUE(Idle()) << kit->LastError();
        pagesBefore = kit->Pages();
        // The paid cheque: ПРОСМОТР ЧЕКА, ПРОСМОТР ОРИГ., ВОЗВРАТ, ЧАСТИЧНЫЙ ВОЗВРАТ.
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 800)); // ВОЗВРАТ: "БУДЕТ ВОЗВРАЩЕН! ПОДТВЕРДИТЕ ОПЕРАЦИЮ"
        ASSERT_EQ("OK", kit->Emulator().Control("on 14 drop").substr(0, 2));
        // Confirmed: the buyer's contacts, then the return opened and its dialog up.
        ASSERT_NO_FATAL_FAILURE(PayFromChequeMenu());
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the return dialog confirmed: refund, tender, close
        // The card slip's note is answered; the controller then holds the return.
        ASSERT_NO_FATAL_FAILURE(AnswerUntilDone([&] { return ReceiptsInJournal().size() == 2; }, "the return registered"));
    }
};

TEST_P(MoneyRecovery, EveryChargeAndReceiptOnce) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
    const std::string flag = kit->Host("/data/tmp/flag_fiscal");
    pagesBefore = kit->Pages();

    switch (c.road) {
    case Road::CardSale:
    case Road::QrSale:
        ASSERT_EQ("OK", kit->Emulator().Control("on 14 drop").substr(0, 2));
        ASSERT_NO_FATAL_FAILURE(PayWith(c.road == Road::CardSale ? '2' : '3'));
        ASSERT_NO_FATAL_FAILURE(AnswerUntilDone([&] { return ReceiptsInJournal().size() == 1; }, "the sale registered"));
        ASSERT_NO_FATAL_FAILURE(KillAndRestart());
        break;
    case Road::CardReturn:
    case Road::CashReturn:
        ASSERT_NO_FATAL_FAILURE(PayWith(c.road == Road::CardReturn ? '2' : '1'));
        ASSERT_NO_FATAL_FAILURE(AnswerUntilDone(
            [&] { return Attr(OrderFile(), "order", "state") == "paid" && !Exists(flag); }, "the sale paid"));
        ASSERT_NO_FATAL_FAILURE(ReturnKilledAtTheClose());
        ASSERT_NO_FATAL_FAILURE(KillAndRestart());
        break;
    case Road::QrStopped:
        ASSERT_NO_FATAL_FAILURE(PayWith('3'));
        ASSERT_TRUE(kit->WaitFor([&] { return Stopped(); }, 120000, std::string("stopped after ") + c.stopAfter))
            << kit->LastError() << kit->AppLog();
        ASSERT_NE(std::string::npos, kit->AppLog().find("stop_after: stopped")) << kit->AppLog();
        unsetenv("STOP_AFTER");
        unsetenv("LD_PRELOAD");
        ASSERT_NO_FATAL_FAILURE(KillAndRestart());
        break;
    case Road::QrReturn: {
        ASSERT_NO_FATAL_FAILURE(PayWith('3'));
        ASSERT_NO_FATAL_FAILURE(AnswerUntilDone(
            [&] { return Attr(OrderFile(), "order", "state") == "paid" && !Exists(flag); }, "the sale paid"));
        ASSERT_TRUE(Idle()) << kit->LastError();
        const int pagesBefore = kit->Pages();
        size_t from = WireSize();
        if (c.returnStop[0]) std::ofstream(stopFile) << c.returnStop << "\n";
        ASSERT_NO_FATAL_FAILURE(ReturnConfirmed(c.closeFault));
        const bool registered = strstr(c.closeFault, "drop") != nullptr;
        if (registered) {
            ASSERT_NO_FATAL_FAILURE(
                AnswerUntilDone([&] { return ReceiptsInJournal().size() == 2; }, "the return registered"));
        } else if (c.closeFault[0]) {
            ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x14, from); }, 120000, "the return's close")) << kit->LastError();
        } else {
            ASSERT_TRUE(kit->WaitFor([&] { return Stopped(); }, 120000, std::string("stopped after ") + c.returnStop))
                << kit->LastError() << kit->AppLog();
        }
        unsetenv("STOP_AFTER_FILE");
        unsetenv("LD_PRELOAD");
        const int pagesAtKill = kit->Pages();
        ASSERT_NO_FATAL_FAILURE(KillAndRestart());
        const std::vector<tsupport::EmuDocument> done = ReceiptsInJournal();
        std::string others;
        if (registered) {
            // The start-up finished the return: on paper once more at most, whole.
            ASSERT_EQ(2u, done.size());
            EXPECT_GE(1, PagesOf(pagesAtKill, kit->Pages(), done.back(), &others));
            EXPECT_TRUE(others.empty()) << "pages of the restart without the return's QR:" << others;
            EXPECT_LE(1, PagesOf(pagesBefore, kit->Pages(), done.back(), &others)) << "the return never on paper";
            EXPECT_TRUE(OrderFiles(".refund").empty());
            break;
        }
        // Not registered: nothing on paper; the refund stands (never reversed),
        // kept for the return's document, and the operator is told.
        EXPECT_EQ(1u, done.size()) << "only the sale";
        EXPECT_EQ(pagesAtKill, kit->Pages()) << "paper printed for a return the controller does not hold";
        EXPECT_EQ("paid", Attr(OrderFile(), "order", "state"));
        EXPECT_EQ(1u, OrderFiles(".refund").size()) << "the refund kept for the return's document";
        EXPECT_NE(std::string::npos, FiscalLog().find("stand without their return document")) << FiscalLog();
        EXPECT_EQ(std::string::npos, FiscalLog().find("payments given back")) << "nothing was given back";
        const int refundsBefore = QrRequests("/Cancel");
        EXPECT_GE(1, refundsBefore);
        // The operator returns the cheque again: the return is registered with
        // the refund made, and no second refund goes to the service.
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
        const int pagesRedo = kit->Pages();
        const size_t asked = QrService().Requests().size();
        ASSERT_NO_FATAL_FAILURE(ReturnConfirmed(""));
        ASSERT_NO_FATAL_FAILURE(AnswerUntilDone(
            [&] { return ReceiptsInJournal().size() == 2 && Attr(OrderFile(), "order", "state") == "order"; },
            "the return registered"));
        ASSERT_TRUE(Idle()) << kit->LastError();
        EXPECT_EQ(1, PagesOf(pagesRedo, kit->Pages(), ReceiptsInJournal().back(), &others));
        EXPECT_TRUE(others.empty()) << "pages of the return without its QR:" << others;
        EXPECT_TRUE(OrderFiles(".refund").empty()) << "the kept refund registered";
        // A refund known made is registered without the service; one whose
        // answer was never read is asked for again (the service settles it once).
        if (strstr(c.returnStop, ":2"))
            EXPECT_LT(asked, QrService().Requests().size()) << "the refund in flight asked for again";
        else
            EXPECT_EQ(asked, QrService().Requests().size()) << "the service asked again for a refund made";
        // No word of it at the next start.
        size_t log = FiscalLog().size();
        ASSERT_NO_FATAL_FAILURE(KillAndRestart());
        EXPECT_EQ(std::string::npos, FiscalLog().find("stand without their return document", log));
        break;
    }
    case Road::BankKilled: {
        const std::string started = kit->Host("/.host/sber/started");
        unlink(started.c_str());
        std::ofstream(kit->Host("/.host/sber/sleep_1")) << "60\n";
        ASSERT_NO_FATAL_FAILURE(PayWith('2'));
        ASSERT_TRUE(kit->WaitFor([&] { return Exists(started) && !Slurp(started).empty(); }, 60000, "the bank at work"))
            << kit->LastError();
        kit->KillApp();
        // The bank application goes down with the power too.
        pid_t bank = (pid_t)atoi(Slurp(started).c_str());
        if (bank > 0) kill(bank, SIGKILL);
        unlink(kit->Host("/.host/sber/sleep_1").c_str());
        ASSERT_TRUE(Exists(Orders() + "/tmp.cheque")) << "the card line recorded before the bank ran";
        ASSERT_NO_FATAL_FAILURE(KillAndRestart());
        break;
    }
    }

    // The journal: the shift, then each receipt once, in sequence.
    std::vector<tsupport::EmuDocument> journal = kit->Journal();
    for (size_t i = 0; i < journal.size(); i++) EXPECT_EQ(i + 1, journal[i].number) << "documents in sequence";
    std::vector<tsupport::EmuDocument> receipts = ReceiptsInJournal();
    const bool isReturn = Returns() || c.road == Road::QrReturn;
    const bool unpaid = c.road == Road::BankKilled || c.road == Road::QrStopped;
    EXPECT_EQ(unpaid ? 0u : isReturn ? 2u : 1u, receipts.size());
    EXPECT_EQ("0", kit->EmulatorValue("doc_open")) << "no receipt left open";

    // The order file agrees with the controller.
    const std::string order = OrderFile();
    if (unpaid) {
        EXPECT_NE("paid", Attr(order, "order", "state"));
    } else {
        ASSERT_FALSE(order.empty());
        ASSERT_FALSE(receipts.empty());
        const tsupport::EmuDocument& last = receipts.back();
        // The last cheque of the order is the interrupted receipt's.
        size_t at = order.rfind("<cheque");
        ASSERT_NE(std::string::npos, at) << order;
        const std::string cheque = order.substr(at);
        EXPECT_EQ(isReturn ? "reverse" : "sale", Attr(cheque, "cheque", "type")) << order;
        EXPECT_EQ(std::to_string(last.number), Attr(cheque, "cheque", "fd")) << order;
        EXPECT_EQ(std::to_string(last.fp), Attr(cheque, "cheque", "fp")) << order;
        // A full return gives the sale order back its first state; a sale is paid.
        EXPECT_EQ(isReturn ? "order" : "paid", Attr(order, "order", "state")) << order;
    }

    // The money: each charge and refund once; a reversal only for a charge no
    // receipt holds.
    switch (c.road) {
    case Road::CardSale:
        EXPECT_EQ(1, BankRuns("1\t4550\t")) << BankLog();
        EXPECT_EQ(0, BankRuns("8\t")) << BankLog();
        break;
    case Road::QrSale: {
        int inits = 0, cancels = 0;
        for (const tsupport::RestRequest& r : QrService().Requests()) {
            inits += r.path.find("/Init") != std::string::npos;
            cancels += r.path.find("/Cancel") != std::string::npos;
        }
        EXPECT_EQ(1, inits);
        EXPECT_EQ(0, cancels) << "a QR payment of a registered receipt given back";
        EXPECT_EQ(0, BankRuns("1\t")) << BankLog();
        break;
    }
    case Road::QrReturn:
        // The sale's charge and its refund, each once; nothing reversed.
        EXPECT_EQ(1, QrRequests("/Init"));
        EXPECT_EQ(1, QrRequests("/Cancel")) << "the refund, once";
        for (const auto& p : QrPayments()) EXPECT_EQ("REFUNDED", p.second) << "payment " << p.first;
        break;
    case Road::QrStopped: {
        // The charge had no receipt: it is given back, once.
        int inits = 0, cancels = 0;
        for (const tsupport::RestRequest& r : QrService().Requests()) {
            inits += r.path.find("/Init") != std::string::npos;
            cancels += r.path.find("/Cancel") != std::string::npos;
        }
        EXPECT_EQ(1, inits);
        EXPECT_EQ(1, cancels) << "the paid QR payment without a receipt given back";
        for (const auto& p : QrPayments()) EXPECT_EQ("REFUNDED", p.second) << "payment " << p.first;
        EXPECT_FALSE(Exists(kit->DataDir() + "/tinkoffqr_order_id"));
        // Found with the record holding it, the pending file is the record's to
        // settle: the provider's start-up leaves it alone.
        if (strstr(c.stopAfter, "rename")) {
            EXPECT_NE(std::string::npos, FiscalLog().find("is held by the receipt record")) << FiscalLog();
        }
        break;
    }
    case Road::CardReturn:
        EXPECT_EQ(1, BankRuns("1\t4550\t")) << BankLog();
        EXPECT_EQ(1, BankRuns("3\t4550\t")) << BankLog();
        EXPECT_EQ(0, BankRuns("8\t")) << BankLog();
        break;
    case Road::CashReturn: EXPECT_EQ("", BankLog().substr(0, BankLog().find("10\t"))); break;
    case Road::BankKilled:
        EXPECT_EQ(1, BankRuns("1\t4550\t")) << BankLog();
        EXPECT_EQ(1, BankRuns("52\t")) << BankLog();
        EXPECT_EQ(1, BankRuns("8\t4550\t")) << "the charge reversed once: " << BankLog();
        break;
    }

    // The paper, bounded as for the cash receipts: the receipt the road broke (a
    // sale's, or the return's) whole on paper at least once; at the restart once
    // more only when the program had not seen its printout finished, and no
    // receipt page where the controller holds no receipt. Besides, the restart
    // prints bank slips only, each once, a page and the header after it: the slip
    // left unprinted (offered), the slip of a charge the bank reports on asking
    // after its request, and the slip of each reversal.
    {
        const int pages = kit->Pages();
        ASSERT_LE(0, pagesBefore);
        ASSERT_LE(pagesBefore, pagesAtKill);
        int slips = slipAtKill ? 1 : 0;
        std::istringstream in(BankLog().substr(bankAtKill));
        for (std::string line; std::getline(in, line);)
            slips += line.compare(0, 2, "8\t") == 0 || line.compare(0, 3, "52\t") == 0;
        std::string before, after;
        if (unpaid) {
            for (const tsupport::EmuDocument& d : receipts) EXPECT_EQ(0, ReceiptPages(pagesBefore, pages, d, nullptr));
            ReceiptPages(pagesAtKill, pages, tsupport::EmuDocument{}, &after);
        } else {
            ASSERT_FALSE(receipts.empty());
            const tsupport::EmuDocument& last = receipts.back();
            const int atRun = ReceiptPages(pagesBefore, pagesAtKill, last, &before);
            const int atRestart = ReceiptPages(pagesAtKill, pages, last, &after);
            EXPECT_GE(1, atRun) << "the receipt before the kill";
            EXPECT_EQ(flagAtKill ? 1 : 0, atRestart)
                << "the receipt printed at the restart (its printout "
                << (flagAtKill ? "not seen finished" : "seen finished") << ")";
            EXPECT_LE(1, atRun + atRestart) << "no receipt on paper";
        }
        int others = 0;
        for (size_t at = after.find(".png"); at != std::string::npos; at = after.find(".png", at + 1)) others++;
        EXPECT_EQ(2 * slips, others)
            << "pages of the restart without the receipt's QR:" << after;
    }

    // The recovery files are gone.
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
    EXPECT_FALSE(Exists(flag));
    ExpectNoOrderCopies();
}

INSTANTIATE_TEST_SUITE_P(Table, MoneyRecovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
