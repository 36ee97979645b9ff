// The serial line to the fiscal controller: a raw tty at 115200 8N1, or the OS
// serial-port service on firmware 2.9.x.
#include "qmserver.h"

#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char kPowerSwitch[] = "/sys/devices/platform/misc/tax/power";
// Firmware texts whose controller sits on the second UART.
const char* const kSecondUart[] = {"Q92_M06_P03"};

// Set by OpenLine at each open; the functions below go by it, not by the handle's number, to
// choose between the OS service and the tty.
bool osPort = false;
// Bytes taken from the OS port and not yet handed out; the first cacheCount are valid.
unsigned char cache[QM_LINE_BUF];
int cacheCount = 0;

// Held for a whole packet and for a whole reopening, so a packet of one thread cannot meet a
// half-replaced handle of the other.
pthread_mutex_t lineWriteLock = PTHREAD_MUTEX_INITIALIZER;

int SetPower(const char* value) {
    int fd = OsOpen(kPowerSwitch, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t w = write(fd, value, 1);
    close(fd);
    return w == 1 ? 0 : -1;
}

int OpenTty(const char* path) { return OsOpen(path, O_RDWR | O_NOCTTY | O_CLOEXEC, 0600); }

// The controller's port as the firmware text chooses it, raw: QM_OSPORT, a tty
// descriptor, or -1.
int OpenLine() {
    char fw[64] = "";
    OsFirmwareGetVersion(fw, sizeof fw);
    fw[sizeof fw - 1] = 0;
    if (strncmp(fw, "2.9.", 4) == 0) {
        osPort = true;
        cacheCount = 0;
        return OsPortOpen(QM_OSPORT, QM_OSPORT_ATTR) == 0 ? QM_OSPORT : -1;
    }
    osPort = false;

    int fd = -1;
    for (const char* t : kSecondUart)
        if (strcmp(fw, t) == 0) fd = OpenTty("/dev/ttyAMA4");
    // Also the way out when the second UART was chosen but did not open.
    if (fd < 0) fd = OpenTty("/dev/ttyAMA2");
    if (fd < 0) return -1;

    // Raw line: no echo, no canonical mode, no flow control; reads never wait.
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    tio.c_cflag = CLOCAL | CREAD | CS8;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcflush(fd, TCIOFLUSH);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

} // namespace

extern "C" {

int ComOpen(void) {
    // The result is ignored: the line is tried even when the power switch could not be written.
    SetPower("1");
    return OpenLine();
}

int ComReopen(int h) {
    pthread_mutex_lock(&lineWriteLock);
    int r = -1;
    int fd = OpenLine(); // the OS port service replaces its old line itself
    if (fd == QM_OSPORT) {
        r = 0;
    } else if (fd >= 0) {
        // The new line takes the old handle's number: the power-management thread
        // holds that number too.
        r = fd == h || dup3(fd, h, O_CLOEXEC) == h ? 0 : -1;
        // After dup3 the number h refers to the new line, so the temporary descriptor is surplus;
        // if dup3 failed, closing it keeps it from leaking.
        if (fd != h) close(fd);
    }
    pthread_mutex_unlock(&lineWriteLock);
    return r;
}

int ComFlush(int h) {
    if (osPort) {
        // Bytes already fetched from the service count as received input, so a flush must drop
        // them too.
        cacheCount = 0;
        return OsPortReset(QM_OSPORT);
    }
    return tcflush(h, TCIOFLUSH);
}

int ComClose(int h) {
    if (osPort)
        OsPortClose(QM_OSPORT);
    else if (h >= 0)
        close(h);
    return SetPower("0");
}

// Gives len once everything has gone out, or a negative value; a partial count is not reported.
int ComWrite(int h, const char* data, int len) {
    if (!data || len < 1) return 0;
    int pos = 0;
    while (pos < len) {
        int sent;
        if (osPort) {
            int r = OsPortSend(QM_OSPORT, data + pos, len - pos);
            if (r < 0) return r;
            // A 0 from the service is taken as the whole rest sent; a positive result is the count
            // accepted.
            sent = r == 0 ? len - pos : r;
        } else {
            ssize_t r = write(h, data + pos, (size_t)(len - pos));
            if (r < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) return -1;
                // A full output buffer counts as nothing sent: the loop sleeps 10 ms and offers
                // the same bytes again.
                r = 0;
            }
            sent = (int)r;
        }
        pos += sent;
        if (pos < len) OsSleep(10);
    }
    return len;
}

int ComWritePacket(int h, const char* data, int len) {
    pthread_mutex_lock(&lineWriteLock);
    int r = ComWrite(h, data, len);
    // Unlocking may change errno, which the server passes on to the client after a failed write.
    int e = errno;
    pthread_mutex_unlock(&lineWriteLock);
    errno = e;
    return r;
}

// Gives the count read, which may be 0 or less than size, or -1 on a tty error. The timeout, in
// milliseconds, applies to the tty alone.
int ComRead(int h, void* buf, int size, unsigned int timeout) {
    if (!buf || size < 1) return 0;
    if (osPort) {
        if (cacheCount == 0) {
            int waiting = OsPortCheckRx(QM_OSPORT);
            if (waiting > 0) {
                int want = waiting < QM_LINE_BUF ? waiting : QM_LINE_BUF;
                int got = OsPortRecv(QM_OSPORT, cache, want, 100);
                if (got > 0) cacheCount = got;
            }
        }
        int c = cacheCount < size ? cacheCount : size;
        if (c > 0) {
            memcpy(buf, cache, (size_t)c);
            // With 10 bytes cached and size 4, four are copied out and the other six move to the
            // front for the next call.
            memmove(cache, cache + c, (size_t)(cacheCount - c));
            cacheCount -= c;
        }
        return c;
    }
    int got = 0;
    uint32_t t0 = OsGetTickCount();
    for (;;) {
        int waiting = 0;
        if (ioctl(h, FIONREAD, &waiting) < 0) return -1;
        if (waiting > 0) {
            int want = waiting < size - got ? waiting : size - got;
            ssize_t r = read(h, (char*)buf + got, (size_t)want);
            if (r < 0) {
                if (errno != EINTR && errno != EAGAIN) return -1;
            } else {
                got += (int)r;
            }
            if (got >= size) break;
        } else if (timeout > 0) {
            OsSleep(50);
        }
        // With timeout 0 this holds after the first pass, so the call takes what is waiting and
        // returns.
        if (OsGetTickCount() - t0 >= timeout) break;
    }
    return got;
}

int ComCheck(int h) {
    // Cached bytes are reported first because ComRead hands them out before it asks the service
    // again.
    if (osPort) return cacheCount ? cacheCount : OsPortCheckRx(QM_OSPORT);
    int waiting = 0;
    if (ioctl(h, FIONREAD, &waiting) < 0) return -1;
    return waiting;
}

} // extern "C"
