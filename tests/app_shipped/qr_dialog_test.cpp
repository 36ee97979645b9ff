// The payment QR dialog of the shipped program against a QR service whose
// payment-state answers trickle (a byte a second, far past the request's time-out
// of 60 s): the dialog keeps taking keys while a state request hangs, the
// agent's Cancel ends it at once (the question that confirms it comes well
// before the hung request could end by itself), and the payment is settled as
// the service expects: annulled, the pending file gone, no receipt.
#include "recovery_fixture.h"
#include "rest_peer.h"

namespace {

using namespace recovery;

tsupport::RestPeer& QrService() {
    static tsupport::RestPeer peer;
    return peer;
}

class QrDialog : public ::testing::Test, protected Terminal {
protected:
    void SetUp() override {
        tsupport::RestPeer::Options o;
        o.plugin = AppKit::SourcePath("tests/app_payments/tinkoff_service.py");
        ASSERT_TRUE(QrService().Start(o));
        StartTerminal("QrDialogCancel", [&](std::string& settings) {
            std::string url = QrService().Url("");
            std::string port = url.substr(url.rfind(':') + 1);
            port = port.substr(0, port.find('/'));
            size_t at = settings.find("127.0.0.1:18443");
            ASSERT_NE(std::string::npos, at);
            settings.replace(at, 15, "127.0.0.1:" + port);
            at = settings.find("sec=\"sample-password\"");
            ASSERT_NE(std::string::npos, at);
            settings.insert(at, "timeout=\"60\" ");
            ASSERT_TRUE(QrService().TrustIn(kit->Root()));
            // The terminal's clock at its own pace: the request's deadline is a
            // real minute.
            unlink(kit->Host("/.host/clock_speed").c_str());
        });
    }
    void TearDown() override {
        StopTerminal();
        QrService().Stop();
    }

    int QrRequests(const char* op) {
        int n = 0;
        for (const tsupport::RestRequest& r : QrService().Requests()) n += r.path.find(op) != std::string::npos;
        return n;
    }
    std::string PaymentStatus() {
        std::istringstream in(Slurp(QrService().Dir() + "/payments"));
        std::string last;
        for (std::string id, amount, status; in >> id >> amount >> status;) last = status;
        return last;
    }
};

TEST_F(QrDialog, CancelEndsItWhileAStateRequestTrickles) {
    // Every state request hangs: the answer's head at once, its body a byte a second.
    tsupport::RestAnswer slow;
    slow.method = "POST";
    slow.path = "/v2/GetState";
    slow.body = "{\"Success\":true,\"ErrorCode\":\"0\",\"Status\":\"FORM_SHOWED\",\"PaymentId\":\"700001\"" +
                std::string(200, ' ') + "}";
    slow.trickle = tsupport::RestTrickle::Body;
    slow.trickleSeconds = 1;
    slow.keep = true;
    QrService().Script(slow);

    ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
    ASSERT_NO_FATAL_FAILURE(PayWith('3')); // QR-КОД, its sum: the QR dialog
    ASSERT_TRUE(kit->WaitFor([&] { return QrRequests("/GetState") >= 1; }, 60000, "a state request"))
        << kit->LastError();
    ASSERT_TRUE(Exists(kit->DataDir() + "/tinkoffqr_order_id")) << "the payment on record while it is shown";
    // The screen still takes keys: the agent's Cancel ends the dialog at once.
    const std::string qrScreen = kit->Body();
    tsupport::KeyCheck cancel;
    cancel.taken = [&] { return kit->Body() != qrScreen; };
    cancel.boundMs = 20000; // the hung request alone would hold a frozen screen 60 s
    ASSERT_TRUE(kit->PressTaken(kCancel, cancel)) << "Cancel not taken while the state request hangs: "
                                                  << kit->LastError();
    EXPECT_EQ(1, QrRequests("/GetState")) << "the dialog ended only after the hung request";
    ASSERT_TRUE(kit->Settle("", 600, 20000)) << kit->LastError();
    // "ПОДТВЕРДИТЕ ОТМЕНУ ОПЛАТЫ?": yes. The payment is annulled at the service.
    ASSERT_NO_FATAL_FAILURE(Press(kEnter, 400));
    ASSERT_TRUE(kit->WaitFor([&] { return QrRequests("/Cancel") == 1; }, 60000, "the annulment")) << kit->LastError();
    ASSERT_TRUE(kit->WaitFor([&] { return !Exists(kit->DataDir() + "/tinkoffqr_order_id"); }, 30000,
                             "the pending file settled"))
        << kit->LastError();
    ASSERT_TRUE(Idle()) << kit->LastError();
    EXPECT_EQ("CANCELED", PaymentStatus());
    EXPECT_EQ(0, Receipts());
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
}

} // namespace
