#include "settings.h"

#include "dialogs.h"
#include "gxui.h"
#include "image.h"
#include "shift_settings.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "osal.h"
#include "terminal_root.h"

namespace {
// Keeps Settings_Load, Save, Free and SetValue from overlapping; the getters read
// without it (what it guards and what it does not: settings.h).
pthread_mutex_t g_settingsLock = PTHREAD_MUTEX_INITIALIZER;
mxml_node_t* g_doc = nullptr;  // the whole document (the XML declaration)
mxml_node_t* g_root = nullptr; // its element "parvela"

struct Locked {
    Locked() { pthread_mutex_lock(&g_settingsLock); }
    ~Locked() { pthread_mutex_unlock(&g_settingsLock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};
} // namespace

namespace {
void FreeTree() {
    if (g_doc) mxmlDelete(g_doc);
    g_doc = nullptr;
    g_root = nullptr;
}

// The element's own text (the opaque child the loader keeps whole), or null.
const char* ElementText(mxml_node_t* node) {
    for (mxml_node_t* c = node ? mxmlGetFirstChild(node) : nullptr; c; c = mxmlGetNextSibling(c))
        if (mxmlGetType(c) == MXML_OPAQUE) return mxmlGetOpaque(c);
    return nullptr;
}

void ApplyBackImage(gxUI* ui) {
    const char* name = ElementText(Xml_FindPath(g_root, "init/backimage"));
    if (!name || !*name || !ui) return;
    if (!App_IsPlainName(name, 0)) {
        Sys_LogLine("Settings_Load: init/backimage '%s' refused: not a plain file name", name);
        return;
    }
    char path[512];
    Str_Format(path, sizeof path, "%s%s", APP_DATA_DIR, name);
    gxImage* image = gxImage::CreateFromFile(path);
    if (image) ui->SetBackgroundImage(image);
}
} // namespace

mxml_node_t* Settings_Load(gxUI* ui, SettingsRestore restore) {
    mxml_node_t* root = nullptr;
    {
        Locked lock;
        FreeTree();
        int fd = OsOpen(SETTINGS_FILE, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            g_doc = Xml_LoadFd(fd);
            // The root sits under the XML declaration: a file without it, or with
            // another root, counts as broken.
            g_root = g_doc ? Xml_FindPath(g_doc, SETTINGS_ROOT) : nullptr;
            if (!g_root) FreeTree();
            if (g_root) {
                ApplyBackImage(ui);
                Settings_ApplyTerminal();
            }
            close(fd);
        }
        root = g_root;
    }
    if (!root) {
        Sys_LogLine("Settings_Load: %s missing or broken, restore from the USB stick", SETTINGS_FILE);
        if (ui && restore) restore(ui, APP_DATA_DIR, SETTINGS_ROOT);
        Common_Reboot(nullptr);
    }
    Ui_WakeScreen();
    return root;
}

int Settings_Save() {
    Locked lock;
    if (!g_doc) return -1;
    if (Xml_SaveFile(g_doc, SETTINGS_FILE, 0600) != 0) {
        Sys_LogLine("Settings_Save: %s not written (%s), the old file stays", SETTINGS_FILE, strerror(errno));
        return -1;
    }
    return 0;
}

void Settings_Free() {
    Locked lock;
    FreeTree();
}

namespace {
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }

bool IsXmlName(const char* s, size_t len) {
    if (len == 0 || !IsNameStart((unsigned char)s[0])) return false;
    for (size_t i = 1; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (!IsNameStart(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    }
    return true;
}

// UTF-8 as mxml reads it back: no overlong forms, no surrogates, nothing above
// U+10FFFF, no control characters other than tab, line feed and carriage return.
bool IsStorableText(const char* s) {
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
        unsigned c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            p++;
            continue;
        }
        int extra;
        unsigned cp, min;
        if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, min = 0x10000;
        else return false;
        for (int i = 1; i <= extra; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

// The first child element of node named exactly by [seg, seg + len).
mxml_node_t* ChildElement(mxml_node_t* node, const char* seg, size_t len) {
    for (mxml_node_t* c = mxmlGetFirstChild(node); c; c = mxmlGetNextSibling(c)) {
        if (mxmlGetType(c) != MXML_ELEMENT) continue;
        const char* name = mxmlGetElement(c);
        if (name && strlen(name) == len && memcmp(name, seg, len) == 0) return c;
    }
    return nullptr;
}
} // namespace

int Settings_SetValue(const char* path, const char* name, const char* value) {
    if (!path || !name || !value) return -1;
    if (!IsXmlName(name, strlen(name)) || !IsStorableText(value)) return -1;
    // Check the whole path before anything is created.
    for (const char* seg = path;;) {
        const char* end = strchr(seg, '/');
        size_t len = end ? size_t(end - seg) : strlen(seg);
        if (!IsXmlName(seg, len)) return -1;
        if (!end) break;
        seg = end + 1;
    }
    Locked lock;
    if (!g_root) return -1;
    // The first match at each level, as the getters find it; what is missing is
    // created level by level, so a deep path never becomes one odd element name.
    mxml_node_t* node = g_root;
    for (const char* seg = path;;) {
        const char* end = strchr(seg, '/');
        size_t len = end ? size_t(end - seg) : strlen(seg);
        mxml_node_t* next = ChildElement(node, seg, len);
        if (!next) next = mxmlNewElement(node, std::string(seg, len).c_str());
        if (!next) return -1;
        node = next;
        if (!end) break;
        seg = end + 1;
    }
    mxmlElementSetAttr(node, name, value);
    return 0;
}

mxml_node_t* Settings_GetRoot() { return g_root; }

mxml_node_t* Settings_GetNode(const char* path) { return g_root ? Xml_FindPath(g_root, path) : nullptr; }

const char* Settings_GetValue(const char* path, const char* name) {
    mxml_node_t* node = Settings_GetNode(path);
    if (!node || !name) return nullptr;
    return mxmlElementGetAttr(node, name);
}

const char* Settings_GetModValueFor(const char* path, const char* name, const char* serial, const char* inn) {
    mxml_node_t* node = Settings_GetNode(path);
    if (!node || !name) return nullptr;
    // An unknown identity matches nothing (an empty "sn" must not match an empty serial).
    mxml_node_t* mod = nullptr;
    if (serial && *serial) mod = mxmlFindElement(node, node, "moditem", "sn", serial, MXML_DESCEND);
    if (!mod && inn && *inn) mod = mxmlFindElement(node, node, "moditem", "inn", inn, MXML_DESCEND);
    if (mod) {
        const char* value = mxmlElementGetAttr(mod, name);
        if (value) return value;
    }
    return mxmlElementGetAttr(node, name);
}

namespace {
const char* RootAttr(const char* name) {
    const char* v = g_root ? mxmlElementGetAttr(g_root, name) : nullptr;
    return v ? v : "";
}
} // namespace

const char* Settings_GetDt() { return RootAttr("dt"); }

const char* Settings_GetInfo() { return RootAttr("info"); }

const char* App_GetResDir(char* buf, size_t size) {
    if (buf && size) Str_Copy(buf, APP_RES_DIR, size);
    return APP_RES_DIR;
}

const char* App_CopyDataDir(char* buf, size_t size) {
    if (buf && size) Str_Copy(buf, APP_DATA_DIR, size);
    return APP_DATA_DIR;
}

bool App_WorkDir(char* buf, size_t size) {
    if (!buf || !size) return false;
    buf[0] = 0;
    mxml_node_t* node = Settings_GetNode("common/workdir");
    const char* name = node ? mxmlGetOpaque(node) : nullptr;
    if (!name || !name[0] || strlen(name) > 1000 || !strcmp(name, ".") || !strcmp(name, "..")) return false;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (*p == '/' || *p == '\\' || *p < 0x20) return false;
    }
    Str_Format(buf, size, "%s%s", APP_DATA_DIR, name);
    return true;
}

bool App_MakeWorkDir(char* buf, size_t size) {
    if (!App_WorkDir(buf, size)) return false;
    struct stat st;
    if (OsStat(buf, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return OsMkdir(buf, 0755) == 0;
}

int App_IsPlainName(const char* name, int allowSubfolders) {
    if (!name || !*name || *name == '/') return 0;
    if (!allowSubfolders && strchr(name, '/')) return 0;
    // No empty component (a doubled or trailing '/') and no "..".
    for (const char* seg = name;;) {
        const char* end = strchr(seg, '/');
        size_t len = end ? size_t(end - seg) : strlen(seg);
        if (len == 0 || (len == 2 && seg[0] == '.' && seg[1] == '.')) return 0;
        if (!end) return 1;
        seg = end + 1;
    }
}
