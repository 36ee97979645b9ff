// The update steps against the back-office kit and the host installer: application
// packages (appinfo compared with the installed application), configuration files,
// the radio firmware, the OS and update packets.
#include "exchange_fixture.h"

#include "app_info.h"
#include "battery.h"
#include "exchange_menu.h"
#include "framebuffer.h"
#include "png_capture.h"
#include "rest_peer.h"
#include "updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace extest;
using tsupport::BoFolder;
using tsupport::BoScheme;

namespace {

// The controller's FFD code, in the register's identity.
void SetFfd(unsigned short ffd) {
    // The whole identity is read, changed in one field and written back, so the other fields keep
    // what the fixture gave them.
    KfnIdentity id = Kfn_Identity();
    id.fwFfd = ffd;
    Kfn_SetIdentity(id);
}

// This is the path as the terminal sees it. Calls into the program take it as it is, while the
// tests' own file access goes through data(), which maps it into the host tree.
const std::string kData = "/data/app/MAINAPP/data/";

// Brings the terminal into a state in which updates may run and gives the tests views of what came
// out: the boxes, the installer log, the reboot marker and the data folder. Most tests put a file
// on the server folder, name it in the client settings, run one step and compare these.
class UpdateTest : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        if (HasFatalFailure()) return;
        OsRegSetValue("host.reboot", "return");
        // The word carries the charge in percent in its low bits and 0x2000 for external power, so
        // that no step is refused for a low battery. RadioFirmwareChoiceTable tries the other
        // values.
        Battery_LevelWord().store(0x2000 | 80);
        // The service application's line, version 2.1.0 built 01.12.2025, is what its packages are
        // compared with. The main application is measured by the running program's own version,
        // 3.3.0, and not by the 1.0 written here.
        tsupport::WriteFile(Host("/.host/apps/registry"), "MAINAPP;CashApp;1.0\nRADUved_O92;RADUved_O92;01.12.2025;Service 2.1.0\n");
        // The build date changes with each build, so the cases derive their dates from it instead
        // of fixing them.
        App_GetVersionDate(&day, &month, &year);
    }
    void TearDown() override {
        // The battery word outlives the fixture, so it is put back for the tests that follow.
        Battery_LevelWord().store(0);
        ExchangeTest::TearDown();
    }
    // The boxes shown, without the progress texts drawn on the way.
    static std::vector<Message> Boxes() {
        // Tests that count boxes use this copy, since the number of progress texts depends on how
        // a step goes. Tests that must prove that a step did not even begin look at messages
        // itself.
        std::vector<Message> out;
        for (auto& m : messages)
            if (!(m.flags & MB_DRAW_ONLY)) out.push_back(m);
        return out;
    }
    std::string data(const std::string& name) const { return Host(kData + name); }
    std::string installerLog() const { return tsupport::ReadFile(Host("/.host/installer.log")); }
    bool rebooted() const { return access(Host("/.host/reboot_requested").c_str(), F_OK) == 0; }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // A zip (or, with sevenZip, a 7-Zip archive) of name=content pairs at hostPath.
    static void Archive(const std::string& hostPath, const std::vector<std::pair<std::string, std::string>>& entries,
                        bool sevenZip = false) {
        std::string dir = hostPath + ".d";
        // The old archive is deleted first because both packers add to an existing file, which
        // would leave entries of an earlier package in the new one.
        tsupport::Shell("rm -rf '" + dir + "' '" + hostPath + "' && mkdir -p '" + dir + "'");
        std::string names;
        for (auto& e : entries) {
            tsupport::WriteFile(dir + "/" + e.first, e.second);
            // The names are passed in the order given, so a test can place appinfo first or last
            // in the archive.
            names += " '" + e.first + "'";
        }
        int status = -1;
        // Packing from inside the folder keeps the stored names free of a path; appinfo must lie
        // at the top of the package.
        tsupport::Shell("cd '" + dir + "' && " +
                            (sevenZip ? "/usr/bin/7z a -bd -t7z '" + hostPath + "'" + names + " >/dev/null"
                                      : "/usr/bin/zip -q '" + hostPath + "'" + names),
                        &status);
        ASSERT_EQ(0, status);
        // Only the archive itself may stay, since it is often built in the folder that plays the
        // server.
        tsupport::Shell("rm -rf '" + dir + "'");
    }
    std::string ownDate(int dayShift = 0) const {
        // The numbers are not padded to two digits, unlike the dates in the messages, so the
        // reader of the date has to accept both forms.
        return std::to_string(day + dayShift) + "." + std::to_string(month) + "." + std::to_string(year);
    }
    uint16_t day = 0, month = 0, year = 0;
};

// An empty argument leaves its line out altogether, which is how the cases get a package without
// desc or version. The desc line is written before version, an order that matters to the date
// check.
std::string AppInfo(const std::string& desc, const std::string& version, const std::string& name = "CashApp") {
    std::string t = "id=MAINAPP\nname=" + name + "\n";
    if (!desc.empty()) t += "desc=" + desc + "\n";
    if (!version.empty()) t += "version=" + version + "\n";
    return t;
}

// Passes the text with its explicit length and hands back both the result and the message: 1 means
// install, 0 not needed, a negative value a package that must be refused.
int Check(const char* expected, const std::string& info, std::string* message) {
    char text[UPD_MESSAGE_SIZE];
    int r = Upd_CheckAppInfo(expected, info.c_str(), (int)info.size(), text);
    *message = text;
    return r;
}

} // namespace

