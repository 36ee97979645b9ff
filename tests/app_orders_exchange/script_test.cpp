// The update script against the host layer's installer stand-in, which records
// every call in .host/installer.log and runs nothing.
#include "exchange_fixture.h"

#include "update_script.h"

#include <unistd.h>

using namespace extest;

namespace {

// Scripts and their files are put into /data/public, Upd_RunScript is called, and the tests then
// compare the installer log, the reboot marker and the files left behind.
class ScriptTest : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        if (HasFatalFailure()) return;
        // With this value a reboot request comes back to the test and leaves only the marker file
        // that rebooted() looks for.
        OsRegSetValue("host.reboot", "return");
        tsupport::Shell("mkdir -p '" + Host("/data/public") + "'");
    }
    void put(const std::string& name, const std::string& data) {
        ASSERT_TRUE(tsupport::WriteFile(Host("/data/public/" + name), data));
    }
    bool has(const std::string& name) const { return access(Host("/data/public/" + name).c_str(), F_OK) == 0; }
    // A log that does not exist reads as an empty string, so "" means that the installer was not
    // called.
    std::string calls() const { return tsupport::ReadFile(root + "/.host/installer.log"); }
    bool rebooted() const { return access((root + "/.host/reboot_requested").c_str(), F_OK) == 0; }
    // The cases share one host tree. Without this, the calls, the reboot marker or the forced
    // results of one case would count in the next.
    void reset() {
        tsupport::Shell("rm -f '" + root + "/.host/installer.log' '" + root + "/.host/reboot_requested' '" + root +
                        "/.host/installer_results'");
    }
};

} // namespace

TEST_F(ScriptTest, CasesOfTheScript) {
    // The result is the number of installer calls that succeeded, not of calls made. In the fourth
    // case app0 gives one package and its upgrade is passed over, app1 gives two upgrades and its
    // data is passed over: 1 + 2 = 3. In "every call fails" two calls are logged and the result is
    // 0. The order of calls is the runner's own, whatever order the sections have in the script.
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> files;
        // Each line holds an item and the code its call returns; an empty string writes no such
        // file and the calls succeed.
        const char* results; // .host/installer_results
        int result;
        const char* calls;
    } cases[] = {
        {"removals and a package",
         "[app-remove]\napp1=A\napp2 = B\n[app0]\npackage=x.aip\n", {"x.aip"}, "", 3,
         "uninstall 1 A\nuninstall 1 B\ninstall 1 - /data/public/x.aip\n"},
        {"pkg2 without pkg1", "[ipkg-remove]\npkg2=p.ipk\n", {}, "", 0, ""},
        {"user keys start at puk0", "[us_puk]\npuk1=k1.pem\n", {"k1.pem"}, "", 0, ""},
        {"package wins over upgrades, upgrades over data",
         "[app0]\npackage=a.aip\nupgrade1=u0.aip\n[app1]\nupgrade1=u1.aip\nupgrade2=u2.aip\nid=APP\nappdata1=d.bin\n",
         {"a.aip", "u0.aip", "u1.aip", "u2.aip", "d.bin"}, "", 3,
         "install 1 - /data/public/a.aip\ninstall 5 - /data/public/u1.aip\ninstall 5 - /data/public/u2.aip\n"},
        {"app10 is not app1", "[app0]\npackage=a.aip\n[app10]\npackage=b.aip\n", {"a.aip", "b.aip"}, "", 1,
         "install 1 - /data/public/a.aip\n"},
        {"every call fails", "[app-remove]\napp1=A\n[ipkg-install]\nfile1=t.ipk\n", {"t.ipk"}, "A -3301\nt.ipk -1003\n", 0,
         "uninstall 1 A\ninstall 3 - /data/public/t.ipk\n"},
        {"sections in their order",
         "[app0]\nid=APP\nappdata1=d.bin\n[ipkg-install]\nfile1=t.ipk\n[us_puk]\npuk0=k.pem\n[os]\npackage=os.bin\n"
         "[app-remove]\napp1=A\n[ipkg-remove]\npkg1=old.ipk\n",
         {"d.bin", "t.ipk", "k.pem", "os.bin"}, "", 6,
         "uninstall 3 /data/public/old.ipk\nuninstall 1 A\nfirmware /data/public/os.bin\ninstall 4 - /data/public/k.pem\n"
         "install 3 - /data/public/t.ipk\ninstall 2 APP /data/public/d.bin\n"},
        {"values that climb out", "[ipkg-install]\nfile1=../app/MAINAPP/data/settings.xml\n[app-remove]\napp1=a/b\n", {}, "", 0,
         ""},
    };
    // The last case names this very file through "../", so its content is kept here and compared
    // after the loop.
    std::string settings = tsupport::ReadFile(Host("/data/app/MAINAPP/data/settings.xml"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const std::string& file : c.files) put(file, "bytes of " + file);
        if (c.results[0]) tsupport::WriteFile(root + "/.host/installer_results", c.results);
        put("system.list", c.script);
        // With no UI passed, no key has to be queued for a result window, unlike in
        // LogAndResultWindow.
        EXPECT_EQ(c.result, Upd_RunScript(nullptr, nullptr));
        EXPECT_EQ(c.calls, calls());
        // One successful call is enough for a reboot; none at all leaves the terminal running.
        EXPECT_EQ(c.result > 0, rebooted());
        // The script is removed even when nothing succeeded, so it cannot run again at the next
        // start.
        EXPECT_FALSE(has("system.list"));
        // Every file handed to the installer is gone; the others stay.
        for (const std::string& file : c.files) {
            // The expected calls decide which files must be gone. u0.aip is in no call and stays;
            // t.ipk was handed over and is gone although its install failed.
            bool handed = std::string(c.calls).find("/data/public/" + file) != std::string::npos;
            EXPECT_EQ(!handed, has(file)) << file;
            // Files passed over are removed by hand, or a later case could find them.
            tsupport::Shell("rm -f '" + Host("/data/public/" + file) + "'");
        }
    }
    EXPECT_EQ(settings, tsupport::ReadFile(Host("/data/app/MAINAPP/data/settings.xml")));
    EXPECT_EQ("bytes of x.aip", tsupport::ReadFile(root + "/.host/installed/x.aip"));
}

