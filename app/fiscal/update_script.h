// The update script of the public folder (default "system.list"): its INI reader,
// the progress log (printed on the receipt printer when asked), and the runners
// of its sections in the order they are run. Run at start-up, after an update
// from the back office and after a card module's settings changed.
#pragma once

#include <stddef.h>

class gxUI;

// Runs the pending update script (script null: the default one); the number of
// actions that succeeded, -1 when the script exists but cannot be opened. Reboots
// the terminal itself when that number is above 0.
int Upd_RunScript(gxUI* ui, const char* script);

// The value of key in [section] of the file, copied truncated to size - 1; the
// length of the value found (0 when none).
int Upd_IniGetValue(const char* path, const char* section, const char* key, char* value, size_t size);
// Appends a formatted line to the log (at most 4095 characters in all) and redraws
// the progress window; nothing without a ui or a log.
void Upd_Log(gxUI* ui, char* log, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Section runners: the number of successful installer calls.
int Upd_RunIpkgRemove(gxUI* ui, const char* script, char* log);
int Upd_RunAppRemove(gxUI* ui, const char* script, char* log);
int Upd_RunOs(gxUI* ui, const char* script, char* log);
int Upd_RunUserKeys(gxUI* ui, const char* script, char* log);
int Upd_RunIpkgInstall(gxUI* ui, const char* script, char* log);
int Upd_RunApps(gxUI* ui, const char* script, char* log);
