// The order registry r.xml, the work directory that holds it with the order files,
// the process-wide work state of the delivery orders, the device identity written
// into registries and packages, the route-sheet menu and deletion, and the upload
// package package.xml.
#pragma once

#include <mxml.h>
#include <stddef.h>
#include <time.h>

#include <string_view>
#include <unordered_map>

class gxUI;

struct OrderWorkState {
    char workDir[1024];   // "/data/app/MAINAPP/data/" + common/workdir; empty when not set
    char employee[32];    // the agent's code used by the exchange
    char routeSheet[32];  // the current route sheet (a list_id)
    char order[32];       // the order of a single-order load
};

OrderWorkState* Order_WorkState();
// The work directory of the order files and tmp.cheque; "" when not set.
const char* Order_WorkDir();

// The registry document the work modes and the shift operations share; the store
// never frees it. Null when none is loaded.
mxml_node_t* Order_GetRegistry();
void Order_SetRegistry(mxml_node_t* registry);

// list_id of the registry (static text), or null.
const char* Order_GetListId();
// Sets the work directory from the settings and creates it when missing; 0, or -1
// when it is not configured or cannot be made (with ui: the message).
int Order_InitWorkDir(gxUI* ui);
// Deletes every entry of the work directory but its subdirectories and the records
// left for the start-up (Pending_IsRecordFile); -1 when unset.
int Order_ClearWorkDir();
// The parsed r.xml (the caller frees it), or null; with ui the reason is shown.
mxml_node_t* Order_LoadRegistry(gxUI* ui);
// Writes r.xml; 0, or -1 when it could not be written whole (the old one stays).
int Order_SaveRegistry(mxml_node_t* registry);
int Order_DeleteRegistry();
// The route sheet's state (WORK_* bits of shared_services.h) read from the work
// directory and r.xml, nothing shown: Common_GetWorkState, with the store's work
// directory taken from the settings first.
int Order_GetWorkState();
// Registers the order file name in the registry for the current route sheet; 0, or
// -1 with the reason in err (when given). The caller saves the registry.
int Order_Register(mxml_node_t* registry, const char* name, char* err, size_t errSize);

// Order_Register for a batch of names into one registry: the entries are indexed by
// base name once, so that a batch costs what its names and the registry hold rather
// than a scan of the registry per name. Register answers as Order_Register does.
// Nothing else may change the registry's 'file' entries while the batch lives.
class OrderRegistration {
public:
    explicit OrderRegistration(mxml_node_t* registry);
    int Register(const char* name, char* err, size_t errSize);

private:
    mxml_node_t* files_;
    char listId_[64];   // the route sheet in UTF-8
    // the first entry of each base name, keyed by the text of its name attribute
    std::unordered_map<std::string_view, mxml_node_t*> byBase_;
};
void Order_SetDeviceInfo(mxml_node_t* element);
// The route-sheet menu: the chosen line's number (from 1), 0 when left, -1 when
// there is no registry or no route sheet.
int Order_MLMenu(gxUI* ui, const char* title);
// Menu function "Order_MLDelete": deletes a route sheet chosen by the agent.
void Order_MLDelete(gxUI* ui);
// Writes package.xml for the report upload; 0, or -1 after its message.
int Order_BuildPackage(gxUI* ui);

// The shift's opening on the registry, as the order side hands it to the
// opening (shift.h, receipt_request.h): a Z report's registry left pending (no
// room for r.xml) is written first, and the shift opens only on a later try
// (the operator is told); the opened shift's state, date, time and number noted
// in the registry in use (nothing without one).
bool Order_MayOpenShift(gxUI* ui);
void Order_NoteShiftOpened(gxUI* ui, const struct tm& when);
