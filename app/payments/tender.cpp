// The program's own tender: the receipt road's payments through the current card
// module and the configured QR providers, their fixed-width fields kept here.
#include "tender.h"

#include "card_module.h"
#include "online_pay.h"
#include "text_helpers.h"

namespace {

// The providers write at most a reference of ONLINEPAY_REF_SIZE and shorter
// codes; each field gets room well beyond that.
const size_t kQrField = 256;

// Holds no data of its own: each call turns strings into C buffers or pointers and passes them on,
// so state between calls lives in the card module and the providers.
class ProgramTender final : public Tender {
public:
    int CardState() override { return CardModule_GetState(); }

    unsigned ReserveRequestId() override { return CardModule_ReserveRequestId(); }

    // The four arrays serve both ways: they go in with the request's references, which a void
    // needs to find its operation, and are read back as the new ones.
    TenderResult PayCard(gxUI* ui, const TenderRequest& q) override {
        char data[CARD_DATA_SIZE], auth[CARD_AUTH_SIZE], rrn[CARD_RRN_SIZE], trx[CARD_TRX_SIZE];
        char kind[CARD_KIND_SIZE] = "";
        Str_Copy(data, q.refs.cardData.c_str(), sizeof data);
        Str_Copy(auth, q.refs.authCode.c_str(), sizeof auth);
        Str_Copy(rrn, q.refs.rrn.c_str(), sizeof rrn);
        Str_Copy(trx, q.refs.trxId.c_str(), sizeof trx);
        TenderResult out;
        out.code = CardModule_Pay(ui, q.amount.c_str(), q.operation, q.cancel ? 1 : 0, q.sum.c_str(), "", data, auth,
                                  rrn, trx, kind);
        // On a refusal the references stay empty, since the arrays may still hold the ones passed
        // in.
        if (out.code == 0) {
            out.refs = {data, auth, rrn, trx};
            out.cardKind = kind;
        }
        return out;
    }

    TenderResult PayOnline(gxUI* ui, const TenderRequest& q) override {
        char reference[kQrField], auth[kQrField], rrn[kQrField], provider[ONLINEPAY_ID_SIZE];
        Str_Copy(reference, q.refs.cardData.c_str(), sizeof reference);
        Str_Copy(auth, q.refs.authCode.c_str(), sizeof auth);
        Str_Copy(rrn, q.refs.rrn.c_str(), sizeof rrn);
        Str_Copy(provider, q.provider.c_str(), sizeof provider);
        TenderResult out;
        out.code = OnlinePay_Pay(ui, q.orderId.c_str(), q.description.c_str(), q.amount.c_str(), q.operation,
                                 q.cancel ? 1 : 0, q.sum.c_str(), reference, auth, rrn, provider);
        // Terminated before the code is checked, because the provider's id is reported for
        // refusals too.
        provider[sizeof provider - 1] = 0;
        out.provider = provider;
        if (out.code == 0) {
            // A std::string built from an array reads up to the first zero, so the last byte is
            // forced to zero: at most 255 characters are taken.
            reference[sizeof reference - 1] = auth[sizeof auth - 1] = rrn[sizeof rrn - 1] = 0;
            out.refs = {reference, auth, rrn, ""};
        }
        return out;
    }

    // The base version does nothing; without this override the pending file would stay and a
    // restart would annul a recorded payment.
    void OnlineRecorded(const std::string& provider) override { OnlinePay_Recorded(provider.c_str()); }

    void PrintSlip(gxUI* ui, int copies, int keep, int mode) override { CardModule_PrintSlip(ui, copies, keep, mode); }

    int SettleRequest(gxUI* ui, unsigned id, const std::string& amount) override {
        return CardModule_SettleRequest(ui, id, amount.c_str());
    }
};

} // namespace

Tender& Payments_Tender() {
    // Built on the first call and shared by all callers, who cannot delete it through Tender,
    // whose destructor is protected.
    static ProgramTender tender;
    return tender;
}
