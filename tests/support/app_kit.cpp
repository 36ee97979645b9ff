/*
 * Runs the terminal program, the emulator and the small input and capture tools as separate
 * processes, and judges them by files, pipes and exit statuses. MakeRoot has to come first, then
 * StartEmulator and StartApp, since both work on the root it builds. SpawnApp does the fork for
 * StartApp and RunAnotherApp; AppExitStatus, StopApp and KillApp share app_ and exitStatus_, so an
 * ended process is reaped once and its status remembered. Key input goes through inputctl, and
 * PressTaken decides whether a key arrived, either from the counters that Stats reads or from the
 * screen, wire log and keypad queue. Failures that have an explanation leave it in error_.
 */
#include "app_kit.h"

#include "test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// SpawnApp merges this into the child's environment by hand, because execve passes on nothing but
// the list it is given.
extern char** environ;

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tsupport {

using namespace keys;

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs argv (no shell) and waits; its output goes to outFile (appended) when given.
// The exit status, or -1.
int Run(const std::vector<std::string>& args, const std::string& outFile = "") {
    // The pointers lead into the strings of args, which outlive the call; execv needs the closing
    // null pointer to find the end.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Append mode keeps what is in the file, so a caller that wants only this run's output
        // unlinks it first, as MakeRoot does.
        int fd = open(outFile.empty() ? "/dev/null" : outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) dup2(in, 0);
        // execv does not search PATH, so args[0] has to be a path. The 127 after it is reached
        // only when the exec failed, and callers see it as any other non-zero status.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // A signal handled by the test may interrupt the wait; giving up then would leave a zombie and
    // lose the status.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Cuts the text from *pos to the next bar and moves *pos past it: "7|1" gives "7" with *pos 2,
// then "1" with *pos 3. At the end it goes on giving "", which strtoul turns into 0, so a short
// record fills its missing numbers with 0.
std::string Field(const std::string& s, size_t* pos) {
    size_t bar = s.find('|', *pos);
    std::string f = s.substr(*pos, bar == std::string::npos ? std::string::npos : bar - *pos);
    *pos = bar == std::string::npos ? s.size() : bar + 1;
    return f;
}

} // namespace

std::string AppKit::BuildPath(const std::string& relative) { return std::string(APP_KIT_BINARY_DIR) + "/" + relative; }
std::string AppKit::SourcePath(const std::string& relative) { return std::string(APP_KIT_SOURCE_DIR) + "/" + relative; }

// Only names the root and clears old ones; the root itself is made by MakeRoot. The process id in
// the name keeps parallel runs of one tag apart.
AppKit::AppKit(const std::string& tag) : tag_(tag) {
    const std::string dir = BuildPath("app_kit");
    mkdir(dir.c_str(), 0755);
    root_ = dir + "/" + tag + "." + std::to_string(getpid());
    // Roots of this tag left by runs that are over go (a failed run's stays for
    // people to look at until the next run).
    if (DIR* d = opendir(dir.c_str())) {
        const std::string prefix = tag + ".";
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            // strtol stops at the first non-digit, so "day.123.cashapp.log" also gives 123 and
            // goes together with its root. For the tag "day", a name such as "day.night.55" gives
            // 0 and is left alone, as it belongs to another tag.
            pid_t pid = (pid_t)strtol(name.c_str() + prefix.size(), nullptr, 10);
            // Signal 0 sends nothing and only asks whether the process exists; a root whose run is
            // still alive must stay.
            if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0) continue;
            Shell("rm -rf '" + dir + "/" + name + "'");
        }
        closedir(d);
    }
}

AppKit::~AppKit() { Stop(); }

bool AppKit::MakeRoot(const std::vector<std::string>& args) {
    std::vector<std::string> cmd = {"/bin/bash", SourcePath("scripts/make-root"), root_, "--build",
                                    BuildPath("")};
    // The caller's arguments come after the fixed ones, so the script sees the root and the build
    // folder first.
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::string out = root_ + ".make-root.log";
    unlink(out.c_str());
    if (Run(cmd, out) != 0) {
        error_ = "make-root failed: " + ReadFile(out);
        return false;
    }
    // Starts append to this log, so text left from before would satisfy WaitLog or WaitMainMenu at
    // once.
    unlink(AppLogPath().c_str());
    return true;
}

