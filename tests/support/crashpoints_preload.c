// Preloaded into cashapp by the crash-point runner (tests/app_shipped/crashpoint_test.cpp):
// counts the program's durable steps and ends it, with everything it started, right
// after a chosen one, as a power loss would.
//
// A step is any of:
//   a file created or truncated, written, synced, renamed, linked or removed under the
//     terminal root (TERMINAL_ROOT), outside .host/ (the host's side of the devices),
//     dev/, tmp/ (a RAM disk on the terminal: nothing there outlives a power loss) and
//     the *.log files, which no recovery reads;
//   a packet or a service request (DLE and a letter; the wake-up DLE '9' excepted, it
//     is repeated while the line is idle) written to the controller's line (a tty);
//   a request to a peer over TCP or TLS: written, and about to be answered (the step is
//     taken before the first read after the writes, so the peer has the whole request);
//   an application started (fork) or ended (waitpid), as the bank application is.
//
// CRASHPOINT_ARM names a file: while it exists, steps are counted and each one goes to
// the file CRASHPOINT_LOG as "N<TAB>kind<TAB>what"; the number in the arm file (0: none)
// is the step after which the process group gets SIGKILL. The library clears
// LD_PRELOAD at its start, so the applications the program runs go without it.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#define CP_STX 0x02
#define CP_DLE 0x10
#define CP_FDS 4096

static int active;
static char root[PATH_MAX], realRoot[PATH_MAX];
static size_t rootLen, realRootLen;
static char armPath[PATH_MAX], logPath[PATH_MAX];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned long count;
// Per descriptor: 1 a TCP socket with a request written and not yet answered, 2 a
// socket carrying TLS (its records are counted through the TLS calls).
static unsigned char sockState[CP_FDS];
// TLS connections with a request written and not yet answered.
static void* tlsPending[64];

#define REAL(name) static __typeof__(name)* real_##name
#define RESOLVE(name) ((__typeof__(name)*)Next((void**)&real_##name, #name))

// The next definition of a function the library stands in front of, looked up once.
static void* Next(void** slot, const char* name) {
    if (!*slot) *slot = dlsym(RTLD_NEXT, name);
    return *slot;
}

// The library's own file work goes straight to the kernel.
static int sysOpen(const char* path, int flags, int mode) { return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode); }
static ssize_t sysWrite(int fd, const void* b, size_t n) { return syscall(SYS_write, fd, b, n); }
static ssize_t sysRead(int fd, void* b, size_t n) { return syscall(SYS_read, fd, b, n); }
static int sysClose(int fd) { return (int)syscall(SYS_close, fd); }

__attribute__((constructor)) static void CpInit(void) {
    const char* r = getenv("TERMINAL_ROOT");
    const char* a = getenv("CRASHPOINT_ARM");
    const char* l = getenv("CRASHPOINT_LOG");
    unsetenv("LD_PRELOAD");
    if (!r || !a || !l || strlen(r) >= sizeof root || strlen(a) >= sizeof armPath || strlen(l) >= sizeof logPath) return;
    strcpy(root, r);
    rootLen = strlen(root);
    while (rootLen > 1 && root[rootLen - 1] == '/') root[--rootLen] = 0;
    if (!realpath(root, realRoot)) strcpy(realRoot, root);
    realRootLen = strlen(realRoot);
    strcpy(armPath, a);
    strcpy(logPath, l);
    active = 1;
}

