// The program's build identity and the register information screen.
#pragma once

#include <stddef.h>
#include <stdint.h>

class gxUI;

// The build date in the compiler's form ("Dec  9 2025").
const char* App_GetBuildDate();
// The same date as numbers.
void App_GetVersionDate(uint16_t* day, uint16_t* month, uint16_t* year);

// The application's part of the information text: program and build, settings
// identity, the logged-in user, the fiscal server's build and version, the
// service application's version, the TLS library and time-outs that differ from
// their defaults. Returns its length.
int Info_BuildText(char* out, size_t size);
// Menu function "Info_View": the information screen.
void Info_View(gxUI* ui);
