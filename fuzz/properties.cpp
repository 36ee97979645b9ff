// The host layer's system-property file ".host/properties", which other processes
// of the terminal (and anyone with the root) write: read, then rewritten by a set.
//
// Input: the file's bytes; the part after the first zero byte (if any) is also
// the value of a set, so that values of every length and content are stored.
#include "fuzz_support.h"
#include "osal.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Root();
    if (!fuzz::WriteTerminalFile("/.host/properties", data, size)) return 0;
    const char* nul = (const char*)memchr(data, 0, size);
    std::string text((const char*)data, nul ? (size_t)(nul - (const char*)data) : size);
    std::string value = nul ? std::string(nul + 1, (const char*)data + size) : std::string();
    value.resize(strnlen(value.c_str(), value.size()));

    // A buffer of exactly the promised size, so that a write past it is caught.
    std::vector<char> out(OS_PROP_VALUE_MAX);
    std::string firstKey = text.substr(0, text.find_first_of("=\r\n"));
    for (const char* key : {"ro.fw.version", "host.fb.xres", "persist.sys.console.enable", firstKey.c_str()})
        OsRegGetValue(key, out.data());
    char version[32];
    OsFirmwareGetVersion(version, sizeof version);
    OsRegSetValue("host.fuzz", value.c_str());
    OsRegGetValue("host.fuzz", out.data());
    if (!firstKey.empty()) OsRegSetValue(firstKey.c_str(), "1");
    return 0;
}
