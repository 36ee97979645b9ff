// Services many screens share: the fiscal marker file, the low-battery guard and
// the status-line items.
#pragma once

class gxUI;

// "/data/tmp/flag_fiscal": exists while a fiscal document operation is under way.
#define FISCAL_FLAG_FILE "/data/tmp/flag_fiscal"
void Common_SetFiscalFlag();
void Common_ClearFiscalFlag();
bool Common_IsFiscalFlag();
// 1 when the operator chose not to go on with a weak battery, else 0.
int Common_ConfirmLowBattery(gxUI* ui);
// Refresh one status-line item each.
void Status_ShowShiftState(gxUI* ui);
void Status_ShowUser(gxUI* ui);
void Status_ShowWaitCount(gxUI* ui);
