// Partial returns of a sale paid by QR on the shipped program, against each QR
// service played on loopback by the REST peer with that service's rules (the
// customer pays at once; refunds give back the amount named and keep what is
// left). A free cheque of water (45.50) and marked milk (94.50) is paid by QR,
// then the milk alone is returned: the service gives back 94.50 and no more.
// The milk's refund is made at the service but its answer lost and the program
// killed: the start-up keeps it, and the return made again asks the service
// about that refund by its own id and makes it once.
#include "recovery_fixture.h"
#include "rest_peer.h"

#include <unistd.h>

namespace {

using namespace recovery;

enum class Provider { Tinkoff, Sber, Raiffeisen };
enum class Road {
    MilkReturned,     // the milk returned: its refund alone
    RefundAnswerLost, // its refund made, the answer dropped, killed; returned again
};

struct QrCase {
    const char* name;
    Provider provider;
    Road road;
};

std::ostream& operator<<(std::ostream& o, const QrCase& c) { return o << c.name; }

const QrCase kQrCases[] = {
    {"TinkoffPartialReturnRefundsTheMilkOnly", Provider::Tinkoff, Road::MilkReturned},
    {"TinkoffRefundWhoseAnswerWasLostIsMadeOnce", Provider::Tinkoff, Road::RefundAnswerLost},
    {"SberRefundWhoseAnswerWasLostIsMadeOnce", Provider::Sber, Road::RefundAnswerLost},
    {"RaiffeisenRefundWhoseAnswerWasLostIsMadeOnce", Provider::Raiffeisen, Road::RefundAnswerLost},
};

// The milk's marking code, the README's sample.

// One peer per program, started for each case with the case's service.
tsupport::RestPeer& Service() {
    static tsupport::RestPeer peer;
    return peer;
}

class QrRefund : public ::testing::TestWithParam<QrCase>, protected Terminal {
protected:
    void SetUp() override {
        const QrCase& c = GetParam();
        tsupport::RestPeer::Options o;
        const char* plugin = c.provider == Provider::Tinkoff ? "tinkoff_service.py"
                             : c.provider == Provider::Sber  ? "sber_qr_service.py"
                                                             : "raiffeisen_qr_service.py";
        o.plugin = AppKit::SourcePath(std::string("tests/app_payments/") + plugin);
        o.requireClientCert = c.provider == Provider::Sber;
        ASSERT_TRUE(Service().Start(o));
        std::string url = Service().Url("");
        const std::string port = url.substr(url.rfind(':') + 1);
        const std::string base = "https://127.0.0.1:" + port;
        // The marks are checked by the controller alone: no marking system here.
        StartTerminal(c.name, [&](std::string& settings) {
            const std::string from = " usepartreverse=\"1\"";
            size_t at = settings.find(from);
            ASSERT_NE(std::string::npos, at);
            settings.replace(at, from.size(), from + " nocheckoism=\"1\"");
            // The case's service in place of the sample's own.
            const std::string sample = "<tinkoffqr url=\"https://127.0.0.1:18443/v2\"";
            at = settings.find(sample);
            ASSERT_NE(std::string::npos, at);
            const size_t end = settings.find("/>", at);
            std::string section;
            switch (c.provider) {
            case Provider::Tinkoff:
                section = "<tinkoffqr url=\"" + base + "/v2\" id=\"SampleTerminal\" sec=\"sample-password\"/>";
                break;
            case Provider::Sber:
                section = "<sberqr url=\"" + base + "/api\" id=\"SampleClient\" sec=\"sample-secret\" "
                          "cc=\"sber_client.p12\" pass=\"p12pass\"/>";
                break;
            case Provider::Raiffeisen:
                section = "<raiffeisenqr url=\"" + base + "/api\" id=\"MA0000000001\" sec=\"sample-secret\"/>";
                break;
            }
            settings.replace(at, end + 2 - at, section);
            ASSERT_TRUE(Service().TrustIn(kit->Root()));
            if (c.provider == Provider::Sber) {
                ASSERT_TRUE(Service().CopyCert("client.p12", kit->DataDir() + "/sber_client.p12"));
            }
        });
    }
    void TearDown() override {
        StopTerminal();
        Service().Stop();
    }

