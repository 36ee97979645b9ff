// Service screens around the controller and the terminal: file deletion, the
// settings restore from a USB stick, the upload of the fiscal log and the factory
// test launcher. The register information is the roof's (shell/kfn_info.h).
#include "service_screens.h"

#include "client_proto.h"
#include "connections.h"
#include "controller_params.h"
#include "dialogs.h"
#include "form_options.h"
#include "kfn.h"
#include "message_box.h"
#include "print_buffer.h"
#include "qmcommand.h"
#include "qmlog.h"
#include "settings.h"
#include "text_helpers.h"
#include "usb_storage.h"
#include "xml_helpers.h"
#include "zip.h"

#include "form.h"
#include "gxui.h"
#include "menu.h"
#include "multiline.h"
#include "osal.h"
#include "static.h"
#include "terminal_root.h"
#include "ui_kit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
// The restore cannot be left, so a mount folder that an earlier run left behind
// (it makes the mount refuse with -1) is undone first: unmounted, or removed when
// it is an empty folder and no mount.
int MountStick() {
    int r = Usb_MountFlash();
    // A result other than -1, success included, goes straight back to the caller, so the clean-up
    // below is tried for a leftover folder only.
    if (r != -1) return r;
    if (Usb_UnmountFlash() != 0) OsRmdir("/mnt/sda1/");
    // The second attempt is the last one here; whatever it returns is what the caller's loop acts
    // on.
    return Usb_MountFlash();
}

gxWidget* WidgetByName(gxForm* form, const char* name) {
    // The cast of a null pointer is null as well, so a missing name and an object of another type
    // look the same to the callers, which test the pointer before use.
    return dynamic_cast<gxWidget*>(form->GetByName(name));
}

} // namespace

// The file is read into memory as a whole before the target is touched, so a stick pulled out
// halfway leaves the existing target file as it was.
int Service_CopyFromUsb(gxUI* ui, const char* name, const char* targetDir, const char* folder) {
    char source[512], target[512];
    // Until a mount has succeeded in this process the stick's folder is the default.
    const char* stick = *Usb_GetMountDir() ? Usb_GetMountDir() : "/mnt/sda1/";
    Str_Format(source, sizeof source, "%s/%s/%s", stick, folder, name);
    // No separator is put between the two parts: targetDir has to end in '/'. The source path
    // above brings its own slashes, and a doubled one from "/mnt/sda1/" does no harm.
    Str_Format(target, sizeof target, "%s%s", targetDir, name);
    std::string data;
    // Becomes true only when read() reports the end of the file. A read error leaves n at -1, and
    // a file that is too large stops the loop with n above 0. The size is tested before each
    // append, so with full 4096-byte reads the largest accepted file is 16 MiB plus 4096 bytes.
    bool readOk = false;
    int fd = OsOpen(source, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() <= (16u << 20)) data.append(buf, size_t(n));
        close(fd);
        readOk = n == 0;
    }
    // A file that cannot be opened, breaks off while being read or exceeds the limit ends in the
    // same message.
    if (!readOk) {
        char text[256];
        Str_Format(text, sizeof text, "Файл %s/%s не найден!", folder, name);
        Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        return -1;
    }
    // Files of the data folder hold secrets (settings, users): 0600.
    if (Xml_WriteFileAtomic(target, data.data(), data.size(), 0600) != 0) {
        Sys_LogLine("Service_CopyFromUsb: %s not written: %s", target, strerror(errno));
        return -1;
    }
    return 0;
}

