// Users and logins: password and badge logins against hashes made by sha1sum,
// the users file written and kept.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_ipc.h"
#include "screen_log.h"
#include "users.h"
#include "xml_helpers.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Runs the text through the shell inside single quotes, so it must hold no quote of its own.
// printf adds no newline that would change the digest, and sha1sum prints the 40 hex digits first,
// with more after them.
std::string Sha1(const std::string& text) {
    int status = -1;
    std::string out = tsupport::Shell("printf '%s' '" + text + "' | sha1sum", &status);
    EXPECT_EQ(0, status);
    return out.substr(0, 40);
}

// The cast matters: toupper is undefined for a negative char other than EOF.
std::string Upper(std::string s) {
    for (char& c : s) c = char(toupper((unsigned char)c));
    return s;
}

using Users = ScreenLog;

TEST_F(Users, PasswordLogins) {
    ASSERT_TRUE(InPrivateIpc());
    // Each refused user here has one thing wrong. "md5" carries a correct SHA-1 digest under
    // another type, and "short" a correct one less its last digit. "boss" is found by the digest
    // of "boss^secret", although its login attribute says something else.
    const std::string settings = kDecl + "<parvela><auth link=\"users.xml\">"
        "<zero mask=\"0\" mode=\"Z\" login=\"dup\" pass=\"same\"/>"
        "<dup mask=\"x0002\" mode=\"D\" login=\"dup\" pass=\"same\" name=\"" + u8"Дубль" + "\"/>"
        "<boss mask=\"0x00FF\" mode=\"B\" login=\"ignored\" type=\"SHA1\" hash=\"" + Upper(Sha1("boss^secret")) +
        "\" name=\"" + u8"Начальник" + "\" inn=\"1234567890123456789\"/>"
        "<short mask=\"1\" type=\"SHA1\" hash=\"" + Sha1("short^pw").substr(0, 39) + "\"/>"
        "<md5 mask=\"1\" type=\"MD5\" hash=\"" + Sha1("md5^pw") + "\"/>"
        "<nopass mask=\"1\" login=\"nopass\"/>"
        "</auth></parvela>";
    // This "dup" shares its login with the one in the settings but not the password, so "other"
    // gets rights 4 only if the search goes on after the first "dup" fails.
    const std::string users = kDecl + "<users><auth>"
        "<admin mask=\"xFFFF\" mode=\"A\" login=\"admin\" type=\"SHA1\" hash=\"" + Sha1("admin^314159") + "\"/>"
        "<dup mask=\"x0004\" mode=\"L\" login=\"dup\" pass=\"other\"/>"
        "</auth></users>";
    StartProgramUi(settings, users);
    struct {
        const char* login;
        const char* password;
        // The mask as a number, however it is spelled: "x0002" gives 2 and "0x00FF" gives 0xFF. 0
        // stands for a refused login.
        int rights;
        char mode;
        // The name attribute where there is one; "admin" has none and still shows as "admin".
        // Empty after a refusal.
        const char* display;
    } cases[] = {
        {"dup", "same", 2, 'D', "Дубль"},           // the user of mask 0 before it never logs in
        {"boss", "secret", 0xFF, 'B', "Начальник"}, // upper-case hash; the given login enters the digest
        {"admin", "314159", 0xFFFF, 'A', "admin"},  // from the linked file
        {"dup", "other", 4, 'L', "dup"},            // the linked file after the settings
        {"short", "pw", 0, 0, ""},                  // 39 digits
        {"md5", "pw", 0, 0, ""},
        {"nopass", "", 0, 0, ""},
        {"admin", "31415", 0, 0, ""},
        {"DUP", "same", 0, 0, ""},
        {"nobody", "x", 0, 0, ""},
        {nullptr, "x", 0, 0, ""},
        {"dup", nullptr, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login ? c.login : "(null)") + "/" + (c.password ? c.password : "(null)"));
        // Without this a refused case could still see the rights and mode of the user before it.
        User_Logout();
        EXPECT_EQ(c.rights, User_Login(c.login, c.password));
        EXPECT_EQ(c.rights, User_GetRights());
        EXPECT_EQ(c.mode, User_GetMode());
        EXPECT_STREQ(c.display, User_GetDisplayName());
        // A refused login leaves no login to compare: "DUP" was given, but nobody is logged in.
        if (c.rights) {
            EXPECT_STREQ(c.login, User_GetLogin());
        }
    }
    User_Logout();
    // The loop ended on a refused case, so the checks below need a user again.
    ASSERT_EQ(0xFF, User_Login("boss", "secret"));
    EXPECT_TRUE(Rights_IsAdmin(User_GetRights()));
    // The 19 digits in the settings come back as the first 15.
    EXPECT_STREQ("123456789012345", User_GetInn());
    User_Logout();
    EXPECT_STREQ("", User_GetLogin());
    EXPECT_STREQ("", User_GetDisplayName());

    // The second byte begins with a zero digit, so the text must give two digits to each byte:
    // "ab0f".
    const unsigned char bytes[2] = {0xAB, 0x0F};
    EXPECT_EQ(1, User_CheckHexDigest("ab0f", bytes, 2));
    // Only the four digits that two bytes need are compared; what follows them is ignored, while a
    // text shorter than that is refused.
    EXPECT_EQ(1, User_CheckHexDigest("AB0Fzz", bytes, 2));
    EXPECT_EQ(0, User_CheckHexDigest("ab0", bytes, 2));
    EXPECT_EQ(0, User_CheckHexDigest("ab0g", bytes, 2));
    EXPECT_EQ(0, User_CheckHexDigest("ab0e", bytes, 2));
}

