// The program's build identity.
#pragma once

#include <stdint.h>

// The build date in the compiler's form ("Dec  9 2025").
const char* App_GetBuildDate();
// The same date as numbers.
void App_GetVersionDate(uint16_t* day, uint16_t* month, uint16_t* year);
