/*
 * Checks logins and badges against user elements and edits those elements, in the settings' "auth"
 * section and in the users file that section may link. Lookups try the settings first and load the
 * linked file only when nothing matched; a LinkedDoc reads it afresh for one call and frees it at
 * scope end. A match goes to User_SetCurrent, whose login and rights later lead
 * User_SetDisplayName back to the element. Edits change a loaded tree, which is then saved whole.
 * Without an "auth" section in the settings the linked file is not consulted at all.
 */
#include "users.h"
#include "barcodes.h"

#include "dialogs.h"
#include "message_box.h"
#include "settings.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "input.h"
#include "osal.h"
#include "terminal_root.h"
#include "ui_kit.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

// Held while the logged-in user is changed. It is a plain, non-recursive mutex, so a function that
// holds it must not call another that takes it, such as User_Logout from within a login.
pthread_mutex_t g_usersLock = PTHREAD_MUTEX_INITIALIZER;

// Releases the lock on every return path. Declared before a LinkedDoc, it is destroyed after it,
// so the linked tree is freed while the lock is still held.
struct UsersLocked {
    UsersLocked() { pthread_mutex_lock(&g_usersLock); }
    ~UsersLocked() { pthread_mutex_unlock(&g_usersLock); }
    UsersLocked(const UsersLocked&) = delete;
    UsersLocked& operator=(const UsersLocked&) = delete;
};

} // namespace

void User_Logout() {
    UsersLocked lock;
    User_SetCurrent(nullptr, nullptr);
}

// ------------------------------------------------------------------ passwords

namespace {
bool Sha1(const char* text, unsigned char digest[20]) {
    unsigned int length = 0;
    return EVP_Digest(text, strlen(text), digest, &length, EVP_sha1(), nullptr) == 1 && length == 20;
}

// SHA-1 of login "^" password (at most 255 characters of it).
bool CredentialDigest(const char* login, const char* password, unsigned char digest[20]) {
    char text[256];
    // Login "ivan" with password "12" is hashed as "ivan^12". User_Add and User_CheckPassword both
    // come through here, so a stored hash and a later check are built the same way.
    Str_Format(text, sizeof text, "%s^%s", login, password);
    return Sha1(text, digest);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The terminating NUL also lands here, which is how a digest text that is too short gets
    // refused.
    return -1;
}
} // namespace

int User_CheckHexDigest(const char* hex, const unsigned char* bytes, int n) {
    if (!hex || !bytes || n <= 0) return 0;
    for (int i = 0; i < n; i++) {
        int hi = HexValue(hex[2 * i]);
        // Tested before the next character is read: if this one is the terminating NUL, the one
        // after it lies outside the string.
        if (hi < 0) return 0;
        int lo = HexValue(hex[2 * i + 1]);
        // The digits "3f" give 3 << 4 | 15 = 63, compared with one byte of the digest.
        if (lo < 0 || bytes[i] != unsigned(hi << 4 | lo)) return 0;
    }
    return 1;
}

namespace {
// The attribute equals the text given in CP1251 (the file holds UTF-8).
bool AttrEquals(mxml_node_t* node, const char* name, const char* cp1251) {
    const char* value = mxmlElementGetAttr(node, name);
    // A missing attribute equals nothing, not even an empty text.
    if (!value) return false;
    char utf8[1024];
    Xml_Cp1251ToUtf8(cp1251, utf8, sizeof utf8);
    // A text that did not convert whole never matches.
    return strlen(cp1251) < sizeof utf8 / 2 && strcmp(value, utf8) == 0;
}
} // namespace

int User_CheckPassword(mxml_node_t* user, const char* login, const char* password) {
    if (!user || !login || !password) return 0;
    const char* type = mxmlElementGetAttr(user, "type");
    if (!type) return AttrEquals(user, "login", login) && AttrEquals(user, "pass", password) ? 1 : 0;
    // Any other type refuses the login instead of falling back to the plain "pass" comparison.
    if (strcmp(type, "SHA1") != 0) return 0;
    const char* hash = mxmlElementGetAttr(user, "hash");
    unsigned char digest[20];
    if (!hash || !CredentialDigest(login, password, digest)) return 0;
    return User_CheckHexDigest(hash, digest, 20);
}

// ------------------------------------------------------------------ the users file

