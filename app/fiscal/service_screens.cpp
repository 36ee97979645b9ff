// Service screens: so far only the settings restore from a USB stick, which the
// settings loader needs when settings.xml is missing or broken. The information
// screen, file deletion and the log upload join this file with their issue.
#include "service_screens.h"

#include "dialogs.h"
#include "message_box.h"
#include "text_helpers.h"
#include "usb_storage.h"
#include "xml_helpers.h"

#include "form.h"
#include "gxui.h"
#include "osal.h"
#include "static.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

// The restore cannot be left, so a mount folder that an earlier run left behind
// (it makes the mount refuse with -1) is undone first: unmounted, or removed when
// it is an empty folder and no mount.
static int MountStick() {
    int r = Usb_MountFlash();
    if (r != -1) return r;
    if (Usb_UnmountFlash() != 0) OsRmdir("/mnt/sda1/");
    return Usb_MountFlash();
}

static gxStatic* StaticByName(gxForm* form, const char* name) {
    gxViewObject* o = form->GetByName(name);
    return o && o->GetType() == GX_TYPE_STATIC ? static_cast<gxStatic*>(o) : nullptr;
}

// Shows the form until it ends; its state.
static int ShowAndWait(gxUI* ui, gxForm* form) {
    form->Reset();
    ui->Show(form);
    ui->WaitEndModal();
    return form->GetState();
}

int Service_CopyFromUsb(gxUI* ui, const char* name, const char* targetDir, const char* folder) {
    char source[512], target[512];
    // Until a mount has succeeded in this process the stick's folder is the default.
    const char* stick = *Usb_GetMountDir() ? Usb_GetMountDir() : "/mnt/sda1/";
    Str_Format(source, sizeof source, "%s/%s/%s", stick, folder, name);
    Str_Format(target, sizeof target, "%s%s", targetDir, name);
    std::string data;
    bool readOk = false;
    int fd = OsOpen(source, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() <= (16u << 20)) data.append(buf, size_t(n));
        close(fd);
        readOk = n == 0;
    }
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
    gxStatic* info1 = StaticByName(form, "info1");
    gxStatic* info2 = StaticByName(form, "info2");
    if (info1) {
        char text[512];
        Str_Copy(text, info1->GetText() ? info1->GetText() : "", sizeof text);
        size_t len = strlen(text);
        while (len > 0 && text[len - 1] == ' ') text[--len] = 0;
        Str_AppendFormat(text, sizeof text, "в папке %s", folder);
        info1->SetText(text);
    }
    // No way out but a stick that carries the file: the terminal cannot work without it.
    while (true) {
        if (info1) info1->SetVisible(1);
        if (info2) info2->SetVisible(0);
        if (ShowAndWait(ui, form) != 1) continue;
        if (MountStick() != 0) {
            Ui_MessageBox(ui, "ОШИБКА", "ВНЕШНИЙ USB-ДИСК НЕ ПОДКЛЮЧЕН\n\nПОДСОЕДИНИТЕ USB-ДИСК", MB_OK | MB_ALARM);
            continue;
        }
        if (OsMkdir(dataDir, 0755) != 0 && errno != EEXIST) Sys_LogLine("Service_RestoreSettings: %s: %s", dataDir, strerror(errno));
        if (Service_CopyFromUsb(ui, "settings.xml", dataDir, folder) == 0) break;
        Usb_UnmountFlash();
    }
    Sys_LogLine("Service_RestoreSettings: settings.xml restored from the USB stick");
    if (info1) info1->SetVisible(0);
    if (info2) info2->SetVisible(1);
    ShowAndWait(ui, form);
    ui->Del(form);
    Common_Reboot(nullptr);
    return 0;
}