// The version word in desc is compared first, and the build date in version decides only when the
// versions are equal. The name has to match the expected application before any of this counts.
TEST_F(UpdateTest, AppInfoIsComparedWithTheProgramAndTheInstalledApplication) {
    char ownText[40];
    // Messages show the day and month with two digits, so the expected text is built that way from
    // the same date.
    snprintf(ownText, sizeof ownText, "%02u.%02u.%u", day, month, year);
    // Against the running 3.3.0, "Cash 3.3.08" is newer because 08 counts as 8; read as octal it
    // would give 0 and look equal. "Cash 3.2.9" loses although its date is later. A date such as
    // 9.12 yields two numbers instead of three and is refused with that count in the message. For
    // an application that is not installed there is nothing to compare, so even a missing desc
    // leads to an install.
    struct Case {
        const char* name;
        const char* expected;
        std::string info;
        int result;
        std::string message;
    } cases[] = {
        {"newer version", "CashApp", AppInfo("Cash 3.3.1", "1.1.2020"), 1, ""},
        {"same version, later build", "CashApp", AppInfo("Cash 3.3.0", ownDate(1)), 1, ""},
        {"same version and build", "CashApp", AppInfo("Cash 3.3.0", ownDate()), 0,
         std::string("ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nДАТА ТЕК: ") + ownText + "\nДАТА ОБН: " + ownText},
        {"older version", "CashApp", AppInfo("Cash 3.2.9", ownDate(1)), 0,
         "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nТЕКУЩАЯ 3.3.0\nОБНОВЛ. 3.2.9"},
        {"no version word is 0.0.0", "CashApp", AppInfo("Cash build", ""), 0,
         "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nТЕКУЩАЯ 3.3.0\nОБНОВЛ. 0.0.0"},
        {"the first word does not count", "CashApp", AppInfo("3.9.9 and 3.3.1", ""), 1, ""},
        {"decimal, not octal", "CashApp", AppInfo("Cash 3.3.08", ""), 1, ""},
        {"CR line ends", "CashApp", "id=MAINAPP\r\nname=CashApp\r\ndesc=Cash 3.3.1\r\n", 1, ""},
        {"wrong name stops after an update", "CashApp", "id=MAINAPP\ndesc=Cash 3.9.0\nname=Other\n", -1,
         "ИМЯ ОБНОВЛЕНИЯ НЕ СООТВЕТСТВУЕТ ПРИЛОЖЕНИЮ\n'Other'\n'CashApp'"},
        {"no desc", "CashApp", AppInfo("", "1.1.2030"), -2, "ПОВРЕЖДЕН ФАЙЛ ОПИСАНИЯ ПРИЛОЖЕНИЯ\nCashApp"},
        {"version before desc: no date check", "CashApp",
         "id=MAINAPP\nname=CashApp\nversion=" + ownDate() + "\ndesc=Cash 3.3.0\n", 1, ""},
        {"bad build date", "CashApp", AppInfo("Cash 3.3.0", "9.12"), -1,
         "НЕ УДАЛОСЬ ОПРЕДЛИТЬ ДАТУ СБОРКИ ЗАГРУЖЕНОГО ОБНОВЛЕНИЯ:\n\ncount=2: 9.12"},
        {"service app: newer", "RADUved_O92", "id=RADUved_O92\nname=RADUved_O92\ndesc=Service 2.1.1\n", 1, ""},
        {"service app: same version, same date", "RADUved_O92",
         "id=RADUved_O92\nname=RADUved_O92\ndesc=Service 2.1.0\nversion=1.12.2025\n", 0,
         "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nДАТА ТЕК: 01.12.2025\nДАТА ОБН: 01.12.2025"},
        {"service app: same version, later date", "RADUved_O92",
         "id=RADUved_O92\nname=RADUved_O92\ndesc=Service 2.1.0\nversion=2.12.2025\n", 1, ""},
        {"app not installed, no desc", "NEWAPP", "id=NEWAPP\nname=NEWAPP\nversion=1.1.2026\n", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        EXPECT_EQ(c.result, Check(c.expected, c.info, &message));
        // The text is compared only when the package is not to be installed; a result of 1 needs
        // no message.
        if (c.result <= 0) {
            EXPECT_EQ(c.message, message);
        }
    }
}

TEST_F(UpdateTest, AppInfoIsReadFromZipSevenZipAndSignedPackages) {
    const std::string info = AppInfo("Cash 3.3.1", "1.1.2026");
    std::string zip = data("a.aip"), sz = data("b.aip"), bad = data("c.aip");
    // appinfo is the second entry here and the first in the 7-Zip archive, so the reader may not
    // depend on its place.
    Archive(zip, {{"bin", "x"}, {"appinfo", info}});
    Archive(sz, {{"appinfo", info}, {"bin", "y"}}, true);
    // A sound archive that merely lacks appinfo: it opens, but the search must fail.
    Archive(bad, {{"bin", "x"}});
    // The tail is 268 filler bytes and the 16 characters of the marker, 284 in all; that is the
    // number the length check below takes off.
    std::string signedPkg = tsupport::ReadFile(zip) + std::string(268, 'S') + "SIGNED_VER:00001";
    tsupport::WriteFile(data("s.aip"), signedPkg);
    char buf[UPD_APPINFO_SIZE], message[UPD_MESSAGE_SIZE];
    for (const char* name : {"a.aip", "b.aip", "s.aip"}) {
        SCOPED_TRACE(name);
        // The return value is the length of the text without the terminator, and comparing buf as
        // a string shows that the terminator is there.
        ASSERT_EQ((int)info.size(), Upd_ReadAppInfo((kData + name).c_str(), buf, sizeof buf, message));
        EXPECT_EQ(info, buf);
    }
    // The signature block is no part of the archive.
    int fd = OsOpen((kData + "s.aip").c_str(), O_RDONLY);
    EXPECT_EQ((long)signedPkg.size() - 284, Upd_PackageLength(fd));
    close(fd);
    // Two failures with different texts: an archive without appinfo counts as damaged and shows a
    // code, which the prefix comparison leaves open, while a file that is not there cannot be
    // opened at all.
    EXPECT_EQ(-1, Upd_ReadAppInfo((kData + "c.aip").c_str(), buf, sizeof buf, message));
    EXPECT_EQ(0, strncmp(message, "ПОВРЕЖДЕННЫЙ АРХИВ ОБНОВЛЕНИЯ (код ", strlen("ПОВРЕЖДЕННЫЙ АРХИВ ОБНОВЛЕНИЯ (код ")));
    EXPECT_EQ(-1, Upd_ReadAppInfo((kData + "none.aip").c_str(), buf, sizeof buf, message));
    EXPECT_STREQ("НЕ СМОГ ОТКРЫТЬ АРХИВ ОБНОВЛЕНИЯ", message);
    // A short buffer takes what fits.
    EXPECT_EQ(9, Upd_ReadAppInfo((kData + "a.aip").c_str(), buf, 10, message));
}

// The same step runs twice against one server folder, first with a package newer than 3.3.0 and
// then with an older one. In both runs the downloaded file must be gone afterwards.
TEST_F(UpdateTest, NewerPackageIsInstalledOlderIsNot) {
    BoFolder f = folder(BoScheme::Http);
    setClient("<updateapp " + entryOf(f) + "/>");
    Archive(f.file("CashApp.aip"), {{"appinfo", AppInfo("Cash 3.3.1", "1.1.2026")}, {"bin", "new"}});
    Upd_App(ui);
    // The installer is given the local copy in the data folder, by the path the terminal uses.
    EXPECT_NE(std::string::npos, installerLog().find("install 1 - /data/app/MAINAPP/data/CashApp.aip"))
        << installerLog();
    EXPECT_TRUE(rebooted());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ", "ПРИЛОЖЕНИЕ УСПЕШНО ОБНОВЛЕНО\n\nККМ БУДЕТ ПЕРЕЗАГРУЖЕН!", 1}));
    EXPECT_FALSE(Exists(data("CashApp.aip")));
    // The installed copy is the server's file.
    EXPECT_EQ(tsupport::ReadFile(f.file("CashApp.aip")), tsupport::ReadFile(Host("/.host/installed/CashApp.aip")));

    // The log and the marker are left from the first run; the second half proves their absence, so
    // they have to go first.
    unlink(Host("/.host/installer.log").c_str());
    unlink(Host("/.host/reboot_requested").c_str());
    messages.clear();
    Archive(f.file("CashApp.aip"), {{"appinfo", AppInfo("Cash 3.2.9", "1.1.2026")}});
    Upd_App(ui);
    EXPECT_EQ("", installerLog());
    EXPECT_FALSE(rebooted());
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ", "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ:\nТЕКУЩАЯ 3.3.0\nОБНОВЛ. 3.2.9", 1}));
    EXPECT_FALSE(Exists(data("CashApp.aip")));
}

// One service package goes through four runs: an installer failure, a wrong digest, a right digest
// and a refused transport. The server file stays the same, so the settings and the host files
// alone decide the outcome.
TEST_F(UpdateTest, ServicePackageInstallFailureAndDigestAndPlainTransport) {
    BoFolder f = folder(BoScheme::Ftp);
    Archive(f.file("raduved_o92.aip"),
            {{"appinfo", "id=RADUved_O92\nname=RADUved_O92\ndesc=Service 2.2.0\nversion=1.1.2026\n"}});
    // The installer refuses.
    setClient("<updatekkt " + entryOf(f) + "/>");
    // The line names the package and the code its installation returns, which the error box must
    // show.
    tsupport::WriteFile(Host("/.host/installer_results"), "raduved_o92.aip -7777\n");
    Upd_KktApp(ui);
    EXPECT_NE(std::string::npos, installerLog().find("install 1 - /data/app/MAINAPP/data/raduved_o92.aip"));
    // A failed installation changes nothing on the terminal, so there is no reason to reboot.
    EXPECT_FALSE(rebooted());
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "СБОЙ (-7777) ПРИ УСТАНОВКЕ ОБНОВЛЕНИЯ\nraduved_o92.aip\n", 9}));
    EXPECT_FALSE(Exists(data("raduved_o92.aip")));
    // The forced failure must be lifted, or the run with the matching digest would fail for the
    // wrong reason.
    unlink(Host("/.host/installer_results").c_str());
    unlink(Host("/.host/installer.log").c_str());

    // A digest that does not match: nothing is installed.
    setClient("<updatekkt " + entryOf(f) + " sha256=\"" + std::string(64, 'a') + "\"/>");
    Upd_KktApp(ui);
    // The digest is checked between download and installation: the file did arrive, but the
    // installer is not called and the file is deleted.
    EXPECT_EQ("", installerLog());
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "КОНТРОЛЬНАЯ СУММА ФАЙЛА НЕ СОВПАДАЕТ\nraduved_o92.aip", 9}));
    EXPECT_FALSE(Exists(data("raduved_o92.aip")));
    // The matching digest installs.
    std::string sum = tsupport::Shell("sha256sum '" + f.file("raduved_o92.aip") + "' | cut -c1-64");
    // The command's output ends with a line feed; cutting it to 64 characters leaves the bare
    // digest for the attribute.
    sum.resize(64);
    setClient("<updatekkt " + entryOf(f) + " sha256=\"" + sum + "\"/>");
    Upd_KktApp(ui);
    EXPECT_NE(std::string::npos, installerLog().find("install 1 - /data/app/MAINAPP/data/raduved_o92.aip"));
    EXPECT_TRUE(rebooted());
    unlink(Host("/.host/installer.log").c_str());

    // Plain ftp is refused when the settings ask for secure updates.
    setClient("<updatekkt " + entryOf(f) + "/>", "");
    // The attribute is set in the loaded tree, after setClient, so it takes effect without a new
    // settings file.
    mxmlElementSetAttr(Settings_GetNode("client"), "update_secure_only", "1");
    messages.clear();
    Upd_KktApp(ui);
    EXPECT_EQ("", installerLog());
    // This counts all messages, progress texts included: the refusal comes before any download
    // text is drawn.
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(messages[0], (Message{"ОШИБКА", "ОБНОВЛЕНИЕ ПО НЕЗАЩИЩЕННОМУ СОЕДИНЕНИЮ ЗАПРЕЩЕНО\nupdatekkt", 9}));
}

