// Empty until the shell fills it (shell/floor_wiring.cpp).
#include "fiscal_hooks.h"

FiscalHooks FiscalUp;

bool FiscalHooks_Complete() {
    return FiscalUp.Order_WorkDir && FiscalUp.Order_InitWorkDir && FiscalUp.Oism_ParamDialog &&
           FiscalUp.CardModule_Settings;
}
