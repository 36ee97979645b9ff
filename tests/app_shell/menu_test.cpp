// The main menu: rights masks, where the menu comes from, the walk with logins on
// protected nodes (keys through the keypad FIFO, screens logged at each key), and
// the dispatch of menu-function names.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

#include "emulator_harness.h"
#include "private_ipc.h"
#include "main_menu.h"
#include "screen_log.h"
#include "users.h"
#include "xml_helpers.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string Sample(const char* name) {
    const char* src = getenv("PROJECT_SOURCE_DIR");
    return tsupport::ReadFile(std::string(src ? src : ".") + "/res/sample/" + name);
}

std::string Unknown(const std::string& name) { return "ФУНКЦИЯ:\n" + name + "\nНЕ РЕАЛИЗОВАНА"; }

TEST(Rights, MasksShareABitAdministratorsHaveTheLowByte) {
    ASSERT_TRUE(InPrivateIpc());
    struct {
        const char* text;
        uint16_t demand, user;
    } masks[] = {
        {"4", 4, 4},           {"x0004", 4, 4},         {"X1f", 0x1F, 0x1F},   {"0x0004", 4, 4},
        {"0XFFF0", 0xFFF0, 0xFFF0}, {"65537", 1, 1},   {"0", 0, 0},           {"00", 0, 0},
        {"0x0", 0, 0},         {"", 0, 0},              {"0x", 0xFFFF, 0},     {"abc", 0xFFFF, 0},
        {" 4", 0xFFFF, 0},     {"x10000", 0xFFFF, 0},   {"-1", 0xFFFF, 0},
    };
    for (const auto& m : masks) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(m.demand, Rights_ParseDemand(m.text));
        EXPECT_EQ(m.user, Rights_ParseUserMask(m.text));
    }
    EXPECT_EQ(0, Rights_ParseDemand(nullptr));
    struct {
        uint16_t rights, demand;
        bool allow;
    } rules[] = {
        {0x0003, 0x0004, false}, {0x0003, 0x0006, true}, {0x0100, 0x0004, false}, {0xFFFF, 0x8000, true},
        {0x0001, 0xFFFF, true},  {0x0000, 0xFFFF, false},
    };
    for (const auto& r : rules) EXPECT_EQ(r.allow, Rights_Allow(r.rights, r.demand)) << r.rights << " " << r.demand;
    for (uint16_t admin : {0x00FF, 0xFFFF, 0x01FF}) EXPECT_TRUE(Rights_IsAdmin(admin)) << admin;
    for (uint16_t plain : {0x00FE, 0xFF00, 0x0001}) EXPECT_FALSE(Rights_IsAdmin(plain)) << plain;

    // A node's mask: the attribute, else the first LOGIN/login child that has text.
    mxml_node_t* doc = Xml_LoadString(
        "<m><MENU login=\"0x0004\"><login>8</login></MENU><MENU><LOGIN/><login>x10</login></MENU>"
        "<MENU><NAME>n</NAME></MENU><MENU login=\"typo\"/></m>");
    ASSERT_NE(nullptr, doc);
    uint16_t want[] = {4, 0x10, 0, 0xFFFF};
    int i = 0;
    for (mxml_node_t* n = mxmlFindElement(doc, doc, "MENU", nullptr, nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, doc, "MENU", nullptr, nullptr, MXML_NO_DESCEND), i++)
        EXPECT_EQ(want[i], Menu_GetLogin(n)) << i;
    EXPECT_EQ(4, i);
    EXPECT_EQ(0, Menu_GetLogin(nullptr));
    mxmlDelete(doc);
}

using Menu = ScreenLog;

