// Online (QR) payments: the provider base class, the registry of the configured
// providers, the per-terminal settings merge, and what the providers share (QR
// dialog, pending-order files, request log, settings helpers).
#pragma once

#include <mxml.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>

#include "payments.h"

class ClientHttp;
class gxForm;
class gxUI;
struct gxEvent;

// Operations of OnlinePay::Pay.
enum { ONLINEPAY_OPER_PAY = 0, ONLINEPAY_OPER_RETURN = 2 };
// Poll and dialog results of the QR dialog.
enum {
    ONLINEPAY_QR_WAIT = 0,
    ONLINEPAY_QR_PAID = 1,
    ONLINEPAY_QR_ESCAPE = -1,
    ONLINEPAY_QR_LOST = 100,
    ONLINEPAY_QR_REFUSED = 101,
};
#define ONLINEPAY_REF_SIZE 72 // payment reference: up to 71 characters
#define ONLINEPAY_MAX_PROVIDERS 8
#define ONLINEPAY_QR_TEMPLATE "onlinepay_dlg_qr.xml"

// Pays through the provider of providerId (in and out, ONLINEPAY_ID_SIZE; empty:
// the first); 0 done, -1 no provider, else the provider's result.
int OnlinePay_Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, int operation,
                  int cancel, const char* sum, char* reference, char* authCode, char* rrn, char* providerId);

class OnlinePay {
public:
    OnlinePay() : enabled(0) {}
    virtual ~OnlinePay() {}
    virtual const char* GetId() = 0;
    virtual const char* GetTitle() = 0;
    // 0 paid or done, -1 otherwise. reference: in for a return or annulment, out
    // (ONLINEPAY_REF_SIZE) for a payment; amountOut, authCode and rrn may be null.
    virtual int Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, uint16_t operation,
                    uint16_t cancel, char* amountOut, char* reference, char* authCode, char* rrn) = 0;
    virtual void Service(gxUI* ui) = 0;
    virtual int IsEnabled() { return enabled; }

protected:
    int32_t enabled;
};

// The skeleton the QR providers share. At start-up a payment an earlier run left
// on file is settled inside a link (its file goes once it is); a payment or an
// annulment runs inside a link and a client of the service, behind the wait box.
// Each provider keeps its own protocol behind the hooks.
class OnlinePayQr : public OnlinePay {
public:
    // The operations of every QR service: a payment, and its annulment (a payment
    // with cancel, or a return); anything else is refused with a box. For a
    // return the order id is the refund's own id (the receipt keeps it with the
    // refund; empty for one kept before refunds had ids).
    int Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, uint16_t operation,
            uint16_t cancel, char* amountOut, char* reference, char* authCode, char* rrn) final;

protected:
    // The provider's constructor calls it once its section made it enabled.
    void SettleLeftBehind(gxUI* ui);
    // A payment still on record before a new one: settled (1), or 0 when it
    // could not be (the new payment does not start: its file would be lost).
    int SettleEarlier(gxUI* ui);

    // The settings in force read anew; 1 complete (with messages when ui is given).
    virtual int ReadSettings(gxUI* ui) = 0;
    // What the provider checks of the settings and the amount before a link is
    // brought up; 1 to go on (its own box shown otherwise).
    virtual int ReadyFor(gxUI* ui, const char* amount) {
        (void)ui;
        (void)amount;
        return 1;
    }
    // 1 when a payment of an earlier run is on file (taken in as the one under way).
    virtual int LoadPending() = 0;
    // Cancels or refunds the payment under way; 1 once it can take or hold no money.
    virtual int SettlePending(gxUI* ui) = 0;
    // The service's client: 1 made (the error shown otherwise); closing is safe twice.
    virtual int OpenClient(gxUI* ui) = 0;
    virtual void CloseClient() = 0;
    // Each 0 done, -1 otherwise; the out-buffers as OnlinePay::Pay has them.
    virtual int NewPayment(gxUI* ui, const char* orderId, const char* description, const char* amount,
                           char* reference, char* authCode, char* rrn) = 0;
    // A return (refundId: the refund's own id, "" when it has none) or the void
    // of a payment (refundId ""). The service is asked about a refund of that id
    // before one is sent: a refund repeated because its answer was lost is made once.
    virtual int Annul(gxUI* ui, const char* amount, const char* reference, const char* refundId, char* authCode,
                      char* rrn) = 0;
};

// A QR provider with its settings record: the one provider object in force
// holds the values read for its operation, which the provider's own functions
// reach through InForce(); while no provider object exists (a reading of the
// settings on its own) they share a spare record.
template <class Values> class OnlinePayQrOf : public OnlinePayQr {
public:
    ~OnlinePayQrOf() override {
        if (inForce_ == this) inForce_ = nullptr;
    }
    static Values& InForce() {
        static Values spare;
        return inForce_ ? inForce_->values_ : spare;
    }

protected:
    OnlinePayQrOf() { inForce_ = this; }

private:
    Values values_{};
    static inline OnlinePayQrOf* inForce_ = nullptr;
};