// The step to end at: -1 unarmed (nothing counted), 0 armed without one.
static long Armed(void) {
    int fd = sysOpen(armPath, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    char buf[32];
    ssize_t n = sysRead(fd, buf, sizeof buf - 1);
    sysClose(fd);
    buf[n > 0 ? n : 0] = 0;
    return strtol(buf, NULL, 10);
}

static void LogLine(const char* line) {
    int fd = sysOpen(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    sysWrite(fd, line, strlen(line));
    sysClose(fd);
}

// One step done: counted and logged while armed; the end when it is the one.
static void Step(const char* kind, const char* fmt, ...) {
    if (!active) return;
    int saved = errno;
    long at = Armed();
    if (at >= 0) {
        char what[PATH_MAX * 2 + 64];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(what, sizeof what, fmt, ap);
        va_end(ap);
        pthread_mutex_lock(&lock);
        unsigned long n = ++count;
        char line[sizeof what + 64];
        snprintf(line, sizeof line, "%lu\t%s\t%s\n", n, kind, what);
        LogLine(line);
        if (at > 0 && (unsigned long)at == n) {
            LogLine("killed\n");
            // The power goes: the program and whatever it started.
            syscall(SYS_kill, 0, SIGKILL);
            syscall(SYS_kill, getpid(), SIGKILL);
        }
        pthread_mutex_unlock(&lock);
    }
    errno = saved;
}

// An absolute form of path (relative to dirfd) in out.
static void Absolute(int dirfd, const char* path, char* out, size_t size) {
    if (!path) {
        out[0] = 0;
        return;
    }
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) base[0] = 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        base[n > 0 ? n : 0] = 0;
    }
    snprintf(out, size, "%s/%s", base, path);
}

// The terminal path of a host path that counts ("" when it does not).
static const char* OfInterest(const char* abs) {
    const char* rest = NULL;
    if (rootLen && strncmp(abs, root, rootLen) == 0 && abs[rootLen] == '/') rest = abs + rootLen;
    else if (realRootLen && strncmp(abs, realRoot, realRootLen) == 0 && abs[realRootLen] == '/')
        rest = abs + realRootLen;
    if (!rest) return NULL;
    if (strncmp(rest, "/.host/", 7) == 0 || strncmp(rest, "/dev/", 5) == 0 || strncmp(rest, "/proc/", 6) == 0 ||
        strncmp(rest, "/sys/", 5) == 0 || strncmp(rest, "/tmp/", 5) == 0)
        return NULL;
    size_t n = strlen(rest);
    if (n >= 4 && strcmp(rest + n - 4, ".log") == 0) return NULL;
    return rest;
}

static const char* PathOfInterest(int dirfd, const char* path, char* buf, size_t size) {
    if (!active || !path) return NULL;
    Absolute(dirfd, path, buf, size);
    return OfInterest(buf);
}

// What a descriptor is: 'f' a file of interest (its terminal path in out), 't' a tty,
// 's' a TCP socket (its peer in out), 0 anything else.
static char Kind(int fd, char* out, size_t size) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    if (strncmp(target, "socket:", 7) == 0) {
        struct sockaddr_storage ss;
        socklen_t len = sizeof ss;
        int type = 0;
        socklen_t tl = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0 || type != SOCK_STREAM) return 0;
        if (getpeername(fd, (struct sockaddr*)&ss, &len) != 0) return 0;
        char host[INET6_ADDRSTRLEN] = "";
        int port = 0;
        if (ss.ss_family == AF_INET) {
            struct sockaddr_in* s = (struct sockaddr_in*)&ss;
            inet_ntop(AF_INET, &s->sin_addr, host, sizeof host);
            port = ntohs(s->sin_port);
        } else if (ss.ss_family == AF_INET6) {
            struct sockaddr_in6* s = (struct sockaddr_in6*)&ss;
            inet_ntop(AF_INET6, &s->sin6_addr, host, sizeof host);
            port = ntohs(s->sin6_port);
        } else {
            return 0;
        }
        snprintf(out, size, "%s:%d", host, port);
        return 's';
    }
    if (strncmp(target, "/dev/pts/", 9) == 0 || strncmp(target, "/dev/tty", 8) == 0) return 't';
    const char* rest = OfInterest(target);
    if (!rest) return 0;
    snprintf(out, size, "%s", rest);
    return 'f';
}

// Bytes written to descriptor fd.
static void Wrote(int fd, const void* data, ssize_t n) {
    if (!active || n <= 0 || fd < 0) return;
    char what[PATH_MAX];
    const unsigned char* b = (const unsigned char*)data;
    switch (Kind(fd, what, sizeof what)) {
    case 'f': Step("write", "%s (%zd bytes)", what, n); break;
    case 't':
        if (b && b[0] == CP_STX && n >= 8) Step("controller", "command %c%c", b[6], b[7]);
        else if (b && b[0] == CP_DLE && n == 2 && b[1] != '9') Step("controller", "DLE '%c'", b[1]);
        break;
    case 's':
        if (fd < CP_FDS && sockState[fd] != 2) {
            if (b && n >= 3 && b[0] == 0x16 && b[1] == 0x03) sockState[fd] = 2; // a TLS handshake
            else sockState[fd] = 1;
        }
        break;
    default: break;
    }
}

