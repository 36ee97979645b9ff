// The logged-in user and the rights masks: what every module reads of the users
// (kept apart from the logins, which bring the screens and the users file).
#include "users.h"

#include "dialogs.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <string.h>

#include <atomic>

// ------------------------------------------------------------------ rights masks

namespace {
// Reads a mask; *zeroText tells whether the text is written as zero ("0", "00",
// "x0", "0x00" ...), so that a text that merely reads as 0 can be told apart.
uint16_t ParseMask(const char* text, bool* zeroText) {
    const char* digits = text;
    const char* number = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = text + 2;
        number = text + 1; // the parser reads hexadecimal after the 'x'
    } else if (text[0] == 'x' || text[0] == 'X') {
        digits = text + 1;
    }
    *zeroText = *digits != 0 && strspn(digits, "0") == strlen(digits);
    return uint16_t(Xml_ParseNumber(number) & 0xFFFFu);
}
} // namespace

uint16_t Rights_ParseDemand(const char* text) {
    if (!text || !*text) return 0;
    bool zero = false;
    uint16_t mask = ParseMask(text, &zero);
    if (mask == 0 && !zero) {
        Sys_LogLine("rights mask '%.40s' does not read as a number: every right demanded", text);
        return 0xFFFF;
    }
    return mask;
}

uint16_t Rights_ParseUserMask(const char* text) {
    if (!text || !*text) return 0;
    bool zero = false;
    uint16_t mask = ParseMask(text, &zero);
    if (mask == 0 && !zero) Sys_LogLine("user mask '%.40s' does not read as a number: the user cannot log in", text);
    return mask;
}

// ------------------------------------------------------------------ the logged-in user

namespace {

struct CurrentUserRecord {
    std::atomic<uint16_t> rights{0};
    std::atomic<char> mode{0};
    char login[128];
    char name[256];
    char inn[16];
};

CurrentUserRecord g_user;
void ClearCurrent() {
    g_user.rights.store(0, std::memory_order_release);
    g_user.mode.store(0, std::memory_order_release);
    memset(g_user.login, 0, sizeof g_user.login);
    memset(g_user.name, 0, sizeof g_user.name);
    memset(g_user.inn, 0, sizeof g_user.inn);
}

} // namespace

uint16_t User_GetRights() { return g_user.rights.load(std::memory_order_acquire); }
char User_GetMode() { return g_user.mode.load(std::memory_order_acquire); }
const char* User_GetLogin() { return g_user.login; }
const char* User_GetName() { return g_user.name; }
const char* User_GetInn() { return g_user.inn; }
const char* User_GetDisplayName() { return g_user.name[0] ? g_user.name : g_user.login; }

void User_SetCurrent(const char* login, mxml_node_t* user) {
    ClearCurrent();
    if (!user) return; // null: nobody
    const char* mode = mxmlElementGetAttr(user, "mode");
    Xml_GetAttrCp1251(user, "name", g_user.name, sizeof g_user.name);
    Xml_GetAttrRaw(user, "inn", g_user.inn, sizeof g_user.inn);
    if (login)
        Str_Copy(g_user.login, login, sizeof g_user.login);
    else
        Xml_GetAttrCp1251(user, "login", g_user.login, sizeof g_user.login);
    g_user.mode.store(mode ? mode[0] : 0, std::memory_order_release);
    g_user.rights.store(Rights_ParseUserMask(mxmlElementGetAttr(user, "mask")), std::memory_order_release);
}

void User_SetCurrentName(const char* name) { Str_Copy(g_user.name, name ? name : "", sizeof g_user.name); }

