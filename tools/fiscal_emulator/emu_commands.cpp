// The controller's commands: state changes, reply fields and print streams.
#include "emu_controller.h"
#include "emu_tspiot.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace emu {

namespace {

// Main error codes the controller answers with.
enum : unsigned {
    E_FORMAT = 0x01,      // message format
    E_FIELD = 0x02,       // field format
    E_DATETIME = 0x03,
    E_SESSION = 0x07,     // session start needed
    E_CLOCK24 = 0x08,     // clock moved by more than 24 hours
    E_CODE = 0x06,        // unknown command code
    E_RANGE = 0x0C,       // value out of range
    E_DOCSTATE = 0x0D,    // wrong document state
    E_NEGCASH = 0x12,     // negative cash in drawer
    E_CLOSESHIFT = 0x15,  // shift must be closed
    E_REGISTER = 0x1A,    // registration needed
    E_REREG = 0x1D,       // re-registrations exhausted
    E_PAYINDEX = 0x27,
    E_OPENSHIFT = 0x25,   // shift must be opened
    E_SHIFTOPEN = 0x29,   // shift already open
    E_SERVICE = 0x44,     // controller in service mode
    E_TAXINDEX = 0x63,
    E_FNPHASE = 0x70,     // wrong FN phase
    E_NODATA = 0x78,
    E_PARAMS = 0x79,
    E_SHIFT24 = 0x86,     // shift longer than 24 hours
    E_KMTABLE = 0xA5,
};

const std::string& F(const Request& r, size_t i) {
    static const std::string empty;
    return i < r.fields.size() ? r.fields[i] : empty;
}

bool B(const Request& r, size_t i, unsigned* v) { return ParseHexB(F(r, i), v); }
bool W(const Request& r, size_t i, unsigned* v) { return ParseHexW(F(r, i), v); }

// Refuses the command: nothing of it is printed or kept. True, for "the code was known".
bool Fail(Outcome* o, unsigned mainErr, unsigned subErr = 0) {
    o->mainErr = mainErr;
    o->subErr = subErr;
    o->data.clear();
    o->stream.clear();
    o->pacedLines = 0;
    o->streamTail.clear();
    o->changed = false;
    return true;
}

std::string U(const char* utf8) { return Cp866(utf8); }

// The name of a cashier field: name, then '|' and the tax number.
std::string CashierName(const std::string& field) { return field.substr(0, field.find('|')); }

} // namespace

// ---------------------------------------------------------------- print-stream helpers

namespace ps {

// Left alignment first: the printer keeps the alignment of the previous line.
std::string Line(const std::string& t) { return "\x1b" "a" "0" + t.substr(0, 42) + "\n"; }

std::string Center(const std::string& t) { return "\x1b" "a" "1" + t.substr(0, 42) + "\n"; }

std::string Pair(const std::string& left, const std::string& right) {
    std::string r = right.substr(0, 42);
    size_t room = 42 - r.size();
    std::string l = left.substr(0, room > 1 ? room - 1 : 0);
    return "\x1b" "a" "0" + l + std::string(42 - l.size() - r.size(), ' ') + r + "\n";
}

std::string Big(const std::string& t) { return "\x1b!\x30" + t.substr(0, 21) + "\n"; }

std::string Rule() { return std::string(42, '-') + "\n"; }

// Feed and cut mark; then, in fiscal-sign mode (ESC % 1, ESC ! 0x28), the place of the copy
// mark: the terminal prints nothing of it, except "copy" in its copy print of the document.
std::string DocumentEnd() { return "\n\n\x1bi" "\x1b%\x01\x1b!\x28 !"; }

std::string Qr(const std::string& data) { return "\x1b" "a" "1<QR>" + data + "</QR>\n"; }

// A text in the terminal's print markup: '|' ends a line, '~' and two decimal
// digits d1 d2 set the print mode (ESC ! d1 * 16 + d2); any other '~' is a character.
// Each line starts left-aligned and is cut at the width of the paper, a character
// of double width (mode bit 0x20) counting twice.
std::string Marked(const std::string& t) {
    std::string s;
    size_t i = 0;
    for (;;) {
        std::string line = "\x1b" "a" "0";
        unsigned width = 0, mode = 0;
        for (; i < t.size() && t[i] != '|'; i++) {
            if (t[i] == '~' && i + 2 < t.size() && isdigit((unsigned char)t[i + 1]) && isdigit((unsigned char)t[i + 2])) {
                mode = (unsigned)(t[i + 1] - '0') * 16 + (unsigned)(t[i + 2] - '0');
                line += "\x1b!" + std::string(1, (char)mode);
                i += 2;
                continue;
            }
            unsigned w = mode & 0x20 ? 2 : 1;
            if (width + w > 42) continue;
            width += w;
            line += t[i];
        }
        s += line + "\n";
        if (i >= t.size()) break;
        i++; // the '|'
    }
    return s;
}

bool BodyOk(const std::string& b) {
    if (!b.empty() && b.back() == '\x1b') return false;
    return b.find("\x1b\x1b") == std::string::npos;
}

} // namespace ps

// ---------------------------------------------------------------- controller basics

Controller::Controller() { DefaultState(&st_); }

time_t Controller::Now() const {
    return st_.clockFixed ? (time_t)st_.clockFixedAt : time(nullptr) + (time_t)st_.clockOffset;
}

std::string Controller::DateTimeText(time_t t) const {
    struct tm tm;
    localtime_r(&t, &tm);
    char b[64];
    snprintf(b, sizeof b, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
             tm.tm_min);
    return b;
}