int Service_RestoreSettings(gxUI* ui, const char* dataDir, const char* folder) {
    gxForm* form = Ui_LoadDialog(ui, "common_dlg_insert_usb.xml");
    if (!form) return 0;
    ui->Add(form);
    // The texts are statics or text views (long texts wrap in a view).
    gxWidget* info1 = WidgetByName(form, "info1");
    gxWidget* info2 = WidgetByName(form, "info2");
    if (info1) {
        const char* now = info1->GetType() == GX_TYPE_MULTILINE ? static_cast<gxMultiLine*>(info1)->GetValue()
                          : info1->GetType() == GX_TYPE_STATIC  ? static_cast<gxStatic*>(info1)->GetText()
                                                                : nullptr;
        // The dialog's own text is edited in a local copy: trailing blanks and line feeds are cut
        // first, so that the folder follows directly, on a new line in a text view and after a
        // space in a static. A widget of another type keeps its text.
        char text[512];
        Str_Copy(text, now ? now : "", sizeof text);
        size_t len = strlen(text);
        while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\n')) text[--len] = 0;
        Str_AppendFormat(text, sizeof text, info1->GetType() == GX_TYPE_MULTILINE ? "\nв папке %s" : " в папке %s", folder);
        if (info1->GetType() == GX_TYPE_MULTILINE)
            static_cast<gxMultiLine*>(info1)->SetValue(text);
        else if (info1->GetType() == GX_TYPE_STATIC)
            static_cast<gxStatic*>(info1)->SetText(text);
    }
    // No way out but a stick that carries the file: the terminal cannot work without it.
    while (true) {
        // Each pass puts the first prompt back, since the loop returns here after every failed
        // mount or copy.
        if (info1) info1->SetVisible(1);
        if (info2) info2->SetVisible(0);
        if (Ui_RunModal(ui, form) != UI_STATE_OK) continue;
        if (MountStick() != 0) {
            Ui_MessageBox(ui, "ОШИБКА", "ВНЕШНИЙ USB-ДИСК НЕ ПОДКЛЮЧЕН\n\nПОДСОЕДИНИТЕ USB-ДИСК", MB_OK | MB_ALARM);
            continue;
        }
        // A folder that exists already is the normal case and is not logged. Other failures do not
        // stop the pass; the copy that follows decides whether it succeeded.
        if (OsMkdir(dataDir, 0755) != 0 && errno != EEXIST) Sys_LogLine("Service_RestoreSettings: %s: %s", dataDir, strerror(errno));
        if (Service_CopyFromUsb(ui, "settings.xml", dataDir, folder) == 0) break;
        // The stick is released after a failed copy, so the operator can change it and the next
        // pass starts with a fresh mount.
        Usb_UnmountFlash();
    }
    Sys_LogLine("Service_RestoreSettings: settings.xml restored from the USB stick");
    // The same form now shows its second text and waits once more. Its closing state is ignored,
    // because the reboot follows in any case.
    if (info1) info1->SetVisible(0);
    if (info2) info2->SetVisible(1);
    Ui_RunModal(ui, form);
    ui->Del(form);
    Common_Reboot(nullptr);
    return 0;
}

namespace {

const char kDataDir[] = "/data/app/MAINAPP/data/";
// Host of the built-in log server (scheme and path are fixed): a setting,
// "uploadqmlog" "host", with this default.
const char kLogHost[] = "kktlog.parvela.ru";

} // namespace

// ---------------------------------------------------------------- file deletion

