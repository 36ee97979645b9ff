// The registry r.xml and the work directory: the folder from the settings, loads
// with their messages, crash-safe saves (a writer killed before its rename), order
// registration, clearing, the device identity, the upload package, and the
// route-sheet menu with the deletion of a route sheet.
#include "kfn.h"
#include "text_helpers.h"
#include "gxui.h"
#include "order_store_io.h"
#include "shared_services.h"
#include "store_fixture.h"

#include "barscan.h"
#include "typist.h"
#include "keys.h"
#include "statusline.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace ordertest;
using namespace tsupport::keys;

namespace {

// Both texts are compared whole, line break included. This one comes with the heading ВНИМАНИЕ and
// the number 1 when r.xml is absent, while a missing work directory gives ОШИБКА and 9.
const char kNotFound[] = "ФАЙЛ РЕЕСТРА ЗНД НЕ НАЙДЕН!\n(МАРШРУТНЫЙ ЛИСТ НЕ ЗАГРУЖЕН)";
const char kNoWorkDir[] = "НЕ НАСТРОЕН КАТАЛОГ ДЛЯ ХРАНЕНИЯ РЕЕСТРА ЗНД!";

// The checks before the table describe the state the fixture leaves behind: the directory exists
// with mode 0755 and the work state already holds its path.
TEST_F(StoreTest, WorkDirectoryFromSettings) {
    struct stat st;
    ASSERT_EQ(0, stat(host("").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0755u, st.st_mode & 0777);
    EXPECT_STREQ("/data/app/MAINAPP/data/orders", Order_WorkState()->workDir);
    // A plain file is planted beside the work directory so that the last row of the table names a
    // path that exists but is no directory.
    ASSERT_TRUE(tsupport::WriteFile(root + "/data/app/MAINAPP/data/blocked", "x"));

    // Accepted values are single folder names. A missing or empty element, a dot name, a name with
    // a slash or one of 1001 characters leaves workDir empty. The "blocked" row differs: it fails
    // too, but its path stays in workDir.
    struct Case {
        std::string setting; // the element, "" for none
        int result;
        const char* workDir;
    } cases[] = {
        {"<workdir>orders</workdir>", 0, "/data/app/MAINAPP/data/orders"},
        {"<workdir>orders2</workdir>", 0, "/data/app/MAINAPP/data/orders2"},
        {"", -1, ""},
        {"<workdir/>", -1, ""},
        {"<workdir>..</workdir>", -1, ""},
        {"<workdir>.</workdir>", -1, ""},
        {"<workdir>a/b</workdir>", -1, ""},
        {"<workdir>/tmp</workdir>", -1, ""},
        {"<workdir>" + std::string(1001, 'w') + "</workdir>", -1, ""},
        // Configured, but a file stands in its place.
        {"<workdir>blocked</workdir>", -1, "/data/app/MAINAPP/data/blocked"},
    };
    for (const Case& c : cases) {
        setSettings(("<parvela><common>" + c.setting + "</common></parvela>").c_str());
        messages.clear();
        EXPECT_EQ(c.result, Order_InitWorkDir(FakeUi())) << c.setting;
        EXPECT_STREQ(c.workDir, Order_WorkState()->workDir) << c.setting;
        // The whole list is compared, so a row with result 0 also proves that success shows no
        // message, and a failing row that it shows exactly one.
        std::vector<Message> want;
        if (c.result) want.push_back({"ОШИБКА", kNoWorkDir, 9});
        EXPECT_EQ(want, messages) << c.setting;
    }
    // The test never creates orders2 itself, so its presence shows that the second row made the
    // folder. The blocked file must still have its content after the failed row.
    EXPECT_EQ(0, stat((root + "/data/app/MAINAPP/data/orders2").c_str(), &st));
    EXPECT_FALSE(tsupport::ReadFile(root + "/data/app/MAINAPP/data/blocked").empty());

    // Without a work directory nothing is read or written anywhere.
    setSettings("<parvela/>");
    messages.clear();
    EXPECT_EQ(nullptr, Order_LoadRegistry(FakeUi()));
    EXPECT_EQ(std::vector<Message>{(Message{"ОШИБКА", kNoWorkDir, 9})}, messages);
    // A real document and a real element are passed to the saves, so their -1 comes from the
    // missing directory and not from a null argument.
    mxml_node_t* d = doc("<orderfiles/>");
    EXPECT_EQ(-1, Order_SaveRegistry(d));
    EXPECT_EQ(-1, Order_SaveState(nullptr, Xml_FindPath(d, "orderfiles"), "r", 0));
    EXPECT_EQ(nullptr, Order_LoadFile(nullptr, "a.xml"));
    EXPECT_EQ(-1, Order_ClearWorkDir());
    EXPECT_EQ(-1, Order_DeleteRegistry());
    EXPECT_FALSE(tsupport::ReadFile(root + "/data/app/MAINAPP/data/blocked").empty());
    mxmlDelete(d);
}

// The steps build on each other: no registry, a malformed one, a good one that is loaded, changed
// and saved, and finally one that is deleted. The message list is cleared only at the start, so
// the count at the end covers them all.
TEST_F(StoreTest, RegistryLoadSaveDelete) {
    messages.clear();
    EXPECT_EQ(nullptr, Order_LoadRegistry(FakeUi()));
    EXPECT_EQ(nullptr, Order_GetListId());
    put("r.xml", "<?xml version=\"1.0\"?><orderfiles list_id=\"77\"><file name=\"a.xml\"></orderfiles>");
    EXPECT_EQ(nullptr, Order_LoadRegistry(FakeUi()));
    EXPECT_EQ(nullptr, Order_LoadRegistry(nullptr));
    // Four calls failed up to here but only two messages are expected. Order_GetListId stays
    // silent about the missing file, and a load without a UI stays silent about the broken one.
    EXPECT_EQ((std::vector<Message>{{"ВНИМАНИЕ", kNotFound, 1},
                                    {"ОШИБКА", "СБОЙ СТРУКТУРЫ ФАЙЛА РЕЕСТРА ЗНД!\nr.xml", 9}}),
              messages);

    put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<orderfiles list_id=\"77\">\n"
                 "  <file name=\"123-77-1.xml\" list_id=\"77\"/>\n</orderfiles>\n");
    EXPECT_STREQ("77", Order_GetListId());
    mxml_node_t* reg = Order_LoadRegistry(FakeUi());
    ASSERT_NE(reg, nullptr);
    mxml_node_t* files = Xml_FindPath(reg, "orderfiles");
    mxmlElementSetAttr(files, "state", "open");
    // The flag is raised first so that the check after the save can see it fall.
    Common_SetReportUploaded(true);
    EXPECT_EQ(0, Order_SaveRegistry(reg));
    EXPECT_FALSE(Common_IsReportUploaded()) << "a registry of its own replaces the last upload";
    std::string saved = read("r.xml");
    // The saved text keeps the declaration, the line breaks and the indents of the loaded one. The
    // new attribute follows list_id, and the empty element is closed with a space before the
    // slash.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<orderfiles list_id=\"77\" state=\"open\">\n"
              "  <file name=\"123-77-1.xml\" list_id=\"77\" />\n</orderfiles>\n",
              saved);
    struct stat st;
    ASSERT_EQ(0, stat(host("r.xml").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    // The new text goes to r.xml.new first and takes the place of r.xml by a rename, so a finished
    // save leaves no such file.
    EXPECT_FALSE(exists("r.xml.new"));
    EXPECT_EQ(-1, Order_SaveRegistry(nullptr));

    // The registry pointer is the callers' to set; the store never frees it.
    Order_SetRegistry(reg);
    EXPECT_EQ(reg, Order_GetRegistry());
    // The shared pointer is reset before the document is freed, otherwise it would point at
    // released memory.
    Order_SetRegistry(nullptr);
    EXPECT_EQ(nullptr, Order_GetRegistry());
    mxmlDelete(reg);

    // A registry without list_id yields a null id rather than an empty string. The first deletion
    // then removes the file, and the second answers -1 because nothing is left to delete.
    put("r.xml", "<?xml version=\"1.0\"?><orderfiles/>");
    EXPECT_EQ(nullptr, Order_GetListId());
    EXPECT_EQ(0, Order_DeleteRegistry());
    EXPECT_FALSE(exists("r.xml"));
    EXPECT_EQ(-1, Order_DeleteRegistry());
    // Still the two messages from the failed loads: the good load, the saves, the id queries and
    // the deletions added none.
    EXPECT_TRUE(messages.size() == 2);
}

// The writer is killed after the new text is on disk and before it replaces the
// old file: whatever was stored before stays whole and readable.
void KillNow(const char*) { raise(SIGKILL); }

TEST_F(StoreTest, KilledWriterLeavesTheOldFileWhole) {
    mxml_node_t* oldReg = doc("<?xml version=\"1.0\"?><orderfiles list_id=\"old\"><file name=\"a.xml\"/></orderfiles>");
    mxml_node_t* newReg = doc("<?xml version=\"1.0\"?><orderfiles list_id=\"new\" state=\"close\"/>");
    ASSERT_EQ(0, Order_SaveRegistry(oldReg));
    mxml_node_t* order = doc("<order state=\"order\"/>");
    ASSERT_EQ(0, Order_SaveState(nullptr, Xml_FindPath(order, "order"), "5", 0));
    // Each row pairs a file with the call that writes it. The same call runs twice, first in the
    // child that gets killed and then in the parent, where it must succeed.
    struct Target {
        const char* file;
        std::function<int()> save;
    } targets[] = {
        {"r.xml", [&] { return Order_SaveRegistry(newReg); }},
        {"5.xml", [&] { return Order_SaveState(nullptr, Xml_FindPath(order, "order"), "5", 3); }},
    };
    for (const Target& t : targets) {
        std::string before = read(t.file);
        // Buffered output is written out before the fork, so the child does not inherit a copy
        // that could be printed a second time.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The hook is set after the fork and so exists only in the child's memory. The
            // parent's own save further down runs without it.
            OrderStore_SetWriteHook(KillNow);
            t.save();
            // Reached only if the hook did not fire. The child then ends normally, without running
            // the test framework's exit code, and the parent's check for SIGKILL fails.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << t.file << " status " << status;
        // The text read before the fork must come back byte for byte, although the child had
        // already written its replacement to the .new file.
        EXPECT_EQ(before, read(t.file)) << t.file;
        // The next save finishes the job over the leftover.
        EXPECT_TRUE(exists(std::string(t.file) + ".new"));
        EXPECT_EQ(0, t.save());
        EXPECT_FALSE(exists(std::string(t.file) + ".new"));
    }
    // Reads back what the parent's saves stored. The registry now carries the id "new" instead of
    // "old", and 5.xml, first saved with 0 and then with 3, answers ORDER_DONE.
    mxml_node_t* reg = Order_LoadRegistry(nullptr);
    EXPECT_EQ("new", AttrOf(Xml_FindPath(reg, "orderfiles"), "list_id"));
    EXPECT_EQ(ORDER_DONE, Order_LoadStateFlags(nullptr, "5.xml"));
    mxmlDelete(reg);
    mxmlDelete(order);
    mxmlDelete(oldReg);
    mxmlDelete(newReg);
}

TEST_F(StoreTest, RegisterOrderFiles) {
    // The userfile entry stands first and has the same base name as the file entry. It must not be
    // taken for a match, which the check for its absent list_id confirms.
    mxml_node_t* reg = doc("<?xml version=\"1.0\"?><orderfiles list_id=\"77\">\n"
                           "<userfile name=\"123-1-9.xml\"/>\n<file name=\"x/123-1-9.xml\" list_id=\"70\"/></orderfiles>");
    mxml_node_t* files = Xml_FindPath(reg, "orderfiles");
    // Registration takes the list_id it writes from this field of the work state, so it has to be
    // set before the calls.
    strcpy(Order_WorkState()->routeSheet, "77");
    char err[256] = "";
    // The same base name under another path: only the route sheet changes.
    EXPECT_EQ(0, Order_Register(reg, "a/b/123-1-9.xml", err, sizeof err));
    mxml_node_t* first = mxmlFindElement(files, files, "file", nullptr, nullptr, MXML_DESCEND_FIRST);
    EXPECT_EQ("x/123-1-9.xml", AttrOf(first, "name"));
    EXPECT_EQ("77", AttrOf(first, "list_id"));
    EXPECT_EQ("(absent)", AttrOf(Xml_FindPath(reg, "orderfiles/userfile"), "list_id"));
    // A new entry keeps the name as given.
    EXPECT_EQ(0, Order_Register(reg, "a/b/123-1-10.xml", nullptr, 0));
    mxml_node_t* added = mxmlFindElement(files, files, "file", "name", "a/b/123-1-10.xml", MXML_DESCEND_FIRST);
    EXPECT_EQ("77", AttrOf(added, "list_id"));
    // The buffer was passed only to the first call, which succeeded and left it empty. The second
    // call shows that a null buffer of size 0 is accepted.
    EXPECT_STREQ("", err);

    // Refused are a path that climbs up, an absolute path and a name that ends in a slash. The
    // message quotes only the base name, not the path that was given.
    for (const char* bad : {"../123-1-11.xml", "/data/app/MAINAPP/data/settings.xml", "dir/"}) {
        EXPECT_EQ(-1, Order_Register(reg, bad, err, sizeof err)) << bad;
        EXPECT_EQ(std::string("НЕ УДАЛОСЬ ЗАРЕГИСТРИРОВАТЬ ЗНД В РЕЕСТРЕ!\n") + OrderStore_BaseName(bad), err);
    }
    // Two entries remain, the original and the one added. The three refused names left no trace in
    // the tree.
    int entries = 0;
    for (mxml_node_t* f = mxmlFindElement(files, files, "file", nullptr, nullptr, MXML_DESCEND_FIRST); f;
         f = mxmlFindElement(f, files, "file", nullptr, nullptr, MXML_NO_DESCEND))
        entries++;
    EXPECT_EQ(2, entries);

    // A batch answers as the single calls do, its own new entries included: a
    // second name with the same base name updates the entry the batch added.
    strcpy(Order_WorkState()->routeSheet, "78");
    {
        // The route sheet is already 78 here, so a list_id of 78 marks the entries the batch
        // touched and 77 those it left alone.
        OrderRegistration batch(reg);
        EXPECT_EQ(0, batch.Register("c/123-1-9.xml", err, sizeof err));
        EXPECT_EQ(0, batch.Register("123-1-12.xml", err, sizeof err));
        EXPECT_EQ(0, batch.Register("d/123-1-12.xml", err, sizeof err));
        EXPECT_EQ(-1, batch.Register("../123-1-13.xml", err, sizeof err));
        EXPECT_EQ("НЕ УДАЛОСЬ ЗАРЕГИСТРИРОВАТЬ ЗНД В РЕЕСТРЕ!\n123-1-13.xml", std::string(err));
    }
    std::string seen;
    for (mxml_node_t* f = mxmlFindElement(files, files, "file", nullptr, nullptr, MXML_DESCEND_FIRST); f;
         f = mxmlFindElement(f, files, "file", nullptr, nullptr, MXML_NO_DESCEND))
        seen += AttrOf(f, "name") + "=" + AttrOf(f, "list_id") + " ";
    // Four calls give one new entry. c/123-1-9.xml updates the first entry, 123-1-12.xml is added,
    // d/123-1-12.xml finds that new entry, and ../123-1-13.xml is refused. The entry 123-1-10 was
    // not named and keeps 77.
    EXPECT_EQ("x/123-1-9.xml=78 a/b/123-1-10.xml=77 123-1-12.xml=78 ", seen);

    // A document without orderfiles is refused with the same message by the batch and by the
    // single call. A null registry answers -1 even without a buffer for the message.
    mxml_node_t* other = doc("<registry/>");
    EXPECT_EQ(-1, OrderRegistration(other).Register("1.xml", err, sizeof err));
    EXPECT_STREQ("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ РЕЕСТРА ЗНД!\n'orderfiles'", err);
    EXPECT_EQ(-1, Order_Register(other, "1.xml", err, sizeof err));
    EXPECT_STREQ("НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ РЕЕСТРА ЗНД!\n'orderfiles'", err);
    EXPECT_EQ(-1, Order_Register(nullptr, "1.xml", nullptr, 0));
    mxmlDelete(other);
    mxmlDelete(reg);
}

TEST_F(StoreTest, ClearKeepsSubfoldersAndKeptRefunds) {
    put("r.xml", "<orderfiles/>");
    put("1.xml", "x");
    put("1.tmp", "x"); // the order's copy holding a receipt's cheque
    put("1.refund", "x"); // QR refunds waiting for their return document
    put("package.xml", "x");
    // The subfolder gets a file of its own, so the check at the end covers its content as well as
    // the folder.
    ASSERT_EQ(0, mkdir(host("arch").c_str(), 0755));
    put("arch/keep.xml", "x");
    // The link's target does not exist, so following it would fail. Clearing must still answer 0
    // with such an entry in the directory.
    ASSERT_EQ(0, symlink("/nonexistent", host("link").c_str()));
    EXPECT_EQ(0, Order_ClearWorkDir());
    for (const char* gone : {"r.xml", "1.xml", "package.xml", "link"}) EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_TRUE(exists("arch/keep.xml"));
    EXPECT_TRUE(exists("1.refund"));
    EXPECT_TRUE(exists("1.tmp"));
}

TEST_F(StoreTest, DeviceIdentity) {
    ASSERT_EQ(0, OsRegSetValue("persist.sys.prolin", "2.3.4"));
    ASSERT_EQ(0, OsRegSetValue("ro.fac.pn", "Q80-0AW"));
    // An empty serial number property counts as none, which is why the expected list has no
    // attribute for it.
    ASSERT_EQ(0, OsRegSetValue("ro.fac.sn", ""));
    // The application's line is the second one, so it has to be found by its id MAINAPP. Its third
    // field becomes ver_app and its fourth build_app.
    ASSERT_TRUE(tsupport::WriteFile(root + "/.host/apps/registry",
                                    "OTHER;Other;1.0;nope\nMAINAPP;Main;3.3.0;build 2025-12-09\n"));
    KfnIdentity id;
    Str_Copy(id.serialNo, "123", sizeof id.serialNo);
    // The leading zeros of this number are dropped, 007700000000 becoming 7700000000. The
    // registration number below keeps its zeros.
    Str_Copy(id.inn, "007700000000", sizeof id.inn);
    Str_Copy(id.fnNumber, "9999078900000001", sizeof id.fnNumber);
    Str_Copy(id.regNumber, "0000000001012345", sizeof id.regNumber);
    Str_Copy(id.fwVersion, "120519", sizeof id.fwVersion);
    Kfn_SetIdentity(id);
    mxml_node_t* d = doc("<orderfiles list_id=\"77\"/>");
    mxml_node_t* e = Xml_FindPath(d, "orderfiles");
    Order_SetDeviceInfo(e);
    // A null element is accepted and does nothing, so the attributes collected next come from the
    // first call alone.
    Order_SetDeviceInfo(nullptr);
    // The attributes are collected by index, so the comparison covers their order as well as their
    // values.
    std::vector<std::pair<std::string, std::string>> got;
    for (int i = 0; i < mxmlElementGetAttrCount(e); i++) {
        const char* name = nullptr;
        const char* value = mxmlElementGetAttrByIndex(e, i, &name);
        got.emplace_back(name, value);
    }
    // No card module, no serial property: those attributes are left out.
    std::vector<std::pair<std::string, std::string>> want = {
        {"list_id", "77"},          {"fr", "123"},          {"inn", "7700000000"},
        {"fn", "9999078900000001"}, {"kkt_reg", "0000000001012345"}, {"ver_fr", "120519"},
        {"ver_app", "3.3.0"},       {"ver_os", "2.3.4"},    {"pos_pn", "Q80-0AW"},
        {"build_app", "build 2025-12-09"}, {"date_app", "Dec  9 2025"}};
    EXPECT_EQ(want, got);
    mxmlDelete(d);
    // The identity is shared by the whole process, so it is reset to keep these values out of the
    // tests that run later.
    Kfn_SetIdentity(KfnIdentity{});
}

TEST_F(StoreTest, UploadPackage) {
    // Only named file and userfile entries count. The file without a name, the one with an empty
    // name and the note are skipped, which leaves 4. Two of these fail: 123-77-2.xml has the wrong
    // main element and 123-77-3.xml does not exist.
    put("r.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<orderfiles list_id=\"77\" state=\"close\" shift=\"5\">\n"
                 "<file name=\"srv/123-77-1.xml\" list_id=\"77\"/>\n"
                 "<file name=\"123-77-2.xml\" list_id=\"77\"/>\n"
                 "<file name=\"123-77-3.xml\" list_id=\"77\"/>\n"
                 "<file list_id=\"77\"/><file name=\"\"/><note name=\"x.xml\"/>\n"
                 "<userfile name=\"12-20250303-140509.xml\"/>\n</orderfiles>\n");
    const std::string order1 = "<?xml version=\"1.0\" encoding=\"utf-8\"?><order state=\"paid\" client=\"" u8"Пётр" "\">"
                               "<goods><item price=\"1.00\"/></goods></order>\n";
    put("123-77-1.xml", order1);
    put("123-77-2.xml", "<?xml version=\"1.0\"?><orders/>");
    put("12-20250303-140509.xml", "<?xml version=\"1.0\"?><order added=\"1\"/>");
    setSettings("<parvela dt=\"2025-03-01 10:00:00\" info=\"\"><common><workdir>orders</workdir></common></parvela>");
    LogIn("agent7");
    messages.clear();
    // Unusable orders do not stop the package. Each one is reported and goes in as an order with
    // state="fail", and the call still answers 0.
    ASSERT_EQ(0, Order_BuildPackage(FakeUi()));
    EXPECT_EQ((std::vector<Message>{{"ОШИБКА", "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!\n123-77-2.xml", 9},
                                    {"ОШИБКА", "НЕ НАЙДЕН ФАЙЛ ЗНД!\n123-77-3.xml", 9}}),
              messages);
    EXPECT_STREQ("77", Order_WorkState()->routeSheet);
    EXPECT_STREQ("agent7", Order_WorkState()->employee);
    // The file attribute is added only in the package, and the order's own file stays as it was.
    EXPECT_EQ(order1, read("123-77-1.xml"));
    std::string package = read("package.xml");
    // The registry's attributes come first, then setting_dt from the dt of the settings, then the
    // two counts. The entry srv/123-77-1.xml is read and listed by its base name. The missing
    // file's comment is empty, while the one with the wrong main element carries its error text.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
              "<order_package list_id=\"77\" state=\"close\" shift=\"5\" setting_dt=\"2025-03-01 10:00:00\""
              " count=\"4\" count_fail=\"2\">"
              "<order state=\"paid\" client=\"" u8"Пётр" "\" file=\"123-77-1.xml\"><goods><item price=\"1.00\" /></goods></order>"
              "<order comment=\"" u8"НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА ЗНД!" "\" file=\"123-77-2.xml\" state=\"fail\" />"
              "<order comment=\"\" file=\"123-77-3.xml\" state=\"fail\" />"
              "<order added=\"1\" file=\"12-20250303-140509.xml\" />"
              "</order_package>\n",
              package);

    // A registry without its route sheet or its main element gives no package.
    struct Case {
        const char* registry;
        Message message;
    } cases[] = {
        {"<?xml version=\"1.0\"?><orderfiles state=\"close\"><file name=\"123-77-1.xml\"/></orderfiles>",
         {"ОШИБКА", "НЕ НАЙДЕН НОМЕР МАРШРУТНОГО ЛИСТА!", 9}},
        {"<?xml version=\"1.0\"?><orderfiles list_id=\"\"/>", {"ОШИБКА", "НЕ НАЙДЕН НОМЕР МАРШРУТНОГО ЛИСТА!", 9}},
        {"<?xml version=\"1.0\"?><files list_id=\"77\"/>",
         {"ОШИБКА", "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ ФАЙЛА РЕЕСТРА ЗНД!\n'orderfiles'", 9}},
    };
    for (const Case& c : cases) {
        // The package of the previous build is removed first, so its absence after the call proves
        // that none was written.
        OsUnlink("/data/app/MAINAPP/data/orders/package.xml");
        put("r.xml", c.registry);
        messages.clear();
        EXPECT_EQ(-1, Order_BuildPackage(FakeUi())) << c.registry;
        EXPECT_EQ(std::vector<Message>{c.message}, messages) << c.registry;
        EXPECT_FALSE(exists("package.xml"));
    }
    // A package that cannot be written is reported.
    put("r.xml", "<?xml version=\"1.0\"?><orderfiles list_id=\"77\"/>");
    // A directory under the package's name makes the save fail, because a file cannot be renamed
    // over a directory.
    ASSERT_EQ(0, mkdir(host("package.xml").c_str(), 0755));
    messages.clear();
    EXPECT_EQ(-1, Order_BuildPackage(FakeUi()));
    EXPECT_EQ(std::vector<Message>{(Message{"ОШИБКА", "СБОЙ СОХРАНЕНИЯ ПАКЕТА ДЛЯ ВЫГРУЗКИ!", 9})}, messages);

    OsUnlink("/data/app/MAINAPP/data/orders/r.xml");
    messages.clear();
    EXPECT_EQ(-1, Order_BuildPackage(FakeUi()));
    EXPECT_EQ(std::vector<Message>{(Message{"ВНИМАНИЕ", kNotFound, 1})}, messages);
}

// The route-sheet menu and the deletion on the toolkit's menu, driven by keys
// through the keypad FIFO, with a status line whose shift state item the
// deletion refreshes.
class RouteSheetTest : public StoreTest {
protected:
    // The base fixture goes first, and the framebuffer is made before the UI starts. The text item
    // is handed to the status line and the line to the UI. The test keeps a bare pointer to read
    // the item and never deletes it.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(0, osal::MakeFramebuffer(240, 320));
        ui = gxUI::InitExt(0x8000 /* direct: no UI thread */, 0);
        ASSERT_NE(ui, nullptr);
        gxStatusLine* line = new gxStatusLine(20, 0);
        shiftState = new gxTextObject(0, 0, 240, 20, nullptr);
        shiftState->SetName("status");
        line->Add(shiftState);
        ui->SetStatusLine(line);
    }
    // The typist is stopped before the UI goes, so no key or look step runs against a closed UI.
    // The base fixture is torn down last.
    void TearDown() override {
        typist.Stop();
        gxUI::Done();
        StoreTest::TearDown();
    }
    // The key (Linux code) typed into the next menu once it is up; whether the
    // scanner was switched on then is added to scannerOnInMenus.
    void menuKey(int key) {
        // Ends the previous typing and reports its problems before new keys are queued.
        menuDone();
        tsupport::TypeStep step({key});
        step.look = [this] { scannerOnInMenus += BarScan_ReadEnableState(); };
        typist.Run({step});
    }
    // Stop returns a description of what went wrong, so an empty string means the keys were typed
    // as planned.
    void menuDone() { EXPECT_EQ("", typist.Stop()); }
    // The status line's shift state, "" while nothing has set it.
    std::string shownShiftState() { return shiftState->GetText() ? shiftState->GetText() : ""; }
    void clearShiftState() { shiftState->SetText(""); }
    // Both attrs and children are pasted into the XML as they are, so they must be well-formed.
    // Without attrs the order has no state at all.
    void order(const char* name, const char* listId, const char* attrs = "", const char* children = "") {
        put(name, std::string("<?xml version=\"1.0\"?><order list_id=\"") + listId + "\" " + attrs + ">" + children +
                      "</order>");
    }
    // The file entries carry no list_id of their own, so a route sheet other than 7 can only come
    // from the order files. A userfile entry for u.xml is always added at the end.
    void registry(const std::vector<std::string>& names) {
        std::string xml = "<?xml version=\"1.0\"?><orderfiles list_id=\"7\">\n";
        for (const std::string& n : names) xml += "<file name=\"" + n + "\"/>\n";
        put("r.xml", xml + "<userfile name=\"u.xml\"/>\n</orderfiles>\n");
    }
    gxUI* ui = nullptr;
    gxTextObject* shiftState = nullptr;
    tsupport::Typist typist;
    // Atomic because the look step adds to it while the test itself is inside the menu call.
    std::atomic<int> scannerOnInMenus{0};
};

