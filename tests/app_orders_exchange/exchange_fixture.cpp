/*
 * Builds and dismantles the simulated terminal that each exchange test runs on. SetUp lays out the
 * directory tree and its files first, then sets the process-wide state: identity, user, link,
 * settings and UI. TearDown resets much of that state so that it does not reach the next test.
 * Tests call setClient again to swap the client section, usually with attributes that entryOf
 * makes from a server folder.
 */
#include "exchange_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace extest {

std::vector<Message> messages;
int boxAnswer = 1;

namespace {

int RecordBox(const char* title, const char* text, unsigned short flags) {
    // A null title or text is stored as "", since a std::string must not be built from a null
    // pointer.
    messages.push_back({title ? title : "", text ? text : "", flags});
    return boxAnswer;
}

class Environment : public ::testing::Environment {
public:
    // As the program does at start-up: a dropped TLS peer gives a write error.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

std::string ExchangeTest::Tag() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = std::string(info->test_suite_name()) + "-" + info->name();
    // Parameterised suites have a slash in their names: "Schemes/LoadTest" becomes
    // "Schemes-LoadTest", so the tag stays a single path component.
    for (char& c : tag)
        if (c == '/' || c == '.') c = '-';
    return tag;
}

void ExchangeTest::SetUp() {
    ASSERT_TRUE(Kit().up) << "the back-office kit did not start";
    root = osal::MakeTerminalRoot("exchange");
    ASSERT_EQ(0, osal::MakeFramebuffer(240, 320));
    keys.reset(new tsupport::InputFeed("/dev/keypad"));
    const char* src = getenv("PROJECT_SOURCE_DIR");
    ASSERT_NE(nullptr, src);
    int status = -1;
    tsupport::Shell("mkdir -p '" + Host("/data/app/MAINAPP/res") + "' '" + Host("/data/app/MAINAPP/data") + "' && cp -r '" +
                        std::string(src) + "/res/.' '" + Host("/data/app/MAINAPP/res") + "'",
                    &status);
    ASSERT_EQ(0, status);
    // The servers' CAs, as the entries name them.
    tsupport::WriteFile(Host("/data/app/MAINAPP/data/bo-ca.pem"), tsupport::ReadFile(Kit().ca));
    if (!Kit().ftpsCa.empty())
        tsupport::WriteFile(Host("/data/app/MAINAPP/data/ftps-ca.pem"), tsupport::ReadFile(Kit().ftpsCa));
    // The register's identity as the controller would give it.
    KfnIdentity id;
    // Tests spell these values out in file names such as 123-77-r.xml and in the expected request
    // lines, so a change here must be made there too.
    Str_Copy(id.serialText, "123", sizeof id.serialText);
    Str_Copy(id.inn, "7700000001", sizeof id.inn);
    Kfn_SetIdentity(id);
    messages.clear();
    boxAnswer = 1;
    Ui_SetMessageBoxHook(RecordBox);
    mxml_node_t* user = mxmlNewElement(nullptr, "user");
    User_SetCurrent("agent7", user);
    mxmlDelete(user);
    ConnParam* link = Conn_Current();
    link->type = CONN_WIFI;
    Str_Copy(link->name, "Office", sizeof link->name);
    // In milliseconds; the slow-door test derives its clock steps from it, for example 2 * 20000 +
    // 1000 = 41000 for a status line.
    link->timeout = 20000;
    OrderWorkState* ws = Order_WorkState();
    ws->routeSheet[0] = ws->employee[0] = ws->order[0] = 0;
    setClient("");
    ui = gxUI::InitExt(GX_UI_DIRECT, 0);
    ASSERT_NE(nullptr, ui);
}

void ExchangeTest::TearDown() {
    Upload_Stop(nullptr);
    // TearDown also runs after a failed ASSERT has cut SetUp short, so ui may still be null.
    if (ui) gxUI::Done();
    keys.reset();
    Ui_SetMessageBoxHook(nullptr);
    Conn_Current()->type = CONN_NONE;
    Conn_Current()->name[0] = 0;
    Settings_Free();
    Kfn_SetIdentity(KfnIdentity{});
    // A test that failed midway may have left the clock manual or frozen.
    osal::SetClockMode(osal::ClockMode::Real);
    osal::RemoveTerminalRoot(root);
}

void ExchangeTest::setClient(const std::string& clientXml, const std::string& more) {
    std::string xml = "<?xml version=\"1.0\"?><parvela><common><workdir>orders</workdir></common>" + more +
                      "<client>" + clientXml + "</client></parvela>";
    ASSERT_TRUE(tsupport::WriteFile(Host("/data/app/MAINAPP/data/settings.xml"), xml));
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    ASSERT_EQ(0, Order_InitWorkDir(nullptr));
}

std::string ExchangeTest::entryOf(const tsupport::BoFolder& f) {
    std::string e = "url=\"" + f.url + "\" login=\"" + f.login + "\" pass=\"" + f.pass + "\"";
    // The names match the copies SetUp puts in the data folder; a folder without a CA gets no ca
    // attribute.
    if (f.ca == Kit().ca && !f.ca.empty()) e += " ca=\"bo-ca.pem\"";
    else if (!f.ca.empty()) e += " ca=\"ftps-ca.pem\"";
    return e;
}

tsupport::BoFolder ExchangeTest::folder(tsupport::BoScheme scheme, const std::string& suffix) {
    return tsupport::BackOfficeFolder(Kit(), scheme, Tag() + suffix);
}

mxml_node_t* Element(const std::string& hostPath, const char* name, mxml_node_t** doc) {
    *doc = mxmlLoadString(nullptr, tsupport::ReadFile(hostPath).c_str(), MXML_OPAQUE_CALLBACK);
    // The search starts below *doc, so a root element is found only if an XML declaration precedes
    // it; the result belongs to *doc and dies with it.
    return *doc ? mxmlFindElement(*doc, *doc, name, nullptr, nullptr, MXML_DESCEND) : nullptr;
}

} // namespace extest
