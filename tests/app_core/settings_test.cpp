// The settings store: paths, the per-device override, deep sets, saves that keep
// the old file whole, and the road of a broken settings.xml: the restore from the
// USB stick, waiting until a stick holds the file, then the reboot.
#include "app_fixture.h"
#include "kfn.h"
#include "service_screens.h"
#include "xml_helpers.h"

#include "input_feed.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

const char kSettings[] =
    u8"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    u8"<parvela dt=\"2026-01-15\" info=\"образец\">\n"
    "  <shift>\n"
    "    <settings initgprs=\"0\" copies=\"1\"/>\n"
    "  </shift>\n"
    "  <crptapi url=\"https://own\" key=\"own-key\">\n"
    "    <moditem inn=\"7700000000\" url=\"https://by-inn\" key=\"inn-key\"/>\n"
    "    <group>\n"
    "      <moditem sn=\"0001\" url=\"https://by-sn\"/>\n"
    "    </group>\n"
    "    <moditem sn=\"\" url=\"https://empty-sn\"/>\n"
    "  </crptapi>\n"
    "</parvela>\n";

class SettingsStore : public AppFixture {
protected:
    void load(const char* text = kSettings) {
        ASSERT_TRUE(write(SETTINGS_FILE, text));
        ASSERT_NE(nullptr, Settings_Load(nullptr));
    }
};

TEST_F(SettingsStore, GettersPathsAndRootAttributes) {
    EXPECT_EQ(nullptr, Settings_GetRoot());
    EXPECT_EQ(nullptr, Settings_GetValue("shift/settings", "copies"));
    EXPECT_STREQ("", Settings_GetDt());
    EXPECT_STREQ("", Settings_GetInfo());
    load();
    EXPECT_STREQ("parvela", mxmlGetElement(Settings_GetRoot()));
    EXPECT_STREQ("1", Settings_GetValue("shift/settings", "copies"));
    EXPECT_EQ(nullptr, Settings_GetValue("shift/settings", "missing"));
    EXPECT_EQ(nullptr, Settings_GetValue("shift/none", "copies"));
    EXPECT_EQ(nullptr, Settings_GetValue("shift/settings", nullptr));
    EXPECT_STREQ("2026-01-15", Settings_GetDt());
    EXPECT_STREQ(u8"образец", Settings_GetInfo()); // the file's UTF-8, as stored
    EXPECT_FALSE(rebooted());

    char buf[10];
    EXPECT_STREQ("/data/app/MAINAPP/data/", App_CopyDataDir(buf, sizeof buf));
    EXPECT_STREQ("/data/app", buf);
    EXPECT_STREQ("/data/app/MAINAPP/res/", App_GetResDir(nullptr, 0));
}

TEST_F(SettingsStore, PerDeviceOverride) {
    load();
    struct {
        const char *serial, *inn, *name, *want;
    } cases[] = {
        {"0001", "7700000000", "url", "https://by-sn"},   // sn found anywhere below the element
        {"0001", "7700000000", "key", "own-key"},         // sn match without it: the element's own, not the inn's
        {"0002", "7700000000", "key", "inn-key"},         // no sn match: the inn's
        {"0002", "1111111111", "url", "https://own"},     // no match at all
        {"", "", "url", "https://own"},                   // an unknown identity matches no empty "sn"
        {nullptr, nullptr, "url", "https://own"},
        {"0001", "", "none", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serial ? c.serial : "null") + " " + c.name);
        const char* got = Settings_GetModValueFor("crptapi", c.name, c.serial, c.inn);
        if (c.want) {
            EXPECT_STREQ(c.want, got);
        } else {
            EXPECT_EQ(nullptr, got);
        }
    }
    EXPECT_EQ(nullptr, Settings_GetModValueFor("nosection", "url", "0001", ""));
    // Without a controller the identity is unknown: the element's own value.
    EXPECT_STREQ("https://own", Settings_GetModValue("crptapi", "url"));
}

