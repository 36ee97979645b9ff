// Service mode of the register, its date and time.
#pragma once

class gxUI;

// Runs the register's service application (mode 1 from the menu and the start-up
// checks, 2 from the no-controller menu) and refreshes the cache afterwards.
int FR_InspectorService(gxUI* ui, int mode);
// The date and time dialog.
int FR_SetDateTime(gxUI* ui);
// Sets the terminal clock from the controller when they differ by 6 minutes or more.
int Kfn_SyncTerminalTime(gxUI* ui);
