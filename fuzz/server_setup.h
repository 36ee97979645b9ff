// The fiscal server as its fuzz targets run it: the thread's state as start_server
// leaves it, with a socket pair in place of the controller's line, no queue (the
// replies go nowhere), no power-management thread, and a USB stick in the root.
#pragma once

#include "server_internal.h"

namespace fuzz {

// Once per run; returns the far end of the line (what the controller would read
// and write).
int ServerSetUp();
// The state of a fresh server again, and nothing left of the last input: the line
// drained, no document, no printed pages, an empty log and stick.
void ServerReset();
// Reads and drops what the server wrote to the line.
void DrainLine();

} // namespace fuzz