TEST_F(RouteSheetTest, MenuListsRouteSheetsOfTheOrders) {
    order("a.xml", "7");
    order("b.xml", "8");
    order("c.xml", "7");
    order("u.xml", "9");
    registry({"a.xml", "srv/b.xml", "missing.xml", "c.xml"});
    setSettings("<parvela><common><workdir>orders</workdir></common><shift><settings usebarscan=\"1\"/></shift></parvela>");
    // Items follow the order of the registry: a.xml gives 7 as the first and b.xml gives 8 as the
    // second. The result is the number of the chosen item, or 0 on cancel.
    struct Case {
        int key;
        int result;
        const char* sheet;
    } cases[] = {{kKey2, 2, "8"}, {kKey1, 1, "7"}, {kCancel, 0, ""}};
    for (const Case& c : cases) {
        // Cleared before each menu, so a sheet left by the previous case cannot pass for a new
        // choice.
        Order_WorkState()->routeSheet[0] = 0;
        messages.clear();
        menuKey(c.key);
        EXPECT_EQ(c.result, Order_MLMenu(ui, "МЛ")) << c.key;
        menuDone();
        EXPECT_STREQ(c.sheet, Order_WorkState()->routeSheet) << c.key;
        EXPECT_EQ(std::vector<Message>{(Message{"ОШИБКА", "НЕ НАЙДЕН ФАЙЛ ЗНД!\nmissing.xml", 9})}, messages);
    }
    // The scanner read as on, adding 1, in each of the three menus.
    EXPECT_EQ(3, scannerOnInMenus);
    EXPECT_EQ(0, BarScan_ReadEnableState()) << "switched off with the menu";

    // The registry also names u.xml, which still exists with route sheet 9. The answer is
    // nevertheless that no route sheet is loaded, so user files do not bring one into the menu.
    registry({"missing.xml"});
    messages.clear();
    EXPECT_EQ(-1, Order_MLMenu(ui, "МЛ"));
    // Only the last message is compared, because the missing file is reported before it.
    EXPECT_EQ(messages.back(), (Message{"ВНИМАНИЕ", "НА ККТ НЕ ЗАГРУЖЕНО НИ ОДНОГО МЛ", 1}));
    put("r.xml", "<?xml version=\"1.0\"?><files/>");
    messages.clear();
    EXPECT_EQ(-1, Order_MLMenu(ui, "МЛ"));
    EXPECT_EQ(std::vector<Message>{(Message{"ОШИБКА", "НЕ НАЙДЕН ОБЯЗАТЕЛЬНЫЙ РАЗДЕЛ 'orderfiles' В ФАЙЛЕ РЕЕСТРА ЗНД!", 9})},
              messages);
}

