// The partial return of the shipped program broken where money has moved: a
// free cheque of water and marked milk (its code scanned when the milk is
// added) paid by card or in cash, then the milk alone returned; the return's
// close is executed by the controller with its answer dropped, the program is
// killed and started again. Afterwards the controller's journal holds the sale
// and the return once each, the order is returned in part with the return's
// numbers, the milk's code went into the return (checked and handed over with
// the planned status of a unit returned, as a marked good's line), the bank's log
// shows the charge and the refund of the milk once each with no reversal, and
// the paper holds the return whole, bounded as the receipt rows bound it.
#include "recovery_fixture.h"
#include "test_support.h"

namespace {

using namespace recovery;

struct PartCase {
    const char* name;
    bool card; // paid and refunded by card, else in cash
};

std::ostream& operator<<(std::ostream& o, const PartCase& c) { return o << c.name; }

const PartCase kPartCases[] = {
    {"PartReturnByCardCloseAnswerDropped", true},
    {"PartReturnInCashCloseAnswerDropped", false},
};

// The milk's marking code, the README's sample.

class PartReturnRecovery : public ::testing::TestWithParam<PartCase>, protected Terminal {
protected:
    void SetUp() override {
        // The marks are checked by the controller alone: no marking system here.
        StartTerminal(GetParam().name, [](std::string& settings) {
            const std::string from = " usepartreverse=\"1\"";
            size_t at = settings.find(from);
            ASSERT_NE(std::string::npos, at);
            settings.replace(at, from.size(), from + " nocheckoism=\"1\"");
        });
    }
    void TearDown() override { StopTerminal(); }

