// The update steps against the back-office kit and the host installer: application
// packages (appinfo compared with the installed application), configuration files,
// the radio firmware, the OS and update packets.
#include "exchange_fixture.h"

#include "app_info.h"
#include "battery.h"
#include "updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace extest;
using tsupport::BoFolder;
using tsupport::BoScheme;

// The controller's FFD code and the update script, as the test sets them.
namespace {
int g_ffd = -1;
std::vector<std::string> g_scripts;
} // namespace
extern "C" unsigned short __real__Z12Kfn_GetFwFfdv();
extern "C" unsigned short __wrap__Z12Kfn_GetFwFfdv() { return g_ffd >= 0 ? (unsigned short)g_ffd : __real__Z12Kfn_GetFwFfdv(); }
extern "C" int __wrap__Z13Upd_RunScriptP4gxUIPKc(gxUI*, const char* script) {
    g_scripts.push_back(script ? script : "(null)");
    return 0;
}

namespace {

const std::string kData = "/data/app/MAINAPP/data/";

class UpdateTest : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        if (HasFatalFailure()) return;
        g_ffd = -1;
        g_scripts.clear();
        OsRegSetValue("host.reboot", "return");
        Battery_LevelWord().store(0x2000 | 80);
        tsupport::WriteFile(Host("/.host/apps/registry"), "MAINAPP;CashApp;1.0\nRADUved_O92;RADUved_O92;01.12.2025;Service 2.1.0\n");
        App_GetVersionDate(&day, &month, &year);
    }
    void TearDown() override {
        Battery_LevelWord().store(0);
        ExchangeTest::TearDown();
    }
    std::string data(const std::string& name) const { return Host(kData + name); }
    std::string installerLog() const { return tsupport::ReadFile(Host("/.host/installer.log")); }
    bool rebooted() const { return access(Host("/.host/reboot_requested").c_str(), F_OK) == 0; }
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // A zip (or, with sevenZip, a 7-Zip archive) of name=content pairs at hostPath.
    static void Archive(const std::string& hostPath, const std::vector<std::pair<std::string, std::string>>& entries,
                        bool sevenZip = false) {
        std::string dir = hostPath + ".d";
        tsupport::Shell("rm -rf '" + dir + "' '" + hostPath + "' && mkdir -p '" + dir + "'");
        std::string names;
        for (auto& e : entries) {
            tsupport::WriteFile(dir + "/" + e.first, e.second);
            names += " '" + e.first + "'";
        }
        int status = -1;
        tsupport::Shell("cd '" + dir + "' && " +
                            (sevenZip ? "/usr/bin/7z a -bd -t7z '" + hostPath + "'" + names + " >/dev/null"
                                      : "/usr/bin/zip -q '" + hostPath + "'" + names),
                        &status);
        ASSERT_EQ(0, status);
        tsupport::Shell("rm -rf '" + dir + "'");
    }
    std::string ownDate(int dayShift = 0) const {
        return std::to_string(day + dayShift) + "." + std::to_string(month) + "." + std::to_string(year);
    }
    uint16_t day = 0, month = 0, year = 0;
};

std::string AppInfo(const std::string& desc, const std::string& version, const std::string& name = "CashApp") {
    std::string t = "id=MAINAPP\nname=" + name + "\n";
    if (!desc.empty()) t += "desc=" + desc + "\n";
    if (!version.empty()) t += "version=" + version + "\n";
    return t;
}

int Check(const char* expected, const std::string& info, std::string* message) {
    char text[UPD_MESSAGE_SIZE];
    int r = Upd_CheckAppInfo(expected, info.c_str(), (int)info.size(), text);
    *message = text;
    return r;
}

} // namespace

TEST_F(UpdateTest, AppInfoIsComparedWithTheProgramAndTheInstalledApplication) {
    char ownText[40];
    snprintf(ownText, sizeof ownText, "%02u.%02u.%u", day, month, year);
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
        if (c.result <= 0) EXPECT_EQ(c.message, message);
    }
}

