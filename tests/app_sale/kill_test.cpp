// A sale killed with SIGKILL half-way and the program started again: the
// start-up recovery gives the card payment back when the controller never
// closed the receipt, and writes the fiscal data into the order when it did.
// The sale runs in a child process (this program again, with PAY_CHILD set) that
// has its own fiscal server; the parent plays the restarted program.
#include "fiscal_fixture.h"
#include "pay_fakes.h"

#include "typist.h"
#include "message_box.h"
#include "order_registry.h"
#include "order_receipt.h"
#include "receipt_make.h"
#include "open_order.h"
#include "receipt_record.h"
#include "order_recovery.h"
#include "receipt_recovery.h"
#include "text_helpers.h"

#include <mxml.h>

#include <signal.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

namespace {

const char kOrder[] =
    u8"<order name=\"o1\" state=\"order\"><goods><item name=\"Чай\" price=\"100.00\" quantity=\"2\" tax=\"1\"/>"
    u8"<item name=\"Кофе\" price=\"50.00\" quantity=\"1\" tax=\"1\"/></goods></order>";

int Quiet(gxUI*, const char*, const char*, unsigned short flags) { return (flags & 0x04) ? 0 : 1; }
int QuietUi(const char*, const char*, unsigned short flags) { return (flags & 0x04) ? 0 : 1; }

// The child: a card sale of the order, keys typed by itself. It is killed
// while the close waits for the controller.
class ChildSale : public ::testing::Test {
    void TestBody() override {
        ASSERT_EQ(QMInterface::Init(), 0);
        gxUI* ui = gxUI::Init(0);
        ASSERT_NE(ui, nullptr);
        Kfn_SetBoxHook(Quiet);
        Ui_SetMessageBoxHook(QuietUi);
        ASSERT_NE(Settings_Load(nullptr), nullptr);
        Settings_ResetShiftSettings();
        Settings_LoadShiftSettings(Settings_GetShiftSettings());
        payfake::PayTypes();
        payfake::TenderInUse tender;
        ASSERT_EQ(Order_InitWorkDir(nullptr), 0);
        QMCommand open;
        ASSERT_GT(open.CmdShiftOpen("Кассир", "", "", "", ""), 0);
        ASSERT_EQ(Kfn_ExecuteDocument(ui, open, KFN_TIMEOUT_DOCUMENT), 0);
        mxml_node_t* order = mxmlLoadString(nullptr, kOrder, MXML_OPAQUE_CALLBACK);
        Order_Opened().Open("o1", 0);
        tsupport::Typist typist;
        typist.Run({{kEnter}, {kKey2}, {kEnter}});
        Receipt_Make(ui, order, order);
        ADD_FAILURE() << typist.Stop();
        _exit(3); // never reached while the close is held back
    }
};

struct RegisterChild {
    RegisterChild() {
        if (getenv("PAY_CHILD"))
            ::testing::RegisterTest("PayChild", "Sale", nullptr, nullptr, __FILE__, __LINE__,
                                    []() -> ::testing::Test* { return new ChildSale; });
    }
} registerChild;

class KillTest : public ::testing::Test {
protected:
    payfake::TenderInUse tender;
    void SetUp() override {
        ASSERT_TRUE(InPrivateIpc());
        ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAtEnd);
        rootDir = osal::MakeTerminalRoot("appkill");
        for (const char* d : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data", "/data/app/MAINAPP/res"})
            mkdir((rootDir + d).c_str(), 0755);
        OsRegSetValue("host.reboot", "return");
        emulator = new emu::EmulatorProcess;
        ASSERT_TRUE(emulator->Start(rootDir));
        // The day's event log keeps each receipt's total line.
        std::string settings = payfake::Settings("<settings/>");
        settings.insert(settings.rfind("</parvela>"),
                        "<log name=\"events.log\" delimiter=\"|\"><sale><total><counter/><numdoc/></total></sale></log>");
        ASSERT_TRUE(tsupport::WriteFile(rootDir + SETTINGS_FILE, settings));
        ASSERT_TRUE(payfake::CopyTemplates(rootDir));
        payfake::ClearLog();
    }
    // Runs the child's sale and kills it once `ready` holds.
    void SaleKilledWhen(const std::function<bool()>& ready) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("PAY_CHILD", "1", 1);
            execl("/proc/self/exe", "child", "--gtest_filter=PayChild.Sale", (char*)nullptr);
            _exit(127);
        }
        KillWhen(pid, ready);
    }
    // Runs the child's sale until it stops itself right after the step (the
    // stop_after library: "rename:NAME:N"), and kills it there.
    void SaleKilledAfter(const char* step) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("PAY_CHILD", "1", 1);
            setenv("STOP_AFTER", step, 1);
            setenv("LD_PRELOAD", STOP_AFTER_LIB, 1);
            // The sanitizer runtime then is not the first library: that is known.
            std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
            setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
            execl("/proc/self/exe", "child", "--gtest_filter=PayChild.Sale", (char*)nullptr);
            _exit(127);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
        bool stopped = WIFSTOPPED(st);
        kill(pid, SIGKILL);
        if (stopped) waitpid(pid, &st, 0);
        ASSERT_TRUE(stopped) << "the child ended first: " << st;
    }
    void KillWhen(pid_t pid, const std::function<bool()>& ready) {
        bool seen = false;
        for (int i = 0; i < 1200 && !seen; i++) {
            usleep(50000);
            seen = ready();
            int st;
            if (!seen && waitpid(pid, &st, WNOHANG) == pid) FAIL() << "the child ended first: " << st;
        }
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(seen) << "the sale never reached the close";
        ASSERT_TRUE(WIFSIGNALED(st));
    }
    bool CloseSent() {
        for (const emu::WireEntry& e : emulator->Wire())
            if (e.fromTerminal && e.kind == "packet" && e.bytes.size() > 8 && e.bytes[6] == '1' && e.bytes[7] == '4')
                return true;
        return false;
    }
    // The program started again: its own server, the settings, the recovery.
    void Restart() {
        ASSERT_EQ(QMInterface::Init(), 0);
        ui = gxUI::Init(0);
        ASSERT_NE(ui, nullptr);
        Kfn_SetBoxHook(RecordBox);
        Ui_SetMessageBoxHook(QuietUi);
        ASSERT_NE(Settings_Load(nullptr), nullptr);
        QMCommand status;
        ASSERT_GT(status.CmdFNGetStatus(), 0);
        ASSERT_EQ(Kfn_Execute(nullptr, status, KFN_TIMEOUT_STATUS), 0);
        Receipt_Recover(ui);
    }
    bool Exists(const std::string& name) {
        return access((rootDir + "/data/app/MAINAPP/data/orders/" + name).c_str(), F_OK) == 0;
    }
    std::string EventLog() { return tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/events.log"); }
    // The event log holds the receipt's total line once: "1|<its document number>".
    void ExpectOneTotalLine() {
        std::string log = EventLog();
        EXPECT_TRUE(std::regex_match(log, std::regex("1\\|[0-9]+\n"))) << "events.log: [" << log << "]";
    }
};