    std::string BankLog() { return Slurp(kit->Host("/.host/sber/calls")); }
    int BankRuns(const std::string& head) {
        std::istringstream in(BankLog());
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.compare(0, head.size(), head) == 0;
        return n;
    }
    // The fields of the terminal's packets of one command after wire entry `from`.
    std::vector<std::vector<std::string>> Fields(int code, size_t from) {
        return emu::RequestFields(kit->Emulator().Wire(), code, from);
    }
    // The element of `xml` that holds `text`, from its "<" to its end.
    static std::string ElementAround(const std::string& xml, size_t at) {
        size_t start = xml.rfind('<', at), end = xml.find('>', at);
        return start == std::string::npos || end == std::string::npos ? "" : xml.substr(start, end - start + 1);
    }

};

TEST_P(PartReturnRecovery, TheMilksCodeAndMoneyOnceAndTheReturnWhole) {
    const PartCase& c = GetParam();
    const char kind = c.card ? '2' : '1';
    const std::string flag = kit->Host("/data/tmp/flag_fiscal");

    // The sale: water 45.50 and milk 94.50.
    ASSERT_NO_FATAL_FAILURE(WaterAndMarkedMilk());
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('1'), 800)); // ОПЛАТА (the line chosen last was ДОБАВИТЬ ПОЗИЦИЮ)
    ASSERT_NO_FATAL_FAILURE(ContactsToPaymentDialog());
    ASSERT_NO_FATAL_FAILURE(PayWith(kind));
    ASSERT_TRUE(AnswerUntil([&] { return Attr(OrderFile(), "order", "state") == "paid" && !Exists(flag); }, 150000))
        << "the sale paid";
    ASSERT_TRUE(Idle()) << kit->LastError();
    ASSERT_EQ(1, Receipts());

    // The partial return: the paid cheque's menu, ЧАСТИЧНЫЙ ВОЗВРАТ, the milk
    // (the second line) returned whole, confirmed, the buyer's contacts.
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));          // ПРОСМОТР ЧЕКА ... ЧАСТИЧНЫЙ ВОЗВРАТ
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('4'), 800));   // the lines of the sale
    ASSERT_NO_FATAL_FAILURE(Press(kDown));                // the milk
    ASSERT_NO_FATAL_FAILURE(Press(kHome, 800));           // its dialog
    ASSERT_NO_FATAL_FAILURE(Press(kDown));                // ВЕРНУТЬ ПОЛНОСТЬЮ
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));          // the lines again
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));          // "БУДЕТ ПРОВЕДЕН ВОЗВРАТ 1 ПОЗИЦИЙ ..."
    const size_t from = WireSize();
    ASSERT_EQ("OK", kit->Emulator().Control("on 14 drop").substr(0, 2));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));          // confirmed: the buyer's contacts
    ASSERT_NO_FATAL_FAILURE(ContactsToPaymentDialog());   // the return opened, its dialog up
    const int pagesBefore = kit->Pages();
    ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the refund, its tender and close
    ASSERT_TRUE(AnswerUntil([&] { return Receipts() == 2; }, 150000)) << "the return registered";
    const int pagesAtKill = kit->Pages();
    const bool flagAtKill = Exists(flag);
    kit->KillApp();
    ASSERT_NO_FATAL_FAILURE(Restart(false, nullptr));

    // The journal: the shift, the sale, the return, each once and in sequence.
    std::vector<tsupport::EmuDocument> journal = kit->Journal();
    for (size_t i = 0; i < journal.size(); i++) EXPECT_EQ(i + 1, journal[i].number) << "documents in sequence";
    std::vector<tsupport::EmuDocument> receipts = ReceiptsInJournal();
    ASSERT_EQ(2u, receipts.size());
    EXPECT_EQ("0", kit->EmulatorValue("doc_open")) << "no receipt left open";
    const tsupport::EmuDocument& ret = receipts.back();

    // The order: returned in part, the return's numbers on its last cheque, the
    // milk's code and subject of settlement on its line, the milk alone counted
    // as returned.
    const std::string order = OrderFile();
    EXPECT_EQ("partrev", Attr(order, "order", "state")) << order;
    const size_t last = order.rfind("<cheque");
    ASSERT_NE(std::string::npos, last) << order;
    const std::string cheque = order.substr(last);
    EXPECT_EQ("reverse", Attr(cheque, "cheque", "type")) << order;
    EXPECT_EQ(std::to_string(ret.number), Attr(cheque, "cheque", "fd")) << order;
    EXPECT_EQ(std::to_string(ret.fp), Attr(cheque, "cheque", "fp")) << order;
    const std::string stored = "010460000002002021sAMPLE5003mk1\\u001d93dGVz";
    const size_t returned = cheque.find("markcode=\"" + stored + "\"");
    ASSERT_NE(std::string::npos, returned) << "the return's milk without its code: " << cheque;
    const std::string milk = ElementAround(cheque, returned);
    EXPECT_EQ("33", Attr(milk, "item", "calcobject")) << milk;
    EXPECT_EQ("3", Attr(milk, "item", "planstatuskm")) << milk;
    EXPECT_EQ(std::string::npos, cheque.find(u8"Вода")) << "the water returned too: " << cheque;
    const size_t saleAt = order.find("<cheque");
    const std::string sale = order.substr(saleAt, last - saleAt);
    const size_t soldMilk = sale.find("markcode=\"" + stored + "\"");
    ASSERT_NE(std::string::npos, soldMilk) << sale;
    EXPECT_EQ("1", Attr(ElementAround(sale, soldMilk), "item", "revquantity")) << sale;
    EXPECT_EQ("", Attr(ElementAround(sale, sale.find(u8"Вода")), "item", "revquantity")) << sale;

    // On the wire of the return: the code checked by the controller and handed
    // over as a piece unit returned (planned status 03), its line registered with
    // the subject of settlement of a marked good (33, 0x21).
    std::vector<std::vector<std::string>> checks = Fields(0x26, from), transfers = Fields(0x21, from),
                                          items = Fields(0x11, from);
    ASSERT_EQ(1u, checks.size());
    ASSERT_LE(2u, checks[0].size());
    EXPECT_EQ(tsupport::HexOf(kMilkCode), checks[0][1]);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_EQ(8u, transfers[0].size());
    EXPECT_EQ(tsupport::HexOf(kMilkCode), transfers[0][1]);
    EXPECT_EQ("03", transfers[0][5]);
    ASSERT_EQ(1u, items.size());
    ASSERT_LE(6u, items[0].size());
    ASSERT_EQ(8u, items[0][5].size()) << items[0][5];
    EXPECT_EQ("21", items[0][5].substr(6, 2)) << "subject of settlement: " << items[0][5];

    // The money: the whole sale charged once, the milk refunded once, nothing reversed.
    if (c.card) {
        EXPECT_EQ(1, BankRuns("1\t14000\t")) << BankLog();
        EXPECT_EQ(1, BankRuns("3\t9450\t")) << BankLog();
        EXPECT_EQ(0, BankRuns("8\t")) << BankLog();
    } else {
        EXPECT_EQ(0, BankRuns("1\t")) << BankLog();
        EXPECT_EQ(0, BankRuns("3\t")) << BankLog();
    }

    // The recovery files are gone.
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
    EXPECT_FALSE(Exists(flag));
    ExpectNoOrderCopies();

    // The paper from the refund on: the return whole (its QR with the
    // controller's numbers and the milk's sum) once before the kill at most and
    // once more at the restart exactly when the program had not seen its
    // printout finished; for a card the bank's slip of the refund and the header
    // after it once, before the kill or at the restart (it follows the receipt);
    // nothing else.
    auto pagesOf = [&](int fromPage, int toPage, int* whole, int* others, std::string* names) {
        for (int n = fromPage + 1; n <= toPage; n++) {
            const std::string qr = PageQr(n);
            if (QrOf(qr, ret)) {
                ++*whole;
                EXPECT_NE(std::string::npos, qr.find("&s=94.50&")) << qr;
            } else {
                ++*others;
                *names += " " + kit->PagePath(n, "png") + (qr.empty() ? "" : " (QR " + qr + ")");
            }
        }
    };
    int before = 0, after = 0, others = 0;
    std::string names;
    pagesOf(pagesBefore, pagesAtKill, &before, &others, &names);
    pagesOf(pagesAtKill, kit->Pages(), &after, &others, &names);
    EXPECT_GE(1, before) << "the return printed before the kill";
    EXPECT_EQ(c.card ? 2 : 0, others) << "pages without the return's QR:" << names;
    EXPECT_EQ(flagAtKill ? 1 : 0, after) << "the return printed at the restart (its printout "
                                         << (flagAtKill ? "not seen finished" : "seen finished") << ")";
    EXPECT_LE(1, before + after) << "no return on paper";
}

INSTANTIATE_TEST_SUITE_P(Table, PartReturnRecovery, ::testing::ValuesIn(kPartCases),
                         [](const ::testing::TestParamInfo<PartCase>& i) { return std::string(i.param.name); });

} // namespace