bool AppKit::StartEmulator(const std::vector<std::string>& args) {
    if (!emulator_.Start(root_, args)) {
        error_ = "the emulator did not start: " + ReadFile(emulator_.OutputPath());
        return false;
    }
    return true;
}

std::string Cp866ToUtf8(const std::string& text) { return tsupport::ToUtf8(text, "CP866"); }

// Here from is an index into the wire entries, not a count of streams; one past the end gives an
// empty list.
std::vector<std::string> AppKit::PrintStreams(size_t from) {
    std::vector<std::string> out;
    const std::vector<emu::WireEntry> wire = emulator_.Wire();
    for (size_t i = from; i < wire.size(); i++)
        if (!wire[i].fromTerminal && wire[i].kind == "stream")
            out.push_back(Cp866ToUtf8(std::string(wire[i].bytes.begin(), wire[i].bytes.end())));
    return out;
}

std::string AppKit::EmulatorValue(const std::string& key) {
    // The reply is a line such as "OK 5", which becomes "5"; a reply without the "OK " prefix
    // becomes "".
    std::string a = emulator_.Control("get " + key);
    if (a.compare(0, 3, "OK ") != 0) return "";
    return a.substr(3);
}

// Reads lines of the form doc.N=fields, with the fields parted by bars in the order they are taken
// below. "doc.10=3|1" gives index 10, number 3, type 1 and zeros or empty text for the rest. Other
// lines are skipped.
std::vector<EmuDocument> AppKit::Journal() const {
    std::vector<std::pair<unsigned, EmuDocument>> found;
    std::istringstream in(ReadFile(emulator_.StatePath()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "doc.") != 0) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        unsigned idx = (unsigned)strtoul(line.c_str() + 4, nullptr, 10);
        std::string v = line.substr(eq + 1);
        size_t pos = 0;
        EmuDocument d;
        d.number = (unsigned)strtoul(Field(v, &pos).c_str(), nullptr, 10);
        d.type = (unsigned)strtoul(Field(v, &pos).c_str(), nullptr, 10);
        d.op = (unsigned)strtoul(Field(v, &pos).c_str(), nullptr, 10);
        d.when = Field(v, &pos);
        d.sum = strtoll(Field(v, &pos).c_str(), nullptr, 10);
        d.fp = (unsigned)strtoul(Field(v, &pos).c_str(), nullptr, 10);
        d.shift = (unsigned)strtoul(Field(v, &pos).c_str(), nullptr, 10);
        found.push_back({idx, d});
    }
    // Sorted by the numeric index, so that doc.2 comes before doc.10 whatever order the file has
    // them in.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EmuDocument> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

bool AppKit::StartApp() {
    // AppRunning also reaps a cashapp that ended by itself, so a new start after a reboot request
    // needs no KillApp first.
    if (AppRunning()) {
        error_ = "cashapp runs already";
        return false;
    }
    exitStatus_ = -1;
    pid_t pid = SpawnApp(AppLogPath());
    if (pid < 0) return false;
    app_ = pid;
    return true;
}

// Leaves app_ and exitStatus_ alone, so the kit's own cashapp stays under control meanwhile. The
// separate log name also gives the second process its own .keys file, and Stats goes on reading
// the first one's.
int AppKit::RunAnotherApp(std::string* output, int timeoutMs) {
    const std::string log = root_ + ".other.log";
    unlink(log.c_str());
    pid_t pid = SpawnApp(log);
    if (pid < 0) return -1;
    int status = -1;
    // The successful waitpid both stores the status and reaps the child; WaitFor does not call the
    // condition again once it held.
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs, "the other cashapp ends");
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (output) *output = ReadFile(log);
    return ended ? status : -1;
}

