// Users and logins: user elements in the settings' "auth" section and in the
// users file it links, the logged-in user, password and badge logins, rights
// masks. The login dialog reads the scanner (connectivity, login_dialog.h) and the
// agent's registration asks the back office (orders).
#pragma once

#include <mxml.h>
#include <stdint.h>

class gxUI;

// ---- rights masks (16 bits): a demand is met by rights that share a bit with it
// A mask that an operation or a menu node demands: decimal, or hexadecimal after
// "x", "X", "0x" or "0X"; the low 16 bits. A non-empty text that reads as 0 but is
// not written as zero is a typo: it demands every bit (so it never opens a
// protected part to everybody) and is logged. Null or empty: 0, nothing demanded.
uint16_t Rights_ParseDemand(const char* text);
// A user's own mask, read as a demand is, except that a typo gives 0: that user
// cannot log in (and is logged), rather than becoming an administrator.
uint16_t Rights_ParseUserMask(const char* text);
inline bool Rights_Allow(uint16_t rights, uint16_t demand) { return (rights & demand) != 0; }
// The low byte all set: an administrator where a check asks for one.
inline bool Rights_IsAdmin(uint16_t rights) { return (rights & 0xFF) == 0xFF; }

// ---- the logged-in user (read without the lock; empty when nobody is logged in)
uint16_t User_GetRights();
char User_GetMode();
const char* User_GetLogin();
const char* User_GetName();
const char* User_GetInn();
// The name, or the login when the name is empty.
const char* User_GetDisplayName();

// ---- logins; each gives the rights mask of the user who logged in, 0 for none
int User_Login(const char* login, const char* password);
int User_LoginByBadge(const char* code);
// The login dialog is the connectivity floor's (login_dialog.h): it reads the scanner.
void User_Logout();
// 1 when the credentials match the user element: plain "pass", or "type" "SHA1"
// with "hash" the SHA-1 of login "^" password (the element's "login" then plays no part).
int User_CheckPassword(mxml_node_t* user, const char* login, const char* password);
// 1 when hex starts with 2n hexadecimal digits (either case) giving the n bytes.
int User_CheckHexDigest(const char* hex, const unsigned char* bytes, int n);
// Fills the logged-in user from the element (null: nobody); login, when given,
// replaces its "login". Called with the users lock held (the logins take it).
void User_SetCurrent(const char* login, mxml_node_t* user);
// Replaces the logged-in user's name (CP1251), under the users lock.
void User_SetCurrentName(const char* name);

// ---- the users file
// Writes a new user element (its password only as the hash). 0, or -1 when an
// argument is refused, there is no "auth" section with a user in it, or nothing
// could be written. A user of the same id is not replaced: delete it first.
int User_Add(const char* id, uint16_t mask, char mode, const char* login, const char* password, const char* name,
             const char* inn);
// Removes every user element of that id, in the settings and in the linked file.
void User_Delete(const char* id);
bool User_Exists(const char* id);
// Mode letter of the first user whose mask is exactly mask; 0 when none.
char User_GetModeByMask(uint16_t mask);
// A new display name for the logged-in user, stored in that user's element.
void User_SetDisplayName(const char* name);
