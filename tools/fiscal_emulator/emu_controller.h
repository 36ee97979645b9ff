// The emulated fiscal controller: its state (saved to the state file) and the
// execution of every command it knows. Texts in the state are CP866, as on the wire.
#pragma once

#include "emu_wire.h"

#include <stdint.h>
#include <time.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace emu {

constexpr int kPayments = 16;
// The controller's tax indexes: 0 no VAT, 1 VAT 0%, then each rate twice, as a
// rate and as the part of a price that holds it: 2 and 4 10%, 3 and 5 20%, 6 and 8
// 5%, 7 and 9 7%, 10 and 11 22%. The terminal's own tax sums use the same table.
constexpr int kTaxes = 12;
constexpr int kDepartments = 20;
constexpr int kHeaderLines = 6;
constexpr int kTailLines = 4;
constexpr size_t kDocHistory = 64;
constexpr unsigned kNotifLen = 64; // bytes of one marking notification

// Operation kinds (receipt types): 1 sale, 2 sale return, 3 expense, 4 expense return.
enum { OpSale = 1, OpSaleReturn = 2, OpExpense = 3, OpExpenseReturn = 4 };

// Document kinds kept in the journal, as the FN reports them.
enum { DocRegistration = 1, DocShiftOpen = 2, DocReceipt = 3, DocShiftClose = 5, DocFnClose = 6 };

struct Payment {
    std::string name;
    unsigned secondLine = 0, change = 0, currency = 0, opMask = 0xFF;
    std::string rate = "1.00";
};

struct Tax {
    std::string name;
    std::string v1, v2; // as set (decimal texts)
    unsigned b = 0, w = 0;
    int rateBp = 0;     // rate in hundredths of a percent
    bool included = true; // "20/120" style: the tax sits inside the price
};

struct Item {
    std::string name;
    int64_t price = 0, qty = 0, sum = 0; // kopecks, millionths, kopecks
    unsigned dept = 0, tax = 0, method = 0, object = 0;
};

struct DocRecord {
    uint32_t number = 0;
    unsigned type = 0;    // DocRegistration ...
    unsigned op = 0;      // receipts: OpSale ...
    std::string when;     // YYMMDDHHMM
    int64_t sum = 0;
    uint32_t fp = 0;      // fiscal sign
    unsigned shift = 0;
};

struct OfdParams {
    unsigned port = 0, period = 0, rx = 0, tx = 0;
    std::string host;
};

struct State {
    // Identity.
    std::string type, model, serial, regNumber, inn, firmware, fnNumber, fnValidity, fnVersion;
    unsigned fnKind = 0x09; // production FN, FFD code 4
    unsigned fnPhase = 3;   // 1 not registered, 3 fiscal mode, 7 closed (docs unsent), 15 closed
    unsigned hardFaults = 0; // hard status bits other than 0x08 (0x01 .. 0x40)
    unsigned dynExtra = 0;   // dynamic bits set by hand (0x0010, 0x2000, 0x8000 ...)
    unsigned fnWarnings = 0;
    unsigned reregistrations = 0;
    // Registration parameters by tag.
    unsigned ffd = 4;        // 1209: 2 FFD 1.05, 3 FFD 1.1, 4 FFD 1.2
    unsigned taxSystems = 1; // 1062
    unsigned agentFlags = 0; // 1057
    unsigned p1126 = 0, p1193 = 0, p1207 = 0, p1221 = 0;
    uint32_t flags1290 = 0x0100; // bit 8: marked goods
    std::string certification;

    // Shift and counters.
    bool shiftOpen = false;
    unsigned shiftNumber = 0;
    int64_t shiftOpenedAt = 0; // controller clock, seconds
    uint32_t docNumber = 0;    // last fiscal document
    unsigned receiptCounter = 0; // receipts of the shift
    unsigned nonFiscalCounter = 0;
    int64_t cash = 0;
    int64_t payTotals[kPayments][4] = {}; // per payment type: sale, sale return, expense, expense return
    int64_t depTotals[kDepartments + 1] = {};
    int64_t cashInTotal = 0, cashOutTotal = 0;
    int64_t grandTotal = 0; // sales minus returns since registration