// About to read from fd: a request written to it is complete.
static void Reading(int fd) {
    if (!active || fd < 0 || fd >= CP_FDS || sockState[fd] != 1) return;
    sockState[fd] = 0;
    char what[PATH_MAX];
    if (Kind(fd, what, sizeof what) == 's') Step("request", "tcp %s", what);
}

static void Closed(int fd) {
    if (fd >= 0 && fd < CP_FDS) sockState[fd] = 0;
}

// --- files

static int Writable(int flags) { return (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR; }

// Before an open: whether it changes the file (truncates or creates it).
static int Changes(int dirfd, const char* path, int flags, char* buf, size_t size, const char** rest) {
    *rest = PathOfInterest(dirfd, path, buf, size);
    if (!*rest || !Writable(flags)) return 0;
    if (flags & O_TRUNC) return 1;
    if (flags & O_CREAT) return access(buf, F_OK) != 0;
    return 0;
}

static int OpenAt(int dirfd, const char* path, int flags, mode_t mode, int (*call)(int, const char*, int, ...)) {
    char buf[PATH_MAX];
    const char* rest = NULL;
    int change = Changes(dirfd, path, flags, buf, sizeof buf, &rest);
    int r = call(dirfd, path, flags, mode);
    if (r >= 0) {
        Closed(r);
        if (change) Step("open", "%s (%s)", rest, (flags & O_TRUNC) ? "truncated" : "created");
    }
    return r;
}

REAL(openat);
REAL(openat64);

// The mode of a variadic open, there only when the flags create a file; used inside
// the wrappers below alone (it reads their variadic arguments).
#define OPEN_MODE(flags)                                                                              \
    __extension__({                                                                                   \
        mode_t mode_ = 0;                                                                             \
        if ((flags) & (O_CREAT | O_TMPFILE)) {                                                        \
            va_list ap_;                                                                              \
            va_start(ap_, flags);                                                                     \
            mode_ = va_arg(ap_, mode_t);                                                              \
            va_end(ap_);                                                                              \
        }                                                                                             \
        mode_;                                                                                        \
    })

int openat(int dirfd, const char* path, int flags, ...) {
    return OpenAt(dirfd, path, flags, OPEN_MODE(flags), RESOLVE(openat));
}
int openat64(int dirfd, const char* path, int flags, ...) {
    return OpenAt(dirfd, path, flags, OPEN_MODE(flags), RESOLVE(openat64));
}
int open(const char* path, int flags, ...) {
    return OpenAt(AT_FDCWD, path, flags, OPEN_MODE(flags), RESOLVE(openat));
}
int open64(const char* path, int flags, ...) {
    return OpenAt(AT_FDCWD, path, flags, OPEN_MODE(flags), RESOLVE(openat64));
}
int __open_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0, RESOLVE(openat)); }
int __open64_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0, RESOLVE(openat64)); }
int __openat_2(int dirfd, const char* path, int flags) { return OpenAt(dirfd, path, flags, 0, RESOLVE(openat)); }
int __openat64_2(int dirfd, const char* path, int flags) { return OpenAt(dirfd, path, flags, 0, RESOLVE(openat64)); }
int creat(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, RESOLVE(openat));
}
int creat64(const char* path, mode_t mode) {
    return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode, RESOLVE(openat64));
}

// Streams opened to write under the root: their data goes out at fclose.
static FILE* streams[64];
static char streamPaths[64][96];

REAL(fopen);
REAL(fopen64);
REAL(fclose);