pid_t AppKit::SpawnApp(const std::string& log) {
    const std::string bin = CASHAPP_PATH;
    const std::string dir = Host("/data/app/MAINAPP");
    // Everything the child needs is made before the fork: only system calls after it.
    // The toolkit's word on the keys (app_kit.h) goes beside the output.
    const std::string stats = log + ".keys";
    // Counters left by an earlier process would otherwise be read as those of the new one until it
    // writes its own.
    unlink(stats.c_str());
    // APP_KIT_SCREEN_ONLY set: the kit judges keys by the screen alone, as it did
    // before the toolkit told it (to compare the two).
    std::vector<std::string> env = {"TERMINAL_ROOT=" + root_};
    if (keyStats_) env.push_back("GX_KEY_STATS=" + stats);
    for (const std::string& e : appEnv_) env.push_back(e);
    // Compares up to and including the '=', so "A=1" in appEnv_ replaces an inherited "A=2" but
    // leaves "AB=2". Each entry therefore has to contain a '='.
    auto given = [&](const char* e) {
        for (const std::string& a : appEnv_)
            if (strncmp(e, a.c_str(), a.find('=') + 1) == 0) return true;
        return false;
    };
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "TERMINAL_ROOT=", 14) != 0 && strncmp(*e, "GX_KEY_STATS=", 13) != 0 && !given(*e))
            env.push_back(*e);
    // envp points into the strings of env, so env must not grow or change from here until the
    // exec.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("cashapp"), nullptr};
    // Each map has one line, "id id 1": one id, mapped to itself. The ids are read before the fork
    // because inside a new user namespace getuid gives the overflow id until the map is written.
    char uidMap[64], gidMap[64];
    snprintf(uidMap, sizeof uidMap, "%u %u 1\n", (unsigned)getuid(), (unsigned)getuid());
    snprintf(gidMap, sizeof gidMap, "%u %u 1\n", (unsigned)getgid(), (unsigned)getgid());
    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + strerror(errno);
        return -1;
    }
    if (pid == 0) {
        // A reboot clears the kernel's queues on the terminal, and queue 111 is
        // machine-wide here: each start gets a namespace of its own.
        if (unshare(CLONE_NEWIPC) != 0) {
            // Without the right to: a user namespace of its own, the same ids mapped.
            if (unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) _exit(96);
            // The order matters: the kernel lets an unprivileged process write gid_map only after
            // setgroups has been denied.
            const char* files[] = {"/proc/self/setgroups", "/proc/self/uid_map", "/proc/self/gid_map"};
            const char* texts[] = {"deny", uidMap, gidMap};
            for (int i = 0; i < 3; i++) {
                int m = open(files[i], O_WRONLY | O_CLOEXEC);
                if (m < 0 || write(m, texts[i], strlen(texts[i])) < 0) _exit(96);
                close(m);
            }
        }
        // In a process group of its own, cashapp does not get signals meant for the test's group,
        // such as Ctrl-C at the terminal.
        setpgid(0, 0);
        // The exit codes tell which step failed: 96 the namespace, 97 the working folder, 98 the
        // log, 99 the exec. SpawnApp has already returned a valid pid by then, so such a failure
        // shows up only in the wait status.
        if (chdir(dir.c_str()) != 0) _exit(97);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) _exit(98);
        // dup2 clears close-on-exec on the copies, so 1 and 2 survive the exec while fd itself is
        // closed by it.
        dup2(fd, 1);
        dup2(fd, 2);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) dup2(in, 0);
        execve(bin.c_str(), argv, envp.data());
        _exit(99);
    }
    return pid;
}

// The order of the operands counts: AppExitStatus may reap the process and set app_ to -1, and
// app_ has to be looked at after that. The test of app_ also tells a running process from one
// never started, as both give -1.
bool AppKit::AppRunning() { return AppExitStatus() == -1 && app_ > 0; }

// waitpid gives a status only once, so it is kept in exitStatus_ and app_ is cleared; later calls
// answer from there. The value is a raw wait status, to be read with WIFEXITED and the like.
int AppKit::AppExitStatus() {
    if (app_ <= 0) return exitStatus_;
    int status = 0;
    pid_t r = waitpid(app_, &status, WNOHANG);
    if (r == app_) {
        exitStatus_ = status;
        app_ = -1;
    }
    return app_ > 0 ? -1 : exitStatus_;
}

// Gives -1 when the process was already reaped; its status is then still to be had from
// AppExitStatus.
int AppKit::KillApp() {
    if (app_ <= 0) return -1;
    kill(app_, SIGKILL);
    int status = 0;
    while (waitpid(app_, &status, 0) < 0 && errno == EINTR) {
    }
    app_ = -1;
    exitStatus_ = status;
    return status;
}

