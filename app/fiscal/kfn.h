// The fiscal controller as the whole program sees it: the command runner with the
// single fiscal lock, its time-out classes, wait screens and error boxes; the
// status cache of the controller and its fiscal storage (FN); the controller's
// start-up and checks.
#pragma once

#include <stdint.h>

#include "dyn_status.h"
#include "role.h"

class gxUI;
class QMCommand;
struct QMPrintResult;

// ---------------------------------------------------------------- time-outs

// A time-out is a number of milliseconds; these negative values name a class whose
// current value is used instead.
enum KfnTimeoutClass {
    KFN_TIMEOUT_STATUS = -1,  // 3000 ms, settings "qm" "timeout_status"
    KFN_TIMEOUT_FNCMD = -2,   // 5000 ms, "timeout_fncmd"
    KFN_TIMEOUT_PRINT = -3,   // 20000 ms, "timeout_print"
    KFN_TIMEOUT_NETWORK = -4, // 60000 ms, "timeout_network"
};
// Explicit time-outs of long documents.
enum { KFN_TIMEOUT_DOCUMENT = 120000, KFN_TIMEOUT_FN_PRINTOUT = 180000 };

// The current value of a class (0 for a value that names no class).
unsigned Kfn_GetTimeout(int timeoutClass);
// Stores a class value, taken as unsigned and clamped to 1000..180000 (so -1
// becomes 180000 and 0 becomes 1000); other classes are ignored.
void Kfn_SetTimeout(int timeoutClass, int ms);

// ---------------------------------------------------------------- command runner

// Main error bytes the runners act on.
enum { KFN_ERR_NO_PAPER = 0x19, KFN_ERR_SERVICE_MODE = 0x44, KFN_ERR_FN_VERSION = 0x71 };

// Runs one built command (time-out in ms, or a KfnTimeoutClass). 0 success; a
// negative client code of the fiscal-module library; or the controller's main
// error byte. With a null ui nothing is shown, but an answered command still
// refreshes the status cache. The command is left holding the parsed reply.
int Kfn_Execute(gxUI* ui, QMCommand& cmd, int timeout);
// Runs a command that prints a document, with an explicit time-out, and sends it
// again after the paper question while the printer is out of paper. -1 also when
// the operator refused to go on with a weak battery.
int Kfn_ExecuteDocument(gxUI* ui, QMCommand& cmd, unsigned timeoutMs);
// Runs a report behind a modal wait form with no time limit; when cancellable the
// operator may stop it and the controller is told to abort. -1 when the wait
// ended without a reply.
int Kfn_ExecuteModal(gxUI* ui, QMCommand& cmd, int cancellable);

// Printer states of a printer-status answer.
enum { KFN_PRINTER_READY = 0, KFN_PRINTER_BUSY = 1, KFN_PRINTER_PAPER_OUT = 2, KFN_PRINTER_OVERHEATED = 3 };
// The terminal printer's state before a document (-1: the server did not answer).
// With a ui the operator is asked to repeat while it is not ready.
int Kfn_CheckPrinter(gxUI* ui);
int Kfn_CheckPrinterAlias(gxUI* ui);
// After a document: looks at the result of the last print and offers to print it
// again (quiet: only an OK button, the reprint follows in any case).
void Kfn_CheckPrintResult(gxUI* ui, int quiet, int copy);
// The two halves of that check, for callers that must read the result before a
// later controller exchange clears it: the result of the last printout, waited
// for until it has ended (0, or a negative client code when no finished printout
// was seen within the print time-out) ...
int Kfn_TakePrintResult(QMPrintResult* rec);
// ... and the question with its reprint: 1 when a reprint was answered (its
// result is then taken again), 0 when the check is over.
int Kfn_AskReprint(gxUI* ui, int quiet, int copy, int status, const QMPrintResult& rec);
// Prints the controller's own copy of fiscal document number (the fiscal storage's
// last document is last): DLE '7' for the last one, else the fiscal storage's
// printout by number. 0 printed; else the print error or a negative client code.
int Kfn_PrintControllerCopy(unsigned number, unsigned last);
// The controller's own copy of the last document it made (DLE '7'), also of one
// that is no fiscal-storage document (cash in and out): 0 printed; else the
// print error or a negative client code.
int Kfn_PrintControllerLast();
// Prints a copy of the last document behind a cancellable wait form showing text:
// 1 when the server answered, -1 when the operator closed the form first.
int Kfn_PrintCopy(gxUI* ui, const char* text);

