// Pairs of roads on the shipped program: one road leaves a record for the
// start-up (a receipt whose close went unanswered and whose check found the
// controller off, a Z report of unknown outcome, QR refunds kept without their
// return), the program goes on, and another road the menus offer is taken
// next. The record must survive it: the cheque is neither saved as unpaid nor
// reported around, the close is never uploaded as an open shift nor wiped by a
// new route sheet, and the kept refund holds the Z report back.
#include "recovery_fixture.h"
#include "rest_peer.h"

namespace {

using namespace recovery;

enum class State {
    ReceiptWaiting, // a cash sale's close executed, its answer lost, the controller off for the check
    CloseUnknown,   // a cash sale paid, then the Z report executed, its answer lost, the controller off
    ClosePending,   // a cash sale paid, the Z report executed and the program killed before r.xml took
                    // the close; r.xml cannot be written at the next start (the close stays pending)
    RefundKept,     // a QR sale, its full return's close never executed, the program killed
};
enum class Road {
    SaveUnpaid,     // the cheque left and kept as unpaid
    CopyGone,       // the order's copy gone into the order file, as an unpaid save once made it
    ZReport,        // СМЕНА, Z-ОТЧЕТ
    AutoUpload,     // the Z report's own upload of its registry
    RouteSheetAgain // ОБМЕН, "4 ПОВТ.ЗАГР. МЛ" where the old menu offered it, then OK
};

struct Pair {
    const char* name;
    State state;
    Road road;
};
std::ostream& operator<<(std::ostream& o, const Pair& p) { return o << p.name; }

const Pair kPairs[] = {
    {"ReceiptWaitingSavedAsUnpaid", State::ReceiptWaiting, Road::SaveUnpaid},
    {"ReceiptWaitingThenZReport", State::ReceiptWaiting, Road::ZReport},
    {"ReceiptWaitingItsCopyGone", State::ReceiptWaiting, Road::CopyGone},
    {"CloseUnknownThenItsUpload", State::CloseUnknown, Road::AutoUpload},
    {"ClosePendingThenRouteSheetAgain", State::ClosePending, Road::RouteSheetAgain},
    {"RefundKeptThenZReport", State::RefundKept, Road::ZReport},
};

// The QR service of the sample settings (every payment confirmed at once).
tsupport::RestPeer& QrService() {
    static tsupport::RestPeer peer;
    return peer;
}

class PendingRoads : public ::testing::TestWithParam<Pair>, protected Terminal {
protected:
    void SetUp() override {
        if (Qr()) {
            tsupport::RestPeer::Options o;
            o.plugin = AppKit::SourcePath("tests/app_payments/tinkoff_service.py");
            ASSERT_TRUE(QrService().Start(o));
        }
        StartTerminal(GetParam().name, [&](std::string& settings) {
            // (The sample's card reconciliation is at the shift's opening only: the
            // Z report's road ends at its upload.)
            size_t at = 0;

            if (!Qr()) return;
            std::string url = QrService().Url("");
            std::string port = url.substr(url.rfind(':') + 1);
            port = port.substr(0, port.find('/'));
            at = settings.find("127.0.0.1:18443");
            ASSERT_NE(std::string::npos, at);
            settings.replace(at, 15, "127.0.0.1:" + port);
            ASSERT_TRUE(QrService().TrustIn(kit->Root()));
        });
    }
    void TearDown() override {
        StopTerminal();
        if (Qr()) QrService().Stop();
    }
    bool Qr() const { return GetParam().state == State::RefundKept; }

    bool Logged(const std::string& text, size_t from = 0) { return FiscalLog().find(text, from) != std::string::npos; }
    std::string Flag() { return kit->Host("/data/tmp/flag_fiscal"); }
    void Power(const char* how) { ASSERT_EQ("OK", kit->Emulator().Control(std::string("power ") + how).substr(0, 2)); }