    // Settings tables.
    std::vector<std::string> header, tail;
    Payment payments[kPayments];
    Tax taxes[kTaxes];
    std::string departments[kDepartments + 1]; // 1..20
    unsigned params[8] = {};
    OfdParams ofd[3];
    std::vector<std::string> tcpip;
    unsigned upd = 0;
    std::string receiptTotalMax;
    unsigned sleepMode = 0;
    unsigned connStatus = 0;

    // Clock: the controller's own, as an offset from the host clock or fixed.
    bool clockFixed = false;
    int64_t clockFixedAt = 0;
    int64_t clockOffset = 0;

    // OFD and marking.
    unsigned waitDocs = 0;
    unsigned notifCount = 0;
    // The OFD queue: every waiting document gives one message of ofdMsgLen bytes
    // (bytes from its number; tag 1209 = ofdMsgFfd in its TLV part when not 0).
    // 0x5E takes an answer only when it equals ofdExpect (hex) when that is set,
    // answers ofdResult as the OFD's result code (a document stays queued unless
    // it is 0) and ofdServerText as the OFD's text; the last answer taken is kept.
    unsigned ofdMsgLen = 200;
    unsigned ofdMsgFfd = 0;
    unsigned ofdResult = 0;
    unsigned ofdAnswers = 0;
    std::string ofdExpect, ofdLastAnswer, ofdServerText = "ПРИНЯТО";
    uint32_t notifFirst = 1;  // number of the oldest notification not yet confirmed
    unsigned fnMode = 0;      // FN mode byte: bit 1 autonomous mode
    unsigned keysStatus = 0;
    unsigned keysDate = 0x1C0B; // a date the key service gave (opaque word)
    unsigned marksInReceipt = 0;
    // Notifications about sold marked goods (see Controller::Notification): each is
    // notifLen bytes; notifSent once the oldest was read out (0x2E) and waits for
    // the OISM receipt (0x2F), which takes it off the queue and counts oismReceipts.
    unsigned notifLen = kNotifLen;
    bool notifSent = false;
    unsigned oismReceipts = 0;
    bool notifConfirmFail = false; // every autonomous confirmation is refused (0x79)
    // Marking-code checks: the result byte of 0x26, the result after the OISM
    // answer (0x25), the last keep/reject flag of 0x22 (0xFF none) and the
    // requests made by 0x24 without exchange by the FN.
    unsigned kmCheckResult = 0x0F;
    unsigned kmOismResult = 0x0F;
    unsigned kmKeep = 0xFF;
    unsigned kmLast = 0; // the result byte of the check under way
    Bytes kmCode;            // the code of the check under way (0x26)
    bool kmCodeValid = true; // whether it has the form of a marking code
    unsigned kmRequests = 0;
    // The planned status of each marked unit the controller was told about since
    // the marking buffer was last cleared (0x23), in order, comma-separated: "n"
    // and the byte for a check request (0x24), "t" and the byte for a code
    // transferred into the receipt (0x21), e.g. "n03,t03".
    std::string kmPlanned;
    // Key update (0x9E): mode 0 fails with keysMode0Error when set; mode 1 gives
    // keysAddr ("tcp://host:port", empty: no address); mode 4 answers 0xA0 while
    // keysMore is above 0 (counting it down), then takes the keys; keysPasses counts
    // the replies taken.
    unsigned keysMode0Error = 0;
    std::string keysAddr;
    unsigned keysMore = 0;
    unsigned keysPasses = 0;
    unsigned keysReplyError = 0; // mode 4 refuses the reply with this main error

    // Modes.
    std::string mode = "normal"; // normal, service, update
    unsigned serviceSteps = 0x03; // sub error of 0x44: steps still pending in service mode
    bool requireSession = false;  // when set, commands before 0x01 get 0x07
    unsigned fwUpdates = 0;       // firmware images received in update mode
    unsigned fwLastSize = 0;

    std::deque<DocRecord> docs;

    // Document in progress.
    unsigned docOpen = 0; // 0 none, 1 receipt, 2 non-fiscal
    unsigned receiptType = 0;
    std::string cashier;
    std::vector<Item> items;
    int64_t paid[kPayments] = {};
    int64_t commission = 0;
    bool totalDone = false;
    std::string qrData;
    std::vector<std::pair<unsigned, std::string>> tlvs;

    // Not saved: they do not survive a power cycle.
    bool session = false;
    bool asleep = false;
    bool monitor = false;
    unsigned readLeft = 0; // FN read session: bytes of the outgoing message
    bool readOpen = false;
    bool notifReadOpen = false;
    unsigned notifCursor = 0; // autonomous export: the notification being read
};

