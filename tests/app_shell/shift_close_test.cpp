// The shift's close with the Z report against the controller emulator: the cancel
// of unprocessed orders, the registry's close data and the recovery file kept
// while the report runs, the upload of the day to the back-office kit, the card
// module's reconciliation and the reboot; and the clearing of the work data.
#include "shift_fixture.h"

#include "backoffice.h"
#include "connections.h"
#include "dyn_status.h"
#include "shift_close.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <string.h>
#include <unistd.h>

namespace {

std::string OrderAttr(const std::string& file, const char* name) {
    return AttrIn(tsupport::ReadFile(WorkDir() + file), name, "order");
}

// The close with the back office's folder of this test as the report upload's
// server, over a Wi-Fi link once the shift is open.
class ShiftClose : public ShiftTest {
protected:
    void SetUp() override {
        ShiftTest::SetUp();
        if (HasFatalFailure()) return;
        const tsupport::BackOffice& kit = tsupport::BackOfficeKit(BACKOFFICE_DIR);
        ASSERT_TRUE(kit.up) << "the back-office kit did not start";
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        office = tsupport::BackOfficeFolder(kit, tsupport::BoScheme::Http, std::string("shift-") + info->name());
        UseShift("useshiftnumber=\"1\"");
    }
    void TearDown() override {
        Conn_Current()->type = CONN_NONE;
        Conn_Current()->name[0] = 0;
        ShiftTest::TearDown();
    }
    // The shift settings with these attributes and the upload's server.
    void UseShift(const std::string& shift) {
        UseSettings(SettingsXml(shift, "<client><uploadorderpacket url=\"" + office.url + "\" login=\"" + office.login +
                                           "\" pass=\"" + office.pass + "\"/></client>"));
    }
    // The report package of route sheet 77 on the server ("" when none came).
    std::string Uploaded() {
        std::string names = tsupport::Shell("ls '" + office.host + "'");
        size_t at = names.find("-77.xml");
        if (at == std::string::npos) return "";
        size_t begin = names.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        return tsupport::ReadFile(office.file(names.substr(begin, at + 7 - begin)));
    }
    static bool RebootRequested() { return Exists(rootDir + "/.host/reboot_requested"); }
    // Opens the shift and forgets the reconciliation that followed it; then the
    // Wi-Fi link of the upload comes up (the bank application takes the link
    // down around its runs, and this root has no connections to bring it back).
    void Open() {
        ShiftTest::Open();
        tsupport::ClearSberRuns(rootDir);
        ConnParam* link = Conn_Current();
        link->type = CONN_WIFI;
        Str_Copy(link->name, "Office", sizeof link->name);
        link->timeout = 20000;
    }

    tsupport::BoFolder office;
};

// ---------------------------------------------------------------- shift close

TEST_F(ShiftClose, ZReportCancelsUnprocessedOrdersWritesCloseDataAndReboots) {
    UseShift("uploadreportmode=\"1\" flagcardtotal=\"1\"");
    Open();
    Put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles list_id=\"77\" state=\"open\">"
                 "<file name=\"orders/a.xml\"/><file name=\"b.xml\"/></orderfiles>");
    Put("a.xml", "<?xml version=\"1.0\"?><order name=\"a\" state=\"paid\"/>");
    Put("b.xml", "<?xml version=\"1.0\"?><order name=\"b\" state=\"order\"/>");
    unsigned expectedFd = std::stoul(Get("doc_number")) + 1;
    std::string unprocessed;
    answer = [&](const Box& b) {
        if (b.text.find("НЕОБРАБОТАННЫЕ") != std::string::npos) unprocessed = b.text;
        if (b.text.find("ПОВТОРИТЬ ВЫГРУЗКУ") != std::string::npos) return 2; // one upload only
        return (b.flags & 0x04) ? 0 : 1;
    };
    size_t from = WireSize();
    Seller_ZReport(Ui());

