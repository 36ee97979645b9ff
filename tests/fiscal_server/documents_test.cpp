// The controller's print streams end to end: the document file and its saved copy,
// printing on the close reply, reprint and copy print, the parameter snoops, the
// screensaver block, the power-management thread and the server's own log.
#include "qmserver.h"
#include "server_fixture.h"
#include "sync_record.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <regex>
#include <thread>

// The application's scanner functions, as the program exports them.
namespace {
std::atomic<int> scannerStops{0}, scannerStarts{0}, readingEnabled{0};
}
extern "C" {
__attribute__((visibility("default"))) int BarScan_IsThread(void) { return 1; }
__attribute__((visibility("default"))) int BarScan_ReadEnableState(void) { return 0; }
__attribute__((visibility("default"))) int BarScan_ReadEnable(void) { return ++readingEnabled; }
__attribute__((visibility("default"))) void BarScan_StopThread(void) { ++scannerStops; }
__attribute__((visibility("default"))) int BarScan_StartThread(void) {
    ++scannerStarts;
    return 0;
}
}

namespace {

const char kDoc[] = "/tmp/cheque.tmp";
const char kSaved[] = "/data/tmp/fiscal_cheque";

std::string Cp866(const char* cp1251) {
    std::string s(cp1251);
    QMCommand::CP1251toCP866(&s[0], (uint32_t)s.size());
    return s;
}

// Height in dots of a printed page.
int PageHeight(int page) {
    char dir[4096];
    OsHostFile("printer", dir, sizeof dir);
    char path[4200];
    snprintf(path, sizeof path, "%s/page-%04d.pbm", dir, page);
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    return h;
}

// The text of the print streams the emulator sent from wire entry `from` on,
// without their ESC ESC ESC marks.
std::string StreamText(const std::vector<emu::WireEntry>& w, size_t from) {
    std::string all;
    for (size_t k = from; k < w.size(); k++)
        if (!w[k].fromTerminal && w[k].kind == "stream") all.append(w[k].bytes.begin(), w[k].bytes.end());
    std::string out;
    const std::string mark = "\x1B\x1B\x1B";
    for (size_t pos = 0;;) {
        size_t a = all.find(mark, pos);
        if (a == std::string::npos) break;
        size_t b = all.find(mark, a + 3);
        if (b == std::string::npos) break;
        out += all.substr(a + 3, b - a - 3);
        pos = b + 3;
    }
    return out;
}

std::string Property(const char* key) {
    char v[OS_PROP_VALUE_MAX] = "";
    OsRegGetValue(key, v);
    return v;
}

} // namespace

class QmDocuments : public QmServer {
protected:
    void OpenShift() {
        QMCommand c;
        Run(c, "shift open", c.CmdShiftOpen("Иванов", "", "", "", ""));
    }
    void Receipt(bool close) {
        QMCommand c;
        Run(c, "receipt open", c.CmdReceiptOpen(1, "Иванов", "", "", "", 0, 0, "", ""));
        Run(c, "item", c.CmdReceiptItem("Хлеб", "", "45.50", "2", "шт", 0, 1, 1, 0, 1, "", ""));
        Run(c, "total", c.CmdReceiptTotal(""));
        Run(c, "tender", c.CmdReceiptTender(0, "100.00", "", ""));
        if (close) Run(c, "close", c.CmdReceiptClose());
    }
};

