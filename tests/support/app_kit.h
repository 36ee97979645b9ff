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
// drop every other key. Send a key only once the screen has been still for a while
// (Settle with a quiet time of about a second), and after a long step wait for what
// it leaves behind (a page, a journal entry, a file) before the next key.
#pragma once

#include "emulator_harness.h"
#include "keys.h"

#include <sys/types.h>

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

    // cashapp in its working folder (TERMINAL_ROOT set, a fresh IPC namespace), its
    // output appended to AppLogPath(); false when it could not be started.
    bool StartApp();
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
    // A key, then Settle on the screen it changed.
    bool Press(int linuxCode, int quietMs = 400, int timeoutMs = 15000);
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
};

} // namespace tsupport
