/*
 * Takes an flock on the lock file in the constructor and gives it up by closing the descriptor in
 * the destructor, so the object must live as long as the program needs the terminal.
 */
#include "instance_lock.h"

#include "settings.h"
#include "terminal_root.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::InstanceLock() {
    OsMkdir(APP_TMP_DIR, 0755); // a fresh terminal may not have it yet
    // Opened without O_TRUNC, since the file may hold the running program's process id. O_CLOEXEC
    // keeps a program started by exec from inheriting the descriptor and holding the lock on.
    fd_ = OsOpen(APP_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        fprintf(stderr, "cashapp: lock file %s cannot be opened (%s); going on without it\n", APP_LOCK_FILE,
                strerror(errno));
        return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because later calls may change errno before the message is made.
        int e = errno;
        if (e == EWOULDBLOCK) {
            char pid[32] = "";
            ssize_t n = pread(fd_, pid, sizeof pid - 1, 0);
            pid[n > 0 ? n : 0] = 0;
            pid[strcspn(pid, "\r\n")] = 0;
            fprintf(stderr,
                    "cashapp: another cashapp%s%s runs on this terminal (it holds %s); this one stops without "
                    "touching the controller or the keypad\n",
                    pid[0] ? " with process id " : "", pid, APP_LOCK_FILE);
            refused_ = true;
        } else {
            fprintf(stderr, "cashapp: lock file %s cannot be locked (%s); going on without it\n", APP_LOCK_FILE,
                    strerror(e));
        }
        close(fd_);
        fd_ = -1;
        return;
    }
    // The holder's process id, for the message of a program refused.
    char pid[32];
    int n = snprintf(pid, sizeof pid, "%ld\n", (long)getpid());
    // Written only under the lock; the file is emptied first so that a shorter id leaves no digits
    // of a longer one.
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid, (size_t)n, 0) != n)
        fprintf(stderr, "cashapp: lock file %s: process id not written\n", APP_LOCK_FILE);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_); // the lock goes with the file's last descriptor
}
