// Client of the marking operator's REST API (ЦРПТ): the settings section
// crptapi, the base server, the CDN list fetched from it, measured and kept sorted
// by response time (saved under crptapi/cdns), the choice of a usable CDN, the
// request headers, and the emergency mode that only the user ends (flag file
// crpt_crash in the data folder, status-line item "crptcrash").
//
// One client per process, used from the application thread only.
#pragma once

#include <neon/ne_request.h>
#include <stdint.h>

class gxUI;

// The time a CDN that failed twice is left out, and the age of a CDN list that
// makes it refreshed (when a refresh is allowed).
#define CRPT_CDN_BLACKOUT_MS 900000u
#define CRPT_CDN_LIST_MAX_AGE 21600

#define CRPT_PATH_CDN_INFO "/api/v4/true-api/cdn/info"
#define CRPT_PATH_HEALTH "/api/v4/true-api/cdn/health/check"
#define CRPT_PATH_CODES_CHECK "/api/v4/true-api/codes/check"
#define CRPT_FLAG_FILE "crpt_crash"

// The base servers: crptapi attributes "baseurl" and "sandboxurl" override them.
#define CRPT_DEFAULT_BASE "https://cdn.crpt.ru"
#define CRPT_DEFAULT_SANDBOX "https://markirovka.sandbox.crptech.ru"

struct CrptCdn {
    char* url;          // owned
    long long ping;     // ms
    uint32_t failTick;  // 0 usable, else the tick of its last failure
    int retry;          // one failed attempt made, the next failure marks it failed
    CrptCdn* next;
};

struct CrptClient {
    char apiKey[512];    // empty until read
    int timeout;         // seconds of one codes/check request and of the failover
    int noprecheck;
    int emergency;
    char baseUrl[256];   // empty until chosen
    int bansale;         // -1 until read
    // The local marking module (re-read on every load).
    char lmurl[256];
    char lmlogin[128];
    char lmpass[128];
    int lmpassSet;
    char lmca[128];
    char lmcc[128];
    char lmpkey[128];
    int lmtimeout;
    int lmrepeat;
    CrptCdn* cdns;
};

CrptClient* Crpt_Client();
// 0 ready (or the client is inactive), -1 not ready: no key or no CDN.
int Crpt_LoadSettings(gxUI* ui);
// 0, or -1 after the missing-key warning.
int Crpt_CheckApiKey(gxUI* ui);
// 0: reads the flag file; otherwise writes the held mode into it. The status-line
// item follows either way. Returns the mode.
int Crpt_EmergencyFlag(int write);
// Menu function "Common_CrashCRPT".
void Common_CrashCRPT(gxUI* ui);
void Crpt_RefreshCdnList(gxUI* ui);
void Crpt_LoadCdnList();
void Crpt_AddCdn(const char* url, long long ping);
void Crpt_FreeCdnList();
// The next usable CDN after `after` (from the head for null), or null.
CrptCdn* Crpt_NextCdn(CrptCdn* after);
void Crpt_AddHeaders(ne_request* request);
// The name to hand to the client for a fixed path ("/api/...") under a base URL, so
// that exactly one '/' stands between the URL's own path and it: GET requests
// (get 1) put a '/' after a URL path themselves, POST requests do not.
const char* Crpt_RequestName(const char* url, const char* path, int get);
void Crpt_AddLmHeaders(ne_request* request);

// Tests: the state of a freshly started process (nothing read, nothing chosen).
void Crpt_ResetClient();
