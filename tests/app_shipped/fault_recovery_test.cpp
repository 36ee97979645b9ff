// The shipped program's free-cheque sale under faults of its own files: the
// orders folder full while the receipt is open (a small tmpfs mounted over it in
// a private mount namespace), the close's answer lost with an extra copy
// ordered, and the receipt record torn. A registered receipt is never lost from
// the order files nor printed in part; an unregistered one is cancelled; a
// record that cannot be read keeps what lets the operator check the sale.
#include "recovery_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace recovery;

class FaultRecovery : public ::testing::Test, protected Terminal {
protected:
    void TearDown() override {
        StopTerminal();
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        if (!moved.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(moved, ec);
        }
    }

    // A page whose QR code carries the controller's numbers of that receipt.
    void ExpectWholeReceipt(int page, const tsupport::EmuDocument& receipt) {
        SCOPED_TRACE("page " + std::to_string(page));
        std::string qr = PageQr(page);
        ASSERT_FALSE(qr.empty()) << "no QR code: " << kit->PagePath(page, "png");
        EXPECT_NE(std::string::npos, qr.find("&fn=" + kit->EmulatorValue("fn_number") + "&")) << qr;
        EXPECT_NE(std::string::npos, qr.find("&i=" + std::to_string(receipt.number) + "&")) << qr;
        EXPECT_NE(std::string::npos, qr.find("&fp=" + std::to_string(receipt.fp) + "&")) << qr;
        EXPECT_NE(std::string::npos, qr.find("&s=45.50&")) << qr;
    }
    // Our own mount namespace, entered before the emulator and the program start
    // so that both see the small file system over their orders folder: "" or why
    // it cannot be made here (the case is skipped).
    std::string PrivateMounts() {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no private mount namespace here (") + strerror(errno) + "): the full disk cannot be made";
        return "";
    }
    // The orders folder's files moved onto a 256-KiB tmpfs mounted over it: "" or
    // why it cannot be mounted.
    std::string SmallOrdersDisk() {
        const std::string keep = kit->Root() + ".orders";
        std::filesystem::copy(Orders(), keep, std::filesystem::copy_options::recursive);
        moved = keep;
        if (mount("tmpfs", Orders().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
            return std::string("tmpfs cannot be mounted here (") + strerror(errno) + ")";
        mounted = Orders();
        std::filesystem::copy(keep, Orders(), std::filesystem::copy_options::recursive);
        return "";
    }
    // The small disk filled up by a file of its own, and freed again.
    std::string Filler() const { return mounted + "/filler"; }
    void FillDisk() {
        int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(ENOSPC, errno);
        // The last bytes a smaller block may still take.
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    void FreeDisk() { ASSERT_EQ(0, unlink(Filler().c_str())); }

    std::string mounted, moved;
};

// The orders folder fills up once the receipt is open: the sale is not
// registered (no close goes out, the receipt is cancelled) and the operator reads
// why; with room again the same cheque is paid, registered once and stored.
TEST_F(FaultRecovery, FullDiskRegistersNoSale) {
    const std::string why = PrivateMounts();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(StartTerminal("DiskFull"));
    const std::string small = SmallOrdersDisk();
    if (!small.empty()) GTEST_SKIP() << small;

    const size_t journalBefore = kit->Journal().size();
    ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
    ASSERT_EQ(1u, kit->Journal().size() - journalBefore) << "the shift opened for the sale";
    // The disk fills up.
    const std::string filler = Orders() + "/filler";
    {
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(ENOSPC, errno);
        close(fd);
    }
    const int pagesBefore = kit->Pages();
    size_t from = WireSize();
    ASSERT_NO_FATAL_FAILURE(PayWith('1')); // НАЛИЧНЫЕ, the sum as offered
    ASSERT_TRUE(kit->WaitFor(
        [&] { return FiscalLog().find("the recovery files cannot be written") != std::string::npos; }, 90000,
        "the close refused"))
        << kit->LastError();
    kit->Settle("", 800, 10000);
    kit->Capture(kit->Root() + ".diskfull.png");
    Press(kEnter); // the message read
    ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x17, from); }, 90000, "the receipt cancelled")) << kit->LastError();
    ASSERT_TRUE(Idle()) << kit->LastError();
    EXPECT_FALSE(Sent(0x14, from)) << "a close without the recovery files";
    EXPECT_EQ(0, Receipts());
    EXPECT_EQ("0", kit->EmulatorValue("doc_open"));
    EXPECT_EQ(pagesBefore, kit->Pages()) << "paper printed for a receipt the controller does not hold";

    // Room again: the same cheque is paid.
    ASSERT_EQ(0, unlink(filler.c_str()));
    from = WireSize();
    ASSERT_NO_FATAL_FAILURE(PayFromChequeMenu());
    ASSERT_NO_FATAL_FAILURE(PayWith('1')); // НАЛИЧНЫЕ, the sum as offered
    ASSERT_TRUE(kit->WaitFor([&] { return Answered(0x14, from) && kit->Pages() > pagesBefore; }, 90000,
                             "the receipt registered and printed"))
        << kit->LastError();
    ASSERT_TRUE(Idle()) << kit->LastError();
    const std::vector<tsupport::EmuDocument> receipts = ReceiptsInJournal();
    ASSERT_EQ(1u, receipts.size());
    const tsupport::EmuDocument& receipt = receipts.back();
    const std::string order = OrderFile();
    ASSERT_FALSE(order.empty()) << "the order file of the registered receipt";
    EXPECT_EQ("paid", Attr(order, "order", "state"));
    EXPECT_EQ(std::to_string(receipt.number), Attr(order, "cheque", "fd"));
    EXPECT_EQ(std::to_string(receipt.fp), Attr(order, "cheque", "fp"));
    EXPECT_TRUE(OrderFiles(".tmp").empty());
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
    ExpectWholeReceipt(kit->Pages(), receipt);
}

