// Controller settings saved and restored around a firmware update, the recovery
// after it, the firmware list, its download from a loopback nginx, and the
// transfer through the emulator's service monitor to Debian's rb.
#include "fiscal_fixture.h"

#include "controller_settings.h"
#include "firmware.h"
#include "typist.h"
#include "kfn_internal.h"
#include "loopback_peers.h"
#include "message_box.h"
#include "osal.h"
#include "rest_peer.h"
#include "settings.h"
#include "terminal_root.h"
#include "users.h"
#include "xml_helpers.h"
#include "keys.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace {

using namespace tsupport::keys;

// Fits the fixture's recorder to the hook's three-argument signature; the recorder's extra first
// argument is filled with null.
int LoaderBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

// Gives the digest as lowercase hex, the form the firmware list's sha256 attribute takes here;
// EVP_Digest sets n to 32, so the text has 64 characters.
std::string Sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1] = "";
    // Each call writes two digits and a NUL, and the next call overwrites that NUL; the extra byte
    // in hex leaves room for the last one.
    for (unsigned i = 0; i < n; i++) snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return hex;
}

// Adds to the fiscal fixture a recorded message box, a typist for the keys, and helpers for paths,
// the web server and the link settings. The controller type set in SetUp has to match the type
// attribute of the list items that a test expects to be chosen.
class FirmwareTest : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        Ui_SetMessageBoxHook(LoaderBox);
        ASSERT_TRUE(Set("type", "QM410"));
    }
    // Runs in the reverse order of SetUp: the typist stops first, so no key is still being typed
    // while the hook and the fixture go away.
    void TearDown() override {
        typist.Stop();
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // Maps an absolute terminal path to its place under the test's root directory.
    std::string Host(const std::string& p) { return rootDir + p; }
    // The web server of the network client tests, started for this program.
    std::map<std::string, std::string> Web() {
        // Without PROJECT_SOURCE_DIR the script is looked for below the current directory.
        const char* src = getenv("PROJECT_SOURCE_DIR");
        return tsupport::LoopbackPeerState(std::string(src ? src : ".") + "/tests/app_core_net/peers.sh", "/nonexistent",
                                           "svc-web", false);
    }
    // Describes a static loopback connection on ETH1 and gives that interface a carrier. The extra
    // text is inserted after the connections element, still inside the root, so it has to be
    // complete XML elements.
    void LinkSettings(const std::string& extra = "") {
        tsupport::Shell("mkdir -p '" + Host("/sys/class/net/eth1") + "'");
        ASSERT_TRUE(tsupport::WriteFile(Host("/sys/class/net/eth1/carrier"), "1\n"));
        UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/></shift>
          <connections><conn name="lan" type="ETH1" dhcp="0" ip="127.0.0.1" mask="255.0.0.0" gw="127.0.0.1" dns="127.0.0.1" timeout="5"/></connections>)" +
                    extra + "</parvela>");
    }
    // A member rather than a local, so that TearDown stops it even when an ASSERT leaves the test
    // early.
    tsupport::Typist typist;
};

