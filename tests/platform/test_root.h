// Shared fixture of the host-layer tests: a fresh terminal root per test and a few
// helpers to run the tools and read files.
#pragma once

#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { root = osal::MakeTerminalRoot("platform"); }
    void TearDown() override {
        osal::SetClockMode(osal::ClockMode::Real);
        osal::RemoveTerminalRoot(root);
    }
    std::string host(const std::string& rel) const { return root + "/" + rel; }
    std::string root;
};

using tsupport::ReadFile;

inline void WriteFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// Runs a program without a shell and returns its exit status (-1 when it could
// not run); its standard output goes to *out when given.
inline int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
