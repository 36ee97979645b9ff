// libFuzzer target: the modem's replies to the AT commands of a USSD request (the
// input split at NUL bytes, one reply per command; 0x01 first: the reply ends with
// ERROR instead of OK), through the whole request: the stored-message count, the
// listed message and its PDU. The modem read's 100-ms pause that ends each reply
// runs on the host layer's manual clock, so a command costs some 10 ms of real
// time, not 100, and the request's waits (up to 80 polls for the answer) none.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app_support.h"
#include "fuzz_support.h"
#include "terminal_root.h"
#include "ussd.h"

namespace {

// ---------------------------------------------------------------- modem

// The far end of a pseudo-terminal linked at "/dev/mux1": each command (up to its
// CR) gets the input's next reply, with the final "OK" or "ERROR" line a modem
// always ends with; once the replies are used up, one stored message and OK.
struct Modem {
    int master = -1, slave = -1;
    std::vector<std::string> replies;
    size_t next = 0;
    std::atomic<bool> active{false};
    std::mutex lock;
};
Modem g_modem;

void* ModemMain(void*) {
    std::string command;
    for (;;) {
        struct pollfd p = {g_modem.master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(g_modem.master, &c, 1) != 1) continue;
        if (c != '\r') {
            command += c;
            continue;
        }
        command.clear();
        std::string reply;
        {
            std::lock_guard<std::mutex> g(g_modem.lock);
            if (g_modem.next < g_modem.replies.size()) {
                reply = g_modem.replies[g_modem.next++];
                bool error = !reply.empty() && reply[0] == 1;
                if (error) reply.erase(0, 1);
                reply += error ? "\r\nERROR\r\n" : "\r\nOK\r\n";
            } else {
                reply = "\r\n+CPMS: 1,1\r\n\r\nOK\r\n";
            }
        }
        if (write(g_modem.master, reply.data(), reply.size()) < 0) continue;
    }
    return nullptr;
}

void Ussd(const uint8_t* data, size_t size) {
    if (g_modem.master < 0) {
        g_modem.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (g_modem.master < 0 || grantpt(g_modem.master) != 0 || unlockpt(g_modem.master) != 0) abort();
        const char* slavePath = ptsname(g_modem.master);
        // Held open so that the line never hangs up between the program's opens.
        g_modem.slave = slavePath ? open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        std::string link = OsMapPath(std::string("/dev/mux1"));
        unlink(link.c_str());
        if (g_modem.slave < 0 || symlink(slavePath, link.c_str()) != 0) abort();
        pthread_t t;
        if (pthread_create(&t, nullptr, ModemMain, nullptr) != 0) abort();
        pthread_detach(t);
    }
    {
        std::lock_guard<std::mutex> g(g_modem.lock);
        g_modem.replies = fuzz::Split(data, size);
        g_modem.next = 0;
    }
    USSD_Send(nullptr, "100", 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        fuzz::UseSettings("<?xml version=\"1.0\"?><parvela/>");
        osal::SetClockMode(osal::ClockMode::Manual, 0);
    }
    Ussd(data, size);
    std::string host = fuzz::Root() + "/.host/";
    for (const char* f : {"network.log", "modem.log", "calls.log"}) unlink((host + f).c_str());
    return 0;
}