TEST_F(FirmwareTest, BlocksAndCrc) {
    // 0x31C3 is the published check value of CRC-16/XMODEM, with polynomial 0x1021 and start value
    // 0, over these nine digits.
    EXPECT_EQ(KfnFw_Crc16((const unsigned char*)"123456789", 9), 0x31C3);
    unsigned char b[1029];
    // 133 bytes are three leading bytes, 128 of payload and two of CRC.
    ASSERT_EQ(133, KfnFw_MakeHeaderBlock(b, "update.bin", 1500));
    // The explicit length 16 keeps the embedded NULs in the comparison: 10 + 1 + 4 + 1. The
    // literal is split because "\01500" in one piece would be read as an octal escape that
    // swallows the first digits of the size.
    EXPECT_EQ(std::string((char*)b + 3, 16), std::string("update.bin\0" "1500\0", 16));
    // The CRC covers the payload only, not the three leading bytes, and is stored high byte first.
    EXPECT_EQ((b[131] << 8) | b[132], KfnFw_Crc16(b + 3, 128));
    // Name, NUL and size text must fit into 128 bytes: never written past.
    EXPECT_EQ(-1, KfnFw_MakeHeaderBlock(b, std::string(124, 'a').c_str(), 1500));
    // The exact limit: 123 + 1 + 4 is 128 and fits, while the 124 letters above make 129. The size
    // text therefore needs no NUL of its own when the payload is full.
    EXPECT_EQ(133, KfnFw_MakeHeaderBlock(b, std::string(123, 'a').c_str(), 1500));
    unsigned char data[1024];
    memset(data, 0x5A, sizeof data);
    // Block number 256 does not fit in its byte: it goes out as 0x00 with the complement 0xFF. The
    // length is 3 + 1024 + 2 whatever the amount of data.
    ASSERT_EQ(1029, KfnFw_MakeDataBlock(b, 256, data, 500));
    EXPECT_EQ(b[0], 0x02);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(b[2], 0xFF);
    // Index 499 is the last of the 500 bytes given. The source array holds 0x5A beyond them too,
    // so the zero that follows shows that only the given length is copied.
    EXPECT_EQ(b[3 + 499], 0x5A);
    EXPECT_EQ(b[3 + 500], 0x00) << "zero-padded";
    // With a start value of 0 the CRC of an all-zero payload is 0, hence both CRC bytes.
    ASSERT_EQ(133, KfnFw_MakeEndBlock(b));
    EXPECT_EQ(b[131] | b[132], 0);
}

TEST_F(FirmwareTest, SelectionExaminesEveryItemAndVersionsCompare) {
    // No text between the items: the item after a removed one is examined too.
    std::string xml = "<?xml version=\"1.0\"?><firmware>"
                      "<item type=\"QM410\" model=\"STM32F4\" ver=\"4120300\" file=\"old.bin\" size=\"10\"/>"
                      "<item type=\"OTHER\" model=\"STM32F4\" ver=\"4120600\" file=\"other.bin\" size=\"10\"/>"
                      "<item type=\"QM410\" model=\"ESP\" ver=\"4120600\" file=\"esp.bin\" size=\"10\"/>"
                      "<item type=\"QM410\" model=\"STM32F4\" ver=\"4120600\" file=\"new.bin\" size=\"10\"/>"
                      "</firmware>";
    mxml_node_t* list = Xml_LoadString(xml.c_str());
    ASSERT_NE(list, nullptr);
    // The call filters the list in place, so a null result still leaves work done: old.bin is
    // below 4120405, other.bin is for another type, and esp.bin goes although no model was passed.
    // Three removals, two of them in a row, lead up to the item that stays.
    EXPECT_EQ(nullptr, KfnFw_SelectFirmware(nullptr, list, "QM410", nullptr, "4120405"));
    std::vector<std::string> left;
    for (mxml_node_t* it = mxmlFindElement(list, list, "item", nullptr, nullptr, MXML_DESCEND); it;
         it = mxmlFindElement(it, list, "item", nullptr, nullptr, MXML_DESCEND))
        left.push_back(mxmlElementGetAttr(it, "file"));
    EXPECT_EQ(left, std::vector<std::string>{"new.bin"});
    // Works on the list already filtered above; with the model as the only criterion, the
    // remaining item is returned.
    mxml_node_t* byModel = KfnFw_SelectFirmware(nullptr, list, nullptr, "STM32F4", nullptr);
    ASSERT_NE(byModel, nullptr);
    EXPECT_STREQ(mxmlElementGetAttr(byModel, "file"), "new.bin");
    mxmlDelete(list);

    // go is the expected result, ffdChange the expected flag. The flag goes up when an accepted
    // version differs in its first four digits: 120519 to 120550 stays within 1205, while 120600
    // leaves it. The older 110999 differs there as well, but is refused and leaves the flag at 0;
    // the short 1206 is refused as malformed.
    struct {
        const char *ver, *current;
        int go, ffdChange;
    } cases[] = {{"x120550", "x120519", 1, 0}, {"x120600", "x120519", 1, 1}, {"x120700", "x120519", 1, 1}, {"x110999", "x120519", 0, 0},
                 {"x130000", "x120519", 1, 1}, {"x1206", "x120519", 0, 0}};
    for (const auto& c : cases) {
        mxml_node_t* doc = Xml_LoadString(("<?xml version=\"1.0\"?><item ver=\"" + std::string(c.ver) + "\"/>").c_str());
        // The flag outlives a call, so without this reset the 1 left by x120700 would fail the
        // x110999 case.
        Kfn_SetFfdChangeFlag(0);
        EXPECT_EQ(c.go, KfnFw_CheckVersion(Ui(), mxmlFindElement(doc, doc, "item", nullptr, nullptr, MXML_DESCEND), c.current))
            << c.ver;
        EXPECT_EQ(c.ffdChange, Kfn_GetFfdChangeFlag()) << c.ver;
        mxmlDelete(doc);
    }
    // Both boxes are looked up after the loop, among the ones recorded for all the cases: this one
    // belongs to x1206, the next to x110999.
    EXPECT_TRUE(Shown("В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ ver"));
    EXPECT_TRUE(Shown("ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ\n\nCUR: x120519\nNEW: x110999"));
}

