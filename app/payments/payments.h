// What the start-up, the menu, the payment loops and the shift open and close call
// of the card-payment module and the QR-payment providers.
#pragma once

#include "fiscal_hooks.h" // the card operations, the id sizes

class gxUI;

// CardModule_GetState values.
enum { CARD_STATE_NONE = 0, CARD_STATE_SBER = 1, CARD_STATE_UNIPOS = 2, CARD_STATE_DISABLED = 254 };

#define CARD_LOG_FILE "/data/app/MAINAPP/data/card.log"

// Reads "cardmodule", detects the bank application and creates the current card
// module; its state.
int CardModule_Init(gxUI* ui);
void CardModule_Settings(gxUI* ui);
int CardModule_GetState();
const char* CardModule_GetDescription();
// Amounts are decimal texts; the reference fields (card data of 72, authorisation
// code, RRN and transaction id of 16, card kind of CARD_KIND_SIZE; any may be null)
// are read for voids and refunds and filled on success. The bank's short receipt
// text is not written into comment: CardModule_GetLastComment (card_module.h) has
// it. 0 approved, -1 no module, else the module's result.
int CardModule_Pay(gxUI* ui, const char* amount, int operation, int cancel, const char* sum, const char* comment,
                   char* cardData, char* authCode, char* rrn, char* trxId, char* cardKind);
void CardModule_PrintSlip(gxUI* ui, int copies, int keep, int mode);
// The request id the next card payment or refund will carry, fixed now so that its
// caller can record it before the bank application runs: 0 when the module
// carries none.
unsigned CardModule_ReserveRequestId();
// A payment or refund of that request id whose answer was never read, settled: 1
// the module's own start-up settled it, 0 voided now or it never went through,
// -1 not settled (no answer, the void refused), -2 the module cannot look
// operations up (no module, or no request ids).
int CardModule_SettleRequest(gxUI* ui, unsigned id, const char* amount);
int CardModule_MakeTotal(gxUI* ui);
void CardModule_Service(gxUI* ui);
void CardModule_MakeBalance(gxUI* ui);
void CardModule_MakeReport(gxUI* ui, int full);
int CardModule_MakeCardOper(gxUI* ui, int reverse);

// Creates the QR-payment providers from the settings; their count.
int OnlinePay_Init(gxUI* ui);
// Pays through the provider of providerId (in and out, ONLINEPAY_ID_SIZE; empty:
// the first); 0 done, -1 no provider, else the provider's result.
int OnlinePay_Pay(gxUI* ui, const char* orderId, const char* description, const char* amount, int operation,
                  int cancel, const char* sum, char* reference, char* authCode, char* rrn, char* providerId);
void OnlinePay_Service(gxUI* ui);
