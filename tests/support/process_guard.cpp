// Compiled into every test program (add_gtest): what a test program starts ends
// with it, and a sanitizer report of a program it started fails it.
//
// Before main the program splits in three. The first process, the one CTest
// started (and kills with its process group at a time-out), only waits and ends
// as the tests ended. A guardian, in a process group of its own, is the reaper of
// every orphan below it. Under the guardian the tests run, in the first process's
// group. Whatever ends the tests (their end, a crash, CTest's kill), the guardian
// then ends everything they left running: the emulator, cashapp, nginx and the
// Python peers, daemons included (their parents gone, they are its children).
//
// The programs the tests start write their sanitizer reports into files of a
// folder of this run (log_path in the sanitizer options they inherit; the test
// program's own runtime has read its options already and still reports on its
// standard error). Once the tests are over the guardian prints every such report
// and fails the program. TSUPPORT_NO_GUARD set: one process as before (for a
// debugger; reports then stay in the programs' own logs). The tests set it for
// what they start: a test program that runs another (or itself) and kills it
// kills that program itself, and its guardian stays the one above.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

void Say(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        ssize_t n = write(2, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += (size_t)n;
    }
}

// Ends as the status says: the same exit code, or the same signal.
[[noreturn]] void EndAs(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        _exit(128 + sig);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The processes whose parent is this one.
std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    const pid_t self = getpid();
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        char path[64], stat[512];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        size_t n = fread(stat, 1, sizeof stat - 1, f);
        fclose(f);
        stat[n] = 0;
        // "pid (comm) state ppid ...": the name may hold anything but ends at the last ')'.
        const char* close = strrchr(stat, ')');
        char state = 0;
        long ppid = 0;
        if (close && sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) out.push_back((pid_t)pid);
    }
    closedir(d);
    return out;
}

// Reaps every child that has ended; true when none is left at all.
bool ReapEnded() {
    for (;;) {
        pid_t p = waitpid(-1, nullptr, WNOHANG);
        if (p > 0) continue;
        return p < 0 && errno == ECHILD;
    }
}

void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

// A program left writing a sanitizer report into dir (a file report.PID of a
// process that still runs) is let finish it: the report ends the program, and a
// stop would cut it short. A minute at most.
void LetReportsEnd(const std::string& dir) {
    for (int waited = 0; waited < 60000; waited += 50) {
        bool writing = false;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const char* dot = strrchr(e->d_name, '.');
                long pid = dot ? strtol(dot + 1, nullptr, 10) : 0;
                if (pid > 0 && kill((pid_t)pid, 0) == 0) writing = true;
            }
            closedir(d);
        }
        if (!writing) return;
        ReapEnded();
        SleepMs(50);
    }
}

// Everything left below the guardian: asked to stop, then killed. An orphan
// whose parent ends meanwhile becomes a child in turn.
void EndAllLeft() {
    if (ReapEnded()) return;
    std::vector<pid_t> left = Children();
    std::string names;
    for (pid_t p : left) {
        char path[64], comm[64] = "";
        snprintf(path, sizeof path, "/proc/%d/comm", (int)p);
        if (FILE* f = fopen(path, "r")) {
            if (!fgets(comm, sizeof comm, f)) comm[0] = 0;
            fclose(f);
        }
        comm[strcspn(comm, "\n")] = 0;
        names += " " + std::to_string(p) + " (" + comm + ")";
        kill(p, SIGTERM);
    }
    if (!left.empty()) Say("process_guard: the tests left running, now stopped:" + names + "\n");
    for (int waited = 0; waited < 3000; waited += 20) {
        if (ReapEnded()) return;
        SleepMs(20);
    }
    while (!ReapEnded()) {
        for (pid_t p : Children()) kill(p, SIGKILL);
        SleepMs(20);
    }
}

// Prints and removes the reports in dir, then dir; how many there were.
int TakeReports(const std::string& dir) {
    int found = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = dir + "/" + e->d_name;
            std::string text;
            if (FILE* f = fopen(path.c_str(), "r")) {
                char buf[4096];
                for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
                fclose(f);
            }
            unlink(path.c_str());
            // Only a report of an error counts (a leak check's list of the
            // suppressions it used comes into the same file).
            if (text.find("ERROR: ") == std::string::npos && text.find("runtime error") == std::string::npos)
                continue;
            found++;
            Say("\nprocess_guard: a program the test started left a sanitizer report (" + std::string(e->d_name) +
                "):\n" + text + "\n");
        }
        closedir(d);
    }
    rmdir(dir.c_str());
    return found;
}

// The programs started from here on report into files of dir.
void ReportInto(const std::string& dir) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* was = getenv(name);
        std::string v = was && *was ? std::string(was) + ":" : std::string();
        setenv(name, (v + "log_path=" + dir + "/report").c_str(), 1);
    }
}

__attribute__((constructor(101))) void Split() {
    if (getenv("TSUPPORT_NO_GUARD")) return;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsupport-reports.XXXXXX";
    std::vector<char> dirBuf(pattern.begin(), pattern.end());
    dirBuf.push_back(0);
    if (!mkdtemp(dirBuf.data())) return;
    const std::string dir = dirBuf.data();
    const pid_t group = getpgrp();
    fflush(nullptr);

    pid_t guardian = fork();
    if (guardian < 0) {
        rmdir(dir.c_str());
        return;
    }
    if (guardian > 0) {
        int status = 0;
        while (waitpid(guardian, &status, 0) < 0) {
            if (errno != EINTR) _exit(1);
        }
        EndAs(status);
    }

    // The guardian: out of the group CTest kills, the reaper of the orphans.
    setpgid(0, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t tests = fork();
    if (tests < 0) _exit(1);
    if (tests == 0) {
        setpgid(0, group);
        prctl(PR_SET_PDEATHSIG, SIGKILL); // the guardian never ends first, but if it did
        ReportInto(dir);
        setenv("TSUPPORT_NO_GUARD", "1", 1);
        return;
    }
    // Signals meant for the run reach the tests (in the first process's group);
    // the guardian stays to clean up.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    int status = 0;
    for (;;) {
        int st = 0;
        pid_t p = waitpid(-1, &st, 0);
        if (p == tests) {
            status = st;
            break;
        }
        if (p < 0 && errno != EINTR) break;
    }
    LetReportsEnd(dir);
    EndAllLeft();
    if (TakeReports(dir) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) _exit(1);
    EndAs(status);
}

} // namespace
