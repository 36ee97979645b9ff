// The input feed of UI tests: writes terminal input records into the keypad or
// touch FIFO of the test's terminal root, as the device would send them (key codes
// in keys.h).
#pragma once

#include "osal.h"
#include "terminal_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tsupport {

class InputFeed {
public:
    explicit InputFeed(const char* device) {
        // Read-write never blocks on a FIFO and keeps it open for the driver.
        fd = OsOpen(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~InputFeed() {
        if (fd >= 0) close(fd);
    }
    bool ok() const { return fd >= 0; }
    void record(uint16_t type, uint16_t code, int32_t value) {
        OsInputEvent ev{};
        ev.type = type;
        ev.code = code;
        ev.value = value;
        ssize_t n = write(fd, &ev, sizeof ev);
        (void)n;
    }
    void press(uint16_t code) { record(1, code, 1); }
    void release(uint16_t code) { record(1, code, 0); }
    void key(uint16_t code) {
        press(code);
        release(code);
    }
    // Touch records in the order the panel sends them.
    void touchDown(int ax, int ay) {
        record(1, 330, 1);
        record(3, 0, ax);
        record(3, 1, ay);
        record(0, 0, 0);
    }
    void touchMove(int ax, int ay) {
        record(3, 0, ax);
        record(3, 1, ay);
        record(0, 0, 0);
    }
    void touchUp() {
        record(1, 330, 0);
        record(0, 0, 0);
    }

private:
    int fd = -1;
};

} // namespace tsupport
