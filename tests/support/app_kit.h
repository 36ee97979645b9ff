// The real terminal program from the outside: a root made by scripts/make-root
// (the one scripts/run uses), the fiscal-controller emulator on it, and the
// `cashapp` binary in its working folder, driven only through what a person has
// (the keypad and touch FIFOs, through tools/inputctl; the camera scanner's feed)
// and watched only through what the system leaves behind (cashapp's output, the
// emulator's state, journal and wire log, printed pages, files in the root, the
// framebuffer). cashapp can be killed (SIGKILL) and started again on the same
// root and emulator, as a terminal that lost its power.
//
// The programs come from the build of the test (PROJECT_BINARY_DIR: app/cashapp,
// tools/...); scripts/make-root from PROJECT_SOURCE_DIR. Each cashapp runs in a
// System V IPC namespace of its own (queue 111 is machine-wide), so copies of a
// test may run at once.
//
//   tsupport::AppKit kit("day");
//   ASSERT_TRUE(kit.MakeRoot({"--port", "backoffice=" + port}));
//   ASSERT_TRUE(kit.StartEmulator());
//   ASSERT_TRUE(kit.StartApp());
//   ASSERT_TRUE(kit.WaitMainMenu());
//   kit.Key(tsupport::keys::kEnter); kit.Settle();
//
// Keys are read when the program looks for them: its wait screens (a receipt being
// built, a link coming up, a thread being stopped) read the keypad for Escape and
// keep every other key for the screen after them; a question starts with a clean
// queue. The toolkit tells the kit what became of each key (GX_KEY_STATS: keys
// taken by a screen, thrown away, modal runs and their key polls, whether the
// screen that polls is a wait screen), as it tells the in-process typist
// (typist.h). PressTaken (and Press, built on it) is the one typist for the
// screens that follow each other: it presses once a screen that asks for input
// reads keys, sees the key taken by it (or the caller's condition), presses again
// only when the toolkit threw it away, and fails at once, with the screen
// captured, when no screen asks or the key is not taken within its bound. Key
// alone sends and looks no further (typing into a form that is up already).
#pragma once

#include "emulator_harness.h"
#include "keys.h"

#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tsupport {

// One document of the emulator's journal (state keys doc.N).
struct EmuDocument {
    unsigned number = 0;
    unsigned type = 0;  // the emulator's document kinds (emu_controller.h)
    unsigned op = 0;    // receipts: the operation
    std::string when;   // YYMMDDHHMM
    long long sum = 0;  // kopecks
    unsigned fp = 0;    // fiscal sign
    unsigned shift = 0;
};

// How PressTaken sees a key taken, and how long it tries.
struct KeyCheck {
    // Another sign of the key taken (a file, a page, a screen's header): while it
    // holds nothing is pressed, and once it holds the key counts as taken.
    std::function<bool()> taken;
    // Asked before each press: false stops the pressing (the program no longer
    // asks for this key), and PressTaken returns false without a capture.
    std::function<bool()> may;
    // A packet or byte on the controller line counts as taken.
    bool wire = true;
    // The screen still this long before a press (the program is waiting for input).
    int readyMs = 400;
    // After the program read the key: this long for a sign, then it is pressed again.
    int seenMs = 5000;
    // The whole try, readiness included; then the screen is captured and false.
    int boundMs = 30000;
    // A key never taken is captured; false where a still screen may rightly take
    // none (a wait that looks like a question).
    bool capture = true;
    // The key is for a wait screen (its Escape, or the Escape the program's key
    // hook takes while no screen runs); otherwise wait screens are passed by, as
    // an Escape typed ahead would cancel what they wait for.
    bool waitScreen = false;
};

// What the toolkit of the running cashapp says about the keys (GX_KEY_STATS).
struct KeyStats {
    bool ok = false;
    unsigned taken = 0, dropped = 0, runs = 0, polls = 0;
    int wait = -1; // the screen that polled: 1 a wait screen, 0 one that asks, -1 none (idle)
    int escape = 0;
};

