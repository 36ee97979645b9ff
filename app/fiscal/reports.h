// Controller reports of the menu: the X report of the open shift and the printouts
// and erasure of the controller's electronic journal.
#pragma once

class gxUI;

void Reports_XReport(gxUI* ui);
void EJ_ShiftReport(gxUI* ui);
void EJ_NoDoc(gxUI* ui);
void EJ_NoReport(gxUI* ui);
void EJ_TimeReport(gxUI* ui);
void EJ_ShiftCloseReport(gxUI* ui);
void EJ_Clear(gxUI* ui);
