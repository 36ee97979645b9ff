/*
 * Keeps one Russian word as a plain and a u8 literal.
 */
#include "charset_probe.h"

extern "C" const char* CharsetProbeRussian(void) { return "ОШИБКА"; }
// The cast is needed from C++20 on, where u8 literals are char8_t.
extern "C" const char* CharsetProbeUtf8(void) { return (const char*)u8"ОШИБКА"; }
