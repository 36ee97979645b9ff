// The program's start-up sequence and the steps of it that have no other home.
#pragma once

class gxUI;

// The whole life of the program in the application thread: the start-up steps in
// their fixed order, the main menu, the shutdown. 0 after an orderly shutdown,
// -1/-2/-3 when the UI description file cannot be opened, is not well-formed, or
// gives no user interface; APP_EXIT_ALREADY_RUNNING (instance_lock.h) when another
// program holds the terminal.
int App_Run();

// Brings the first GPRS connection up and down once, unless "shift/settings"
// "initgprs" is 0; 0 when nothing was done, else the result of the disconnect.
int App_InitGprs(gxUI* ui);
// The connection App_InitGprs brings up: the "name" of the first "conn" child of
// "connections" whose "type" is GPRS (both without regard to case); null when
// there is none or "initgprs" is 0.
const char* App_GprsConnectionName();