    // The refunds the service made, in kopecks, in order.
    std::vector<long> Refunds() {
        std::vector<long> out;
        std::istringstream in(Slurp(Service().Dir() + "/refunds"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string id;
            long kopecks = 0;
            if (words >> id >> kopecks) out.push_back(kopecks);
        }
        return out;
    }

    // From the cheque list: the paid cheque's ЧАСТИЧНЫЙ ВОЗВРАТ, the milk returned
    // whole, confirmed, up to the return's dialog confirmed: the refund, its
    // tender and the close follow.
    void MilkReturned() {
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));        // ПРОСМОТР ЧЕКА ... ЧАСТИЧНЫЙ ВОЗВРАТ
        ASSERT_NO_FATAL_FAILURE(Press(DigitKey('4'), 800)); // the lines of the sale
        ASSERT_NO_FATAL_FAILURE(Press(kDown));              // the milk, below the water
        ASSERT_NO_FATAL_FAILURE(Press(kHome, 800));         // its dialog
        ASSERT_NO_FATAL_FAILURE(Press(kDown));              // ВЕРНУТЬ ПОЛНОСТЬЮ
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));        // the lines again
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));        // "БУДЕТ ПРОВЕДЕН ВОЗВРАТ 1 ПОЗИЦИЙ ..."
        ASSERT_NO_FATAL_FAILURE(Press(kEnter, 800));        // confirmed: the buyer's contacts
        ASSERT_NO_FATAL_FAILURE(ContactsToPaymentDialog()); // the return opened, its dialog up
        ASSERT_NO_FATAL_FAILURE(Press(kEnter));             // the refund, its tender and close
    }
    void Registered() {
        ASSERT_TRUE(AnswerUntil([&] { return Receipts() == 2 && !Exists(kit->Host("/data/tmp/flag_fiscal")); },
                                150000))
            << "the return registered";
        ASSERT_TRUE(Idle()) << kit->LastError();
    }
};

TEST_P(QrRefund, EachReturnRefundsItsOwnAmountOnce) {
    const QrCase& c = GetParam();
    // The sale: water 45.50 and milk 94.50, paid by QR.
    ASSERT_NO_FATAL_FAILURE(WaterAndMarkedMilk());
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('1'), 800)); // ОПЛАТА (the line chosen last was ДОБАВИТЬ ПОЗИЦИЮ)
    ASSERT_NO_FATAL_FAILURE(ContactsToPaymentDialog());
    ASSERT_NO_FATAL_FAILURE(PayWith('3'));
    ASSERT_TRUE(AnswerUntil(
        [&] { return Attr(OrderFile(), "order", "state") == "paid" && !Exists(kit->Host("/data/tmp/flag_fiscal")); },
        150000))
        << "the sale paid";
    ASSERT_TRUE(Idle()) << kit->LastError();
    ASSERT_EQ(1, Receipts());
    ASSERT_TRUE(Refunds().empty());

    switch (c.road) {
    case Road::MilkReturned:
        ASSERT_NO_FATAL_FAILURE(MilkReturned());
        ASSERT_NO_FATAL_FAILURE(Registered());
        EXPECT_EQ(std::vector<long>{9450}, Refunds()) << "the milk's 94.50 given back, and no more";
        break;
    case Road::RefundAnswerLost: {
        // The service makes the milk's refund and its answers are lost (a repeat
        // of the same request too); the program is killed while it asks
        // whether to try again.
        std::ofstream(Service().Dir() + "/drop_refund") << "1\n";
        ASSERT_NO_FATAL_FAILURE(MilkReturned());
        ASSERT_TRUE(kit->WaitFor([&] { return !Refunds().empty(); }, 120000, "the refund made")) << kit->LastError();
        ASSERT_TRUE(Idle()) << kit->LastError();
        kit->KillApp();
        unlink((Service().Dir() + "/drop_refund").c_str());
        ASSERT_NO_FATAL_FAILURE(Restart());
        ASSERT_EQ(1, Receipts()) << "the return never registered";
        ASSERT_EQ(1u, OrderFiles(".refund").size()) << "the refund kept for the return's document";
        EXPECT_EQ("paid", Attr(OrderFile(), "order", "state"));
        // The return made again: the service is asked about that refund first,
        // finds it made and the return registers it.
        ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
        ASSERT_NO_FATAL_FAILURE(MilkReturned());
        ASSERT_NO_FATAL_FAILURE(Registered());
        EXPECT_TRUE(OrderFiles(".refund").empty()) << "the kept refund registered";
        EXPECT_EQ(std::vector<long>{9450}, Refunds()) << "the milk refunded once";
        break;
    }
    }
    EXPECT_EQ("partrev", Attr(OrderFile(), "order", "state")) << OrderFile();
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
    ExpectNoOrderCopies();
}

INSTANTIATE_TEST_SUITE_P(Table, QrRefund, ::testing::ValuesIn(kQrCases),
                         [](const ::testing::TestParamInfo<QrCase>& i) { return std::string(i.param.name); });

} // namespace