std::string Controller::ClockField() const {
    time_t t = Now();
    struct tm tm;
    localtime_r(&t, &tm);
    char b[64];
    snprintf(b, sizeof b, "%02d%02d%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour, tm.tm_min);
    return b;
}

unsigned Controller::HardStatus() const {
    unsigned h = st_.hardFaults & 0x77;
    if (st_.fnPhase != 1) h |= 0x08;
    return h;
}

unsigned Controller::DynStatus() const {
    unsigned d = st_.dynExtra & ~0x0907u;
    // Document state: 1 receipt open, 2 once it holds a line to pay.
    d |= st_.docOpen == 1 && !st_.items.empty() ? 2 : st_.docOpen & 7;
    if (st_.session) d |= 0x0100;
    if (st_.shiftOpen) d |= 0x0800;
    return d;
}

std::string Controller::PaymentName(unsigned idx) const {
    if (idx < kPayments && !st_.payments[idx].name.empty()) return st_.payments[idx].name;
    return U("ОПЛАТА ") + std::to_string(idx);
}

void Controller::ResetReceipt() {
    st_.items.clear();
    st_.tlvs.clear();
    memset(st_.paid, 0, sizeof st_.paid);
    st_.commission = 0;
    st_.totalDone = false;
}

// Sums over all payment types, per operation kind (sale, sale return, expense, expense return).
void Controller::OperationTotals(int64_t sums[4]) const {
    for (int k = 0; k < 4; k++) sums[k] = 0;
    for (int i = 0; i < kPayments; i++)
        for (int k = 0; k < 4; k++) sums[k] += st_.payTotals[i][k];
}

int64_t Controller::ReceiptTotal() const {
    int64_t t = st_.commission;
    for (const Item& it : st_.items) t += it.sum;
    return t;
}

int64_t Controller::PaidTotal() const {
    int64_t p = 0;
    for (int i = 0; i < kPayments; i++) p += st_.paid[i];
    return p;
}

int64_t Controller::TaxIn(unsigned taxIndex, int64_t amount) const {
    if (taxIndex >= kTaxes) return 0;
    const Tax& t = st_.taxes[taxIndex];
    if (t.rateBp <= 0) return 0;
    // Tax inside the price: amount * rate / (100% + rate), rounded half up (away from zero).
    int64_t num = amount * t.rateBp, den = t.included ? 10000 + t.rateBp : 10000;
    int64_t q = (std::llabs(num) * 2 + den) / (2 * den);
    return num < 0 ? -q : q;
}

int64_t Controller::TaxSum(unsigned taxIndex) const {
    int64_t tax = 0;
    for (const Item& it : st_.items)
        if (it.tax == taxIndex) tax += TaxIn(taxIndex, it.sum);
    return tax;
}

Bytes Controller::OfdMessage() const {
    const unsigned n = st_.readLeft;
    const uint32_t doc = st_.waitDocs && st_.docNumber >= st_.waitDocs ? st_.docNumber - st_.waitDocs + 1 : 0;
    Bytes m(n);
    for (unsigned i = 0; i < n; i++) m[i] = (uint8_t)(i * 31 + doc);
    // The TLV part: its length at bytes 34-35, entries from byte 36 (their offsets
    // counted from byte 32).
    const unsigned l = n - 36;
    m[34] = (uint8_t)(l & 0xFF);
    m[35] = (uint8_t)(l >> 8);
    unsigned at = 36;
    if (st_.ofdMsgFfd) {
        const uint8_t tag[5] = {0xB9, 0x04, 0x01, 0x00, (uint8_t)st_.ofdMsgFfd};
        std::copy(tag, tag + 5, m.begin() + at);
        at += 5;
    }
    const unsigned rest = n - at - 4; // a filler entry up to the end
    const uint8_t filler[4] = {0xE8, 0x03, (uint8_t)(rest & 0xFF), (uint8_t)(rest >> 8)};
    std::copy(filler, filler + 4, m.begin() + at);
    return m;
}

uint32_t Controller::NewDocument(unsigned type, unsigned op, int64_t sum) {
    DocRecord d;
    d.number = ++st_.docNumber;
    d.type = type;
    d.op = op;
    time_t t = Now();
    struct tm tm;
    localtime_r(&t, &tm);
    char b[64];
    snprintf(b, sizeof b, "%02d%02d%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    d.when = b;
    d.sum = sum;
    // A fiscal sign that looks the part: a mix of the number, the sum and the time.
    uint64_t x = (uint64_t)d.number * 2654435761u ^ (uint64_t)sum * 40503u ^ (uint64_t)t;
    d.fp = (uint32_t)(x % 4000000000u) + 100000000u;
    d.shift = st_.shiftNumber;
    st_.docs.push_back(d);
    while (st_.docs.size() > kDocHistory) st_.docs.pop_front();
    st_.waitDocs++;
    return d.number;
}

std::string Controller::StreamHeader(bool withImage) const {
    std::string s;
    if (withImage) s += std::string("\x1cp\x01\x00", 4); // FS p: the header picture
    for (const auto& h : st_.header)
        if (!h.empty()) s += ps::Center(h);
    return s;
}

std::string Controller::FiscalLines(const DocRecord& d) const {
    std::string s;
    s += ps::Pair(U("РН ККТ:"), st_.regNumber);
    s += ps::Pair(U("ЗН ККТ:"), st_.serial);
    s += ps::Pair(U("ФН:"), st_.fnNumber);
    s += ps::Pair(U("ФД:") + std::to_string(d.number), U("ФП:") + std::to_string(d.fp));
    s += ps::Pair(U("ИНН:"), st_.inn.compare(0, 2, "00") == 0 ? st_.inn.substr(2) : st_.inn);
    return s;
}

// A fiscal report of the FN's (shift, registration, FN close), for the document made last.
std::string Controller::FiscalDocumentStream(const char* titleUtf8, const std::string& body) const {
    std::string s = StreamHeader(false) + ps::Center(U(titleUtf8)) + body;
    s += ps::Line(DateTimeText(Now()));
    s += FiscalLines(st_.docs.back());
    s += ps::DocumentEnd();
    return s;
}

// The text of the receipt's QR code, as the FN gives it: time, sum, FN, number, sign, operation.
std::string Controller::QrText(const DocRecord& d) const {
    char qr[256];
    snprintf(qr, sizeof qr, "t=20%sT%s&s=%s&fn=%s&i=%u&fp=%u&n=%u", d.when.substr(0, 6).c_str(),
             d.when.substr(6, 4).c_str(), Money(d.sum).c_str(), st_.fnNumber.c_str(), (unsigned)d.number,
             (unsigned)d.fp, d.op);
    return qr;
}

std::string Controller::ReceiptTotalsAndClose(const DocRecord& d) {
    std::string s;
    s += ps::Big(U("ИТОГ =") + Money(d.sum));
    for (int i = 0; i < kPayments; i++)
        if (st_.paid[i]) s += ps::Pair(PaymentName((unsigned)i), "=" + Money(st_.paid[i]));
    int64_t change = PaidTotal() - d.sum;
    if (change > 0) s += ps::Pair(U("СДАЧА"), "=" + Money(change));
    for (unsigned t = 0; t < kTaxes; t++) {
        bool used = false;
        int64_t base = 0;
        for (const Item& it : st_.items)
            if (it.tax == t) {
                used = true;
                base += it.sum;
            }
        // A rate's line gives its tax; an index without a rate (no VAT, 0%) the sum it covers.
        if (used) s += ps::Pair(U("СУММА ") + st_.taxes[t].name, "=" + Money(st_.taxes[t].rateBp > 0 ? TaxSum(t) : base));
    }
    s += ps::Rule();
    s += ps::Line(DateTimeText(Now()));
    s += FiscalLines(d);
    s += ps::Qr(QrText(d));
    for (const auto& t : st_.tail)
        if (!t.empty()) s += ps::Center(t);
    s += ps::DocumentEnd();
    return s;
}

std::string Controller::ReportBody(bool z) const {
    std::string s;
    s += ps::Pair(U("СМЕНА"), std::to_string(st_.shiftNumber));
    s += ps::Pair(U("ЧЕКОВ ЗА СМЕНУ"), std::to_string(st_.receiptCounter));
    const char* ops[4] = {"ПРИХОД", "ВОЗВРАТ ПРИХОДА", "РАСХОД", "ВОЗВРАТ РАСХОДА"};
    int64_t sums[4];
    OperationTotals(sums);
    for (int k = 0; k < 4; k++) {
        s += ps::Pair(U(ops[k]), "=" + Money(sums[k]));
        for (int i = 0; i < kPayments; i++)
            if (st_.payTotals[i][k]) s += ps::Pair("  " + PaymentName((unsigned)i), "=" + Money(st_.payTotals[i][k]));
    }
    s += ps::Pair(U("ВНЕСЕНИЙ"), "=" + Money(st_.cashInTotal));
    s += ps::Pair(U("ВЫПЛАТ"), "=" + Money(st_.cashOutTotal));
    s += ps::Pair(U("НАЛИЧНЫХ В КАССЕ"), "=" + Money(st_.cash));
    s += ps::Pair(U("НЕОТПРАВЛЕННЫХ ДОКУМЕНТОВ"), std::to_string(st_.waitDocs));
    if (z) s += ps::Pair(U("НЕОБНУЛ. ИТОГ"), "=" + Money(st_.grandTotal));
    if (!st_.cashier.empty()) s += ps::Pair(U("КАССИР"), st_.cashier);
    return s;
}

// ---------------------------------------------------------------- dispatch

Outcome Controller::Execute(const Request& r) {
    Outcome o;
    int c = r.code;
    // In service mode the controller only talks about itself and the service commands.
    if (st_.mode == "service" && c != 0x9C && c != 0x96 && c != 0x97 && c != 0x43 && c != 0x93) {
        Fail(&o, E_SERVICE, st_.serviceSteps);
        return o;
    }
    if (st_.requireSession && !st_.session && c != 0x01 && c != 0x97 && c != 0x96 && c != 0x43) {
        Fail(&o, E_SESSION);
        return o;
    }
    if (Session(r, &o) || Shift(r, &o) || Receipt(r, &o) || NonFiscal(r, &o) || Reports(r, &o) || Journal(r, &o) ||
        Settings(r, &o) || Fn(r, &o) || Marking(r, &o) || Service(r, &o))
        return o;
    Fail(&o, E_CODE);
    return o;
}

// Registration and FN phase checks shared by the document commands: the error, or 0.
static unsigned FiscalError(const State& s) {
    if (s.fnPhase == 1) return E_REGISTER;
    if (s.fnPhase != 3) return E_FNPHASE;
    return 0;
}

// Reports and cash documents belong to an open shift and wait for an open document to end.
static unsigned ShiftDocumentError(const State& s) {
    if (unsigned e = FiscalError(s)) return e;
    if (!s.shiftOpen) return E_OPENSHIFT;
    if (s.docOpen) return E_DOCSTATE;
    return 0;
}

bool Controller::Session(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x01: // start of work
        st_.session = true;
        return true;
    case 0x03: // resources
        o->data = {HexDW(250000 - std::min<uint32_t>(st_.docNumber, 250000)), HexW(396), HexW(st_.shiftNumber)};
        return true;
    case 0x43: { // clock
        std::string f = ClockField();
        o->data = {f.substr(0, 6), f.substr(6, 4)};
        return true;
    }
    case 0x42: { // set the clock
        int64_t t = ParseDateTime(F(r, 0), F(r, 1));
        if (t < 0) return Fail(o, E_DATETIME);
        int64_t now = (int64_t)Now();
        // A change of more than 24 hours is refused once; the same request again confirms it.
        std::string asked = F(r, 0) + F(r, 1);
        if ((t - now > 86400 || now - t > 86400) && asked != clockRefused_) {
            clockRefused_ = asked;
            return Fail(o, E_CLOCK24);
        }
        clockRefused_.clear();
        // Seconds are not sent: keep those of the running clock.
        int64_t secs = now % 60;
        if (st_.clockFixed)
            st_.clockFixedAt = t + secs;
        else
            st_.clockOffset = t + secs - (int64_t)time(nullptr);
        o->changed = true;
        return true;
    }
    case 0x96:
        o->data = {st_.serial};
        return true;
    case 0x97:
        o->data = {st_.type, st_.model, st_.serial, st_.regNumber, st_.inn, st_.firmware, st_.fnNumber};
        return true;
    case 0x95:
        o->data = {st_.serial, HexB(1), HexB(0), st_.model, HexB(1), HexB(0), HexW(0)};
        return true;
    default: return false;
    }
}

bool Controller::Shift(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x02: { // shift open
        if (unsigned e = FiscalError(st_)) return Fail(o, e);
        if (st_.shiftOpen) return Fail(o, E_SHIFTOPEN);
        if (st_.docOpen) return Fail(o, E_DOCSTATE);
        st_.shiftOpen = true;
        st_.shiftNumber++;
        st_.shiftOpenedAt = (int64_t)Now();
        st_.receiptCounter = 0;
        memset(st_.payTotals, 0, sizeof st_.payTotals);
        memset(st_.depTotals, 0, sizeof st_.depTotals);
        st_.cashInTotal = st_.cashOutTotal = 0;
        std::string name = CashierName(F(r, 2));
        // The X report's command names nobody: it prints the cashier who opened the shift.
        st_.cashier = name;
        uint32_t n = NewDocument(DocShiftOpen, 0, 0);
        std::string body = ps::Pair(U("СМЕНА"), std::to_string(st_.shiftNumber));
        if (!name.empty()) body += ps::Pair(U("КАССИР"), name);
        o->stream = FiscalDocumentStream("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ", body);
        o->data = {HexDW(n), HexW(st_.shiftNumber)};
        o->changed = true;
        return true;
    }
    case 0x31: { // shift close, Z report
        if (unsigned e = ShiftDocumentError(st_)) return Fail(o, e);
        std::string name = CashierName(F(r, 2));
        if (!name.empty()) st_.cashier = name;
        std::string body = ReportBody(true); // before the report itself counts as unsent
        uint32_t n = NewDocument(DocShiftClose, 0, 0);
        st_.shiftOpen = false;
        o->stream = FiscalDocumentStream("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ", body);
        o->data = {HexDW(n), HexW(st_.shiftNumber)};
        o->changed = true;
        return true;
    }
    case 0x30: { // X report
        if (unsigned e = ShiftDocumentError(st_)) return Fail(o, e);
        std::string s = StreamHeader(false);
        s += ps::Center(U("X-ОТЧЕТ"));
        s += ReportBody(false);
        // Two columns in page mode: the right column is drawn again from the page's first row.
        s += "\x1bL";
        s += ps::Line(U("ДОКУМЕНТОВ ФН"));
        s += ps::Line(U("СМЕН"));
        s += std::string("\x1d$\x00\x00", 4);
        s += ps::Line(std::string(30, ' ') + std::to_string(st_.docNumber));
        s += ps::Line(std::string(30, ' ') + std::to_string(st_.shiftNumber));
        s += "\x0c";
        s += ps::Line(DateTimeText(Now()));
        s += ps::DocumentEnd();
        o->stream = s;
        return true;
    }
    case 0x32:   // cash in
    case 0x33: { // cash out
        if (unsigned e = ShiftDocumentError(st_)) return Fail(o, e);
        int64_t sum;
        if (!ParseDecimal(F(r, 2), 2, &sum) || sum <= 0) return Fail(o, E_FIELD);
        if (r.code == 0x33 && sum > st_.cash) return Fail(o, E_NEGCASH);
        if (r.code == 0x32) {
            st_.cash += sum;
            st_.cashInTotal += sum;
        } else {
            st_.cash -= sum;
            st_.cashOutTotal += sum;
        }
        st_.nonFiscalCounter++;
        std::string s = StreamHeader(false);
        s += ps::Center(U(r.code == 0x32 ? "ВНЕСЕНИЕ" : "ВЫПЛАТА"));
        s += ps::Big(U("СУММА =") + Money(sum));
        if (!F(r, 3).empty()) s += ps::Pair(U("КАССИР"), F(r, 3));
        s += ps::Pair(U("НАЛИЧНЫХ В КАССЕ"), "=" + Money(st_.cash));
        s += ps::Line(DateTimeText(Now()));
        s += ps::DocumentEnd();
        o->stream = s;
        o->data = {Money(st_.cash)};
        o->changed = true;
        return true;
    }
    case 0x34: // cash in the drawer
        o->data = {Money(st_.cash)};
        return true;
    default: return false;
    }
}