    EXPECT_EQ("ЕСТЬ НЕОБРАБОТАННЫЕ ЗНД!\nПРИ ЗАКРЫТИИ СМЕНЫ ОНИ БУДУТ ОТМЕНЕНЫ!\nЗАКРЫТЬ СМЕНУ?", unprocessed);
    EXPECT_EQ(1, CountOf(Sent(from), 0x31));
    EXPECT_FALSE(Common_ShiftIsOpen());
    // The day went to the back office with the registry's close data and the
    // cancelled order; the folder was cleared after it.
    const std::string reg = Uploaded();
    ASSERT_NE("", reg) << "no report package on the server: " << testing::PrintToString(storeBoxes);
    EXPECT_NE(std::string::npos, reg.find(u8"cancelreason=\"Закрытие смены\"")) << reg;
    EXPECT_NE(storeBoxes.end(), std::find(storeBoxes.begin(), storeBoxes.end(), "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН"));
    EXPECT_EQ("close", AttrIn(reg, "state", "order_package"));
    EXPECT_EQ("77", AttrIn(reg, "list_id", "order_package"));
    EXPECT_FALSE(AttrIn(reg, "close_date", "order_package").empty());
    EXPECT_FALSE(AttrIn(reg, "close_dt", "order_package").empty());
    EXPECT_EQ(std::to_string(expectedFd), AttrIn(reg, "fd", "order_package"));
    EXPECT_EQ(Get("doc_number"), AttrIn(reg, "fd", "order_package"));
    EXPECT_FALSE(AttrIn(reg, "fp", "order_package").empty());
    EXPECT_NE("0", AttrIn(reg, "fp", "order_package"));
    EXPECT_FALSE(AttrIn(reg, "fdt", "order_package").empty());
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_FALSE(Exists(WorkDir() + "r.xml"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(DataDir() + "events.log").find("CLOSE|"));
    EXPECT_TRUE(Shown("БУДЕТ ПРОИЗВЕДЕНА ТЕХНОЛОГИЧЕСКАЯ ПЕРЕЗАГРУЗКА ККТ"));
    EXPECT_TRUE(RebootRequested());
    EXPECT_EQ(0, CardTotals()); // flagcardtotal 1: only after an opening
    EXPECT_FALSE(Common_IsFiscalFlag());
    EXPECT_EQ(nullptr, Order_GetRegistry());
}

TEST_F(ShiftClose, ZReportCancelsOrderFilesWithTheReason) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"><file name=\"b.xml\"/>"
                 "<file name=\"c.xml\"/></orderfiles>");
    Put("b.xml", "<?xml version=\"1.0\"?><order name=\"b\" state=\"order\"/>");
    Put("c.xml", "<?xml version=\"1.0\"?><order name=\"c\" state=\"cancel\"/>");
    Seller_ZReport(Ui());
    EXPECT_EQ("cancel", OrderAttr("b.xml", "state"));
    EXPECT_EQ(u8"Закрытие смены", OrderAttr("b.xml", "cancelreason"));
    EXPECT_EQ("", OrderAttr("c.xml", "cancelreason"));
    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("close", AttrIn(reg, "state"));
    // Upload mode 0: nothing uploaded, no reboot.
    EXPECT_EQ("", Uploaded());
    EXPECT_FALSE(RebootRequested());
    EXPECT_EQ(1, CardTotals());
}

