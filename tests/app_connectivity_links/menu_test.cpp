// The connections menu and its dialogs, driven through the keypad FIFO as an
// operator would: every screen is captured, and settings.xml changes by exactly
// what the operator did.
#include "checkbox.h"
#include "input.h"
#include "conn_fixture.h"
#include "keys.h"

namespace {

using namespace tsupport::keys;

const char kLan[] = u8R"(    <conn name="Офис LAN" type="ETH1" dhcp="1"/>
)";

} // namespace

class ConnMenu : public ConnTest {
protected:
    // Runs the menu with the operator's keys; all of them must have been taken.
    void Menu(gxUI* ui, std::vector<int> list) {
        Script(list);
        EXPECT_EQ(0, Conn_SetParam(ui));
        EXPECT_EQ(0u, StopScript());
    }
    void Keys(std::initializer_list<int> list) {
        for (int k : list) keys->key((uint16_t)k);
    }
};

// Create a GPRS connection (operator preset), rename it, delete it after a "no"
// and a "yes". No link is started by any of it.
TEST_F(ConnMenu, CreateRenameDeleteGprs) {
    gxUI* ui = Start();
    Watch(ui, "menu");
    LoadSettings(kLan);
    const std::string original = SettingsFile();

    // New: the type dialog (name kept, GPRS chosen), МТС, the GPRS page, the
    // success box, then leave the menu.
    Menu(ui, {kKey3, kDown, kKey8, kKey8, kKey5, kEnter, kKey1, kEnter, kEnter, kCancel});
    EXPECT_EQ(Canonical(u8R"(<parvela>
  <connections>
    <conn name="Офис LAN" type="ETH1" dhcp="1"/>
    <conn name="НОВОЕ" type="GPRS" apn="internet.mts.ru" login="mts" pass="mts" slot="0" timeout="45000ms"/>
  </connections>
</parvela>)"),
              Canonical(SettingsFile()));
    EXPECT_EQ(0, Conn_IsConnected()); // no phantom link
    EXPECT_EQ("", Journal());
    EXPECT_TRUE(Saw(u8"НОВОЕ СОЕДИНЕНИЕ"));
    EXPECT_TRUE(Saw(u8"ОПЕРАТОР МОБ.СВЯЗИ"));
    EXPECT_TRUE(Saw(u8"GPRS"));
    EXPECT_TRUE(Saw(u8"УСПЕШНО|ПАРАМЕТРЫ УСПЕШНО СОХРАНЕНЫ"));

    // Rename the second connection to "21".
    seen.clear();
    Watch(ui, "rename");
    Menu(ui, {kKey2, kKey2, kClear, kKey2, kKey1, kEnter, kCancel});
    EXPECT_TRUE(Saw(u8"ВЫБОР СОЕДИНЕНИЯ"));
    EXPECT_TRUE(Saw(u8"ПЕРЕИМЕНОВАТЬ"));
    std::string renamed = SettingsFile();
    EXPECT_NE(std::string::npos, renamed.find(R"(<conn name="21" type="GPRS")")) << renamed;
    EXPECT_EQ(std::string::npos, renamed.find(u8"НОВОЕ"));

    // Delete: "no" changes nothing, "yes" gives back the original file.
    seen.clear();
    Watch(ui, "delete");
    Menu(ui, {kKey4, kKey2, kCancel, kKey4, kKey2, kEnter, kCancel});
    EXPECT_TRUE(Saw(u8"ПОДТВЕРДИТЕ|УДАЛИТЬ СОЕДИНЕНИЕ 21, ВЫ УВЕРЕНЫ?"));
    EXPECT_EQ(Canonical(original), Canonical(SettingsFile()));
    EXPECT_EQ(1, Conn_CountConns());
}

// Editing works on a zeroed copy: the running link's values never reach the
// edited element, and the running link's record is untouched afterwards.
TEST_F(ConnMenu, EditKeepsTheRunningLinkApart) {
    gxUI* ui = Start();
    Watch(ui, "edit");
    LoadSettings(std::string(kLan) + R"(    <conn name="gprs" type="GPRS" apn="internet" pin="1111"/>
)");
    Scenario("modem.logged_in=1\n");
    ASSERT_EQ(0, Conn_ConnectByName(nullptr, "gprs"));
    ConnParam live = *Conn_Current();
    // Edit the Ethernet one: accept its page and the success box.
    Menu(ui, {kKey1, kKey1, kEnter, kEnter, kCancel});
    EXPECT_EQ(0, memcmp(&live, Conn_Current(), sizeof live));
    std::string file = SettingsFile();
    EXPECT_NE(std::string::npos, file.find(u8R"(<conn name="Офис LAN" type="ETH1" dhcp="1" ip="0.0.0.0")")) << file;
    EXPECT_EQ(std::string::npos, file.find("192.0.2.13")); // the GPRS link's address
    EXPECT_TRUE(Saw(u8"LAN-USB АДАПТЕР"));

    // GPRS: clearing the PIN, or typing "0", keeps the old one.
    Menu(ui, {kKey1, kKey2, kDown, kDown, kDown, kClear, kEnter, kEnter, kCancel});
    EXPECT_NE(std::string::npos, SettingsFile().find(R"(pin="1111")"));
    Menu(ui, {kKey1, kKey2, kDown, kDown, kDown, kClear, kKey0, kEnter, kEnter, kCancel});
    EXPECT_NE(std::string::npos, SettingsFile().find(R"(pin="1111")"));
    EXPECT_EQ(0, memcmp(&live, Conn_Current(), sizeof live));
    EXPECT_EQ(std::string::npos, Log().find("1111"));
}