// Killed after the card payment with the close held back: the receipt is not in
// the fiscal storage, so the restart gives the card payment back.
TEST_F(KillTest, RestartGivesBackTheCardPaymentOfAnUnclosedReceipt) {
    ASSERT_TRUE(emulator->ControlOk("on 14 noreply"));
    SaleKilledWhen([&] { return CloseSent(); });
    ASSERT_TRUE(Exists("tmp.cheque"));
    std::vector<std::string> log = payfake::Log();
    ASSERT_EQ(log.size(), 2u); // the payment and its slip
    EXPECT_EQ(log[0], "card op=0 cancel=0 amount=250.00 sum=250.00 rrn= result=0");

    Restart();
    log = payfake::Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2], "card op=0 cancel=1 amount=250.00 sum=250.00 rrn=R1 result=0");
    EXPECT_FALSE(Exists("tmp.cheque"));
    EXPECT_FALSE(Exists("o1.tmp"));
}

// Killed after the controller closed the receipt but before the order was
// saved: the restart writes the fiscal data of the document into the order.
TEST_F(KillTest, RestartWritesTheFiscalDataOfAClosedReceipt) {
    ASSERT_TRUE(emulator->ControlOk("on 14 drop"));
    std::string before = [&] {
        std::string a = emulator->Control("get doc_number");
        return a.size() > 3 ? a.substr(3) : std::string();
    }();
    SaleKilledWhen([&] {
        std::string a = emulator->Control("get doc_number");
        return CloseSent() && a.size() > 3 && a.substr(3) != before;
    });
    ASSERT_TRUE(Exists("tmp.cheque"));
    ASSERT_TRUE(Exists("o1.tmp"));
    std::string fd = emulator->Control("get doc_number").substr(3);

    EXPECT_EQ(EventLog(), "");

    Restart();
    EXPECT_FALSE(Exists("tmp.cheque"));
    EXPECT_FALSE(Exists("o1.tmp"));
    ExpectOneTotalLine();
    for (const std::string& l : payfake::Log()) EXPECT_EQ(l.find("cancel=1"), std::string::npos) << l;
    mxml_node_t* doc = mxmlLoadString(
        nullptr, tsupport::ReadFile(rootDir + "/data/app/MAINAPP/data/orders/o1.xml").c_str(), MXML_OPAQUE_CALLBACK);
    ASSERT_NE(doc, nullptr);
    mxml_node_t* o = mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(o, "state"), "paid");
    mxml_node_t* cheque = mxmlFindElement(o, o, "cheque", nullptr, nullptr, MXML_DESCEND_FIRST);
    ASSERT_NE(cheque, nullptr);
    EXPECT_EQ(std::string(mxmlElementGetAttr(cheque, "fd")), fd);
    EXPECT_NE(mxmlElementGetAttr(cheque, "fp"), nullptr);
    EXPECT_NE(mxmlElementGetAttr(cheque, "fdt"), nullptr);
    mxmlDelete(doc);
}

// Stopped between the receipt's event-log line and the removal of its record
// (right after the line's counter, the fourth one the sale writes: two goods,
// the payment, the total): the restart finds the record and the line both, and
// writes no second one.
TEST_F(KillTest, RestartAfterTheLogLineWritesItNoMoreThanOnce) {
    SaleKilledAfter("rename:counter:4");
    ASSERT_TRUE(Exists("tmp.cheque")) << "stopped before the record went";
    ExpectOneTotalLine();

    Restart();
    EXPECT_FALSE(Exists("tmp.cheque"));
    ExpectOneTotalLine();
}

} // namespace
