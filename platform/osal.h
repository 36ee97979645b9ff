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

// ---------------------------------------------------------------- installer
// The OS installer, recorded and never run: every call appends a line to
// ".host/installer.log" ("install TYPE NAME PATH", "uninstall TYPE NAME",
// "firmware PATH"; "-" for a missing name) and an installed file is copied to
// ".host/installed/<base name>" so tests can look at what was handed over. The
// result is 0, the code of the first line "WORD CODE" of ".host/installer_results"
// whose word is the name or the file's base name, or -1 for a file that is not
// there. Nothing is unpacked, executed or changed on the host.
int OsInstallFile(const char* name, const char* path, int type);
int OsUninstallFile(const char* name, int type);
int OsFirmwareUpgrade(const char* path);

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
// "Id;Name;Version" with an optional fourth field, the description, and an optional
// fifth, the vendor ("Id;Name;Version;Desc;Vendor"); empty lines and lines starting
// with '#' are skipped. OsRunApp runs the executable ".host/apps/<Id>" that a test
// placed, for listed applications only.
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

// ---------------------------------------------------------------- network, Wi-Fi, modem
// The terminal's network layer (Wi-Fi module, GSM modem, DHCP, addresses, default
// route), played as a simulation. Nothing here changes the host: no netlink, no
// ioctl that sets anything, no ip/route/DHCP client/wpa_supplicant, no shell.
//
// The test's scenario is ".host/network" in the root: "key=value" lines ('#'
// starts a comment), read at every call, so a test may change it between calls:
//   wifi.ap=SSID;AUTH;ENCRYPT;KEY   an access point (repeatable, scan order); an
//                                   empty KEY is an open network
//   wifi.open=CODE                  OsWifiOpen answers CODE (default 0)
//   wifi.scan=CODE                  OsWifiScan answers CODE instead of the list
//   wifi.polls=N                    OsWifiCheck answers 1 N times after a connect (2)
//   wifi.signal=DBM                 signal of the associated network (-50)
//   wifi.drop=1                     the association is lost (OsWifiCheck -3310)
//   modem.check=CODE                OsWlCheck answers CODE (the module's state)
//   modem.lock=CODE  modem.selsim=CODE  modem.init=CODE   answers of those calls
//   modem.pin=PIN                   the SIM wants this PIN (OsWlInit: -3504 none
//                                   given, -3508 another one)
//   modem.busy=N                    OsWlCheck answers 2 N times after OsWlInit and
//                                   after OsWlLogout (1)
//   modem.login_busy=N              the first N OsWlLogin calls answer -1011
//   modem.login=CODE                then OsWlLogin answers CODE (0)
//   modem.login_polls=N             a login is in progress (1) for N calls first (0)
//   modem.logged_in=1               the modem is already logged in at the start
//   modem.drop=1                    the login is lost (OsWlCheck -3513)
//   modem.signal=N                  OsWlGetSignal (3)
//   dhcp.start=CODE                 OsNetStartDhcp answers CODE
//   dhcp.polls=N                    OsNetCheckDhcp answers 1 N times (2), then
//   dhcp.result=CODE                this (0: the lease is taken)
//   net.config=CODE  net.route=CODE answers of OsNetSetConfig / OsNetSetRoute
//   lease.LINK=IP,MASK,GW,DNS       the lease of a link (192.0.2.(10+LINK), /24,
//                                   gateway and DNS 192.0.2.1)
// The Ethernet link (2) has carrier when "/sys/class/net/eth1/carrier" of the root
// reads a number other than 0; without it DHCP never finishes.
// The layer's own state is ".host/network.state"; every call is appended to the
// journal ".host/network.log" as "Name(arguments) = result". Keys, passwords and
// PINs are never written there, only whether they were given.
// Link ids: Ethernet 2, modem 3, Wi-Fi 4, Bluetooth 9. Addresses are dotted texts
// of at most 15 characters (16-byte buffers).
#define OS_NET_LINK_ETH 2
#define OS_NET_LINK_WL 3
#define OS_NET_LINK_WIFI 4
#define OS_NET_LINK_BT 9

// The access-point record OsWifiConnect takes (868 bytes). The key fields and the
// EAP fields share their place.
typedef struct {
    char ssid[33];
    char reserved0[3];
    int32_t auth;     // 0 not set, 1, 2, 5 WPA, 6 WPA_EAP, 7 WPA_WPA2, 8 WPA_WPA2_EAP, 9 WPA2, 10 WPA2_EAP
    uint32_t encrypt; // bits: 0x04 WEP, 0x10 AES, 0x20 TKIP
    union {
        struct {
            char key[64];
            uint32_t keylen;
        };
        struct {
            int32_t eap_type;
            char eap_pass[132];
            char eap_id[132];
            char eap_ca[132];
            char eap_client[132];
            char eap_pkey[132];
            char eap_pkey_pass[132];
        };
    };
    int32_t channel;
    uint8_t bssid[6];
    uint8_t reserved1[18];
} WifiApRecord;
// One entry of a scan (76 bytes).
typedef struct {
    char name[68];
    int32_t auth;
    int32_t encrypt;
} OsWifiApEntry;
#ifdef __cplusplus
static_assert(sizeof(WifiApRecord) == 868, "access-point record is 868 bytes");
static_assert(offsetof(WifiApRecord, auth) == 36 && offsetof(WifiApRecord, key) == 44, "record layout");
static_assert(sizeof(OsWifiApEntry) == 76 && offsetof(OsWifiApEntry, auth) == 68 &&
                  offsetof(OsWifiApEntry, encrypt) == 72,
              "scan entry layout");
