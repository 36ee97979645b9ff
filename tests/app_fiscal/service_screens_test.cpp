// Service screens: the register information and its printed QR block, file
// deletion, the fiscal-log upload to the loopback SFTP and FTP servers.
#include "fiscal_fixture.h"

#include "controller_params.h"
#include "dialogs.h"
#include "typist.h"
#include "kfn_internal.h"
#include "loopback_peers.h"
#include "message_box.h"
#include "qmlog.h"
#include "kfn_info.h"
#include "service_screens.h"
#include "text_helpers.h"
#include "keys.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <thread>

namespace {

using namespace tsupport::keys;

// The message-box hook takes three arguments while the fixture's recorder takes a UI object first,
// so null stands in for it here.
int LoaderBox(const char* title, const char* text, unsigned short flags) { return RecordBox(nullptr, title, text, flags); }

class ServiceScreens : public FiscalApp {
protected:
    void SetUp() override {
        FiscalApp::SetUp();
        Ui_SetMessageBoxHook(LoaderBox);
        // The serial text is remembered between calls, so one left by an earlier test would
        // otherwise be reused here.
        Kfn_ForgetSerialText();
    }
    void TearDown() override {
        // The typist stops before the hook and the fixture go away, so no key is still being typed
        // into a screen that is being torn down.
        typist.Stop();
        Ui_SetMessageBoxHook(nullptr);
        FiscalApp::TearDown();
    }
    // Plain concatenation: the terminal path has to start with a slash.
    std::string Host(const std::string& terminalPath) { return rootDir + terminalPath; }
    tsupport::Typist typist;
};

TEST_F(ServiceScreens, InformationTextAndItsPrintedQr) {
    ASSERT_EQ(0, OsRegSetValue("ro.fac.pn", "Q92-PN-7"));
    ASSERT_EQ(0, OsRegSetValue("ro.fac.sn", "SN4455"));
    std::vector<char> text(3072), qr(1024);
    Service_BuildKfnInfo("ВЕРСИЯ: 1\n", "", text.data(), text.size(), qr.data(), qr.size());
    std::string t = text.data(), q = qr.data();
    std::string serial = Get("serial");
    ASSERT_FALSE(serial.empty());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind("ВЕРСИЯ: 1\nЗН: " + serial + "\n", 0), 0u) << t;
    EXPECT_NE(t.find("РЕГИСТРАЦИЯ: ФФД 1.2 ("), std::string::npos) << t;
    EXPECT_NE(t.find("ОИСМ: "), std::string::npos) << "marked goods: the OISM lines";
    EXPECT_NE(t.find("\nPOS PN: Q92-PN-7\nPOS SN: SN4455\n"), std::string::npos) << t;
    // The distance from the last match to the end equals the line's own length only when nothing
    // follows it. Both sides count bytes, so the multi-byte Cyrillic letters don't upset the sum.
    EXPECT_EQ(t.size() - t.rfind("\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ"), strlen("\nКАРТЫ НЕ ПОДДЕРЖИВАЮТСЯ"));
    EXPECT_EQ(q.rfind("\n<QR>" + serial + " ", 0), 0u) << q;
    EXPECT_NE(q.find("Q92-PN-7 SN4455 "), std::string::npos) << q;
    EXPECT_EQ(q.substr(q.size() - 6), "</QR>\n");

    // The printout's QR block reads back.
    int pages = Pages();
    ASSERT_EQ(0, Service_PrintKfnInfo(Ui(), text.data(), qr.data()));
    ASSERT_GT(Pages(), pages);
    // The header may come as a page of its own: every new page is scanned.
    std::string out;
    // Starts one past the old count and includes the last page: with 2 pages before and 4 after,
    // pages 3 and 4 are scanned.
    for (int n = pages + 1; n <= Pages(); n++) {
        std::string png = PrinterPage(n);
        // Swaps the last four characters of the path, which works only for an extension of three
        // letters and a dot.
        png.replace(png.size() - 4, 4, ".png");
        out += tsupport::Shell("/usr/bin/zbarimg -q --raw '" + png + "' 2>/dev/null");
    }
    EXPECT_NE(out.find(serial + " "), std::string::npos) << out;
    EXPECT_NE(out.find("SN4455"), std::string::npos) << out;
}

TEST_F(ServiceScreens, WithoutMarkedGoodsAndFfdUnknown) {
    ASSERT_TRUE(Set("reg_1290", "0"));
    ASSERT_TRUE(Set("ffd", "0"));
    std::vector<char> text(3072);
    // A null QR buffer of size 0 asks for the text alone.
    Service_BuildKfnInfo("", "CARD 1.0", text.data(), text.size(), nullptr, 0);
    std::string t = text.data();
    EXPECT_EQ(t.find("ОИСМ"), std::string::npos) << t;
    EXPECT_EQ(t.find("АС ОКП"), std::string::npos) << t;
    EXPECT_NE(t.find("РЕГИСТРАЦИЯ: ФФД НЕИЗВЕСТЕН\nКФН DT: "), std::string::npos) << t;
    EXPECT_NE(t.find("\nНЕОТПРАВЛЕННЫХ ДОКУМЕНТОВ:\nДЛЯ ОФД: "), std::string::npos) << t;
    EXPECT_NE(t.find("\nБ.МОД: CARD 1.0"), std::string::npos) << t;
}