int AppKit::StopApp(int timeoutMs) {
    if (app_ <= 0) return -1;
    kill(app_, SIGTERM);
    // Counts the sleeps rather than the clock: 5000 ms means 250 looks, 20 ms apart, before
    // SIGKILL.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(app_, &status, WNOHANG) == app_) {
            app_ = -1;
            exitStatus_ = status;
            return status;
        }
        SleepMs(20);
    }
    return KillApp();
}

bool AppKit::RestartApp() {
    KillApp();
    {
        // The inner block closes the file, and so writes the line out, before the new process
        // starts appending to the same log.
        std::ofstream log(AppLogPath(), std::ios::app);
        log << "--- app_kit: restart\n";
    }
    return StartApp();
}

void AppKit::Stop() {
    StopApp(5000);
    emulator_.Stop();
}

bool AppKit::Key(int linuxCode, int waitMs) {
    int r = Run({INPUTCTL_PATH, "--root", root_, "--wait", std::to_string(waitMs), "key", std::to_string(linuxCode)});
    if (r != 0) error_ = "key " + std::to_string(linuxCode) + " not taken";
    return r == 0;
}

// Stops at the first key not taken; the ones before it have already been sent.
bool AppKit::Keys(const std::vector<int>& linuxCodes, int pauseMs) {
    for (int k : linuxCodes) {
        if (!Key(k)) return false;
        SleepMs(pauseMs);
    }
    return true;
}

bool AppKit::Digits(const std::string& digits, int pauseMs) {
    for (char c : digits) {
        // Other characters are skipped without an error, so "12.50" types 1, 2, 5, 0.
        if (c < '0' || c > '9') continue;
        if (!Key(DigitKey(c))) return false;
        SleepMs(pauseMs);
    }
    return true;
}

bool AppKit::Tap(int x, int y, int waitMs) {
    int r = Run({INPUTCTL_PATH, "--root", root_, "--wait", std::to_string(waitMs), "tap", std::to_string(x),
                 std::to_string(y)});
    if (r != 0) error_ = "tap not taken";
    return r == 0;
}

bool AppKit::Letters(const std::string& text, int pauseMs) {
    // The index is the digit of the key. There is no q or z in the rows, and upper-case letters
    // are not looked up, so these end in "no key for".
    static const char* rows[] = {"0", "1", "2abc", "3def", "4ghi", "5jkl", "6mno", "7prs", "8tuv", "9wxy"};
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            if (!Key(DigitKey(c))) return false;
            SleepMs(pauseMs);
            continue;
        }
        bool found = false;
        for (int k = 2; k < 10 && !found; k++) {
            const char* at = strchr(rows[k] + 1, c);
            if (!at) continue;
            found = true;
            // The key's symbols: the digit, the upper-case letters, the lower-case ones.
            // A letter's keys go in one run of the tool (a run a key made a login
            // take half a minute on a busy machine).
            int steps = int(strlen(rows[k]) - 1) + int(at - (rows[k] + 1)) + 1;
            // For 'h' on "4ghi" the steps are 3 + 1 + 1 = 5: the digit key shows 4, then the
            // presses of kAlpha go through G, H, I, g, h.
            std::vector<std::string> cmd = {INPUTCTL_PATH, "--root", root_, "--wait", "5000", "key",
                                            std::to_string(DigitKey(char('0' + k)))};
            for (int i = 0; i < steps; i++) cmd.push_back(std::to_string(kAlpha));
            if (Run(cmd) != 0) {
                error_ = std::string("the keys of '") + c + "' not taken";
                return false;
            }
            SleepMs(pauseMs);
        }
        if (!found) {
            error_ = std::string("no key for '") + c + "'";
            return false;
        }
    }
    return true;
}

void AppKit::Scan(const std::string& code) {
    // Opened for appending, so codes fed earlier stay in the file; the stream is flushed when it
    // closes on return.
    std::ofstream feed(Host("/.host/scanner_codes"), std::ios::app);
    feed << code << "\r\n";
}

std::string AppKit::AppLog() const { return ReadFile(AppLogPath()); }

size_t AppKit::LogSize() const {
    struct stat st;
    // A log that does not exist yet counts as empty, so an offset taken before the first start is
    // valid.
    return stat(AppLogPath().c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

bool AppKit::WaitFor(const std::function<bool()>& cond, int timeoutMs, const std::string& what) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tried before the clock, so it runs at least once even with a timeout of 0.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) {
            error_ = "timed out: " + what;
            return false;
        }
        SleepMs(50);
    }
    return true;
}