TEST_F(Users, BadgeLogins) {
    ASSERT_TRUE(InPrivateIpc());
    // "a", "b" and "g" share one badge, so the rights returned (1, 2 or 0x20) tell which of them
    // was chosen.
    StartProgramUi(kDecl + "<parvela><auth link=\"users.xml\">"
                           "<a mask=\"1\" mode=\"A\" barcode=\"4600000000001\"/>"
                           "<b mask=\"2\" mode=\"B\" barcode=\"4600000000001\"/>"
                           "<c mask=\"0\" mode=\"C\" barcode=\"777\"/>"
                           "<d mask=\"4\" mode=\"D\" barcode=\"123456789012\"/>"
                           "<e mask=\"8\" mode=\"E\" barcode=\"ABC\"/>"
                           "</auth></parvela>",
                   kDecl + "<users><auth><f mask=\"x10\" mode=\"F\" barcode=\"555\"/>"
                           "<g mask=\"x20\" mode=\"G\" barcode=\"4600000000001\"/></auth></users>");
    struct {
        // The code as scanned. For "d" the check digit is worked out from the stored 123456789012:
        // 1+3+5+7+9+1 = 26, plus 3 * (2+4+6+8+0+2) = 66, makes 92, and 8 brings it to 100. So
        // 1234567890128 matches and a final 7 does not.
        const char* code;
        int rights;
    } cases[] = {
        {"4600000000001", 2},  // the later of two users with one badge; the linked file not walked
        {"1234567890128", 4},  // the check digit added
        {"0123456789012", 4},  // a leading zero
        {"01234567890128", 4}, // both
        {"1234567890127", 0},  // a wrong check digit
        {"1234567890", 0},
        {"ABC\x1D" "123", 8},  // a group separator and what follows
        {"ABCD", 0},
        {"777", 0},            // mask 0
        {"555", 0x10},         // only in the linked file
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? c.code : "(null)");
        User_Logout();
        EXPECT_EQ(c.rights, User_LoginByBadge(c.code));
        EXPECT_EQ(c.rights, User_GetRights());
    }
    // A badge nobody carries logs nobody in.
    ASSERT_EQ(4, User_LoginByBadge("123456789012"));
    // The call returns 0 yet leaves "d" logged in, so a caller must judge by the returned value
    // and not by the current rights.
    EXPECT_EQ(0, User_LoginByBadge("999"));
    EXPECT_EQ('D', User_GetMode());
}