// The three error boxes of the fiscal operations (nothing without a ui): a packet
// that could not be built (build is the builder's result), a controller refusal
// of an answered command, a failure of the library to reach the controller.
void Kfn_ShowPrepareError(gxUI* ui, QMCommand& cmd, int build);
void Kfn_ShowCommandError(gxUI* ui, QMCommand& cmd);
void Kfn_ShowIoError(gxUI* ui, int commandCode, int clientCode);

// Every message, question and wait note of the fiscal operations goes through
// this call (nothing is shown and 0 is returned without a ui). A hook, when set,
// takes the place of the message box, so a test can read the texts and answer.
typedef int (*KfnBoxHook)(gxUI* ui, const char* title, const char* text, unsigned short flags);
int Kfn_MessageBox(gxUI* ui, const char* title, const char* text, unsigned short flags);
void Kfn_SetBoxHook(KfnBoxHook hook);
bool Kfn_HasBoxHook();
// Flag a hook sees on an alarm box (Kfn_AlarmBox), whose result is a form state.
enum { KFN_BOX_ALARM = 0x8000 };
// The same for a box that closes by itself after timeoutMs.
int Kfn_MessageBoxTimed(gxUI* ui, const char* title, const char* text, unsigned short flags, unsigned timeoutMs);

// ---------------------------------------------------------------- status cache

// Bits of the hard status byte.
enum {
    KFN_HARD_FAULTY = 0x01,
    KFN_HARD_MEMORY = 0x02,
    KFN_HARD_FN_FAILURE = 0x04,
    KFN_HARD_REGISTERED = 0x08,
    KFN_HARD_FN_NEARLY_FULL = 0x10,
    KFN_HARD_FN_FULL = 0x20,
    KFN_HARD_REREG_EXHAUSTED = 0x40,
};
// The bits of the dynamic status word and the shift-open test: dyn_status.h.
// Receipt header placement in device parameter 1: set, the header is printed at
// the top of a document; clear, after it.
enum { KFN_PARAM1_HEADER_BEFORE = 0x10 };

unsigned char Kfn_GetHardStatus();
unsigned short Kfn_GetDynStatus();
// Stores both under the fiscal lock: never call it while holding the lock.
void Kfn_SetStatus(unsigned char hard, unsigned short dynamic);
void Kfn_SetHardStatus(unsigned char hard);
void Kfn_SetDynStatus(unsigned short dynamic);
unsigned short Kfn_GetParam1();
// 1 -> parameter 1, 2 -> parameter 2, 3 -> parameter 4, other -> 0.
unsigned short Kfn_GetParam(int index);
void Kfn_SetParam1(unsigned short value);
// The register's identity: what the start-up checks read from the controller (and
// the service mode's return reads again), kept as one record that every floor reads
// and a test sets whole in place of a controller. Texts are "" while unknown.
struct KfnIdentity {
    char serialNo[16] = {};
    char regNumber[24] = {};
    char inn[16] = {}; // as the controller answers it, with its leading zero digits
    char fnNumber[24] = {};
    unsigned char fnKind = 0;
    char fwVersion[16] = {};
    unsigned short fwBuild = 0;
    unsigned short fwFfd = 0;
    // Built from the serial number and the settings' pattern at the first read
    // when empty, then kept for the run.
    char serialText[64] = {};
    // Read from the controller at the start-up checks, or at the first use before
    // them; -1 while not read.
    int ffdVersion = -1;
    int markedGoods = -1;
};
// A copy of the record as it stands.
KfnIdentity Kfn_Identity();
// Replaces the whole record (the start-up checks fill it field by field); a
// KfnIdentity{} forgets it.
void Kfn_SetIdentity(const KfnIdentity& identity);
// Readers of single fields of the record.
const char* Kfn_GetSerialNo();
// The register serial text of documents and the event log ("" while unknown).
const char* Kfn_GetSerialText();
const char* Kfn_GetRegNumber();
// The taxpayer number without two leading zero digits.
const char* Kfn_GetInn();
const char* Kfn_GetFnNumber();
unsigned char Kfn_GetFnKind();
const char* Kfn_GetFwVersion();
unsigned short Kfn_GetFwBuild();
unsigned short Kfn_GetFwFfd();
unsigned char Kfn_GetTaxSystems();
int Kfn_GetAgentFlags();
// Non-zero when the FN works in autonomous mode.
int Kfn_IsAutonomous();
// 0: the program always works with a real fiscal module.
int Kfn_IsEmulated();
// Read from the controller on first use, then kept until the start-up checks run again.
unsigned short Kfn_GetFfdVersion();
// The settings' attribute with this register's per-device override
// (Settings_GetModValueFor with the serial number and the taxpayer number).
const char* Settings_GetModValue(const char* path, const char* name);
// The unit field of a receipt item for the controller's format version
// (Unit_TextForFfdVersion with Kfn_GetFfdVersion).
const char* Unit_TextForFfd(const char* text);
int Kfn_HasMarkedGoods();
// Read afresh on every call (the previous value when the read fails).
unsigned short Kfn_GetWaitDocs();
unsigned short Kfn_GetNotifCount();
unsigned short Kfn_GetCachedWaitDocs();
unsigned short Kfn_GetCachedNotifCount();
void Kfn_SetWaitDocs(unsigned short count);
void Kfn_SetFfdChangeFlag(int value);
int Kfn_GetFfdChangeFlag();
// FN status field 16 as a hexadecimal word, -1 on failure.
int Kfn_ReadFnField16();
// Short text of the cached state.
const char* Kfn_GetStatusText();
void Kfn_Lock();
void Kfn_Unlock();

