// Request bytes of the daily commands: shifts, receipts, cash, reports, journal,
// non-fiscal documents and the fiscal storage's documents and closing.
#include "request_bytes.h"

#include <string.h>

using namespace cmdtest;

namespace {

// Date and time fields expected from methods that are not given a time and take the current one.
const std::string D = kNowDate, T = kNowTime;

// The rows show the rules of the format. A byte becomes two hex digits (20 gives 14), and a word
// goes low byte first (300 is 0x012C and gives 2C01), as does a tag (1192 is 0x04A8 and gives
// A804). In the shift and receipt rows a text that is null or empty stays as an empty field, but
// the optional last argument of the cash and journal commands is dropped with its field when it is
// null, empty or 0.
TEST(DailyCommands, RequestBytesOfEveryMethod) {
    // Rows that pass this time expect 010325 and 1005 where others expect D and T, which tells a
    // method that uses its argument from one that reads the clock.
    const struct tm given = GivenTime();
    // The expected text starts from a u8 literal, so it does not depend on the charset of plain
    // literals, while the methods get a plain one and have to recode it to CP866. In the rows a
    // cashier and a tax number share one field, joined by a bar; without the number the bar is
    // missing too, and without the cashier the field is empty even if a number was given.
    const std::string ivanov = Cp866(u8"Иванов И.И.");
    // The null in the middle must give an empty field and not end the list: the count passed with
    // it decides, 3 for three fields and 1 for the first alone.
    const char* lines3[] = {"one", nullptr, "три"};
    // Name, call, command code and expected fields, in rising order of the code. Some lambdas
    // refer to given and lines3 in this function, so the rows must not outlive it.
    const std::vector<Row> rows = {
        {"start", [](QMCommand& c) { return c.CmdStart(); }, 0x01, {D, T}},
        {"shift open now",
         [](QMCommand& c) { return c.CmdShiftOpen("Иванов И.И.", "123456789012", "", nullptr, "ключи"); }, 0x02,
         {D, T, ivanov + "|123456789012", "", "", Cp866(u8"ключи")}},
        {"shift open given",
         [&](QMCommand& c) { return c.CmdShiftOpen(given, "Иванов И.И.", nullptr, "a", "b", "c"); }, 0x02,
         {"010325", "1005", ivanov, "a", "b", "c"}},
        {"resources", [](QMCommand& c) { return c.CmdGetResources(); }, 0x03, {D, T}},
        {"receipt open now",
         [](QMCommand& c) { return c.CmdReceiptOpen(1, "Иванов И.И.", "7701", "", "", 1, 0x20, "x", "1008"); },
         0x10, {D, T, "01", ivanov + "|7701", "", "", "01", "20", "x", "1008"}},
        {"receipt open given, cashier without tax number",
         [&](QMCommand& c) { return c.CmdReceiptOpen(given, 2, "Иванов И.И.", "", "t3", "t4", 1, 0, "", ""); },
         0x10, {"010325", "1005", "02", ivanov, "t3", "t4", "01", "00", "", ""}},
        {"item without agent: department moved first",
         [](QMCommand& c) {
             // The five numbers 2, 4, 1, 0, 1 become 01020401: the last one, the department, moves
             // to the front, and the fourth, the agent, is left out when it is 0. In the next row
             // 1, 4, 1, 3, 7 keep the agent and give 0701040103.
             return c.CmdReceiptItem("Хлеб", "A-1", "45.50", "2.000", "шт", 2, 4, 1, 0, 1, "Бакалея", "");
         },
         0x11,
         {Cp866(u8"Хлеб"), "A-1", "45.50", "2.000", Cp866(u8"шт"), "01020401", Cp866(u8"Бакалея"), ""}},
        {"item with agent 3: five item bytes",
         [](QMCommand& c) { return c.CmdReceiptItem("Milk", nullptr, "80.00", "1", nullptr, 1, 4, 1, 3, 7, nullptr, "t"); },
         0x11, {"Milk", "", "80.00", "1", "", "0701040103", "", "t"}},
        {"total with amount", [](QMCommand& c) { return c.CmdReceiptTotal("171.00"); }, 0x12, {"171.00"}},
        {"total without amount", [](QMCommand& c) { return c.CmdReceiptTotal(nullptr); }, 0x12, {""}},
        {"tender", [](QMCommand& c) { return c.CmdReceiptTender(0x80, "200.00", "", "сдача"); }, 0x13,
         {"80", "200.00", "", Cp866(u8"сдача")}},
        {"close", [](QMCommand& c) { return c.CmdReceiptClose(); }, 0x14, {}},
        {"commission", [](QMCommand& c) { return c.CmdReceiptComission(3, "a", "1.00", "b"); }, 0x15,
         {"03", "a", "1.00", "b"}},
        {"subtotal", [](QMCommand& c) { return c.CmdReceiptSubtotal(""); }, 0x16, {""}},
        {"cancel", [](QMCommand& c) { return c.CmdReceiptCancel(); }, 0x17, {D, T}},
        {"barcode", [](QMCommand& c) { return c.CmdReceiptBarcode(1, 2, 3, 0x10, 0xFF, "4600000000003"); }, 0x1A,
         {"01", "02", "03", "10", "FF", "4600000000003"}},
        {"tax", [](QMCommand& c) { return c.CmdReceiptTax(2, "16.67"); }, 0x1B, {"02", "16.67"}},
        {"comment: control bytes become blanks",
         [](QMCommand& c) { return c.CmdReceiptComment("a\x02" "b\x03" "c\x1C" "d\te\nf|g"); }, 0x1C,
         {"a b c d e f|g"}},
        {"print header", [](QMCommand& c) { return c.CmdPrintHeader(); }, 0x1D, {}},
        {"prepare QR always carries 0", [](QMCommand& c) { return c.CmdReceiptPrepareQR(4, 5, "t=1&s=2"); }, 0x1E,
         {"04", "05", "0", "t=1&s=2"}},
        {"print QR", [](QMCommand& c) { return c.CmdReceiptPrintQR(0, 1, 0xAB); }, 0x1F, {"00", "01", "AB"}},
        {"X report", [](QMCommand& c) { return c.CmdShiftReport(); }, 0x30, {D, T}},
        {"shift close now", [](QMCommand& c) { return c.CmdShiftClose("Иванов И.И.", "77", "z", "z", 0); }, 0x31,
         {D, T, ivanov + "|77", "z", "z", "00"}},
        {"shift close given",
         [&](QMCommand& c) { return c.CmdShiftClose(given, "Иванов И.И.", "77", "", "", 1); }, 0x31,
         {"010325", "1005", ivanov + "|77", "", "", "01"}},
        {"cash in with operator", [](QMCommand& c) { return c.CmdToCash("500.00", "Иванов И.И."); }, 0x32,
         {D, T, "500.00", ivanov}},
        {"cash in, null operator dropped", [](QMCommand& c) { return c.CmdToCash("500.00", nullptr); }, 0x32,
         {D, T, "500.00"}},
        {"cash in, empty operator dropped", [](QMCommand& c) { return c.CmdToCash("500.00", ""); }, 0x32,
         {D, T, "500.00"}},
        {"cash out", [](QMCommand& c) { return c.CmdFromCash("1.50", "op"); }, 0x33, {D, T, "1.50", "op"}},
        {"cash out, operator dropped", [](QMCommand& c) { return c.CmdFromCash("1.50", ""); }, 0x33,
         {D, T, "1.50"}},
        {"money without byte", [](QMCommand& c) { return c.CmdGetMoney(0); }, 0x34, {D, T}},
        {"money with byte", [](QMCommand& c) { return c.CmdGetMoney(2); }, 0x34, {D, T, "02"}},
        {"current counters", [](QMCommand& c) { return c.CmdGetCurCounters(); }, 0x35, {}},
        {"report by payment", [](QMCommand& c) { return c.CmdGetReportPayment(3); }, 0x36, {"03"}},
        {"extended report", [](QMCommand& c) { return c.CmdGetReportExt(); }, 0x37, {}},
        {"report by department", [](QMCommand& c) { return c.CmdGetReportDep(1, 20); }, 0x38, {"01", "14"}},
        {"document counters", [](QMCommand& c) { return c.CmdGetDocCounters(); }, 0x3D, {}},
        {"journal parameters", [](QMCommand& c) { return c.CmdEJGetParam(); }, 0x49, {}},
        {"non-fiscal open", [](QMCommand& c) { return c.CmdNonFiscalOpen(); }, 0x50, {D, T}},
        {"non-fiscal line", [](QMCommand& c) { return c.CmdNonFiscalLine("Итого"); }, 0x51, {Cp866(u8"Итого")}},
        {"non-fiscal close", [](QMCommand& c) { return c.CmdNonFiscalClose(); }, 0x52, {}},
        {"non-fiscal lines, null entry empty",
         [&](QMCommand& c) { return c.CmdNonFiscalLines(lines3, 3); }, 0x56, {"one", "", Cp866(u8"три")}},
        {"non-fiscal lines, count below the array", [&](QMCommand& c) { return c.CmdNonFiscalLines(lines3, 1); },
         0x56, {"one"}},
        {"add tag 1192", [](QMCommand& c) { return c.CmdReceiptAddTLV(1192, "доп"); }, 0x6A,
         {"A804", Cp866(u8"доп")}},
        {"non-fiscal free", [](QMCommand& c) { return c.CmdNonFiscalFree(); }, 0x70, {}},
        {"journal shift close report", [](QMCommand& c) { return c.CmdEJShiftCloseReport(0x0102); }, 0x7C,
         {"0201"}},
        {"journal by time with date", [](QMCommand& c) { return c.CmdEJTimeReport("0800", "1800", "171226"); },
         0x7D, {"0800", "1800", "171226"}},
        {"journal by time, third dropped", [](QMCommand& c) { return c.CmdEJTimeReport("0800", "1800", ""); },
         0x7D, {"0800", "1800"}},
        {"journal by numbers", [](QMCommand& c) { return c.CmdEJNoReport(1, 300, 1); }, 0x7E,
         {"0100", "2C01", "01"}},
        {"journal by numbers, byte dropped", [](QMCommand& c) { return c.CmdEJNoReport(1, 300, 0); }, 0x7E,
         {"0100", "2C01"}},
        {"journal document", [](QMCommand& c) { return c.CmdEJNoDoc(0x1234, 2); }, 0x7F, {"3412", "02"}},
        {"journal document, byte dropped", [](QMCommand& c) { return c.CmdEJNoDoc(5, 0); }, 0x7F, {"0500"}},
        {"journal print 0: no field", [](QMCommand& c) { return c.CmdEJPrint(0); }, 0x84, {}},
        {"journal print 0x0102", [](QMCommand& c) { return c.CmdEJPrint(0x0102); }, 0x84, {"0201"}},
        {"journal erase", [](QMCommand& c) { return c.CmdEJErase(); }, 0x85, {}},
        {"fiscal document", [](QMCommand& c) { return c.CmdFNGetDoc(0xA1B2C3D4, 2); }, 0x8B,
         {"D4C3B2A1", "02"}},
        {"FN close with byte", [](QMCommand& c) { return c.CmdFNClose("Иванов И.И.", "1", 5); }, 0x8D,
         {D, T, ivanov + "|1", "05"}},
        {"FN close with date and time texts",
         [](QMCommand& c) { return c.CmdFNClose("Иванов И.И.", nullptr, 0, "311224", "2359"); }, 0x8D,
         {"311224", "2359", ivanov, "00"}},
        {"FN close without byte", [](QMCommand& c) { return c.CmdFNClose(nullptr, "1"); }, 0x8D, {D, T, ""}},
        {"FN totals", [](QMCommand& c) { return c.CmdFNGetTotal(); }, 0x8F, {}},
        {"FN totals with words", [](QMCommand& c) { return c.CmdFNGetTotal(1, 0xFFFF); }, 0x8F, {"0100", "FFFF"}},
    };
    CheckRows(rows);
}

// A request without fields has just the bytes around its code, so the plain number holds the
// packet's frame to its length. It would notice a change made in the library and in the tests'
// Packet helper alike.
TEST(DailyCommands, ReceiptCloseIsFourteenBytes) {
    QMCommand c;
    EXPECT_EQ(c.CmdReceiptClose(), 14);
}

// A refused build consumes no id and leaves the object with what it held.
TEST(DailyCommands, RefusedBuildsKeepTheObject) {
    // A good list, so that in the first case the count of 0 is the reason for the refusal; the
    // second case has a good count and no list.
    const char* lines[] = {"a"};
    // One byte above the longest accepted text, and the longest accepted text itself.
    std::string long4096(4096, 'x'), long4095(4095, 'x');
    struct Case {
        const char* what;
        std::function<int(QMCommand&)> build;
        // True where the arguments are turned down before anything is written to the object. For
        // the other cases the result -1 is checked, and the object and the id are not compared.
        bool refusedBeforeHeader;
    } cases[] = {
        {"lines count 0", [&](QMCommand& c) { return c.CmdNonFiscalLines(lines, 0); }, true},
        {"lines null list", [](QMCommand& c) { return c.CmdNonFiscalLines(nullptr, 2); }, true},
        {"item name of 4096 bytes", [&](QMCommand& c) {
             return c.CmdReceiptItem(long4096.c_str(), "", "1", "1", "", 1, 1, 1, 0, 1, "", "");
         }, false},
        {"cash amount of 4096 bytes", [&](QMCommand& c) { return c.CmdToCash(long4096.c_str(), nullptr); }, false},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        QMCommand c;
        // Gives the object a complete request, so that there is something a refused build could
        // damage.
        ASSERT_GT(c.CmdShiftReport(), 0);
        // The state is taken after the report's build, since that build itself used up an id.
        const std::string before = Held(c);
        const unsigned char idBefore = QMCommand::cmdId;
        EXPECT_EQ(k.build(c), -1);
        if (k.refusedBeforeHeader) {
            EXPECT_EQ(Held(c), before);
            EXPECT_EQ((unsigned char)QMCommand::cmdId, idBefore);
        }
    }
    // The limit itself is accepted.
    QMCommand c;
    PinNextId();
    const int r = c.CmdReceiptComment(long4095.c_str());
    // Compares lengths: 4095 bytes of text plus the frame, so a text cut short would show.
    EXPECT_EQ(r, (int)Packet(0x1C, {long4095}).size());
}

// Ids come from one counter of the class, so a second build on the same object takes the next id.
// The object holds one request at a time: the bytes are compared with a packet made for the second
// id, which shows that nothing of the first build is left.
TEST(DailyCommands, TwoBuildsOnOneObjectGetTwoIds) {
    QMCommand c;
    // Earlier builds have moved the counter on, so it is set to a known value first.
    PinNextId();
    ASSERT_GT(c.CmdReceiptClose(), 0);
    // Read before the second build overwrites it.
    const int first = c.GetCmdId();
    ASSERT_GT(c.CmdReceiptClose(), 0);
    EXPECT_EQ(first, kPinnedId);
    EXPECT_EQ(c.GetCmdId(), kPinnedId + 1);
    EXPECT_EQ(Held(c), Packet(0x14, {}, kPinnedId + 1));
}

} // namespace