// Where the menu comes from, and what is said when it comes from nowhere.
TEST_F(Menu, SourcesSettingsSectionMenuFileOrNone) {
    ASSERT_TRUE(InPrivateIpc());
    gxUI* ui = StartProgramUi(kDecl + "<parvela/>");
    const std::string file = std::string(APP_RES_DIR) + "main.xml";
    const std::string notFound = "ФАЙЛ:\n" + file + "\nНЕ НАЙДЕН";
    const std::string broken = "ФАЙЛ:\n" + file + "\nНАРУШЕНА XML СТРУКТУРА";
    const std::string none = "НЕ НАЙДЕНО ОПИСАНИЕ МЕНЮ\n" + file;
    struct {
        const char* name;
        const char* settingsMenu; // the settings' section, null: none
        const char* menuFile;     // null: no file
        const char* root;         // element name of the root, null: no menu
        std::vector<std::string> messages;
    } cases[] = {
        {"settings section, the file never read", "<menu name=\"S\"/>", "broken <", "menu", {}},
        {"file root MAIN", nullptr, "<MAIN name=\"F\"><MENU name=\"a\" func=\"x\"/></MAIN>", "MAIN", {}},
        {"file root main after a comment", nullptr, "<!-- c --><main/>", "main", {}},
        {"file root menu", nullptr, "<other/><menu/>", "menu", {}},
        {"no file", nullptr, nullptr, nullptr, {notFound, none}},
        {"broken file", nullptr, "<MAIN><MENU></MAIN>", nullptr, {broken, none}},
        {"file without a menu root", nullptr, "<Main/>", nullptr, {none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screens.clear();
        WriteTerminal(SETTINGS_FILE, kDecl + "<parvela>" + (c.settingsMenu ? c.settingsMenu : "") + "</parvela>");
        ASSERT_NE(nullptr, Settings_Load(ui));
        unlink(Host(file).c_str());
        if (c.menuFile) WriteTerminal(file, kDecl + c.menuFile);
        for (size_t i = 0; i < c.messages.size(); i++) Key(kEnter);
        if (c.root) {
            mxml_node_t* loaded = nullptr;
            mxml_node_t* root = Menu_FindRoot(ui, &loaded);
            ASSERT_NE(nullptr, root);
            EXPECT_STREQ(c.root, mxmlGetElement(root));
            EXPECT_EQ(c.settingsMenu != nullptr, loaded == nullptr);
            if (loaded) mxmlDelete(loaded);
        } else {
            EXPECT_EQ(-1, Menu_Main(ui));
        }
        ASSERT_EQ(c.messages.size(), screens.size()) << Trace();
        for (size_t i = 0; i < c.messages.size(); i++) {
            EXPECT_EQ("ОШИБКА", screens[i].title);
            EXPECT_EQ(c.messages[i], screens[i].text);
        }
    }
}

// The program itself without a menu anywhere: the two messages, then an orderly end.
TEST_F(Menu, ProgramWithoutAMenuEndsWithStatusZero) {
    ASSERT_TRUE(InPrivateIpc());
    const char* bin = getenv("PROJECT_BINARY_DIR");
    ASSERT_NE(nullptr, bin);
    MakeRoot(240, 320);
    // The start-up connects the controller before it looks for a menu.
    emu::EmulatorProcess emulator;
    ASSERT_TRUE(emulator.Start(root));
    InstallRes();
    unlink(Host(std::string(APP_RES_DIR) + "main.xml").c_str());
    mkdir(Host(APP_DATA_DIR).c_str(), 0755);
    WriteTerminal(SETTINGS_FILE, Sample("settings.xml"));
    std::string log = root + "/cashapp.log";
    // The program's toolkit says what became of each key and when a screen
    // reads keys (one line: taken, dropped, modal runs, polls, wait screen, Escape).
    const std::string stats = root + "/cashapp.keys";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(Host("/data/app/MAINAPP").c_str()) != 0) _exit(90);
        if (!freopen(log.c_str(), "w", stderr)) _exit(91);
        setenv("GX_KEY_STATS", stats.c_str(), 1);
        execl((std::string(bin) + "/app/cashapp").c_str(), "cashapp", (char*)nullptr);
        _exit(92);
    }
    // Enter for each box once it reads keys, again only when the key was thrown
    // away (bounded: the program is stopped after 60 s).
    int status = -1;
    unsigned answered = 0, takenAt = 0, droppedAt = 0, seenRun = 0, seenPolls = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "the program did not end within 60 s";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        unsigned taken = 0, dropped = 0, runs = 0, polls = 0;
        int wait = -1, escape = 0;
        const bool ok = sscanf(tsupport::ReadFile(stats).c_str(), "%u %u %u %u %d %d", &taken, &dropped, &runs, &polls,
                               &wait, &escape) == 6;
        // A box asks once its run polls the keypad twice.
        const bool reading = ok && wait == 0 && runs == seenRun && polls != seenPolls;
        if (ok) seenRun = runs, seenPolls = polls;
        if (reading && runs != answered) {
            answered = runs;
            takenAt = taken;
            droppedAt = dropped;
            keys->key(kEnter);
        } else if (reading && taken == takenAt && dropped != droppedAt) {
            droppedAt = dropped;
            keys->key(kEnter);
        }
        usleep(20000);
    }
    std::string text = tsupport::ReadFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(0, WEXITSTATUS(status)) << text;
    EXPECT_NE(std::string::npos, text.find("start-up step 20: shutdown")) << text;
}

