// Bluetooth links through the stand-in Bluetooth library (platform/bt), which
// calls the callbacks from its own thread as the platform does: binding, the PAN
// start with a scan and the operator's choice, the serial start, time-outs,
// pairing flags and requests, and the serial-device helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "input_feed.h"
#include "bluetooth.h"
#include "gxui.h"
#include "osal.h"
#include "conn_captures.h"
#include "terminal_root.h"
#include "test_support.h"
#include "keys.h"

namespace {

using namespace tsupport::keys;

// Every line ends in a newline so tests can append further directives. The order matters too: with
// Phone first and Access Point second, one Down and Enter picks 00:11:22:33:44:02.
const char* kTwoDevices =
    "device 00:11:22:33:44:01 Phone\n"
    "device 00:11:22:33:44:02 Access Point\n";

// Gives each test its own terminal root, so the library, scenario, journal and settings of one
// test cannot reach the next. A test normally calls installLibrary and scenario, then
// Conn_LoadBtLibrary, then a start, and checks the result in the journal, the boxes and the log.
class Bluetooth : public ::testing::Test {
protected:
    // The root comes first because the properties, settings and log files live in it. On the
    // manual clock OsSleep advances the time itself, so waits of 20000 or 60000 ms run out without
    // real waiting.
    void SetUp() override {
        root = osal::MakeTerminalRoot("bt");
        osal::SetClockMode(osal::ClockMode::Manual, 1000000);
        // These two properties form the module name "S920_0821123456", which the tests expect in
        // OsBluetoothOpen and as the title of some boxes.
        OsRegSetValue("ro.fac.mach", "S920");
        OsRegSetValue("ro.fac.sn", "0821123456");
        StartCaptures();
    }
    // Undoes the setup in reverse: the UI ends before its key feed goes, and the captures stop
    // while the root still exists. The clock mode outlives the fixture, so it is set back to Real
    // here.
    void TearDown() override {
        gxUI::Done();
        keys.reset();
        StopCaptures();
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    // Must run before Conn_LoadBtLibrary. The mkdir results are not checked, so a folder that
    // already exists does no harm. A failed ASSERT leaves only this helper, not the calling test.
    void installLibrary(const char* built = BT_STANDIN_FULL) {
        mkdir((root + "/data/opt").c_str(), 0755);
        mkdir((root + "/data/opt/lib").c_str(), 0755);
        ASSERT_TRUE(tsupport::WriteFile(root + "/data/opt/lib/libbt.so", tsupport::ReadFile(built)));
    }
    void scenario(const std::string& text) { ASSERT_TRUE(tsupport::WriteFile(root + "/.host/bluetooth", text)); }
    std::string journal() { return tsupport::ReadFile(root + "/.host/bluetooth.log"); }
    // Matches whole lines only: "OsPanCheck -> 1" is not found in "OsPanCheck -> 10 (poll 3)". The
    // newline put in front lets the first line of the journal match as well.
    bool journalHas(const std::string& line) { return ("\n" + journal()).find("\n" + line + "\n") != std::string::npos; }
    gxUI* startUi() {
        keys.reset(new tsupport::InputFeed("/dev/keypad"));
        return gxUI::Init(GX_UI_DIRECT);
    }
    // Fields not set here are zero, so address, name and PIN start empty and the scan time is 0.
    // Tests fill in just what they are about.
    ConnParam record(int type) {
        ConnParam r{};
        r.type = (uint16_t)type;
        r.btTimeWaitConnect = 60000;
        r.timeout = 20000; // DHCP of the link is polled (no wait screen needed)
        return r;
    }

    std::string root;
    // Null until startUi; tests that pass a null UI to the start never create it.
    std::unique_ptr<tsupport::InputFeed> keys;
};

TEST_F(Bluetooth, PanStartScansLetsTheOperatorChooseAndSucceedsAfterThePolls) {
    installLibrary();
    scenario(std::string(kTwoDevices) + "pan_polls 3\n");
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    gxUI* ui = startUi();
    ASSERT_NE(ui, nullptr);
    // The keys are queued before the start because Conn_startBT_PAN runs on this thread and
    // returns only when the choice and the connection are over.
    keys->key(kDown);
    keys->key(kEnter);
    ConnParam r = record(CONN_BT); // wait 0 and scan 0: the defaults apply
    r.btTimeWaitConnect = 0;
    EXPECT_EQ(Conn_startBT_PAN(ui, &r), 0);

    // Checks that each line is present, not their order. The last one ties to "pan_polls 3": the
    // link counts as up at the third OsPanCheck.
    for (const char* line : {"OsBluetoothOpen name=S920_0821123456 mode=8 -> 0", "OsBluetoothSetSecurityCallback -> 0",
                             "OsPanSetCallback -> 0", "OsBluetoothSetPairAuth 0 1 pin=5829 -> 0",
                             "OsPanStartScan 10 4 -> 0", "OsPanSetRole 1 S920_0821123456 -> 0",
                             "OsPanConnect 00:11:22:33:44:02 1 4 -> 0", "OsPanCheck -> 10 (poll 3)"})
        EXPECT_TRUE(journalHas(line)) << line << "\n" << journal();
    // The start writes its results back into the caller's record: the chosen device, the PIN used,
    // and the defaults that replaced the zero times.
    EXPECT_STREQ(r.btmac, "00:11:22:33:44:02");
    EXPECT_STREQ(r.btname, "Access Point");
    EXPECT_STREQ(r.btPinCode, "5829");
    EXPECT_EQ(r.btTimeScan, 10);
    EXPECT_EQ(r.btTimeWaitConnect, 20000);
    EXPECT_GE(FindBox("СОЕДИНЕНИЕ", "Соединяемся с Bluetooth\nAccess Point"), 0);
    EXPECT_TRUE(HasLogLine("Conn_startBT_PAN: success, now starting TCPIP"));
    EXPECT_TRUE(HasLogLine("Conn_startTCPIP: initializing"));

    // The stop disconnects the link it got, stops DHCP on link 9 and closes the module.
    Conn_BtPanStop();
    EXPECT_NE(journal().find("OsPanDisconnect 1 -> 0\n"), std::string::npos) << journal();
    EXPECT_NE(tsupport::ReadFile(root + "/.host/network.log").find("OsNetStopDhcp(9) = 0"), std::string::npos);
    // Comparing the tail instead of searching shows that nothing was journalled after the close.
    EXPECT_EQ(journal().substr(journal().size() - strlen("OsBluetoothClose -> 0\n")), "OsBluetoothClose -> 0\n");
}

TEST_F(Bluetooth, ConfiguredPanAddressSkipsTheScanAndKeepsAddressAndName) {
    installLibrary();
    scenario(kTwoDevices);
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    SetSettingValue("connections", "btDefaultPin", "4711");
    // The address is deliberately not among the scenario's devices, so success shows it is not
    // looked up in a scan. With no list to show, a null UI is enough.
    ConnParam r = record(CONN_BT);
    strcpy(r.btmac, "AA:BB:CC:DD:EE:FF");
    strcpy(r.btname, "Office AP");
    // Comes back as 10, the default, even though no scan runs; the serial test's 8 is passed on
    // unchanged.
    r.btTimeScan = 46;
    EXPECT_EQ(Conn_startBT_PAN(nullptr, &r), 0);
    EXPECT_EQ(journal().find("OsPanStartScan"), std::string::npos);
    EXPECT_TRUE(journalHas("OsPanConnect AA:BB:CC:DD:EE:FF 1 4 -> 0")) << journal();
    EXPECT_TRUE(journalHas("OsBluetoothSetPairAuth 0 1 pin=4711 -> 0")) << "the default PIN is a setting";
    EXPECT_STREQ(r.btmac, "AA:BB:CC:DD:EE:FF");
    EXPECT_STREQ(r.btname, "Office AP");
    EXPECT_STREQ(r.btPinCode, "4711");
    EXPECT_EQ(r.btTimeScan, 10);

    // A configured PIN is used as it is.
    strcpy(r.btPinCode, "0042");
    // The first start left "4711" in the record; the "0042" written over it wins over the
    // btDefaultPin setting.
    EXPECT_EQ(Conn_startBT_PAN(nullptr, &r), 0);
    EXPECT_TRUE(journalHas("OsBluetoothSetPairAuth 0 1 pin=0042 -> 0"));
}

// Unlike PAN, the serial start scans even when an address is configured, and takes the name from
// the entry found. Pairing and connecting use the entry's colon spelling, while the record keeps
// its dashes.
TEST_F(Bluetooth, SerialAddressWithDashesFindsTheEntryWrittenWithColons) {
    installLibrary();
    scenario(std::string(kTwoDevices) + "device 00:11:22:33:44:03 Printer\n");
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    ConnParam r = record(CONN_BTCOM);
    strcpy(r.btmac, "00-11-22-33-44-03");
    strcpy(r.btPinCode, "9999"); // the serial link pairs with the default PIN
    r.btTimeScan = 8;
    EXPECT_EQ(Conn_startBT_BrEdrMaster_COM(nullptr, &r), 0);
    EXPECT_STREQ(r.btname, "Printer");
    EXPECT_STREQ(r.btmac, "00-11-22-33-44-03"); // a configured address is kept as written
    for (const char* line : {"OsBluetoothOpen name=S920_0821123456 mode=1 -> 0", "OsBREDRSetCallback -> 0",
                             "OsBluetoothSetPairAuth 0 1 pin=5829 -> 0", "OsBREDRStartScan 8 -> 0",
                             "OsBREDRStartPair 00:11:22:33:44:03 -> 0", "pair_request 00:11:22:33:44:03 -> 0",
                             "OsBREDRStartSPPConnect 00:11:22:33:44:03 -> 0"})
        EXPECT_TRUE(journalHas(line)) << line << "\n" << journal();
    EXPECT_TRUE(HasLogLine("Conn_startBT_BrEdrMaster_COM: success"));
}

// The pairing result arrives through a callback and could outlive the start that caused it. With
// "spp none" a leftover success would be enough to let the second start return 0 for a device that
// never paired.
TEST_F(Bluetooth, SecondSerialStartDoesNotSucceedOnAStalePairing) {
    installLibrary();
    scenario(std::string(kTwoDevices) + "spp none\n"); // only the pairing can make it succeed
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    ConnParam r = record(CONN_BTCOM);
    strcpy(r.btmac, "00:11:22:33:44:01");
    ASSERT_EQ(Conn_startBT_BrEdrMaster_COM(nullptr, &r), 0);
    // Makes sure the first start really left a successful pairing behind; without it the second
    // half would prove nothing.
    ASSERT_TRUE(journalHas("pair_result 00:11:22:33:44:01 status=0"));

    // The next device never pairs: the start must run out of time.
    scenario(std::string(kTwoDevices) + "spp none\npair none\n");
    // Drops the first start's success line, which would otherwise fail the HasLogLine check below.
    ClearCaptures();
    ConnParam again = record(CONN_BTCOM);
    strcpy(again.btmac, "00:11:22:33:44:02");
    again.btTimeWaitConnect = 5000;
    EXPECT_EQ(Conn_startBT_BrEdrMaster_COM(nullptr, &again), -1);
    EXPECT_FALSE(HasLogLine("Conn_startBT_BrEdrMaster_COM: success"));
}

// The "-> -1" at the end of a pair_request line is the callback's refusal and "-> 0" its
// acceptance. Both wrong askers are refused, so the chosen device's pairing ends with status -1
// and the start times out.
TEST_F(Bluetooth, PairingRequestsAreAcceptedOnlyFromTheChosenPeerWhilePairing) {
    installLibrary();
    // A stranger asks before any pairing; during the pairing another device asks
    // in place of the chosen one.
    scenario(std::string(kTwoDevices) + "request_unasked 66:66:66:66:66:66\n"
                                        "pair_request 00:11:22:33:44:01\nspp none\n");
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    ConnParam r = record(CONN_BTCOM);
    strcpy(r.btmac, "00:11:22:33:44:02");
    r.btTimeWaitConnect = 5000;
    EXPECT_EQ(Conn_startBT_BrEdrMaster_COM(nullptr, &r), -1);
    EXPECT_TRUE(journalHas("pair_request 66:66:66:66:66:66 -> -1")) << journal();
    EXPECT_TRUE(journalHas("pair_request 00:11:22:33:44:01 -> -1")) << journal();
    EXPECT_TRUE(journalHas("pair_result 00:11:22:33:44:02 status=-1"));

    // The chosen peer is accepted, whatever case and separators its address has.
    scenario(std::string(kTwoDevices) + "pair_request 00-11-22-33-44-0A\nspp none\n"
                                        "device 00:11:22:33:44:0a Tablet\n");
    ConnParam t = record(CONN_BTCOM);
    strcpy(t.btmac, "00:11:22:33:44:0a");
    // With "spp none" only the pairing can bring success, so 0 here means that the request spelled
    // 00-11-22-33-44-0A was matched to 00:11:22:33:44:0a.
    EXPECT_EQ(Conn_startBT_BrEdrMaster_COM(nullptr, &t), 0);
    EXPECT_TRUE(journalHas("pair_request 00-11-22-33-44-0A -> 0")) << journal();
}

// Separates a scan that never finishes, which gives -3 for both links, from one that finishes
// empty, which gives -41 for PAN and -1 for serial.
TEST_F(Bluetooth, ScanTimeOutsGiveTheirTexts) {
    installLibrary();
    scenario(std::string(kTwoDevices) + "scan none\n");
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    gxUI* ui = startUi();
    ConnParam pan = record(CONN_BT);
    EXPECT_EQ(Conn_startBT_PAN(ui, &pan), -3);
    EXPECT_GE(FindBox("ОШИБКА", "Время сканирования истекло"), 0);
    EXPECT_TRUE(HasLogLine("Conn_startBT_PAN: fail scan by timeout"));
    ConnParam spp = record(CONN_BTCOM);
    EXPECT_EQ(Conn_startBT_BrEdrMaster_COM(ui, &spp), -3);
    EXPECT_GE(FindBox("ОШИБКА", "Время ожидания соединения истекло"), 0);
    EXPECT_TRUE(HasLogLine("Conn_startBT_BrEdrMaster_COM: fail scan by timeout"));
    // Both stopped the module.
    EXPECT_EQ(journal().substr(journal().size() - strlen("OsBluetoothClose -> 0\n")), "OsBluetoothClose -> 0\n");

    // A scan that finds nothing.
    scenario("");
    ClearCaptures();
    EXPECT_EQ(Conn_startBT_PAN(ui, &pan), -41);
    EXPECT_GE(FindBox("ОШИБКА", "Bluetooth устройства не найдены!"), 0);
    EXPECT_EQ(Conn_startBT_BrEdrMaster_COM(ui, &spp), -1);
    EXPECT_GE(FindBox("S920_0821123456", "Найдено: 0 устройств"), 0);
}

TEST_F(Bluetooth, LibraryStepFailuresReportTheirCodes) {
    installLibrary();
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);
    gxUI* ui = startUi();
    // One library function fails per case. PAN turns the library's code into its own, -1006 for a
    // failed open and -41 for later steps, and shows the raw code only in the box. The serial
    // start returns the raw code, such as -12.
    struct Case {
        const char* fail;
        bool pan;
        int result;
        const char* title;
        const char* text;
    } cases[] = {
        {"fail OsBluetoothOpen -1005", true, -1006, "ОШИБКА", "Bluetooth модуль не открыт (не найден)\n(ret = -1005)"},
        {"fail OsPanSetCallback -7", true, -41, "ОШИБКА", "OsPANSetCallback(), ret = -7"},
        {"fail OsPanConnect -9", true, -41, "ОШИБКА", "Ошибка в параметрах подключения\nOsPanConnect ret = -9"},
        {"fail OsBREDRSetCallback -8", false, -8, "S920_0821123456", "OsBREDRSetCallback ret = -8"},
        {"fail OsBREDRStartPair -12", false, -12, "S920_0821123456", "OsBREDRStartPair ret = -12"},
    };
    for (auto& c : cases) {
        scenario(std::string(kTwoDevices) + c.fail + "\n");
        // Keeps a box from an earlier case from satisfying this case's FindBox.
        ClearCaptures();
        ConnParam r = record(c.pan ? CONN_BT : CONN_BTCOM);
        strcpy(r.btmac, "00:11:22:33:44:01");
        EXPECT_EQ(c.pan ? Conn_startBT_PAN(ui, &r) : Conn_startBT_BrEdrMaster_COM(ui, &r), c.result) << c.fail;
        EXPECT_GE(FindBox(c.title, c.text), 0) << c.fail;
    }
}

TEST_F(Bluetooth, LibraryLackingOneFunctionMeansNoBluetooth) {
    installLibrary(BT_STANDIN_NO_BROADCAST);
    EXPECT_EQ(Conn_LoadBtLibrary(), 0);
    EXPECT_EQ(Conn_IsBtAvailable(), 0);
    // The same code appears as -1004 in the log line below, while the PAN start returns -1006,
    // just as it does for a failed OsBluetoothOpen.
    EXPECT_EQ(Conn_BtOpen("x", BT_MODE_PAN), BT_ERR_NOT_FOUND);
    ConnParam r = record(CONN_BT);
    EXPECT_EQ(Conn_startBT_PAN(nullptr, &r), -1006);
    EXPECT_TRUE(HasLogLine("Conn_startBT_PAN: fail BT module not open (not found) -1004"));
    EXPECT_EQ(journal(), "load\n"); // loaded, never called
    EXPECT_STREQ(Conn_BtGetInfo(), "");
}

TEST_F(Bluetooth, PropertySwitchingBluetoothOffKeepsTheLibraryUnloaded) {
    installLibrary();
    OsRegSetValue("ro.fac.bt", "0");
    EXPECT_EQ(Conn_LoadBtLibrary(), 0);
    // The library journals "load" when it is loaded, so an empty journal shows it was never
    // opened, not merely left unused.
    EXPECT_EQ(journal(), "");
    EXPECT_EQ(Conn_BtOpen("x", BT_MODE_SPP), BT_ERR_NOT_FOUND);
    // Any other value, or none, loads it.
    OsRegSetValue("ro.fac.bt", "1");
    // Loading again in the same process works, so the earlier refusal is not remembered.
    EXPECT_EQ(Conn_LoadBtLibrary(), 1);
    EXPECT_EQ(journal(), "load\n");
}

TEST_F(Bluetooth, NoLibraryMeansNoBluetooth) {
    EXPECT_EQ(Conn_LoadBtLibrary(), 0);
    EXPECT_EQ(Conn_IsBtAvailable(), 0);
}

TEST_F(Bluetooth, InfoAndSerialDevice) {
    installLibrary();
    // A pseudo-terminal plays the serial device: its slave side is linked as /dev/rfcomm0 in the
    // root, where Conn_BtComOpen finds it. The slave can be opened only after grantpt and
    // unlockpt.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(symlink(ptsname(master), (root + "/dev/rfcomm0").c_str()), 0);
    scenario(std::string(kTwoDevices) + "info BT 5.0 module\n");
    ASSERT_EQ(Conn_LoadBtLibrary(), 1);

    // The module is opened for the question and closed again.
    EXPECT_STREQ(Conn_BtGetInfo(), "BT 5.0 module");
    EXPECT_TRUE(journalHas("OsBluetoothOpen name=info mode=8 -> 0"));
    EXPECT_EQ(journal().substr(journal().size() - strlen("OsBluetoothClose -> 0\n")), "OsBluetoothClose -> 0\n");

    ConnParam r = record(CONN_BTCOM);
    strcpy(r.btmac, "00:11:22:33:44:01");
    ASSERT_EQ(Conn_startBT_BrEdrMaster_COM(nullptr, &r), 0);
    ASSERT_EQ(Conn_BtComOpen(0), 0);
    int fd = Conn_BtComGetFd();
    ASSERT_GE(fd, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // The line must be raw for binary data: echo would send received bytes back, ICANON would hold
    // them until a line ends, ICRNL would turn CR into NL, and IXON would swallow the bytes 0x11
    // and 0x13.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    Conn_BtComStop();
    EXPECT_EQ(Conn_BtComGetFd(), -1);
    EXPECT_EQ(Conn_IsBtConnected(), 0);
    // The master stays open until the checks are done, since closing it hangs up the slave side.
    close(master);
}

} // namespace