static FILE* Fopen(const char* path, const char* mode, FILE* (*call)(const char*, const char*)) {
    char buf[PATH_MAX];
    const char* rest = PathOfInterest(AT_FDCWD, path, buf, sizeof buf);
    int writing = rest && mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
    int change = writing && (strchr(mode, 'w') || access(buf, F_OK) != 0);
    FILE* f = call(path, mode);
    if (f && writing) {
        pthread_mutex_lock(&lock);
        for (int i = 0; i < 64; i++)
            if (!streams[i]) {
                streams[i] = f;
                snprintf(streamPaths[i], sizeof streamPaths[i], "%s", rest);
                break;
            }
        pthread_mutex_unlock(&lock);
        if (change) Step("open", "%s (%s)", rest, strchr(mode, 'w') ? "truncated" : "created");
    }
    return f;
}
FILE* fopen(const char* path, const char* mode) { return Fopen(path, mode, RESOLVE(fopen)); }
FILE* fopen64(const char* path, const char* mode) { return Fopen(path, mode, RESOLVE(fopen64)); }
int fclose(FILE* f) {
    char path[96] = "";
    if (active) {
        pthread_mutex_lock(&lock);
        for (int i = 0; i < 64; i++)
            if (streams[i] == f) {
                streams[i] = NULL;
                snprintf(path, sizeof path, "%s", streamPaths[i]);
                break;
            }
        pthread_mutex_unlock(&lock);
    }
    if (f) Closed(fileno(f));
    int r = RESOLVE(fclose)(f);
    if (path[0]) Step("write", "%s (stream closed)", path);
    return r;
}

REAL(write);
REAL(pwrite);
REAL(pwrite64);
REAL(writev);

ssize_t write(int fd, const void* b, size_t n) {
    ssize_t r = RESOLVE(write)(fd, b, n);
    Wrote(fd, b, r);
    return r;
}
ssize_t pwrite(int fd, const void* b, size_t n, off_t off) {
    ssize_t r = RESOLVE(pwrite)(fd, b, n, off);
    Wrote(fd, b, r);
    return r;
}
ssize_t pwrite64(int fd, const void* b, size_t n, off64_t off) {
    ssize_t r = RESOLVE(pwrite64)(fd, b, n, off);
    Wrote(fd, b, r);
    return r;
}
ssize_t writev(int fd, const struct iovec* iov, int cnt) {
    ssize_t r = RESOLVE(writev)(fd, iov, cnt);
    Wrote(fd, cnt > 0 ? iov[0].iov_base : NULL, r);
    return r;
}

REAL(fsync);
REAL(fdatasync);
REAL(ftruncate);
REAL(ftruncate64);

static void Synced(int fd, const char* kind) {
    if (!active) return;
    char what[PATH_MAX];
    if (Kind(fd, what, sizeof what) == 'f') Step(kind, "%s", what);
}
int fsync(int fd) {
    int r = RESOLVE(fsync)(fd);
    if (r == 0) Synced(fd, "fsync");
    return r;
}
int fdatasync(int fd) {
    int r = RESOLVE(fdatasync)(fd);
    if (r == 0) Synced(fd, "fsync");
    return r;
}
int ftruncate(int fd, off_t len) {
    int r = RESOLVE(ftruncate)(fd, len);
    if (r == 0) Synced(fd, "truncate");
    return r;
}
int ftruncate64(int fd, off64_t len) {
    int r = RESOLVE(ftruncate64)(fd, len);
    if (r == 0) Synced(fd, "truncate");
    return r;
}

// A call on one or two paths that changes the tree.
#define PATH_CALL(kind, call, dirA, a, dirB, b)                                                       \
    char ba[PATH_MAX] = "", bb[PATH_MAX] = "";                                                       \
    const char* ra = PathOfInterest(dirA, a, ba, sizeof ba);                                        \
    const char* rb = PathOfInterest(dirB, b, bb, sizeof bb);                                        \
    int r = call;                                                                                    \
    if (r == 0 && (ra || rb)) {                                                                      \
        if (b) Step(kind, "%s -> %s", ra ? ra : ba, rb ? rb : bb);                                   \
        else Step(kind, "%s", ra);                                                                   \
    }                                                                                                \
    return r;

REAL(rename);
REAL(renameat);
REAL(renameat2);
REAL(unlink);
REAL(unlinkat);
REAL(remove);
REAL(rmdir);
REAL(mkdir);
REAL(mkdirat);
REAL(link);
REAL(linkat);
REAL(symlink);
REAL(symlinkat);
REAL(truncate);

