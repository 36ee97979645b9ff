// The terminal's camera scanner in the host layer: a code is shown by queueing it
// in .host/scanner_codes, and each read the program makes is logged in
// .host/scanner.log ("OsScanRead <size> -> <length>"). The program reads codes
// into its code buffer and throws away, with a 15-byte read, whatever the camera
// sees right after a code; a code shown then is lost, so it is shown again.
#pragma once

#include "terminal_root.h"
#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <string>

namespace tsupport {

// Shows `code` until the program reads it as a code. False when the camera never
// took it within boundMs (the program is not reading) or threw it away each time.
inline bool ShowCameraCode(const std::string& code, int boundMs = 30000) {
    char logPath[4096];
    if (!OsHostFile("scanner.log", logPath, sizeof logPath)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (int shown = 0; shown < 5; shown++) {
        const size_t seen = ReadFile(logPath).size();
        OsHostLogLine("scanner_codes", "%s", (code + "\r").c_str());
        // The read is logged once the code has left the queue.
        std::string read;
        while (read.empty()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            const std::string log = ReadFile(logPath);
            const size_t at = log.size() > seen ? log.find("OsScanRead ", seen) : std::string::npos;
            if (at != std::string::npos && log.find('\n', at) != std::string::npos)
                read = log.substr(at, log.find('\n', at) - at);
            else
                usleep(5000);
        }
        if (read.compare(0, 14, "OsScanRead 15 ") != 0) return true;
    }
    return false;
}

} // namespace tsupport