TEST_F(SettingsStore, SetCreatesEveryLevelAndSavedFileLoadsBackEqual) {
    EXPECT_EQ(-1, Settings_SetValue("ConnPing", "Timeout", "5")); // nothing loaded
    load();
    EXPECT_EQ(0, Settings_SetValue("ConnPing", "Timeout", "5"));
    EXPECT_EQ(0, Settings_SetValue("a/b/c", "v", u8"глубоко"));
    EXPECT_EQ(0, Settings_SetValue("shift/settings", "copies", "2")); // replaces
    EXPECT_EQ(0, Settings_SetValue("shift/ofd", "mode", "1"));        // next to the existing level
    struct {
        const char *path, *name, *value;
    } refused[] = {
        {nullptr, "n", "v"}, {"a", nullptr, "v"}, {"a", "n", nullptr}, {"", "n", "v"},   {"a//b", "n", "v"},
        {"/a", "n", "v"},    {"a/", "n", "v"},    {"a b", "n", "v"},   {"a", "n m", "v"}, {"a", "1n", "v"},
        {"a", "n", "x\x1Dy"}, {"a", "n", "\xCF\xF0"}, // a control byte; CP1251, not UTF-8
    };
    for (const auto& r : refused) {
        EXPECT_EQ(-1, Settings_SetValue(r.path, r.name, r.value)) << (r.path ? r.path : "null");
    }
    EXPECT_EQ(nullptr, Settings_GetNode("a b"));

    ASSERT_EQ(0, Settings_Save());
    EXPECT_EQ(0600u, mode(SETTINGS_FILE));
    int status = -1;
    std::string out = tsupport::Shell("xmllint --noout '" + host(SETTINGS_FILE) + "' 2>&1", &status);
    EXPECT_EQ(0, status) << out;

    char* before = Xml_SaveString(mxmlGetParent(Settings_GetRoot()));
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    char* after = Xml_SaveString(mxmlGetParent(Settings_GetRoot()));
    EXPECT_STREQ(before, after);
    free(before);
    free(after);
    EXPECT_STREQ("5", Settings_GetValue("ConnPing", "Timeout"));
    EXPECT_STREQ(u8"глубоко", Settings_GetValue("a/b/c", "v"));
    EXPECT_STREQ("2", Settings_GetValue("shift/settings", "copies"));
    EXPECT_STREQ("1", Settings_GetValue("shift/ofd", "mode"));
    EXPECT_STREQ("0", Settings_GetValue("shift/settings", "initgprs"));

    Settings_Free();
    EXPECT_EQ(-1, Settings_Save());
    EXPECT_EQ(nullptr, Settings_GetRoot());
}

void KillSelf(const char*) { kill(getpid(), SIGKILL); }

TEST_F(SettingsStore, KillDuringSaveLeavesTheOldFileWhole) {
    load();
    const std::string before = read(SETTINGS_FILE);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Settings_SetValue("shift/settings", "copies", "9");
        Xml_SetBeforeRenameHook(KillSelf);
        Settings_Save();
        _exit(3); // the hook never lets it get here
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGKILL, WTERMSIG(status));
    EXPECT_EQ(before, read(SETTINGS_FILE));
    // The new text was written and synced; only the rename was missing.
    EXPECT_NE(std::string::npos, read(SETTINGS_FILE ".new").find("copies=\"9\""));

    // The old file loads, and the next save takes the leftover over.
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    EXPECT_STREQ("1", Settings_GetValue("shift/settings", "copies"));
    ASSERT_EQ(0, Settings_SetValue("shift/settings", "copies", "3"));
    ASSERT_EQ(0, Settings_Save());
    EXPECT_FALSE(exists(SETTINGS_FILE ".new"));
    EXPECT_NE(std::string::npos, read(SETTINGS_FILE).find("copies=\"3\""));
}

TEST_F(SettingsStore, BrokenFileWithoutUiRebootsAtOnce) {
    struct {
        const char* name;
        const char* text; // null: no file
    } cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"no XML declaration", "<parvela dt=\"1\"/>"},
        {"another root", "<?xml version=\"1.0\"?><settings/>"},
        {"not well-formed", "<?xml version=\"1.0\"?><parvela><shift></parvela>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(host(SETTINGS_FILE).c_str());
        unlink(host("/.host/reboot_requested").c_str());
        if (c.text) {
            ASSERT_TRUE(write(SETTINGS_FILE, c.text));
        }
        EXPECT_EQ(nullptr, Settings_Load(nullptr));
        EXPECT_EQ(nullptr, Settings_GetRoot());
        EXPECT_TRUE(rebooted());
    }
}

