// The simulated terminal root: the host folder that plays the terminal's root file
// system. Every absolute terminal path the product opens goes through OsMapPath.
//
// The folder is named by the environment variable TERMINAL_ROOT, read here only.
// When it is unset, mapping stops the process with a clear message instead of
// touching the host's own /dev, /data or /tmp.
//
// Host-only state of the simulation (printer pages, power events, the property
// file, the application registry, device switches) lives under "<root>/.host/".
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// The root folder (never null; exits when TERMINAL_ROOT is unset).
const char* OsTerminalRoot(void);

// Maps a terminal path to its host path in out. An absolute path becomes root +
// the path with its ".", ".." and repeated slashes resolved; a relative path is
// returned unchanged (it is relative to the program's working folder on the
// terminal too), unless it climbs with ".." from a working folder inside the root,
// when it is resolved the same way. Returns out, or null with errno EACCES for a
// path that climbs above "/" and ENAMETOOLONG when the result does not fit.
char* OsMapPath(const char* terminalPath, char* out, size_t size);

// Host path of a file of the simulation itself: root + "/.host/" + name.
char* OsHostFile(const char* name, char* out, size_t size);

// Appends one formatted line to the simulation's file ".host/<name>" (its folder is
// made when missing): how the stand-ins record the calls they take.
void OsHostLogLine(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// File calls on terminal paths: the same as the C library's, after mapping.
int OsOpen(const char* path, int flags, ...);
FILE* OsFopen(const char* path, const char* mode);
int OsStat(const char* path, struct stat* st);
int OsLstat(const char* path, struct stat* st);
int OsAccess(const char* path, int mode);
int OsMkdir(const char* path, mode_t mode);
int OsRmdir(const char* path);
int OsUnlink(const char* path);
int OsRename(const char* from, const char* to);
int OsChmod(const char* path, mode_t mode);
DIR* OsOpendir(const char* path);

#ifdef __cplusplus
}

// The same mapping; an empty text for a path that climbs above "/".
std::string OsMapPath(const std::string& terminalPath);

namespace osal {

// Test and tool support: a settable clock. In manual mode OsGetTickCount returns
// the set value; OsSleep advances it by the slept time (so wait loops end) unless
// the clock is frozen, in which case OsSleep waits until another thread advances
// it far enough.
enum class ClockMode { Real, Manual, Frozen };
void SetClockMode(ClockMode mode, uint32_t startMs = 0);
void AdvanceClock(uint32_t ms);
ClockMode GetClockMode();
// Threads sitting in OsSleep on the frozen clock now (a test's sign that the code
// under test reached its pause).
int FrozenSleepers();
// The terminal's wall clock stopped at a local time: OsGetTime answers it (an
// OsSetTime moves it) until the test lets the clock go with null, when it runs
// again by the offset the root keeps. The host's own clock is never touched.
void StopWallClock(const struct tm* at);

// Creates a fresh terminal root under the system temporary folder, with the
// terminal's folders (dev/, dev/block, dev/graphics, data/, data/tmp, tmp/, mnt/,
// sys/, .host/ ...), the keypad and touch FIFOs, the framebuffer file
// "/dev/graphics/fb0" (240 x 320 x 32 bits) and an empty property file, and points
// TERMINAL_ROOT at it. Returns its path.
std::string MakeTerminalRoot(const char* tag = "root");
// Removes a root made by MakeTerminalRoot (recursively).
void RemoveTerminalRoot(const std::string& root);

// Gives the current root a framebuffer of width x height at bpp bits per pixel:
// sets the properties "host.fb.xres", "host.fb.yres" and "host.fb.bpp" and makes
// "/dev/graphics/fb0" a zero-filled regular file of width * height * bpp / 8 bytes.
// MakeTerminalRoot already makes one of the default 240 x 320 x 32 (without the
// properties). Returns 0 or -1.
int MakeFramebuffer(int width, int height, int bpp = 32);

} // namespace osal
#endif
