// The OS serial-port service over the pseudo-terminal that a peer links at
// "/dev/osport<channel>" in the terminal root.
#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace {

constexpr int kChannels = 256;
std::mutex portLock;
// One descriptor per channel, -1 when closed. slot() fills in the -1 values on first use.
int portFd[kChannels];
bool portInit = false;

// Callers hold portLock.
int* slot(int channel) {
    // A static array starts as zeros, and 0 is a valid descriptor, so the entries must become -1
    // before any is looked at.
    if (!portInit) {
        for (int& fd : portFd) fd = -1;
        portInit = true;
    }
    if (channel < 0 || channel >= kChannels) return nullptr;
    return &portFd[channel];
}

// Copies the descriptor out and releases the lock, so a long send or receive does not hold up
// other channels. Returns -1 both for a closed channel and for one out of range.
int openFd(int channel) {
    std::lock_guard<std::mutex> lock(portLock);
    int* s = slot(channel);
    return s ? *s : -1;
}

// Returns 0 for a rate not listed, which parseAttr refuses.
speed_t baudCode(long baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return (speed_t)0;
    }
}

// "115200, 8, n, 1" (blanks optional; parity n, e or o in either case).
bool parseAttr(const char* attr, struct termios* tio) {
    if (!attr) return false;
    long baud = 0;
    int bits = 0, stop = 0;
    char parity = 0;
    // A blank in the format matches any run of white space or none, so "9600,8,N,1" also parses.
    // All four fields are required.
    if (sscanf(attr, " %ld , %d , %c , %d", &baud, &bits, &parity, &stop) != 4) return false;
    speed_t speed = baudCode(baud);
    if (speed == 0) return false;
    // Zeroed flags give a raw line: no echo, no line editing and no translation of carriage
    // returns or newlines, so binary data passes unchanged.
    memset(tio, 0, sizeof *tio);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    tio->c_cflag = CLOCAL | CREAD;
    switch (bits) {
    case 5: tio->c_cflag |= CS5; break;
    case 6: tio->c_cflag |= CS6; break;
    case 7: tio->c_cflag |= CS7; break;
    case 8: tio->c_cflag |= CS8; break;
    default: return false;
    }
    switch (parity) {
    case 'n': case 'N': break;
    case 'e': case 'E': tio->c_cflag |= PARENB; break;
    case 'o': case 'O': tio->c_cflag |= PARENB | PARODD; break;
    default: return false;
    }
    if (stop == 2) tio->c_cflag |= CSTOPB;
    else if (stop != 1) return false;
    // With both at 0, a read returns at once with whatever is queued; OsPortRecv does its own
    // waiting.
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
    cfsetispeed(tio, speed);
    cfsetospeed(tio, speed);
    return true;
}

// The monotonic clock keeps a receive deadline right when the system time is changed.
long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Opens and configures the line before touching the channel table, so a failed reopen leaves the
// old line in use.
extern "C" int OsPortOpen(int channel, const char* attr) {
    struct termios tio;
    if (channel < 0 || channel >= kChannels) return ERR_PORT_CHANNEL;
    if (!parseAttr(attr, &tio)) return ERR_PORT_ATTR;
    char path[64];
    snprintf(path, sizeof path, "/dev/osport%d", channel);
    // O_NOCTTY keeps the line from becoming the controlling terminal. O_NONBLOCK makes reads and
    // writes return at once, which the poll loops below depend on.
    int fd = OsOpen(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ERR_PORT_OPEN;
    if (!isatty(fd) || tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return ERR_PORT_OPEN;
    }
    // Discards bytes queued before this open, so the caller does not start with stale data.
    tcflush(fd, TCIOFLUSH);
    std::lock_guard<std::mutex> lock(portLock);
    int* s = slot(channel);
    if (*s >= 0) close(*s); // reopening replaces the old line
    *s = fd;
    return 0;
}

extern "C" int OsPortClose(int channel) {
    std::lock_guard<std::mutex> lock(portLock);
    int* s = slot(channel);
    if (!s || *s < 0) return ERR_PORT_CHANNEL;
    close(*s);
    *s = -1;
    return 0;
}

// Returns 0 only when all bytes have been written. On an error some may already have gone out, and
// the count is not reported. A length of 0 succeeds even with null data.
extern "C" int OsPortSend(int channel, const void* data, int len) {
    int fd = openFd(channel);
    if (fd < 0) return ERR_PORT_CHANNEL;
    if (len < 0 || (len > 0 && !data)) return ERR_PORT_IO;
    const char* p = (const char*)data;
    int sent = 0;
    while (sent < len) {
        ssize_t n = write(fd, p + sent, (size_t)(len - sent));
        if (n > 0) {
            sent += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The peer is slow to read: wait until the line takes more.
            struct pollfd pfd = {fd, POLLOUT, 0};
            // The second is counted anew for each wait, so it limits a stall and not the whole
            // transfer.
            if (poll(&pfd, 1, 1000) > 0 && !(pfd.revents & (POLLERR | POLLHUP))) continue;
        }
        return ERR_PORT_IO;
    }
    return 0;
}

// Collects up to len bytes and returns how many came. A timeout gives a short count or 0, not an
// error, and bytes already received win over a later read error.
extern "C" int OsPortRecv(int channel, void* buf, int len, int timeoutMs) {
    int fd = openFd(channel);
    if (fd < 0) return ERR_PORT_CHANNEL;
    if (len <= 0) return 0;
    if (!buf) return ERR_PORT_IO;
    // The deadline is checked only after a read finds nothing, so a timeout of 0 or less still
    // collects what is already queued.
    long long deadline = nowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    int got = 0;
    for (;;) {
        ssize_t n = read(fd, (char*)buf + got, (size_t)(len - got));
        if (n > 0) {
            got += (int)n;
            if (got == len) return got;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN, or EIO while no peer holds the other side: nothing to read now.
        if (n < 0 && errno != EAGAIN && errno != EIO) return got > 0 ? got : ERR_PORT_IO;
        long long left = deadline - nowMs();
        if (left <= 0) return got;
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, (int)(left > 50 ? 50 : left));
        if (r < 0 && errno != EINTR) return got > 0 ? got : ERR_PORT_IO;
        // After a hangup poll returns immediately, so without the pause below this loop would spin
        // until the deadline.
        if (r > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN)) {
            // The peer has gone; wait out the timeout like an idle line.
            struct timespec ts = {0, 20 * 1000000L};
            nanosleep(&ts, nullptr);
        }
    }
}

// Asks how many received bytes are waiting and leaves them in the queue.
extern "C" int OsPortCheckRx(int channel) {
    int fd = openFd(channel);
    if (fd < 0) return ERR_PORT_CHANNEL;
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) != 0) return ERR_PORT_IO;
    return n;
}

// Discards unread input and unsent output; the channel stays open.
extern "C" int OsPortReset(int channel) {
    int fd = openFd(channel);
    if (fd < 0) return ERR_PORT_CHANNEL;
    return tcflush(fd, TCIOFLUSH) == 0 ? 0 : ERR_PORT_IO;
}