namespace {

// An empty dt leaves the attribute out instead of writing it empty, and the two are different
// cases for the reader. The body is placed beside the common section.
std::string SettingsFile(const std::string& dt, const std::string& body = "") {
    return "<?xml version=\"1.0\"?><parvela" + (dt.empty() ? std::string() : " dt=\"" + dt + "\"") +
           "><common><workdir>orders</workdir></common>" + body + "</parvela>";
}

} // namespace

// Only a later dt in the server's file replaces the settings. The three runs differ in the dt of
// the installed file: one second earlier, equal, and absent.
TEST_F(UpdateTest, SettingsAreInstalledOnlyWhenNewer) {
    BoFolder f = folder(BoScheme::Http);
    // The entry belongs in the installed file, since the step learns the server from the settings
    // it is about to replace.
    const std::string client = "<client config_name110=\"s110.xml\"><updateconfig " + entryOf(f) + "/></client>";
    // Puts the terminal back to a settings file with the given dt and runs the step, so the runs
    // do not depend on one another.
    auto install = [&](const std::string& currentDt) {
        ASSERT_TRUE(tsupport::WriteFile(data("settings.xml"), SettingsFile(currentDt, client)));
        // The wider mode is set on purpose: finding 0600 afterwards proves that the update sets it
        // and does not inherit it.
        chmod(data("settings.xml").c_str(), 0644);
        // The tree in memory still comes from the previous file; it has to be freed before the new
        // file is loaded.
        Settings_Free();
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        messages.clear();
        unlink(Host("/.host/reboot_requested").c_str());
        Upd_Settings(ui);
    };
    SetFfd(3); // the controller's FFD picks config_name110
    // The marker element is only in the server's file, so finding it in the loaded settings shows
    // which file is in use.
    const std::string fresh = SettingsFile("2025-12-01 10:00:00", "<marker v=\"new\"/>" + client);
    tsupport::WriteFile(f.file("s110.xml"), fresh);

    // One second is enough, since the server's file says 10:00:00.
    install("2025-12-01 09:59:59");
    // The settings are taken over byte for byte, unlike the side files, which are written anew
    // from their tree.
    EXPECT_EQ(fresh, tsupport::ReadFile(data("settings.xml")));
    struct stat st;
    ASSERT_EQ(0, stat(data("settings.xml").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(nullptr, Settings_GetNode("marker")); // reloaded
    EXPECT_TRUE(rebooted());
    EXPECT_EQ(messages.back(),
              (Message{"ВНИМАНИЕ", "ФАЙЛ НАСТРОЕК УСПЕШНО ОБНОВЛЕН!\n\nБУДЕТ ВЫПОЛНЕНА ПЕРЕЗАГРУЗКА.", 1}));
    EXPECT_FALSE(Exists(data("settings.tmp")));

    install("2025-12-01 10:00:00");
    // install() wrote a file without the marker, and an equal dt must leave that file and its tree
    // in use.
    EXPECT_EQ(nullptr, Settings_GetNode("marker"));
    EXPECT_FALSE(rebooted());
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ",
                                        "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ\n\nTEK:2025-12-01 10:00:00\nНОВ:2025-12-01 10:00:00", 1}));
    EXPECT_FALSE(Exists(data("settings.tmp")));

    // A settings root without dt counts as the earliest date.
    install("");
    EXPECT_NE(nullptr, Settings_GetNode("marker"));
}

TEST_F(UpdateTest, SettingsFilesThatAreNotSettingsAreRefused) {
    // The dates lie far ahead, so a refusal cannot be put down to age. The first case has the
    // right root and date and fails only because the XML declaration is missing. A dt without the
    // time of day is a format error, not midnight.
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"no declaration", "<parvela dt=\"2030-01-01 00:00:00\"/>",
         "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ 'parvela'\nremote.xml"},
        {"other root", "<?xml version=\"1.0\"?><html dt=\"2030-01-01 00:00:00\"/>",
         "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ 'parvela'\nremote.xml"},
        {"no dt", "<?xml version=\"1.0\"?><parvela/>", "В РАЗДЕЛЕ 'parvela' НЕ НАЙДЕН АТРИБУТ 'dt'\nremote.xml"},
        {"short dt", "<?xml version=\"1.0\"?><parvela dt=\"2030-01-01\"/>",
         "В РАЗДЕЛЕ 'parvela' НЕ ВЕРНЫЙ ФОРМАТ АТРИБУТА 'dt'\nremote.xml"},
        {"not xml", "<?xml version=\"1.0\"?><parvela dt=", "СТРУКТУРА ФАЙЛА ОБНОВЛЕНИЯ НЕ СООТВЕТСТВУЕТ XML\nremote.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsupport::WriteFile(data("dl.xml"), c.file);
        char message[UPD_MESSAGE_SIZE];
        // Two names go in: the local file is the one read, and the remote one appears in the
        // message because that is the name the operator knows.
        EXPECT_EQ(-1, Upd_CheckSettings("remote.xml", (kData + "dl.xml").c_str(), message));
        EXPECT_EQ(c.message, message);
    }
    char message[UPD_MESSAGE_SIZE];
    EXPECT_EQ(-1, Upd_CheckSettings("remote.xml", (kData + "absent.xml").c_str(), message));
    // The number in brackets is the system's error code; 2 is ENOENT, no such file.
    EXPECT_EQ("ОШИБКА ОТКРЫТИЯ ФАЙЛА ОБНОВЛЕНИЯ (2)\nremote.xml", std::string(message));
    // The remote name by the controller's FFD, with its fall-backs.
    setClient("", "");
    // The node belongs to the settings tree and stays valid here because nothing reloads the
    // settings until the end of the test.
    mxml_node_t* client = Settings_GetNode("client");
    char name[64];
    SetFfd(2);
    // With no name configured at all, the last fall-back applies.
    EXPECT_STREQ("settings.xml", Upd_SettingsRemoteName(name, sizeof name));
    mxmlElementSetAttr(client, "config_name", "all.xml");
    // FFD 2 has no name of its own yet, so the general config_name is used.
    EXPECT_STREQ("all.xml", Upd_SettingsRemoteName(name, sizeof name));
    mxmlElementSetAttr(client, "config_name105", "s105.xml");
    // Both special names are present from here on, so only the FFD code can decide between them: 2
    // takes config_name105 and 0 takes config_name101.
    mxmlElementSetAttr(client, "config_name101", "s101.xml");
    EXPECT_STREQ("s105.xml", Upd_SettingsRemoteName(name, sizeof name));
    SetFfd(0);
    EXPECT_STREQ("s101.xml", Upd_SettingsRemoteName(name, sizeof name));
    SetFfd(4);
    // Code 4 matches neither of the special names set here and falls back to config_name.
    EXPECT_STREQ("all.xml", Upd_SettingsRemoteName(name, sizeof name));
}