// The sample terminal: the main menu, a protected node that asks for a login, a
// wrong password refused, the administrator accepted, the connections menu opened
// and left, Escape back to the top and out; the login ends with its subtree.
TEST_F(Menu, SampleTerminalWalkWithLogins) {
    ASSERT_TRUE(InPrivateIpc());
    gxUI* ui = StartProgramUi(Sample("settings.xml"), Sample("users.xml"));
    mxml_node_t* loaded = nullptr;
    mxml_node_t* root = Menu_FindRoot(ui, &loaded);
    ASSERT_NE(nullptr, root);

    const size_t main1 = sent;
    Key(LinuxDigit('6')); // СЕРВИС, demands 0x0002: the cashier would not do
    Letters("admin");
    const size_t enter1 = sent;
    Key(kEnter); // the focus goes to the password, no message
    const size_t pass1 = sent;
    Digits("12");
    const size_t refused = sent;
    Key(kEnter);
    const size_t message = sent;
    Key(kEnter);
    const size_t main2 = sent;
    Key(LinuxDigit('6'));
    Letters("admin");
    Key(kEnter);
    Digits("314159");
    const size_t accepted = sent;
    Key(kEnter);
    const size_t service = sent;
    Key(LinuxDigit('3')); // СВЯЗЬ: the connections menu
    const size_t connections = sent;
    Key(kCancel);
    const size_t escape1 = sent;
    Key(kCancel); // back to the main menu: logged out
    const size_t escape2 = sent;
    Key(kCancel); // out of the main menu
    captures = {{main1, "menu_main_240x320"},
                {enter1, "menu_login_240x320"},
                {message, "menu_login_refused_240x320"},
                {service, "menu_service_240x320"},
                {connections, "menu_connections_240x320"}};
    Menu_Walk(ui, nullptr, root, 0);
    mxmlDelete(loaded);

    const std::string trace = Trace();
    ASSERT_EQ(sent, screens.size()) << trace;
    EXPECT_EQ("ГЛАВНОЕ МЕНЮ", screens[main1].title);
    EXPECT_EQ(6, screens[main1].items);
    for (size_t i : {enter1, pass1, refused, accepted}) {
        EXPECT_EQ("АУТЕНТИФИКАЦИЯ", screens[i].title) << i << "\n" << trace;
        EXPECT_EQ("", screens[i].text) << i;
    }
    EXPECT_EQ("ВНИМАНИЕ", screens[message].title) << trace;
    EXPECT_EQ("ВВЕДЕН НЕПРАВИЛЬНЫЙ ПАРОЛЬ ИЛИ ЛОГИН!", screens[message].text);
    EXPECT_EQ("ГЛАВНОЕ МЕНЮ", screens[main2].title) << trace;
    EXPECT_EQ("СЕРВИС", screens[service].title) << trace;
    EXPECT_EQ(5, screens[service].items);
    EXPECT_EQ("СОЕДИНЕНИЯ", screens[connections].title) << trace;
    EXPECT_EQ(5, screens[connections].items);
    EXPECT_EQ("СЕРВИС", screens[escape1].title);
    EXPECT_EQ("ГЛАВНОЕ МЕНЮ", screens[escape2].title);
    EXPECT_EQ(0, User_GetRights());
}

