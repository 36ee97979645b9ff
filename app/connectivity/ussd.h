// USSD requests: the operator types a code (a balance query and the like), the
// program sends it through the GSM modem's AT-command channel and shows the
// operator's answer, which the modem stores as a short message on the SIM card.
#pragma once

#include <stdint.h>

class gxUI;
struct gxEvent;

// The menu function "USSD_Request".
void USSD_Request(gxUI* ui);
// The code dialog's key handler: 2 when the code changed, else 0.
int USSD_KeyCallback(gxEvent* event, intptr_t form);
// The request proper once the code (digits, '*' and '#', without the leading '*'
// and the final '#') and the SIM slot index are known: module preparation, the
// modem dialogue and the answer box. 0 when an answer was shown, else negative.
int USSD_Send(gxUI* ui, const char* digits, int slot);
// Opens and sets up the modem channel: 0 (*fd set), -40 cannot open, -41 line
// settings refused.
int USSD_OpenModem(gxUI* ui, int* fd);
// Sends one command and reads its reply: 0 "OK", -42 not written, -43 "ERROR" or
// no final line. With a UI every failure is shown.
int USSD_AtCommand(gxUI* ui, const char* command, int fd);
int USSD_ModemWrite(int fd, const void* bytes, int length);
int USSD_ModemRead(int fd, void* buffer, int wanted);