TEST_F(QmDocuments, ReceiptStreamsGatherPrintOnTheCloseReplyAndAreSaved) {
    OpenShift();
    EXPECT_TRUE(FileExists(kSaved)); // shift opening is a copy-keeping document
    const int pages = Pages();
    const size_t from = WireSize();
    // The saved copy outlives a power loss as it is left: a reprint falls back to
    // it exactly when the RAM disk's copy is gone.
    sync_record::Start();
    Receipt(false);
    EXPECT_FALSE(FileExists(kSaved)); // a new receipt drops the old copy
    EXPECT_EQ(sync_record::RemovalNotDurable(OsMapPath(std::string(kSaved))), "");
    EXPECT_EQ(Pages(), pages);        // nothing printed before the close
    QMCommand c;
    Run(c, "close", c.CmdReceiptClose());
    EXPECT_EQ(sync_record::NotDurable(OsMapPath(std::string(kSaved))), "");
    sync_record::Stop();
    EXPECT_EQ(Pages(), pages + 1);
    const std::string doc = ReadFile(kDoc);
    EXPECT_EQ(doc, StreamText(Emu().Wire(), from)); // every stream of the receipt, in order
    EXPECT_NE(doc.find(Cp866("КАССОВЫЙ ЧЕК")), std::string::npos);
    EXPECT_NE(doc.find(Cp866("Хлеб")), std::string::npos);
    EXPECT_EQ(ReadFile(kSaved), doc);
    ASSERT_EQ(QMInterface::GetPrnStatus(3000), 0);
    EXPECT_EQ(QMInterface::prnResponse.printed, 1);
    EXPECT_EQ(QMInterface::prnResponse.done, 1);
    EXPECT_EQ(QMInterface::prnResponse.mainError, 0);
    EXPECT_EQ(QMInterface::prnResponse.first, 0);
}

TEST_F(QmDocuments, ReportsPrintAtTheirEndMarkAndOnlyTheShiftCloseIsKept) {
    OpenShift();
    int pages = Pages();
    QMCommand c;
    Run(c, "x report", c.CmdShiftReport());
    EXPECT_EQ(Pages(), pages + 1);
    EXPECT_TRUE(FileExists(kDoc));
    EXPECT_FALSE(FileExists(kSaved));
    Run(c, "z report", c.CmdShiftClose("Иванов", "", "", "", 0));
    EXPECT_EQ(Pages(), pages + 2);
    EXPECT_EQ(ReadFile(kSaved), ReadFile(kDoc));
    EXPECT_NE(ReadFile(kDoc).find(Cp866("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ")), std::string::npos);
}

