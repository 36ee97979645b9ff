// Shift opening with the department names, the Z report with the cancel of
// unprocessed orders, the registry's close data and the recovery file, and the
// clearing of the work data, against the controller emulator.
#include "fiscal_fixture.h"

#include "departments.h"
#include "dyn_status.h"
#include "message_box.h"
#include "order_registry.h"
#include "receipt_record.h"
#include "shift.h"
#include "shift_close.h"
#include "users.h"
#include "xml_helpers.h"

#include <mxml.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::string DataDir() { return rootDir + "/data/app/MAINAPP/data/"; }
std::string WorkDir() { return DataDir() + "orders/"; }
bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Settings of these tests; `shift` holds the attributes of "shift/settings".
std::string SettingsXml(const std::string& shift, const std::string& extra = "") {
    return u8R"(<?xml version="1.0" encoding="utf-8"?><parvela><common><workdir>orders</workdir></common>)"
           u8R"(<log name="events.log" delimiter="|"><openshift><total><string>OPEN</string><shiftnum/><opername/></total></openshift>)"
           u8R"(<closeshift><total><string>CLOSE</string><shiftnum/><opername/></total></closeshift></log>)"
           u8R"(<shift><settings )" +
           shift + u8R"(/><orderparams><cancelorder zreport="Закрытие смены"/></orderparams></shift>)" + extra +
           "</parvela>";
}

// The attribute of orderfiles in a registry text ("" when absent).
std::string RegAttr(const std::string& xml, const char* name) {
    mxml_node_t* doc = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
    if (!doc) return "<unparsable>";
    mxml_node_t* files = mxmlFindElement(doc, doc, "orderfiles", nullptr, nullptr, MXML_DESCEND);
    const char* v = files ? mxmlElementGetAttr(files, name) : nullptr;
    std::string out = v ? v : "";
    mxmlDelete(doc);
    return out;
}
std::string OrderAttr(const std::string& file, const char* name) {
    std::string xml = tsupport::ReadFile(WorkDir() + file);
    mxml_node_t* doc = mxmlLoadString(nullptr, xml.c_str(), MXML_OPAQUE_CALLBACK);
    mxml_node_t* order = doc ? mxmlFindElement(doc, doc, "order", nullptr, nullptr, MXML_DESCEND) : nullptr;
    const char* v = order ? mxmlElementGetAttr(order, name) : nullptr;
    std::string out = v ? v : "";
    if (doc) mxmlDelete(doc);
    return out;
}

int CountOf(const std::vector<int>& sent, int code) { return (int)std::count(sent.begin(), sent.end(), code); }

std::string g_uploadedRegistry;
int g_uploads, g_cardTotals;
int UploadOk(gxUI*) {
    g_uploads++;
    g_uploadedRegistry = tsupport::ReadFile(WorkDir() + "r.xml");
    return 0;
}
int CardPresent() { return 1; }
int CardTotal(gxUI*) { return ++g_cardTotals, 0; }

std::vector<std::string> g_storeBoxes;
int StoreBox(const char*, const char* text, unsigned short) {
    g_storeBoxes.push_back(text);
    return 1;
}

class ShiftTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        mkdir(WorkDir().c_str(), 0755);
        UseSettings(SettingsXml("useshiftnumber=\"1\""));
        Ui_SetMessageBoxHook(StoreBox);
        g_storeBoxes.clear();
        mxml_node_t* user = mxmlNewElement(nullptr, "user");
        mxmlElementSetAttr(user, "name", u8"Петров");
        mxmlElementSetAttr(user, "inn", "123456789012");
        User_SetCurrent("seller", user);
        mxmlDelete(user);
        g_uploads = g_cardTotals = 0;
        g_uploadedRegistry.clear();
        ShiftCalls calls{UploadOk, nullptr, CardPresent, CardTotal};
        Shift_SetCalls(&calls);
        OsUnlink("/.host/reboot_requested");
    }
    void TearDown() override {
        Shift_SetCalls(nullptr);
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    static void Put(const std::string& name, const std::string& xml) {
        ASSERT_TRUE(tsupport::WriteFile(WorkDir() + name, xml));
    }
    static void LoadRegistry() { Order_SetRegistry(Order_LoadRegistry(nullptr)); }
    static bool RebootRequested() { return Exists(rootDir + "/.host/reboot_requested"); }
    // Opens the shift in the controller through the program.
    void Open() {
        Shift_Open(Ui());
        ASSERT_TRUE(Common_ShiftIsOpen());
    }
};

// ---------------------------------------------------------------- shift open

