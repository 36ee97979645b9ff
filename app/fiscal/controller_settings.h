// Controller settings saved before a firmware update and restored after it.
#pragma once

class gxUI;

// Saves the controller's OFD and OISM connection, device parameters, receipt
// header and tail into kfn_saved_sets: 0, or negative (messages only with a ui).
int Kfn_SaveSettings(gxUI* ui);
// 0 when there was nothing to restore or all went well, negative when a step failed.
int Kfn_RestoreSettings(gxUI* ui);
// After an update: 0 when the controller works, 1 when it answers with another error.
int KfnFw_RecoveryDialog(gxUI* ui);