    // A cash sale of one bottle, paid and stored; the cheque list is back.
    void CashSale() {
        ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
        ASSERT_NO_FATAL_FAILURE(PayWith('1'));
        ASSERT_TRUE(AnswerUntil([&] { return Attr(OrderFile(), "order", "state") == "paid" && !Exists(Flag()); }, 150000))
            << "the sale paid";
        ASSERT_TRUE(Idle()) << kit->LastError();
    }
    // The cheque list left for the main menu.
    void LeaveCheques() {
        ASSERT_NO_FATAL_FAILURE(Press(kCancel)); // "ВЫЙТИ ИЗ РЕЖИМА РАБОТЫ С ЧЕКАМИ?"
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));
        ASSERT_TRUE(Idle()) << kit->LastError();
    }

    // СМЕНА, Z-ОТЧЕТ: until the report's command goes out or something holds it back.
    void ZReport(size_t* from) {
        ASSERT_EQ("OK", kit->Emulator().Control("set wait_docs 0").substr(0, 2)); // no OFD here
        ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));
        *from = WireSize();
        size_t log = FiscalLog().size();
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 0));
        ASSERT_TRUE(AnswerUntil([&] { return Sent(0x31, *from) || Logged("holds back the Z report", log); }, 120000))
            << "the Z report neither ran nor was held back";
        // A report that ran is the caller's failure to name; one held back rests.
        if (!Sent(0x31, *from)) {
            ASSERT_TRUE(Idle()) << kit->LastError();
        }
    }

    // ReceiptWaiting: the sale's close executed, its answer dropped and the
    // controller off for the check; the program's word that the start-up checks
    // it read, and the controller back; the cheque's menu is up.
    void ReceiptWaiting() {
        ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
        ASSERT_EQ("OK", kit->Emulator().Control("on 14 drop").substr(0, 2));
        ASSERT_EQ("OK", kit->Emulator().Control("after 14 power off").substr(0, 2));
        ASSERT_NO_FATAL_FAILURE(PayWith('1'));
        ASSERT_TRUE(AnswerUntil([&] { return Logged("left to the start-up recovery"); }, 150000))
            << "the close never left to the start-up";
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800)); // "НЕ ПОЛУЧЕН ОТВЕТ ФН О ЗАКРЫТИИ ЧЕКА! ..."
        ASSERT_NO_FATAL_FAILURE(Power("on"));
        ASSERT_TRUE(Idle()) << kit->LastError();
        ASSERT_EQ(1u, ReceiptsInJournal().size()) << "the receipt is in the fiscal storage";
        ASSERT_EQ(1u, OrderFiles(".tmp").size()) << "the order's copy for the start-up";
        ASSERT_TRUE(Exists(Orders() + "/tmp.cheque"));
    }
    // The cheque's menu left: the program may ask to keep it unpaid (keep: OK,
    // else ОТМЕНА), or say why it neither keeps nor drops it.
    void LeaveWaitingCheque(bool keep) {
        size_t log = FiscalLog().size();
        ASSERT_NO_FATAL_FAILURE(Press(kCancel, 800));
        ASSERT_TRUE(Idle()) << kit->LastError();
        if (Logged("pending record", log)) {
            ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the record named, read
        } else if (keep) {
            ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // "СОХРАНИТЬ ЧЕК?" OK
        } else {
            ASSERT_NO_FATAL_FAILURE(Press(kCancel)); // "СОХРАНИТЬ ЧЕК?" ОТМЕНА
            ASSERT_NO_FATAL_FAILURE(Press(kEnter));  // "ЧЕК НЕ УДАЛЕН ..."
        }
        ASSERT_TRUE(Idle()) << kit->LastError();
    }

    // CloseUnknown: a paid cash sale, then the Z report executed with its answer
    // dropped and the controller off for the check; the controller back once the
    // program keeps tmp.close.
    void CloseUnknown(tsupport::EmuDocument* z) {
        ASSERT_NO_FATAL_FAILURE(CashSale());
        ASSERT_NO_FATAL_FAILURE(LeaveCheques());
        ASSERT_EQ("OK", kit->Emulator().Control("set wait_docs 0").substr(0, 2));
        ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));
        ASSERT_EQ("OK", kit->Emulator().Control("on 31 drop").substr(0, 2));
        ASSERT_EQ("OK", kit->Emulator().Control("after 31 power off").substr(0, 2));
        size_t from = WireSize();
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 0));
        ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x31, from); }, 90000, "the Z report")) << kit->LastError();
        // What the lost answer asks is answered until the controller's state is
        // asked after it: a key pressed later would reach the shift's menu.
        const size_t report = WireSize();
        ASSERT_TRUE(AnswerUntil([&] { return Logged("tmp.close kept"); }, 180000, nullptr,
                                [&] { return !Sent(0x29, report); }))
            << "the close's fate never unknown";
        ASSERT_NO_FATAL_FAILURE(Power("on"));
        // The report counts as sent to the OFD: its transfer at the close has nothing to do.
        ASSERT_EQ("OK", kit->Emulator().Control("set wait_docs 0").substr(0, 2));
        std::vector<tsupport::EmuDocument> journal = kit->Journal();
        ASSERT_FALSE(journal.empty());
        ASSERT_EQ(5u, journal.back().type) << "the controller closed the shift";
        *z = journal.back();
        // The report's road to its end, nothing answered (a stray key would reach
        // the shift's menu): its upload made or held back, or none asked for.
        if (GetParam().road == Road::AutoUpload) {
            ASSERT_TRUE(kit->WaitFor([&] { return Exists(Package()) || Logged("upload held back"); }, 120000,
                                     "the Z report's upload"))
                << kit->LastError();
        }
        // Longer than the close's own 3-s note that no document waits for the OFD.
        ASSERT_TRUE(Idle(5000)) << kit->LastError();
    }
    std::string Package() { return Orders() + "/package.xml"; }
};