void Service_DeleteFiles(gxUI* ui, const char* dir) {
    // The outer loop reads the folder and builds a new menu after each deletion; the inner one
    // runs the same menu again after a cancelled confirmation or an invalid selection.
    if (!ui || !dir) return;
    for (;;) {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list and so the same message as an empty
        // one.
        DIR* d = opendir(OsMapPath(std::string(dir)).c_str());
        for (struct dirent* e = d ? readdir(d) : nullptr; e; e = readdir(d)) {
            if (e->d_type == DT_DIR || strcmp(e->d_name, "settings.xml") == 0) continue;
            // Some file systems report no entry type (DT_UNKNOWN), so the two dot entries are also
            // excluded by name.
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            names.push_back(e->d_name);
        }
        if (d) closedir(d);
        if (names.empty()) {
            Kfn_MessageBox(ui, "ВНИМАНИЕ", "НЕТ ФАЙЛОВ ДЛЯ УДАЛЕНИЯ", MB_OK);
            return;
        }
        gxMenu* menu = new gxMenu("УДАЛЕНИЕ ФАЙЛА", nullptr, GX_MENU_LIST);
        menu->SetOption(GX_FORM_ESCAPE);
        menu->SetItemsBorder(0);
        menu->SetItemsTransparency(1);
        menu->SetItemsActiveTransparency(1);
        menu->SetRowInterval(6);
        for (const std::string& n : names) {
            MENU_ITEM_EXT ext;
            memset(&ext, 0, sizeof ext);
            // The item text points into names, which must not change while the menu exists; both
            // are renewed together in the next outer pass.
            ext.text = n.c_str();
            menu->AddItemExt(&ext, nullptr);
        }
        ui->Add(menu);
        bool refill = false;
        while (!refill) {
            if (Ui_RunModal(ui, menu) == UI_STATE_ESCAPE) break;
            unsigned short k = menu->GetSelected();
            // Selections count from 1: item 3 is names[2], and 0 means nothing was selected.
            if (k == 0 || k > names.size()) continue;
            const std::string& name = names[k - 1];
            char text[512];
            Str_Format(text, sizeof text, "ВЫ УВЕРЕНЫ? ФАЙЛ %s БУДЕТ УДАЛЁН БЕЗВОЗВРАТНО!", name.c_str());
            if (Kfn_MessageBox(ui, "УДАЛЕНИЕ ФАЙЛА", text, MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK) continue;
            // The result is not looked at. The folder is read again, so a file that could not be
            // removed simply appears in the new menu.
            OsUnlink((std::string(dir) + name).c_str());
            refill = true;
        }
        ui->Del(menu);
        if (!refill) return;
    }
}

// ---------------------------------------------------------------- log upload

void Common_sendLog(gxUI* ui) {
    char url[512] = "", login[128] = "", pass[128] = "", ca[128] = "", cc[128] = "", pkey[128] = "", pack[32] = "zip",
         query[101] = "?sn=", host[128] = "";
    unsigned timeoutMs = 10000;
    mxml_node_t* sec = Settings_GetNode("uploadqmlog");
    if (sec) {
        Xml_GetAttrRaw(sec, "url", url, sizeof url);
        Xml_GetAttrRaw(sec, "login", login, sizeof login);
        Xml_GetAttrRaw(sec, "pass", pass, sizeof pass);
        Xml_GetAttrRaw(sec, "ca", ca, sizeof ca);
        Xml_GetAttrRaw(sec, "cc", cc, sizeof cc);
        Xml_GetAttrRaw(sec, "pkey", pkey, sizeof pkey);
        // An attribute that is present but empty clears the default "zip", and the log then goes
        // out unpacked with the ending ".log".
        if (const char* p = mxmlElementGetAttr(sec, "pack")) Str_Copy(pack, p, sizeof pack);
        Xml_GetAttrRaw(sec, "query", query, sizeof query);
        Xml_GetAttrRaw(sec, "host", host, sizeof host);
        if (const char* t = mxmlElementGetAttr(sec, "timeout")) {
            // The setting is in seconds: "30" gives 30000 ms. Text that is no number yields 0 from
            // atol and keeps the default of 10 seconds.
            long v = atol(t);
            if (v > 0) timeoutMs = (unsigned)v * 1000;
        }
    }
    // The log holds every controller packet (buyers' phones and mails among them):
    // the built-in server is reached over https.
    if (!url[0]) Str_Format(url, sizeof url, "https://%s/kktlogs", host[0] ? host : kLogHost);
    // With the default query and serial number 123 the remote name is "?sn=123_YYMMDDhhmmss",
    // local time, and the ending is added once the packing is settled.
    char remote[256];
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char stamp[32];
    strftime(stamp, sizeof stamp, "_%y%m%d%H%M%S", &lt);
    Str_Format(remote, sizeof remote, "%s%s%s", query, Kfn_GetSerialText(), stamp);
    char logPath[256] = "";
    QMLog_GetFilePath(logPath, sizeof logPath);
    char local[300];
    Str_Copy(local, logPath, sizeof local);
    // Guards the clean-up: without packing, local is the path of the log itself, and deleting it
    // would lose the log.
    bool packed = false;
    if (pack[0]) {
        Str_Format(local, sizeof local, "%s.%s", logPath, pack);
        // The archive entry gets the bare file name: "/a/b.log" is stored as "b.log" in
        // "/a/b.log.zip".
        const char* base = strrchr(logPath, '/');
        if (Zip_PackFile(logPath, base ? base + 1 : logPath, local, pack, nullptr, 0) != 0) {
            Sys_LogLine("Common_sendLog: the log could not be packed");
            OsUnlink(local);
            return;
        }
        packed = true;
        Str_AppendFormat(remote, sizeof remote, ".%s", pack);
    } else {
        Str_Append(remote, ".log", sizeof remote);
    }
    // Remembers that the connection was made here; one that was already up is left up at the end.
    bool brought = false;
    if (!Conn_IsConnected()) {
        if (Conn_ConnectByName(ui, nullptr) != 0) {
            if (packed) OsUnlink(local);
            return;
        }
        brought = true;
    }
    ClientProto* client = Client_Open(ui, url, login[0] ? login : nullptr, pass[0] ? pass : nullptr, kDataDir,
                                      ca[0] ? ca : nullptr, cc[0] ? cc : nullptr, pkey[0] ? pkey : nullptr, timeoutMs);
    if (!client) {
        Kfn_MessageBox(ui, "ОШИБКА", "Нет соединения с сервером", MB_OK | MB_ALARM);
    } else {
        int r = client->PutFile(ui, remote, local);
        Sys_LogLine("Common_sendLog: %s -> %s: %d", local, remote, r);
        // The client goes before the connection is taken down, so that it is not left to close
        // over a dropped link.
        delete client;
    }
    if (brought) Conn_Disconnect();
    if (packed) OsUnlink(local);
}

void Service_RunFactoryTest(gxUI* ui) {
    // The interface is stopped while the other application is launched, and started again only
    // after the screen has been woken. A null ui skips both calls.
    if (ui) ui->Stop();
    OsRunApp("FTEST", nullptr, nullptr, nullptr, nullptr);
    Ui_WakeScreen();
    if (ui) ui->Start();
}
