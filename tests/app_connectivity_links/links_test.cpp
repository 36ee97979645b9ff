// Link starts against the host's simulated network layer: Wi-Fi with and without
// a scan and a key, the modem's login, DHCP and static addresses, the gauge, the
// re-check, and acquire and release. The journal shows which platform calls ran.
#include "conn_fixture.h"
#include "dialogs.h"
#include "statusline.h"

namespace {

const char kWifi[] = R"(    <conn name="office" type="WIFI" apn="Office" auth="WPA2" pass="key12345" timeout="10s"/>
)";
const char kGprs[] = R"(    <conn name="gprs" type="GPRS" apn="internet" login="u" pass="gprs-secret" pin="4321" timeout="20s"/>
)";

} // namespace

class ConnLinks : public ConnTest {};

TEST_F(ConnLinks, WifiWithItsModeAndKeyIsAssociatedWithoutAScan) {
    StartPlainRoot();
    LoadSettings(kWifi);
    Scenario("wifi.ap=Guest;1;0;\nwifi.ap=Office;9;16;key12345\n");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "office"));
    std::string j = Journal();
    EXPECT_EQ(std::string::npos, j.find("OsWifiScan")) << j;
    EXPECT_NE(std::string::npos, j.find(R"(OsWifiConnect(ssid="Office",auth=9,encrypt=0,key=<given>,0) = 1)")) << j;
    EXPECT_NE(std::string::npos, j.find("OsNetStartDhcp(4) = 0")) << j;
    EXPECT_NE(std::string::npos, j.find("OsNetSetRoute(4) = 0")) << j;
    EXPECT_EQ(CONN_WIFI, Conn_Current()->type);
    EXPECT_STREQ("192.0.2.14", Conn_Current()->ip);
    EXPECT_STREQ("office", Conn_GetLastName());
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Conn_startWiFi: initializing Office")) << log;
    EXPECT_NE(std::string::npos, log.find("Conn_startTCPIP: success 192.0.2.14,255.255.255.0,192.0.2.1,192.0.2.1"));
    EXPECT_EQ(std::string::npos, log.find("key12345"));
    EXPECT_EQ(std::string::npos, j.find("key12345"));
    // Tear-down: the association and the module are closed, the record zeroed.
    ClearJournal();
    EXPECT_EQ(0, Conn_Disconnect());
    EXPECT_EQ("OsWifiDisconnect() = 0\nOsWifiClose() = 0\n", Journal());
    EXPECT_EQ(0, Conn_IsConnected());
}

TEST_F(ConnLinks, WifiWithoutModeIsScannedAndAsksForAMissingKey) {
    gxUI* ui = Start();
    Watch(ui, "wifi_key");
    LoadSettings(R"(    <conn name="open" type="WIFI" apn="Guest"/>
    <conn name="office" type="WIFI" apn="Office"/>
    <conn name="gone" type="WIFI" apn="Nowhere"/>
)");
    Scenario("wifi.ap=Guest;1;0;\nwifi.ap=Office;9;16;1234\n");
    // An open network needs no key, even without a UI.
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "open"));
    EXPECT_NE(std::string::npos, Journal().find("OsWifiScan() = 2"));
    EXPECT_EQ(1, Conn_Current()->wifi.auth);
    // A protected one without a key: a background caller cannot ask.
    EXPECT_EQ(-1, Conn_ConnectByName(nullptr, "office"));
    EXPECT_EQ(0, Conn_IsConnected());
    // A network that is not there.
    EXPECT_EQ(CONN_ERR_WIFI_AP, Conn_ConnectByName(nullptr, "gone"));
    // With a UI the operator types the key.
    for (int k : {2, 3, 4, 5}) keys->key((uint16_t)k); // "1234"
    keys->key(kEnter);
    ASSERT_EQ(0, Conn_ConnectByName(ui, "office"));
    EXPECT_STREQ("1234", Conn_Current()->wifi.key);
    EXPECT_EQ(9, Conn_Current()->wifi.auth);
    EXPECT_TRUE(Saw(u8"КЛЮЧ СЕТИ WIFI"));
    EXPECT_EQ(std::string::npos, Log().find("1234"));
    // The key dialog left: -5, and nothing is up.
    Conn_Disconnect();
    Settings_Free();
    LoadSettings(R"(    <conn name="office" type="WIFI" apn="Office"/>
)");
    keys->key(kCancel);
    EXPECT_EQ(CONN_ERR_LEFT, Conn_ConnectByName(ui, "office"));
    EXPECT_EQ(0, Conn_IsConnected());
}

