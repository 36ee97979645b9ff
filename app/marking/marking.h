// What the start-up, the menu, receipts, the shift opening, the OFD exchange and
// the service screens call of the marking and EGAIS services.
#pragma once

#include <mxml.h>

#include "mark_codes.h"

class gxUI;

// ---- EGAIS
void Egais_Init(gxUI* ui);
void UTM_Service(gxUI* ui);
// 0 when the alcohol items were registered (or there are none), -1 when the
// registration failed and the operator declined to retry.
int Egais_RegisterCheque(gxUI* ui, int reverse, const char* orderId, unsigned receiptNumber, unsigned shiftNumber,
                         mxml_node_t* order);
// Prints the UTM block unless noPrint, then deletes "utm_file.xml".
void Egais_FinishCheque(int noPrint);
// The EGAIS cheque left by a receipt whose close had no known outcome, settled
// by the start-up recovery: a registered receipt keeps it (its UTM block is
// printed), one the fiscal storage does not hold gets its return.
void Egais_SettlePending(gxUI* ui, int registered);

// ---- marking services
int Common_tspiot_Setup(gxUI* ui);
void Common_CrashCRPT(gxUI* ui);
// 0 in normal mode, non-zero when the emergency-mode flag file exists.
int Crpt_EmergencyFlag(int write);
// 0, or -1 after the warning that the service key is missing.
int Crpt_CheckApiKey(gxUI* ui);

// ---- key server
void Okp_LoadServerAddress();
const char* Okp_GetHost();
unsigned short Okp_GetPort();
// The text for the shift-open document when a key update was due, else null.
const char* Okp_AutoUpdateKeys(gxUI* ui);

// ---- notifications to the marking service
// 0 started, -1 not.
int Oism_StartThread(gxUI* ui, int automatic, mxml_node_t* oism);
void Oism_StopThread(gxUI* ui);
void Oism_ResetTimer();
int Oism_ExchangeDialog(gxUI* ui, int run, mxml_node_t* oism);
void Oism_ExportToUsb(gxUI* ui);
void Oism_ParamDialog(gxUI* ui, mxml_node_t* oism);
// The parameters' dialog as the controller settings' restore asks it
// (fiscal_roles.h).
class OismQuestion;
OismQuestion& Oism_Question();
