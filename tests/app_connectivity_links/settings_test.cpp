// The "conn" elements: what the reader takes from each attribute, what the
// writer puts back for each link type, the lookup by name, the accessors.
#include <sys/stat.h>

#include "conn_fixture.h"
#include "xml_helpers.h"

namespace {

mxml_node_t* Element(const std::string& xml, mxml_node_t** doc) {
    *doc = Xml_LoadString(xml.c_str());
    if (*doc && mxmlGetElement(*doc) && !strcmp(mxmlGetElement(*doc), "conn")) return *doc;
    return *doc ? mxmlFindElement(*doc, *doc, "conn", nullptr, nullptr, MXML_DESCEND) : nullptr;
}

} // namespace

class ConnSettings : public ConnTest {};

TEST_F(ConnSettings, ReaderTakesEachAttributeByItsRule) {
    StartPlainRoot();
    struct Case {
        const char* xml;
        int result;
        uint16_t type;
        uint32_t timeout;
        int auth;
        int32_t btWait;
        uint8_t slot;
    } cases[] = {
        {R"(<conn name="w" type="WIFI"/>)", -1, CONN_WIFI, 45000, 0, 0, 0}, // no network name
        {R"(<conn type="WIFI" apn="Office" auth="5"/>)", 0, CONN_WIFI, 45000, 0, 0, 0}, // numbers read as 0
        {R"(<conn type="WIFI" apn="Office" auth="WPA2"/>)", 0, CONN_WIFI, 45000, 9, 0, 0},
        {R"(<conn type="ETH1" timeout="45s"/>)", 0, CONN_ETH1, 45000, 0, 0, 0},
        {R"(<conn type="ETH1" timeout="45"/>)", 0, CONN_ETH1, 45000, 0, 0, 0},
        {R"(<conn type="ETH1" timeout="45000ms"/>)", 0, CONN_ETH1, 45000, 0, 0, 0},
        {R"(<conn type="ETH1" timeout="2000"/>)", 0, CONN_ETH1, 2000, 0, 0, 0},
        {R"(<conn type="ETH1" timeout="long"/>)", 0, CONN_ETH1, 45000, 0, 0, 0},
        {R"(<conn type="ETH1" timeout="0"/>)", 0, CONN_ETH1, 1000, 0, 0, 0},
        {R"(<conn type="ETH1" timeout="500ms"/>)", 0, CONN_ETH1, 1000, 0, 0, 0},
        {R"(<conn type="Bluetooth" btTimeWaitConnect="4"/>)", 0, CONN_BT, 45000, 0, 30000, 0},
        {R"(<conn type="Bluetooth" btTimeWaitConnect="60"/>)", 0, CONN_BT, 45000, 0, 60000, 0},
        {R"(<conn type="BluetoothCOM" btTimeWaitConnect="61"/>)", 0, CONN_BTCOM, 45000, 0, 30000, 0},
        {R"(<conn type="GPRS" apn="internet" slot="1"/>)", 0, CONN_GPRS, 45000, 0, 0, 0}, // one SIM slot
        {R"(<conn type="MODEM" name="x" timeout="5"/>)", -1, CONN_NONE, 45000, 0, 0, 0},
        {R"(<conn name="x"/>)", -1, CONN_NONE, 45000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        mxml_node_t* doc;
        mxml_node_t* e = Element(c.xml, &doc);
        ASSERT_NE(nullptr, e) << c.xml;
        ConnParam p;
        memset(&p, 0x5A, sizeof p);
        EXPECT_EQ(c.result, Conn_ParseParam(e, &p)) << c.xml;
        EXPECT_EQ(c.type, p.type) << c.xml;
        EXPECT_EQ(c.timeout, p.timeout) << c.xml;
        EXPECT_EQ(1, p.dhcp) << c.xml;
        EXPECT_EQ(c.auth, p.wifi.auth) << c.xml;
        EXPECT_EQ(c.btWait, p.btTimeWaitConnect) << c.xml;
        EXPECT_EQ(c.slot, p.slot) << c.xml;
        mxmlDelete(doc);
    }
    ConnParam p;
    EXPECT_EQ(-1, Conn_ParseParam(nullptr, &p));
    EXPECT_EQ(45000u, p.timeout);

    // Two SIM slots: the slot is read. The name is kept as stored (UTF-8), cut.
    OsRegSetValue("ro.fac.simsocket", "2");
    mxml_node_t* doc;
    std::string longName(100, 'n');
    mxml_node_t* e = Element(u8R"(<conn name="Связь )" + longName + u8R"(" type="GPRS" apn="internet" login="u" pass="p" pin="1234" slot="1" dhcp="0" ip="192.0.2.5"/>)", &doc);
    ASSERT_EQ(0, Conn_ParseParam(e, &p));
    EXPECT_EQ(1, p.slot);
    EXPECT_STREQ("1234", p.pin);
    EXPECT_STREQ("internet", p.apn);
    EXPECT_EQ(0, p.dhcp);
    EXPECT_STREQ("192.0.2.5", p.ip);
    EXPECT_EQ(63u, strlen(p.name));
    EXPECT_EQ(0, strncmp(p.name, u8"Связь ", strlen(u8"Связь ")));
    mxmlDelete(doc);

    // Keywords of the Wi-Fi modes; an EAP network keeps its password apart, its
    // files under the data folder.
    e = Element(R"(<conn type="WIFI" apn="Corp" auth="WPA2_EAP" encrypt="AES" pass="s3cret" eap_type="2" eap_id="me" eap_ca="ca.pem"/>)", &doc);
    ASSERT_EQ(0, Conn_ParseParam(e, &p));
    EXPECT_EQ(10, p.wifi.auth);
    EXPECT_EQ(0x10u, p.wifi.encrypt);
    EXPECT_STREQ("s3cret", p.wifi.eap_pass);
    EXPECT_EQ(2, p.wifi.eap_type);
    EXPECT_STREQ("me", p.wifi.eap_id);
    EXPECT_STREQ("/data/app/MAINAPP/data/ca.pem", p.wifi.eap_ca);
    mxmlDelete(doc);
    e = Element(R"(<conn type="WIFI" apn="Home" encrypt="TKIP" pass="key12345"/>)", &doc);
    ASSERT_EQ(0, Conn_ParseParam(e, &p));
    EXPECT_EQ(0x20u, p.wifi.encrypt);
    EXPECT_STREQ("key12345", p.wifi.key);
    EXPECT_EQ(8u, p.wifi.keylen);
    mxmlDelete(doc);
}

// Elements in the writer's own form come back byte for byte in meaning: each is
// read into the current record and written back, and the saved file is the same
// document (compared in canonical form). The writer's per-type rules show in
// what it leaves alone.
TEST_F(ConnSettings, StoreWritesByTypeAndRoundTripsTheFile) {
    StartPlainRoot();
    LoadSettings(u8R"(    <conn name="Офис" type="WIFI" apn="Office" pass="key12345" timeout="30000ms" dhcp="1"/>
    <conn name="МТС" type="GPRS" apn="internet.mts.ru" login="mts" pass="mts" pin="1111" slot="0" timeout="45000ms"/>
    <conn name="LAN" type="ETH1" dhcp="0" ip="192.0.2.50" mask="255.255.255.0" gw="192.0.2.1" dns="192.0.2.1"/>
    <conn name="PAN" type="Bluetooth" btTimeScan="10" btPinCode="5829" btmac="00:11:22:33:44:55" timeout="30000ms" dhcp="1"/>
)");
    std::string before = SettingsFile();
    mxml_node_t* section = Settings_GetNode("connections");
    for (mxml_node_t* c = mxmlFindElement(section, section, "conn", nullptr, nullptr, MXML_DESCEND_FIRST); c;
         c = mxmlFindElement(c, section, "conn", nullptr, nullptr, MXML_NO_DESCEND)) {
        ASSERT_EQ(0, Conn_ParseParam(c, Conn_Current())) << mxmlElementGetAttr(c, "name");
        ASSERT_EQ(0, Conn_StoreParam(nullptr, c));
    }
    EXPECT_EQ(Canonical(before), Canonical(SettingsFile()));
    struct stat st;
    ASSERT_EQ(0, stat(Host(SETTINGS_FILE).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A GPRS record never writes the address part, an Ethernet one no time-out;
    // Wi-Fi modes go as numbers; attributes the type does not write stay.
    mxml_node_t* doc;
    mxml_node_t* gprs = Element(R"(<conn type="GPRS" extra="kept"/>)", &doc);
    ConnParam* p = Conn_Current();
    memset(p, 0, sizeof *p);
    p->type = CONN_GPRS;
    p->timeout = 20000;
    p->dhcp = 1;
    strcpy(p->ip, "192.0.2.9");
    strcpy(p->apn, "internet");
    ASSERT_EQ(0, Conn_StoreParam(nullptr, gprs));
    char* text = Xml_SaveString(doc);
    EXPECT_STREQ(R"(<conn type="GPRS" extra="kept" apn="internet" slot="0" timeout="20000ms" />
)", text);
    free(text);
    p->type = CONN_ETH1;
    ASSERT_EQ(0, Conn_StoreParam(nullptr, gprs));
    text = Xml_SaveString(doc);
    EXPECT_STREQ(R"(<conn type="ETH1" extra="kept" apn="internet" slot="0" timeout="20000ms" dhcp="1" ip="192.0.2.9" />
)", text);
    free(text);
    p->type = CONN_WIFI;
    strcpy(p->wifi.ssid, "Home");
    p->wifi.auth = 9;
    p->wifi.encrypt = 0x10;
    ASSERT_EQ(0, Conn_StoreParam(nullptr, gprs));
    EXPECT_STREQ("9", mxmlElementGetAttr(gprs, "auth"));
    EXPECT_STREQ("16", mxmlElementGetAttr(gprs, "encrypt"));
    EXPECT_STREQ("Home", mxmlElementGetAttr(gprs, "apn"));
    mxmlDelete(doc);
    memset(p, 0, sizeof *p);
}

// A save that fails is reported as a failure, never as "saved"; the file on disk
// stays as it was.
TEST_F(ConnSettings, FailedSaveShowsTheError) {
    gxUI* ui = Start();
    LoadSettings(R"(    <conn name="LAN" type="ETH1" dhcp="1"/>
)");
    std::string before = SettingsFile();
    mkdir(Host(SETTINGS_FILE ".new").c_str(), 0755); // the temporary file cannot be made
    Watch(ui, "save_failed");
    ConnParam* p = Conn_Current();
    p->type = CONN_ETH1;
    p->dhcp = 0;
    strcpy(p->ip, "192.0.2.7");
    keys->key(kEnter);
    EXPECT_EQ(-1, Conn_StoreParam(ui, Xml_FindPath(Settings_GetRoot(), "connections/conn")));
    EXPECT_EQ(before, SettingsFile());
    EXPECT_TRUE(Saw(u8"ОШИБКА|СБОЙ ЗАПИСИ ФАЙЛА НАСТРОЕК"));
    EXPECT_FALSE(Saw(u8"УСПЕШНО"));
    rmdir(Host(SETTINGS_FILE ".new").c_str());
    keys->key(kEnter);
    EXPECT_EQ(0, Conn_StoreParam(ui, Xml_FindPath(Settings_GetRoot(), "connections/conn")));
    EXPECT_NE(std::string::npos, SettingsFile().find("192.0.2.7"));
    EXPECT_TRUE(Saw(u8"УСПЕШНО|ПАРАМЕТРЫ УСПЕШНО СОХРАНЕНЫ"));
}

TEST_F(ConnSettings, FindConnByNameFirstOrMenu) {
    gxUI* ui = Start();
    LoadSettings(u8R"(    <conn name="Офис" type="WIFI" apn="Office"/>
    <conn name="LAN" type="ETH1"/>
    <conn type="GPRS" apn="internet"/>
)");
    mxml_node_t* section = Settings_GetNode("connections");
    mxml_node_t* first = mxmlFindElement(section, section, "conn", nullptr, nullptr, MXML_DESCEND_FIRST);
    mxml_node_t* lan = mxmlFindElement(section, section, "conn", "name", "LAN", MXML_DESCEND_FIRST);
    EXPECT_EQ(3, Conn_CountConns());
    EXPECT_EQ(lan, Conn_FindConn(nullptr, "LAN", 0));
    EXPECT_EQ(first, Conn_FindConn(nullptr, "lan", 0)); // exact names only; no UI: the first
    EXPECT_EQ(first, Conn_FindConn(nullptr, nullptr, 0));
    EXPECT_EQ(lan, Conn_FindConn(ui, "LAN", 0));
    // With a UI and an unknown name the operator chooses: the second row.
    keys->key(3); // the digit 2
    EXPECT_EQ(lan, Conn_FindConn(ui, "nobody", 0));
    keys->key(kCancel);
    EXPECT_EQ(nullptr, Conn_FindConn(ui, nullptr, 0));
    // The menu's time-out gives the first connection.
    EXPECT_EQ(first, Conn_FindConn(ui, nullptr, 3000));

    // One connection: no menu at all (nothing waits for a key).
    Settings_Free();
    LoadSettings(R"(    <conn name="LAN" type="ETH1"/>
)");
    EXPECT_EQ(Xml_FindPath(Settings_GetRoot(), "connections/conn"), Conn_FindConn(ui, nullptr, 0));
    Settings_Free();
    LoadSettings("");
    EXPECT_EQ(nullptr, Conn_FindConn(nullptr, nullptr, 0));
    EXPECT_EQ(0, Conn_CountConns());
}

TEST_F(ConnSettings, AccessorsReadTheCurrentRecord) {
    StartPlainRoot();
    ConnParam* p = Conn_Current();
    memset(p, 0, sizeof *p);
    EXPECT_EQ(nullptr, Conn_GetTypeName());
    EXPECT_EQ(0, Conn_IsConnected());
    const struct {
        uint16_t type;
        const char* name;
    } names[] = {{CONN_WIFI, "WIFI"}, {CONN_GPRS, "GPRS"}, {CONN_ETH1, "ETH1"}, {CONN_UNUSED, nullptr},
                 {CONN_BT, "Bluetooth"}, {CONN_BTCOM, "BluetoothCOM"}};
    for (auto& n : names) {
        p->type = n.type;
        if (n.name)
            EXPECT_STREQ(n.name, Conn_GetTypeName());
        else
            EXPECT_EQ(nullptr, Conn_GetTypeName());
        EXPECT_EQ(1, Conn_IsConnected());
        EXPECT_EQ(n.type == CONN_GPRS ? 1 : 0, Conn_IsGprs());
        EXPECT_EQ(n.type == CONN_BTCOM ? 1 : 0, Conn_IsBtCom());
    }
    p->timeout = 12000;
    strcpy(p->name, "n");
    EXPECT_EQ(12000u, Conn_GetTimeout());
    EXPECT_STREQ("n", Conn_GetName());
    Conn_SwapBackup();
    EXPECT_EQ(0, Conn_IsConnected());
    Conn_SwapBackup();
    EXPECT_STREQ("n", Conn_GetName());
}
