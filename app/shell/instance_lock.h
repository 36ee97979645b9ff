// One cashapp per terminal: the controller line, the keypad and the data files
// take one program at a time.
#pragma once

// The terminal's lock file of the running program.
#define APP_LOCK_FILE "/data/tmp/cashapp.lock"

// The exit status of a cashapp that found another one running on its terminal.
#define APP_EXIT_ALREADY_RUNNING 75

// Holds the terminal's program lock (an exclusive flock on APP_LOCK_FILE) from
// construction to destruction. A lock that another process holds is refused: the
// reason goes to standard error and Refused() is true. When the file cannot be
// opened or locked for another reason, the program goes on without it (said on
// standard error): that is no sign of a second program.
class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    bool Refused() const { return refused_; }

private:
    int fd_ = -1;
    bool refused_ = false;
};