bool Controller::Receipt(const Request& r, Outcome* o) {
    const int c = r.code;
    bool receiptCode = (c >= 0x10 && c <= 0x1F && c != 0x18 && c != 0x19) || c == 0x6A;
    if (!receiptCode) return false;
    if (c == 0x1D) { // header print, straight away
        o->stream = StreamHeader(true);
        return true;
    }
    if (c == 0x1E) { // QR data for the next 0x1F
        if (r.fields.size() < 4) return Fail(o, E_FORMAT);
        st_.qrData = F(r, 3);
        o->changed = true;
        return true;
    }
    if (c == 0x1F) {
        if (st_.qrData.empty()) return Fail(o, E_NODATA);
        o->stream = ps::Qr(st_.qrData) + "\n";
        return true;
    }
    if (unsigned e = FiscalError(st_)) return Fail(o, e);
    if (c == 0x10) {
        if (r.fields.size() < 3) return Fail(o, E_FORMAT);
        unsigned type;
        if (!B(r, 2, &type)) return Fail(o, E_FIELD);
        type &= 0x7F; // 0x80 is the terminal's print-mode flag
        if (type == 0) type = OpSale; // the cash register sends its sale as kind 0, its return as 2
        if (type < OpSale || type > OpExpenseReturn) return Fail(o, E_RANGE);
        if (!st_.shiftOpen) return Fail(o, E_OPENSHIFT);
        if ((int64_t)Now() - st_.shiftOpenedAt > 86400) return Fail(o, E_SHIFT24);
        if (st_.docOpen) return Fail(o, E_DOCSTATE);
        st_.docOpen = 1;
        st_.receiptType = type;
        ResetReceipt();
        st_.marksInReceipt = 0;
        st_.cashier = CashierName(F(r, 3));
        const char* names[] = {"", "ПРИХОД", "ВОЗВРАТ ПРИХОДА", "РАСХОД", "ВОЗВРАТ РАСХОДА"};
        std::string s = StreamHeader(false);
        s += ps::Center(U("КАССОВЫЙ ЧЕК"));
        s += ps::Center(U(names[type]));
        s += ps::Pair(U("СМЕНА ") + std::to_string(st_.shiftNumber), U("ЧЕК ") + std::to_string(st_.receiptCounter + 1));
        if (!st_.cashier.empty()) s += ps::Pair(U("КАССИР"), st_.cashier);
        s += ps::Rule();
        o->stream = s;
        o->data = {HexDW(st_.docNumber + 1)};
        o->changed = true;
        return true;
    }
    if (st_.docOpen != 1) return Fail(o, E_DOCSTATE);
    switch (c) {
    case 0x11: { // item
        if (st_.totalDone) return Fail(o, E_DOCSTATE);
        if (r.fields.size() < 6) return Fail(o, E_FORMAT);
        Item it;
        it.name = F(r, 0);
        if (!ParseDecimal(F(r, 2), 2, &it.price) || it.price < 0) return Fail(o, E_FIELD);
        if (!ParseDecimal(F(r, 3), 6, &it.qty) || it.qty <= 0) return Fail(o, E_FIELD);
        Bytes b;
        if (!ParseHexBytes(F(r, 5), &b) || (b.size() != 4 && b.size() != 5)) return Fail(o, E_FIELD);
        it.dept = b[0];
        it.tax = b[1];
        it.method = b[2];
        it.object = b[3];
        if (it.tax >= kTaxes) return Fail(o, E_TAXINDEX);
        if (it.dept > kDepartments) return Fail(o, E_RANGE);
        if (st_.items.size() >= 100) return Fail(o, 0x7E);
        // Sum = price x quantity, to the kopeck, half up.
        __int128 prod = (__int128)it.price * it.qty;
        it.sum = (int64_t)((prod + 500000) / 1000000);
        if (it.sum > 9999999999LL) return Fail(o, 0x10);
        int64_t max;
        if (!st_.receiptTotalMax.empty() && ParseDecimal(st_.receiptTotalMax, 2, &max) && max > 0 &&
            ReceiptTotal() + it.sum > max)
            return Fail(o, 0x10); // over the receipt maximum the terminal set
        st_.items.push_back(it);
        std::string s = ps::Line(it.name);
        s += ps::Pair("  " + Quantity(it.qty) + " X " + Money(it.price), "=" + Money(it.sum));
        s += ps::Pair("  " + st_.taxes[it.tax].name, "");
        o->stream = s;
        o->data = {Money(it.sum), Money(ReceiptTotal())};
        o->changed = true;
        return true;
    }
    case 0x16: // subtotal
        o->stream = ps::Pair(U("ПОДИТОГ"), "=" + Money(ReceiptTotal()));
        o->data = {Money(ReceiptTotal())};
        return true;
    case 0x12: { // total
        if (st_.items.empty()) return Fail(o, E_DOCSTATE);
        // The text is a comment line of the terminal's (its payments), printed under the rule.
        st_.totalDone = true;
        o->stream = ps::Rule();
        if (!F(r, 0).empty()) o->stream += ps::Line(F(r, 0));
        o->data = {Money(ReceiptTotal())};
        o->changed = true;
        return true;
    }
    case 0x13: { // tender
        if (st_.items.empty()) return Fail(o, E_DOCSTATE);
        unsigned idx;
        if (!B(r, 0, &idx)) return Fail(o, E_FIELD);
        bool round = (idx & 0x80) != 0;
        idx &= 0x7F;
        if (idx >= kPayments || st_.payments[idx].name.empty()) return Fail(o, E_PAYINDEX);
        int64_t sum;
        if (!ParseDecimal(F(r, 1), 2, &sum) || sum < 0) return Fail(o, E_FIELD);
        int64_t total = ReceiptTotal();
        // A receipt of zero sum is closed after a zero tender; otherwise a tender has a sum.
        if (sum == 0) {
            if (total != 0) return Fail(o, E_FIELD);
            st_.totalDone = true;
            o->data = {Money(0), Money(0)};
            o->changed = true;
            return true;
        }
        if (round && !st_.commission) {
            // Rounding: the kopecks of the total are dropped.
            st_.commission = -(total % 100);
            total = ReceiptTotal();
        }
        int64_t paidBefore = PaidTotal();
        if (paidBefore >= total) return Fail(o, E_DOCSTATE);
        int64_t due = total - paidBefore;
        if (sum > due && !st_.payments[idx].change) return Fail(o, E_RANGE);
        st_.paid[idx] += sum;
        st_.totalDone = true;
        int64_t left = std::max<int64_t>(0, total - PaidTotal());
        int64_t change = std::max<int64_t>(0, PaidTotal() - total);
        // Payments and change are printed with the total when the receipt closes.
        o->data = {Money(left), Money(change)};
        o->changed = true;
        return true;
    }
    case 0x14: { // close
        int64_t total = ReceiptTotal();
        if (st_.items.empty() || PaidTotal() < total) return Fail(o, E_DOCSTATE);
        int64_t change = PaidTotal() - total;
        unsigned op = st_.receiptType;
        bool cashComesIn = op == OpSale || op == OpExpenseReturn;
        int64_t cashPart = st_.paid[0] - change; // change is given in cash
        if (!cashComesIn && cashPart > st_.cash) return Fail(o, E_NEGCASH);
        int k = (int)op - 1;
        for (int i = 0; i < kPayments; i++) st_.payTotals[i][k] += st_.paid[i] - (i == 0 ? change : 0);
        for (const Item& it : st_.items) st_.depTotals[it.dept] += cashComesIn ? it.sum : -it.sum;
        st_.cash += cashComesIn ? cashPart : -cashPart;
        st_.grandTotal += op == OpSale ? total : op == OpSaleReturn ? -total : 0;
        uint32_t n = NewDocument(DocReceipt, op, total);
        st_.receiptCounter++;
        o->stream = ReceiptTotalsAndClose(st_.docs.back());
        o->data = {HexDW(n), QrText(st_.docs.back())};
        st_.docOpen = 0;
        ResetReceipt();
        o->changed = true;
        return true;
    }
    case 0x15: { // commission line
        // Kind, text, amount, text: the amount is the third field (the second when it is alone).
        int64_t sum = 0;
        if (!ParseDecimal(F(r, 2), 2, &sum) && !ParseDecimal(F(r, 1), 2, &sum)) return Fail(o, E_FIELD);
        st_.commission += sum;
        o->stream = ps::Pair(U("КОМИССИЯ"), "=" + Money(sum));
        o->data = {"", Money(sum), Money(ReceiptTotal())};
        o->changed = true;
        return true;
    }
    case 0x17: // cancel: no stream, the terminal throws the receipt away
        st_.docOpen = 0;
        ResetReceipt();
        o->changed = true;
        return true;
    case 0x1A: { // barcode line
        unsigned kind, height, width;
        if (!B(r, 0, &kind) || !B(r, 1, &height) || !B(r, 2, &width)) return Fail(o, E_FIELD);
        const std::string& data = F(r, 5);
        if (data.empty() || data.size() > 255) return Fail(o, E_FIELD);
        std::string s = "\x1d" "h" + std::string(1, (char)(height ? height : 48));
        s += "\x1d" "w" + std::string(1, (char)(width ? width : 2));
        if (kind >= 0x41 && kind <= 0x49)
            s += "\x1dk" + std::string(1, (char)kind) + std::string(1, (char)data.size()) + data;
        else
            s += "\x1dk" + std::string(1, (char)(kind <= 6 ? kind : 4)) + data + std::string(1, '\0');
        s += "\n";
        o->stream = s;
        return true;
    }
    case 0x1B: { // tax sum
        // With an amount, the tax it holds at the index's rate; without one, the tax of
        // the receipt's last line at that index (the terminal asks after each line and
        // keeps the answer as that line's tax sum).
        unsigned idx;
        if (!B(r, 0, &idx)) return Fail(o, E_FIELD);
        if (idx >= kTaxes) return Fail(o, E_TAXINDEX);
        int64_t amount = 0;
        if (!F(r, 1).empty()) {
            if (!ParseDecimal(F(r, 1), 2, &amount)) return Fail(o, E_FIELD);
        } else {
            for (auto it = st_.items.rbegin(); it != st_.items.rend(); ++it)
                if (it->tax == idx) {
                    amount = it->sum;
                    break;
                }
        }
        o->data = {Money(TaxIn(idx, amount))};
        return true;
    }
    case 0x1C: // comment lines in the terminal's print markup
        o->stream = ps::Marked(F(r, 0));
        return true;
    case 0x6A: { // tag for the receipt
        unsigned tag;
        if (!W(r, 0, &tag)) return Fail(o, E_FIELD);
        if (st_.tlvs.size() >= 100) return Fail(o, 0x80);
        st_.tlvs.push_back({tag, F(r, 1)});
        o->changed = true;
        return true;
    }
    default: return false;
    }
}

