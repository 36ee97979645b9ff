// The fiscal log "qmserver.log" and the USB-stick file services.
//
// The log lives on the SD card when it can be mounted, else on the USB stick, else
// in /tmp/; it is rotated at start when its first record is more than a week old.
// Files are created 0644 and never opened through a symlink.
#include "qmlog.h"

#include "osal.h"
#include "qmcommand.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern "C" int _SYS_FILE_SIZE_NAME(const char* path);

namespace {

const char kSdCard[] = "/dev/block/mmcblk0p1";
const char kStick[] = "/dev/block/sda1";
const char kLogName[] = "qmserver.log";
const char kCopyName[] = "qmserver_copy.log";
const unsigned long kMountFlags = 144; // synchronous writes and directory changes
const int kUnmountFlags = 2;           // detach

int isLog = 1;
int mountKind = 0; // 0 nothing, 1 SD card, 2 USB stick
char logDir[64] = "";
char usbDir[64] = "";
pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;

const int kOpenFlags = O_NOFOLLOW | O_CLOEXEC;

void LogPath(char* out, size_t size) { snprintf(out, size, "%s%s", logDir, kLogName); }

// The library's own Russian texts are CP866, like the rest of the log.
const char* To866(const char* text, char* out, size_t size) {
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
    QMCommand::CP1251toCP866(out, (uint32_t)n);
    return out;
}

// "/mnt/<last part of the device path>/"
void MountDir(const char* device, char* out, size_t size) {
    const char* slash = strrchr(device, '/');
    snprintf(out, size, "/mnt/%s/", slash ? slash + 1 : device);
}

bool Exists(const char* path) {
    struct stat st;
    return OsStat(path, &st) == 0;
}

int UnmountStep(const char* device) {
    char dir[64];
    MountDir(device, dir, sizeof dir);
    if (!Exists(dir)) return -1;
    OsUmount(dir, kUnmountFlags);
    OsRmdir(dir);
    OsSync();
    return 0;
}

// 0 when mounted (the directory is copied to target), else a positive cause or
// the platform's error.
int MountStep(const char* device, char* target) {
    char dir[64];
    MountDir(device, dir, sizeof dir);
    if (!strchr(dir, '1')) return 1;
    UnmountStep(device);
    if (!Exists(dir) && OsMkdir(dir, 0755) != 0) return errno ? errno : -1;
    uint32_t t0 = OsGetTickCount();
    while (!Exists(device)) {
        OsSleep(100);
        if (OsGetTickCount() - t0 > 100) {
            OsRmdir(dir);
            return 2;
        }
    }
    if (OsMount(device, dir, "vfat", kMountFlags, nullptr) != 0) {
        int e = errno ? errno : -1;
        OsRmdir(dir);
        return e;
    }
    strcpy(target, dir);
    OsSync();
    return 0;
}

// The stick for a service: the log's own mount when the log lives there (it stays
// mounted, so logging goes on), else a mount of its own. Returns false when absent.
bool AcquireStick(bool* own) {
    if (mountKind == 2) {
        strcpy(usbDir, logDir);
        *own = false;
        return true;
    }
    *own = true;
    return MountStep(kStick, usbDir) == 0;
}

void ReleaseStick(bool own) {
    if (own) UnmountStep(kStick);
}

// Names come from the application; they must stay on the stick.
bool SafeName(const char* name) {
    if (!name || !*name || name[0] == '/') return false;
    for (const char* p = name; *p;) {
        const char* end = strchr(p, '/');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

// One USB file service: the name checked, the stick acquired, the file opened
// with flags and handed to act (which closes it), the stick released. missing is
// the result for a file that does not exist; any other failed open gives -13.
template <class Act>
int WithStickFile(const char* name, int flags, int missing, Act act) {
    if (!SafeName(name)) return -1;
    bool own;
    if (!AcquireStick(&own)) return QMLOG_ERR_NO_STICK;
    char path[4096];
    int fd = -1, e = ENAMETOOLONG;
    int n = snprintf(path, sizeof path, "%s%s", usbDir, name);
    if (n > 0 && (size_t)n < sizeof path) {
        fd = OsOpen(path, flags | kOpenFlags, 0644);
        e = errno;
    }
    int r = fd >= 0 ? act(fd) : e == ENOENT ? missing : QMLOG_ERR_OPEN;
    ReleaseStick(own);
    return r;
}

// Writes the bytes (at pos when it is not negative) and closes the file; 0, or -14
// when the write or the close fell short.
int WriteAndClose(int fd, const unsigned char* data, unsigned int len, off_t pos) {
    int r = 0;
    if (len && (pos < 0 ? write(fd, data, len) : pwrite(fd, data, len, pos)) != (ssize_t)len) r = QMLOG_ERR_SHORT;
    if (close(fd) != 0 && r == 0) r = QMLOG_ERR_SHORT;
    return r;
}

void Stamp(char* out, size_t size) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    snprintf(out, size, "%02d.%02d.%04d %02d:%02d:%02d ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
             t.tm_min, t.tm_sec);
}

void WriteAll(FILE* f, const void* data, size_t n) {
    if (n) fwrite(data, 1, n, f);
}

void HexDump(FILE* f, const char* stamp, const unsigned char* data, unsigned int len) {
    static const unsigned kBlock = 512;
    char text[4096];
    bool first = true;
    for (unsigned int base = 0; base < len; base += kBlock) {
        unsigned int end = len - base < kBlock ? len : base + kBlock;
        size_t pos = 0;
        for (unsigned int line = base; line < end; line += 16) {
            if (!first) pos += (size_t)snprintf(text + pos, sizeof text - pos, "%s", stamp);
            first = false;
            pos += (size_t)snprintf(text + pos, sizeof text - pos, "%08X:", line);
            for (unsigned int k = 0; k < 16; k++) {
                if (line + k < end)
                    pos += (size_t)snprintf(text + pos, sizeof text - pos, " %02X", data[line + k]);
                else
                    pos += (size_t)snprintf(text + pos, sizeof text - pos, "   ");
            }
            pos += (size_t)snprintf(text + pos, sizeof text - pos, " :");
            for (unsigned int k = 0; k < 16 && line + k < end; k++)
                text[pos++] = data[line + k] < 0x20 ? '.' : (char)data[line + k];
            text[pos++] = '\r';
            text[pos++] = '\n';
        }
        WriteAll(f, text, pos);
    }
}

void FileContents(FILE* f, const char* path) {
    char name[4077];
    size_t n = strnlen(path, sizeof name - 1);
    memcpy(name, path, n);
    name[n] = 0;
    int size = _SYS_FILE_SIZE_NAME(name);
    int fd = size > 0 ? OsOpen(name, O_RDONLY | kOpenFlags) : -1;
    if (fd < 0) {
        fprintf(f, "File \"%s\" not found\n", name);
        return;
    }
    fprintf(f, "Data from file \"%s\":\n\r\n", name);
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) WriteAll(f, buf, (size_t)got);
    close(fd);
    WriteAll(f, "\r\n", 2);
}

void Record(FILE* f, const char* stamp, const unsigned char* d, unsigned int len, unsigned char kind) {
    char t866[64];
    switch (kind) {
    case 1: {
        static unsigned char conv[QM_BUF_STEP * 4];
        unsigned char* c = len <= sizeof conv ? conv : new unsigned char[len];
        qmlog_conv_cmd(d, c, len);
        // A request carries the password before id and code: never in the log.
        if (len && d[0] == QM_STX) {
            const unsigned char* fs = (const unsigned char*)memchr(d, QM_FS, len);
            if (fs && fs - d - 1 > 3)
                for (long k = 1; k < fs - d - 3; k++) c[k] = '*';
        }
        WriteAll(f, c, len);
        if (c != conv) delete[] c;
        WriteAll(f, "\r\n", 2);
        break;
    }
    case 2:
        if (len >= 1 && d[0] == QM_DLE)
            fprintf(f, "DLE %c", len >= 2 ? d[1] : ' ');
        else if (len >= 1 && d[0] == QM_NAK)
            fprintf(f, "NAK");
        else
            fprintf(f, "%s%c", To866("Неизвестный код: ", t866, sizeof t866), len >= 1 ? d[0] : ' ');
        WriteAll(f, "\r\n", 2);
        break;
    case 10:
        WriteAll(f, "\r\n", 2);
        WriteAll(f, d, strlen((const char*)d));
        WriteAll(f, "\r\n", 2);
        break;
    case 11:
        FileContents(f, (const char*)d);
        break;
    case 20:
        HexDump(f, stamp, d, len);
        break;
    case 30:
        WriteAll(f, d, len);
        WriteAll(f, "\r\n", 2);
        break;
    default:
        fprintf(f, "%s\n", To866("Тип данных не определен", t866, sizeof t866));
        break;
    }
}

int CreateEmpty(const char* path) { return OsOpen(path, O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0644); }

// A first record dated more than a week ago (month counted as 30 days) or in
// another year sends the log away under today's date.
bool Outdated(const char first[10]) {
    char text[11];
    memcpy(text, first, 10);
    text[10] = 0;
    int day, month, year;
    if (sscanf(text, "%d.%d.%d", &day, &month, &year) != 3) return true;
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    if (year != t.tm_year + 1900) return true;
    return (t.tm_mon + 1 - month) * 30 + (t.tm_mday - day) > 7;
}

} // namespace

