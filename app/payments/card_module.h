// The card-payment module: the one current module that drives the bank
// application installed on the terminal, the front ends around it and the
// card-operation log.
#pragma once

#include <mxml.h>
#include <stddef.h>

#include "card_log.h"
#include "payments.h"

class gxForm;
class gxUI;

// Capacities (with the terminator) of the card-operation record's text fields.
#define CARD_AMOUNT_SIZE 24
#define CARD_COMMENT_SIZE 32
#define CARD_DATA_SIZE 72
#define CARD_AUTH_SIZE 16
#define CARD_RRN_SIZE 16
#define CARD_TRX_SIZE 16

// A card module: one instance per process, never destroyed while in use. The slot
// order of the virtual operations is fixed.
class CardModule {
public:
    virtual ~CardModule() {}
    // Terminal (merchant) identifier, or null while none is known.
    virtual const char* GetTerminalId() = 0;
    virtual int Service(gxUI* ui) = 0;
    virtual int MakeBalance(gxUI* ui) = 0;
    // operation CARD_OPER_PAY or CARD_OPER_REFUND; cancel non-zero voids an earlier
    // operation. amountOut (CARD_AMOUNT_SIZE), comment (CARD_COMMENT_SIZE), cardData
    // (CARD_DATA_SIZE), authCode, rrn, trxId (16 each) are filled on approval; card
    // data, authorisation code, RRN and transaction id are also read for voids and
    // refunds. cardKind (CARD_KIND_SIZE) may be null. 0 approved.
    virtual int MakeCardOper(gxUI* ui, const char* amount, int operation, int cancel, char* amountOut, char* comment,
                             char* cardData, char* authCode, char* rrn, char* trxId, char* cardKind) = 0;
    virtual int CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char* authCode,
                               const char* rrn, const char* trxId) = 0;
    virtual int MakeTotal(gxUI* ui) = 0;
    // copies: -1 every document once, n >= 0 as the module describes; keep non-zero
    // keeps the document files; mode 0 ends with "take the document", 1 asks between
    // documents, 2 asks nothing.
    virtual int PrintSlip(gxUI* ui, int copies, int keep, int mode) = 0;
    virtual int MakeExtraOper(gxUI* ui) = 0;
    virtual int MakeReport(gxUI* ui, int full) = 0;
};

// One operation of the current module (the receipt road's goes through the tender,
// tender.h). Amounts are decimal texts; the reference fields (card data of 72,
// authorisation code, RRN and transaction id of 16, card kind of CARD_KIND_SIZE;
// any may be null) are read for voids and refunds and filled on success. The
// bank's short receipt text is not written into comment: CardModule_GetLastComment
// has it. 0 approved, -1 no module, else the module's result.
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

// Terminal identifier of the current card module; null when there is no module.
const char* CardModule_GetTerminalId();

// Searches the installed applications for a bank application: 0 none (or the
// search was cancelled), 1 "SBER", 2 "UNIPOS"; sets the link mode, the application
// id and the description.
int CardModule_Detect(gxUI* ui);
const char* CardModule_GetAppName();

// The log card.log: card_log.h (on the ground, written by marking too).

// Link handling around one module operation.
void CardModule_LinkBefore(gxUI* ui);
void CardModule_LinkAfter(gxUI* ui);

int CardModule_CancelCardOper(gxUI* ui, const char* amount, const char* cardData, const char* authCode,
                              const char* rrn, const char* trxId);
void CardModule_MakeExtraOper(gxUI* ui);

// The bank's short receipt text of the last approved CardModule_Pay ("" before one).
const char* CardModule_GetLastComment();

// Link modes.
enum { CARD_LINK_NONE = 0, CARD_LINK_PASSIVE = 1, CARD_LINK_ACTIVE = 2 };
int CardModule_GetLinkMode();

// The modules (created by CardModule_Init only).
CardModule* CardModule_CreateSber(gxUI* ui, mxml_node_t* section);
CardModule* CardModule_CreateUniPos(gxUI* ui, mxml_node_t* section);

// Helpers the modules share.
// Amount text rounded to two decimals in hundredths, digits only ("100" ->
// "10000"); -1 for a text that is no amount.
int Card_AmountToMinor(const char* amount, char* out, size_t size);
// Masks every run of 13 or more digits (a card number) in place, keeping its first
// six and last four digits: what card.log may hold of a card.
void Card_MaskNumbers(char* text);
// The amount dialog of a manual card operation ("common_dlg_card_oper.xml") with
// its operation and header texts, added to the UI; null when it cannot be loaded.
gxForm* Card_AmountForm(gxUI* ui, const char* operation, const char* header);
// Shows the amount dialog once: 0 with the digits typed (nothing else kept) in
// digits, -1 when the operator left it (the form stays on the UI).
int Card_AskAmount(gxUI* ui, gxForm* form, char* digits, size_t size);
// The service-engineer right: the mask of cardmodule/"rights" when set, else the
// administrator rule.
bool Card_HasServiceRight(unsigned short rights);

// The "SBER" module's run of the terminal-id request (tag: the EMV tag in
// decimal): 0 with the id in out, else the answer's code or -1.
int SberCard_ReadTerminalId(gxUI* ui, const char* tag, char* out, size_t size);
// Its request ids (setting use_request_id): the id of the next payment or refund
// fixed ahead (0 when it uses none); whether the start-up settled the interrupted
// operation of an id; and the settling of one: 1 settled at start-up already, 0
// settled now (voided, or it never went through), -1 not (no answer, void
// refused), -2 the module uses no request ids.
unsigned SberCard_ReserveRequestId(CardModule* module);
bool SberCard_SettledAtStart(CardModule* module, unsigned id);
int SberCard_SettleRequest(CardModule* module, gxUI* ui, unsigned id, const char* amount);
// Its two card.log entries of one run.
void SberCard_LogRequest(char** argv);
void SberCard_LogAnswer();