bool Controller::NonFiscal(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x50:
        if (st_.docOpen) return Fail(o, E_DOCSTATE);
        st_.docOpen = 2;
        st_.nonFiscalCounter++;
        o->stream = StreamHeader(false) + ps::Center(U("НЕФИСКАЛЬНЫЙ ДОКУМЕНТ"));
        o->changed = true;
        return true;
    case 0x51:
    case 0x56:
        if (st_.docOpen != 2) return Fail(o, E_DOCSTATE);
        if (r.code == 0x56 && r.fields.empty()) return Fail(o, E_FORMAT);
        for (const auto& f : r.fields) o->stream += ps::Line(f);
        if (r.code == 0x51 && r.fields.empty()) o->stream = "\n";
        return true;
    case 0x52:
        if (st_.docOpen != 2) return Fail(o, E_DOCSTATE);
        st_.docOpen = 0;
        o->stream = ps::Line(DateTimeText(Now())) + ps::DocumentEnd();
        o->changed = true;
        return true;
    case 0x70: // the free document / the terminal's stand-in packet: nothing to do
        return true;
    default: return false;
    }
}

bool Controller::Reports(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x35: // current counters
        o->data = {HexW(st_.receiptCounter), HexW(st_.shiftNumber), HexDW(st_.docNumber)};
        return true;
    case 0x3D: // document counters
        o->data = {HexW(st_.receiptCounter), HexW(st_.nonFiscalCounter), HexDW(st_.docNumber)};
        return true;
    case 0x36: { // by payment type
        unsigned idx;
        if (!B(r, 0, &idx)) return Fail(o, E_FIELD);
        if (idx >= kPayments) return Fail(o, E_PAYINDEX);
        for (int k = 0; k < 4; k++) o->data.push_back(Money(st_.payTotals[idx][k]));
        return true;
    }
    case 0x37: { // extended report: field 13 is the cash in the drawer
        int64_t sums[4];
        OperationTotals(sums);
        o->data = {Money(sums[0]),         Money(sums[1]),          Money(sums[2]),
                   Money(sums[3]),         Money(st_.cashInTotal),  Money(st_.cashOutTotal),
                   HexW(st_.receiptCounter), HexW(st_.shiftNumber), Money(st_.cash)};
        return true;
    }
    case 0x38: { // by department
        unsigned a, b;
        if (!B(r, 0, &a) || !B(r, 1, &b)) return Fail(o, E_FIELD);
        if (a > kDepartments) return Fail(o, E_RANGE);
        o->data = {HexB(a), st_.departments[a], Money(st_.depTotals[a])};
        return true;
    }
    default: return false;
    }
}