// The providers' factories, in the registry's creation order; each returns its
// provider (enabled or not), or null when the provider is not part of this build.
OnlinePay* OnlinePay_NewSberQR(gxUI* ui);
OnlinePay* OnlinePay_NewTinkoffQR(gxUI* ui);
OnlinePay* OnlinePay_NewRaiffeisenQR(gxUI* ui);
OnlinePay* OnlinePay_NewSendyQR(gxUI* ui);

// ---- registry
void OnlinePay_MergeSettings();
// The search record of the per-terminal file's walk.
struct OnlinePaySearch {
    const char* section;   // the section being merged
    const char* serial;    // the register's serial
    const char* posSerial; // the terminal's serial (ro.fac.sn)
    mxml_node_t* found;    // the matching element
};
// Called for every element of the per-terminal file in the order its elements
// close; 1 when the element matches (the walk stops), else 0.
int OnlinePay_SaxCallback(mxml_node_t* node, mxml_sax_event_t event, void* search);
OnlinePay* OnlinePay_Find(const char* id);
int OnlinePay_Count();

// ---- shared by the providers
// The section's attribute in CP1251 (empty when missing) into out.
void OnlinePay_GetAttr(mxml_node_t* section, const char* name, char* out, size_t size);
// Decimal, or hexadecimal after 'x'; def when the text is missing or outside lo..hi.
int OnlinePay_GetRanged(mxml_node_t* section, const char* name, int lo, int hi, int def);
// 1 when the URL may carry the service's secrets: https with a host.
int OnlinePay_IsSecureUrl(const char* url);
// The amount text ("150.00", "-1.5", "7") in hundredths; -1 when it is no amount.
long long OnlinePay_Hundredths(const char* amount);

// Pending-order files in the data directory: "<id>_order_id", size bytes holding
// the id as a zero-terminated, zero-padded text; owner-only, as it decides what is
// cancelled or refunded at the next start. 0 or -1.
int OnlinePay_SavePending(const char* providerId, const char* orderId, size_t size);
// 1 when a non-empty id was read into out (size bytes), else 0.
int OnlinePay_LoadPending(const char* providerId, char* out, size_t size);
void OnlinePay_DeletePending(const char* providerId);
// The pending file could not be written: the QR is not shown (nothing would
// settle a payment made on it after a power loss); the box says so.
void OnlinePay_NoPendingBox(gxUI* ui, const char* title);
// The receipt record now holds the provider's paid payment: its pending file,
// kept by the provider after the payment, goes (the record replaces it).
void OnlinePay_Recorded(const char* providerId);

// A stamped header line and then the body and a line end, through CardModule_Log.
void OnlinePay_LogEntry(const char* header, const char* body);
// The request log's entries: "REQ <target>", "RESP <path>" (an empty answer as
// NULL) and the stamped "ERROR <code> : <text>" line. The callers check their
// provider's log switch.
void OnlinePay_LogRequest(const char* target, const char* body);
void OnlinePay_LogResponse(const char* path, const char* answer);
void OnlinePay_LogError(int code, const char* text);

// The HTTP client for the provider's URL (login, pass and the client certificate
// may be null), or null after the error (kept in error) was shown with a UI.
ClientHttp* OnlinePay_OpenClient(gxUI* ui, const char* url, const char* pass, const char* clientCert, int timeout,
                                 char* error, size_t size);
// "Try again?" after the service could not be reached; 1 when the operator wants it.
int OnlinePay_AskRetry(gxUI* ui, const char* title);
// The abort semaphore the providers' clients watch: the QR dialog posts it when
// the operator's Cancel finds a state request in flight.
sem_t* OnlinePay_AbortSignal();

// The QR dialog of a payment: shown until paid, refused, cancelled by the operator
// (after confirmation) or no longer reachable. *tick is restarted before every
// showing (the poll's period counts from it); reconnect makes a new client after
// the poll lost the service (1 done), asked again while the operator wants.
struct OnlinePayQrDialog {
    const char* title;                  // the provider's title in the texts
    const char* qr;                     // the QR's text
    int (*poll)(gxEvent*, intptr_t);    // the dialog's poll
    uint32_t* tick;                     // the poll's period start
    int (*reconnect)(gxUI* ui);         // a new client after a loss
    unsigned short refusedFlags;        // the refusal box's flags
};
// ONLINEPAY_QR_PAID; ONLINEPAY_QR_ESCAPE when the operator cancelled;
// ONLINEPAY_QR_LOST when the service stayed unreachable; ONLINEPAY_QR_REFUSED
// after the refusal was shown; 0 when the dialog closed by itself.
int OnlinePay_QrDialog(gxUI* ui, const OnlinePayQrDialog* dialog);

// ---- settings dialogs of the providers
// Fills the inputs every provider's dialog has: url, id, timeout, period, log.
void OnlinePay_FillCommonInputs(gxForm* form, const char* url, const char* id, int timeout, int period, int log);
// Shows the settings dialog (already on the UI) until the operator leaves it or
// enters valid values, which are then stored in the section: url, id and the
// secret (a new one of at most secSize - 1 bytes, else storedSecret), the
// provider's own inputs (extras, may be null), log, timeout and period; and the
// settings are saved.
void OnlinePay_EditSettings(gxUI* ui, gxForm* form, const char* section, const char* storedSecret, size_t secSize,
                            void (*extras)(gxForm* form));