TEST_F(UpdateTest, AppInfoIsReadFromZipSevenZipAndSignedPackages) {
    const std::string info = AppInfo("Cash 3.3.1", "1.1.2026");
    std::string zip = data("a.aip"), sz = data("b.aip"), bad = data("c.aip");
    Archive(zip, {{"bin", "x"}, {"appinfo", info}});
    Archive(sz, {{"appinfo", info}, {"bin", "y"}}, true);
    Archive(bad, {{"bin", "x"}});
    std::string signedPkg = tsupport::ReadFile(zip) + std::string(268, 'S') + "SIGNED_VER:00001";
    tsupport::WriteFile(data("s.aip"), signedPkg);
    char buf[UPD_APPINFO_SIZE], message[UPD_MESSAGE_SIZE];
    for (const char* name : {"a.aip", "b.aip", "s.aip"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ((int)info.size(), Upd_ReadAppInfo((kData + name).c_str(), buf, sizeof buf, message));
        EXPECT_EQ(info, buf);
    }
    // The signature block is no part of the archive.
    int fd = OsOpen((kData + "s.aip").c_str(), O_RDONLY);
    EXPECT_EQ((long)signedPkg.size() - 284, Upd_PackageLength(fd));
    close(fd);
    EXPECT_EQ(-1, Upd_ReadAppInfo((kData + "c.aip").c_str(), buf, sizeof buf, message));
    EXPECT_EQ(0, strncmp(message, "ПОВРЕЖДЕННЫЙ АРХИВ ОБНОВЛЕНИЯ (код ", strlen("ПОВРЕЖДЕННЫЙ АРХИВ ОБНОВЛЕНИЯ (код ")));
    EXPECT_EQ(-1, Upd_ReadAppInfo((kData + "none.aip").c_str(), buf, sizeof buf, message));
    EXPECT_STREQ("НЕ СМОГ ОТКРЫТЬ АРХИВ ОБНОВЛЕНИЯ", message);
    // A short buffer takes what fits.
    EXPECT_EQ(9, Upd_ReadAppInfo((kData + "a.aip").c_str(), buf, 10, message));
}

TEST_F(UpdateTest, NewerPackageIsInstalledOlderIsNot) {
    BoFolder f = folder(BoScheme::Http);
    setClient("<updateapp " + entryOf(f) + "/>");
    Archive(f.file("CashApp.aip"), {{"appinfo", AppInfo("Cash 3.3.1", "1.1.2026")}, {"bin", "new"}});
    Upd_App(ui);
    EXPECT_NE(std::string::npos, installerLog().find("install type=1 name= path=/data/app/MAINAPP/data/CashApp.aip result=0"))
        << installerLog();
    EXPECT_TRUE(rebooted());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ", "ПРИЛОЖЕНИЕ УСПЕШНО ОБНОВЛЕНО\n\nККМ БУДЕТ ПЕРЕЗАГРУЖЕН!", 1}));
    EXPECT_FALSE(Exists(data("CashApp.aip")));
    // The installed copy is the server's file.
    EXPECT_EQ(tsupport::ReadFile(f.file("CashApp.aip")), tsupport::ReadFile(Host("/.host/installed/1-CashApp.aip")));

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

TEST_F(UpdateTest, ServicePackageInstallFailureAndDigestAndPlainTransport) {
    BoFolder f = folder(BoScheme::Ftp);
    Archive(f.file("raduved_o92.aip"),
            {{"appinfo", "id=RADUved_O92\nname=RADUved_O92\ndesc=Service 2.2.0\nversion=1.1.2026\n"}});
    // The installer refuses.
    setClient("<updatekkt " + entryOf(f) + "/>");
    tsupport::WriteFile(Host("/.host/install_result"), "-7777");
    Upd_KktApp(ui);
    EXPECT_NE(std::string::npos, installerLog().find("install type=1 name= path=/data/app/MAINAPP/data/raduved_o92.aip"));
    EXPECT_FALSE(rebooted());
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "СБОЙ (-7777) ПРИ УСТАНОВКЕ ОБНОВЛЕНИЯ\nraduved_o92.aip\n", 9}));
    EXPECT_FALSE(Exists(data("raduved_o92.aip")));
    unlink(Host("/.host/install_result").c_str());
    unlink(Host("/.host/installer.log").c_str());

    // A digest that does not match: nothing is installed.
    setClient("<updatekkt " + entryOf(f) + " sha256=\"" + std::string(64, 'a') + "\"/>");
    Upd_KktApp(ui);
    EXPECT_EQ("", installerLog());
    EXPECT_EQ(messages.back(), (Message{"ОШИБКА", "КОНТРОЛЬНАЯ СУММА ФАЙЛА НЕ СОВПАДАЕТ\nraduved_o92.aip", 9}));
    EXPECT_FALSE(Exists(data("raduved_o92.aip")));
    // The matching digest installs.
    std::string sum = tsupport::Shell("sha256sum '" + f.file("raduved_o92.aip") + "' | cut -c1-64");
    sum.resize(64);
    setClient("<updatekkt " + entryOf(f) + " sha256=\"" + sum + "\"/>");
    Upd_KktApp(ui);
    EXPECT_NE(std::string::npos, installerLog().find("result=0"));
    EXPECT_TRUE(rebooted());
    unlink(Host("/.host/installer.log").c_str());

    // Plain ftp is refused when the settings ask for secure updates.
    setClient("<updatekkt " + entryOf(f) + "/>", "");
    mxmlElementSetAttr(Settings_GetNode("client"), "update_secure_only", "1");
    messages.clear();
    Upd_KktApp(ui);
    EXPECT_EQ("", installerLog());
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(messages[0], (Message{"ОШИБКА", "ОБНОВЛЕНИЕ ПО НЕЗАЩИЩЕННОМУ СОЕДИНЕНИЮ ЗАПРЕЩЕНО\nupdatekkt", 9}));
}
