// The settings store: settings.xml in the data folder, held as one Mini-XML tree
// for the life of the process, read by slash paths, changed, saved back.
#pragma once

#include <mxml.h>
#include <stddef.h>

class gxUI;

// Fixed terminal folders (each ends in '/').
#define APP_RES_DIR "/data/app/MAINAPP/res/"
#define APP_DATA_DIR "/data/app/MAINAPP/data/"
#define APP_TMP_DIR "/data/tmp/"
#define SETTINGS_FILE APP_DATA_DIR "settings.xml"
#define SETTINGS_ROOT "parvela"

// What brings a missing or broken settings file back before the reboot (the
// start-up hands in the restore from the USB stick): the data folder and the
// stick's folder of the file.
typedef int (*SettingsRestore)(gxUI* ui, const char* dataDir, const char* folder);
// Loads settings.xml and applies the background image and the terminal
// properties. A missing or broken file (no root "parvela" under the XML
// declaration) leads to the restore (with a UI and a restore given) and a reboot;
// on the terminal that call never comes back. Returns the root element or null.
mxml_node_t* Settings_Load(gxUI* ui, SettingsRestore restore = nullptr);
// Writes the whole tree back (temporary file, sync, rename; mode 0600, as the file
// holds passwords and keys). 0, or -1 when nothing is loaded or the file could not
// be replaced (the old one is then kept whole).
int Settings_Save();
void Settings_Free();
// Sets the attribute of the element at path, creating every missing level of the
// path under the root. The tree is not saved. 0, or -1 for a null argument, no
// tree, an empty path segment, a name that is not an XML name, or a value that is
// not UTF-8 text without control characters (it would make the file unreadable).
int Settings_SetValue(const char* path, const char* name, const char* value);

// The tree and its lock. The tree belongs to the application thread: only it
// loads, changes, saves and frees it. The lock is taken by Settings_Load,
// Settings_Save, Settings_Free and Settings_SetValue alone, so that those four
// never overlap; no other lock is taken while it is held, and nothing run under it
// calls one of the four again. The getters take no lock: what they return belongs
// to the tree and stays valid until the tree is changed, reloaded or freed.
// Hence a thread other than the application thread reads no settings: what it
// needs is copied in the application thread before it starts (the background
// upload's entry and work directory, the OFD and OISM links' parameters), or
// lives in the object that read it (the card modules' and QR providers' values).
// The toolkit's thread reads no settings in the callbacks it runs at any time
// (the status line's gauges); those it runs while the application thread waits in
// a dialog may read the tree, which nothing changes during that wait.
mxml_node_t* Settings_GetRoot();
mxml_node_t* Settings_GetNode(const char* path);
const char* Settings_GetValue(const char* path, const char* name);
// The attribute with the per-device override: the first "moditem" below the
// element whose "sn" is the serial number, else the first whose "inn" is the
// taxpayer number, supplies the value when it has the attribute (empty or null
// ones match nothing). With the register's own identity: Settings_GetModValue (kfn.h).
const char* Settings_GetModValueFor(const char* path, const char* name, const char* serial, const char* inn);
// Root attributes "dt" and "info"; "" when missing.
const char* Settings_GetDt();
const char* Settings_GetInfo();

// The resource and data folders; copied into buf (bounded, terminated) when given.
const char* App_GetResDir(char* buf, size_t size);
const char* App_CopyDataDir(char* buf, size_t size);
// The orders' work folder: the data folder and common/workdir, one plain name, so
// it is never the data folder itself or beyond it. False, with buf empty, while
// the setting is missing or refused.
bool App_WorkDir(char* buf, size_t size);
// App_WorkDir, the folder made when it is missing: false when it is not set or
// cannot be made (buf holds the path whenever the setting is accepted).
bool App_MakeWorkDir(char* buf, size_t size);

// A file name taken from settings that is used inside a fixed folder: non-empty,
// no ".." component, no '/' unless subfolders are allowed (and then neither
// leading, doubled nor trailing). 1 when it may be used, 0 when it is refused.
int App_IsPlainName(const char* name, int allowSubfolders);
