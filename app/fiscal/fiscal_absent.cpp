// The fiscal operations as the terminal has them while their modules are not in
// the build: no controller start-up, no clock from the controller, an unknown
// register identity, nothing to recover. The building issues replace this file.
#include "dialogs.h"
#include "kfn.h"
#include "receipt_recovery.h"

int Kfn_Init(gxUI*) {
    Sys_LogLine("Kfn_Init: controller start-up not built; the controller is not contacted");
    return 0;
}

int Kfn_OnStart(int value) { return value; }

int Kfn_OnExit(int value) { return value; }

int Kfn_SleepMode(gxUI*) { return 0; }

int Kfn_SyncTerminalTime(gxUI*) { return -1; }

const char* Kfn_GetSerialNo() { return ""; }

const char* Kfn_GetInn() { return ""; }

void Receipt_Recover(gxUI*) {}