TEST_F(ConnLinks, WifiWrongKeyFailsAfterThePollsAndIsTornDown) {
    StartPlainRoot();
    LoadSettings(R"(    <conn name="office" type="WIFI" apn="Office" auth="WPA2" pass="wrong-key"/>
)");
    Scenario("wifi.ap=Office;9;16;key12345\nwifi.polls=3\n");
    EXPECT_EQ(CONN_ERR_WIFI_ASSOC, Conn_ConnectByName(nullptr, "office"));
    std::string j = Journal();
    EXPECT_EQ(4u, Count(j, "OsWifiCheck("));
    EXPECT_NE(std::string::npos, j.find("OsWifiCheck() = -3309"));
    EXPECT_NE(std::string::npos, j.find("OsWifiDisconnect() = 0"));
    EXPECT_NE(std::string::npos, Log().find("Conn_startWiFi: fail OsWifiConnect -3309,Office"));
    EXPECT_EQ(0, Conn_IsConnected());
    // An association that never finishes ends with the time-out code.
    Scenario("wifi.ap=Office;9;16;wrong-key\nwifi.polls=1000\n");
    EXPECT_EQ(CONN_ERR_WIFI_ASSOC, Conn_ConnectByName(nullptr, "office"));
    EXPECT_NE(std::string::npos, Log().find("Conn_startWiFi: fail OsWifiConnect 1,Office"));
}

// The modem's port answers "busy" (-1011) more often than the five counted
// attempts: those answers are not counted, and the login comes through.
TEST_F(ConnLinks, GprsLoginRetriesBusyAnswersWithoutCountingThem) {
    StartPlainRoot();
    LoadSettings(kGprs);
    Scenario("modem.login_busy=7\nmodem.pin=4321\nmodem.busy=2\n");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "gprs"));
    std::string j = Journal();
    EXPECT_EQ(8u, Count(j, "OsWlLogin(")) << j;
    EXPECT_EQ(7u, Count(j, ") = -1011"));
    EXPECT_NE(std::string::npos, j.find(R"(OsWlLogin(apn="internet",login="u",pass=<given>,255,0,60000,0) = 0)"));
    EXPECT_NE(std::string::npos, j.find("OsWlInit(pin=<given>) = 0"));
    EXPECT_EQ(std::string::npos, j.find("OsWlSelSim")); // no slot property: one SIM
    EXPECT_NE(std::string::npos, j.find("OsNetSetRoute(3) = 0"));
    EXPECT_STREQ("192.0.2.13", Conn_Current()->ip);
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Conn_startGPRS: initializing 0,,internet")) << log;
    EXPECT_NE(std::string::npos, log.find("Conn_startGPRS: success 192.0.2.13"));
    for (const char* secret : {"4321", "gprs-secret"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
        EXPECT_EQ(std::string::npos, j.find(secret)) << secret;
    }
    ClearJournal();
    Conn_Disconnect();
    EXPECT_EQ("OsWlCheck() = 0\nOsWlLogout() = 0\nOsWlCheck() = 2\nOsWlCheck() = 2\nOsWlCheck() = -1012\n"
              "OsWlUnLock() = 0\n", Journal());
}

