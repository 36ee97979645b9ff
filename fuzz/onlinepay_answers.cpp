// libFuzzer target: what the QR-payment providers read from outside. The first
// byte chooses the reader: even, the per-terminal settings file (8-bit XML, as a
// downloaded onlinepay.xml) merged into the settings; odd, a service's JSON answer
// through the providers' answer readers and the Sber payment list's operations
// text. Checks that texts stay terminated within their buffers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include <json-c/json.h>

#include "fuzz_support.h"
#include "online_pay.h"
#include "osal.h"
#include "raiffeisen_qr.h"
#include "sber_qr.h"
#include "settings.h"
#include "tinkoff_qr.h"

namespace {

void Settings() {
    static bool loaded = false;
    if (loaded) return;
    const std::string& root = fuzz::Root();
    for (const char* dir : {"/data/app", "/data/app/MAINAPP", "/data/app/MAINAPP/data"})
        mkdir((root + dir).c_str(), 0755);
    const char text[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<parvela><tinkoffqr url=\"https://x.test\"/>"
                        "<sberqr/><raiffeisenqr/><sendy/></parvela>\n";
    fuzz::WriteTerminalFile(SETTINGS_FILE, (const uint8_t*)text, sizeof text - 1);
    OsRegSetValue("ro.fac.sn", "POS1");
    loaded = Settings_Load(nullptr) != nullptr;
    if (!loaded) abort();
}

void CheckText(const char* text, size_t size) {
    if (memchr(text, 0, size) == nullptr) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Settings();
    if ((data[0] & 1) == 0) {
        fuzz::WriteTerminalFile(APP_DATA_DIR "onlinepay.xml", data + 1, size - 1);
        OnlinePay_MergeSettings();
        return 0;
    }
    char* text = (char*)malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    json_object* answer = json_tokener_parse(text);
    free(text);
    char out[512];
    memset(out, 'x', sizeof out);
    TinkoffQR_ParseStatus(answer);
    TinkoffQR_GetError(answer, out, sizeof out);
    CheckText(out, sizeof out);
    RaiffeisenQR_ParseStatus(answer);
    memset(out, 'x', sizeof out);
    RaiffeisenQR_ErrorText(answer, out, sizeof out);
    CheckText(out, sizeof out);
    memset(out, 'x', sizeof out);
    SberQR_GetError(answer, out, sizeof out, "error_code", "error_description");
    CheckText(out, sizeof out);
    SberQR_ConfirmCancel(nullptr, answer);
    json_object_put(answer);
    return 0;
}
