// The register information screen.
#pragma once

#include <stddef.h>

class gxUI;

// The application's part of the information text: program and build, settings
// identity, the logged-in user, the fiscal server's build and version, the
// service application's version, the TLS library and time-outs that differ from
// their defaults. Returns its length.
int Info_BuildText(char* out, size_t size);
// Menu function "Info_View": the information screen.
void Info_View(gxUI* ui);