TEST_F(Users, AddWritesTheHashNeverThePassword) {
    ASSERT_TRUE(InPrivateIpc());
    const std::string usersFile = std::string(APP_DATA_DIR) + "users.xml";
    const std::string users = kDecl + "<users><auth><admin mask=\"xFFFF\" mode=\"A\" login=\"admin\" type=\"SHA1\" hash=\"" +
                              Sha1("admin^314159") + "\"/></auth></users>";
    StartProgramUi(kDecl + "<parvela><auth link=\"users.xml\"><cashier mask=\"1\" mode=\"C\" login=\"c\" pass=\"c\"/>"
                           "</auth></parvela>",
                   users);

    // Into the linked file, which keeps its users; 0600, the hash sha1sum gives.
    ASSERT_EQ(0, User_Add("agent", 1, 'K', "login", "pass", "Иванов И.", "7700"));
    EXPECT_EQ(0600u, Mode(usersFile));
    mxml_node_t* doc = Xml_LoadFile(usersFile.c_str());
    ASSERT_NE(nullptr, doc);
    mxml_node_t* agent = mxmlFindElement(doc, doc, "agent", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(nullptr, agent);
    int status = -1;
    // The digest covers the login attribute and the password, not the element name "agent".
    std::string want = tsupport::Shell("printf 'login^pass' | sha1sum", &status).substr(0, 40);
    EXPECT_EQ(want, mxmlElementGetAttr(agent, "hash"));
    EXPECT_STREQ("SHA1", mxmlElementGetAttr(agent, "type"));
    EXPECT_STREQ("1", mxmlElementGetAttr(agent, "mask"));
    EXPECT_STREQ("K", mxmlElementGetAttr(agent, "mode"));
    EXPECT_STREQ("login", mxmlElementGetAttr(agent, "login"));
    EXPECT_STREQ("7700", mxmlElementGetAttr(agent, "inn"));
    EXPECT_STREQ(u8"Иванов И.", mxmlElementGetAttr(agent, "name"));
    EXPECT_EQ(nullptr, mxmlElementGetAttr(agent, "pass"));
    EXPECT_NE(nullptr, mxmlFindElement(doc, doc, "admin", nullptr, nullptr, MXML_DESCEND));
    mxmlDelete(doc);
    EXPECT_EQ(1, User_Login("login", "pass"));
    // This login must stay the last one before User_SetDisplayName, which renames whoever is
    // logged in.
    EXPECT_EQ(0xFFFF, User_Login("admin", "314159"));
    EXPECT_TRUE(User_Exists("agent"));
    EXPECT_EQ('C', User_GetModeByMask(1)); // the settings first
    EXPECT_EQ('A', User_GetModeByMask(0xFFFF));
    // 0x4000 is one of the bits of 0xFFFF, so the 0 shows that masks are compared whole and not by
    // a shared bit.
    EXPECT_EQ(0, User_GetModeByMask(0x4000));

    // The logged-in administrator's new name goes into the linked file.
    User_SetDisplayName("Главный");
    EXPECT_STREQ("Главный", User_GetDisplayName());
    // The administrator had no name attribute until now, so finding this text proves that it was
    // added.
    EXPECT_NE(std::string::npos, tsupport::ReadFile(Host(usersFile)).find(u8"name=\"Главный\""));

    // Refused arguments and a section without users leave everything as it is.
    const std::string before = tsupport::ReadFile(Host(usersFile));
    // Each call spoils one argument only: in turn the id, the login, the password, the mode (a
    // control character), the mask, and an id that cannot be an XML name because it begins with a
    // digit.
    EXPECT_EQ(-1, User_Add(nullptr, 1, 'K', "l", "p", nullptr, nullptr));
    EXPECT_EQ(-1, User_Add("x", 1, 'K', nullptr, "p", nullptr, nullptr));
    EXPECT_EQ(-1, User_Add("x", 1, 'K', "l", nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, User_Add("x", 1, '\x1F', "l", "p", nullptr, nullptr));
    EXPECT_EQ(-1, User_Add("x", 0, 'K', "l", "p", nullptr, nullptr));
    EXPECT_EQ(-1, User_Add("1x", 1, 'K', "l", "p", nullptr, nullptr));
    EXPECT_EQ(before, tsupport::ReadFile(Host(usersFile)));

    // A users file that exists but cannot be opened now (no descriptor left) is
    // left alone, and so is one that does not parse.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    std::vector<int> fds;
    struct rlimit low = saved;
    // Only the soft limit goes down; the hard one stays, so the old value can be set again
    // afterwards.
    low.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    // dup takes the lowest free descriptor until the limit makes it fail. It needs descriptor 0
    // open, or the loop would end at once.
    for (int fd; (fd = dup(0)) >= 0;) fds.push_back(fd);
    // The result is only stored here. It is checked once the descriptors are closed and the limit
    // is back, because reading the file needs a descriptor and a failed ASSERT would leave the
    // limit lowered.
    int added = User_Add("late", 1, 'L', "late", "late", nullptr, nullptr);
    for (int fd : fds) close(fd);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ(-1, added);
    // Taking the failed open for a missing file would start a new one and lose "admin" and
    // "agent".
    EXPECT_EQ(before, tsupport::ReadFile(Host(usersFile)));
    WriteTerminal(usersFile, "<users><auth>");
    EXPECT_EQ(-1, User_Add("late", 1, 'L', "late", "late", nullptr, nullptr));
    EXPECT_EQ("<users><auth>", tsupport::ReadFile(Host(usersFile)));

    // A missing one is started anew, holding the one user.
    unlink(Host(usersFile).c_str());
    ASSERT_EQ(0, User_Add("first", 2, 'F', "first", "pw", "", nullptr));
    doc = Xml_LoadFile(usersFile.c_str());
    ASSERT_NE(nullptr, doc);
    mxml_node_t* first = mxmlFindElement(doc, doc, "first", nullptr, nullptr, MXML_DESCEND);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, mxmlElementGetAttr(first, "name")); // an empty name is not written into the file
    EXPECT_NE(nullptr, mxmlFindElement(doc, doc, "auth", nullptr, nullptr, MXML_DESCEND));
    mxmlDelete(doc);
    // The earlier check was of a file that already existed; this one is of a file User_Add
    // created.
    EXPECT_EQ(0600u, Mode(usersFile));

    // Delete: every element of the id, in the settings and the file.
    ASSERT_EQ(0, User_Add("second", 2, 'S', "s", "s", nullptr, nullptr));
    // A second user with the same id is accepted, so User_Exists would still find one if
    // User_Delete stopped at the first.
    ASSERT_EQ(0, User_Add("second", 2, 'S', "s2", "s2", nullptr, nullptr));
    User_Delete("second");
    EXPECT_FALSE(User_Exists("second"));
    EXPECT_TRUE(User_Exists("first"));
    User_Delete("cashier");
    EXPECT_FALSE(User_Exists("cashier"));
    // Looks at the settings file on disk, since User_Exists alone would not show that the deletion
    // was saved.
    EXPECT_EQ(std::string::npos, tsupport::ReadFile(Host(SETTINGS_FILE)).find("cashier"));
}

TEST_F(Users, AddWithoutALinkGoesIntoTheSettings) {
    ASSERT_TRUE(InPrivateIpc());
    StartProgramUi(kDecl + "<parvela><auth><cashier mask=\"1\" mode=\"C\" login=\"c\" pass=\"c\"/></auth>"
                           "<other><auth/></other></parvela>");
    ASSERT_EQ(0, User_Add("agent", 3, 'K', "agent", "secret", "", "12"));
    // Dropping the tree and loading it again makes the checks below read what was saved, not what
    // was in memory.
    Settings_Free();
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    mxml_node_t* agent = Xml_FindPath(Settings_GetRoot(), "auth/agent");
    ASSERT_NE(nullptr, agent);
    EXPECT_STREQ("", mxmlElementGetAttr(agent, "name")); // given, though empty
    EXPECT_EQ(Sha1("agent^secret"), mxmlElementGetAttr(agent, "hash"));
    EXPECT_EQ(3, User_Login("agent", "secret"));
    // An empty name attribute does not count as a name: "agent" is shown instead.
    EXPECT_STREQ("agent", User_GetDisplayName());

    WriteTerminal(SETTINGS_FILE, kDecl + "<parvela><auth/></parvela>");
    ASSERT_NE(nullptr, Settings_Load(nullptr));
    // The arguments are those that succeeded above, so only the empty section can be the cause of
    // the refusal.
    EXPECT_EQ(-1, User_Add("agent", 3, 'K', "agent", "secret", "", "12")); // no user in the section
}

} // namespace