bool Controller::Journal(const Request& r, Outcome* o) {
    const int c = r.code;
    bool journalCode = c == 0x49 || (c >= 0x7C && c <= 0x7F) || c == 0x84 || c == 0x85;
    if (!journalCode) return false;
    uint32_t firstDoc = st_.docs.empty() ? 0 : st_.docs.front().number;
    if (c == 0x49) {
        o->data = {HexW(1), HexW(st_.shiftNumber), HexDW(firstDoc), HexDW(st_.docNumber)};
        return true;
    }
    if (c == 0x85) return true; // erase: the journal lives in the FN, nothing to drop here
    unsigned a = 0, b = 0;
    std::string title;
    switch (c) {
    case 0x7C:
        if (!W(r, 0, &a)) return Fail(o, E_FIELD);
        if (a == 0 || a > st_.shiftNumber || (a == st_.shiftNumber && st_.shiftOpen)) return Fail(o, E_NODATA);
        title = U("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ ") + std::to_string(a);
        break;
    case 0x7D:
        if (F(r, 0).empty() || F(r, 1).empty()) return Fail(o, E_FIELD);
        title = U("КОНТРОЛЬНАЯ ЛЕНТА ") + F(r, 0) + "-" + F(r, 1);
        break;
    case 0x7E:
        if (!W(r, 0, &a) || !W(r, 1, &b)) return Fail(o, E_FIELD);
        if (a == 0 || a > b || a > st_.shiftNumber) return Fail(o, E_NODATA);
        title = U("ОТЧЕТЫ СМЕН ") + std::to_string(a) + "-" + std::to_string(b);
        break;
    case 0x7F:
        if (!W(r, 0, &a)) return Fail(o, E_FIELD);
        if (a == 0 || a > st_.docNumber) return Fail(o, E_NODATA);
        title = U("ДОКУМЕНТ ") + std::to_string(a);
        break;
    case 0x84:
        if (!F(r, 0).empty() && !W(r, 0, &a)) return Fail(o, E_FIELD);
        if (a > st_.shiftNumber) return Fail(o, E_NODATA);
        title = U("КОНТРОЛЬНАЯ ЛЕНТА СМЕНЫ ") + std::to_string(a ? a : st_.shiftNumber);
        break;
    }
    o->stream = StreamHeader(false) + ps::Center(title);
    long lines = c == 0x7F ? std::min<long>(ejLines, 12) : ejLines;
    std::string label = U("ДОК ");
    o->pacedLines = lines;
    o->pacedLine = [label](long i) {
        char n[32], sum[32];
        snprintf(n, sizeof n, "%05ld ", i + 1);
        snprintf(sum, sizeof sum, "=%ld.%02ld", (i * 37) % 10000, i % 100);
        return ps::Pair(n + label + std::to_string(i + 1), sum);
    };
    o->streamTail = ps::Rule() + ps::Line(DateTimeText(Now())) + ps::DocumentEnd();
    return true;
}

bool Controller::Settings(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x41:   // header: date, time, four lines
    case 0x46: { // tail
        if (r.fields.size() < 6) return Fail(o, E_FORMAT);
        std::vector<std::string>& dst = r.code == 0x41 ? st_.header : st_.tail;
        dst.assign(r.fields.begin() + 2, r.fields.begin() + 6);
        if (r.code == 0x41) dst.resize(kHeaderLines);
        o->changed = true;
        return true;
    }
    case 0x4E: // header: six lines, no date
        if (r.fields.size() < 6) return Fail(o, E_FORMAT);
        st_.header.assign(r.fields.begin(), r.fields.begin() + 6);
        o->changed = true;
        return true;
    case 0x9A:
        o->data = st_.header;
        return true;
    case 0x9B:
        o->data = st_.tail;
        return true;
    case 0x4A: { // payment type
        unsigned idx, sl, ch, cur, mask;
        if (!B(r, 0, &idx) || !B(r, 2, &sl) || !B(r, 3, &ch) || !B(r, 4, &cur) || !B(r, 5, &mask))
            return Fail(o, E_FIELD);
        if (idx >= kPayments) return Fail(o, E_PAYINDEX);
        if (sl > 1 || ch > 1) return Fail(o, E_RANGE); // the two flags are 0 or 1
        if (st_.docOpen) return Fail(o, E_DOCSTATE);
        Payment& p = st_.payments[idx];
        p.name = F(r, 1);
        p.secondLine = sl;
        p.change = ch;
        p.currency = cur;
        p.opMask = mask;
        p.rate = F(r, 6);
        o->changed = true;
        return true;
    }
    case 0x4B: {
        unsigned idx;
        if (!B(r, 0, &idx)) return Fail(o, E_FIELD);
        if (idx >= kPayments) return Fail(o, E_PAYINDEX);
        const Payment& p = st_.payments[idx];
        o->data = {HexB(idx), p.name, HexB(p.secondLine), HexB(p.change), HexB(p.currency), HexB(p.opMask), p.rate};
        return true;
    }
    case 0x4C: { // parameter words
        if (r.fields.empty() || r.fields.size() > 8) return Fail(o, E_FORMAT);
        unsigned v[8];
        for (size_t i = 0; i < r.fields.size(); i++)
            if (!W(r, i, &v[i])) return Fail(o, E_FIELD);
        for (size_t i = 0; i < r.fields.size(); i++) st_.params[i] = v[i];
        o->changed = true;
        return true;
    }
    case 0x4D: // fields 5..8: parameter 1, 2, line feed, 4
        o->data = {HexW(st_.params[0]), HexW(st_.params[1]), HexW(st_.params[2]), HexW(st_.params[3])};
        return true;
    case 0x65: { // UPD on or off
        unsigned v;
        if (!B(r, 0, &v)) return Fail(o, E_FIELD);
        st_.upd = v;
        o->changed = true;
        return true;
    }
    case 0x4F: // graphic header
    case 0x94: // set-up
        return true;
    case 0x58: { // tax
        unsigned idx, b, w;
        if (!B(r, 0, &idx) || !B(r, 4, &b) || !W(r, 5, &w)) return Fail(o, E_FIELD);
        if (idx >= kTaxes) return Fail(o, E_TAXINDEX);
        if (st_.docOpen) return Fail(o, E_DOCSTATE);
        Tax& t = st_.taxes[idx];
        t.name = F(r, 1);
        t.v1 = F(r, 2);
        t.v2 = F(r, 3);
        t.b = b;
        t.w = w;
        int64_t rate;
        if (ParseDecimal(t.v1, 2, &rate) && rate >= 0 && rate <= 10000) t.rateBp = (int)rate;
        o->changed = true;
        return true;
    }
    case 0x59: {
        unsigned idx;
        if (!B(r, 0, &idx)) return Fail(o, E_FIELD);
        if (idx >= kTaxes) return Fail(o, E_TAXINDEX);
        const Tax& t = st_.taxes[idx];
        o->data = {HexB(idx), t.name, t.v1.empty() ? Money(t.rateBp) : t.v1, t.v2, HexB(t.b), HexW(t.w)};
        return true;
    }
    case 0x60: { // department names: number, name pairs
        if (r.fields.empty() || r.fields.size() % 2) return Fail(o, E_FORMAT);
        for (size_t i = 0; i < r.fields.size(); i += 2) {
            unsigned n;
            if (!B(r, i, &n)) return Fail(o, E_FIELD);
            if (n < 1 || n > kDepartments) return Fail(o, E_RANGE);
            if (F(r, i + 1).size() > 40) return Fail(o, 0x0E);
        }
        for (size_t i = 0; i < r.fields.size(); i += 2) {
            unsigned n;
            B(r, i, &n);
            st_.departments[n] = F(r, i + 1);
        }
        o->changed = true;
        return true;
    }
    case 0x61:
        for (int i = 1; i <= kDepartments; i++)
            if (!st_.departments[i].empty()) {
                o->data.push_back(HexB((unsigned)i));
                o->data.push_back(st_.departments[i]);
            }
        return true;
    case 0x66: { // OFD connection: port, period, receive, send, host [, which]
        unsigned port, period, rx, tx, which = 0;
        if (!W(r, 0, &port) || !W(r, 1, &period) || !W(r, 2, &rx) || !W(r, 3, &tx)) return Fail(o, E_FIELD);
        if (r.fields.size() > 5 && !B(r, 5, &which)) return Fail(o, E_FIELD);
        if (which > 2) return Fail(o, E_RANGE);
        st_.ofd[which] = {port, period, rx, tx, F(r, 4)};
        o->changed = true;
        return true;
    }
    case 0x67: {
        unsigned which = 0;
        if (!F(r, 0).empty() && !B(r, 0, &which)) return Fail(o, E_FIELD);
        if (which > 2) return Fail(o, E_RANGE);
        const OfdParams& p = st_.ofd[which];
        o->data = {HexW(p.port), HexW(p.period), HexW(p.rx), HexW(p.tx), p.host};
        return true;
    }
    case 0x6B: // controller network settings, kept as sent
        if (r.fields.size() < 8) return Fail(o, E_FORMAT);
        st_.tcpip = r.fields;
        o->changed = true;
        return true;
    case 0x6C:
        o->data = st_.tcpip.empty()
                      ? std::vector<std::string>{HexB(1), HexB(0), HexDW(0), HexDW(0), HexDW(0), HexDW(0), HexDW(0), ""}
                      : st_.tcpip;
        return true;
    case 0x8C:
        st_.receiptTotalMax = F(r, 0);
        o->changed = true;
        return true;
    default: return false;
    }
}

