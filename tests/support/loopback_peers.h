// Loopback peers run by a script "bash SCRIPT start|stop DIR" that writes
// DIR/state as KEY=VALUE lines. A CTest fixture starts them once for the whole
// run; a test program run on its own starts a set of its own on first use and
// stops it when the program ends.
#pragma once

#include <map>
#include <string>

namespace tsupport {

// The state of the fixture's peers under sharedDir, or else of peers started now
// in a fresh folder "/tmp/<tmpPrefix>-XXXXXX" (world-readable when othersLook, for
// servers that run as a test user of their own). Empty when they did not start.
std::map<std::string, std::string> LoopbackPeerState(const std::string& script, const std::string& sharedDir,
                                                     const std::string& tmpPrefix, bool othersLook);

// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t n, unsigned seed);

} // namespace tsupport
