/* Preloaded into a program under test (LD_PRELOAD) to stop it right after one
 * durable step: STOP_AFTER="unlink:NAME" or "rename:NAME" (NAME the last part of
 * the path removed, or of the rename's target) makes the process stop itself
 * (SIGSTOP) once that call returned, so that a test can kill it exactly there, as
 * a power loss. The first matching call only; nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int g_done;

static int Matches(const char* op, const char* path) {
    const char* spec = getenv("STOP_AFTER");
    if (g_done || !spec || !path) return 0;
    size_t n = strlen(op);
    if (strncmp(spec, op, n) != 0 || spec[n] != ':') return 0;
    const char* name = spec + n + 1;
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    return strcmp(base, name) == 0;
}

static void StopHere(const char* op, const char* path) {
    g_done = 1;
    char line[512];
    int k = snprintf(line, sizeof line, "stop_after: stopped after %s %s\n", op, path);
    if (k > 0) write(2, line, (size_t)k < sizeof line ? (size_t)k : sizeof line - 1);
    raise(SIGSTOP);
}

int unlink(const char* path) {
    static int (*real)(const char*);
    if (!real) real = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    int r = real(path);
    if (r == 0 && Matches("unlink", path)) StopHere("unlink", path);
    return r;
}

int rename(const char* from, const char* to) {
    static int (*real)(const char*, const char*);
    if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int r = real(from, to);
    if (r == 0 && Matches("rename", to)) StopHere("rename", to);
    return r;
}