int rename(const char* a, const char* b) { PATH_CALL("rename", RESOLVE(rename)(a, b), AT_FDCWD, a, AT_FDCWD, b) }
int renameat(int da, const char* a, int db, const char* b) {
    PATH_CALL("rename", RESOLVE(renameat)(da, a, db, b), da, a, db, b)
}
int renameat2(int da, const char* a, int db, const char* b, unsigned flags) {
    PATH_CALL("rename", RESOLVE(renameat2)(da, a, db, b, flags), da, a, db, b)
}
int unlink(const char* a) { PATH_CALL("unlink", RESOLVE(unlink)(a), AT_FDCWD, a, AT_FDCWD, (const char*)NULL) }
int unlinkat(int d, const char* a, int flags) {
    PATH_CALL("unlink", RESOLVE(unlinkat)(d, a, flags), d, a, AT_FDCWD, (const char*)NULL)
}
int remove(const char* a) { PATH_CALL("unlink", RESOLVE(remove)(a), AT_FDCWD, a, AT_FDCWD, (const char*)NULL) }
int rmdir(const char* a) { PATH_CALL("rmdir", RESOLVE(rmdir)(a), AT_FDCWD, a, AT_FDCWD, (const char*)NULL) }
int mkdir(const char* a, mode_t m) { PATH_CALL("mkdir", RESOLVE(mkdir)(a, m), AT_FDCWD, a, AT_FDCWD, (const char*)NULL) }
int mkdirat(int d, const char* a, mode_t m) {
    PATH_CALL("mkdir", RESOLVE(mkdirat)(d, a, m), d, a, AT_FDCWD, (const char*)NULL)
}
int link(const char* a, const char* b) { PATH_CALL("link", RESOLVE(link)(a, b), AT_FDCWD, a, AT_FDCWD, b) }
int linkat(int da, const char* a, int db, const char* b, int flags) {
    PATH_CALL("link", RESOLVE(linkat)(da, a, db, b, flags), da, a, db, b)
}
int symlink(const char* a, const char* b) {
    PATH_CALL("link", RESOLVE(symlink)(a, b), AT_FDCWD, (const char*)NULL, AT_FDCWD, b)
}
int symlinkat(const char* a, int d, const char* b) {
    PATH_CALL("link", RESOLVE(symlinkat)(a, d, b), AT_FDCWD, (const char*)NULL, d, b)
}
int truncate(const char* a, off_t len) {
    PATH_CALL("truncate", RESOLVE(truncate)(a, len), AT_FDCWD, a, AT_FDCWD, (const char*)NULL)
}

// --- sockets

REAL(send);
REAL(sendto);
REAL(sendmsg);
REAL(read);
REAL(readv);
REAL(recv);
REAL(recvfrom);
REAL(recvmsg);
REAL(close);

ssize_t send(int fd, const void* b, size_t n, int flags) {
    ssize_t r = RESOLVE(send)(fd, b, n, flags);
    Wrote(fd, b, r);
    return r;
}
ssize_t sendto(int fd, const void* b, size_t n, int flags, const struct sockaddr* to, socklen_t tl) {
    ssize_t r = RESOLVE(sendto)(fd, b, n, flags, to, tl);
    Wrote(fd, b, r);
    return r;
}
ssize_t sendmsg(int fd, const struct msghdr* m, int flags) {
    ssize_t r = RESOLVE(sendmsg)(fd, m, flags);
    Wrote(fd, m && m->msg_iovlen > 0 ? m->msg_iov[0].iov_base : NULL, r);
    return r;
}
ssize_t read(int fd, void* b, size_t n) {
    Reading(fd);
    return RESOLVE(read)(fd, b, n);
}
ssize_t readv(int fd, const struct iovec* iov, int cnt) {
    Reading(fd);
    return RESOLVE(readv)(fd, iov, cnt);
}
ssize_t recv(int fd, void* b, size_t n, int flags) {
    Reading(fd);
    return RESOLVE(recv)(fd, b, n, flags);
}
ssize_t recvfrom(int fd, void* b, size_t n, int flags, struct sockaddr* from, socklen_t* fl) {
    Reading(fd);
    return RESOLVE(recvfrom)(fd, b, n, flags, from, fl);
}
ssize_t recvmsg(int fd, struct msghdr* m, int flags) {
    Reading(fd);
    return RESOLVE(recvmsg)(fd, m, flags);
}
int close(int fd) {
    Closed(fd);
    return RESOLVE(close)(fd);
}

