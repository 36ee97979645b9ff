/*
 * Lays out a fake bank application under a terminal root and reads back, as argument lists, the
 * calls file its runs leave there.
 */
#include "bank_app.h"

#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace tsupport {

bool InstallBankApps(const std::string& root, const std::string& registry) {
    const std::string host = root + "/.host/";
    // Results are ignored so that a second install finds its folders already there; the root
    // itself must exist, as mkdir makes one level.
    mkdir(host.c_str(), 0755);
    mkdir((host + "apps").c_str(), 0755);
    mkdir((host + "sber").c_str(), 0755);
    return WriteFile(host + "apps/registry", registry) && WriteFile(host + "apps/SBER", ReadFile(FAKE_SBER_SCRIPT)) &&
           chmod((host + "apps/SBER").c_str(), 0755) == 0;
}

bool InstallSberApp(const std::string& root) {
    return InstallBankApps(root, "MAINAPP;cashapp;1.0\nSBER;Sber UPOS;32.1;;Sberbank\n");
}

std::vector<std::vector<std::string>> SberRuns(const std::string& root) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(ReadFile(root + "/.host/sber/calls"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args;
        // An empty argument between tabs is kept, one after the last tab is not: "a", tab, tab,
        // "b" gives three.
        std::istringstream fields(line);
        std::string a;
        while (std::getline(fields, a, '\t')) args.push_back(a);
        out.push_back(args);
    }
    return out;
}

void ClearSberRuns(const std::string& root) { unlink((root + "/.host/sber/calls").c_str()); }

} // namespace tsupport