TEST_F(FirmwareTest, DownloadKeepsExactlyTheListedImage) {
    std::map<std::string, std::string> web = Web();
    ASSERT_FALSE(web["HTTP_PORT"].empty()) << "nginx did not start";
    const std::string image = tsupport::RandomBytes(5000, 7);
    tsupport::Shell("mkdir -p '" + web["WWW"] + "/fw'");
    ASSERT_TRUE(tsupport::WriteFile(web["WWW"] + "/fw/image.bin", image));
    // No firmware.xml is written to this directory: the download uses the list's address only to
    // find the image beside it.
    const std::string list = "http://127.0.0.1:" + web["HTTP_PORT"] + "/fw/firmware.xml";
    // result is the number of bytes stored, or 0 for a refusal, and box is the text then expected.
    // The sha256 attribute may be absent, the size must match to the byte, and 4194305, one byte
    // over 4 MiB, is refused as an attribute.
    struct {
        std::string attrs;
        int result;
        const char* box;
    } cases[] = {
        {"size=\"5000\" sha256=\"" + Sha256(image) + "\"", 5000, nullptr},
        {"size=\"5000\"", 5000, nullptr},
        {"size=\"4999\"", 0, "НЕ ПРАВИЛЬНЫЙ РАЗМЕР ФАЙЛА [5000]\n\n"}, // stopped as soon as more came
        {"size=\"5001\"", 0, "НЕ ПРАВИЛЬНЫЙ РАЗМЕР ФАЙЛА [5000]\n\n"},
        {"size=\"5000\" sha256=\"" + Sha256("other") + "\"", 0, "КОНТРОЛЬНАЯ СУММА ФАЙЛА ОБНОВЛЕНИЯ\nНЕ СОВПАДАЕТ С ПЕРЕЧНЕМ"},
        {"size=\"4194305\"", 0, "В ОПИСАНИИ ПРОШИВКИ НЕВЕРНЫЙ АТРИБУТ size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attrs);
        {
            // The 4999 and 5001 cases expect the same text, so a box left from the first would let
            // the second pass unseen. The lock is needed because boxes can be recorded from
            // another thread.
            std::lock_guard<std::mutex> g(boxLock);
            boxes.clear();
        }
        mxml_node_t* doc = Xml_LoadString(("<?xml version=\"1.0\"?><item file=\"image.bin\" " + c.attrs + "/>").c_str());
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(c.result, KfnFw_Download(Ui(), list.c_str(), "image.bin", mxmlFindElement(doc, doc, "item", nullptr, nullptr, MXML_DESCEND)));
        mxmlDelete(doc);
        struct stat st;
        if (c.result) {
            EXPECT_EQ(Sha256(tsupport::ReadFile(Host("/data/app/MAINAPP/data/update.bin"))), Sha256(image));
            ASSERT_EQ(0, stat(Host("/data/app/MAINAPP/data/update.bin").c_str(), &st));
            // The stored image may be read and written by its owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            // The 4999 case follows a successful one whose update.bin was still there, so a
            // refused download must also leave no earlier image behind.
            EXPECT_NE(0, stat(Host("/data/app/MAINAPP/data/update.bin").c_str(), &st));
            EXPECT_TRUE(Shown(c.box)) << (Messages().empty() ? "" : Messages().back());
        }
    }
    // A file the server does not have.
    mxml_node_t* doc = Xml_LoadString("<?xml version=\"1.0\"?><item file=\"none.bin\" size=\"10\"/>");
    EXPECT_EQ(0, KfnFw_Download(Ui(), list.c_str(), "none.bin", mxmlFindElement(doc, doc, "item", nullptr, nullptr, MXML_DESCEND)));
    mxmlDelete(doc);
    EXPECT_TRUE(Shown("Ошибка.\n\nФайла:\nnone.bin\nнет на сервере"));
    // https with a certificate of an authority the terminal does not trust.
    EXPECT_EQ(nullptr, KfnFw_FetchList(Ui(), ("https://localhost:" + web["HTTPS_PORT"] + "/fw/firmware.xml").c_str()));
    ASSERT_FALSE(Messages().empty());
    // rfind with position 0 tests for a prefix; the error number after the bracket is left open.
    EXPECT_EQ(Messages().back().rfind("СБОЙ ОБРАБОТКИ ЗАПРОСА GET [", 0), 0u) << Messages().back();
}

// The list is a few kilobytes: an endless list stops at the buffer and an
// endless refusal is not read at all (both at once, the clock untouched); a
// server that trickles its status line is cut once the host layer's clock is
// past the connect and read time-outs (30 s each).
TEST_F(FirmwareTest, SlowAndEndlessListsEndWithTheirBoxes) {
    // As the program does at start-up: a connection cut under neon fails its
    // next write instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Static, so a repeated run of this test in one process finds the server running and only
    // resets it.
    static tsupport::RestPeer peer;
    if (!peer.Running()) {
        ASSERT_TRUE(peer.Start());
    }
    peer.Reset();
    ASSERT_TRUE(peer.TrustIn(rootDir));
    const struct {
        const char* what;
        int status;
        bool endless;
        uint32_t advanceMs; // 0: the clock stays
        const char* box;
    } cases[] = {
        {"an endless list", 200, true, 0, "ПЕРЕЧЕНЬ ПРОШИВОК НЕ РАСПОЗНАН\n\nОБНОВЛЕНИЕ НЕВОЗМОЖНО"},
        {"an endless refusal", 404, true, 0, "НЕВЕРНЫЙ СТАТУС ВЫПОЛНЕНИЯ ЗАПРОСА GET [404]\n\nNot Found"},
        {"a trickled status line", 200, false, 60001,
         "СБОЙ ОБРАБОТКИ ЗАПРОСА GET [1]\n\nПРЕВЫШЕНО ВРЕМЯ ОЖИДАНИЯ ОТВЕТА СЕРВЕРА"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        tsupport::RestAnswer a;
        a.status = k.status;
        a.endless = k.endless;
        a.body = "<firmware>";
        if (k.advanceMs) {
            a.trickle = tsupport::RestTrickle::Status;
            a.trickleSeconds = 0.2;
        }
        peer.Script(a);
        // Counted before the fetch starts, so the wait below recognises this case's own request.
        size_t before = peer.Requests().size();
        // Freezes the clock at its present reading, so that only AdvanceClock can bring the
        // time-out about.
        if (k.advanceMs) osal::SetClockMode(osal::ClockMode::Manual, OsGetTickCount());
        // The fetch blocks, so it runs on another thread while this one moves the clock.
        auto done = std::async(std::launch::async, [&] { return KfnFw_FetchList(Ui(), peer.Url("/fw/firmware.xml").c_str()); });
        // Waits at most 1000 times 10 ms for the request to reach the server. If the clock moved
        // before the fetch took its start time, the jump would be part of that start and no
        // time-out would pass. The 60001 ms are both 30 s limits plus one.
        for (int i = 0; i < 1000 && peer.Requests().size() <= before; ++i) usleep(10000);
        if (k.advanceMs) osal::AdvanceClock(k.advanceMs);
        // Leaving normally would hang, because the destructor of a std::async future waits for its
        // thread. _exit skips destructors, and stdio flushing with them, hence the explicit
        // fflush.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the list was still read 20 s on";
            fflush(stdout);
            _exit(1);
        }
        EXPECT_EQ(nullptr, done.get());
        // Comes before the ASSERT, whose early return would otherwise leave the clock frozen for
        // later tests.
        osal::SetClockMode(osal::ClockMode::Real);
        ASSERT_FALSE(Messages().empty());
        EXPECT_EQ(Messages().back(), k.box);
    }
}

// The whole attempt: the list from nginx, the choice, the download, the question,
// the transfer through the emulator's monitor to rb, whose file is the image.
TEST_F(FirmwareTest, UpdateThroughTheMonitorToRb) {
    std::map<std::string, std::string> web = Web();
    ASSERT_FALSE(web["HTTP_PORT"].empty()) << "nginx did not start";
    const std::string image = tsupport::RandomBytes(2500, 11);
    tsupport::Shell("mkdir -p '" + web["WWW"] + "/fw2'");
    ASSERT_TRUE(tsupport::WriteFile(web["WWW"] + "/fw2/fw-4120600.bin", image));
    ASSERT_TRUE(tsupport::WriteFile(web["WWW"] + "/fw2/firmware.xml",
                                    "<?xml version=\"1.0\"?><firmware>"
                                    "<item type=\"QM410\" model=\"STM32F4\" ver=\"4120300\" file=\"old.bin\" size=\"10\"/>"
                                    "<item type=\"OTHER\" model=\"STM32F4\" ver=\"4120600\" file=\"other.bin\" size=\"10\"/>"
                                    "<item type=\"QM410\" model=\"STM32F4\" ver=\"4120600\" file=\"fw-4120600.bin\" size=\"2500\" sha256=\"" +
                                        Sha256(image) + "\"/></firmware>"));
    LinkSettings();
    // The order check below takes the first occurrence of each request, so entries from before the
    // update must not be in the log.
    unlink(Host("/.host/pm_calls.log").c_str());
    // Started before the update, which blocks in its selection until the key arrives.
    typist.Run({{kKey1}}); // the only item offered
    char report[4096] = "";
    int r = KfnFw_Update(Ui(), ("http://127.0.0.1:" + web["HTTP_PORT"] + "/fw2/firmware.xml").c_str(), 1, report,
                         sizeof report);
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ(1, r) << report;
    EXPECT_NE(std::string(report).find("\nКФН УСПЕШНО ОБНОВЛЕН"), std::string::npos) << report;
    // Blocks are numbered from 0 and the text carries the last number: 2500 bytes take three
    // blocks of 1024, numbered 0 to 2.
    EXPECT_NE(std::string(report).find("\nУСТАНОВЛЕНО 2 ПАКЕТОВ ОБНОВЛЕНИЯ В КФН"), std::string::npos) << report;
    EXPECT_TRUE(Shown("Обновление прошивки\n с версии 4120405\n до версии 4120600.\n\nИмя файла прошивки: "
                      "fw-4120600.bin\n\nПродолжить?"));
    // The three blocks carry 3072 bytes; rb cuts the padding off by the size sent in the header
    // block, so the comparison is exact.
    EXPECT_EQ(tsupport::ReadFile(Host("/.host/firmware/fw-4120600.bin")), image) << "rb's file is the image";
    EXPECT_NE(0, access(Host("/data/app/MAINAPP/data/update.bin").c_str(), F_OK)) << "removed after the transfer";
    EXPECT_EQ(Get("fw_updates"), "1");
    // Power-management requests around the transfer.
    std::string pm = tsupport::ReadFile(Host("/.host/pm_calls.log"));
    size_t a = pm.find("request 2\n"), b = pm.find("request 0\n"), c = pm.find("request 4\n"),
           d = pm.find("request 3\n"), e = pm.find("request 1\n"), f = pm.find("request 5\n");
    // Checking f alone is enough: npos is the largest size_t, so a missing earlier request would
    // break the ascending chain below.
    ASSERT_NE(f, std::string::npos) << pm;
    EXPECT_TRUE(a < b && b < c && c < d && d < e && e < f) << pm;
    // The controller talks packets again.
    QMCommand start;
    ASSERT_GT(start.CmdStart(), 0);
    EXPECT_EQ(0, Kfn_Execute(nullptr, start, KFN_TIMEOUT_FNCMD));
}

TEST_F(FirmwareTest, FlippedCrcEndsTheTransferWithoutAResend) {
    // 1500 bytes make two data blocks, 0 and 1; the second is the one refused, which the report
    // calls packet 1.
    const std::string image = tsupport::RandomBytes(1500, 3);
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/app/MAINAPP/data/update.bin"), image));
    ASSERT_TRUE(Emu().ControlOk("fw-corrupt 2"));
    char report[4096] = "";
    size_t from = WireSize();
    EXPECT_EQ(-1, KfnFw_Flash(Ui(), "update.bin", 1500, 1, report, sizeof report));
    EXPECT_NE(std::string(report).find("\nОШИБКА: СБОЙ ПРИ ОТПРАВКЕ 1 ПАКЕТА ОБНОВЛЕНИЯ В КФН"), std::string::npos)
        << report;
    EXPECT_TRUE(Shown("СБОЙ ПРИ ОТПРАВКЕ ДАННЫХ ОБНОВЛЕНИЯ В КФН"));
    EXPECT_TRUE(Shown("ОБНОВЛЕНИЕ\n\nУСТАНОВЛЕН 0\nИЗ 1 ПАКЕТОВ")) << "the first block was acknowledged";
    int dataBlocks = 0;
    // A length of 1029 singles out the 1024-byte data blocks, as the header block has 133. A
    // resend would bring the count to 3.
    for (const emu::WireEntry& e : Emu().Wire())
        if (e.fromTerminal && e.kind == "bypass" && e.bytes.size() == 1029) dataBlocks++;
    EXPECT_EQ(dataBlocks, 2) << "no block is sent twice";
    EXPECT_EQ(0, access(Host("/data/app/MAINAPP/data/update.bin").c_str(), F_OK)) << "the image stays";
    // The next ordinary request ends the bypass mode; the controller answers it.
    QMCommand start;
    ASSERT_GT(start.CmdStart(), 0);
    EXPECT_EQ(0, Kfn_Execute(nullptr, start, KFN_TIMEOUT_FNCMD));
    (void)from;
}

TEST_F(FirmwareTest, SettingsComeBackIntoAResetController) {
    ASSERT_TRUE(Set("param.0", "17"));
    // The fields are port, period, receive time, send time and host; the saved XML below names
    // them.
    ASSERT_TRUE(Set("ofd.0", "7001|60|30|40|ofd.test"));
    ASSERT_TRUE(Set("tail.0", "THANKS"));
    ASSERT_EQ(0, Kfn_SaveSettings(nullptr));
    std::string saved = tsupport::ReadFile(Host("/data/app/MAINAPP/data/kfn_saved_sets"));
    EXPECT_NE(saved.find("<ofd host=\"ofd.test\" port=\"7001\" period=\"60\" recvtime=\"30\" sendtime=\"40\""),
              std::string::npos)
        << saved;
    EXPECT_NE(saved.find("<oism"), std::string::npos);
    EXPECT_NE(saved.find("param0=\"17\""), std::string::npos);
    // Parameters reset by an update.
    ASSERT_TRUE(Emu().ControlOk("reset"));
    // Clears by hand what the restore must bring back, so the later checks cannot pass on values
    // that were never lost.
    ASSERT_TRUE(Set("ofd.0", "0|0|0|0|"));
    ASSERT_TRUE(Set("tail.0", ""));
    size_t from = WireSize();
    EXPECT_EQ(0, Kfn_RestoreSettings(Ui()));
    // Both 0x66 commands belong to the OFD step: the second restore below, with port 0, sends the
    // same sequence without them.
    EXPECT_EQ((std::vector<int>{0x66, 0x66, 0x4C, 0x4E, 0x46}), Sent(from));
    EXPECT_EQ(Get("ofd.0"), "7001|60|30|40|ofd.test");
    EXPECT_EQ(Get("param.0"), "17");
    EXPECT_EQ(Get("tail.0"), "THANKS");
    EXPECT_NE(0, access(Host("/data/app/MAINAPP/data/kfn_saved_sets").c_str(), F_OK)) << "deleted once restored";

    // A file of the terminal: port 0 skips the OFD step; only 6 header lines and 4 tail lines go.
    std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><kfn><ofd host=\"h\" port=\"0\" period=\"1\" "
                       "recvtime=\"1\" sendtime=\"1\"/><params param0=\"1\" param1=\"2\" param2=\"3\" param3=\"4\" "
                       "param9=\"9\"/><header>";
    for (int i = 0; i < 8; i++) file += "<item>H" + std::to_string(i) + "</item>";
    file += "</header><tail>";
    for (int i = 0; i < 5; i++) file += "<item>T" + std::to_string(i) + "</item>";
    file += "</tail></kfn>";
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/app/MAINAPP/data/kfn_saved_sets"), file));
    from = WireSize();
    EXPECT_EQ(0, Kfn_RestoreSettings(nullptr));
    EXPECT_EQ((std::vector<int>{0x4C, 0x4E, 0x46}), Sent(from));
    EXPECT_EQ(Get("header.5"), "H5");
    EXPECT_EQ(Get("tail.3"), "T3");
    EXPECT_EQ(Get("param.2"), "3");
    EXPECT_EQ(Get("param.3"), "0") << "only param0 to param2 are sent";
}

TEST_F(FirmwareTest, RecoveryAfterAnUpdate) {
    // Normal controller: nothing to do.
    EXPECT_EQ(0, KfnFw_RecoveryDialog(Ui()));
    // Service mode with pending steps: the steps, the restore, the connection check.
    ASSERT_TRUE(Set("ofd.0", "0|0|0|0|"));
    // Used because the controller's own OFD data is blank. Period 60 becomes 60000, sendtime 5000
    // stays as it is, and recvtime 120 would be 120000, so it ends at 65535. The controller's
    // record lists the receive time before the send time.
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/>
        <ofd host="ofd.conf" port="7002" period="60" sendtime="5000" recvtime="120"/></shift></parvela>)");
    ASSERT_TRUE(Emu().ControlOk("mode service"));
    ASSERT_TRUE(Set("service_steps", "3"));
    // 0 covers both a controller that needed nothing and one whose pending steps were completed
    // here; 1 hands the matter to the caller.
    EXPECT_EQ(0, KfnFw_RecoveryDialog(Ui()));
    EXPECT_EQ(Get("mode"), "normal");
    // Seconds become milliseconds; 120 s is clamped to the 16-bit word, never wrapped.
    EXPECT_EQ(Get("ofd.0"), "7002|60000|65535|5000|ofd.conf");
    // Another error: the caller opens the service application.
    ASSERT_TRUE(Emu().ControlOk("error 10"));
    EXPECT_EQ(1, KfnFw_RecoveryDialog(Ui()));
}