// Text of the controller's printer (CP866) in UTF-8.
std::string Cp866ToUtf8(const std::string& text);

class AppKit {
public:
    // The root goes to <PROJECT_BINARY_DIR>/app_kit/<tag>.<pid> unless Root is given
    // to MakeRoot; nothing starts before the calls below.
    explicit AppKit(const std::string& tag);
    ~AppKit(); // Stop()
    AppKit(const AppKit&) = delete;
    AppKit& operator=(const AppKit&) = delete;

    // scripts/make-root on the kit's root with these arguments (resources are
    // copied, not linked, unless args say otherwise); false with the script's
    // output in LastError.
    bool MakeRoot(const std::vector<std::string>& args = {"--copy-res"});
    const std::string& Root() const { return root_; }
    // Host path of a terminal path ("/data/app/MAINAPP/data/settings.xml").
    std::string Host(const std::string& terminalPath) const { return root_ + terminalPath; }
    std::string DataDir() const { return Host("/data/app/MAINAPP/data"); }

    // The emulator on the root (extra arguments passed on, e.g. {"--state", file}).
    bool StartEmulator(const std::vector<std::string>& args = {});
    emu::EmulatorProcess& Emulator() { return emulator_; }
    // A state-file key as the running emulator has it ("" when it cannot say).
    std::string EmulatorValue(const std::string& key);
    // The document journal, read from the emulator's state file (it saves after
    // every change), in journal order.
    std::vector<EmuDocument> Journal() const;
    // What the controller printed: its print streams on the wire after wire entry
    // `from`, one text a stream, turned from the printer's CP866 into UTF-8.
    std::vector<std::string> PrintStreams(size_t from = 0);

    // cashapp in its working folder (TERMINAL_ROOT set, a fresh IPC namespace), its
    // output appended to AppLogPath(); false when it could not be started.
    bool StartApp();
    // Variables ("NAME=value") that every later start of cashapp gets beside the
    // kit's own, replacing those of the test's environment (none: as it was).
    void SetAppEnvironment(const std::vector<std::string>& env) { appEnv_ = env; }
    bool AppRunning();
    pid_t AppPid() const { return app_; }
    // SIGKILL, as a power loss: the process is gone when this returns (exit status
    // as waitpid gives it, -1 when none ran).
    int KillApp();
    // SIGTERM (SIGKILL after timeoutMs); the wait status, -1 when none ran.
    int StopApp(int timeoutMs = 10000);
    // The wait status of a cashapp that ended by itself (a reboot request, a
    // crash); -1 while it runs or when none ran.
    int AppExitStatus();
    // Another cashapp on the same root, beside the kit's own (its output in
    // <root>.other.log, given in output): waits until it ends and gives its wait
    // status; -1 when it could not start or still ran after timeoutMs (it is then
    // killed).
    int RunAnotherApp(std::string* output, int timeoutMs = 30000);
    // KillApp, then StartApp on the same root and emulator; a line
    // "--- app_kit: restart" goes into the log first.
    bool RestartApp();
    // cashapp, then the emulator.
    void Stop();

    // Input, as the keypad and the touch screen send it (inputctl): false when no
    // reader took it within waitMs.
    bool Key(int linuxCode, int waitMs = 5000);
    bool Keys(const std::vector<int>& linuxCodes, int pauseMs = 60);
    bool Digits(const std::string& digits, int pauseMs = 60);
    bool Tap(int x, int y, int waitMs = 5000);
    // Latin lower-case letters and digits typed on the keypad into a text input of
    // the default key scheme: a letter's digit key, then the next-symbol key (69)
    // until the letter comes round ("2abc" ... "9wxy").
    bool Letters(const std::string& text, int pauseMs = 40);
    // A code shown to the camera scanner (its feed .host/scanner_codes; the root
    // must have the property ro.fac.camera_back).
    void Scan(const std::string& code);

