// One file packed into an archive before it leaves the terminal, and downloaded
// zip archives (update packets) unpacked into a folder.
#include "zip.h"

#include "text_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <archive.h>
#include <archive_entry.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char* BaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void CopyText(char* error, size_t size, const char* text) {
    if (error && size) Str_Copy(error, text, size);
}

const char* ArchiveText(struct archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "";
}

// The components of an entry's path; false for an absolute path or one that
// climbs with "..". "." and empty components are dropped.
bool SplitEntryPath(const char* name, std::vector<std::string>& parts) {
    parts.clear();
    if (!name || !*name || name[0] == '/') return false;
    std::string s(name);
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find('/', pos);
        if (end == std::string::npos) end = s.size();
        std::string part = s.substr(pos, end - pos);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = end + 1;
    }
    return !parts.empty();
}

// Opens the folder of the last component below dir, never following a link; the
// folders on the way are made (0755) when makeDirs is set. -1 when it fails.
int OpenParent(int dir, const std::vector<std::string>& parts, size_t count, bool makeDirs) {
    int cur = dup(dir);
    for (size_t i = 0; cur >= 0 && i < count; i++) {
        if (makeDirs && mkdirat(cur, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            close(cur);
            return -1;
        }
        int next = openat(cur, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(cur);
        cur = next;
    }
    return cur;
}

} // namespace

int Zip_PackFile(const char* source, const char* entryName, const char* archivePath, const char* format,
                 char* error, size_t errorSize) {
    if (!source || !archivePath) {
        CopyText(error, errorSize, "CБОЙ ОТКРЫТИЯ ВРЕМЕННОГО ФАЙЛА ДЛЯ УПАКОВКИ.");
        return -1;
    }
    int out = OsOpen(archivePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        CopyText(error, errorSize, "CБОЙ ОТКРЫТИЯ ВРЕМЕННОГО ФАЙЛА ДЛЯ УПАКОВКИ.");
        return -1;
    }
    struct archive* a = archive_write_new();
    if (!format || archive_write_set_format_by_name(a, format) != ARCHIVE_OK) {
        // A refused name leaves the writer unusable: start again with zip.
        archive_write_free(a);
        a = archive_write_new();
        archive_write_set_format_zip(a);
    }
    int result = 0;
    if (archive_write_open_fd(a, out) != ARCHIVE_OK) {
        if (error && errorSize) Str_Format(error, errorSize, "CБОЙ АРХИВА: %s", ArchiveText(a));
        archive_write_free(a);
        close(out);
        return -2;
    }
    int in = OsOpen(source, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) close(in);
        CopyText(error, errorSize, "CБОЙ ОТКРЫТИЯ ФАЙЛА ДАННЫХ ДЛЯ УПАКОВКИ.");
        archive_write_free(a);
        close(out);
        return -1;
    }
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_stat(entry, &st);
    archive_entry_set_pathname(entry, entryName ? entryName : BaseName(source));
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
        if (error && errorSize) Str_Format(error, errorSize, "CБОЙ ЗАПИСИ ЗАГОЛОВКА АРХИВА: %s", ArchiveText(a));
        result = -2;
    }
    char buf[8192];
    while (result == 0) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            CopyText(error, errorSize, "CБОЙ ОТКРЫТИЯ ФАЙЛА ДАННЫХ ДЛЯ УПАКОВКИ.");
            result = -1;
            break;
        }
        if (n == 0) break;
        if (archive_write_data(a, buf, (size_t)n) < 0) {
            if (error && errorSize) Str_Format(error, errorSize, "CБОЙ ЗАПИСИ ДАННЫХ АРХИВА: %s", ArchiveText(a));
            result = -2;
        }
    }
    close(in);
    archive_entry_free(entry);
    // Closing writes the archive's directory: a failure there is a broken archive.
    if (archive_write_close(a) != ARCHIVE_OK && result == 0) {
        if (error && errorSize) Str_Format(error, errorSize, "CБОЙ АРХИВА: %s", ArchiveText(a));
        result = -2;
    }
    archive_write_free(a);
    if (close(out) != 0 && result == 0) {
        CopyText(error, errorSize, "CБОЙ ОТКРЫТИЯ ВРЕМЕННОГО ФАЙЛА ДЛЯ УПАКОВКИ.");
        result = -1;
    }
    return result;
}