TEST_F(ConnLinks, GprsFailuresGiveTheirCodesAndTheModemLockBack) {
    StartPlainRoot();
    LoadSettings(kGprs);
    OsRegSetValue("ro.fac.simsocket", "2");
    // Five counted refusals end the login; the lock taken is given back.
    Scenario("modem.login=-3510\nmodem.pin=4321\n");
    EXPECT_EQ(CONN_ERR_WL_LOGIN, Conn_ConnectByName(nullptr, "gprs"));
    std::string j = Journal();
    EXPECT_EQ(5u, Count(j, "OsWlLogin("));
    EXPECT_NE(std::string::npos, j.find("OsWlSelSim(0) = 0"));
    EXPECT_NE(std::string::npos, j.find("OsWlUnLock() = 0"));
    EXPECT_NE(std::string::npos, tsupport::ReadFile(Host("/.host/network.state")).find("modem.lock=0"));
    EXPECT_NE(std::string::npos, Log().find("Conn_startGPRS: fail after 5 attempts OsWlLogin -3510"));
    const struct {
        const char* scenario;
        int result;
    } cases[] = {{"modem.lock=-3516\n", CONN_ERR_WL_LOCK},
                 {"modem.selsim=-3519\n", CONN_ERR_WL_SIM},
                 {"modem.pin=9999\n", CONN_ERR_WL_INIT},
                 {"net.route=-3305\n", CONN_ERR_ROUTE}};
    for (auto& c : cases) {
        Scenario(c.scenario);
        EXPECT_EQ(c.result, Conn_ConnectByName(nullptr, "gprs")) << c.scenario;
        EXPECT_EQ(0, Conn_IsConnected());
        EXPECT_EQ(std::string::npos, tsupport::ReadFile(Host("/.host/network.state")).find("modem.lock=" + std::to_string(getpid())))
            << c.scenario;
    }
}

TEST_F(ConnLinks, GprsAlreadyLoggedInGoesStraightToTheRoute) {
    StartPlainRoot();
    LoadSettings(std::string(kGprs) + R"(    <conn name="lan" type="ETH1"/>
)");
    Scenario("modem.logged_in=1\n");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "gprs"));
    EXPECT_EQ("OsWlCheck() = 0\nOsNetSetRoute(3) = 0\nOsNetGetConfig(3) = 0\n", Journal());
    // Two connections, GPRS up: asking for it again starts it again and finds the
    // modem logged in.
    ClearJournal();
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "gprs"));
    EXPECT_EQ("OsWlCheck() = 0\nOsNetSetRoute(3) = 0\nOsNetGetConfig(3) = 0\n", Journal());
}

TEST_F(ConnLinks, EthernetDhcpStaticAndTimeOut) {
    gxUI* ui = Start();
    Watch(ui, "dhcp");
    LoadSettings(R"(    <conn name="static" type="ETH1" dhcp="0" ip="192.0.2.50" mask="255.255.255.0" gw="192.0.2.1" dns="192.0.2.2" timeout="5"/>
    <conn name="noip" type="ETH1" dhcp="0" timeout="5"/>
)");
    Carrier("1");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "static"));
    std::string j = Journal();
    EXPECT_NE(std::string::npos, j.find(R"(OsNetSetConfig(2,"192.0.2.50","255.255.255.0","192.0.2.1","192.0.2.2") = 0)")) << j;
    EXPECT_EQ(std::string::npos, j.find("OsNetStartDhcp"));
    EXPECT_NE(std::string::npos, j.find("OsNetSetRoute(2) = 0"));
    EXPECT_STREQ("192.0.2.2", Conn_Current()->dns);
    Conn_Disconnect();
    // dhcp 0 without an address: DHCP after all.
    ClearJournal();
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "noip"));
    EXPECT_NE(std::string::npos, Journal().find("OsNetStartDhcp(2) = 0"));
    EXPECT_STREQ("192.0.2.12", Conn_Current()->ip);
    Conn_Disconnect();
    // No carrier: DHCP never answers and the time-out ends it (the clock is the
    // test's: each poll's sleep moves it on).
    Carrier("0");
    EXPECT_EQ(CONN_ERR_DHCP, Conn_ConnectByName(nullptr, "noip"));
    EXPECT_GE(Count(Journal(), "OsNetCheckDhcp(2) = 1"), 24u);
    // A server that refuses.
    Carrier("1");
    Scenario("dhcp.result=-3312\n");
    Script({kEnter}); // the error box
    EXPECT_EQ(CONN_ERR_DHCP, Conn_ConnectByName(ui, "noip"));
    EXPECT_EQ(0u, StopScript());
    EXPECT_TRUE(Saw(u8"ОШИБКА|Ошибка CheckDHCP\nerror -3312"));
    Scenario("dhcp.start=-3314\n");
    EXPECT_EQ(CONN_ERR_DHCP_START, Conn_ConnectByName(nullptr, "noip"));

    // Time-out 0 (a record never read from settings has it: their time-outs are at
    // least a second): the wait screen, and without a UI nothing to wait on.
    Scenario("dhcp.polls=12\n");
    ConnParam wait{};
    wait.type = CONN_ETH1;
    wait.dhcp = 1;
    EXPECT_EQ(-1, Conn_startTCPIP(nullptr, OS_NET_LINK_ETH, &wait));
    ASSERT_EQ(0, Conn_startTCPIP(ui, OS_NET_LINK_ETH, &wait));
    EXPECT_STREQ("192.0.2.12", wait.ip);
    // The operator leaves the wait screen while DHCP still runs.
    Scenario("dhcp.polls=100000\n");
    Script({kCancel});
    EXPECT_EQ(CONN_ERR_LEFT, Conn_startTCPIP(ui, OS_NET_LINK_ETH, &wait));
    EXPECT_EQ(0u, StopScript());
    EXPECT_TRUE(Saw(u8"ПОДОЖДИТЕ"));
    // A wait screen that cannot be built never reports a link without an address.
    unlink(Host(std::string(kResDir) + "common_conn_dlg_wait.xml").c_str());
    Script({kEnter}); // the loader's message
    EXPECT_EQ(-1, Conn_startTCPIP(ui, OS_NET_LINK_ETH, &wait));
    EXPECT_EQ(0u, StopScript());
    EXPECT_EQ(std::string::npos, Journal().find("OsNetSetRoute(2) = -"));
}