namespace {

// Missing and unusable are kept apart because User_Add may create a file that does not exist but
// must not replace one it failed to read.
enum LinkState { LINK_NONE, LINK_LOADED, LINK_MISSING, LINK_UNUSABLE };

// The users section "auth" of the linked file (anywhere in it).
mxml_node_t* FileAuth(mxml_node_t* doc) {
    // A null document gives a null section, and the user loops treat that as having no users.
    // Callers can therefore search a LinkedDoc without looking at its state first.
    return doc ? mxmlFindElement(doc, doc, "auth", nullptr, nullptr, MXML_DESCEND) : nullptr;
}

// The terminal path of the file the settings' "auth" links; false without a link.
// A name that is not a plain file name of the data folder is refused.
bool LinkPath(char* path, size_t size, LinkState* state) {
    const char* link = Settings_GetValue("auth", "link");
    if (!link) {
        *state = LINK_NONE;
        return false;
    }
    if (!App_IsPlainName(link, 0)) {
        Sys_LogLine("users: auth link '%.60s' refused: not a plain file name", link);
        *state = LINK_UNUSABLE;
        return false;
    }
    // The two parts are joined with nothing between them, so the folder constant has to end with
    // its own slash.
    Str_Format(path, size, "%s%s", APP_DATA_DIR, link);
    return true;
}

// Loads the linked file. LINK_MISSING only when it does not exist; a file that
// cannot be read or is not well-formed is LINK_UNUSABLE.
LinkState LoadLinked(char* path, size_t size, mxml_node_t** doc) {
    *doc = nullptr;
    LinkState state = LINK_NONE;
    // The path is filled in before the file is opened, so it is also valid for LINK_MISSING, where
    // User_Add needs it to create the file.
    if (!LinkPath(path, size, &state)) return state;
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is looked at right after the open, before another call can change it.
        if (errno == ENOENT) return LINK_MISSING;
        Sys_LogLine("users: %s cannot be opened (%s)", path, strerror(errno));
        return LINK_UNUSABLE;
    }
    *doc = Xml_LoadFd(fd);
    close(fd);
    if (!*doc) {
        Sys_LogLine("users: %s is not well-formed", path);
        return LINK_UNUSABLE;
    }
    return LINK_LOADED;
}

// Owns the linked file's tree for one operation. User_Add may put a new document into doc when the
// file is missing; the destructor frees that one as well.
struct LinkedDoc {
    char path[512] = "";
    mxml_node_t* doc = nullptr;
    LinkState state = LINK_NONE;
    LinkedDoc() { state = LoadLinked(path, sizeof path, &doc); }
    ~LinkedDoc() {
        if (doc) mxmlDelete(doc);
    }
    LinkedDoc(const LinkedDoc&) = delete;
    LinkedDoc& operator=(const LinkedDoc&) = delete;
    mxml_node_t* auth() { return FileAuth(doc); }
    // Mode 0600 limits the file to its owner. The write goes to a temporary file that is then
    // renamed, and only after the text has loaded back, so a failed save keeps the old file.
    int save() { return Xml_SaveFile(doc, path, 0600); }
};

mxml_node_t* NextUser(mxml_node_t* auth, mxml_node_t* after) {
    // Each child element counts as a user whatever its tag, since the tag is the user's id.
    // Whitespace and other non-element nodes are passed over.
    return after ? Xml_NextSibling(after) : Xml_FirstChild(auth);
}

// The step reads the sibling of u after the body has run, so the body must not delete u;
// RemoveUsers has its own loop for that.
#define FOR_EACH_USER(u, auth) for (mxml_node_t* u = NextUser(auth, nullptr); u; u = NextUser(auth, u))

uint16_t UserMask(mxml_node_t* user) { return Rights_ParseUserMask(mxmlElementGetAttr(user, "mask")); }

// The first user of auth whose mask is set and whose credentials match.
mxml_node_t* FindByPassword(mxml_node_t* auth, const char* login, const char* password) {
    FOR_EACH_USER(u, auth) {
        // An entry with mask 0 is passed over without ending the search, so a later entry with the
        // same credentials can still match.
        if (UserMask(u) != 0 && User_CheckPassword(u, login, password)) return u;
    }
    return nullptr;
}

// Every user with a mask whose badge matches becomes the current one in turn, so
// the last of them stays; whether any did.
bool TakeBadge(mxml_node_t* auth, const char* code) {
    bool matched = false;
    FOR_EACH_USER(u, auth) {
        const char* badge = mxmlElementGetAttr(u, "barcode");
        if (UserMask(u) != 0 && badge && BarScan_CodesMatch(badge, code)) {
            // A badge brings no typed login, so the element's own "login" is used.
            User_SetCurrent(nullptr, u);
            matched = true;
        }
    }
    return matched;
}

int RemoveUsers(mxml_node_t* auth, const char* id) {
    int removed = 0;
    for (mxml_node_t* u = NextUser(auth, nullptr); u;) {
        // Taken before the delete, which frees u and its link to the next element.
        mxml_node_t* next = NextUser(auth, u);
        if (strcmp(mxmlGetElement(u), id) == 0) {
            mxmlDelete(u);
            removed++;
        }
        u = next;
    }
    return removed;
}

