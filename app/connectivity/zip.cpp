// One file packed into an archive before it leaves the terminal, and downloaded
// zip archives (update packets) unpacked into a folder.
#include "zip.h"

#include "dialogs.h"
#include "text_helpers.h"
#include "xml_helpers.h"

#include "osal.h"
#include "terminal_root.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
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

const char kStagingPrefix[] = ".unpack.";
// The commit's journal in the staging folder: while it is there, files of the
// packet may stand in the target; "rollback" once an injected failure began
// putting them back.
const char kJournal[] = "journal";
const char kRollback[] = "rollback";
const char kJournalTag[] = "unpack journal 1";

// ".unpack.<pid>.<n>": the staging folder of an unpack, this one's or one cut short.
bool IsStagingName(const char* name) {
    size_t n = sizeof kStagingPrefix - 1;
    if (strncmp(name, kStagingPrefix, n) != 0) return false;
    const char* p = name + n;
    int groups = 0;
    while (*p >= '0' && *p <= '9') {
        while (*p >= '0' && *p <= '9') p++;
        groups++;
        if (*p == '.' && groups == 1) p++;
    }
    return groups == 2 && *p == 0;
}

void SyncFd(int fd) {
    if (fd >= 0) fsync(fd);
}

void SyncParentOf(int dir, const std::vector<std::string>& parts) {
    int parent = OpenParent(dir, parts, parts.size() - 1, false);
    SyncFd(parent);
    if (parent >= 0) close(parent);
}

// What one unpack wrote: files go into a staging folder inside the target; once
// the whole packet is in, every placement is decided (each folder and file of
// the packet against the others and against what the target holds) before the
// first file moves, and a move that still fails puts back what was there. Before
// the first move a journal in the staging folder names every move, the links to
// the files they replace and the folders made, so that a start after a kill or a
// power loss finishes the commit or puts the old files back (Zip_SettleUnpacks).
struct Unpacked {
    int dir = -1;                 // the target
    int staging = -1;             // the staging folder, open
    std::string target;           // the target's terminal path, ending with '/'
    std::string stagingName;
    std::vector<std::string> madeDirs; // folders made in the target, in order
    struct File {
        std::string staged, name; // the staged file's name; the entry's name
        std::vector<std::string> parts;
        std::string backup; // a link to the file it replaces, kept in staging
        bool moved = false;
    };
    std::vector<File> files;
    std::vector<std::vector<std::string>> dirs; // the packet's folder entries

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
    // Removes everything this unpack made, and puts back every file it replaced.
    void Undo() {
        // A stop from here on goes on putting back, never finishes the commit.
        if (staging >= 0 && renameat(staging, kJournal, staging, kRollback) == 0) SyncFd(staging);
        bool kept = false;
        for (size_t i = files.size(); i-- > 0;) {
            File& f = files[i];
            bool keepBackup = false;
            if (f.moved) {
                int parent = OpenParent(dir, f.parts, f.parts.size() - 1, false);
                if (parent >= 0 && f.backup.empty()) unlinkat(parent, f.parts.back().c_str(), 0);
                // The old file back in its place; one that cannot go back stays
                // in the staging folder, its only copy.
                keepBackup = !f.backup.empty() &&
                             (parent < 0 || renameat(staging, f.backup.c_str(), parent, f.parts.back().c_str()) != 0);
                SyncFd(parent);
                if (parent >= 0) close(parent);
            }
            if (!f.backup.empty() && !keepBackup) unlinkat(staging, f.backup.c_str(), 0);
            kept = kept || keepBackup;
            unlinkat(staging, f.staged.c_str(), 0);
        }
        files.clear();
        for (size_t i = madeDirs.size(); i-- > 0;) unlinkat(dir, madeDirs[i].c_str(), AT_REMOVEDIR);
        madeDirs.clear();
        SyncFd(dir);
        if (staging >= 0) {
            // The journal goes last: until the target is as it was, it tells (and
            // with an old file left in the staging folder it stays for the next start).
            if (!kept) unlinkat(staging, kRollback, 0);
            unlinkat(staging, kJournal, 0);
            std::string tmp = std::string(kJournal) + ".new";
            unlinkat(staging, tmp.c_str(), 0);
            close(staging);
            staging = -1;
            unlinkat(dir, stagingName.c_str(), AT_REMOVEDIR);
            SyncFd(dir);
        }
    }
    bool Plan(std::string& failedName);
    bool WriteJournal(const std::vector<std::string>& toMake);
    bool Commit(std::string& failedName);
};

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; i++) path += (i ? "/" : "") + parts[i];
    return path;
}