TEST_F(QmDocuments, ReprintAndCopyPrint) {
    unsigned char s = 0xEE;
    ASSERT_EQ(Status('8', &s), 0);
    EXPECT_EQ(s, 1); // nothing to reprint
    ASSERT_EQ(Status('C', &s), 0);
    EXPECT_EQ(s, 1);
    OpenShift();
    Receipt(true);
    int pages = Pages();
    ASSERT_EQ(Status('8', &s, 8000), 0);
    EXPECT_EQ(s, 0);
    ASSERT_EQ(Status('C', &s, 8000), 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(Pages(), pages + 2);
    EXPECT_TRUE(FileExists(kSaved)); // the document was there: the saved copy stays
    // Only the saved copy left: it is printed, then removed.
    const std::string saved = ReadFile(kSaved);
    OsUnlink(kDoc);
    ASSERT_EQ(Status('8', &s, 8000), 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(Pages(), pages + 3);
    EXPECT_FALSE(FileExists(kSaved));
    EXPECT_EQ(ReadFile(kDoc), saved);
    // Without paper the reprint fails and says so.
    SetPrinter("paperout");
    ASSERT_EQ(Status('8', &s, 8000), 0);
    EXPECT_EQ(s, 1);
    // None of these reached the controller.
    for (const emu::WireEntry& e : Emu().Wire()) {
        EXPECT_NE(e.bytes, (Bytes{0x10, '8'}));
        EXPECT_NE(e.bytes, (Bytes{0x10, 'C'}));
    }
}

TEST_F(QmDocuments, ACancelledReceiptDropsItsCopies) {
    OpenShift();
    Receipt(false);
    EXPECT_TRUE(FileExists(kDoc));
    QMCommand c;
    Run(c, "cancel", c.CmdReceiptCancel());
    EXPECT_FALSE(FileExists(kDoc));
    EXPECT_FALSE(FileExists(kSaved));
}

TEST_F(QmDocuments, ParameterWordsSwitchTheCutMarkAndTheLineFeed) {
    OpenShift();
    QMCommand c;
    // Cut mark on (bit 0x10 of the first word, low byte first on the wire: "1000").
    // The report asks for the cut mark: with it on, a blank feed of its own follows.
    Run(c, "params on", c.CmdSetParams(0x0010, 0, 0));
    int pages = Pages();
    Run(c, "x on", c.CmdShiftReport());
    EXPECT_EQ(Pages(), pages + 2);
    EXPECT_EQ(PageHeight(Pages()), 100);
    Run(c, "params off", c.CmdSetParams(0x1000, 0, 0)); // "0010": high byte, so off
    pages = Pages();
    Run(c, "x off", c.CmdShiftReport());
    EXPECT_EQ(Pages(), pages + 1);
    EXPECT_GT(PageHeight(Pages()), 100);

    // The line feed read back by 0x4D becomes the default after each text line.
    const char text[] = "A\nB\nC\nD\n";
    Run(c, "params lf 0", c.CmdSetParamsEx(4, 0, 0, 0, 0));
    Run(c, "get params 0", c.CmdGetParams());
    ASSERT_EQ(QMInterface::Print(text, 8, 5000), 0);
    const int tight = PageHeight(Pages());
    Run(c, "params lf 10", c.CmdSetParamsEx(4, 0, 0, 10, 0));
    Run(c, "get params 10", c.CmdGetParams());
    ASSERT_EQ(QMInterface::Print(text, 8, 5000), 0);
    const int loose = PageHeight(Pages());
    EXPECT_EQ(loose - tight, 4 * 10);
}

TEST_F(QmDocuments, AnOpenDocumentBlocksTheScreensaverThroughTheBacklightProperty) {
    ASSERT_EQ(OsRegSetValue("persist.sys.backlighttime", "30"), 0);
    OpenShift();
    EXPECT_EQ(Property("persist.sys.backlighttime"), "30");
    QMCommand c;
    Run(c, "open", c.CmdReceiptOpen(1, "Иванов", "", "", "", 0, 0, "", ""));
    EXPECT_EQ(Property("persist.sys.backlighttime"), "0");
    Run(c, "cancel", c.CmdReceiptCancel());
    EXPECT_EQ(Property("persist.sys.backlighttime"), "30");
    Receipt(false);
    EXPECT_EQ(Property("persist.sys.backlighttime"), "0");
    Run(c, "close", c.CmdReceiptClose());
    EXPECT_EQ(Property("persist.sys.backlighttime"), "30");
}

TEST_F(QmDocuments, AReplacedRequestWithPacketId0x10BlocksTheScreensaverFirst) {
    ASSERT_EQ(OsRegSetValue("persist.sys.backlighttime", "30"), 0);
    const std::string blockOn = Cp866("### запрещаем screensaver ###");
    const std::string blockOff = Cp866("### разрешаем screensaver ###");
    // Only this test's lines count: earlier tests of the process share the log.
    const size_t start = ReadFile("/tmp/qmserver.log").size();
    // An ordinary id: the graphic header goes as the fixed packet, nothing blocked.
    QMCommand g;
    g.MakeHeader(0x4F);
    g.MakeTail();
    ASSERT_EQ(QMInterface::IO(g, 5000), 0);
    EXPECT_EQ(ReadFile("/tmp/qmserver.log").find(blockOn, start), std::string::npos);

    // Id 0x10: the block goes on before the fixed packet is written, and off again
    // with the reply (no document open).
    g.MakeHeader(0x4F);
    g.MakeTail();
    g.GetCmdBuf()[5] = 0x10;
    QMCommand::PutBCC(g.GetCmdBuf(), g.GetCmdBufLen() - 4, (char*)g.GetCmdBuf() + g.GetCmdBufLen() - 4);
    QMInterface::Flush();
    ASSERT_EQ(QMInterface::SendCmdRequest(g.GetCmdBuf(), g.GetCmdBufLen()), 0);
    unsigned char sub = 0;
    unsigned char buf[64];
    ASSERT_GT(QMInterface::RecvResponse(&sub, buf, sizeof buf, 5000), 0);
    EXPECT_EQ(buf[1], 0x10); // the reply carries the request's id
    const std::string log = ReadFile("/tmp/qmserver.log");
    const size_t on = log.find(blockOn, start);
    ASSERT_NE(on, std::string::npos);
    EXPECT_NE(log.find(blockOff, on), std::string::npos);
    EXPECT_EQ(Property("persist.sys.backlighttime"), "30");
}

TEST_F(QmDocuments, PowerEventsSleepAndWakeTheControllerAndTheScanner) {
    unsigned char flag = 1;
    unsigned char sub = 0;
    unsigned char buf[16];
    int32_t r = -1;
    for (int k = 0; k < 2; k++) { // started once; the second request starts nothing
        QMInterface::Flush();
        ASSERT_EQ(QMInterface::SendRequest(QM_SUB_PM, &flag, 1), 0);
        ASSERT_EQ(QMInterface::RecvResponse(&sub, buf, sizeof buf, 3000), 5);
        EXPECT_EQ(sub, QM_SUB_PM);
        memcpy(&r, buf, 4);
        EXPECT_EQ(r, 0);
    }
    EXPECT_NE(ReadFile("/tmp/qmserver.log").find("### Start power_management_thread ###"), std::string::npos);

    const size_t from = WireSize();
    char events[4096];
    OsHostFile("pm_events", events, sizeof events);
    // A wake-up without a sleep only reopens the printer; two sleeps send one packet.
    std::ofstream(events, std::ios::app) << "0\n2\n1\n1\n2\n";
    Bytes sleep = B(std::string("\x02KOVD" "09F\x1C" "01\x1C\x03", 13));
    char sum[4];
    QMCommand::PutBCC(sleep.data(), 13, sum);
    sleep.insert(sleep.end(), sum, sum + 4);
    const int slept = Find(true, "packet", sleep, from, 15000);
    ASSERT_GE(slept, 0);
    ASSERT_GE(Find(true, "dle", Bytes{0x10, 0x39}, (size_t)slept, 15000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int packets = 0, wakes = 0;
    std::vector<emu::WireEntry> w = Emu().Wire();
    for (size_t k = from; k < w.size(); k++) {
        if (w[k].fromTerminal && w[k].bytes == sleep) packets++;
        if (w[k].fromTerminal && w[k].bytes == Bytes{0x10, 0x39}) wakes++;
    }
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(scannerStops.load(), 1);
    EXPECT_EQ(scannerStarts.load(), 1);
    EXPECT_EQ(readingEnabled.load(), 0); // reading was off before the sleep
    const std::string log = ReadFile("/tmp/qmserver.log");
    EXPECT_NE(log.find("### PM_MSG_ENTER_SLEEP ###"), std::string::npos);
    EXPECT_NE(log.find(Cp866("### отправляем КФН в спячку ###")), std::string::npos);
    EXPECT_NE(log.find(Cp866("### выводим КФН из спячки ###")), std::string::npos);

    // With the thread running an open document blocks the screen saver by itself.
    ASSERT_EQ(OsRegSetValue("persist.sys.backlighttime", "30"), 0);
    QMCommand c;
    c.CmdStart();
    ASSERT_EQ(QMInterface::IO(c, 5000), 0);
    OpenShift();
    Run(c, "open", c.CmdReceiptOpen(1, "Иванов", "", "", "", 0, 0, "", ""));
    EXPECT_EQ(Property("persist.sys.backlighttime"), "30");
    std::ofstream(events, std::ios::app) << "3\n";
    char calls[4096];
    OsHostFile("pm_calls.log", calls, sizeof calls);
    std::string called;
    for (int k = 0; k < 100 && called.find("sleep 0") == std::string::npos; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(calls);
        called.assign((std::istreambuf_iterator<char>(in)), {});
    }
    EXPECT_NE(called.find("beep 7 300"), std::string::npos);
    EXPECT_NE(called.find("sleep 0"), std::string::npos);
}

TEST_F(QmDocuments, TheLogHoldsTheStartAndThePacketsWithoutThePassword) {
    QMCommand c;
    c.CmdStart();
    ASSERT_EQ(QMInterface::IO(c, 5000), 0);
    ASSERT_EQ(QMInterface::Log("application line", 16, 30), 0);
    std::string log;
    for (int k = 0; k < 50 && log.find("application line") == std::string::npos; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = ReadFile("/tmp/qmserver.log");
    }
    EXPECT_NE(log.find("### Start QM server (com:115200) ###\r\n"), std::string::npos);
    EXPECT_NE(log.find("<****"), std::string::npos);
    EXPECT_EQ(log.find("KOVD"), std::string::npos);
    EXPECT_NE(log.find("application line\r\n"), std::string::npos);
}

TEST_F(QmDocuments, ASecondServerFailsAtTheQueueAndSaysSo) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        start_server(); // never returns
        _exit(0);
    }
    std::string log;
    for (int k = 0; k < 100 && log.find("msg queue not init") == std::string::npos; k++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        log = ReadFile("/tmp/qmserver.log");
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_NE(log.find("!!! ERROR: msg queue not init !!!\r\n"), std::string::npos);
}

TEST_F(QmDocuments, ADirectStreamWhoseEndMarkIsCutByTheBufferBorderStillEnds) {
    for (int cut : {1, 2}) {
        SCOPED_TRACE(cut);
        unsigned char s = 0;
        ASSERT_EQ(Status('9', &s), 0); // no packet since: the stream prints at once
        // Content that fills the 4096-byte buffer up to `cut` bytes of the end mark.
        std::string content;
        while (content.size() < (size_t)(4096 - cut)) content += (content.size() % 40 == 39) ? '\n' : 'x';
        const std::string stream = "\x1B\x1B\x1B" + content + "\x1B\x1B\x1B";
        const int pages = Pages();
        const size_t logBefore = ReadFile("/tmp/qmserver.log").size();
        ASSERT_TRUE(Emu().ControlOk("stray " + Hex(B(stream))));
        for (int k = 0; k < 100 && Pages() == pages; k++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Pages(), pages + 1);
        // The reader is idle again: the next exchange works.
        QMCommand c;
        c.CmdStart();
        EXPECT_EQ(QMInterface::IO(c, 5000), 0);
        // The logged text is the content, with no ESC left in it; the end of the
        // stream is logged too, as a text record of its own (empty here).
        const std::string log = ReadFile("/tmp/qmserver.log").substr(logBefore);
        EXPECT_EQ(log.find("\x1B"), std::string::npos);
        EXPECT_NE(log.find(content.substr(content.size() - 100)), std::string::npos);
        const std::regex textRecord(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d \r\n)");
        EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), textRecord), std::sregex_iterator()), 2);
        EXPECT_NE(log.find(" \r\n\r\n"), std::string::npos);
    }
}