namespace {

// What an update packet may expand to, and what must stay free on the target's
// file system after it (settings, orders and the receipt record live there).
const int64_t kUnpackLimit = 128ll << 20;
const int64_t kUnpackReserve = 8ll << 20;
// Entries of one packet: a real one has tens. Each takes an inode and at least a
// block, which the declared sizes do not show.
const int64_t kMaxEntries = 4096;
const int64_t kInodeReserve = 64;

void SetText(char* error, size_t size, const char* format, const char* arg) {
    if (error && size) Str_Format(error, size, format, arg);
}

// Reads the archive's directory before anything is written: every entry must
// have a safe name, be a file or a folder and declare its size; there must not
// be too many, and their blocks together (each at least one) must stay within
// the cap and the free space, their inodes within the free ones. 0, or -1 with
// the text; a read failure leaves its libarchive code in *last.
int CheckEntries(struct archive* a, int dir, const char* base, int* last, char* error, size_t errorSize) {
    struct statvfs fs;
    bool known = fstatvfs(dir, &fs) == 0;
    int64_t block = known && fs.f_frsize ? (int64_t)fs.f_frsize : 4096;
    std::vector<std::string> parts;
    int64_t total = block; // the staging folder
    int64_t entries = 0;
    for (;;) {
        struct archive_entry* entry;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            *last = r;
            if (error && errorSize) Str_Format(error, errorSize, "СБОЙ %i ЧТЕНИЯ АРХИВА:\n%s", r, base);
            return -1;
        }
        const char* name = archive_entry_pathname(entry);
        mode_t type = archive_entry_filetype(entry);
        // An entry that would land outside the target, or a link or device, is
        // never written, and a packet with a file missing must not be installed.
        if (!SplitEntryPath(name, parts) || (type != AE_IFREG && type != AE_IFDIR)) {
            if (error && errorSize)
                Str_Format(error, errorSize, "НЕДОПУСТИМЫЙ ФАЙЛ В АРХИВЕ:\n%.64s", name ? name : "");
            return -1;
        }
        if (++entries > kMaxEntries) {
            SetText(error, errorSize, "СЛИШКОМ МНОГО ФАЙЛОВ В АРХИВЕ:\n%s", base);
            return -1;
        }
        int64_t size = 0;
        if (type == AE_IFREG) {
            size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
            if (size < 0 || size > kUnpackLimit) {
                SetText(error, errorSize, "АРХИВ СЛИШКОМ БОЛЬШОЙ:\n%s", base);
                return -1;
            }
        }
        int64_t blocks = size > 0 ? (size + block - 1) / block : 1;
        if (blocks > (kUnpackLimit - total) / block) {
            SetText(error, errorSize, "АРХИВ СЛИШКОМ БОЛЬШОЙ:\n%s", base);
            return -1;
        }
        total += blocks * block;
    }
    if (known && ((int64_t)fs.f_bavail * (int64_t)fs.f_frsize - kUnpackReserve < total ||
                  (fs.f_files > 0 && (int64_t)fs.f_favail - kInodeReserve < entries + 1))) {
        SetText(error, errorSize, "НЕДОСТАТОЧНО МЕСТА ДЛЯ РАСПАКОВКИ:\n%s", base);
        return -1;
    }
    return 0;
}

// What one unpack wrote: files go into a staging folder inside the target and
// move to their places only once the whole packet is in, so a refused or failed
// packet leaves nothing behind and no file it would have replaced is lost.
struct Unpacked {
    int dir = -1;                 // the target
    int staging = -1;             // the staging folder, open
    std::string stagingName;
    std::vector<std::string> madeDirs; // folders made in the target, in order
    struct File {
        std::string staged;
        std::vector<std::string> parts;
    };
    std::vector<File> files;

