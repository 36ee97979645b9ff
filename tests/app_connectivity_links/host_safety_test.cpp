// The host layer plays the terminal's network without touching the machine's: its
// network part links no socket, ioctl, process or shell call, and the library
// carries no name of a program that configures a network.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

std::set<std::string> Undefined(const std::string& file) {
    int status = -1;
    std::string out = tsupport::Shell("/usr/bin/nm --undefined-only '" + file + "'", &status);
    EXPECT_EQ(0, status) << file;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

} // namespace

TEST(HostSafety, NetworkSimulationCallsNothingThatChangesTheHost) {
    std::set<std::string> network = Undefined(OSAL_NETWORK_OBJECT);
    ASSERT_TRUE(network.count("OsHostLogLine")) << "not the network object";
    for (const char* name : {"socket", "ioctl", "system", "popen", "fork", "vfork", "execv", "execve", "execvp",
                             "execl", "execlp", "execle", "posix_spawn", "posix_spawnp", "sendmsg", "bind"})
        EXPECT_EQ(0u, network.count(name)) << name;

    // The whole layer: no shell, no network configuration.
    std::set<std::string> layer = Undefined(OSAL_LIBRARY);
    for (const char* name : {"system", "popen", "socket", "execl", "execlp", "execle", "execvp", "execvpe",
                             "posix_spawnp", "settimeofday", "clock_settime", "stime", "sethostname"})
        EXPECT_EQ(0u, layer.count(name)) << name;
    int status = -1;
    std::string strings = tsupport::Shell("/usr/bin/strings -a '" + std::string(OSAL_LIBRARY) + "'", &status);
    ASSERT_EQ(0, status);
    std::regex tools(R"(\b(dhclient|udhcpc|dhcpcd|wpa_supplicant|wpa_cli|nmcli|ifconfig|iwconfig|iw|pppd|ping|netlink|SIOCS[A-Z]+)\b|/s?bin/|\bsh -c\b|^(ip|route|sh|bash) )");
    std::istringstream lines(strings);
    std::string line;
    while (std::getline(lines, line)) {
        // The simulated ping's own scenario and journal in .host/, not a program.
        if (line == "ping" || line == "ping.log") continue;
        EXPECT_FALSE(std::regex_search(line, tools)) << line;
    }
}
