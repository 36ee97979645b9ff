// The record of the fiscal document being made, its payment lines and the item
// line handed to the event log. ReceiptState's bytes are also the file tmp.cheque,
// so its layout is fixed to the byte (little-endian, CP1251 texts terminated
// inside their width, sums as decimal texts in 16-byte fields).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "order_views.h"

#define RECEIPT_PAYMENTS 16

struct ReceiptPayment {
    uint8_t fnIndex;    // payment index of the controller
    uint8_t kind;       // 1 cash, 2 card, 3 other, 5 online
    uint8_t round;      // the controller rounds this payment
    char topay[16];     // sum due when the payment began
    char amount[16];    // sum tendered
    char comment[255];  // comment; the provider id of an online payment
    char rrn[16];
    char trx[16];
    char cardauth[16];
    char carddata[72];
    char barcode[128];
};
static_assert(sizeof(ReceiptPayment) == 538, "payment line is 538 bytes");
static_assert(offsetof(ReceiptPayment, comment) == 35, "payment comment at 35");
static_assert(offsetof(ReceiptPayment, barcode) == 410, "payment barcode at 410");

struct ReceiptState {
    uint16_t payCount;      // payment lines in use
    uint16_t num;           // receipt number
    uint16_t doc;           // document number from the receipt-open command
    uint16_t shift;         // shift number
    // The order screens keep the order's flags themselves; these bytes carry the
    // event log's mark (EventLog_Mark) taken before the registered receipt's line
    // is written (0: not begun).
    uint32_t eventLogMark;
    uint8_t numcopy;        // copies to print after the receipt
    uint8_t printmode;      // 0/1 printed, 2 electronic, 3 ask
    char serial[12];        // register serial text
    char externalid[66];
    uint8_t kind;           // ReceiptKind (order_views.h); cash operations 0 in, 1 out
    uint8_t partial;        // partial return
    // A card payment or refund handed to the bank application and not yet among
    // the counted lines: 1 + its line index (0 none), what is known of it
    // (RECEIPT_BANK_SENT / _APPROVED) and the request id it carries (0 none).
    // Written before the bank runs, so that a start-up can always reverse it.
    uint8_t bankLine;
    uint8_t bankState;
    uint32_t bankRequest;
    uint8_t buyerInnFlag;
    char opername[57];
    char operInn[13];
    char tablenum[16];
    char placenum[16];
    char account[31];
    char orderFile[129];    // order file base name ("comment" in the event log)
    char phone[17];
    char email[65];
    char address[257];
    uint8_t ageMark;        // kept for the layout: 0 (the order screens keep the age)
    uint8_t reserved2;
    char totalgoods[16];
    char total[16];
    char topay[16];         // "totalsumma" in the event log
    char remainder[16];
    char change[16];        // "charge" in the event log
    ReceiptPayment payments[RECEIPT_PAYMENTS];
    uint32_t fd;
    uint32_t fp;
    char fdt[16];
};
// bankState: the bank's answer not read yet, or the operation approved (the
// line holds its references).
enum : uint8_t { RECEIPT_BANK_SENT = 1, RECEIPT_BANK_APPROVED = 2 };

static_assert(sizeof(ReceiptState) == 9416, "receipt record is 9416 bytes");
static_assert(offsetof(ReceiptState, serial) == 14, "serial at 14");
static_assert(offsetof(ReceiptState, kind) == 92, "kind at 92");
static_assert(offsetof(ReceiptState, bankRequest) == 96, "bank request id at 96");
static_assert(offsetof(ReceiptState, opername) == 101, "opername at 101");
static_assert(offsetof(ReceiptState, orderFile) == 234, "order file at 234");
static_assert(offsetof(ReceiptState, ageMark) == 702, "age mark at 702");
static_assert(offsetof(ReceiptState, totalgoods) == 704, "totalgoods at 704");
static_assert(offsetof(ReceiptState, payments) == 784, "payments at 784");
static_assert(offsetof(ReceiptState, fd) == 9392, "fd at 9392");
static_assert(offsetof(ReceiptState, fdt) == 9400, "fdt at 9400");

// One registered goods or service line, built on the stack for the event log.
struct ReceiptItemLine {
    uint8_t status;
    uint8_t depnum;
    char depname[21];
    char name[129];
    char code[21];
    char price[11];
    char bonus[11];
    char qty[8];
    char ed[4];
    char total[16];
    char desc[1025];
    char taxsum[16];
    uint8_t tax;
    uint8_t calcmethod;
    uint8_t calcobject;
    uint8_t agent;
};

class gxUI;
typedef struct _mxml_node_s mxml_node_t;

// The one record of the process (zero at start).
ReceiptState* Receipt_Current();
// Zeroes the record, then the shift number (last + 1), operator and serial.
void Receipt_Reset();
// The last shift number the shift operations keep; the next receipt's shift is
// this + 1.
void Receipt_SetLastShiftNumber(unsigned number);
unsigned Receipt_GetLastShiftNumber();

// Buyer phone, e-mail and address: -1 no template or cancelled, 0 no contacts
// (form result 20), 1 contacts taken.
int Receipt_BuyerContactDialog(gxUI* ui);
// Buyer name and INN into the order's attribute tag: -1 not confirmed, 0 nothing
// entered, 1 written.
int Receipt_BuyerInfoDialog(gxUI* ui, mxml_node_t* order);
// The tag text of a buyer name (CP1251) and INN: "<1227>name" (UTF-8), "|",
// "<1228>inn", at most size-1 characters; -1 an INN not of 0, 10 or 12
// characters, 0 both empty, 1 built.
int Receipt_BuyerTagText(const char* name, const char* inn, char* out, size_t size);
// Print mode chosen by the first non-empty contact (phone or e-mail, in the
// order firstmail1008 gives); the record's mode when no setting applies.
void Receipt_ChoosePrintModeByContact(ReceiptState* r);
// Appends tag 1008 (the first non-empty contact) to a tag list of `size` bytes.
char* Receipt_AddBuyerContactTag(char* tags, size_t size);
// Fills fd, fp and fdt from the fiscal storage; 0: the last document.
void Receipt_ReadFnDoc(unsigned number);

// tmp.cheque: the record's raw bytes, written whole or not at all (mode 0600).
// Save 0 / -1; Load 0, -1 (no file) or -2 (a file of another size: not a record).
int Receipt_SaveState(const char* path);
int Receipt_LoadState(const char* path);

// Path of tmp.cheque in the order work directory ("" when it has none).
const char* Receipt_StateFile();
// True when tmp.cheque holds the record of a receipt that was opened and is still
// unresolved (only the start-up recovery may deal with it).
bool Receipt_PendingRecord();
// True when tmp.cheque holds a receipt whose fate only Receipt_Recover may
// decide (it may be in the fiscal storage); sets the work directory up to look.
bool Receipt_RecoveryPending();
// True when tmp.cheque holds, among its counted lines, an online payment of
// that provider whose reference is the service's payment id (or begins with it
// and a '|'). The record in memory is not touched.
bool Receipt_RecordHoldsOnline(const char* provider, const char* paymentId);
// Writes the current receipt record to path whole (never a torn file): 0, or a
// negative value when it could not be written.
int Receipt_DumpState(const char* path);
