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

// ---------------------------------------------------------------- ping
// One ping of a dotted IPv4 address, waiting at most timeoutMs; 0 when it was
// answered. Host stand-in: nothing is sent and no program is run. Addresses in
// 127.0.0.0/8 answer; any other takes its result from the scenario file
// ".host/ping", lines "<address> <result>" (e.g. "192.0.2.7 -3307"); an address
// the scenario does not list gets no answer (ERR_PING_TIMEOUT, after waiting the
// time-out, at most one second, with OsSleep). A text that is not a dotted IPv4
// address gives ERR_PING_PARAM. Each call is appended to ".host/ping.log" as
// "<address> <timeoutMs> <result>".
#define ERR_PING_TIMEOUT -1001
#define ERR_PING_PARAM -1003
#define ERR_PING_NETWORK -3307
#define ERR_PING_NO_HOST -3315
int OsNetPing(const char* address, int timeoutMs);

// ---------------------------------------------------------------- system properties
#define OS_PROP_VALUE_MAX 92
// Copies the value (at most OS_PROP_VALUE_MAX-1 characters and a terminator) and
// returns its length; a missing key, or a longer value, returns -1 and leaves the
// buffer untouched.
int OsRegGetValue(const char* key, char* value);
// Returns 0, or -1 when the property file cannot be written, the key is empty or
// holds '=', a line end is in either, or the value is longer than
// OS_PROP_VALUE_MAX-1 characters.
int OsRegSetValue(const char* key, const char* value);
// Firmware version text, from the property "ro.fw.version"; returns its length.
int OsFirmwareGetVersion(char* version, int size);

// ---------------------------------------------------------------- serial port service
// The OS serial-port service; on the host each channel is the tty found at
// "/dev/osport<channel>" in the terminal root (a pty link made by a peer).
// attr is "baud, data bits, parity, stop bits", e.g. "115200, 8, n, 1"; the line is
// raw (no echo, no translation, no flow control). Channels 0-255. Failures are
// negative: ERR_PORT_CHANNEL (bad channel or not open), ERR_PORT_ATTR (attr not
// understood), ERR_PORT_OPEN (device missing or not a tty), ERR_PORT_IO.
#define ERR_PORT_CHANNEL -3501
#define ERR_PORT_ATTR -3502
#define ERR_PORT_OPEN -3503
#define ERR_PORT_IO -3504
int OsPortOpen(int channel, const char* attr);
int OsPortClose(int channel);
int OsPortSend(int channel, const void* data, int len);       // 0 when all sent
// Waits up to timeoutMs (real time: the line is real) for len bytes and returns the
// count that came, 0 when none.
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
// A paper-out during a start still writes the rows printed before the paper ran
// out as a page. Calls other than OsPrnOpen on a closed printer give ERR_PRN_CLOSED;
// "open-fails" makes OsPrnOpen return ERR_PRN_CLOSED; "failure" makes OsPrnCheck and
// OsPrnStart return ERR_PRN_FAULT; a malformed image gives ERR_PRN_BADIMAGE.
#define ERR_PRN_BUSY -3701
#define ERR_PRN_PAPEROUT -3702
#define ERR_PRN_OVERHEAT -3704
#define ERR_PRN_FAULT -3705
#define ERR_PRN_CLOSED -3706
#define ERR_PRN_BADIMAGE -3707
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
// OsPmGetEvent takes the first one (consumed under a lock, so two readers never get
// the same event), waiting up to the timeout with OsSleep (so a test's settable clock
// drives the wait); it returns 0 when none came. OsPmRequest, OsBeep, OsSysSleepEx
// and OsReboot append a line to ".host/pm_calls.log" and return 0.
// OsReboot also creates ".host/reboot_requested" and ends the process with status 0,
// as the terminal would restart it (the run script starts the program again); when
// the property "host.reboot" is "return" it returns 0 instead (for tests).
#define PM_MSG_ENTER_SLEEP 1
#define PM_MSG_EXIT_SLEEP 2
#define PM_MSG_ENTER_SCREENSAVER 3
int OsPmGetEvent(int timeoutMs);
int OsPmRequest(int request);
void OsBeep(int tone, int durationMs);
int OsSysSleepEx(int mode);
int OsReboot(void);

// ---------------------------------------------------------------- crash reports
// The OS crash-report routine, installed as the handler of fatal signals. Host
// stand-in: appends "signal N" and the stack's frames to ".host/crash_report",
// then lets the signal end the process as it would have without the handler.
void OsSaveCrashReport(int signo);