mxml_node_t* FindById(mxml_node_t* auth, const char* id) {
    FOR_EACH_USER(u, auth) {
        if (strcmp(mxmlGetElement(u), id) == 0) return u;
    }
    return nullptr;
}

// The id becomes a tag name, so it must be one the parser can read back. "op-1" passes, "1op"
// fails on its first character, and the length limit is 127.
bool IsElementName(const char* s) {
    auto start = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!s || !start((unsigned char)s[0])) return false;
    for (const char* p = s + 1; *p; p++)
        if (!start((unsigned char)*p) && !(*p >= '0' && *p <= '9') && *p != '-' && *p != '.') return false;
    return strlen(s) < 128;
}

// The new user element under parent; the password goes in only as its hash.
mxml_node_t* NewUser(mxml_node_t* parent, const char* id, uint16_t mask, char mode, const char* login,
                     const char* hash, const char* name, const char* inn, bool emptyName) {
    // The element belongs to the parent's tree from here on; the caller deletes it only to undo
    // the addition.
    mxml_node_t* e = mxmlNewElement(parent, id);
    char text[16];
    Str_Format(text, sizeof text, "%u", unsigned(mask));
    mxmlElementSetAttr(e, "mask", text);
    char letter[2] = {mode, 0};
    Xml_SetAttrUtf8(e, "mode", letter);
    Xml_SetAttrUtf8(e, "login", login);
    mxmlElementSetAttr(e, "type", "SHA1");
    mxmlElementSetAttr(e, "hash", hash);
    if (inn) Xml_SetAttrUtf8(e, "inn", inn);
    // A null name is left out in either case. An empty one is stored only when emptyName is set,
    // as it is for the settings but not for the linked file.
    if (name && (*name || emptyName)) {
        char utf8[512];
        Xml_Cp1251ToUtf8(name, utf8, sizeof utf8);
        mxmlElementSetAttr(e, "name", utf8);
    }
    return e;
}

} // namespace

int User_Login(const char* login, const char* password) {
    if (!login || !password) return 0;
    UsersLocked lock;
    mxml_node_t* auth = Settings_GetNode("auth");
    if (!auth) return 0;
    if (mxml_node_t* u = FindByPassword(auth, login, password)) {
        // The login as typed is passed on, because a hashed element matches without its "login"
        // attribute being looked at.
        User_SetCurrent(login, u);
        return UserMask(u);
    }
    LinkedDoc linked;
    if (mxml_node_t* u = FindByPassword(linked.auth(), login, password)) {
        // This element is freed with linked on return, so no pointer into it may outlive the call;
        // the mask is read while the tree still exists.
        User_SetCurrent(login, u);
        return UserMask(u);
    }
    return 0;
}

int User_LoginByBadge(const char* code) {
    if (!code || !*code) return 0;
    UsersLocked lock;
    mxml_node_t* auth = Settings_GetNode("auth");
    if (!auth) return 0;
    bool matched = TakeBadge(auth, code);
    // The linked file is tried only when no badge in the settings matched, so a match there takes
    // precedence.
    if (!matched) {
        LinkedDoc linked;
        matched = TakeBadge(linked.auth(), code);
    }
    // A badge nobody carries logs nobody in, whoever was logged in before.
    return matched ? User_GetRights() : 0;
}

int User_Add(const char* id, uint16_t mask, char mode, const char* login, const char* password, const char* name,
             const char* inn) {
    // The cast lets CP1251 letters through: 0xC0 would be negative as a signed char, but is 192
    // here. Mask 0 is refused because such a user could never log in.
    if (!id || !login || !password || (unsigned char)mode < 0x20 || mask == 0) return -1;
    if (!IsElementName(id)) return -1;
    mxml_node_t* auth = Settings_GetNode("auth");
    if (!auth || !mxmlGetFirstChild(auth)) return -1;
    unsigned char digest[20];
    if (!CredentialDigest(login, password, digest)) return -1;
    char hash[41];
    // Each pass writes two digits and a NUL that the next pass overwrites, so 40 digits and the
    // last NUL fill the 41 bytes. The zero padding keeps a byte of 10 as "0a", as the digest check
    // reads digits in pairs.
    for (int i = 0; i < 20; i++) Str_Format(hash + 2 * i, 3, "%02x", digest[i]);

    // The mere presence of "link" decides where the user goes: with it, only the linked file gets
    // the new element.
    if (!mxmlElementGetAttr(auth, "link")) {
        mxml_node_t* e = NewUser(auth, id, mask, mode, login, hash, name, inn, true);
        if (Settings_Save() != 0) {
            mxmlDelete(e); // what is in memory stays what is on disk
            return -1;
        }
        return 0;
    }
    LinkedDoc linked;
    if (linked.state == LINK_MISSING) {
        // An XML declaration with an empty "auth" below it, so the code that follows finds its
        // section just as in a loaded file.
        linked.doc = mxmlNewXML("1.0");
        mxmlNewElement(linked.doc, "auth");
    } else if (linked.state != LINK_LOADED) {
        // Anything but a missing file is left alone: a new document would drop
        // every user it holds.
        return -1;
    }
    mxml_node_t* fileAuth = linked.auth();
    if (!fileAuth) return -1;
    NewUser(fileAuth, id, mask, mode, login, hash, name, inn, false);
    // No undo is needed on failure: the changed tree is private to this call and is dropped with
    // linked.
    if (linked.save() != 0) {
        Sys_LogLine("User_Add: %s not written (%s)", linked.path, strerror(errno));
        return -1;
    }
    return 0;
}

