// The body of the picture-decoder targets: the input is decoded from memory (when the
// toolkit reads the format from memory) and from a file in the terminal root, as the
// factories choose the decoder, and each picture is drawn whole and through a window.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace fuzz {
// type: the factory's type word, also the file's extension ("b16", "bmp", ...).
void DecodeAndDraw(const uint8_t* data, size_t size, const char* type);
} // namespace fuzz
