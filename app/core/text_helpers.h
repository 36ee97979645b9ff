// Bounded texts: every copy, append and format into a fixed buffer goes through
// these, so no buffer is ever overrun or left unterminated.
#pragma once

#include <stddef.h>

// Copies at most size - 1 characters, terminates, zero-fills the rest (as strncpy).
char* Str_Copy(char* dst, const char* src, size_t size);
// Appends what fits so the whole text keeps at most size - 1 characters.
char* Str_Append(char* dst, const char* src, size_t size);
// vsnprintf into the buffer; returns the length vsnprintf reports (may exceed what fit).
int Str_Format(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats behind the text already in the buffer; returns the formatted part's length.
int Str_AppendFormat(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
