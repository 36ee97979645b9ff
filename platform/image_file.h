// Picture files the host layer and its tools write for people and tests: PNG
// through libpng, and the 1-bit PBM of printed pages.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace osal {

enum class PngKind {
    Mono,  // 1 bit per dot, most significant bit leftmost, 1 = black (the printer's raster)
    Rgb,   // 3 bytes per pixel, R G B
};

// Writes rows of the given stride as a PNG; returns 0, or -1 when the file cannot
// be written.
int WritePng(const char* path, int width, int height, PngKind kind, const uint8_t* rows, size_t stride);

// Writes a raw (P4) PBM: width dots per row, (width + 7) / 8 bytes per row,
// most significant bit leftmost, 1 = black. Returns 0 or -1.
int WritePbm(const char* path, int width, int height, const uint8_t* rows);

} // namespace osal