TEST_F(ShiftTest, OpenWritesRegistryAndSendsDepartmentsInBatches) {
    // Departments 1 to 20 (one nested two menus deep), with numbers out of range,
    // a duplicate, a long name and an item outside the list root.
    std::string items;
    for (int i = 1; i <= 20; i++) {
        std::string item = "<item depnum=\"" + std::to_string(i) + "\" depname=\"" +
                           (i == 7 ? std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ") : "Dep " + std::to_string(i)) + "\"/>";
        items += i == 18 ? "<menu name=\"m\"><menu>" + item + "</menu></menu>" : item;
        if (i == 3) items += "<item depnum=\"3\" depname=\"second three\"/><item depnum=\"0\" depname=\"zero\"/>"
                             "<item depnum=\"21\" depname=\"x\"/><item depnum=\"-3\" depname=\"y\"/>";
    }
    ASSERT_TRUE(tsupport::WriteFile(DataDir() + "deplist.xml",
                                    "<?xml version=\"1.0\"?><root><item depnum=\"5\" depname=\"outside\"/>"
                                    "<a><deplist>" + items + "</deplist></a></root>"));
    Put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles list_id=\"77\"/>");
    LoadRegistry();

    size_t from = WireSize();
    Open();
    std::vector<int> sent = Sent(from);
    EXPECT_EQ(2, CountOf(sent, 0x60));
    auto firstDep = std::find(sent.begin(), sent.end(), 0x60);
    EXPECT_LT(firstDep - sent.begin(), std::find(sent.begin(), sent.end(), 0x02) - sent.begin());
    EXPECT_EQ("Dep 3", Get("department.3"));
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRST", Get("department.7"));
    EXPECT_EQ("Dep 18", Get("department.18"));
    EXPECT_EQ("Dep 20", Get("department.20"));
    // The second batch holds the last four in document order: 17 to 20.
    std::vector<emu::WireEntry> w = Emu().Wire();
    std::string lastBatch;
    for (const emu::WireEntry& e : w)
        if (e.fromTerminal && e.kind == "packet" && e.bytes.size() > 8 && e.bytes[6] == '6' && e.bytes[7] == '0')
            lastBatch.assign(e.bytes.begin(), e.bytes.end());
    EXPECT_NE(std::string::npos, lastBatch.find("Dep 17"));
    EXPECT_EQ(std::string::npos, lastBatch.find("Dep 16"));

    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("open", RegAttr(reg, "state"));
    EXPECT_FALSE(RegAttr(reg, "open_date").empty());
    EXPECT_FALSE(RegAttr(reg, "open_time").empty());
    EXPECT_FALSE(RegAttr(reg, "open_dt").empty());
    // The registry names the shift just opened as the controller counts it, and
    // the receipts of that shift carry the same number.
    EXPECT_EQ(Get("shift_number"), RegAttr(reg, "shift"));
    Receipt_Reset();
    EXPECT_EQ(std::stoul(Get("shift_number")), Receipt_Current()->shift);
    EXPECT_NE(std::string::npos, tsupport::ReadFile(DataDir() + "events.log").find("OPEN|"));
    EXPECT_EQ(1, g_cardTotals); // flagcardtotal 0: reconciled after the opening

    // Opening twice: the warning, nothing sent.
    from = WireSize();
    Shift_Open(Ui());
    EXPECT_TRUE(Shown("СМЕНА УЖЕ ОТКРЫТА!"));
    EXPECT_TRUE(Sent(from).empty());
    mxmlDelete(Order_GetRegistry());
    Order_SetRegistry(nullptr);
}

TEST_F(ShiftTest, SecondOpenOfARouteSheetWritesTheLastNames) {
    UseSettings(SettingsXml("useshiftnumber=\"0\" flagcardtotal=\"2\""));
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles open_date=\"01.02.2026\" open_time=\"08:00:00\" "
                 "open_dt=\"2026-02-01 08:00:00\" state=\"close\"/>");
    LoadRegistry();
    Open();
    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("01.02.2026", RegAttr(reg, "open_date"));
    EXPECT_EQ("08:00:00", RegAttr(reg, "open_time"));
    EXPECT_FALSE(RegAttr(reg, "open_date_last").empty());
    EXPECT_FALSE(RegAttr(reg, "open_dt_last").empty());
    EXPECT_EQ("1", RegAttr(reg, "shift")); // no shift numbers: always 1
    EXPECT_EQ(0, g_cardTotals);           // flagcardtotal 2: only after a close
    mxmlDelete(Order_GetRegistry());
    Order_SetRegistry(nullptr);
}

