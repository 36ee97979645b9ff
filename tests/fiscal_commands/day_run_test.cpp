// A whole working day through the library alone, against the fiscal-controller
// emulator: QMCommand methods -> QMInterface -> queue 111 -> server thread ->
// pty -> emulator, with the documents printed on the host printer's pages.
#include "emulator_harness.h"
#include "fr_errors.h"
#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Queue 111 is machine-wide: this program moves into an IPC namespace of its own
// before anything runs, so it never meets another test's queue and leaves none.
bool privateIpc = [] { return unshare(CLONE_NEWIPC) == 0; }();

const char kCashier[] = "Иванов И.И.";
const char kInn[] = "123456789012";
// Longest wait in milliseconds for one exchange, counting the queue, the server thread and the
// emulator.
const unsigned kIoMs = 20000;

using tsupport::Shell;

// Returns reply field i as text. A field that is not there gives a marker text, so that a failed
// comparison tells it from an empty one. Indexes count the whole reply; what these tests read as a
// command's own data begins at 5.
std::string Field(QMCommand& c, uint32_t i) {
    char b[512] = {};
    if (c.GetFieldValue(i, b, sizeof b) < 0) return "<absent>";
    return b;
}

// One terminal root, emulator and server per test program, stopped in this
// order at the end: the server thread first, so that nothing of the library runs
// on into the root's removal and the program's exit.
std::string root;
// A plain pointer, so that the emulator ends in TearDownTestSuite and not with the globals at
// exit. Null means that it is not there, which SetUp checks before using it.
emu::EmulatorProcess* emulator = nullptr;

// Carries one emulator and one server through the tests of this file and puts the emulator back to
// a known state before each of them. Run sends a built request and checks the reply, RunDocument
// adds the wait for a printed page, and the page helpers turn page numbers into files and files
// into QR texts.
class WorkingDay : public ::testing::Test {
protected:
    // The order matters: the IPC namespace is checked before a queue can be made, the root exists
    // before the emulator is started on it, and the server comes last, when a controller is at the
    // other end of the line. A failed ASSERT leaves the function at once, so later steps do not
    // run on a half-made set-up.
    static void SetUpTestSuite() {
        ASSERT_TRUE(privateIpc) << "needs a private IPC namespace (run as root)";
        root = osal::MakeTerminalRoot("cmdday");
        ASSERT_EQ(OsRegSetValue("ro.fw.version", "Q92_M06_P01"), 0);
        // Stored before Start is called, so that TearDownTestSuite can stop and delete it also
        // after a failed start.
        emulator = new emu::EmulatorProcess;
        ASSERT_TRUE(emulator->Start(root)) << "emulator did not start";
        ASSERT_EQ(QMInterface::Init(), 0);
    }
    // May run after a set-up that broke off, so the pointer and the root are tested before use.
    // EXPECT instead of ASSERT lets the clean-up go on when the server does not stop properly.
    static void TearDownTestSuite() {
        EXPECT_EQ(QMInterface::Stop(), 0);
        if (emulator) emulator->Stop();
        delete emulator;
        emulator = nullptr;
        if (!root.empty()) osal::RemoveTerminalRoot(root);
        root.clear();
    }
    void SetUp() override {
        ASSERT_NE(emulator, nullptr);
        // The tests share one controller; a shift or receipt left open by one would change the
        // answers in the other.
        ASSERT_TRUE(Emu().ControlOk("reset"));
        ASSERT_TRUE(Emu().ControlOk("clear"));
        // A journal printout long enough to be cut short.
        ASSERT_TRUE(Emu().ControlOk("ej-lines 400"));
        // Slows the printout down, so that it is still running when the abort arrives. Without a
        // pause the 400 lines could be out before the test has seen the first one.
        ASSERT_TRUE(Emu().ControlOk("line-delay 20"));
    }

    // Gives an empty path if the printer directory is not known; stat then fails on it and Pages
    // counts 0.
    std::string PrinterFile(const char* name) {
        char dir[4096];
        if (!OsHostFile("printer", dir, sizeof dir)) return {};
        return std::string(dir) + "/" + name;
    }
    // Tries page-0001.png, page-0002.png and so on until one is missing, so the count is also the
    // number of the newest page. With pages 1 to 3 present, the fourth stat fails and 3 is
    // returned. A gap in the numbers would end the count.
    int Pages() {
        int n = 0;
        struct stat st;
        for (;;) {
            char name[32];
            snprintf(name, sizeof name, "page-%04d.png", n + 1);
            if (stat(PrinterFile(name).c_str(), &st) != 0) return n;
            n++;
        }
    }
    std::string Png(int n) {
        char name[32];
        snprintf(name, sizeof name, "page-%04d.png", n);
        return PrinterFile(name);
    }
    // Waits (bounded, polling the tick clock) until more than `before` pages exist.
    int WaitPages(int before) {
        // The elapsed time is an unsigned difference, which stays right when the tick count wraps:
        // from 0xFFFFFFF0 to 0x00000010 it gives 32.
        const uint32_t start = OsGetTickCount();
        while (Pages() <= before && OsGetTickCount() - start < 10000) OsSleep(20);
        return Pages();
    }
    // The QR texts found on a page (the page with a white margin, as paper has).
    std::string Qr(const std::string& png) {
        // The framed copy gets a name like page-0003.png.margin.png, which does not fit the
        // pattern Pages looks for, so it is not counted as a page.
        const std::string framed = png + ".margin.png";
        // A QR reader needs an empty margin around the code; 40 white pixels on each side supply
        // it.
        Shell("convert '" + png + "' -bordercolor white -border 40 '" + framed + "'");
        // Raw output is the bare text of the codes, one per line. A page without a code gives an
        // empty string, which the caller can join to the others.
        return Shell("zbarimg --quiet --raw '" + framed + "' 2>/dev/null");
    }

