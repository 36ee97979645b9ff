// Getting a picture's bytes, shared by the decoders: little-endian fields, whole
// reads, a whole file or a copy of the caller's bytes, and the factories' creator
// from memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

inline uint16_t gxLe16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t gxLe32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Reads exactly len bytes from fd's position; false on an error or a short file.
bool gxReadFull(int fd, void* buf, size_t len);

// Reads a whole file from a terminal path into a malloc'ed buffer with one read; 0 or -1.
int gxReadWholeFile(const char* path, unsigned char** data, uint32_t* size);

// A malloc'ed copy of the caller's bytes; 0, or -1 without bytes or memory.
int gxCopyData(const unsigned char* bytes, unsigned int length, unsigned char** data, uint32_t* size);

// The factories' creator from memory: their length is 32-bit, so a larger buffer
// is not a picture of ours.
template <class T> T* gxNewFromData(const unsigned char* data, size_t length) {
    if (length > 0xFFFFFFFFu) return nullptr;
    return new (std::nothrow) T(data, (unsigned int)length);
}
