// libFuzzer target: an update packet (zip) unpacked into the public folder as the
// packet update does. Checks that the error text stays terminated within its
// buffer on a failure and that nothing is written outside the target folder (a file the input
// names outside it would show up beside it).
#include <dirent.h>
#include <ftw.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app_support.h"
#include "fuzz_support.h"
#include "osal.h"
#include "terminal_root.h"
#include "zip.h"

namespace {

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& hostPath) { nftw(hostPath.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// The names of the public folder other than the target folder.
std::string Beside(const std::string& publicDir) {
    std::string names;
    if (DIR* d = opendir(publicDir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "unpack"))
                names += std::string(e->d_name) + "\n";
        closedir(d);
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& root = fuzz::Root();
    static bool started = false;
    if (!started) {
        started = true;
        fuzz::UseSettings("<?xml version=\"1.0\"?><parvela/>");
    }
    const std::string publicDir = root + "/data/public";
    mkdir((publicDir + "/unpack").c_str(), 0755);
    const char archive[] = "/data/app/MAINAPP/data/updatepacket.zip";
    if (!fuzz::WriteTerminalFile(archive, data, size)) abort();
    char error[256];
    memset(error, 'x', sizeof error);
    if (Zip_Unpack(archive, "zip", "/data/public/unpack/", error, sizeof error) != 0)
        fuzz::CheckTerminated(error, sizeof error);
    OsUnlink(archive);
    if (!Beside(publicDir).empty()) abort();
    RemoveTree(publicDir + "/unpack");
    return 0;
}
