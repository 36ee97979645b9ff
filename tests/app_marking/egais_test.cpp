// EGAIS cheques against a fake UTM (the REST test peer): the two cheque forms in
// one multipart part checked by xmllint, the answer's URL on the UTM block read
// back from the printed page by zbarimg, the left-over file registered again at
// start-up, the settings rules, the per-device file, the entity encoding and the
// UTM block's layout.
#include "oism_peer.h"
#include "egais.h"
#include "connections.h"
#include "message_box.h"
#include "order_registry.h"
#include "payment_loops.h"
#include "receipt_record.h"
#include "order_recovery.h"
#include "receipt_recovery.h"
#include "rest_peer.h"
#include "settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <sys/stat.h>

namespace {

// The peer is built on first use and lives until the program ends, so its address stays the same
// between tests. What one test scripts or receives would reach the next one if SetUp did not call
// Reset.
tsupport::RestPeer& Utm() {
    static tsupport::RestPeer peer;
    return peer;
}

// Boxes are kept in the order shown, the draw-only ones included, so a test that counts them must
// expect those too.
std::vector<std::pair<std::string, std::string>> g_screen; // title, text
int g_screenAnswer = 1;
// Records the box first and then answers it. A draw-only box gets 1 whatever the test chose;
// g_screenAnswer reaches only the boxes that are a question to the operator. A null title or text
// is stored as an empty string, since std::string cannot be built from null.
int ScreenBox(const char* title, const char* text, unsigned short flags) {
    g_screen.push_back({title ? title : "", text ? text : ""});
    return (flags & MB_DRAW_ONLY) ? 1 : g_screenAnswer;
}

// The URL carries its ampersand as an entity, as XML requires. The tests expect a plain "&" in
// utm_url and in the QR code, which shows that the answer is parsed and not cut out as text.
const char kAnswer[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A><url>https://check.egais.example/?id=7f3a&amp;"
                       "dt=2512091430</url><sign>0A1B2C3D4E5F</sign><ver>2</ver></A>";

void XmlAnswer(const char* body) {
    tsupport::RestAnswer a;
    a.method = "POST";
    a.path = "/utm";
    a.status = 200;
    a.body = body;
    a.headers = {{"Content-Type", "text/xml"}};
    Utm().Script(a);
}

// The XML part of a multipart body: between the part's blank line and the final
// line feed before the closing boundary.
std::string XmlPart(const std::string& body) {
    // The first blank line ends the part's headers, and a + 4 steps over its CR LF CR LF. The
    // closing boundary is sought from the end. The line feed before it is left out of the result,
    // so a line feed found in the result belongs to the XML itself. A malformed body gives an
    // empty string, which xmllint then rejects as a document.
    size_t a = body.find("\r\n\r\n");
    size_t b = body.rfind("\n\r\n--" EGAIS_BOUNDARY "--");
    if (a == std::string::npos || b == std::string::npos || b < a) return "";
    return body.substr(a + 4, b - a - 4);
}

bool XmlValid(const std::string& xml) {
    // mkstemp writes the real name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/egaisxml-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool ok = write(fd, xml.data(), xml.size()) == (ssize_t)xml.size();
    close(fd);
    // Starts as a failure, so the XML counts as valid only when the exit status of xmllint comes
    // back as 0.
    int status = -1;
    tsupport::Shell(std::string("/usr/bin/xmllint --noout '") + path + "' 2>&1", &status);
    unlink(path);
    return ok && status == 0;
}

} // namespace

// Fixture for the cheque tests: a register that has passed its start-up checks, a cable link, a
// UTM peer with nothing scripted and no result file. The base SetUp runs first because the steps
// after it need rootDir and the register; TearDown undoes the hook and the link before it hands
// over to the base.
class Egais : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        ASSERT_EQ(Kfn_StartupChecks(nullptr), 0);
        // Only the first test starts the peer, the later ones find it running. TrustIn is still
        // repeated, because it works on the rootDir of the current test.
        ASSERT_TRUE(Utm().Running() || Utm().Start());
        ASSERT_TRUE(Utm().TrustIn(rootDir));
        Utm().Reset();
        Conn_Current()->type = CONN_ETH1;
        Ui_SetMessageBoxHook(ScreenBox);
        g_screen.clear();
        g_screenAnswer = 1;
        OsUnlink(EGAIS_RESULT_FILE);
    }
    void TearDown() override {
        Ui_SetMessageBoxHook(nullptr);
        Conn_Current()->type = CONN_NONE;
        FiscalApp::TearDown();
    }
    // Writes a complete utm section plus the given attributes. attrs must not repeat an attribute
    // already written here, as XML forbids duplicates; a test that needs a section with gaps calls
    // UseSettings itself. The name is Cyrillic so that the cheque has something to encode.
    void UseUtm(const std::string& attrs, const std::string& sections = "") {
        UseSettings("<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela>" + sections +
                    "<shift><settings/></shift><utm url=\"" +
                    Utm().Url("/utm") + "\" id=\"030000123456\" inn=\"7700000000\" kpp=\"770001001\" name=\"" +
                    u8"ООО Ёлка" + "\" address=\"" + u8"Москва" + "\" " + attrs + "/></parvela>");
    }
    // An order with two alcohol items, one other item, a mark given as hex.
    static mxml_node_t* Order() {
        // The text has no XML declaration, so the node returned is the order element itself and
        // the tests can read utm_url straight from it. The caller deletes it. Only items with
        // utm="1" go into a cheque, which leaves out the 50.00 one. The hex mark 303132 stands for
        // the bytes 0x30 0x31 0x32, that is "012".
        return mxmlLoadString(nullptr,
                              "<order><goods>"
                              "<item utm=\"1\" price=\"499.00\" volume=\"0.5000\" barcode=\"4600000000011\" "
                              "markcode=\"22N00001ABCDEFGHIJ0123456789\"/>"
                              "<item price=\"50.00\" barcode=\"4600000000028\"/>"
                              "<item utm=\"1\" price=\"1200.50\" volume=\"0.7000\" barcode=\"4600000000035\" "
                              "markcodex=\"303132\" />"
                              "</goods></order>",
                              MXML_OPAQUE_CALLBACK);
    }
    // Host path of the result file, for stat and the tsupport helpers. OsUnlink takes the bare
    // EGAIS_RESULT_FILE, without rootDir.
    std::string ResultFile() { return rootDir + EGAIS_RESULT_FILE; }
};

