// The report upload to the back-office kit and to a USB stick, the access check,
// and the single-file and certificate downloads.
#include "exchange_fixture.h"

#include "order_file.h"
#include "shared_services.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace extest;
using tsupport::BoFolder;
using tsupport::BoScheme;

namespace {

// Each test starts with a finished report to send: a registry r.xml for list 77 with one paid
// order, and a card log beside it. The tests then watch three places: the server folder, the work
// directory and the application's data folder.
class ReportTest : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        // A fatal assertion inside the base SetUp only leaves that function, so the failure has to
        // be looked at here before files are written into a tree that may be half built.
        if (HasFatalFailure()) return;
        // The list number 77 ties the registry to its order and comes back in the report names
        // expected below, such as 123-77.zip and 123-77.xml.
        tsupport::WriteFile(work("r.xml"),
                            "<?xml version=\"1.0\"?><orderfiles list_id=\"77\"><file name=\"123-77-1.xml\"/></orderfiles>");
        tsupport::WriteFile(work("123-77-1.xml"), "<?xml version=\"1.0\"?><order list_id=\"77\" state=\"paid\"/>");
        tsupport::WriteFile(cardLog(), "card operations\n");
    }
    std::string cardLog() const { return Host("/data/app/MAINAPP/data/card.log"); }
    bool has(const std::string& hostPath) const { return access(hostPath.c_str(), F_OK) == 0; }
    // With -Z1 unzip prints the bare entry names, one a line, so comparing with "123-77.xml\n"
    // also proves that the archive holds nothing else. Error text is merged in, which makes a
    // missing archive readable in the failure output.
    std::string zipList(const std::string& hostPath) const {
        return tsupport::Shell("/usr/bin/unzip -Z1 '" + hostPath + "' 2>&1");
    }
};

} // namespace

// The full path with packing: both files go as zip archives, the client waits for the
// acknowledgement, and the leftovers on both sides are cleared. The kit is told its answer before
// the upload starts, because the call itself does the waiting.
TEST_F(ReportTest, PackedReportAndCardLogWithAcknowledgement) {
    BoFolder f = folder(BoScheme::Http);
    // The card log folder has to exist on the server beforehand; FailedCardLogUploadKeepsCardLog
    // shows what happens without it. The mode given with -m is applied whatever the umask, so the
    // server can write there under another user.
    tsupport::Shell("mkdir -m 0777 '" + f.file("cardlog") + "'");
    tsupport::BackOfficeAnswers(f, "ack=1\n");
    // An old acknowledgement must not end the wait.
    tsupport::WriteFile(f.file("123-77.st3"), "old\n");
    setClient("<uploadorderpacket " + entryOf(f) + " pack=\"zip\" cardlog_path=\"cardlog\" timeout=\"20\" period=\"0\"/>");
    // Checked before the upload as well, so that the true value afterwards can only come from this
    // upload.
    EXPECT_FALSE(Common_IsReportUploaded());
    ASSERT_EQ(0, Client_UploadOrderPacket(ui)) << Client_LastError();
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН", 1}));
    EXPECT_TRUE(Common_IsReportUploaded()) << "the status line's \"report uploaded\" survives the reboot";
    EXPECT_EQ("123-77.xml\n", zipList(f.file("123-77.zip")));
    EXPECT_EQ("123-card.log\n", zipList(f.file("cardlog/123-card.zip")));
    EXPECT_NE(std::string::npos, tsupport::Shell("/usr/bin/unzip -p '" + f.file("123-77.zip") + "'").find("<order_package"));
    // Neither the temporary name nor the acknowledgement, which was planted above with old
    // content, may stay on the server.
    EXPECT_FALSE(has(f.file("123-77.tmp")));
    EXPECT_FALSE(has(f.file("123-77.st3")));
    // The card log is deleted once it has been delivered, and the two local archives made for the
    // transfer go with it.
    EXPECT_FALSE(has(cardLog()));
    EXPECT_FALSE(has(work("package.zip")));
    EXPECT_FALSE(has(Host("/data/app/MAINAPP/data/card.zip")));
}

// A card log that cannot be delivered does not fail the report: the call still returns 0, but the
// log stays on the terminal and a warning is shown. The second half repeats the upload with the
// folder in place.
TEST_F(ReportTest, FailedCardLogUploadKeepsCardLog) {
    BoFolder f = folder(Kit().full ? BoScheme::Sftp : BoScheme::Ftp);
    // No folder "cardlog" on the server: the card log cannot go.
    setClient("<uploadorderpacket " + entryOf(f) + " cardlog_path=\"cardlog\"/>");
    ASSERT_EQ(0, Client_UploadOrderPacket(ui)) << Client_LastError();
    EXPECT_NE(std::string::npos, tsupport::ReadFile(f.file("123-77.xml")).find("<order_package"));
    EXPECT_TRUE(has(cardLog()));
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН", 1}));
    // The warning comes just before the success message, hence the last but one entry.
    EXPECT_EQ(messages[messages.size() - 2],
              (Message{"ВНИМАНИЕ", "ЖУРНАЛ КАРТОЧНЫХ ОПЕРАЦИЙ НЕ ВЫГРУЖЕН\nФАЙЛ card.log СОХРАНЕН", 1}));

    // Again with the folder there: plain names, and the card log goes.
    tsupport::Shell("mkdir -m 0777 '" + f.file("cardlog") + "'");
    // The same settings and work files serve again, so the first upload must have left them
    // usable.
    ASSERT_EQ(0, Client_UploadOrderPacket(ui)) << Client_LastError();
    EXPECT_EQ("card operations\n", tsupport::ReadFile(f.file("cardlog/123-card.log")));
    EXPECT_FALSE(has(cardLog()));
}