// The Wi-Fi pages: the choices show the stored modes, "back" on the second page
// returns to the first, leaving the first ends the dialog.
TEST_F(ConnMenu, WifiPagesShowTheModesAndGoBack) {
    gxUI* ui = Start();
    Watch(ui, "wifi_pages");
    LoadSettings(R"(    <conn name="a" type="WIFI" apn="Home" auth="9" encrypt="16" pass="k"/>
    <conn name="b" type="WIFI" apn="Work" auth="WPA2"/>
)");
    mxml_node_t* a = Xml_FindPath(Settings_GetRoot(), "connections/conn");
    unsigned authItem = 0, secItem = 0;
    auto watch = g_onKey;
    g_onKey = [&, watch](gxForm* f) {
        watch(f);
        if (auto* b = AnyWidget<gxBox>("auth")) authItem = b->GetSelected();
        if (auto* b = AnyWidget<gxBox>("sec")) secItem = b->GetSelected();
    };
    ConnParam* work = Conn_EditRecord();
    memset(work, 0, sizeof *work);
    Keys({kEnter, kCancel, kCancel});
    EXPECT_EQ(-1, Conn_EditWiFi(ui, a));
    EXPECT_EQ(6u, authItem);
    EXPECT_EQ(5u, secItem);
    memset(work, 0, sizeof *work);
    Keys({kEnter, kEnter, kEnter});
    EXPECT_EQ(1, Conn_EditWiFi(ui, mxmlFindElement(Settings_GetRoot(), Settings_GetRoot(), "conn", "name", "b", MXML_DESCEND)));
    EXPECT_EQ(1u, authItem); // a keyword reads as "not set"
    EXPECT_STREQ("Work", work->wifi.ssid);
    EXPECT_EQ(45000u, work->timeout);
    EXPECT_EQ(1, work->dhcp);

    // A Bluetooth element with a scan time out of range shows 10; no Bluetooth on
    // this terminal: the type list has three kinds.
    Settings_Free();
    LoadSettings(R"(    <conn name="pan" type="Bluetooth" btTimeScan="60"/>
)");
    std::string scan;
    unsigned kinds = 0;
    g_onKey = [&, watch](gxForm* f) {
        watch(f);
        if (auto* in = AnyWidget<gxInput>("timescan")) scan = in->GetValue() ? in->GetValue() : "";
        if (auto* b = AnyWidget<gxBox>("type")) kinds = b->GetItemCount();
    };
    memset(work, 0, sizeof *work);
    Keys({kCancel});
    EXPECT_EQ(-1, Conn_EditBt(ui, Xml_FindPath(Settings_GetRoot(), "connections/conn")));
    EXPECT_EQ("10", scan);
    Keys({kCancel});
    EXPECT_EQ(-1, Conn_NewConn(ui));
    EXPECT_EQ(3u, kinds);
}

// A new Wi-Fi connection is made by connecting: the operator picks the network
// from the scan and types its key. A failed association creates nothing.
TEST_F(ConnMenu, NewWifiIsCreatedOnlyWhenItConnects) {
    gxUI* ui = Start();
    Watch(ui, "new_wifi");
    LoadSettings(kLan);
    const std::string original = SettingsFile();
    Scenario("wifi.ap=Guest;1;0;\nwifi.ap=Office;9;16;1234\n");
    // Wrong key: the association fails (its error box), nothing is stored.
    Menu(ui, {kKey3, kEnter, kKey2, kKey9, kEnter, kEnter, kCancel});
    EXPECT_TRUE(Saw(u8"ВЫБОР WIFI ТОЧКИ"));
    EXPECT_TRUE(Saw(u8"КЛЮЧ СЕТИ WIFI"));
    EXPECT_TRUE(Saw(u8"ОШИБКА|Ошибка соединения с AP (-3309)"));
    EXPECT_EQ(Canonical(original), Canonical(SettingsFile()));
    EXPECT_EQ(0, Conn_IsConnected());
    // The right key: stored with the network's name, its key, DHCP and empty
    // addresses; the link it brought up is the current one.
    Menu(ui, {kKey3, kEnter, kKey2, kKey1, kKey2, kKey3, kKey4, kEnter, kEnter, kCancel});
    EXPECT_EQ(Canonical(u8R"(<parvela>
  <connections>
    <conn name="Офис LAN" type="ETH1" dhcp="1"/>
    <conn name="НОВОЕ" type="WIFI" apn="Office" pass="1234" timeout="45000ms" dhcp="1" ip="0.0.0.0" mask="0.0.0.0" gw="0.0.0.0" dns="0.0.0.0"/>
  </connections>
</parvela>)"),
              Canonical(SettingsFile()));
    EXPECT_EQ(CONN_WIFI, Conn_Current()->type);
    EXPECT_EQ(std::string::npos, Log().find("1234"));
}