TEST_F(RouteSheetTest, DeletionKeepsRouteSheetsWithReceipts) {
    const char* kCheque = "<cheque type=\"sale\"/>";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool deleted;
    } cases[] = {
        {"paid", [&] { order("b.xml", "8", "state=\"paid\""); }, false},
        {"partly returned", [&] { order("b.xml", "8", "state=\"partrev\""); }, false},
        // Returned in full: a new order by its state, but it holds both receipts.
        {"returned", [&] { order("b.xml", "8", "state=\"order\"", "<cheque type=\"sale\"/><cheque type=\"reverse\"/>"); }, false},
        {"new and cancelled", [&] { order("b.xml", "8", "state=\"cancel\""); }, true},
        // The return order's first cheque is the back office's sale.
        {"return order", [&] { order("b.xml", "8", "type=\"reverse\"", kCheque); }, true},
    };
    // Every case writes its files and the registry anew, so a deletion in one case does not affect
    // the next. Only b.xml differs, while x.xml is an order of the same route sheet without
    // receipts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        order("a.xml", "7");
        order("x.xml", "8");
        c.make();
        // x.xml stands before b.xml, so a refusal caused by b.xml shows that all orders are
        // checked before the first one is deleted. gone.xml has no file to tell its route sheet,
        // and its entry stays in either outcome.
        registry({"a.xml", "x.xml", "gone.xml", "b.xml"});
        messages.clear();
        clearShiftState();
        menuKey(kKey2);
        Order_MLDelete(ui);
        menuDone();
        // The registry is read again from disk, so the list shows what was really saved.
        mxml_node_t* reg = Order_LoadRegistry(nullptr);
        mxml_node_t* files = Xml_FindPath(reg, "orderfiles");
        std::vector<std::string> left;
        for (mxml_node_t* f = mxmlFindElement(files, files, nullptr, nullptr, nullptr, MXML_DESCEND_FIRST); f;
             f = mxmlFindElement(f, files, nullptr, nullptr, nullptr, MXML_NO_DESCEND))
            left.push_back(AttrOf(f, "name"));
        mxmlDelete(reg);
        if (c.deleted) {
            EXPECT_EQ((std::vector<std::string>{"a.xml", "gone.xml", "u.xml"}), left);
            EXPECT_FALSE(exists("x.xml"));
            EXPECT_FALSE(exists("b.xml"));
            EXPECT_EQ(messages.back(), (Message{"УСПЕШНО", "МЛ 8\nУСПЕШНО УДАЛЕН ИЗ ККТ!", 1}));
        } else {
            EXPECT_EQ((std::vector<std::string>{"a.xml", "x.xml", "gone.xml", "b.xml", "u.xml"}), left);
            EXPECT_TRUE(exists("x.xml"));
            EXPECT_TRUE(exists("b.xml"));
            EXPECT_EQ(messages.back(),
                      (Message{"ВНИМАНИЕ", "В МЛ: 8\nНАЙДЕН ОБРАБОТАННЫЙ ЗНД\n\nМЛ УДАЛИТЬ НЕЛЬЗЯ ИЗ ККТ!", 1}));
        }
        EXPECT_TRUE(exists("a.xml"));
        // The registry still exists in both outcomes, and the shift state item is not touched.
        EXPECT_EQ("", shownShiftState());
    }

    // An order whose receipt waits for its check (its copy holds the cheque)
    // stays with its route sheet, and the agent reads which record holds it.
    order("a.xml", "7");
    order("x.xml", "8");
    registry({"a.xml", "x.xml"});
    // x.xml itself shows no receipt, so the copy beside it is the only ground for the refusal.
    put("x.tmp", "<order/>");
    messages.clear();
    menuKey(kKey2);
    Order_MLDelete(ui);
    menuDone();
    EXPECT_TRUE(exists("x.xml"));
    EXPECT_TRUE(exists("x.tmp"));
    // Stops the test here if there is no message, since back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(std::string::npos, messages.back().text.find("(x.tmp)")) << messages.back().text;
    // The copy is removed so that it cannot hold back the deletions that follow.
    ASSERT_EQ(0, unlink(host("x.tmp").c_str()));

    // The last route sheet goes with the registry.
    order("a.xml", "7", "state=\"cancel\"");
    // This registry has one entry and no user file, so nothing remains once a.xml is deleted and
    // r.xml is removed too. The number 7 in the message comes from the order, as the registry has
    // no list_id.
    put("r.xml", "<?xml version=\"1.0\"?><orderfiles><file name=\"a.xml\"/></orderfiles>");
    messages.clear();
    clearShiftState();
    menuKey(kKey1);
    Order_MLDelete(ui);
    menuDone();
    EXPECT_FALSE(exists("r.xml"));
    EXPECT_FALSE(exists("a.xml"));
    EXPECT_NE("", shownShiftState()) << "the status line follows the registry";
    EXPECT_EQ(std::vector<Message>{(Message{"УСПЕШНО", "МЛ 7\nУСПЕШНО УДАЛЕН ИЗ ККТ!", 1})}, messages);

    // Leaving the menu deletes nothing.
    order("a.xml", "7");
    put("r.xml", "<?xml version=\"1.0\"?><orderfiles><file name=\"a.xml\"/></orderfiles>");
    messages.clear();
    // Cancelling must leave the order in place and show no message, neither of success nor of
    // refusal.
    menuKey(kCancel);
    Order_MLDelete(ui);
    menuDone();
    EXPECT_TRUE(exists("a.xml"));
    EXPECT_TRUE(messages.empty());
}

} // namespace
