// What the start-up, the menu and the shift open and close call of the card-payment
// module and the QR-payment providers. The receipt road pays through its tender
// (tender.h).
#pragma once

#include "tender.h" // the card operations and states, the id sizes

class gxUI;


#define CARD_LOG_FILE "/data/app/MAINAPP/data/card.log"

// Reads "cardmodule", detects the bank application and creates the current card
// module; its state.
int CardModule_Init(gxUI* ui);
void CardModule_Settings(gxUI* ui);
// The card module's settings as the start-up's menu of a terminal without a
// controller offers them (fiscal_roles.h).
class NoControllerMenu;
NoControllerMenu& CardModule_NoControllerMenu();
int CardModule_GetState();
const char* CardModule_GetDescription();
int CardModule_MakeTotal(gxUI* ui);
void CardModule_Service(gxUI* ui);
void CardModule_MakeBalance(gxUI* ui);
void CardModule_MakeReport(gxUI* ui, int full);
int CardModule_MakeCardOper(gxUI* ui, int reverse);

// Creates the QR-payment providers from the settings; their count.
int OnlinePay_Init(gxUI* ui);
void OnlinePay_Service(gxUI* ui);