    bool Begin() {
        for (int k = 0; k < 100; k++) {
            stagingName = ".unpack." + std::to_string((long)getpid()) + "." + std::to_string(k);
            if (mkdirat(dir, stagingName.c_str(), 0700) == 0) {
                staging = openat(dir, stagingName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (staging >= 0) return true;
                unlinkat(dir, stagingName.c_str(), AT_REMOVEDIR);
                return false;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // Removes everything this unpack made.
    void Undo() {
        for (const File& f : files) unlinkat(staging, f.staged.c_str(), 0);
        files.clear();
        if (staging >= 0) {
            close(staging);
            staging = -1;
            unlinkat(dir, stagingName.c_str(), AT_REMOVEDIR);
        }
        for (size_t i = madeDirs.size(); i-- > 0;) unlinkat(dir, madeDirs[i].c_str(), AT_REMOVEDIR);
        madeDirs.clear();
    }
    // Moves the staged files to their places; false at the first that cannot go.
    bool Commit(std::string& failedName) {
        for (const File& f : files) {
            int parent = OpenParent(dir, f.parts, f.parts.size() - 1, false);
            bool moved = parent >= 0 && renameat(staging, f.staged.c_str(), parent, f.parts.back().c_str()) == 0;
            if (parent >= 0) close(parent);
            if (!moved) {
                failedName = f.parts.back();
                return false;
            }
        }
        files.clear();
        close(staging);
        staging = -1;
        unlinkat(dir, stagingName.c_str(), AT_REMOVEDIR);
        return true;
    }
};

// Makes the folders of parts below dir (all of them), noting each one made.
int MakeDirs(Unpacked& u, const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) {
        path += (path.empty() ? "" : "/") + part;
        if (mkdirat(u.dir, path.c_str(), 0755) == 0)
            u.madeDirs.push_back(path);
        else if (errno != EEXIST)
            return -1;
    }
    int d = OpenParent(u.dir, parts, parts.size(), false);
    if (d < 0) return -1;
    close(d);
    return 0;
}

// Where a file entry will go must be its own: a folder that is there, and no
// link or other non-file in the file's place.
bool PlaceUsable(int dir, const std::vector<std::string>& parts) {
    int parent = OpenParent(dir, parts, parts.size() - 1, false);
    if (parent < 0) return false;
    struct stat st;
    bool usable = fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
                      ? errno == ENOENT
                      : S_ISREG(st.st_mode);
    close(parent);
    return usable;
}

} // namespace

int Zip_Unpack(const char* archivePath, const char* kind, const char* targetDir, char* error, size_t errorSize) {
    (void)kind;
    if (!archivePath || !targetDir) return -1;
    const char* base = BaseName(archivePath);
    int fd = OsOpen(archivePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error && errorSize) Str_Format(error, errorSize, "НЕ СМОГ ОТКРЫТЬ АРХИВ:\n%s", base);
        OsUnlink(archivePath);
        return -1;
    }
    bool failed = false;
    Unpacked u;
    u.dir = OsOpen(targetDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (u.dir < 0) {
        if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", targetDir);
        close(fd);
        OsUnlink(archivePath);
        return -1;
    }
    // Seekable: the sizes of entries written as a stream come from the central
    // directory. The first reading checks the entries, the second writes them.
    struct archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    int last = archive_read_open_fd(a, fd, 8192);
    bool readFailed = last < ARCHIVE_WARN;
    if (!readFailed) {
        int checked = CheckEntries(a, u.dir, base, &last, error, errorSize);
        archive_read_free(a);
        a = nullptr;
        if (checked != 0 || lseek(fd, 0, SEEK_SET) != 0) {
            close(fd);
            close(u.dir);
            OsUnlink(archivePath);
            return -1;
        }
        a = archive_read_new();
        archive_read_support_format_zip_seekable(a);
        last = archive_read_open_fd(a, fd, 8192);
        readFailed = last < ARCHIVE_WARN;
    }
    if (!readFailed && !u.Begin()) {
        if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", targetDir);
        failed = true;
    }
    std::vector<std::string> parts;
    while (!readFailed && !failed) {
        struct archive_entry* entry;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) {
            last = r;
            readFailed = true;
            break;
        }
        const char* name = archive_entry_pathname(entry);
        mode_t type = archive_entry_filetype(entry);
        // Checked before: these never come here.
        if (!SplitEntryPath(name, parts) || (type != AE_IFREG && type != AE_IFDIR)) continue;
        if (strlen(targetDir) + strlen(name) > 2047 || parts[0] == u.stagingName) {
            // A name is never cut: it would write some other file.
            if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%.64s", name);
            failed = true;
            break;
        }
        if (type == AE_IFDIR) {
            if (MakeDirs(u, parts) != 0) {
                if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", name);
                failed = true;
            }
            continue;
        }
        mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        std::string staged = std::to_string(u.files.size());
        int out = PlaceUsable(u.dir, parts)
                      ? openat(u.staging, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)
                      : -1;
        if (out < 0) {
            if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", name);
            failed = true;
            break;
        }
        u.files.push_back({staged, parts});
        fchmod(out, mode);
        char buf[2048];
        bool writeFailed = false;
        // A compressed entry may hold more than its header said: never more is written.
        int64_t room = archive_entry_size(entry);
        for (;;) {
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n == 0) break;
            if (n < 0 || n > room) {
                last = n < 0 ? (int)n : ARCHIVE_FATAL;
                readFailed = true;
                break;
            }
            room -= n;
            if (writeFailed) continue;
            la_ssize_t w = 0;
            while (w < n) {
                ssize_t k = write(out, buf + w, (size_t)(n - w));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) break;
                w += k;
            }
            if (w < n) writeFailed = true;
        }
        if (close(out) != 0) writeFailed = true;
        if (writeFailed && !readFailed) {
            if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", name);
            failed = true;
        }
    }
    archive_read_free(a);
    close(fd);
    OsUnlink(archivePath);
    if (readFailed) {
        if (error && errorSize) Str_Format(error, errorSize, "СБОЙ %i ЧТЕНИЯ АРХИВА:\n%s", last, base);
        failed = true;
    } else if (!failed) {
        std::string name;
        if (!u.Commit(name)) {
            if (error && errorSize)
                Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", name.c_str());
            failed = true;
        }
    }
    // An update must not run over a packet with files missing, nor find part of one.
    if (failed) u.Undo();
    close(u.dir);
    return failed ? -1 : 0;
}
