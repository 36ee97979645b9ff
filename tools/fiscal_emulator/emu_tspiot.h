// The fiscal storage's TSPIoT sub-commands of 0x98 (see emu_tspiot.cpp).
#pragma once

#include "emu_wire.h"

#include <string>

namespace emu {
// Runs sub-command sub with its data bytes; 0 with the reply's data bytes, else
// the controller's main error.
unsigned TspiotGroupBx(unsigned sub, const Bytes& data, const std::string& fnNumber, Bytes* reply);
} // namespace emu
