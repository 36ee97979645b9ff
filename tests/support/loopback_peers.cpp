/*
 * Takes the peers' state from the shared folder and, when that yields nothing, runs the script to
 * start a private set. The script and folder of that set are kept in two globals, from which a
 * gtest environment stops the peers and deletes the folder after the last test.
 */
#include "loopback_peers.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <vector>

namespace tsupport {
namespace {

std::string g_ownScript, g_ownDir; // peers this program started itself

std::map<std::string, std::string> ReadState(const std::string& dir) {
    std::map<std::string, std::string> state;
    std::ifstream in(dir + "/state");
    std::string line;
    while (std::getline(in, line)) {
        // The first '=' splits the line, so A=b=c gives key A and value b=c; a line without one is
        // skipped.
        size_t eq = line.find('=');
        if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return state;
}

class OwnPeersStopper : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_ownDir.empty()) return;
        Shell("bash " + g_ownScript + " stop " + g_ownDir + "/p >/dev/null 2>&1");
        Shell("rm -rf " + g_ownDir);
        g_ownDir.clear();
    }
};

// Registered during static initialization, so before RUN_ALL_TESTS; gtest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const g_stopper = ::testing::AddGlobalTestEnvironment(new OwnPeersStopper);

} // namespace

std::map<std::string, std::string> LoopbackPeerState(const std::string& script, const std::string& sharedDir,
                                                     const std::string& tmpPrefix, bool othersLook) {
    std::map<std::string, std::string> state = ReadState(sharedDir);
    if (!state.empty()) return state;
    std::string tmpl = "/tmp/" + tmpPrefix + "-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return state;
    if (othersLook) chmod(name.data(), 0755);
    // Set before the script runs, so that TearDown also stops and removes what a failed start left
    // behind.
    g_ownScript = script;
    g_ownDir = name.data();
    int status = -1;
    Shell("bash " + script + " start " + g_ownDir + "/p >&2", &status);
    if (status != 0) return state;
    return ReadState(g_ownDir + "/p");
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(gen() & 0xFF);
    return s;
}

} // namespace tsupport
