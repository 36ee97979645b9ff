// The client of the marking operator's "ТС ПИоТ" services and of the shop's local
// marking module ("ЛМ ЧЗ"): support functions, the local module's REST API, the
// authentication and data containers through the fiscal storage, the
// registration with its configuration and CDN choice, and the service menu.
//
// Everything here runs in the application thread; the module state is one
// process-wide record.
#pragma once

#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>

#include "fn_marking.h"

class gxUI;
struct gxEvent;
struct ne_session_s;
struct ne_request_s;

// ---------------------------------------------------------------- support

// One row of a descriptor table of the JSON reader and the settings writer. A
// table ends with a row of kind 0.
enum {
    TSPIOT_JSON_END = 0,
    TSPIOT_JSON_INT = 3,    // 32-bit integer
    TSPIOT_JSON_NONE = 4,
    TSPIOT_JSON_LIST = 5,   // array of texts: count into target, texts into list
    TSPIOT_JSON_TEXT = 6,   // text as held
    TSPIOT_JSON_TEXT_CONV = 7, // UTF-8 in the file, CP1251 in the field
    TSPIOT_JSON_INT64 = 8,
    TSPIOT_JSON_ENTER_ROOT = 9,
    TSPIOT_JSON_ENTER = 10,
    TSPIOT_JSON_LEAVE = 11,
    TSPIOT_JSON_TO_ROOT = 12,
};
struct JsonFieldRow {
    int kind;
    const char* key;
    void* target;   // int32_t*, int64_t*, char[size] or the count of a list
    size_t size;    // width of a text field, or of one list entry
    char* list;     // kind 5: listMax entries of size bytes
    int listMax;
};

struct TspiotWork;

