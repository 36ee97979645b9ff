// The card module is not part of this build yet: the terminal answers as it does
// when no bank application is installed.
#include "card_module.h"

const char* CardModule_GetTerminalId() { return nullptr; }