TEST_F(ServiceScreens, DeletingFilesUntilNoneIsLeft) {
    for (const char* name : {"a.log", "b.xml", "settings.xml"})
        ASSERT_TRUE(tsupport::WriteFile(Host(std::string("/data/app/MAINAPP/data/") + name), "x"));
    // One Enter for each of the two files that can be deleted. The third round finds nothing to
    // offer and ends with a message box, which needs no typed key.
    typist.Run({{kEnter}, {kEnter}});
    Service_DeleteFiles(Ui(), "/data/app/MAINAPP/data/");
    EXPECT_EQ("", typist.Stop());
    EXPECT_NE(0, access(Host("/data/app/MAINAPP/data/a.log").c_str(), F_OK));
    EXPECT_NE(0, access(Host("/data/app/MAINAPP/data/b.xml").c_str(), F_OK));
    EXPECT_EQ(0, access(Host("/data/app/MAINAPP/data/settings.xml").c_str(), F_OK)) << "never offered";
    std::vector<Box> b = Boxes();
    // One box for each deletion and one for the empty list; the check is fatal because b[2] is
    // read below.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].title, "УДАЛЕНИЕ ФАЙЛА");
    EXPECT_EQ(b[2].text, "НЕТ ФАЙЛОВ ДЛЯ УДАЛЕНИЯ");
}

// The log goes packed to the SFTP and FTP servers of the loopback peers.
TEST_F(ServiceScreens, LogUploadReachesSftpAndFtpServers) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::map<std::string, std::string> peers = tsupport::LoopbackPeerState(
        std::string(src) + "/tests/app_core_ftp/peers.sh", "/nonexistent", "svc-peers", true);
    // A key missing from the map reads as an empty string, so peers that did not start also lead
    // to the skip.
    if (peers["PEERS"] != "full") GTEST_SKIP() << "vsftpd and sshd need root to run with their own user";
    std::string dir = peers["DIR"];
    tsupport::Shell("mkdir -p '" + dir + "/sftp/log' '" + dir + "/ftp/log' && chmod 0777 '" + dir + "/sftp/log' '" +
                    dir + "/ftp/log'");
    char logPath[256];
    QMLog_GetFilePath(logPath, sizeof logPath);
    std::string log = Host(logPath);
    // An existing log is kept; a line is written only when there would be nothing to pack.
    if (access(log.c_str(), F_OK) != 0) {
        ASSERT_TRUE(tsupport::WriteFile(log, "fiscal log line\n"));
    }
    tsupport::Shell("mkdir -p '" + Host("/sys/class/net/eth1") + "'");
    // In sysfs a carrier of 1 means the link is up, which matches the ETH1 connection in the
    // settings below.
    ASSERT_TRUE(tsupport::WriteFile(Host("/sys/class/net/eth1/carrier"), "1\n"));
    Str_Copy(Kfn_Cache().id.serialNo, "000777", sizeof Kfn_Cache().id.serialNo);
    struct {
        // The SFTP URL carries the full host path, while the FTP path starts at the server's own
        // root; each leads to the folder listed beside it.
        std::string url, folder;
    } targets[] = {{"sftp://127.0.0.1:" + peers["SSH_PORT"] + dir + "/sftp/log", dir + "/sftp/log"},
                   {"ftp://127.0.0.1:" + peers["FTP_PORT"] + "/log", dir + "/ftp/log"}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.url);
        // The values are pasted in unescaped, so a quote or ampersand in the login or password
        // would break the XML.
        UseSettings(R"(<?xml version="1.0" encoding="utf-8"?><parvela><shift><settings/></shift>
          <connections><conn name="lan" type="ETH1" dhcp="0" ip="127.0.0.1" mask="255.0.0.0" gw="127.0.0.1" dns="127.0.0.1" timeout="5"/></connections>
          <uploadqmlog url=")" + t.url + R"(" login=")" + peers["USER"] + R"(" pass=")" + peers["PASSWORD"] +
                    R"(" query="kkt_"/></parvela>)");
        Kfn_ForgetSerialText();
        Common_sendLog(Ui());
        std::string listing = tsupport::Shell("ls '" + t.folder + "'");
        // The name joins the query prefix and the serial without its leading zeros: 000777 gives
        // kkt_777_. The listing is sorted, so a leftover file with an earlier name would fail
        // this.
        ASSERT_EQ(listing.rfind("kkt_777_", 0), 0u) << listing;
        std::string name = listing.substr(0, listing.find('\n'));
        EXPECT_EQ(name.size() - name.rfind(".zip"), 4u) << name;
        // Starts at a failing value, so the check passes only if a zero exit status is really
        // stored.
        int status = -1;
        tsupport::Shell("/usr/bin/unzip -t '" + t.folder + "/" + name + "' >/dev/null", &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_NE(0, access((log + ".zip").c_str(), F_OK)) << "the archive is removed";
        std::string fiscalLog = tsupport::ReadFile(log);
        EXPECT_EQ(fiscalLog.find(peers["PASSWORD"]), std::string::npos) << "the password never reaches the log";
    }
}

} // namespace