TEST_P(PendingRoads, TheRecordSurvivesTheNextRoad) {
    const Pair& p = GetParam();
    switch (p.state) {
    case State::ReceiptWaiting: {
        ASSERT_NO_FATAL_FAILURE(ReceiptWaiting());
        const std::string copy = OrderFiles(".tmp")[0];
        if (p.road == Road::SaveUnpaid || p.road == Road::CopyGone) {
            // Left and kept: neither saved as unpaid nor dropped.
            ASSERT_NO_FATAL_FAILURE(LeaveWaitingCheque(true));
            EXPECT_TRUE(Exists(Orders() + "/" + copy)) << "the copy holding the receipt's cheque";
            EXPECT_TRUE(Exists(Orders() + "/tmp.cheque"));
            const std::string file = copy.substr(0, copy.size() - 4) + ".xml";
            if (p.road == Road::CopyGone) {
                // The order file without the copy: the start-up writes the
                // document into the order file and says so.
                std::filesystem::rename(Orders() + "/" + copy, Orders() + "/" + file);
            }
            const size_t log = FiscalLog().size();
            // The start-up finds the document and the order takes it: paid, never payable again.
            kit->KillApp();
            ASSERT_NO_FATAL_FAILURE(Restart());
            const std::vector<tsupport::EmuDocument> receipts = ReceiptsInJournal();
            ASSERT_EQ(1u, receipts.size());
            const std::string order = OrderFile();
            EXPECT_EQ("paid", Attr(order, "order", "state")) << order;
            EXPECT_EQ(std::to_string(receipts[0].number), Attr(order, "cheque", "fd")) << order;
            EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
            ExpectNoOrderCopies();
            if (p.road == Road::CopyGone) {
                EXPECT_NE(std::string::npos, order.rfind("fd=\"" + std::to_string(receipts[0].number) + "\""))
                    << order;
                EXPECT_TRUE(Logged("goes into its file", log)) << FiscalLog().substr(log);
            }
        } else {
            ASSERT_NO_FATAL_FAILURE(LeaveWaitingCheque(false));
            ASSERT_NO_FATAL_FAILURE(LeaveCheques());
            size_t from = 0;
            ASSERT_NO_FATAL_FAILURE(ZReport(&from));
            EXPECT_FALSE(Sent(0x31, from)) << "a Z report over a receipt waiting for its check";
            EXPECT_TRUE(Exists(Orders() + "/tmp.cheque"));
            EXPECT_TRUE(Exists(Orders() + "/" + copy));
            EXPECT_NE(std::string::npos, Slurp(Orders() + "/r.xml").find(copy.substr(0, copy.size() - 4) + ".xml"));
        }
        break;
    }
    case State::CloseUnknown: {
        tsupport::EmuDocument z;
        ASSERT_NO_FATAL_FAILURE(CloseUnknown(&z));
        std::string paid;
        ASSERT_EQ("paid", Attr(OrderFile(&paid), "order", "state"));
        // The Z report's own upload: no package of the registry that does not
        // hold the close, and the close never lost: kept, or (the controller
        // telling it again) in r.xml.
        EXPECT_FALSE(Exists(Package())) << Slurp(Package());
        const std::string registry = Slurp(Orders() + "/r.xml");
        if (!Exists(Orders() + "/tmp.close")) {
            EXPECT_EQ("close", Attr(registry, "orderfiles", "state")) << registry;
            EXPECT_EQ(std::to_string(z.number), Attr(registry, "orderfiles", "fd")) << registry;
        }
        EXPECT_TRUE(Exists(Orders() + "/" + paid)) << "the paid order";
        break;
    }
    case State::ClosePending: {
        ASSERT_NO_FATAL_FAILURE(CashSale());
        ASSERT_NO_FATAL_FAILURE(LeaveCheques());
        std::string paid;
        ASSERT_EQ("paid", Attr(OrderFile(&paid), "order", "state"));
        ASSERT_EQ("OK", kit->Emulator().Control("set wait_docs 0").substr(0, 2));
        ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));
        // The report executed, its answer held back: the program is killed with
        // tmp.close written and r.xml not yet holding the close.
        ASSERT_EQ("OK", kit->Emulator().Control("on 31 delay hold").substr(0, 2));
        const size_t from = WireSize();
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 0));
        ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x31, from) && kit->Journal().back().type == 5; }, 90000,
                                 "the Z report executed"))
            << kit->LastError();
        kit->KillApp();
        ASSERT_TRUE(Exists(Orders() + "/tmp.close"));
        const std::string opened = Slurp(Orders() + "/r.xml");
        ASSERT_EQ("open", Attr(opened, "orderfiles", "state"));
        // r.xml cannot be replaced (a folder stands where its new copy is written):
        // the start-up keeps the close pending and says so.
        ASSERT_EQ(0, mkdir((Orders() + "/r.xml.new").c_str(), 0755));
        ASSERT_NO_FATAL_FAILURE(Restart(true));
        ASSERT_TRUE(Logged("registry not written from tmp.close, kept"));
        ASSERT_TRUE(Exists(Orders() + "/tmp.close"));
        // ОБМЕН: "4" was ПОВТ.ЗАГР. МЛ while the menu read the pending close as a
        // shift not yet opened; whatever it offers now, every question gets OK
        // until the close is gone or something holds the step back.
        ASSERT_NO_FATAL_FAILURE(OpenEntry('3'));
        (void)kit->Press(DigitKey('4'));
        const size_t log = FiscalLog().size();
        (void)AnswerUntil([&] { return !Exists(Orders() + "/tmp.close") || Logged("holds back", log); }, 120000);
        EXPECT_TRUE(Exists(Orders() + "/tmp.close")) << "the pending close";
        EXPECT_EQ(opened, Slurp(Orders() + "/r.xml")) << "the registry the close is for";
        EXPECT_TRUE(Exists(Orders() + "/" + paid)) << "the shift's paid order";
        break;
    }
    case State::RefundKept: {
        ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
        ASSERT_NO_FATAL_FAILURE(PayWith('3'));
        ASSERT_TRUE(AnswerUntil([&] { return Attr(OrderFile(), "order", "state") == "paid" && !Exists(Flag()); }, 150000))
            << "the sale paid";
        ASSERT_TRUE(Idle()) << kit->LastError();
        // The paid cheque returned whole: its close never executed, the program killed.
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 800)); // ВОЗВРАТ
        ASSERT_EQ("OK", kit->Emulator().Control("on 14 noreply").substr(0, 2));
        size_t from = WireSize();
        ASSERT_NO_FATAL_FAILURE(PayFromChequeMenu());
        ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the return dialog confirmed
        ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x14, from); }, 120000, "the return's close")) << kit->LastError();
        kit->KillApp();
        ASSERT_NO_FATAL_FAILURE(Restart(false, nullptr));
        ASSERT_EQ(1u, OrderFiles(".refund").size()) << "the refund kept for the return's document";
        std::string name;
        ASSERT_EQ("paid", Attr(OrderFile(&name), "order", "state"));
        ASSERT_NO_FATAL_FAILURE(ZReport(&from));
        EXPECT_FALSE(Sent(0x31, from)) << "a Z report while the sale's refund waits for its return";
        EXPECT_EQ(1u, OrderFiles(".refund").size());
        EXPECT_TRUE(Exists(Orders() + "/" + name)) << "the order of the kept refund";
        EXPECT_FALSE(Exists(Package())) << Slurp(Package());
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, PendingRoads, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<Pair>& i) { return std::string(i.param.name); });

} // namespace