    // One exchange: the reply must be the request's and carry main error 0.
    void Run(QMCommand& c, int built, const char* what) {
        SCOPED_TRACE(what);
        // built is what the Cmd method returned: the length of the request now in c, or -1 if it
        // was refused. A refused request must not be sent.
        ASSERT_GT(built, 0);
        // Taken before the exchange, because IO puts the reply into the same object.
        const int code = c.GetCmdCode();
        ASSERT_EQ(QMInterface::IO(c, kIoMs), 0);
        EXPECT_EQ(c.GetCmdCode(), code);
        char msg[256];
        // The message is put together only if the check fails, and msg holds its text while it is
        // printed.
        EXPECT_EQ(c.GetMainError(), 0) << FR_ErrorFmtText(msg, "%02X:%02X %s", c.GetMainError(), c.GetSubError());
    }
    // A document: the exchange, then at least one new printed page.
    int RunDocument(QMCommand& c, int built, const char* what) {
        // Counted before the exchange, as the page can be there before the reply has been read.
        const int before = Pages();
        // A failed ASSERT in Run returns from Run alone, so the wait for a page still follows.
        // This function returns a value, which is why its own check is an EXPECT.
        Run(c, built, what);
        const int after = WaitPages(before);
        EXPECT_GT(after, before) << what << " printed nothing";
        return after;
    }

    static emu::EmulatorProcess& Emu() { return *emulator; }
};