TEST_F(ScriptTest, EmptyOrMissingScriptIsLeftAlone) {
    EXPECT_EQ(0, Upd_RunScript(nullptr, nullptr));
    put("system.list", "");
    EXPECT_EQ(0, Upd_RunScript(nullptr, nullptr));
    // Unlike a script that was processed, an empty one stays on the disk.
    EXPECT_TRUE(has("system.list"));
    EXPECT_EQ("", calls());
}

TEST_F(ScriptTest, IniValues) {
    // Section a gives "1": the empty k= is passed over and the blanks around the next one are
    // trimmed. [ab] must not be taken for [a], while text after the bracket, as in "[b] tail",
    // does not spoil the section.
    put("s.ini", "[a]\nk=\n k = 1 \n[ab]\nk=2\n[b] tail\nk=3\n[b]\nk=4\n");
    char v[8];
    std::string path = "/data/public/s.ini";
    EXPECT_EQ(1, Upd_IniGetValue(path.c_str(), "a", "k", v, sizeof v));
    EXPECT_STREQ("1", v);
    EXPECT_EQ(1, Upd_IniGetValue(path.c_str(), "b", "k", v, sizeof v));
    EXPECT_STREQ("3", v); // only the first [b] counts
    EXPECT_EQ(0, Upd_IniGetValue(path.c_str(), "c", "k", v, sizeof v));
    put("s.ini", "[a]\nk=0123456789\n");
    // The return value is the full length, 10, even when the buffer takes less: 4 bytes hold "012"
    // and the terminator. A caller can detect truncation by comparing the two.
    EXPECT_EQ(10, Upd_IniGetValue(path.c_str(), "a", "k", v, 4));
    EXPECT_STREQ("012", v);
}

TEST_F(ScriptTest, LogAndResultWindow) {
    put("a.aip", "x");
    put("system.list", "[app0]\npackage=a.aip\n");
    // The key is queued first because the result window waits for one inside the call.
    keys->key(kEnter);
    EXPECT_EQ(1, Upd_RunScript(ui, nullptr));
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ", "БЫЛО ПРОИЗВЕДНО ОБНОВЛЕНИЕ\n\nКАССА БУДЕТ ПЕРЕЗАГРУЖЕНА", 1}));
    EXPECT_TRUE(rebooted());
}