bool Controller::Fn(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x04: { // registration (FFD 1.05 record: 20 fields, FFD 1.1: 21, FFD 1.2: 23)
        // Fields: date, time, user name, INN, tax systems, registration number, work modes, ...
        size_t n = r.fields.size();
        if (n != 20 && n != 21 && n != 23) return Fail(o, E_FORMAT);
        if (st_.fnPhase == 7 || st_.fnPhase == 15) return Fail(o, E_FNPHASE);
        if (st_.shiftOpen) return Fail(o, E_CLOSESHIFT);
        if (st_.fnPhase == 3 && st_.reregistrations >= 30) return Fail(o, E_REREG);
        if (F(r, 3).empty() || F(r, 3).size() > 20) return Fail(o, E_FIELD);
        unsigned taxes;
        if (!B(r, 4, &taxes)) return Fail(o, E_FIELD);
        if (st_.fnPhase == 3) st_.reregistrations++;
        st_.fnPhase = 3;
        st_.inn = F(r, 3);
        st_.regNumber = F(r, 5);
        st_.taxSystems = taxes;
        st_.ffd = n == 20 ? 2 : n == 21 ? 3 : 4;
        NewDocument(DocRegistration, 0, 0);
        o->stream = FiscalDocumentStream("ОТЧЕТ О РЕГИСТРАЦИИ", ps::Line(F(r, 2)));
        o->data = {HexDW(st_.docNumber)};
        o->changed = true;
        return true;
    }
    case 0x8D: { // FN close
        if (st_.fnPhase != 3) return Fail(o, E_FNPHASE);
        if (st_.shiftOpen) return Fail(o, E_CLOSESHIFT);
        if (st_.docOpen) return Fail(o, E_DOCSTATE);
        NewDocument(DocFnClose, 0, 0);
        st_.fnPhase = st_.waitDocs ? 7 : 15;
        o->stream = FiscalDocumentStream("ОТЧЕТ О ЗАКРЫТИИ ФН", "");
        o->data = {HexDW(st_.docNumber)};
        o->changed = true;
        return true;
    }
    case 0x29: { // FN status
        std::string when = ClockField();
        o->data = {HexB(st_.fnPhase & 0x0F),
                   HexB(st_.docOpen ? 1 : 0),
                   HexB(0),
                   HexB(st_.shiftOpen ? 1 : 0),
                   HexB(st_.fnWarnings),
                   when,
                   st_.fnNumber,
                   HexDW(st_.docNumber),
                   st_.fnValidity,
                   st_.fnVersion,
                   HexB(st_.fnKind),
                   HexW(0)};
        return true;
    }
    case 0x2A:
        o->data = {HexB(0), ""};
        return true;
    case 0x2B: { // exchange with the OFD
        uint32_t first = st_.waitDocs && st_.docNumber >= st_.waitDocs ? st_.docNumber - st_.waitDocs + 1 : 0;
        o->data = {HexB(st_.connStatus), HexB(st_.readOpen ? 1 : 0), HexW(st_.waitDocs), HexDW(first), ClockField()};
        return true;
    }
    case 0x39:
        o->data = {HexW(st_.waitDocs)};
        return true;
    case 0x3A: { // OFD ticket of a document
        uint32_t n;
        if (!ParseHexDW(F(r, 0), &n)) return Fail(o, E_FIELD);
        if (n == 0 || n > st_.docNumber) return Fail(o, E_NODATA);
        if (st_.docNumber - n < st_.waitDocs) return Fail(o, E_NODATA); // not sent yet
        o->data = {HexDW(n), ClockField(), HexDW(n * 7u + 3u)};
        return true;
    }
    case 0x3B:
        o->data = {HexB(0)};
        return true;
    case 0x5A: // FN read open: the next message for the OFD
        if (!st_.waitDocs) return Fail(o, E_NODATA);
        st_.readOpen = true;
        st_.readLeft = std::min(std::max(st_.ofdMsgLen, 48u), 65535u);
        o->data = {HexW(st_.readLeft)};
        return true;
    case 0x5B: { // one block of it
        unsigned off, len;
        if (!W(r, 0, &off) || !W(r, 1, &len)) return Fail(o, E_FIELD);
        if (!st_.readOpen || off >= st_.readLeft) return Fail(o, E_NODATA);
        len = std::min(len, st_.readLeft - off);
        len = std::min(len, 1000u);
        Bytes m = OfdMessage();
        o->data = {HexBytes(m.data() + off, len)};
        return true;
    }
    case 0x5C:
    case 0x5D:
        st_.readOpen = false;
        return true;
    case 0x5E: { // the OFD's answer: the oldest waiting document is confirmed
        Bytes b;
        if (!ParseHexBytes(F(r, 0), &b) || b.empty()) return Fail(o, E_FIELD);
        std::string hex = HexBytes(b.data(), b.size());
        std::string want = st_.ofdExpect;
        for (char& ch : want) ch = (char)toupper((unsigned char)ch);
        if (!want.empty() && hex != want) return Fail(o, E_FIELD);
        st_.ofdLastAnswer = hex;
        st_.ofdAnswers++;
        if (st_.ofdResult == 0 && st_.waitDocs) st_.waitDocs--;
        if (st_.fnPhase == 7 && !st_.waitDocs) st_.fnPhase = 15;
        o->data = {HexW(st_.ofdResult), U(st_.ofdServerText.c_str())};
        o->changed = true;
        return true;
    }
    case 0x5F: {
        unsigned v;
        if (!B(r, 0, &v)) return Fail(o, E_FIELD);
        st_.connStatus = v;
        return true;
    }
    case 0x88: { // registration parameter by tag
        unsigned tag;
        if (!W(r, 0, &tag)) return Fail(o, E_FIELD);
        switch (tag) {
        case 1057: o->data = {HexB(st_.agentFlags)}; break;
        case 1062: o->data = {HexB(st_.taxSystems)}; break;
        case 1126: o->data = {HexB(st_.p1126)}; break;
        case 1193: o->data = {HexB(st_.p1193)}; break;
        case 1207: o->data = {HexB(st_.p1207)}; break;
        case 1209: o->data = {HexB(st_.ffd)}; break;
        case 1221: o->data = {HexB(st_.p1221)}; break;
        case 1290: o->data = {HexDW(st_.flags1290)}; break;
        case 1018: o->data = {st_.inn}; break;
        case 1037: o->data = {st_.regNumber}; break;
        case 1041: o->data = {st_.fnNumber}; break;
        default: return Fail(o, E_NODATA);
        }
        return true;
    }
    case 0x8B: { // a document from the FN: 0 is the last one
        uint32_t n;
        unsigned mode;
        if (!ParseHexDW(F(r, 0), &n) || !B(r, 1, &mode)) return Fail(o, E_FIELD);
        if (n == 0) n = st_.docNumber;
        const DocRecord* d = nullptr;
        for (const auto& x : st_.docs)
            if (x.number == n) d = &x;
        if (!d) return Fail(o, E_NODATA);
        if (mode == 2) {
            std::string s = StreamHeader(false) + ps::Center(U("КОПИЯ ДОКУМЕНТА ") + std::to_string(d->number));
            if (d->sum) s += ps::Big(U("ИТОГ =") + Money(d->sum));
            s += FiscalLines(*d) + ps::DocumentEnd();
            o->stream = s;
            return true;
        }
        o->data = {HexB(d->type), HexB(0), d->when, HexDW(d->number), HexDW(d->fp), HexB(d->op), Money(d->sum)};
        return true;
    }
    case 0x8F: { // FN totals; field 9 the FN mode byte
        int64_t sums[4];
        OperationTotals(sums);
        o->data = {Money(sums[0]), Money(sums[1]), Money(sums[2]), Money(sums[3]), HexB(st_.fnMode)};
        return true;
    }
    case 0x92: { // certification number
        if (F(r, 0).empty()) return Fail(o, E_FIELD);
        st_.certification = F(r, 0);
        o->changed = true;
        return true;
    }
    default: return false;
    }
}

