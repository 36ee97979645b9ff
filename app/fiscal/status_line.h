// The status line's items that show the controller's state: the shift (with the
// route sheet's state while no shift is open) and the documents waiting for the
// OFD and the marking notifications.
#pragma once

class gxUI;

// Refresh one status-line item each; nothing without the item.
void Status_ShowShiftState(gxUI* ui);
void Status_ShowWaitCount(gxUI* ui);