// ---------------------------------------------------------------- applications
// Host stand-in: ".host/apps/registry" lists installed applications, one a line,
// "Id;Name;Version" with an optional fourth field, the description ("Id;Name;
// Version;Desc"); empty lines and lines starting with '#' are skipped. OsRunApp runs
// the executable ".host/apps/<Id>" that a test placed, for listed applications only.
// One application record: 384 bytes, the identifier first, the version text at 256.
typedef struct {
    char Id[64];
    char Name[64];
    char Bin[32];     // executable name (the identifier on the host)
    char Artwork[32];
    char Desc[48];
    char Vendor[16];
    char Version[128];
} ST_APP_INFO;
#ifdef __cplusplus
static_assert(sizeof(ST_APP_INFO) == 384, "application record is 384 bytes");
static_assert(offsetof(ST_APP_INFO, Version) == 256, "version text at byte 256");
#endif
// Fills up to count records from the registry file; returns the number filled.
int OsGetAppInfo(ST_APP_INFO* list, int count);
// Runs the application's executable with the given argument list (null-terminated,
// argv[0] not included; may be null) and waits for it; returns its exit status or a
// negative error: ERR_APP_NOT_EXIST (not listed, or an identifier that is not a plain
// name), ERR_APP_RUN (cannot be started, or ended by a signal). No shell is involved.
// With outputCb / errorCb the application's standard output / error is handed to
// them in pieces as it comes; otherwise it goes to the caller's. data is not used.
#define ERR_APP_NOT_EXIST -3301
#define ERR_APP_RUN -3302
int OsRunApp(const char* appId, char** argv, void* data, void (*outputCb)(const char*, int),
             void (*errorCb)(const char*, int));

// ---------------------------------------------------------------- storage
// Mount and unmount, as the product calls them. On the host a stick or card is
// present when its device node exists in the root; mounting makes the target folder
// show that device's content folder (.host/media/<device name>/): the target
// becomes a link to it until OsUmount puts the empty folder back. Active mounts
// are listed in ".host/mounts", one a line "source target fsType flags". No real
// mount. Failures return -1 with errno as mount(2) / umount(2) would set it: ENOENT
// (device node or target missing), ENOTDIR (target not a folder), EBUSY (target
// already mounted or not empty), EINVAL (OsUmount of a target not mounted).
// OsSync flushes nothing: every file of the root is already visible to all readers.
int OsMount(const char* source, const char* target, const char* fsType, unsigned long flags,
            const void* data);
int OsUmount(const char* target, int flags);
void OsSync(void);

// ---------------------------------------------------------------- display
// What FBIOGET_VSCREENINFO would answer for the framebuffer opened at fd: the
// geometry comes from the properties "host.fb.xres", "host.fb.yres", "host.fb.bpp"
// (default 240 x 320, 32 bits per pixel), the row length from "host.fb.line_length"
// (default xres * bpp / 8). Returns 0, or -1 for a closed descriptor (fd < 0).
typedef struct {
    uint32_t xres;
    uint32_t yres;
    uint32_t xres_virtual;
    uint32_t yres_virtual;
    uint32_t bits_per_pixel;
    uint32_t line_length; // bytes per row; larger than xres*bpp/8 when rows are padded
} OsFbInfo;
int OsFbGetInfo(int fd, OsFbInfo* info);
// Screen brightness (0 dark). Host stand-in: the level is written to
// ".host/brightness" (one number); 0, or -1 when that file cannot be written.
int OsScrBrightness(int level);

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

// ---------------------------------------------------------------- modem module, Bluetooth link
// The GSM modem's module functions, as the USSD request uses them. On the host
// each answers the code written for it in ".host/wireless" (lines "OsWlCheck=-3502",
// "OsWlLock=0", "OsWlSelSim=-3509", "OsWlInit=0"; a function without a line answers
// 0) and every call is appended to ".host/wireless.log" ("OsWlSelSim 1 -> 0",
// "OsWlInit pin=none -> 0"). Nothing reaches a modem.
// The modem's multiplexed AT-command channel is the device "/dev/mux1", opened by
// the program itself: on the host a link in the root to a pseudo-terminal whose
// other end plays the modem (a test's peer).
int OsWlCheck(void);
int OsWlLock(void);
void OsWlUnLock(void);
int OsWlSelSim(unsigned char slot);
int OsWlInit(const char* pin); // pin null: the SIM asks for none
// Stops the DHCP client of a link (9: Bluetooth). Recorded in ".host/network.log"
// ("OsNetStopDhcp 9 -> 0"); the host's network is never touched.
int OsNetStopDhcp(int link);
// The terminal's Bluetooth library ("/data/opt/lib/libbt.so", see osal_bt.h) is
// loaded by path at run time: dlopen of a terminal path. On the host the project's
// stand-in library, copied into the root by a test or the run script, is found there.
void* OsDlopen(const char* path, int flags);

#ifdef __cplusplus
}
#endif