// The Z report on a full orders folder. Without room for tmp.close the report
// does not start and the operator reads why. With the disk filling up while the
// report runs, the controller closes the shift and r.xml cannot take it: the
// close stays pending in tmp.close, a start still without room keeps it and no
// new shift opens on that registry; the first start with room writes it with the
// report's numbers, and the closed registry is not reused for the next shift.
TEST_F(FaultRecovery, ZReportOnAFullDisk) {
    const std::string why = PrivateMounts();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(StartTerminal("ZFullDisk", [](std::string& text) {
        // No back office here: the closed shift's report stays for its upload.
        const std::string from = " uploadreportmode=\"1\"";
        size_t at = text.find(from);
        ASSERT_NE(std::string::npos, at);
        text.replace(at, from.size(), " uploadreportmode=\"0\"");
    }));
    const std::string small = SmallOrdersDisk();
    if (!small.empty()) GTEST_SKIP() << small;
    const std::string registryPath = Orders() + "/r.xml", closing = Orders() + "/tmp.close";
    // The shift is opened by entering the sale mode and leaving it.
    ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
    ASSERT_NO_FATAL_FAILURE(Press(kCancel));
    ASSERT_NO_FATAL_FAILURE(Press(kCancel));
    ASSERT_TRUE(kit->WaitFor([&] { return kit->EmulatorValue("shift_open") == "1"; }, 90000, "the shift open"))
        << kit->LastError();
    const std::string opened = Slurp(registryPath);
    ASSERT_EQ("open", Attr(opened, "orderfiles", "state")) << opened;
    const std::string shift = Attr(opened, "orderfiles", "shift");

    // No OFD here: the documents count as sent, so that the close's transfer to
    // the OFD has nothing to do.
    auto ofdDone = [&] { ASSERT_EQ("OK", kit->Emulator().Control("set wait_docs 0").substr(0, 2)); };
    ASSERT_NO_FATAL_FAILURE(ofdDone());

    // No room for tmp.close: no Z report.
    ASSERT_NO_FATAL_FAILURE(FillDisk());
    size_t from = WireSize();
    ASSERT_NO_FATAL_FAILURE(OpenEntry('4'));          // СМЕНА
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 0)); // Z-ОТЧЕТ
    ASSERT_TRUE(kit->WaitFor([&] { return FiscalLog().find("the Z report not started") != std::string::npos; },
                             90000, "the Z report refused"))
        << kit->LastError();
    kit->Settle("", 800, 10000);
    kit->Capture(kit->Root() + ".zfull.png");
    ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the message read
    ASSERT_TRUE(Idle()) << kit->LastError();
    EXPECT_FALSE(Sent(0x31, from)) << "a Z report without its recovery file";
    EXPECT_EQ("1", kit->EmulatorValue("shift_open"));
    EXPECT_FALSE(Exists(closing));
    EXPECT_EQ(opened, Slurp(registryPath));

    // Room for tmp.close, none left for r.xml once the report runs.
    ASSERT_NO_FATAL_FAILURE(FreeDisk());
    ASSERT_EQ("OK", kit->Emulator().Control("on 31 delay 4000").substr(0, 2));
    from = WireSize();
    const size_t docsBefore = kit->Journal().size();
    ASSERT_NO_FATAL_FAILURE(Press(DigitKey('3'), 0)); // Z-ОТЧЕТ, the shift's menu still up
    ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x31, from) && Exists(closing); }, 90000, "the Z report running"))
        << kit->LastError();
    ASSERT_NO_FATAL_FAILURE(FillDisk());
    ASSERT_TRUE(kit->WaitFor([&] { return FiscalLog().find("r.xml not written, tmp.close kept") != std::string::npos; },
                             90000, "the registry refused"))
        << kit->LastError();
    kit->Settle("", 800, 10000);
    kit->Capture(kit->Root() + ".zpending.png");
    ASSERT_NO_FATAL_FAILURE(ofdDone());
    ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the message read
    ASSERT_TRUE(Idle()) << kit->LastError();
    std::vector<tsupport::EmuDocument> journal = kit->Journal();
    ASSERT_EQ(docsBefore + 1, journal.size());
    const tsupport::EmuDocument z = journal.back();
    ASSERT_EQ(5u, z.type) << "the shift closed";
    EXPECT_EQ("0", kit->EmulatorValue("shift_open"));
    EXPECT_TRUE(Exists(closing)) << "the close pending";
    EXPECT_EQ(opened, Slurp(registryPath));

    // A start still without room keeps it pending, and no shift opens on the
    // registry that does not hold the close.
    kit->KillApp();
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_NE(std::string::npos, FiscalLog().find("registry not written from tmp.close, kept"));
    EXPECT_TRUE(Exists(closing));
    EXPECT_EQ(opened, Slurp(registryPath));
    from = WireSize();
    size_t log = FiscalLog().size();
    ASSERT_NO_FATAL_FAILURE(OpenEntry('2')); // ПРОДАЖА: the shift would open
    ASSERT_TRUE(kit->WaitFor(
        [&] { return FiscalLog().find("registry not written from tmp.close, kept", log) != std::string::npos; }, 90000,
        "the opening refused"))
        << kit->LastError();
    kit->Settle("", 800, 10000);
    ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // the message read
    ASSERT_TRUE(Idle()) << kit->LastError();
    EXPECT_FALSE(Sent(0x02, from)) << "a shift opened on the last shift's registry";
    EXPECT_EQ("0", kit->EmulatorValue("shift_open"));
    EXPECT_EQ(opened, Slurp(registryPath));

    // Room again: the next start writes the close with the report's numbers.
    ASSERT_NO_FATAL_FAILURE(FreeDisk());
    kit->KillApp();
    ASSERT_NO_FATAL_FAILURE(Restart());
    EXPECT_FALSE(Exists(closing));
    const std::string closed = Slurp(registryPath);
    EXPECT_EQ("close", Attr(closed, "orderfiles", "state")) << closed;
    EXPECT_EQ(shift, Attr(closed, "orderfiles", "shift")) << closed;
    EXPECT_EQ(std::to_string(z.number), Attr(closed, "orderfiles", "fd")) << closed;
    EXPECT_EQ(std::to_string(z.fp), Attr(closed, "orderfiles", "fp")) << closed;

    // The closed shift's registry is not reused: the next shift waits for its report.
    from = WireSize();
    ASSERT_NO_FATAL_FAILURE(OpenEntry('2'));
    ASSERT_NO_FATAL_FAILURE(Press(kEnter)); // "ОТЧЕТ ПРЕДЫДУЩЕЙ СМЕНЫ НЕ ВЫГРУЖЕН" read
    ASSERT_TRUE(Idle()) << kit->LastError();
    EXPECT_FALSE(Sent(0x02, from)) << "a shift opened on the closed shift's registry";
    EXPECT_EQ("0", kit->EmulatorValue("shift_open"));
    EXPECT_EQ(closed, Slurp(registryPath));
}