TEST_F(ShiftTest, DepartmentsFromSettingsWhenTheFileIsAbsent) {
    UseSettings(SettingsXml("", u8R"(<deplist><item depnum="2" depname="Молоко"/></deplist>)"));
    size_t from = WireSize();
    Dep_SendNames(Ui());
    EXPECT_EQ(std::vector<int>{0x60}, Sent(from));
    EXPECT_FALSE(Get("department.2").empty());
    // No list at all: nothing is sent, nothing is said.
    UseSettings(SettingsXml(""));
    from = WireSize();
    Dep_SendNames(Ui());
    EXPECT_TRUE(Sent(from).empty());
    EXPECT_TRUE(Messages().empty());
}

// ---------------------------------------------------------------- shift close

TEST_F(ShiftTest, ZReportCancelsUnprocessedOrdersWritesCloseDataAndReboots) {
    UseSettings(SettingsXml("uploadreportmode=\"1\" flagcardtotal=\"1\""));
    Open();
    Put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><orderfiles list_id=\"77\" state=\"open\">"
                 "<file name=\"orders/a.xml\"/><file name=\"b.xml\"/></orderfiles>");
    Put("a.xml", "<?xml version=\"1.0\"?><order name=\"a\" state=\"paid\"/>");
    Put("b.xml", "<?xml version=\"1.0\"?><order name=\"b\" state=\"order\"/>");
    g_cardTotals = 0;
    unsigned expectedFd = std::stoul(Get("doc_number")) + 1;
    std::string unprocessed;
    answer = [&](const Box& b) {
        if (b.text.find("НЕОБРАБОТАННЫЕ") != std::string::npos) unprocessed = b.text;
        return (b.flags & 0x04) ? 0 : 1;
    };
    size_t from = WireSize();
    Seller_ZReport(Ui());

    EXPECT_EQ("ЕСТЬ НЕОБРАБОТАННЫЕ ЗНД!\nПРИ ЗАКРЫТИИ СМЕНЫ ОНИ БУДУТ ОТМЕНЕНЫ!\nЗАКРЫТЬ СМЕНУ?", unprocessed);
    EXPECT_EQ(1, CountOf(Sent(from), 0x31));
    EXPECT_FALSE(Common_ShiftIsOpen());
    // The upload saw the registry with the close data; it then cleared the folder.
    ASSERT_EQ(1, g_uploads);
    const std::string& reg = g_uploadedRegistry;
    EXPECT_EQ("close", RegAttr(reg, "state"));
    EXPECT_EQ("77", RegAttr(reg, "list_id"));
    EXPECT_FALSE(RegAttr(reg, "close_date").empty());
    EXPECT_FALSE(RegAttr(reg, "close_dt").empty());
    EXPECT_EQ(std::to_string(expectedFd), RegAttr(reg, "fd"));
    EXPECT_EQ(Get("doc_number"), RegAttr(reg, "fd"));
    EXPECT_FALSE(RegAttr(reg, "fp").empty());
    EXPECT_NE("0", RegAttr(reg, "fp"));
    EXPECT_FALSE(RegAttr(reg, "fdt").empty());
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_FALSE(Exists(WorkDir() + "r.xml"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(DataDir() + "events.log").find("CLOSE|"));
    EXPECT_TRUE(Shown("БУДЕТ ПРОИЗВЕДЕНА ТЕХНОЛОГИЧЕСКАЯ ПЕРЕЗАГРУЗКА ККТ"));
    EXPECT_TRUE(RebootRequested());
    EXPECT_EQ(0, g_cardTotals); // flagcardtotal 1: only after an opening
    EXPECT_FALSE(Common_IsFiscalFlag());
    EXPECT_EQ(nullptr, Order_GetRegistry());
}

TEST_F(ShiftTest, ZReportCancelsOrderFilesWithTheReason) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"><file name=\"b.xml\"/>"
                 "<file name=\"c.xml\"/></orderfiles>");
    Put("b.xml", "<?xml version=\"1.0\"?><order name=\"b\" state=\"order\"/>");
    Put("c.xml", "<?xml version=\"1.0\"?><order name=\"c\" state=\"cancel\"/>");
    g_cardTotals = 0;
    Seller_ZReport(Ui());
    EXPECT_EQ("cancel", OrderAttr("b.xml", "state"));
    EXPECT_EQ(u8"Закрытие смены", OrderAttr("b.xml", "cancelreason"));
    EXPECT_EQ("", OrderAttr("c.xml", "cancelreason"));
    std::string reg = tsupport::ReadFile(WorkDir() + "r.xml");
    EXPECT_EQ("close", RegAttr(reg, "state"));
    // Upload mode 0: nothing uploaded, no reboot.
    EXPECT_EQ(0, g_uploads);
    EXPECT_FALSE(RebootRequested());
    EXPECT_EQ(1, g_cardTotals);
}