int TSPIOT_compare(const void* a, const void* b);
uint64_t Tspiot_TickCount();
int64_t Tspiot_UtcMs(TspiotWork* w);
int Tspiot_DateBytes(unsigned char out[5]);
// What the last command of Tspiot_FnCommand answered: the register's numbers of
// the information command, the data of the secure session's commands.
struct TspiotFnReply {
    FnControllerInfo ids;
    FnSecureAnswer secure;
};
// Kinds: 151 information (0x97), 181 B1 then B5, 182 B6, 178 B2; reply may be null.
int Tspiot_FnCommand(TspiotWork* w, int kind, const char* hex, TspiotFnReply* reply);
char* Tspiot_PublicPath(const char* name, char* out, size_t size);
char* Tspiot_DataPath(const char* name, char* out, size_t size);
int Tspiot_StrCompare(const char* a, const char* b);
char* Tspiot_StrCopy(char* out, const char* text, size_t size);
size_t Tspiot_StrLen(const char* text);
char* Tspiot_StrAppend(char* out, const char* text, size_t size);
int Tspiot_Format(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
uint32_t Tspiot_Crc32(const void* bytes, size_t count, uint32_t start);
uint64_t Tspiot_ParseInt64(const char* text);
int Tspiot_Cp1251ToUtf8(const char* text, char* out, size_t size);
int Tspiot_Utf8ToCp1251(const char* text, char* out, size_t size);
int Tspiot_EscapeGs(const char* code, char* out, size_t size, int cut);
int Tspiot_DecodeU00(const char* text, char* out, size_t size);
int Tspiot_PutTlv(unsigned char* out, unsigned tag, const void* value, unsigned length);
int64_t Tspiot_JsonGetInt64(const char* json, const char* key);
int Tspiot_JsonGetInt(const char* json, const char* key);
// The key's text in a static buffer (valid until the next call), or null.
const char* Tspiot_JsonGetString(const char* json, const char* key);
// Mode 0: source is a terminal file path; mode 1: source is JSON text.
void Tspiot_JsonRead(const JsonFieldRow* table, const char* source, int mode);

// ---------------------------------------------------------------- module state

enum { TSPIOT_MAX_CDN = 31, TSPIOT_RESP_SIZE = 8192 };

struct TspiotUrl {
    char scheme[16];
    char host[256];
    char userinfo[128];
    unsigned port;
    char path[256];
    char query[256];
    char fragment[128];
};

struct TspiotWork {
    int configChanged, health, warnings;
    ne_session_s* session;
    TspiotUrl url;
    const char* requestPath;
    int64_t authTime;
    char fnNumber[17];
    char inn[13];
    char registerSerial[21];
    char tspiotId[31];
    char trnId[41];
    unsigned char challenge[32];
    int challengeLen;
    char fnSid[92];
    int fnSidLen;
    int64_t utcMs;
    unsigned char rndAr[32];
    int rndArLen;
    int shiftOpen;
    unsigned char hardStatus;
    unsigned short dynStatus;
    unsigned char container[1600];
    int containerLen;
    unsigned char part2[4096];
    int part2Len;
    char regServer[100];
    int cdnCount, cdnChosen;
    int cdnLatency[TSPIOT_MAX_CDN];
    int64_t configNotified;
};
TspiotWork* Tspiot_Work();
// The answer buffer of the last request (at most 8191 bytes, terminated) and its size.
char* Tspiot_Response();
int Tspiot_ResponseSize();

// ---------------------------------------------------------------- local module

struct TspiotLmSettings {
    char xapikey[50];
    char uri[200];
    char login[50];
    char password[50];
};

enum { TSPIOT_LM_DBURLS = 30 };
struct TspiotLmStatus {
    const char* appType;
    char version[50];
    char status[50];
    char serviceUrl[52];
    int32_t requiresDownload;
    int64_t gtinServerDocCount, gtinLocalDocCount, cisServerDocCount, cisLocalDocCount;
    char operationMode[50];
    char name[102];
    int64_t lastUpdate, lastSync;
    int32_t isGreyGtin;
    char inst[50];
    char inn[20];
    char dbVersion[50];
    // The activation data of the operator.
    char dbLogin[50], dbPassword[50];
    char dbUrls[TSPIOT_LM_DBURLS][50];
    int32_t dbUrlCount;
    char configDb[50], activationServiceUrl[50], instanceId[50];
};

enum { TSPIOT_LM_INIT = 0, TSPIOT_LM_STATUS = 1, TSPIOT_LM_OUTCHECK = 2, TSPIOT_LM_SELL = 3,
       TSPIOT_LM_RETURN = 4, TSPIOT_LM_SOLD = 5, TSPIOT_LM_SAFE_INIT = 7 };
#define TSPIOT_LM_DEFAULT_URI "http://127.0.0.1:5995"

int Tspiot_LmSetAddress(const char* scheme, const char* host, unsigned port, const char* login, const char* password);
int Tspiot_LmSetApiKey(const char* key);
TspiotLmSettings* Tspiot_LmGetSettings();
// The held settings as they stand (no load).
TspiotLmSettings* Tspiot_LmSettingsHeld();
void Tspiot_ResetClient();
TspiotLmStatus* Tspiot_LmStatusData();
// Kinds: 1 settings and authentication, 2 settings only, 3 authentication only.
int Tspiot_OpenSession(int kind, const char* url, const char* certFile, int readTimeout, int connectTimeout);
int Tspiot_LmRequest(int kind, int skip, int limit, const char* const* codes, int count, const char* token);
int Tspiot_LmInit(const char* token);
TspiotLmStatus* Tspiot_LmStatus();
int Tspiot_LmOutCheck(const char* const* codes, int count);
int Tspiot_LmSell(const char* const* codes, int count);
int Tspiot_LmReturn(const char* const* codes, int count);
int Tspiot_LmSold(int skip, int limit);
int Tspiot_LmSafeInit();
// neon's verify callback of the module's sessions.
int httpclient_callback_verify_cert(void* userdata, int failures, const void* certificate);

// ---------------------------------------------------------------- authentication and containers

enum { TSPIOT_OP_AUTH = 0x82A3, TSPIOT_OP_DKS = 0x82A4 };
// Sends the request: 0 for HTTP 200 with the whole answer in the buffer, the HTTP
// status otherwise, -1 when it could not be sent or the answer did not end within
// the buffer or within the session's connect and read time-outs together.
int Tspiot_RunRequest(ne_request_s* request);
void Tspiot_CloseSession();
int Tspiot_ReadFnIdentity();
int Tspiot_MakeHeader(unsigned operation, unsigned length);
const unsigned char* Tspiot_Header();
int Tspiot_BuildContainer(int type);
int Tspiot_BuildContainerMessage(int type);
// Block 1 and 2 of the last container message and the hash of block 1.
const unsigned char* Tspiot_MessageBlock(int n);
const unsigned char* Tspiot_MessageHash();
// The length L of the last container (bytes after its first four).
int Tspiot_ContainerLength();
char* Tspiot_BuildChallengeRequest(const unsigned char* data, int length);
char* Tspiot_BuildDksRequest(const unsigned char* data, int length);
int Tspiot_TakeChallenge(const char* answer, const char* key);
int Tspiot_TakeContainer(const char* answer, const char* key);
int Tspiot_AuthRequest(const unsigned char* data, int length);
int Tspiot_Authenticate();
int Tspiot_DksExchange(const unsigned char* data, int length);
int Tspiot_SecureExchange(int type);
int Tspiot_KeepRunning(int kind);
int Tspiot_StartThread(gxUI* ui, int kind);
intptr_t Tspiot_GetThread(int kind);
void* net_cdn_thread(void* arg);
void* net_lmchz_thread(void* arg);
// Writes JSON text to the fiscal log with the values of tsp_id_key, dbLogin and
// dbPassword masked (text that is no JSON is masked as bytes).
void Tspiot_LogJson(const char* title, const char* json);
// Blanks with '*' the values of those keys inside bytes (decrypted answers).
void Tspiot_MaskSecrets(unsigned char* data, int n);

// ---------------------------------------------------------------- registration and configuration

enum { TSPIOT_REG_NEW = 0, TSPIOT_REG_CHECK = 1, TSPIOT_REG_FIN = 2, TSPIOT_REG_CHANGE_FN = 3,
       TSPIOT_REG_STATUS = 4, TSPIOT_REG_REMOVE = 5, TSPIOT_LM_ACTIVATE = 7 };

struct TspiotRegStatus {
    int32_t lastRegType;
    int32_t httpStatus;
    int32_t status;
    const char* erDesc; // into the module's own buffer
    char op[65];
    int32_t regState;
    char regStateName[20];
    char fn[17];
    char regTrnId[17];
    char tspId[41];
    int32_t reqId;
};

enum { TSPIOT_XFIELDS = 13 };
struct TspiotConfig {
    int32_t code;
    char description[64];
    char addresses[TSPIOT_MAX_CDN][256];
    int32_t addressCount;
    int64_t value[TSPIOT_XFIELDS];
    int32_t custom[TSPIOT_XFIELDS];
    int loaded;
};
// Index of a configuration key of xfields.
enum { TSPIOT_X_VERSION = 0, TSPIOT_X_MAXBATCH, TSPIOT_X_CHECK_TIMEOUT, TSPIOT_X_EMERGENCY,
       TSPIOT_X_POST_EMERGENCY, TSPIOT_X_EMERGENCY_INTERVAL, TSPIOT_X_BLOCK_INTERVAL, TSPIOT_X_UPDATE_INTERVAL,
       TSPIOT_X_MAX_FAILS, TSPIOT_X_HEALTH_TIMEOUT, TSPIOT_X_OISM_TIMEOUT, TSPIOT_X_OISM_SKIP, TSPIOT_X_LOGLEVEL };

struct TspiotCdnEntry {
    char url[256];
    int latency;
};

TspiotWork* Tspiot_LoadSettings();
int Tspiot_SaveSettings();
TspiotConfig* Tspiot_LoadCurrentConfig();
TspiotConfig* Tspiot_Config();
int Tspiot_SetRegServer(const char* url);
int Tspiot_IsRegistered();
TspiotRegStatus* Tspiot_Register(int type);
TspiotRegStatus* Tspiot_RegStatus();
int Tspiot_LmRegister();
int Tspiot_CheckCodeCdn(const char* const* codes, int count);
int Tspiot_CheckCodeSandbox(const char* const* codes, int count);
void Tspiot_CheckCdns();
// The CDN hosts that passed the last health check, in check order.
int Tspiot_CdnList(const TspiotCdnEntry** list);
// The chosen CDN address, "" when none is loaded.
const char* Tspiot_ChosenCdn();
char* Tspiot_BuildRegRequest(int type);
char* Tspiot_BuildCheckKm(const char* const* codes, int count);
char* Tspiot_BuildSandboxCheck(const char* const* codes, int count);
char* Tspiot_BuildModelInfo();
char* Tspiot_BuildIdentity();
char* Tspiot_BuildDeviceInfo();
char* Tspiot_BuildConfigReport();
int Tspiot_OpenOperatorSession();
// Reads the decrypted answer body of a registration exchange (in the answer buffer).
void Tspiot_ReadRegAnswer(int type);
// The decoded aux data of the last registration answer ("" when none).
const char* Tspiot_AuxData();
// Forgets everything held (for a fresh start of the module, and for tests).
void Tspiot_Reset();

// ---------------------------------------------------------------- services menu

int Common_tspiot_Setup(gxUI* ui);
void Tspiot_LmParamDialog(gxUI* ui);
int Tspiot_LmParamKeyFilter(gxEvent* event, intptr_t form);
// The entry checks of the menu (firmware build, open shift, FN in fiscal mode): 0 or -1.
int Tspiot_MenuChecks(gxUI* ui);
// One position (1 to 9) of the menu.
void Tspiot_MenuAction(gxUI* ui, int position);
// Tests: replaces the one-second pause of the registration countdown.
void Tspiot_SetWaitHook(void (*wait)(unsigned ms));
int Tspiot_EvalSavedAnswer(const char* code, int source, const char* price, char* text, size_t size);
int Tspiot_EvalCodeEntry(json_object* entry, const char* price);
int Tspiot_BuildRequisiteText(json_object* root, char* buffer, size_t size);
const char* Tspiot_StatusText(int status);