TEST_F(Egais, SaleInTheChequeFormAndTheUtmBlock) {
    UseUtm("");
    XmlAnswer(kAnswer);
    mxml_node_t* order = Order();
    // The arguments after the UI are the reverse flag (0 for a sale), the order's name, the cheque
    // number 34 and the shift 12. They come back in the XML and in the saved file.
    ASSERT_EQ(0, Egais_RegisterCheque(Ui(), 0, "order_15", 34, 12, order));
    std::vector<tsupport::RestRequest> reqs = Utm().Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("/utm", reqs[0].path); // no type: no query
    EXPECT_EQ("multipart/form-data; boundary=" EGAIS_BOUNDARY, reqs[0].Header("Content-Type"));
    EXPECT_FALSE(reqs[0].HasHeader("Accept-Encoding"));
    const std::string& body = reqs[0].body;
    EXPECT_EQ(0u, body.find("--" EGAIS_BOUNDARY "\r\nContent-Disposition: form-data; name=\"xml_file\"; "
                            "filename=\"request.xml\"\r\nContent-Type: text/xml\r\n\r\n<?xml"));
    std::string xml = XmlPart(body);
    ASSERT_FALSE(xml.empty()) << body;
    EXPECT_TRUE(XmlValid(xml)) << xml;
    EXPECT_EQ(std::string::npos, xml.find('\n'));
    // The name travels as character references: U+041E three times for "ООО", then U+0401 U+043B
    // U+043A U+0430 for "Ёлка".
    EXPECT_NE(std::string::npos, xml.find("name=\"&#x041E;&#x041E;&#x041E; &#x0401;&#x043B;&#x043A;&#x0430;\""));
    EXPECT_NE(std::string::npos, xml.find("kpp=\"770001001\" kassa=\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("number=\"34\" shift=\"12\""));
    EXPECT_NE(std::string::npos, xml.find("<Bottle barcode=\"22N00001ABCDEFGHIJ0123456789\" ean=\"4600000000011\" "
                                          "price=\"499.00\" volume=\"0.5000\" />"));
    EXPECT_NE(std::string::npos,
              xml.find("<Bottle barcode=\"012\" ean=\"4600000000035\" price=\"1200.50\" volume=\"0.7000\" />"));
    EXPECT_EQ(std::string::npos, xml.find("4600000000028"));
    EXPECT_STREQ("https://check.egais.example/?id=7f3a&dt=2512091430", mxmlElementGetAttr(order, "utm_url"));
    EXPECT_STREQ("0A1B2C3D4E5F", mxmlElementGetAttr(order, "utm_sign"));
    mxmlDelete(order);

    struct stat st;
    ASSERT_EQ(0, stat(ResultFile().c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    std::string saved = tsupport::ReadFile(ResultFile());
    EXPECT_NE(std::string::npos, saved.find("<utm reverse=\"0\" shift=\"12\" doc=\"34\" name=\"order_15\" dt=\""));
    // The saved goods keep the mark in hex as the order had it, not the decoded "012" that was
    // sent.
    EXPECT_NE(std::string::npos, saved.find("<item utm=\"1\" price=\"1200.50\" volume=\"0.7000\" "
                                            "barcode=\"4600000000035\" markcodex=\"303132\" />"));

    // Counted before the cheque is finished, so the loop below reads only the pages that this call
    // printed, from pages + 1 on.
    int pages = Pages();
    Egais_FinishCheque(0);
    EXPECT_FALSE(Exists(ResultFile()));
    ASSERT_LT(pages, Pages());
    std::string decoded;
    for (int p = pages + 1; p <= Pages(); p++)
        decoded += tsupport::Shell("/usr/bin/zbarimg --quiet --raw '" + PrinterPage(p) + "' 2>/dev/null");
    // zbarimg --raw ends each decoded symbol with a line feed. Comparing the whole output
    // therefore also proves that exactly one code was read over all the new pages.
    EXPECT_EQ("https://check.egais.example/?id=7f3a&dt=2512091430\n", decoded);
}

// A return made at the till, in the plain form: every price goes negative.
TEST_F(Egais, ReturnInTheChequeFormHasNegativePrices) {
    UseUtm("");
    XmlAnswer(kAnswer);
    mxml_node_t* order = Order();
    ASSERT_EQ(0, Egais_RegisterCheque(Ui(), 1, "order_15", 35, 12, order));
    mxmlDelete(order);
    std::vector<tsupport::RestRequest> reqs = Utm().Requests();
    ASSERT_EQ(1u, reqs.size());
    std::string xml = XmlPart(reqs[0].body);
    EXPECT_TRUE(XmlValid(xml)) << xml;
    EXPECT_NE(std::string::npos, xml.find("<Bottle barcode=\"22N00001ABCDEFGHIJ0123456789\" ean=\"4600000000011\" "
                                          "price=\"-499.00\" volume=\"0.5000\" />"))
        << xml;
    EXPECT_NE(std::string::npos,
              xml.find("<Bottle barcode=\"012\" ean=\"4600000000035\" price=\"-1200.50\" volume=\"0.7000\" />"))
        << xml;
    // The flag in the saved file matters after a restart: Egais_Init takes back a left-over with
    // reverse="0" but only deletes one with reverse="1".
    EXPECT_NE(std::string::npos, tsupport::ReadFile(ResultFile()).find("<utm reverse=\"1\""));
}

TEST_F(Egais, ReturnInTheChequeV3Form) {
    // The type setting goes into the request's query and selects the other form; test_sn turns up
    // as the ck:Kassa value.
    UseUtm("type=\"ChequeV3\" test_sn=\"TEST-7\"");
    XmlAnswer(kAnswer);
    mxml_node_t* order = Order();
    ASSERT_EQ(0, Egais_RegisterCheque(Ui(), 1, "order_15", 35, 12, order));
    mxmlDelete(order);
    std::vector<tsupport::RestRequest> reqs = Utm().Requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("/utm?type=ChequeV3", reqs[0].path);
    std::string xml = XmlPart(reqs[0].body);
    EXPECT_TRUE(XmlValid(xml)) << xml;
    // In this form a return is told by ck:Type, whose references spell "Возврат", and not by the
    // sign of the price: 499.00 stays positive, where the plain form sends -499.00.
    for (const char* part :
         {"<ns:Documents Version=\"1.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
          "<ns:Owner><ns:FSRAR_ID>030000123456</ns:FSRAR_ID></ns:Owner>", "<ck:Identity>order_15</ck:Identity>",
          "<ck:Kassa>TEST-7</ck:Kassa><ck:Shift>12</ck:Shift><ck:Number>35</ck:Number>",
          "<ck:Type>&#x0412;&#x043E;&#x0437;&#x0432;&#x0440;&#x0430;&#x0442;</ck:Type>",
          "<ck:Bottle><ck:Barcode>22N00001ABCDEFGHIJ0123456789</ck:Barcode><ck:EAN>4600000000011</ck:EAN>"
          "<ck:Price>499.00</ck:Price></ck:Bottle>",
          "<ck:Bottle><ck:Barcode>012</ck:Barcode>"})
        EXPECT_NE(std::string::npos, xml.find(part)) << part << "\n" << xml;
    EXPECT_EQ(std::string::npos, xml.find("-499")) << "prices stay as they are";
    std::string saved = tsupport::ReadFile(ResultFile());
    EXPECT_EQ(std::string::npos, saved.find("volume")) << "no volume in this form's result";
}

TEST_F(Egais, LeftOverSaleIsRegisteredAgainAsAReturnAtStartUp) {
    UseUtm("");
    XmlAnswer(kAnswer);
    ASSERT_TRUE(tsupport::WriteFile(ResultFile(),
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><utm reverse=\"0\" shift=\"12\" doc=\"34\" "
                                    "name=\"order_15\" dt=\"2025-12-09T14:30:00\"><goods><item utm=\"1\" "
                                    "price=\"499.00\" volume=\"0.5000\" barcode=\"4600000000011\"/></goods></utm>"));
    // The return is built from the file alone: number 34 and shift 12 are the saved ones and
    // 499.00 becomes -499.00. The saved item has no mark, so its Bottle has no barcode attribute.
    Egais_Init(Ui());
    std::vector<tsupport::RestRequest> reqs = Utm().Requests();
    ASSERT_EQ(1u, reqs.size());
    std::string xml = XmlPart(reqs[0].body);
    EXPECT_NE(std::string::npos, xml.find("number=\"34\" shift=\"12\"")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<Bottle ean=\"4600000000011\" price=\"-499.00\" volume=\"0.5000\" />"));
    EXPECT_FALSE(Exists(ResultFile()));

    // A left-over return is only deleted.
    Utm().ClearRequests();
    // The requests were cleared just before, so the empty list checked below speaks for this
    // second start only.
    ASSERT_TRUE(tsupport::WriteFile(ResultFile(), "<?xml version=\"1.0\"?><utm reverse=\"1\" shift=\"12\" doc=\"34\" "
                                                  "name=\"order_15\"><goods><item utm=\"1\"/></goods></utm>"));
    Egais_Init(Ui());
    EXPECT_TRUE(Utm().Requests().empty());
    EXPECT_FALSE(Exists(ResultFile()));
}

// A sale whose close went out with no answer may be in the fiscal storage: its
// EGAIS cheque is not taken back at start-up before the receipt recovery knows.
// A registered receipt keeps it (its UTM block is printed), one the storage does
// not hold gets the return.
TEST_F(Egais, LeftOverSaleOfAReceiptOfUnknownFateWaitsForTheRecovery) {
    // The common section names the work folder that Order_InitWorkDir sets up; the receipt state
    // is dumped after that call.
    UseUtm("", "<common><workdir>orders</workdir></common>");
    const unsigned last = (unsigned)std::stoul(Get("doc_number"));
    for (bool registered : {true, false}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        Utm().ClearRequests();
        XmlAnswer(kAnswer);
        // The file carries url and sign, as after an answered registration, because the registered
        // case prints its UTM block from it with no new request.
        ASSERT_TRUE(tsupport::WriteFile(
            ResultFile(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><utm reverse=\"0\" shift=\"12\" doc=\"34\" "
                          "name=\"order_15\" dt=\"2025-12-09T14:30:00\" url=\"https://check.egais.example/?id=1\" "
                          "sign=\"0A1B\"><goods><item utm=\"1\" price=\"499.00\" volume=\"0.5000\" "
                          "barcode=\"4600000000011\"/></goods></utm>"));
        ASSERT_EQ(0, Order_InitWorkDir(nullptr));
        Receipt_Reset();
        Str_Copy(Receipt_Current()->orderFile, "order_15", sizeof Receipt_Current()->orderFile);
        // This number decides the fate. The last document's number is one the storage holds; last
        // + 1 is past its end, so that receipt was not registered.
        Receipt_Current()->fd = registered ? last : last + 1;
        ASSERT_EQ(0, Receipt_DumpState(Receipt_StateFile()));

        Egais_Init(Ui());
        EXPECT_TRUE(Utm().Requests().empty()) << "a return before the fate is known";
        EXPECT_TRUE(Exists(ResultFile()));

        // Taken after Egais_Init, so that only what the recovery prints counts as the UTM block.
        const int pages = Pages();
        Receipt_Recover(Ui());
        EXPECT_FALSE(Exists(ResultFile()));
        std::vector<tsupport::RestRequest> reqs = Utm().Requests();
        if (registered) {
            EXPECT_TRUE(reqs.empty()) << "a return for a sale the fiscal storage registered";
            EXPECT_LT(pages, Pages()) << "the UTM block of the registered receipt";
        } else {
            ASSERT_EQ(1u, reqs.size());
            std::string xml = XmlPart(reqs[0].body);
            EXPECT_NE(std::string::npos, xml.find("number=\"34\" shift=\"12\"")) << xml;
            EXPECT_NE(std::string::npos, xml.find("price=\"-499.00\"")) << xml;
        }
    }
}

TEST_F(Egais, NothingToRegisterOrIncompleteSettings) {
    UseUtm("");
    mxml_node_t* none = mxmlLoadString(nullptr, "<order><goods><item price=\"1.00\"/></goods></order>",
                                       MXML_OPAQUE_CALLBACK);
    // An order with no alcohol is a success with nothing sent, so the sale can go on.
    EXPECT_EQ(0, Egais_RegisterCheque(Ui(), 0, "o", 1, 1, none));
    mxmlDelete(none);
    // inn, kpp, name and address are missing. Registering then also returns 0 and shows no box,
    // although it is given a UI; the message comes only from Egais_LoadSettings, which returns 0
    // for an unusable section and 1 for a usable one.
    UseSettings("<?xml version=\"1.0\"?><parvela><utm url=\"" + Utm().Url("/utm") + "\" id=\"1\"/></parvela>");
    mxml_node_t* order = Order();
    EXPECT_EQ(0, Egais_RegisterCheque(Ui(), 0, "o", 1, 1, order));
    mxmlDelete(order);
    EXPECT_TRUE(Utm().Requests().empty());
    EXPECT_TRUE(g_screen.empty());
    // With a UI the settings check tells what is missing.
    EXPECT_EQ(0, Egais_LoadSettings(Ui()));
    ASSERT_EQ(1u, g_screen.size());
    EXPECT_EQ("utm\n\nНЕ ЗАДАНЫ ОБЯЗАТЕЛЬНЫЕ ПАРАМЕТРЫ", g_screen[0].second);
}

TEST_F(Egais, TimeoutSetting) {
    // Values from 1 to 120 are taken, and anything else falls back to 15: "0" and "121" are out of
    // range, "abc" is no number. A leading x means hex, so "x3C" is 3 * 16 + 12 = 60, and log="x1"
    // reads as 1.
    struct {
        const char* value;
        int seconds;
    } cases[] = {{"0", 15}, {"121", 15}, {"abc", 15}, {"x3C", 60}, {"120", 120}, {"1", 1}};
    for (const auto& c : cases) {
        UseUtm(std::string("timeout=\"") + c.value + "\" log=\"x1\"");
        ASSERT_EQ(1, Egais_LoadSettings(nullptr));
        EXPECT_EQ(c.seconds, Egais_Settings()->timeout) << c.value;
        EXPECT_EQ(1, Egais_Settings()->log);
    }
}

TEST_F(Egais, RefusalWithAnErrorElementAndNoRetry) {
    UseUtm("log=\"1\"");
    tsupport::RestAnswer a;
    a.method = "POST";
    a.path = "/utm";
    a.status = 500;
    a.body = std::string("<?xml version=\"1.0\"?><error>") + u8"Неверный чек" + "</error>";
    Utm().Script(a);
    // Must be set before the call, because the question about another attempt is asked inside it.
    // With 1 the registration would be tried again.
    g_screenAnswer = 2; // cancel the retry
    mxml_node_t* order = Order();
    EXPECT_EQ(-1, Egais_RegisterCheque(Ui(), 0, "o", 1, 1, order));
    mxmlDelete(order);
    bool utmError = false, asked = false;
    // The boxes are searched by content and not by position, since other boxes may be recorded
    // around these two.
    for (const auto& b : g_screen) {
        if (b.first == "ОШИБКА УТМ" && b.second == "Неверный чек") utmError = true;
        if (b.second == "НЕ УДАЛОСЬ ЗАРЕГИСТРИРОВАТЬ ТОВАР В ЕГАИС\n\nПОВТОРИТЬ ПОПЫТКУ") asked = true;
    }
    EXPECT_TRUE(utmError);
    EXPECT_TRUE(asked);
    // A refused cheque leaves no file, so the next start has nothing to take back.
    EXPECT_FALSE(Exists(ResultFile()));
}

TEST_F(Egais, PerDeviceParametersFromTheSideFile) {
    // The terminal's serial number selects the element whose possn equals it, here POS-77 and not
    // POS-1.
    OsRegSetValue("ro.fac.sn", "POS-77");
    std::string data = rootDir + "/data/app/MAINAPP/data/";
    // 8-bit text: the name in CP1251; two matching elements, the first wins.
    std::string name = tsupport::Shell(std::string("printf '%s' '") + u8"Магазин 5" + "' | iconv -f UTF-8 -t CP1251");
    ASSERT_TRUE(tsupport::WriteFile(data + "utmegais.xml",
                                    "<?xml version=\"1.0\" encoding=\"windows-1251\"?><list><utm>"
                                    "<dev possn=\"POS-1\" url=\"http://other/\"/>"
                                    "<dev possn=\"POS-77\" url=\"http://first/\" name=\"" + name + "\"/>"
                                    "<dev possn=\"POS-77\" url=\"http://second/\"/></utm></list>"));
    // The section has neither url nor link, so both values checked below can come only from the
    // side file, found under its default name. The name must arrive converted from CP1251 to
    // UTF-8.
    UseSettings("<?xml version=\"1.0\"?><parvela><utm id=\"1\"/></parvela>");
    Egais_LoadDeviceParams();
    EXPECT_STREQ("http://first/", Settings_GetValue("utm", "url"));
    EXPECT_STREQ(u8"Магазин 5", Settings_GetValue("utm", "name"));
    // An item of the section itself comes first.
    UseSettings("<?xml version=\"1.0\"?><parvela><utm id=\"1\"><item possn=\"POS-77\" url=\"http://own/\"/></utm>"
                "</parvela>");
    Egais_LoadDeviceParams();
    EXPECT_STREQ("http://own/", Settings_GetValue("utm", "url"));
    // A link that leaves the data folder is refused.
    UseSettings("<?xml version=\"1.0\"?><parvela><utm id=\"1\" link=\"../utmegais.xml\"/></parvela>");
    Egais_LoadDeviceParams();
    // utmegais.xml still lies in the data folder, so a null url also shows that a refused link
    // does not fall back to the default file.
    EXPECT_EQ(nullptr, Settings_GetValue("utm", "url"));
}

TEST_F(Egais, CyrillicBecomesCharacterReferences) {
    // Ё (U+0401) and ё (U+0451) lie outside the run from А to я (U+0410 to U+044F), so the sample
    // holds both of them besides ordinary letters. The Latin x and the spaces stay.
    std::string t = u8"x Ёлка ё" + std::string(u8"Я");
    Egais_EncodeCyrillic(t);
    EXPECT_EQ("x &#x0401;&#x043B;&#x043A;&#x0430; &#x0451;&#x042F;", t);
    const std::string latin = u8"\u00e9\u20ac"; // letters outside Cyrillic stay
    std::string other = latin;
    Egais_EncodeCyrillic(other);
    EXPECT_EQ(latin, other);
}

TEST_F(Egais, UtmBlockLines) {
    UseSettings("<?xml version=\"1.0\"?><parvela><utm url=\"u\" id=\"1\" inn=\"7700000000\" kpp=\"770001001\" "
                "name=\"N\" address=\"A\"/></parvela>");
    ASSERT_EQ(1, Egais_LoadSettings(nullptr));
    ASSERT_TRUE(Set("serial", "0012345678"));
    // Run again because the serial was changed after SetUp; the block's КАССА value is read from
    // what these checks load.
    ASSERT_EQ(0, Kfn_StartupChecks(nullptr));
    ASSERT_STREQ("0012345678", Kfn_GetSerialNo());
    ASSERT_TRUE(tsupport::WriteFile(ResultFile(), "<?xml version=\"1.0\"?><utm reverse=\"0\" shift=\"12\" doc=\"34\" "
                                                  "name=\"o\" dt=\"2025-12-09T14:30:00\" url=\"U\" sign=\"S\"/>"));
    char text[1024];
    ASSERT_EQ(0, Egais_SlipText(text, sizeof text));
    // Lines are laid out 40 characters wide, counted in characters and not in UTF-8 bytes. The
    // name is centred: (40 - 1) / 2 = 19 spaces before "N". The pairs are pushed to both edges:
    // "ИНН:7700000000 " is 15, "КПП:770001001" is 13, so 12 spaces go between. The saved dt
    // 2025-12-09T14:30:00 is printed as 09.12.25 14:30, and the address does not appear.
    std::string expected = std::string(19, ' ') + "N\n" + "ИНН:7700000000 " + std::string(12, ' ') + "КПП:770001001\n" +
                           "КАССА:0012345678 " + std::string(15, ' ') + "СМЕНА:12\n" + "ЧЕК:34 " +
                           std::string(14, ' ') + "ДАТА:09.12.25 14:30\n\n<QR>U</QR>\nU\n\nS\n";
    EXPECT_EQ(expected, std::string(text));
    OsUnlink(EGAIS_RESULT_FILE);
    // The block is made from the saved file, so without it there is no text and the result is -1.
    EXPECT_EQ(-1, Egais_SlipText(text, sizeof text));
}
