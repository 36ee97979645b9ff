// The OFD exchange thread: stopped for the time of a receipt when it runs in the
// background (OFD mode 2), started again afterwards, and the waiting documents
// sent after a return.
#pragma once

#include <mxml.h>

class gxUI;

void Ofd_StopThread(gxUI* ui);
int Ofd_StartThread(gxUI* ui, int automatic, mxml_node_t* ofd);
int Ofd_SendPending(gxUI* ui);
