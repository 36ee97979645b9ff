// Controller commands of the fiscal receipt (open, items, totals, tenders,
// extra lines, close and cancel) and of the non-fiscal document.
#include "commands_common.h"

using namespace qmcmd;

namespace {

// Builds the requests that make up a fiscal receipt, from opening to close or cancel, and those of
// a non-fiscal document. Each call makes one request, and nothing here checks that a receipt or
// document is open before lines are added, so the order of calls rests with the caller.
// ReceiptOpen is the common body of both CmdReceiptOpen overloads: a null t stands for the current
// date and time, otherwise the caller's are used. Amounts, prices and quantities stay strings
// throughout, so no rounding of numbers takes place in these methods.
int ReceiptOpen(QMCommand& c, const struct tm* t, unsigned char type, const char* cashier, const char* inn,
                const char* text3, const char* text4, unsigned char b2, unsigned char b3, const char* text5,
                const char* tags) {
    int r = DatedHeader(c, 0x10, t);
    if (r > 0) r = c.MakeHexB(type);
    if (r > 0) r = c.MakeCashier(cashier, inn);
    if (r > 0) r = c.MakeString(text3);
    if (r > 0) r = c.MakeString(text4);
    if (r > 0) r = c.MakeHexB(b2);
    if (r > 0) r = c.MakeHexB(b3);
    if (r > 0) r = c.MakeString(text5);
    if (r > 0) r = c.MakeString(tags);
    return Tail(c, r);
}

} // namespace

int QMCommand::CmdReceiptOpen(unsigned char type, const char* cashier, const char* inn, const char* text3,
                              const char* text4, unsigned char b2, unsigned char b3, const char* text5,
                              const char* tags) {
    return ReceiptOpen(*this, nullptr, type, cashier, inn, text3, text4, b2, b3, text5, tags);
}

int QMCommand::CmdReceiptOpen(const struct tm& t, unsigned char type, const char* cashier, const char* inn,
                              const char* text3, const char* text4, unsigned char b2, unsigned char b3,
                              const char* text5, const char* tags) {
    return ReceiptOpen(*this, &t, type, cashier, inn, text3, text4, b2, b3, text5, tags);
}

// The controller wants the department first in the item bytes, while callers
// pass it last; the agent byte travels only when there is an agent.
int QMCommand::CmdReceiptItem(const char* name, const char* article, const char* price, const char* quantity,
                              const char* unit, unsigned char tax, unsigned char method, unsigned char object,
                              unsigned char agent, unsigned char department, const char* depName,
                              const char* tags) {
    // The agent is last so that leaving it out only takes a shorter length. With department 1, tax
    // 2, method 4, object 1 and agent 0, the bytes sent are 1, 2, 4, 1; agent 64 adds a fifth
    // byte, 64.
    const unsigned char item[5] = {department, tax, method, object, agent};
    int r = MakeHeader(0x11);
    if (r > 0) r = MakeString(name);
    if (r > 0) r = MakeString(article);
    if (r > 0) r = MakeValue(price);
    if (r > 0) r = MakeValue(quantity);
    if (r > 0) r = MakeString(unit);
    // The item bytes go in a single MakeBin call, unlike the byte-by-byte MakeHexB calls of the
    // other commands. The length is the only sign that an agent is present, so an agent of 0
    // cannot be sent.
    if (r > 0) r = MakeBin(item, agent ? 5 : 4);
    if (r > 0) r = MakeString(depName);
    if (r > 0) r = MakeString(tags);
    return Tail(*this, r);
}

int QMCommand::CmdReceiptBarcode(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4,
                                 unsigned char b5, const char* data) {
    int r = MakeHeader(0x1A);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    if (r > 0) r = MakeHexB(b3);
    if (r > 0) r = MakeHexB(b4);
    if (r > 0) r = MakeHexB(b5);
    if (r > 0) r = MakeString(data);
    return Tail(*this, r);
}