TEST_F(ShiftClose, ZReportRefusedByTheOperatorSendsNothing) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"><file name=\"b.xml\"/></orderfiles>");
    Put("b.xml", "<?xml version=\"1.0\"?><order name=\"b\" state=\"order\"/>");
    answer = [](const Box& b) { return b.text.find("НЕОБРАБОТАННЫЕ") != std::string::npos ? 2 : 1; };
    size_t from = WireSize();
    Seller_ZReport(Ui());
    EXPECT_EQ(0, CountOf(Sent(from), 0x31));
    EXPECT_EQ("order", OrderAttr("b.xml", "state"));
    EXPECT_EQ("open", AttrIn(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
    EXPECT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
}

TEST_F(ShiftClose, ShiftNotOpenMessagesFollowTheRegistry) {
    struct Case {
        const char* registry; // null: none
        const char* text;
    } cases[] = {
        {nullptr, "СМЕНА УЖЕ ЗАКРЫТА!"},
        {"<orderfiles state=\"open\"/>", "СМЕНА ЕЩЁ НЕ ОТКРЫТА!"},
        {"<orderfiles state=\"close\"/>", "СМЕНА УЖЕ ЗАКРЫТА!"},
    };
    for (const Case& c : cases) {
        OsUnlink("/data/app/MAINAPP/data/orders/r.xml");
        if (c.registry) Put("r.xml", std::string("<?xml version=\"1.0\"?>") + c.registry);
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        size_t from = WireSize();
        Seller_ZReport(Ui());
        EXPECT_EQ(std::vector<std::string>{c.text}, Messages()) << (c.registry ? c.registry : "none");
        EXPECT_TRUE(Sent(from).empty());
    }
}

// The recovery file exists exactly while the Z report runs: what a restart after a
// kill at that moment finds. A refusal of the controller deletes it and leaves the
// registry open.
std::string g_faultAtRecovery;
unsigned g_recoveryMode;
bool g_freezeAtRecovery;
void FaultWhenRecoveryWritten(const char* tmpPath) {
    if (!strstr(tmpPath, "tmp.close")) return;
    struct stat st;
    g_recoveryMode = stat((rootDir + tmpPath).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    if (!g_faultAtRecovery.empty()) emulator->ControlOk(g_faultAtRecovery);
    // The document's wait starts at a tick that the real clock is already past its
    // time-out; the clock stands still but for the test's pacing until the test
    // lets it run again.
    if (g_freezeAtRecovery)
        osal::SetClockMode(osal::ClockMode::Frozen, OsGetTickCount() - (KFN_TIMEOUT_DOCUMENT + 10000));
}

// The fiscal server's thread sleeps on the same clock as the document's wait, so a
// clock that merely stands still would keep the command from ever going out. Until
// the wire shows `until`, the frozen clock is moved on at the real pace: the server
// sends and reads, and the wait stays far short of its time-out. The entry's index,
// or -1 when it never came.
int PaceFrozenClockUntil(const std::function<bool(const emu::WireEntry&)>& until, size_t from) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now(), end = last + std::chrono::seconds(90);
    for (;;) {
        int at = emulator->WaitWire(until, from, 0);
        if (at >= 0) return at;
        Clock::time_point now = Clock::now();
        if (now > end) return -1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        if (osal::GetClockMode() == osal::ClockMode::Frozen) osal::AdvanceClock((uint32_t)ms.count());
        last += ms;
        usleep(5000);
    }
}

TEST_F(ShiftClose, RecoveryFileHoldsTheCloseWhileTheZReportRuns) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles list_id=\"9\" state=\"open\">"
                 "<file name=\"a.xml\"/></orderfiles>");
    Put("a.xml", "<?xml version=\"1.0\"?><order name=\"a\" state=\"paid\"/>");
    unsigned expectedFd = std::stoul(Get("doc_number")) + 1;
    g_faultAtRecovery = "delay 1500";
    Xml_SetBeforeRenameHook(FaultWhenRecoveryWritten);
    std::thread z([] { Seller_ZReport(Ui()); });
    std::string seen;
    for (int i = 0; i < 400 && seen.empty(); i++) {
        if (Exists(WorkDir() + "tmp.close")) seen = tsupport::ReadFile(WorkDir() + "tmp.close");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    z.join();
    Xml_SetBeforeRenameHook(nullptr);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ("close", AttrIn(seen, "state"));
    EXPECT_EQ(std::to_string(expectedFd), AttrIn(seen, "fd"));
    EXPECT_EQ("9", AttrIn(seen, "list_id"));
    EXPECT_FALSE(AttrIn(seen, "close_date").empty());
    EXPECT_FALSE(AttrIn(seen, "fr").empty() && AttrIn(seen, "ver_app").empty());
    EXPECT_NE(std::string::npos, seen.find("<file name=\"a.xml\""));
    EXPECT_EQ(0644u, g_recoveryMode);
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_EQ("close", AttrIn(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
}

TEST_F(ShiftClose, ControllerRefusalDeletesTheRecoveryFileAndKeepsTheRegistryOpen) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"/>");
    g_faultAtRecovery = "error 0D";
    Xml_SetBeforeRenameHook(FaultWhenRecoveryWritten);
    Seller_ZReport(Ui());
    Xml_SetBeforeRenameHook(nullptr);
    EXPECT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_EQ("open", AttrIn(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
    EXPECT_FALSE(Common_IsFiscalFlag());
}

// A Z report whose answer was lost after the controller closed the shift: the
// controller's state decides, and the close is finished as on success.
TEST_F(ShiftClose, UnreadableAnswerOfAClosedShiftFinishesTheClose) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"/>");
    // The reply is too long for the library, which waits out the document's
    // time-out: the wait starts on a clock behind the real one, which jumps to
    // the real one once the controller has answered.
    g_faultAtRecovery = "oversize";
    g_freezeAtRecovery = true;
    Xml_SetBeforeRenameHook(FaultWhenRecoveryWritten);
    size_t from = WireSize();
    int answered = -1;
    std::thread clock([&] {
        answered = PaceFrozenClockUntil([](const emu::WireEntry& e) { return !e.fromTerminal && e.kind == "oversize"; },
                                        from);
        osal::SetClockMode(osal::ClockMode::Real);
    });
    Seller_ZReport(Ui());
    clock.join();
    Xml_SetBeforeRenameHook(nullptr);
    g_freezeAtRecovery = false;
    EXPECT_GE(answered, 0) << "the controller's answer never went out";
    EXPECT_EQ("0", Get("shift_open"));
    EXPECT_FALSE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("close", AttrIn(reg, "state"));
    EXPECT_EQ(Get("doc_number"), AttrIn(reg, "fd"));
    EXPECT_FALSE(AttrIn(reg, "fp").empty());
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(DataDir() + "events.log").find("CLOSE|"));
}