TEST_F(ShiftTest, ZReportRefusedByTheOperatorSendsNothing) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"><file name=\"b.xml\"/></orderfiles>");
    Put("b.xml", "<?xml version=\"1.0\"?><order name=\"b\" state=\"order\"/>");
    answer = [](const Box& b) { return b.text.find("НЕОБРАБОТАННЫЕ") != std::string::npos ? 2 : 1; };
    size_t from = WireSize();
    Seller_ZReport(Ui());
    EXPECT_EQ(0, CountOf(Sent(from), 0x31));
    EXPECT_EQ("order", OrderAttr("b.xml", "state"));
    EXPECT_EQ("open", RegAttr(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
    EXPECT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
}

TEST_F(ShiftTest, ShiftNotOpenMessagesFollowTheRegistry) {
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

// A request packet of the command from the terminal on the wire.
bool IsCommand(const emu::WireEntry& e, int code) {
    if (!e.fromTerminal || e.kind != "packet" || e.bytes.size() <= 8) return false;
    char hex[3] = {(char)e.bytes[6], (char)e.bytes[7], 0};
    return strtol(hex, nullptr, 16) == code;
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

TEST_F(ShiftTest, RecoveryFileHoldsTheCloseWhileTheZReportRuns) {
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
    EXPECT_EQ("close", RegAttr(seen, "state"));
    EXPECT_EQ(std::to_string(expectedFd), RegAttr(seen, "fd"));
    EXPECT_EQ("9", RegAttr(seen, "list_id"));
    EXPECT_FALSE(RegAttr(seen, "close_date").empty());
    EXPECT_FALSE(RegAttr(seen, "fr").empty() && RegAttr(seen, "ver_app").empty());
    EXPECT_NE(std::string::npos, seen.find("<file name=\"a.xml\""));
    EXPECT_EQ(0644u, g_recoveryMode);
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_EQ("close", RegAttr(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
}

TEST_F(ShiftTest, ControllerRefusalDeletesTheRecoveryFileAndKeepsTheRegistryOpen) {
    Open();
    Put("r.xml", "<?xml version=\"1.0\"?><orderfiles state=\"open\"/>");
    g_faultAtRecovery = "error 0D";
    Xml_SetBeforeRenameHook(FaultWhenRecoveryWritten);
    Seller_ZReport(Ui());
    Xml_SetBeforeRenameHook(nullptr);
    EXPECT_TRUE(Kfn_GetDynStatus() & KFN_DYN_SHIFT_OPEN);
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_EQ("open", RegAttr(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
    EXPECT_FALSE(Common_IsFiscalFlag());
}

// A Z report whose answer was lost after the controller closed the shift: the
// controller's state decides, and the close is finished as on success.
TEST_F(ShiftTest, UnreadableAnswerOfAClosedShiftFinishesTheClose) {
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
    EXPECT_EQ("close", RegAttr(reg, "state"));
    EXPECT_EQ(Get("doc_number"), RegAttr(reg, "fd"));
    EXPECT_FALSE(RegAttr(reg, "fp").empty());
    EXPECT_FALSE(Exists(WorkDir() + "tmp.close"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(DataDir() + "events.log").find("CLOSE|"));
}

// No answer at all, and none to the status question after it: the recovery file
// stays for the start-up recovery, with the close data and the expected number.
TEST_F(ShiftTest, SilentControllerLeavesTheRecoveryFile) {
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
        sent = PaceFrozenClockUntil([](const emu::WireEntry& e) { return IsCommand(e, 0x31); }, from);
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
    EXPECT_EQ("close", RegAttr(kept, "state"));
    EXPECT_EQ(std::to_string(expectedFd), RegAttr(kept, "fd"));
    EXPECT_EQ("open", RegAttr(tsupport::ReadFile(WorkDir() + "r.xml"), "state"));
    EXPECT_FALSE(Common_IsFiscalFlag());
}

// ---------------------------------------------------------------- clearing

TEST_F(ShiftTest, CleanIsRefusedWithAnOpenShiftAndClearsTheWorkData) {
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

TEST_F(ShiftTest, CancelOrderReportsBrokenOrderFiles) {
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