TEST_F(ConnLinks, NetLevelWordsPerLinkKind) {
    StartPlainRoot();
    gxNetLevel gauge(0, 0, 20, 10, nullptr);
    ConnParam* p = Conn_Current();
    auto word = [&](uint16_t type, const std::string& scenario) {
        Scenario(scenario);
        p->type = type;
        osal::AdvanceClock(1001); // a new reading
        return Conn_NetLevelCallback((intptr_t)&gauge);
    };
    auto text = [&]() { return std::string(gauge.GetText() ? gauge.GetText() : "(none)"); };
    // Wi-Fi: associated, associating, gone.
    OsWifiOpen();
    WifiApRecord ap{};
    strcpy(ap.ssid, "Guest");
    Scenario("wifi.ap=Guest;1;0;\nwifi.polls=1\n");
    ASSERT_EQ(1, OsWifiConnect(&ap, 0));
    EXPECT_EQ(0x1000 | 40, word(CONN_WIFI, "wifi.ap=Guest;1;0;\nwifi.signal=-60\n"));
    EXPECT_EQ("40", text());
    EXPECT_EQ(40, word(CONN_WIFI, "wifi.ap=Guest;1;0;\nwifi.signal=-60\n"));
    EXPECT_EQ(0x1000, word(CONN_WIFI, "wifi.drop=1\n"));
    EXPECT_EQ("(none)", text());
    // GPRS signal -1, 0, 5.
    EXPECT_EQ(0x1000, word(CONN_GPRS, "modem.signal=-1\n"));
    EXPECT_EQ("(none)", text());
    EXPECT_EQ(0x1000, word(CONN_GPRS, "modem.signal=0\n"));
    EXPECT_EQ("0", text());
    EXPECT_EQ(100, word(CONN_GPRS, "modem.signal=5\n"));
    EXPECT_EQ("100", text());
    // Within a second the last reading is used again.
    Scenario("modem.signal=1\n");
    EXPECT_EQ(100, Conn_NetLevelCallback((intptr_t)&gauge));
    // Ethernet: the carrier file, no text; missing file = no carrier.
    Carrier("1");
    EXPECT_EQ(100, word(CONN_ETH1, ""));
    EXPECT_EQ("(none)", text());
    Carrier("0");
    EXPECT_EQ(0x1000, word(CONN_ETH1, ""));
    Carrier(nullptr);
    EXPECT_EQ(0x1000, word(CONN_ETH1, ""));
    EXPECT_EQ(5, word(CONN_BT, ""));
    EXPECT_EQ("BT", text());
    for (uint16_t t : {CONN_NONE, CONN_UNUSED, CONN_BTCOM}) EXPECT_EQ(0x1000, word(t, "")) << t;
    EXPECT_EQ(0x1000, Conn_GetNetLevel());
    p->type = CONN_NONE;
}

