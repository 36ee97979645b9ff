/*
 * Puts a settings text on disk and loads it in place of the previous one, so a target can switch
 * settings between inputs; the other helpers silence message boxes and cut raw bytes into strings.
 */
#include "app_support.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "fuzz_support.h"
#include "message_box.h"
#include "settings.h"

namespace fuzz {

namespace {
int Box(const char*, const char*, unsigned short flags) {
    return (flags & (MB_CANCEL | MB_YES_NO)) ? MB_RESULT_CANCEL : MB_RESULT_OK;
}
} // namespace

void UseSettings(const std::string& xml) {
    const std::string& root = Root();
    // Parents come before children, as mkdir creates one level; its result is ignored because the
    // folders may already exist.
    for (const char* dir : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data", "/data/app/MAINAPP/res",
                            "/data/public"})
        mkdir((root + dir).c_str(), 0755);
    if (!WriteTerminalFile(SETTINGS_FILE, (const uint8_t*)xml.data(), xml.size())) abort();
    Settings_Free();
    if (!Settings_Load(nullptr)) abort();
}

gxUI* QuietUi() {
    // Only the address is used, as a non-null pointer: no gxUI lives there, so it must not be
    // dereferenced.
    static int dummy;
    Ui_SetMessageBoxHook(Box);
    return reinterpret_cast<gxUI*>(&dummy);
}

std::string Text(const uint8_t* data, size_t size) {
    const void* nul = memchr(data, 0, size);
    return std::string((const char*)data, nul ? (size_t)((const uint8_t*)nul - data) : size);
}

std::vector<std::string> Split(const uint8_t* data, size_t size) {
    std::vector<std::string> out;
    size_t start = 0;
    // Running to i == size emits the last piece too: "a\0b" gives "a" and "b", "a\0" gives "a" and
    // "", and no bytes give one empty text.
    for (size_t i = 0; i <= size; i++)
        if (i == size || data[i] == 0) {
            out.emplace_back((const char*)data + start, i - start);
            start = i + 1;
        }
    return out;
}

void CheckTerminated(const char* text, size_t size) {
    if (!memchr(text, 0, size)) abort();
}

} // namespace fuzz