// Fills a fresh, registered controller with plausible tables.
void DefaultState(State* s);
// key=value text; texts in UTF-8 with \xNN escapes. Load keeps defaults for absent keys.
bool LoadState(State* s, const std::string& path);
bool SaveState(const State& s, const std::string& path);
// One key of the state file, set from a control command; false for an unknown key or bad value.
bool SetStateKey(State* s, const std::string& key, const std::string& value);
std::string DumpState(const State& s);

// What one command produces.
struct Outcome {
    unsigned mainErr = 0, subErr = 0;
    std::vector<std::string> data; // reply fields from 5 on
    std::string stream;            // print stream sent before the reply (empty: none)
    // A long printout: head, then lines made one by one (paced, abortable), then tail.
    long pacedLines = 0;
    std::function<std::string(long)> pacedLine;
    std::string streamTail;
    bool sleepAfter = false;
    bool monitorAfter = false;
    bool changed = false; // state to be saved
};

class Controller {
public:
    Controller();
    State& st() { return st_; }

    time_t Now() const;
    // Field 4 of every reply: the controller clock, DDMMYYHHMM.
    std::string ClockField() const;
    unsigned HardStatus() const;
    unsigned DynStatus() const;

    Outcome Execute(const Request& r);

    // Config of the long printouts.
    long ejLines = 400;

private:
    State st_;
    std::string clockRefused_; // the clock request refused last for a change over 24 hours

    // Grouped handlers; each returns true when it knew the code.
    bool Session(const Request& r, Outcome* o);
    bool Shift(const Request& r, Outcome* o);
    bool Receipt(const Request& r, Outcome* o);
    bool NonFiscal(const Request& r, Outcome* o);
    bool Reports(const Request& r, Outcome* o);
    bool Journal(const Request& r, Outcome* o);
    bool Settings(const Request& r, Outcome* o);
    bool Fn(const Request& r, Outcome* o);
    bool Marking(const Request& r, Outcome* o);
    bool Service(const Request& r, Outcome* o);

    // Documents and their print streams.
    uint32_t NewDocument(unsigned type, unsigned op, int64_t sum);
    std::string StreamHeader(bool withImage) const;
    std::string FiscalLines(const DocRecord& d) const;
    std::string FiscalDocumentStream(const char* titleUtf8, const std::string& body) const;
    // The message of the oldest document waiting for the OFD (readLeft bytes).
    Bytes OfdMessage() const;
    std::string QrText(const DocRecord& d) const;
    // Notification `number` of the queue: bytes 0-1 its length (LE), 2-3 zero,
    // 4-7 its number (LE), then bytes of its own.
    Bytes Notification(uint32_t number) const;
    unsigned KmAfterOism(bool refused) const;
    std::string ReceiptTotalsAndClose(const DocRecord& d);
    std::string ReportBody(bool zReport) const;
    std::string PaymentName(unsigned idx) const;
    void ResetReceipt();
    void OperationTotals(int64_t sums[4]) const;
    int64_t ReceiptTotal() const;
    int64_t PaidTotal() const;
    // The tax held in an amount at the index's rate (0 for an index without one).
    int64_t TaxIn(unsigned taxIndex, int64_t amount) const;
    // The receipt's tax at one index: the sum of its lines' own taxes, so that the
    // printed line is what the terminal's per-line tax sums add up to.
    int64_t TaxSum(unsigned taxIndex) const;
    std::string DateTimeText(time_t t) const;
};

// Print-stream helpers (CP866 text in, stream bytes out).
namespace ps {
std::string Line(const std::string& cp866);                 // text + LF, cut at 42 characters
std::string Center(const std::string& cp866);               // ESC a 1, text, LF
std::string Pair(const std::string& left, const std::string& right); // left .. right on 42 columns
std::string Big(const std::string& cp866);                  // double width and height line
std::string Rule();                                         // a line of dashes
std::string DocumentEnd();                                  // feed, ESC i, copy-mark place
std::string Qr(const std::string& data);                    // <QR>data</QR> on its own line
// True when the stream body is safe to frame: no ESC ESC inside, no ESC at the end.
bool BodyOk(const std::string& body);
} // namespace ps

} // namespace emu
