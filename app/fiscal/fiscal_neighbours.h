// What the shift and report functions call in modules that are not in the tree
// yet (link bring-up, the OFD exchange, the shift-settings applier, controller
// parameters, service screens). Each is a weak reference, called only when its
// module is linked; the section gives way to the module's header once it lands.
#pragma once

#include <mxml.h>

class gxUI;

// ---- link acquire and release
int Conn_IsConnected() __attribute__((weak));
void Conn_Release(int acquired) __attribute__((weak));
// ---- the OFD exchange
void Ofd_SendPending(gxUI* ui) __attribute__((weak));
void Ofd_TransferAtClose(gxUI* ui, mxml_node_t* ofd) __attribute__((weak));
// ---- shift settings applier
int Settings_ApplyShift(gxUI* ui) __attribute__((weak));
// ---- controller parameters and documents
void Kfn_PaymentsReport(gxUI* ui) __attribute__((weak));
int Kfn_GetLastShiftNumber(gxUI* ui) __attribute__((weak));
// ---- service screens
void Service_DeleteFiles(gxUI* ui, const char* dir) __attribute__((weak));
