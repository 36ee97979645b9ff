// Updates offered by the back office: application packages compared with the
// installed application, configuration files (settings, users, online payments,
// EGAIS), the radio-module firmware, the operating system and update packets.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

class gxUI;

enum { UPD_MESSAGE_SIZE = 512, UPD_APPINFO_SIZE = 1024 };

// Formats the text of an update step into message (UPD_MESSAGE_SIZE bytes); a null
// message is allowed and ignored.
void Upd_SetMessage(char* message, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- application packages
// The program's own version and build date, as its packages are compared with them.
extern const unsigned Upd_OwnVersion[3];
// Splits "key=value" at the first '=' and trims both (control characters and
// spaces at either end); a line without '=' is all key.
void Upd_SplitKeyValue(const char* line, char* key, size_t keySize, char* value, size_t valueSize);
// The length of the archive part of a package (the file less a 284-byte signature
// block that ends it); the position is back at 0. -1 when the size is unknown.
long Upd_PackageLength(int fd);
struct UpdAppRecord {
    char id[64];
    char name[64];
    char desc[48];
    char version[128];
};
// Copies the installed application's record; record untouched when none is there.
void Upd_FindInstalledApp(const char* id, UpdAppRecord* record);
// The installed name of the application "MAINAPP" ("" when none); one process-wide buffer.
const char* Upd_GetMainAppName();
// The appinfo entry of a package (zip or 7-Zip, signed or not) into buffer (at
// most size - 1 bytes, terminated): the byte count, or -1 with message.
int Upd_ReadAppInfo(const char* path, char* buffer, int size, char* message);
// <0 error, 0 no update needed, >0 install; the text goes into message (may be null).
int Upd_CheckAppInfo(const char* expectedName, const char* text, int length, char* message);
void Upd_App(gxUI* ui);
void Upd_KktApp(gxUI* ui);

// ---- configuration files
// The remote name of the settings file for this controller: config_name<FFD suffix>,
// else config_name, else "settings.xml" (section client's attributes).
const char* Upd_SettingsRemoteName(char* out, size_t size);
int Upd_CheckSettings(const char* remoteName, const char* path, char* message);
// Moves a checked settings download over settings.xml (synced, mode 0600); 0 or -1.
int Upd_InstallSettingsFile(const char* tmp);
int Upd_CheckAuth(const char* path, char* message);
int Upd_CheckOnlinePay(const char* path, char* message);
int Upd_CheckUtmEgais(const char* path, char* message);
void Upd_Settings(gxUI* ui);
int Upd_Auth(gxUI* ui);
int Upd_OnlinePay(gxUI* ui);
int Upd_UtmEgais(gxUI* ui);

// ---- firmware, operating system, update packet
void Upd_RadioFirmware(gxUI* ui);
void Upd_Os(gxUI* ui);
void Upd_Packet(gxUI* ui);
int Upd_ControllerFirmware(gxUI* ui, char* log, size_t logSize);

// ---- download safeguards shared by the update operations
// 1 when section client's update_secure_only is set and url is plain http or ftp.
int Upd_PlainTransportRefused(const char* url);
// Checks the file against the element's sha256 attribute (64 hex digits) when it
// has one: 0 matches or no attribute, -1 with message otherwise.
int Upd_CheckDigest(mxml_node_t* element, const char* path, char* message, size_t size);
// Client_DownloadFile of an update operation, refused over plain transport when
// the setting asks for it, and the operation entry's digest checked; 0 or non-zero
// (message shown, the local file deleted). The local file is created with mode.
int Upd_Download(gxUI* ui, const char* operation, const char* remoteName, const char* localPath, int checkDigest,
                 mode_t mode = 0644);
