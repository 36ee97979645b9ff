// The waiting documents sent to the OFD and the marking notifications to the
// OISM.
#pragma once

#include <mxml.h>

class gxUI;

// After a fiscal document: by the OFD mode nothing, the exchange dialogs at once
// (mode 1), or a wake-up of the background threads (mode 2).
void Ofd_SendPending(gxUI* ui);
// Both exchanges over the acquired link, at the shift's close.
void Ofd_TransferAtClose(gxUI* ui, mxml_node_t* node);
// Both exchanges from the menu (an autonomous controller exports the
// notifications to a USB stick instead).
void OFD_Transfer(gxUI* ui, mxml_node_t* node);
