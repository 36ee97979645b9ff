// The exchange with the back office: the entries of settings section "client"
// (one per operation, chosen by the link and the terminal's part number), the
// terminal's identifiers, the last exchange error, the request/answer files with
// their wait, countdown and ESC abort, the number dialogs, the route-sheet and
// order loading, and the background upload thread.
#pragma once

#include <mxml.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

class gxUI;
struct gxEvent;
class ClientProto;

enum { CLIENT_LAST_ERROR_SIZE = 512 };

// The process-wide text (CP1251) of the last exchange operation's error.
char* Client_LastError();
void Client_SetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The applicable entry of the operation (outputs set to its attributes, null where
// absent; untouched when none applies), or null with the reason in the last error.
mxml_node_t* Client_FindOperation(const char* operation, const char** url, const char** login, const char** pass,
                                  const char** ca, const char** cc, const char** pkey);
// The same look-up without touching the last error (the background thread's).
mxml_node_t* Client_FindOperationQuiet(const char* operation);
// 1 when section client has any element of that name (no filters), else 0.
int Client_HasOperation(const char* operation);
const char* Client_TerminalSerial();
const char* Client_TerminalInn();

// Request mode of an entry: timeout above 0 or period of 0 or more. Wait and
// period in ms (defaults 300000 and 10000).
int Client_RequestMode(mxml_node_t* entry, unsigned* timeoutMs, unsigned* periodMs);

// Results of the answer wait besides 0 and the client's own codes: ESC gives the
// clients' abort code (CLIENT_ERR_ABORTED).
enum { CLIENT_WAIT_TIMEOUT = -3, CLIENT_WAIT_ESCAPED = -60 };
// Waits for the answer file; 0 with its text in buffer, CLIENT_WAIT_TIMEOUT,
// CLIENT_WAIT_ESCAPED, or the client's code (texts in the last error).
int Client_WaitAnswer(gxUI* ui, ClientProto* client, const char* answerName, const char* prefix, unsigned periodMs,
                      unsigned timeoutMs, char* buffer, int size);
void Client_ShowMessage(gxUI* ui, const char* title, const char* text);
void Client_KeyHookOn(gxUI* ui);
void Client_KeyHookOff(gxUI* ui);
int Client_EscPressed();
// The keyboard hook itself (runs in the UI thread).
void Client_KeyHook(unsigned char kind, unsigned char code, unsigned int mask);

// Kinds of request.
enum { CLIENT_REQ_ROUTE_SHEET = 0, CLIENT_REQ_ORDER = 1, CLIENT_REQ_ACCESS = 2 };
struct ClientAnswer {
    char info[256];   // line 3 (CP1251): information text, or the person's name
    unsigned count;   // line 4 (route sheet and order), 0 when absent
};
// One request and its answer over an open client: the request file <base>.st1
// (lines by kind; for CLIENT_REQ_ACCESS extra1 is the login and extra2 the check
// text), the wait, the clean-up and the parse. 0 with the answer, else a negative
// code with the last error set.
int Client_Exchange(gxUI* ui, ClientProto* client, int kind, const char* base, const char* extra1,
                    const char* extra2, unsigned periodMs, unsigned timeoutMs, ClientAnswer* answer);

// The number dialogs; 0 when the numbers were entered (kept in the work state).
int Client_AskRouteSheet(gxUI* ui);
int Client_AskOrder(gxUI* ui);
// The registry's "file" entry of an order number, or null.
mxml_node_t* Client_FindRegistryOrder(mxml_node_t* registry, const char* order);
// 1 when the text may be a route-sheet or order number (letters, digits, '_', '-').
int Client_IsPlainNumber(const char* text);
// 1 when the base name of a registry entry may become a file of the work directory.
int Client_LocalNameAllowed(const char* name);

// Route sheet (append 0: fresh, 1: added to the loaded one): the number of order
// files downloaded, or a negative code. One order: 0, or non-zero.
int Client_LoadOrderList(gxUI* ui, int append);
// At start-up: a route-sheet load that was cut short (its downloaded registry,
// r.xml.tmp, still there, the registry not taken over) is told to the operator
// and its downloads of the registry are removed; the orders it stored wait for
// the load's repeat, which replaces them. A load that had taken its registry
// over loses only the leftover. True when one was found.
bool Order_SettleCutLoad(gxUI* ui);
int Client_LoadOrder(gxUI* ui);

// ---- report upload and other server operations (each shows its own boxes)
// The report package to a USB disk: 0, or non-zero.
int Client_UploadOrderPacketUdisk(gxUI* ui);
// One file of an update operation into localPath, created with mode: 0, or non-zero.
int Client_DownloadFile(gxUI* ui, const char* operation, const char* remoteName, const char* localPath,
                        mode_t mode = 0644);
int Client_LoadGoodList(gxUI* ui);
int Client_UpdateCert(gxUI* ui);

// ---- background upload (the thread is started by the work modes)
int Upload_Start(gxUI* ui);
void Upload_Stop(gxUI* ui);
int Upload_IsRunning();
int Upload_PollSent(gxEvent* event, intptr_t form);
mxml_node_t* Upload_BuildPackage();
int Upload_SendPackage(mxml_node_t* package, sem_t* abortSem);