int QMCommand::CmdReceiptPrepareQR(unsigned char b1, unsigned char b2, const char* data) {
    int r = MakeHeader(0x1E);
    if (r > 0) r = MakeHexB(b1);
    if (r > 0) r = MakeHexB(b2);
    // Callers cannot set this field, but it must keep its place: without it data would become the
    // third field instead of the fourth.
    if (r > 0) r = MakeValue("0");
    if (r > 0) r = MakeString(data);
    return Tail(*this, r);
}

// Carries no data string: the text belongs to CmdReceiptPrepareQR, and only three bytes go here.
int QMCommand::CmdReceiptPrintQR(unsigned char b1, unsigned char b2, unsigned char b3) {
    return ThreeBytes(*this, 0x1F, b1, b2, b3);
}

int QMCommand::CmdReceiptSubtotal(const char* text) { return OneString(*this, 0x16, text); }

int QMCommand::CmdReceiptTotal(const char* amount) { return OneString(*this, 0x12, amount); }

int QMCommand::CmdReceiptTender(unsigned char type, const char* amount, const char* text3, const char* text4) {
    int r = MakeHeader(0x13);
    if (r > 0) r = MakeHexB(type);
    // The amount is passed on as the caller wrote it, as in CmdReceiptTotal, so its format has to
    // be right before the call.
    if (r > 0) r = MakeString(amount);
    if (r > 0) r = MakeString(text3);
    if (r > 0) r = MakeString(text4);
    return Tail(*this, r);
}

int QMCommand::CmdReceiptClose() { return NoFields(*this, 0x14); }

// Cancelling carries the current date and time, whereas closing with 0x14 sends no fields.
int QMCommand::CmdReceiptCancel() { return DateTimeNow(*this, 0x17); }

int QMCommand::CmdReceiptComission(unsigned char b, const char* text2, const char* text3, const char* text4) {
    int r = MakeHeader(0x15);
    if (r > 0) r = MakeHexB(b);
    if (r > 0) r = MakeString(text2);
    if (r > 0) r = MakeString(text3);
    if (r > 0) r = MakeString(text4);
    return Tail(*this, r);
}

int QMCommand::CmdReceiptTax(unsigned char tax, const char* amount) { return ByteAndString(*this, 0x1B, tax, amount); }

int QMCommand::CmdReceiptComment(const char* text) { return OneString(*this, 0x1C, text); }

int QMCommand::CmdReceiptAddTLV(unsigned short tag, const char* text) {
    int r = MakeHeader(0x6A);
    // The tag goes before its text as a 16-bit word, so it can be at most 65535; 1008, for
    // example, is 0x03F0.
    if (r > 0) r = MakeHexW(tag);
    if (r > 0) r = MakeString(text);
    return Tail(*this, r);
}

int QMCommand::CmdPrintHeader() { return NoFields(*this, 0x1D); }

// The time is always the current one; unlike the fiscal receipt, there is no overload that takes
// it from the caller.
int QMCommand::CmdNonFiscalOpen() { return DateTimeNow(*this, 0x50); }

int QMCommand::CmdNonFiscalLine(const char* text) { return OneString(*this, 0x51, text); }

// A null list with lines promised would be read past: refused like an empty one.
int QMCommand::CmdNonFiscalLines(const char* const* lines, uint32_t count) {
    // The test stands before MakeHeader, so a refused call has not begun a request.
    if (count == 0 || !lines) return -1;
    int r = MakeHeader(0x56);
    // Each line becomes a string field of its own, so three lines give three fields after the
    // header. A null entry inside the list makes an empty field and does not end the list, unlike
    // in CmdSetDepNames. The first result that is not positive ends the loop and goes to Tail.
    for (uint32_t i = 0; i < count && r > 0; i++) r = MakeString(lines[i]);
    return Tail(*this, r);
}

int QMCommand::CmdNonFiscalClose() { return NoFields(*this, 0x52); }

int QMCommand::CmdNonFiscalFree() { return NoFields(*this, 0x70); }