// salecopies="1" and the close's answer dropped: the program finds the receipt
// in the fiscal storage and prints it again from the controller's own copy, and
// the extra copy comes from there too: every page given out is whole.
TEST_F(FaultRecovery, ExtraCopyAfterALostAnswerIsWhole) {
    ASSERT_NO_FATAL_FAILURE(StartTerminal("CopyLostAnswer", [](std::string& text) {
        const std::string from = " salecopies=\"0\"";
        size_t at = text.find(from);
        ASSERT_NE(std::string::npos, at);
        text.replace(at, from.size(), " salecopies=\"1\"");
    }));
    ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
    const int pagesBefore = kit->Pages();
    ASSERT_EQ("OK", kit->Emulator().Control("on 14 drop").substr(0, 2));
    ASSERT_NO_FATAL_FAILURE(PayWith('1')); // НАЛИЧНЫЕ, the sum as offered
    // The reprint question and the copy's "ЗАБЕРИТЕ ЧЕК" get OK.
    const std::string flag = kit->Host("/data/tmp/flag_fiscal");
    int answered = 0;
    ASSERT_TRUE(AnswerUntil([&] { return answered >= 2 && !Exists(flag) && kit->Pages() >= pagesBefore + 2; }, 180000,
                            &answered))
        << "the reprint and the copy never came";
    kit->Settle("", 1500, 20000);
    const std::vector<tsupport::EmuDocument> receipts = ReceiptsInJournal();
    ASSERT_EQ(1u, receipts.size());
    const tsupport::EmuDocument& receipt = receipts.back();
    // The first page may be the printout the lost answer cut short; the reprint
    // and the copy after it are whole.
    const int pages = kit->Pages();
    ASSERT_GE(pages, pagesBefore + 2);
    ASSERT_LE(pages, pagesBefore + 3) << "one printout, its reprint and one copy at most";
    ExpectWholeReceipt(pages - 1, receipt);
    ExpectWholeReceipt(pages, receipt);
}