    // Observation.
    std::string AppLogPath() const { return root_ + ".cashapp.log"; }
    std::string AppLog() const;
    // Waits until cond holds (checked every 50 ms); false after timeoutMs, with
    // "timed out: what" in LastError.
    bool WaitFor(const std::function<bool()>& cond, int timeoutMs, const std::string& what);
    // Waits until cashapp's output holds text after byte offset from.
    bool WaitLog(const std::string& text, int timeoutMs, size_t from = 0);
    size_t LogSize() const;
    // cashapp reached its main menu (start-up step 19) since byte offset from.
    bool WaitMainMenu(int timeoutMs = 60000, size_t from = 0);
    // Printed pages (.host/printer/page-NNNN.pbm) and the host path of page n (1 ...).
    int Pages() const;
    std::string PagePath(int n, const char* ext = "pbm") const;
    bool WaitPages(int count, int timeoutMs);
    // The framebuffer's bytes now, and a wait for it to stop changing: it must
    // differ from `before` (unless before is empty) and then stay the same for
    // quietMs. False when it never settled within timeoutMs.
    std::string Screen() const;
    bool Settle(const std::string& before = "", int quietMs = 400, int timeoutMs = 15000);
    // A key seen taken (KeyCheck), pressed again while the program reads and drops
    // it. False when it was never taken within check.boundMs: LastError says how
    // often it was pressed and names the capture of the screen (<root>.stuck-N.png);
    // or when check.may said no (LastError "not asked for").
    bool PressTaken(int linuxCode, const KeyCheck& check = KeyCheck());
    // How often the last PressTaken pressed (0: check.taken held before a press).
    int LastPresses() const { return presses_; }
    // PressTaken, then Settle on the screen it changed (quietMs, timeoutMs).
    bool Press(int linuxCode, int quietMs = 400, int timeoutMs = 15000, const KeyCheck& check = KeyCheck());
    // A screen that reads keys (not a wait screen) has polled the keypad since
    // the call; false with a capture after timeoutMs. (Judged by the screen
    // alone: it settles for quietMs.)
    bool WaitReady(int timeoutMs = 30000, int quietMs = 1200);
    KeyStats Stats() const;
    // The toolkit tells the kit about the keys (unless APP_KIT_SCREEN_ONLY).
    bool KeyStatsOn() const { return keyStats_; }
    // The screen below the status line (whose clock and gauges change by themselves).
    std::string Body() const;
    // Bytes of keypad records the program has not read yet; -1 when nothing reads
    // the keypad (cashapp is not running).
    int KeypadUnread() const;
    // The screen as a PNG (tools/screencap); false when it could not be written.
    bool Capture(const std::string& pngPath) const;

    std::string LastError() const { return error_; }

    // Programs of the build.
    static std::string BuildPath(const std::string& relative);
    static std::string SourcePath(const std::string& relative);

private:
    // cashapp started in its working folder with its output appended to log; its
    // process id, or -1 with the reason in LastError.
    pid_t SpawnApp(const std::string& log);

    std::string tag_, root_, error_;
    emu::EmulatorProcess emulator_;
    pid_t app_ = -1;
    int exitStatus_ = -1;
    int stuck_ = 0; // captures of keys never taken
    // The toolkit's word on the keys is asked for, unless APP_KIT_SCREEN_ONLY is
    // set: then keys are judged by the screen alone, as before it was (to compare).
    const bool keyStats_ = getenv("APP_KIT_SCREEN_ONLY") == nullptr;
    int presses_ = 0;
    std::vector<std::string> appEnv_;
    long long WireBytes() const;
    // The run of a screen that reads keys (a wait screen's only when waitScreen,
    // and then one whose Escape is escape), seen polling; 0 at `end` or when the
    // caller's sign holds first (*signed set).
    unsigned Ready(bool waitScreen, int escape, std::chrono::steady_clock::time_point end,
                   const std::function<bool()>& sign, bool* signedFirst);
    bool Stuck(const std::string& why, bool capture);
    std::string StatsPath() const { return AppLogPath() + ".keys"; }
};

} // namespace tsupport