TEST_F(ConnLinks, CheckRestartsOnlyWhatDroppedOrIsForced) {
    StartPlainRoot();
    LoadSettings(std::string(kGprs) + kWifi);
    EXPECT_EQ(-1, Conn_Check(nullptr, false));
    ConnParam* p = Conn_Current();
    for (uint16_t t : {CONN_ETH1, CONN_BTCOM}) {
        p->type = t;
        ClearJournal();
        EXPECT_EQ(0, Conn_Check(nullptr, true));
        EXPECT_EQ("", Journal());
    }
    memset(p, 0, sizeof *p);
    Scenario("modem.pin=4321\n");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "gprs"));
    ClearJournal();
    EXPECT_EQ(0, Conn_Check(nullptr, false));
    EXPECT_EQ("OsWlCheck() = 0\n", Journal());
    // The login dropped: started again.
    Scenario("modem.pin=4321\nmodem.drop=1\n");
    ClearJournal();
    Conn_Check(nullptr, false);
    EXPECT_NE(std::string::npos, Journal().find("OsWlLogin("));
    Conn_Disconnect();

    // Acquire with a Wi-Fi link up and a forced re-check: the restart fails (the
    // network is gone), yet the link counts as up and the result is 1.
    Scenario("wifi.ap=Office;9;16;key12345\n");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "office"));
    Scenario("");
    ClearJournal();
    EXPECT_EQ(1, Conn_Ensure(nullptr, true));
    EXPECT_NE(std::string::npos, Journal().find("OsWifiOpen() = 0"));
    EXPECT_EQ(CONN_WIFI, Conn_Current()->type);
}

TEST_F(ConnLinks, AcquireBringsTheExchangeLinkUpAndReleaseTakesItDown) {
    gxUI* ui = Start();
    LoadSettings(std::string(kGprs) + R"(    <conn name="lan" type="ETH1"/>
)", R"(  <shift><ofd name="lan"/></shift>
)");
    Carrier("1");
    ASSERT_EQ(0, Conn_Acquire(ui));
    EXPECT_EQ(CONN_ETH1, Conn_Current()->type);
    EXPECT_STREQ("lan", Conn_GetLastName());
    // The status line's gauge is attached to the link.
    auto* gauge = dynamic_cast<gxProgressObject*>(Status_GetNetLevel(ui));
    ASSERT_NE(nullptr, gauge);
    ClearJournal();
    Conn_Release(0);
    EXPECT_EQ(0, Conn_IsConnected());
    EXPECT_EQ(0u, Count(Journal(), "OsNet")); // Ethernet is left as it is
    EXPECT_NE(std::string::npos, Log().find("Conn_reset: reset ETH1"));

    // A link already up is kept: acquire gives 1, release re-points the route.
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "lan"));
    ClearJournal();
    EXPECT_EQ(1, Conn_Acquire(nullptr));
    Conn_Release(1);
    EXPECT_EQ("OsNetSetRoute(2) = 0\n", Journal());
    EXPECT_EQ(CONN_ETH1, Conn_Current()->type);
    Conn_Disconnect();

    // One connection configured and its link up: any name gives 0 at once.
    Settings_Free();
    LoadSettings(R"(    <conn name="lan" type="ETH1"/>
)", R"(  <cardmodule name="lan"/>
)");
    ASSERT_EQ(0, Conn_Acquire(nullptr)); // the card module's connection
    ClearJournal();
    EXPECT_EQ(0, Conn_ConnectByName(nullptr, "whatever"));
    EXPECT_EQ("", Journal());
    // A failed start leaves nothing in the record.
    Conn_Disconnect();
    Carrier("0");
    EXPECT_EQ(-1, Conn_Acquire(nullptr));
    EXPECT_EQ(0, Conn_IsConnected());
    Conn_Release(-1); // only the route, and there is no link
}
