// What the shift and report functions call in modules that are not in the tree
// yet (service screens). Each is a weak reference, called only when its
// module is linked; the section gives way to the module's header once it lands.
#pragma once

#include <mxml.h>

#include "connections.h"
#include "ofd.h"
#include "shift_settings.h"

class gxUI;

// ---- service screens
void Service_DeleteFiles(gxUI* ui, const char* dir) __attribute__((weak));