extern "C" {

int QMLog_Init(void) {
    isLog = 0;
    mountKind = 0;
    if (MountStep(kSdCard, logDir) == 0) {
        mountKind = 1;
        isLog = 1;
    } else if (MountStep(kStick, logDir) == 0) {
        mountKind = 2;
        isLog = 1;
    }
    if (isLog == 0 || !Exists(logDir)) {
        strcpy(logDir, "/tmp/");
        isLog = 1;
    }
    QMLog_CreateLogFile();
    return 0;
}

int QMLog_CreateLogFile(void) {
    char path[128];
    LogPath(path, sizeof path);
    int fd;
    if (_SYS_FILE_SIZE_NAME(path) == -1) {
        fd = CreateEmpty(path);
        if (fd < 0) {
            strcpy(logDir, "/tmp/");
            LogPath(path, sizeof path);
            fd = CreateEmpty(path);
        }
    } else {
        fd = OsOpen(path, O_RDONLY | kOpenFlags);
        char first[10];
        if (fd >= 0 && read(fd, first, sizeof first) == (ssize_t)sizeof first && Outdated(first)) {
            close(fd);
            time_t now = time(nullptr);
            struct tm t;
            localtime_r(&now, &t);
            char rotated[128];
            snprintf(rotated, sizeof rotated, "%sqm%02d%02d%04d.log", logDir, t.tm_mday, t.tm_mon + 1,
                     t.tm_year + 1900);
            OsRename(path, rotated);
            fd = CreateEmpty(path);
        }
    }
    if (fd < 0) return -1;
    close(fd);
    isLog = 1;
    return 0;
}

int QMLog_DeleteLogFile(void) {
    char path[128];
    LogPath(path, sizeof path);
    return OsUnlink(path) == 0 ? 0 : -1;
}

void QMLog_Done(void) {
    if (mountKind == 1) UnmountStep(kSdCard);
    if (mountKind == 2) UnmountStep(kStick);
}

char* QMLog_GetFilePath(char* buffer, int size) {
    if (!buffer || size < 1) return buffer;
    char path[128];
    LogPath(path, sizeof path);
    snprintf(buffer, (size_t)size, "%s", path);
    return buffer;
}

int QMLog_Get_isLog(void) { return isLog; }

const char* QMLog_Get_mounted_name(void) { return logDir; }

void qmlog_conv_cmd(const unsigned char* src, unsigned char* dst, unsigned int count) {
    for (unsigned int k = 0; k < count; k++)
        dst[k] = src[k] == QM_STX ? '<' : src[k] == QM_ETX ? '>' : src[k] == QM_FS ? '#' : src[k];
}

void QMLog_Add2Log(const void* data, unsigned int len, unsigned char kind) {
    char stamp[32];
    Stamp(stamp, sizeof stamp); // the time the record was asked for
    if (isLog != 1 || !data) return;
    pthread_mutex_lock(&logLock);
    char path[128];
    LogPath(path, sizeof path);
    int fd = OsOpen(path, O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        isLog = 0; // stays off until the log is created again
        mountKind = 0;
        pthread_mutex_unlock(&logLock);
        return;
    }
    WriteAll(f, stamp, strlen(stamp));
    Record(f, stamp, (const unsigned char*)data, len, kind);
    fclose(f);
    pthread_mutex_unlock(&logLock);
}

int QMLog_CopyLog(void) {
    if (isLog != 1) return QMLOG_ERR_OFF;
    char path[128];
    LogPath(path, sizeof path);
    if (_SYS_FILE_SIZE_NAME(path) <= 0) return QMLOG_ERR_EMPTY;
    bool own;
    if (!AcquireStick(&own)) return QMLOG_ERR_NO_STICK;

    int r;
    pthread_mutex_lock(&logLock);
    int size = _SYS_FILE_SIZE_NAME(path);
    char copy[128];
    snprintf(copy, sizeof copy, "%s%s", usbDir, kCopyName);
    int in = size > 0 ? OsOpen(path, O_RDONLY | kOpenFlags) : -1;
    int out = in >= 0 ? OsOpen(copy, O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0644) : -1;
    if (in < 0 || out < 0) {
        r = QMLOG_ERR_OPEN;
    } else {
        static char blk[32768];
        int done = 0;
        while (done < size) {
            int want = size - done < (int)sizeof blk ? size - done : (int)sizeof blk;
            ssize_t got = read(in, blk, (size_t)want);
            if (got <= 0 || write(out, blk, (size_t)got) != got) break;
            done += (int)got;
        }
        // A full or pulled stick must not look like a complete copy.
        r = done == size ? size : QMLOG_ERR_SHORT;
        if (close(out) != 0 && r == size) r = QMLOG_ERR_SHORT;
        out = -1;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    pthread_mutex_unlock(&logLock);
    ReleaseStick(own);
    return r;
}

int QMLog_USBFileAddData(const char* name, const unsigned char* data, unsigned int len) {
    if (!data && len) return -1;
    return WithStickFile(name, O_WRONLY | O_APPEND | O_CREAT, QMLOG_ERR_OPEN,
                         [&](int fd) { return WriteAndClose(fd, data, len, -1); });
}

// A missing file is left missing, and that is no error.
int QMLog_USBFileReWriteData(const char* name, const unsigned char* data, unsigned int len, unsigned int offset) {
    if (!data && len) return -1;
    return WithStickFile(name, O_WRONLY, 0, [&](int fd) { return WriteAndClose(fd, data, len, (off_t)offset); });
}

int QMLog_USBFileReadData(const char* name, unsigned char* buffer, unsigned int size, unsigned int offset) {
    if (!buffer && size) return -1;
    return WithStickFile(name, O_RDONLY, QMLOG_ERR_OPEN, [&](int fd) {
        ssize_t got = size ? pread(fd, buffer, size, (off_t)offset) : 0;
        close(fd);
        return got < 0 ? -1 : (int)got;
    });
}

int QMLog_USBExist(void) {
    bool own;
    if (!AcquireStick(&own)) return QMLOG_ERR_NO_STICK;
    ReleaseStick(own);
    return 0;
}

} // extern "C"