// --- TLS (OpenSSL, when the program has it loaded)

typedef struct ssl_st SSL;
int SSL_write(SSL* s, const void* b, int n);
int SSL_write_ex(SSL* s, const void* b, size_t n, size_t* written);
int SSL_read(SSL* s, void* b, int n);
int SSL_read_ex(SSL* s, void* b, size_t n, size_t* got);
int SSL_peek(SSL* s, void* b, int n);
REAL(SSL_write);
REAL(SSL_write_ex);
REAL(SSL_read);
REAL(SSL_read_ex);
REAL(SSL_peek);

static void TlsWrote(SSL* s) {
    if (!active) return;
    pthread_mutex_lock(&lock);
    int free = -1, found = 0;
    for (int i = 0; i < 64; i++) {
        if (tlsPending[i] == s) found = 1;
        if (!tlsPending[i] && free < 0) free = i;
    }
    if (!found && free >= 0) tlsPending[free] = s;
    pthread_mutex_unlock(&lock);
}
static void TlsReading(SSL* s) {
    if (!active) return;
    int found = 0;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < 64; i++)
        if (tlsPending[i] == s) tlsPending[i] = NULL, found = 1;
    pthread_mutex_unlock(&lock);
    if (!found) return;
    static int (*getFd)(const SSL*);
    if (!getFd) getFd = (int (*)(const SSL*))dlsym(RTLD_DEFAULT, "SSL_get_fd");
    char what[PATH_MAX] = "?";
    int fd = getFd ? getFd(s) : -1;
    if (fd < 0 || Kind(fd, what, sizeof what) != 's') snprintf(what, sizeof what, "?");
    Step("request", "tls %s", what);
}

int SSL_write(SSL* s, const void* b, int n) {
    int r = RESOLVE(SSL_write)(s, b, n);
    if (r > 0) TlsWrote(s);
    return r;
}
int SSL_write_ex(SSL* s, const void* b, size_t n, size_t* written) {
    int r = RESOLVE(SSL_write_ex)(s, b, n, written);
    if (r > 0) TlsWrote(s);
    return r;
}
int SSL_read(SSL* s, void* b, int n) {
    TlsReading(s);
    return RESOLVE(SSL_read)(s, b, n);
}
int SSL_read_ex(SSL* s, void* b, size_t n, size_t* got) {
    TlsReading(s);
    return RESOLVE(SSL_read_ex)(s, b, n, got);
}
int SSL_peek(SSL* s, void* b, int n) {
    TlsReading(s);
    return RESOLVE(SSL_peek)(s, b, n);
}

// --- applications

REAL(fork);
REAL(waitpid);
REAL(execv);

pid_t fork(void) {
    pid_t r = RESOLVE(fork)();
    if (r == 0) active = 0; // the child is not the program
    else if (r > 0) Step("spawn", "pid %d", (int)r);
    return r;
}
pid_t waitpid(pid_t pid, int* status, int options) {
    int st = 0;
    pid_t r = RESOLVE(waitpid)(pid, &st, options);
    if (status) *status = st;
    if (r > 0) Step("ended", "pid %d status %d", (int)r, st);
    return r;
}
// In the child: which application a spawn ran (a note, not a step).
int execv(const char* path, char* const argv[]) {
    if (getenv("CRASHPOINT_LOG")) {
        char line[PATH_MAX + 64];
        snprintf(line, sizeof line, "#\tpid %d runs %s\n", (int)getpid(), path);
        int fd = sysOpen(getenv("CRASHPOINT_LOG"), O_WRONLY | O_APPEND | O_CLOEXEC, 0);
        if (fd >= 0) sysWrite(fd, line, strlen(line)), sysClose(fd);
    }
    return RESOLVE(execv)(path, argv);
}