// CRC-16/CCITT-FALSE, as the FN checks an exported notification.
static unsigned Crc16(const uint8_t* p, size_t n, unsigned crc) {
    for (size_t i = 0; i < n; i++) {
        crc ^= (unsigned)p[i] << 8;
        for (int k = 0; k < 8; k++) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        crc &= 0xFFFF;
    }
    return crc;
}

Bytes Controller::Notification(uint32_t number) const {
    unsigned n = std::min(std::max(st_.notifLen, 8u), 0xFFFFu);
    Bytes b(n);
    b[0] = (uint8_t)n;
    b[1] = (uint8_t)(n >> 8);
    for (int k = 0; k < 4; k++) b[4 + k] = (uint8_t)(number >> (8 * k));
    for (unsigned i = 8; i < n; i++) b[i] = (uint8_t)(i * 17 + number * 29);
    return b;
}

// Whether bytes are a marking code by their form, as the FN tells one before it
// checks its crypto tail: a GS1 code (01, a GTIN with its check digit, 21 and a
// serial, then groups after a GS), the 29-character pack code (a GTIN and 15
// more characters), an EAN-8, EAN-13 or ITF-14 with its check digit, a fur tag
// (XX-NNNNNN-XXXNNNNNNN) or an excise stamp of 68 or 150 characters.
static bool GtinOk(const std::string& d) {
    if (d.size() < 8) return false;
    for (char c : d)
        if (c < '0' || c > '9') return false;
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < d.size(); i++) sum += (unsigned)(d[i] - '0') * ((d.size() - 1 - i) % 2 ? 3 : 1);
    return (10 - sum % 10) % 10 == (unsigned)(d.back() - '0');
}

static bool Printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7E) return false;
    return !s.empty();
}

static bool IsMarkingCode(const Bytes& bytes) {
    const std::string code(bytes.begin(), bytes.end());
    const size_t n = code.size();
    if ((n == 8 || n == 13 || n == 14) && GtinOk(code)) return true;
    if (n >= 20 && code.compare(0, 2, "01") == 0 && GtinOk(code.substr(2, 14)) && code.compare(16, 2, "21") == 0) {
        const size_t end = code.find('\x1d', 18);
        const std::string serial = code.substr(18, end == std::string::npos ? std::string::npos : end - 18);
        return serial.size() <= 20 && Printable(serial) && (end == std::string::npos || end + 1 < n);
    }
    if (n == 29) return GtinOk(code.substr(0, 14)) && Printable(code.substr(14));
    if (n == 20) {
        auto upper = [&](size_t from, size_t count) {
            for (size_t i = from; i < from + count; i++)
                if (code[i] < 'A' || code[i] > 'Z') return false;
            return true;
        };
        auto digits = [&](size_t from, size_t count) {
            for (size_t i = from; i < from + count; i++)
                if (code[i] < '0' || code[i] > '9') return false;
            return true;
        };
        return upper(0, 2) && code[2] == '-' && digits(3, 6) && code[9] == '-' && upper(10, 3) && digits(13, 7);
    }
    return (n == 68 || n == 150) && Printable(code);
}

// The check result once the OISM answered (refused or not) a check whose own
// part the FN did first: a text that is no marking code never passes the FN's
// part; a refusal leaves the OISM's part negative, an answer is one all the same.
unsigned Controller::KmAfterOism(bool refused) const {
    unsigned result = st_.kmOismResult;
    if (!st_.kmCodeValid) result &= ~0x03u;
    if (refused) result = (result & ~0x08u) | 0x04u;
    return result;
}

