// inputctl: plays the terminal's keypad, touch screen and power button.
//
//   inputctl [--root DIR] [--wait MS] key CODE [press|release|click]
//   inputctl [--root DIR] [--wait MS] [--raw] tap X Y [--hold MS]
//   inputctl [--root DIR] [--wait MS] [--raw] swipe X1 Y1 X2 Y2 [--steps N] [--ms MS]
//   inputctl [--root DIR] power EVENT      (a number, or sleep, wake, screensaver)
//
// Keys are Linux key codes as the keypad sends them (28 Enter, 223 Cancel, 2-11
// digits 1-0, 14 Backspace, 103 Up, 108 Down ...; the README's table says what
// each does on the terminal). Touch points are screen pixels; they are turned into what the
// touch controller reports for the root's "ro.fac.touchscreen" and
// "ro.fac.lcd.rotate" properties unless --raw gives the values as they are. The
// root defaults to TERMINAL_ROOT. A FIFO is written once a reader has it open (the
// program waits up to --wait ms, default 5000).
#include "input_records.h"
#include "osal.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace inputrec;

int waitMs = 5000;
bool raw = false;

int usage() {
    fprintf(stderr,
            "usage: inputctl [--root DIR] [--wait MS] key CODE [press|release|click]\n"
            "       inputctl [--root DIR] [--wait MS] key CODE CODE...   (clicks, in order)\n"
            "       inputctl [--root DIR] [--wait MS] [--raw] tap X Y [--hold MS]\n"
            "       inputctl [--root DIR] [--wait MS] [--raw] swipe X1 Y1 X2 Y2 [--steps N] [--ms MS]\n"
            "       inputctl [--root DIR] power EVENT   (number, sleep, wake or screensaver)\n");
    return 2;
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// An open input device of the root; a FIFO is opened once a reader holds it.
class Device {
public:
    explicit Device(const char* terminalPath) : path_(OsMapPath(std::string(terminalPath))) {
        struct stat st;
        if (stat(path_.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) {
            fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            return;
        }
        for (int waited = 0;; waited += 20) {
            fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ >= 0 || errno != ENXIO || waited >= waitMs) break;
            sleepMs(20);
        }
        if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~Device() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    // Whole records in one write each, so a reader never sees half of one.
    bool send(const std::vector<OsInputEvent>& events) {
        for (const OsInputEvent& e : events)
            if (write(fd_, &e, sizeof e) != (ssize_t)sizeof e) return false;
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The ABS_X and ABS_Y values of the pixel, or the values as given with --raw.
void toAxes(const TouchMap& m, int x, int y, int* ax, int* ay) {
    if (raw) {
        *ax = x;
        *ay = y;
    } else {
        ToAxes(m, x, y, ax, ay);
    }
}

std::vector<OsInputEvent> point(const TouchMap& m, int x, int y) {
    int ax, ay;
    toAxes(m, x, y, &ax, &ay);
    return Point(ax, ay);
}

std::vector<OsInputEvent> concat(std::vector<OsInputEvent> a, const std::vector<OsInputEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool number(const char* s, int* out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (!s[0] || *end) return false;
    *out = (int)v;
    return true;
}

int fail(const Device& d) {
    fprintf(stderr, "inputctl: cannot write %s (no reader within %d ms?)\n", d.path().c_str(), waitMs);
    return 1;
}

int keyCommand(int argc, char** argv) {
    int code;
    if (argc < 1 || !number(argv[0], &code) || code < 0 || code > 0xffff) return usage();
    if (argc >= 2 && number(argv[1], &code)) {
        // Several keys, each clicked, in one write of whole records: what a
        // person types key after key reaches the program in that order.
        std::vector<OsInputEvent> records;
        for (int i = 0; i < argc; i++) {
            if (!number(argv[i], &code) || code < 0 || code > 0xffff) return usage();
            for (int value : {1, 0})
                records = concat(records, {Event(EvKey, (uint16_t)code, value), Event(EvSyn, 0, 0)});
        }
        Device d("/dev/keypad");
        if (!d.ok() || !d.send(records)) return fail(d);
        return 0;
    }
    if (argc > 2) return usage();
    number(argv[0], &code);
    const char* how = argc == 2 ? argv[1] : "click";
    std::vector<OsInputEvent> down = {Event(EvKey, (uint16_t)code, 1), Event(EvSyn, 0, 0)};
    std::vector<OsInputEvent> up = {Event(EvKey, (uint16_t)code, 0), Event(EvSyn, 0, 0)};
    std::vector<OsInputEvent> records;
    if (strcmp(how, "press") == 0) records = down;
    else if (strcmp(how, "release") == 0) records = up;
    else if (strcmp(how, "click") == 0) records = concat(down, up);
    else return usage();
    Device d("/dev/keypad");
    if (!d.ok() || !d.send(records)) return fail(d);
    return 0;
}

int tapCommand(int argc, char** argv) {
    int x, y, hold = 150;
    if (argc != 2 && argc != 4) return usage();
    if (!number(argv[0], &x) || !number(argv[1], &y)) return usage();
    if (argc == 4 && (strcmp(argv[2], "--hold") != 0 || !number(argv[3], &hold) || hold < 0)) return usage();
    TouchMap m = ReadTouchMap();
    Device d("/dev/tp");
    if (!d.ok()) return fail(d);
    // Press and release in two batches: the driver reports the point while it is
    // held and once more in the poll that sees the release.
    if (!d.send(concat({Event(EvKey, BtnTouch, 1)}, point(m, x, y)))) return fail(d);
    sleepMs(hold);
    if (!d.send({Event(EvKey, BtnTouch, 0), Event(EvSyn, 0, 0)})) return fail(d);
    return 0;
}

int swipeCommand(int argc, char** argv) {
    int x1, y1, x2, y2, steps = 8, ms = 300;
    if (argc < 4 || !number(argv[0], &x1) || !number(argv[1], &y1) || !number(argv[2], &x2) || !number(argv[3], &y2))
        return usage();
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        if (strcmp(argv[i], "--steps") == 0 && number(argv[i + 1], &steps) && steps >= 1) continue;
        if (strcmp(argv[i], "--ms") == 0 && number(argv[i + 1], &ms) && ms >= 0) continue;
        return usage();
    }
    TouchMap m = ReadTouchMap();
    Device d("/dev/tp");
    if (!d.ok()) return fail(d);
    if (!d.send(concat({Event(EvKey, BtnTouch, 1)}, point(m, x1, y1)))) return fail(d);
    for (int i = 1; i <= steps; i++) {
        sleepMs(ms / steps);
        int x = x1 + (x2 - x1) * i / steps, y = y1 + (y2 - y1) * i / steps;
        if (!d.send(point(m, x, y))) return fail(d);
    }
    sleepMs(100);
    if (!d.send({Event(EvKey, BtnTouch, 0), Event(EvSyn, 0, 0)})) return fail(d);
    return 0;
}

int powerCommand(int argc, char** argv) {
    if (argc != 1) return usage();
    int ev;
    if (strcmp(argv[0], "sleep") == 0) ev = PM_MSG_ENTER_SLEEP;
    else if (strcmp(argv[0], "wake") == 0) ev = PM_MSG_EXIT_SLEEP;
    else if (strcmp(argv[0], "screensaver") == 0) ev = PM_MSG_ENTER_SCREENSAVER;
    else if (!number(argv[0], &ev) || ev <= 0) return usage();
    char path[4096];
    if (!OsHostFile("pm_events", path, sizeof path)) return 1;
    // Under the same lock as the reader, so no event is lost in a rewrite.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(path);
        return 1;
    }
    flock(fd, LOCK_EX);
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", ev);
    bool ok = lseek(fd, 0, SEEK_END) >= 0 && write(fd, line, (size_t)n) == n;
    flock(fd, LOCK_UN);
    close(fd);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--raw") == 0) {
            raw = true;
        } else if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("TERMINAL_ROOT", argv[++i], 1);
        } else if (strcmp(argv[i], "--wait") == 0 && i + 1 < argc && number(argv[i + 1], &waitMs) && waitMs >= 0) {
            i++;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    const char* cmd = argv[i];
    int rest = argc - i - 1;
    char** args = argv + i + 1;
    if (strcmp(cmd, "key") == 0) return keyCommand(rest, args);
    if (strcmp(cmd, "tap") == 0) return tapCommand(rest, args);
    if (strcmp(cmd, "swipe") == 0) return swipeCommand(rest, args);
    if (strcmp(cmd, "power") == 0) return powerCommand(rest, args);
    return usage();
}