// Cases of the walk on a menu of the settings: hidden and listed items, a leaf's
// functions in order, the login dialog cancelled, a login without enough rights.
TEST_F(Menu, WalkerRules) {
    ASSERT_TRUE(InPrivateIpc());
    gxUI* ui = StartProgramUi(kDecl + R"(<parvela><auth>
        <cashier mask="x0001" mode="K" login="1" pass="1"/>
        <three mask="x0003" mode="T" login="3" pass="3"/>
        <other mask="x0100" mode="O" login="12" pass="34"/>
      </auth><menu name="ROOT">
        <MENU name="HIDDEN" showmode="1"><MENU name="NEEDS2" login="x0002" func="a"/><MENU name="OPEN" func="b"/></MENU>
        <MENU name="LISTED" showmode="0"><MENU name="NEEDS2" login="x0002" func="a"/><MENU name="OPEN" func="b"/></MENU>
        <MENU name="LEAF" func="f1"><MENU/><MENU login="1"/><ITEM func="f2"/><item func="fx"/><ITEM/><ITEM func="f3"/></MENU>
        <MENU name="GUARDED" login="x0004" func="g"/>
      </menu></parvela>)");
    mxml_node_t* menu = Settings_GetNode("menu");
    auto node = [&](const char* name) {
        return mxmlFindElement(menu, menu, "MENU", "name", name, MXML_DESCEND_FIRST);
    };

    // showmode 1 leaves out what the user may not enter; leaving the node logs out.
    ASSERT_EQ(1, User_Login("1", "1"));
    Key(kCancel);
    Menu_Walk(ui, nullptr, node("HIDDEN"), 0);
    ASSERT_EQ(1u, screens.size());
    EXPECT_EQ("HIDDEN", screens[0].title);
    EXPECT_EQ(1, screens[0].items);
    EXPECT_EQ(0, User_GetRights());

    // showmode 0 lists both; choosing the protected one asks for a login, and the
    // cancelled dialog returns to the menu.
    screens.clear();
    Key(LinuxDigit('1'));
    Key(kCancel);
    Key(kCancel);
    Menu_Walk(ui, nullptr, node("LISTED"), 0);
    ASSERT_EQ(3u, screens.size()) << Trace();
    EXPECT_EQ(2, screens[0].items);
    EXPECT_EQ("АУТЕНТИФИКАЦИЯ", screens[1].title);
    EXPECT_EQ("LISTED", screens[2].title);

    // A leaf: its function, then its ITEM functions in order (nameless MENU
    // children make no menu, lower-case "item" is not one); then logged out.
    screens.clear();
    ASSERT_EQ(1, User_Login("1", "1"));
    for (int i = 0; i < 3; i++) Key(kEnter);
    Menu_Walk(ui, nullptr, node("LEAF"), 0);
    ASSERT_EQ(3u, screens.size()) << Trace();
    EXPECT_EQ(Unknown("f1"), screens[0].text);
    EXPECT_EQ(Unknown("f2"), screens[1].text);
    EXPECT_EQ(Unknown("f3"), screens[2].text);
    EXPECT_EQ(0, User_GetRights());

    // Rights 0x0003 against 0x0004: the dialog; cancelled, nothing runs.
    screens.clear();
    ASSERT_EQ(3, User_Login("3", "3"));
    Key(kCancel);
    Menu_Walk(ui, nullptr, node("GUARDED"), 0);
    ASSERT_EQ(1u, screens.size()) << Trace();
    EXPECT_EQ("АУТЕНТИФИКАЦИЯ", screens[0].title);

    // A user of 0x0100 logs in: not enough rights, and stays logged in.
    screens.clear();
    Digits("12");
    Key(kEnter);
    Digits("34");
    Key(kEnter);
    Key(kEnter);
    Menu_Walk(ui, nullptr, node("GUARDED"), 0);
    ASSERT_EQ(7u, screens.size()) << Trace();
    EXPECT_EQ("ОШИБКА", screens[6].title);
    EXPECT_EQ("НЕДОСТАТОЧНО ПРАВ ДЛЯ ПРОДОЛЖЕНИЯ РАБОТЫ", screens[6].text);
    EXPECT_EQ(0x0100, User_GetRights());
    EXPECT_EQ('O', User_GetMode());
    User_Logout();
}

