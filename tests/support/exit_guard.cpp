// Compiled into every test program (add_gtest): a sanitizer report must fail its
// program, also when it comes from another thread while the program ends.
//
// A report that starts while the main thread runs through exit() can be cut off
// by the exit (status 0, the report lost) or hang against the exit's own leak
// check. So the start of any report arms a watchdog that ends the program with
// status 1 should the report never end it; and a program that reaches its end
// with threads of its own still running (a library not stopped) leaves from
// there, naming them, before exit frees anything under those threads.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::atomic<bool> reporting{false};

void Say(const char* text) {
    if (write(2, text, strlen(text)) < 0) {
        // Nothing else to tell it on.
    }
}

void OnAlarm(int) {
    Say(reporting ? "\nexit_guard: a sanitizer report did not end the program: status 1\n"
                  : "\nexit_guard: the test program hung at its end: status 1\n");
    _exit(1);
}

void Watch(unsigned seconds) {
    signal(SIGALRM, OnAlarm);
    alarm(seconds);
}

// The names of the threads of this process other than the calling one.
std::string OtherThreads() {
    std::string names;
    DIR* d = opendir("/proc/self/task");
    if (!d) return names;
    const std::string self = std::to_string(gettid());
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        char comm[64] = "";
        if (FILE* f = fopen((std::string("/proc/self/task/") + e->d_name + "/comm").c_str(), "r")) {
            if (!fgets(comm, sizeof comm, f)) comm[0] = 0;
            fclose(f);
        }
        comm[strcspn(comm, "\n")] = 0;
        names += std::string(names.empty() ? "" : ", ") + e->d_name + " (" + comm + ")";
    }
    closedir(d);
    return names;
}

struct EndGuard : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        // The leak check and the exit take seconds even on a loaded machine.
        Watch(120);
        const std::string others = OtherThreads();
        if (others.empty()) return; // nothing can run into the exit
        fprintf(stderr, "exit_guard: threads still running at the end: %s\n", others.c_str());
        fflush(stdout);
        fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_do_leak_check();
#endif
        // A report under way in one of them ends the program itself (or the watchdog does).
        while (reporting) pause();
        _exit(unit.Passed() ? 0 : 1);
    }
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndGuard);
    return true;
}();

void ReportStarts() {
    reporting = true;
    Watch(60);
}

} // namespace

// Whether a sanitizer report is under way (tsupport::LeaveNow waits for it).
extern "C" int tsupport_report_under_way() { return reporting ? 1 : 0; }

// Called by the sanitizer runtimes as a report begins.
extern "C" void __asan_on_error() { ReportStarts(); }
extern "C" void __ubsan_on_report() { ReportStarts(); }