// The firmware version split (a text of more than three characters): build = the
// last three characters, FFD code = characters 2 to 4 mapped 105 -> 2, 110 -> 3,
// 101 -> 0, other -> 4. Both 0 for a shorter text.
void Kfn_SplitFwVersion(const char* version, unsigned short* build, unsigned short* ffd);

// ---------------------------------------------------------------- start-up

// Connects the fiscal-module library, wakes and checks the controller, offers the
// reprint of an interrupted document; returns only when the start-up checks
// passed, with the result of the controller settings restore.
int Kfn_Init(gxUI* ui);
// 0 when the controller is usable; a negative code or a controller error; main
// error * 256 + sub error when the controller is in service mode.
int Kfn_StartupChecks(gxUI* ui);
// Reads the FN status and shows its warnings.
void Kfn_ShowFnWarnings(gxUI* ui);
// Sets the controller's sleep mode (ui may be null); 0 without an exchange for
// firmware older than 120519.
int Kfn_SleepMode(gxUI* ui);
// Hooks around the program's life: each returns its argument. Kfn_OnExit stops
// the fiscal server's threads first (the program's end).
int Kfn_OnStart(int value);
int Kfn_OnExit(int value);

// What the start-up calls of other modules when the controller cannot be used, a
// test seam: the program's own are these methods; a test puts its own in place
// (RoleInUse, role.h) and overrides what it watches.
class KfnStartupCalls {
public:
    virtual int NoFnMenu(gxUI* ui, bool withMonitor);
    virtual int Reboot(gxUI* ui);
    virtual int InspectorService(gxUI* ui, int mode);
    virtual int SetDateTime(gxUI* ui);
    virtual void CardModuleSettings(gxUI* ui);
    virtual int RecoveryDialog(gxUI* ui);
    virtual int RestoreSettings(gxUI* ui);
    virtual int Flash(gxUI* ui, const char* path, unsigned size, int mode, char* report, unsigned reportSize);

protected:
    ~KfnStartupCalls() = default;
};
extern Role<KfnStartupCalls> Kfn_StartupCalls;

// Sets the controller clock (unless a shift is open) and then the terminal clock
// to date DDMMYY, time HHMM (second 1). 0 when set, -1 when the controller could
// not be reached (the terminal clock is then left alone) or a text is malformed.
int Kfn_SetDateTime(gxUI* ui, const char* date, const char* time);
// Reads the controller clock and the terminal clock for Kfn_ClockSkewMinutes,
// asking to retry on failure: 0, or -1 when the operator gave up.
int Kfn_ReadDateTime(gxUI* ui);
// Minutes between the two clocks of the last Kfn_ReadDateTime.
unsigned Kfn_ClockSkewMinutes();
// The controller's clock as the NTP synchronisation sets it (ntp.h): the three
// calls above.
class NtpClock;
NtpClock& Kfn_ControllerClock();