#endif
int OsWifiOpen(void);
int OsWifiClose(void);
// The number of access points found (<= 0: none or an error); *list points to the
// entries, which belong to the layer and stay valid until the next scan.
int OsWifiScan(OsWifiApEntry** list);
// 1 association in progress, 0 associated, < 0 refused. timeoutMs is not used.
int OsWifiConnect(const WifiApRecord* ap, int timeoutMs);
// 0 associated, 1 in progress, < 0 not associated; each argument may be null
// (name: 64 bytes, the network's name; addr: 32 bytes, the link's address; signal:
// the level in dBm).
int OsWifiCheck(char* name, char* addr, int* signal);
int OsWifiDisconnect(void);
// Modem: 0 logged in, 1 login in progress, 2 busy, < 0 not logged in. The
// modem's multiplexed AT-command channel is the device "/dev/mux1", opened by the
// program itself: on the host a link in the root to a pseudo-terminal whose other
// end plays the modem (a test's peer).
int OsWlCheck(void);
int OsWlLock(void);
int OsWlUnLock(void);
int OsWlSelSim(int slot);
int OsWlInit(const char* pin);
// 0 logged in, 1 in progress (poll OsWlCheck), < 0 refused (-1011: the modem's
// port is busy, try again).
int OsWlLogin(const char* apn, const char* login, const char* pass, long authMask, int timeoutMs,
              int keepAliveMs, int flags);
int OsWlLogout(void);
// 0..5, < 0 no reading.
int OsWlGetSignal(void);
// DHCP: 0 started; OsNetCheckDhcp 1 running, 0 the lease is taken, < 0 failed.
int OsNetStartDhcp(int link);
int OsNetStopDhcp(int link);
int OsNetCheckDhcp(int link);
int OsNetSetConfig(int link, const char* ip, const char* mask, const char* gw, const char* dns);
int OsNetSetRoute(int link);
// The link's addresses (16-byte buffers, each may be null); 0, or -3310 (and empty
// texts) when the link has none.
int OsNetGetConfig(int link, char* ip, char* mask, char* gw, char* dns);

// The terminal's Bluetooth library ("/data/opt/lib/libbt.so", see osal_bt.h) is
// loaded by path at run time: dlopen of a terminal path. On the host the project's
// stand-in library, copied into the root by a test or the run script, is found there.
void* OsDlopen(const char* path, int flags);

// ---------------------------------------------------------------- scanner, battery, card reader
// The raw name of a HID device (what the ioctl HIDIOCGRAWNAME answers), copied
// into name (at most size-1 characters, terminated); its length, or -1. On the
// host the device is a FIFO that knows no ioctl: its name is then the text of the
// file beside it, "<device path>.name" (for "/dev/hidraw0": "/dev/hidraw0.name").
int OsHidGetRawName(int fd, const char* devicePath, char* name, int size);

// The built-in camera scanner. Host stand-in: codes are lines of the queue file
// ".host/scanner_codes" (a line end closes a code); while the scanner is switched
// on (parameter 10, off again with 11) OsScanRead takes the first one, waiting up
// to the time-out with OsSleep (a test's settable clock drives it), and returns
// its length (a longer code is cut at size), 0 when none came. OsScanOpen fails
// with -1 when the property "ro.fac.camera_back" is empty (no camera). Calls are
// recorded in ".host/scanner.log", codes never (they may be badges).
int OsScanOpen(void);
void OsScanClose(void);
int OsScanSetParam(int param);
int OsScanRead(char* buf, int size, int timeoutMs);

// Power supply and battery. Host stand-in: answers come from ".host/battery",
// lines "OsCheckPowerSupply=1" (0 battery, 1 or 2 external power),
// "OsCheckBattery=3" (the grade), "OsCheckBMSMode=0 1 80 2 100" (the result, then
// the four output values). Without a line: 0, grade 4, and -1 (no
// battery-management system).
int OsCheckPowerSupply(void);
int OsCheckBattery(void);
int OsCheckBMSMode(int* mode, int* charge, int* state, int* full);

// The magnetic-stripe reader: one track as the reader fills it.
typedef struct {
    uint8_t data[256];
    int32_t len;
    int32_t status; // 0 good
} ST_MSR_TRACK;
#ifdef __cplusplus
static_assert(sizeof(ST_MSR_TRACK) == 264, "track record is 264 bytes");
#endif
// Host stand-in: a swipe is the file ".host/msr" (OsMsrSwiped answers 1 while it
// is there; OsMsrRead takes it), lines "track1=<status>:<data>", "track2=...",
// "track3=..." and optionally "read=<code>" (OsMsrRead's result; 0 without it).
// Calls are recorded in ".host/msr.log", track data never. Calls other than
// OsMsrOpen on a closed reader answer -1.
int OsMsrOpen(void);
void OsMsrClose(void);
int OsMsrReset(void);
int OsMsrSwiped(void);
int OsMsrRead(ST_MSR_TRACK* track1, ST_MSR_TRACK* track2, ST_MSR_TRACK* track3);

#ifdef __cplusplus
}
#endif
