// A whole working day through the library alone, against the fiscal-controller
// emulator: QMCommand methods -> QMInterface -> queue 111 -> server thread ->
// pty -> emulator, with the documents printed on the host printer's pages.
#include "emulator_harness.h"
#include "fr_errors.h"
#include "osal.h"
#include "qmcommand.h"
#include "qminterface.h"
#include "terminal_root.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Queue 111 is machine-wide: this program moves into an IPC namespace of its own
// before anything runs, so it never meets another test's queue and leaves none.
bool privateIpc = [] { return unshare(CLONE_NEWIPC) == 0; }();

const char kCashier[] = "Иванов И.И.";
const char kInn[] = "123456789012";
const unsigned kIoMs = 20000;

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 512> b;
    size_t n;
    while ((n = fread(b.data(), 1, b.size(), p)) > 0) out.append(b.data(), n);
    pclose(p);
    return out;
}

std::string Field(QMCommand& c, uint32_t i) {
    char b[512] = {};
    if (c.GetFieldValue(i, b, sizeof b) < 0) return "<absent>";
    return b;
}

class WorkingDay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(privateIpc) << "needs a private IPC namespace (run as root)";
        root_ = osal::MakeTerminalRoot("cmdday");
        ASSERT_EQ(OsRegSetValue("ro.fw.version", "Q92_M06_P01"), 0);
        ASSERT_TRUE(emu_.Start(root_)) << "emulator did not start";
        ASSERT_TRUE(emu_.ControlOk("reset"));
        // A journal printout long enough to be cut short.
        ASSERT_TRUE(emu_.ControlOk("ej-lines 400"));
        ASSERT_TRUE(emu_.ControlOk("line-delay 20"));
        ASSERT_EQ(QMInterface::Init(), 0);
    }
    void TearDown() override {
        emu_.Stop();
        if (!root_.empty()) osal::RemoveTerminalRoot(root_);
    }

    std::string PrinterFile(const char* name) {
        char dir[4096];
        if (!OsHostFile("printer", dir, sizeof dir)) return {};
        return std::string(dir) + "/" + name;
    }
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
        const uint32_t start = OsGetTickCount();
        while (Pages() <= before && OsGetTickCount() - start < 10000) OsSleep(20);
        return Pages();
    }
    // The QR texts found on a page (the page with a white margin, as paper has).
    std::string Qr(const std::string& png) {
        const std::string framed = png + ".margin.png";
        Shell("convert '" + png + "' -bordercolor white -border 40 '" + framed + "'");
        return Shell("zbarimg --quiet --raw '" + framed + "' 2>/dev/null");
    }

    // One exchange: the reply must be the request's and carry main error 0.
    void Run(QMCommand& c, int built, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_GT(built, 0);
        const int code = c.GetCmdCode();
        ASSERT_EQ(QMInterface::IO(c, kIoMs), 0);
        EXPECT_EQ(c.GetCmdCode(), code);
        char msg[256];
        EXPECT_EQ(c.GetMainError(), 0) << FR_ErrorFmtText(msg, "%02X:%02X %s", c.GetMainError(), c.GetSubError());
    }
    // A document: the exchange, then at least one new printed page.
    int RunDocument(QMCommand& c, int built, const char* what) {
        const int before = Pages();
        Run(c, built, what);
        const int after = WaitPages(before);
        EXPECT_GT(after, before) << what << " printed nothing";
        return after;
    }

    std::string root_;
    emu::EmulatorProcess emu_;
};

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

    // Sale: two items of different tax rates, cash tender with change.
    int salePage = 0;
    std::string saleQr;
    {
        QMCommand c;
        Run(c, c.CmdReceiptOpen(1, kCashier, kInn, "", "", 1, 1, "", ""), "sale open");
        EXPECT_EQ(c.GetFieldLen(5), 8u) << "document number";
        EXPECT_NE(c.GetDinamicStatus() & 0x0007, 0) << "document open";

        Run(c, c.CmdReceiptItem("Молоко", "", "120.00", "1.000", "шт", 0, 4, 1, 0, 1, "", ""), "item 20%");
        EXPECT_EQ(Field(c, 5), "120.00");
        EXPECT_EQ(Field(c, 6), "120.00");
        Run(c, c.CmdReceiptItem("Хлеб", "", "55.00", "2.000", "шт", 1, 4, 1, 0, 1, "", ""), "item 10%");
        EXPECT_EQ(Field(c, 5), "110.00");
        EXPECT_EQ(Field(c, 6), "230.00");

        // Each rate carries its own tax: 20/120 of 120.00 and 10/110 of 110.00.
        Run(c, c.CmdReceiptTax(0, ""), "tax 20%");
        EXPECT_EQ(Field(c, 5), "20.00");
        Run(c, c.CmdReceiptTax(1, ""), "tax 10%");
        EXPECT_EQ(Field(c, 5), "10.00");

        Run(c, c.CmdReceiptSubtotal(""), "subtotal");
        Run(c, c.CmdReceiptTotal(nullptr), "total");
        EXPECT_EQ(Field(c, 5), "230.00");
        Run(c, c.CmdReceiptTender(0, "500.00", "", ""), "cash tender");
        EXPECT_EQ(Field(c, 5), "0.00") << "nothing left to pay";
        EXPECT_EQ(Field(c, 6), "270.00") << "change";

        salePage = RunDocument(c, c.CmdReceiptClose(), "sale close");
        EXPECT_EQ(c.GetFieldLen(5), 8u);
        saleQr = Field(c, 6);
        EXPECT_NE(saleQr.find("&s=230.00&"), std::string::npos) << saleQr;
        EXPECT_EQ(c.GetDinamicStatus() & 0x0007, 0) << "document closed";
    }

    // Return of the first item.
    int returnPage = 0;
    std::string returnQr;
    {
        QMCommand c;
        Run(c, c.CmdReceiptOpen(2, kCashier, kInn, "", "", 1, 1, "", ""), "return open");
        Run(c, c.CmdReceiptItem("Молоко", "", "120.00", "1.000", "шт", 0, 4, 1, 0, 1, "", ""), "return item");
        Run(c, c.CmdReceiptTotal(nullptr), "return total");
        EXPECT_EQ(Field(c, 5), "120.00");
        Run(c, c.CmdReceiptTender(0, "120.00", "", ""), "return tender");
        EXPECT_EQ(Field(c, 6), "0.00");
        returnPage = RunDocument(c, c.CmdReceiptClose(), "return close");
        returnQr = Field(c, 6);
        EXPECT_NE(returnQr.find("&n=2"), std::string::npos) << returnQr;
    }

    // Cash in and out: the drawer holds 230.00 - 120.00 + 1000.00 - 300.00.
    {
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
        QMCommand c;
        RunDocument(c, c.CmdShiftReport(), "X report");
    }

    // Journal printout of the shift, aborted by DLE '6' as the application's
    // cancellable runner does: the packet is sent without waiting, the abort
    // follows once the printout runs.
    {
        QMCommand c;
        ASSERT_GT(c.CmdEJPrint(0), 0);
        const size_t from = emu_.Wire().size();
        QMInterface::Flush();
        ASSERT_EQ(QMInterface::SendCmdRequest(c.GetCmdBuf(), c.GetCmdBufLen()), 0);
        auto isStream = [](const emu::WireEntry& e) { return !e.fromTerminal && e.kind == "stream"; };
        ASSERT_GE(emu_.WaitWire(isStream, from), 0) << "the printout did not start";
        unsigned char abort[2] = {QM_DLE, 0x36};
        ASSERT_EQ(QMInterface::SendCmdRequest(abort, 2), 0);

        // The controller ends the stream and answers the aborted command with an
        // error. The server flushes the line after an abort and the application
        // drops a late answer, so it is looked at on the controller's side.
        auto isAbortReply = [](const emu::WireEntry& e) {
            return !e.fromTerminal && e.kind == "reply" && e.bytes.size() > 4 && e.bytes[2] == '8' &&
                   e.bytes[3] == '4';
        };
        const int at = emu_.WaitWire(isAbortReply, from);
        ASSERT_GE(at, 0) << "the aborted printout got no answer";
        const std::vector<emu::WireEntry> wire = emu_.Wire();
        const std::vector<uint8_t>& r = wire[at].bytes;
        EXPECT_GT(QMCommand::GetPacketMainError(r.data(), (uint32_t)r.size()), 0)
            << "an aborted printout is not reported as done";

        // The printout stopped well before its 400 lines.
        size_t lines = 0;
        for (size_t i = from; i < wire.size(); i++)
            if (!wire[i].fromTerminal && wire[i].kind == "stream")
                for (uint8_t b : wire[i].bytes) lines += b == '\n';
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
    ASSERT_GT(returnPage, salePage);
    std::string onSale, onReturn;
    for (int p = 1; p <= salePage; p++) onSale += Qr(Png(p));
    for (int p = salePage + 1; p <= returnPage; p++) onReturn += Qr(Png(p));
    EXPECT_NE(onSale.find(saleQr), std::string::npos) << "sale page QR: " << onSale;
    EXPECT_NE(onReturn.find(returnQr), std::string::npos) << "return page QR: " << onReturn;
}

} // namespace