// No answer at all, and none to the status question after it: the recovery file
// stays for the start-up recovery, with the close data and the expected number.
TEST_F(ShiftClose, SilentControllerLeavesTheRecoveryFile) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"/>");
    unsigned expectedFd = std::stoul(Get("doc_number")) + 1;
    g_faultAtRecovery = "power off";
    g_freezeAtRecovery = true;
    Xml_SetBeforeRenameHook(FaultWhenRecoveryWritten);
    size_t from = WireSize();
    // Once the close is sent, the clock runs on by the time slept: the waits for
    // the silent controller's answers pass at once. (The status question before
    // the close is a packet too: only the close itself lets the clock go.)
    int sent = -1;
    std::thread clock([&] {
        sent = PaceFrozenClockUntil([](const emu::WireEntry& e) { return IsRequest(e) && CommandOf(e) == 0x31; }, from);
        osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
    });
    Seller_ZReport(Ui());
    clock.join();
    EXPECT_GE(sent, 0) << "the close never went out";
    osal::SetClockMode(osal::ClockMode::Real);
    Xml_SetBeforeRenameHook(nullptr);
    g_freezeAtRecovery = false;
    ASSERT_TRUE(Emu().ControlOk("power on"));
    std::string kept = tsupport::ReadFile(WorkDir() + "tmp.close");
    EXPECT_EQ("close", AttrIn(kept, "state"));
    EXPECT_EQ(std::to_string(expectedFd), AttrIn(kept, "fd"));
    EXPECT_EQ("open", AttrIn(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
    EXPECT_FALSE(Common_IsFiscalFlag());
}

// A file of the close that cannot be written (no room): its new copy goes before
// the rename over the old one.
const char* g_unwritable = nullptr;
void FailWrite(const char* tmpPath) {
    if (g_unwritable && strstr(tmpPath, g_unwritable)) unlink((rootDir + tmpPath).c_str());
}

// Without its recovery file the Z report does not start, and the operator reads why.
TEST_F(ShiftClose, NoRecoveryFileNoZReport) {
    Open();
    const std::string registry = "<?xml version=\"1.0\"?><orderfiles state=\"open\"/>";
    Put("r.xml", registry);
    g_unwritable = "tmp.close";
    Xml_SetBeforeRenameHook(FailWrite);
    size_t from = WireSize();
    Seller_ZReport(Ui());
    Xml_SetBeforeRenameHook(nullptr);
    g_unwritable = nullptr;
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x31));
    EXPECT_TRUE(Shown("НЕТ МЕСТА ДЛЯ ДАННЫХ ЗАКРЫТИЯ СМЕНЫ!\n\nСМЕНА НЕ ЗАКРЫТА.\nОСВОБОДИТЕ МЕСТО"));
    EXPECT_EQ("1", Get("shift_open"));
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_EQ(registry, tsupport::ReadFile(WorkDir() + "r.xml"));
    EXPECT_FALSE(Common_IsFiscalFlag());
}