TEST_F(FirmwareTest, OnlyAdministratorsOpenTheUpdateAndItsUrlIsKept) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    // The dialog's layout is copied from the project's resources into the test's own tree.
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/app/MAINAPP/res/common_dlg_update_firmware.xml"),
                                    tsupport::ReadFile(std::string(src) + "/res/common_dlg_update_firmware.xml")));
    UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><auth>
        <low mask="x000F" mode="K" login="1" pass="1"/><admin mask="x0010" mode="A" login="9" pass="9"/>
        </auth><shift><settings/></shift></parvela>)");
    ASSERT_GT(User_Login("1", "1"), 0);
    FR_FW_Update(Ui());
    // Comparing the whole list proves that the refusal is the only box; the check after it shows
    // that nothing was saved for this user.
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "ФУНКЦИЯ ОБНОВЛЕНИЯ КФН НЕ ДОСТУПНА\n\nТРЕБУЕТСЯ УРОВЕНЬ ДОСТУПА АДМИНИСТРАТОР"});
    EXPECT_NE(0, access(Host("/data/app/MAINAPP/data/kfn_saved_sets").c_str(), F_OK));
    ASSERT_GT(User_Login("9", "9"), 0);
    typist.Run({{kCancel}});
    FR_FW_Update(Ui());
    EXPECT_EQ("", typist.Stop());
    EXPECT_EQ(0, access(Host("/data/app/MAINAPP/data/kfn_saved_sets").c_str(), F_OK)) << "saved when the dialog opens";
    // The settings above contain no fwupdate node, so this address is a default that opening the
    // dialog stored, even though the dialog was cancelled.
    const char* url = Settings_GetValue("fwupdate", "url");
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url, "http://fw.parvela.ru/fwupdate/firmware.xml");
    // Looks at the file itself, since the value above could exist in memory only.
    EXPECT_NE(tsupport::ReadFile(rootDir + SETTINGS_FILE).find("<fwupdate url="), std::string::npos);
    // Leaves nobody logged in for the tests that follow in this process.
    User_Logout();
}

} // namespace