bool AppKit::WaitLog(const std::string& text, int timeoutMs, size_t from) {
    return WaitFor(
        [&] {
            // The log keeps the output of earlier starts; take LogSize before the action and pass
            // it as from, or old text will match.
            std::string log = AppLog();
            return log.size() > from && log.find(text, from) != std::string::npos;
        },
        timeoutMs, "'" + text + "' in cashapp's output");
}

bool AppKit::WaitMainMenu(int timeoutMs, size_t from) {
    // The wait also ends when cashapp exits, so a crash during start-up is reported at once
    // instead of after the whole timeout.
    bool ok = WaitFor(
        [&] {
            std::string log = AppLog();
            return (log.size() > from && log.find("start-up step 19", from) != std::string::npos) ||
                   AppExitStatus() != -1;
        },
        timeoutMs, "the main menu");
    // An exit counts as failure even if the step was logged, since there is no menu left to type
    // into.
    if (ok && AppExitStatus() != -1) {
        error_ = "cashapp ended before its main menu: " + AppLog();
        return false;
    }
    return ok;
}

// Counts without gaps from page 1: with pages 1, 2 and 4 there, the result is 2.
int AppKit::Pages() const {
    int n = 0;
    while (access(PagePath(n + 1).c_str(), F_OK) == 0) n++;
    return n;
}

std::string AppKit::PagePath(int n, const char* ext) const {
    char name[64];
    snprintf(name, sizeof name, "/.host/printer/page-%04d.%s", n, ext);
    return Host(name);
}

bool AppKit::WaitPages(int count, int timeoutMs) {
    return WaitFor([&] { return Pages() >= count; }, timeoutMs, std::to_string(count) + " printed pages");
}

std::string AppKit::Screen() const { return ReadFile(Host("/dev/graphics/fb0")); }

bool AppKit::Settle(const std::string& before, int quietMs, int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::milliseconds(timeoutMs);
    std::string last = Screen();
    // Once set this stays set, so a screen that changed and then went back to before still counts
    // as changed.
    bool changed = before.empty() || last != before;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        SleepMs(50);
        std::string now = Screen();
        if (now != last) {
            last = now;
            // Each change restarts the quiet time: with quietMs 400 and the last change seen at
            // 200 ms, the wait ends at about 600 ms.
            since = std::chrono::steady_clock::now();
            if (!before.empty() && now != before) changed = true;
            continue;
        }
        if (changed && std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(quietMs)) return true;
    }
    error_ = changed ? "the screen did not settle" : "the screen did not change";
    return false;
}

std::string AppKit::Body() const {
    static const size_t kStatusRows = 36; // the shipped look's status line
    std::string props = ReadFile(Host("/.host/properties"));
    size_t at = props.find("host.fb.xres=");
    // 13 is the length of "host.fb.xres=". With the fallback width of 240, 36 rows of 4-byte
    // pixels make 34560 bytes to skip.
    size_t width = at == std::string::npos ? 240 : strtoul(props.c_str() + at + 13, nullptr, 10);
    std::string screen = Screen();
    const size_t skip = kStatusRows * width * 4;
    // A framebuffer no longer than the skipped part is given whole.
    return screen.size() > skip ? screen.substr(skip) : screen;
}

int AppKit::KeypadUnread() const {
    // Opening a FIFO to write without blocking fails when no process reads it.
    int fd = open(Host("/dev/keypad").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) n = -1;
    close(fd);
    return n;
}