// The controller closed the shift and r.xml cannot take it: the close stays
// pending in tmp.close (no report is uploaded from a registry without it), no new
// shift opens on that registry, and once r.xml can be written the pending close
// goes in with the report's numbers and the opening is still refused (the closed
// registry waits for its report).
TEST_F(ShiftClose, RegistryThatCannotTakeTheCloseKeepsItPending) {
    UseShift("useshiftnumber=\"1\" uploadreportmode=\"1\"");
    Open();
    const std::string registry =
        "<?xml version=\"1.0\"?><orderfiles list_id=\"77\" state=\"open\" shift=\"1\"><userfile name=\"c.xml\"/></orderfiles>";
    Put("r.xml", registry);
    Put("c.xml", "<?xml version=\"1.0\"?><order name=\"c\" state=\"paid\"/>");
    g_unwritable = "r.xml";
    Xml_SetBeforeRenameHook(FailWrite);
    size_t from = WireSize();
    Seller_ZReport(Ui());
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), 0x31));
    EXPECT_EQ("0", Get("shift_open"));
    const unsigned z = (unsigned)std::stoul(Get("doc_number"));
    EXPECT_TRUE(Shown("НЕТ МЕСТА ДЛЯ РЕЕСТРА ЗНД!\nЗАКРЫТИЕ СМЕНЫ ЗАПИСАНО В КФН,\n"
                      "В РЕЕСТР БУДЕТ ЗАПИСАНО ПРИ ЗАПУСКЕ.\n\nОСВОБОДИТЕ МЕСТО"));
    EXPECT_EQ(registry, tsupport::ReadFile(WorkDir() + "r.xml"));
    EXPECT_EQ("close", AttrIn(tsupport::ReadFile(WorkDir() + "tmp.close"), "state"));
    EXPECT_EQ("", Uploaded()) << "a report of a registry without its close";

    // No shift on the registry that does not hold the close.
    from = WireSize();
    Shift_Open(Ui(), Order_ReceiptSide());
    sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x02));
    EXPECT_TRUE(Shown("НЕТ МЕСТА ДЛЯ РЕЕСТРА ЗНД!\nЗАКРЫТИЕ СМЕНЫ НЕ ЗАПИСАНО.\n\nОСВОБОДИТЕ МЕСТО"));
    EXPECT_TRUE(Exists(WorkDir() + "tmp.close"));

    // Room again: written with the report's numbers; the shift still does not open.
    Xml_SetBeforeRenameHook(nullptr);
    g_unwritable = nullptr;
    from = WireSize();
    Shift_Open(Ui(), Order_ReceiptSide());
    sent = Sent(from);
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0x02));
    EXPECT_TRUE(Shown("ЗАКРЫТИЕ ПРЕДЫДУЩЕЙ СМЕНЫ ЗАПИСАНО В РЕЕСТР ЗНД.\n\nСМЕНА НЕ ОТКРЫТА"));
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    const std::string closed = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("close", AttrIn(closed, "state"));
    EXPECT_EQ(std::to_string(z), AttrIn(closed, "fd"));
    EXPECT_FALSE(AttrIn(closed, "fp").empty());
    EXPECT_NE(std::string::npos, closed.find("c.xml"));
}

// ---------------------------------------------------------------- clearing

TEST_F(ShiftClose, CleanIsRefusedWithAnOpenShiftAndClearsTheWorkData) {
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles/>");
    Put("a.xml", "<order/>");
    ASSERT_TRUE(tsupport::WriteFile(DataDir() + "card.log", "x"));
    Kfn_SetDynStatus(KFN_DYN_SHIFT_OPEN);
    Seller_Clean(Ui());
    Seller_DeleteFiles(Ui());
    EXPECT_EQ((std::vector<std::string>{"ОЧИСТКА ККМ НЕ РАЗРЕШЕНА ПРИ ОТКРЫТОЙ СМЕНЕ!\nЗАКРОЙТЕ СМЕНУ",
                                        "УДАЛЕНИЕ ФАЙЛОВ НЕ РАЗРЕШЕНО ПРИ ОТКРЫТОЙ СМЕНЕ!\nЗАКРОЙТЕ СМЕНУ"}),
              Messages());
    EXPECT_TRUE(Exists(WorkDir() + "r.xml"));

    Kfn_SetDynStatus(0);
    answer = [](const Box& b) { return b.text.find("ОЧИСТИТЬ") != std::string::npos ? 2 : 1; };
    Seller_Clean(Ui());
    EXPECT_TRUE(Exists(WorkDir() + "r.xml"));
    answer = nullptr;
    Seller_Clean(Ui());
    EXPECT_TRUE(Shown("РЕЕСТР ЗНД УСПЕШНО УДАЛЕН С ККМ!"));
    EXPECT_FALSE(Exists(WorkDir() + "r.xml"));
    EXPECT_FALSE(Exists(WorkDir() + "a.xml"));
    EXPECT_FALSE(Exists(DataDir() + "card.log"));
}

TEST_F(ShiftClose, CancelOrderReportsBrokenOrderFiles) {
    Order_InitWorkDir(nullptr);
    Put("broken.xml", "<?xml version=\"1.0\"?><order name=\"b\"><x></order>");
    Put("noorder.xml", "<?xml version=\"1.0\"?><other/>");
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"x/missing.xml", "НЕ НАЙДЕН ФАЙЛ ЗНД!\nmissing.xml"},
        {"broken.xml", "СБОЙ СТРУКТУРЫ ФАЙЛА ЗНД!\nbroken.xml"},
        {"noorder.xml", "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\nnoorder.xml"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        mxml_node_t* entry = mxmlNewElement(nullptr, "file");
        mxmlElementSetAttr(entry, "name", c.name);
        EXPECT_EQ(-1, Shift_CancelOrder(Ui(), entry));
        mxmlDelete(entry);
        EXPECT_EQ(std::vector<std::string>{c.text}, Messages());
    }
    EXPECT_EQ(-1, Shift_CancelOrder(Ui(), nullptr));
}

} // namespace
