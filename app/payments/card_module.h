// The card-payment module: the one current module that drives the bank
// application installed on the terminal.
#pragma once

// Terminal identifier of the current card module; null when there is no module.
const char* CardModule_GetTerminalId();
