// The card-payment module: the one current module that drives the bank
// application installed on the terminal.
#pragma once

// Terminal identifier of the current card module; null when there is no module.
const char* CardModule_GetTerminalId();

// Appends to card.log (data directory) when the log switch is on: the time stamp
// "%F %T " first when stamp is non-zero, then the text bytes; the same text always
// goes to the fiscal library's log. No line end is added.
void CardModule_Log(int stamp, const char* text, int length);