// What the target holds at a path below it, never following a link: 'd' a
// folder, 'f' a plain file, 'o' anything else, 0 nothing (or no way to it).
char TargetKind(int dir, const std::string& path) {
    struct stat st;
    if (fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : 'o';
    return S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : 'o';
}

// Every placement decided before anything moves: a folder of the packet is a
// folder already there or one it makes, never a file of the packet or of the
// target; a file goes into such a folder, in place of nothing or of a plain
// file; of two entries of one name the later one stands. False with the name
// of the first entry that cannot be placed.
bool Unpacked::Plan(std::string& failedName) {
    // Paths of the packet: 'd' a folder (an entry or the way to one), 'f' a file.
    std::map<std::string, char> kinds;
    std::map<std::string, size_t> last;
    for (const auto& parts : dirs)
        for (size_t k = 1; k <= parts.size(); k++) kinds[JoinParts(parts, k)] = 'd';
    for (size_t i = 0; i < files.size(); i++) {
        const File& f = files[i];
        for (size_t k = 1; k < f.parts.size(); k++) kinds.emplace(JoinParts(f.parts, k), 'D'); // needed, not made
        last[JoinParts(f.parts, f.parts.size())] = i;
    }
    // The folders: made by the packet or there already.
    std::map<std::string, bool> declared;
    for (const auto& parts : dirs) declared[JoinParts(parts, parts.size())] = true;
    for (const auto& parts : dirs)
        for (size_t k = 1; k < parts.size(); k++) declared[JoinParts(parts, k)] = true;
    for (size_t i = 0; i < files.size(); i++) {
        File& f = files[i];
        std::string path = JoinParts(f.parts, f.parts.size());
        auto it = kinds.find(path);
        bool folderToo = it != kinds.end();
        bool placed = !folderToo;
        for (size_t k = 1; placed && k < f.parts.size(); k++) {
            std::string up = JoinParts(f.parts, k);
            char there = TargetKind(dir, up);
            placed = there == 'd' || (there == 0 && declared.count(up));
        }
        if (placed) {
            char there = TargetKind(dir, path);
            placed = there == 0 || there == 'f';
        }
        if (!placed) {
            failedName = f.name;
            return false;
        }
    }
    for (const auto& parts : dirs) {
        for (size_t k = 1; k <= parts.size(); k++) {
            char there = TargetKind(dir, JoinParts(parts, k));
            if (there != 0 && there != 'd') {
                failedName = JoinParts(parts, parts.size()) + "/";
                return false;
            }
        }
    }
    // An earlier entry of a name that comes again is never placed.
    std::vector<File> kept;
    for (size_t i = 0; i < files.size(); i++) {
        if (last[JoinParts(files[i].parts, files[i].parts.size())] == i)
            kept.push_back(files[i]);
        else
            unlinkat(staging, files[i].staged.c_str(), 0);
    }
    files.swap(kept);
    return true;
}

// The journal: NUL-terminated texts, the tag, then "d" and a folder the commit
// makes, or "f", the staged name, the link to the replaced file ("" none) and
// the place. Written whole and synced, with the staging folder (the links and
// staged files in it) and the target (the staging folder in it).
bool Unpacked::WriteJournal(const std::vector<std::string>& toMake) {
    std::string j(kJournalTag);
    j.push_back(0);
    for (const std::string& d : toMake) j += std::string("d") + '\0' + d + '\0';
    for (const File& f : files)
        j += std::string("f") + '\0' + f.staged + '\0' + f.backup + '\0' + JoinParts(f.parts, f.parts.size()) + '\0';
    std::string path = target + stagingName + "/" + kJournal;
    if (Xml_WriteFileAtomic(path.c_str(), j.data(), j.size(), 0600) != 0) return false;
    SyncFd(dir);
    return true;
}

// Keeps a link to each file that will be replaced, writes the journal, makes the
// folders, then moves the staged files to their places; false at the first step
// that fails (Undo then puts everything back). The moves reach the storage with
// their folders before the journal goes.
bool Unpacked::Commit(std::string& failedName) {
    for (size_t i = 0; i < files.size(); i++) {
        File& f = files[i];
        std::string path = JoinParts(f.parts, f.parts.size());
        if (TargetKind(dir, path) != 'f') continue;
        std::string backup = "b" + std::to_string(i);
        if (linkat(dir, path.c_str(), staging, backup.c_str(), 0) != 0) {
            failedName = f.name;
            return false;
        }
        f.backup = backup;
    }
    std::vector<std::string> toMake;
    for (const auto& parts : dirs) {
        std::string path;
        for (const std::string& part : parts) {
            path += (path.empty() ? "" : "/") + part;
            if (TargetKind(dir, path) == 0) {
                bool listed = false;
                for (const std::string& m : toMake) listed = listed || m == path;
                if (!listed) toMake.push_back(path);
            }
        }
    }
    if (!WriteJournal(toMake)) {
        failedName = stagingName + "/" + kJournal;
        return false;
    }
    for (const auto& parts : dirs) {
        std::string path;
        for (const std::string& part : parts) {
            path += (path.empty() ? "" : "/") + part;
            if (mkdirat(dir, path.c_str(), 0755) == 0) {
                madeDirs.push_back(path);
            } else if (errno != EEXIST || TargetKind(dir, path) != 'd') {
                failedName = JoinParts(parts, parts.size()) + "/";
                return false;
            }
        }
    }
    for (File& f : files) {
        int parent = OpenParent(dir, f.parts, f.parts.size() - 1, false);
        f.moved = parent >= 0 && renameat(staging, f.staged.c_str(), parent, f.parts.back().c_str()) == 0;
        if (parent >= 0) close(parent);
        if (!f.moved) {
            failedName = f.name;
            return false;
        }
    }
    for (File& f : files) SyncParentOf(dir, f.parts);
    for (const std::string& d : madeDirs) {
        std::vector<std::string> parts;
        if (SplitEntryPath(d.c_str(), parts)) SyncParentOf(dir, parts);
    }
    // Done: the journal goes first, then what only it explained.
    unlinkat(staging, kJournal, 0);
    SyncFd(staging);
    for (File& f : files)
        if (!f.backup.empty()) unlinkat(staging, f.backup.c_str(), 0);
    files.clear();
    close(staging);
    staging = -1;
    unlinkat(dir, stagingName.c_str(), AT_REMOVEDIR);
    SyncFd(dir);
    return true;
}

// ---------------------------------------------------------------- settling

// One journal entry read back.
struct JournalFile {
    std::string staged, backup;
    std::vector<std::string> parts;
};

// The journal of a staging folder; false when there is none or it is not one
// (then nothing of the packet ever moved, or the folder is no unpack's).
bool ReadJournal(int staging, const char* name, std::vector<std::string>& madeDirs, std::vector<JournalFile>& files) {
    int fd = openat(staging, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0 && data.size() < (8u << 20);) data.append(block, (size_t)n);
    close(fd);
    std::vector<std::string> texts;
    for (size_t at = 0; at < data.size();) {
        size_t end = data.find('\0', at);
        if (end == std::string::npos) return false;
        texts.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    if (texts.empty() || texts[0] != kJournalTag) return false;
    for (size_t i = 1; i < texts.size();) {
        if (texts[i] == "d" && i + 1 < texts.size()) {
            madeDirs.push_back(texts[i + 1]);
            i += 2;
        } else if (texts[i] == "f" && i + 3 < texts.size()) {
            JournalFile f;
            f.staged = texts[i + 1];
            f.backup = texts[i + 2];
            // Names inside the staging folder and places below the target only.
            if (f.staged.empty() || f.staged.find('/') != std::string::npos || f.backup.find('/') != std::string::npos ||
                !SplitEntryPath(texts[i + 3].c_str(), f.parts))
                return false;
            files.push_back(f);
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// A listing of the open folder, which stays open itself (null when none).
DIR* OpenListing(int dir) {
    int fd = dup(dir);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d && fd >= 0) close(fd);
    return d;
}

bool Present(int dir, const std::string& name) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Settles the staging folder name of the target dir: true when it is gone.
bool SettleStaging(int dir, const char* targetDir, const char* name) {
    int staging = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staging < 0) return false;
    std::vector<std::string> madeDirs;
    std::vector<JournalFile> files;
    bool rollback = ReadJournal(staging, kRollback, madeDirs, files);
    bool journal = rollback || ReadJournal(staging, kJournal, madeDirs, files);
    bool keep = false;
    if (journal) {
        // A file whose staged copy is gone stands in the target.
        size_t moved = 0;
        for (const JournalFile& f : files) moved += !Present(staging, f.staged);
        if (!rollback && moved == files.size()) {
            Sys_LogLine("Zip: the unpack cut short in %s%s had placed every file: finished", targetDir, name);
        } else {
            Sys_LogLine("Zip: the unpack cut short in %s%s had placed %u of %u files: the old ones put back", targetDir,
                        name, (unsigned)moved, (unsigned)files.size());
            // A later stop goes on putting back.
            if (!rollback && renameat(staging, kJournal, staging, kRollback) == 0) SyncFd(staging);
            for (size_t i = files.size(); i-- > 0;) {
                const JournalFile& f = files[i];
                if (Present(staging, f.staged)) continue; // never moved
                int parent = OpenParent(dir, f.parts, f.parts.size() - 1, false);
                if (f.backup.empty()) {
                    if (parent >= 0) unlinkat(parent, f.parts.back().c_str(), 0);
                } else if (Present(staging, f.backup)) {
                    // One that cannot go back stays in the staging folder, its only copy.
                    if (parent < 0 || renameat(staging, f.backup.c_str(), parent, f.parts.back().c_str()) != 0)
                        keep = true;
                } // else put back already
                SyncFd(parent);
                if (parent >= 0) close(parent);
            }
            for (size_t i = madeDirs.size(); i-- > 0;) unlinkat(dir, madeDirs[i].c_str(), AT_REMOVEDIR);
            SyncFd(dir);
        }
    } else {
        Sys_LogLine("Zip: the unpack cut short in %s%s had placed nothing: removed", targetDir, name);
    }
    if (!keep) {
        // The journal last: until the rest is gone it still tells.
        DIR* d = OpenListing(staging);
        std::vector<std::string> names;
        while (struct dirent* e = d ? readdir(d) : nullptr)
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, kJournal) &&
                strcmp(e->d_name, kRollback))
                names.push_back(e->d_name);
        if (d) closedir(d);
        for (const std::string& n : names) unlinkat(staging, n.c_str(), 0);
        unlinkat(staging, kRollback, 0);
        unlinkat(staging, kJournal, 0);
    }
    close(staging);
    if (keep) {
        Sys_LogLine("Zip: %s%s kept: an old file in it could not be put back", targetDir, name);
        return false;
    }
    bool gone = unlinkat(dir, name, AT_REMOVEDIR) == 0;
    SyncFd(dir);
    return gone;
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
    u.target = targetDir;
    if (u.target.empty() || u.target.back() != '/') u.target += '/';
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
        if (strlen(targetDir) + strlen(name) > 2047 || IsStagingName(parts[0].c_str())) {
            // A name is never cut: it would write some other file.
            if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%.64s", name);
            failed = true;
            break;
        }
        if (type == AE_IFDIR) {
            u.dirs.push_back(parts);
            continue;
        }
        mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        std::string staged = std::to_string(u.files.size());
        int out = openat(u.staging, staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (out < 0) {
            if (error && errorSize) Str_Format(error, errorSize, "ОШИБКА ОТКРЫТИЯ ФАЙЛА НА ЗАПИСЬ:\n%s", name);
            failed = true;
            break;
        }
        Unpacked::File staging;
        staging.staged = staged;
        staging.name = name;
        staging.parts = parts;
        u.files.push_back(staging);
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
        // Whole on the storage before the commit may move it into place.
        if (!writeFailed && !readFailed && fsync(out) != 0) writeFailed = true;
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
        if (!u.Plan(name) || !u.Commit(name)) {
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

int Zip_SettleUnpacks(const char* targetDir) {
    if (!targetDir) return -1;
    int dir = OsOpen(targetDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0; // no target, nothing cut short in it
    std::vector<std::string> names;
    DIR* d = OpenListing(dir);
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        struct stat st;
        if (IsStagingName(e->d_name) && fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            names.push_back(e->d_name);
    }
    if (d) closedir(d);
    int settled = 0;
    for (const std::string& n : names) settled += SettleStaging(dir, targetDir, n.c_str()) ? 1 : 0;
    close(dir);
    return settled;
}