// Files that hold passwords or keys are owner-only from their first byte: the
// peer sends them slowly, and a watcher looks at the file while it downloads.
TEST_F(UpdateTest, SecretFilesAreOwnerOnlyWhileTheyDownload) {
    // The peer is static and started only when it is not running, so repeated runs in one process
    // share it.
    static tsupport::RestPeer peer;
    if (!peer.Running()) {
        ASSERT_TRUE(peer.Start());
    }
    peer.Reset();
    // Both certificates have to be in place before the first request: one lets the client accept
    // the peer, the other is the CA file that the updatecert entry names.
    ASSERT_TRUE(peer.TrustIn(root));
    ASSERT_TRUE(peer.CopyCert("ca.pem", data("peer-ca.pem")));
    const std::string url = "url=\"" + peer.Url("/bo") + "\"";
    setClient("<updateauth " + url + "/><updateonlinepay " + url + "/><updateconfig " + url + "/><updatecert " + url +
              " ca=\"peer-ca.pem\" pkey=\"term.key\"/>");
    // The local name is the temporary one that exists during the transfer. It is formed in two
    // ways: the extension is replaced, as in auth.tmp, or "tmp" is appended, as in term.keytmp.
    struct Case {
        const char* remote;
        const char* local;
        std::function<void()> run;
    } cases[] = {
        {"auth.xml", "auth.tmp", [&] { Upd_Auth(ui); }},
        {"onlinepay.xml", "onlinepay.tmp", [&] { Upd_OnlinePay(ui); }},
        {"settings.xml", "settings.tmp", [&] { Upd_Settings(ui); }},
        {"term.key", "term.keytmp", [&] { Client_UpdateCert(ui); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.remote);
        // Clears the answers and the recorded requests of the previous case, so the count at the
        // end belongs to this one.
        peer.Reset();
        // The certificate update fetches the CA first, at once.
        const std::string ca = tsupport::ReadFile(peer.CertDir() + "/ca.pem");
        // The client asks for the size with HEAD before it fetches with GET, so each file needs an
        // answer for both. The cases without a certificate update leave these two unused.
        for (const char* method : {"HEAD", "GET"}) {
            tsupport::RestAnswer a;
            a.method = method;
            a.path = "/bo/peer-ca.pem";
            a.body = ca;
            peer.Script(a);
        }
        tsupport::RestAnswer head;
        head.method = "HEAD";
        head.path = std::string("/bo/") + k.remote;
        // Four bytes announced here match the four single-byte pieces sent by the slow GET.
        head.body = "xxxx";
        peer.Script(head);
        tsupport::RestAnswer slow = head;
        slow.method = "GET";
        slow.body = "x";
        slow.chunked = true;
        slow.repeat = 4;
        // Four pieces with half a second between them keep the file open for well over a second,
        // while the watcher looks every 5 milliseconds.
        slow.pauseSeconds = 0.5;
        peer.Script(slow);

        // The flag is atomic because both threads use it at the same time. The plain mode is
        // written by the watcher and read here only after join, which orders the two.
        std::atomic<bool> done{false};
        int mode = -1;
        std::thread watcher([&] {
            struct stat st;
            // The loop ends at the first sight of the file, so the mode recorded is an early one
            // and a later tightening could not hide a wide start.
            while (!done && mode < 0) {
                if (stat(data(k.local).c_str(), &st) == 0) mode = (int)(st.st_mode & 0777);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The outcome of the step is ignored, since the four bytes sent are no valid file anyway;
        // only the mode during the transfer matters.
        k.run();
        // Set before join: a watcher that has not seen the file would otherwise loop for ever.
        done = true;
        watcher.join();
        // A value of -1 means that the file was not seen under the expected name, which fails here
        // too.
        EXPECT_EQ(0600, mode);
        EXPECT_GE(peer.Requests().size(), 2u); // the slow download was asked for
    }
}

// First three good files go through download, check and rewrite; then wrong ones replace them on
// the server, and the installed copies must not change.
TEST_F(UpdateTest, SideFilesAreCheckedAndRewritten) {
    BoFolder f = folder(BoScheme::Ftp);
    // The UTM section is there, so the EGAIS start after the install has its settings.
    setClient("<updateauth " + entryOf(f) + "/><updateonlinepay " + entryOf(f) + "/><updateutm " + entryOf(f) + "/>",
              "<utm url=\"http://127.0.0.1:9/\" id=\"1\" inn=\"1\" kpp=\"1\" name=\"n\" address=\"a\"/>");
    // 8-bit bytes (CP1251) survive as they are; the file is the tree written anew
    // (the server's files are in the form the XML layer writes, so they compare equal).
    const std::string pay = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><list><tinkoffqr><item possn=\"P1\" "
                            "shop=\"\xcc\xe0\xe3\xe0\xe7\xe8\xed \xb9" "1\" /></tinkoffqr></list>\n";
    // The UTM file keeps its section one level below the root, as the users file does with auth.
    const std::string utm = "<?xml version=\"1.0\" encoding=\"windows-1251\"?><d><utm><item sn=\"1\" "
                            "name=\"\xce\xce\xce\" /></utm></d>\n";
    const std::string auth = "<?xml version=\"1.0\" encoding=\"utf-8\"?><users><auth><seller login=\"a\" "
                             "name=\"" u8"Иван" "\" /></auth></users>\n";
    // The files go to the server under the default remote names, since no attribute in the
    // settings gives others.
    tsupport::WriteFile(f.file("onlinepay.xml"), pay);
    tsupport::WriteFile(f.file("utmegais.xml"), utm);
    tsupport::WriteFile(f.file("auth.xml"), auth);
    EXPECT_EQ(0, Upd_OnlinePay(ui));
    EXPECT_EQ(0, Upd_UtmEgais(ui));
    EXPECT_EQ(0, Upd_Auth(ui));
    // A good file shows no box at all; any that did appear is reported with its text, which says
    // more than a failed count.
    for (const Message& m : Boxes()) ADD_FAILURE() << m;
    // The commands are chained with &&, so the status is 0 only when all three pairs are identical
    // byte for byte.
    int status = -1;
    tsupport::Shell("cmp '" + f.file("onlinepay.xml") + "' '" + data("onlinepay.xml") + "' && cmp '" +
                        f.file("utmegais.xml") + "' '" + data("utmegais.xml") + "' && cmp '" + f.file("auth.xml") +
                        "' '" + data("auth.xml") + "'",
                    &status);
    EXPECT_EQ(0, status) << tsupport::ReadFile(data("onlinepay.xml")) << tsupport::ReadFile(data("utmegais.xml"))
                         << tsupport::ReadFile(data("auth.xml"));
    struct stat st;
    ASSERT_EQ(0, stat(data("auth.xml").c_str(), &st));
    // The users file and, below, the payment file hold credentials and must be owner-only; the
    // mode of the UTM file is not checked.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(data("onlinepay.xml").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    for (const char* tmp : {"auth.tmp", "onlinepay.tmp", "utmegais.tmp"}) EXPECT_FALSE(Exists(data(tmp))) << tmp;

    // Files that are not what they claim are refused; the installed ones stay.
    struct Case {
        // The steps have one signature, so a plain function pointer lets the table run them. A
        // payment file is refused only when it has no provider section: the message names sberqr,
        // yet the file accepted above had only tinkoffqr.
        const char* name;
        std::string remote, content;
        int (*step)(gxUI*);
        std::string installed, message;
    } cases[] = {
        {"auth with another root", "auth.xml", "<?xml version=\"1.0\"?><html><body/></html>", Upd_Auth, "auth.xml",
         "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ 'auth'\nauth.xml"},
        {"auth not xml", "auth.xml", "<users><auth>", Upd_Auth, "auth.xml",
         "СТРУКТУРА ФАЙЛА ОБНОВЛЕНИЯ НЕ СООТВЕТСТВУЕТ XML\nauth.xml"},
        {"onlinepay without a provider", "onlinepay.xml", "<?xml version=\"1.0\"?><list/>", Upd_OnlinePay,
         "onlinepay.xml", "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ 'sberqr'\nonlinepay.xml"},
        {"utm without utm", "utmegais.xml", "<?xml version=\"1.0\"?><parvela/>", Upd_UtmEgais, "utmegais.xml",
         "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ 'utm'\nutmegais.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read just before the step, so the comparison holds whatever the earlier cases left
        // installed.
        std::string before = tsupport::ReadFile(data(c.installed));
        tsupport::WriteFile(f.file(c.remote), c.content);
        messages.clear();
        EXPECT_EQ(-1, c.step(ui));
        EXPECT_EQ(before, tsupport::ReadFile(data(c.installed)));
        // One box and no more: the step ends at the first failed check.
        ASSERT_EQ(1u, Boxes().size());
        EXPECT_EQ(Boxes()[0], (Message{"ОШИБКА", c.message, 9}));
    }
    // A missing file on the server ends the step with the download's result.
    unlink(f.file("auth.xml").c_str());
    messages.clear();
    EXPECT_NE(0, Upd_Auth(ui));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("ОШИБКА", Boxes()[0].title);
}

// Each row is a full run with its own modem version, firmware list and battery word. An entry is
// taken when its type matches the text in front of the version and its version is higher, or equal
// with a file name other than the one installed last.
TEST_F(UpdateTest, RadioFirmwareChoiceTable) {
    BoFolder f = folder(BoScheme::Http);
    setClient("<updatefw " + entryOf(f) + "/>");
    for (const char* file : {"a.fwp", "b.fwp", "c.fwp"}) tsupport::WriteFile(f.file(file), std::string("image ") + file);
    std::string sumB = tsupport::Shell("sha256sum '" + f.file("b.fwp") + "' | cut -c1-64");
    // Drops the line feed after the digest, as above.
    sumB.resize(64);
    // MOD_1.2.5 splits into the type MOD_ and the version 1.2.5, so XYZ_ 9.9.9 is ignored however
    // high it is, and 1.2.08 counts as 8 in the last place.
    struct Case {
        const char* name;
        const char* version;   // persist.sys.wnet.version ("" unset)
        const char* radio37;   // last file installed (null: none)
        std::string list;      // fwp entries
        // The low bits are the percentage, 0x1000 is the low-battery flag and 0x2000 external
        // power. 19 is refused and 25 goes on; 0x1000 | 3 is refused, but with 0x2000 added even 1
        // percent is accepted.
        unsigned short battery;
        const char* installed; // the file installed, null for none
        const char* lastLine;  // the progress text's last line
    } cases[] = {
        {"newer taken", "MOD_1.2.5", nullptr,
         "<fwp type=\"MOD_\" ver=\"1.2.4\" file=\"c.fwp\"/><fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\"/>", 0x2000 | 50,
         "a.fwp", "Установка прошивки"},
        {"same version, other file", "MOD_1.2.5", "c.fwp", "<fwp type=\"MOD_\" ver=\"1.2.5\" file=\"a.fwp\"/>", 50,
         "a.fwp", "Установка прошивки"},
        {"same version, same file", "MOD_1.2.5", "a.fwp", "<fwp type=\"MOD_\" ver=\"1.2.5\" file=\"a.fwp\"/>", 50,
         nullptr, "обновление прошивки не найдено"},
        {"older passed over, other type ignored", "MOD_1.2.5", nullptr,
         "<fwp type=\"MOD_\" ver=\"1.2.4\" file=\"a.fwp\"/><fwp type=\"XYZ_\" ver=\"9.9.9\" file=\"c.fwp\"/>", 50,
         nullptr, "обновление прошивки не найдено"},
        {"decimal: 1.2.08 is newer than 1.2.5", "MOD_1.2.5", nullptr,
         "<fwp type=\"MOD_\" ver=\"1.2.08\" file=\"b.fwp\"/>", 50, "b.fwp", "Установка прошивки"},
        {"incomplete entry warned", "MOD_1.2.5", nullptr, "<fwp type=\"MOD_\" ver=\"1.2.9\"/>", 50, nullptr,
         "обновление прошивки не найдено"},
        {"low battery flagged", "MOD_1.2.5", nullptr, "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\"/>", 0x1000 | 3,
         nullptr, "ОШИБКА низкий заряд батареи"},
        {"below 20 percent", "MOD_1.2.5", nullptr, "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\"/>", 19, nullptr,
         "ОШИБКА низкий заряд батареи"},
        {"25 percent goes on", "MOD_1.2.5", nullptr, "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\"/>", 25, "a.fwp",
         "Установка прошивки"},
        {"external power: charge not looked at", "MOD_1.2.5", nullptr,
         "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\"/>", 0x2000 | 0x1000 | 1, "a.fwp", "Установка прошивки"},
        {"digest matches", "MOD_1.2.5", nullptr,
         "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"b.fwp\" sha256=\"" + sumB + "\"/>", 50, "b.fwp", "Установка прошивки"},
        {"digest differs", "MOD_1.2.5", nullptr,
         "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\" sha256=\"" + sumB + "\"/>", 50, nullptr,
         "ОШИБКА контрольная сумма файла прошивки не совпадает"},
        {"file missing on the server", "MOD_1.2.5", nullptr, "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"z.fwp\"/>", 50,
         nullptr, "ОШИБКА получения файла прошивки"},
        {"no version: no list asked", "", nullptr, "<fwp type=\"MOD_\" ver=\"1.2.6\" file=\"a.fwp\"/>", 50, nullptr,
         "Текущая версия:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The properties file goes too, so that a version set by one row cannot reach the row that
        // expects none.
        tsupport::Shell("rm -f '" + Host("/.host/installer.log") + "' '" + Host("/.host/reboot_requested") + "' '" +
                        data("radio37") + "' '" + Host("/.host/properties") + "'");
        // This setting was in the properties file just removed and has to be made again, or the
        // reboot request would not return to the test.
        OsRegSetValue("host.reboot", "return");
        if (c.version[0]) OsRegSetValue("persist.sys.wnet.version", c.version);
        // The data file radio37 holds the name of the last firmware file; without it an equal
        // version has nothing to be compared with.
        if (c.radio37) tsupport::WriteFile(data("radio37"), c.radio37);
        // The entries sit one level below the root in an element of no special name, so the search
        // has to go deeper than the root's children.
        tsupport::WriteFile(f.file("firmware.xml"),
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?><firmware><x>" + c.list + "</x></firmware>");
        Battery_LevelWord().store(c.battery);
        messages.clear();
        Upd_RadioFirmware(ui);
        ASSERT_FALSE(messages.empty());
        // The step redraws one growing text instead of opening boxes, so the last message holds
        // the whole run and its last line the outcome.
        const Message& last = messages.back();
        EXPECT_EQ("Обновление прошивки", last.title);
        EXPECT_EQ(0x111, last.flags);
        // If the text has no line feed, rfind gives npos, adding 1 wraps to 0, and the whole text
        // is taken.
        std::string tail = last.text.substr(last.text.rfind('\n') + 1);
        EXPECT_EQ(c.lastLine, tail) << last.text;
        std::string log = installerLog();
        if (c.installed) {
            // The image gets a fixed local name whatever it is called on the server, so the remote
            // name must be looked up in radio37.
            EXPECT_NE(std::string::npos, log.find("install 9 - /data/app/MAINAPP/data/update.fwp"))
                << log;
            // The name is recorded after an installation; this is what stops the same file from
            // being installed again at an equal version.
            EXPECT_EQ(c.installed, tsupport::ReadFile(data("radio37")));
            EXPECT_TRUE(rebooted());
        } else {
            EXPECT_EQ("", log);
            EXPECT_FALSE(rebooted());
        }
        // The image and the list are removed in every row, after success, refusal and failed
        // download alike.
        EXPECT_FALSE(Exists(data("update.fwp")));
        EXPECT_FALSE(Exists(data("firmware.tmp")));
    }
}

// The step asks before it does anything, then downloads the image, hands it to the firmware
// upgrade and reboots only if that succeeded.
TEST_F(UpdateTest, OsUpdateAsksAndUpgrades) {
    BoFolder f = folder(BoScheme::Http);
    setClient("<updateos " + entryOf(f) + "/>");
    tsupport::WriteFile(f.file("prolin-urmo.zip"), "os image");
    OsRegSetValue("ro.fw.version", "PL-2.1");
    boxAnswer = 2; // cancel: nothing happens
    Upd_Os(ui);
    // A cancelled question is the only box: no error and no report follow it.
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ(Boxes()[0], (Message{"ОШИБКА", "ОБНОВИТЬ ОПЕРАЦИОННУЮ СИСТЕМУ?\n\nТЕКУЩАЯ ВЕРСИЯ:\nPL-2.1", 3}));
    EXPECT_EQ("", installerLog());

    // The answer stays OK for the rest of the test, so the failed upgrade below also passes the
    // question.
    boxAnswer = 1;
    messages.clear();
    Upd_Os(ui);
    EXPECT_NE(std::string::npos, installerLog().find("firmware /data/app/MAINAPP/data/prolin-urmo.zip"));
    EXPECT_EQ(Boxes().back(), (Message{"ВНИМАНИЕ",
                                       "ОПЕРАЦИОННАЯ СИСТЕМА УСПЕШНО УСТАНОВЛЕНА\n\nБУДЕТ ВЫПОЛНЕНА ПЕРЕЗАГРУЗКА АППАРАТА", 1}));
    EXPECT_TRUE(rebooted());
    // The image is deleted after the upgrade, and after a failed one as well, as the end of the
    // test shows.
    EXPECT_FALSE(Exists(data("prolin-urmo.zip")));

    // A failed upgrade, and the question without a readable version.
    unlink(Host("/.host/reboot_requested").c_str());
    // Makes the upgrade of this image return -7777, the code expected in the error box.
    tsupport::WriteFile(Host("/.host/installer_results"), "prolin-urmo.zip -7777\n");
    // With an empty version the question leaves out the whole version part instead of showing a
    // heading with nothing under it.
    OsRegSetValue("ro.fw.version", "");
    messages.clear();
    Upd_Os(ui);
    EXPECT_EQ(Boxes().front(), (Message{"ОШИБКА", "ОБНОВИТЬ ОПЕРАЦИОННУЮ СИСТЕМУ?", 3}));
    EXPECT_EQ(Boxes().back(), (Message{"ОШИБКА", "ОШИБКА ОБНОВЛЕНИЯ ОПЕРАЦИОННОЙ СИСТЕМЫ (-7777):\n\n", 9}));
    EXPECT_FALSE(rebooted());
    EXPECT_FALSE(Exists(data("prolin-urmo.zip")));
}

// A packet is a zip with a system.list and the files it names, unpacked into /data/public. Three
// packets are tried: one with names that leave the folder, a sound one, and a file that is no zip.
TEST_F(UpdateTest, UpdatePacketUnpacksSafelyAndRunsItsScript) {
    BoFolder f = folder(BoScheme::Ftp);
    setClient("<updatepacket " + entryOf(f) + "/>");
    tsupport::Shell("mkdir -p '" + Host("/data/public") + "'");
    // Builds the packet on the server; the argument is extra Python code that adds entries before
    // the archive is closed, and an empty string adds none.
    auto packet = [&](const std::string& hostile) {
        int status = -1;
        // Python's zipfile stores the names as they are given, "../" and a leading slash included.
        // The doubled backslash leaves \n for Python to turn into line feeds inside the script.
        tsupport::Shell("/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                        "z.writestr('system.list','[app0]\\npackage=x.aip\\n'); z.writestr('x.aip','pkg'); " +
                            hostile + "z.close()\" '" + f.file("updatepacket.zip") + "'",
                        &status);
        ASSERT_EQ(0, status);
    };
    // A packet with an entry that climbs out of the folder and an absolute one:
    // refused whole, nothing unpacked, no script run.
    packet("z.writestr('../evil.txt','bad'); z.writestr('/abs.txt','bad'); ");
    messages.clear();
    Upd_Packet(ui);
    ASSERT_EQ(1u, Boxes().size());
    // The first bad name is shown, and the box is the only one, so the second bad entry is not
    // reported separately.
    EXPECT_EQ((Message{"ОШИБКА", "НЕДОПУСТИМЫЙ ФАЙЛ В АРХИВЕ:\n../evil.txt", 1}), Boxes()[0]);
    EXPECT_EQ("", installerLog());
    EXPECT_FALSE(rebooted());
    // x.aip stands before the bad entries in the archive. Its absence proves that all names are
    // checked before the first file is written.
    EXPECT_FALSE(Exists(Host("/data/public/x.aip")));
    // From /data/public the step up would lead to /data, so this is where the file would have
    // landed; the absolute name would have landed in the root.
    EXPECT_FALSE(Exists(Host("/data/evil.txt")));
    EXPECT_FALSE(Exists(Host("/abs.txt")));
    EXPECT_FALSE(Exists(data("updatepacket.zip")));

    // The same packet without them unpacks and runs its script.
    packet("");
    // The key is queued beforehand, since the script's result window waits for it inside
    // Upd_Packet.
    keys->key(kEnter); // the script's result window
    Upd_Packet(ui);
    // The script ran: its package went to the installer, then the terminal reboots.
    EXPECT_NE(std::string::npos, installerLog().find("install 1 - /data/public/x.aip")) << installerLog();
    EXPECT_EQ("pkg", tsupport::ReadFile(Host("/.host/installed/x.aip")));
    EXPECT_TRUE(rebooted());
    EXPECT_FALSE(Exists(data("updatepacket.zip")));

    // A packet that is no zip runs no script; the unpacker's text with OK only.
    unlink(Host("/.host/installer.log").c_str());
    unlink(Host("/.host/reboot_requested").c_str());
    // A complete script with its package is already in the folder. If the step went on after a
    // failed unpacking, this old script would run and show in the log.
    tsupport::WriteFile(Host("/data/public/system.list"), "[app0]\npackage=x.aip\n");
    tsupport::WriteFile(Host("/data/public/x.aip"), "old");
    messages.clear();
    tsupport::WriteFile(f.file("updatepacket.zip"), "not a zip");
    Upd_Packet(ui);
    EXPECT_EQ("", installerLog());
    EXPECT_FALSE(rebooted());
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("ОШИБКА", Boxes()[0].title);
    // Flag value 1 differs from the 9 that other errors in these tests use.
    EXPECT_EQ(1, Boxes()[0].flags);
    EXPECT_NE(std::string::npos, Boxes()[0].text.find("АРХИВ")) << Boxes()[0].text;
    EXPECT_FALSE(Exists(data("updatepacket.zip")));
}

namespace {

// An entry for each operation the menu knows. The addresses lead nowhere, because building the
// menu only asks whether an entry is present and contacts no server.
const char kAllOps[] = "<loadorderlist url=\"x\"/><loadorder url=\"x\"/><loadgoodlist url=\"x\"/><updateconfig url=\"x\"/>"
                       "<updateauth url=\"x\"/><updateonlinepay url=\"x\"/><updateutm url=\"x\"/><updatecert url=\"x\"/>"
                       "<updateapp url=\"x\"/><updatekkt url=\"x\"/><updateos url=\"x\"/><updatepacket url=\"x\"/>"
                       "<uploadorderpacket url=\"x\"/><uploadqmlog/><updatefw url=\"x\"/>";

// Gives the menu for a state as one string, titles joined with "|", so that a case compares both
// the choice of rows and their order.
std::string Titles(uint32_t state) {
    int count = 0;
    const ClientMenuRow* table = Client_MenuTable(&count);
    // The rows are pointers into the menu table and nothing is owned here; 64 is the limit passed
    // along with the array.
    const ClientMenuRow* rows[64];
    int n = Client_MenuRows(table, count, state, Client_MenuOptionWord(), rows, 64);
    std::string out;
    for (int i = 0; i < n; i++) out += std::string(out.empty() ? "" : "|") + rows[i]->title;
    return out;
}

} // namespace

// A row appears only if its operation is configured, the state allows it and no switch hides it.
// The cases change one of these at a time against the same set of operations.
TEST_F(UpdateTest, ExchangeMenuOffersTheRowsItsStateAndSettingsAllow) {
    // Loading users, online pay and UTM data is missing although kAllOps has their entries: those
    // rows also need an enable attribute, as the case "switches" shows.
    const std::string closedUpdates = "ЗАГРУЗКА МЛ|ЗАГР. ПАРАМЕТРОВ|ОБНОВЛ.СЕРТИФИКАТОВ|ОБНОВЛ. ПРИЛОЖЕНИЯ|ОБНОВЛЕНИЕ ККТ|"
                                      "ОБНОВЛ.ОП.СИСТЕМЫ|ПАКЕТ ОБНОВЛЕНИЯ|ВЫГРУЗКА ЛОГА|ОБНОВЛЕНИЕ FWP";
    // The state is a set of bits: 1 for an unusable work directory, 2 for a registry that is
    // present, 4 added when it is closed, 8 for an open shift. So 6 is a closed registry and 10 an
    // open one during an open shift. An open shift removes the updates and, with an open registry,
    // also the repeated loading of the route sheet.
    struct Case {
        const char* name;
        std::string clientAttrs, children, shiftSettings;
        uint32_t state;
        // The last case cuts the first title off closedUpdates. strlen counts bytes, and so does
        // substr, so the multi-byte letters do no harm.
        std::string titles;
    } cases[] = {
        {"no operations", "", "", "", 0, ""},
        {"only the log marker", "", "<uploadqmlog/>", "", 0, "ВЫГРУЗКА ЛОГА"},
        {"no registry, shift closed", "", kAllOps, "", 0, closedUpdates},
        {"goods list in use", "", kAllOps, "usegoodlist=\"1\"", 0,
         "ЗАГРУЗКА МЛ|ЗАГРУЗКА ТОВАРА|ЗАГР. ПАРАМЕТРОВ|ОБНОВЛ.СЕРТИФИКАТОВ|ОБНОВЛ. ПРИЛОЖЕНИЯ|ОБНОВЛЕНИЕ ККТ|"
         "ОБНОВЛ.ОП.СИСТЕМЫ|ПАКЕТ ОБНОВЛЕНИЯ|ВЫГРУЗКА ЛОГА|ОБНОВЛЕНИЕ FWP"},
        {"automode 1: one automatic row", "automode=\"1\"", kAllOps, "", 0,
         "ЗАГРУЗКА МЛ|АВТОМАТ.ОБНОВЛЕНИЕ|ОБНОВЛ.ОП.СИСТЕМЫ|ПАКЕТ ОБНОВЛЕНИЯ|ВЫГРУЗКА ЛОГА"},
        {"switches", "updateauth_enable=\"1\" updateonlinepay_enable=\"1\" updateutm_enable=\"1\" updateapp_disable=\"1\" "
                     "updatekkt_disable=\"1\" updateos_disable=\"1\"",
         kAllOps, "", 0,
         "ЗАГРУЗКА МЛ|ЗАГР. ПАРАМЕТРОВ|ЗАГР.ПОЛЬЗОВАТЕЛЕЙ|ЗАГР.ONLINE PAY|ЗАГР. УТМ|ОБНОВЛ.СЕРТИФИКАТОВ|"
         "ПАКЕТ ОБНОВЛЕНИЯ|ВЫГРУЗКА ЛОГА|ОБНОВЛЕНИЕ FWP"},
        {"shift open: no updates", "", kAllOps, "", 8, "ЗАГРУЗКА МЛ|ВЫГРУЗКА ЛОГА"},
        {"closed registry", "upload_to_udisk=\"1\"", kAllOps, "", 6, "ВЫГРУЗКА ОТЧЕТА|ВЫГР.ОТЧЕТА UDISK|ВЫГРУЗКА ЛОГА"},
        {"open registry, shift closed", "", kAllOps, "", 2,
         "ДОГРУЗКА ЗНД|ДОГРУЗКА МЛ|ПОВТ.ЗАГР. МЛ|ВЫГРУЗКА ЛОГА"},
        {"open registry, shift open", "", kAllOps, "", 10, "ДОГРУЗКА ЗНД|ДОГРУЗКА МЛ|ВЫГРУЗКА ЛОГА"},
        {"work directory unusable: no loading", "", kAllOps, "", 1, closedUpdates.substr(strlen("ЗАГРУЗКА МЛ|"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written directly because the goods list row depends on the shift section,
        // which lies outside the client element.
        std::string xml = "<?xml version=\"1.0\"?><parvela><shift><settings " + c.shiftSettings +
                          "/></shift><client " + c.clientAttrs + ">" + c.children + "</client></parvela>";
        ASSERT_TRUE(tsupport::WriteFile(data("settings.xml"), xml));
        // The old tree must be freed first, or the titles would be built from the previous case's
        // settings.
        Settings_Free();
        ASSERT_NE(nullptr, Settings_Load(nullptr));
        EXPECT_EQ(c.titles, Titles(c.state));
    }
}

TEST_F(UpdateTest, ExchangeMenuScreen) {
    setClient(kAllOps);
    // The menu as the agent sees it; Escape leaves it with nothing to do.
    keys->key(kCancel);
    // The start values are neither of the expected results, so the zeros below prove that the call
    // fills both outputs even when the menu is left.
    uint32_t state = 99, options = 99;
    int count = 0;
    const ClientMenuRow* table = Client_MenuTable(&count);
    EXPECT_EQ(-1, Client_ShowMenu(ui, table, count, &state, &options));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(0u, options);
    // The menu has already returned, but its picture is still in the frame buffer and can be
    // captured from there.
    gxFrameBuffer* fb = gxUI::getFB();
    ASSERT_NE(nullptr, fb);
    // The width in bytes is divided by 4 bytes a pixel to give the line length, which may differ
    // from the visible width.
    EXPECT_NE("", tsupport::CapturePng("app_captures", "exchange_menu", fb->GetFrameBuffer(),
                                       (size_t)(fb->GetWidthInBytes() / 4), fb->GetWidth(), fb->GetHeight()));
    EXPECT_TRUE(Boxes().empty());
    // Enter takes the first row: loading a route sheet is the caller's to run.
    keys->key(kEnter);
    EXPECT_EQ(1, Client_ShowMenu(ui, table, count, &state, &options));
    // Nothing to offer: the box says so.
    setClient("");
    EXPECT_EQ(-1, Client_ShowMenu(ui, table, count, &state, &options));
    // The first of the three calls opened no box, so this one is from the call with an empty
    // client.
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ(Boxes()[0], (Message{"ВНИМАНИЕ", "В ЭТОМ РЕЖИМЕ НЕ ОПРЕДЕЛЕНО ДЕЙСТВИЙ ПО ЗАГРУЗКЕ ИЛИ ВЫГРУЗКЕ", 1}));
}

// The automatic update runs the configured steps one after another without questions and gathers
// their results in one text. The first run mixes success, missing files and an outdated package,
// to show that a failed step does not stop the next.
TEST_F(UpdateTest, AutomaticUpdateLogsEachStep) {
    BoFolder f = folder(BoScheme::Ftp);
    const std::string e = entryOf(f);
    setClient("<updatecert " + e + " ca=\"c1.pem\" cc=\"c2.pem\"/><updateconfig " + e + "/><updateauth " + e +
              "/><updateonlinepay " + e + "/><updatekkt " + e + "/><updateapp " + e + "/>");
    // This certificate is named by the entry but is not on the server. The installed copy must
    // survive, and the log says nothing about it.
    tsupport::WriteFile(data("c2.pem"), "old client certificate");
    tsupport::WriteFile(f.file("c1.pem"), "new ca");
    tsupport::WriteFile(f.file("auth.xml"), "<?xml version=\"1.0\"?><users><auth/></users>");
    // Only the description lies on the server, not the package: 2.0.0 is below the installed
    // 2.1.0, so the comparison ends the step before a package is asked for.
    tsupport::WriteFile(f.file("appinfo_q92"), "id=RADUved_O92\nname=RADUved_O92\ndesc=Service 2.0.0\n");
    EXPECT_EQ(0, Client_AutoUpdate(ui));
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(),
              (Message{"АВТООБНОВЛЕНИЕ",
                       "\n---------------\nОБРАБОТКА updatecert\nЗАГРУЖЕН c1.pem\nУСТАНОВЛЕН c1.pem"
                       "\n---------------\nОБРАБОТКА updateconfig\nНЕ НАЙДЕН settings.xml"
                       "\n---------------\nОБРАБОТКА updateauth\nЗАГРУЖЕН auth.xml\nУСТАНОВЛЕН auth.xml"
                       "\n---------------\nОБРАБОТКА updateonlinepay\nНЕ НАЙДЕН onlinepay.xml"
                       "\n---------------\nОБРАБОТКА updatekkt\nЗАГРУЖЕН appinfo_q92\nОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ: "
                       "ТЕКУЩАЯ 2.1.0 ОБНОВЛ. 2.0.0"
                       "\n---------------\nОБРАБОТКА updateapp\nНЕ НАЙДЕН appinfo",
                       0x111}));
    EXPECT_FALSE(rebooted()); // the users file alone needs none
    EXPECT_EQ("new ca", tsupport::ReadFile(data("c1.pem")));
    EXPECT_EQ("old client certificate", tsupport::ReadFile(data("c2.pem")));
    // The server's file had <auth/> and no final line feed; the changed form shows that the
    // installed file is the parsed tree written anew.
    EXPECT_EQ("<?xml version=\"1.0\"?><users><auth /></users>\n", tsupport::ReadFile(data("auth.xml")));
    // Temporary files must be gone for the steps that found nothing on the server as well as for
    // those that installed.
    for (const char* tmp : {"c1.pemtmp", "c2.pemtmp", "auth.xml.tmp", "settings.tmp"})
        EXPECT_FALSE(Exists(data(tmp))) << tmp;

    // A newer main application is installed and the terminal reboots.
    setClient("<updateapp " + e + "/>");
    // The same text is published on its own and inside the package. The separate file decides
    // whether the larger package is fetched.
    const std::string info = AppInfo("Cash 3.4.0", "1.1.2026");
    tsupport::WriteFile(f.file("appinfo"), info);
    Archive(f.file("CashApp.aip"), {{"appinfo", info}});
    messages.clear();
    EXPECT_EQ(0, Client_AutoUpdate(ui));
    EXPECT_EQ(Boxes().back().text, "\n---------------\nОБРАБОТКА updateapp\nЗАГРУЖЕН appinfo\nЗАГРУЖЕН CashApp.aip"
                                   "\nПРИЛОЖЕНИЕ УСПЕШНО ОБНОВЛЕНО\n---------------\nНЕОБХОДИМА ПЕРЕЗАГРУЗКА");
    // Installing an application asks for the reboot that the users file alone did not need, and
    // the log's last line announces it.
    EXPECT_TRUE(rebooted());
    EXPECT_NE(std::string::npos, installerLog().find("install 1 - /data/app/MAINAPP/data/CashApp.aip"));
    EXPECT_FALSE(Exists(data("CashApp.aip")));

    // Nothing configured.
    setClient("");
    messages.clear();
    // The return value is still 0 when nothing is configured; only the box tells the operator.
    EXPECT_EQ(0, Client_AutoUpdate(ui));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ(Boxes()[0], (Message{"АВТООБНОВЛЕНИЕ", "В ФАЙЛЕ НАСТРОЕК НЕ НАСТРОЕН РАЗДЕЛ: client", 9}));
}

// Goes through Client_Menu as a user would, with queued keys, and covers what the menu does after
// the chosen operation: clearing the work directory after an upload, and offering a retry after a
// load that brought nothing.
TEST_F(UpdateTest, ExchangeMenuRunsTheReportUploadAndTheLoadRetry) {
    BoFolder f = folder(BoScheme::Ftp);
    // A closed registry: the report upload is the first row.
    tsupport::WriteFile(work("r.xml"), "<?xml version=\"1.0\"?><orderfiles list_id=\"77\" state=\"close\">"
                                       "<file name=\"123-77-1.xml\"/></orderfiles>");
    // The order's name and list number match the registry, so the upload can gather it into the
    // package 123-77.xml.
    tsupport::WriteFile(work("123-77-1.xml"), "<?xml version=\"1.0\"?><order list_id=\"77\" state=\"paid\"/>");
    setClient("<uploadorderpacket " + entryOf(f) + "/>");
    // With this attribute the upload ends without a reboot request, which the check below relies
    // on.
    mxmlElementSetAttr(Settings_GetNode("client"), "reboot_disable", "1");
    keys->key(kEnter);
    Client_Menu(ui);
    EXPECT_NE(std::string::npos, tsupport::ReadFile(f.file("123-77.xml")).find("<order_package"));
    EXPECT_EQ(Boxes().back(), (Message{"УСПЕШНО", "ОТЧЕТ УСПЕШНО ВЫГРУЖЕН", 1}));
    EXPECT_FALSE(rebooted());
    // After a successful upload through the menu the registry and its orders are removed, leaving
    // the terminal ready for the next route sheet. The second half depends on this: with a
    // registry present the first row would be another.
    EXPECT_FALSE(workHas("r.xml"));
    EXPECT_FALSE(workHas("123-77-1.xml"));

    // Loading a route sheet that the server does not answer asks to retry; no
    // retry ends the menu with an empty work directory.
    setClient("<loadorderlist " + entryOf(f) + "/>");
    messages.clear();
    // Both keys are queued in the order the screens read them, before the menu starts.
    keys->key(kEnter); // the menu's first row: load a route sheet
    keys->key(kCancel); // the route-sheet dialog is left
    // Cancels the retry question. With the usual OK the menu would go back to loading, with no
    // keys left to leave the dialog.
    boxAnswer = 2;
    Client_Menu(ui);
    // Restored for the boxes of later steps, as the answer is shared.
    boxAnswer = 1;
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), (Message{"ВНИМАНИЕ", "МАРШРУТНЫЙ ЛИСТ НЕ ЗАГРУЖЕН ИЛИ ПУСТОЙ\nПОВТОРИТЬ ЗАГРУЗКУ МЛ?", 3}));
    EXPECT_FALSE(workHas("r.xml"));
}