long long AppKit::WireBytes() const {
    struct stat st;
    return stat(emulator_.WireLogPath().c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

// A missing or incomplete line leaves ok false, and the other fields then mean nothing; callers
// test ok before they compare counters.
KeyStats AppKit::Stats() const {
    KeyStats k;
    std::string line = ReadFile(StatsPath());
    k.ok = sscanf(line.c_str(), "%u %u %u %u %d %d", &k.taken, &k.dropped, &k.runs, &k.polls, &k.wait, &k.escape) == 6;
    return k;
}

namespace {
// The toolkit's code of a keypad key (the keys a wait screen takes).
int TerminalCode(int linuxCode) {
    // PressTaken passes this code to Ready, which for a wait screen compares it with the escape
    // code the toolkit reports.
    switch (linuxCode) {
    case kEnter: return 13;
    case kCancel: return 27;
    default: return linuxCode & 0xFF;
    }
}
} // namespace

// Works in two looks: the first finds a screen of the right kind, the second sees its poll counter
// move within the same run. With runs 3 and polls 40, a later 3 and 41 returns 3, while runs 4
// starts over. A run number of 0 is returned as 1, because 0 means no screen.
unsigned AppKit::Ready(bool waitScreen, int escape, std::chrono::steady_clock::time_point end,
                       const std::function<bool()>& sign, bool* signedFirst) {
    using Clock = std::chrono::steady_clock;
    *signedFirst = false;
    while (Clock::now() < end) {
        if (sign && sign()) {
            *signedFirst = true;
            return 0;
        }
        // Returns the same 0 as a timeout; callers tell the cases apart with signedFirst and
        // AppRunning.
        if (!AppRunning()) return 0;
        const KeyStats a = Stats();
        // No screen runs (a step draws its own notes): the program's key hook
        // takes an Escape for what it waits for.
        if (waitScreen && a.ok && a.wait == -1 && escape == 27) return a.runs ? a.runs : 1;
        // A wait screen must also wait for this very key, while other callers need wait to be 0,
        // so that a key is not sent into a wait screen.
        const bool asks = a.ok && (waitScreen ? a.wait == 1 && a.escape == escape : a.wait == 0);
        if (!asks) {
            SleepMs(20);
            continue;
        }
        // Reading keys: a poll of the same run after the look.
        const auto pollEnd = std::min(end, Clock::now() + std::chrono::milliseconds(3000));
        // This loop looks neither at the sign nor at the process, so it is held to 3 s; then the
        // outer loop checks both again.
        while (Clock::now() < pollEnd) {
            SleepMs(20);
            const KeyStats b = Stats();
            if (!b.ok || b.runs != a.runs) break;
            if (b.polls != a.polls) {
                if (b.wait == a.wait) return b.runs ? b.runs : 1;
                break;
            }
        }
    }
    return 0;
}

bool AppKit::Stuck(const std::string& why, bool capture) {
    // Gives false so that callers can return it directly. The counter in the capture's name keeps
    // a later capture from overwriting an earlier one.
    error_ = why;
    if (capture) {
        const std::string png = root_ + ".stuck-" + std::to_string(++stuck_) + ".png";
        error_ += Capture(png) ? "; the screen: " + png : "; the screen could not be captured";
    }
    return false;
}

bool AppKit::WaitReady(int timeoutMs, int quietMs) {
    // quietMs matters only here; with the toolkit's counters, a poll by a screen that asks is
    // enough.
    if (!keyStats_) return Settle("", quietMs, timeoutMs);
    bool signedFirst = false;
    if (Ready(false, 0, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), nullptr,
              &signedFirst) != 0)
        return true;
    return Stuck(AppRunning() ? "no screen asked for input within " + std::to_string(timeoutMs / 1000) + " s"
                              : "cashapp is not running",
                 true);
}

// One deadline covers all waiting and all presses. With the toolkit's counters the fate of a key
// is read from taken and dropped; without them it is inferred from the screen, the wire and the
// keypad queue.
bool AppKit::PressTaken(int linuxCode, const KeyCheck& check) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(check.boundMs);
    const std::string key = "key " + std::to_string(linuxCode);
    auto taken = [&] { return check.taken && check.taken(); };
    int& presses = presses_;
    presses = 0;
    std::string why;
    if (keyStats_) {
        // The toolkit says what became of each key: pressed once a screen that
        // asks reads keys, again only when it was thrown away.
        if (taken()) return true;
        for (;;) {
            bool signedFirst = false;
            if (Ready(check.waitScreen, TerminalCode(linuxCode), end, check.taken, &signedFirst) == 0) {
                if (signedFirst) return true;
                if (!AppRunning()) return Stuck(key + ": cashapp is not running", false);
                return Stuck(key + ": no screen asked for it within " + std::to_string(check.boundMs / 1000) +
                                 " s (pressed " + std::to_string(presses) + " times)",
                             check.capture);
            }
            // Asked after the wait for readiness, because the screen that is now ready may no
            // longer be the one this key was meant for.
            if (check.may && !check.may()) {
                error_ = key + " not asked for";
                return false;
            }
            // Read before the press, or a key taken very quickly would already be in the counts
            // and the change would go unseen.
            const KeyStats before = Stats();
            if (!Key(linuxCode)) return false;
            presses++;
            bool dropped = false;
            while (Clock::now() < end) {
                if (taken()) return true;
                const KeyStats now = Stats();
                if (now.ok && now.taken != before.taken) return true;
                // A thrown-away key leads back to Ready for another press, within the same
                // deadline.
                if (now.ok && now.dropped != before.dropped) {
                    dropped = true;
                    break;
                }
                if (!AppRunning()) return Stuck(key + ": cashapp is not running", false);
                SleepMs(20);
            }
            // The time ran out with the key neither taken nor dropped. It is not pressed again, as
            // the queued one could still be read and the program would get it twice.
            if (!dropped)
                return Stuck(key + " still queued after " + std::to_string(check.boundMs / 1000) + " s (pressed " +
                                 std::to_string(presses) + " times)",
                             check.capture);
        }
    }
    while (Clock::now() < end) {
        // Ready for input: the keys sent before are read, the screen is still.
        std::string last = Body();
        auto still = Clock::now();
        bool ready = false;
        while (Clock::now() < end) {
            if (taken()) return true;
            if (!AppRunning()) {
                error_ = key + ": cashapp is not running";
                return false;
            }
            SleepMs(50);
            std::string now = Body();
            // Anything but 0 restarts the still time: unread bytes, and also -1, when no process
            // reads the keypad.
            if (now != last || KeypadUnread() != 0) {
                last = now;
                still = Clock::now();
            } else if (Clock::now() - still >= std::chrono::milliseconds(check.readyMs)) {
                ready = true;
                break;
            }
        }
        if (!ready) {
            // The bound spent while waiting to press again keeps the last press's fate.
            if (why.empty()) why = "the screen never still";
            break;
        }
        if (check.may && !check.may()) {
            error_ = key + " not asked for";
            return false;
        }
        // Measured before the press, so that traffic the key causes shows as a difference.
        const long long wire = WireBytes();
        if (!Key(linuxCode)) return false;
        presses++;
        // Taken or dropped, the program reads it when it looks at the keypad; a key
        // still unread is neither, whatever the screen does meanwhile.
        auto seenEnd = Clock::time_point::max();
        // seenEnd stays at its maximum until the key has been read, and only then does seenMs
        // begin: read after 2 s with seenMs 5000, it is pressed again after about 7 s. Until then
        // only the overall bound applies.
        while (Clock::now() < std::min(end, seenEnd)) {
            // last is the still screen from before the press, so a difference below the status
            // line counts as the answer to the key.
            if (taken() || Body() != last || (check.wire && WireBytes() != wire)) return true;
            if (seenEnd == Clock::time_point::max() && KeypadUnread() <= 0)
                seenEnd = Clock::now() + std::chrono::milliseconds(check.seenMs);
            SleepMs(50);
        }
        why = seenEnd == Clock::time_point::max() ? "the program never read it" : "read and dropped";
    }
    error_ = key + " not taken within " + std::to_string(check.boundMs / 1000) + " s (pressed " +
             std::to_string(presses) + " times, " + why + ")";
    if (check.capture) {
        const std::string png = root_ + ".stuck-" + std::to_string(++stuck_) + ".png";
        error_ += Capture(png) ? "; the screen: " + png : "; the screen could not be captured";
    }
    return false;
}

bool AppKit::Press(int linuxCode, int quietMs, int timeoutMs, const KeyCheck& check) {
    // Taken before the key, so that a redraw already finished when PressTaken returns still counts
    // as a change for Settle.
    const std::string before = Screen();
    if (!PressTaken(linuxCode, check)) return false;
    // A screen that reads keys may still be working (a progress screen that a
    // key interrupts): only the script knows the screen it waits for, so the
    // screen is let settle.
    return Settle(before, quietMs, timeoutMs);
}

bool AppKit::Capture(const std::string& pngPath) const {
    return Run({SCREENCAP_PATH, root_, pngPath}) == 0;
}

} // namespace tsupport
