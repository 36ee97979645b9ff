// Configuration files from the back office: settings.xml (installed only when its
// date-time dt is newer than the loaded settings'), the users file, the online-
// payment file and the EGAIS per-device file. Each is parsed and checked for the
// element its reader looks for before it replaces the installed file, and the
// replacement is atomic, so a bad download never leaves a broken or missing file.
#include "updates.h"

#include "dialogs.h"
#include "exchange.h"
#include "gxui.h"
#include "kfn.h"
#include "marking.h"
#include "message_box.h"
#include "payments.h"
#include "settings.h"
#include "terminal_root.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char kSettingsTmp[] = APP_DATA_DIR "settings.tmp";

// "year-month-day hour:minute:second"; the count of numbers read.
int ReadDt(const char* text, unsigned v[6]) {
    for (int i = 0; i < 6; i++) v[i] = 0;
    if (!text) return 0;
    int n = sscanf(text, "%u-%u-%u %u:%u:%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    return n < 0 ? 0 : n;
}

// The whole file (at most 4 MB) into text; 0, or the errno of the failure.
int ReadWhole(const char* path, std::string* text) {
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno ? errno : EIO;
    char buf[16384];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text->append(buf, (size_t)n);
        if (text->size() > 4u << 20) break;
    }
    int err = n < 0 ? errno : 0;
    close(fd);
    return err;
}

// 1 when an element named like one of names is in the document.
bool HasElement(mxml_node_t* doc, const char* const* names) {
    for (; *names; names++)
        if (mxmlFindElement(doc, doc, *names, nullptr, nullptr, MXML_DESCEND)) return true;
    return false;
}

struct SideFile {
    const char* installed;       // terminal path
    const char* const* elements; // what the file's reader looks for
    bool eightBit;               // CP1251 bytes kept as they are
    mode_t mode;
};

const char* const kAuthElements[] = {"auth", nullptr};
const char* const kOnlinePayElements[] = {"sberqr", "raiffeisenqr", "sendy", "tinkoffqr", nullptr};
const char* const kUtmElements[] = {"utm", nullptr};

const SideFile kAuth = {APP_DATA_DIR "auth.xml", kAuthElements, false, 0600};
const SideFile kOnlinePay = {APP_DATA_DIR "onlinepay.xml", kOnlinePayElements, true, 0600};
const SideFile kUtm = {APP_DATA_DIR "utmegais.xml", kUtmElements, true, 0644};

// Parses the download, checks it and writes the tree over the installed file.
int InstallSideFile(const SideFile& f, const char* path, char* message) {
    if (message) message[0] = 0;
    std::string text;
    int err = ReadWhole(path, &text);
    if (err) {
        Upd_SetMessage(message, "ОШИБКА ОТКРЫТИЯ ФАЙЛА ОБНОВЛЕНИЯ (%i)", err);
        return -1;
    }
    mxml_node_t* doc = f.eightBit ? Xml_LoadString8Bit(text.data(), text.size()) : Xml_LoadString(text.c_str());
    if (!doc) {
        Upd_SetMessage(message, "СТРУКТУРА ФАЙЛА ОБНОВЛЕНИЯ НЕ СООТВЕТСТВУЕТ XML");
        return -1;
    }
    if (!HasElement(doc, f.elements)) {
        mxmlDelete(doc);
        Upd_SetMessage(message, "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ '%s'", f.elements[0]);
        return -1;
    }
    int r = f.eightBit ? Xml_SaveFile8Bit(doc, f.installed, f.mode) : Xml_SaveFile(doc, f.installed, f.mode);
    mxmlDelete(doc);
    if (r != 0) {
        const char* base = strrchr(f.installed, '/');
        Upd_SetMessage(message, "ОШИБКА ЗАПИСИ ФАЙЛА (%i)\n%s", errno, base ? base + 1 : f.installed);
        return -1;
    }
    return 0;
}

// The remote name: the client attribute, else the default.
const char* RemoteName(const char* attr, const char* def) {
    const char* v = Settings_GetValue("client", attr);
    return v && v[0] ? v : def;
}

// One side-file step of the exchange menu.
int SideStep(gxUI* ui, const char* operation, const char* attr, const char* def, const char* tmp,
             int (*check)(const char*, char*)) {
    char remote[256];
    Str_Copy(remote, RemoteName(attr, def), sizeof remote);
    // Side files hold passwords and keys: owner-only until checked and installed.
    int r = Upd_Download(ui, operation, remote, tmp, 1, 0600);
    if (r != 0) return r;
    char message[UPD_MESSAGE_SIZE];
    r = check(tmp, message);
    OsUnlink(tmp);
    if (r < 0) {
        char text[UPD_MESSAGE_SIZE + 256];
        Str_Format(text, sizeof text, "%s\n%s", message, remote);
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
    }
    return r;
}

} // namespace

const char* Upd_SettingsRemoteName(char* out, size_t size) {
    // The controller's FFD picks the file made for it; 101 is the oldest format.
    const char* suffix;
    switch (Kfn_GetFwFfd()) {
    case 0: suffix = "101"; break;
    case 2: suffix = "105"; break;
    case 3: suffix = "110"; break;
    default: suffix = "120"; break;
    }
    char attr[32];
    Str_Format(attr, sizeof attr, "config_name%s", suffix);
    const char* v = Settings_GetValue("client", attr);
    if (!v || !v[0]) v = Settings_GetValue("client", "config_name");
    if (!v || !v[0]) v = "settings.xml";
    Str_Copy(out, v, size);
    return out;
}

