// File access of the order store, shared by the order files and the registry: the
// order-store lock, paths in the work directory, and whole-document loads and
// crash-safe writes.
#pragma once

#include <mxml.h>
#include <stddef.h>

#include <mutex>

// The one order-store lock: held for each single load, write or delete of r.xml
// or an order file, never across a load-change-save sequence.
std::mutex& OrderStore_Lock();

// The part of name after its last '/'.
const char* OrderStore_BaseName(const char* name);
// False for a name that climbs out (a ".." step) or is absolute, or whose base name
// is empty, "." or "..": names from registries and servers stay in the work directory.
bool OrderStore_NameAllowed(const char* name);
// <work directory>/<base name of name><suffix> into out; -1 when the work directory
// is not set, the name is not allowed, or the path does not fit.
int OrderStore_Path(char* out, size_t size, const char* name, const char* suffix);

// Loads a whole document with element content kept as opaque text. Null with
// *failure 1 when the file cannot be opened, 2 when it cannot be parsed.
mxml_node_t* OrderStore_Load(const char* path, int* failure);
// Writes the document as one line and a final line feed: a temporary file beside
// the target is written, synced and renamed over it, so a crash or a full disk
// leaves the old file whole. Mode 0644. 0, or -1 with the old file untouched.
int OrderStore_Write(mxml_node_t* doc, const char* path);

// True when the order holds a cheque made on the terminal (a return order comes with
// the sale's cheque, so it needs a second one).
bool OrderStore_HoldsOwnCheque(mxml_node_t* order, int flags);

// Test support: called with the temporary file's path after it was written and
// synced, before the rename.
void OrderStore_SetWriteHook(void (*hook)(const char* tempPath));
