// Operator texts of the fiscal controller's main error byte.
//
// The controller reports a failure as a main and a sub error byte in field 3 of
// its reply. These functions give the Russian text of the main error for the
// screen and the log; the texts are CP1251 (the screen's character set), not the
// CP866 of the packets. Exported under plain C names.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Text of the main error; only the low 8 bits of code count. Never null; the
// text is constant and must not be freed or changed.
const char* FR_ErrorText(int code);

// Writes fmt into buf with three arguments: the main code's low 8 bits and the
// sub code's low 8 bits (both unsigned) and FR_ErrorText(mainCode); returns buf.
// Callers pass formats such as "%02X:%02X %s". The buffer must be large enough
// for the result: this function does not know its size.
char* FR_ErrorFmtText(char* buf, const char* fmt, int mainCode, int subCode);

#ifdef __cplusplus
}
#endif