TEST_F(SettingsStore, PlainNamesFromSettings) {
    struct {
        const char* name;
        int sub, want;
    } cases[] = {
        {"users.xml", 0, 1}, {"logo/shop.bmp", 1, 1}, {"logo/shop.bmp", 0, 0}, {"../x", 0, 0},  {"../x", 1, 0},
        {"a/../x", 1, 0},    {"..", 0, 0},            {"/etc/x", 1, 0},        {"a//b", 1, 0},  {"a/", 1, 0},
        {"", 0, 0},          {nullptr, 0, 0},         {"..x", 0, 1},           {"x..", 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, App_IsPlainName(c.name, c.sub)) << (c.name ? c.name : "null") << " " << c.sub;
    }
}

// The restore dialog in direct mode: the test's key callback plays the operator,
// answering every screen with Enter, and plugs the stick in only after the
// operator has confirmed twice without one.
struct Operator {
    tsupport::InputFeed* keys = nullptr;
    std::string root;
    int enters = 0;
    int plugAt = 0;
    bool restoredBeforeStick = false, rebootedBeforeStick = false;
    std::string stickFile;
};
Operator* g_operator = nullptr;

void OperatorKey(unsigned char kind, unsigned char code, unsigned int) {
    Operator& op = *g_operator;
    if (kind != 0x11 || code != 13) return;
    op.enters++;
    if (op.enters == op.plugAt) {
        op.restoredBeforeStick = tsupport::ReadFile(op.root + SETTINGS_FILE) == op.stickFile;
        op.rebootedBeforeStick = tsupport::ReadFile(op.root + "/.host/pm_calls.log").find("reboot") != std::string::npos;
        mkdir((op.root + "/.host/media/sda1").c_str(), 0755);
        mkdir((op.root + "/.host/media/sda1/parvela").c_str(), 0755);
        tsupport::WriteFile(op.root + "/.host/media/sda1/parvela/settings.xml", op.stickFile);
        tsupport::WriteFile(op.root + "/dev/block/sda1", "");
    }
    if (op.enters < 40) op.keys->key(28);
}

class RestoreRoad : public AppFixture {
protected:
    void TearDown() override {
        g_operator = nullptr;
        AppFixture::TearDown();
    }
};

TEST_F(RestoreRoad, BrokenSettingsWaitForAStickThenCopyAndReboot) {
    ASSERT_NO_FATAL_FAILURE(copyRes("common_dlg_insert_usb.xml"));
    ASSERT_TRUE(write(SETTINGS_FILE, "<?xml version=\"1.0\"?><broken/>"));
    gxUI* ui = gxUI::Init(GX_UI_DIRECT);
    ASSERT_NE(nullptr, ui);
    tsupport::InputFeed keys("/dev/keypad");
    ASSERT_TRUE(keys.ok());
    Operator op;
    op.keys = &keys;
    op.root = root;
    op.plugAt = 5; // two OKs (each with the no-stick message) come first
    op.stickFile = kSettings;
    g_operator = &op;
    ui->SetKeyboard(OperatorKey);
    keys.key(28);

    EXPECT_EQ(nullptr, Settings_Load(ui, Service_RestoreSettings)); // the reboot returns on the host only

    EXPECT_GE(op.enters, op.plugAt + 1);
    EXPECT_FALSE(op.restoredBeforeStick);
    EXPECT_FALSE(op.rebootedBeforeStick);
    EXPECT_EQ(kSettings, read(SETTINGS_FILE));
    EXPECT_EQ(0600u, mode(SETTINGS_FILE));
    EXPECT_TRUE(rebooted());
    EXPECT_NE(std::string::npos, read("/.host/mounts").find("/dev/block/sda1"));
    // After the reboot the restored file loads.
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    EXPECT_STREQ("2026-01-15", Settings_GetDt());
}

} // namespace
