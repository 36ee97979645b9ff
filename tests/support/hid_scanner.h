// A USB barcode scanner for the host layer: the device FIFO /dev/hidraw0 of the
// test's terminal root with its name beside it (what the ioctl would answer), and
// the 8-byte HID keyboard reports a scanner sends for a code.
#pragma once

#include "osal.h"
#include "terminal_root.h"
#include "test_support.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tsupport {

// Reports of a HID keyboard: each key a press and an all-zero release.
struct HidReports {
    enum { kNone = 0, kLeftShift = 0x02, kLeftAlt = 0x04, kEnterUsage = 40, kBackslashUsage = 49 };
    std::string bytes;
    HidReports& key(uint8_t usage, uint8_t modifier = kNone) {
        uint8_t r[8] = {modifier, 0, usage, 0, 0, 0, 0, 0};
        bytes.append((const char*)r, 8);
        return release();
    }
    HidReports& release() {
        bytes.append(8, '\0');
        return *this;
    }
    HidReports& digits(const char* text) {
        for (const char* p = text; *p; p++) key(*p == '0' ? 39 : (uint8_t)(30 + (*p - '1')));
        return *this;
    }
    // Alt held while the keypad digits are typed (keypad 1..9 = 89..97, 0 = 98).
    HidReports& alt(const char* keypad) {
        for (const char* p = keypad; *p; p++) {
            uint8_t u = *p == '0' ? 98 : (uint8_t)(89 + (*p - '1'));
            uint8_t r[8] = {kLeftAlt, 0, u, 0, 0, 0, 0, 0};
            bytes.append((const char*)r, 8);
            uint8_t held[8] = {kLeftAlt, 0, 0, 0, 0, 0, 0, 0};
            bytes.append((const char*)held, 8);
        }
        return release();
    }
    // A code of digits, Latin letters, backslashes and group separators
    // (Alt+29), ended by Enter, as a scanner types it.
    static HidReports Code(const std::string& code) {
        HidReports r;
        for (char c : code) {
            if (c >= '0' && c <= '9')
                r.digits(std::string(1, c).c_str());
            else if (c >= 'a' && c <= 'z')
                r.key((uint8_t)(4 + (c - 'a')));
            else if (c >= 'A' && c <= 'Z')
                r.key((uint8_t)(4 + (c - 'A')), kLeftShift);
            else if (c == '\\')
                r.key(kBackslashUsage);
            else if (c == '\x1d')
                r.alt("29");
        }
        return r.key(kEnterUsage);
    }
};

// The scanner attached to the current root; the feeder's end stays open, so the
// reader never sees end-of-file.
class HidScanner {
public:
    // name: what the device says it is ("USB LWTEK Barcode Scanner").
    bool Attach(const char* name = "USB LWTEK Barcode Scanner") {
        if (mkfifo(OsMapPath("/dev/hidraw0").c_str(), 0600) != 0) return false;
        if (!WriteFile(OsMapPath("/dev/hidraw0.name"), name)) return false;
        feeder_ = OsOpen("/dev/hidraw0", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return feeder_ >= 0;
    }
    void Detach() {
        if (feeder_ >= 0) close(feeder_);
        feeder_ = -1;
        unlink(OsMapPath("/dev/hidraw0").c_str());
        unlink(OsMapPath("/dev/hidraw0.name").c_str());
    }
    ~HidScanner() {
        if (feeder_ >= 0) close(feeder_);
    }
    bool Feed(const HidReports& r) {
        return feeder_ >= 0 && write(feeder_, r.bytes.data(), r.bytes.size()) == (ssize_t)r.bytes.size();
    }
    // Whether the reader has taken everything fed.
    bool Empty() {
        int n = -1;
        return ioctl(feeder_, FIONREAD, &n) == 0 && n == 0;
    }

private:
    int feeder_ = -1;
};

} // namespace tsupport
