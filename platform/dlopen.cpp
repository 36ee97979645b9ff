// dlopen on terminal paths: the terminal's libraries are loaded from its root.
#include "osal.h"
#include "terminal_root.h"

#include <dlfcn.h>

extern "C" void* OsDlopen(const char* path, int flags) {
    if (!path) return nullptr;
    char mapped[4096];
    if (!OsMapPath(path, mapped, sizeof mapped)) return nullptr;
    // A relative result would make dlopen search the library path: only a file
    // of the root is ever loaded.
    if (mapped[0] != '/') return nullptr;
    return dlopen(mapped, flags);
}
