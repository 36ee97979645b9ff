// The card module's log: card operations, QR payments and the alcohol
// registration's exchanges, on the ground so that every floor may write it.
#pragma once

// Switched on and off by the card module's settings ("log"); off at first.
void CardModule_SetLogOn(bool on);
// Appends to card.log (when its switch is on): the time stamp when stamp is
// non-zero, then length bytes of text when there are any. Every entry also goes
// to the fiscal library's log. No line end is added.
void CardModule_Log(int stamp, const char* text, int length);
// The same with a formatted text (bounded to 1024 bytes).
void CardModule_LogFormat(int stamp, const char* format, ...) __attribute__((format(printf, 2, 3)));
