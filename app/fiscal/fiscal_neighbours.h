// What the shift and report functions call in modules that are not in the tree
// yet (the OFD exchange, controller parameters, service screens). Each is a weak reference, called only when its
// module is linked; the section gives way to the module's header once it lands.
#pragma once

#include <mxml.h>

#include "connections.h"
#include "shift_settings.h"

class gxUI;

// ---- the OFD exchange
void Ofd_SendPending(gxUI* ui) __attribute__((weak));
void Ofd_TransferAtClose(gxUI* ui, mxml_node_t* ofd) __attribute__((weak));
// ---- controller parameters and documents
void Kfn_PaymentsReport(gxUI* ui) __attribute__((weak));
int Kfn_GetLastShiftNumber(gxUI* ui) __attribute__((weak));
// ---- service screens
void Service_DeleteFiles(gxUI* ui, const char* dir) __attribute__((weak));