void User_Delete(const char* id) {
    if (!id) return;
    mxml_node_t* auth = Settings_GetNode("auth");
    if (!auth) return;
    // The settings are written only when an element was removed. The linked file is searched in
    // any case, since the same id may stand in both.
    if (RemoveUsers(auth, id) > 0) Settings_Save();
    LinkedDoc linked;
    mxml_node_t* fileAuth = linked.auth();
    // The order matters: the section must exist before its users are removed, and the file is
    // rewritten only when at least one was.
    if (fileAuth && RemoveUsers(fileAuth, id) > 0 && linked.save() != 0)
        Sys_LogLine("User_Delete: %s not written (%s)", linked.path, strerror(errno));
}

bool User_Exists(const char* id) {
    if (!id) return false;
    mxml_node_t* auth = Settings_GetNode("auth");
    if (!auth) return false;
    if (FindById(auth, id)) return true;
    LinkedDoc linked;
    return FindById(linked.auth(), id) != nullptr;
}

namespace {
// found is reported apart from the letter, because 0 is also the answer for a matching user
// without a "mode". Such a user still ends the search, and the linked file is not asked.
char ModeByMask(mxml_node_t* auth, uint16_t mask, bool* found) {
    FOR_EACH_USER(u, auth) {
        // The whole mask must be equal, not just share bits: asking for 3 does not find a user
        // with 7.
        if (UserMask(u) == mask) {
            const char* mode = mxmlElementGetAttr(u, "mode");
            *found = true;
            return mode ? mode[0] : 0;
        }
    }
    return 0;
}
} // namespace

char User_GetModeByMask(uint16_t mask) {
    mxml_node_t* auth = Settings_GetNode("auth");
    if (!auth) return 0;
    bool found = false;
    char mode = ModeByMask(auth, mask, &found);
    if (found) return mode;
    LinkedDoc linked;
    return ModeByMask(linked.auth(), mask, &found);
}

namespace {
// The first user of auth with the current login whose mask shares a bit with the
// current rights.
mxml_node_t* CurrentUserElement(mxml_node_t* auth) {
    FOR_EACH_USER(u, auth) {
        // Sharing one bit is enough: a mask of 12 matches rights of 15, since 12 & 15 is not 0.
        // The mask tells apart elements that carry the same login.
        if (AttrEquals(u, "login", User_GetLogin()) && Rights_Allow(UserMask(u), User_GetRights())) return u;
    }
    return nullptr;
}
} // namespace

void User_SetDisplayName(const char* name) {
    // At most 255 characters: as Cyrillic letters they take 510 bytes, which fits the UTF-8 buffer
    // below with its NUL.
    if (!name || strlen(name) >= 256) return;
    UsersLocked lock;
    if (User_GetRights() == 0 || !User_GetLogin()[0]) return;
    User_SetCurrentName(name);
    char utf8[512];
    Xml_Cp1251ToUtf8(name, utf8, sizeof utf8);
    // Only one element is renamed. The linked file is opened only when the settings hold no
    // element for this user.
    if (mxml_node_t* u = CurrentUserElement(Settings_GetNode("auth"))) {
        mxmlElementSetAttr(u, "name", utf8);
        Settings_Save();
        return;
    }
    LinkedDoc linked;
    if (mxml_node_t* u = CurrentUserElement(linked.auth())) {
        mxmlElementSetAttr(u, "name", utf8);
        if (linked.save() != 0) Sys_LogLine("User_SetDisplayName: %s not written (%s)", linked.path, strerror(errno));
    }
}