TEST_F(QmDocuments, UsbFilesThroughTheServerTravelByValue) {
    std::ofstream(OsMapPath(std::string("/dev/block/sda1"))); // the stick is in
    std::string data;
    for (int k = 0; k < 10000; k++) data += (char)('A' + k % 23);
    EXPECT_EQ(QMInterface::USBExist(), 0);
    EXPECT_EQ(QMInterface_USBFileAddData("a.bin", (const unsigned char*)data.data(), 10000), 0);
    EXPECT_EQ(QMInterface_USBFileReWriteData("a.bin", (const unsigned char*)"####", 4, 9000), 0);
    std::string expected = data;
    expected.replace(9000, 4, "####");
    char media[4096];
    OsHostFile("media/sda1/a.bin", media, sizeof media);
    std::ifstream in(media, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), expected);
    std::vector<unsigned char> buf(6000, 0);
    EXPECT_EQ(QMInterface_USBFileReadData("a.bin", buf.data(), 6000, 4000), 6000);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), expected.substr(4000, 6000));
    EXPECT_EQ(QMInterface::USBFileReadData("missing.bin", buf.data(), 10, 0), -13);
    EXPECT_EQ(QMInterface::USBFileAddData("../out.bin", buf.data(), 10), -1);
    EXPECT_GT(QMInterface::CopyLog(), 0);
    char copy[4096];
    OsHostFile("media/sda1/qmserver_copy.log", copy, sizeof copy);
    struct stat st;
    EXPECT_EQ(stat(copy, &st), 0);
    // Nothing is left in the queue: one reply per request message.
    unsigned char sub;
    EXPECT_EQ(QMInterface::RecvBypassResponse(buf.data(), 16, 300), QM_ERR_NO_REPLY);
    EXPECT_EQ(QMInterface::RecvResponse(&sub, buf.data(), 16, 0), QM_ERR_NO_REPLY);
}
