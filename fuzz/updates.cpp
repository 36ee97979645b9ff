// libFuzzer target: the update files the back office hands out. The first byte
// chooses the file:
//   0 settings.xml (its check and, when newer, the settings loaded from it with
//     the users' logins)
//   1 auth.xml (installed and its users read by the logins)
//   2 utmegais.xml (installed and searched for this terminal's transport module)
//   3 the update script (system.list) through every section's runner
//   4 an application package (zip or 7-Zip with its signature block) and its appinfo
//   5 the controller's firmware list and the choice of an image from it
//   6 the radio module's firmware list (the later downloads of the run, split at
//     NUL bytes, follow it)
// Checks that the message texts stay terminated within their buffers.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <mxml.h>

#include "app_support.h"
#include "egais.h"
#include "firmware.h"
#include "fuzz_support.h"
#include "osal.h"
#include "settings.h"
#include "terminal_root.h"
#include "update_script.h"
#include "updates.h"
#include "users.h"
#include "xml_helpers.h"

namespace {

const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><parvela dt=\"2025-03-01 10:00:00\"><shift><settings/></shift>"
    "<client/><auth link=\"auth.xml\"><user id=\"1\" mask=\"FF\" login=\"admin\" password=\"1\" name=\"A\"/></auth>"
    "<utm link=\"utmegais.xml\" url=\"https://utm.test\"/></parvela>";
const char kTmp[] = APP_DATA_DIR "update.tmp";

std::vector<std::string> g_downloads;
size_t g_next = 0;

void Put(const char* path, const std::string& bytes) {
    fuzz::WriteTerminalFile(path, (const uint8_t*)bytes.data(), bytes.size());
}

void Logins() {
    User_Login("admin", "1");
    User_Login("2", "2");
    User_LoginByBadge("123456");
    (void)strlen(User_GetName());
    User_Logout();
}

void SettingsFile(const std::string& bytes) {
    Put(kTmp, bytes);
    char message[UPD_MESSAGE_SIZE];
    int r = Upd_CheckSettings("settings.xml", kTmp, message);
    fuzz::CheckTerminated(message, sizeof message);
    if (r == 1 && Upd_InstallSettingsFile(kTmp) == 0 && Settings_Load(nullptr)) Logins();
}

void SideFile(int (*check)(const char*, char*), const std::string& bytes) {
    Put(kTmp, bytes);
    char message[UPD_MESSAGE_SIZE];
    check(kTmp, message);
    fuzz::CheckTerminated(message, sizeof message);
}

void Script(const std::string& bytes) {
    const char path[] = "/data/public/system.list";
    Put(path, bytes);
    char value[64];
    Upd_IniGetValue(path, "os", "package", value, sizeof value);
    fuzz::CheckTerminated(value, sizeof value);
    Upd_RunIpkgRemove(nullptr, path, nullptr);
    Upd_RunAppRemove(nullptr, path, nullptr);
    Upd_RunOs(nullptr, path, nullptr);
    Upd_RunUserKeys(nullptr, path, nullptr);
    Upd_RunIpkgInstall(nullptr, path, nullptr);
    Upd_RunApps(nullptr, path, nullptr);
    OsUnlink(path);
}

void Package(const std::string& bytes) {
    Put(kTmp, bytes);
    char info[UPD_APPINFO_SIZE], message[UPD_MESSAGE_SIZE];
    int n = Upd_ReadAppInfo(kTmp, info, sizeof info, message);
    fuzz::CheckTerminated(message, sizeof message);
    if (n > 0) {
        fuzz::CheckTerminated(info, sizeof info);
        Upd_CheckAppInfo("MAINAPP", info, n, message);
        fuzz::CheckTerminated(message, sizeof message);
    }
}

void ControllerList(const std::string& bytes) {
    mxml_node_t* list = Xml_LoadString(bytes.c_str());
    if (!list) return;
    mxml_node_t* item = KfnFw_SelectFirmware(nullptr, list, nullptr, "STM32F4", nullptr);
    if (item) KfnFw_CheckVersion(nullptr, item, "4120405");
    item = KfnFw_SelectFirmware(nullptr, list, "QM410", nullptr, "4120405");
    if (item) KfnFw_CheckVersion(nullptr, item, "4120405");
    mxmlDelete(list);
}

} // namespace

// Downloads of the update operations: the run's next file, else a failure.
extern "C" int __wrap__Z12Upd_DownloadP4gxUIPKcS2_S2_i(gxUI*, const char*, const char*, const char* localPath, int) {
    if (g_next >= g_downloads.size()) return -1;
    Put(localPath, g_downloads[g_next++]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool started = false;
    if (!started) {
        started = true;
        fuzz::UseSettings(kSettings);
        OsRegSetValue("ro.fac.sn", "POS1");
        OsRegSetValue("persist.sys.wnet.version", "EC20_1.2.3");
        OsRegSetValue("host.reboot", "return"); // an installed update asks for a reboot
    }
    std::string bytes((const char*)data + 1, size - 1);
    switch (data[0] % 7) {
    case 0: SettingsFile(bytes); break;
    case 1: SideFile(Upd_CheckAuth, bytes); Logins(); break;
    case 2: SideFile(Upd_CheckUtmEgais, bytes); Egais_LoadDeviceParams(); break;
    case 3: Script(bytes); break;
    case 4: Package(bytes); break;
    case 5: ControllerList(bytes); break;
    default:
        g_downloads = fuzz::Split(data + 1, size - 1);
        g_next = 0;
        Upd_RadioFirmware(fuzz::QuietUi());
        break;
    }
    // What the input changed goes: the settings as they were, no installer log.
    fuzz::UseSettings(kSettings);
    for (const char* f : {"auth.xml", "utmegais.xml", "radio37", "update.tmp"})
        OsUnlink((std::string(APP_DATA_DIR) + f).c_str());
    for (const char* f : {"/.host/installer.log", "/.host/pm_calls.log", "/.host/reboot_requested"})
        unlink((fuzz::Root() + f).c_str());
    return 0;
}
