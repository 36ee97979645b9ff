// The test OISM server (oism_server.py) in a process of its own, and the helpers
// the marking tests share.
#pragma once

#include "fn_peer.h"

namespace oismtest {

using fnpeer::ClosedPort;
using fnpeer::Exists;
using fnpeer::ReadBytes;

inline const char kFn[] = "9999078902001234";

inline std::string Hex(const Bytes& b) {
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02X", c);
        s += x;
    }
    return s;
}

// Polls cond every 20 ms for up to ms (a bound for a hung run, not a measurement).
inline bool WaitFor(const std::function<bool()>& cond, int ms = 30000) { return fnpeer::WaitFor(cond, ms); }

// Notification `number` as the emulator's FN makes it (length, zero word,
// number, then its own bytes): the test's own copy of the rule.
inline Bytes Notification(uint32_t number, unsigned n) {
    Bytes b(n);
    b[0] = (uint8_t)n;
    b[1] = (uint8_t)(n >> 8);
    for (int k = 0; k < 4; k++) b[4 + k] = (uint8_t)(number >> (8 * k));
    for (unsigned i = 8; i < n; i++) b[i] = (uint8_t)(i * 17 + number * 29);
    return b;
}

class OismServer : public fnpeer::ScriptPeer {
public:
    bool Start(const std::string& mode) { return Run("tests/app_marking/oism_server.py", {"--mode", mode}); }
};

} // namespace oismtest

using namespace oismtest;