bool Controller::Marking(const Request& r, Outcome* o) {
    // The planned status of a unit as this request gives it (field i, a byte).
    auto notePlanned = [&](char kind, size_t i) {
        unsigned b;
        if (!st_.kmPlanned.empty()) st_.kmPlanned += ',';
        st_.kmPlanned += kind;
        st_.kmPlanned += B(r, i, &b) ? HexB(b) : "??";
    };
    switch (r.code) {
    case 0x20: // marking status: result byte, codes kept in the receipt
        o->data = {HexB(0), HexB(st_.marksInReceipt), HexB(0)};
        return true;
    case 0x21: { // a marking code for the FN
        unsigned tag;
        Bytes code;
        if (!W(r, 0, &tag) || !ParseHexBytes(F(r, 1), &code) || code.empty()) return Fail(o, E_FIELD);
        if (st_.marksInReceipt >= 100) return Fail(o, E_KMTABLE);
        st_.marksInReceipt++;
        notePlanned('t', 5);
        o->changed = true;
        o->data = {HexB(0x0F), HexB(0)};
        return true;
    }
    case 0x26: { // check of a marking code by the FN: the check-result byte
        Bytes code;
        if (!ParseHexBytes(F(r, 1), &code) || code.empty()) return Fail(o, E_FIELD);
        // A text that is no marking code is not one the FN can verify: its own
        // part of the check (bits 0 and 1) stays clear.
        st_.kmCode = code;
        st_.kmCodeValid = IsMarkingCode(code);
        st_.kmLast = st_.kmCodeValid ? st_.kmCheckResult : (st_.kmCheckResult & ~0x03u);
        o->data = {HexB(st_.kmLast), HexB(0), HexB(0)};
        return true;
    }
    case 0x22: { // keep (1) or reject (0) the checked code: the final result byte
        unsigned keep;
        if (!B(r, 0, &keep)) return Fail(o, E_FIELD);
        st_.kmKeep = keep;
        o->data = {HexB(st_.kmLast)};
        o->changed = true;
        return true;
    }
    case 0x24: { // request for the online check; field 4 set: the FN exchanges itself
        unsigned byFn;
        if (!B(r, 4, &byFn)) return Fail(o, E_FIELD);
        notePlanned('n', 0);
        o->changed = true;
        if (byFn) {
            // The FN asks the OISM itself, which refuses what is no marking code.
            st_.kmLast = KmAfterOism(!st_.kmCodeValid);
            o->data = {HexB(st_.kmLast)};
            return true;
        }
        st_.kmRequests++;
        // A message of the FN for the OISM: its length (16 bits, little-endian),
        // a zero word, the marker FF FF FF FF of a check, then the code checked.
        Bytes b(8);
        b[4] = b[5] = b[6] = b[7] = 0xFF;
        b.insert(b.end(), st_.kmCode.begin(), st_.kmCode.end());
        b[0] = (uint8_t)(b.size() & 0xFF);
        b[1] = (uint8_t)(b.size() >> 8);
        o->data = {HexBytes(b.data(), b.size())};
        o->changed = true;
        return true;
    }
    case 0x25: { // the OISM's answer to a check request: the result byte
        Bytes b;
        if (!ParseHexBytes(F(r, 0), &b) || b.size() < 2) return Fail(o, E_FIELD);
        // The answer: its length, the request's marker, the OISM's status (0: the
        // code is known and may be sold).
        st_.kmLast = KmAfterOism(b.size() >= 7 && b[6] != 0);
        o->data = {HexB(st_.kmLast)};
        return true;
    }
    case 0x87: { // autonomous mode: 0 asks what is left, 1 confirms the oldest with its CRC
        unsigned what, crc = 0;
        uint32_t number;
        if (!B(r, 0, &what)) return Fail(o, E_FIELD);
        if (what == 1) {
            if (!ParseHexDW(F(r, 1), &number) || !W(r, 2, &crc)) return Fail(o, E_FIELD);
            if (!st_.notifCount || number != st_.notifFirst || st_.notifConfirmFail) return Fail(o, E_PARAMS);
            Bytes b = Notification(number);
            unsigned want = Crc16(b.data(), 2, 0xFFFF);
            want = Crc16(b.data() + 4, b.size() - 4, want);
            if (crc != want) return Fail(o, E_PARAMS, 1);
            st_.notifCount--;
            st_.notifFirst++;
            if (st_.notifCursor) st_.notifCursor--;
            o->changed = true;
        }
        o->data = {HexW(st_.notifCount), HexDW(st_.notifFirst)};
        return true;
    }
    case 0x8A: { // autonomous mode: 0 the notification at the cursor, 1 the next one
        unsigned next;
        if (!B(r, 0, &next)) return Fail(o, E_FIELD);
        if (next) st_.notifCursor++;
        if (st_.notifCursor >= st_.notifCount) return Fail(o, E_NODATA);
        o->data = {HexW((unsigned)Notification(st_.notifFirst + st_.notifCursor).size())};
        return true;
    }
    case 0x23:
        st_.marksInReceipt = 0;
        st_.kmPlanned.clear();
        o->changed = true;
        return true;
    case 0x27: // sending status: a reading open, notifications waiting
        o->data = {HexB(st_.notifReadOpen ? 1 : 0), HexW(st_.notifCount)};
        return true;
    case 0x80: { // autonomous export: left to read, number of the first, its length
        unsigned start;
        if (!B(r, 0, &start)) return Fail(o, E_FIELD);
        if (start) st_.notifCursor = 0;
        unsigned left = st_.notifCount > st_.notifCursor ? st_.notifCount - st_.notifCursor : 0;
        o->data = {HexW(left), HexDW(st_.notifFirst + st_.notifCursor),
                   HexW(left ? (unsigned)Notification(st_.notifFirst + st_.notifCursor).size() : 0)};
        return true;
    }
    case 0x28: // reading of the oldest notification for the OISM
        if (!st_.notifCount) return Fail(o, E_NODATA);
        st_.notifReadOpen = true;
        o->data = {HexW((unsigned)Notification(st_.notifFirst).size())};
        return true;
    case 0x2C:
    case 0x89: {
        unsigned off, len;
        if (!W(r, 0, &off) || !W(r, 1, &len)) return Fail(o, E_FIELD);
        if (r.code == 0x2C && !st_.notifReadOpen) return Fail(o, E_DOCSTATE);
        uint32_t number = st_.notifFirst + (r.code == 0x89 ? st_.notifCursor : 0);
        if (!st_.notifCount || (r.code == 0x89 && st_.notifCursor >= st_.notifCount)) return Fail(o, E_NODATA);
        Bytes b = Notification(number);
        if (off >= b.size()) return Fail(o, E_NODATA);
        len = std::min(len, (unsigned)b.size() - off);
        o->data = {HexBytes(b.data() + off, len)};
        return true;
    }
    case 0x2D:
        st_.notifReadOpen = false;
        return true;
    case 0x2E: // the reading ends: the notification waits for its receipt
        if (!st_.notifReadOpen) return Fail(o, E_DOCSTATE);
        st_.notifReadOpen = false;
        st_.notifSent = true;
        o->changed = true;
        return true;
    case 0x2F: { // the OISM's receipt: length, the notification's number, status 0
        Bytes b;
        if (!ParseHexBytes(F(r, 0), &b) || b.size() < 7) return Fail(o, 0x90, 2);
        unsigned n = b[0] | (unsigned)b[1] << 8;
        uint32_t number = b[2] | (uint32_t)b[3] << 8 | (uint32_t)b[4] << 16 | (uint32_t)b[5] << 24;
        if (n != b.size()) return Fail(o, 0x90, 2);
        if (!st_.notifSent || !st_.notifCount || number != st_.notifFirst) return Fail(o, 0x90, 3);
        if (b[6] != 0) return Fail(o, 0x90, b[6]);
        st_.notifSent = false;
        st_.notifCount--;
        st_.notifFirst++;
        st_.oismReceipts++;
        o->changed = true;
        return true;
    }
    case 0x98: { // TSPIoT sub-commands of the fiscal storage (emu_tspiot.cpp)
        unsigned sub;
        Bytes data, reply;
        if (!B(r, 0, &sub)) return Fail(o, E_FIELD);
        if ((sub == 0xB5 || sub == 0xB6) && !ParseHexBytes(F(r, 1), &data)) return Fail(o, E_FIELD);
        if (unsigned e = TspiotGroupBx(sub, data, st_.fnNumber, &reply)) return Fail(o, e);
        o->data = {HexBytes(reply.data(), reply.size())};
        return true;
    }
    case 0x9E: { // update of the marking-check keys, step by step
        unsigned step;
        if (!B(r, 0, &step)) return Fail(o, E_FIELD);
        if (step == 0) {
            if (st_.keysMode0Error) return Fail(o, st_.keysMode0Error);
            o->data = {HexB(st_.keysStatus)};
        } else if (step == 1) {
            o->data = {HexBytes((const uint8_t*)st_.keysAddr.data(), st_.keysAddr.size())};
        } else if (step == 5) {
            o->data = {HexW(st_.keysDate)};
        } else if (step == 4) {
            Bytes b;
            if (!ParseHexBytes(F(r, 1), &b) || b.empty()) return Fail(o, E_PARAMS);
            if (st_.keysReplyError) return Fail(o, st_.keysReplyError);
            st_.keysPasses++;
            o->changed = true;
            if (st_.keysMore) {
                st_.keysMore--;
                return Fail(o, 0xA0);
            }
            st_.keysStatus = 0;
        } else {
            Bytes b(24);
            for (size_t i = 0; i < b.size(); i++) b[i] = (uint8_t)(i * 7 + step);
            o->data = {HexBytes(b.data(), b.size())};
        }
        return true;
    }
    default: return false;
    }
}

bool Controller::Service(const Request& r, Outcome* o) {
    switch (r.code) {
    case 0x93: // service monitor: echo from now on
        o->monitorAfter = true;
        return true;
    case 0x9C: { // service-mode command: 1 does the pending steps 0x04/0x10, 0 the steps 0x01/0x02
        unsigned cmd;
        if (!B(r, 0, &cmd)) return Fail(o, E_FIELD);
        if (cmd == 1)
            st_.serviceSteps &= ~0x14u;
        else
            st_.serviceSteps &= ~0x03u;
        if (st_.mode == "service" && !(st_.serviceSteps & 0x17)) st_.mode = "normal";
        o->subErr = st_.serviceSteps & 0xFF;
        o->changed = true;
        return true;
    }
    case 0x9F: { // sleep: 1 is the terminal's sleep packet; other values set the sleep mode
        unsigned v;
        if (!B(r, 0, &v)) return Fail(o, E_FIELD);
        if (v == 1)
            o->sleepAfter = true;
        else {
            st_.sleepMode = v;
            o->changed = true;
        }
        return true;
    }
    case 0xB0:
    case 0xC0:
        return true;
    default: return false;
    }
}

} // namespace emu
