// What the fuzz targets share: one terminal root for the whole run, a clock on
// which waits cost nothing, and the clean-up of what one input leaves behind.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace fuzz {

// Makes the run's terminal root on the first call (removed at exit) and puts the
// host layer's clock in manual mode; returns the root's path.
const std::string& Root();
// Writes the bytes as a file at a terminal path; false when it cannot.
bool WriteTerminalFile(const char* path, const uint8_t* data, size_t n);
// Removes the printed pages and the printer's call log.
void ClearPrinter();

} // namespace fuzz
