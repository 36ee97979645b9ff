// Mounting the simulated SD card and USB stick: the target folder becomes a link
// to the device's content folder in the root.
#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// One line of the mounts file. The fields are separated by blanks, so none may be empty or contain
// one.
struct MountEntry {
    std::string source, target, fsType;
    unsigned long flags;
};

std::string hostFile(const char* name) {
    char path[4096];
    return OsHostFile(name, path, sizeof path) ? std::string(path) : std::string();
}

// The table of active mounts; callers hold the lock returned by lockTable.
int lockTable() {
    std::string path = hostFile("mounts.lock");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

void unlockTable(int fd) {
    // Closing the descriptor also releases the flock taken through it.
    if (fd >= 0) close(fd);
}

// Stops at the first entry that does not parse. A missing file is an empty table.
std::vector<MountEntry> readTable() {
    std::vector<MountEntry> table;
    FILE* f = fopen(hostFile("mounts").c_str(), "r");
    if (!f) return table;
    // The widths in the scan are one less than these sizes, which leaves room for the terminator.
    char src[1024], dst[1024], fs[64];
    unsigned long flags;
    while (fscanf(f, "%1023s %1023s %63s %lu", src, dst, fs, &flags) == 4) table.push_back({src, dst, fs, flags});
    fclose(f);
    return table;
}

void writeTable(const std::vector<MountEntry>& table) {
    std::string path = hostFile("mounts");
    // Written beside the table and renamed over it, so a reader finds the old table or the new
    // one.
    std::string tmp = path + ".new";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f) return;
    for (const MountEntry& m : table) fprintf(f, "%s %s %s %lu\n", m.source.c_str(), m.target.c_str(), m.fsType.c_str(), m.flags);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

// "/mnt/sda1/" and "/mnt/sda1" are the same mount point.
std::string normalise(const char* path) {
    // The result is also the key that OsUmount compares with the table. A lone "/" stays as it is.
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// A blank inside a path would split it into two fields of the table.
bool hasBlank(const char* s) { return strpbrk(s, " \t\r\n") != nullptr; }

bool emptyDir(const std::string& host) {
    DIR* d = opendir(host.c_str());
    // A folder that cannot be read counts as not empty, so OsMount refuses it.
    if (!d) return false;
    bool empty = true;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

} // namespace

// Mounts by replacing the empty target folder with a symbolic link and then recording it. Checks
// that need no lock come first; the folder is changed and the table rewritten under it.
extern "C" int OsMount(const char* source, const char* target, const char* fsType, unsigned long flags,
                       const void* data) {
    (void)data;
    if (!source || !target || !*source || !*target || hasBlank(source) || hasBlank(target)) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (OsStat(source, &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    std::string tgt = normalise(target);
    std::string hostTarget = OsMapPath(tgt);
    // lstat, because a mounted target is itself a link: stat would follow it and report a folder,
    // and the EBUSY check below would miss a second mount.
    if (lstat(hostTarget.c_str(), &st) != 0) {
        errno = ENOENT;
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        errno = EBUSY;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (!emptyDir(hostTarget)) {
        // A real mount would hide the files; here they would be lost, so refuse.
        errno = EBUSY;
        return -1;
    }
    const char* slash = strrchr(source, '/');
    std::string device = slash ? slash + 1 : source;
    // The last part of the source names the content folder: "/dev/block/sda1" uses "sda1" under
    // media. These three values would lead to media itself or its parent.
    if (device.empty() || device == "." || device == "..") {
        errno = EINVAL;
        return -1;
    }
    int lock = lockTable();
    std::string media = hostFile("media");
    mkdir(media.c_str(), 0755);
    media += "/" + device;
    // An existing folder is left alone, so the content of a device lasts from one mount to the
    // next.
    mkdir(media.c_str(), 0777);
    int rc = 0;
    // rmdir removes only an empty folder, so a file created since the check makes the mount fail
    // and is not lost.
    if (rmdir(hostTarget.c_str()) != 0) {
        rc = -1;
    } else if (symlink((media + "/").c_str(), hostTarget.c_str()) != 0) {
        // Puts the folder back when the link cannot be made, and keeps the errno of symlink for
        // the caller.
        int e = errno;
        mkdir(hostTarget.c_str(), st.st_mode & 07777);
        errno = e;
        rc = -1;
    } else {
        std::vector<MountEntry> table = readTable();
        // A missing, empty or blank-holding type is stored as "none", so the line keeps its four
        // fields.
        table.push_back({source, tgt, fsType && *fsType && !hasBlank(fsType) ? fsType : "none", flags});
        writeTable(table);
    }
    int e = errno;
    unlockTable(lock);
    errno = e;
    return rc;
}

// Unmounts only when the table lists the target and a link stands there. The link is then replaced
// by an empty folder and the entry removed.
extern "C" int OsUmount(const char* target, int flags) {
    (void)flags;
    if (!target || !*target) {
        errno = EINVAL;
        return -1;
    }
    std::string tgt = normalise(target);
    std::string hostTarget = OsMapPath(tgt);
    int lock = lockTable();
    std::vector<MountEntry> table = readTable();
    size_t i = 0;
    while (i < table.size() && table[i].target != tgt) i++;
    struct stat st;
    int rc = 0;
    if (i == table.size() || lstat(hostTarget.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        // Looks again because the condition above may have ended before its lstat. A path that
        // does not exist gives ENOENT, and one that is not mounted gives EINVAL.
        errno = lstat(hostTarget.c_str(), &st) != 0 ? ENOENT : EINVAL;
        rc = -1;
    } else {
        // Removes the link alone; the files in the content folder stay.
        unlink(hostTarget.c_str());
        // the folder as the product makes its mount points (0755), whatever the umask
        mkdir(hostTarget.c_str(), 0755);
        chmod(hostTarget.c_str(), 0755);
        table.erase(table.begin() + (long)i);
        writeTable(table);
    }
    // Unlocking may change errno, so the value meant for the caller is saved across it.
    int e = errno;
    unlockTable(lock);
    errno = e;
    return rc;
}

extern "C" void OsSync(void) {}
