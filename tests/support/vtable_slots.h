// Slot of a virtual operation in its class's table of virtual functions, read
// from a pointer to member (Itanium C++ ABI: 1 + the byte offset in the table).
// The application calls many operations through the table, so their order is
// part of the interface. The destructor takes slots 0 and 1.
#pragma once

#include <stdint.h>
#include <string.h>

template <typename Member>
long VtableSlot(Member member) {
    uintptr_t v;
    memcpy(&v, &member, sizeof v);
    return (v & 1) ? (long)((v - 1) / sizeof(void*)) : -1; // -1: not virtual
}
