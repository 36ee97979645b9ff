// What the receipt road asks of the card module and the QR-payment providers: a
// payment or refund and its void, the bank's slip, the request id a card
// operation will carry and the settling of one whose answer was never read, and
// the card module's state. The road holds one (sale/receipt_tender.h): the
// program's own drives the current card module and the configured providers, a
// test puts its own in place.
#pragma once

#include <string>

class gxUI;

// Card operations.
enum { CARD_OPER_PAY = 0, CARD_OPER_REFUND = 2 };
// States of the card module.
enum { CARD_STATE_NONE = 0, CARD_STATE_SBER = 1, CARD_STATE_UNIPOS = 2, CARD_STATE_DISABLED = 254 };
// What the payment record keeps of a card's kind and of a QR payment's id.
#define CARD_KIND_SIZE 32
#define ONLINEPAY_ID_SIZE 256

// The references of a card operation or a QR payment: read for a void or a
// refund, filled anew on approval. The payment record keeps what fits of them
// (card data 72, the others 16 with the terminator).
struct TenderRefs {
    std::string cardData; // card: the masked card data; QR: the payment's reference
    std::string authCode;
    std::string rrn;
    std::string trxId;    // card only
};

struct TenderRequest {
    int operation = CARD_OPER_PAY; // or CARD_OPER_REFUND
    bool cancel = false;           // voids the operation the references name
    std::string amount;            // decimal text, "150.00"
    std::string sum;               // the sum due the card module starts its amount from
    TenderRefs refs;
    // QR only: the provider's id (empty: the first provider), the payment's id
    // with the service and its description.
    std::string provider;
    std::string orderId;
    std::string description;
};

struct TenderResult {
    // 0 approved (done); -1 no card module or no such provider (its box shown);
    // else the module's or the provider's own refusal.
    int code = -1;
    TenderRefs refs;      // on approval
    std::string cardKind; // card, on approval: the card's kind ("" when the module names none)
    std::string provider; // QR: the id of the provider that was asked, whatever the outcome
};

class Tender {
public:
    // CARD_STATE_* of the card module.
    virtual int CardState() = 0;
    // The request id the next card payment or refund will carry, fixed now so
    // that it can be recorded before the bank application runs: 0 when the
    // module carries none.
    virtual unsigned ReserveRequestId() = 0;
    virtual TenderResult PayCard(gxUI* ui, const TenderRequest& request) = 0;
    virtual TenderResult PayOnline(gxUI* ui, const TenderRequest& request) = 0;
    // The receipt record on disk now holds the provider's paid QR payment: the
    // provider's own evidence of it (its pending file, kept after the payment)
    // may go. Until this is called a restart annuls the payment by that evidence.
    virtual void OnlineRecorded(const std::string& provider) { (void)provider; }
    // The bank's documents of the last card operation: copies -1 every document
    // once, n >= 0 as the module describes; keep non-zero keeps the files; mode 0
    // ends with "take the document", 1 asks between documents, 2 asks nothing.
    virtual void PrintSlip(gxUI* ui, int copies, int keep, int mode) = 0;
    // A card payment or refund of that request id whose answer was never read,
    // settled: 1 the module's own start-up settled it, 0 voided now or it never
    // went through, -1 not settled (no answer, the void refused), -2 the module
    // cannot look operations up (no module, or no request ids).
    virtual int SettleRequest(gxUI* ui, unsigned id, const std::string& amount) = 0;

protected:
    ~Tender() = default;
};

// The program's own: the current card module and the configured QR providers.
Tender& Payments_Tender();