// One shift from opening to Z report, where later steps build on the sums and the shift left by
// earlier ones, so the blocks cannot change places freely. A block uses one QMCommand for request
// and reply in turn; reply fields have to be read before the next Cmd method overwrites them.
TEST_F(WorkingDay, ShiftSalesReturnCashReportsJournalAbortAndZ) {
    {
        QMCommand c;
        Run(c, c.CmdStart(), "start");
    }

    // Shift open.
    {
        QMCommand c;
        RunDocument(c, c.CmdShiftOpen(kCashier, kInn, "", "", ""), "shift open");
        EXPECT_TRUE(c.GetDinamicStatus() & 0x0800) << "shift bit after the open";
    }

    // Sale: two items of different tax rates (the controller's indexes 3 = 20%, 2 = 10%),
    // cash tender with change.
    int salePage = 0;
    std::string saleQr;
    {
        QMCommand c;
        // The first argument is 1 for a sale and 2 for the return below.
        Run(c, c.CmdReceiptOpen(1, kCashier, kInn, "", "", 1, 1, "", ""), "sale open");
        EXPECT_EQ(c.GetFieldLen(5), 8u) << "document number";
        // The low three bits are not 0 while a document is open, and 0 again after the close.
        EXPECT_NE(c.GetDinamicStatus() & 0x0007, 0) << "document open";

        Run(c, c.CmdReceiptItem("Молоко", "", "120.00", "1.000", "шт", 3, 4, 1, 0, 1, "", ""), "item 20%");
        EXPECT_EQ(Field(c, 5), "120.00");
        EXPECT_EQ(Field(c, 6), "120.00");
        // Field 5 is the sum of this item, 55.00 x 2.000 = 110.00, and field 6 the running sum of
        // the receipt, 120.00 + 110.00 = 230.00.
        Run(c, c.CmdReceiptItem("Хлеб", "", "55.00", "2.000", "шт", 2, 4, 1, 0, 1, "", ""), "item 10%");
        EXPECT_EQ(Field(c, 5), "110.00");
        EXPECT_EQ(Field(c, 6), "230.00");

        // Each rate carries its own tax: 20/120 of 120.00 and 10/110 of 110.00.
        Run(c, c.CmdReceiptTax(3, ""), "tax 20%");
        EXPECT_EQ(Field(c, 5), "20.00");
        // The empty sum leaves the calculation to the controller, which answers with the tax in
        // field 5.
        Run(c, c.CmdReceiptTax(2, ""), "tax 10%");
        EXPECT_EQ(Field(c, 5), "10.00");

        Run(c, c.CmdReceiptSubtotal(""), "subtotal");
        Run(c, c.CmdReceiptTotal(nullptr), "total");
        EXPECT_EQ(Field(c, 5), "230.00");
        // 500.00 against 230.00 leaves 0.00 to pay and 270.00 of change.
        Run(c, c.CmdReceiptTender(0, "500.00", "", ""), "cash tender");
        EXPECT_EQ(Field(c, 5), "0.00") << "nothing left to pay";
        EXPECT_EQ(Field(c, 6), "270.00") << "change";

        // The newest page after the close; the QR search at the end uses it as the border between
        // sale and return.
        salePage = RunDocument(c, c.CmdReceiptClose(), "sale close");
        EXPECT_EQ(c.GetFieldLen(5), 8u);
        saleQr = Field(c, 6);
        // The ampersands on both sides make the whole amount match: 1230.00 or 230.005 would not
        // be found.
        EXPECT_NE(saleQr.find("&s=230.00&"), std::string::npos) << saleQr;
        EXPECT_EQ(c.GetDinamicStatus() & 0x0007, 0) << "document closed";
    }

    // Return of the first item.
    int returnPage = 0;
    std::string returnQr;
    {
        QMCommand c;
        Run(c, c.CmdReceiptOpen(2, kCashier, kInn, "", "", 1, 1, "", ""), "return open");
        Run(c, c.CmdReceiptItem("Молоко", "", "120.00", "1.000", "шт", 3, 4, 1, 0, 1, "", ""), "return item");
        Run(c, c.CmdReceiptTotal(nullptr), "return total");
        EXPECT_EQ(Field(c, 5), "120.00");
        Run(c, c.CmdReceiptTender(0, "120.00", "", ""), "return tender");
        EXPECT_EQ(Field(c, 6), "0.00");
        returnPage = RunDocument(c, c.CmdReceiptClose(), "return close");
        returnQr = Field(c, 6);
        // n repeats the 2 given when the receipt was opened. No ampersand is asked for behind it,
        // as the parameter may end the text.
        EXPECT_NE(returnQr.find("&n=2"), std::string::npos) << returnQr;
    }

    // Cash in and out: the drawer holds 230.00 - 120.00 + 1000.00 - 300.00.
    {
        // After the receipts the drawer holds 110.00: the 500.00 taken less 270.00 of change is
        // the sale's 230.00, and 120.00 went back. Adding 1000.00 gives 1110.00, and taking out
        // 300.00 gives 810.00.
        QMCommand c;
        RunDocument(c, c.CmdToCash("1000.00", kCashier), "cash in");
        EXPECT_EQ(Field(c, 5), "1110.00");
        RunDocument(c, c.CmdFromCash("300.00", kCashier), "cash out");
        EXPECT_EQ(Field(c, 5), "810.00");
        Run(c, c.CmdGetReportExt(), "extended report");
        EXPECT_EQ(Field(c, 13), "810.00");
    }

    // X report.
    {
        // Leaves the shift open, so that the Z report still has one to close.
        QMCommand c;
        RunDocument(c, c.CmdShiftReport(), "X report");
    }

    // Journal printout of the shift, aborted by DLE '6' as the application's
    // cancellable runner does: the packet is sent without waiting, the abort
    // follows once the printout runs.
    {
        // Run cannot be used here: it waits in IO for the reply, and the abort has to go out
        // during that time.
        QMCommand c;
        ASSERT_GT(c.CmdEJPrint(0), 0);
        // Length of the wire record before sending. Searches begin there, so that traffic of the
        // steps above is not taken for this printout.
        const size_t from = Emu().Wire().size();
        QMInterface::Flush();
        ASSERT_EQ(QMInterface::SendCmdRequest(c.GetCmdBuf(), c.GetCmdBufLen()), 0);
        auto isStream = [](const emu::WireEntry& e) { return !e.fromTerminal && e.kind == "stream"; };
        // The abort must meet a running printout, so the first piece of output is waited for. A
        // negative result means that none came.
        ASSERT_GE(Emu().WaitWire(isStream, from), 0) << "the printout did not start";
        // Two bare bytes instead of a packet, so they are put together by hand; 0x36 is the digit
        // 6.
        unsigned char abort[2] = {QM_DLE, 0x36};
        ASSERT_EQ(QMInterface::SendCmdRequest(abort, 2), 0);

        // The controller ends the stream and answers the aborted command with an
        // error. The server flushes the line after an abort and the application
        // drops a late answer, so it is looked at on the controller's side.
        auto isAbortReply = [](const emu::WireEntry& e) {
            // Bytes 2 and 3 of a reply hold the command code as two hex digits, here 84 for
            // CmdEJPrint. The size is tested first so that they can be read.
            return !e.fromTerminal && e.kind == "reply" && e.bytes.size() > 4 && e.bytes[2] == '8' &&
                   e.bytes[3] == '4';
        };
        const int at = Emu().WaitWire(isAbortReply, from);
        ASSERT_GE(at, 0) << "the aborted printout got no answer";
        // A copy taken after the reply has come: the output before it is complete, and the
        // reference r stays valid while the emulator goes on recording.
        const std::vector<emu::WireEntry> wire = Emu().Wire();
        const std::vector<uint8_t>& r = wire[at].bytes;
        // Reads the error from the raw bytes, without a QMCommand object. Above 0 is an error
        // code, while 0 would mean success.
        EXPECT_GT(QMCommand::GetPacketMainError(r.data(), (uint32_t)r.size()), 0)
            << "an aborted printout is not reported as done";

        // The printout stopped well before its 400 lines.
        size_t lines = 0;
        // Line ends are counted over the bytes, because one record entry may hold part of a line
        // or several.
        for (size_t i = from; i < wire.size(); i++)
            if (!wire[i].fromTerminal && wire[i].kind == "stream")
                for (uint8_t b : wire[i].bytes) lines += b == '\n';
        // More than 0 shows that the printout ran. The limit of 300 stays well under the 400 lines
        // of a full one yet leaves room for lines already on their way when the abort arrived.
        EXPECT_GT(lines, 0u);
        EXPECT_LT(lines, 300u);
    }

    // Z report closes the shift.
    {
        QMCommand c;
        RunDocument(c, c.CmdShiftClose(kCashier, kInn, "", "", 0), "Z report");
        EXPECT_FALSE(c.GetDinamicStatus() & 0x0800) << "shift bit after the close";
    }

    // The receipts' pages carry the QR of exactly the documents the controller closed.
    ASSERT_GT(salePage, 0);
    // With salePage above 0, this gives both page ranges below at least one page.
    ASSERT_GT(returnPage, salePage);
    std::string onSale, onReturn;
    // The pages of the shift opening are searched along with the sale's. With salePage 2 and
    // returnPage 3, pages 1 and 2 are read for the sale and page 3 for the return.
    for (int p = 1; p <= salePage; p++) onSale += Qr(Png(p));
    for (int p = salePage + 1; p <= returnPage; p++) onReturn += Qr(Png(p));
    // Searched for, not compared: the joined text has line ends between the codes and may hold
    // further codes.
    EXPECT_NE(onSale.find(saleQr), std::string::npos) << "sale page QR: " << onSale;
    EXPECT_NE(onReturn.find(returnQr), std::string::npos) << "return page QR: " << onReturn;
}