// The receipt record is found torn at start-up (the close went out and was never
// executed): the operator is told to check the last receipt, and the cheque's
// registry entry stays with its .tmp copy holding the items.
TEST_F(FaultRecovery, TornRecordKeepsTheEntryAndTheCopy) {
    ASSERT_NO_FATAL_FAILURE(StartTerminal("TornRecord"));
    ASSERT_NO_FATAL_FAILURE(SaleToPaymentDialog());
    ASSERT_EQ("OK", kit->Emulator().Control("on 14 noreply").substr(0, 2));
    size_t from = WireSize();
    ASSERT_NO_FATAL_FAILURE(PayWith('1')); // НАЛИЧНЫЕ, the sum as offered
    ASSERT_TRUE(kit->WaitFor([&] { return Sent(0x14, from); }, 90000, "the close")) << kit->LastError();
    SleepMs(300);
    kit->KillApp();
    std::vector<std::string> copies = OrderFiles(".tmp");
    ASSERT_EQ(1u, copies.size()) << "the order's copy before the close";
    const std::string entry = copies[0].substr(0, copies[0].size() - 4) + ".xml";
    ASSERT_TRUE(Exists(Orders() + "/tmp.cheque"));
    std::filesystem::resize_file(Orders() + "/tmp.cheque", 1000);

    // Answers at the controller step (the unprinted document) and at the receipt
    // recovery (the torn record's message).
    ASSERT_NO_FATAL_FAILURE(Restart(false, [&](size_t log) {
        return AtStep(log, "start-up step 8:") || AtStep(log, "start-up step 18:");
    }));
    EXPECT_NE(std::string::npos, FiscalLog().find("tmp.cheque of a wrong size is not used"));
    EXPECT_TRUE(Exists(Orders() + "/" + copies[0])) << "the copy with the items";
    EXPECT_NE(std::string::npos, Slurp(Orders() + "/r.xml").find("\"" + entry + "\"")) << "the cheque's entry";
    EXPECT_FALSE(Exists(Orders() + "/tmp.cheque"));
    EXPECT_EQ(0, Receipts());
}

} // namespace