// Names and what they start: the box that each shows (answered by one key).
TEST_F(Menu, DispatchByName) {
    ASSERT_TRUE(InPrivateIpc());
    gxUI* ui = StartProgramUi(kDecl + "<parvela><cardmodule disable=\"0\"/></parvela>");
    struct {
        const char* name;
        bool second; // through the second dispatcher directly
        int key;
        const char* title;
        std::string text;
    } cases[] = {
        {nullptr, false, kEnter, "ОШИБКА", "ИМЯ ФУНКЦИИ НЕ ЗАДАНО"},
        {nullptr, true, kEnter, "ОШИБКА", "ИМЯ ФУНКЦИИ НЕ ЗАДАНО"},
        {"seller_start", false, kEnter, "ОШИБКА", Unknown("seller_start")},
        {"Info_View ", false, kEnter, "ОШИБКА", Unknown("Info_View ")},
        {"BatteryCheck_Menu", true, kCancel, "ТИП БАТАРЕИ", ""},
        {"", true, kEnter, "ОШИБКА", Unknown("")},
        {"CardModule_MakeBalance", false, kEnter, "ВНИМАНИЕ", "МОДУЛЬ РАБОТЫ С КАРТАМИ ОТСУТСТВУЕТ"},
        {"CardModule_MakeShortReport", false, kEnter, "ВНИМАНИЕ", "МОДУЛЬ РАБОТЫ С КАРТАМИ ОТСУТСТВУЕТ"},
        {"CardModule_MakeTotalMenu", true, kEnter, "ВНИМАНИЕ", "МОДУЛЬ РАБОТЫ С КАРТАМИ ОТСУТСТВУЕТ"}, // shift closed
        {"OnlinePay_Service", true, kEnter, "ВНИМАНИЕ", "ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ"},
        {"OnlinePay_Service", true, kEnter, "ВНИМАНИЕ", "ОНЛАЙН ПЛАТЕЖИ НЕ НАСТРОЕНЫ"},
        {"Common_Reboot", false, kCancel, "ВНИМАНИЕ", "Вы уверены, что терминал нужно перезагрузить?"},
        {"Seller_Register", false, kCancel, "ВНИМАНИЕ",
         "ПРИ ПРОВЕДЕНИИ ПРОЦЕДУРЫ РЕГИСТРАЦИИ ТЕКУЩИЙ ПАРОЛЬ БУДЕТ СБРОШЕН!\n\nПРОДОЛЖИТЬ РЕГИСТРАЦИЮ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        screens.clear();
        Key((uint16_t)c.key);
        if (c.second)
            Menu_CallFunction2(ui, c.name);
        else
            Menu_CallFunction(ui, c.name);
        ASSERT_EQ(1u, screens.size()) << Trace();
        EXPECT_EQ(c.title, screens[0].title);
        EXPECT_EQ(c.text, screens[0].text);
    }
    EXPECT_NE(0, access((root + "/.host/reboot_requested").c_str(), F_OK)); // the question was declined
    Menu_CallFunction(nullptr, "Common_Reboot"); // no UI: nothing at all
    Menu_CallFunction2(nullptr, nullptr);
}

} // namespace
