/* Preloaded into a program under test (LD_PRELOAD) to stop it right after one
 * durable step, so that a test can kill it exactly there, as a power loss. The
 * step is "unlink:NAME[:N]" or "rename:NAME[:N]": the N-th (default first)
 * removal of a file whose name (the path's last part) is NAME, or rename onto
 * such a name, counted from the moment the step was given. It is given in the
 * environment (STOP_AFTER) or, to be set while the program runs, as the text of
 * the file STOP_AFTER_FILE names, read again at every such call (a new text
 * starts a new count). Once the call returned the process stops itself
 * (SIGSTOP); nothing else changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char g_step[256];
static int g_hits;

/* The step in force into step ("" none). */
static void Step(char* step, size_t size) {
    step[0] = 0;
    const char* file = getenv("STOP_AFTER_FILE");
    if (file && file[0]) {
        int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        ssize_t n = read(fd, step, size - 1);
        close(fd);
        step[n > 0 ? n : 0] = 0;
        step[strcspn(step, "\r\n")] = 0;
        return;
    }
    const char* env = getenv("STOP_AFTER");
    if (env) snprintf(step, size, "%s", env);
}

static int Matches(const char* op, const char* path) {
    char step[256];
    Step(step, sizeof step);
    if (strcmp(step, g_step) != 0) {
        snprintf(g_step, sizeof g_step, "%s", step);
        g_hits = 0;
    }
    if (!step[0] || !path) return 0;
    size_t n = strlen(op);
    if (strncmp(step, op, n) != 0 || step[n] != ':') return 0;
    char name[256];
    snprintf(name, sizeof name, "%s", step + n + 1);
    int nth = 1;
    char* colon = strchr(name, ':');
    if (colon) {
        *colon = 0;
        nth = atoi(colon + 1);
    }
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (strcmp(base, name) != 0) return 0;
    return ++g_hits == nth;
}

static void StopHere(const char* op, const char* path) {
    char line[512];
    int k = snprintf(line, sizeof line, "stop_after: stopped after %s %s\n", op, path);
    if (k > 0) {
        ssize_t w = write(2, line, (size_t)k < sizeof line ? (size_t)k : sizeof line - 1);
        (void)w;
    }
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