TEST_F(ReportTest, UsbCopy) {
    // The two entries tell which one was chosen: only the second has udisk_path and cardlog_path,
    // and the files expected in reports/ could not land there from the first.
    setClient("<uploadorderpacket url=\"http://127.0.0.1:1/x\" type=\"GPRS\"/><uploadorderpacket url=\"u\" "
              "cardlog_path=\"c\" udisk_path=\"reports\"/>");
    Conn_Current()->type = CONN_NONE; // no link: only the unfiltered entry applies
    boxAnswer = 2; // the plug-in request is cancelled
    EXPECT_NE(0, Client_UploadOrderPacketUdisk(ui));
    EXPECT_FALSE(Common_IsReportUploaded());
    // The answer is shared by all later boxes, so it goes back to OK before the second attempt.
    boxAnswer = 1;
    ASSERT_FALSE(messages.empty());
    // Position 0 means the text begins this way; the code that follows is left open.
    EXPECT_EQ(0u, messages.back().text.find("ВНЕШНИЙ ДИСК НЕ ПОДКЛЮЧЕН (КОД:"));

    // An empty file under this device name is enough for the host layer to see a stick; its
    // contents then appear under .host/media/sda1.
    tsupport::WriteFile(Host("/dev/block/sda1"), "");
    messages.clear();
    ASSERT_EQ(0, Client_UploadOrderPacketUdisk(ui)) << Client_LastError();
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН\n\n123-77.xml", 1}));
    EXPECT_TRUE(Common_IsReportUploaded());
    std::string stick = root + "/.host/media/sda1/reports/";
    EXPECT_NE(std::string::npos, tsupport::ReadFile(stick + "123-77.xml").find("<order_package"));
    // The card log lies beside the report in udisk_path; cardlog_path="c" has no say in the
    // stick's layout.
    EXPECT_EQ("card operations\n", tsupport::ReadFile(stick + "123-card.log"));
    EXPECT_FALSE(has(cardLog()));
}

TEST_F(ReportTest, AccessCheckGivesThePersonsName) {
    BoFolder f = folder(BoScheme::Ftp);
    setClient("<checkaccess " + entryOf(f) + " timeout=\"20\" period=\"0\"/>");
    struct Case {
        const char* conf;
        int result;
        const char* name;
    } cases[] = {
        {u8"mode=ok\ntext=Иванов Иван\n", 0, "Иванов Иван"},
        {"mode=ok\ntext=\n", 0, ""},
        {u8"mode=fail\ntext=Нет доступа\n", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        tsupport::BackOfficeAnswers(f, c.conf);
        // The buffer starts as "x", so the cases that expect an empty name also prove that the
        // call clears it, both for an empty text and for a refusal.
        char name[CLIENT_PERSON_NAME_SIZE] = "x";
        EXPECT_EQ(c.result, Client_CheckAccess(ui, "agent7", "4500123456770000000001", name));
        EXPECT_STREQ(c.name, name);
    }
    // This relies on the refusal being the last case: its text goes to the agent as an error and
    // not into the name.
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "Нет доступа", 9}));
    char name[CLIENT_PERSON_NAME_SIZE];
    EXPECT_NE(0, Client_CheckAccess(ui, "../x", "1", name));
}

TEST_F(ReportTest, GoodsListAndCertificates) {
    BoFolder f = folder(BoScheme::Http);
    tsupport::WriteFile(f.file("goods.xml"), "<?xml version=\"1.0\"?><goodlist/>");
    tsupport::WriteFile(f.file("new-ca.pem"), "CA");
    tsupport::WriteFile(f.file("term.key"), "KEY");
    setClient("<loadgoodlist " + entryOf(f) + "/><updatecert url=\"" + f.url + "\" login=\"" + f.login + "\" pass=\"" +
                  f.pass + "\" ca=\"new-ca.pem\" pkey=\"term.key\"/>",
              "");
    // This attribute gives only the name on the server; the local copy is goodlist.xml whatever
    // the remote name is.
    mxmlElementSetAttr(Settings_GetNode("client"), "goodlist_name", "goods.xml");
    ASSERT_EQ(0, Client_LoadGoodList(ui)) << Client_LastError();
    EXPECT_EQ("<?xml version=\"1.0\"?><goodlist/>", tsupport::ReadFile(Host("/data/app/MAINAPP/data/goodlist.xml")));
    EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "ПЕРЕЧЕНЬ ТОВАРА ЗАГРУЖЕН!", 1}));

    // The CA named by the entry is not there yet: the http entry does not need it.
    ASSERT_EQ(0, Client_UpdateCert(ui)) << Client_LastError();
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ", "СЕРТИФИКАТЫ УСПЕШНО ЗАГРУЖЕНЫ:\nnew-ca.pem\nterm.key\n", 1}));
    EXPECT_EQ("CA", tsupport::ReadFile(Host("/data/app/MAINAPP/data/new-ca.pem")));
    struct stat st;
    ASSERT_EQ(0, stat(Host("/data/app/MAINAPP/data/term.key").c_str(), &st));
    // The private key must be readable by its owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A certificate name with a path step would leave the data folder and, here, reach the
    // settings file, so the entry is refused.
    setClient("<updatecert url=\"" + f.url + "\" ca=\"../settings.xml\"/>");
    EXPECT_NE(0, Client_UpdateCert(ui));
    // An entry that names no certificate at all is an error with its own message, not a success
    // with an empty list.
    setClient("<updatecert url=\"" + f.url + "\"/>");
    EXPECT_NE(0, Client_UpdateCert(ui));
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "СЕРТИФИКАТЫ БЕЗОПАСНОСТИ НЕ ИСПОЛЬЗУЮТСЯ ДЛЯ ЭТОГО СОЕДИНЕНИЯ", 9}));
}
