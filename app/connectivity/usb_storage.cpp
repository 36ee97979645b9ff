// The USB stick and the SD card, mounted for one operation at a time, and whole-file
// copies to and from them.
#include "usb_storage.h"

#include "message_box.h"
#include "settings.h"
#include "text_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kFlashDevice[] = "/dev/block/sda1";
const char kSdDevice[] = "/dev/block/mmcblk0p1";
// Synchronous writes and synchronous directory updates.
const unsigned long kMountFlags = 144;
// MNT_DETACH.
const int kUmountFlags = 2;

char lastMountDir[64] = "";
int openedKind = 0;

// "/mnt/<base name>/"; false when it does not fit its 64 bytes.
bool MountDir(const char* device, char* out, size_t size) {
    const char* slash = strrchr(device, '/');
    const char* base = slash ? slash + 1 : device;
    return Str_Format(out, size, "/mnt/%s/", base) < (int)size;
}

// Files of the data folder hold settings and users: readable by the program only.
mode_t CopyMode(const char* target) {
    const char* data = App_CopyDataDir(nullptr, 0);
    return strncmp(target, data, strlen(data)) == 0 ? 0600 : 0644;
}

} // namespace

int Usb_Mount(const char* device) {
    if (!device || !*device) return 1;
    char dir[64];
    if (!MountDir(device, dir, sizeof dir)) return 1;
    if (!strchr(dir, '1')) return 1;
    int r = -1;
    if (OsAccess(dir, F_OK) != 0) r = OsMkdir(dir, 0755);
    if (r == 0) {
        uint32_t start = OsGetTickCount();
        while (OsAccess(device, F_OK) != 0) {
            if (OsGetTickCount() - start > 1000) {
                OsRmdir(dir);
                return 1;
            }
            OsSleep(10);
        }
        r = OsMount(device, dir, "vfat", kMountFlags, nullptr);
        if (r == 0)
            Str_Copy(lastMountDir, dir, sizeof lastMountDir);
        else
            OsRmdir(dir);
    }
    OsSync();
    return r;
}

int Usb_Unmount(const char* device) {
    if (!device || !*device) return -1;
    char dir[64];
    if (!MountDir(device, dir, sizeof dir)) return -1;
    int r = OsAccess(dir, F_OK);
    if (r != 0) return r;
    // A mount that does not go away keeps its folder: removing the folder under a
    // live mount would hide that the stick is still in use.
    r = OsUmount(dir, kUmountFlags);
    if (r != 0) return r;
    OsRmdir(dir);
    OsSync();
    return 0;
}

int Usb_MountFlash() { return Usb_Mount(kFlashDevice); }
int Usb_UnmountFlash() { return Usb_Unmount(kFlashDevice); }
int Usb_MountSd() { return Usb_Mount(kSdDevice); }
int Usb_UnmountSd() { return Usb_Unmount(kSdDevice); }

const char* Usb_GetMountDir() { return lastMountDir; }

int Usb_FileCopy(const char* source, const char* target) {
    if (!source || !target) return 0;
    struct stat st;
    if (OsStat(source, &st) != 0 || st.st_size <= 0) return 0;
    int in = OsOpen(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    // The copy goes to a file beside the target and replaces it only when whole,
    // so a failed copy never leaves a cut settings file behind.
    char part[1024];
    if (Str_Format(part, sizeof part, "%s.part", target) >= (int)sizeof part) {
        close(in);
        return -2;
    }
    mode_t mode = CopyMode(target);
    OsUnlink(part);
    int out = OsOpen(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        close(in);
        return -2;
    }
    fchmod(out, mode);
    int result = (int)st.st_size;
    off_t done = 0;
    char buf[4096];
    while (done < st.st_size) {
        size_t want = st.st_size - done < (off_t)sizeof buf ? (size_t)(st.st_size - done) : sizeof buf;
        ssize_t n = read(in, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = -3;
            break;
        }
        ssize_t w = 0;
        while (w < n) {
            ssize_t k = write(out, buf + w, (size_t)(n - w));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            w += k;
        }
        if (w < n) {
            result = -4;
            break;
        }
        done += n;
    }
    if (result > 0 && fsync(out) != 0) result = -4;
    if (close(out) != 0 && result > 0) result = -4;
    close(in);
    if (result > 0 && OsRename(part, target) != 0) result = -4;
    if (result <= 0) OsUnlink(part);
    return result;
}

int Usb_CopyFile(const char* source, const char* target) { return Usb_FileCopy(source, target); }

int Udisk_Open(gxUI* ui, int kind) {
    if (kind == 0) {
        for (;;) {
            int r = Usb_MountFlash();
            if (r == 0 || !ui) {
                if (r == 0) openedKind = 0;
                return r;
            }
            char text[160];
            Str_Format(text, sizeof text, "ВНЕШНИЙ USB-ДИСК НЕ ПОДКЛЮЧЕН (КОД:%i)\n\nПОДСОЕДИНИТЕ USB-ДИСК", r);
            if (Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_CANCEL | MB_ALARM) != MB_RESULT_OK) return r;
        }
    }
    if (kind == 1) {
        int r = Usb_MountSd();
        if (r == 0) {
            openedKind = 1;
        } else if (ui) {
            char text[96];
            Str_Format(text, sizeof text, "SD КАРТА НЕ НАЙДЕНА (КОД:%i)", r);
            Ui_MessageBox(ui, "ОШИБКА", text, MB_OK | MB_ALARM);
        }
        return r;
    }
    if (ui) Ui_MessageBox(ui, "ОШИБКА", "НЕ ПОДДЕРЖИВАЕМЫЙ ТИП ВНЕШНЕГО НОСИТЕЛЯ", MB_OK | MB_ALARM);
    return -1;
}

int Udisk_Close() {
    if (openedKind == 0) return Usb_UnmountFlash();
    if (openedKind == 1) return Usb_UnmountSd();
    return 0;
}

// The name is a file name inside the medium's folder: a path that climbs out is refused.
int Udisk_CopyTo(const char* source, const char* name) {
    if (!name || !App_IsPlainName(name, 1)) return -2;
    size_t size = strlen(lastMountDir) + strlen(name) + 1;
    char* target = (char*)malloc(size);
    if (!target) return -1;
    Str_Format(target, size, "%s%s", lastMountDir, name);
    int r = Usb_FileCopy(source, target);
    free(target);
    return r;
}

int Udisk_CopyFrom(const char* name, const char* target) {
    if (!name || !App_IsPlainName(name, 1)) return -1;
    size_t size = strlen(lastMountDir) + strlen(name) + 1;
    char* source = (char*)malloc(size);
    if (!source) return -1;
    Str_Format(source, size, "%s%s", lastMountDir, name);
    int r = Usb_FileCopy(source, target);
    free(source);
    return r;
}

const char* Udisk_CopyErrorText(int code) {
    switch (code) {
    case 0: return "Не найден файл-источник.";
    case -1: return "Не удалось открыть файл-источник.";
    case -2: return "Не удалось открыть файл.";
    case -3: return "Ошибка чтения файла-источника.";
    case -4: return "Ошибка записи в файл.";
    default: return "Неопределенный код ошибки.";
    }
}
