// The guardian of every test program (tests/support/process_guard.cpp), held on a
// helper program under it: a daemon the program leaves is stopped when its
// process group is killed as CTest kills it at a time-out, and a sanitizer report
// of a program it started fails it although the program itself ends well.
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

const std::string kHelper = PROCESS_GUARD_HELPER;

TEST(ProcessGuard, ADaemonLeftIsStoppedWhenTheProgramIsKilled) {
    const std::string file = ::testing::TempDir() + "guard-daemon." + std::to_string(getpid());
    unlink(file.c_str());
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        setsid(); // a process group of its own, as CTest starts a test
        unsetenv("TSUPPORT_NO_GUARD"); // a guardian of its own, as under CTest
        execl(kHelper.c_str(), kHelper.c_str(), "daemon", file.c_str(), (char*)nullptr);
        _exit(127);
    }
    pid_t daemon = 0;
    bool left = tsupport::WaitUntil(
        [&] {
            daemon = (pid_t)atoi(tsupport::ReadFile(file).c_str());
            return daemon > 0;
        },
        30000);
    kill(-program, SIGKILL);
    waitpid(program, nullptr, 0);
    unlink(file.c_str());
    ASSERT_TRUE(left) << "the helper left no daemon";
    EXPECT_TRUE(tsupport::WaitUntil([&] { return kill(daemon, 0) != 0; }, 30000)) << "daemon " << daemon << " runs on";
    if (kill(daemon, 0) == 0) kill(daemon, SIGKILL);
}

TEST(ProcessGuard, AReportOfAStartedProgramFailsIt) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "no sanitizer in this build";
#endif
    int status = 0;
    std::string out = tsupport::Shell("env -u TSUPPORT_NO_GUARD '" + kHelper + "' leak 2>&1", &status);
    EXPECT_NE(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("the leaking program ended")) << out;
    EXPECT_NE(std::string::npos, out.find("process_guard: a program the test started left a sanitizer report")) << out;
    EXPECT_NE(std::string::npos, out.find("LeakSanitizer")) << out;
}

} // namespace
