// The program's syncs, recorded in front of the C library's (sync_record.h).
#include "sync_record.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Device and inode identify a file whatever its path, so its record survives a rename, while
// another file put under the old name does not match.
typedef std::pair<dev_t, ino_t> Id;

struct Record {
    std::mutex lock;
    // Read before the lock is taken, so a sync made while recording is off does no more than this
    // check.
    std::atomic<bool> on{false};
    std::map<Id, off_t> synced;                                // file: its size at its last sync
    std::map<Id, std::map<std::string, Id>> listings;          // folder: its last synced listing
};

Record& TheRecord() {
    static Record* r = new Record; // syncs may come from threads that outlive the statics
    return *r;
}

// Runs after a sync that succeeded; if a look at the descriptor fails, the earlier record stays as
// it was.
void Note(int fd) {
    Record& r = TheRecord();
    if (!r.on.load(std::memory_order_acquire)) return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    Id id(st.st_dev, st.st_ino);
    if (S_ISREG(st.st_mode)) {
        std::lock_guard<std::mutex> g(r.lock);
        r.synced[id] = st.st_size;
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    std::map<std::string, Id> names;
    // Opening "." anew gives a descriptor of our own: reading it leaves the caller's directory
    // position alone, and closedir closes ours, not the caller's.
    int d = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = d >= 0 ? fdopendir(d) : nullptr;
    if (!dir) {
        if (d >= 0) close(d);
        return;
    }
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        struct stat est;
        // Links are not followed, so an entry is noted as itself, just as NotDurable looks at it
        // with lstat. An entry gone since readdir is skipped.
        if (name == "." || name == ".." || fstatat(dirfd(dir), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        names[name] = Id(est.st_dev, est.st_ino);
    }
    closedir(dir);
    std::lock_guard<std::mutex> g(r.lock);
    // Replaces the whole listing, so names removed since the last sync drop out; RemovalNotDurable
    // relies on this.
    r.listings[id] = names;
}

// RTLD_NEXT looks past this object; a plain lookup could find the wrapper itself and recurse
// without end.
template <typename F> F Real(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

// "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
void Split(const std::string& path, std::string& folder, std::string& name) {
    size_t slash = path.find_last_of('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last synced listing of the folder; false (with why) when there is none.
bool Listing(const std::string& folder, std::map<std::string, Id>& out, std::string& why) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        why = "no folder " + folder;
        return false;
    }
    Record& r = TheRecord();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.listings.find(Id(st.st_dev, st.st_ino));
    if (it == r.listings.end()) {
        why = "the folder " + folder + " was never synced";
        return false;
    }
    out = it->second;
    return true;
}

} // namespace

extern "C" int fsync(int fd) {
    static auto real = Real<int (*)(int)>("fsync");
    int rc = real(fd);
    if (rc == 0) Note(fd);
    return rc;
}

extern "C" int fdatasync(int fd) {
    static auto real = Real<int (*)(int)>("fdatasync");
    int rc = real(fd);
    if (rc == 0) Note(fd);
    return rc;
}

namespace sync_record {

void Start() {
    Record& r = TheRecord();
    std::lock_guard<std::mutex> g(r.lock);
    r.synced.clear();
    r.listings.clear();
    r.on.store(true, std::memory_order_release);
}

void Stop() { TheRecord().on.store(false, std::memory_order_release); }

std::string NotDurable(const std::string& hostPath) {
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return hostPath + " is no file";
    Id id(st.st_dev, st.st_ino);
    {
        // This block must end before Listing is called, which takes the same non-recursive mutex.
        Record& r = TheRecord();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.synced.find(id);
        if (it == r.synced.end()) return hostPath + ": its bytes were never synced";
        // A file synced at 100 bytes and then grown to 120 is reported here.
        if (it->second != st.st_size)
            return hostPath + ": synced at " + std::to_string((long long)it->second) + " bytes, holds " +
                   std::to_string((long long)st.st_size);
    }
    std::string folder, name, why;
    Split(hostPath, folder, name);
    std::map<std::string, Id> names;
    if (!Listing(folder, names, why)) return hostPath + ": " + why;
    auto n = names.find(name);
    if (n == names.end()) return hostPath + ": not in the synced listing of its folder";
    // Happens when a new file is renamed over the name and the folder is not synced again: the
    // listing still holds the old inode.
    if (n->second != id) return hostPath + ": its folder was synced naming another file";
    return "";
}

// Asks the recorded listing alone, not whether the file is gone now; a folder with no synced
// listing counts as not durable.
std::string RemovalNotDurable(const std::string& hostPath) {
    std::string folder, name, why;
    Split(hostPath, folder, name);
    std::map<std::string, Id> names;
    if (!Listing(folder, names, why)) return hostPath + ": " + why;
    if (names.count(name)) return hostPath + ": still in the synced listing of its folder";
    return "";
}

} // namespace sync_record