int Upd_CheckSettings(const char* remoteName, const char* path, char* message) {
    if (message) message[0] = 0;
    if (!remoteName) remoteName = "";
    int fd = OsOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Upd_SetMessage(message, "ОШИБКА ОТКРЫТИЯ ФАЙЛА ОБНОВЛЕНИЯ (%i)\n%s", errno, remoteName);
        return -1;
    }
    mxml_node_t* doc = Xml_LoadFd(fd);
    close(fd);
    if (!doc) {
        Upd_SetMessage(message, "СТРУКТУРА ФАЙЛА ОБНОВЛЕНИЯ НЕ СООТВЕТСТВУЕТ XML\n%s", remoteName);
        return -1;
    }
    int result = -1;
    // The root is looked up below the XML declaration, as the settings loader does.
    mxml_node_t* root = mxmlFindElement(doc, doc, SETTINGS_ROOT, nullptr, nullptr, MXML_DESCEND_FIRST);
    const char* dt = root ? mxmlElementGetAttr(root, "dt") : nullptr;
    unsigned fresh[6], current[6];
    if (!root) {
        Upd_SetMessage(message, "В ФАЙЛЕ ОБНОВЛЕНИЯ НЕ НАЙДЕН РАЗДЕЛ 'parvela'\n%s", remoteName);
    } else if (!dt) {
        Upd_SetMessage(message, "В РАЗДЕЛЕ 'parvela' НЕ НАЙДЕН АТРИБУТ 'dt'\n%s", remoteName);
    } else if (ReadDt(dt, fresh) != 6) {
        Upd_SetMessage(message, "В РАЗДЕЛЕ 'parvela' НЕ ВЕРНЫЙ ФОРМАТ АТРИБУТА 'dt'\n%s", remoteName);
    } else {
        ReadDt(Settings_GetDt(), current);
        int c = 0;
        for (int i = 0; i < 6 && c == 0; i++)
            if (current[i] != fresh[i]) c = current[i] < fresh[i] ? -1 : 1;
        if (c < 0) {
            result = 1;
        } else {
            result = 0;
            Upd_SetMessage(message,
                       "ОБНОВЛЕНИЕ НЕ ТРЕБУЕТСЯ\n\nTEK:%04u-%02u-%02u %02u:%02u:%02u\nНОВ:%04u-%02u-%02u %02u:%02u:%02u",
                       current[0], current[1], current[2], current[3], current[4], current[5], fresh[0], fresh[1],
                       fresh[2], fresh[3], fresh[4], fresh[5]);
        }
    }
    mxmlDelete(doc);
    return result;
}

// Moves a checked settings download over settings.xml: synced first and owner-
// only (it holds passwords), so the rename leaves either file whole. 0 or -1.
int Upd_InstallSettingsFile(const char* tmp) {
    int fd = OsOpen(tmp, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = fsync(fd) == 0 && fchmod(fd, 0600) == 0 ? 0 : -1;
    close(fd);
    if (r == 0) r = OsRename(tmp, SETTINGS_FILE);
    return r == 0 ? 0 : -1;
}

int Upd_CheckAuth(const char* path, char* message) { return InstallSideFile(kAuth, path, message); }

int Upd_CheckOnlinePay(const char* path, char* message) {
    int r = InstallSideFile(kOnlinePay, path, message);
    if (r == 0) OnlinePay_Init(gxUI::GetUI());
    return r;
}

int Upd_CheckUtmEgais(const char* path, char* message) { return InstallSideFile(kUtm, path, message); }

void Upd_Settings(gxUI* ui) {
    char remote[256];
    Upd_SettingsRemoteName(remote, sizeof remote);
    if (Upd_Download(ui, "updateconfig", remote, kSettingsTmp, 1, 0600) != 0) return;
    char message[UPD_MESSAGE_SIZE];
    int r = Upd_CheckSettings(remote, kSettingsTmp, message);
    if (r == 1) {
        if (Upd_InstallSettingsFile(kSettingsTmp) != 0) {
            Str_Format(message, sizeof message, "ОШИБКА ЗАПИСИ ФАЙЛА (%i)\n%s", errno, "settings.xml");
            Ui_MessageBox(ui, "ОШИБКА", message, MB_OK | MB_ALARM);
        } else {
            Settings_Load(nullptr);
            Ui_MessageBox(ui, "ВНИМАНИЕ", "ФАЙЛ НАСТРОЕК УСПЕШНО ОБНОВЛЕН!\n\nБУДЕТ ВЫПОЛНЕНА ПЕРЕЗАГРУЗКА.", MB_OK);
            Common_Reboot(nullptr);
        }
    } else if (r < 0) {
        Ui_MessageBox(ui, "ОШИБКА", message, MB_OK | MB_ALARM);
    } else {
        Ui_MessageBox(ui, "ВНИМАНИЕ", message, MB_OK);
    }
    OsUnlink(kSettingsTmp);
}

int Upd_Auth(gxUI* ui) {
    return SideStep(ui, "updateauth", "auth_name", "auth.xml", APP_DATA_DIR "auth.tmp", Upd_CheckAuth);
}

int Upd_OnlinePay(gxUI* ui) {
    return SideStep(ui, "updateonlinepay", "onlinepay_name", "onlinepay.xml", APP_DATA_DIR "onlinepay.tmp",
                    Upd_CheckOnlinePay);
}

int Upd_UtmEgais(gxUI* ui) {
    int r = SideStep(ui, "updateutm", "utm_name", "utmegais.xml", APP_DATA_DIR "utmegais.tmp", Upd_CheckUtmEgais);
    if (r == 0) Egais_Init(ui);
    return r;
}
