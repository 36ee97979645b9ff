// The terminal's OS library as the product sees it, played on a host machine.
//
// Every function keeps the name and the behaviour seen from the caller that the
// product relies on. Devices are backed by files, FIFOs and pseudo-terminals under
// the simulated terminal root (see terminal_root.h); nothing here touches the host
// machine's own devices, network, clock, mounts, packages or power.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- clock
// Monotonic milliseconds (32-bit, wraps like the terminal's counter).
uint32_t OsGetTickCount(void);
void OsSleep(unsigned int ms);

// Wall clock of the terminal. Setting it is recorded in the root as an offset
// against the host's clock; the host clock itself is never changed.
typedef struct {
    int Year;      // 4 digits
    int Month;     // 1-12
    int Day;       // 1-31
    int Hour;      // 0-23
    int Minute;    // 0-59
    int Second;    // 0-59
    int DayOfWeek; // 1 Monday .. 7 Sunday
} ST_TIME;
void OsGetTime(ST_TIME* t);
int OsSetTime(const ST_TIME* t);

// ---------------------------------------------------------------- system properties
#define OS_PROP_VALUE_MAX 92
// Copies the value (at most OS_PROP_VALUE_MAX-1 characters and a terminator) and
// returns its length; a missing key returns -1 and leaves the buffer untouched.
int OsRegGetValue(const char* key, char* value);
// Returns 0, or -1 when the property file cannot be written.
int OsRegSetValue(const char* key, const char* value);
// Firmware version text, from the property "ro.fw.version"; returns its length.
int OsFirmwareGetVersion(char* version, int size);

// ---------------------------------------------------------------- serial port service
// The OS serial-port service; on the host each channel is the tty found at
// "/dev/osport<channel>" in the terminal root (a pty link made by a peer).
int OsPortOpen(int channel, const char* attr);
int OsPortClose(int channel);
int OsPortSend(int channel, const void* data, int len);       // 0 when all sent
int OsPortRecv(int channel, void* buf, int len, int timeoutMs); // bytes received
int OsPortCheckRx(int channel);                                // bytes waiting
int OsPortReset(int channel);

// ---------------------------------------------------------------- printer
// Host stand-in: the raster between OsPrnReset and OsPrnStart is written at each
// start as one numbered 1-bit page, "<root>/.host/printer/page-0001.pbm" (P4, 384
// dots wide) and a ".png" beside it for people; every call is appended to
// ".host/printer/calls.log". The word in ".host/printer/status" switches the
// printer: ready (or no file), busy, paperout, overheat, failure, open-fails, or
// "paperout-after N" (out of paper once N more rows have been printed).
#define ERR_PRN_BUSY -3701
#define ERR_PRN_PAPEROUT -3702
#define ERR_PRN_OVERHEAT -3704
int OsPrnOpen(unsigned int printerType, const char* targetName);
void OsPrnClose(void);
int OsPrnReset(void);
int OsPrnCheck(void);
// image: byte 0 = lines (1-255), then per line 2 bytes of length (big-endian) and
// the line's bytes.
int OsPrnPutImage(const unsigned char* image);
int OsPrnStart(void);

// ---------------------------------------------------------------- power
// Host stand-in: tests append event numbers, one a line, to ".host/pm_events";
// OsPmGetEvent takes the first one, waiting up to the timeout. OsPmRequest,
// OsBeep, OsSysSleepEx and OsReboot append a line to ".host/pm_calls.log".
#define PM_MSG_ENTER_SLEEP 1
#define PM_MSG_EXIT_SLEEP 2
#define PM_MSG_ENTER_SCREENSAVER 3
int OsPmGetEvent(int timeoutMs);
int OsPmRequest(int request);
void OsBeep(int tone, int durationMs);
int OsSysSleepEx(int mode);
int OsReboot(void);

// ---------------------------------------------------------------- applications
// Host stand-in: ".host/apps/registry" lists installed applications, one a line,
// "Id;Name;Version"; OsRunApp runs the executable ".host/apps/<Id>" that a test placed.
// One application record: 384 bytes, the identifier first, the version text at 256.
typedef struct {
    char Id[64];
    char Name[64];
    char Bin[64];
    char Artwork[64];
    char Desc[256 - 4 * 64];
    char Version[128];
} ST_APP_INFO;
#ifdef __cplusplus
static_assert(sizeof(ST_APP_INFO) == 384, "application record is 384 bytes");
#endif
// Fills up to count records from the registry file; returns the number filled.
int OsGetAppInfo(ST_APP_INFO* list, int count);
// Runs the application's executable with the given argument list (null-terminated,
// argv[0] not included) and waits for it; returns its exit status or a negative error.
int OsRunApp(const char* appId, char** argv, void* data, void (*outputCb)(const char*, int),
             void (*errorCb)(const char*, int));

// ---------------------------------------------------------------- storage
// Mount and unmount, as the product calls them. On the host a stick or card is
// present when its device node exists in the root; mounting makes the target folder
// show that device's content folder (.host/media/<device name>/): the target
// becomes a link to it until OsUmount puts the empty folder back. Active mounts
// are listed in ".host/mounts". No real mount.
int OsMount(const char* source, const char* target, const char* fsType, unsigned long flags,
            const void* data);
int OsUmount(const char* target, int flags);
void OsSync(void);

// ---------------------------------------------------------------- display
// What FBIOGET_VSCREENINFO would answer for the framebuffer opened at fd: the
// geometry comes from the properties "host.fb.xres", "host.fb.yres", "host.fb.bpp"
// (default 240 x 320, 32 bits per pixel). Returns 0 or -1.
typedef struct {
    uint32_t xres;
    uint32_t yres;
    uint32_t xres_virtual;
    uint32_t yres_virtual;
    uint32_t bits_per_pixel;
    uint32_t line_length; // bytes per row; larger than xres*bpp/8 when rows are padded
} OsFbInfo;
int OsFbGetInfo(int fd, OsFbInfo* info);

// ---------------------------------------------------------------- input devices
// The 16-byte input record the terminal's 32-bit kernel sends on /dev/keypad and
// /dev/tp. Declared with fixed-width fields: never the host's struct input_event.
typedef struct {
    uint32_t sec;
    uint32_t usec;
    uint16_t type;
    uint16_t code;
    int32_t value;
} OsInputEvent;
#ifdef __cplusplus
static_assert(sizeof(OsInputEvent) == 16, "input record is 16 bytes");
#endif

#ifdef __cplusplus
}
#endif
