// Ping, answered from a scenario: the operator's address text never reaches a
// program or the network.
#include "osal.h"
#include "terminal_root.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The scenario's result for the address; 1 when it lists it.
int scenarioResult(const char* address, int* result) {
    char path[4096];
    if (!OsHostFile("ping", path, sizeof path)) return 0;
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    char line[256];
    int found = 0;
    while (!found && fgets(line, sizeof line, f)) {
        char name[64];
        int r = 0;
        if (sscanf(line, "%63s %d", name, &r) == 2 && strcmp(name, address) == 0) {
            *result = r;
            found = 1;
        }
    }
    fclose(f);
    return found;
}

} // namespace

extern "C" int OsNetPing(const char* address, int timeoutMs) {
    struct in_addr a;
    int r;
    if (!address || inet_pton(AF_INET, address, &a) != 1 || timeoutMs < 0) {
        r = ERR_PING_PARAM;
    } else if ((ntohl(a.s_addr) >> 24) == 127) {
        r = 0;
    } else if (!scenarioResult(address, &r)) {
        OsSleep(timeoutMs < 1000 ? (unsigned)timeoutMs : 1000u);
        r = ERR_PING_TIMEOUT;
    }
    char shown[64];
    snprintf(shown, sizeof shown, "%s", address && r != ERR_PING_PARAM ? address : "-");
    OsHostLogLine("ping.log", "%s %d %d", shown, timeoutMs, r);
    return r;
}