// Every command method, built by the library and carried by the server, gets a
// well-formed answer from the controller: the reply of its own code and id with
// a readable error field. Where the application reads reply fields, the reply
// must be a success and carry them in the sizes it reads.
TEST_F(WorkingDay, EveryCommandMethodIsAnswered) {
    // SetUp made the printout long and slow for the abort; here the journal commands have to
    // finish, so it is cut to 5 lines without a pause.
    ASSERT_TRUE(Emu().ControlOk("ej-lines 5"));
    ASSERT_TRUE(Emu().ControlOk("line-delay 0"));
    struct Row {
        const char* what;
        std::function<int(QMCommand&)> build;
        // False where an error from the controller is a proper answer too; then just the form of
        // the reply is checked.
        bool mustSucceed;
        std::vector<std::pair<uint32_t, int>> fields; // (index, exact length, or -1: non-empty)
    };
    const unsigned char km[] = {'0', '1', '0', '4', '6', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1',
                                '2', '3', '2', '1', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
    const unsigned char script[] = {0x01, 0x02, 0x03};
    const char* lines[] = {"ООО Ромашка", "г. Москва", nullptr};
    const char* text[] = {"строка 1", "строка 2"};
    QMCommand::_department_name_tag dep1 = {1, "Молоко"}, dep2 = {2, "Хлеб"};
    // The method takes pointers to entries, so dep1 and dep2 must live as long as the rows are
    // run.
    const QMCommand::_department_name_tag* deps[] = {&dep1, &dep2};
    struct tm now = {};
    time_t t = time(nullptr);
    // localtime_r writes into now; localtime would use a buffer shared with the server thread,
    // which runs meanwhile.
    localtime_r(&t, &now);
    // Room for six and four digits with their terminating zero. Both texts come from now, so the
    // rows with texts and those with a struct tm name the same moment.
    char date[8], hm[8];
    strftime(date, sizeof date, "%d%m%y", &now);
    strftime(hm, sizeof hm, "%H%M", &now);

    // Rows run from top to bottom on one controller, so the order is part of the test: an item
    // needs the receipt opened above it, and closing the fiscal storage would get in the way of
    // rows after it. A new row belongs where the controller is in the state it needs. Some lambdas
    // refer to variables of this function, which must still exist when the rows run.
    const std::vector<Row> rows = {
        // Identity, status and tables: read before anything changes.
        {"start", [](QMCommand& c) { return c.CmdStart(); }, true, {}},
        {"resources", [](QMCommand& c) { return c.CmdGetResources(); }, true, {{7, 4}}},
        {"set-up read", [](QMCommand& c) { return c.CmdGetSetupKKT(); }, true, {}},
        {"serial number", [](QMCommand& c) { return c.CmdGetSerialNo(); }, true, {{5, -1}}},
        {"information", [](QMCommand& c) { return c.CmdGetInfo(); }, true, {{5, -1}, {10, -1}}},
        {"FN status", [](QMCommand& c) { return c.CmdFNGetStatus(); }, true, {{5, 2}, {9, 2}, {12, 8}, {15, 2}}},
        {"FN error", [](QMCommand& c) { return c.CmdFNGetError(); }, false, {}},
        {"FN exchange status", [](QMCommand& c) { return c.CmdFNGetCommStatus(); }, true, {{5, 2}, {6, 2}, {7, 4}}},
        {"waiting documents", [](QMCommand& c) { return c.CmdGetWaitDocs(); }, true, {{5, 4}}},
        {"OFD ticket", [](QMCommand& c) { return c.CmdOFDGetTicket(1, 0); }, false, {}},
        {"OFD payment state", [](QMCommand& c) { return c.CmdOFDGetPaymentState(); }, false, {}},
        {"date and time", [](QMCommand& c) { return c.CmdGetDateTime(); }, true, {{5, 6}, {6, 4}}},
        {"header", [](QMCommand& c) { return c.CmdGetHeader(); }, true, {}},
        {"tail", [](QMCommand& c) { return c.CmdGetTail(); }, true, {}},
        {"payment 0", [](QMCommand& c) { return c.CmdGetPayment(0); }, true, {{6, -1}, {7, 2}, {8, 2}, {9, 2}, {10, 2}}},
        {"parameters", [](QMCommand& c) { return c.CmdGetParams(); }, true, {{5, 4}, {6, 4}, {7, 4}, {8, 4}}},
        {"tax 0", [](QMCommand& c) { return c.CmdGetTax(0); }, true, {}},
        {"departments", [](QMCommand& c) { return c.CmdGetDepNames(); }, true, {}},
        {"OFD parameters", [](QMCommand& c) { return c.CmdOFDGetParam(); }, true, {{5, 4}, {6, 4}, {7, 4}, {8, 4}, {9, -1}}},
        {"OFD parameters 1", [](QMCommand& c) { return c.CmdOFDGetParamExt(1); }, true, {{5, 4}}},
        {"network settings", [](QMCommand& c) { return c.CmdTcpIpGet(0); }, false, {}},
        {"network settings 1", [](QMCommand& c) { return c.CmdTcpIpGet(1); }, false, {}},
        {"registration parameter 1126", [](QMCommand& c) { return c.CmdGetRegParam(1126); }, true, {{5, 2}}},
        {"registration parameter 1290", [](QMCommand& c) { return c.CmdGetRegParam(1290); }, true, {{5, 8}}},
        {"FN totals", [](QMCommand& c) { return c.CmdFNGetTotal(); }, true, {{9, 2}}},
        {"FN totals with words", [](QMCommand& c) { return c.CmdFNGetTotal(0, 0); }, false, {}},
        {"journal parameters", [](QMCommand& c) { return c.CmdEJGetParam(); }, true, {}},
        {"last document", [](QMCommand& c) { return c.CmdFNGetDoc(0, 0); }, true, {{5, 2}, {7, 10}}},
        {"document counters", [](QMCommand& c) { return c.CmdGetDocCounters(); }, true, {}},
        {"current counters", [](QMCommand& c) { return c.CmdGetCurCounters(); }, true, {{5, 4}}},

        // Settings, written back as the application would.
        {"set header", [&](QMCommand& c) { return c.CmdSetHeader(lines, 3); }, true, {}},
        {"set header ext", [&](QMCommand& c) { return c.CmdSetHeaderExt(lines, 2); }, true, {}},
        {"set tail", [&](QMCommand& c) { return c.CmdSetTail(text, 2); }, true, {}},
        {"graphic header", [](QMCommand& c) { return c.CmdSetGraphHeader(0, 0, 0); }, false, {}},
        {"set date and time texts", [&](QMCommand& c) { return c.CmdSetDateTime(date, hm); }, true, {}},
        {"set date and time now", [](QMCommand& c) { return c.CmdSetDateTime(); }, true, {}},
        {"set payment", [](QMCommand& c) { return c.CmdSetPayment(3, "Карта", 0, 0, 0, 0x0F, "1.00"); }, true, {}},
        {"set parameters", [](QMCommand& c) { return c.CmdSetParams(0, 0, 0); }, true, {}},
        {"set parameters ex", [](QMCommand& c) { return c.CmdSetParamsEx(4, 0, 0, 3, 0); }, true, {}},
        {"set tax", [](QMCommand& c) { return c.CmdSetTax(1, "НДС 0%", "0.00", "0", 0, 0); }, false, {}},
        {"set departments", [&](QMCommand& c) { return c.CmdSetDepNames(deps, 2); }, true, {}},
        {"UPD", [](QMCommand& c) { return c.CmdOnOffUPD(0); }, false, {}},
        {"set OFD parameters",
         [](QMCommand& c) { return c.CmdOFDSetParam("ofd.example.ru", 7777, 60000, 30, 45); }, true, {}},
        {"set OFD parameters 1", [](QMCommand& c) { return c.CmdOFDSetParamExt("mark.example.ru", 443, 1000, 30, 45, 1); },
         true, {}},
        {"set network", [](QMCommand& c) { return c.CmdTcpIpSet(1, 0, 0x0100007F, 0x00FFFFFF, 0, 0, 0, "lo", 0); },
         false, {}},
        {"receipt total limit", [](QMCommand& c) { return c.CmdSetReceiptTotalMax("100000.00"); }, false, {}},
        {"set-up", [](QMCommand& c) { return c.CmdSetupKKT("QM", "410", 0); }, false, {}},

        // Shift, receipt parts, cash, reports.
        {"shift open given", [&](QMCommand& c) { return c.CmdShiftOpen(now, "Иванов И.И.", "", "", "", ""); }, true, {}},
        {"print header", [](QMCommand& c) { return c.CmdPrintHeader(); }, true, {}},
        {"receipt open given",
         [&](QMCommand& c) { return c.CmdReceiptOpen(now, 1, "Иванов И.И.", "", "", "", 1, 1, "", ""); }, true,
         {{5, 8}}},
        {"item", [](QMCommand& c) { return c.CmdReceiptItem("Товар", "1", "10.00", "3.000", "шт", 0, 4, 1, 0, 1, "", ""); },
         true, {{5, -1}, {6, -1}}},
        {"tag", [](QMCommand& c) { return c.CmdReceiptAddTLV(1192, "доп. реквизит"); }, true, {}},
        {"comment", [](QMCommand& c) { return c.CmdReceiptComment("строка|вторая"); }, true, {}},
        {"barcode", [](QMCommand& c) { return c.CmdReceiptBarcode(0x43, 60, 2, 0, 0, "4600000000003"); }, false, {}},
        {"prepare QR", [](QMCommand& c) { return c.CmdReceiptPrepareQR(0, 0, "https://example.ru"); }, true, {}},
        {"print QR", [](QMCommand& c) { return c.CmdReceiptPrintQR(0, 0, 0); }, true, {}},
        {"commission", [](QMCommand& c) { return c.CmdReceiptComission(0, "комиссия", "1.00", ""); }, true,
         {{6, -1}, {7, -1}}},
        {"subtotal", [](QMCommand& c) { return c.CmdReceiptSubtotal(""); }, true, {}},
        {"tax sum", [](QMCommand& c) { return c.CmdReceiptTax(0, ""); }, true, {{5, -1}}},
        {"total", [](QMCommand& c) { return c.CmdReceiptTotal(""); }, true, {{5, -1}}},
        {"cancel", [](QMCommand& c) { return c.CmdReceiptCancel(); }, true, {}},
        {"receipt open", [](QMCommand& c) { return c.CmdReceiptOpen(1, "Иванов И.И.", "", "", "", 1, 1, "", ""); },
         true, {}},
        {"item 2", [](QMCommand& c) { return c.CmdReceiptItem("Товар", "", "100.00", "1", "", 1, 4, 1, 0, 1, "", ""); },
         true, {}},
        {"tender", [](QMCommand& c) { return c.CmdReceiptTender(0, "100.00", "", ""); }, true, {{5, -1}, {6, -1}}},
        {"close", [](QMCommand& c) { return c.CmdReceiptClose(); }, true, {{5, 8}, {6, -1}}},
        {"non-fiscal open", [](QMCommand& c) { return c.CmdNonFiscalOpen(); }, true, {}},
        {"non-fiscal line", [](QMCommand& c) { return c.CmdNonFiscalLine("строка"); }, true, {}},
        {"non-fiscal lines", [&](QMCommand& c) { return c.CmdNonFiscalLines(text, 2); }, true, {}},
        {"non-fiscal close", [](QMCommand& c) { return c.CmdNonFiscalClose(); }, true, {}},
        {"non-fiscal free", [](QMCommand& c) { return c.CmdNonFiscalFree(); }, false, {}},
        {"cash in", [](QMCommand& c) { return c.CmdToCash("10.00", nullptr); }, true, {}},
        {"cash out", [](QMCommand& c) { return c.CmdFromCash("5.00", "Иванов И.И."); }, true, {}},
        {"money", [](QMCommand& c) { return c.CmdGetMoney(0); }, true, {}},
        {"money 1", [](QMCommand& c) { return c.CmdGetMoney(1); }, false, {}},
        {"report by payment", [](QMCommand& c) { return c.CmdGetReportPayment(0); }, true,
         {{5, -1}, {6, -1}, {7, -1}, {8, -1}}},
        {"extended report", [](QMCommand& c) { return c.CmdGetReportExt(); }, true, {{13, -1}}},
        {"report by department", [](QMCommand& c) { return c.CmdGetReportDep(1, 1); }, true, {}},
        {"X report", [](QMCommand& c) { return c.CmdShiftReport(); }, true, {}},
        {"journal document", [](QMCommand& c) { return c.CmdEJNoDoc(1, 0); }, true, {}},
        {"journal by time", [](QMCommand& c) { return c.CmdEJTimeReport("0000", "2359", ""); }, true, {}},
        {"journal print", [](QMCommand& c) { return c.CmdEJPrint(0); }, true, {}},
        {"shift close given", [&](QMCommand& c) { return c.CmdShiftClose(now, "Иванов И.И.", "", "", "", 0); }, true,
         {}},
        {"journal shift report", [](QMCommand& c) { return c.CmdEJShiftCloseReport(1); }, true, {}},
        {"journal by numbers", [](QMCommand& c) { return c.CmdEJNoReport(1, 1, 0); }, true, {}},
        {"shift open", [](QMCommand& c) { return c.CmdShiftOpen("Иванов И.И.", "", "", "", ""); }, true, {}},
        {"shift close", [](QMCommand& c) { return c.CmdShiftClose("Иванов И.И.", "", "", "", 0); }, true, {}},
        {"journal erase", [](QMCommand& c) { return c.CmdEJErase(); }, false, {}},

        // Fiscal storage reading and the operator's answers.
        {"FN read open", [](QMCommand& c) { return c.CmdFNReadOpen(); }, false, {}},
        {"FN read", [](QMCommand& c) { return c.CmdFNRead(0, 16); }, false, {}},
        {"FN read cancel", [](QMCommand& c) { return c.CmdFNReadCancel(); }, false, {}},
        {"FN read close", [](QMCommand& c) { return c.CmdFNReadClose(); }, false, {}},
        {"FN save script", [&](QMCommand& c) { return c.CmdFNSaveScript(script, sizeof script); }, false, {}},
        {"FN connection", [](QMCommand& c) { return c.CmdFNSetConnStatus(1); }, true, {}},
        {"FN group", [](QMCommand& c) { return c.CmdFNGroupBx(0, ""); }, false, {}},

        // Marking codes and notifications.
        {"KM status", [](QMCommand& c) { return c.CmdKMGetStatus(); }, true, {}},
        {"KM status 1", [](QMCommand& c) { return c.CmdKMGetStatus(1); }, false, {}},
        {"KM check", [&](QMCommand& c) { return c.CmdKMCheck(1, km, sizeof km, 0, 0); }, false, {}},
        {"KM transfer", [&](QMCommand& c) { return c.CmdKMTransfer(1302, km, sizeof km, 1, 0, 0, 0, 0, 0); }, false, {}},
        {"KM answer text", [](QMCommand& c) { return c.CmdKMSendOISMResp("ответ"); }, false, {}},
        {"KM answer bytes", [&](QMCommand& c) { return c.CmdKMSendOISMResp(script, (int)sizeof script); }, false, {}},
        {"KM save result", [](QMCommand& c) { return c.CmdKMSaveCheckResult(1); }, false, {}},
        {"KM clean", [](QMCommand& c) { return c.CmdKMClean(); }, false, {}},
        {"KM notification", [](QMCommand& c) { return c.CmdKMCreateNotif(0, 0, "", "", 0); }, false, {}},
        {"notifications waiting", [](QMCommand& c) { return c.CmdNotifGetStatusSend(); }, true, {{6, -1}}},
        {"notification read start", [](QMCommand& c) { return c.CmdNotifReadStart(); }, false, {}},
        {"notification read data", [](QMCommand& c) { return c.CmdNotifReadData(0, 16); }, false, {}},
        {"notification read cancel", [](QMCommand& c) { return c.CmdNotifReadCancel(); }, false, {}},
        {"notification read end", [](QMCommand& c) { return c.CmdNotifReadEnd(); }, false, {}},
        {"notification receipt text", [](QMCommand& c) { return c.CmdNotifReceiptSend("квитанция"); }, false, {}},
        {"notification receipt bytes", [&](QMCommand& c) { return c.CmdNotifReceiptSend(script, 3); }, false, {}},
        {"autonomous read start", [](QMCommand& c) { return c.CmdNotifAutoReadStart(0); }, true, {{5, -1}}},
        {"autonomous read data", [](QMCommand& c) { return c.CmdNotifAutoReadData(0, 16); }, false, {}},
        {"autonomous confirm", [](QMCommand& c) { return c.CmdNotifAutoConfirm(0, 0, 0); }, false, {}},
        {"autonomous next", [](QMCommand& c) { return c.CmdNotifAutoNext(0); }, false, {}},
        {"key update status", [](QMCommand& c) { return c.CmdServiceUpdateKeys(0); }, true, {{5, 2}}},
        {"key update date", [](QMCommand& c) { return c.CmdServiceUpdateKeys(5); }, true, {{5, 4}}},
        {"key update text", [](QMCommand& c) { return c.CmdServiceUpdateKeys(2, "x"); }, false, {}},
        {"key update bytes", [&](QMCommand& c) { return c.CmdServiceUpdateKeys(4, script, 3); }, false, {}},

        // Service, scanner, system.
        {"service mode", [](QMCommand& c) { return c.CmdCommandServiceMode(0); }, false, {}},
        {"service mode text", [](QMCommand& c) { return c.CmdCommandServiceMode(0, ""); }, false, {}},
        {"sleep mode 2", [](QMCommand& c) { return c.CmdSleepMode(2); }, false, {}},
        {"scanner", [](QMCommand& c) { return c.CmdScanner((QMCommand::scanner_commands)0, 0); }, false, {}},
        {"system", [](QMCommand& c) { return c.CmdSystem(0, 0, ""); }, false, {}},

        // Registration, certification and the closing of the fiscal storage last.
        {"certification", [](QMCommand& c) { return c.CmdCertification("12345"); }, false, {}},
        {"certification 2", [](QMCommand& c) { return c.CmdCertification("12345", "x"); }, false, {}},
        {"registration 1.05",
         [](QMCommand& c) {
             // Six registration rows carry the same data through six signatures: three versions,
             // each with and without a time given first. Success is not asked for, so what is
             // checked is that the long request is built and gets a well-formed reply.
             return c.CmdRegistration_1_05("ООО Ромашка", "0001234567012345", 1, "7701234567", 1, "9999078902001234",
                                           "Иванов И.И.", "", "Москва", "ofd.ru", "7704211201", 0, 0, 0, "", "", "", "");
         },
         false, {}},
        {"registration 1.05 given",
         [&](QMCommand& c) {
             return c.CmdRegistration_1_05(now, "ООО Ромашка", "0001234567012345", 1, "7701234567", 1,
                                           "9999078902001234", "Иванов И.И.", "", "Москва", "ofd.ru", "7704211201", 0,
                                           0, 0, "", "", "", "");
         },
         false, {}},
        {"registration 1.1",
         [](QMCommand& c) {
             return c.CmdRegistration_1_1("ООО Ромашка", "0001234567012345", 1, "7701234567", 1, "9999078902001234",
                                          "Иванов И.И.", "", "Москва", "ofd.ru", "7704211201", 0, 0, 0, "", "", "", "",
                                          0);
         },
         false, {}},
        {"registration 1.1 given",
         [&](QMCommand& c) {
             return c.CmdRegistration_1_1(now, "ООО Ромашка", "0001234567012345", 1, "7701234567", 1,
                                          "9999078902001234", "Иванов И.И.", "", "Москва", "ofd.ru", "7704211201", 0, 0,
                                          0, "", "", "", "", 0);
         },
         false, {}},
        {"registration 1.2",
         [](QMCommand& c) {
             return c.CmdRegistration_1_2("ООО Ромашка", "0001234567012345", 1, "7701234567", 1, "9999078902001234",
                                          "Иванов И.И.", "", "Москва", "ofd.ru", "7704211201", 0, 0, 0, "", "", "", "",
                                          0, "", "");
         },
         false, {}},
        {"registration 1.2 given",
         [&](QMCommand& c) {
             return c.CmdRegistration_1_2(now, "ООО Ромашка", "0001234567012345", 1, "7701234567", 1,
                                          "9999078902001234", "Иванов И.И.", "", "Москва", "ofd.ru", "7704211201", 0, 0,
                                          0, "", "", "", "", 0, "", "");
         },
         false, {}},
        {"FN close", [](QMCommand& c) { return c.CmdFNClose("Иванов И.И.", "", 0); }, false, {}},
        {"FN close texts", [&](QMCommand& c) { return c.CmdFNClose("Иванов И.И.", "", 0, date, hm); }, false, {}},
        {"FN close short", [](QMCommand& c) { return c.CmdFNClose("Иванов И.И.", ""); }, false, {}},
        {"start monitor", [](QMCommand& c) { return c.CmdStartMonitor(); }, false, {}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new object for each row, so that no field of an earlier reply can pass for one of this
        // reply.
        QMCommand c;
        // ASSERT ends the whole test and not just the row: later rows may count on the state this
        // one leaves.
        ASSERT_GT(row.build(c), 0);
        const int code = c.GetCmdCode();
        ASSERT_EQ(QMInterface::IO(c, kIoMs), 0) << "no well-formed answer";
        EXPECT_EQ(c.GetCmdCode(), code);
        // 1 means that the reply carries the id of the request, so a late reply to an earlier row
        // is not accepted.
        EXPECT_EQ(c.IsCmdId(), 1);
        // A negative value means that the field could not be read; an error code above 0 passes
        // here.
        ASSERT_GE(c.GetMainError(), 0) << "no error field";
        EXPECT_GE(c.GetSubError(), 0);
        char msg[256];
        if (row.mustSucceed) {
            EXPECT_EQ(c.GetMainError(), 0) << FR_ErrorFmtText(msg, "%02X:%02X %s", c.GetMainError(), c.GetSubError());
        }
        // The sign is tested first, because lengths are unsigned and -1 would become a huge
        // number. The pair (5, 6) asks for exactly 6 characters in field 5, and (5, -1) for at
        // least one.
        for (const auto& f : row.fields) {
            if (f.second < 0) {
                EXPECT_GT(c.GetFieldLen(f.first), 0u) << "field " << f.first;
            } else {
                EXPECT_EQ(c.GetFieldLen(f.first), (uint32_t)f.second) << "field " << f.first;
            }
        }
    }
}

} // namespace
